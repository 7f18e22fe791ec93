#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace view {

// The application identifier; the desktop finds the running window by it.
inline constexpr const char* APPLICATION_ID = TESSARY_APP_ID;

// The top-level window, before anything is inside it.
GtkWindow* init_root();

// Runs the window on the data directory `dir` (which exists) with the process's command
// line, and returns the exit status once the application has quit: 1 when the store
// cannot be opened, else 0.
int run(std::filesystem::path dir, int argc, char** argv);

}  // namespace view
