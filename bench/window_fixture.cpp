/*
 * Builds the folders of stored mail that the window benchmarks run on, and keeps them between runs
 * in the system's temporary folder, one for each message count. A request first looks for a marker
 * file with the folder's counts; when it can be read, the folder is used as it stands. Otherwise
 * the folder is wiped, given a key, a store and an account, and filled: letters are written in
 * order on one thread, sealed on several, then stored on one again. The marker comes last, so a
 * build that broke off is started over by the next run. The fetch benchmark shares only the step
 * that sets up an empty folder.
 */
#include "window_fixture.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "account.hpp"
#include "crypto.hpp"
#include "data_dir.hpp"
#include "local_files.hpp"
#include "message.hpp"

namespace window_bench {
namespace {

constexpr size_t kBatch = 1000;
constexpr int64_t kYear = 365 * 86400;
// The size a text has to reach before its signature is added, not an exact length: the last
// sentence runs past it.
constexpr size_t kBodyBytes = 1024;
constexpr const char* kMarker = "complete";
constexpr const char* kOwnAddress = "reader@mail.example";

// The search figures type "tamsin" and count on one sender in twenty having that name.
constexpr std::array<const char*, 20> kSenders = {"amelia", "bruno", "chiara", "dmitri", "elena", "farid", "greta",
                                                  "hiro",   "ines",  "jonas",  "kalani", "lucas", "maren", "nadia",
                                                  "oskar",  "priya", "quinn",  "rosa",   "sven",  "tamsin"};

// The search figures type "lease", which one subject in sixteen holds; another topic with that
// word would change what they measure.
constexpr std::array<const char*, 16> kTopics = {"Quarterly figures for review",
                                                 "Lunch on Friday?",
                                                 "The venue contract",
                                                 "Minutes of Tuesday's meeting",
                                                 "Invoice",
                                                 "Travel plans for the conference",
                                                 "Draft of the grant proposal",
                                                 "Server maintenance window",
                                                 "Photos from the weekend",
                                                 "Updated project timeline",
                                                 "Question about the lease",
                                                 "Book club: next title",
                                                 "Budget for the spring event",
                                                 "Interview schedule",
                                                 "Notes on the design review",
                                                 "Your order has shipped"};

// The search figures also type "zqxj" as a word found in no message, so nothing here, nor in the
// names and topics, may contain it.
constexpr std::array<const char*, 12> kSentences = {
    "Thanks for sending this over so quickly; I had a first look this morning.",
    "The numbers in the second table do not quite match what we agreed last week.",
    "Could you check whether the attachment is the latest version before we share it?",
    "I have moved the meeting to Thursday afternoon, which seemed to suit most people.",
    "There is still some room in the budget, but not as much as we hoped.",
    "Let me know if anything here is unclear and I will call you instead.",
    "We should decide on the venue by the end of the month at the latest.",
    "I spoke to the team and they are happy with the proposed schedule.",
    "The delivery was delayed again, so I asked for a partial refund.",
    "Please keep this between us until the announcement goes out.",
    "I added a few comments in the margin; most of them are small wording changes.",
    "If the weather holds we could take the longer route along the coast."};

// Someone who writes to us: a key of their own and the reply address naming it.
struct Correspondent {
  Identity identity;
  Address address;
  std::string reply_to;
};

std::vector<Correspondent> correspondents() {
  std::vector<Correspondent> out;
  for (const char* name : kSenders) {
    Identity identity = Identity::from_seed(crypto::random_secret());
    Address address = *Address::parse(std::string(name) + "@mail.example");
    // Made before the moves below, which hand over the identity and address it reads.
    std::string reply_to = address.uri(identity.public_key());
    out.push_back({std::move(identity), std::move(address), std::move(reply_to)});
  }
  return out;
}

// Half the subjects get no prefix, since two of the four are empty. Every third one also carries a
// number taken from its index, such as " #1003" for index 3, which makes it unique among the
// numbered ones.
std::string subject_text(std::mt19937& random, size_t index) {
  static constexpr std::array<const char*, 4> kPrefixes = {"", "", "Re: ", "Fwd: "};
  std::string subject = std::string(kPrefixes[random() % kPrefixes.size()]) + kTopics[random() % kTopics.size()];
  if (index % 3 == 0) {
    subject += " #" + std::to_string(1000 + index);
  }
  return subject;
}

std::string body_text(std::mt19937& random, const std::string& signature) {
  std::string text = "Hi,\n\n";
  while (text.size() < kBodyBytes) {
    text += kSentences[random() % kSentences.size()];
    text += random() % 4 == 0 ? "\n\n" : " ";
  }
  return text + "\n\nBest,\n" + signature + "\n";
}

Bytes letter(const std::string& subject, const std::string& reply_to, const std::string& text) {
  return message::build_frontmatter({{"Subject", subject}, {"Reply-To", reply_to}}, text);
}

// What the folder holds, written last: its presence says the folder is whole.
void write_marker(const Fixture& fixture) {
  std::ofstream(fixture.dir / kMarker) << fixture.inbox << ' ' << fixture.requests << ' ' << fixture.sent << '\n';
}

// Reads the counts in the order write_marker puts them. A missing file and one with fewer than
// three numbers both give nullopt, which makes cached_fixture build the folder anew.
std::optional<Fixture> read_marker(const std::filesystem::path& dir) {
  Fixture fixture{dir};
  std::ifstream in(dir / kMarker);
  if (!(in >> fixture.inbox >> fixture.requests >> fixture.sent)) {
    return std::nullopt;
  }
  return fixture;
}

enum class Folder { Inbox, Requests, Sent };

// One in twenty is a request, one in twenty was sent by us, the rest is the Inbox.
Folder folder_of(size_t index) {
  switch (index % 20) {
    case 0: return Folder::Requests;
    case 1: return Folder::Sent;
    default: return Folder::Inbox;
  }
}

void count(Fixture& fixture, Folder folder) {
  switch (folder) {
    case Folder::Inbox: fixture.inbox += 1; break;
    case Folder::Requests: fixture.requests += 1; break;
    case Folder::Sent: fixture.sent += 1; break;
  }
}

// Fills the store. The letters are written in order from one random stream, so a folder of a
// given size always holds the same mail; they are sealed on every core, a chunk at a time (at
// 1,000,000 one core would seal for many minutes); received mail is stored in batches of one
// transaction each, sent mail as the send path stores it, one message at a time.
class Filler {
 public:
  Filler(Store& store, const Account& account, const Address& own)
      : store_(store), me_(account.me()), own_reply_to_(own.uri(me_.public_key())) {}

  tl::expected<Fixture, std::string> fill(Fixture fixture, size_t total) {
    const int64_t start = static_cast<int64_t>(store::now()) - kYear;
    // With a total of 0 the loop is skipped, so the division by `total` below is never reached.
    for (size_t first = 0; first < total; first += kChunk) {
      std::vector<Letter> chunk;
      for (size_t i = first; i < std::min(total, first + kChunk); ++i) {
        // Spreads the letters evenly over the past year, oldest first: with a total of 4 they lie
        // 7,884,000 seconds apart, and the last is a quarter of a year old.
        const int64_t at = start + static_cast<int64_t>(static_cast<double>(i) / static_cast<double>(total) * kYear);
        // folder_of goes by the index modulo 20, the number of senders, so i * 7 alone would give
        // every request the same one. Adding i / 20 moves on by one sender each round: request 0
        // comes from sender 0, request 20 from sender 141 % 20 = 1.
        chunk.push_back(write_letter(peers_[(i * 7 + i / 20) % peers_.size()], at, i));
      }
      if (auto sealed = seal_all(chunk); !sealed) {
        return tl::unexpected(sealed.error());
      }
      for (Letter& letter : chunk) {
        if (auto stored = store_letter(letter); !stored) {
          return tl::unexpected(stored.error());
        }
        count(fixture, letter.folder);
      }
    }
    // Stores what is left below a full batch. With a total of 1,000 there are 950 received
    // letters, so no batch fills up and this call stores them all.
    if (auto flushed = flush(); !flushed) {
      return tl::unexpected(flushed.error());
    }
    return fixture;
  }

 private:
  // Bounds the memory in use, as a chunk's texts and envelopes are held together: the texts alone
  // come to 16 MiB or more. Threads are started anew for each chunk, so a small one would spend
  // more time on that.
  static constexpr size_t kChunk = 16384;

  struct Letter {
    Folder folder;
    // Points into peers_, which must not change while a chunk is being worked on.
    const Correspondent* peer;
    int64_t at;
    Bytes body;
    Bytes envelope;
  };

  Letter write_letter(const Correspondent& peer, int64_t at, size_t index) {
    const Folder folder = folder_of(index);
    // The Sent folder keeps a copy sealed to ourselves, as the send path stores it.
    const bool sent = folder == Folder::Sent;
    // Drawn before the subject. Both take from the same random stream, so swapping them would
    // change the mail of every folder built afterwards.
    const std::string text = body_text(random_, sent ? "reader" : peer.address.user);
    return Letter{
        folder, &peer, at, letter(subject_text(random_, index), sent ? own_reply_to_ : peer.reply_to, text), {}};
  }

  tl::expected<void, std::string> seal_all(std::vector<Letter>& chunk) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      // The shared counter gives each index to one thread, so no two touch the same letter and the
      // envelopes need no lock. A failure elsewhere ends the loop early.
      for (size_t i = next++; i < chunk.size() && !failed; i = next++) {
        Letter& one = chunk[i];
        const Identity& sender = one.folder == Folder::Sent ? me_ : one.peer->identity;
        auto envelope = message::seal(sender, me_.public_key(), one.body, static_cast<uint64_t>(one.at), true);
        if (!envelope) {
          failed = true;
          return;
        }
        one.envelope = std::move(*envelope);
      }
    };
    std::vector<std::thread> threads;
    // Starts one thread fewer than there are cores, since the calling thread works too: 7 for 8
    // cores. hardware_concurrency may answer 0, and then the caller seals everything alone.
    for (unsigned t = 1; t < std::max(1U, std::thread::hardware_concurrency()); ++t) {
      threads.emplace_back(work);
    }
    work();
    for (auto& thread : threads) {
      thread.join();
    }
    if (failed) {
      return tl::unexpected(std::string("sealing failed"));
    }
    return {};
  }

  tl::expected<void, std::string> store_letter(Letter& one) {
    // Taken while the letter still has its envelope; queueing a received letter moves it out.
    const Key32 id = message::message_id(one.envelope);
    // Sent mail skips the queue, so it can reach the store before received mail written earlier:
    // letter 1 is stored while letter 0 still waits in pending_.
    if (one.folder == Folder::Sent) {
      if (auto stored = store_.store_sent(id, one.peer->address.short_form(), one.envelope, one.at); !stored) {
        return tl::unexpected("storing sent mail failed: " + stored.error().text());
      }
      return {};
    }
    const bool request = one.folder == Folder::Requests;
    pending_.push_back(
        Received{id, std::move(one.envelope), one.at, static_cast<uint8_t>(request ? 1 : 0), false, std::nullopt});
    return pending_.size() >= kBatch ? flush() : tl::expected<void, std::string>();
  }

  tl::expected<void, std::string> flush() {
    auto stored = store_.store_received(pending_);
    pending_.clear();
    if (!stored) {
      return tl::unexpected("storing received mail failed: " + stored.error().text());
    }
    return {};
  }

  Store& store_;
  // Has to stay declared before own_reply_to_, whose initializer uses it.
  const Identity& me_;
  std::string own_reply_to_;
  std::vector<Correspondent> peers_ = correspondents();
  // The fixed seed makes texts and subjects repeat from build to build; the keys of the
  // correspondents and of the reader are drawn afresh each time.
  std::mt19937 random_{20240611};
  std::vector<Received> pending_;
};

Key32 random_key() {
  const Secret32 bytes = crypto::random_secret();
  Key32 key{};
  std::copy_n(bytes.data(), key.size(), key.begin());
  return key;
}

tl::expected<Fixture, std::string> build_fixture(const std::filesystem::path& dir, size_t total) {
  // The same seed goes into the key file and the account, so the folder's key belongs to the
  // identity the letters are sealed to.
  const Secret32 seed = crypto::random_secret();
  const Address own = *Address::parse(kOwnAddress);
  // Nothing here talks to the server: any key stands for the one registering pinned.
  auto store = prepare_folder(dir, seed, own, random_key());
  if (!store) {
    return tl::unexpected(store.error());
  }
  auto account = Account::create(seed, 0);
  if (!account) {
    return tl::unexpected("building the account failed: " + account.error().text());
  }
  auto filled = Filler(**store, *account, own).fill(Fixture{dir}, total);
  if (filled) {
    write_marker(*filled);
  }
  return filled;
}

}  // namespace

// Leaves the store open and without mail, and hands it to the caller. `server_key` is pinned as
// given: the fetch benchmark passes that of its running server, since it goes on to talk to it.
tl::expected<std::shared_ptr<Store>, std::string> prepare_folder(const std::filesystem::path& dir, const Secret32& seed,
                                                                 const Address& address, const Key32& server_key) {
  if (auto saved = ops::save_key((dir / "tessary.key").string(), seed); !saved) {
    return tl::unexpected(saved.error());
  }
  auto store = Store::open((dir / "tessary.db").string());
  if (!store) {
    return tl::unexpected("opening the store failed: " + store.error().text());
  }
  if (auto pinned = (*store)->pin_server(address.host, address.port, server_key); !pinned) {
    return tl::unexpected("pinning the server failed: " + pinned.error().text());
  }
  if (auto set = (*store)->set_account(address); !set) {
    return tl::unexpected("setting the account failed: " + set.error().text());
  }
  return *store;
}

tl::expected<Fixture, std::string> cached_fixture(size_t total) {
  // Only the count is in the name, so after a change to how letters are made an existing folder is
  // still reused as it is; remove it to have the change take effect.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tessary-bench-window-" + std::to_string(total));
  std::error_code ignored;
  // Removed from a kept folder too, so that a run does not start with the file an earlier one
  // left.
  std::filesystem::remove(dir / "read.txt", ignored);
  if (auto cached = read_marker(dir)) {
    return *cached;
  }
  // Clears the remains of an unfinished build, whose letters would otherwise stay beside the new
  // ones and make the counts wrong.
  std::filesystem::remove_all(dir, ignored);
  if (auto failed = ops::create_data_dir(dir)) {
    return tl::unexpected(std::move(*failed));
  }
  return build_fixture(dir, total);
}

}  // namespace window_bench
