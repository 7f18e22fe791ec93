#pragma once

#include <memory>
#include <utility>

#include "messages.hpp"
#include "runtime.hpp"

namespace view {

// The model's input as the widgets see it: every signal handler holds a copy and sends one
// Message per user action. Sending from any thread is safe; the channel wakes the window.
class Sender {
 public:
  explicit Sender(std::shared_ptr<app::Channel<app::Message>> channel) : channel_(std::move(channel)) {}

  void send(app::Message message) const { channel_->send(std::move(message)); }

 private:
  std::shared_ptr<app::Channel<app::Message>> channel_;
};

}  // namespace view
