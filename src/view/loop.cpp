#include "loop.hpp"

#include "free_memory.hpp"
#include "render.hpp"

namespace view {
namespace {

// A source that is ready exactly when a channel has woken it since its last dispatch.
struct LoopSource {
  GSource base;
  WindowLoop* loop;
};

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  // Unready first, so a value sent while this step runs wakes the source again.
  g_source_set_ready_time(source, -1);
  // One value per dispatch, so drawing and input get their turn between values.
  if (reinterpret_cast<LoopSource*>(source)->loop->step()) {
    g_source_set_ready_time(source, 0);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs LOOP_FUNCS = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};

}  // namespace

WindowLoop::WindowLoop(app::Runtime& runtime, app::Tessary& model, TessaryWidgets& widgets, Timings timings)
    : runtime_(runtime),
      model_(model),
      widgets_(widgets),
      sender_(runtime.messages()),
      fetch_timer_(sender_, timings.minute),
      autosave_(sender_, timings.autosave_delay, model),
      source_(g_source_new(&LOOP_FUNCS, sizeof(LoopSource))) {
  fetch_timer_.follow(model_.check_minutes);
  reinterpret_cast<LoopSource*>(source_)->loop = this;
  g_source_set_name(source_, "tessary window loop");
  g_source_attach(source_, nullptr);
  // Values may already wait (the first snapshot load can finish before this line).
  g_source_set_ready_time(source_, 0);
  // The wake-up may run on any thread and outlive this object; the source it holds is
  // reference counted, and waking a destroyed source does nothing.
  GSource* held = g_source_ref(source_);
  auto release = std::shared_ptr<GSource>(held, g_source_unref);
  runtime_.set_wake([release] { g_source_set_ready_time(release.get(), 0); });
}

WindowLoop::~WindowLoop() {
  if (give_back_timer_ != 0) {
    g_source_remove(give_back_timer_);
  }
  g_source_destroy(source_);
  g_source_unref(source_);
}

bool WindowLoop::step() {
  if (!runtime_.step(model_)) {
    return false;
  }
  render(model_, widgets_, sender_);
  give_back_when_quiet();
  fetch_timer_.follow(model_.check_minutes);
  if (saved_ != nullptr) {
    saved_->follow(model_.preferences());
  }
  autosave_.follow(model_);
  return true;
}

// The lists of a big mailbox come in rounds, each a whole new copy, and every change of them
// (new mail, a delete) makes another; once they have been quiet for a while, what the copies
// before left free goes back to the system. Once per quiet spell, not per change: it costs a
// pass over the heap.
void WindowLoop::give_back_when_quiet() {
  uint64_t stamps = 0;
  for (const app::MailRows& rows : model_.lists) {
    stamps += rows.stamp();
  }
  if (stamps == lists_stamps_) {
    return;
  }
  lists_stamps_ = stamps;
  if (give_back_timer_ != 0) {
    g_source_remove(give_back_timer_);
  }
  give_back_timer_ = g_timeout_add(
      kQuietMilliseconds,
      +[](gpointer self) {
        static_cast<WindowLoop*>(self)->give_back_timer_ = 0;
        ops::give_back_free_memory();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowLoop::keep_settings(SavedSettings* saved) { saved_ = saved; }

void spawn_op(app::Runtime& runtime, const app::Tessary& model, app::PendingOp op) {
  runtime.spawn(model, std::move(op));
}

}  // namespace view
