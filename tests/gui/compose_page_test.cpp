/*
 * Checks the compose page in both directions: a model rendered into widgets, and edits and clicks
 * turned into messages. A test renders an app::Tessary through Frame, reads or works the widgets,
 * and takes the resulting messages with f.sent(). Nothing applies those messages to the model, so
 * the tests change it by hand before the next render. A bare f.sent() before an action drops what
 * was queued earlier, so that the following check sees that action alone.
 */
#include "compose_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_support.hpp"
#include "widget_find.hpp"

namespace gui_test {
namespace {

using app::Page;
namespace msg = app::msg;

// Gives a model with the composer open on a new mail; the nullopt at the end means it is not a
// reply. compose_fresh tells the next render to load the fields, and that render clears it, so it
// works for one render only.
app::Tessary composing(std::vector<std::string> headers) {
  app::Tessary model;
  model.page = Page::Mail;
  model.compose = app::Compose{"bob@mail.example", "Lunch", "See you.", std::move(headers), std::nullopt};
  model.compose_fresh = true;
  return model;
}

// A header row's child holds the entry first and the remove button last, and both this helper and
// trash_of rely on that order. The index must name an existing row, because the list box returns
// null past its end.
GtkWidget* entry_of(GtkListBox* list, int index) {
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, index);
  return gtk_widget_get_first_child(gtk_list_box_row_get_child(row));
}

GtkWidget* trash_of(GtkListBox* list, int index) {
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, index);
  return gtk_widget_get_last_child(gtk_list_box_row_get_child(row));
}

// GTK returns null when there is no tooltip, and a std::string must not be built from null. The
// empty string lets unmarked entries be compared with "" in the case table.
std::string tooltip(GtkWidget* widget) {
  const char* text = gtk_widget_get_tooltip_text(widget);
  return text != nullptr ? text : "";
}

std::string editable_text(gpointer editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

// The focus inside a GtkEntry sits on its inner text widget, not on the entry, so descendants have
// to count as well.
bool focus_in(const Frame& f, GtkWidget* widget) {
  GtkWidget* focus = gtk_window_get_focus(f.w.window);
  return focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

GtkWidget* add_header_button(const Frame& f) {
  return button_named(gtk_stack_get_child_by_name(f.w.pages, "compose"), "+ header");
}

TEST(Composer, HeaderLinesAreMarkedAsTyped) {
  struct Case {
    const char* text;
    const char* error;  // empty: not marked
  };
  // Blank lines are not marked, so a row that was just added does not start out in error. SUBJECT
  // shows that a reserved key is refused in capitals too, and is quoted back as it was typed.
  const Case cases[] = {
      {"no colon here", "a header is `Key: value` — the colon is missing"},
      {"SUBJECT: hi", "SUBJECT is attached by the client and cannot be set"},
      {"bad key!: v", "keys are 1-64 characters of letters, digits and dashes"},
      {"X-Mood: fine", ""},
      {"", ""},
      {"   ", ""},
  };
  Frame f;
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    lines.emplace_back(c.text);
  }
  app::Tessary model = composing(lines);
  f.render(model);
  // This has to stop the test on a mismatch, since entry_of would otherwise work on a missing row.
  ASSERT_EQ(row_count(f.w.compose_headers), static_cast<int>(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) {
    GtkWidget* entry = entry_of(f.w.compose_headers, static_cast<int>(i));
    EXPECT_EQ(editable_text(entry), cases[i].text);
    EXPECT_EQ(has_class(entry, "error"), *cases[i].error != '\0') << cases[i].text;
    EXPECT_EQ(tooltip(entry), cases[i].error) << cases[i].text;
  }

  // Typing follows the same rules keystroke by keystroke, in place.
  GtkWidget* row = GTK_WIDGET(gtk_list_box_get_row_at_index(f.w.compose_headers, 0));
  GtkWidget* entry = entry_of(f.w.compose_headers, 0);
  gtk_editable_set_text(GTK_EDITABLE(entry), "X-Note");
  // Setting the text counts as an edit too, so its message is taken here and only the typed colon
  // is examined next.
  f.sent();
  // The colon turns "X-Note" into "X-Note:", a valid key with an empty value. The mark has to go
  // at once, as no render happens in between.
  type_at_end(entry, ":");
  EXPECT_FALSE(has_class(entry, "error"));
  EXPECT_EQ(tooltip(entry), "");
  const auto changed = only<msg::ComposeHeaderChanged>(f.sent());
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->index, 0U);
  EXPECT_EQ(changed->text, "X-Note:");

  gtk_editable_set_text(GTK_EDITABLE(entry), "X-Note");
  EXPECT_TRUE(has_class(entry, "error"));
  EXPECT_EQ(tooltip(entry), "a header is `Key: value` — the colon is missing");

  model.compose->headers[0] = "X-Note";
  f.render(model);
  // The same row pointer shows that a render with an unchanged header count reuses the rows.
  // Rebuilding them would take the focus and caret away from someone typing.
  EXPECT_EQ(GTK_WIDGET(gtk_list_box_get_row_at_index(f.w.compose_headers, 0)), row);
}

TEST(Composer, AddedHeaderRowTakesTheFocus) {
  Frame f;
  app::Tessary model = composing({});
  f.render(model);
  EXPECT_EQ(visible_page(f.w), "compose");
  f.sent();
  click(add_header_button(f));
  EXPECT_TRUE(only<msg::ComposeHeaderAdded>(f.sent()));

  // The click only sends a message, so the header is added to the model by hand. Two rounds cover
  // growing from no rows and from one: the focus must be on index 0 at count 1 and on index 1 at
  // count 2.
  for (int count = 1; count <= 2; ++count) {
    model.compose->headers.emplace_back();
    f.render(model);
    ASSERT_EQ(row_count(f.w.compose_headers), count);
    EXPECT_TRUE(focus_in(f, entry_of(f.w.compose_headers, count - 1))) << count;
    EXPECT_EQ(editable_text(entry_of(f.w.compose_headers, count - 1)), "");
  }
}

TEST(Composer, RemovingAHeaderRenumbersTheRows) {
  Frame f;
  app::Tessary model = composing({"A: 1", "B: 2", "C: 3"});
  f.render(model);
  f.sent();
  click(trash_of(f.w.compose_headers, 0));
  const auto removed = only<msg::ComposeHeaderRemoved>(f.sent());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->index, 0U);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(trash_of(f.w.compose_headers, 0)), "Remove this header");

  // Dropping "A: 1" moves "B: 2" from index 1 to 0 and "C: 3" from 2 to 1.
  model.compose->headers.erase(model.compose->headers.begin());
  f.render(model);
  ASSERT_EQ(row_count(f.w.compose_headers), 2);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(editable_text(entry_of(f.w.compose_headers, static_cast<int>(i))), model.compose->headers[i]);
    // The button must report the row's present position. An index remembered from before the
    // removal would make the app remove the wrong header. The model stays as it is during the
    // loop, so both rows remain.
    click(trash_of(f.w.compose_headers, static_cast<int>(i)));
    const auto now = only<msg::ComposeHeaderRemoved>(f.sent());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->index, i);
  }

  model.compose.reset();
  f.render(model);
  EXPECT_EQ(row_count(f.w.compose_headers), 0);
}

TEST(Composer, FieldsLoadOnlyWhenFresh) {
  Frame f;
  app::Tessary model = composing({"A: 1"});
  f.render(model);
  // The render takes the flag down itself, so later renders of the same model leave the fields
  // alone.
  EXPECT_FALSE(model.compose_fresh);
  EXPECT_EQ(editable_text(f.w.compose_to), "bob@mail.example");
  EXPECT_EQ(editable_text(f.w.compose_subject), "Lunch");
  EXPECT_EQ(view::buffer_text(f.w.compose_body), "See you.");

  // Typed text the model has not heard of yet stays put.
  f.sent();
  type_at_end(f.w.compose_to, "x");
  const auto to = only<msg::ComposeToChanged>(f.sent());
  ASSERT_TRUE(to);
  EXPECT_EQ(to->text, "bob@mail.examplex");
  f.render(model);
  EXPECT_EQ(editable_text(f.w.compose_to), "bob@mail.examplex");

  type_at_end(f.w.compose_subject, "!");
  const auto subject = only<msg::ComposeSubjectChanged>(f.sent());
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->text, "Lunch!");
  GtkTextIter end;
  // The iterator is fetched right before the insert because a change to the buffer invalidates
  // older ones. The length of 1 is in bytes.
  gtk_text_buffer_get_end_iter(f.w.compose_body, &end);
  gtk_text_buffer_insert(f.w.compose_body, &end, "!", 1);
  const auto body = only<msg::ComposeBodyChanged>(f.sent());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, "See you.!");

  // A new composer replaces every field even with the same header count.
  model = composing({"B: 2"});
  model.compose->to = "dave@mail.example";
  // Empty texts have to be written as well, or the earlier "Lunch!" and "See you.!" would stay in
  // the new composer.
  model.compose->subject = "";
  model.compose->body = "";
  f.render(model);
  EXPECT_EQ(editable_text(f.w.compose_to), "dave@mail.example");
  EXPECT_EQ(editable_text(f.w.compose_subject), "");
  EXPECT_EQ(view::buffer_text(f.w.compose_body), "");
  EXPECT_EQ(editable_text(entry_of(f.w.compose_headers, 0)), "B: 2");
}

TEST(Composer, SendButtonSaysReplyForAReply) {
  Frame f;
  app::Tessary model = composing({});
  f.render(model);
  EXPECT_STREQ(adw_button_content_get_label(f.w.send_content), "Send");
  EXPECT_STREQ(adw_button_content_get_icon_name(f.w.send_content), "mail-send-symbolic");
  // The first render already cleared compose_fresh, so the label and icon have to follow
  // in_reply_to without that flag.
  model.compose->in_reply_to = std::string(64, 'a');
  f.render(model);
  EXPECT_STREQ(adw_button_content_get_label(f.w.send_content), "Reply");
  EXPECT_STREQ(adw_button_content_get_icon_name(f.w.send_content), "mail-reply-sender-symbolic");

  f.sent();
  // send_content is the label and icon inside the button, so the button is its parent. Cancel is
  // the sibling just before that button.
  click(gtk_widget_get_parent(GTK_WIDGET(f.w.send_content.get())));
  EXPECT_TRUE(only<msg::SendPressed>(f.sent()));
  click(gtk_widget_get_prev_sibling(gtk_widget_get_parent(GTK_WIDGET(f.w.send_content.get()))));
  EXPECT_TRUE(only<msg::ComposeClosed>(f.sent()));
}

}  // namespace
}  // namespace gui_test

namespace gui_test {
namespace {

TEST(Composer, PageIsBuiltFromFieldsHeadersBodyAndButtons) {
  Frame f;
  GtkWidget* page = gtk_stack_get_child_by_name(f.w.pages, "compose");
  ASSERT_NE(page, nullptr);
  // To and Subject, the text, the header rows, the buttons: the order Tab follows.
  const std::vector<GtkWidget*> parts = children(page);
  // The size is asserted first because the checks below index parts[0] to parts[3].
  ASSERT_EQ(parts.size(), 4U);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(page)), 12);
  EXPECT_TRUE(has_class(parts[0], "boxed-list"));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(f.w.compose_to.get())), parts[0]);
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f.w.compose_to.get())), "To");
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f.w.compose_subject.get())), "Subject");
  EXPECT_TRUE(has_class(parts[1], "card"));
  EXPECT_TRUE(gtk_widget_get_vexpand(parts[1]));
  // With this off, Tab moves on from the text to the next widget and does not insert a tab
  // character.
  EXPECT_FALSE(gtk_text_view_get_accepts_tab(f.w.compose_text));
  EXPECT_EQ(parts[2], GTK_WIDGET(f.w.compose_headers.get()));
  EXPECT_TRUE(has_class(parts[2], "boxed-list"));
  EXPECT_FALSE(visible(parts[2])) << "no header rows, no empty list";
  EXPECT_EQ(gtk_list_box_get_selection_mode(f.w.compose_headers), GTK_SELECTION_NONE);
  EXPECT_EQ(captions(parts[3]), (std::vector<std::string>{"+ header", "Cancel", "Send"}));
  EXPECT_TRUE(has_class(gtk_widget_get_first_child(parts[3]), "flat"));
  EXPECT_TRUE(has_class(gtk_widget_get_last_child(parts[3]), "suggested-action"));

  // Header rows are made by a render, so their look can be checked only after one that has a
  // header.
  app::Tessary model = composing({"A: 1"});
  f.render(model);
  GtkWidget* entry = entry_of(f.w.compose_headers, 0);
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entry)), "Key: value");
  GtkWidget* trash = trash_of(f.w.compose_headers, 0);
  EXPECT_TRUE(has_class(trash, "flat"));
  EXPECT_TRUE(has_class(trash, "circular"));
}

}  // namespace
}  // namespace gui_test
