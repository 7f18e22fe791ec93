/*
 * Turns a live GTK window into a PNG: it waits for a painted frame, snapshots the window's
 * paintable and renders the resulting node with the window's own renderer. The environment
 * variable gates the two wrappers, which do nothing when it is unset, while the rendering step
 * runs whenever it is called.
 */
#include "pictures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "main_loop.hpp"

namespace gui_test {

std::optional<std::string> pictures_folder() {
  const char* dir = std::getenv("TESSARY_SCREENSHOTS");
  if (dir == nullptr || *dir == '\0') {
    return std::nullopt;
  }
  return std::string(dir);
}

void snap(GtkWidget* native, const std::string& name) {
  iterate_for(std::chrono::milliseconds(300));
  // A picture taken between a change and the next frame shows widgets not yet laid out, so
  // wait for a frame painted after this moment.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(native);
  ASSERT_NE(clock, nullptr) << name;
  bool painted = false;
  // The handler writes to a local through its address, so it must be disconnected before this
  // function returns, even when the five seconds pass without a frame.
  const gulong handler =
      g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &painted);
  gtk_widget_queue_draw(native);
  iterate_until([&] { return painted; }, std::chrono::seconds(5));
  g_signal_handler_disconnect(clock, handler);
  const int width = gtk_widget_get_width(native);
  const int height = gtk_widget_get_height(native);
  ASSERT_GT(width, 0) << name;
  GdkPaintable* paintable = gtk_widget_paintable_new(native);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  // Consumes the snapshot, so only the node is released below; null means nothing was drawn.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(node, nullptr) << name;
  graphene_rect_t viewport;
  // Crops the picture to the window's own size, whatever the bounds of the drawn node.
  graphene_rect_init(&viewport, 0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(native)), node, &viewport);
  // Called directly outside the screenshot mode, this falls back to a folder under the working
  // directory.
  const std::filesystem::path folder = pictures_folder().value_or("screenshots");
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (name + ".png");
  EXPECT_TRUE(gdk_texture_save_to_png(texture, file.c_str())) << file;
  std::cout << "saved " << file.string() << "\n";
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

void picture(Running& r, const std::string& name) {
  if (taking_pictures()) {
    snap(GTK_WIDGET(r.w().window.get()), name);
  }
}

void picture_of_dialog(Running& r, const std::string& name) {
  if (taking_pictures()) {
    ASSERT_TRUE(iterate_until([&] { return static_cast<bool>(r.w().shown_dialog); })) << name;
    snap(r.w().shown_dialog, name);
  }
}

}  // namespace gui_test
