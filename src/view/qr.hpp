#pragma once

#include <gtk/gtk.h>

#include <string>

namespace view {

// Draws `text` as a QR code into `image`; a text too long to encode leaves the image as it was.
void set_qr(GtkImage* image, const std::string& text);

}  // namespace view
