/*
 * Exercises the view::compat wrappers directly, with no app model involved: an alert dialog, a
 * spin row and a toolbar view are built from plain arguments and read back through getters. The
 * tests that need a window present the root from init_root, run the main loop with iterate or
 * iterate_until so that mapping and layout can happen, and destroy the root at the end. Signal
 * results land in local vectors captured by reference, which have to outlive the emissions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adw_compat.hpp"
#include "gobject_ref.hpp"
#include "gui_support.hpp"

namespace gui_test {
namespace {

namespace compat = view::compat;

TEST(Compat, AlertDialogKeepsResponsesAndReportsTheAnswer) {
  view::Ref<GtkWindow> parent(view::init_root());
  gtk_window_present(parent);
  view::Ref<GtkWidget> dialog(compat::alert_new(parent, "Rotate the identity?", "The index never moves back."));
  compat::alert_add_response(dialog, "cancel", "Cancel", ADW_RESPONSE_DEFAULT);
  compat::alert_add_response(dialog, "rotate", "Rotate", ADW_RESPONSE_DESTRUCTIVE);
  compat::alert_set_default_response(dialog, "cancel");
  compat::alert_set_close_response(dialog, "cancel");
  std::vector<std::string> answers;
  sig::connect(dialog, "response", [&answers](GtkWidget*, const char* id) { answers.emplace_back(id); });

  EXPECT_STREQ(compat::alert_heading(dialog), "Rotate the identity?");
  EXPECT_STREQ(compat::alert_body(dialog), "The index never moves back.");
  EXPECT_TRUE(compat::alert_has_response(dialog, "rotate"));
  EXPECT_FALSE(compat::alert_has_response(dialog, "everywhere"));
  EXPECT_STREQ(compat::alert_response_label(dialog, "rotate"), "Rotate");
  EXPECT_EQ(compat::alert_response_appearance(dialog, "rotate"), ADW_RESPONSE_DESTRUCTIVE);
  EXPECT_EQ(compat::alert_response_appearance(dialog, "cancel"), ADW_RESPONSE_DEFAULT);
  EXPECT_STREQ(compat::alert_default_response(dialog), "cancel");
  EXPECT_STREQ(compat::alert_close_response(dialog), "cancel");

  compat::alert_present(dialog, parent);
  iterate();
  EXPECT_TRUE(visible(dialog));
  // Emitting the signal by name checks the connected handler apart from the dialog's buttons. The
  // answers are compared before the close, so nothing the close emits can affect them.
  g_signal_emit_by_name(dialog, "response", "rotate");
  EXPECT_EQ(answers, std::vector<std::string>{"rotate"});
  compat::alert_close(dialog);
  iterate();
  EXPECT_FALSE(visible(dialog));
  // A second close of a closed dialog is harmless.
  compat::alert_close(dialog);
  iterate();
  gtk_window_destroy(parent);
}

TEST(Compat, SpinRowClampsToItsRangeAndReportsEveryValue) {
  view::Ref<GtkWidget> row(compat::spin_row_new("Timeout", "Seconds before a network call gives up", 1, 600, 1));
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.get())), "Timeout");
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row.get())), "Seconds before a network call gives up");
  std::vector<double> seen;
  compat::spin_row_on_value(row, [&seen](double value) { seen.push_back(value); });
  struct Case {
    double set;
    double kept;
  };
  // The range is 1 to 600, so 0 and -5 are raised to 1, 601 is lowered to 600, and 30 and 45 pass
  // unchanged. Neighbouring cases keep different values, so each set is a real change.
  const Case cases[] = {{30, 30}, {45, 45}, {0, 1}, {601, 600}, {-5, 1}};
  for (const Case& c : cases) {
    compat::spin_row_set_value(row, c.set);
    EXPECT_EQ(compat::spin_row_value(row), c.kept) << c.set;
  }
  // The callback gets the clamped value, not the requested one, and runs once per set.
  EXPECT_EQ(seen, (std::vector<double>{30, 45, 1, 600, 1}));
}

TEST(Compat, ToolbarViewHoldsContentAboveTheBottomBar) {
  view::Ref<GtkWindow> window(view::init_root());
  GtkWidget* content = gtk_label_new("content");
  GtkWidget* bar = gtk_label_new("bar");
  GtkWidget* toolbar = compat::toolbar_view_new(content, bar);
  gtk_window_set_child(window, toolbar);
  gtk_window_present(window);
  // Heights stay 0 until layout has run in the main loop, so the position checks have to wait for
  // it.
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_height(bar) > 0; }));
  graphene_point_t top{};
  graphene_point_t in_toolbar{};
  ASSERT_TRUE(gtk_widget_compute_point(bar, toolbar, &top, &in_toolbar));
  // The bar's top left corner (0, 0) is mapped into toolbar coordinates, so a positive y means
  // there is space above the bar.
  EXPECT_GT(in_toolbar.y, 0.0F);
  EXPECT_GT(gtk_widget_get_height(content), gtk_widget_get_height(bar));
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace gui_test
