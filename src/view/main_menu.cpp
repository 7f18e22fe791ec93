/*
 * Builds the main menu, the window actions its entries name, and the shortcuts and about windows
 * that two of those actions open. The menu model and the actions meet only through names: an entry
 * such as "win.write" finds the action "write" in the group inserted on the window under "win".
 * Three actions send a message to the application, and the other two open a window directly. The
 * group is kept in the widgets, so that a later render can switch actions on and off; it must have
 * been added before that render runs.
 */
#include "main_menu.hpp"

#include <adwaita.h>

#include <span>
#include <string>
#include <utility>

#include "builders.hpp"
#include "render.hpp"
#include "run.hpp"
#include "shortcuts.hpp"
#include "signal.hpp"

namespace view {
namespace {

// The handler keeps the bare window pointer and takes no reference, so the window has to outlive
// the action. The widget that `show` returns is not needed here.
void add_action(GActionMap* map, const char* name, GtkWindow* window, GtkWidget* (*show)(GtkWindow*)) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  sig::connect(action, "activate", [window, show](GSimpleAction*, GVariant*) { show(window); });
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

// The shortcuts window is described in the toolkit's interface format, which is the only
// way its sections and groups are filled.
std::string escaped(const char* text) {
  // GLib allocates the escaped text, so it is copied and then freed. A trigger such as <Control>n
  // becomes &lt;Control&gt;n; unescaped, it would be read as a tag.
  char* safe = g_markup_escape_text(text, -1);
  std::string out = safe;
  g_free(safe);
  return out;
}

// Groups are opened and closed as the table is walked, so shortcuts of one group must stand
// together: groups A, A, B give two groups, but A, B, A would give three, with A's title twice.
std::string shortcuts_interface() {
  std::string groups;
  std::string current;
  for (const Shortcut& shortcut : SHORTCUTS) {
    if (current != shortcut.group) {
      // Nothing is open before the first group, so there is nothing to close.
      if (!current.empty()) {
        groups += "</object></child>";
      }
      current = shortcut.group;
      groups +=
          "<child><object class='GtkShortcutsGroup'><property name='title'>" + escaped(shortcut.group) + "</property>";
    }
    groups += "<child><object class='GtkShortcutsShortcut'><property name='title'>" + escaped(shortcut.title) +
              "</property><property name='accelerator'>" + escaped(shortcut.trigger) + "</property>";
    if (shortcut.subtitle != nullptr) {
      groups += "<property name='subtitle'>" + escaped(shortcut.subtitle) + "</property>";
    }
    groups += "</object></child>";
  }
  groups += "</object></child>";
  return "<interface><object class='GtkShortcutsWindow' id='shortcuts'><property name='modal'>1</property>"
         "<child><object class='GtkShortcutsSection'><property name='section-name'>shortcuts</property>" +
         groups + "</object></child></object></interface>";
}

}  // namespace

void add_menu_actions(TessaryWidgets& w, const Sender& sender) {
  GtkWindow* window = w.window;
  GSimpleActionGroup* group = g_simple_action_group_new();
  // The handler runs long after this function has returned, so it holds its own copies of the
  // sender and the message.
  const auto sends = [&](const char* name, app::Message message) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    sig::connect(action, "activate", [sender, message](GSimpleAction*, GVariant*) { sender.send(message); });
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
  };
  sends("write", app::msg::ComposePressed{});
  sends("fetch", app::msg::FetchPressed{});
  sends("settings", app::msg::Goto{app::Page::Settings});
  add_action(G_ACTION_MAP(group), "shortcuts", window, show_shortcuts_window);
  add_action(G_ACTION_MAP(group), "about", window, show_about_window);
  gtk_widget_insert_action_group(GTK_WIDGET(window), "win", G_ACTION_GROUP(group));
  w.menu_actions = Ref(group);
  g_object_unref(group);
}

// Writing and fetching need an account page and no work under way; settings needs the account page
// alone. While busy on such a page, "write" and "fetch" are off and "settings" stays on.
void render_menu_actions(const app::Tessary& model, TessaryWidgets& w) {
  const bool account = account_pages_shown(model);
  const bool idle = !model.busy.has_value();
  for (const auto& [name, enabled] :
       {std::pair{"write", account && idle}, std::pair{"fetch", account && idle}, std::pair{"settings", account}}) {
    // Looked up without the "win." prefix, which belongs to the group's place on the window. A
    // name here must match one added above.
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(w.menu_actions.get()), name);
    g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled ? TRUE : FALSE);
  }
}

GtkWidget* primary_menu_button() {
  struct Item {
    const char* label;
    const char* action;
    const char* accel;
  };
  static constexpr Item EVERYDAY[] = {
      {"Write a Message", "win.write", "<Control>n"},
      {"Fetch New Mail", "win.fetch", "F5"},
      {"Settings", "win.settings", "<Control>comma"},
  };
  static constexpr Item WINDOWS[] = {
      {"Keyboard Shortcuts", "win.shortcuts", "<Control>question"},
      {"About tessary", "win.about", nullptr},
  };
  GMenu* menu = g_menu_new();
  for (const auto& items : {std::span<const Item>(EVERYDAY), std::span<const Item>(WINDOWS)}) {
    GMenu* section = g_menu_new();
    for (const Item& item : items) {
      GMenuItem* entry = g_menu_item_new(item.label, item.action);
      // The attribute only displays the key; it does not bind it.
      if (item.accel != nullptr) {
        // Shown beside the entry, so the menu teaches the key.
        g_menu_item_set_attribute(entry, "accel", "s", item.accel);
      }
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
  // F10 opens it, as in every GNOME application.
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(button), TRUE);
  name_icon_button(button, "Main Menu");
  g_object_unref(menu);
  return button;
}

GtkWidget* show_shortcuts_window(GtkWindow* parent) {
  const std::string text = shortcuts_interface();
  // GTK ends the program if this markup does not parse, so every text put into it must be escaped.
  GtkBuilder* builder = gtk_builder_new_from_string(text.c_str(), -1);
  GtkWidget* window = GTK_WIDGET(gtk_builder_get_object(builder, "shortcuts"));
  gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_window_present(GTK_WINDOW(window));
  // GTK itself holds a reference to a toplevel window until it is destroyed, so the window
  // outlives its builder.
  g_object_unref(builder);
  return window;
}

GtkWidget* show_about_window(GtkWindow* parent) {
  GtkWidget* about = adw_about_window_new();
  AdwAboutWindow* window = ADW_ABOUT_WINDOW(about);
  adw_about_window_set_application_name(window, "tessary");
  adw_about_window_set_application_icon(window, APPLICATION_ID);
  adw_about_window_set_version(window, TESSARY_VERSION);
  adw_about_window_set_developer_name(window, "The tessary developers");
  adw_about_window_set_comments(window, "A mail client for Vesk Mail, where every message is sealed end to end.");
  adw_about_window_set_copyright(window, "© 2026 The tessary developers");
  adw_about_window_set_license_type(window, GTK_LICENSE_GPL_3_0);
  gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  gtk_window_present(GTK_WINDOW(about));
  return about;
}

}  // namespace view
