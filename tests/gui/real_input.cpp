/*
 * Injects key, button and motion events through XTEST on the X connection GDK already holds, so
 * GTK receives them from the server like other input. Each action ends in settle(), which runs the
 * main loop for a moment so the events can be handled before the next one is made. Keys follow the
 * window last given to focus(), while clicks and wheel turns first move the pointer through
 * point_at().
 */
#include "real_input.hpp"

#include "main_loop.hpp"

// The test framework comes before the X headers, whose macros (None, Bool) it would trip on.
// clang-format off
#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>
// clang-format on

#include <chrono>
#include <iterator>
#include <thread>

namespace gui_test {
namespace {

Display* x(void* display) { return static_cast<Display*>(display); }

}  // namespace

RealInput::RealInput() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}

RealInput::~RealInput() {
  // A window outliving this object would otherwise write null into freed memory when it is
  // destroyed.
  if (keyboard_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(keyboard_), reinterpret_cast<gpointer*>(&keyboard_));
  }
}

bool RealInput::available() const {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(x(display_), &event, &error, &major, &minor) != False;
}

void RealInput::focus(GtkWindow* window) {
  // The old window's weak pointer has to go before the member changes, or that window's end would
  // clear the pointer to the new one. The same window given twice is registered once.
  if (keyboard_ != window) {
    // Forgotten by itself when the window goes.
    if (keyboard_ != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(keyboard_), reinterpret_cast<gpointer*>(&keyboard_));
    }
    keyboard_ = window;
    g_object_add_weak_pointer(G_OBJECT(keyboard_), reinterpret_cast<gpointer*>(&keyboard_));
  }
  // X refuses the input focus to a window that is not viewable, so mapping comes first.
  iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; });
  const Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  XRaiseWindow(x(display_), xid);
  XSetInputFocus(x(display_), xid, RevertToParent, CurrentTime);
  settle();
  iterate_until([&] { return gtk_window_is_active(window) != FALSE; });
}

void RealInput::key(unsigned long symbol, std::initializer_list<unsigned long> held) {
  if (keyboard_ != nullptr && gtk_widget_get_mapped(GTK_WIDGET(keyboard_)) && !gtk_window_is_active(keyboard_)) {
    focus(keyboard_);
  }
  Display* d = x(display_);
  const KeyCode code = XKeysymToKeycode(d, symbol);
  ASSERT_NE(code, 0) << "no key for keysym " << symbol;
  // A character on the second level of its key needs Shift, as a typist's would.
  const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != symbol && XkbKeycodeToKeysym(d, code, 0, 1) == symbol;
  for (const unsigned long modifier : held) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), True, CurrentTime);
  }
  // On a US layout 'A' sits on the second level of the key for 'a', so Shift goes down; 'a'
  // matches the first level and needs none.
  if (shifted) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, CurrentTime);
  }
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shifted) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, CurrentTime);
  }
  // Released in reverse order of pressing; a modifier left down would alter later keys.
  for (auto modifier = std::rbegin(held); modifier != std::rend(held); ++modifier) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *modifier), False, CurrentTime);
  }
  settle();
}

void RealInput::type(const std::string& text) {
  for (const char c : text) {
    // Keysyms of printable ASCII equal the character codes, 'A' being 65, so only the line feed
    // needs translating.
    key(c == '\n' ? XK_Return : static_cast<unsigned long>(static_cast<unsigned char>(c)));
  }
}

void RealInput::point_at(GtkWidget* widget) {
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_drawable(widget) != FALSE; })) << "never drawn";
  // Shown just now, it is laid out at the next frame: until then its place is not known.
  const auto laid_out = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  iterate_until([&] { return std::chrono::steady_clock::now() >= laid_out; });
  GtkNative* native = gtk_widget_get_native(widget);
  const graphene_point_t middle{static_cast<float>(gtk_widget_get_width(widget)) / 2.0F,
                                static_cast<float>(gtk_widget_get_height(widget)) / 2.0F};
  graphene_point_t in_native;
  // A widget 80 by 30 has its middle at (40, 15); placed at (100, 200) in its window that becomes
  // (140, 215), and the surface transform then adds the offset between the window widget and its X
  // surface.
  ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &in_native));
  double surface_x = 0;
  double surface_y = 0;
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  Display* d = x(display_);
  const Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), static_cast<int>(in_native.x + surface_x),
                        static_cast<int>(in_native.y + surface_y), &root_x, &root_y, &child);
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  settle();
}

void RealInput::click(GtkWidget* widget) {
  point_at(widget);
  XTestFakeButtonEvent(x(display_), 1, True, CurrentTime);
  XTestFakeButtonEvent(x(display_), 1, False, CurrentTime);
  settle();
}

void RealInput::scroll_to(GtkWidget* widget) {
  ASSERT_NE(widget, nullptr);
  GtkWidget* scroller = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scroller, nullptr);
  point_at(scroller);
  // With a scroller 400 high, a widget 30 high at 360 ends at 390 and is in sight; at 380 it ends
  // at 410 and is not. One taller than the scroller never passes.
  const auto in_sight = [&] {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, scroller, &bounds)) {
      return false;
    }
    return bounds.origin.y >= 0 &&
           bounds.origin.y + bounds.size.height <= static_cast<float>(gtk_widget_get_height(scroller));
  };
  // Button 5 is the wheel turned towards the user: the page moves up, what is below comes in.
  for (int notch = 0; notch < 60 && !in_sight(); ++notch) {
    XTestFakeButtonEvent(x(display_), 5, True, CurrentTime);
    XTestFakeButtonEvent(x(display_), 5, False, CurrentTime);
    settle();
  }
  ASSERT_TRUE(in_sight()) << "never scrolled into sight";
}

void RealInput::settle() {
  // False keeps events already queued; discarding them would lose the very input just made.
  XSync(x(display_), False);
  // What the server made is read and handled by the toolkit's own loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
  iterate_until([&] { return std::chrono::steady_clock::now() >= until; });
}

}  // namespace gui_test
