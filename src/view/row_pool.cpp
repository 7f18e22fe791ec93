#include "row_pool.hpp"

#include <utility>

#include "signal.hpp"

namespace view {
namespace {

// A few rows per turn of the main loop, so that input waiting is never held up for long.
constexpr size_t BUILT_PER_TURN = 16;

}  // namespace

RowPool::RowPool(size_t keep, std::function<GtkWidget*()> build) : keep_(keep), build_(std::move(build)) {}

RowPool::~RowPool() {
  if (filling_ != 0) {
    g_source_remove(filling_);
  }
  for (GtkWidget* row : rows_) {
    g_object_unref(row);
  }
}

GtkWidget* RowPool::take() {
  if (rows_.empty()) {
    return GTK_WIDGET(g_object_ref_sink(build_()));
  }
  GtkWidget* row = rows_.back();
  rows_.pop_back();
  return row;
}

void RowPool::give(GtkWidget* row) {
  if (rows_.size() < keep_) {
    rows_.push_back(row);
  } else {
    g_object_unref(row);
  }
}

void RowPool::fill_when_idle() {
  if (filling_ != 0 || rows_.size() >= keep_) {
    return;
  }
  filling_ = sig::when_idle([this] {
    for (size_t i = 0; i < BUILT_PER_TURN && rows_.size() < keep_; ++i) {
      rows_.push_back(GTK_WIDGET(g_object_ref_sink(build_())));
    }
    if (rows_.size() < keep_) {
      return true;
    }
    filling_ = 0;
    return false;
  });
}

}  // namespace view
