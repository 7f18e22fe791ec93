/*
 * Feeds a running window from outside and checks that messages and results reach its model and
 * widgets, then reads the clipboard back through GDK. The loop tests start a Running, put a value
 * on the frame's sender or the runtime's result channel, or spawn the first load, and turn the
 * main loop with iterate_until until the page, a label or the model shows the effect. The
 * expectations after it rely on that wait.
 */
#include "loop.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "address.hpp"
#include "crypto.hpp"
#include "desktop.hpp"
#include "gui_support.hpp"
#include "running_window.hpp"
#include "store.hpp"

namespace gui_test {
namespace {

namespace msg = app::msg;

TEST(WindowLoop, MessagesFromAnyThreadAreAppliedAndRendered) {
  Running r;
  r.start();
  ASSERT_EQ(visible_page(r.frame->w), "onboard");
  // Joined before the wait, so the message is already queued when the main loop turns on this
  // thread.
  std::thread([sender = r.frame->sender] { sender.send(msg::OnboardRestore{}); }).join();
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.frame->w) == "onboard-restore"; }));
  EXPECT_EQ(r.model.onboard.step, 2);

  // Values queued together are each applied and rendered.
  r.frame->sender.send(msg::OnboardBack{});
  r.frame->sender.send(msg::OnboardCreate{});
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.frame->w) == "onboard-created"; }));
  EXPECT_FALSE(r.model.onboard.seed_text.empty());
}

TEST(WindowLoop, ResultsAreAppliedAndRendered) {
  Running r;
  r.start();
  std::thread([&] {
    r.runtime.results()->send(app::res::Generic{tl::unexpected(std::string("cannot reach host"))});
  }).join();
  ASSERT_TRUE(iterate_until([&] { return text_of(r.frame->w.status_label) == "cannot reach host"; }));
  EXPECT_TRUE(has_class(r.frame->w.status_label, "error"));
}

TEST(WindowLoop, FirstSnapshotLoadRunsInTheBackgroundAndFillsTheTitle) {
  Running r;
  {
    auto store = Store::open(r.dir.file("tessary.db"));
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->set_account(*Address::parse("alice@mail.example")));
  }
  const Secret32 seed = crypto::random_secret();
  // The stream is a temporary, closed at the end of this statement, so the key is written out
  // before start() runs.
  std::ofstream(r.dir.path() / "tessary.key", std::ios::binary) << as_text(seed.view());
  r.start();
  ASSERT_EQ(visible_page(r.frame->w), "mail");
  ASSERT_TRUE(r.first_load.has_value());
  view::spawn_op(r.runtime, r.model, std::move(*r.first_load));
  ASSERT_TRUE(iterate_until([&] { return r.model.snapshot.has_value(); }));
  EXPECT_STREQ(adw_window_title_get_subtitle(r.frame->w.window_title), "alice@mail.example");
}

TEST(WindowLoop, NothingIsAppliedOnceTheLoopIsGone) {
  Running r;
  r.start();
  r.loop.reset();
  r.frame->sender.send(msg::OnboardRestore{});
  // A fixed wait, as there is no effect to wait for; the message must still be in the queue
  // afterwards.
  iterate_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r.model.onboard.step, 0);
  EXPECT_TRUE(r.runtime.messages()->try_receive().has_value());
}

TEST(Desktop, CopiesTextToTheDisplaysClipboard) {
  view::GdkDesktop desktop;
  ASSERT_TRUE(desktop.set_clipboard("alice@mail.example"));
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  std::optional<std::string> read;
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The caller owns the returned string, which is null on failure; null becomes an empty
        // value so that the wait still ends.
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        *static_cast<std::optional<std::string>*>(data) = text != nullptr ? text : "";
        g_free(text);
      },
      &read);
  ASSERT_TRUE(iterate_until([&] { return read.has_value(); }));
  EXPECT_EQ(*read, "alice@mail.example");
}

}  // namespace
}  // namespace gui_test
