/*
 * Presses keys and activates menu actions in a window and compares the messages that come out,
 * then looks at the windows they open. Small builders make models in a known state; a test renders
 * one into a Frame, empties the waiting messages, acts and checks. GTK keeps one list of top-level
 * windows for the whole process, so a test that opens a second window closes it again, or the next
 * count would include it.
 */
#include "shortcuts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.hpp"
#include "main_menu.hpp"
#include "page_support.hpp"
#include "run.hpp"
#include "signal.hpp"
#include "widget_find.hpp"

// The keyboard: each shortcut sends what its button sends, only where that button could be
// pressed; the primary menu and the two windows it opens; names for icon-only buttons.
namespace gui_test {
namespace {

namespace msg = app::msg;
using app::Folder;

constexpr auto CTRL = GDK_CONTROL_MASK;
// C++ does not turn an integer into an enum by itself, so zero is cast here, and so is the
// combined mask below.
constexpr auto NONE = GdkModifierType(0);
constexpr auto ALT = GDK_ALT_MASK;
constexpr auto CTRL_SHIFT = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

// The id is that of the row listed by the models below, so the reader and the list are about the
// same message.
ops::OpenedMsg message() {
  ops::OpenedMsg opened;
  opened.id = "00";
  opened.from = "bob@mail.example";
  opened.subject = "hi";
  opened.body = "hello";
  return opened;
}

// The mail page with one message open in the reader.
app::Tessary reading() {
  app::Tessary model;
  model.page = app::Page::Mail;
  model.lists[0] = {row(false, "00")};
  model.opened = {{Folder::Inbox, message()}};
  return model;
}

// A request from a sender not accepted yet, open in the reader.
app::Tessary requesting() {
  app::Tessary model = reading();
  model.folder = Folder::Requests;
  // The message moves from the Inbox to Requests, so its id stands in one list only. The folder,
  // the list and the opened pair must all name the same place.
  model.lists[0] = {};
  model.lists[1] = {row(true, "00")};
  model.opened = {{Folder::Requests, message()}};
  // Set after the opened message is replaced, since replacing it would drop this again.
  model.opened->second.reply_to = "vesk://bob@mail.example/key";
  return model;
}

// The message stays open behind the composer. A Delete pressed while typing therefore has
// something it could delete, and only the focus holds it back.
app::Tessary composing() {
  app::Tessary model = reading();
  model.compose = app::Compose{"bob@mail.example", "Lunch", "See you.", {}, std::nullopt};
  return model;
}

// Differs from reading() in the busy text alone, so a key that works there and not here was
// stopped by it.
app::Tessary fetching() {
  app::Tessary model = reading();
  model.busy = "fetching";
  return model;
}

// The list item that holds the first row: the row itself takes no focus.
GtkWidget* first_mail_row(Frame& f) { return gtk_widget_get_parent(mail_row(f.w, 0)); }
GtkWidget* reader_text(Frame& f) { return GTK_WIDGET(f.w.detail_text.get()); }
// A row of the sidebar, used as a place where the focus is in neither the mail list nor the
// reader.
GtkWidget* folder_row(Frame& f) { return GTK_WIDGET(gtk_list_box_get_row_at_index(f.w.folder_list, 0)); }

TEST(Shortcuts, EachSendsItsMessageOnlyWhereItsButtonWorks) {
  struct Case {
    const char* name;
    // A function and not a model, so that each case builds its own.
    std::function<app::Tessary()> model;
    std::function<GtkWidget*(Frame&)> focus;  // none: leave the focus where it is
    guint key;
    GdkModifierType modifiers;
    std::optional<app::Message> sent;  // none: the key goes on to the focused widget
  };
  // Keys that must do nothing are tried in the state that stops them: no account yet, a fetch
  // under way, no composer, nothing open, no drafts, or a letter outside Requests. Delete also
  // depends on the focus: with the same model it works from the list and the reader but not from
  // the sidebar.
  const std::vector<Case> cases = {
      {"Ctrl+N writes", reading, nullptr, GDK_KEY_n, CTRL, msg::ComposePressed{}},
      {"Ctrl+N waits while busy", fetching, nullptr, GDK_KEY_n, CTRL, std::nullopt},
      {"F5 fetches", reading, nullptr, GDK_KEY_F5, NONE, msg::FetchPressed{}},
      {"F5 waits while busy", fetching, nullptr, GDK_KEY_F5, NONE, std::nullopt},
      {"Ctrl+Return sends from the composer", composing, nullptr, GDK_KEY_Return, CTRL, msg::SendPressed{}},
      {"Ctrl+Return outside the composer", reading, nullptr, GDK_KEY_Return, CTRL, std::nullopt},
      {"Ctrl+R replies to the open message", reading, nullptr, GDK_KEY_r, CTRL, msg::ReplyPressed{}},
      {"Ctrl+R with nothing open", [] { return app::Tessary{}; }, nullptr, GDK_KEY_r, CTRL, std::nullopt},
      {"Delete in the mail list", reading, first_mail_row, GDK_KEY_Delete, NONE, msg::DeletePressed{}},
      {"Delete in the reader", reading, reader_text, GDK_KEY_Delete, NONE, msg::DeletePressed{}},
      {"Delete in the sidebar", reading, folder_row, GDK_KEY_Delete, NONE, std::nullopt},
      {"Delete while typing a message", composing, [](Frame& f) { return GTK_WIDGET(f.w.compose_subject.get()); },
       GDK_KEY_Delete, NONE, std::nullopt},
      {"Ctrl+comma opens the settings", reading, nullptr, GDK_KEY_comma, CTRL, msg::Goto{app::Page::Settings}},
      {"Ctrl+comma before there is an account", [] { return app::Tessary{}; }, nullptr, GDK_KEY_comma, CTRL,
       std::nullopt},
      {"Alt+2 opens Requests", reading, nullptr, GDK_KEY_2, ALT, msg::GotoMail{Folder::Requests}},
      {"Alt+4 with no drafts", reading, nullptr, GDK_KEY_4, ALT, std::nullopt},
      {"Alt+1 before there is an account", [] { return app::Tessary{}; }, nullptr, GDK_KEY_1, ALT, std::nullopt},
      {"Ctrl+Shift+A accepts the open request", requesting, nullptr, GDK_KEY_a, CTRL_SHIFT, msg::AcceptPressed{}},
      {"Ctrl+Shift+B blocks the open request", requesting, nullptr, GDK_KEY_b, CTRL_SHIFT, msg::BlockPressed{}},
      {"Ctrl+Shift+A on a letter of the Inbox", reading, nullptr, GDK_KEY_a, CTRL_SHIFT, std::nullopt},
      {"Ctrl+I shows the own address", reading, nullptr, GDK_KEY_i, CTRL, msg::OwnSelected{}},
  };
  for (const Case& c : cases) {
    // A new window for each case, so no focus or open page is carried over from the last one.
    Frame f;
    app::Tessary model = c.model();
    f.render(model);
    // Drops whatever rendering raised, so that what is counted below comes from the key.
    f.sent();
    if (c.focus) {
      GtkWidget* target = c.focus(f);
      // If the widget refused the focus, the key would be tried in the wrong place and the case
      // would prove nothing.
      ASSERT_TRUE(gtk_widget_grab_focus(target)) << c.name;
    }
    const bool handled = press_key(GTK_WIDGET(f.w.window.get()), c.key, c.modifiers);
    // A key that sends nothing must also be reported as not handled. Otherwise Delete would be
    // swallowed while the user edits a subject.
    EXPECT_EQ(handled, c.sent.has_value()) << c.name;
    const auto sent = f.sent();
    if (!c.sent) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1U) << c.name;
    // The index tells only which message it is. The two kinds that carry a target are looked into
    // below, so that Alt+2 has to open Requests and not just some folder.
    EXPECT_EQ(sent[0].index(), c.sent->index()) << c.name;
    if (const auto* go = std::get_if<msg::Goto>(&sent[0])) {
      EXPECT_EQ(go->page, app::Page::Settings);
    }
    if (const auto* folder = std::get_if<msg::GotoMail>(&sent[0])) {
      EXPECT_EQ(folder->folder, std::get<msg::GotoMail>(*c.sent).folder) << c.name;
    }
  }
}

// The windows other than the main one that are open now, of the given type.
std::vector<GtkWidget*> open_windows(GType type) {
  std::vector<GtkWidget*> out;
  // The list is borrowed from GTK, while each item taken from it comes with a reference of its
  // own, which is dropped at the end of the round. The pointers returned are therefore borrowed,
  // and good only while the window lives.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    // The main window stays out only because callers ask for a more special type. Windows that
    // exist but are hidden do not count as open.
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(window)) {
      out.push_back(window);
    }
    g_object_unref(window);
  }
  return out;
}

void close_all(GType type) {
  // Destroying a window takes it out of GTK's list. The loop runs over a finished copy, so it
  // skips none.
  for (GtkWidget* window : open_windows(type)) {
    gtk_window_destroy(GTK_WINDOW(window));
  }
  // Lets the main loop work off what the closing left behind.
  iterate();
}

TEST(Shortcuts, CtrlQClosesTheWindowLikeItsCloseButton) {
  Frame f;
  bool asked = false;
  // GTK raises this signal when a window is asked to close, by its close button too. Seeing it
  // shows that the key takes the same way and does not destroy the window outright.
  sig::connect(f.w.window, "close-request", [&asked](GtkWindow*) -> gboolean {
    asked = true;
    return TRUE;  // kept open for the frame to tear down
  });
  EXPECT_TRUE(press_key(GTK_WIDGET(f.w.window.get()), GDK_KEY_q, CTRL));
  EXPECT_TRUE(asked);
}

TEST(Shortcuts, TheShortcutsWindowListsEveryShortcut) {
  Frame f;
  EXPECT_TRUE(press_key(GTK_WIDGET(f.w.window.get()), GDK_KEY_question, CTRL));
  // Gives the main loop a turn to show the new window before it is looked for.
  iterate();
  const auto shown = open_windows(GTK_TYPE_SHORTCUTS_WINDOW);
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown[0])), f.w.window.get());
  // The window keeps a second copy of every entry for its search page; the section is what
  // a person browses.
  GtkWidget* section = find_first(shown[0], [](GtkWidget* w) { return GTK_IS_SHORTCUTS_SECTION(w); });
  ASSERT_NE(section, nullptr);
  std::vector<std::string> listed;
  for (GtkWidget* item : find_all(section, [](GtkWidget* w) { return GTK_IS_SHORTCUTS_SHORTCUT(w); })) {
    char* title = nullptr;
    char* accelerator = nullptr;
    // The property values are copies that belong to the caller, so both are freed once their text
    // is in the list. The closing nullptr ends the argument list.
    g_object_get(item, "title", &title, "accelerator", &accelerator, nullptr);
    listed.push_back(std::string(accelerator) + " " + title);
    g_free(title);
    g_free(accelerator);
  }
  std::vector<std::string> expected;
  // The expectation comes from the table itself, so a shortcut added there must also appear in the
  // window, in the same place and with the same title.
  for (const view::Shortcut& shortcut : view::SHORTCUTS) {
    expected.push_back(std::string(shortcut.trigger) + " " + shortcut.title);
  }
  EXPECT_EQ(listed, expected);
  close_all(GTK_TYPE_SHORTCUTS_WINDOW);
}

TEST(PrimaryMenu, OffersShortcutsAndAboutFromTheHeaderBar) {
  Frame f;
  GtkMenuButton* button = f.w.menu_button;
  ASSERT_NE(button, nullptr);
  EXPECT_STREQ(gtk_menu_button_get_icon_name(button), "open-menu-symbolic");
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(button), gtk_window_get_titlebar(f.w.window)));
  GMenuModel* menu = gtk_menu_button_get_menu_model(button);
  ASSERT_NE(menu, nullptr);
  // Two sections: the everyday actions with their keys, then the two windows.
  std::vector<std::string> items;
  for (int section = 0; section < g_menu_model_get_n_items(menu); ++section) {
    // The link comes with a reference, which is given back after the inner loop.
    GMenuModel* entries = g_menu_model_get_item_link(menu, section, G_MENU_LINK_SECTION);
    ASSERT_NE(entries, nullptr);
    for (int i = 0; i < g_menu_model_get_n_items(entries); ++i) {
      // An attribute that is absent leaves its pointer untouched, so all three start as null. The
      // About entry has no key: accel stays null, nothing is appended, and g_free accepts the
      // null.
      char* label = nullptr;
      char* action = nullptr;
      char* accel = nullptr;
      g_menu_model_get_item_attribute(entries, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(entries, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      g_menu_model_get_item_attribute(entries, i, "accel", "s", &accel);
      items.push_back(or_empty(label) + " → " + or_empty(action) + (accel != nullptr ? " " + std::string(accel) : ""));
      g_free(label);
      g_free(action);
      g_free(accel);
    }
    g_object_unref(entries);
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Write a Message → win.write <Control>n", "Fetch New Mail → win.fetch F5",
                                             "Settings → win.settings <Control>comma",
                                             "Keyboard Shortcuts → win.shortcuts <Control>question",
                                             "About tessary → win.about"}));

  // The everyday actions send what their buttons send, only where those could be used.
  const auto enabled = [&](const char* name) {
    // The group knows its actions by their bare names. The "win." prefix is needed only when an
    // action is reached through a widget, as in the activations below.
    return g_action_group_get_action_enabled(G_ACTION_GROUP(f.w.menu_actions.get()), name) != FALSE;
  };
  // A model as it is before there is an account: there is nobody to write as and no settings to
  // open.
  app::Tessary model;
  f.render(model);
  EXPECT_FALSE(enabled("write"));
  EXPECT_FALSE(enabled("settings"));
  model.page = app::Page::Mail;
  f.render(model);
  EXPECT_TRUE(enabled("write"));
  EXPECT_TRUE(enabled("settings"));
  f.sent();
  // False would mean that no such action was found from the window, so this also proves that the
  // group is attached under "win".
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(f.w.window.get()), "win.fetch", nullptr));
  EXPECT_TRUE(only<msg::FetchPressed>(f.sent()).has_value());
  // The fetch message was not handled, so the busy state is set by hand.
  model.busy = "fetching";
  f.render(model);
  EXPECT_FALSE(enabled("fetch"));

  // The model is still busy here: the shortcuts and about windows open all the same.
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(f.w.window.get()), "win.shortcuts", nullptr));
  iterate();
  EXPECT_EQ(open_windows(GTK_TYPE_SHORTCUTS_WINDOW).size(), 1U);
  close_all(GTK_TYPE_SHORTCUTS_WINDOW);

  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(f.w.window.get()), "win.about", nullptr));
  iterate();
  const auto about = open_windows(ADW_TYPE_ABOUT_WINDOW);
  ASSERT_EQ(about.size(), 1U);
  AdwAboutWindow* window = ADW_ABOUT_WINDOW(about[0]);
  EXPECT_STREQ(adw_about_window_get_application_name(window), "tessary");
  EXPECT_STREQ(adw_about_window_get_version(window), TESSARY_VERSION);
  EXPECT_STREQ(adw_about_window_get_application_icon(window), view::APPLICATION_ID);
  EXPECT_EQ(adw_about_window_get_license_type(window), GTK_LICENSE_GPL_3_0);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about[0])), f.w.window.get());
  close_all(ADW_TYPE_ABOUT_WINDOW);
}

// Parts of the toolkit's own widgets (window controls, spin and entry-row buttons) name
// themselves.
bool inside_toolkit_widget(GtkWidget* widget) {
  // Starts at the parent, so a spin button does not count as inside itself, while its plus and
  // minus buttons do. Any depth counts.
  for (GtkWidget* up = gtk_widget_get_parent(widget); up != nullptr; up = gtk_widget_get_parent(up)) {
    if (GTK_IS_WINDOW_CONTROLS(up) || GTK_IS_SPIN_BUTTON(up) || ADW_IS_ENTRY_ROW(up)) {
      return true;
    }
  }
  return false;
}

// A button of ours whose face is only an icon: no text of its own for anyone to read.
bool icon_only(GtkWidget* widget) {
  if (inside_toolkit_widget(widget)) {
    return false;
  }
  // A GtkMenuButton is not a GtkButton and keeps its own icon name, so it needs this separate
  // test.
  if (GTK_IS_MENU_BUTTON(widget)) {
    return gtk_menu_button_get_icon_name(GTK_MENU_BUTTON(widget)) != nullptr;
  }
  // A menu button wraps an ordinary button. That inner one is passed over, as the name belongs on
  // the outer widget, which was judged above. A button made from an icon name has an image as its
  // child; one with text has a label.
  return GTK_IS_BUTTON(widget) && !GTK_IS_MENU_BUTTON(gtk_widget_get_parent(widget)) &&
         GTK_IS_IMAGE(gtk_button_get_child(GTK_BUTTON(widget)));
}

TEST(IconButtons, EachHasATooltipAndAnAccessibleLabel) {
  Frame f;
  // Every page filled, so that the buttons rendering adds exist too.
  app::Tessary model = reading();
  model.snapshot = ops::Snapshot{};
  model.snapshot->who = ops::Who{"me@mail.example", "mykey", "ffff 0000", 2};
  model.snapshot->contacts = {ops::Contact{"bob@mail.example", "bobkey", "ab12 cd34", true, true}};
  model.snapshot->pins = {ServerPin{"mail.example", Key32{}}};
  // Names the one contact in the snapshot, so that its page has something to show.
  model.contact = "bob@mail.example";
  model.compose = app::Compose{"bob@mail.example", "Lunch", "See you.", {"X-Note: 1"}, std::nullopt};
  f.render(model);

  // The walk goes through the widget tree, not the screen, so the buttons of pages not shown now
  // are found as well.
  const auto buttons = find_all(GTK_WIDGET(f.w.window.get()), icon_only);
  // Without a lower bound the loop would pass on an empty list, for instance if icon_only stopped
  // recognising buttons.
  EXPECT_GE(buttons.size(), 6U);  // menu, import, copy, QR, header trash, unpin, copy backup
  for (GtkWidget* button : buttons) {
    const std::string tooltip = or_empty(gtk_widget_get_tooltip_text(button));
    // A button without a tooltip has no name to print, so the type of its parent says where to
    // look.
    EXPECT_FALSE(tooltip.empty()) << G_OBJECT_TYPE_NAME(gtk_widget_get_parent(button));
    // A screen reader needs the label set on the button itself; this asks that it is there, not
    // what it says.
    EXPECT_TRUE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL)) << tooltip;
  }
}

}  // namespace
}  // namespace gui_test
