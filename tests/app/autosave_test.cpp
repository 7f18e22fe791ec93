// Autosave: the open composer kept on disk as one draft, and what each end of the composer
// does with that draft. A model started afresh on the same folder is what a crash leaves.
#include <gtest/gtest.h>

#include <functional>

#include "app_support.hpp"

namespace {

using namespace app_test;
using app::Compose;
using app::Ops;
namespace msg = app::msg;
namespace op = app::op;
namespace res = app::res;

std::vector<ops::Draft> on_disk(const TempDir& dir) { return ops::load_drafts(dir.file("drafts.txt")); }

// Starts a second model while the first is still alive and has had no chance to save on closing,
// so what it lists comes from the file alone.
std::vector<ops::Draft> after_a_crash(const TempDir& dir) { return open_model(dir).drafts; }

// Keeps the order, so comparing ids also checks the order of the drafts.
std::vector<std::string> ids(const std::vector<ops::Draft>& drafts) {
  std::vector<std::string> out;
  for (const ops::Draft& draft : drafts) {
    out.push_back(draft.id);
  }
  return out;
}

// Opens a composer and fills it in the way the window's entries do.
void write(Tessary& m, const std::string& to, const std::string& subject, const std::string& body) {
  // Stashes a composer that is already open with content, so a second call leaves the first text
  // behind as a draft.
  m.handle(msg::ComposePressed{});
  m.handle(msg::ComposeToChanged{to});
  m.handle(msg::ComposeSubjectChanged{subject});
  m.handle(msg::ComposeBodyChanged{body});
}

TEST(Autosave, WritesOneDraftAndUpdatesItInPlace) {
  TempDir dir;
  Tessary m = open_model(dir);
  write(m, "bob@x", "Lunch", "See you");
  m.handle(msg::ComposeHeaderAdded{});
  m.handle(msg::ComposeHeaderChanged{0, "X-A: 1"});
  // The file is written while the message is handled; there is no operation left for the caller to
  // run.
  EXPECT_TRUE(m.handle(msg::ComposeAutosave{}).empty());
  ASSERT_TRUE(m.compose.has_value());
  ASSERT_TRUE(m.compose->draft_id.has_value());
  // The first save gives the composer its draft id, and later saves find the draft by it.
  const std::string id = *m.compose->draft_id;
  const auto first = on_disk(dir);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, id);
  // The id goes in last, so this compares the whole composer, including its link to the draft on
  // disk.
  EXPECT_EQ((Compose{first[0].to, first[0].subject, first[0].body, first[0].headers, first[0].in_reply_to, id}),
            *m.compose);
  // Saving is silent, and Drafts does not list the composer that is still open.
  EXPECT_EQ(m.status, std::nullopt);
  EXPECT_TRUE(m.drafts.empty());

  m.handle(msg::ComposeBodyChanged{"See you at noon"});
  m.handle(msg::ComposeAutosave{});
  const auto second = on_disk(dir);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, id);
  EXPECT_EQ(second[0].body, "See you at noon");
  EXPECT_EQ(m.compose->draft_id, id);
  // To a fresh model the saved draft is an ordinary one, so it is listed in Drafts even though the
  // first model hides it behind its open composer.
  EXPECT_EQ(after_a_crash(dir), second);
}

TEST(Autosave, EveryChangeOfTheContentIsCounted) {
  struct Case {
    const char* name;
    app::Message message;
    // How much the edit count should rise. Setting a field to the value it already has, or naming
    // a header that does not exist, adds nothing.
    uint64_t counted;
  };
  const std::vector<Case> cases = {
      {"to", msg::ComposeToChanged{"carol@x"}, 1},
      {"to unchanged", msg::ComposeToChanged{"bob@x"}, 0},
      {"subject", msg::ComposeSubjectChanged{"t"}, 1},
      {"body", msg::ComposeBodyChanged{"c"}, 1},
      {"body unchanged", msg::ComposeBodyChanged{"b"}, 0},
      {"header added", msg::ComposeHeaderAdded{}, 1},
      {"header changed", msg::ComposeHeaderChanged{0, "A: 2"}, 1},
      {"header unchanged", msg::ComposeHeaderChanged{0, "A: 1"}, 0},
      {"header changed past the end", msg::ComposeHeaderChanged{1, "B: 1"}, 0},
      {"header removed", msg::ComposeHeaderRemoved{0}, 1},
      {"header removed past the end", msg::ComposeHeaderRemoved{1}, 0},
      {"saved", msg::ComposeAutosave{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tessary m = open_model(dir);
    // A single header, so index 0 is valid and index 1 is the first one past the end.
    m.compose = Compose{"bob@x", "s", "b", {"A: 1"}, std::nullopt};
    // Starting above zero tells "not counted" from "reset": an edit gives 8, while an unchanged
    // value or a save must leave 7.
    m.compose_edits = 7;
    m.handle(c.message);
    EXPECT_EQ(m.compose_edits, 7 + c.counted);
  }
}

TEST(Autosave, ABlankComposerKeepsNoDraft) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.handle(msg::ComposePressed{});
  m.handle(msg::ComposeBodyChanged{" \n"});
  m.handle(msg::ComposeHeaderAdded{});
  m.handle(msg::ComposeAutosave{});
  // White space and an empty header row count as blank, and a blank composer does not even create
  // the file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "drafts.txt"));
  EXPECT_FALSE(m.compose->draft_id.has_value());

  // Emptied after a save, its draft goes, as stashing it would keep nothing; filled again,
  // it comes back under the same id.
  m.handle(msg::ComposeBodyChanged{"first thoughts"});
  m.handle(msg::ComposeAutosave{});
  ASSERT_EQ(on_disk(dir).size(), 1u);
  const std::string id = on_disk(dir)[0].id;
  m.handle(msg::ComposeBodyChanged{""});
  m.handle(msg::ComposeAutosave{});
  EXPECT_TRUE(on_disk(dir).empty());
  EXPECT_EQ(m.status, std::nullopt);
  m.handle(msg::ComposeBodyChanged{"second thoughts"});
  m.handle(msg::ComposeAutosave{});
  // The composer keeps its draft id after the draft has been removed from the file, so the next
  // save uses it again rather than making a new one.
  EXPECT_EQ(ids(on_disk(dir)), std::vector<std::string>{id});
}

// Each way a composer ends, with and without a save before it: what the file holds after,
// what Drafts lists, and that a crash then would leave the same.
TEST(Autosave, EachEndOfTheComposerResolvesItsDraft) {
  // What should remain afterwards, in the file and in Drafts alike.
  enum class Left { Nothing, ListedDraft };
  struct Case {
    const char* name;
    // If false, the composer has no draft id yet, and a draft that remains is first written by the
    // end itself.
    bool saved_before;
    std::function<void(Tessary&, const TempDir&)> end;
    Left left;
    std::optional<std::string> status;
  };
  // The send's draft is on disk while it runs, under the id the result names.
  const auto send = [](Tessary& m, const TempDir& dir) {
    // Pressing Send closes the composer and writes its draft, even if it was never saved, so a
    // crash during the send loses nothing. Drafts does not list it meanwhile.
    const Ops ops = m.handle(msg::SendPressed{});
    EXPECT_FALSE(m.compose.has_value());
    const auto& kept = std::get<op::Send>(ops.at(0)).kept;
    // The fallback "none" turns a missing id into a failed comparison.
    EXPECT_EQ(ids(on_disk(dir)), std::vector<std::string>{kept.draft_id.value_or("none")});
    EXPECT_TRUE(m.drafts.empty());
    // Returned as a copy, since `kept` refers into `ops`, which ends with this lambda.
    return kept;
  };
  const std::vector<Case> cases = {
      {"stashed by navigation", true, [](Tessary& m, const TempDir&) { m.handle(msg::GotoMail{Folder::Drafts}); },
       Left::ListedDraft, "draft saved"},
      {"stashed by a new composer", true, [](Tessary& m, const TempDir&) { m.handle(msg::ComposePressed{}); },
       Left::ListedDraft, "draft saved"},
      {"stashed unsaved", false, [](Tessary& m, const TempDir&) { m.handle(msg::OwnSelected{}); }, Left::ListedDraft,
       "draft saved"},
      {"cancelled", true, [](Tessary& m, const TempDir&) { m.handle(msg::ComposeClosed{}); }, Left::Nothing,
       std::nullopt},
      {"replaced by writing to a contact", true,
       [](Tessary& m, const TempDir&) { m.handle(msg::ContactWrite{"carol@x"}); }, Left::Nothing, std::nullopt},
      {"sent", true,
       [&](Tessary& m, const TempDir& dir) {
         // The result names the draft by its id, and that is how the model knows which one to
         // remove from the file.
         m.apply(res::Sent{"sent to bob@x", send(m, dir).draft_id});
       },
       Left::Nothing, "sent to bob@x"},
      {"sent unsaved", false,
       [&](Tessary& m, const TempDir& dir) {
         m.apply(res::Sent{"sent to bob@x", send(m, dir).draft_id});
       },
       Left::Nothing, "sent to bob@x"},
      {"sent and failed", true,
       [&](Tessary& m, const TempDir& dir) {
         // A failure hands back the whole composer with its draft id, so the draft already on disk
         // becomes the listed one instead of gaining a twin.
         m.apply(res::SendFailed{"cannot reach bob@x", send(m, dir)});
       },
       Left::ListedDraft, "cannot reach bob@x; the message was kept in Drafts"},
      {"sent unsaved and failed", false,
       [&](Tessary& m, const TempDir& dir) {
         m.apply(res::SendFailed{"cannot reach bob@x", send(m, dir)});
       },
       Left::ListedDraft, "cannot reach bob@x; the message was kept in Drafts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tessary m = open_model(dir);
    // The folder is empty, without seed or account, so the page is set by hand.
    m.page = Page::Mail;
    write(m, "bob@x", "Lunch", "See you");
    std::optional<std::string> saved_id;
    if (c.saved_before) {
      m.handle(msg::ComposeAutosave{});
      saved_id = m.compose->draft_id;
      ASSERT_TRUE(saved_id.has_value());
    }
    c.end(m, dir);
    EXPECT_EQ(m.status, c.status);
    const auto disk = on_disk(dir);
    // No saved composer is open any more, so the file and the Drafts list must agree exactly.
    // While one is open, the file holds a draft that the list does not.
    EXPECT_EQ(disk, m.drafts);
    EXPECT_TRUE(m.held_drafts.empty());
    if (c.left == Left::Nothing) {
      EXPECT_TRUE(disk.empty());
    } else {
      ASSERT_EQ(disk.size(), 1u);
      EXPECT_EQ(disk[0].body, "See you");
      // Without an earlier save there is no id to compare with; the size check above still rules
      // out a second draft.
      if (saved_id) {
        EXPECT_EQ(disk[0].id, *saved_id) << "one draft per composer, updated in place";
      }
    }
    EXPECT_EQ(after_a_crash(dir), disk);
  }
}

TEST(Autosave, AnOpenedDraftStaysOnDiskUntilItsComposerEnds) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.page = Page::Mail;
  write(m, "bob@x", "Plans", "first");
  m.handle(msg::ComposePressed{});
  // Pressing Compose stashed the text and opened a blank composer; closing that one leaves just
  // the listed draft.
  m.handle(msg::ComposeClosed{});
  ASSERT_EQ(m.drafts.size(), 1u);
  // A copy, because opening the draft takes it out of `m.drafts`.
  const ops::Draft stashed = m.drafts[0];

  m.handle(msg::MessageSelected{Folder::Drafts, stashed.id});
  ASSERT_TRUE(m.compose.has_value());
  EXPECT_EQ(m.compose->draft_id, stashed.id);
  // Opening moves the draft from the list to the composer but leaves the file alone, so the two
  // differ until the composer ends.
  EXPECT_TRUE(m.drafts.empty());
  EXPECT_EQ(after_a_crash(dir), std::vector<ops::Draft>{stashed}) << "a crash right after opening keeps it";

  m.handle(msg::ComposeBodyChanged{"second"});
  m.handle(msg::ComposeAutosave{});
  ASSERT_EQ(on_disk(dir).size(), 1u);
  EXPECT_EQ(on_disk(dir)[0].id, stashed.id);
  EXPECT_EQ(on_disk(dir)[0].body, "second");

  // Stashed again, it is the same draft, not a second one.
  m.handle(msg::ComposePressed{});
  ASSERT_EQ(m.drafts.size(), 1u);
  EXPECT_EQ(m.drafts[0].id, stashed.id);
  EXPECT_EQ(m.drafts[0].body, "second");
  EXPECT_EQ(on_disk(dir), m.drafts);

  // Opening it replaces the blank composer; cancelling then discards it, as ever.
  m.handle(msg::MessageSelected{Folder::Drafts, stashed.id});
  EXPECT_EQ(on_disk(dir).size(), 1u);
  m.handle(msg::ComposeClosed{});
  // Cancelling removes the draft for good, although it was listed in Drafts before it was opened.
  EXPECT_TRUE(on_disk(dir).empty());
  EXPECT_TRUE(m.drafts.empty());
}

// Several drafts are held at once (sends still running, the open composer); the end of one
// leaves the others where they are.
TEST(Autosave, OneDraftsEndLeavesTheOthersAlone) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.page = Page::Mail;
  write(m, "listed@x", "", "kept in Drafts");
  m.handle(msg::ComposePressed{});
  ASSERT_EQ(m.drafts.size(), 1u);
  const std::string listed = m.drafts[0].id;

  // a and c are sent and still running, b was saved and cancelled, d is open and saved.
  m.handle(msg::ComposeToChanged{"a@x"});
  // Copied out, because the list of operations is a temporary. Its draft id is needed later, when
  // the result arrives.
  const op::Send a = std::get<op::Send>(m.handle(msg::SendPressed{}).at(0));
  write(m, "b@x", "", "");
  m.handle(msg::ComposeAutosave{});
  m.handle(msg::ComposeClosed{});
  write(m, "c@x", "", "");
  const op::Send c = std::get<op::Send>(m.handle(msg::SendPressed{}).at(0));
  write(m, "d@x", "", "");
  m.handle(msg::ComposeAutosave{});
  const std::string d = m.compose->draft_id.value_or("");
  // In the order they were first saved; b is missing because cancelling removed its draft.
  EXPECT_EQ(ids(on_disk(dir)), (std::vector<std::string>{listed, *a.kept.draft_id, *c.kept.draft_id, d}));

  m.apply(res::Sent{"sent to a@x", a.kept.draft_id});
  m.apply(res::SendFailed{"cannot reach c@x", c.kept});
  // The failed send puts c in the list after the draft already there. The open d stays unlisted
  // but remains in the file.
  EXPECT_EQ(ids(m.drafts), (std::vector<std::string>{listed, *c.kept.draft_id}));
  EXPECT_EQ(ids(on_disk(dir)), (std::vector<std::string>{listed, *c.kept.draft_id, d}));
  EXPECT_EQ(m.compose->draft_id, d);
}

TEST(Autosave, AFileThatCannotBeWrittenIsSaid) {
  TempDir dir;
  Tessary m = open_model(dir);
  // Made after the model has started, so that the start itself does not meet a directory where the
  // file should be.
  std::filesystem::create_directory(dir.path() / "drafts.txt");
  write(m, "bob@x", "", "typed");
  m.handle(msg::ComposeAutosave{});
  ASSERT_TRUE(m.status.has_value());
  EXPECT_TRUE(m.status_is_error);
  EXPECT_TRUE(m.status->starts_with("draft not saved: cannot write " + dir.file("drafts.txt") + ": ")) << *m.status;
  // Unlike after a failed send, the composer stays open with its text, so the user can go on and a
  // later save can try again.
  ASSERT_TRUE(m.compose.has_value());
  EXPECT_EQ(m.compose->body, "typed");
}

}  // namespace
