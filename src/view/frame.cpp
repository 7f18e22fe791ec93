/*
 * Builds the window's widget tree once and returns a TessaryWidgets record with counted handles to
 * the parts needed later. The file-local builders return pieces for their caller to place and fill
 * handles in the record on the way. Click and row handlers hold their own copy of the sender and
 * only send messages, touching neither model nor widgets. The create function puts together title
 * bar, sidebar, pages and outer pane, then passes the filled record to the menu actions, shortcuts
 * and pane layout, which therefore come last.
 */
#include <adwaita.h>

#include "adw_compat.hpp"
#include "builders.hpp"
#include "main_menu.hpp"
#include "pages.hpp"
#include "pane_layout.hpp"
#include "shortcuts.hpp"
#include "signal.hpp"
#include "widgets.hpp"

namespace view {
namespace {

using app::Folder;
namespace msg = app::msg;

GtkWidget* navigation_list() {
  GtkWidget* list = gtk_list_box_new();
  gtk_widget_add_css_class(list, "navigation-sidebar");
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_SINGLE);
  return list;
}

GtkWidget* sidebar_buttons(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
  // Ref sinks the new button's floating reference, so the record owns one reference and the box
  // adds its own when the button is appended.
  w.fetch_button = Ref(GTK_BUTTON(icon_label_button("mail-send-receive-symbolic", "Fetch", "accent")));
  w.write_button = Ref(GTK_BUTTON(icon_label_button("mail-message-new-symbolic", "Write", "")));
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(w.fetch_button.get()));
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(w.write_button.get()));
  sig::connect(w.fetch_button, "clicked", [sender](GtkButton*) { sender.send(msg::FetchPressed{}); });
  sig::connect(w.write_button, "clicked", [sender](GtkButton*) { sender.send(msg::ComposePressed{}); });
  return box;
}

GtkWidget* folder_list(TessaryWidgets& w, const Sender& sender) {
  struct Entry {
    const char* icon;
    const char* title;
  };
  // The order is a contract: an entry's index is also its slot in count_labels and the value cast
  // to Folder on activation. Adding or moving an entry means changing the Folder values, the
  // drafts check and the range check below with it.
  static constexpr Entry FOLDERS[] = {
      {"folder-download-symbolic", "Inbox"},
      {"contact-new-symbolic", "Requests"},
      {"mail-send-symbolic", "Sent"},
      {"document-edit-symbolic", "Drafts"},
  };
  GtkWidget* list = navigation_list();
  w.folder_list = Ref(GTK_LIST_BOX(list));
  for (size_t i = 0; i < std::size(FOLDERS); ++i) {
    const NavRow row = nav_row(FOLDERS[i].icon, FOLDERS[i].title);
    w.count_labels[i] = Ref(GTK_LABEL(row.count));
    gtk_list_box_append(GTK_LIST_BOX(list), row.row);
    // Drafts starts hidden, and its row is kept in the record so that its visibility can be
    // changed later.
    if (i == 3) {
      w.drafts_row = Ref(GTK_LIST_BOX_ROW(row.row));
      gtk_widget_set_visible(row.row, FALSE);
    }
  }
  // Selecting a row from code does not emit "row-activated", so the selection can be moved to
  // follow the model without sending a message back.
  sig::connect(list, "row-activated", [sender](GtkListBox*, GtkListBoxRow* row) {
    const int position = gtk_list_box_row_get_index(row);
    // GTK gives -1 for a row that is in no list, and the check keeps the cast within the four
    // folders. Activating Sent, for example, gives 2 and sends GotoMail with the Folder of value
    // 2.
    if (position >= 0 && position <= 3) {
      sender.send(msg::GotoMail{static_cast<Folder>(position)});
    }
  });
  return list;
}

// A list box of its own, so its selection is independent of the folder list's: selecting here does
// not clear a selected folder. With a single row, the handler needs no index.
GtkWidget* settings_list(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* list = navigation_list();
  w.settings_list = Ref(GTK_LIST_BOX(list));
  gtk_list_box_append(GTK_LIST_BOX(list), nav_row("preferences-system-symbolic", "Settings").row);
  sig::connect(list, "row-activated",
               [sender](GtkListBox*, GtkListBoxRow*) { sender.send(msg::Goto{app::Page::Settings}); });
  return list;
}

GtkWidget* navigation(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_start(box, 6);
  gtk_widget_set_margin_end(box, 6);
  gtk_box_append(GTK_BOX(box), sidebar_buttons(w, sender));
  gtk_box_append(GTK_BOX(box), folder_list(w, sender));
  // Pushes the settings row to the bottom of the navigation.
  GtkWidget* spacer = gtk_label_new("");
  gtk_widget_set_vexpand(spacer, TRUE);
  gtk_box_append(GTK_BOX(box), spacer);
  gtk_box_append(GTK_BOX(box), settings_list(w, sender));
  return box;
}

GtkWidget* contacts_column(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_margin_start(column, 6);
  gtk_widget_set_margin_end(column, 6);
  gtk_widget_set_margin_bottom(column, 6);
  build_contacts_column(w, GTK_BOX(column), sender);
  return column;
}

GtkWidget* status_bar(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_add_css_class(bar, "toolbar");
  w.spinner = Ref(GTK_SPINNER(gtk_spinner_new()));
  // The spinner and, below, the Cancel button start hidden, so a new window shows an empty status
  // and nothing to cancel.
  gtk_widget_set_visible(GTK_WIDGET(w.spinner.get()), FALSE);
  w.status_label = Ref(GTK_LABEL(label("", "caption")));
  // The label takes all spare width, which keeps Cancel at the far end of the bar however short
  // the status is.
  gtk_widget_set_hexpand(GTK_WIDGET(w.status_label.get()), TRUE);
  // A long status wraps instead of widening the window past its edge.
  gtk_label_set_wrap(w.status_label, TRUE);
  // A word too long for the line is broken between characters; wrapping at words alone would let
  // it set the label's minimum width.
  gtk_label_set_wrap_mode(w.status_label, PANGO_WRAP_WORD_CHAR);
  w.cancel_button = Ref(GTK_BUTTON(gtk_button_new_with_label("Cancel")));
  gtk_widget_set_visible(GTK_WIDGET(w.cancel_button.get()), FALSE);
  sig::connect(w.cancel_button, "clicked", [sender](GtkButton*) { sender.send(msg::FetchCancelled{}); });
  gtk_box_append(GTK_BOX(bar), GTK_WIDGET(w.spinner.get()));
  gtk_box_append(GTK_BOX(bar), GTK_WIDGET(w.status_label.get()));
  gtk_box_append(GTK_BOX(bar), GTK_WIDGET(w.cancel_button.get()));
  return bar;
}

GtkWidget* title_bar(TessaryWidgets& w) {
  w.window_title = Ref(ADW_WINDOW_TITLE(adw_window_title_new("tessary", "")));
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), GTK_WIDGET(w.window_title.get()));
  w.menu_button = Ref(GTK_MENU_BUTTON(primary_menu_button()));
  adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(w.menu_button.get()));
  return header;
}

}  // namespace

TessaryWidgets TessaryWidgets::create(GtkWindow* window, const Sender& sender) {
  TessaryWidgets w;
  w.window = Ref(window);
  gtk_window_set_titlebar(window, title_bar(w));

  GtkWidget* sidebar = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
  // The divider cannot squeeze the navigation below its minimum size; the contacts below it keep
  // GTK's default and may be shrunk.
  gtk_paned_set_shrink_start_child(GTK_PANED(sidebar), FALSE);
  gtk_paned_set_start_child(GTK_PANED(sidebar), navigation(w, sender));
  gtk_paned_set_end_child(GTK_PANED(sidebar), contacts_column(w, sender));
  w.sidebar = Ref(GTK_PANED(sidebar));

  w.pages = Ref(GTK_STACK(gtk_stack_new()));
  gtk_widget_set_vexpand(GTK_WIDGET(w.pages.get()), TRUE);
  build_onboarding_pages(w, sender);
  GtkPaned* mail_pane = build_mail_page(w, sender);
  build_compose_page(w, sender);
  build_settings_page(w, sender);

  GtkWidget* outer = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_paned_set_start_child(GTK_PANED(outer), sidebar);
  // The status bar sits beside the stack, not inside a page, so the same one stays in place
  // whichever page shows.
  gtk_paned_set_end_child(GTK_PANED(outer), compat::toolbar_view_new(GTK_WIDGET(w.pages.get()), status_bar(w, sender)));
  // The sidebar keeps its width when the window grows or shrinks, and never gets narrower than
  // its rows: unset, its width is what its content asks for.
  gtk_paned_set_resize_start_child(GTK_PANED(outer), FALSE);
  gtk_paned_set_shrink_start_child(GTK_PANED(outer), FALSE);
  w.outer_pane = Ref(GTK_PANED(outer));
  gtk_window_set_child(window, outer);

  add_menu_actions(w, sender);
  install_shortcuts(w, sender);
  // Runs after the page builders because it needs the pane that build_mail_page returned and the
  // record's list_side and list_stack. An empty list_side is passed on as null.
  start_pane_layout(window, Panes{GTK_PANED(outer), GTK_PANED(sidebar), mail_pane,
                                  w.list_side ? w.list_side.get() : nullptr, w.list_stack});
  return w;
}

}  // namespace view
