#pragma once

#include <adwaita.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "builders.hpp"
#include "gui_support.hpp"
#include "mail_list.hpp"

// Reading the rebuilt lists and action bars of the mail, compose and contacts pages.
namespace gui_test {

inline std::vector<GtkWidget*> children(gpointer parent) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(parent)); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    out.push_back(child);
  }
  return out;
}

// The texts of the labels below `widget` that carry `css_class`, in tree order.
inline void labels_with(GtkWidget* widget, const char* css_class, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget) && gtk_widget_has_css_class(widget, css_class)) {
    out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  }
  for (GtkWidget* child : children(widget)) {
    labels_with(child, css_class, out);
  }
}
inline std::vector<std::string> labels_with(gpointer widget, const char* css_class) {
  std::vector<std::string> out;
  labels_with(GTK_WIDGET(widget), css_class, out);
  return out;
}

// What a child of an action bar says: a button's label, or a label's text.
inline std::string caption_of(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget)) {
    GtkWidget* child = gtk_button_get_child(GTK_BUTTON(widget));
    if (ADW_IS_BUTTON_CONTENT(child)) {
      return adw_button_content_get_label(ADW_BUTTON_CONTENT(child));
    }
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    return text != nullptr ? text : "";
  }
  return GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "?";
}

inline std::vector<std::string> captions(gpointer box) {
  std::vector<std::string> out;
  for (GtkWidget* child : children(box)) {
    out.push_back(caption_of(child));
  }
  return out;
}

inline GtkWidget* child_saying(gpointer box, const std::string& text) {
  for (GtkWidget* child : children(box)) {
    if (caption_of(child) == text) {
      return child;
    }
  }
  return nullptr;
}

// Types `text` at the end of an editable, as one keystroke would.
inline void type_at_end(gpointer editable, const char* text) {
  int position = -1;
  gtk_editable_insert_text(GTK_EDITABLE(editable), text, -1, &position);
}

inline void click(gpointer button) { g_signal_emit_by_name(button, "clicked"); }

inline void activate_row(GtkListBox* list, int index) {
  g_signal_emit_by_name(list, "row-activated", gtk_list_box_get_row_at_index(list, index));
}

// The first button below `root` that says `text`, searching depth first.
inline GtkWidget* button_below(GtkWidget* root, const std::string& text) {
  for (GtkWidget* child : children(root)) {
    if (GTK_IS_BUTTON(child) && caption_of(child) == text) {
      return child;
    }
    if (GtkWidget* found = button_below(child, text)) {
      return found;
    }
  }
  return nullptr;
}

inline int row_count(GtkListBox* list) { return static_cast<int>(children(list).size()); }

// The mail list is a list view: it counts its items, and only those on screen have rows.
inline int row_count(GtkListView* list) {
  return static_cast<int>(g_list_model_get_n_items(G_LIST_MODEL(gtk_list_view_get_model(list))));
}
inline void activate_row(GtkListView* list, int index) {
  g_signal_emit_by_name(list, "activate", static_cast<guint>(index));
}
// The row drawn for item `index`, once the list has laid it out; null if it never is.
inline GtkWidget* mail_row(const view::TessaryWidgets& w, int index) {
  GtkWidget* row = nullptr;
  iterate_until([&] { return (row = view::mail_row_widget(w, static_cast<guint>(index))) != nullptr; });
  return row;
}

// The one message sent, when it is exactly one of type M.
template <class M>
std::optional<M> only(const std::vector<app::Message>& sent) {
  if (sent.size() != 1 || !std::holds_alternative<M>(sent[0])) {
    return std::nullopt;
  }
  return std::get<M>(sent[0]);
}

}  // namespace gui_test
