/*
 * Turns a text into a QR code picture: the text is encoded into a square grid of modules, the grid
 * is painted into an RGBA pixel buffer with a white margin, and the buffer goes to the image
 * widget as a texture.
 */
#include "qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace view {
namespace {

constexpr int QUIET_ZONE = 4;
// The popover stays about this wide whatever the version; modules stay big enough to scan.
constexpr int TARGET_WIDTH = 210;
constexpr int MIN_MODULE = 3;
constexpr int MAX_MODULE = 6;

}  // namespace

void set_qr(GtkImage* image, const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (code == nullptr) {
    return;
  }
  const int modules = code->width;
  const int side = modules + 2 * QUIET_ZONE;
  // Whole pixels per module keep the edges sharp. A grid of 33 modules has a side of 41, so 210 /
  // 41 gives 5 and a width of 205; one of 21 would get 7 and is held to 6, which makes 174.
  const int scale = std::clamp(TARGET_WIDTH / side, MIN_MODULE, MAX_MODULE);
  const int width = side * scale;
  const size_t stride = static_cast<size_t>(width) * 4;
  // Filling with 255 makes everything opaque white, margin included, so the loops paint only dark
  // modules and leave alpha alone.
  std::vector<uint8_t> pixels(stride * static_cast<size_t>(width), 255);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) {
        continue;
      }
      for (int dy = 0; dy < scale; ++dy) {
        uint8_t* line = pixels.data() + static_cast<size_t>((y + QUIET_ZONE) * scale + dy) * stride;
        for (int dx = 0; dx < scale; ++dx) {
          uint8_t* pixel = line + static_cast<size_t>((x + QUIET_ZONE) * scale + dx) * 4;
          pixel[0] = 0;
          pixel[1] = 0;
          pixel[2] = 0;
        }
      }
    }
  }
  QRcode_free(code);

  // The bytes are a copy, so the texture does not depend on the vector, which ends with this
  // function.
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* texture = gdk_memory_texture_new(width, width, GDK_MEMORY_R8G8B8A8, bytes, stride);
  g_bytes_unref(bytes);
  gtk_image_set_from_paintable(image, GDK_PAINTABLE(texture));
  g_object_unref(texture);
  gtk_image_set_pixel_size(image, width);
  gtk_widget_set_size_request(GTK_WIDGET(image), width, width);
}

}  // namespace view
