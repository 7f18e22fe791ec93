#pragma once

#include <gtk/gtk.h>

#include <string>

#include "model.hpp"

// Helpers shared by the mail page and the contacts column, which take turns filling the
// reader and rebuild their lists on every render.
namespace view::reader {

inline void remove_all(GtkListBox* list) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(list))) {
    gtk_list_box_remove(list, child);
  }
}

inline void remove_all(GtkBox* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box))) {
    gtk_box_remove(box, child);
  }
}

// An empty label that takes the spare width, pushing what follows to the end of a box.
inline GtkWidget* spacer() {
  GtkWidget* label = gtk_label_new("");
  gtk_widget_set_hexpand(label, TRUE);
  return label;
}

inline const ops::Contact* selected_contact(const app::Tessary& model) { return model.selected_contact(); }

inline bool shows_card(const app::Tessary& model) { return model.shows_card(); }

}  // namespace view::reader
