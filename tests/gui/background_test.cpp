#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "adw_compat.hpp"
#include "client.hpp"
#include "crypto.hpp"
#include "desktop.hpp"
#include "drive_support.hpp"
#include "operations.hpp"
#include "saved_settings.hpp"
#include "someone.hpp"

// The window while the user looks away, against a real vesk-devserver: mail arrives by the
// scheduled check alone, the desktop is told of Inbox mail and not of requests, and a check
// that fails only says so on the status line.
namespace gui_test {
namespace {

using test_support::Someone;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const Someone& from, const Someone& to, const std::string& subject) {
  auto sent = ops::send(*from.store, from.seed, to.uri(), subject, "the body stays private", std::nullopt, {}, 10);
  ASSERT_TRUE(sent.has_value()) << sent.error();
}

// The window is in the background; what it hands the application is recorded.
struct AwayDesktop : view::GdkDesktop {
  bool window_active() const override { return false; }
};

TEST(Background, MailArrivesByItselfAndInboxMailIsAnnounced) {
  LocalServer local;
  ASSERT_NO_FATAL_FAILURE(local.start());
  Running r;
  Someone user;
  Someone alice;
  Someone stranger;
  ASSERT_NO_FATAL_FAILURE(user.sign_up(*local.server, r.dir.path(), "user"));
  ASSERT_NO_FATAL_FAILURE(alice.sign_up(*local.server, r.dir.path() / "alice", "alice"));
  ASSERT_NO_FATAL_FAILURE(stranger.sign_up(*local.server, r.dir.path() / "stranger", "stranger"));
  // Alice is accepted, so her mail goes to the Inbox; the stranger's waits in Requests.
  auto accepted = ops::accept_contact(*user.store, user.seed, alice.address.short_form(), alice.key(), 10);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  ASSERT_NO_FATAL_FAILURE(write(user, alice, "hello alice"));
  user.store.reset();
  // The acceptance reaches alice with that letter, as a token she attaches from then on.
  auto learned = ops::fetch(*alice.store, alice.seed, std::make_shared<std::atomic<bool>>(false), 10);
  ASSERT_TRUE(learned.has_value()) << learned.error();

  // A minute lasts 50 ms: the check every minute comes many times a second.
  r.timings.minute = 50ms;
  r.start();
  auto desktop = std::make_shared<AwayDesktop>();
  r.model.desktop = desktop;
  r.model.check_minutes = 1;
  ASSERT_TRUE(iterate_until([&] { return !r.model.busy; }));

  ASSERT_NO_FATAL_FAILURE(write(alice, user, "lunch on friday?"));
  ASSERT_TRUE(iterate_until([&] { return row_count(r.w().mail_list) == 1 && desktop->sent().size() == 1; }))
      << status(r) << " inbox " << r.model.lists[INBOX].size() << " requests " << r.model.lists[REQUESTS].size()
      << " told " << desktop->sent().size() << " shown " << row_count(r.w().mail_list);
  EXPECT_EQ(desktop->sent()[0], (app::Notice{alice.address.short_form(), "lunch on friday?", app::Folder::Inbox}));

  // A stranger's mail is listed in Requests but not announced.
  ASSERT_NO_FATAL_FAILURE(write(stranger, user, "hello from nowhere"));
  ASSERT_TRUE(iterate_until([&] { return r.model.lists[REQUESTS].size() == 1 && !r.model.busy; }));
  ASSERT_TRUE(iterate_until([&] { return r.model.unannounced.empty(); }));
  EXPECT_EQ(desktop->sent().size(), 1u);

  // Two at once are counted.
  ASSERT_NO_FATAL_FAILURE(write(alice, user, "one"));
  ASSERT_NO_FATAL_FAILURE(write(alice, user, "two"));
  ASSERT_TRUE(iterate_until([&] { return r.model.lists[INBOX].size() == 3 && desktop->sent().size() >= 2; }));
  std::string told;
  for (const app::Notice& notice : desktop->sent()) {
    told += notice.title + " / " + notice.body + "\n";
    EXPECT_EQ(notice.body.find("body stays private"), std::string::npos) << told;
  }
  // Both may come in one check or in two.
  const bool counted = desktop->sent().back().title == "2 new messages";
  EXPECT_TRUE(counted || desktop->sent().size() == 3) << told;

  // A check that fails says so on the status line and opens no dialog.
  local.server.reset();
  ASSERT_TRUE(iterate_until([&] { return has_class(r.w().status_label, "error"); })) << status(r);
  EXPECT_FALSE(r.model.dialog.has_value());
  EXPECT_FALSE(r.w().shown_dialog);
}

TEST(Background, SettingsSurviveARestart) {
  test_support::TempDir config;
  const fs::path keyfile = config.path() / "settings.ini";
  Running first;
  {
    auto saved = view::SavedSettings::open_at(TESSARY_SCHEMA_DIR, keyfile);
    ASSERT_TRUE(saved.kept()) << saved.why_not();
    first.start();
    first.model.use_preferences(saved.load());
    saved.keep_window(first.w().window);
    saved.keep_sidebar(first.w().outer_pane);
    first.loop->keep_settings(&saved);
    first.render();
    EXPECT_EQ(first.model.preferences(), app::Preferences{}) << "defaults on the first run";

    view::compat::spin_row_set_value(first.w().timeout_row, 75);
    adw_combo_row_set_selected(first.w().check_row, 3);  // every 15 minutes
    gtk_switch_set_active(first.w().notify_inbox_switch, FALSE);
    gtk_switch_set_active(first.w().notify_requests_switch, TRUE);
    gtk_window_set_default_size(first.w().window, 900, 700);
    // Dragged wider than its content needs.
    gtk_paned_set_position(first.w().outer_pane, 333);
    ASSERT_TRUE(iterate_until([&] { return first.model.preferences() == app::Preferences{75, 15, false, true}; }));
    first.shut();
  }

  Running second;
  auto saved = view::SavedSettings::open_at(TESSARY_SCHEMA_DIR, keyfile);
  second.start();
  second.model.use_preferences(saved.load());
  saved.keep_window(second.w().window);
  saved.keep_sidebar(second.w().outer_pane);
  second.render();
  EXPECT_EQ(second.model.preferences(), (app::Preferences{75, 15, false, true}));
  EXPECT_EQ(second.model.timeout_text, "75");
  EXPECT_EQ(static_cast<int>(view::compat::spin_row_value(second.w().timeout_row)), 75);
  EXPECT_EQ(adw_combo_row_get_selected(second.w().check_row), 3u);
  EXPECT_FALSE(gtk_switch_get_active(second.w().notify_inbox_switch));
  EXPECT_TRUE(gtk_switch_get_active(second.w().notify_requests_switch));
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(second.w().window, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 700);
  EXPECT_EQ(gtk_paned_get_position(second.w().outer_pane), 333);
}

}  // namespace
}  // namespace gui_test
