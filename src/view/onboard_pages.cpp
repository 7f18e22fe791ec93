#include <adwaita.h>

#include <string>

#include "builders.hpp"
#include "crypto.hpp"
#include "pages.hpp"
#include "signal.hpp"

namespace view {
namespace {

namespace msg = app::msg;

// The four pages share one frame: a centred column of fixed width inside a box that fills
// the page, so the column stays in the middle however the window is sized.
GtkWidget* centred_column(TessaryWidgets& w, const char* name) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(page, TRUE);
  gtk_widget_set_vexpand(page, TRUE);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(column, 520, -1);
  gtk_box_append(GTK_BOX(page), column);
  gtk_stack_add_named(w.pages, page, name);
  return column;
}

void append(GtkWidget* column, GtkWidget* child) { gtk_box_append(GTK_BOX(column), child); }

// A button with a text of its own; `suggested` marks the one the page leads to.
GtkWidget* pill(const char* text, bool suggested) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_widget_add_css_class(button, "pill");
  if (suggested) {
    gtk_widget_add_css_class(button, "suggested-action");
  }
  return button;
}

template <class M>
GtkWidget* sends(GtkWidget* button, const Sender& sender) {
  sig::connect(button, "clicked", [sender](GtkButton*) { sender.send(M{}); });
  return button;
}

// An entry row that reports its whole text after every change.
template <class M>
GtkWidget* entry_row(const char* title, const Sender& sender) {
  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  sig::connect(row, "changed", [sender](GtkEditable* self) { sender.send(M{gtk_editable_get_text(self)}); });
  return row;
}

GtkWidget* boxed_list() {
  GtkWidget* list = gtk_list_box_new();
  gtk_widget_add_css_class(list, "boxed-list");
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  return list;
}

void build_choose(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* column = centred_column(w, "onboard");
  GtkWidget* title = label("tessary", "title");
  gtk_widget_set_halign(title, GTK_ALIGN_CENTER);
  append(column, title);
  GtkWidget* tagline = label("raruzure: one seed, sealed mail, five operations", "dim");
  gtk_widget_set_halign(tagline, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_bottom(tagline, 12);
  append(column, tagline);
  append(column, sends<msg::OnboardCreate>(pill("Create an identity", true), sender));
  append(column, sends<msg::OnboardRestore>(pill("Restore from a seed", false), sender));
}

void build_created(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* column = centred_column(w, "onboard-created");
  append(column, label("Write this seed down", "subtitle"));
  append(column, label("It is the only secret, and it is shown once.", "dim"));
  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(card, "card");
  // Large, fixed-width and in groups of four, to be copied by hand without a slip; a line
  // breaks only between groups.
  GtkWidget* seed = label("", "mono title-2");
  gtk_label_set_selectable(GTK_LABEL(seed), TRUE);
  gtk_label_set_wrap(GTK_LABEL(seed), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(seed), PANGO_WRAP_WORD);
  gtk_label_set_justify(GTK_LABEL(seed), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(seed), 0.5F);
  gtk_widget_set_hexpand(seed, TRUE);
  gtk_widget_set_margin_top(seed, 12);
  gtk_widget_set_margin_bottom(seed, 12);
  gtk_widget_set_margin_start(seed, 12);
  gtk_widget_set_margin_end(seed, 12);
  w.seed_label = Ref(GTK_LABEL(seed));
  gtk_box_append(GTK_BOX(card), seed);
  append(column, card);
  append(column, sends<msg::OnboardSeedSaved>(pill("I saved it", true), sender));
  append(column, sends<msg::OnboardBack>(pill("Back", false), sender));
}

void build_restore(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* column = centred_column(w, "onboard-restore");
  append(column, label("Restore from a seed", "subtitle"));
  GtkWidget* list = boxed_list();
  GtkWidget* seed = entry_row<msg::OnboardSeedChanged>("Seed — 32 bytes, base32 or hex", sender);
  sig::connect(seed, "entry-activated", [sender](AdwEntryRow*) { sender.send(msg::OnboardRestoreFromSeed{}); });
  gtk_list_box_append(GTK_LIST_BOX(list), seed);
  w.seed_entry = Ref(GTK_EDITABLE(seed));
  append(column, list);
  append(column, sends<msg::OnboardRestoreFromSeed>(pill("Restore", true), sender));
  append(column, sends<msg::OnboardBack>(pill("Back", false), sender));
}

GtkWidget* offer_list(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* list = boxed_list();
  gtk_widget_set_visible(list, FALSE);
  GtkWidget* row = offered_key_row(sender);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row),
                              "Server key offered: pin it only if this fingerprint matches the one the operator "
                              "published.");
  gtk_list_box_append(GTK_LIST_BOX(list), row);
  w.signup_offer_list = Ref(GTK_LIST_BOX(list));
  w.signup_offer_row = Ref(ADW_ACTION_ROW(row));
  return list;
}

void build_signup(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* column = centred_column(w, "signup");
  append(column, label("Set up the address", "subtitle"));
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_description(
      ADW_PREFERENCES_GROUP(group),
      "The invite token and server key are only needed when the operator published them.");
  auto* fields = ADW_PREFERENCES_GROUP(group);
  adw_preferences_group_add(fields, entry_row<msg::SignupUserChanged>("User", sender));
  adw_preferences_group_add(fields, entry_row<msg::SignupHostChanged>("Host", sender));
  adw_preferences_group_add(fields, entry_row<msg::SignupInviteChanged>("Invite token", sender));
  adw_preferences_group_add(fields, entry_row<msg::SignupKeyChanged>("Server key", sender));
  append(column, group);
  append(column, sends<msg::SignupLearnKey>(gtk_button_new_with_label("Learn the server key and pin what it presents"),
                                            sender));
  append(column, offer_list(w, sender));
  GtkWidget* register_button = sends<msg::SignupRegister>(pill("Register", true), sender);
  w.signup_register = Ref(GTK_BUTTON(register_button));
  append(column, register_button);
  append(column, sends<msg::SignupRecall>(pill("I already have this address", false), sender));
  GtkWidget* back = sends<msg::SignupBack>(gtk_button_new_with_label("Back"), sender);
  gtk_widget_add_css_class(back, "flat");
  gtk_widget_set_visible(back, FALSE);
  w.signup_back = Ref(GTK_BUTTON(back));
  append(column, back);
}

}  // namespace

GtkWidget* offered_key_row(const Sender& sender) {
  GtkWidget* row = adw_action_row_new();
  adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(row), 2);
  GtkWidget* discard = sends<msg::PinDiscard>(gtk_button_new_with_label("Discard"), sender);
  gtk_widget_set_valign(discard, GTK_ALIGN_CENTER);
  GtkWidget* pin = sends<msg::PinAccept>(gtk_button_new_with_label("Pin"), sender);
  gtk_widget_set_valign(pin, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(pin, "suggested-action");
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), discard);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), pin);
  return row;
}

void build_onboarding_pages(TessaryWidgets& w, const Sender& sender) {
  build_choose(w, sender);
  build_created(w, sender);
  build_restore(w, sender);
  build_signup(w, sender);
}

// The entry rows are never written here: they hold what the user typed, and the model
// learns it through their "changed" messages. The one exception is the typed seed, cleared
// once the onboarding pages are left: by then the model has used and wiped it.
void render_onboarding_pages(const app::Tessary& model, TessaryWidgets& w, const Sender&) {
  // Writing the same text again would drop a selection the user is copying from.
  if (model.onboard.seed_text != gtk_label_get_text(w.seed_label)) {
    gtk_label_set_text(w.seed_label, model.onboard.seed_text.c_str());
  }
  const char* typed = gtk_editable_get_text(w.seed_entry);
  if (model.page != app::Page::Onboard && typed != nullptr && typed[0] != '\0') {
    gtk_editable_set_text(w.seed_entry, "");
  }
  gtk_widget_set_visible(GTK_WIDGET(w.signup_back.get()), model.signup.seed_confirmed ? TRUE : FALSE);
  const bool offered_before = gtk_widget_get_visible(GTK_WIDGET(w.signup_offer_list.get())) != FALSE;
  gtk_widget_set_visible(GTK_WIDGET(w.signup_offer_list.get()), model.pin_offer ? TRUE : FALSE);
  if (model.pin_offer) {
    // The fingerprint is what the user compares, so it is the row's title, large and fixed-width.
    const std::string title = "<span font_family='monospace' size='large' weight='bold'>" +
                              escape(crypto::fingerprint(model.pin_offer->second)) + "</span>";
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(w.signup_offer_row.get()), title.c_str());
  }
  // Pinned or discarded, the offer goes, and the focus with its buttons: the next step is Register.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w.window.get()));
  if (offered_before && !model.pin_offer && model.page == app::Page::Signup &&
      (focus == nullptr || !gtk_widget_is_visible(focus) ||
       gtk_widget_is_ancestor(focus, GTK_WIDGET(w.signup_offer_list.get())))) {
    gtk_widget_grab_focus(GTK_WIDGET(w.signup_register.get()));
  }
}

}  // namespace view
