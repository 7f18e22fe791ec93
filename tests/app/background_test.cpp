// What the model does while the user looks away: scheduled checks that wait for an idle
// window, notices of new mail that name who and what, never the body, and what clicking one
// shows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app_support.hpp"

namespace {

using namespace app_test;
namespace msg = app::msg;
namespace op = app::op;
namespace res = app::res;

struct AwayDesktop : app::Desktop {
  bool active = false;
  std::vector<app::Notice> told;

  bool set_clipboard(const std::string&) override { return true; }
  bool window_active() const override { return active; }
  void notify(const app::Notice& notice) override { told.push_back(notice); }
};

bool is_fetch(const std::optional<app::PendingOp>& op) { return op && std::holds_alternative<op::Fetch>(*op); }

// A due check starts a fetch exactly when nothing else runs and no dialog waits.
TEST(ScheduledFetch, WaitsForAnIdleWindow) {
  Person alice;
  EXPECT_FALSE(alice.m.due_fetch()) << "nothing is due yet";

  alice.m.busy = "refreshing";
  EXPECT_TRUE(alice.m.handle(msg::FetchDue{}).empty());
  EXPECT_FALSE(alice.m.due_fetch()) << "busy";
  EXPECT_TRUE(alice.m.fetch_due);

  alice.m.busy.reset();
  alice.m.dialog = app::ConfirmRotate{};
  EXPECT_FALSE(alice.m.due_fetch()) << "a dialog waits for an answer";

  alice.m.dialog.reset();
  // Unlike a pressed Fetch, the composer the user is writing in stays open.
  alice.m.compose = app::Compose{"bob@mail.example", "half", "written", {}, std::nullopt};
  ASSERT_TRUE(is_fetch(alice.m.due_fetch()));
  EXPECT_EQ(alice.m.busy, "fetching");
  EXPECT_FALSE(alice.m.fetch_due);
  EXPECT_TRUE(alice.m.compose.has_value());
  EXPECT_FALSE(alice.m.due_fetch()) << "one due check, one fetch";
}

// A clicked notice is the user asking for its folder: shown at once when the window is idle,
// and kept while a fetch or reload runs, where a folder picked in the sidebar is dropped.
TEST(ClickedNotice, ShowsItsFolderAtOnceOrWhenTheWorkRunningEnds) {
  Person alice;
  alice.m.page = app::Page::Settings;
  alice.m.folder = app::Folder::Sent;
  EXPECT_FALSE(alice.m.handle(msg::NoticeClicked{app::Folder::Inbox}).empty()) << "the Inbox is loaded";
  EXPECT_EQ(alice.m.page, app::Page::Mail);
  EXPECT_EQ(alice.m.folder, app::Folder::Inbox);
  EXPECT_FALSE(alice.m.show_when_idle);

  alice.m.busy = "fetching";
  EXPECT_TRUE(alice.m.handle(msg::GotoMail{app::Folder::Drafts}).empty());
  EXPECT_TRUE(alice.m.handle(msg::NoticeClicked{app::Folder::Requests}).empty());
  EXPECT_TRUE(alice.m.due_folder().empty()) << "still busy";
  EXPECT_EQ(alice.m.folder, app::Folder::Inbox);

  alice.m.busy.reset();
  EXPECT_FALSE(alice.m.due_folder().empty());
  EXPECT_EQ(alice.m.folder, app::Folder::Requests);
  EXPECT_FALSE(alice.m.show_when_idle);
  alice.m.busy.reset();
  EXPECT_TRUE(alice.m.due_folder().empty()) << "shown once";
}

TEST(ScheduledFetch, NeedsAnAccountAndStopsWhenTurnedOff) {
  TempDir empty;
  Tessary fresh = open_model(empty);
  fresh.handle(msg::FetchDue{});
  EXPECT_FALSE(fresh.due_fetch()) << "no seed, no account";

  Person alice;
  alice.m.handle(msg::CheckIntervalChanged{15});
  EXPECT_EQ(alice.m.check_minutes, 15u);
  alice.m.handle(msg::CheckIntervalChanged{7});
  EXPECT_EQ(alice.m.check_minutes, 15u) << "only the offered intervals";
  alice.m.busy = "refreshing";
  alice.m.handle(msg::FetchDue{});
  alice.m.handle(msg::CheckIntervalChanged{0});
  alice.m.busy.reset();
  EXPECT_FALSE(alice.m.due_fetch()) << "turned off while it waited";
}

struct Announcing : ::testing::Test {
  Person alice;
  std::shared_ptr<AwayDesktop> desktop = std::make_shared<AwayDesktop>();

  void SetUp() override { alice.m.desktop = desktop; }

  // A fetch that stored `ids`, then the reload that lists them.
  void fetched(const std::vector<std::string>& ids, ops::Lists lists) {
    alice.m.busy = "fetching";
    auto reload = alice.m.apply(res::Generic{std::string("fetched"), ids});
    ASSERT_TRUE(reload.has_value());
    ops::Snapshot snapshot;
    snapshot.lists = std::move(lists);
    alice.m.apply(res::SnapshotLoaded{snapshot});
  }
};

TEST_F(Announcing, OneMessageNamesSenderAndSubjectSeveralAreCounted) {
  fetched({"a"}, {{{"a", "bob@mail.example", "lunch?", 5, true}}, {}, {}});
  ASSERT_EQ(desktop->told.size(), 1u);
  EXPECT_EQ(desktop->told[0], (app::Notice{"bob@mail.example", "lunch?", Folder::Inbox}));

  fetched({"b", "c"}, {{{"b", "bob", "", 6, true}, {"c", "carol", "x", 7, true}}, {}, {}});
  ASSERT_EQ(desktop->told.size(), 2u);
  EXPECT_EQ(desktop->told[1], (app::Notice{"2 new messages", "", Folder::Inbox}));

  fetched({"d"}, {{{"d", "dan", "", 8, true}}, {}, {}});
  ASSERT_EQ(desktop->told.size(), 3u);
  EXPECT_EQ(desktop->told[2].body, "(no subject)");
}

// A notice names the sender as the row does (the proven one, or the unknown form of a sender
// whose reply address was not believed) with its invisible characters spelled out, and
// carries the subject as plain text in a body the server may read as markup.
TEST_F(Announcing, TheNoticeShowsOutsideTextAsPlainText) {
  fetched({"a"}, {{{"a", "bob@exa\u200bmple.org", "<b>Tea</b> & \"cake\"\u202e", 5, true}}, {}, {}});
  ASSERT_EQ(desktop->told.size(), 1u);
  EXPECT_EQ(desktop->told[0], (app::Notice{R"(bob@exa\u{200b}mple.org)",
                                           "&lt;b&gt;Tea&lt;/b&gt; &amp; &quot;cake&quot;", Folder::Inbox}));
}

TEST(NoticeText, EscapesMarkupDropsWhatCannotBeSeenAndCutsLongText) {
  const std::string long_subject(300, 'x');
  const std::string cut = std::string(app::NOTICE_CHARS - 1, 'x') + "\u2026";
  const std::string long_letters = [] {
    std::string out;
    for (int i = 0; i < 250; ++i) {
      out += "ж";
    }
    return out;
  }();
  const struct {
    const char* name;
    std::string subject;
    std::string body;
  } cases[] = {
      {"plain", "lunch on friday?", "lunch on friday?"},
      {"markup", R"(<a href='x'>&amp;</a>)", "&lt;a href=&#39;x&#39;&gt;&amp;amp;&lt;/a&gt;"},
      {"controls and bidi dropped", "a\x1b[0m\u202eb\u2066c\u200bd\u00ad", "a[0mbcd"},
      {"white space as one space each", "a\nb\tc\u00a0d", "a b c d"},
      {"exactly the limit", std::string(app::NOTICE_CHARS, 'x'), std::string(app::NOTICE_CHARS, 'x')},
      {"cut", long_subject, cut},
      {"cut between letters, never inside one", long_letters,
       long_letters.substr(0, 2 * (app::NOTICE_CHARS - 1)) + "\u2026"},
      {"cut before escaping", std::string(198, 'x') + "&&&", std::string(198, 'x') + "&amp;\u2026"},
      {"malformed byte", "a\xff", "a\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::notice_body(c.subject), c.body) << c.name;
  }
  EXPECT_EQ(app::notice_title("<ABCD\u2026>"), "<ABCD\u2026>") << "a title is not markup";
  EXPECT_EQ(app::notice_title("bob@h\u2060" + long_subject), "bob@h\\u{2060}" + std::string(186, 'x') + "\u2026");
}

TEST_F(Announcing, RequestsOnlyWhenAskedAndNothingWhileTheWindowIsActive) {
  fetched({"r"}, {{}, {{"r", "<stranger>", "hi", 5, true}}, {}});
  EXPECT_TRUE(desktop->told.empty()) << "requests are not announced by default";

  alice.m.handle(msg::NotifyRequestsToggled{true});
  fetched({"s"}, {{}, {{"s", "<stranger>", "hi again", 6, true}}, {}});
  ASSERT_EQ(desktop->told.size(), 1u);
  EXPECT_EQ(desktop->told[0], (app::Notice{"<stranger>", "hi again", Folder::Requests}));

  alice.m.handle(msg::NotifyInboxToggled{false});
  fetched({"i"}, {{{"i", "bob", "in", 7, true}}, {}, {}});
  EXPECT_EQ(desktop->told.size(), 1u) << "Inbox notices turned off";

  alice.m.handle(msg::NotifyInboxToggled{true});
  desktop->active = true;
  fetched({"j"}, {{{"j", "bob", "in", 8, true}}, {}, {}});
  EXPECT_EQ(desktop->told.size(), 1u) << "the user is looking";
  EXPECT_TRUE(alice.m.unannounced.empty()) << "nothing is told later either";
}

// Rows a budget left unopened come with the fill-in; the notice waits for them.
TEST_F(Announcing, WaitsForRowsStillBeingFilledIn) {
  ops::Lists partial{{{"a", "bob", "one", 5, true}}, {}, {}};
  partial.complete = false;
  fetched({"a", "b"}, partial);
  EXPECT_TRUE(desktop->told.empty());
  ops::Lists whole{{{"a", "bob", "one", 5, true}, {"b", "bob", "two", 6, true}}, {}, {}};
  alice.m.apply(res::ListsFilled{std::optional<ops::Lists>(whole)});
  ASSERT_EQ(desktop->told.size(), 1u);
  EXPECT_EQ(desktop->told[0].title, "2 new messages");
}

TEST(Preferences, RoundTripAndRefuseWhatIsNotOffered) {
  Person alice;
  EXPECT_EQ(alice.m.preferences(), app::Preferences{});
  alice.m.use_preferences({45, 15, false, true});
  EXPECT_EQ(alice.m.preferences(), (app::Preferences{45, 15, false, true}));
  EXPECT_EQ(alice.m.timeout_text, "45");
  alice.m.use_preferences({30, 7, true, false});
  EXPECT_EQ(alice.m.check_minutes, app::DEFAULT_CHECK_MINUTES);
}

}  // namespace
