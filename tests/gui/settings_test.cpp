/*
 * Drives the settings page of a window in both directions. A test sets fields of an app::Tessary
 * model, renders it into a Frame and reads the widgets back, or it changes a widget and reads the
 * messages from sent(). Those messages are not handed to the model here, so the model changes only
 * where a test assigns to it. Messages wait until sent() takes them, so some tests call it once
 * and drop the result just before the action they measure.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "adw_compat.hpp"
#include "builders.hpp"
#include "gui_support.hpp"
#include "widget_find.hpp"

namespace gui_test {
namespace {

using app::Page;
namespace msg = app::msg;

GtkWidget* settings(Frame& f) { return gtk_stack_get_child_by_name(f.w.pages, "settings"); }

// A key of one repeated byte has a base32 text that can be worked out by hand, which is how the
// expected strings below were written.
Key32 key_of(uint8_t byte) {
  Key32 key{};
  key.fill(byte);
  return key;
}

// The identity is the same in every snapshot and only the pins vary. The identity test spells
// these four values out again, with the number 3 expected as the text "3", so the two places
// change together.
ops::Snapshot snapshot_with(std::vector<ServerPin> pins) {
  ops::Snapshot snapshot;
  snapshot.who = {"alice@mail.example:2000", "alicekey", "abcd efgh ijkl mnop qrst", 3};
  snapshot.pins = std::move(pins);
  return snapshot;
}

// Hidden groups are listed too, since the walk covers the whole page. The order is the one in
// which find_all meets the widgets.
std::vector<std::string> group_titles(Frame& f) {
  std::vector<std::string> out;
  for (GtkWidget* group : find_all(settings(f), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); })) {
    out.emplace_back(adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group)));
  }
  return out;
}

// Returns all that is waiting, not just what this click caused, so a caller that rendered
// beforehand may have to empty sent() first. A missing button is recorded as a failure and the
// function still returns; the fatal ASSERT macros cannot be used in a function that returns a
// value.
std::vector<app::Message> click(Frame& f, GtkWidget* button) {
  EXPECT_NE(button, nullptr);
  if (button != nullptr) {
    // Emitting the signal runs the handlers directly, so the button need not be on the visible
    // page or under a pointer.
    g_signal_emit_by_name(button, "clicked");
  }
  return f.sent();
}

TEST(Settings, PageHoldsSevenGroupsInOrder) {
  Frame f;
  ASSERT_TRUE(ADW_IS_PREFERENCES_PAGE(settings(f)));
  EXPECT_EQ(group_titles(f), (std::vector<std::string>{"Identity", "Server key offered", "Server keys", "Network",
                                                       "Notifications", "Backup", "Restore"}));
  // The group is one of the seven even now: it is hidden while no key is offered, not removed.
  EXPECT_FALSE(visible(f.w.offer_group));

  // Index 5 is Backup in the order checked above, counting from zero. A group inserted before it
  // moves this index.
  const std::string backup = adw_preferences_group_get_description(
      ADW_PREFERENCES_GROUP(find_all(settings(f), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); })[5]));
  EXPECT_EQ(backup,
            "Export asks where to save a backup file. It is sealed to a key derived from the seed, so it restores "
            "only where this identity already lives. The seed itself is never in the file.");

  GtkWidget* timeout = f.w.timeout_row;
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(timeout)), "Timeout");
  EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(timeout)), "Seconds before a network call gives up");

  EXPECT_TRUE(has_class(f.w.offer_row, "monospace"));
  EXPECT_EQ(adw_action_row_get_subtitle_lines(f.w.offer_row), 2);
  // style_of is compared as a whole list in alphabetical order, so an extra class fails here as
  // surely as a lost one.
  EXPECT_EQ(style_of(f.w.export_label), (std::vector<std::string>{"caption", "dim-label", "monospace"}));
  EXPECT_TRUE(gtk_label_get_selectable(f.w.export_label));
  // Breaking at any character keeps a long run without spaces from widening the page.
  EXPECT_EQ(gtk_label_get_wrap_mode(f.w.export_label), PANGO_WRAP_CHAR);

  // The button shows only an icon, so its tooltip is what tells it apart.
  GtkWidget* copy = button_with_tooltip(settings(f), "Copy the backup");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(copy)), "edit-copy-symbolic");
  EXPECT_EQ(style_of(copy), (std::vector<std::string>{"circular", "flat"}));
}

TEST(Settings, IdentityShowsTheSnapshotAndKeepsItWithoutOne) {
  Frame f;
  app::Tessary model = settled(f);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(style_of(f.w.identity_values[i]), (std::vector<std::string>{"dim-label", "monospace"}));
    // The width limit and the ellipsis belong together: a long value is cut at its end and does
    // not stretch the row.
    EXPECT_EQ(gtk_label_get_max_width_chars(f.w.identity_values[i]), 48);
    EXPECT_EQ(gtk_label_get_ellipsize(f.w.identity_values[i]), PANGO_ELLIPSIZE_END);
  }
  const std::vector<std::string> shown = {"alice@mail.example:2000", "alicekey", "abcd efgh ijkl mnop qrst", "3"};
  model.snapshot = snapshot_with({});
  f.render(model);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(text_of(f.w.identity_values[i]), shown[i]) << i;
  }
  // Without a snapshot render leaves the labels as they were, so the same four texts are expected
  // a second time.
  model.snapshot.reset();
  f.render(model);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(text_of(f.w.identity_values[i]), shown[i]) << i;
  }
}

TEST(Settings, OfferedKeyShowsFingerprintAndKeyUntilPinnedOrDiscarded) {
  struct Case {
    // The label of the button that ends the offer, also used to name the case when a check fails.
    const char* after;
    uint8_t key_byte;
    const char* fingerprint;
    std::string b32;
    // Compared by variant index alone, so a default-made message of the right type is enough.
    app::Message message;
  };
  // Base32 carries five bits a character. A key of 32 bytes has 256 bits: 51 full characters and
  // one bit over, 52 in all. Zero bits read as "a" throughout. With every bit set the full
  // characters are 31, written "7", and the last bit is padded with four zeros to 10000, which is
  // 16, written "q".
  const Case cases[] = {
      {"Pin", 0x00, "aaaa aaaa aaaa aaaa aaaa", std::string(52, 'a'), msg::PinAccept{}},
      {"Discard", 0xff, "7777 7777 7777 7777 7777", std::string(51, '7') + "q", msg::PinDiscard{}},
  };
  Address server;
  server.host = "mail.example";
  // Both cases share one window, so the second offer also has to replace the texts of the first.
  Frame f;
  app::Tessary model = settled(f);
  model.page = Page::Settings;
  for (const Case& c : cases) {
    model.pin_offer = std::pair(server, key_of(c.key_byte));
    f.render(model);
    EXPECT_TRUE(visible(f.w.offer_group)) << c.after;
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f.w.offer_row.get())), c.fingerprint);
    EXPECT_EQ(adw_action_row_get_subtitle(f.w.offer_row), c.b32);

    const auto sent = click(f, button_named(GTK_WIDGET(f.w.offer_row.get()), c.after));
    ASSERT_EQ(sent.size(), 1U) << c.after;
    EXPECT_EQ(sent[0].index(), c.message.index()) << c.after;

    // The click only sent a message that nobody handled, so the offer is withdrawn by hand to see
    // the group hide again.
    model.pin_offer.reset();
    f.render(model);
    EXPECT_FALSE(visible(f.w.offer_group)) << c.after;
  }
  EXPECT_EQ(style_of(button_named(GTK_WIDGET(f.w.offer_row.get()), "Pin")),
            std::vector<std::string>{"suggested-action"});
}

// "Check for new mail" and the two notification switches: each sends the user's choice, and
// render writes only what differs, so a fresh window sends nothing.
TEST(Settings, BackgroundRowsSendChoicesAndFollowTheModel) {
  Frame f;
  app::Tessary model;
  f.render(model);
  EXPECT_TRUE(f.sent().empty());
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f.w.check_row.get())), "Check for new mail");
  // The list belongs to the row and is only borrowed, so it is not released here.
  GListModel* choices = adw_combo_row_get_model(f.w.check_row);
  std::vector<std::string> labels;
  for (guint i = 0; i < g_list_model_get_n_items(choices); ++i) {
    labels.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(choices), i));
  }
  // The position in this list is what the row reports as selected, so the cases below depend on
  // this order: position 3 stands for 15 minutes, not 3.
  EXPECT_EQ(labels, (std::vector<std::string>{"Off", "Every minute", "Every 5 minutes", "Every 15 minutes",
                                              "Every 60 minutes"}));
  EXPECT_EQ(adw_combo_row_get_selected(f.w.check_row), 2u) << "every 5 minutes by default";
  EXPECT_TRUE(gtk_switch_get_active(f.w.notify_inbox_switch));
  EXPECT_FALSE(gtk_switch_get_active(f.w.notify_requests_switch));

  struct Case {
    guint selected;
    uint32_t minutes;
  };
  // Position 2 is left out because it is already selected, and selecting it again would raise no
  // change. Each case differs from the one before it, so each gives exactly one message.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 15}, Case{4, 60}}) {
    adw_combo_row_set_selected(f.w.check_row, c.selected);
    auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1u) << c.selected;
    EXPECT_EQ(std::get<msg::CheckIntervalChanged>(sent[0]).minutes, c.minutes);
  }
  // Both switches are turned away from the state they start in, since setting a switch to its
  // present state raises nothing. The messages come in the order of these two lines.
  gtk_switch_set_active(f.w.notify_requests_switch, TRUE);
  gtk_switch_set_active(f.w.notify_inbox_switch, FALSE);
  auto toggled = f.sent();
  ASSERT_EQ(toggled.size(), 2u);
  EXPECT_TRUE(std::get<msg::NotifyRequestsToggled>(toggled[0]).on);
  EXPECT_FALSE(std::get<msg::NotifyInboxToggled>(toggled[1]).on);

  // The model still has its defaults because the messages were not handled. These three lines
  // bring it level with the widgets, so the render has nothing to write.
  model.check_minutes = 60;
  model.notify_inbox = false;
  model.notify_requests = true;
  f.render(model);
  EXPECT_TRUE(f.sent().empty()) << "the rows already showed these";
  // The opposite check: when the model does differ, render moves the row, here from position 4
  // back to 2.
  model.check_minutes = 5;
  f.render(model);
  EXPECT_EQ(adw_combo_row_get_selected(f.w.check_row), 2u);
}

TEST(Settings, TimeoutRowFollowsTheModelWithoutFightingTheUser) {
  Frame f;
  app::Tessary model;
  // A fresh window already shows a new model's timeout: its first render sends nothing.
  f.render(model);
  EXPECT_EQ(view::compat::spin_row_value(f.w.timeout_row), 30.0);
  EXPECT_TRUE(f.sent().empty());

  // The model now differs from the row, which still shows 30, so this render has to write.
  model.timeout = 12;
  f.render(model);
  EXPECT_EQ(view::compat::spin_row_value(f.w.timeout_row), 12.0);
  // Writing the model's value raises the row's own change, with the same number.
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<msg::TimeoutChanged>(sent[0]));
  EXPECT_EQ(std::get<msg::TimeoutChanged>(sent[0]).text, "12");

  struct Case {
    double typed;
    const char* sent;
  };
  // The toolkit clamps what the user types to 1 to 600.
  const Case cases[] = {{45, "45"}, {0, "1"}, {1000, "600"}, {600, ""}, {7.9, "7"}};
  // Each case starts from the value the last one left. After 1000 is clamped to 600, typing 600
  // changes nothing and sends nothing, which the empty text stands for. The fraction of 7.9 is
  // dropped, not rounded, giving "7".
  for (const Case& c : cases) {
    view::compat::spin_row_set_value(f.w.timeout_row, c.typed);
    sent = f.sent();
    if (std::string(c.sent).empty()) {
      EXPECT_TRUE(sent.empty()) << c.typed;
      continue;
    }
    ASSERT_EQ(sent.size(), 1U) << c.typed;
    ASSERT_TRUE(std::holds_alternative<msg::TimeoutChanged>(sent[0])) << c.typed;
    EXPECT_EQ(std::get<msg::TimeoutChanged>(sent[0]).text, c.sent) << c.typed;
  }

  // The model agrees with the row: render leaves it alone and nothing is sent.
  view::compat::spin_row_set_value(f.w.timeout_row, 45);
  // Takes away the message this change raised, so that the last check counts only what render
  // causes.
  f.sent();
  // Until here the model held 12, as no message reached it.
  model.timeout = 45;
  f.render(model);
  EXPECT_EQ(view::compat::spin_row_value(f.w.timeout_row), 45.0);
  EXPECT_TRUE(f.sent().empty());
}

TEST(Settings, PinsGroupListsThePinsOrSaysThereAreNone) {
  struct Case {
    const char* name;
    std::optional<ops::Snapshot> snapshot;
    std::vector<std::string> titles;
    std::vector<std::string> subtitles;
  };
  // The order matters, as each case has to clear away the rows of the one before. No snapshot
  // gives no row at all, while a snapshot without pins gives one row that says so. The "&" is
  // expected as "&amp;" because row titles are read as markup. The two keys are spelled as in the
  // offered key test.
  const Case cases[] = {
      {"no snapshot", std::nullopt, {}, {}},
      {"no pins", snapshot_with({}), {"No server keys pinned"}, {""}},
      {"two pins",
       snapshot_with({{"mail.example", key_of(0x00)}, {"a&b.example:2000", key_of(0xff)}}),
       {"mail.example", "a&amp;b.example:2000"},
       {std::string(52, 'a'), std::string(51, '7') + "q"}},
      {"none again", snapshot_with({}), {"No server keys pinned"}, {""}},
  };
  Frame f;
  app::Tessary model = settled(f);
  // The rows of the previous case, held past the next render so that their parent can still be
  // asked for: a row taken out has none.
  std::vector<view::Ref<GtkWidget>> earlier;
  for (const Case& c : cases) {
    model.snapshot = c.snapshot;
    f.render(model);
    for (const auto& row : earlier) {
      EXPECT_EQ(gtk_widget_get_parent(row), nullptr) << c.name << ": an old row stays";
    }
    earlier = f.w.pin_rows;
    // Has to stop the test on a mismatch, since the loop indexes both lists by the same count.
    ASSERT_EQ(f.w.pin_rows.size(), c.titles.size()) << c.name;
    for (size_t i = 0; i < c.titles.size(); ++i) {
      GtkWidget* row = f.w.pin_rows[i];
      EXPECT_TRUE(gtk_widget_is_ancestor(row, GTK_WIDGET(f.w.pins_group.get()))) << c.name;
      EXPECT_EQ(or_empty(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))), c.titles[i]) << c.name;
      EXPECT_EQ(or_empty(adw_action_row_get_subtitle(ADW_ACTION_ROW(row))), c.subtitles[i]) << c.name;
      GtkWidget* trash = button_with_tooltip(row, "Unpin this server key");
      // An empty subtitle marks the row that stands in for an empty list: it has no key to show
      // and nothing to unpin.
      EXPECT_EQ(trash != nullptr, c.subtitles[i] != "") << c.name;
      if (trash != nullptr) {
        EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(trash)), "user-trash-symbolic");
        EXPECT_EQ(style_of(trash), (std::vector<std::string>{"circular", "destructive-action", "flat"}));
        // A pinned key is held to one line, where the offered key gets two.
        EXPECT_EQ(adw_action_row_get_subtitle_lines(ADW_ACTION_ROW(row)), 1);
      }
    }
  }
}

// The second of two pins is pressed, so a button that sent the first pin's server would be caught.
// The port is part of the text.
TEST(Settings, UnpinSendsThePinsServerText) {
  Frame f;
  app::Tessary model = settled(f);
  model.snapshot = snapshot_with({{"mail.example", key_of(0x00)}, {"other.example:2000", key_of(0xff)}});
  f.render(model);
  ASSERT_EQ(f.w.pin_rows.size(), 2U);
  f.sent();
  const auto sent = click(f, button_with_tooltip(f.w.pin_rows[1], "Unpin this server key"));
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_TRUE(std::holds_alternative<msg::UnpinPressed>(sent[0]));
  EXPECT_EQ(std::get<msg::UnpinPressed>(sent[0]).host, "other.example:2000");
}

TEST(Settings, BackupShowsTheStartOfTheTextAndCopiesTheWhole) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string shown;
  };
  // The text has 5000 characters but 5001 bytes, as "é" takes two in UTF-8. The label shows the
  // first 2000 characters, which end with that "é" at byte 2001; a cut after 2000 bytes would
  // split it in half.
  const std::string long_text = std::string(1999, 'x') + "é" + std::string(3000, 'y');
  const Case cases[] = {
      {"none", std::nullopt, ""},
      {"short", "{\"a\": 1}", "{\"a\": 1}"},
      {"5000 characters", long_text, std::string(1999, 'x') + "é"},
      {"gone again", std::nullopt, ""},
  };
  Frame f;
  app::Tessary model = settled(f);
  for (const Case& c : cases) {
    model.export_text = c.text;
    f.render(model);
    EXPECT_EQ(text_of(f.w.export_label), c.shown) << c.name;
  }
  // The last case left the model without a backup, so one is put back before the button is
  // pressed.
  model.export_text = long_text;
  f.render(model);
  f.sent();
  auto sent = click(f, button_with_tooltip(settings(f), "Copy the backup"));
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<msg::CopyExport>(sent[0]));
}

TEST(Settings, ButtonsSendTheirMessages) {
  struct Case {
    const char* text;
    app::Message message;
  };
  const Case cases[] = {
      {"Learn key", msg::SettingsLearnKey{}},
      {"Rotate", msg::RotatePressed{}},
      {"Export", msg::ExportPressed{}},
      {"Restore", msg::ImportPressed{}},
  };
  // Nothing is rendered here: the buttons are connected as soon as the window exists.
  Frame f;
  for (const Case& c : cases) {
    const auto sent = click(f, button_named(settings(f), c.text));
    ASSERT_EQ(sent.size(), 1U) << c.text;
    EXPECT_EQ(sent[0].index(), c.message.index()) << c.text;
  }
}

TEST(Settings, RestoreTextIsSentWholeAndNeverClearedByRender) {
  Frame f;
  app::Tessary model = settled(f);
  GtkWidget* view = find_first(settings(f), [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(has_class(view, "monospace"));
  EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(view)), GTK_WRAP_WORD_CHAR);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // A length of -1 means up to the terminating zero. The cursor moves behind what was inserted, so
  // the second piece lands after the first.
  gtk_text_buffer_insert_at_cursor(buffer, "{\n", -1);
  gtk_text_buffer_insert_at_cursor(buffer, "}", -1);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2U);
  ASSERT_TRUE(std::holds_alternative<msg::ImportBodyChanged>(sent[1]));
  // Each edit sends the whole text so far, not the piece added: first "{\n", then "{\n}".
  EXPECT_EQ(std::get<msg::ImportBodyChanged>(sent[0]).text, "{\n");
  EXPECT_EQ(std::get<msg::ImportBodyChanged>(sent[1]).text, "{\n}");
  // The model never received the text, yet render must not put its own state over what the user
  // has written.
  f.render(model);
  EXPECT_EQ(view::buffer_text(buffer), "{\n}");
}

}  // namespace
}  // namespace gui_test
