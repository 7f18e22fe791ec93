/*
 * Keeps let-go rows as a stack of owned references: the last row given is the first taken, and
 * `build_` runs only when the stack is empty or being filled.
 */
#include "row_pool.hpp"

#include <utility>

namespace view {

RowPool::RowPool(size_t keep, std::function<GtkWidget*()> build) : keep_(keep), build_(std::move(build)) {}

RowPool::~RowPool() {
  for (GtkWidget* row : rows_) {
    g_object_unref(row);
  }
}

GtkWidget* RowPool::take() {
  if (rows_.empty()) {
    // A new widget's reference is floating; sinking it makes it the caller's own.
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

void RowPool::fill() {
  while (rows_.size() < keep_) {
    rows_.push_back(GTK_WIDGET(g_object_ref_sink(build_())));
  }
}

}  // namespace view
