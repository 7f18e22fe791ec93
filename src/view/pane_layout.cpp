#include "pane_layout.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "signal.hpp"

namespace view {
namespace {

// Shared by the handlers and timers; the widgets live as long as the window, and `closed`
// tells a timer that outlived it to stop.
struct Layout {
  Panes panes;
  bool placed = false;  // the vertical dividers have had their first position
  bool chosen = false;  // the user gave the sidebar a width: the layout leaves it alone
  int fitted = -1;      // the width the layout gave the sidebar last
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

int natural_height(GtkWidget* widget, int for_width) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, for_width, &minimum, &natural, nullptr, nullptr);
  return std::max(minimum, natural);
}

int minimum_height(GtkWidget* widget) {
  int minimum = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, &minimum, nullptr, nullptr, nullptr);
  return minimum;
}

// An empty folder's page (or the search's "no matching messages") is shown.
bool shows_empty_page(GtkStack* stack) {
  const char* shown = gtk_stack_get_visible_child_name(stack);
  return shown != nullptr && std::strcmp(shown, "list") != 0;
}

// Where the vertical dividers go: the navigation whole, an empty folder's page whole, and at
// first a fair share for the list; the reader keeps room of its own when the window allows.
int wanted_position(const Layout& layout, int current) {
  const Panes& p = layout.panes;
  const int height = gtk_widget_get_height(GTK_WIDGET(p.mail));
  int wanted = layout.placed ? current : static_cast<int>(height * LIST_SHARE);
  wanted = std::max(wanted, minimum_height(gtk_paned_get_start_child(p.sidebar)));
  if (shows_empty_page(p.list_stack)) {
    wanted = std::max(wanted, natural_height(p.list_side, gtk_widget_get_width(p.list_side)));
  }
  return std::min(wanted, std::max(current, height - READER_KEEPS));
}

// Until the user drags it (now or in an earlier run), the sidebar is as wide as its content
// asks, the own address included (whose label caps what it asks for); that content changes
// after the start, when the address is loaded.
void fit_sidebar(Layout& layout) {
  GtkPaned* outer = layout.panes.outer;
  GtkWidget* sidebar = gtk_paned_get_start_child(outer);
  if (layout.chosen || sidebar == nullptr || !gtk_widget_get_mapped(sidebar)) {
    return;
  }
  gboolean set = FALSE;
  g_object_get(outer, "position-set", &set, nullptr);
  if (set != FALSE && gtk_paned_get_position(outer) != layout.fitted) {
    layout.chosen = true;
    return;
  }
  int natural = 0;
  gtk_widget_measure(sidebar, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
  if (natural == layout.fitted) {
    return;
  }
  g_object_set_data(G_OBJECT(outer), FITTING_SIDEBAR, GINT_TO_POINTER(1));
  gtk_paned_set_position(outer, natural);
  g_object_set_data(G_OBJECT(outer), FITTING_SIDEBAR, nullptr);
  layout.fitted = gtk_paned_get_position(outer);
}

void check(Layout& layout) {
  fit_sidebar(layout);
  const Panes& p = layout.panes;
  if (p.mail == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(p.mail)) ||
      gtk_widget_get_height(GTK_WIDGET(p.mail)) == 0) {
    return;
  }
  const int current = gtk_paned_get_position(p.mail);
  const int wanted = wanted_position(layout, current);
  layout.placed = true;
  if (wanted != current) {
    gtk_paned_set_position(p.mail, wanted);
    gtk_paned_set_position(p.sidebar, wanted);
  }
}

}  // namespace

void start_pane_layout(GtkWindow* window, const Panes& panes) {
  auto layout = std::make_shared<Layout>(Layout{panes});
  sig::connect(window, "destroy", [layout](GtkWidget*) { layout->closed = true; });

  if (panes.mail != nullptr) {
    follow(panes.sidebar, panes.mail, layout);
    follow(panes.mail, panes.sidebar, layout);
  }

  // Cheap (two measures) and needed whenever the mail page's content or size changes, which
  // no single signal tells; so it looks again a few times a second.
  sig::every(LAYOUT_CHECK_MS, [layout] {
    if (layout->closed) {
      return false;
    }
    check(*layout);
    return true;
  });
}

}  // namespace view
