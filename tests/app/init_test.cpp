// Starting the model: which page comes first, and what is read from the data folder.
#include <gtest/gtest.h>

#include "app_support.hpp"
#include "run_op.hpp"

namespace {

using namespace app_test;

TEST(Init, FirstPage) {
  struct Case {
    const char* name;
    std::optional<size_t> key_bytes;  // none: no key file
    bool account;
    Page page;
  };
  const std::vector<Case> cases = {
      {"no key file", std::nullopt, false, Page::Onboard},
      {"31-byte key", 31, true, Page::Onboard},
      {"33-byte key", 33, true, Page::Onboard},
      {"key, empty store", 32, false, Page::Signup},
      {"key and account", 32, true, Page::Mail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.key_bytes) {
      write_text(dir.path() / "tessary.key", std::string(*c.key_bytes, '\x07'));
    }
    if (c.account) {
      auto store = Store::open(dir.file("tessary.db"));
      ASSERT_TRUE(store.has_value());
      ASSERT_TRUE((*store)->set_account(*Address::parse("alice@mail.example")));
    }
    auto started = Tessary::init(dir.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    const Tessary& m = started->model;
    EXPECT_EQ(page_name(m.page), page_name(c.page));
    EXPECT_EQ(m.seed.has_value(), c.key_bytes == 32u);
    EXPECT_EQ(m.status, std::nullopt);
    EXPECT_EQ(m.busy, std::nullopt);
    EXPECT_EQ(m.timeout_text, "30");
    EXPECT_EQ(m.timeout, 30u);
    EXPECT_EQ(m.folder, Folder::Inbox);
    EXPECT_FALSE(m.cancel->load());
    // Only the mail page loads a snapshot, and it loads without marking the model busy.
    if (c.page == Page::Mail) {
      ASSERT_TRUE(started->first_load.has_value());
      EXPECT_TRUE(std::holds_alternative<app::op::LoadSnapshot>(*started->first_load));
    } else {
      EXPECT_FALSE(started->first_load.has_value());
    }
  }
}

TEST(Init, AStoreThatCannotOpenIsAnErrorValue) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "tessary.db");
  auto started = Tessary::init(dir.path());
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("cannot open " + dir.file("tessary.db") + ": ")) << started.error();
}

// The window stops on a data folder another user could have prepared, and says at once when
// the seed in it is not ours to use.
TEST(Init, AFolderOrSeedAnotherUserCouldHavePlantedIsRefused) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  fs::create_directory_symlink(theirs, dir.path() / "linked");
  auto linked = Tessary::init(dir.path() / "linked");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "the data folder " + (dir.path() / "linked").string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(theirs));

  write_text(theirs / "seed", std::string(32, '\x07'));
  fs::create_symlink(theirs / "seed", dir.path() / "tessary.key");
  auto started = Tessary::init(dir.path());
  ASSERT_TRUE(started.has_value()) << started.error();
  const Tessary& m = started->model;
  EXPECT_FALSE(m.seed.has_value());
  EXPECT_EQ(page_name(m.page), page_name(Page::Onboard));
  EXPECT_EQ(m.status, dir.file("tessary.key") + ": a symbolic link, not followed");
  EXPECT_TRUE(m.status_is_error);
}

TEST(Init, ReadListLines) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    ops::ReadSet ids;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}},
      {"plain lines", "a\nb\n", {"a", "b"}},
      {"an empty line counts", "a\n\nb", {"a", "", "b"}},
      {"carriage returns before line ends", "a\r\nb\r\n", {"a", "b"}},
      {"a last carriage return without a line end stays", "a\r", {"a\r"}},
      {"nothing is trimmed", " a \n", {" a "}},
      {"not UTF-8", "a\n\xff\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) {
      write_text(dir.path() / "read.txt", *c.file);
    }
    const Tessary m = open_model(dir);
    EXPECT_EQ(m.read.ids, c.ids);
    EXPECT_EQ(m.read.path, dir.path() / "read.txt");
  }
}

TEST(Init, DraftsAndTheFirstLoadCarryWhatWasOnDisk) {
  Person alice;
  const std::vector<ops::Draft> drafts = {{"0011223344556677", "bob@x", "s", "b", {"X-A: 1"}, std::nullopt, 5}};
  ASSERT_TRUE(ops::save_drafts(alice.dir.file("drafts.txt"), drafts));
  write_text(alice.dir.path() / "read.txt", "f00d\n");
  auto started = Tessary::init(alice.dir.path());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->model.drafts, drafts);
  EXPECT_EQ(started->first_load, app::PendingOp(app::op::LoadSnapshot{{"f00d"}, true}));
  EXPECT_TRUE(started->model.seed == alice.seed);
}

}  // namespace

namespace {

// The first load runs without a busy state; the start's scheduled fetch begins before its
// result comes. The result ends neither the fetch nor its busy state, so the fetch is not
// reported cancelled; the fetch's own result ends it.
TEST(Init, TheFirstLoadLeavesTheStartsFetchRunning) {
  Person alice;
  alice.receive("---\nSubject: waiting\n---\n");
  auto started = Tessary::init(alice.dir.path());
  ASSERT_TRUE(started.has_value() && started->first_load.has_value());
  Tessary m = std::move(started->model);
  m.fetch_due = true;
  const auto fetch = m.due_fetch();
  ASSERT_TRUE(fetch.has_value());
  const auto flag = std::get<app::op::Fetch>(*fetch).cancel;
  EXPECT_EQ(m.busy, "fetching");

  auto loaded = app::run_op(std::move(*started->first_load), m.op_context());
  ASSERT_TRUE(std::holds_alternative<app::res::SnapshotLoaded>(loaded));
  // It asks for nothing but a quiet fill-in round, which adds the new row's words to the
  // search index beside the fetch.
  const auto next = m.apply(std::move(loaded));
  EXPECT_TRUE(next && std::holds_alternative<app::op::FillLists>(*next));
  // Another load while that round runs starts no second one beside it: one round at a time.
  alice.receive("---\nSubject: another\n---\n");
  EXPECT_FALSE(m.apply(app::run_op(app::op::LoadSnapshot{{}, true}, m.op_context())).has_value());
  EXPECT_EQ(m.lists[0].size(), 2u);
  EXPECT_EQ(m.busy, "fetching");
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(m.snapshot.has_value());

  m.apply(app::res::Generic{std::string("0 fetched, 0 stored")});
  EXPECT_EQ(m.status, "0 fetched, 0 stored");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(m.busy, "refreshing");
}

}  // namespace
