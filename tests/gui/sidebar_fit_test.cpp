#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_support.hpp"
#include "operations.hpp"

// The common start: a data folder that already holds an account. Whatever the window's size,
// the sidebar's rows are drawn whole and an empty folder's page is not cut by the reader.
namespace gui_test {
namespace {

// Each label drawn narrower than it needs, by its text; empty when every one is whole.
std::vector<std::string> cut_labels(GtkWidget* root) {
  std::vector<std::string> cut;
  for (GtkWidget* label : find_all(root, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_is_drawable(w); })) {
    int natural = 0;
    gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
    const bool ellipsized = pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))) != FALSE;
    if (gtk_widget_get_width(label) < natural || ellipsized) {
      cut.push_back(std::string(gtk_label_get_text(GTK_LABEL(label))) + " (" +
                    std::to_string(gtk_widget_get_width(label)) + " of " + std::to_string(natural) + " px)");
    }
  }
  return cut;
}

int natural_height(GtkWidget* widget) {
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(widget), nullptr, &natural, nullptr,
                     nullptr);
  return natural;
}

struct Size {
  int width;
  int height;
};

class SidebarFits : public testing::TestWithParam<Size> {};

TEST_P(SidebarFits, OnTheSecondStart) {
  const Size size = GetParam();
  Running r;
  ASSERT_NO_FATAL_FAILURE(prepare_account(r.dir.path()));
  r.start();
  ASSERT_TRUE(r.first_load.has_value());
  view::spawn_op(r.runtime, r.model, std::move(*r.first_load));
  gtk_window_set_default_size(r.w().window, size.width, size.height);
  ASSERT_TRUE(iterate_until([&] { return r.model.snapshot.has_value() && !r.model.busy; }));
  // The window takes its new size at its next frames; its own frame's border is inside it.
  const auto sized = [&](int now, int wanted) { return now <= wanted && now >= wanted - 16; };
  ASSERT_TRUE(iterate_until([&] {
    GtkWidget* window = GTK_WIDGET(r.w().window.get());
    return sized(gtk_widget_get_width(window), size.width) && sized(gtk_widget_get_height(window), size.height);
  })) << gtk_widget_get_width(GTK_WIDGET(r.w().window.get()))
      << "x" << gtk_widget_get_height(GTK_WIDGET(r.w().window.get()));
  iterate_for(std::chrono::milliseconds(500));
  ASSERT_EQ(visible_page(r.w()), "mail");
  ASSERT_TRUE(visible(r.w().sidebar));

  EXPECT_EQ(cut_labels(GTK_WIDGET(r.w().folder_list.get())), std::vector<std::string>{});
  EXPECT_EQ(cut_labels(GTK_WIDGET(r.w().settings_list.get())), std::vector<std::string>{});
  EXPECT_EQ(cut_labels(GTK_WIDGET(r.w().own_address_label.get())), std::vector<std::string>{});

  // The empty Inbox's page, whole above the reader; the two dividers level.
  ASSERT_STREQ(gtk_stack_get_visible_child_name(r.w().list_stack), "empty");
  GtkWidget* empty = r.w().empty_page;
  EXPECT_GE(gtk_widget_get_height(empty), natural_height(empty)) << size.width << "x" << size.height;
  GtkPaned* mail = GTK_PANED(gtk_widget_get_parent(r.w().list_side.get()));
  EXPECT_EQ(gtk_paned_get_position(mail), gtk_paned_get_position(r.w().sidebar));

  // Settings, another page beside the same sidebar, keeps it whole too.
  activate_row(r.w().settings_list, 0);
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "settings" && !r.model.busy; }));
  iterate_for(std::chrono::milliseconds(200));
  EXPECT_EQ(cut_labels(GTK_WIDGET(r.w().folder_list.get())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, SidebarFits, testing::Values(Size{1080, 640}, Size{1024, 768}, Size{800, 600}),
                         [](const testing::TestParamInfo<Size>& size) {
                           return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
                         });

}  // namespace
}  // namespace gui_test
