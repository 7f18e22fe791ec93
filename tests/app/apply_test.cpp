// Applying operation results: every outcome ends the busy state first, then changes its part.
#include <gtest/gtest.h>

#include <functional>

#include "app_support.hpp"

namespace {

using namespace app_test;
using app::OpResult;
namespace op = app::op;
namespace res = app::res;

// One unread Inbox row and one Sent row, with Requests left empty, so a test can tell which list
// went where: Inbox is lists[0], Requests lists[1], Sent lists[2].
ops::Snapshot a_snapshot() {
  ops::Snapshot snapshot;
  snapshot.lists.inbox = {{"i", "bob", "in", 3, true}};
  snapshot.lists.sent = {{"s", "carol", "out", 4, false}};
  snapshot.who.address = "alice@mail.example";
  return snapshot;
}

// A load that found nothing changed leaves the rows held; a fresh one keeps the read marks
// made while it ran.
TEST(Apply, SnapshotRowsKeptOrMarkedRead) {
  Person alice;
  alice.m.lists[0] = {{"held", "bob", "in", 3, false}};
  ops::Snapshot kept = a_snapshot();
  // Emptied on purpose: a model that took these lists over despite `lists_kept` would lose the
  // held row.
  kept.lists = {};
  kept.lists_kept = true;
  alice.m.apply(res::SnapshotLoaded{kept});
  ASSERT_EQ(alice.m.lists[0].size(), 1u);
  EXPECT_EQ(alice.m.lists[0][0].id, "held");
  EXPECT_EQ(alice.m.snapshot->who.address, "alice@mail.example");

  // The snapshot brings row "i" as unread; the mark set here must win, or a message read during
  // the load would turn unread again.
  alice.m.read.ids = {"i"};
  alice.m.apply(res::SnapshotLoaded{a_snapshot()});
  ASSERT_EQ(alice.m.lists[0].size(), 1u);
  EXPECT_EQ(alice.m.lists[0][0].id, "i");
  EXPECT_FALSE(alice.m.lists[0][0].unread);
}

// Filling in a big mailbox runs beside a fetch: it ends no busy state and asks for the next
// round until the lists are complete.
TEST(Apply, ListsFilledInEndNothingAndGoOn) {
  Person alice;
  alice.m.busy = "fetching";
  alice.m.read.ids = {"i"};
  ops::Lists partial = a_snapshot().lists;
  partial.complete = false;
  auto next = alice.m.apply(res::ListsFilled{std::optional<ops::Lists>(partial)});
  // The next round carries the read marks, so rows it opens can be listed as read too.
  EXPECT_EQ(next, app::PendingOp(op::FillLists{{"i"}, app::FILL_OPENS}));
  EXPECT_EQ(alice.m.busy, "fetching");
  // The flag belongs to the fetch still running; setting it here would cancel that fetch.
  EXPECT_FALSE(alice.m.cancel->load());
  ASSERT_EQ(alice.m.lists[2].size(), 1u);
  EXPECT_FALSE(alice.m.lists[0].at(0).unread);

  // Complete lists end the rounds: no further operation is asked for.
  EXPECT_FALSE(alice.m.apply(res::ListsFilled{a_snapshot().lists}).has_value());
  // An empty optional is a round that brought no lists; the rows already held stay.
  EXPECT_FALSE(alice.m.apply(res::ListsFilled{std::optional<ops::Lists>{}}).has_value());
  EXPECT_EQ(alice.m.lists[2].size(), 1u);
  // A failed round is dropped without a word, since the user did not start it and the status line
  // belongs to other work.
  EXPECT_FALSE(alice.m.apply(res::ListsFilled{tl::unexpected<std::string>("gone")}).has_value());
  EXPECT_EQ(alice.m.status, std::nullopt);

  // A snapshot can also arrive with incomplete lists. No round is running by now, so applying it
  // starts one.
  ops::Snapshot started = a_snapshot();
  started.lists.complete = false;
  EXPECT_EQ(alice.m.apply(res::SnapshotLoaded{started}), app::PendingOp(op::FillLists{{"i"}, app::FILL_OPENS}));
}

// Each row is applied to a new model that is busy and already has a status, a read mark, a key
// offer and an open message. That way both what an outcome changes and what it leaves alone can be
// seen.
TEST(Apply, OutcomeRows) {
  const Address server = *Address::parse("alice@mail.example:7000");
  const Key32 key = store_test::filled(5);
  struct Case {
    const char* name;
    OpResult result;
    // The status expected afterwards; "earlier" means the outcome left the old one standing.
    std::optional<std::string> status;
    bool is_error;
    // Whether a LoadSnapshot must follow. In this table only the successful generic result asks
    // for one, as it may have changed what the store holds.
    bool reloads;
    // Further checks for this row; may be empty.
    std::function<void(const Tessary&)> check;
  };
  const std::vector<Case> cases = {
      {"snapshot loaded", res::SnapshotLoaded{a_snapshot()}, "earlier", false, false,
       [](const Tessary& m) {
         EXPECT_EQ(m.lists[0], a_snapshot().lists.inbox);
         EXPECT_TRUE(m.lists[1].empty());
         EXPECT_EQ(m.lists[2], a_snapshot().lists.sent);
         ASSERT_TRUE(m.snapshot.has_value());
         EXPECT_EQ(m.snapshot->who.address, "alice@mail.example");
       }},
      {"generic", res::Generic{"deleted"}, "deleted", false, true, {}},
      {"key already pinned", res::PinOffered{std::nullopt}, "This server's key is already pinned.", false, false,
       [](const Tessary& m) { EXPECT_EQ(m.pin_offer->second, Key32{}); }},
      {"key offered", res::PinOffered{std::pair{server, key}},
       "The server presented this key. Pin it only if the fingerprint matches what the operator published.", false,
       false,
       [&](const Tessary& m) {
         // A failing ASSERT leaves only this lambda, which is enough to keep the lines below from
         // reading an absent offer.
         ASSERT_TRUE(m.pin_offer.has_value());
         EXPECT_EQ(m.pin_offer->first, server);
         EXPECT_EQ(m.pin_offer->second, key);
       }},
      {"pinned", res::Pinned{}, "server key pinned", false, false, {}},
      {"exported", res::Exported{std::pair<std::string, std::string>{"backup written to /x", "BACKUP"}},
       "backup written to /x", false, false, [](const Tessary& m) { EXPECT_EQ(m.export_text, "BACKUP"); }},
      {"snapshot error", res::SnapshotLoaded{tl::unexpected<std::string>("e1")}, "e1", true, false,
       [](const Tessary& m) { EXPECT_FALSE(m.snapshot.has_value()); }},
      {"generic error", res::Generic{tl::unexpected<std::string>("e2")}, "e2", true, false, {}},
      {"pin offer error", res::PinOffered{tl::unexpected<std::string>("e3")}, "e3", true, false, {}},
      {"pin error", res::Pinned{tl::unexpected<std::string>("e4")}, "e4", true, false, {}},
      {"export error", res::Exported{tl::unexpected<std::string>("e5")}, "e5", true, false,
       [](const Tessary& m) { EXPECT_EQ(m.export_text, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person alice;
    alice.m.status = "earlier";
    alice.m.busy = "fetching";
    alice.m.read.ids = {"r"};
    // An older offer from another server, so a row can show whether its outcome replaced the offer
    // or left it.
    alice.m.pin_offer.emplace(*Address::parse("alice@old.example"), Key32{});
    alice.m.opened.emplace(Folder::Inbox, ops::OpenedMsg{});
    // Taken before apply, because a reload gives the model a new flag and the old one could no
    // longer be reached through it.
    const auto running = alice.m.cancel;
    const auto reload = alice.m.apply(c.result);
    // The finished operation's flag is set in both cases, with or without a reload.
    EXPECT_TRUE(running->load());
    EXPECT_EQ(alice.m.status, c.status);
    EXPECT_EQ(alice.m.status_is_error, c.is_error);
    if (c.reloads) {
      EXPECT_EQ(reload, app::PendingOp(op::LoadSnapshot{{"r"}}));
      EXPECT_EQ(alice.m.busy, "refreshing");
      // The reload needs a flag of its own: with the old one, just set, it would start out
      // cancelled.
      EXPECT_NE(alice.m.cancel, running);
      EXPECT_FALSE(alice.m.cancel->load());
    } else {
      EXPECT_FALSE(reload.has_value());
      EXPECT_EQ(alice.m.busy, std::nullopt);
      EXPECT_TRUE(alice.m.cancel->load());
    }
    // The reader and the page stay as they were, whatever the operation did.
    EXPECT_TRUE(alice.m.opened.has_value());
    EXPECT_EQ(page_name(alice.m.page), "Mail");
    // Calling an empty std::function throws, so rows without further checks are skipped.
    if (c.check) {
      c.check(alice.m);
    }
  }
}

TEST(Apply, AnErrorChangesNothingButTheStatus) {
  Person alice;
  alice.m.busy = "refreshing";
  alice.m.opened.emplace(Folder::Inbox, ops::OpenedMsg{});
  alice.m.lists[0] = {{"x", "bob", "s", 1, true}};
  // The expected model starts as a copy, and only the busy state, the status and the flag are then
  // changed by hand. Any other difference apply makes shows up in the comparison.
  Tessary expected = alice.m;
  expected.busy.reset();
  expected.fail("unreachable");
  // The copy shares its flag with `alice.m`, so apply would set it for both. A separate flag, set
  // here, keeps the expected value independent of the code under test.
  expected.cancel = std::make_shared<std::atomic<bool>>(true);
  alice.m.apply(res::Generic{tl::unexpected<std::string>("unreachable")});
  EXPECT_EQ(describe(alice.m), describe(expected));
}

TEST(Apply, AFailedSendComesBackAsADraft) {
  Person alice;
  // Spaces around the recipient, a line break in the body and an empty header are there to show
  // that the draft keeps what was typed, with nothing trimmed or dropped.
  const app::Compose typed{" bob@x ", "Hi", "body\nlines", {"X-A: 1", ""}, std::string(64, 'f')};
  alice.m.apply(res::SendFailed{"cannot reach bob@x", typed});
  EXPECT_EQ(alice.m.status, "cannot reach bob@x; the message was kept in Drafts");
  EXPECT_TRUE(alice.m.status_is_error);
  EXPECT_EQ(alice.m.busy, std::nullopt);
  ASSERT_EQ(alice.m.drafts.size(), 1u);
  const ops::Draft& kept = alice.m.drafts[0];
  // Rebuilt from the draft's fields without a draft id, which `typed` does not have either, so the
  // comparison covers only what the user wrote.
  EXPECT_EQ((app::Compose{kept.to, kept.subject, kept.body, kept.headers, kept.in_reply_to}), typed);
  // The draft must be on disk as well as in the model, or it would be lost when the window closes.
  EXPECT_EQ(ops::load_drafts(alice.dir.file("drafts.txt")), alice.m.drafts);
  // Two failed sends keep two drafts.
  alice.m.apply(res::SendFailed{"again", typed});
  // Both sends carry the same text, so equal drafts are not merged into one.
  EXPECT_EQ(ops::load_drafts(alice.dir.file("drafts.txt")).size(), 2u);
}

TEST(Apply, AFailedSendWithAnUnwritableDraftsFile) {
  Person alice;
  // A directory under the file's name makes the write fail even for a user whom permission bits
  // would not stop.
  std::filesystem::create_directory(alice.dir.path() / "drafts.txt");
  alice.m.apply(res::SendFailed{"cannot reach bob@x", {"bob@x", "", "b", {}, std::nullopt}});
  ASSERT_TRUE(alice.m.status.has_value());
  // Only the start is compared, because the reason after the last colon comes from the system.
  EXPECT_TRUE(
      alice.m.status->starts_with("cannot reach bob@x; the message was kept in Drafts but not saved: cannot write " +
                                  alice.dir.file("drafts.txt") + ": "))
      << *alice.m.status;
  // The message stays in the model even though the file could not be written.
  EXPECT_EQ(alice.m.drafts.size(), 1u);
}

}  // namespace

namespace {

// Registering or recalling an address ends the sign-up: the Inbox is shown and loaded. A
// failure leaves the sign-up page as it was, with the error.
TEST(Apply, BoundShowsTheInbox) {
  struct Case {
    const char* name;
    ops::Outcome<std::string> value;
    bool bound;
  };
  const std::vector<Case> cases = {
      {"registered", std::string("registered"), true},
      {"recalled", std::string("restored at rotation 2"), true},
      {"refused", tl::unexpected<std::string>("name already taken"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person alice;
    // Each field below starts away from the value a bound address must give it, so a reset that
    // does not happen is noticed.
    alice.m.page = Page::Signup;
    alice.m.folder = Folder::Sent;
    alice.m.contact = "bob@mail.example";
    alice.m.own_selected = true;
    alice.m.opened.emplace(Folder::Sent, ops::OpenedMsg{});
    alice.m.read.ids = {"r"};
    const auto reload = alice.m.apply(res::Bound{c.value});
    // The error is read only in the refused case; a result that holds a value has none.
    EXPECT_EQ(alice.m.status, c.bound ? *c.value : c.value.error());
    EXPECT_EQ(alice.m.status_is_error, !c.bound);
    if (c.bound) {
      EXPECT_EQ(page_name(alice.m.page), "Mail");
      EXPECT_EQ(alice.m.folder, Folder::Inbox);
      EXPECT_FALSE(alice.m.opened.has_value());
      EXPECT_FALSE(alice.m.contact.has_value());
      EXPECT_FALSE(alice.m.own_selected);
      // The read marks outlast the sign-up and go along with the load.
      EXPECT_EQ(reload, app::PendingOp(op::LoadSnapshot{{"r"}}));
      EXPECT_EQ(alice.m.busy, "refreshing");
    } else {
      EXPECT_EQ(page_name(alice.m.page), "Signup");
      EXPECT_EQ(alice.m.folder, Folder::Sent);
      EXPECT_TRUE(alice.m.opened.has_value());
      EXPECT_FALSE(reload.has_value());
      EXPECT_EQ(alice.m.busy, std::nullopt);
    }
  }
}

// A load started without a busy state (the first one at start) ends no busy state and stops
// nothing when its result comes: what runs then was started after it.
TEST(Apply, AQuietLoadEndsNothing) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "failed" : "loaded");
    Person alice;
    alice.m.busy = "fetching";
    const auto running = alice.m.cancel;
    // Naming the type in one branch gives both branches a common type; the snapshot in the other
    // is converted to it.
    const ops::Outcome<ops::Snapshot> value =
        failed ? ops::Outcome<ops::Snapshot>(tl::unexpected<std::string>("e")) : a_snapshot();
    // The second field marks the load as quiet; without it the result would end the fetch's busy
    // state.
    EXPECT_FALSE(alice.m.apply(res::SnapshotLoaded{value, true}).has_value());
    EXPECT_EQ(alice.m.busy, "fetching");
    // Same flag and still unset: the fetch goes on and can still be cancelled through the model.
    EXPECT_EQ(alice.m.cancel, running);
    EXPECT_FALSE(running->load());
    // Quiet concerns only the busy state and the flag: a loaded snapshot and its rows are taken
    // over as usual.
    EXPECT_EQ(alice.m.snapshot.has_value(), !failed);
    EXPECT_EQ(alice.m.lists[0].size(), failed ? 0u : 1u);
  }
}

}  // namespace
