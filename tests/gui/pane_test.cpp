#include <gtest/gtest.h>

#include <string_view>

#include "gui_support.hpp"
#include "pane_layout.hpp"

namespace gui_test {
namespace {

struct Panes {
  GtkPaned* outer;
  GtkPaned* sidebar;
  GtkPaned* mail;
};

Panes panes_of(const view::TessaryWidgets& w) {
  GtkPaned* outer = GTK_PANED(gtk_window_get_child(w.window));
  return {outer, GTK_PANED(gtk_paned_get_start_child(outer)), GTK_PANED(gtk_widget_get_parent(w.list_side.get()))};
}

int height_of(gpointer widget) { return gtk_widget_get_height(GTK_WIDGET(widget)); }

// The mail list has a height only while the mail page shows.
void show_mail(Frame& f) {
  app::Tessary model;
  model.page = app::Page::Mail;
  f.render(model);
}

int natural_width(GtkWidget* widget) {
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
  return natural;
}

TEST(PaneLayout, SidebarFitsItsNavigationAndCannotBeDraggedNarrower) {
  Frame f;
  show_mail(f);
  const Panes p = panes_of(f.w);
  GtkWidget* navigation = gtk_paned_get_start_child(p.sidebar);
  ASSERT_TRUE(iterate_until([&] { return gtk_paned_get_position(p.outer) >= natural_width(navigation); }));
  // A count that grows the row widens the sidebar with it.
  app::Tessary model;
  model.page = app::Page::Mail;
  std::vector<ops::Row> rows;
  for (int i = 0; i < 88888; i += 1000) {
    rows.push_back(row(true, std::to_string(i)));
  }
  model.lists[1] = std::move(rows);
  f.render(model);
  ASSERT_TRUE(iterate_until([&] { return gtk_paned_get_position(p.outer) >= natural_width(navigation); }));
  // Dragged narrower than the rows, it stays as wide as they need.
  gtk_paned_set_position(p.outer, 20);
  iterate_for(std::chrono::milliseconds(50));
  EXPECT_GE(gtk_paned_get_position(p.outer), natural_width(navigation));
}

TEST(PaneLayout, AnEmptyFoldersPageIsNeverCutByTheReader) {
  Frame f;
  show_mail(f);
  const Panes p = panes_of(f.w);
  ASSERT_STREQ(gtk_stack_get_visible_child_name(f.w.list_stack), "empty");
  ASSERT_TRUE(iterate_until([&] { return height_of(f.w.list_side) > 0; }));
  const auto whole = [&] {
    int natural = 0;
    gtk_widget_measure(f.w.list_side, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(f.w.list_side), nullptr, &natural,
                       nullptr, nullptr);
    return height_of(f.w.list_side) >= natural && gtk_paned_get_position(p.mail) == gtk_paned_get_position(p.sidebar);
  };
  ASSERT_TRUE(iterate_until(whole));
  // Dragged up over it, the divider comes back down below the page.
  gtk_paned_set_position(p.mail, 40);
  iterate();
  ASSERT_TRUE(iterate_until(whole));
}

TEST(PaneLayout, DividersOfSidebarAndMailListMoveTogether) {
  Frame f;
  show_mail(f);
  const Panes p = panes_of(f.w);
  ASSERT_TRUE(iterate_until([&] { return height_of(f.w.list_side) > 0; }));
  // The layout has placed the dividers once; from then on they are the user's.
  iterate_for(std::chrono::milliseconds(3 * view::LAYOUT_CHECK_MS));
  // Both are far above the navigation's own height, so neither pane clamps them.
  gtk_paned_set_position(p.sidebar, 480);
  iterate();
  EXPECT_EQ(gtk_paned_get_position(p.mail), 480);
  gtk_paned_set_position(p.mail, 440);
  iterate();
  EXPECT_EQ(gtk_paned_get_position(p.sidebar), 440);
}

// Counts the toolkit's complaints that a widget was drawn before it was laid out; such a
// widget shows blank on screen until something else happens to lay it out again.
struct UnallocatedDraws {
  static inline int count = 0;
  UnallocatedDraws() {
    count = 0;
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
          for (gsize i = 0; i < n; ++i) {
            if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0 &&
                std::string_view(static_cast<const char*>(fields[i].value)).find("without a current allocation") !=
                    std::string_view::npos) {
              ++count;
              return G_LOG_WRITER_HANDLED;
            }
          }
          return g_log_writer_default(level, fields, n, nullptr);
        },
        nullptr, nullptr);
  }
};

// Draws the window the way the screen would at its next frame.
void draw(GtkWindow* window) {
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), gtk_widget_get_width(GTK_WIDGET(window)),
                         gtk_widget_get_height(GTK_WIDGET(window)));
  if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) {
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
}

TEST(PaneLayout, ADividerMovedWhileLayingOutLeavesBothPanesDrawn) {
  static UnallocatedDraws complaints;
  Frame f;
  app::Tessary model;
  model.page = app::Page::Mail;
  f.render(model);
  const Panes p = panes_of(f.w);
  ASSERT_TRUE(iterate_until([&] { return gtk_paned_get_position(p.outer) > 1; }));
  iterate_for(std::chrono::milliseconds(100));
  UnallocatedDraws::count = 0;
  // A fetch shows Cancel in the status bar, which takes height from the mail pane as it is
  // laid out; its divider moves then, and the sidebar's follows.
  for (const bool fetching : {true, false, true}) {
    model.busy = fetching ? std::optional<std::string>("fetching") : std::nullopt;
    f.render(model);
    iterate_for(std::chrono::milliseconds(100));
    draw(f.w.window);
    EXPECT_EQ(UnallocatedDraws::count, 0) << fetching;
    EXPECT_EQ(gtk_paned_get_position(p.sidebar), gtk_paned_get_position(p.mail)) << fetching;
  }
}

}  // namespace
}  // namespace gui_test
