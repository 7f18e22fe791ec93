/*
 * Runs operations away from the window thread and brings their results back to it. `spawn` posts
 * an operation to a pool, where a worker passes it to `run_op` and sends the result into a
 * channel; `step` takes one waiting message or result and gives it to `update`, which changes the
 * model and spawns what it asks for next. A running fetch also has a ticker thread. The threads
 * share ownership of the channels and flags they use, so none of them needs the `Runtime` itself.
 */
#include "runtime.hpp"

#include <algorithm>

#include "run_op.hpp"

namespace app {

WorkerPool::WorkerPool(size_t threads) {
  threads_.reserve(threads);
  // Counted before the threads start, so a shutdown right after construction also waits for
  // workers that have not run yet.
  state_->alive = threads;
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([state = state_] { work(state); });
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      return false;
    }
    state_->tasks.push_back(std::move(task));
  }
  state_->ready.notify_one();
  return true;
}

void WorkerPool::shutdown(std::chrono::milliseconds grace) {
  bool finished = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
    state_->ready.notify_all();
    // Waiting releases the mutex, which the workers need to count themselves out.
    finished = state_->idle.wait_for(lock, grace, [this] { return state_->alive == 0; });
  }
  for (std::thread& thread : threads_) {
    if (!thread.joinable()) {
      continue;
    }
    // All or none: if one of four workers is still busy after the grace, all four are detached.
    // Either way no thread stays joinable, which its destructor would answer with
    // `std::terminate`, and a second call skips them all.
    if (finished) {
      thread.join();
    } else {
      thread.detach();
    }
  }
}

void WorkerPool::work(const std::shared_ptr<State>& state) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      // Tested before the queue is looked at, so no task starts once stopping is set. The last
      // worker out wakes `shutdown`.
      if (state->stopping) {
        if (--state->alive == 0) {
          state->idle.notify_all();
        }
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    // Run without the lock, so other workers can take tasks meanwhile.
    task();
  }
}

void tick_until_cancelled(const std::atomic<bool>& cancel, Channel<Message>& messages, std::atomic<bool>* waiting) {
  if (cancel.load()) {
    return;
  }
  while (true) {
    std::this_thread::sleep_for(TICK_INTERVAL);
    // Tested again after the sleep, so no tick follows a cancel made during it. Returning can
    // therefore lag by one `TICK_INTERVAL`.
    if (cancel.load()) {
      return;
    }
    // `exchange` raises the flag and reads its old value in one step; an old value of true means
    // the last tick is not taken yet.
    if (waiting == nullptr || !waiting->exchange(true)) {
      messages.send(msg::FetchTick{});
    }
  }
}

// `hardware_concurrency` may answer 0 when unknown. So 0 gives 2 threads, 3 gives 3 and 16 gives
// 4.
size_t default_pool_size() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4); }

Runtime::Runtime(size_t threads) : pool_(threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::set_wake(const std::function<void()>& wake) {
  messages_->set_wake(wake);
  results_->set_wake(wake);
}

void Runtime::start_ticker(std::shared_ptr<std::atomic<bool>> cancel) {
  // Tickers whose fetch has ended are joined here, so the list stays short.
  for (auto it = tickers_.begin(); it != tickers_.end();) {
    if (it->done->load()) {
      // Setting `done` is the last thing the thread does, so this join hardly blocks.
      it->thread.join();
      it = tickers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([cancel, done, messages = messages_, waiting = tick_waiting_] {
    tick_until_cancelled(*cancel, *messages, waiting.get());
    done->store(true);
  });
  tickers_.push_back({std::move(thread), std::move(cancel), std::move(done)});
}

void Runtime::spawn(const Tessary& model, PendingOp op) {
  if (auto* fetch = std::get_if<op::Fetch>(&op)) {
    start_ticker(fetch->cancel);
  }
  WorkerPool& pool = std::holds_alternative<op::FindHits>(op) ? searches_ : pool_;
  // The context is made here, on the calling thread, so the worker never reads the model.
  // `mutable` lets the task move `op` out, as it runs only once.
  pool.post([op = std::move(op), context = model.op_context(), results = results_]() mutable {
    results->send(run_op(std::move(op), context));
  });
}

void Runtime::update(Tessary& model, Message message) {
  // The model takes in the message first, so the `due_` calls below see its new state.
  for (PendingOp& op : model.handle(std::move(message))) {
    spawn(model, std::move(op));
  }
  for (PendingOp& op : model.due_folder()) {
    spawn(model, std::move(op));
  }
  if (auto due = model.due_fetch()) {
    spawn(model, std::move(*due));
  }
  if (auto search = model.due_search()) {
    spawn(model, std::move(*search));
  }
}

void Runtime::update(Tessary& model, OpResult result) {
  if (auto reload = model.apply(std::move(result))) {
    spawn(model, std::move(*reload));
  }
  for (PendingOp& op : model.due_folder()) {
    spawn(model, std::move(op));
  }
  if (auto due = model.due_fetch()) {
    spawn(model, std::move(*due));
  }
  if (auto search = model.due_search()) {
    spawn(model, std::move(*search));
  }
}

std::optional<Runtime::Stepped> Runtime::step(Tessary& model) {
  if (auto message = messages_->try_receive()) {
    if (std::holds_alternative<msg::FetchTick>(*message)) {
      tick_waiting_->store(false);
      if (auto result = results_->try_receive()) {
        // The index is read before the value is moved away.
        const Stepped stepped{true, result->index()};
        update(model, std::move(*result));
        return stepped;
      }
    }
    const Stepped stepped{false, message->index()};
    update(model, std::move(*message));
    return stepped;
  }
  if (auto result = results_->try_receive()) {
    const Stepped stepped{true, result->index()};
    update(model, std::move(*result));
    return stepped;
  }
  return std::nullopt;
}

void Runtime::shutdown() {
  // Closing comes first, so sends from threads still running are dropped. All flags are set before
  // the first join, so the tickers wind down together: three take about one interval, not three.
  // Each pool then has its own grace, up to 600 ms for both.
  messages_->close();
  results_->close();
  for (Ticker& ticker : tickers_) {
    ticker.cancel->store(true);
  }
  for (Ticker& ticker : tickers_) {
    if (ticker.thread.joinable()) {
      ticker.thread.join();
    }
  }
  tickers_.clear();
  pool_.shutdown();
  searches_.shutdown();
}

}  // namespace app
