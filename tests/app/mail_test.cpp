// Opening, deleting, accepting and blocking mail, and the fetch's own messages.
#include <gtest/gtest.h>

#include <functional>

#include "app_support.hpp"
#include "handlers.hpp"

namespace {

using namespace app_test;
using app::Ops;
namespace msg = app::msg;
namespace op = app::op;

// Only the message is in the store; the two rows are put into the list by hand. The row "other"
// has no stored message behind it, so a list rebuilt from the store would lose it and the size
// check below would fail.
TEST(Open, MarksReadOnceAndShowsTheMessage) {
  Person alice;
  const std::string id = alice.receive("---\nSubject: lunch\nReply-To: bob@mail.example\nX-A: 1\n---\ntext");
  alice.m.lists = {};
  alice.m.lists[0] = {ops::Row{"other", "bob@mail.example", "tea", 2, true},
                      ops::Row{id, "bob@mail.example", "lunch", 1, true}};
  // Leftovers from earlier use: an old status, a contact's card and the own address card. Opening
  // a message has to clear all three, or the reader would go on showing a card in its place.
  alice.m.status = "earlier";
  alice.m.contact = "carol@mail.example";
  alice.m.own_selected = true;
  // Taken once the rows are in place, so the comparison below sees only what the handler changes.
  const uint64_t before = alice.m.lists[0].stamp();
  alice.m.handle(msg::MessageSelected{Folder::Inbox, id});
  ASSERT_TRUE(alice.m.opened.has_value()) << alice.m.status.value_or("");
  EXPECT_EQ(alice.m.opened->first, Folder::Inbox);
  EXPECT_EQ(alice.m.opened->second.subject, "lunch");
  EXPECT_EQ(alice.m.opened->second.reply_to, "bob@mail.example");
  EXPECT_EQ(alice.m.status, std::nullopt);
  EXPECT_FALSE(alice.m.contact.has_value());
  EXPECT_FALSE(alice.m.own_selected);
  // The row turns read in place; the others stay as they were.
  ASSERT_EQ(alice.m.lists[0].size(), 2u);
  EXPECT_TRUE(alice.m.lists[0].rows()[0].unread);
  EXPECT_FALSE(alice.m.lists[0].rows()[1].unread);
  // One mark and nothing else, so the window redraws that row alone.
  EXPECT_EQ(alice.m.lists[0].only_change_since(before), 1u);

  // Selecting the same message again opens it again but must not record it twice. The whole of
  // read.txt is compared, so a second line with the same id would fail.
  alice.m.handle(msg::MessageSelected{Folder::Inbox, id});
  EXPECT_TRUE(alice.m.opened.has_value());
  EXPECT_EQ(read_text(alice.dir.path() / "read.txt"), id + "\n");
}

TEST(Open, AFailureIsShownAndNothingIsOpen) {
  Person alice;
  // Received mail opens from Inbox or Requests alike; sent mail is looked for elsewhere.
  const std::string id = alice.receive("---\nSubject: lunch\n---\ntext");
  // A message already open, so that the check below shows a failed open closing the reader instead
  // of leaving the old message under the new folder.
  alice.m.opened.emplace(Folder::Inbox, ops::OpenedMsg{});
  // The id exists, but as received mail, so the lookup under Sent misses it. The folder changes
  // all the same.
  alice.m.handle(msg::MessageSelected{Folder::Sent, id});
  EXPECT_EQ(alice.m.folder, Folder::Sent);
  EXPECT_FALSE(alice.m.opened.has_value());
  EXPECT_EQ(alice.m.status, "message not found");
  // This id belongs to no stored message, so here it is the message that is missing and not the
  // folder that is wrong.
  alice.m.handle(msg::MessageSelected{Folder::Requests, std::string(64, '0')});
  EXPECT_EQ(alice.m.folder, Folder::Requests);
  EXPECT_FALSE(alice.m.opened.has_value());
  EXPECT_EQ(alice.m.status, "message not found");
  EXPECT_TRUE(alice.m.status_is_error);
  // The id is marked read even so: it was selected.
  EXPECT_TRUE(alice.m.read.ids.contains(id));
}

// A request from a sender the user accepted is listed in the Inbox; it opens from there and
// the reader knows its sender is accepted.
TEST(Open, AnAcceptedSendersRequestOpensFromTheInbox) {
  Person alice;
  // Bob's identity is made here and handed to `receive`, because the key that signs the mail has
  // to be the very one accepted and saved below.
  const Identity bob = Identity::from_seed(crypto::random_secret());
  const std::string id =
      alice.receive("---\nSubject: lunch\nReply-To: bob@mail.example\n---\ntext", true, true, 100, bob);
  // Acceptance and contact are both stored before the snapshot is taken, since the rows come from
  // the snapshot and `sender_accepted` looks for the signing key among its contacts.
  ASSERT_TRUE(alice.m.store->accept("bob@mail.example", bob.public_key()));
  ASSERT_TRUE(alice.m.store->save_contact("bob@mail.example", bob.public_key(), false));
  auto snapshot = ops::snapshot(*alice.m.store, alice.seed, alice.m.read.ids);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // Applying the result by hand needs no runtime. It fills `lists[0]`, the Inbox, and `lists[1]`,
  // Requests; the mail must appear in the first alone.
  alice.m.apply(app::res::SnapshotLoaded{std::move(*snapshot)});
  ASSERT_EQ(alice.m.lists[0].size(), 1u);
  EXPECT_TRUE(alice.m.lists[1].empty());
  alice.m.handle(msg::MessageSelected{Folder::Inbox, id});
  ASSERT_TRUE(alice.m.opened.has_value()) << alice.m.status.value_or("");
  EXPECT_EQ(alice.m.opened->first, Folder::Inbox);
  EXPECT_EQ(alice.m.opened->second.subject, "lunch");
  EXPECT_FALSE(alice.m.lists[0][0].unread);
  EXPECT_TRUE(alice.m.sender_accepted());
  // Deleting it goes by id, whichever tier holds it.
  alice.m.handle(msg::DeletePressed{});
  EXPECT_EQ(alice.m.handle(msg::DeleteConfirmed{false}), (Ops{op::Delete{id, false, Folder::Inbox}}));
}

TEST(Delete, AsksThenDeletesWhereACopyIsKept) {
  // `kept` says whether a copy of the message is kept, `everywhere` is the user's answer, and
  // `expected` is the flag the operation must carry.
  struct Case {
    bool kept;
    bool everywhere;
    bool expected;
  };
  // The flag is set only when both inputs are. In {false, true} the user asks for deletion
  // everywhere, but with no copy kept the operation still carries false.
  for (const Case& c : std::vector<Case>{{true, true, true}, {true, false, false}, {false, true, false}}) {
    SCOPED_TRACE(std::to_string(c.kept) + std::to_string(c.everywhere));
    Person alice;
    ops::OpenedMsg opened;
    opened.id = std::string(64, 'd');
    opened.kept = c.kept;
    alice.m.opened.emplace(Folder::Requests, opened);
    alice.m.handle(msg::DeletePressed{});
    // The dialog carries the id, the kept flag and the folder itself, so the confirmation has what
    // it needs without the opened message.
    EXPECT_EQ(alice.m.dialog, app::Dialog(app::ConfirmDelete{opened.id, c.kept, Folder::Requests}));
    EXPECT_EQ(alice.m.handle(msg::DeleteConfirmed{c.everywhere}),
              (Ops{op::Delete{opened.id, c.expected, Folder::Requests}}));
    EXPECT_FALSE(alice.m.dialog.has_value());
  }
}

// The reader closes at once on the message being deleted; another one opened stays.
TEST(Delete, ClosesTheReaderOnTheDeletedMessage) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the message shown" : "another message shown");
    Person alice;
    ops::OpenedMsg opened;
    opened.id = std::string(64, 'd');
    alice.m.opened.emplace(Folder::Inbox, opened);
    alice.m.handle(msg::DeletePressed{});
    if (!same) {
      // Changing the id in place stands for another message being opened while the dialog is up.
      // The dialog still names the id made of "d", which no longer matches the one made of "e", so
      // the reader stays open while the deletion goes ahead.
      alice.m.opened->second.id = std::string(64, 'e');
    }
    EXPECT_EQ(alice.m.handle(msg::DeleteConfirmed{false}).size(), 1u);
    EXPECT_EQ(alice.m.opened.has_value(), !same);
  }
  // Refused while a fetch runs, nothing is deleted, so the reader stays.
  Person alice;
  ops::OpenedMsg opened;
  opened.id = std::string(64, 'd');
  alice.m.opened.emplace(Folder::Inbox, opened);
  alice.m.handle(msg::DeletePressed{});
  // The fetch begins between the question and the answer: the dialog was raised while the model
  // was idle, and only the confirmation is refused.
  alice.m.busy = "fetching";
  EXPECT_TRUE(alice.m.handle(msg::DeleteConfirmed{false}).empty());
  EXPECT_TRUE(alice.m.opened.has_value());
}

// A deletion needs an open message to ask about and then its own dialog to confirm. Each stray
// press here misses one of the two and must end without an operation.
TEST(Delete, OtherwiseNothing) {
  Person alice;
  alice.m.handle(msg::DeletePressed{});
  EXPECT_FALSE(alice.m.dialog.has_value());
  EXPECT_TRUE(alice.m.handle(msg::DeleteConfirmed{true}).empty());
  // A delete confirmation that meets another kind of dialog returns no operation, so it cannot
  // start the rotation either, but it does close that dialog.
  alice.m.dialog = app::ConfirmRotate{};
  EXPECT_TRUE(alice.m.handle(msg::DeleteConfirmed{true}).empty());
  EXPECT_FALSE(alice.m.dialog.has_value());
  alice.m.opened.emplace(Folder::Inbox, ops::OpenedMsg{});
  alice.m.handle(msg::DeletePressed{});
  alice.m.handle(msg::DeleteCancelled{});
  EXPECT_FALSE(alice.m.dialog.has_value());
}

// Every case presses Accept and then Block on the same model. Accept needs the Requests folder, a
// reply address that parses and a key that parses; Block needs only the address and works from the
// Inbox too.
TEST(Sender, AcceptAndBlock) {
  const Key32 key = store_test::filled(3);
  // An empty `accept` or `block` means that no operation is returned. `status` is what shows after
  // both presses, so a refusal from Accept is still there when Block succeeds without a text of
  // its own, as in the last case.
  struct Case {
    const char* name;
    Folder folder;
    std::optional<std::string> reply_to;
    std::string key;
    std::optional<app::PendingOp> accept;
    std::optional<app::PendingOp> block;
    std::optional<std::string> status;
  };
  // The last case cuts this text to 50 characters. At five bits each they carry 250 bits, too few
  // for the 256 of a key.
  const std::string good = crypto::b32(key);
  const std::vector<Case> cases = {
      {"a request", Folder::Requests, "vesk://bob@mail.example:7000/" + good, good,
       op::Accept{"bob@mail.example:7000", key}, op::Block{"bob@mail.example:7000"}, std::nullopt},
      {"accepting only from requests", Folder::Inbox, "bob@mail.example", good, std::nullopt,
       op::Block{"bob@mail.example"}, std::nullopt},
      {"no reply address", Folder::Requests, std::nullopt, good, std::nullopt, std::nullopt,
       "this sender left no address to block"},
      {"a reply address that does not parse", Folder::Requests, "bob at home", good, std::nullopt, std::nullopt,
       "the sender's reply address does not parse"},
      {"a key that does not parse", Folder::Requests, "bob@mail.example", good.substr(0, 50), std::nullopt,
       op::Block{"bob@mail.example"}, "the sender's key does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person alice;
    ops::OpenedMsg opened;
    opened.reply_to = c.reply_to;
    opened.key = c.key;
    alice.m.opened.emplace(c.folder, opened);
    const Ops accepted = alice.m.handle(msg::AcceptPressed{});
    // Reduces the result to its first operation or nothing, so that it compares directly with the
    // optional in the case.
    EXPECT_EQ(accepted.empty() ? std::nullopt : std::optional(accepted[0]), c.accept);
    // Kept aside before Block runs, because Block may replace it: without a reply address, "to
    // accept" becomes "to block".
    const std::optional<std::string> accept_status = alice.m.status;
    const Ops blocked = alice.m.handle(msg::BlockPressed{});
    EXPECT_EQ(blocked.empty() ? std::nullopt : std::optional(blocked[0]), c.block);
    EXPECT_EQ(alice.m.status, c.status);
    // Pressed from the Inbox, Accept is ignored without a text, so only refusals in Requests have
    // a reason to check.
    if (c.folder == Folder::Requests && !c.accept) {
      const bool bad_key = c.reply_to && Address::parse(*c.reply_to);
      EXPECT_EQ(accept_status, !c.reply_to ? "this sender left no address to accept"
                               : bad_key   ? "the sender's key does not parse"
                                           : "the sender's reply address does not parse");
    }
  }
  // With no message open there is no sender to act on.
  Person alice;
  EXPECT_TRUE(alice.m.handle(msg::AcceptPressed{}).empty());
  EXPECT_TRUE(alice.m.handle(msg::BlockPressed{}).empty());
}

// A reply address the signing key does not prove names someone else: accepting it would give
// the sender's key that name, blocking it would block whoever holds it.
TEST(Sender, AClaimNotBelievedIsNeitherAcceptedNorBlocked) {
  Person alice;
  ops::OpenedMsg opened;
  opened.reply_to = "vesk://bob@mail.example/" + crypto::b32(store_test::filled(3));
  opened.key = crypto::b32(store_test::filled(3));
  // This field alone stops both operations: the address parses and its key equals the signing key,
  // so nothing else here would refuse. The status puts "the sender " in front of the text, which
  // therefore has to start with a verb.
  opened.doubt = "claims to be bob@mail.example, whose key on record is different";
  alice.m.opened.emplace(Folder::Requests, opened);
  EXPECT_TRUE(alice.m.handle(msg::AcceptPressed{}).empty());
  EXPECT_EQ(alice.m.status, "not accepted: the sender claims to be bob@mail.example, whose key on record is different");
  EXPECT_TRUE(alice.m.handle(msg::BlockPressed{}).empty());
  EXPECT_EQ(alice.m.status, "not blocked: the sender claims to be bob@mail.example, whose key on record is different");
}

TEST(Fetch, TicksReloadOnlyWhileFetching) {
  Person alice;
  // The mail is in the store while the lists are emptied in every round, so a row can only appear
  // if the tick read the store.
  alice.receive("---\nSubject: one\n---\n");
  for (const char* busy : {"", "refreshing", "fetching"}) {
    SCOPED_TRACE(busy);
    // No text has to become `nullopt`, since an optional holding an empty string would still have
    // a value and count as busy.
    alice.m.busy = *busy ? std::optional<std::string>(busy) : std::nullopt;
    alice.m.lists = {};
    EXPECT_TRUE(alice.m.handle(msg::FetchTick{}).empty());
    EXPECT_EQ(alice.m.lists[0].size(), std::string(busy) == "fetching" ? 1u : 0u);
  }
}

TEST(Fetch, CancelOnlyWhileBusy) {
  Person alice;
  alice.m.handle(msg::FetchCancelled{});
  EXPECT_FALSE(alice.m.cancel->load());
  const Ops fetch = alice.m.handle(msg::FetchPressed{});
  // The flag is taken from the operation, not from the model, to show that cancelling reaches the
  // one the running fetch was given.
  const auto flag = std::get<op::Fetch>(fetch.at(0)).cancel;
  alice.m.handle(msg::FetchCancelled{});
  EXPECT_TRUE(flag->load());
  // Raising the flag only asks the fetch to stop. The model stays busy until the fetch's result is
  // applied.
  EXPECT_EQ(alice.m.busy, "fetching");
}

// The handler itself starts nothing while something runs, whoever calls it.
TEST(Fetch, PressedWhileBusyStartsNothing) {
  for (const char* running : {"fetching", "refreshing"}) {
    SCOPED_TRACE(running);
    Person alice;
    alice.m.busy = running;
    // Held to check that the flag object is not replaced. A running fetch watches this one, and
    // with a new flag in the model Cancel could no longer reach it.
    const auto flag = alice.m.cancel;
    msg::FetchPressed pressed;
    // Going round `handle` means that a check made there cannot hide a missing one in the handler.
    EXPECT_TRUE(app::handlers::on(alice.m, pressed).empty());
    EXPECT_EQ(alice.m.busy, running);
    EXPECT_EQ(alice.m.cancel, flag);
    EXPECT_FALSE(flag->load());
  }
}

TEST(Fetch, PressedStashesTheComposer) {
  Person alice;
  // A recipient alone is enough for the composer to be kept: it moves to the drafts instead of
  // being lost.
  alice.m.compose = app::Compose{"bob@x", "", "", {}, std::nullopt};
  EXPECT_EQ(alice.m.handle(msg::FetchPressed{}).size(), 1u);
  EXPECT_FALSE(alice.m.compose.has_value());
  EXPECT_EQ(alice.m.drafts.size(), 1u);
  // The first press left the model busy, so the second starts nothing.
  EXPECT_TRUE(alice.m.handle(msg::FetchPressed{}).empty());
}

}  // namespace

namespace {

// With a key card in the reader, Ctrl+R and Delete (which send these) have nothing on screen
// to act on: the message opened before stays untouched.
TEST(Reader, ReplyAndDeleteActOnlyOnTheMessageShown) {
  // `show` changes what the reader displays on a model that already has a message open, and `acts`
  // says whether Reply and Delete should then do anything.
  struct Case {
    const char* name;
    std::function<void(Tessary&)> show;
    bool acts;
  };
  const std::vector<Case> cases = {
      {"the message", [](Tessary&) {}, true},
      {"the own address card", [](Tessary& m) { m.own_selected = true; }, false},
      {"a contact's card", [](Tessary& m) { m.contact = "bob@mail.example"; }, false},
      {"a contact no longer known", [](Tessary& m) { m.contact = "gone@mail.example"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person alice;
    alice.m.page = app::Page::Mail;
    alice.m.snapshot = ops::Snapshot{};
    alice.m.snapshot->contacts = {{"bob@mail.example", "key", "fingerprint", true, std::nullopt}};
    ops::OpenedMsg opened;
    opened.id = std::string(64, 'a');
    opened.from = "bob@mail.example";
    opened.reply_to = "bob@mail.example";
    alice.m.opened.emplace(Folder::Inbox, opened);
    c.show(alice.m);
    alice.m.handle(msg::ReplyPressed{});
    // A reply may open the composer or ask something first, so either one counts as acting.
    EXPECT_EQ(alice.m.dialog.has_value() || alice.m.compose.has_value(), c.acts);
    // Cleared so that the last check sees only what Delete raises.
    alice.m.dialog.reset();
    alice.m.compose.reset();
    alice.m.handle(msg::DeletePressed{});
    EXPECT_EQ(alice.m.dialog.has_value(), c.acts);
  }
}

}  // namespace

namespace {

// The reader shows the sender as accepted when the opened message's signing key is that of a
// contact whose acceptance is active.
TEST(Reader, SenderAcceptedFollowsTheSigningKey) {
  const std::string key = crypto::b32(store_test::filled(3));
  const std::string other = crypto::b32(store_test::filled(4));
  // The last value of each contact is its acceptance: true is active, false is blocked, and empty
  // means never accepted. Only true makes the sender accepted.
  struct Case {
    const char* name;
    std::vector<ops::Contact> contacts;
    std::string opened_key;
    bool opened;
    bool accepted;
  };
  // The match is by key, not by name: with the other key accepted for "bob@x", the opened
  // message's sender is still not accepted. In "one of several" a blocked contact comes first, so
  // the search has to go on past it.
  const std::vector<Case> cases = {
      {"accepted", {{"bob@x", key, "", false, true}}, key, true, true},
      {"blocked", {{"bob@x", key, "", false, false}}, key, true, false},
      {"never accepted", {{"bob@x", key, "", true, std::nullopt}}, key, true, false},
      {"another key accepted under the same name", {{"bob@x", other, "", false, true}}, key, true, false},
      {"one of several", {{"ann@x", other, "", false, false}, {"bob@x", key, "", false, true}}, key, true, true},
      {"nothing opened", {{"bob@x", key, "", false, true}}, key, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person alice;
    alice.m.snapshot = ops::Snapshot{};
    alice.m.snapshot->contacts = c.contacts;
    if (c.opened) {
      ops::OpenedMsg opened;
      opened.key = c.opened_key;
      alice.m.opened.emplace(Folder::Inbox, opened);
    }
    EXPECT_EQ(alice.m.sender_accepted(), c.accepted);
  }
  // A message can be open before a snapshot has been loaded. With no contacts to search the answer
  // has to be no.
  Person alice;
  alice.m.opened.emplace(Folder::Inbox, ops::OpenedMsg{});
  EXPECT_FALSE(alice.m.sender_accepted()) << "no snapshot yet";
}

}  // namespace
