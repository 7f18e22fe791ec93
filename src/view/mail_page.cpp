/*
 * Builds the mail page, a vertical split with the folder's list above and the reader below, and
 * redraws it from the model. The widgets are made once and kept in TessaryWidgets; clicks, typing
 * and links are reported through Sender, and the model given to the next render decides what
 * shows. A render does the shown list first, then the stores of the hidden folders, then the
 * reader, which holds the open message, a placeholder, or a key card it leaves alone. Building
 * must come before rendering, and after the contacts column if its copy and QR buttons are to sit
 * beside the title.
 */
#include <adwaita.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "address.hpp"
#include "builders.hpp"
#include "mail_list.hpp"
#include "pages.hpp"
#include "reader.hpp"
#include "signal.hpp"
#include "text.hpp"
#include "times.hpp"

namespace view {
namespace {

using app::Folder;
namespace msg = app::msg;

// What the status page says for a folder without rows. The pointers refer to string literals, so a
// copy of the struct owns nothing and stays valid.
struct EmptyFolder {
  const char* icon;
  const char* title;
  const char* description;
};

// Inbox breaks out to the return after the switch. With no default case, a compiler that checks
// enum switches can point out a folder added later; until it gets its own case it reads as the
// Inbox.
EmptyFolder empty_folder(Folder folder) {
  switch (folder) {
    case Folder::Requests:
      return {"contact-new-symbolic", "No requests", "Mail from senders you have not accepted yet arrives here."};
    case Folder::Sent: return {"mail-send-symbolic", "Nothing sent yet", "Messages you send keep a sealed copy here."};
    case Folder::Drafts:
      return {"document-edit-symbolic", "No drafts",
              "What you write is saved here as you type, until you send it or throw it away."};
    case Folder::Inbox: break;
  }
  return {"mail-read-symbolic", "Inbox is empty", "Fetch to check the mailbox."};
}

// The same name serves as the list's title and inside the "Nothing in ... matches" sentence.
const char* folder_name(Folder folder) {
  switch (folder) {
    case Folder::Requests: return "Requests";
    case Folder::Sent: return "Sent";
    case Folder::Drafts: return "Drafts";
    case Folder::Inbox: break;
  }
  return "Inbox";
}

// Walks the tree depth first and answers the first button met, at any depth below `root`, or null
// when there is none. `root` itself is not tested.
GtkWidget* first_button(GtkWidget* root) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_BUTTON(child)) {
      return child;
    }
    if (GtkWidget* found = first_button(child)) {
      return found;
    }
  }
  return nullptr;
}

// The folder's name and the search button over the list, and the search bar under them.
GtkWidget* list_head(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_top(head, 6);
  gtk_widget_set_margin_bottom(head, 6);
  gtk_widget_set_margin_start(head, 12);
  gtk_widget_set_margin_end(head, 6);
  w.list_title = Ref(GTK_LABEL(label("Inbox", "heading")));
  gtk_widget_set_hexpand(GTK_WIDGET(w.list_title.get()), TRUE);
  gtk_box_append(GTK_BOX(head), GTK_WIDGET(w.list_title.get()));
  GtkWidget* toggle = gtk_toggle_button_new();
  gtk_button_set_icon_name(GTK_BUTTON(toggle), "system-search-symbolic");
  gtk_widget_add_css_class(toggle, "flat");
  name_icon_button(toggle, "Search (Ctrl+F)");
  gtk_box_append(GTK_BOX(head), toggle);

  GtkWidget* entry = gtk_search_entry_new();
  g_object_set(entry, "placeholder-text", "Search senders, subjects and text", nullptr);
  gtk_widget_set_hexpand(entry, TRUE);
  w.search_entry = Ref(GTK_EDITABLE(entry));
  GtkWidget* bar = gtk_search_bar_new();
  gtk_search_bar_set_child(GTK_SEARCH_BAR(bar), entry);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_EDITABLE(entry));
  // The search button and Escape close it; the bar's own close button would be a third way.
  // It stays hidden, but is named like every icon button, should it ever be shown.
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), FALSE);
  // The close button is an inner child of the search bar, so it is found by walking the bar. A
  // button inside the bar's own child could be met first and take this name instead.
  if (GtkWidget* close = first_button(bar)) {
    name_icon_button(close, "Close the search");
  }
  w.search_bar = Ref(GTK_SEARCH_BAR(bar));
  // Toggle and bar follow each other, so the button also pops out when Escape or the model closes
  // the bar. At creation the toggle's state, off, is copied to the bar.
  g_object_bind_property(toggle, "active", bar, "search-mode-enabled",
                         static_cast<GBindingFlags>(G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE));

  // The filter follows the text as it is typed, and closing the bar shows the whole folder.
  sig::connect(entry, "search-changed", [sender, bar](GtkSearchEntry* self) {
    // Closing the bar empties the entry, which makes the entry report a change too. This test
    // drops that report, which would otherwise ask for a search again after SearchClosed.
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) {
      sender.send(msg::SearchChanged{gtk_editable_get_text(GTK_EDITABLE(self))});
    }
  });
  // Runs for each way of opening or closing: the button, Escape, or render_search following the
  // model. Opening sends the entry's current text at once, so the model has a search even before
  // the first key.
  sig::connect(bar, "notify::search-mode-enabled", [sender, entry](GtkSearchBar* self, GParamSpec*) {
    if (gtk_search_bar_get_search_mode(self)) {
      sender.send(msg::SearchChanged{gtk_editable_get_text(GTK_EDITABLE(entry))});
      gtk_widget_grab_focus(entry);
    } else {
      // Cleared while the bar is already closed, so that the next search starts from an empty
      // entry and the handler above stays silent.
      gtk_editable_set_text(GTK_EDITABLE(entry), "");
      sender.send(msg::SearchClosed{});
    }
  });

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), head);
  gtk_box_append(GTK_BOX(box), bar);
  return box;
}

// The list's half of the page: the head stays put while the stack under it switches between
// "list", "empty" and "no-results". render_list picks the page by these names, so they must match
// there.
GtkWidget* list_side(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w.list_side = Ref(side);
  gtk_box_append(GTK_BOX(side), list_head(w, sender));
  w.list_stack = Ref(GTK_STACK(gtk_stack_new()));
  gtk_widget_set_vexpand(GTK_WIDGET(w.list_stack.get()), TRUE);
  gtk_box_append(GTK_BOX(side), GTK_WIDGET(w.list_stack.get()));
  // Not homogeneous, so the stack asks for the size of the visible page only. Otherwise the
  // tallest status page would set the least height for the list as well.
  gtk_stack_set_hhomogeneous(w.list_stack, FALSE);
  gtk_stack_set_vhomogeneous(w.list_stack, FALSE);

  GtkWidget* scrolled = build_mail_list(w, sender);
  gtk_stack_add_named(w.list_stack, scrolled, "list");

  w.empty_page = Ref(adw_status_page_new());
  // The list shares the page with the reader: the smaller form keeps the page whole there.
  gtk_widget_add_css_class(w.empty_page, "compact");
  w.empty_fetch_button = Ref(GTK_BUTTON(icon_label_button("mail-send-receive-symbolic", "Fetch", "pill")));
  gtk_widget_set_halign(GTK_WIDGET(w.empty_fetch_button.get()), GTK_ALIGN_CENTER);
  sig::connect(w.empty_fetch_button, "clicked", [sender](GtkButton*) { sender.send(msg::FetchPressed{}); });
  adw_status_page_set_child(ADW_STATUS_PAGE(w.empty_page.get()), GTK_WIDGET(w.empty_fetch_button.get()));
  gtk_stack_add_named(w.list_stack, w.empty_page, "empty");

  GtkWidget* none = adw_status_page_new();
  gtk_widget_add_css_class(none, "compact");
  adw_status_page_set_icon_name(ADW_STATUS_PAGE(none), "system-search-symbolic");
  adw_status_page_set_title(ADW_STATUS_PAGE(none), "No matching messages");
  w.no_results_page = Ref(none);
  gtk_stack_add_named(w.list_stack, none, "no-results");
  return side;
}

// Title, caption, doubt and headers, from top to bottom. The labels start empty and render_message
// fills them; the last two stay hidden until a message has something for them.
GtkWidget* reader_head(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* head = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_top(head, 12);
  gtk_widget_set_margin_bottom(head, 12);
  gtk_widget_set_margin_start(head, 12);
  gtk_widget_set_margin_end(head, 12);

  GtkWidget* title_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  w.detail_title = Ref(GTK_LABEL(label("", "subtitle")));
  gtk_label_set_wrap(w.detail_title, TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(w.detail_title.get()), TRUE);
  gtk_box_append(GTK_BOX(title_line), GTK_WIDGET(w.detail_title.get()));
  // The contacts column made these already; they belong next to the title they copy.
  if (w.copy_button) {
    // A box takes only a widget without a parent, so the button must not sit in another container
    // by now.
    gtk_box_append(GTK_BOX(title_line), GTK_WIDGET(w.copy_button.get()));
  }
  if (w.qr_button) {
    gtk_box_append(GTK_BOX(title_line), GTK_WIDGET(w.qr_button.get()));
  }
  gtk_box_append(GTK_BOX(head), title_line);

  w.detail_caption = Ref(GTK_LABEL(label("", "caption")));
  gtk_label_set_wrap(w.detail_caption, TRUE);
  // The link's target is a contact's address, not something to open. Returning TRUE stops GTK's
  // default handler, which would hand it to the desktop as a URI.
  sig::connect(w.detail_caption, "activate-link", [sender](GtkLabel*, const char* uri) -> gboolean {
    sender.send(msg::ContactSelected{uri != nullptr ? uri : ""});
    return TRUE;
  });
  gtk_box_append(GTK_BOX(head), GTK_WIDGET(w.detail_caption.get()));

  w.detail_claim = Ref(GTK_LABEL(label("", "caption warning")));
  gtk_label_set_wrap(w.detail_claim, TRUE);
  gtk_widget_set_visible(GTK_WIDGET(w.detail_claim.get()), FALSE);
  gtk_box_append(GTK_BOX(head), GTK_WIDGET(w.detail_claim.get()));

  w.detail_headers = Ref(GTK_LABEL(label("", "caption mono")));
  gtk_label_set_wrap(w.detail_headers, TRUE);
  // Header values can be long runs without a space. Breaking inside a word when needed keeps such
  // a value from widening the whole pane.
  gtk_label_set_wrap_mode(w.detail_headers, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_selectable(w.detail_headers, TRUE);
  gtk_widget_set_visible(GTK_WIDGET(w.detail_headers.get()), FALSE);
  gtk_box_append(GTK_BOX(head), GTK_WIDGET(w.detail_headers.get()));
  return head;
}

// A read-only text view that is reused for every message: render_message replaces the text of its
// buffer and never the widget.
GtkWidget* reader_body(TessaryWidgets& w) {
  w.detail_text = Ref(GTK_TEXT_VIEW(gtk_text_view_new()));
  GtkTextView* text = w.detail_text;
  gtk_text_view_set_wrap_mode(text, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(text, FALSE);
  gtk_text_view_set_cursor_visible(text, FALSE);
  gtk_widget_set_margin_top(GTK_WIDGET(text), 12);
  gtk_widget_set_margin_bottom(GTK_WIDGET(text), 12);
  gtk_widget_set_margin_start(GTK_WIDGET(text), 12);
  gtk_widget_set_margin_end(GTK_WIDGET(text), 12);
  w.detail_buffer = Ref(gtk_text_view_get_buffer(text));
  GtkWidget* scrolled = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(text));
  return scrolled;
}

GtkWidget* reader_side(TessaryWidgets& w, const Sender& sender) {
  w.detail_stack = Ref(GTK_STACK(gtk_stack_new()));
  gtk_stack_set_hhomogeneous(w.detail_stack, FALSE);
  gtk_stack_set_vhomogeneous(w.detail_stack, FALSE);

  GtkWidget* detail = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(detail), reader_head(w, sender));
  gtk_box_append(GTK_BOX(detail), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  gtk_box_append(GTK_BOX(detail), reader_body(w));
  // Starts empty; render_actions fills it for the open message, and render_mail_page empties it
  // when none is open.
  w.detail_actions = Ref(GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6)));
  gtk_widget_add_css_class(GTK_WIDGET(w.detail_actions.get()), "toolbar");
  gtk_box_append(GTK_BOX(detail), GTK_WIDGET(w.detail_actions.get()));
  gtk_stack_add_named(w.detail_stack, detail, "detail");

  GtkWidget* nothing = adw_status_page_new();
  adw_status_page_set_title(ADW_STATUS_PAGE(nothing), "No message selected");
  adw_status_page_set_description(ADW_STATUS_PAGE(nothing), "Pick a message from the list above to read it.");
  gtk_stack_add_named(w.detail_stack, nothing, "empty");
  return GTK_WIDGET(w.detail_stack.get());
}

// The bar is open exactly while the model searches; the entry is the user's to type in.
void render_search(const app::Tessary& model, TessaryWidgets& w) {
  const bool open = model.search.has_value();
  // Set only on a difference, because a change runs the handler in list_head: opening takes the
  // focus to the entry and closing clears it. A render with the bar already right must do neither.
  if ((gtk_search_bar_get_search_mode(w.search_bar) != FALSE) != open) {
    gtk_search_bar_set_search_mode(w.search_bar, open ? TRUE : FALSE);
  }
}

// gtk_widget_is_ancestor does not count a widget as its own ancestor, so the area itself is
// compared separately. Null, when nothing has the focus, is within no area.
bool within(GtkWidget* widget, GtkWidget* area) {
  return widget != nullptr && (widget == area || gtk_widget_is_ancestor(widget, area));
}

// The open message's row can leave the list it was picked from (accepted into the Inbox,
// blocked, deleted) while that row has the focus. The list view of this toolkit keeps the
// focus on the item widget it lets go of, and the keys typed next are lost. So the focus moves
// to the reader first, which still shows the message.
void keep_focus(const app::Tessary& model, const std::vector<ops::Row>& rows, TessaryWidgets& w) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w.window.get()));
  // Focus elsewhere, such as in the search entry or the reader, is left where it is. These tests
  // also spare most renders the walk over all rows below.
  if (!within(focus, GTK_WIDGET(w.mail_folders.get())) || !model.opened) {
    return;
  }
  // Converted once, outside the loop, since the rows are compared with it one by one.
  const ops::RowId id(model.opened->second.id);
  const bool listed = std::any_of(rows.begin(), rows.end(), [&](const ops::Row& row) { return row.id == id; });
  if (!listed) {
    gtk_widget_grab_focus(GTK_WIDGET(w.detail_text.get()));
  }
}

void render_list(const app::Tessary& model, TessaryWidgets& w) {
  // The empty page is brought up to date on every render, even while the list shows, so it already
  // fits the folder when the stack turns to it.
  const EmptyFolder empty = empty_folder(model.folder);
  AdwStatusPage* page = ADW_STATUS_PAGE(w.empty_page.get());
  adw_status_page_set_icon_name(page, empty.icon);
  adw_status_page_set_title(page, empty.title);
  adw_status_page_set_description(page, empty.description);
  // Only the Inbox's text speaks of fetching, so only there is the button offered.
  gtk_widget_set_visible(GTK_WIDGET(w.empty_fetch_button.get()), model.folder == Folder::Inbox);

  // The mail folders' rows are read in place: copying a big list on every render would cost
  // more than the rest of the render together.
  const bool drafts = model.folder == Folder::Drafts;
  // Null for Drafts, whose rows carry no stamp: render_mail_list then has to compare them instead
  // of skipping the unchanged ones.
  const app::MailRows* listed = drafts ? nullptr : &model.lists[static_cast<size_t>(model.folder)];
  // Keeps the drafts' rows alive until the end of the function, since `rows` below refers to them.
  // For the other folders it stays empty and unused.
  const std::vector<ops::Row> draft_rows = drafts ? model.rows() : std::vector<ops::Row>();
  const std::vector<ops::Row>& rows = drafts ? draft_rows : listed->rows();
  // The open message may belong to another folder than the one shown. The reader goes on showing
  // it, but no row here is selected for it.
  const bool opened_here = model.opened && model.opened->first == model.folder;
  gtk_label_set_text(w.list_title, folder_name(model.folder));
  // Has to run before render_mail_list, which takes the missing row out of the list; afterwards
  // the focus would already be stuck on the removed item.
  keep_focus(model, rows, w);
  render_search(model, w);
  render_mail_list(w, model.folder, rows, opened_here ? &model.opened->second.id : nullptr, listed, model.hits,
                   model.search.has_value());
  const char* shown = rows.empty() ? "empty" : "list";
  // A search still running has not found nothing yet.
  const bool searching = model.hits && !model.hits->complete;
  // With 40 rows and a finished search that matches none, 40 rows exist and 0 are shown, so
  // "no-results" appears; while hits are still coming in, the blank list stays. A folder without
  // rows keeps its "empty" page even during a search.
  if (!rows.empty() && shown_rows(w) == 0 && !searching) {
    shown = "no-results";
    const std::string said = std::string("Nothing in ") + folder_name(model.folder) + " matches \u201c" +
                             model.search.value_or("") + "\u201d.";
    // The description is read as markup, so the typed text is escaped: a search for "a<b" must not
    // be taken for the start of a tag.
    adw_status_page_set_description(ADW_STATUS_PAGE(w.no_results_page.get()), escape(said).c_str());
  }
  gtk_stack_set_visible_child_name(w.list_stack, shown);
  // The other folders' lists follow while they are hidden, when their rows change, so that
  // showing one is only a switch.
  for (const Folder other : {Folder::Inbox, Folder::Requests, Folder::Sent}) {
    // The shown folder was done by render_mail_list above. Drafts is not in the loop because its
    // rows come from model.rows() when that folder is shown.
    if (other != model.folder) {
      const app::MailRows& rows_of = model.lists[static_cast<size_t>(other)];
      update_mail_store(w, other, rows_of.rows(), &rows_of);
    }
  }
}

// Compares the stored address exactly, not its shown form. Before the first snapshot nobody counts
// as a contact, so the caption has no link yet.
bool is_contact(const app::Tessary& model, const std::string& address) {
  if (!model.snapshot) {
    return false;
  }
  for (const ops::Contact& contact : model.snapshot->contacts) {
    if (contact.address == address) {
      return true;
    }
  }
  return false;
}

// Makes the caption as markup, so each part taken from the message is escaped before it is joined.
// A Requests message reads like "from ADDRESS · TIME UTC · id 00aa12bc…", with the server note at
// the end if `kept` is set.
std::string caption(const app::Tessary& model, Folder from, const ops::OpenedMsg& message) {
  // The link carries the address as stored, so activating it finds the contact.
  const std::string link = escape(message.from);
  const std::string peer = escape(address::shown(message.from));
  std::string out = from == Folder::Sent ? "to " : "from ";
  // Only a contact's address becomes a link, since activating it selects that contact. For a sent
  // message the address in `from` is introduced with "to".
  out += is_contact(model, message.from) ? "<a href='" + link + "'>" + peer + "</a>" : peer;
  out += " · " + escape(ops::utc_time(static_cast<int64_t>(message.at))) + " UTC";
  // The first 8 characters are enough to recognise a message; an id shorter than that is shown
  // whole.
  out += " · id " + escape(message.id.substr(0, 8)) + "…";
  if (message.kept) {
    out += " · a server copy still exists";
  }
  return out;
}

// One "key: value" per line in the message's own order, with no line break after the last. The
// text goes to a plain label, so unlike the caption it is not escaped.
std::string header_lines(const ops::OpenedMsg& message) {
  std::string out;
  for (const auto& [key, value] : message.headers) {
    if (!out.empty()) {
      out += '\n';
    }
    out += key + ": " + value;
  }
  return out;
}

// The message is copied into the click handler, so the button holds what it needs and sends it
// again on each click, whatever becomes of the caller's value.
template <class M>
GtkWidget* action(const Sender& sender, const char* name, const char* icon, const char* text, const char* style,
                  M message) {
  GtkWidget* button = icon_label_button(icon, text, style);
  // Named, so that the keyboard's shortcut finds the button it stands for.
  gtk_widget_set_name(button, name);
  sig::connect(button, "clicked", [sender, message](GtkButton*) { sender.send(message); });
  return button;
}

// Where Accept was: the sender's mail now shows in the Inbox.
GtkWidget* accepted_state() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(box, "accepted");
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(box, 6);
  gtk_widget_set_margin_end(box, 6);
  GtkWidget* icon = gtk_image_new_from_icon_name("object-select-symbolic");
  gtk_widget_add_css_class(icon, "success");
  gtk_box_append(GTK_BOX(box), icon);
  gtk_box_append(GTK_BOX(box), label("accepted: their mail shows in your Inbox", "caption"));
  return box;
}

// Reply and Delete are there for every folder. In Requests, a message without a reply address gets
// a note in place of Accept and Block; with one, Block is offered, next to Accept or, once the
// sender is accepted, the accepted mark.
void render_actions(const app::Tessary& model, TessaryWidgets& w, const Sender& sender, Folder from,
                    const ops::OpenedMsg& message) {
  GtkBox* box = w.detail_actions;
  // The row is rebuilt on each render; without this the new buttons would be added after the old
  // ones.
  reader::remove_all(box);
  gtk_box_append(box, action(sender, "reply", "mail-reply-sender-symbolic", "Reply", "", msg::ReplyPressed{}));
  if (from == Folder::Requests) {
    if (!message.reply_to) {
      gtk_box_append(box, label("no reply address: cannot accept or block", "caption"));
    } else {
      if (model.sender_accepted()) {
        gtk_box_append(box, accepted_state());
      } else {
        gtk_box_append(box,
                       action(sender, "accept", "object-select-symbolic", "Accept", "accent", msg::AcceptPressed{}));
      }
      gtk_box_append(box,
                     action(sender, "block", "action-unavailable-symbolic", "Block", "danger", msg::BlockPressed{}));
    }
  }
  gtk_box_append(box, reader::spacer());
  gtk_box_append(box, action(sender, "delete", "user-trash-symbolic", "Delete", "danger", msg::DeletePressed{}));
}

// Either button may be missing when the contacts column did not make it, so each is tested before
// use.
void show_card_buttons(TessaryWidgets& w, bool visible) {
  if (w.copy_button) {
    gtk_widget_set_visible(GTK_WIDGET(w.copy_button.get()), visible ? TRUE : FALSE);
  }
  if (w.qr_button) {
    gtk_widget_set_visible(GTK_WIDGET(w.qr_button.get()), visible ? TRUE : FALSE);
  }
}

// Call only with a message open: `model.opened` is dereferenced without a test, and
// render_mail_page checks it first.
void render_message(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  const auto& [from, message] = *model.opened;
  gtk_stack_set_visible_child_name(w.detail_stack, "detail");
  show_card_buttons(w, false);
  // The text view outlives each render, so a class put on it for other content would stay and
  // change how the message looks.
  gtk_widget_remove_css_class(GTK_WIDGET(w.detail_text.get()), "monospace");
  gtk_label_set_text(w.detail_title, message.subject.empty() ? "(no subject)" : text::shown(message.subject).c_str());
  gtk_label_set_markup(w.detail_caption, caption(model, from, message).c_str());
  gtk_label_set_text(w.detail_claim, message.doubt.value_or("").c_str());
  // Text and visibility are set together every time, so a doubt about the previous message cannot
  // linger over the next one.
  gtk_widget_set_visible(GTK_WIDGET(w.detail_claim.get()), message.doubt ? TRUE : FALSE);
  gtk_label_set_text(w.detail_headers, header_lines(message).c_str());
  gtk_widget_set_visible(GTK_WIDGET(w.detail_headers.get()), message.headers.empty() ? FALSE : TRUE);
  // The length is in bytes, not characters: "é" counts as 2 in UTF-8. Passing it spares GTK from
  // looking for the end of the text.
  gtk_text_buffer_set_text(w.detail_buffer, message.body.c_str(), static_cast<int>(message.body.size()));
  render_actions(model, w, sender, from, message);
}

}  // namespace

// `w.pages` must exist already, as the pane is added to it under the name "mail".
GtkPaned* build_mail_page(TessaryWidgets& w, const Sender& sender) {
  GtkWidget* pane = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
  gtk_paned_set_resize_start_child(GTK_PANED(pane), TRUE);
  // The divider cannot push the list below its minimum size.
  gtk_paned_set_shrink_start_child(GTK_PANED(pane), FALSE);
  gtk_paned_set_start_child(GTK_PANED(pane), list_side(w, sender));
  gtk_paned_set_end_child(GTK_PANED(pane), reader_side(w, sender));
  gtk_stack_add_named(w.pages, pane, "mail");
  return GTK_PANED(pane);
}

// The list is drawn whatever the reader shows. For the reader a key card comes before an open
// message, and the placeholder is last.
void render_mail_page(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  render_list(model, w);
  // The key cards are the contacts column's to draw.
  if (reader::shows_card(model)) {
    return;
  }
  if (model.opened) {
    render_message(model, w, sender);
    return;
  }
  gtk_stack_set_visible_child_name(w.detail_stack, "empty");
  show_card_buttons(w, false);
  // The buttons are removed, not just hidden with their page: they are looked up by name, and a
  // leftover "delete" would stand for a message no longer open.
  reader::remove_all(w.detail_actions);
}

}  // namespace view
