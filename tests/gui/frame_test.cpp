/*
 * These tests render a model into a window frame and read the widgets back: which page shows, what
 * the sidebar lists and counts, what the status bar says, and which messages the signals send.
 * Most are tables of cases run in order against a single Frame, so each case starts from what the
 * previous one left on the widgets and also proves that old state is cleared. Data flows one way
 * per test, either model through render to widgets, or signal to the messages collected by sent().
 * The order of the rows in those tables is therefore part of what is tested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui_support.hpp"

namespace gui_test {
namespace {

using app::Folder;
using app::Page;
namespace msg = app::msg;

// Fills in only the address, which is all the subtitle test needs; the rest of the snapshot keeps
// its defaults.
ops::Snapshot snapshot_of(const std::string& address) {
  ops::Snapshot snapshot;
  snapshot.who.address = address;
  return snapshot;
}

// Puts the unread rows first and numbers the ids from "0": rows(3, 2) gives ids "0" to "4", with
// the first three unread. The numbering restarts on each call, so lists built by separate calls
// share ids.
std::vector<ops::Row> rows(int unread, int read) {
  std::vector<ops::Row> out;
  for (int i = 0; i < unread + read; ++i) {
    out.push_back(row(i < unread, std::to_string(i)));
  }
  return out;
}

// Checks the widget tree without rendering a model itself, so the hidden widgets and the empty
// subtitle are the state a new frame starts in.
TEST(Frame, IsBuiltAroundTheSidebarPagesAndStatusBar) {
  Frame f;
  EXPECT_STREQ(gtk_window_get_title(f.w.window), "tessary");
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(f.w.window, &width, &height);
  EXPECT_EQ(width, 1080);
  EXPECT_EQ(height, 640);
  EXPECT_STREQ(adw_window_title_get_title(f.w.window_title), "tessary");
  EXPECT_STREQ(adw_window_title_get_subtitle(f.w.window_title), "");

  // The outer pane splits left and right: the sidebar, itself a vertical pane, at the start, and
  // the pages with the status label at the end. The ASSERTs stop the test before a widget of
  // another type is used as a GtkPaned.
  GtkWidget* outer = gtk_window_get_child(f.w.window);
  ASSERT_TRUE(GTK_IS_PANED(outer));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(outer)), GTK_ORIENTATION_HORIZONTAL);
  // With resize off, extra window width goes to the pages and not to the sidebar; with shrink off,
  // the divider cannot push the sidebar below its minimum size.
  EXPECT_FALSE(gtk_paned_get_resize_start_child(GTK_PANED(outer)));
  EXPECT_FALSE(gtk_paned_get_shrink_start_child(GTK_PANED(outer)));
  GtkWidget* sidebar = gtk_paned_get_start_child(GTK_PANED(outer));
  ASSERT_TRUE(GTK_IS_PANED(sidebar));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(sidebar)), GTK_ORIENTATION_VERTICAL);
  EXPECT_FALSE(gtk_paned_get_shrink_start_child(GTK_PANED(sidebar)));
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(f.w.folder_list.get()), sidebar));
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(f.w.pages.get()), gtk_paned_get_end_child(GTK_PANED(outer))));
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(f.w.status_label.get()), gtk_paned_get_end_child(GTK_PANED(outer))));

  // Pages are looked up by these names, and the stack returns null for a name it does not have.
  for (const char* name : {"mail", "compose", "settings", "onboard", "onboard-created", "onboard-restore", "signup"}) {
    EXPECT_NE(gtk_stack_get_child_by_name(f.w.pages, name), nullptr) << name;
  }
  EXPECT_FALSE(visible(f.w.drafts_row));
  EXPECT_FALSE(visible(f.w.spinner));
  EXPECT_FALSE(visible(f.w.cancel_button));
  EXPECT_TRUE(has_class(f.w.status_label, "caption"));
  EXPECT_TRUE(gtk_label_get_wrap(f.w.status_label)) << "a long status must not widen the window";
  EXPECT_TRUE(has_class(f.w.fetch_button, "suggested-action"));
  EXPECT_FALSE(has_class(f.w.write_button, "suggested-action"));
}

TEST(Frame, SubtitleIsTheOwnAddressOfTheSnapshot) {
  struct Case {
    const char* name;
    std::optional<ops::Snapshot> snapshot;
    const char* subtitle;
  };
  // The third case repeats the first after an address was shown, so it fails if render skips an
  // absent snapshot instead of clearing the subtitle.
  const Case cases[] = {
      {"none loaded", std::nullopt, ""},
      {"loaded", snapshot_of("alice@mail.example:2000"), "alice@mail.example:2000"},
      {"dropped again", std::nullopt, ""},
  };
  Frame f;
  app::Tessary model;
  for (const Case& c : cases) {
    model.snapshot = c.snapshot;
    f.render(model);
    EXPECT_STREQ(adw_window_title_get_subtitle(f.w.window_title), c.subtitle) << c.name;
  }
}

// The labels stand in the order Inbox, Requests, Sent, Drafts. A count of zero is still written as
// "0" but its label is hidden, so text and visibility are checked separately.
TEST(Frame, CountLabelsShowUnreadMailAndDrafts) {
  struct Case {
    const char* name;
    int inbox_unread, inbox_read, requests_unread, sent_unread;
    size_t drafts;
    const char* texts[4];
    bool shown[4];
  };
  // Inbox and Requests count unread rows only: three unread and two read give "3". Sent stays at
  // "0" even with two unread rows, while Drafts counts every draft. The last case follows "two
  // drafts", so the Drafts label and row must hide again.
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0, 0, {"0", "0", "0", "0"}, {false, false, false, false}},
      {"three unread of five", 3, 2, 0, 0, 0, {"3", "0", "0", "0"}, {true, false, false, false}},
      {"read mail only", 0, 4, 0, 0, 0, {"0", "0", "0", "0"}, {false, false, false, false}},
      {"a request", 0, 0, 1, 0, 0, {"0", "1", "0", "0"}, {false, true, false, false}},
      {"sent is never counted", 0, 0, 0, 2, 0, {"0", "0", "0", "0"}, {false, false, false, false}},
      {"two drafts", 0, 0, 0, 0, 2, {"0", "0", "0", "2"}, {false, false, false, true}},
      {"last draft taken back", 1, 0, 0, 0, 0, {"1", "0", "0", "0"}, {true, false, false, false}},
  };
  Frame f;
  app::Tessary model;
  for (const Case& c : cases) {
    model.lists[0] = rows(c.inbox_unread, c.inbox_read);
    model.lists[1] = rows(c.requests_unread, 0);
    model.lists[2] = rows(c.sent_unread, 0);
    model.drafts.assign(c.drafts, ops::Draft{});
    f.render(model);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(text_of(f.w.count_labels[i]), c.texts[i]) << c.name << ", label " << i;
      EXPECT_EQ(visible(f.w.count_labels[i]), c.shown[i]) << c.name << ", label " << i;
    }
    EXPECT_EQ(visible(f.w.drafts_row), c.drafts != 0) << c.name;
  }
  // The draft of the composer open now is saved but held out of the list: the row is there.
  model.drafts.clear();
  // The row's visibility depends on listed and held drafts together, but its number comes from the
  // listed ones alone: none listed and one held shows the row without a count.
  model.held_drafts.assign(1, ops::Draft{});
  f.render(model);
  EXPECT_TRUE(visible(f.w.drafts_row));
  EXPECT_FALSE(visible(f.w.count_labels[3]));
}

TEST(Frame, SidebarShowsWhereMailContactsAndSettingsCanBeReached) {
  struct Case {
    app::Page page;
    bool composing;
    bool shown;
  };
  const Case cases[] = {{app::Page::Onboard, false, false},
                        {app::Page::Signup, false, false},
                        {app::Page::Mail, false, true},
                        {app::Page::Settings, false, true},
                        {app::Page::Mail, true, true}};
  // The model is new for each case but the frame is shared, so the sidebar hidden by the first two
  // cases has to come back for Mail.
  Frame f;
  for (const Case& c : cases) {
    app::Tessary model;
    model.page = c.page;
    if (c.composing) {
      model.compose = app::Compose{};
    }
    f.render(model);
    EXPECT_EQ(visible(f.w.sidebar), c.shown) << static_cast<int>(c.page) << " " << c.composing;
  }
}

// While busy, the busy text replaces the status and suppresses the error style, even though the
// model still holds both; they show again once busy is cleared. Only "fetching" adds the Inbox
// count and offers the cancel button; "refreshing" does neither.
TEST(Frame, StatusBarFollowsBusyAndStatus) {
  struct Case {
    const char* name;
    std::optional<std::string> busy;
    std::optional<std::string> status;
    bool is_error;
    int inbox_rows;
    const char* text;
    bool error_style;
    bool cancel;
  };
  // In order, on one window: the style and the buttons must also come back.
  const Case cases[] = {
      {"idle", std::nullopt, std::nullopt, false, 0, "", false, false},
      {"a note", std::nullopt, "sent to bob@mail.example (120 bytes)", false, 0, "sent to bob@mail.example (120 bytes)",
       false, false},
      {"an error", std::nullopt, "cannot reach mail.example", true, 0, "cannot reach mail.example", true, false},
      {"fetch starts over the error", "fetching", "cannot reach mail.example", true, 0, "fetching… 0 in inbox", false,
       true},
      {"mail arrives", "fetching", std::nullopt, false, 3, "fetching… 3 in inbox", false, true},
      {"refreshing", "refreshing", std::nullopt, true, 3, "refreshing…", false, false},
      {"the error once idle", std::nullopt, "cannot reach mail.example", true, 3, "cannot reach mail.example", true,
       false},
  };
  Frame f;
  app::Tessary model;
  for (const Case& c : cases) {
    model.busy = c.busy;
    model.status = c.status;
    model.status_is_error = c.is_error;
    // Every row here is read, so "3 in inbox" shows that the fetch text counts all rows, unlike
    // the sidebar label, which would count zero.
    model.lists[0] = rows(0, c.inbox_rows);
    f.render(model);
    const bool busy = c.busy.has_value();
    EXPECT_EQ(text_of(f.w.status_label), c.text) << c.name;
    EXPECT_EQ(has_class(f.w.status_label, "error"), c.error_style) << c.name;
    EXPECT_EQ(visible(f.w.spinner), busy) << c.name;
    // Spinning is checked apart from visibility, since hiding a spinner does not by itself turn
    // its spinning property off.
    EXPECT_EQ(gtk_spinner_get_spinning(f.w.spinner) != FALSE, busy) << c.name;
    EXPECT_EQ(visible(f.w.cancel_button), c.cancel) << c.name;
    EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(f.w.fetch_button.get())) != FALSE, !busy) << c.name;
    EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(f.w.write_button.get())) != FALSE, !busy) << c.name;
  }
}

// An open composer wins over whatever page the model names, including an onboarding step. The step
// picks among the three onboarding pages, and the last case checks that closing the composer
// brings the mail page back.
TEST(Frame, ShowsThePageOfTheModelAndTheComposerOverAnyPage) {
  struct Case {
    Page page;
    uint8_t step;
    bool compose;
    const char* shown;
  };
  const Case cases[] = {
      {Page::Onboard, 0, false, "onboard"},
      {Page::Onboard, 1, false, "onboard-created"},
      {Page::Onboard, 2, false, "onboard-restore"},
      {Page::Signup, 0, false, "signup"},
      {Page::Mail, 0, false, "mail"},
      {Page::Settings, 0, false, "settings"},
      {Page::Mail, 0, true, "compose"},
      {Page::Settings, 0, true, "compose"},
      {Page::Onboard, 1, true, "compose"},
      {Page::Mail, 0, false, "mail"},
  };
  Frame f;
  app::Tessary model;
  for (const Case& c : cases) {
    model.page = c.page;
    model.onboard.step = c.step;
    model.compose = c.compose ? std::optional(app::Compose{}) : std::nullopt;
    f.render(model);
    EXPECT_EQ(visible_page(f.w), c.shown)
        << "page " << static_cast<int>(c.page) << ", step " << int{c.step} << (c.compose ? ", composing" : "");
  }
}

// A value of -1 means no row is selected. At most one of the two lists has a selection, and
// selecting in one must clear the other. An open composer changes nothing here: Settings stays
// selected beneath it.
TEST(Frame, NavigationSelectionFollowsThePageWithoutSendingAnything) {
  struct Case {
    Page page;
    Folder folder;
    bool compose;
    int folder_row;
    int settings_row;
  };
  const Case cases[] = {
      {Page::Mail, Folder::Inbox, false, 0, -1},     {Page::Settings, Folder::Inbox, false, -1, 0},
      {Page::Mail, Folder::Sent, false, 2, -1},      {Page::Mail, Folder::Drafts, false, 3, -1},
      {Page::Onboard, Folder::Inbox, false, -1, -1}, {Page::Mail, Folder::Requests, false, 1, -1},
      {Page::Signup, Folder::Inbox, false, -1, -1},  {Page::Settings, Folder::Sent, true, -1, 0},
      {Page::Mail, Folder::Requests, true, 1, -1},
  };
  Frame f;
  app::Tessary model;
  for (const Case& c : cases) {
    model.page = c.page;
    model.folder = c.folder;
    model.compose = c.compose ? std::optional(app::Compose{}) : std::nullopt;
    f.render(model);
    EXPECT_EQ(selected(f.w.folder_list), c.folder_row) << "page " << static_cast<int>(c.page);
    EXPECT_EQ(selected(f.w.settings_list), c.settings_row) << "page " << static_cast<int>(c.page);
  }
  // Render moves the selection itself, and that must not count as navigation, or drawing the model
  // would send messages that change it.
  EXPECT_TRUE(f.sent().empty());
}

// The signals are emitted directly on the widgets, so the cancel button answers although it is
// hidden with no fetch running. The messages are collected once at the end and must come in the
// order of emission.
TEST(Frame, EachFrameSignalSendsItsMessage) {
  Frame f;
  g_signal_emit_by_name(f.w.fetch_button, "clicked");
  g_signal_emit_by_name(f.w.write_button, "clicked");
  g_signal_emit_by_name(f.w.cancel_button, "clicked");
  g_signal_emit_by_name(f.w.settings_list, "row-activated", gtk_list_box_get_row_at_index(f.w.settings_list, 0));
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_TRUE(std::holds_alternative<msg::FetchPressed>(sent[0]));
  EXPECT_TRUE(std::holds_alternative<msg::ComposePressed>(sent[1]));
  EXPECT_TRUE(std::holds_alternative<msg::FetchCancelled>(sent[2]));
  // The type is asserted first because std::get throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<msg::Goto>(sent[3]));
  EXPECT_EQ(std::get<msg::Goto>(sent[3]).page, Page::Settings);
}

TEST(Frame, FolderRowsGoToTheirFolder) {
  Frame f;
  // A row the folder list never has: its position names no folder.
  gtk_list_box_append(f.w.folder_list, gtk_label_new("extra"));
  const Folder folders[] = {Folder::Inbox, Folder::Requests, Folder::Sent, Folder::Drafts};
  for (int position = 0; position < 5; ++position) {
    g_signal_emit_by_name(f.w.folder_list, "row-activated", gtk_list_box_get_row_at_index(f.w.folder_list, position));
    // Collecting on every pass also empties the record, which is why each folder row is expected
    // to leave exactly one message.
    const auto sent = f.sent();
    // The extra row at position 4 must send nothing, and the loop has to skip it before indexing
    // folders, which has only four entries.
    if (position == 4) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1U) << position;
    ASSERT_TRUE(std::holds_alternative<msg::GotoMail>(sent[0])) << position;
    EXPECT_EQ(std::get<msg::GotoMail>(sent[0]).folder, folders[position]) << position;
  }
}

// Activates the row widget instead of emitting the list's signal, so GTK's own handling runs,
// selection included. Exactly one message shows that selecting and activating do not both send. A
// draft is rendered first because the Drafts row is hidden without one.
TEST(Frame, ActivatingARowTheWayTheUserDoesSendsOnce) {
  Frame f;
  app::Tessary model;
  model.page = Page::Mail;
  model.drafts.assign(1, ops::Draft{});
  f.render(model);
  gtk_widget_activate(GTK_WIDGET(f.w.drafts_row.get()));
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<msg::GotoMail>(sent[0]));
  EXPECT_EQ(std::get<msg::GotoMail>(sent[0]).folder, Folder::Drafts);
}

}  // namespace
}  // namespace gui_test
