#pragma once

#include <adwaita.h>

#include <optional>
#include <string>

#include "running_window.hpp"

// The screenshot mode of the end-to-end walk: with TESSARY_SCREENSHOTS naming a folder, the
// walk saves a picture of each page and dialog it passes there, so anyone can look at the
// window without a desktop. scripts/screenshots runs it so.
namespace gui_test {

// The folder named by TESSARY_SCREENSHOTS, or none outside the screenshot mode.
std::optional<std::string> pictures_folder();
inline bool taking_pictures() { return pictures_folder().has_value(); }

// Renders a window (or popover) as it stands on screen into `name`.png, in any mode.
void snap(GtkWidget* native, const std::string& name);

// The window's picture, in the screenshot mode only.
void picture(Running& r, const std::string& name);
// The dialog shown now (waiting for one to show), in the screenshot mode only.
void picture_of_dialog(Running& r, const std::string& name);

}  // namespace gui_test
