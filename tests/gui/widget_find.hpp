#pragma once

#include <adwaita.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "model.hpp"

// Finds widgets inside a page the way a person sees them: by their texts, not by handles.
namespace gui_test {

// Every widget under `root` (itself included) that `match` accepts, in tree order.
inline std::vector<GtkWidget*> find_all(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> out;
  if (match(root)) {
    out.push_back(root);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    for (GtkWidget* found : find_all(child, match)) {
      out.push_back(found);
    }
  }
  return out;
}

inline GtkWidget* find_first(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  const auto all = find_all(root, match);
  return all.empty() ? nullptr : all.front();
}

inline std::string or_empty(const char* text) { return text != nullptr ? text : ""; }

// The text a button shows, whether a plain label or an icon with a label.
inline std::string button_text(GtkWidget* button) {
  GtkWidget* child = gtk_button_get_child(GTK_BUTTON(button));
  if (child != nullptr && ADW_IS_BUTTON_CONTENT(child)) {
    return or_empty(adw_button_content_get_label(ADW_BUTTON_CONTENT(child)));
  }
  return or_empty(gtk_button_get_label(GTK_BUTTON(button)));
}

inline std::vector<GtkWidget*> buttons_named(GtkWidget* root, const std::string& text) {
  return find_all(root, [&](GtkWidget* w) { return GTK_IS_BUTTON(w) && button_text(w) == text; });
}

inline GtkWidget* button_named(GtkWidget* root, const std::string& text) {
  const auto all = buttons_named(root, text);
  return all.size() == 1 ? all.front() : nullptr;
}

inline GtkWidget* button_with_tooltip(GtkWidget* root, const std::string& tooltip) {
  return find_first(
      root, [&](GtkWidget* w) { return GTK_IS_BUTTON(w) && or_empty(gtk_widget_get_tooltip_text(w)) == tooltip; });
}

// Of two sets of the same buttons (wide and narrow layouts), the one on screen.
inline GtkWidget* mapped_button(GtkWidget* root, const std::string& text) {
  for (GtkWidget* button : buttons_named(root, text)) {
    if (gtk_widget_get_mapped(button)) {
      return button;
    }
  }
  return nullptr;
}

// The style classes a page gave a widget, sorted, without those the toolkit adds by itself.
inline std::vector<std::string> style_of(gpointer widget) {
  std::vector<std::string> out;
  char** names = gtk_widget_get_css_classes(GTK_WIDGET(widget));
  for (char** name = names; *name != nullptr; ++name) {
    const std::string word = *name;
    if (word != "text-button" && word != "image-button") {
      out.push_back(word);
    }
  }
  g_strfreev(names);
  std::sort(out.begin(), out.end());
  return out;
}

// A model rendered once, with anything that first render raised already taken (writing a
// timeout into its row reports the new value like a person's change would).
template <class Frame>
app::Tessary settled(Frame& f) {
  app::Tessary model;
  f.render(model);
  f.sent();
  return model;
}

// A row of a boxed list or preferences group, by its title (as set, so escaped).
inline GtkWidget* row_titled(GtkWidget* root, const std::string& title) {
  return find_first(root, [&](GtkWidget* w) {
    return ADW_IS_PREFERENCES_ROW(w) && or_empty(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w))) == title;
  });
}

inline std::vector<std::string> label_texts(GtkWidget* root) {
  std::vector<std::string> out;
  for (GtkWidget* w : find_all(root, [](GtkWidget* w) { return GTK_IS_LABEL(w); })) {
    out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  }
  return out;
}

inline GtkWidget* label_with_text(GtkWidget* root, const std::string& text) {
  return find_first(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_label_get_text(GTK_LABEL(w)) == text; });
}

// Runs what a key press runs on `widget`: the shortcut its controllers bind to that key and
// exactly those modifiers. False when none took it.
inline bool press_key(GtkWidget* widget, guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
  GListModel* controllers = gtk_widget_observe_controllers(widget);
  bool done = false;
  for (guint i = 0; !done && i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
      GListModel* shortcuts = G_LIST_MODEL(controller);
      for (guint j = 0; !done && j < g_list_model_get_n_items(shortcuts); ++j) {
        auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, j));
        GtkShortcutTrigger* trigger = gtk_shortcut_get_trigger(shortcut);
        if (GTK_IS_KEYVAL_TRIGGER(trigger) && gtk_keyval_trigger_get_keyval(GTK_KEYVAL_TRIGGER(trigger)) == keyval &&
            gtk_keyval_trigger_get_modifiers(GTK_KEYVAL_TRIGGER(trigger)) == modifiers) {
          done = gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcut), GTK_SHORTCUT_ACTION_EXCLUSIVE, widget,
                                              gtk_shortcut_get_arguments(shortcut)) != FALSE;
        }
        g_object_unref(shortcut);
      }
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return done;
}

}  // namespace gui_test
