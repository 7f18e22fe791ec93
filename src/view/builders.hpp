#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <utility>

// The small widget builders every page is made of, so that labels, buttons and sidebar rows
// look the same everywhere.
namespace view {

// A left-aligned label. `classes` is a list of words separated by white space, each adding
// style classes: "dim", "mono", "title", "subtitle", "caption", "heading", "numeric" stand
// for the toolkit's classes; any other word is a class of its own.
GtkWidget* label(const std::string& text, std::string_view classes = "");

// A button showing an icon and a text. `style` is "pill", "quiet", "accent", "danger" or
// anything else for a plain button.
GtkWidget* icon_label_button(const char* icon, const char* text, std::string_view style = "");

// Gives a button that shows only an icon the words both a pointer's hover and a screen reader
// need: the same text as tooltip and as accessible label.
void name_icon_button(GtkWidget* button, const char* text);

// A sidebar row: icon, title and a count label (hidden until there is something to count).
struct NavRow {
  GtkWidget* row;
  GtkWidget* count;
};
NavRow nav_row(const char* icon, const char* title);

// Text made safe for places the toolkit reads as markup.
std::string escape(std::string_view text);

// The whole text of a buffer, hidden characters left out.
std::string buffer_text(GtkTextBuffer* buffer);

}  // namespace view
