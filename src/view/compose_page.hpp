#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>

#include "sender.hpp"

namespace view {

// One row of the composer's header list: an entry checked as it is typed and a trash button.
// Both send their messages with `index`, fixed here; removing a line rebuilds every row.
GtkWidget* compose_header_row(size_t index, const std::string& text, const Sender& sender);

}  // namespace view
