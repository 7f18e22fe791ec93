/*
 * Creates and dresses small GTK widgets, and converts text between GLib's allocated strings and
 * std::string. A label's class list is split into words, and each word is turned into one or more
 * CSS classes; button styles are mapped to CSS classes as well. The functions keep no state, and
 * the widgets they return still have to be placed in a parent.
 */
#include "builders.hpp"

#include <adwaita.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace view {
namespace {

// Words of `text` between runs of Unicode white space.
std::vector<std::string> words(std::string_view text) {
  // The view need not end in a null byte, so its length is passed. The copy is terminated and has
  // broken bytes replaced, which the character steps below rely on.
  char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::vector<std::string> out;
  std::string word;
  for (const char* at = valid; *at != '\0'; at = g_utf8_next_char(at)) {
    const char* next = g_utf8_next_char(at);
    if (!g_unichar_isspace(g_utf8_get_char(at))) {
      word.append(at, next);
    } else if (!word.empty()) {
      // The exchange leaves `word` empty, so a run of spaces adds nothing more: "caption  numeric"
      // gives two words, not three.
      out.push_back(std::exchange(word, {}));
    }
  }
  // A last word with no space after it is still pending when the loop ends.
  if (!word.empty()) {
    out.push_back(std::move(word));
  }
  g_free(valid);
  return out;
}

void add_classes(GtkWidget* widget, std::initializer_list<const char*> classes) {
  for (const char* name : classes) {
    gtk_widget_add_css_class(widget, name);
  }
}

void add_word_classes(GtkWidget* widget, const std::string& word) {
  if (word == "dim") {
    add_classes(widget, {"dim-label"});
  } else if (word == "mono") {
    add_classes(widget, {"monospace"});
  } else if (word == "title") {
    add_classes(widget, {"title-1"});
  } else if (word == "subtitle") {
    add_classes(widget, {"title-4"});
  } else if (word == "caption") {
    add_classes(widget, {"caption", "dim-label"});
  } else {
    // "heading" and "numeric" are the toolkit's own class names already.
    gtk_widget_add_css_class(widget, word.c_str());
  }
}

}  // namespace

GtkWidget* label(const std::string& text, std::string_view classes) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(widget), 0.0F);
  for (const std::string& word : words(classes)) {
    add_word_classes(widget, word);
  }
  return widget;
}

// The style is compared as a whole, not split as label does with its classes: "pill danger"
// matches no branch and gives a plain button.
GtkWidget* icon_label_button(const char* icon, const char* text, std::string_view style) {
  GtkWidget* content = adw_button_content_new();
  adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), icon);
  adw_button_content_set_label(ADW_BUTTON_CONTENT(content), text);
  GtkWidget* button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), content);
  if (style == "pill") {
    add_classes(button, {"pill", "suggested-action"});
  } else if (style == "quiet") {
    add_classes(button, {"flat"});
  } else if (style == "accent") {
    add_classes(button, {"suggested-action"});
  } else if (style == "danger") {
    add_classes(button, {"destructive-action"});
  }
  return button;
}

// The count label is handed back beside the row because it starts empty and hidden; the caller has
// to set its text and also make it visible.
NavRow nav_row(const char* icon, const char* title) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);
  gtk_widget_set_margin_start(box, 6);
  gtk_widget_set_margin_end(box, 6);
  gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(icon));
  GtkWidget* name = gtk_label_new(title);
  gtk_label_set_xalign(GTK_LABEL(name), 0.0F);
  gtk_widget_set_hexpand(name, TRUE);
  gtk_box_append(GTK_BOX(box), name);
  GtkWidget* count = label("", "caption numeric");
  gtk_widget_set_visible(count, FALSE);
  gtk_box_append(GTK_BOX(box), count);
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
  return {row, count};
}

std::string escape(std::string_view text) {
  // GLib allocates the escaped text, so it is copied into the string and then freed here.
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

std::string buffer_text(GtkTextBuffer* buffer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

void name_icon_button(GtkWidget* button, const char* text) {
  gtk_widget_set_tooltip_text(button, text);
  // The property list is variadic, and -1 marks its end.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
}

}  // namespace view
