/*
 * Builds the contacts sidebar and fills it from the model, together with the key card in the
 * reader. build_contacts_column runs first and creates the widgets, whose handlers only send
 * messages or act on the widgets themselves. Each render then rebuilds the contact list and draws
 * the own card, the selected contact's card or neither. The card functions write into the detail
 * widgets of TessaryWidgets, which have to exist by then. A pending request to open the QR popover
 * is used up or dropped in the same pass.
 */
#include <adwaita.h>

#include <string>
#include <utility>

#include "address.hpp"
#include "builders.hpp"
#include "pages.hpp"
#include "qr.hpp"
#include "reader.hpp"
#include "signal.hpp"

namespace view {
namespace {

namespace msg = app::msg;

// The user's decision outranks verification: a verified contact that was blocked reads "blocked".
// Only while `accepted` holds no value does `verified` choose the word.
const char* state_word(const ops::Contact& contact) {
  if (contact.accepted) {
    return *contact.accepted ? "accepted" : "blocked";
  }
  return contact.verified ? "verified" : "trust on first use";
}

void set_margins(GtkWidget* widget, int top, int bottom, int start, int end) {
  gtk_widget_set_margin_top(widget, top);
  gtk_widget_set_margin_bottom(widget, bottom);
  gtk_widget_set_margin_start(widget, start);
  gtk_widget_set_margin_end(widget, end);
}

GtkWidget* own_card(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(box, TRUE);
  set_margins(box, 8, 8, 12, 0);
  gtk_box_append(GTK_BOX(box), label("you", "caption"));
  w.own_address_label = Ref(GTK_LABEL(label("", "mono heading")));
  gtk_label_set_ellipsize(w.own_address_label, PANGO_ELLIPSIZE_END);
  // The sidebar fits its content when it starts; a very long address does not make it wide.
  gtk_label_set_max_width_chars(w.own_address_label, 26);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(w.own_address_label.get()));

  GtkWidget* card = gtk_button_new();
  gtk_widget_add_css_class(card, "card");
  gtk_widget_set_hexpand(card, TRUE);
  gtk_widget_set_margin_top(card, 6);
  gtk_button_set_child(GTK_BUTTON(card), box);
  sig::connect(card, "clicked", [sender](GtkButton*) { sender.send(msg::OwnSelected{}); });
  return card;
}

// Returns the button it was given, so a call can wrap the constructor directly.
GtkWidget* circular(GtkWidget* button, const char* tooltip) {
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_add_css_class(button, "circular");
  name_icon_button(button, tooltip);
  return button;
}

GtkWidget* import_button(const Sender& sender) {
  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Import a vesk:// address");
  sig::connect(row, "changed",
               [sender](GtkEditable* self) { sender.send(msg::ContactImportChanged{gtk_editable_get_text(self)}); });
  // Enter in the row and the Import button send the same message. It carries no text, because each
  // edit has already gone out as ContactImportChanged.
  sig::connect(row, "entry-activated", [sender](AdwEntryRow*) { sender.send(msg::ContactImportPressed{}); });
  GtkWidget* import = icon_label_button("document-open-symbolic", "Import", "accent");
  gtk_widget_set_valign(import, GTK_ALIGN_CENTER);
  sig::connect(import, "clicked", [sender](GtkButton*) { sender.send(msg::ContactImportPressed{}); });
  adw_entry_row_add_suffix(ADW_ENTRY_ROW(row), import);

  GtkWidget* list = gtk_list_box_new();
  gtk_widget_add_css_class(list, "boxed-list");
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  // 320 is the least width, so the address row has room in the popover; -1 leaves the height to
  // the content.
  gtk_widget_set_size_request(list, 320, -1);
  set_margins(list, 6, 6, 6, 6);
  gtk_list_box_append(GTK_LIST_BOX(list), row);

  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), list);
  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "list-add-symbolic");
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
  return circular(button, "Import a vesk:// address");
}

GtkWidget* header_line(const Sender& sender) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* title = label("contacts", "caption");
  gtk_widget_set_hexpand(title, TRUE);
  gtk_widget_set_valign(title, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(title, 12);
  gtk_box_append(GTK_BOX(box), title);
  gtk_box_append(GTK_BOX(box), import_button(sender));
  return box;
}

// The copy and QR buttons sit in the reader's title line (the mail page places them), right
// after the title whose text they copy.
void reader_buttons(TessaryWidgets& w) {
  GtkWidget* copy = circular(gtk_button_new_from_icon_name("edit-copy-symbolic"), "Copy the address");
  gtk_widget_set_valign(copy, GTK_ALIGN_START);
  // Both buttons start hidden, and render_key_card shows them once there is an address to copy or
  // draw.
  gtk_widget_set_visible(copy, FALSE);
  sig::connect(copy, "clicked", [](GtkButton* self) {
    // The title is found by position, so this button has to come directly after the title label in
    // its parent. With any other neighbour, or none, the label check fails and the clipboard is
    // left as it was. What gets copied is the title as displayed.
    GtkWidget* title = gtk_widget_get_prev_sibling(GTK_WIDGET(self));
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GTK_IS_LABEL(title)) {
      return;
    }
    gdk_clipboard_set_text(gdk_display_get_clipboard(display), gtk_label_get_text(GTK_LABEL(title)));
  });
  w.copy_button = Ref(GTK_BUTTON(copy));

  w.qr_image = Ref(GTK_IMAGE(gtk_image_new()));
  set_margins(GTK_WIDGET(w.qr_image.get()), 12, 12, 12, 12);
  GtkWidget* popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), GTK_WIDGET(w.qr_image.get()));
  // The button sits at the top right of the reader: opening to its left keeps the picture
  // inside the window, where the reader has room.
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_LEFT);
  GtkWidget* qr = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(qr), "send-to-symbolic");
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(qr), popover);
  circular(qr, "Show the address as a QR code");
  gtk_widget_set_valign(qr, GTK_ALIGN_START);
  gtk_widget_set_visible(qr, FALSE);
  // The tooltip would cover the picture it describes.
  sig::connect(popover, "notify::visible", [qr](GtkWidget* self, GParamSpec*) {
    gtk_widget_set_has_tooltip(qr, gtk_widget_get_visible(self) ? FALSE : TRUE);
  });
  w.qr_button = Ref(GTK_MENU_BUTTON(qr));
}

void render_list(const app::Tessary& model, TessaryWidgets& w) {
  // Cleared before the snapshot is looked at, so no old contacts stay on screen when there is
  // none.
  reader::remove_all(w.contact_list);
  // The placeholder is no place to stop at with Tab.
  const bool none = !model.snapshot || model.snapshot->contacts.empty();
  gtk_widget_set_can_focus(GTK_WIDGET(w.contact_list.get()), none ? FALSE : TRUE);
  if (!model.snapshot) {
    return;
  }
  if (model.snapshot->contacts.empty()) {
    GtkWidget* none = label("no contacts", "caption");
    set_margins(none, 6, 6, 12, 0);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), none);
    // This row carries no address, so activating it must not reach the handler that sends
    // ContactSelected.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_list_box_append(w.contact_list, row);
  }
  GtkWidget* chosen = nullptr;
  for (const ops::Contact& contact : model.snapshot->contacts) {
    GtkWidget* row = adw_action_row_new();
    // The row reads its title as markup, so characters such as & and < in an address have to be
    // escaped.
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), escape(address::shown(contact.address)).c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), state_word(contact));
    adw_action_row_set_title_lines(ADW_ACTION_ROW(row), 1);
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(row), 1);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    // The widget name carries the address exactly as the model has it. The activation handler
    // reads it back from there, not from the title, which is shortened for display or escaped.
    gtk_widget_set_name(row, contact.address.c_str());
    gtk_list_box_append(w.contact_list, row);
    if (model.contact == contact.address) {
      chosen = row;
    }
  }
  // The new rows start unselected, so the selection is set again from the model. Selecting by code
  // does not emit "row-activated", so a render sends no ContactSelected; a chosen address that is
  // no longer listed leaves nothing selected.
  if (chosen != nullptr) {
    gtk_list_box_select_row(w.contact_list, GTK_LIST_BOX_ROW(chosen));
  } else {
    gtk_list_box_unselect_all(w.contact_list);
  }
}

// Draws what the own card and a contact's card have in common. It empties the action box and
// leaves the caption alone, so callers set the caption and add their buttons after this call.
void render_key_card(TessaryWidgets& w, const std::string& address, const std::string& key,
                     const std::string& fingerprint) {
  gtk_stack_set_visible_child_name(w.detail_stack, "detail");
  gtk_widget_add_css_class(GTK_WIDGET(w.detail_text.get()), "monospace");
  gtk_widget_set_visible(GTK_WIDGET(w.copy_button.get()), TRUE);
  gtk_widget_set_visible(GTK_WIDGET(w.qr_button.get()), TRUE);
  const std::string text =
      "key           " + key + "\nfingerprint   " + fingerprint + "\nvesk://" + address + "/" + key;
  gtk_text_buffer_set_text(w.detail_buffer, text.c_str(), static_cast<int>(text.size()));
  set_qr(w.qr_image, "vesk://" + address + "/" + key);
  gtk_label_set_text(w.detail_title, address::shown(address).c_str());
  gtk_widget_set_visible(GTK_WIDGET(w.detail_claim.get()), FALSE);
  reader::remove_all(w.detail_actions);
}

// The handler keeps its own copies of the sender and the message, so it does not depend on the
// contact reference, which may be gone when the button is clicked.
template <class M>
GtkWidget* card_action(const Sender& sender, const char* icon, const char* text, const char* style, M message) {
  GtkWidget* button = icon_label_button(icon, text, style);
  sig::connect(button, "clicked", [sender, message](GtkButton*) { sender.send(message); });
  return button;
}

void render_contact_card(const ops::Contact& contact, TessaryWidgets& w, const Sender& sender) {
  render_key_card(w, contact.address, contact.key, contact.fingerprint);
  gtk_label_set_text(w.detail_caption, state_word(contact));
  GtkBox* box = w.detail_actions;
  gtk_box_append(box,
                 card_action(sender, "mail-message-new-symbolic", "Write", "", msg::ContactWrite{contact.address}));
  gtk_box_append(box, reader::spacer());
  // The same three states as in state_word: undecided offers Accept, accepted offers Block,
  // blocked offers Unblock. Accept sends the key along with the address, so the message names the
  // very key this card shows; the other two send the address alone.
  if (!contact.accepted) {
    gtk_box_append(box, card_action(sender, "object-select-symbolic", "Accept", "accent",
                                    msg::ContactAccept{contact.address, contact.key}));
  } else if (*contact.accepted) {
    gtk_box_append(
        box, card_action(sender, "action-unavailable-symbolic", "Block", "danger", msg::ContactBlock{contact.address}));
  } else {
    gtk_box_append(
        box, card_action(sender, "object-select-symbolic", "Unblock", "accent", msg::ContactUnblock{contact.address}));
  }
}

}  // namespace

void build_contacts_column(TessaryWidgets& w, GtkBox* column, const Sender& sender) {
  gtk_box_append(column, own_card(w, sender));
  gtk_box_append(column, header_line(sender));

  w.contact_list = Ref(GTK_LIST_BOX(gtk_list_box_new()));
  gtk_widget_add_css_class(GTK_WIDGET(w.contact_list.get()), "navigation-sidebar");
  gtk_list_box_set_selection_mode(w.contact_list, GTK_SELECTION_SINGLE);
  // Listens for activation, which comes from the user, and not for selection, which render_list
  // also changes.
  sig::connect(w.contact_list, "row-activated", [sender](GtkListBox*, GtkListBoxRow* row) {
    sender.send(msg::ContactSelected{gtk_widget_get_name(GTK_WIDGET(row))});
  });
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(w.contact_list.get()));
  gtk_box_append(column, scrolled);

  reader_buttons(w);
}

void render_contacts_column(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  render_list(model, w);
  // The own card wins when both are set; the mail page draws everything else.
  if (model.own_selected && model.snapshot) {
    const ops::Who& who = model.snapshot->who;
    render_key_card(w, who.address, who.key, who.fingerprint);
    gtk_label_set_text(w.detail_caption, ("you · rotation " + std::to_string(who.rotations)).c_str());
  } else if (const ops::Contact* contact = reader::selected_contact(model)) {
    render_contact_card(*contact, w, sender);
  } else {
    *w.qr_due = false;
    // With no card to show, the request for the QR code has been dropped, so it cannot open a
    // popover on a card chosen later.
    return;
  }
  // Asked for by the keyboard: the popover opens once the card is on screen.
  if (std::exchange(*w.qr_due, false) && model.page == app::Page::Mail && !model.compose) {
    GtkMenuButton* qr = w.qr_button;
    sig::after(0, [qr] {
      // The check is made when the callback runs, as the button may have been hidden since it was
      // scheduled; a popover needs a button that is on screen.
      if (gtk_widget_is_drawable(GTK_WIDGET(qr))) {
        gtk_menu_button_popup(qr);
      }
    });
  }
}

}  // namespace view
