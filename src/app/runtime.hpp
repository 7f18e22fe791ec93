#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "messages.hpp"
#include "model.hpp"

// What carries values between the window thread and the background: two unbounded channels,
// a pool of worker threads for operations, and the fetch ticker. No toolkit here; the window
// plugs its main loop in through the wake-up hook.
namespace app {

template <class T>
class Channel {
 public:
  // Called after every value sent, on the sending thread; the window wakes its main loop.
  void set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::make_shared<const std::function<void()>>(std::move(wake));
  }

  // False once the channel is closed: the value is dropped.
  bool send(T value) {
    std::shared_ptr<const std::function<void()>> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        return false;
      }
      queue_.push_back(std::move(value));
      wake = wake_;
    }
    if (wake && *wake) {
      (*wake)();
    }
    return true;
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      return std::nullopt;
    }
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  // Drops what is waiting and refuses everything sent later.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<T> queue_;
  bool closed_ = false;
  std::shared_ptr<const std::function<void()>> wake_;
};

// How long closing waits for running operations before it abandons them.
inline constexpr std::chrono::milliseconds SHUTDOWN_GRACE{300};

// A fixed set of threads taking tasks in order; several tasks run at once.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // False after shutdown: the task is dropped.
  bool post(std::function<void()> task);
  // Drops the tasks not started yet and gives the running ones `grace` to finish; those still
  // running then (stuck in the network) are abandoned, not waited for: each owns what it
  // uses, and the store's transactions keep what is stored whole. Idempotent.
  void shutdown(std::chrono::milliseconds grace = SHUTDOWN_GRACE);

 private:
  // Shared with the threads, so an abandoned one may finish after the pool is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    size_t alive = 0;
  };
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> threads_;
};

// Between two ticks of a running fetch, each of which reloads the mail lists.
inline constexpr std::chrono::milliseconds TICK_INTERVAL{250};

// Posts FetchTick every TICK_INTERVAL until `cancel` turns true; a closed channel is ignored.
// With `waiting`, a tick is posted only when none is waiting (the loop clears the flag as it
// takes one), so a slow window never has ticks piling up.
void tick_until_cancelled(const std::atomic<bool>& cancel, Channel<Message>& messages,
                          std::atomic<bool>* waiting = nullptr);

size_t default_pool_size();

class Runtime {
 public:
  explicit Runtime(size_t threads = default_pool_size());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Where the window (and the ticker) post messages.
  const std::shared_ptr<Channel<Message>>& messages() const { return messages_; }
  const std::shared_ptr<Channel<OpResult>>& results() const { return results_; }
  void set_wake(const std::function<void()>& wake);

  // Starts `op` in the background with copies of what it needs from `model`; returns at once.
  // A fetch also starts its ticker.
  void spawn(const Tessary& model, PendingOp op);
  // Handles one message or applies one result, then starts what it asks for.
  void update(Tessary& model, Message message);
  void update(Tessary& model, OpResult result);
  // What one loop step applied: a message or a result, and which one (its variant index).
  struct Stepped {
    bool result = false;
    size_t index = 0;
  };
  // The window's loop step: applies one waiting value, then the window renders. Messages go
  // first, so what the user did before an operation finished is handled before its result;
  // but a fetch tick never goes before a waiting result: the tick is dropped (another comes)
  // and the result applied. Nothing when nothing was waiting.
  std::optional<Stepped> step(Tessary& model);

  // Closes both channels, stops every ticker (which also stops its fetch) and waits for the
  // threads; idempotent.
  void shutdown();

 private:
  struct Ticker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void start_ticker(std::shared_ptr<std::atomic<bool>> cancel);

  std::shared_ptr<Channel<Message>> messages_ = std::make_shared<Channel<Message>>();
  std::shared_ptr<Channel<OpResult>> results_ = std::make_shared<Channel<OpResult>>();
  std::shared_ptr<std::atomic<bool>> tick_waiting_ = std::make_shared<std::atomic<bool>>(false);
  WorkerPool pool_;
  // Searches have a thread of their own: a keystroke's hits never queue behind a fetch.
  WorkerPool searches_{1};
  std::vector<Ticker> tickers_;
};

}  // namespace app
