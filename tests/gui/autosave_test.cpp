#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "address.hpp"
#include "autosave_timer.hpp"
#include "child_process.hpp"
#include "crypto.hpp"
#include "local_files.hpp"
#include "page_support.hpp"
#include "running_window.hpp"
#include "store.hpp"
#include "widget_find.hpp"

extern "C" char** environ;

// The composer saved while the real window runs: the timer, the window typed into by hand,
// and a window killed outright after the save, whose draft the next start finds.
namespace gui_test {
namespace {

namespace fs = std::filesystem;

// Short, so the tests do not wait long; the program's own delay is longer.
constexpr std::chrono::milliseconds kShortDelay{300};
// The folder the crash test's child runs on, given by its parent.
constexpr const char* kChildFolder = "TESSARY_AUTOSAVE_CHILD_DIR";
constexpr const char* kChildTest = "AutosaveCrash.DISABLED_ChildTypesThenWaitsToBeKilled";

struct Typed {
  std::string to = "bob@mail.example";
  std::string subject = "Lunch on Friday";
  std::string header = "X-Mood: hopeful";
  std::string body = "See you at noon.\nBring the map.";
};

// A seed and a bound account, so the window opens on the mail page as it does for a user.
void prepare_account(const fs::path& dir) {
  auto store = Store::open((dir / "tessary.db").string());
  ASSERT_TRUE(store.has_value()) << store.error().text();
  ASSERT_TRUE((*store)->set_account(*Address::parse("alice@mail.example")));
  const Secret32 seed = crypto::random_secret();
  std::ofstream(dir / "tessary.key", std::ios::binary) << as_text(seed.view());
}

GtkWidget* page(Running& r, const char* name) { return gtk_stack_get_child_by_name(r.w().pages, name); }

void press(GtkWidget* button, const std::string& what) {
  ASSERT_NE(button, nullptr) << what;
  click(button);
}

// One character at a time, as keystrokes arrive.
void type_keys(gpointer editable, const std::string& text) {
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const std::string one(at, static_cast<size_t>(g_utf8_next_char(at) - at));
    type_at_end(editable, one.c_str());
  }
}

void type_in_buffer(GtkTextBuffer* buffer, const std::string& text) {
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    gtk_text_buffer_insert_at_cursor(buffer, at, static_cast<int>(g_utf8_next_char(at) - at));
  }
}

// Presses Write and fills in every field of the composer through its widgets.
void compose_by_hand(Running& r, const Typed& typed) {
  ASSERT_NO_FATAL_FAILURE(press(GTK_WIDGET(r.w().write_button.get()), "write"));
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "compose"; })) << visible_page(r.w());
  type_keys(r.w().compose_to.get(), typed.to);
  type_keys(r.w().compose_subject.get(), typed.subject);
  ASSERT_NO_FATAL_FAILURE(press(button_named(page(r, "compose"), "+ header"), "+ header"));
  ASSERT_TRUE(iterate_until([&] { return row_count(r.w().compose_headers) == 1; }));
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(r.w().compose_headers, 0);
  type_keys(gtk_widget_get_first_child(gtk_list_box_row_get_child(row)), typed.header);
  type_in_buffer(r.w().compose_body, typed.body);
}

std::vector<ops::Draft> on_disk(const fs::path& dir) { return ops::load_drafts((dir / "drafts.txt").string()); }

bool saved_with_body(const fs::path& dir, const std::string& body) {
  const auto drafts = on_disk(dir);
  return drafts.size() == 1 && drafts[0].body == body;
}

void expect_typed(const ops::Draft& draft, const Typed& typed) {
  EXPECT_EQ(draft.to, typed.to);
  EXPECT_EQ(draft.subject, typed.subject);
  EXPECT_EQ(draft.headers, std::vector<std::string>{typed.header});
  EXPECT_EQ(draft.body, typed.body);
}

TEST(AutosaveTimer, ArmsOnEachEditAndDisarmsWhenTheComposerCloses) {
  auto channel = std::make_shared<app::Channel<app::Message>>();
  app::Tessary model;
  model.compose = app::Compose{};
  view::AutosaveTimer timer(view::Sender(channel), kShortDelay, model);
  timer.follow(model);
  EXPECT_FALSE(timer.armed()) << "nothing typed yet";

  ++model.compose_edits;
  timer.follow(model);
  EXPECT_TRUE(timer.armed());
  ASSERT_TRUE(iterate_until([&] { return !timer.armed(); }));
  const auto sent = channel->try_receive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(std::holds_alternative<app::msg::ComposeAutosave>(*sent));
  EXPECT_FALSE(channel->try_receive().has_value()) << "one save per rest";
  timer.follow(model);
  EXPECT_FALSE(timer.armed()) << "no edit since";

  ++model.compose_edits;
  timer.follow(model);
  EXPECT_TRUE(timer.armed());
  model.compose.reset();
  timer.follow(model);
  EXPECT_FALSE(timer.armed());
}

TEST(Autosave, TheWindowSavesTheComposerInPlaceOnceItRests) {
  Running r;
  r.timings.autosave_delay = kShortDelay;
  ASSERT_NO_FATAL_FAILURE(prepare_account(r.dir.path()));
  ASSERT_NO_FATAL_FAILURE(r.start());
  const Typed typed;
  ASSERT_NO_FATAL_FAILURE(compose_by_hand(r, typed));
  ASSERT_TRUE(iterate_until([&] { return saved_with_body(r.dir.path(), typed.body); }, std::chrono::seconds(60)))
      << on_disk(r.dir.path()).size() << " drafts on disk";
  ASSERT_TRUE(r.model.compose.has_value());
  const auto first = on_disk(r.dir.path());
  EXPECT_EQ(r.model.compose->draft_id, first[0].id);
  expect_typed(first[0], typed);
  EXPECT_EQ(text_of(r.w().status_label), "") << "saving is silent";
  // The composer still open is not among the drafts listed, but their row is there from its
  // first save on.
  EXPECT_TRUE(visible(r.w().drafts_row));

  type_in_buffer(r.w().compose_body, " Or one.");
  ASSERT_TRUE(
      iterate_until([&] { return saved_with_body(r.dir.path(), typed.body + " Or one."); }, std::chrono::seconds(60)));
  EXPECT_EQ(on_disk(r.dir.path())[0].id, first[0].id);

  // Cancelled, the composer takes its draft with it.
  ASSERT_NO_FATAL_FAILURE(press(button_named(page(r, "compose"), "Cancel"), "cancel"));
  ASSERT_TRUE(iterate_until([&] { return !r.model.compose.has_value(); }));
  EXPECT_TRUE(on_disk(r.dir.path()).empty());
}

// The crash test's child: the real window on the parent's folder, typed into by hand, then
// left running until the parent kills it. Disabled, so only the parent runs it.
TEST(AutosaveCrash, DISABLED_ChildTypesThenWaitsToBeKilled) {
  const char* folder = std::getenv(kChildFolder);
  ASSERT_NE(folder, nullptr) << "started by AutosaveCrash.TheDraftOutlivesAKill";
  Running r;
  r.timings.autosave_delay = kShortDelay;
  ASSERT_NO_FATAL_FAILURE(r.start_in(folder));
  ASSERT_TRUE(r.first_load.has_value());
  view::spawn_op(r.runtime, r.model, std::move(*r.first_load));
  ASSERT_NO_FATAL_FAILURE(compose_by_hand(r, Typed{}));
  // The limit only ends a child whose parent went away.
  iterate_until([] { return false; }, std::chrono::seconds(120));
  ADD_FAILURE() << "never killed";
}

// This test binary again, running only the child test, its output kept in a file.
class Child {
 public:
  Child(const fs::path& folder, const fs::path& log) : log_(log) {
    // The parent's gtest settings would pick the parent's tests.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.starts_with("GTEST_")) {
        env.push_back(text.substr(0, text.find('=')));
      }
    }
    env.push_back(std::string(kChildFolder) + "=" + folder.string());
    pid_ = test_support::start_child(fs::read_symlink("/proc/self/exe").string(),
                                     {"--gtest_filter=" + std::string(kChildTest), "--gtest_also_run_disabled_tests"},
                                     env, log.string());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Whatever the test's outcome, no child outlives it.
  ~Child() { kill(); }

  bool started() const { return pid_ > 0; }

  // True once the child has ended by itself.
  bool ended() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
    }
    return pid_ <= 0;
  }

  // Kills the child outright if it still runs; answers its wait status.
  int kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST(AutosaveCrash, TheDraftOutlivesAKill) {
  test_support::TempDir data;
  test_support::TempDir logs;
  ASSERT_NO_FATAL_FAILURE(prepare_account(data.path()));
  const Typed typed;
  Child child(data.path(), logs.path() / "child.log");
  ASSERT_TRUE(child.started());

  // Typing done and the delay past, the draft is on disk; the limit only ends a broken run.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!saved_with_body(data.path(), typed.body) && !child.ended() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(saved_with_body(data.path(), typed.body)) << "the child said:\n" << child.log();
  const int status = child.kill();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended before it was killed; it said:\n"
                                                                  << child.log();

  auto started = app::Tessary::init(data.path());
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto& drafts = started->model.drafts;
  ASSERT_EQ(drafts.size(), 1u);
  expect_typed(drafts[0], typed);
}

}  // namespace
}  // namespace gui_test
