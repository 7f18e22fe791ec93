/*
 * Brings the window in line with the model in one pass. The title, sidebar, counts, navigation and
 * status line are set here, and the pages, menu actions and dialog by their own render steps,
 * which are called in a fixed order from one entry point. The widgets are written from the model's
 * current state on each pass, so a state that has ended, such as an error or a running fetch, is
 * undone by the next pass.
 */
#include "render.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "main_menu.hpp"
#include "pages.hpp"

namespace view {
namespace {

using app::Page;

void show(GtkWidget* widget, bool visible) { gtk_widget_set_visible(widget, visible ? TRUE : FALSE); }

// A count of zero hides the label instead of showing a 0.
void set_count(GtkLabel* label, size_t count) {
  gtk_label_set_text(label, std::to_string(count).c_str());
  show(GTK_WIDGET(label), count != 0);
}

void render_title(const app::Tessary& model, TessaryWidgets& w) {
  // Without a snapshot the address is empty, which clears one shown earlier.
  const std::string address = model.snapshot ? model.snapshot->who.address : std::string();
  adw_window_title_set_subtitle(w.window_title, address.c_str());
  if (w.own_address_label) {
    gtk_label_set_text(w.own_address_label, address.c_str());
  }
}

void render_sidebar(const app::Tessary& model, TessaryWidgets& w) {
  show(GTK_WIDGET(w.sidebar.get()), account_pages_shown(model));
}

void render_counts(const app::Tessary& model, TessaryWidgets& w) {
  // A draft being written (saved, but held back from the list while it is open) already
  // belongs in Drafts: the row is there from the first save on.
  show(GTK_WIDGET(w.drafts_row.get()), !model.drafts.empty() || !model.held_drafts.empty());
  set_count(w.count_labels[0], model.lists[0].unread());
  set_count(w.count_labels[1], model.lists[1].unread());
  // Sent mail is never unread.
  set_count(w.count_labels[2], 0);
  set_count(w.count_labels[3], model.drafts.size());
}

// Selecting from code emits "row-selected" only; the lists send their messages on
// "row-activated", which comes from the user alone.
void select_row(GtkListBox* list, int position) {
  // A negative position, or one past the last row, ends in no selection at all.
  GtkListBoxRow* row = position >= 0 ? gtk_list_box_get_row_at_index(list, position) : nullptr;
  if (row != nullptr) {
    gtk_list_box_select_row(list, row);
  } else {
    gtk_list_box_unselect_all(list);
  }
}

void render_navigation(const app::Tessary& model, TessaryWidgets& w) {
  // Only the page counts here, not an open composer: writing from a folder leaves that folder
  // selected. At most one of the two lists keeps a selection, so each case also clears the other.
  switch (model.page) {
    case Page::Settings:
      gtk_list_box_unselect_all(w.folder_list);
      select_row(w.settings_list, 0);
      break;
    case Page::Mail:
      // The folder's number is used as the row index, so the order of the rows and the values of
      // the folder type must change together.
      select_row(w.folder_list, static_cast<int>(model.folder));
      gtk_list_box_unselect_all(w.settings_list);
      break;
    case Page::Onboard:
    case Page::Signup:
      gtk_list_box_unselect_all(w.folder_list);
      gtk_list_box_unselect_all(w.settings_list);
      break;
  }
}

const char* visible_page(const app::Tessary& model) {
  // The composer covers whichever page the model is on; once it closes, that page shows again,
  // since model.page was not needed to open it here. The names returned must be those the page
  // builders gave their children in the stack.
  if (model.compose) {
    return "compose";
  }
  switch (model.page) {
    case Page::Onboard:
      switch (model.onboard.step) {
        case 1: return "onboard-created";
        case 2: return "onboard-restore";
        default: return "onboard";
      }
    case Page::Signup: return "signup";
    case Page::Mail: return "mail";
    case Page::Settings: return "settings";
  }
  return "mail";
}

std::string status_text(const app::Tessary& model) {
  // The order decides what wins: a fetch, then other work, then indexing, then the last status.
  // With no work running, busy is empty and compares unequal to the text. A fetch with 12 messages
  // in the first list reads "fetching… 12 in inbox".
  if (model.busy == "fetching") {
    return "fetching… " + std::to_string(model.lists[0].size()) + " in inbox";
  }
  if (model.busy) {
    return *model.busy + "…";
  }
  // The progress of a first indexing stays in sight beside what the user last did.
  if (model.indexing) {
    const std::string progress = ops::indexing_text(model.indexing->first, model.indexing->second);
    return model.status ? progress + " · " + *model.status : progress;
  }
  return model.status.value_or("");
}

void render_status(const app::Tessary& model, TessaryWidgets& w) {
  const bool busy = model.busy.has_value();
  show(GTK_WIDGET(w.spinner.get()), busy);
  gtk_spinner_set_spinning(w.spinner, busy ? TRUE : FALSE);
  gtk_label_set_text(w.status_label, status_text(model).c_str());
  // While work runs, the label shows that work, so an error left from before must not colour it.
  if (!busy && model.status_is_error) {
    gtk_widget_add_css_class(GTK_WIDGET(w.status_label.get()), "error");
  } else {
    gtk_widget_remove_css_class(GTK_WIDGET(w.status_label.get()), "error");
  }
  show(GTK_WIDGET(w.cancel_button.get()), model.busy == "fetching");
  gtk_widget_set_sensitive(GTK_WIDGET(w.fetch_button.get()), !busy);
  gtk_widget_set_sensitive(GTK_WIDGET(w.write_button.get()), !busy);
}

}  // namespace

void render(app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  // The flag is taken and cleared in one step, before the fields are loaded, so a filled composer
  // is loaded once and later passes do not overwrite what the user has typed since. This is why
  // the model is not const here.
  render_compose_fields(model, w, sender, std::exchange(model.compose_fresh, false));
  render_title(model, w);
  render_sidebar(model, w);
  render_counts(model, w);
  render_navigation(model, w);
  render_status(model, w);
  render_menu_actions(model, w);
  gtk_stack_set_visible_child_name(w.pages, visible_page(model));
  render_onboarding_pages(model, w, sender);
  render_mail_page(model, w, sender);
  render_compose_page(model, w, sender);
  render_contacts_column(model, w, sender);
  render_settings_page(model, w, sender);
  render_dialog(model, w, sender);
}

}  // namespace view
