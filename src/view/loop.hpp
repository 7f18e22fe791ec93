#pragma once

#include <glib.h>

#include "autosave_timer.hpp"
#include "fetch_timer.hpp"
#include "model.hpp"
#include "runtime.hpp"
#include "saved_settings.hpp"
#include "sender.hpp"
#include "timings.hpp"
#include "widgets.hpp"

namespace view {

// Ties the model's two channels to the GLib main loop of the window thread: a value sent from
// any thread wakes the loop, and there each waiting Message or OpResult is applied, one at a
// time, each followed by one render.
class WindowLoop {
 public:
  // Everything passed in must outlive this object.
  WindowLoop(app::Runtime& runtime, app::Tessary& model, TessaryWidgets& widgets, Timings timings = {});
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;
  // Detaches from the main loop: nothing is applied after this, even if values wait.
  ~WindowLoop();

  // Applies one waiting value and renders; false when nothing was waiting.
  bool step();
  // Keeps the user's choices in `saved` from now on; it must outlive this object.
  void keep_settings(SavedSettings* saved);

 private:
  app::Runtime& runtime_;
  app::Tessary& model_;
  TessaryWidgets& widgets_;
  Sender sender_;
  FetchTimer fetch_timer_;
  SavedSettings* saved_ = nullptr;
  AutosaveTimer autosave_;
  static constexpr guint kQuietMilliseconds = 1000;
  void give_back_when_quiet();
  uint64_t lists_stamps_ = 0;  // the sum of the lists' stamps at the last render
  guint give_back_timer_ = 0;
  GSource* source_;
};

// Starts `op` on the runtime's worker pool with copies of what it needs from the model; a
// fetch also starts its ticker. Returns at once; the result arrives as an OpResult.
void spawn_op(app::Runtime& runtime, const app::Tessary& model, app::PendingOp op);

}  // namespace view
