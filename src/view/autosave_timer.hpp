#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>

#include "model.hpp"
#include "sender.hpp"

namespace view {

// Saves the open composer once it has rested: each change of the model's edit count (re)arms
// one GLib timeout, and when it runs out the model is told to save. A closed composer has
// nothing to save, so closing it disarms the timeout.
class AutosaveTimer {
 public:
  // Counts the edits the model has already made as seen.
  AutosaveTimer(Sender sender, std::chrono::milliseconds delay, const app::Tessary& model);
  AutosaveTimer(const AutosaveTimer&) = delete;
  AutosaveTimer& operator=(const AutosaveTimer&) = delete;
  ~AutosaveTimer();

  // Looks at the model after it changed.
  void follow(const app::Tessary& model);
  bool armed() const { return source_ != 0; }

 private:
  static gboolean fire(gpointer self);
  void disarm();

  Sender sender_;
  std::chrono::milliseconds delay_;
  uint64_t seen_edits_;
  guint source_ = 0;
};

}  // namespace view
