/*
 * Builds small widgets and strings through the view helpers and checks them by reading back what
 * GTK and libadwaita report, with no window or model involved. The helpers that take style words
 * or text are driven by tables of cases, each failure printing the input that caused it. Style
 * classes are compared as whole sets, so an extra class fails a case just as a missing one does.
 */
#include "builders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gobject_ref.hpp"
#include "gui_support.hpp"

namespace gui_test {
namespace {

// Takes its argument by value, so the caller's list keeps its order. Sorting both sides makes
// class order irrelevant, but duplicates stay: a class listed twice does not equal one listed
// once.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// One word may give several classes, and words add up: "caption numeric" gives caption and
// dim-label from the first word and numeric from the second. Runs of whitespace, leading or
// trailing, give no empty class.
TEST(Builders, LabelWordsBecomeStyleClasses) {
  struct Case {
    const char* classes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"dim", {"dim-label"}},
      {"mono", {"monospace"}},
      {"title", {"title-1"}},
      {"subtitle", {"title-4"}},
      {"caption", {"caption", "dim-label"}},
      {"heading", {"heading"}},
      {"numeric", {"numeric"}},
      {"caption numeric", {"caption", "dim-label", "numeric"}},
      {"mono subtitle", {"monospace", "title-4"}},
      {"  mono\tdim\n", {"dim-label", "monospace"}},
      {"mono\u2003dim", {"dim-label", "monospace"}},  // an em space separates words too
      {"error", {"error"}},
  };
  for (const Case& c : cases) {
    view::Ref<GtkWidget> label(view::label("text", c.classes));
    EXPECT_EQ(sorted(classes(label)), sorted(c.expected)) << '"' << c.classes << '"';
    // GTK centres label text at 0.5 by default, so 0 shows that the builder set the alignment
    // itself.
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(label.get())), 0.0F);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label.get())), "text");
  }
}

// An unknown style such as "loud" is no error: like the empty one, it leaves the button without
// added classes.
TEST(Builders, ButtonStylesAddTheirClasses) {
  struct Case {
    const char* style;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"pill", {"pill", "suggested-action"}},
      {"quiet", {"flat"}},
      {"accent", {"suggested-action"}},
      {"danger", {"destructive-action"}},
      {"", {}},
      {"loud", {}},
  };
  for (const Case& c : cases) {
    view::Ref<GtkWidget> button(view::icon_label_button("user-trash-symbolic", "Delete", c.style));
    EXPECT_EQ(sorted(classes(button)), sorted(c.expected)) << '"' << c.style << '"';
    GtkWidget* content = gtk_button_get_child(GTK_BUTTON(button.get()));
    // Stops here on another kind of child, since the casts and getters below need this type.
    ASSERT_TRUE(ADW_IS_BUTTON_CONTENT(content));
    EXPECT_STREQ(adw_button_content_get_icon_name(ADW_BUTTON_CONTENT(content)), "user-trash-symbolic");
    EXPECT_STREQ(adw_button_content_get_label(ADW_BUTTON_CONTENT(content)), "Delete");
  }
}

TEST(Builders, NavRowHoldsIconTitleAndAHiddenCount) {
  const view::NavRow nav = view::nav_row("folder-download-symbolic", "Inbox");
  // The row is in no list, and its children live only as long as it does, so this reference must
  // outlast the checks on them.
  view::Ref<GtkWidget> row(nav.row);
  GtkWidget* box = gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row.get()));
  ASSERT_TRUE(GTK_IS_BOX(box));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 12);
  EXPECT_EQ(gtk_widget_get_margin_top(box), 6);
  EXPECT_EQ(gtk_widget_get_margin_bottom(box), 6);
  EXPECT_EQ(gtk_widget_get_margin_start(box), 6);
  EXPECT_EQ(gtk_widget_get_margin_end(box), 6);
  GtkWidget* icon = gtk_widget_get_first_child(box);
  ASSERT_TRUE(GTK_IS_IMAGE(icon));
  EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(icon)), "folder-download-symbolic");
  GtkWidget* title = gtk_widget_get_next_sibling(icon);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), "Inbox");
  EXPECT_TRUE(gtk_widget_get_hexpand(title));
  // Compares pointers: the count handed back is the very label inside the row, so changing it
  // changes what the row shows.
  EXPECT_EQ(gtk_widget_get_next_sibling(title), nav.count);
  EXPECT_FALSE(visible(nav.count));
  EXPECT_EQ(sorted(classes(nav.count)), sorted({"caption", "dim-label", "numeric"}));
}

// Input is taken as plain text, never as ready markup: "&amp;" becomes "&amp;amp;", so text must
// be escaped exactly once.
TEST(Builders, EscapeReplacesMarkupCharacters) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, ünïcode", "plain text, ünïcode"},
      {"a & b", "a &amp; b"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"it's \"quoted\"", "it&apos;s &quot;quoted&quot;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view::escape(c.text), c.escaped) << c.text;
  }
}

TEST(Builders, BufferTextIsTheWholeVisibleText) {
  view::Ref<GtkTextBuffer> buffer(gtk_text_buffer_new(nullptr));
  EXPECT_EQ(view::buffer_text(buffer), "");
  gtk_text_buffer_set_text(buffer, "first line\nsecond ", -1);
  GtkTextTag* hidden = gtk_text_buffer_create_tag(buffer, nullptr, "invisible", TRUE, nullptr);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert_with_tags(buffer, &end, "not shown", -1, hidden, nullptr);
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Text inserted where a tag ends does not take on that tag, so "line" stays visible and joins
  // "second " across the hidden stretch.
  gtk_text_buffer_insert(buffer, &end, "line", -1);
  EXPECT_EQ(view::buffer_text(buffer), "first line\nsecond line");
}

}  // namespace
}  // namespace gui_test
