#include "pane_layout.hpp"

#include <memory>

#include "signal.hpp"

namespace view {
namespace {

// Shared by the handlers and timers; the widgets live as long as the window, and `closed`
// tells a timer that outlived it to stop.
struct Layout {
  GtkWindow* window;
  GtkPaned* outer;
  GtkPaned* sidebar;
  GtkPaned* mail;
  GtkWidget* list_side;
  int previous_height = 0;
  bool closed = false;
};

void follow(GtkPaned* from, GtkPaned* to, const std::shared_ptr<Layout>& layout) {
  sig::connect(from, "notify::position", [to, layout](GObject* self, GParamSpec*) {
    if (layout->closed) {
      return;
    }
    // The position often changes while the pane is being laid out (a clamp to its child's
    // minimum); moving the other pane right then leaves it unallocated and drawn blank. So it
    // moves just after, to where this pane stands by then.
    auto* pane = GTK_PANED(self);
    sig::after(0, [pane, to, layout] {
      if (layout->closed) {
        return;
      }
      const int position = gtk_paned_get_position(pane);
      if (gtk_paned_get_position(to) != position) {
        gtk_paned_set_position(to, position);
      }
    });
  });
}

int list_height(const Layout& layout) {
  return layout.list_side != nullptr ? gtk_widget_get_height(layout.list_side) : 0;
}

}  // namespace

void start_pane_layout(GtkWindow* window, GtkPaned* outer, GtkPaned* sidebar, GtkPaned* mail, GtkWidget* list_side) {
  auto layout = std::make_shared<Layout>(Layout{window, outer, sidebar, mail, list_side});
  sig::connect(window, "destroy", [layout](GtkWidget*) { layout->closed = true; });

  if (mail != nullptr) {
    follow(sidebar, mail, layout);
    follow(mail, sidebar, layout);
  }

  // The mail list has a height only once the window is shown and laid out.
  sig::every(FIRST_LAYOUT_MS, [layout] {
    if (layout->closed) {
      return false;
    }
    const int height = list_height(*layout);
    if (height == 0) {
      return true;
    }
    gtk_paned_set_position(layout->outer, height);
    return false;
  });

  sig::every(RESIZE_CHECK_MS, [layout] {
    if (layout->closed) {
      return false;
    }
    const int height = gtk_widget_get_height(GTK_WIDGET(layout->window));
    if (layout->previous_height != 0 && layout->previous_height != height) {
      gtk_paned_set_position(layout->sidebar, 1);
      if (layout->mail != nullptr) {
        gtk_paned_set_position(layout->mail, 1);
      }
      sig::after(RESIZE_SETTLE_MS, [layout] {
        // The window may be gone by now, and its widgets with it.
        if (layout->closed) {
          return;
        }
        const int settled = list_height(*layout);
        if (settled > 0) {
          gtk_paned_set_position(layout->outer, settled);
        }
      });
    }
    layout->previous_height = height;
    return true;
  });
}

}  // namespace view
