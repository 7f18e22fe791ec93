#include "shortcuts.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "main_menu.hpp"

namespace view {
namespace {

namespace msg = app::msg;

// What a shortcut does; false when it does not apply here and now, so the key goes on to the
// focused widget.
using Run = std::function<bool()>;

gboolean run_shortcut(GtkWidget*, GVariant*, gpointer data) { return (*static_cast<Run*>(data))() ? TRUE : FALSE; }

void add(GtkShortcutController* controller, const char* trigger, Run run) {
  GtkShortcutAction* action = gtk_callback_action_new(run_shortcut, new Run(std::move(run)),
                                                      [](gpointer data) { delete static_cast<Run*>(data); });
  gtk_shortcut_controller_add_shortcut(controller,
                                       gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger), action));
}

bool shows(GtkStack* stack, const char* name) {
  const char* shown = gtk_stack_get_visible_child_name(stack);
  return shown != nullptr && std::strcmp(shown, name) == 0;
}

bool within(GtkWidget* widget, gpointer area) {
  return widget != nullptr && (widget == area || gtk_widget_is_ancestor(widget, GTK_WIDGET(area)));
}

// The reader (and the QR button in its title line) is on screen.
bool shows_mail_page(GtkMenuButton* button) { return gtk_widget_is_drawable(GTK_WIDGET(button)) != FALSE; }

bool typing_in(GtkWidget* focus) {
  return GTK_IS_EDITABLE(focus) || (GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus)));
}

// The button a shortcut stands for can be pressed now.
bool pressable(gpointer button) {
  return gtk_widget_get_visible(GTK_WIDGET(button)) && gtk_widget_is_sensitive(GTK_WIDGET(button));
}

// The reader's action button of that name, when the open message offers it.
GtkWidget* reader_action(GtkBox* actions, const char* name) {
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(actions)); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_BUTTON(child) && std::strcmp(gtk_widget_get_name(child), name) == 0 && pressable(child)) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace

void install_shortcuts(TessaryWidgets& w, const Sender& sender) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  auto* shortcuts = GTK_SHORTCUT_CONTROLLER(controller);
  // The shortcuts belong to the window and every widget they look at lives as long as it,
  // so they keep plain pointers (the record itself is moved after building).
  GtkWindow* window = w.window;
  GtkButton* fetch = w.fetch_button;
  GtkButton* write = w.write_button;
  GtkStack* pages = w.pages;
  GtkStack* reader = w.detail_stack;
  GtkWidget* mail_list = GTK_WIDGET(w.mail_folders.get());
  // Shown where mail, contacts and settings can be reached: once there is an account.
  GtkWidget* sidebar = GTK_WIDGET(w.sidebar.get());
  // A message is open in the reader of the mail page.
  auto reading = [pages, reader] { return shows(pages, "mail") && shows(reader, "detail"); };

  add(shortcuts, "<Control>n", [sender, write] {
    if (!pressable(write)) {
      return false;
    }
    sender.send(msg::ComposePressed{});
    return true;
  });
  add(shortcuts, "<Control>Return", [sender, pages] {
    if (!shows(pages, "compose")) {
      return false;
    }
    sender.send(msg::SendPressed{});
    return true;
  });
  add(shortcuts, "F5", [sender, fetch] {
    if (!pressable(fetch)) {
      return false;
    }
    sender.send(msg::FetchPressed{});
    return true;
  });
  add(shortcuts, "<Control>r", [sender, reading] {
    if (!reading()) {
      return false;
    }
    sender.send(msg::ReplyPressed{});
    return true;
  });
  add(shortcuts, "Delete", [sender, reading, window, mail_list, reader] {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (!reading() || typing_in(focus) || !(within(focus, mail_list) || within(focus, reader))) {
      return false;
    }
    sender.send(msg::DeletePressed{});
    return true;
  });
  GtkBox* actions = w.detail_actions;
  // Accept and Block act on the open request, as its buttons do; the key is where they are.
  for (const auto& [trigger, name] :
       {std::pair{"<Control><Shift>a", "accept"}, std::pair{"<Control><Shift>b", "block"}}) {
    add(shortcuts, trigger, [reading, actions, name = name] {
      GtkWidget* button = reading() ? reader_action(actions, name) : nullptr;
      if (button == nullptr) {
        return false;
      }
      g_signal_emit_by_name(button, "clicked");
      return true;
    });
  }
  // Alt+1 to Alt+4 open the folders, wherever the sidebar that lists them is shown.
  GtkWidget* drafts = GTK_WIDGET(w.drafts_row.get());
  for (int position = 0; position < 4; ++position) {
    const std::string trigger = "<Alt>" + std::to_string(position + 1);
    add(shortcuts, trigger.c_str(), [sender, sidebar, drafts, position] {
      if (!gtk_widget_get_visible(sidebar) || (position == 3 && !gtk_widget_get_visible(drafts))) {
        return false;
      }
      sender.send(msg::GotoMail{static_cast<app::Folder>(position)});
      return true;
    });
  }
  // The QR code of the card shown, or of the user's own address when no card is.
  GtkMenuButton* qr = w.qr_button;
  std::shared_ptr<bool> qr_due = w.qr_due;
  add(shortcuts, "<Control>i", [sender, sidebar, qr, qr_due] {
    if (!gtk_widget_get_visible(sidebar)) {
      return false;
    }
    if (gtk_widget_get_visible(GTK_WIDGET(qr)) && shows_mail_page(qr)) {
      gtk_menu_button_popup(qr);
    } else {
      *qr_due = true;
      sender.send(msg::OwnSelected{});
    }
    return true;
  });
  GtkSearchBar* search_bar = w.search_bar;
  GtkWidget* search_entry = GTK_WIDGET(w.search_entry.get());
  add(shortcuts, "<Control>f", [pages, search_bar, search_entry] {
    if (!shows(pages, "mail")) {
      return false;
    }
    gtk_search_bar_set_search_mode(search_bar, TRUE);
    gtk_widget_grab_focus(search_entry);
    return true;
  });
  add(shortcuts, "<Control>comma", [sender, sidebar] {
    if (!gtk_widget_get_visible(sidebar)) {
      return false;
    }
    sender.send(msg::Goto{app::Page::Settings});
    return true;
  });
  add(shortcuts, "<Control>question", [window] {
    show_shortcuts_window(window);
    return true;
  });
  // As the close button does: the application ends with its last window.
  add(shortcuts, "<Control>q", [window] {
    gtk_window_close(window);
    return true;
  });
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

}  // namespace view
