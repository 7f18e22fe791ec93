// tessary-cli end to end: two or three data directories against one vesk-devserver on loopback.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli_harness.hpp"
#include "client.hpp"
#include "crypto.hpp"
#include "operations.hpp"
#include "store_test_files.hpp"

namespace cli_test {
namespace {

struct SentText {
  std::string to;
  std::string rest;  // what follows the size
};

// "sent to {address} ({size} bytes){rest}": the size depends on padding, the rest does not.
SentText sent_text(const Ran& ran) {
  static const std::regex shape("sent to (\\S+) \\([0-9]+ bytes\\)(.*)\n");
  std::smatch match;
  if (!std::regex_match(ran.out, match, shape)) {
    ADD_FAILURE() << "not a send status: " << ran.out << ran.err;
    return {};
  }
  return {match[1], match[2]};
}

class CliMail : public CliServerTest {
 protected:
  std::vector<std::vector<std::string>> list(const Person& person, const std::string& folder) {
    const Ran ran = cli(person.dir, {"list", folder});
    expect_ok(ran, "list " + folder);
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(ran.out)) {
      rows.push_back(fields(line));
    }
    return rows;
  }
  SentText send(const Person& from, const std::string& to, const std::vector<std::string>& options,
                const std::string& body) {
    std::vector<std::string> args = {"send", to, "--timeout", "10"};
    args.insert(args.end(), options.begin(), options.end());
    const Ran ran = cli(from.dir, args, body);
    expect_ok(ran, "send to " + to);
    return sent_text(ran);
  }
  std::string fetch(const Person& person) {
    const Ran ran = cli(person.dir, {"fetch", "--timeout", "10"});
    expect_ok(ran, "fetch");
    return ran.out;
  }
  std::string key_of(const Person& person) {
    const Ran ran = cli(person.dir, {"whoami"});
    expect_ok(ran, "whoami");
    const auto who = fields(lines(ran.out).at(0));
    return who.size() == 5 ? who[1] : "";
  }
  // A letter from `from` whose only reply address is `reply_to`, whatever it names: what a
  // stranger's own client can write.
  void send_claiming(const Person& from, const Person& to, const std::string& reply_to, const std::string& body,
                     const std::optional<std::string>& subject = std::nullopt) {
    auto store = Store::open(from.dir + "/tessary.db");
    auto seed = ops::load_key(from.dir + "/tessary.key");
    ASSERT_TRUE(store && seed);
    auto account = Account::create(*seed, 0);
    ASSERT_TRUE(account);
    Outgoing outgoing;
    outgoing.body = store_test::text_bytes(body);
    outgoing.to = *Address::parse(to.address);
    outgoing.subject = subject;
    outgoing.no_reply_to = true;
    outgoing.headers = {{"Reply-To", reply_to}};
    ASSERT_TRUE(client::send(**store, *account, outgoing, 10));
  }
};

TEST_F(CliMail, RegisteringPinsTheServerFirst) {
  const Person alice = init("alice");
  const std::string address = address_of("alice");
  const uint16_t port = server_->port();

  expect_failure(cli(alice.dir, {"register", address}), ops::explain(errors::NoPinnedKey{"127.0.0.1", port}),
                 "register unpinned");
  expect_failure(cli(alice.dir, {"register", address, "--key", "short"}), ops::parse_key("short").error(),
                 "register with a bad key");
  EXPECT_EQ(cli(alice.dir, {"pins"}).out, "");

  const Ran offered = cli(alice.dir, {"learn-key", address});
  expect_ok(offered, "learn-key");
  const std::string key_lines =
      "key: " + server_key() + "\nfingerprint: " + crypto::fingerprint(server_->static_public()) + "\n";
  EXPECT_EQ(offered.out, key_lines +
                             "The server presented this key. Pin it only if the fingerprint matches what the operator "
                             "published.\n");
  EXPECT_EQ(cli(alice.dir, {"learn-key", address, "--pin"}).out, key_lines + "server key pinned\n");
  EXPECT_EQ(cli(alice.dir, {"learn-key", address}).out, "This server's key is already pinned.\n");
  EXPECT_EQ(cli(alice.dir, {"pins"}).out, "127.0.0.1:" + std::to_string(port) + "\t" + server_key() + "\t" +
                                              crypto::fingerprint(server_->static_public()) + "\n");

  EXPECT_EQ(cli(alice.dir, {"register", address}).out, "registered\n");
  const Ran who = cli(alice.dir, {"whoami"});
  const auto parts = fields(lines(who.out).at(0));
  ASSERT_EQ(parts.size(), 5u) << who.out;
  const Key32 key = *ops::parse_key(parts[1]);
  EXPECT_EQ(parts, (std::vector<std::string>{address, crypto::b32(key), crypto::fingerprint(key), "0",
                                             "vesk://" + address + "/" + crypto::b32(key)}));
  const auto json = nlohmann::json::parse(cli(alice.dir, {"whoami", "--json"}).out);
  EXPECT_EQ(
      json,
      nlohmann::json(
          {{"address", parts[0]}, {"key", parts[1]}, {"fingerprint", parts[2]}, {"rotations", 0}, {"uri", parts[4]}}));

  // A typed key is pinned before the first connection, so a wrong one stops registration.
  const Person carol = init("carol");
  const Key32 wrong = *ops::parse_key(parts[1]);
  expect_failure(cli(carol.dir, {"register", address_of("carol"), "--key", crypto::b32(wrong)}),
                 ops::explain(errors::PinMismatch{"127.0.0.1", port, wrong, server_->static_public()}),
                 "register against a wrong key");
  expect_ok(cli(carol.dir, {"unpin", "127.0.0.1:" + std::to_string(port)}), "unpin");
  EXPECT_EQ(cli(carol.dir, {"pins"}).out, "");
  expect_failure(cli(carol.dir, {"register", address, "--key", server_key()}),
                 ops::explain(errors::NotPermitted{"registering " + address}), "register a taken name");
  EXPECT_EQ(cli(carol.dir, {"register", address_of("carol"), "--key", server_key()}).out, "registered\n");
}

TEST_F(CliMail, MailTravelsBothWays) {
  const Person alice = join("alice");
  const Person bob = join("bob");
  const std::string alice_key = key_of(alice);

  // A first letter reaches bob's requests.
  // A tab in the subject and an escape sequence in the body: the terminal must not act on it.
  const std::string body = "Hi Bob,\n\tsecond line\x1b[2J\n";
  const SentText first = send(alice, bob.address, {"--subject", " hello\tbob ", "--header", "X-Tag: one"}, body);
  EXPECT_EQ(first.to, bob.address);
  EXPECT_EQ(first.rest, "; new contact learned (trust on first use)");
  EXPECT_EQ(fetch(bob), "1 fetched, 1 stored\n");
  EXPECT_TRUE(list(bob, "inbox").empty());
  auto requests = list(bob, "requests");
  ASSERT_EQ(requests.size(), 1u);
  const std::string id = requests[0][0];
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(requests[0][1], "*");
  EXPECT_TRUE(std::regex_match(requests[0][2], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
  EXPECT_EQ((std::vector<std::string>(requests[0].begin() + 3, requests[0].end())),
            (std::vector<std::string>{alice.address, "hello\\tbob"}));
  const auto sent = list(alice, "sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][3], bob.address);
  EXPECT_TRUE(cli(alice.dir, {"show", sent[0][0]}).out.starts_with("To: " + bob.address + "\n"));

  // Reading it shows the letter and marks it read once, as the window does.
  const Ran shown_once = cli(bob.dir, {"show", id});
  expect_ok(shown_once, "show");
  EXPECT_EQ(shown_once.out, "From: " + alice.address + "\nReply-To: vesk://" + alice.address + "/" + alice_key +
                                "\nSubject: hello\tbob\nDate: " + requests[0][2] + "\nId: " + id +
                                "\nKey: " + alice_key + "\nx-tag: one\n\nHi Bob,\n\tsecond line\\u{1b}[2J\n");
  expect_ok(cli(bob.dir, {"show", " " + id + " "}), "show again");
  EXPECT_EQ(file_text(bob.dir + "/read.txt"), id + "\n");
  EXPECT_EQ(list(bob, "requests")[0][1], "-");
  const auto json = nlohmann::json::parse(cli(bob.dir, {"show", id, "--json"}).out);
  EXPECT_EQ(json["body"], body);
  EXPECT_EQ(json["folder"], "requests");
  EXPECT_EQ(json["headers"], nlohmann::json({{"x-tag", "one"}}));

  // bob accepts alice with the key her letter proved, and answers it.
  EXPECT_EQ(
      cli(bob.dir, {"accept", alice.address}).out,
      "accepted " + alice.address +
          ": their mail is shown in your Inbox, and reaches your Inbox on the server once they have received mail "
          "from you\n");
  std::string upper_id = id;
  for (char& c : upper_id) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Accepting recorded her as bob's contact (unverified), with the key her letter proved.
  const auto accepted_contact = fields(lines(cli(bob.dir, {"contacts"}).out).at(0));
  ASSERT_EQ(accepted_contact.size(), 5u);
  EXPECT_EQ(
      (std::vector<std::string>{accepted_contact[0], accepted_contact[1], accepted_contact[3], accepted_contact[4]}),
      (std::vector<std::string>{alice.address, alice_key, "unverified", "accepted"}));
  const SentText reply = send(bob, alice.address, {"--subject", "Re: hello bob", "--in-reply-to", upper_id}, "Hi!");
  EXPECT_EQ(reply.rest, "");
  EXPECT_EQ(fetch(alice), "1 fetched, 1 stored\n");
  const auto alice_requests = list(alice, "requests");
  ASSERT_EQ(alice_requests.size(), 1u);
  EXPECT_EQ(alice_requests[0][3], bob.address);
  const Ran answer = cli(alice.dir, {"show", alice_requests[0][0]});
  EXPECT_NE(answer.out.find("\nin-reply-to: " + id + "\n"), std::string::npos) << answer.out;
  EXPECT_TRUE(answer.out.ends_with("\n\nHi!\n")) << answer.out;

  // Her first letter, a request on the server, is listed in bob's inbox since he accepted her.
  EXPECT_TRUE(list(bob, "requests").empty());
  ASSERT_EQ(list(bob, "inbox").size(), 1u);
  EXPECT_EQ(list(bob, "inbox")[0][0], id);

  // bob's acceptance travelled with the reply: alice's next letter carries his token and
  // lands in his inbox on the server too.
  const SentText second = send(alice, bob.address, {"--subject", "second"}, "again");
  EXPECT_EQ(second.rest, ", accept token attached");
  EXPECT_EQ(fetch(bob), "1 fetched, 1 stored\n");
  const auto inbox = list(bob, "inbox");
  ASSERT_EQ(inbox.size(), 2u);
  // Both may come within one second of the server's clock: then the id orders them.
  const size_t newer = inbox[0][0] == id ? 1 : 0;
  EXPECT_EQ((std::vector<std::string>{inbox[newer][1], inbox[newer][3], inbox[newer][4]}),
            (std::vector<std::string>{"*", alice.address, "second"}));
  const auto rows_json = nlohmann::json::parse(cli(bob.dir, {"list", "inbox", "--json"}).out);
  ASSERT_EQ(rows_json.size(), 2u);
  EXPECT_EQ(rows_json[newer]["id"], inbox[newer][0]);
  EXPECT_EQ(rows_json[newer]["peer"], alice.address);

  const auto contacts = lines(cli(bob.dir, {"contacts"}).out);
  ASSERT_EQ(contacts.size(), 1u);
  const auto contact = fields(contacts[0]);
  ASSERT_EQ(contact.size(), 5u);
  EXPECT_EQ((std::vector<std::string>{contact[0], contact[1], contact[4]}),
            (std::vector<std::string>{alice.address, alice_key, "accepted"}));

  // Blocking sends her mail back to the requests.
  EXPECT_EQ(cli(bob.dir, {"block", alice.address}).out, "blocked " + alice.address + "\n");
  EXPECT_EQ(fields(lines(cli(bob.dir, {"contacts"}).out).at(0)).at(4), "blocked");
  EXPECT_EQ(cli(bob.dir, {"block", address_of("carol")}).out, address_of("carol") + " was not blocked\n");
  send(alice, bob.address, {"--subject", "third"}, "once more");
  EXPECT_EQ(fetch(bob), "1 fetched, 1 stored\n");
  // The first letter is listed as a request again; the second stays where the server put it.
  EXPECT_EQ(list(bob, "requests").size(), 2u);
  EXPECT_EQ(list(bob, "inbox").size(), 1u);

  // Deleting: fetched mail is no longer kept on the server.
  EXPECT_EQ(cli(bob.dir, {"delete", id, "--everywhere"}).out, "deleted (the server kept no copy)\n");
  EXPECT_EQ(list(bob, "requests").size(), 1u);
  expect_failure(cli(bob.dir, {"delete", id}), "message not found", "delete twice");
  EXPECT_EQ(cli(alice.dir, {"delete", sent[0][0]}).out, "deleted\n");
  EXPECT_EQ(list(alice, "sent").size(), 2u);
}

TEST_F(CliMail, RotateThenSendAgain) {
  const Person alice = join("alice");
  const Person bob = join("bob");
  const std::string before = key_of(alice);
  send(alice, bob.address, {"--subject", "before"}, "old key");

  const Ran rotated = cli(alice.dir, {"rotate", "--timeout", "10"});
  expect_ok(rotated, "rotate");
  const std::string after = key_of(alice);
  EXPECT_NE(after, before);
  EXPECT_EQ(rotated.out, "rotated to index 1; new key " + after.substr(0, 12) + "\u2026\n");
  EXPECT_EQ(fields(lines(cli(alice.dir, {"whoami"}).out).at(0)).at(3), "1");

  send(alice, bob.address, {"--subject", "after"}, "new key");
  EXPECT_EQ(fetch(bob), "2 fetched, 2 stored\n");
  const auto requests = list(bob, "requests");
  ASSERT_EQ(requests.size(), 2u);
  const auto newest_row = requests[0][4] == "after" ? requests[0] : requests[1];
  const Ran newest = cli(bob.dir, {"show", newest_row[0]});
  EXPECT_NE(newest.out.find("\nKey: " + after + "\n"), std::string::npos) << newest.out;

  // bob learns the rotated key from the server and reaches her.
  EXPECT_EQ(send(bob, alice.address, {}, "hi").rest, "; new contact learned (trust on first use)");
  EXPECT_EQ(fetch(alice), "1 fetched, 1 stored\n");
}

TEST_F(CliMail, ABackupMovesToAThirdDirectoryWithTheSameSeed) {
  const Person alice = join("alice");
  const Person bob = join("bob");
  send(bob, alice.address, {"--subject", "keep me"}, "in the backup");
  EXPECT_EQ(fetch(alice), "1 fetched, 1 stored\n");
  send(alice, bob.address, {"--subject", "sent copy"}, "also kept");
  expect_ok(cli(alice.dir, {"rotate", "--timeout", "10"}), "rotate");

  const Ran exported = cli(alice.dir, {"export"});
  expect_ok(exported, "export");
  const std::string path = exported.out.substr(0, exported.out.size() - 1);
  EXPECT_TRUE(path.starts_with(alice.dir + "/tessary-backup-") && path.ends_with(".brolk")) << path;
  EXPECT_TRUE(std::filesystem::exists(path));

  // The third directory gets the seed typed in, finds its address and rotation, then the mail.
  const std::string third = dir("third");
  expect_ok(cli(third, {"restore"}, alice.seed + "\n"), "restore");
  EXPECT_EQ(cli(third, {"recall", alice.address}).out, "restored at rotation 1\n");
  const Ran imported = cli(third, {"import", path});
  expect_ok(imported, "import");
  EXPECT_EQ(imported.out, "2 messages, 1 contacts (0 conflicted), 1 server keys (0 conflicted), 0 malformed\n");
  EXPECT_EQ(cli(third, {"import", "-"}, file_text(path)).out,
            "0 messages, 0 contacts (0 conflicted), 0 server keys (0 conflicted), 0 malformed\n");

  for (const char* folder : {"inbox", "requests", "sent"}) {
    EXPECT_EQ(list(Person{third, "", ""}, folder), list(alice, folder)) << folder;
  }
  EXPECT_EQ(cli(third, {"whoami"}).out, cli(alice.dir, {"whoami"}).out);
  EXPECT_EQ(cli(third, {"contacts"}).out, cli(alice.dir, {"contacts"}).out);
  EXPECT_EQ(send(Person{third, "", ""}, bob.address, {}, "from the restored copy").rest, "");

  // Another seed owns nothing there.
  const Person stranger = init("stranger");
  expect_failure(cli(stranger.dir, {"recall", alice.address}),
                 "the key bound to " + alice.address + " is not derived from this master within 16 rotations",
                 "recall with another seed");
  expect_failure(cli(stranger.dir, {"import", path}),
                 "couldn't decrypt \u2014 exported by a different identity, or the file is corrupted",
                 "import with another seed");
}

TEST_F(CliMail, TheSeedIsShownOnlyByInit) {
  const Person alice = join("alice");
  const Person bob = join("bob");
  send(alice, bob.address, {"--subject", "s"}, "b");
  fetch(bob);
  const std::string id = list(bob, "requests").at(0).at(0);
  const std::vector<std::vector<std::string>> commands = {
      {"whoami"},
      {"whoami", "--json"},
      {"contacts", "--json"},
      {"pins", "--json"},
      {"show", id, "--json"},
      {"list", "--json"},
      {"export"},
      {"accept", alice.address},
      {"rotate"},
      {"recall", bob.address},
      {"restore"},
      {"import", "-"},
      {"register", bob.address, "--invite", "x"},
  };
  for (const auto& args : commands) {
    cli(bob.dir, args);
  }
  cli(bob.dir, {"restore"}, alice.seed.substr(1));
  cli(bob.dir, {"restore"}, bob.seed + "x");
  // The backup file is sealed, so the seed is not in it either.
  const std::string backup = lines(cli(bob.dir, {"export"}).out).at(0);
  const std::string text = file_text(backup);
  EXPECT_EQ(text.find(bob.seed), std::string::npos);
  ASSERT_GT(runs_.size(), 20u);
  // TearDown checks every run of this test: only init's last line shows a seed.
}

// Mallory writes a reply address naming alice, whom the user has on record; the command line
// shows the signer as unknown and says what the message claims.
TEST_F(CliMail, AForgedReplyAddressIsShownAsAClaim) {
  const Person user = join("user");
  const Person alice = join("alice");
  const Person mallory = join("mallory");
  send(user, "vesk://" + alice.address + "/" + key_of(alice), {}, "hello alice");
  ASSERT_NO_FATAL_FAILURE(send_claiming(mallory, user, "vesk://" + alice.address + "/" + key_of(mallory), "it is me"));
  EXPECT_EQ(fetch(user), "1 fetched, 1 stored\n");
  const auto requests = list(user, "requests");
  ASSERT_EQ(requests.size(), 1u);
  const std::string unknown = "<" + key_of(mallory).substr(0, 20) + "\u2026>";
  EXPECT_EQ(requests[0][3], unknown);
  const std::string claim = "claims to be " + alice.address + ", whose key on record is different";
  const Ran shown = cli(user.dir, {"show", requests[0][0]});
  expect_ok(shown, "show");
  EXPECT_TRUE(shown.out.starts_with("From: " + unknown + "\n  " + claim + "\nReply-To: ")) << shown.out;
  EXPECT_EQ(nlohmann::json::parse(cli(user.dir, {"show", requests[0][0], "--json"}).out)["doubt"], claim);

  // The same host with a zero-width space in it reads like alice's: refused, and spelled out.
  const std::string hidden = "alice@127.0.0\u200b.1" + alice.address.substr(alice.address.rfind(':'));
  ASSERT_NO_FATAL_FAILURE(send_claiming(mallory, user, "vesk://" + hidden + "/" + key_of(mallory), "it is me, truly"));
  EXPECT_EQ(fetch(user), "1 fetched, 1 stored\n");
  const auto both = list(user, "requests");
  ASSERT_EQ(both.size(), 2u);
  // Both arrived within the same second, and rows of one second are in id order.
  const auto& second = both[0][0] == requests[0][0] ? both[1] : both[0];
  EXPECT_EQ(second[3], unknown);
  const std::string spelled = "alice@127.0.0\\u{200b}.1" + alice.address.substr(alice.address.rfind(':'));
  const Ran look_alike = cli(user.dir, {"show", second[0]});
  EXPECT_TRUE(look_alike.out.starts_with("From: " + unknown + "\n  claims to be " + spelled +
                                         ", which looks like your contact " + alice.address + "\n"))
      << look_alike.out;
  expect_failure(cli(user.dir, {"accept", hidden}),
                 "no mail proves it comes from " + spelled +
                     ": the mail naming it is signed by someone else; accept its vesk:// address instead",
                 "accept a look-alike by name");
}

// accept by name takes the key of a message that proves its sender, never of one that only
// names them: mallory's letter naming alice (with alice's own key in it) proves nothing.
TEST_F(CliMail, AcceptByNameTakesOnlyAProvenSender) {
  const Person user = join("user");
  const Person alice = join("alice");
  const Person mallory = join("mallory");
  ASSERT_NO_FATAL_FAILURE(
      send_claiming(mallory, user, "vesk://" + alice.address + "/" + key_of(alice), "accept me, I am alice"));
  EXPECT_EQ(fetch(user), "1 fetched, 1 stored\n");
  expect_failure(cli(user.dir, {"accept", alice.address}),
                 "no mail proves it comes from " + alice.address +
                     ": the mail naming it is signed by someone else; accept its vesk:// address instead",
                 "accept a name only claimed");
  EXPECT_EQ(cli(user.dir, {"contacts"}).out, "") << "nothing was accepted or recorded";

  // Her real letter proves her, and accepting by name takes her key.
  send(alice, user.address, {}, "it is really me");
  EXPECT_EQ(fetch(user), "1 fetched, 1 stored\n");
  expect_ok(cli(user.dir, {"accept", alice.address}), "accept alice");
  const auto contact = fields(lines(cli(user.dir, {"contacts"}).out).at(0));
  ASSERT_GE(contact.size(), 2u);
  EXPECT_EQ(contact[0], alice.address);
  EXPECT_EQ(contact[1], key_of(alice));
}

// A stranger whose reply address hides a zero-width space, with a right-to-left override in
// the subject: list and show spell both out, and --json keeps the bytes as they came.
TEST_F(CliMail, InvisibleCharactersOfAStrangerAreSpelledOutExceptInJson) {
  const Person user = join("user");
  const Person zed = join("zed");
  const std::string hidden = "zed@exa\u200bmple.org";
  const std::string subject = "invoice \u202efdp.exe";
  ASSERT_NO_FATAL_FAILURE(send_claiming(zed, user, "vesk://" + hidden + "/" + key_of(zed), "pay me", subject));
  EXPECT_EQ(fetch(user), "1 fetched, 1 stored\n");
  const auto requests = list(user, "requests");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][3], R"(zed@exa\u{200b}mple.org)");
  EXPECT_EQ(requests[0][4], R"(invoice \u{202e}fdp.exe)");

  const Ran shown = cli(user.dir, {"show", requests[0][0]});
  expect_ok(shown, "show");
  EXPECT_TRUE(shown.out.starts_with("From: zed@exa\\u{200b}mple.org\nReply-To: vesk://zed@exa\\u{200b}mple.org/" +
                                    key_of(zed) + "\nSubject: invoice \\u{202e}fdp.exe\n"))
      << shown.out;

  const auto listed = nlohmann::json::parse(cli(user.dir, {"list", "requests", "--json"}).out);
  EXPECT_EQ(listed[0]["peer"], hidden);
  EXPECT_EQ(listed[0]["subject"], subject);
  const auto opened = nlohmann::json::parse(cli(user.dir, {"show", requests[0][0], "--json"}).out);
  EXPECT_EQ(opened["from"], hidden);
  EXPECT_EQ(opened["reply_to"], "vesk://" + hidden + "/" + key_of(zed));
  EXPECT_EQ(opened["subject"], subject);
}

// search prints exactly the lines (or JSON records) list prints for the same folder, keeping
// those whose peer, subject or body hold every typed word in any case.
TEST_F(CliMail, SearchKeepsTheListedRowsThatHoldEveryWord) {
  const Person alice = join("alice");
  const Person bob = join("bob");
  const Person carol = join("carol");
  send(alice, bob.address, {"--subject", "Lunch on Tuesday"}, "Meet at the \u00C9COLE at noon.\n");
  EXPECT_EQ(fetch(bob), "1 fetched, 1 stored\n");
  expect_ok(cli(bob.dir, {"accept", alice.address}), "accept");
  send(bob, alice.address, {"--subject", "Re: Lunch on Tuesday"}, "Yes, see you there.");
  fetch(alice);
  send(alice, bob.address, {"--subject", "Budget report"},
       "Numbers for the quarterly \u0416\u0423\u0420\u041d\u0410\u041b.");
  send(carol, bob.address, {"--subject", "Garden party"}, "Bring a hat, ALICE is coming too.");
  EXPECT_EQ(fetch(bob), "2 fetched, 2 stored\n");
  ASSERT_TRUE(ops::save_drafts(
      bob.dir + "/drafts.txt",
      {{"0123456789abcdef", "dave@mail.example", "Holiday plans", "Crete in MAY", {}, std::nullopt, 1000},
       {"fedcba9876543210", "erin@mail.example", "Minutes", "of the lunch", {}, std::nullopt, 2000}}));

  struct Case {
    std::vector<std::string> args;
    std::string folder;
    std::vector<std::string> subjects;  // of the rows list shows that must be printed
  };
  // Alice's first letter came as a request, before she held bob's token; bob accepted her key,
  // so it is listed in his inbox with her later one.
  const std::vector<Case> cases = {
      {{"search", "alice"}, "inbox", {"Lunch on Tuesday", "Budget report"}},
      {{"search", "ALICE", "requests"}, "requests", {"Garden party"}},
      {{"search", "budget"}, "inbox", {"Budget report"}},
      {{"search", "Quarterly"}, "inbox", {"Budget report"}},
      {{"search", "\u0436\u0443\u0440\u043d\u0430\u043b"}, "inbox", {"Budget report"}},
      {{"search", "\u00E9cole"}, "inbox", {"Lunch on Tuesday"}},
      {{"search", "\u00E9cole", "requests"}, "requests", {}},
      {{"search", "lunch NOON"}, "inbox", {"Lunch on Tuesday"}},
      {{"search", "lunch hat", "requests"}, "requests", {}},
      {{"search", "budget", "requests"}, "requests", {}},
      {{"search", "see you", "sent"}, "sent", {"Re: Lunch on Tuesday"}},
      {{"search", "alice@", "sent"}, "sent", {"Re: Lunch on Tuesday"}},
      {{"search", "DAVE", "drafts"}, "drafts", {"Holiday plans"}},
      {{"search", "may crete", "drafts"}, "drafts", {"Holiday plans"}},
      {{"search", "lunch", "drafts"}, "drafts", {"Minutes"}},
      {{"search", "zebra"}, "inbox", {}},
      {{"search", "--", "-zebra", "sent"}, "sent", {}},
  };
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    const Ran ran = cli(bob.dir, c.args);
    expect_ok(ran, what);
    std::string expected;
    size_t kept = 0;
    for (const std::string& line : lines(cli(bob.dir, {"list", c.folder}).out)) {
      const auto parts = fields(line);
      if (parts.size() == 5 && std::find(c.subjects.begin(), c.subjects.end(), parts[4]) != c.subjects.end()) {
        expected += line + "\n";
        ++kept;
      }
    }
    EXPECT_EQ(kept, c.subjects.size()) << what << ": list shows them all";
    EXPECT_EQ(ran.out, expected) << what;
  }

  const auto listed = nlohmann::json::parse(cli(bob.dir, {"list", "requests", "--json"}).out);
  nlohmann::json garden = nlohmann::json::array();
  for (const auto& record : listed) {
    if (record["subject"] == "Garden party") {
      garden.push_back(record);
    }
  }
  ASSERT_EQ(garden.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(cli(bob.dir, {"search", "HAT", "requests", "--json"}).out), garden);
  EXPECT_EQ(nlohmann::json::parse(cli(bob.dir, {"search", "zebra", "--json"}).out), nlohmann::json::array());

  for (const char* blank : {"", " \t", "\u3000"}) {
    expect_failure(cli(bob.dir, {"search", blank}), "search needs a text", "blank search");
    expect_failure(cli(bob.dir, {"search", blank, "drafts"}), "search needs a text", "blank search of drafts");
  }
}

// Under the usual umask, the folder is its owner's and so is every file the commands write.
TEST_F(CliMail, EverythingWrittenIsItsOwnersAlone) {
  namespace fs = std::filesystem;
  const mode_t old_mask = ::umask(022);
  const Person alice = join("alice");
  const Person bob = join("bob");
  send(alice, bob.address, {"--subject", "hi"}, "hello");
  EXPECT_EQ(fetch(bob), "1 fetched, 1 stored\n");
  expect_ok(cli(bob.dir, {"show", list(bob, "requests").at(0).at(0)}), "show");
  const std::string backup = lines(cli(bob.dir, {"export"}).out).at(0);
  ::umask(old_mask);
  EXPECT_TRUE(fs::exists(backup));
  for (const Person* person : {&alice, &bob}) {
    EXPECT_EQ(fs::status(person->dir).permissions(), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(person->dir)) {
      EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
  }
}

TEST_F(CliMail, NetworkFailuresExitOne) {
  const Person alice = join("alice");
  const std::string address = alice.address;
  server_->stop();
  const std::string unreachable = "cannot reach 127.0.0.1:" + std::to_string(server_->port()) + ": ";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"fetch", "--timeout", "2"},
           {"send", address_of("bob"), "--timeout", "2"},
           {"rotate", "--timeout", "2"},
       }) {
    const Ran ran = cli(alice.dir, args, "body");
    EXPECT_EQ(ran.status, 1) << ::testing::PrintToString(args);
    EXPECT_TRUE(ran.err.starts_with(unreachable)) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
}

}  // namespace
}  // namespace cli_test
