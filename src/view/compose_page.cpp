/*
 * Builds the composer page once and then keeps it in step with the model. What the user types or
 * presses leaves as messages, while the model's text is written into To, Subject and the body only
 * for a fresh composer. Header rows are rebuilt when their number changes. The functions share the
 * widgets in TessaryWidgets, so build_compose_page has to run before either render function;
 * compose_focus_due carries a pending focus move from render_compose_fields to
 * render_compose_page.
 */
#include "compose_page.hpp"

#include <adwaita.h>

#include <string>
#include <utility>

#include "builders.hpp"
#include "checks.hpp"
#include "pages.hpp"
#include "reader.hpp"
#include "signal.hpp"

namespace view {

namespace {

namespace msg = app::msg;

// Marks a header line that sending would refuse, with the reason as its tooltip.
void mark_header(GtkWidget* entry, const char* text) {
  // Runs when a row is made and after each change of its text, so both branches set the class and
  // the tooltip: a corrected line loses its mark and its old reason.
  const auto row = ops::header_row(text);
  if (!row) {
    gtk_widget_add_css_class(entry, "error");
    gtk_widget_set_tooltip_text(entry, row.error().c_str());
  } else {
    gtk_widget_remove_css_class(entry, "error");
    gtk_widget_set_tooltip_text(entry, nullptr);
  }
}

GtkWidget* entry_row(const char* title) {
  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  return row;
}

GtkWidget* boxed_list() {
  GtkWidget* list = gtk_list_box_new();
  gtk_widget_add_css_class(list, "boxed-list");
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  return list;
}

GtkWidget* address_fields(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* list = boxed_list();
  w.compose_to = Ref(entry_row("To"));
  w.compose_subject = Ref(entry_row("Subject"));
  // GTK emits "changed" for text set by code too, so filling the fields in render_compose_fields
  // also sends these messages. The handlers hold their own copy of the sender.
  sig::connect(w.compose_to, "changed",
               [sender](GtkEditable* self) { sender.send(msg::ComposeToChanged{gtk_editable_get_text(self)}); });
  sig::connect(w.compose_subject, "changed",
               [sender](GtkEditable* self) { sender.send(msg::ComposeSubjectChanged{gtk_editable_get_text(self)}); });
  gtk_list_box_append(GTK_LIST_BOX(list), w.compose_to);
  gtk_list_box_append(GTK_LIST_BOX(list), w.compose_subject);
  return list;
}

GtkWidget* body_field(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  // Tab leaves the body for the header rows and the buttons, as in every other field.
  gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
  // The view is kept for moving the focus, the buffer below for reading and writing the text.
  w.compose_text = Ref(GTK_TEXT_VIEW(view));
  gtk_widget_set_margin_top(view, 8);
  gtk_widget_set_margin_bottom(view, 8);
  gtk_widget_set_margin_start(view, 8);
  gtk_widget_set_margin_end(view, 8);
  w.compose_body = Ref(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
  sig::connect(w.compose_body, "changed",
               [sender](GtkTextBuffer* buffer) { sender.send(msg::ComposeBodyChanged{buffer_text(buffer)}); });
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_widget_add_css_class(scrolled, "card");
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), view);
  return scrolled;
}

// "+ header" at the start, Cancel and Send at the end: after the body and its header rows, in
// the order Tab reaches them.
GtkWidget* bottom_buttons(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* add = gtk_button_new_with_label("+ header");
  gtk_widget_add_css_class(add, "flat");
  // Expanding while aligned to the start lets the button's cell take the spare width without
  // stretching the button, which pushes Cancel and Send to the end.
  gtk_widget_set_hexpand(add, TRUE);
  gtk_widget_set_halign(add, GTK_ALIGN_START);
  sig::connect(add, "clicked", [sender](GtkButton*) { sender.send(msg::ComposeHeaderAdded{}); });
  gtk_box_append(GTK_BOX(box), add);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  gtk_widget_add_css_class(cancel, "flat");
  sig::connect(cancel, "clicked", [sender](GtkButton*) { sender.send(msg::ComposeClosed{}); });
  gtk_box_append(GTK_BOX(box), cancel);

  // Kept in the shared widgets because render_compose_page changes the label and icon for a reply.
  w.send_content = Ref(ADW_BUTTON_CONTENT(adw_button_content_new()));
  adw_button_content_set_icon_name(w.send_content, "mail-send-symbolic");
  adw_button_content_set_label(w.send_content, "Send");
  GtkWidget* send = gtk_button_new();
  gtk_widget_add_css_class(send, "suggested-action");
  gtk_button_set_child(GTK_BUTTON(send), GTK_WIDGET(w.send_content.get()));
  sig::connect(send, "clicked", [sender](GtkButton*) { sender.send(msg::SendPressed{}); });
  gtk_box_append(GTK_BOX(box), send);
  return box;
}

// The entry of a header row: its box is the row's child, the entry the box's first child.
GtkWidget* row_entry(GtkWidget* row) {
  // Relies on compose_header_row adding the entry before the trash button; another order there
  // would return the wrong widget.
  return gtk_widget_get_first_child(gtk_list_box_row_get_child(GTK_LIST_BOX_ROW(row)));
}

}  // namespace

GtkWidget* compose_header_row(size_t index, const std::string& text, const Sender& sender) {
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Key: value");
  gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
  // The text is set before the handler is connected, so building a row sends no
  // ComposeHeaderChanged; the check therefore has to be made by hand here.
  mark_header(entry, text.c_str());
  sig::connect(entry, "changed", [sender, index](GtkEditable* self) {
    const char* now = gtk_editable_get_text(self);
    mark_header(GTK_WIDGET(self), now);
    sender.send(msg::ComposeHeaderChanged{index, now});
  });

  GtkWidget* trash = gtk_button_new_from_icon_name("user-trash-symbolic");
  gtk_widget_add_css_class(trash, "flat");
  gtk_widget_add_css_class(trash, "circular");
  name_icon_button(trash, "Remove this header");
  gtk_widget_set_valign(trash, GTK_ALIGN_CENTER);
  sig::connect(trash, "clicked", [sender, index](GtkButton*) { sender.send(msg::ComposeHeaderRemoved{index}); });

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 6);
  gtk_box_append(GTK_BOX(box), entry);
  gtk_box_append(GTK_BOX(box), trash);
  GtkWidget* row = gtk_list_box_row_new();
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
  return row;
}

void build_compose_page(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(page, 12);
  gtk_widget_set_margin_bottom(page, 12);
  gtk_widget_set_margin_start(page, 12);
  gtk_widget_set_margin_end(page, 12);
  // To, Subject, the body, then the header rows: the order a message is written in, and the
  // order Tab follows.
  gtk_box_append(GTK_BOX(page), address_fields(w, sender));
  gtk_box_append(GTK_BOX(page), body_field(w, sender));
  w.compose_headers = Ref(GTK_LIST_BOX(boxed_list()));
  // An empty boxed list would still take up space on the page, so it stays hidden until there is a
  // header.
  gtk_widget_set_visible(GTK_WIDGET(w.compose_headers.get()), FALSE);
  gtk_box_append(GTK_BOX(page), GTK_WIDGET(w.compose_headers.get()));
  gtk_box_append(GTK_BOX(page), bottom_buttons(w, sender));
  gtk_stack_add_named(w.pages, page, "compose");
}

void render_compose_fields(const app::Tessary& model, TessaryWidgets& w, const Sender& sender, bool fresh) {
  // Without `fresh` the three fields are left alone, since writing them back during typing would
  // reset the cursor.
  if (fresh && model.compose) {
    gtk_editable_set_text(GTK_EDITABLE(w.compose_to.get()), model.compose->to.c_str());
    gtk_editable_set_text(GTK_EDITABLE(w.compose_subject.get()), model.compose->subject.c_str());
    gtk_text_buffer_set_text(w.compose_body, model.compose->body.c_str(), static_cast<int>(model.compose->body.size()));
    // The page is not shown yet; the focus moves once it is (render_compose_page).
    w.compose_focus_due = true;
  }
  // The rows on screen are counted from the widgets themselves, so no separate counter has to be
  // kept in step.
  size_t old_count = 0;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(w.compose_headers.get())); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    ++old_count;
  }
  // A closed composer counts as having no headers, so rows left over from it are removed below.
  const size_t new_count = model.compose ? model.compose->headers.size() : 0;
  // Rebuilding while the user types would drop the entry's focus and cursor.
  if (!fresh && old_count == new_count) {
    // With three rows and three headers, typing in one row ends here and the entry keeps its own
    // text. Adding a header makes it three against four, and the list is rebuilt. A header text
    // changed in the model alone, with the count unchanged, shows up only on a fresh render.
    return;
  }
  reader::remove_all(w.compose_headers);
  gtk_widget_set_visible(GTK_WIDGET(w.compose_headers.get()), new_count != 0 ? TRUE : FALSE);
  if (!model.compose) {
    return;
  }
  GtkWidget* last = nullptr;
  for (size_t i = 0; i < new_count; ++i) {
    // Each row is given its position anew. After the middle one of rows 0, 1 and 2 is removed, the
    // former row 2 is built again with index 1, so its messages name the right header.
    last = compose_header_row(i, model.compose->headers[i], sender);
    gtk_list_box_append(w.compose_headers, last);
  }
  // Only a longer list moves the focus: going from two rows to three puts it in the new last
  // entry, going from three to two does not. For a fresh composer that opens with headers,
  // focus_composer has the last word.
  if (old_count < new_count && last != nullptr) {
    gtk_widget_grab_focus(row_entry(last));
  }
}

namespace {

// A new composer waits for its recipient; a reply or a draft with one for its text, typed
// above what it quotes. Nothing is selected, so the first key typed replaces nothing.
void focus_composer(const app::Compose& compose, TessaryWidgets& w) {
  GtkWidget* to = GTK_WIDGET(w.compose_to.get());
  GtkWidget* subject = GTK_WIDGET(w.compose_subject.get());
  // The first match decides. No recipient: To. A recipient but no subject, and not a reply:
  // Subject. Otherwise the body, with the cursor at its very start; a reply goes there even when
  // its subject is empty.
  if (compose.to.empty()) {
    gtk_widget_grab_focus(to);
  } else if (compose.subject.empty() && !compose.in_reply_to) {
    gtk_widget_grab_focus(subject);
  } else {
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(w.compose_body, &start);
    gtk_text_buffer_place_cursor(w.compose_body, &start);
    gtk_widget_grab_focus(GTK_WIDGET(w.compose_text.get()));
  }
  // Taking the focus can select an entry's whole text, so the selections are cleared after the
  // grabs, not before.
  gtk_editable_select_region(GTK_EDITABLE(to), 0, 0);
  gtk_editable_select_region(GTK_EDITABLE(subject), 0, 0);
}

}  // namespace

void render_compose_page(const app::Tessary& model, TessaryWidgets& w, const Sender&) {
  if (!model.compose) {
    // A composer closed before its page was rendered leaves no focus move waiting.
    w.compose_focus_due = false;
    return;
  }
  // Reads and clears the flag in one step, so the focus moves once for each fresh composer and
  // later renders leave it where the user put it.
  if (std::exchange(w.compose_focus_due, false)) {
    focus_composer(*model.compose, w);
  }
  const bool reply = model.compose->in_reply_to.has_value();
  adw_button_content_set_label(w.send_content, reply ? "Reply" : "Send");
  adw_button_content_set_icon_name(w.send_content, reply ? "mail-reply-sender-symbolic" : "mail-send-symbolic");
}

}  // namespace view
