#pragma once

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

// Keys and clicks as a person makes them: real input events made by the X server itself
// (its XTEST extension), which reach the window through the same path as a keyboard and a
// mouse would. Nothing here calls the window's handlers directly. The X headers stay in the
// source file: their names clash with the program's own.
namespace gui_test {

class RealInput {
 public:
  RealInput();
  ~RealInput();
  RealInput(const RealInput&) = delete;
  RealInput& operator=(const RealInput&) = delete;

  bool available() const;
  // What a window manager does when a window is clicked, or when a dialog over it closes: it
  // gets the keyboard. There is none on the test's X server, so the test gives it. Keys go to
  // that window from then on, given again whenever it is no longer the active one.
  void focus(GtkWindow* window);
  // One key (an X keysym, XK_…), with modifier keys held around it (XK_Control_L, XK_Shift_L,
  // XK_Alt_L).
  void key(unsigned long symbol, std::initializer_list<unsigned long> held = {});
  // Printable ASCII and line feeds, one key at a time.
  void type(const std::string& text);
  // A click of the first button in the middle of `widget`, wherever its window is.
  void click(GtkWidget* widget);
  // Turns the mouse wheel over the scrolled page that holds `widget` until it is in sight.
  void scroll_to(GtkWidget* widget);

 private:
  // Waits until the server has made the events and the window has taken them in.
  void settle();
  void point_at(GtkWidget* widget);

  void* display_;
  GtkWindow* keyboard_ = nullptr;  // the window keys are for
};

}  // namespace gui_test
