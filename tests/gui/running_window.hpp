#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "desktop.hpp"
#include "gui_support.hpp"
#include "loop.hpp"
#include "temp_dir.hpp"

namespace gui_test {

// What the program puts together on start-up, without the application object: a model
// started on a real data folder, the window over it and the loop between them.
struct Running {
  test_support::TempDir dir;
  view::Timings timings;  // the loop's waits; a test may shorten them before `start`
  app::Runtime runtime{2};
  app::Tessary model;
  std::optional<app::PendingOp> first_load;
  std::unique_ptr<Frame> frame;
  std::unique_ptr<view::WindowLoop> loop;

  void start() { start_in(dir.path()); }

  // Starts on a data folder of the caller's, such as one a parent process prepared.
  void start_in(const std::filesystem::path& folder) {
    auto started = app::Tessary::init(folder);
    ASSERT_TRUE(started.has_value()) << started.error();
    model = std::move(started->model);
    model.desktop = std::make_shared<view::GdkDesktop>();
    first_load = std::move(started->first_load);
    // The window sends into the runtime's channel, as it does in the program.
    frame = std::make_unique<Frame>(runtime.messages());
    view::render(model, frame->w, frame->sender);
    loop = std::make_unique<view::WindowLoop>(runtime, model, frame->w, timings);
  }

  view::TessaryWidgets& w() { return frame->w; }

  // Draws the model as it stands, as after a loop step.
  void render() {
    view::render(model, frame->w, frame->sender);
    iterate();
  }

  // Stops as the program does at exit: nothing is applied after this, and the window goes.
  void shut() {
    runtime.shutdown();
    loop.reset();
    frame.reset();
  }

  ~Running() { shut(); }
};

}  // namespace gui_test
