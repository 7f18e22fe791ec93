/*
 * Fills a model by hand, renders it into a real window, and reads the mail lists and the reader
 * back from the widgets. Input goes the other way: a click, a selection or an activation puts a
 * message on the frame's channel, and the test takes it from there. Nothing here acts on those
 * messages, so a test that needs their effect changes the model itself and renders again. Several
 * tests run their cases through one window, so a render must also clear what the case before it
 * left. Messages wait in the channel until taken, so tests empty it before the input they check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_row.hpp"
#include "page_support.hpp"
#include "signal.hpp"

namespace gui_test {
namespace {

using app::Folder;
using app::Page;
namespace msg = app::msg;

// Shared by opened() and by rows that stand for the same message: render selects the row whose id
// equals the opened one's. The reader's caption shows the first eight characters, 01234567, and an
// ellipsis.
const std::string ID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The folder stays at its default, and tests that fill lists[0] and read the shown list rely on
// that being the Inbox. Lists, drafts and the opened message start empty, so a test sets just what
// it is about.
app::Tessary mail_model() {
  app::Tessary model;
  model.page = Page::Mail;
  model.snapshot = ops::Snapshot{};
  model.snapshot->who.address = "me@mail.example";
  return model;
}

// The time, the kept mark, the headers and the reply address are left for the test to set. The id
// is fixed, so two messages made here differ to render by folder and content, not by id.
ops::OpenedMsg opened(std::string from) {
  ops::OpenedMsg message;
  message.id = ID;
  message.from = std::move(from);
  message.subject = "Lunch";
  message.body = "See you at noon.";
  return message;
}

// What the mail row of item `index` shows.
view::MailRowText shown(const view::TessaryWidgets& w, int index) {
  // The text is read back from the row's widget, not from the model, so a row that render forgot
  // to redraw shows up as a mismatch.
  return view::mail_row_text(TESSARY_MAIL_ROW(mail_row(w, index)));
}
std::string title_of(const view::TessaryWidgets& w, int index) { return shown(w, index).title; }

TEST(MailList, RowShowsSubjectSenderAndTime) {
  struct Case {
    const char* name;
    ops::Row row;
    view::MailRowText text;
  };
  // Times are seconds since 1970 in UTC: 1710000300 gives 2024-03-09 16:05, and -60 gives the last
  // minute of 1969, so the time must stay signed. Expected texts without a fourth value stand for
  // a read row. The bytes \xff and \xe9 are not valid UTF-8 where they stand, and each becomes one
  // replacement character, since GTK takes only valid UTF-8.
  const Case cases[] = {
      {"markup is text, unread",
       {"a", "bob@mail.example", "Tom & Jerry <3", 1710000300, true},
       {"Tom & Jerry <3", "bob@mail.example", "2024-03-09 16:05", true}},
      {"markup is text, read",
       {"b", "bob@mail.example", "a<b>&", 0, false},
       {"a<b>&", "bob@mail.example", "1970-01-01 00:00"}},
      {"no subject", {"c", "x", "", -60, false}, {"(no subject)", "x", "1969-12-31 23:59"}},
      {"malformed bytes", {"m", "x\xff", "caf\xe9", 0, false}, {"caf\uFFFD", "x\uFFFD", "1970-01-01 00:00"}},
      {"a long sender is whole",
       {"e", "abcdefghijklmnopqrstuvwxy@mail.example", "s", 0, false},
       {"s", "abcdefghijklmnopqrstuvwxy@mail.example", "1970-01-01 00:00"}},
      {"invisible characters spelled out",
       {"f", "bob@exa\u200bmple.org", "pay\u202e", 0, false},
       {"pay\\u{202e}", "bob@exa\\u{200b}mple.org", "1970-01-01 00:00"}},
  };
  // The window is shared, so from the second case on the row replaces one with another id, and
  // text left from the earlier row would fail the comparison.
  Frame f;
  for (const Case& c : cases) {
    app::Tessary model = mail_model();
    model.lists[0] = {c.row};
    f.render(model);
    GtkWidget* row = mail_row(f.w, 0);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(shown(f.w, 0), c.text) << c.name << ": " << shown(f.w, 0).title;
    // The row carries its message as the folder's number, a bar and the id: 0 for the Inbox here,
    // 3 for Drafts further down.
    EXPECT_EQ(view::mail_row_message(row), "0|" + c.row.id.str()) << c.name;
  }
}

TEST(MailList, UnreadRowTurnsDimOnceRead) {
  Frame f;
  app::Tessary model = mail_model();
  model.lists[0] = {ops::Row{ID, "bob@mail.example", "hi", 0, true}};
  f.render(model);
  EXPECT_TRUE(shown(f.w, 0).unread);
  EXPECT_EQ(title_of(f.w, 0), "hi");

  // The id stays the same, so this is a change to the row already there: the count remains 1. The
  // opened message has that id too, which is why row 0 becomes selected.
  model.lists[0][0].unread = false;
  model.opened = {{Folder::Inbox, opened("bob@mail.example")}};
  f.render(model);
  EXPECT_FALSE(shown(f.w, 0).unread);
  EXPECT_EQ(title_of(f.w, 0), "hi");
  EXPECT_EQ(selected(f.w.mail_list), 0);
  EXPECT_EQ(row_count(f.w.mail_list), 1);
}

TEST(MailList, EmptyFolderPages) {
  struct Case {
    Folder folder;
    const char* icon;
    const char* title;
    const char* description;
    bool fetch;
  };
  const Case cases[] = {
      {Folder::Inbox, "mail-read-symbolic", "Inbox is empty", "Fetch to check the mailbox.", true},
      {Folder::Requests, "contact-new-symbolic", "No requests",
       "Mail from senders you have not accepted yet arrives here.", false},
      {Folder::Sent, "mail-send-symbolic", "Nothing sent yet", "Messages you send keep a sealed copy here.", false},
      {Folder::Drafts, "document-edit-symbolic", "No drafts",
       "What you write is saved here as you type, until you send it or throw it away.", false},
  };
  Frame f;
  for (const Case& c : cases) {
    app::Tessary model = mail_model();
    model.folder = c.folder;
    f.render(model);
    AdwStatusPage* page = ADW_STATUS_PAGE(f.w.empty_page.get());
    EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.list_stack), "empty");
    EXPECT_STREQ(adw_status_page_get_icon_name(page), c.icon);
    EXPECT_STREQ(adw_status_page_get_title(page), c.title);
    EXPECT_STREQ(adw_status_page_get_description(page), c.description);
    EXPECT_EQ(visible(f.w.empty_fetch_button), c.fetch) << c.title;
  }
  // Drops whatever the renders above may have sent, so that the click's message is the one found.
  // Drafts came last in the loop, so the button is hidden by now; its handler is what is tested
  // here.
  f.sent();
  click(f.w.empty_fetch_button);
  EXPECT_TRUE(only<msg::FetchPressed>(f.sent()));
}

TEST(MailList, ActivatingARowSelectsItsMessage) {
  Frame f;
  app::Tessary model = mail_model();
  model.folder = Folder::Drafts;
  // Drafts have a vector of their own instead of a place in model.lists, yet they show in the same
  // kind of list and open by the same message.
  model.drafts = {ops::Draft{"00112233aabbccdd", "to@mail.example", "plan", "", {}, std::nullopt, 5}};
  f.render(model);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.list_stack), "list");
  EXPECT_EQ(view::mail_row_message(mail_row(f.w, 0)), "3|00112233aabbccdd");
  f.sent();
  activate_row(f.w.mail_list, 0);
  const auto selected = only<msg::MessageSelected>(f.sent());
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->folder, Folder::Drafts);
  EXPECT_EQ(selected->id, "00112233aabbccdd");
}

// A row is picked by a click or the arrow keys (the selection moves) or by Enter (the row is
// activated); either way its folder and id are sent. What render selects sends nothing.
TEST(MailList, PickingARowSendsItsFolderAndId) {
  Frame f;
  for (const Folder folder : {Folder::Inbox, Folder::Requests, Folder::Sent}) {
    app::Tessary model = mail_model();
    model.folder = folder;
    // The folder's number is the index of its list: Inbox 0, Requests 1, Sent 2. The opened
    // message matches the second row, so render has to move the selection to 1 without that
    // counting as a pick.
    model.lists[static_cast<size_t>(folder)] = {ops::Row{"a", "x", "s", 2, true}, ops::Row{ID, "y", "t", 1, false}};
    model.opened = {{folder, opened("y")}};
    f.render(model);
    EXPECT_EQ(selected(f.w.mail_list), 1);
    EXPECT_TRUE(f.sent().empty()) << "render's selection";

    // TRUE unselects the rest. The selection moves from 1 to 0, a real change; selecting the row
    // already selected would give no signal to answer.
    gtk_selection_model_select_item(GTK_SELECTION_MODEL(f.w.mail_selection.get()), 0, TRUE);
    auto picked = only<msg::MessageSelected>(f.sent());
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->folder, folder);
    EXPECT_EQ(picked->id, "a");

    // Row 0 is still the one picked last, so the id sent must come from the activated position and
    // not from the message before it.
    activate_row(f.w.mail_list, 1);
    picked = only<msg::MessageSelected>(f.sent());
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->folder, folder);
    EXPECT_EQ(picked->id, ID);

    // The list has positions 0 and 1 only. The handler finds no item at 2 and must send nothing.
    activate_row(f.w.mail_list, 2);
    EXPECT_TRUE(f.sent().empty()) << "past the end";
  }
}

// Each render changes the store by the difference only: rows still shown keep their items, a
// row of the same id changes in place and is redrawn, and the store hears only of rows that
// came or went.
TEST(MailList, RenderChangesOnlyWhatDiffers) {
  Frame f;
  app::Tessary model = mail_model();
  model.lists[0] = {ops::Row{"b", "x", "s", 2, true}, ops::Row{"c", "y", "t", 1, true}};
  f.render(model);
  GListModel* store = G_LIST_MODEL(f.w.mail_stores[0].get());
  // Getting an item returns a new reference. Holding it keeps the item alive, so its address
  // cannot be reused and an equal pointer later proves that it is the same item.
  gpointer kept = g_list_model_get_item(store, 1);

  int spliced = 0;
  guint last_removed = 0;
  guint last_added = 0;
  // Connected after the first render, so the filling of the store is not counted. The lambda
  // writes to local variables by reference.
  const gulong handler = sig::connect(store, "items-changed", [&](GListModel*, guint, guint removed, guint added) {
    ++spliced;
    last_removed = removed;
    last_added = added;
  });
  f.render(model);
  EXPECT_EQ(spliced, 0) << "nothing changed";

  std::vector<ops::Row>& rows = model.lists[0].edit();
  rows.insert(rows.begin(), ops::Row{"a", "z", "new", 3, true});
  f.render(model);
  EXPECT_EQ(spliced, 1);
  // Nothing removed and one added means that the new row was put in front of the others, not that
  // the list was filled again.
  EXPECT_EQ(last_removed, 0u);
  EXPECT_EQ(last_added, 1u);

  // The insertion moved the rows to a, b, c, so index 1 is now b. Its subject is untouched and
  // must still read "s".
  model.lists[0][1].unread = false;
  model.lists[0][1].from = "y again";
  f.render(model);
  EXPECT_EQ(spliced, 1) << "changed in place";
  EXPECT_TRUE(shown(f.w, 0).unread);
  EXPECT_FALSE(shown(f.w, 1).unread);
  EXPECT_EQ(shown(f.w, 1).sender, "y again");
  EXPECT_EQ(title_of(f.w, 1), "s");

  // A single read mark changes its own row, found without comparing the others.
  model.lists[0].mark_read(2);
  f.render(model);
  EXPECT_EQ(spliced, 1);
  EXPECT_FALSE(shown(f.w, 2).unread);
  // The item was at position 1 and the new row in front moved it to 2. The call takes another
  // reference, given back on the next line.
  EXPECT_EQ(g_list_model_get_item(store, 2), kept);
  g_object_unref(kept);

  model.lists[0].edit().erase(rows.begin());
  f.render(model);
  EXPECT_EQ(spliced, 2);
  EXPECT_EQ(last_removed, 1u);
  EXPECT_EQ(last_added, 0u);
  // With the first row gone, the item is back at 1. Two references are left to release: the one
  // taken at the start and the one this call takes.
  EXPECT_EQ(g_list_model_get_item(store, 1), kept);
  g_object_unref(kept);
  g_object_unref(kept);
  // The frame is declared before the counters and so outlives them. The handler must be gone
  // before they are, or a signal during the window's end would write to dead variables.
  g_signal_handler_disconnect(store, handler);
}

// Each folder has a list of its own, kept in step while hidden: switching shows another list,
// and the one left keeps its rows.
TEST(MailList, EachFolderShowsItsOwnList) {
  Frame f;
  app::Tessary model = mail_model();
  model.lists[0] = {ops::Row{"a", "x", "in", 2, true}};
  model.lists[2] = {ops::Row{"b", "y", "out", 1, false}, ops::Row{"c", "y", "out", 1, false}};
  f.render(model);
  // The field mail_list is not one fixed widget: render points it at the current folder's list. A
  // pointer taken from it before a folder switch still names the old folder's list.
  EXPECT_EQ(f.w.mail_list.get(), f.w.mail_lists[0].get());
  EXPECT_EQ(row_count(f.w.mail_list), 1);
  EXPECT_EQ(row_count(f.w.mail_lists[2]), 2) << "a hidden folder's list follows its rows";
  model.folder = Folder::Sent;
  f.render(model);
  EXPECT_EQ(f.w.mail_list.get(), f.w.mail_lists[2].get());
  // The stack's pages are named by folder number, so Sent is "2".
  EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.mail_folders), "2");
  EXPECT_EQ(row_count(f.w.mail_list), 2);
  EXPECT_EQ(title_of(f.w, 1), "out");
  EXPECT_EQ(row_count(f.w.mail_lists[0]), 1);
}

TEST(Reader, ShowsTheOpenedMessage) {
  Frame f;
  app::Tessary model = mail_model();
  ops::OpenedMsg message = opened("bob&co@mail.example");
  message.at = 0;
  message.kept = true;
  message.headers = {{"Lang", "en"}, {"X-Mood", "fine"}};
  model.opened = {{Folder::Inbox, message}};
  f.render(model);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.detail_stack), "detail");
  EXPECT_EQ(text_of(f.w.detail_title), "Lunch");
  // This reads the label's markup source, where an ampersand has to be escaped; text_of would give
  // the plain text. An unescaped address from outside could break the markup or add to it.
  EXPECT_STREQ(gtk_label_get_label(f.w.detail_caption),
               "from bob&amp;co@mail.example · 1970-01-01 00:00 UTC · id 01234567… · a server copy still exists");
  EXPECT_EQ(text_of(f.w.detail_headers), "Lang: en\nX-Mood: fine");
  EXPECT_TRUE(visible(f.w.detail_headers));
  EXPECT_EQ(view::buffer_text(f.w.detail_buffer), "See you at noon.");
  EXPECT_FALSE(visible(f.w.copy_button));
  EXPECT_FALSE(visible(f.w.qr_button));
  EXPECT_FALSE(has_class(f.w.detail_text, "monospace"));

  // The same message now loses its optional parts. The caption must turn from "from" to "to" and
  // drop the note on the server copy, and the headers must hide again.
  model.opened->first = Folder::Sent;
  model.opened->second.kept = false;
  model.opened->second.headers.clear();
  model.opened->second.subject = "";
  // The field is unsigned, so -60 wraps to 2^64 - 60. The caption still reads 23:59 on the last
  // day of 1969, so the value is taken as signed again when it is formatted.
  model.opened->second.at = static_cast<uint64_t>(-60);
  f.render(model);
  EXPECT_EQ(text_of(f.w.detail_title), "(no subject)");
  EXPECT_STREQ(gtk_label_get_label(f.w.detail_caption),
               "to bob&amp;co@mail.example · 1969-12-31 23:59 UTC · id 01234567…");
  EXPECT_FALSE(visible(f.w.detail_headers));
  // A sender, a doubt and a subject from outside: what cannot be seen is spelled out.
  model.opened = {{Folder::Inbox, opened("bob@exa\u200bmple.org")}};
  model.opened->second.subject = "pay\u2066";
  model.opened->second.at = 0;
  f.render(model);
  EXPECT_EQ(text_of(f.w.detail_title), "pay\\u{2066}");
  EXPECT_STREQ(gtk_label_get_label(f.w.detail_caption),
               "from bob@exa\\u{200b}mple.org · 1970-01-01 00:00 UTC · id 01234567…");
}

TEST(Reader, ContactLinkSwitchesToTheContactCard) {
  Frame f;
  app::Tessary model = mail_model();
  // The contact's address equals the sender's, and that makes the caption a link. The first
  // caption test has no contacts, and its sender stays plain text.
  model.snapshot->contacts = {ops::Contact{"bob@mail.example", "bkey", "ab12", false, true}};
  model.opened = {{Folder::Inbox, opened("bob@mail.example")}};
  f.render(model);
  EXPECT_TRUE(g_str_has_prefix(gtk_label_get_label(f.w.detail_caption),
                               "from <a href='bob@mail.example'>bob@mail.example</a> · "));
  f.sent();
  gboolean handled = FALSE;
  // Emits the signal a click on the link would. The handler has to return TRUE, or GTK's default
  // handler would go on to open the address as a URI.
  g_signal_emit_by_name(f.w.detail_caption.get(), "activate-link", "bob@mail.example", &handled);
  EXPECT_TRUE(handled);
  std::vector<app::Message> sent = f.sent();
  const auto chosen = only<msg::ContactSelected>(sent);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->address, "bob@mail.example");

  // What the model does with ContactSelected: the contact is chosen, the message stays.
  model.contact = "bob@mail.example";
  // The opened message is still set, so this also shows that a chosen contact takes the reader
  // ahead of it.
  f.render(model);
  EXPECT_EQ(text_of(f.w.detail_title), "bob@mail.example");
  EXPECT_EQ(text_of(f.w.detail_caption), "accepted");
  EXPECT_TRUE(visible(f.w.copy_button));
}

TEST(Reader, ActionsFollowTheFolderAndReplyAddress) {
  struct Case {
    const char* name;
    Folder folder;
    bool reply_to;
    std::vector<std::string> actions;
  };
  // An empty string stands for the separator. Accept and Block need both the Requests folder and a
  // reply address: Sent with an address does not offer them, and a request without one says why.
  // The last case must stay last, since the checks after the loop press its buttons.
  const std::vector<Case> cases = {
      {"request without", Folder::Requests, false, {"Reply", "no reply address: cannot accept or block", "", "Delete"}},
      {"inbox without", Folder::Inbox, false, {"Reply", "", "Delete"}},
      {"sent", Folder::Sent, true, {"Reply", "", "Delete"}},
      {"request with reply address", Folder::Requests, true, {"Reply", "Accept", "Block", "", "Delete"}},
  };
  Frame f;
  for (const Case& c : cases) {
    app::Tessary model = mail_model();
    model.folder = c.folder;
    model.opened = {{c.folder, opened("bob@mail.example")}};
    if (c.reply_to) {
      model.opened->second.reply_to = "bob@mail.example";
    }
    f.render(model);
    EXPECT_EQ(captions(f.w.detail_actions), c.actions) << c.name;
  }
  struct Button {
    const char* text;
    const char* css;
  };
  for (const Button& b : {Button{"Accept", "suggested-action"}, Button{"Block", "destructive-action"},
                          Button{"Delete", "destructive-action"}}) {
    EXPECT_TRUE(has_class(child_saying(f.w.detail_actions, b.text), b.css)) << b.text;
  }
  // No render follows the clicks, so the buttons stay in place although their messages would
  // change a running program. Taking the messages after each click keeps one press from being
  // counted for the next.
  f.sent();
  click(child_saying(f.w.detail_actions, "Reply"));
  EXPECT_TRUE(only<msg::ReplyPressed>(f.sent()));
  click(child_saying(f.w.detail_actions, "Accept"));
  EXPECT_TRUE(only<msg::AcceptPressed>(f.sent()));
  click(child_saying(f.w.detail_actions, "Block"));
  EXPECT_TRUE(only<msg::BlockPressed>(f.sent()));
  click(child_saying(f.w.detail_actions, "Delete"));
  EXPECT_TRUE(only<msg::DeletePressed>(f.sent()));
}

TEST(Reader, FolderSwitchEmptiesTheReader) {
  Frame f;
  app::Tessary model = mail_model();
  // Both folders hold a row with the same id, so only the folder kept beside the opened message
  // can tell that the row in Sent is not the one opened.
  model.lists[0] = {ops::Row{ID, "bob@mail.example", "hi", 0, false}};
  model.lists[2] = {ops::Row{ID, "bob@mail.example", "hi", 0, false}};
  model.opened = {{Folder::Inbox, opened("bob@mail.example")}};
  f.render(model);
  EXPECT_EQ(selected(f.w.mail_list), 0);

  // A message opened from another folder selects nothing here.
  model.folder = Folder::Sent;
  f.render(model);
  EXPECT_EQ(selected(f.w.mail_list), -1);

  // With no opened message the reader must go back to its empty page and also drop the action
  // buttons, or they would act on a message no longer shown.
  model.opened.reset();
  f.render(model);
  EXPECT_EQ(selected(f.w.mail_list), -1);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.detail_stack), "empty");
  GtkWidget* page = gtk_stack_get_visible_child(f.w.detail_stack);
  EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(page)), "No message selected");
  EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(page)),
               "Pick a message from the list above to read it.");
  EXPECT_TRUE(children(f.w.detail_actions).empty());
  EXPECT_FALSE(visible(f.w.copy_button));
}

}  // namespace
}  // namespace gui_test

namespace gui_test {
namespace {

// No model is rendered here, so these are the properties the widgets are created with, before
// render has touched them.
TEST(MailPage, IsBuiltAsListOverReader) {
  Frame f;
  GtkWidget* pane = gtk_stack_get_child_by_name(f.w.pages, "mail");
  ASSERT_TRUE(GTK_IS_PANED(pane));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(pane)), GTK_ORIENTATION_VERTICAL);
  // The list side takes part when the window is resized, and the divider cannot push it below its
  // minimum size.
  EXPECT_TRUE(gtk_paned_get_resize_start_child(GTK_PANED(pane)));
  EXPECT_FALSE(gtk_paned_get_shrink_start_child(GTK_PANED(pane)));
  EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(pane)), f.w.list_side.get());
  EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(pane)), GTK_WIDGET(f.w.detail_stack.get()));
  EXPECT_TRUE(GTK_IS_SINGLE_SELECTION(gtk_list_view_get_model(f.w.mail_list)));
  EXPECT_TRUE(has_class(f.w.empty_fetch_button, "pill"));
  EXPECT_EQ(gtk_widget_get_halign(GTK_WIDGET(f.w.empty_fetch_button.get())), GTK_ALIGN_CENTER);

  EXPECT_TRUE(has_class(f.w.detail_title, "title-4"));
  EXPECT_TRUE(gtk_label_get_wrap(f.w.detail_caption));
  EXPECT_TRUE(has_class(f.w.detail_headers, "monospace"));
  EXPECT_TRUE(gtk_label_get_selectable(f.w.detail_headers));
  // Hidden from the start, so a reader without headers leaves no empty block. Render shows the
  // label when a message has some.
  EXPECT_FALSE(visible(f.w.detail_headers));
  // Breaks between words, and inside a word too long for the line, so a long address or link does
  // not widen the pane.
  EXPECT_EQ(gtk_text_view_get_wrap_mode(f.w.detail_text), GTK_WRAP_WORD_CHAR);
  EXPECT_FALSE(gtk_text_view_get_editable(f.w.detail_text));
  EXPECT_FALSE(gtk_text_view_get_cursor_visible(f.w.detail_text));
  EXPECT_EQ(gtk_widget_get_margin_start(GTK_WIDGET(f.w.detail_text.get())), 12);
  // The buffer in the widget struct has to be the one the view displays: the tests above read the
  // body through the buffer, not through the view.
  EXPECT_EQ(gtk_text_view_get_buffer(f.w.detail_text), f.w.detail_buffer.get());
  EXPECT_TRUE(has_class(f.w.detail_actions, "toolbar"));
  EXPECT_EQ(gtk_box_get_spacing(f.w.detail_actions), 6);
}

}  // namespace
}  // namespace gui_test
