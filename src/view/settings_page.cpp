/*
 * Builds the settings page once, then brings its widgets in line with the model at each render.
 * While building, each input gets a handler that sends a Message through its own copy of the
 * Sender, and the widgets that rendering needs are kept in TessaryWidgets, so building has to come
 * first. Rendering goes the other way, from model to widgets. It writes the controls only where
 * they differ, because setting one fires the same signal as the user's input. The server key rows
 * are instead removed and made anew at each render.
 */
#include <adwaita.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "adw_compat.hpp"
#include "builders.hpp"
#include "crypto.hpp"
#include "pages.hpp"
#include "signal.hpp"

namespace view {
namespace {

namespace msg = app::msg;

// The backup text can be long; the page shows its start, the copy button gives all of it.
constexpr size_t EXPORT_SHOWN_CHARS = 2000;

// One paragraph: the page wraps it to its own width.
constexpr const char* BACKUP_DESCRIPTION =
    "Export asks where to save a backup file. It is sealed to a key derived from the seed, so it restores only "
    "where this identity already lives. The seed itself is never in the file.";

// Connects a button to a Message that carries no data, so `M` must be default constructible. The
// same button is returned, which lets the call wrap the one that creates it.
template <class M>
GtkWidget* sends(GtkWidget* button, const Sender& sender) {
  sig::connect(button, "clicked", [sender](GtkButton*) { sender.send(M{}); });
  return button;
}

// Preference rows read their title as Pango markup, so text that comes from data must be escaped
// by the caller, as `pin_row` does with the host.
GtkWidget* action_row(const char* title) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  return row;
}

GtkWidget* round_icon_button(const char* icon, const char* tooltip, bool destructive) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_add_css_class(button, "circular");
  if (destructive) {
    gtk_widget_add_css_class(button, "destructive-action");
  }
  name_icon_button(button, tooltip);
  // Without this the row would stretch the button to its own height and the circle would be lost.
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  return button;
}

// A group's header suffix is a single widget, so two buttons need a box around them.
GtkWidget* header_box(GtkWidget* first, GtkWidget* second) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(box), first);
  gtk_box_append(GTK_BOX(box), second);
  return box;
}

// The height is a minimum and -1 leaves the width to the page; content taller than the card
// scrolls inside it instead of lengthening the page.
GtkWidget* card_scroller(int height, GtkWidget* child) {
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_widget_add_css_class(scroller, "card");
  gtk_widget_set_size_request(scroller, -1, height);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
  return scroller;
}

GtkWidget* identity_group(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Identity");
  GtkWidget* learn = sends<msg::SettingsLearnKey>(gtk_button_new_with_label("Learn key"), sender);
  GtkWidget* rotate = sends<msg::RotatePressed>(icon_label_button("view-refresh-symbolic", "Rotate", ""), sender);
  adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(group), header_box(learn, rotate));
  // `render_identity` fills the values by index, 0 for the address up to 3 for the rotations, so a
  // change of order here must be made there too.
  const char* titles[] = {"Address", "Key", "Fingerprint", "Rotations"};
  for (size_t i = 0; i < std::size(titles); ++i) {
    GtkWidget* row = action_row(titles[i]);
    GtkWidget* value = label("", "mono dim");
    gtk_label_set_selectable(GTK_LABEL(value), TRUE);
    // The ellipsis and the width limit below keep a long key from widening the whole page.
    gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(value), 48);
    gtk_widget_set_valign(value, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), value);
    w.identity_values[i] = Ref(GTK_LABEL(value));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
  }
  return group;
}

GtkWidget* offer_group(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Server key offered");
  // Stays hidden until `render_offer` finds an offer in the model.
  gtk_widget_set_visible(group, FALSE);
  GtkWidget* row = offered_key_row(sender);
  gtk_widget_add_css_class(row, "monospace");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
  w.offer_group = Ref(ADW_PREFERENCES_GROUP(group));
  w.offer_row = Ref(ADW_ACTION_ROW(row));
  return group;
}

// The group starts without rows; `render_pins` adds and removes them.
GtkWidget* pins_group(TessaryWidgets& w) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Server keys");
  w.pins_group = Ref(ADW_PREFERENCES_GROUP(group));
  return group;
}

// Declared ahead because `network_group` places this row, while its body needs the label table
// further down.
GtkWidget* check_row(TessaryWidgets& w, const Sender& sender);

GtkWidget* network_group(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Network");
  // The range 1 to 600 matches the one `SavedSettings::follow` clamps to; widening it only here
  // would let the user pick a time-out that is stored as something else.
  GtkWidget* row = compat::spin_row_new("Timeout", "Seconds before a network call gives up", 1, 600, 1);
  // Starting where a new model starts leaves the first render nothing to write, so a fresh
  // window sends no change of its own.
  compat::spin_row_set_value(row, static_cast<double>(app::Tessary{}.timeout));
  // Connected after the value is set, so building sends nothing. The Message carries text, and
  // going through a whole number makes 30.0 into "30", where converting the double directly would
  // give "30.000000".
  compat::spin_row_on_value(
      row, [sender](double value) { sender.send(msg::TimeoutChanged{std::to_string(static_cast<uint64_t>(value))}); });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
  w.timeout_row = Ref(row);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), check_row(w, sender));
  return group;
}

// The choices of "Check for new mail", in the order of app::CHECK_CHOICES.
constexpr const char* CHECK_LABELS[] = {
    "Off", "Every minute", "Every 5 minutes", "Every 15 minutes", "Every 60 minutes", nullptr};
// The extra one is the null that ends the list for gtk_string_list_new. This checks the count
// only: a label put in the wrong place would still compile and send another interval than it
// names.
static_assert(std::size(CHECK_LABELS) == std::size(app::CHECK_CHOICES) + 1);

// Turns minutes into a place in the list, so 15 gives 3. A number that is not among the choices,
// such as 7, gives 0, the place of "Off", so the row has an entry to select.
size_t check_position(uint32_t minutes) {
  const auto* found = std::find(std::begin(app::CHECK_CHOICES), std::end(app::CHECK_CHOICES), minutes);
  return found == std::end(app::CHECK_CHOICES) ? 0 : static_cast<size_t>(found - std::begin(app::CHECK_CHOICES));
}

GtkWidget* check_row(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* row = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Check for new mail");
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), "Fetches by itself while the window is open and idle");
  GtkStringList* labels = gtk_string_list_new(CHECK_LABELS);
  adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(labels));
  // The row holds its own reference to the list by now.
  g_object_unref(labels);
  // As with the time-out, the row starts where a new model starts.
  adw_combo_row_set_selected(ADW_COMBO_ROW(row), static_cast<guint>(check_position(app::Tessary{}.check_minutes)));
  // Connected last, so the starting selection above sends no Message.
  sig::connect(row, "notify::selected", [sender](AdwComboRow* self, GParamSpec*) {
    const guint selected = adw_combo_row_get_selected(self);
    // When nothing is selected the position is GTK_INVALID_LIST_POSITION, far beyond the array;
    // the check keeps it from being used as an index.
    if (selected < std::size(app::CHECK_CHOICES)) {
      sender.send(msg::CheckIntervalChanged{app::CHECK_CHOICES[selected]});
    }
  });
  w.check_row = Ref(ADW_COMBO_ROW(row));
  return row;
}

// `M` must be constructible from a bool, the switch's new state. `kept` receives the switch
// itself, not the row, since that is what `render_background` reads and sets.
template <class M>
GtkWidget* switch_row(const char* title, const char* subtitle, bool on, Ref<GtkSwitch>& kept, const Sender& sender) {
  GtkWidget* row = action_row(title);
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
  GtkWidget* toggle = gtk_switch_new();
  gtk_switch_set_active(GTK_SWITCH(toggle), on ? TRUE : FALSE);
  gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
  // The title belongs to the row, so the bare switch needs its own name for screen readers. The -1
  // ends the argument list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
  // Follows the switch's state rather than clicks, so mouse, keyboard and the row's activation all
  // end in one Message per change. It also fires when code sets the switch, which is why rendering
  // compares first.
  sig::connect(toggle, "notify::active",
               [sender](GtkSwitch* self, GParamSpec*) { sender.send(M{gtk_switch_get_active(self) != FALSE}); });
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), toggle);
  // A click anywhere on the row flips the switch.
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), toggle);
  kept = Ref(GTK_SWITCH(toggle));
  return row;
}

GtkWidget* notifications_group(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Notifications");
  adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group),
                                        "Shown when mail arrives while the window is in the background: the sender "
                                        "and subject, never the message itself.");
  // Supplies the starting states, so the first render touches a switch only where the model has
  // moved away from its defaults.
  const app::Tessary fresh;
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group),
                            switch_row<msg::NotifyInboxToggled>("New mail", "Mail that arrives in the Inbox",
                                                                fresh.notify_inbox, w.notify_inbox_switch, sender));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), switch_row<msg::NotifyRequestsToggled>(
                                                              "Requests", "Mail from people you have not accepted yet",
                                                              fresh.notify_requests, w.notify_requests_switch, sender));
  return group;
}

GtkWidget* backup_group(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Backup");
  adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), BACKUP_DESCRIPTION);
  // The Message carries no text: the label below may show only the start of the backup, so the
  // full text has to come from the model.
  GtkWidget* copy = sends<msg::CopyExport>(round_icon_button("edit-copy-symbolic", "Copy the backup", false), sender);
  GtkWidget* save = sends<msg::ExportPressed>(icon_label_button("document-save-symbolic", "Export", ""), sender);
  adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(group), header_box(copy, save));
  GtkWidget* text = label("", "mono caption");
  gtk_label_set_wrap(GTK_LABEL(text), TRUE);
  // Sealed text has no word breaks to speak of.
  gtk_label_set_wrap_mode(GTK_LABEL(text), PANGO_WRAP_CHAR);
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  w.export_label = Ref(GTK_LABEL(text));
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), card_scroller(72, text));
  return group;
}

// Takes no TessaryWidgets because nothing here is needed again after building.
GtkWidget* restore_group(const Sender& sender) {
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Restore");
  adw_preferences_group_set_description(
      ADW_PREFERENCES_GROUP(group),
      "Paste the text of a backup file (a .brolk file made by Export) to restore the contacts, "
      "pins and mail it carries.");
  GtkWidget* view = gtk_text_view_new();
  gtk_widget_add_css_class(view, "monospace");
  // Breaks between words where it can and inside them where it must, so a long unbroken backup
  // text still fits the width.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 8);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 8);
  // Sends the whole text at each change. The Restore button's Message carries nothing, so the
  // model must already hold what was pasted when it is pressed.
  sig::connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
               [sender](GtkTextBuffer* buffer) { sender.send(msg::ImportBodyChanged{buffer_text(buffer)}); });
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), card_scroller(96, view));
  GtkWidget* restore = sends<msg::ImportPressed>(icon_label_button("document-open-symbolic", "Restore", ""), sender);
  gtk_widget_set_halign(restore, GTK_ALIGN_END);
  gtk_widget_set_margin_top(restore, 6);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), restore);
  return group;
}

// Writes only a changed text, so that a selection the user is copying from survives renders.
void set_text(GtkLabel* label, const std::string& text) {
  if (text != gtk_label_get_text(label)) {
    gtk_label_set_text(label, text.c_str());
  }
}

// The first `count` Unicode scalar values of `text`.
std::string first_chars(const std::string& text, size_t count) {
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx. For "é", bytes C3 A9,
    // the mask gives C0 and then 80, so only C3 counts as a start.
    const bool starts_char = (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U;
    // Stops at the start of the character after the last wanted one, so none is cut in half. With
    // "aéb" and a count of 2, the "b" at byte 3 finds `seen` at 2, and the first three bytes,
    // "aé", are returned.
    if (starts_char && seen++ == count) {
      return text.substr(0, at);
    }
  }
  // Reached when the text has no more than `count` characters.
  return text;
}

void render_identity(const app::Tessary& model, TessaryWidgets& w) {
  // Without a snapshot the labels keep what they last showed.
  if (!model.snapshot) {
    return;
  }
  const ops::Who& who = model.snapshot->who;
  set_text(w.identity_values[0], who.address);
  set_text(w.identity_values[1], who.key);
  set_text(w.identity_values[2], who.fingerprint);
  set_text(w.identity_values[3], std::to_string(who.rotations));
}

void render_offer(const app::Tessary& model, TessaryWidgets& w) {
  // Set before the early return, so the group disappears again once the model no longer holds an
  // offer.
  gtk_widget_set_visible(GTK_WIDGET(w.offer_group.get()), model.pin_offer ? TRUE : FALSE);
  if (!model.pin_offer) {
    return;
  }
  const Key32& key = model.pin_offer->second;
  // Title and subtitle are both read as markup, hence the escaping.
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(w.offer_row.get()), escape(crypto::fingerprint(key)).c_str());
  adw_action_row_set_subtitle(w.offer_row, escape(crypto::b32(key)).c_str());
}

// Writing the value while the user types would move the cursor, so it is written only when
// the model holds another number.
void render_timeout(const app::Tessary& model, TessaryWidgets& w) {
  if (static_cast<uint64_t>(compat::spin_row_value(w.timeout_row)) != model.timeout) {
    compat::spin_row_set_value(w.timeout_row, static_cast<double>(model.timeout));
  }
}

// Each control is written only when it shows something else, so a render sends no change.
void render_background(const app::Tessary& model, TessaryWidgets& w) {
  // The row knows positions, not minutes, so the model's number is converted before the two are
  // compared.
  const auto position = static_cast<guint>(check_position(model.check_minutes));
  if (adw_combo_row_get_selected(w.check_row) != position) {
    adw_combo_row_set_selected(w.check_row, position);
  }
  if ((gtk_switch_get_active(w.notify_inbox_switch) != FALSE) != model.notify_inbox) {
    gtk_switch_set_active(w.notify_inbox_switch, model.notify_inbox ? TRUE : FALSE);
  }
  if ((gtk_switch_get_active(w.notify_requests_switch) != FALSE) != model.notify_requests) {
    gtk_switch_set_active(w.notify_requests_switch, model.notify_requests ? TRUE : FALSE);
  }
}

GtkWidget* pin_row(const ServerPin& pin, const Sender& sender) {
  GtkWidget* row = action_row(escape(pin.host).c_str());
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), escape(crypto::b32(pin.key)).c_str());
  // A long key is cut at the end of one line instead of making the row taller.
  adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(row), 1);
  GtkWidget* unpin = round_icon_button("user-trash-symbolic", "Unpin this server key", true);
  // The handler holds a copy of the host, since `pin` belongs to a snapshot that may be replaced
  // while the row is still on screen.
  sig::connect(unpin, "clicked", [sender, host = pin.host](GtkButton*) { sender.send(msg::UnpinPressed{host}); });
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), unpin);
  return row;
}

void render_pins(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  // The group has to be told of each row to remove, which is why they are all recorded. They leave
  // the group before the list is cleared, because clearing gives up the references used to find
  // them.
  for (const Ref<GtkWidget>& row : w.pin_rows) {
    adw_preferences_group_remove(w.pins_group, row);
  }
  w.pin_rows.clear();
  // Nothing loaded leaves the group empty, unlike a loaded snapshot without pins, which gets a row
  // saying so.
  if (!model.snapshot) {
    return;
  }
  // Every row goes through here, the "No server keys pinned" one included; a row added to the
  // group directly would stay there at the next render.
  auto add = [&w](GtkWidget* row) {
    w.pin_rows.emplace_back(row);
    adw_preferences_group_add(w.pins_group, row);
  };
  if (model.snapshot->pins.empty()) {
    add(action_row("No server keys pinned"));
  }
  for (const ServerPin& pin : model.snapshot->pins) {
    add(pin_row(pin, sender));
  }
}

}  // namespace

// The groups appear in the order they are added. This runs once per window: the stack expects page
// names to be unique, and a second run would replace the kept references.
void build_settings_page(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* page = adw_preferences_page_new();
  auto* groups = ADW_PREFERENCES_PAGE(page);
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(identity_group(w, sender)));
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(offer_group(w, sender)));
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(pins_group(w)));
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(network_group(w, sender)));
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(notifications_group(w, sender)));
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(backup_group(w, sender)));
  adw_preferences_page_add(groups, ADW_PREFERENCES_GROUP(restore_group(sender)));
  gtk_stack_add_named(w.pages, page, "settings");
}

// The restore text view is input only: render never writes it.
void render_settings_page(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  render_identity(model, w);
  render_offer(model, w);
  render_timeout(model, w);
  render_background(model, w);
  render_pins(model, w, sender);
  // Shortened before `set_text` compares it with the label; comparing the full text would find a
  // long backup different at every render and lose the user's selection.
  set_text(w.export_label, first_chars(model.export_text.value_or(""), EXPORT_SHOWN_CHARS));
  render_export_chooser(model, w, sender);
}

}  // namespace view
