#pragma once

#include <adwaita.h>

#include <utility>

#include "signal.hpp"

// Three widgets the window uses came with libadwaita 1.4 and 1.5: the alert dialog, the spin
// row and the toolbar view. Built against an older libadwaita, this header puts an equivalent
// in their place, so nothing else in the window knows which one it got. Every widget here is
// handed out as a plain GtkWidget.
namespace view::compat {

#if ADW_CHECK_VERSION(1, 5, 0)

inline AdwAlertDialog* as_alert(GtkWidget* dialog) { return ADW_ALERT_DIALOG(dialog); }

inline GtkWidget* alert_new(GtkWindow*, const char* heading, const char* body) {
  return GTK_WIDGET(adw_alert_dialog_new(heading, body));
}
inline void alert_add_response(GtkWidget* dialog, const char* id, const char* label, AdwResponseAppearance appearance) {
  adw_alert_dialog_add_response(as_alert(dialog), id, label);
  adw_alert_dialog_set_response_appearance(as_alert(dialog), id, appearance);
}
inline void alert_set_default_response(GtkWidget* dialog, const char* id) {
  adw_alert_dialog_set_default_response(as_alert(dialog), id);
}
inline void alert_set_close_response(GtkWidget* dialog, const char* id) {
  adw_alert_dialog_set_close_response(as_alert(dialog), id);
}
inline void alert_present(GtkWidget* dialog, GtkWindow* parent) {
  adw_dialog_present(ADW_DIALOG(dialog), GTK_WIDGET(parent));
}
// Closing a dialog that is no longer shown does nothing.
inline void alert_close(GtkWidget* dialog) {
  if (gtk_widget_get_parent(dialog) != nullptr) {
    adw_dialog_close(ADW_DIALOG(dialog));
  }
}
inline const char* alert_heading(GtkWidget* dialog) { return adw_alert_dialog_get_heading(as_alert(dialog)); }
inline const char* alert_body(GtkWidget* dialog) { return adw_alert_dialog_get_body(as_alert(dialog)); }
inline bool alert_has_response(GtkWidget* dialog, const char* id) {
  return adw_alert_dialog_has_response(as_alert(dialog), id);
}
inline const char* alert_response_label(GtkWidget* dialog, const char* id) {
  return adw_alert_dialog_get_response_label(as_alert(dialog), id);
}
inline AdwResponseAppearance alert_response_appearance(GtkWidget* dialog, const char* id) {
  return adw_alert_dialog_get_response_appearance(as_alert(dialog), id);
}
inline const char* alert_default_response(GtkWidget* dialog) {
  return adw_alert_dialog_get_default_response(as_alert(dialog));
}
inline const char* alert_close_response(GtkWidget* dialog) {
  return adw_alert_dialog_get_close_response(as_alert(dialog));
}

inline GtkWidget* spin_row_new(const char* title, const char* subtitle, double min, double max, double step) {
  GtkWidget* row = adw_spin_row_new_with_range(min, max, step);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
  return row;
}
inline double spin_row_value(GtkWidget* row) { return adw_spin_row_get_value(ADW_SPIN_ROW(row)); }
inline void spin_row_set_value(GtkWidget* row, double value) { adw_spin_row_set_value(ADW_SPIN_ROW(row), value); }
// `changed` gets the new value each time it changes, by the user or by code.
template <class F>
gulong spin_row_on_value(GtkWidget* row, F&& changed) {
  return sig::connect(row, "notify::value", [changed = std::forward<F>(changed)](GObject* self, GParamSpec*) {
    changed(adw_spin_row_get_value(ADW_SPIN_ROW(self)));
  });
}

inline GtkWidget* toolbar_view_new(GtkWidget* content, GtkWidget* bottom_bar) {
  GtkWidget* view = adw_toolbar_view_new();
  adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), content);
  adw_toolbar_view_add_bottom_bar(ADW_TOOLBAR_VIEW(view), bottom_bar);
  return view;
}

#else

inline AdwMessageDialog* as_alert(GtkWidget* dialog) { return ADW_MESSAGE_DIALOG(dialog); }

// The message dialog is a window of its own, so it learns its parent when it is made.
inline GtkWidget* alert_new(GtkWindow* parent, const char* heading, const char* body) {
  GtkWidget* dialog = adw_message_dialog_new(parent, heading, body);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}
inline void alert_add_response(GtkWidget* dialog, const char* id, const char* label, AdwResponseAppearance appearance) {
  adw_message_dialog_add_response(as_alert(dialog), id, label);
  adw_message_dialog_set_response_appearance(as_alert(dialog), id, appearance);
}
inline void alert_set_default_response(GtkWidget* dialog, const char* id) {
  adw_message_dialog_set_default_response(as_alert(dialog), id);
}
inline void alert_set_close_response(GtkWidget* dialog, const char* id) {
  adw_message_dialog_set_close_response(as_alert(dialog), id);
}
inline void alert_present(GtkWidget* dialog, GtkWindow* parent) {
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_present(GTK_WINDOW(dialog));
}
// Closing a dialog that is no longer shown does nothing.
inline void alert_close(GtkWidget* dialog) {
  if (gtk_widget_get_visible(dialog)) {
    gtk_window_close(GTK_WINDOW(dialog));
  }
}
inline const char* alert_heading(GtkWidget* dialog) { return adw_message_dialog_get_heading(as_alert(dialog)); }
inline const char* alert_body(GtkWidget* dialog) { return adw_message_dialog_get_body(as_alert(dialog)); }
inline bool alert_has_response(GtkWidget* dialog, const char* id) {
  return adw_message_dialog_has_response(as_alert(dialog), id);
}
inline const char* alert_response_label(GtkWidget* dialog, const char* id) {
  return adw_message_dialog_get_response_label(as_alert(dialog), id);
}
inline AdwResponseAppearance alert_response_appearance(GtkWidget* dialog, const char* id) {
  return adw_message_dialog_get_response_appearance(as_alert(dialog), id);
}
inline const char* alert_default_response(GtkWidget* dialog) {
  return adw_message_dialog_get_default_response(as_alert(dialog));
}
inline const char* alert_close_response(GtkWidget* dialog) {
  return adw_message_dialog_get_close_response(as_alert(dialog));
}

// An action row with a spin button as its suffix; the row keeps the button under this key.
inline constexpr const char* SPIN_KEY = "tessary-spin-button";

inline GtkSpinButton* spin_button_of(GtkWidget* row) {
  return GTK_SPIN_BUTTON(g_object_get_data(G_OBJECT(row), SPIN_KEY));
}
inline GtkWidget* spin_row_new(const char* title, const char* subtitle, double min, double max, double step) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
  GtkWidget* spin = gtk_spin_button_new_with_range(min, max, step);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_widget_set_valign(spin, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), spin);
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), spin);
  g_object_set_data(G_OBJECT(row), SPIN_KEY, spin);
  return row;
}
inline double spin_row_value(GtkWidget* row) { return gtk_spin_button_get_value(spin_button_of(row)); }
inline void spin_row_set_value(GtkWidget* row, double value) { gtk_spin_button_set_value(spin_button_of(row), value); }
// `changed` gets the new value each time it changes, by the user or by code.
template <class F>
gulong spin_row_on_value(GtkWidget* row, F&& changed) {
  return sig::connect(spin_button_of(row), "notify::value",
                      [changed = std::forward<F>(changed)](GObject* self, GParamSpec*) {
                        changed(gtk_spin_button_get_value(GTK_SPIN_BUTTON(self)));
                      });
}

// The content takes all the height the bottom bar leaves.
inline GtkWidget* toolbar_view_new(GtkWidget* content, GtkWidget* bottom_bar) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_box_append(GTK_BOX(box), content);
  gtk_box_append(GTK_BOX(box), bottom_bar);
  return box;
}

#endif

}  // namespace view::compat
