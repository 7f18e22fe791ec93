#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace view {

// Row widgets the mail lists have let go of, kept for the next rows they show. A list holds
// some two hundred rows around what is on screen, and a search that changes what it shows
// drops and builds them all at once; building a row's widgets costs more than filling them.
class RowPool {
 public:
  RowPool(size_t keep, std::function<GtkWidget*()> build);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // A row to fill, with a reference the caller owns: a kept one, or a new one.
  GtkWidget* take();
  // Takes the caller's reference to a row no longer in a list; drops it if enough are kept.
  void give(GtkWidget* row);
  // Builds rows until all it keeps are there. A list builds the rows it takes before it lets
  // go of those it replaces, so a change of every row needs them ready beforehand.
  void fill();
  size_t kept() const { return rows_.size(); }

 private:
  size_t keep_;
  std::function<GtkWidget*()> build_;
  std::vector<GtkWidget*> rows_;
};

}  // namespace view
