// The runtime around the model: channels, the worker pool, the fetch ticker, and the window's
// loop driven on the test thread against a real vesk-devserver.
#include "runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app_support.hpp"
#include "data_dir.hpp"
#include "loopback_server.hpp"
#include "someone.hpp"

namespace {

using namespace app_test;
using app::Message;
using app::OpResult;
using test_support::address_on;
using test_support::loopback_options;
using test_support::Someone;
using test_support::start_or_fail;
namespace msg = app::msg;
namespace res = app::res;

// Only a guard against a hang; nothing here measures time.
constexpr auto kPatience = std::chrono::seconds(60);

TEST(Channel, DeliversInOrderWakesAndRefusesOnceClosed) {
  app::Channel<int> channel;
  int wakes = 0;
  channel.set_wake([&] { ++wakes; });
  EXPECT_TRUE(channel.send(1));
  EXPECT_TRUE(channel.send(2));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(channel.try_receive(), 1);
  EXPECT_EQ(channel.try_receive(), 2);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
  channel.send(3);
  channel.close();
  EXPECT_FALSE(channel.send(4));
  EXPECT_EQ(channel.try_receive(), std::nullopt);
  EXPECT_EQ(wakes, 3);
}

TEST(WorkerPool, RunsTasksSideBySide) {
  constexpr int kTasks = 3;
  app::WorkerPool pool(kTasks);
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int met = 0;
  for (int i = 0; i < kTasks; ++i) {
    // Each task waits for all the others to start, which only happens if they run at once.
    ASSERT_TRUE(pool.post([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      if (changed.wait_for(lock, kPatience, [&] { return started == kTasks; })) {
        ++met;
      }
      changed.notify_all();
    }));
  }
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kPatience, [&] { return met == kTasks; });
  }
  pool.shutdown();
  EXPECT_EQ(met, kTasks);
  EXPECT_FALSE(pool.post([] {}));
}

TEST(Ticker, TicksUntilCancelled) {
  std::atomic<bool> cancel{true};
  app::Channel<Message> messages;
  app::tick_until_cancelled(cancel, messages);
  EXPECT_EQ(messages.try_receive().has_value(), false);

  cancel = false;
  // The first tick stops the ticker, so exactly one arrives.
  messages.set_wake([&] { cancel = true; });
  app::tick_until_cancelled(cancel, messages);
  const auto tick = messages.try_receive();
  ASSERT_TRUE(tick.has_value());
  EXPECT_TRUE(std::holds_alternative<msg::FetchTick>(*tick));
  EXPECT_FALSE(messages.try_receive().has_value());

  // A closed channel does not stop the ticker; only the flag does.
  app::Channel<Message> closed;
  closed.close();
  int tries = 0;
  cancel = false;
  std::thread ticker([&] { app::tick_until_cancelled(cancel, closed); });
  closed.set_wake([&] { ++tries; });
  cancel = true;
  ticker.join();
  EXPECT_EQ(tries, 0);
}

// Ticks do not pile up behind a slow window: while one waits, the ticker posts none.
TEST(Ticker, PostsNoTickWhileOneWaits) {
  std::atomic<bool> cancel{false};
  std::atomic<bool> waiting{true};
  app::Channel<Message> messages;
  std::thread ticker([&] { app::tick_until_cancelled(cancel, messages, &waiting); });
  std::this_thread::sleep_for(3 * app::TICK_INTERVAL);
  EXPECT_FALSE(messages.try_receive().has_value());
  waiting = false;
  std::this_thread::sleep_for(3 * app::TICK_INTERVAL);
  cancel = true;
  ticker.join();
  EXPECT_TRUE(messages.try_receive().has_value());
  EXPECT_FALSE(messages.try_receive().has_value()) << "one tick, however long the loop takes to clear it";
}

// A result waiting when a tick is taken goes first; the tick is dropped, as the next one comes.
TEST(RuntimeStep, AWaitingResultGoesBeforeATick) {
  Person alice;
  app::Runtime runtime(1);
  runtime.messages()->send(msg::FetchTick{});
  runtime.results()->send(res::Generic{std::string("12 fetched, 12 stored")});
  const auto first = runtime.step(alice.m);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->result);
  EXPECT_EQ(alice.m.status, "12 fetched, 12 stored");
  // The tick went with it. What may come next is the result of work the applied result
  // started, whenever its thread is done, never the tick.
  const auto second = runtime.step(alice.m);
  EXPECT_TRUE(!second.has_value() || second->result);
}

using Applied = app::Runtime::Stepped;

class Loop {
 public:
  explicit Loop(Tessary& model) : m_(model) {
    runtime_.set_wake([this] {
      std::lock_guard lock(mutex_);
      ++wakes_;
      woken_.notify_all();
    });
  }

  void post(Message message) { runtime_.messages()->send(std::move(message)); }

  // Applies values until `done` holds after one; false if nothing more came for a long time.
  bool until(const std::function<bool(const Applied&)>& done) {
    while (true) {
      uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        seen = wakes_;
      }
      if (auto applied = runtime_.step(m_)) {
        if (done(*applied)) {
          return true;
        }
        continue;
      }
      std::unique_lock lock(mutex_);
      if (!woken_.wait_for(lock, kPatience, [&] { return wakes_ != seen; })) {
        return false;
      }
    }
  }

  bool until_status(const std::function<bool(const std::string&)>& wanted) {
    return until([&](const Applied& a) { return a.result && a.index == 1 && m_.status && wanted(*m_.status); });
  }

  bool until_idle() {
    return until([&](const Applied&) { return !m_.busy; });
  }

 private:
  Tessary& m_;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
  app::Runtime runtime_;
};

constexpr size_t kTickIndex = 21;
constexpr size_t kSentIndex = 7;
static_assert(std::is_same_v<std::variant_alternative_t<kSentIndex, app::OpResult>, res::Sent>);
constexpr size_t kBoundIndex = 8;
static_assert(std::is_same_v<std::variant_alternative_t<kBoundIndex, app::OpResult>, res::Bound>);

// Mail from a stranger lands in Requests.
size_t arrived(const Tessary& m) { return m.lists[0].size() + m.lists[1].size(); }
constexpr size_t kWaiting = 10;

// Alice signs up through the model on a quick server; bob leaves her mail there; then the
// server comes back on the same port and folder answering every request slowly, one message
// per fetch batch, so that a fetch lasts long enough to watch.
struct SlowMailbox {
  TempDir server_dir;
  std::unique_ptr<devserver::Server> server;
  TempDir alice_dir;
  Tessary m = open_model(alice_dir);
  std::unique_ptr<Loop> loop = std::make_unique<Loop>(m);

  SlowMailbox() {
    devserver::Options quick;
    quick.port = 0;
    quick.data_dir = server_dir.path();
    server = start_or_fail(quick);
    if (!server) {
      return;
    }
    const uint16_t port = server->port();
    loop->post(msg::OnboardCreate{});
    loop->post(msg::OnboardSeedSaved{});
    loop->post(msg::SignupUserChanged{"alice"});
    loop->post(msg::SignupHostChanged{"127.0.0.1:" + std::to_string(port)});
    loop->post(msg::SignupKeyChanged{crypto::b32(server->static_public())});
    loop->post(msg::SignupRegister{});
    EXPECT_TRUE(loop->until([](const Applied& a) { return a.result && a.index == kBoundIndex; }));
    EXPECT_EQ(m.status, "registered");
    // Registered, the window shows the Inbox and loads it.
    EXPECT_EQ(page_name(m.page), "Mail");
    EXPECT_EQ(m.folder, Folder::Inbox);
    EXPECT_EQ(m.busy, "refreshing");
    EXPECT_TRUE(loop->until_idle());
    EXPECT_TRUE(m.snapshot.has_value());

    Someone bob(*server, "bob");
    for (size_t i = 0; i < kWaiting; ++i) {
      EXPECT_TRUE(bob.send(address_on(*server, "alice"), "mail " + std::to_string(i)).starts_with("sent to"));
    }
    server->stop();
    devserver::Options slow;
    slow.port = port;
    slow.data_dir = server_dir.path();
    slow.fetch_batch = 1;
    slow.misbehave.kind = devserver::Misbehaviour::Kind::Delay;
    slow.misbehave.delay = std::chrono::milliseconds(200);
    server = start_or_fail(slow);

    loop->post(msg::GotoMail{Folder::Inbox});
    EXPECT_TRUE(loop->until_idle());
    EXPECT_EQ(arrived(m), 0u);
  }

  ~SlowMailbox() {
    // The runtime stops its threads before the server goes.
    loop.reset();
  }
};

TEST(RuntimeFetch, TicksShowMailArrivingAndCancelEndsIt) {
  SlowMailbox box;
  ASSERT_TRUE(box.server);
  Tessary& m = box.m;
  box.loop->post(msg::FetchPressed{});
  size_t ticks_while_fetching = 0;
  bool cancelled = false;
  ASSERT_TRUE(box.loop->until([&](const Applied& a) {
    if (!a.result && a.index == kTickIndex && m.busy == "fetching") {
      ++ticks_while_fetching;
      if (arrived(m) > 0 && !cancelled) {
        box.loop->post(msg::FetchCancelled{});
        cancelled = true;
      }
    }
    return a.result && a.index == 1;
  }));
  EXPECT_GE(ticks_while_fetching, 1u);
  ASSERT_TRUE(cancelled);
  ASSERT_TRUE(m.status.has_value());
  EXPECT_TRUE(m.status->ends_with(" (cancelled)")) << *m.status;
  EXPECT_FALSE(m.status_is_error);
  // A successful result reloads the snapshot at once.
  EXPECT_EQ(m.busy, "refreshing");
  ASSERT_TRUE(box.loop->until_idle());
  EXPECT_GT(arrived(m), 0u);
  EXPECT_TRUE(m.snapshot.has_value());
}

TEST(RuntimeFetch, AResultArrivingDuringAFetchCancelsIt) {
  SlowMailbox box;
  ASSERT_TRUE(box.server);
  auto elsewhere = start_or_fail();
  ASSERT_TRUE(elsewhere);
  Someone dora(*elsewhere, "dora");
  Tessary& m = box.m;

  // The send goes to a quick server and is started first; it does not make the model busy,
  // so the fetch is accepted while it runs.
  box.loop->post(msg::ComposePressed{});
  box.loop->post(msg::ComposeToChanged{dora.typed});
  box.loop->post(msg::ComposeBodyChanged{"hello"});
  box.loop->post(msg::SendPressed{});
  box.loop->post(msg::FetchPressed{});
  std::shared_ptr<std::atomic<bool>> fetch_flag;
  ASSERT_TRUE(box.loop->until([&](const Applied& a) {
    if (!a.result && a.index == 19) {
      EXPECT_EQ(m.busy, "fetching");
      fetch_flag = m.cancel;
    }
    return a.result && a.index == kSentIndex;
  }));
  ASSERT_TRUE(fetch_flag);
  ASSERT_TRUE(m.status.has_value());
  EXPECT_TRUE(m.status->starts_with("sent to " + dora.typed)) << *m.status;
  EXPECT_TRUE(fetch_flag->load());
  // The send's reload takes the busy state; the fetch stays told to stop all the same.
  EXPECT_EQ(m.busy, "refreshing");

  ASSERT_TRUE(
      box.loop->until_status([](const std::string& text) { return text.find("fetched") != std::string::npos; }));
  EXPECT_TRUE(m.status->ends_with(" (cancelled)")) << *m.status;
  ASSERT_TRUE(box.loop->until_idle());
  EXPECT_TRUE(m.drafts.empty());
  EXPECT_TRUE(ops::load_drafts(box.alice_dir.file("drafts.txt")).empty()) << "the sent message's draft is gone";
}

}  // namespace

namespace {

// Closing the window shuts the runtime down; an operation stuck in the network (here a server
// that answers nothing for a minute) is abandoned rather than waited for.
TEST(RuntimeShutdown, AnOperationStuckInTheNetworkIsAbandoned) {
  devserver::Options stalling = loopback_options();
  stalling.misbehave.kind = devserver::Misbehaviour::Kind::Delay;
  stalling.misbehave.delay = std::chrono::seconds(60);
  auto server = start_or_fail(stalling);
  ASSERT_NE(server, nullptr);
  Person alice(address_on(*server, "alice"));
  alice.m.timeout = 30;
  auto runtime = std::make_unique<app::Runtime>(2);
  runtime->spawn(alice.m, app::op::Send{address_on(*server, "bob"), "stuck", "body", {}, std::nullopt, {}});
  // Long enough for the resolution request to be on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto closing = std::chrono::steady_clock::now();
  runtime->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
  EXPECT_FALSE(runtime->results()->send(app::res::Generic{std::string("late")})) << "closed to late results";
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Every file in `dir` with group or other access, or that is not a plain file.
std::vector<std::string> open_files(const fs::path& dir) {
  std::vector<std::string> open;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto perms = entry.status().permissions();
    if (!entry.is_regular_file() || perms != (fs::perms::owner_read | fs::perms::owner_write)) {
      open.push_back(entry.path().filename().string());
    }
  }
  return open;
}

// Under the usual umask, everything the window's operations write stays its owner's alone.
TEST(PrivateFiles, EverythingTheWindowWritesIsItsOwnersAlone) {
  const mode_t old_mask = ::umask(022);
  auto server = start_or_fail();
  ASSERT_NE(server, nullptr);
  TempDir root;
  const fs::path dir = root.path() / "config" / "tessary";
  ASSERT_EQ(ops::create_data_dir(dir), std::nullopt);
  auto started = Tessary::init(dir);
  ASSERT_TRUE(started.has_value()) << started.error();
  Tessary m = std::move(started->model);
  Loop loop(m);
  const auto says = [&](const std::string& start) {
    return loop.until([&](const Applied&) { return m.status && m.status->starts_with(start); });
  };
  // Messages are dropped while a reload runs, as in the window.
  const auto settle = [&] { return !m.busy || loop.until_idle(); };
  const std::string me = address_on(*server, "alice");
  loop.post(msg::OnboardCreate{});
  loop.post(msg::OnboardSeedSaved{});
  loop.post(msg::SignupUserChanged{"alice"});
  loop.post(msg::SignupHostChanged{"127.0.0.1:" + std::to_string(server->port())});
  loop.post(msg::SignupKeyChanged{crypto::b32(server->static_public())});
  loop.post(msg::SignupRegister{});
  ASSERT_TRUE(says("registered"));
  ASSERT_TRUE(settle());
  loop.post(msg::GotoMail{Folder::Inbox});
  ASSERT_TRUE(loop.until_idle());
  loop.post(msg::ComposePressed{});
  loop.post(msg::ComposeToChanged{me});
  loop.post(msg::ComposeBodyChanged{"to myself"});
  loop.post(msg::SendPressed{});
  ASSERT_TRUE(says("sent to")) << *m.status;
  ASSERT_TRUE(settle());
  loop.post(msg::FetchPressed{});
  ASSERT_TRUE(says("1 fetched, 1 stored")) << *m.status;
  ASSERT_TRUE(settle());
  ASSERT_EQ(m.lists[1].size(), 1u);
  loop.post(msg::MessageSelected{Folder::Requests, m.lists[1][0].id});
  loop.post(msg::ComposePressed{});
  loop.post(msg::ComposeBodyChanged{"unsent"});
  loop.post(msg::GotoMail{Folder::Requests});
  ASSERT_TRUE(says("draft saved"));
  ASSERT_TRUE(settle());
  loop.post(msg::ExportPressed{});
  ASSERT_TRUE(loop.until([&](const Applied&) { return m.export_chooser; }));
  loop.post(msg::ExportChosen{(dir / ops::backup_file_name(store::now())).string()});
  ASSERT_TRUE(says("backup written to")) << *m.status;
  ::umask(old_mask);

  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  for (const char* expected : {"tessary.key", "tessary.db", "drafts.txt", "read.txt"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
  }
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".brolk"); }), 1);
  EXPECT_EQ(open_files(dir), std::vector<std::string>{});
}

}  // namespace
