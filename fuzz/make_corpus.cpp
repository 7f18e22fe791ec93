// Writes the seed corpus of every fuzz target from real outputs of the program (sealed mail,
// server answers, backups, drafts, handshake messages) and from the shared vectors, all with
// the fixed keys of fuzz_support.hpp and fixed randomness, so the files come out the same on
// every run. Usage: make_corpus CORPUS_DIR. Files it does not name (kept crash inputs) stay.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "backup.hpp"
#include "backup_json.hpp"
#include "client.hpp"
#include "fuzz_support.hpp"
#include "local_files.hpp"
#include "message.hpp"
#include "noise.hpp"
#include "operations.hpp"
#include "protocol.hpp"
#include "state.hpp"
#include "store.hpp"
#include "transport.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Set once by main before any target function runs; both write overloads resolve their paths
// against it, so nothing may write earlier.
fs::path g_root;

// Puts one seed at g_root/target/name. The folder is made on demand and an existing file is
// truncated, so a second run replaces seeds of the same name instead of appending to them.
void write(const std::string& target, const std::string& name, ByteView bytes) {
  const fs::path folder = g_root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + (folder / name).string());
  }
}

void write(const std::string& target, const std::string& name, std::string_view text) {
  write(target, name, as_bytes(text));
}

// The directory is fixed at build time. A file that is missing or isn't valid JSON throws, which
// ends the whole run in main's handler.
json vectors(const std::string& file) {
  std::ifstream in(fs::path(TESSARY_VECTORS_DIR) / file);
  if (!in) {
    throw std::runtime_error("cannot read the vectors " + file);
  }
  return json::parse(in);
}

Bytes hex(const json& value) { return crypto::unhex(value.get<std::string>()).value(); }

// Takes the result by value and moves the content out, so move-only values such as the store's
// unique_ptr pass through. A failure becomes an exception that carries `what` and the error's
// text.
template <class T>
T must(Result<T> result, const char* what) {
  if (!result) {
    throw std::runtime_error(std::string(what) + ": " + result.error().text());
  }
  return std::move(*result);
}

// The same for calls that return only success or failure, such as the store's pins and contacts;
// without it a refused write would leave a thinner seed unnoticed.
void must(const Status& status, const char* what) {
  if (!status) {
    throw std::runtime_error(std::string(what) + ": " + status.error().text());
  }
}

// A deterministic stand-in for fresh randomness: the n-th secret of a label.
Secret32 nth_secret(std::string_view label, uint8_t n) {
  // The label and n are both hashed, so ("ephemeral", 1) and ("ephemeral", 2) give unrelated
  // secrets, while the same pair gives the same one on each run. One byte of n allows 256 secrets
  // per label.
  const Key32 digest = crypto::sha256({as_bytes(label), ByteView(&n, 1)});
  return Secret32(digest);
}

// The same identity as alice(1) below: alice's key after her first rotation, not the one at index
// 2 she ends with in session_requests.
Identity sender() { return Identity::from_seed(account::identity_seed(fuzz::fixed_secret(fuzz::SENDER_SEED), 1)); }

// Ends in a slash because mail_body appends the sender's base32 key directly.
const char* const kReplyTo = "vesk://alice@mail.example.org/";

// A body as the client writes it: subject, a user header, reply-to and an accept token.
Bytes mail_body(std::string_view text, bool accept) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Subject", "Lunch on Friday?"},
      {"X-Mood", "cheerful"},
      {"Reply-To", kReplyTo + crypto::b32(sender().public_key())},
  };
  // The token is the same in each body that has one, so these bodies differ only in their text.
  if (accept) {
    headers.emplace_back("Accept", crypto::b32(nth_secret("accept", 0).view()));
  }
  return message::build_frontmatter(headers, text);
}

// The sending time is 60 before fuzz::NOW, the clock the unseal target passes. n selects the
// ephemeral secret, so each call needs its own: mail_targets uses 1 to 3, session_requests 10 to
// 13 and backup_targets 30 and 31.
Bytes sealed(const Identity& to_identity, ByteView body, bool pad, uint8_t n) {
  return must(message::detail::seal_with_ephemeral(sender(), to_identity.public_key(), body, fuzz::NOW - 60, pad,
                                                   nth_secret("ephemeral", n)),
              "sealing");
}

// Four bytes of piece sizes (see fuzz::pieces) ahead of a byte stream.
Bytes in_pieces(std::array<uint8_t, 4> sizes, ByteView stream) {
  Bytes out(sizes.begin(), sizes.end());
  append(out, stream);
  return out;
}

void text_targets() {
  const json base32 = vectors("protocol-base32.json");
  write("base32", "key", crypto::b32(fuzz::account().me().public_key()));
  // The same key with a leading space, padding signs and a newline, as a user might paste it.
  write("base32", "key-typed", " " + crypto::b32(fuzz::account().me().public_key()) + "====\n");
  std::string upper = crypto::b32(nth_secret("seed", 0).view());
  // std::toupper must not be given a negative value; base32 text is plain ASCII, so a char can be
  // passed as it is.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  write("base32", "seed-upper", upper);
  // Indexing a const json does no bounds check, so the vectors must hold at least three decode
  // cases.
  write("base32", "vector-decode-2", base32["decode"][2]["input"].get<std::string>());
  write("base32", "vector-decode-last", base32["decode"].back()["input"].get<std::string>());

  const Key32 key = fuzz::account().me().public_key();
  const auto address = must(Address::parse("alice@mail.example.org:7000"), "an address");
  write("address", "short", address.short_form());
  write("address", "uri", address.uri(key));
  write("address", "rns-uri", must(Address::parse("vesk+rns://bob@0123456789abcdef0123456789abcdef"), "rns").uri(key));
  const json cases = vectors("protocol-address.json")["cases"];
  // Samples the cases evenly: with 10 of them the step is 2 and indexes 0, 2, 4, 6 and 8 are
  // written. The file must hold at least four, since a step of 0 would not advance. Adding cases
  // can change the step and so the file names, and seeds under the old names stay in the folder.
  for (size_t i = 0; i < cases.size(); i += cases.size() / 4) {
    write("address", "vector-" + std::to_string(i), cases[i]["input"].get<std::string>());
  }

  write("frontmatter", "client-body", mail_body("See you at noon.\n", true));
  write("frontmatter", "plain", message::build_frontmatter({}, "No headers here.\n"));
  // No headers are passed, but the text itself looks like a frontmatter block, the case where body
  // and headers are easiest to confuse.
  write("frontmatter", "opens-like-a-block", message::build_frontmatter({}, "---\nnot: a header\n---\n"));
  const json parse = vectors("protocol-frontmatter.json")["parse"];
  // The same sampling as for the addresses, with the same need for at least four cases.
  for (size_t i = 0; i < parse.size(); i += parse.size() / 4) {
    write("frontmatter", "vector-" + std::to_string(i), parse[i]["body"].get<std::string>());
  }

  // The target splits at newlines, so this is five lines: three headers, the empty one between
  // them and the empty rest after the last newline. The trailing spaces exercise its check that
  // values are trimmed.
  write("header_rows", "composer", std::string_view("X-Mood: cheerful\nPriority:high\n\nx-list-id: <a.b>  \n"));
  write("header_rows", "refused", std::string_view("Subject: hi\nno colon\n: empty key\nReply-To: a@b\n"));
  // Without a newline the target's loop ends after its first line.
  write("header_rows", "one", std::string_view("X-Tracking-Number: 1Z 999 AA1 01 2345 6784"));

  write("seed", "base32", crypto::b32(nth_secret("seed", 1).view()));
  write("seed", "hex-typed", "  " + crypto::hex(nth_secret("seed", 2).view()) + "\n");
  // The seed target hands each input to parse_seed, parse_key and hex32 alike, so a public key
  // belongs here as much as a seed does.
  write("seed", "key", crypto::b32(fuzz::account().me().public_key()));
  write("seed", "short", std::string_view("abcd"));
}

void mail_targets() {
  const auto& identities = fuzz::account().identities();
  // Addressing the last, the first and the second identity in turn makes unseal find the right one
  // among the account's several, not just the current one.
  write("unseal", "to-current", sealed(identities.back(), mail_body("Hello from the corpus.\n", true), false, 1));
  write("unseal", "to-first-padded", sealed(identities.front(), mail_body("Padded.\n", false), true, 2));
  write("unseal", "empty-body", sealed(identities[1], {}, false, 3));
  const json open = vectors("protocol-envelope.json")["open"];
  write("unseal", "vector-opens", hex(open[0]["envelope"]));
  write("unseal", "vector-to-identity-1", hex(open[2]["envelope"]));
}

// A server with "alice" registered and rotated twice, and mail for the fixed account.
struct Server {
  // Must stay declared before `operations`, which is built from *state: members are initialised in
  // declaration order.
  std::unique_ptr<devserver::State> state = must(devserver::State::open(std::nullopt), "server state");
  devserver::Operations operations{
      *state, fuzz::fixed<32>(fuzz::SERVER_STATIC), {}, fuzz::SERVER_FETCH_BATCH, [] { return fuzz::SERVER_CLOCK; }};
  // Starts with no user. The authentication bodies below are built over this same handshake hash,
  // so the two must change together.
  devserver::Session session{fuzz::fixed<32>(fuzz::HANDSHAKE_HASH), std::nullopt};

  // The session lives as long as the server, so carol's authentication carries over to later
  // fetches. A refusal throws, which keeps answers other than OK out of the corpus.
  Bytes ask(uint8_t op, ByteView body) {
    auto reply = operations.handle(session, op, body);
    if (reply.status != devserver::status::OK) {
      throw std::runtime_error("the server refused operation " + std::to_string(op));
    }
    return reply.payload;
  }
};

Identity alice(uint32_t index) {
  return Identity::from_seed(account::identity_seed(fuzz::fixed_secret(fuzz::SENDER_SEED), index));
}

// The requests of a whole session: registration, two rotations, a resolution, mail from
// alice to the fixed account (registered as "carol"), carol's authentication, fetches and an
// acknowledgement. Each request is run on `server` too, so its answers are real.
std::vector<Bytes> session_requests(Server& server) {
  std::vector<Bytes> requests;
  // Keeps the framed request for the stream and returns the server's answer, which later requests
  // need: the cursor and the ids to delete come from the first fetch.
  const auto run = [&](uint8_t op, const Bytes& body) {
    requests.push_back(must(transport::request_frame(op, body), "a request frame"));
    return server.ask(op, body);
  };
  const Key32 server_static = fuzz::fixed<32>(fuzz::SERVER_STATIC);
  run(client::REGISTER, must(client::registration_body(server_static, "alice", alice(0), "", nullptr), "register"));
  // Each certificate links the previous key to the next, 0 to 1 and then 1 to 2, with times NOW +
  // 1 and NOW + 2, so the order of the loop matters. The registration above has no certificate
  // because there is no older key.
  for (uint32_t index = 1; index <= 2; ++index) {
    const RotationCert cert = RotationCert::build(alice(index - 1), alice(index), "alice", fuzz::NOW + index);
    run(client::REGISTER, must(client::registration_body(server_static, "alice", alice(index), "", &cert), "rotation"));
  }
  run(client::RESOLVE, must(client::resolve_body("alice"), "resolve"));
  const Identity& carol = fuzz::account().me();
  run(client::REGISTER, must(client::registration_body(server_static, "carol", carol, "invite", nullptr), "carol"));
  const Key32 token = to_array<32>(nth_secret("token", 0).view());
  for (uint8_t n = 0; n < 4; ++n) {
    // Message 0 carries an accept token and message 3 is padded, so one session covers both
    // variants.
    const Bytes envelope = sealed(carol, mail_body("Message " + std::to_string(n) + ".\n", n == 0), n == 3, 10 + n);
    // Messages 0 and 2 are delivered with a MAC, 1 and 3 without. The MAC covers the message id,
    // so it can be computed only once the envelope is sealed. Its token is the one carol hands
    // over when she authenticates.
    const std::optional<Key32> mac =
        n % 2 == 0 ? std::optional<Key32>(client::delivery_mac(token, message::message_id(envelope))) : std::nullopt;
    run(client::DELIVER, client::deliver_body(mac, envelope));
  }
  TokenSet tokens{true, {token}};
  run(client::AUTHENTICATE,
      must(client::authenticate_body("carol", carol, fuzz::fixed<32>(fuzz::HANDSHAKE_HASH), tokens), "auth"));
  const Bytes first = run(client::FETCH, client::fetch_body(Cursor{}));
  const auto batch = must(client::read_fetch_batch(first), "the first batch");
  const FetchEntry& last = batch.entries.back();
  // A cursor is the time and id of the last entry already read, so this fetch continues after the
  // first batch.
  run(client::FETCH, client::fetch_body(Cursor{static_cast<int64_t>(last.time), last.id}));
  // Needs at least two entries in the first batch. Of the four messages delivered, two are left,
  // which server_targets relies on for its own batches.
  run(client::DELETE, client::delete_body({batch.entries[0].id, batch.entries[1].id}));
  return requests;
}

void server_targets() {
  Server server;
  // Also leaves `server` with alice rotated twice and two messages waiting for carol; the answers
  // taken from it further down depend on that.
  const auto requests = session_requests(server);
  Bytes stream;
  for (const Bytes& frame : requests) {
    append(stream, frame);
  }
  // The same stream is written under two sets of piece sizes, so frames are also cut at other
  // places than their own ends.
  write("devserver", "session-whole", in_pieces({255, 255, 255, 255}, stream));
  write("devserver", "session-in-pieces", in_pieces({0, 6, 40, 199}, stream));

  // The vectors' own bodies: alice registers and rotates once, then authenticates with the
  // vectors' handshake hash, delivers, fetches and acknowledges.
  const json v = vectors("protocol-requests.json");
  Bytes vector_stream;
  // The order is that of a session: registering comes before rotating, and authenticating before
  // fetching and deleting. These requests are only framed here, not run on a server.
  for (const char* name : {"register", "rotate", "resolve", "authenticate", "deliver", "fetch", "delete"}) {
    const json& entry = v[name][0];
    append(vector_stream, must(transport::request_frame(entry["op"].get<uint8_t>(), hex(entry["body"])), "frame"));
  }
  write("devserver", "vector-session", in_pieces({255, 255, 255, 255}, vector_stream));

  // Answers of a second server with the same history: real payloads for the client's readers.
  Server answers;
  answers.ask(client::REGISTER,
              must(client::registration_body(fuzz::fixed<32>(fuzz::SERVER_STATIC), "alice", alice(0), "", nullptr),
                   "register"));
  // Only the registration has run on this server, so the answer has no certificates, while
  // `server` answers for the same name with two.
  const Bytes unrotated = answers.ask(client::RESOLVE, must(client::resolve_body("alice"), "resolve"));
  const Bytes rotated = server.ask(client::RESOLVE, must(client::resolve_body("alice"), "resolve"));
  write("resolved", "registered", unrotated);
  write("resolved", "rotated-twice", rotated);
  for (const json& entry : v["resolve_responses"]) {
    if (!entry.contains("error")) {
      // Named by the number of certificates, so of two entries with the same count the later one
      // replaces the earlier.
      write("resolved", "vector-" + std::to_string(entry["certificates"].size()), hex(entry["payload"]));
    }
  }

  // The session still has carol signed in from session_requests; clearing the user returns it to
  // the state it began in before she authenticates again.
  server.session.user = std::nullopt;
  server.ask(client::AUTHENTICATE, must(client::authenticate_body("carol", fuzz::account().me(),
                                                                  fuzz::fixed<32>(fuzz::HANDSHAKE_HASH), TokenSet{}),
                                        "auth"));
  const Bytes batch = server.ask(client::FETCH, client::fetch_body(Cursor{}));
  const auto read = must(client::read_fetch_batch(batch), "a batch");
  const FetchEntry& first = read.entries.front();
  // Continuing after the first of the two remaining messages leaves one, hence the name
  // batch-of-one below.
  const Bytes rest = server.ask(client::FETCH, client::fetch_body(Cursor{static_cast<int64_t>(first.time), first.id}));
  write("fetch_batch", "batch-of-two", batch);
  write("fetch_batch", "batch-of-one", rest);
  // The braces list two zero bytes; they are not a length and a fill value.
  write("fetch_batch", "empty", Bytes{0, 0});
  write("fetch_batch", "vector-two-entries", hex(v["fetch_responses"][2]["payload"]));

  Bytes frames = transport::response_frame(0, batch);
  append(frames, transport::response_frame(0, rotated));
  // A status other than 0 with no payload: the frame is just its six leading bytes, the last of
  // them the status.
  append(frames, transport::response_frame(5, {}));
  write("response_frames", "answers-whole", in_pieces({255, 255, 255, 255}, frames));
  write("response_frames", "answers-in-pieces", in_pieces({0, 3, 100, 17}, frames));
  write("response_frames", "vector-two-in-one", in_pieces({255, 255, 255, 255}, hex(v["responses"][7]["bytes"])));
  write("response_frames", "vector-length-one", in_pieces({255, 255, 255, 255}, hex(v["responses"][9]["bytes"])));
}

void noise_targets() {
  const json v = vectors("noise-nx-25519-chachapoly-sha256.json")["vectors"][0];
  // The first message travels from initiator to responder and so seeds the responder's target; the
  // second goes the other way.
  write("noise_responder", "vector-first", hex(v["messages"][0]["ciphertext"]));
  write("noise_initiator", "vector-second", hex(v["messages"][1]["ciphertext"]));

  // The same keys with other payloads, from our own two ends.
  const Bytes prologue = crypto::unhex(fuzz::NOISE_PROLOGUE).value();
  // Both ends must get the same prologue, and the same one the targets use: Noise mixes it into
  // the handshake hash, so a difference makes the second message fail to decrypt.
  auto initiator = noise::HandshakeState::initiator(prologue);
  initiator.fix_ephemeral_for_test(fuzz::fixed_secret(fuzz::NOISE_INIT_EPHEMERAL));
  auto responder = noise::HandshakeState::responder(prologue, fuzz::fixed_secret(fuzz::NOISE_RESP_STATIC));
  responder.fix_ephemeral_for_test(fuzz::fixed_secret(fuzz::NOISE_RESP_EPHEMERAL));
  // Not the message the responder reads below. Its payload is empty, which changes the handshake
  // hash, and an answer to it would not decrypt in the initiator target.
  const Bytes first = must(initiator.write_message({}), "the first message");
  write("noise_responder", "empty-payload", first);
  // The initiator target writes the vector's first message, so an answer to it is one its
  // initiator can read.
  must(responder.read_message(hex(v["messages"][0]["ciphertext"])), "reading the first message");
  write("noise_initiator", "empty-payload", must(responder.write_message({}), "the second message"));
}

// A fixed hash used where a key is only stored or printed; no private key belongs to it.
Key32 key_of(std::string_view label) { return to_array<32>(nth_secret(label, 0).view()); }

void backup_targets() {
  const json v = vectors("protocol-backup.json");
  // The target's input starts with a mode byte: 0 goes before a backup's text, 1 before a bundle.
  const auto prefixed = [](uint8_t mode, std::string_view text) {
    Bytes out{mode};
    append(out, as_bytes(text));
    return out;
  };
  write("backup_import", "vector-text", prefixed(0, v["text"].get<std::string>()));
  write("backup_import", "vector-bundle", prefixed(1, v["bundle"].get<std::string>()));
  write("backup_import", "vector-malformed-bundle", prefixed(1, v["malformed"]["bundle"].get<std::string>()));

  // An in-memory database, so each run exports exactly the rows added here and nothing left from
  // an earlier run.
  auto store = must(Store::open(":memory:"), "a store");
  must(store->pin_server("mail.example.org", address::DEFAULT_PORT, key_of("server")), "a pin");
  must(store->pin_server("other.example.org", 7000, key_of("other server")), "a pin");
  must(store->save_contact("bob@mail.example.org", key_of("bob"), true), "a contact");
  must(store->save_history("bob@mail.example.org", key_of("bob before"), 1700000000123), "history");
  const Bytes received = sealed(fuzz::account().me(), mail_body("Kept in the inbox.\n", true), false, 30);
  must(store->store_inbox(message::message_id(received), received, fuzz::NOW, 1, true), "inbox");
  const Bytes copy = sealed(fuzz::account().me(), mail_body("A sent copy.\n", false), false, 31);
  must(store->store_sent(message::message_id(copy), "bob@mail.example.org", copy, fuzz::NOW), "sent");
  // Nonce, export time and seed are all fixed; a fresh value for one of them would change the
  // exported text on each run.
  backup::Nonce nonce{};
  nonce[0] = 7;
  const std::string text = must(
      backup::detail::export_text_with(*store, fuzz::fixed_secret(fuzz::BACKUP_SEED), 1700007200000, nonce), "export");
  write("backup_import", "export", prefixed(0, text));
}

void draft_targets() {
  const std::string path = fuzz::scratch_file("drafts.txt");
  // Between them the drafts hold a newline, a backslash, a control character, a bare CR LF, empty
  // fields, no headers and several, and a negative time: what a line-based format has to escape or
  // mark.
  const std::vector<ops::Draft> drafts = {
      {"0123456789abcdef",
       "bob@mail.example.org",
       "Lunch",
       "Friday?\nAt noon.\\ok",
       {"X-Mood: cheerful"},
       std::nullopt,
       1700000000},
      {"fedcba9876543210", "", "", "", {}, std::string(64, 'a'), 1700000100},
      {"00000000000000ff",
       "vesk://carol@h:7000/" + crypto::b32(key_of("carol")),
       "Re: \x1f odd",
       "\r\n",
       {"A: 1", "B: 2"},
       std::nullopt,
       -5},
  };
  if (!ops::save_drafts(path, drafts)) {
    throw std::runtime_error("cannot save drafts");
  }
  // Binary mode keeps the bytes as saved, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write("drafts", "saved", saved);
  if (!ops::save_drafts(path, {drafts[0]})) {
    throw std::runtime_error("cannot save drafts");
  }
  std::ifstream one(path, std::ios::binary);
  write("drafts", "saved-one", std::string((std::istreambuf_iterator<char>(one)), std::istreambuf_iterator<char>()));
  // The older four-line record an earlier version wrote.
  write("drafts", "older-record", std::string_view("draft 0123456789abcdef 1700000000 -\nbob@h\nHi\nline\\nline\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_corpus CORPUS_DIR\n";
    return 2;
  }
  // Must come before the target functions, which write through it. Each of them builds its own
  // stores and servers, so they share nothing else.
  g_root = argv[1];
  try {
    text_targets();
    mail_targets();
    server_targets();
    noise_targets();
    backup_targets();
    draft_targets();
  } catch (const std::exception& e) {
    // The first failure ends the run with 1, against 2 for wrong usage; seeds written before it
    // stay on disk.
    std::cerr << "make_corpus: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
