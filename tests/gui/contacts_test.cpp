/*
 * Checks how contacts and the own address are shown, and which messages their rows and buttons
 * send. The tests driven by a model put contacts into a snapshot, render it through Frame, read
 * the list and the detail card, then click and take the messages from f.sent(). Nothing applies
 * those messages to the model, so several clicks can follow one render. The QR test needs no
 * Frame: it hands text to view::set_qr and reads the texture's pixels back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_support.hpp"
#include "qr.hpp"

namespace gui_test {
namespace {

using app::Page;
namespace msg = app::msg;

// The key and fingerprint are the same for every contact made here. accepted has three states: no
// value is undecided, true is accepted and false is blocked.
ops::Contact contact(std::string address, bool verified, std::optional<bool> accepted) {
  return ops::Contact{std::move(address), "bobkey", "ab12 cd34", verified, accepted};
}

// The snapshot is optional and has to be given a value before its members are assigned. The own
// address is always filled in, even when the contact list is empty.
app::Tessary with_contacts(std::vector<ops::Contact> contacts) {
  app::Tessary model;
  model.page = Page::Mail;
  model.snapshot = ops::Snapshot{};
  model.snapshot->who = ops::Who{"me@mail.example", "mykey", "ffff 0000", 2};
  model.snapshot->contacts = std::move(contacts);
  return model;
}

std::string subtitle_of(GtkListBox* list, int index) {
  return adw_action_row_get_subtitle(ADW_ACTION_ROW(gtk_list_box_get_row_at_index(list, index)));
}

TEST(Contacts, StateWordsAndCardButtons) {
  struct Case {
    const char* name;
    bool verified;
    std::optional<bool> accepted;
    const char* word;
    const char* button;
  };
  // A decision outweighs verification: once accepted has a value, the word is "accepted" or
  // "blocked" whatever verified says. Only an undecided contact shows "verified" or "trust on
  // first use". The button offers the step that leads out of the present state.
  const Case cases[] = {
      {"undecided verified", true, std::nullopt, "verified", "Accept"},
      {"undecided unverified", false, std::nullopt, "trust on first use", "Accept"},
      {"accepted", false, true, "accepted", "Block"},
      {"accepted verified", true, true, "accepted", "Block"},
      {"blocked", true, false, "blocked", "Unblock"},
  };
  Frame f;
  // One Frame serves all the cases, so each render also has to replace the words and buttons left
  // by the one before.
  for (const Case& c : cases) {
    app::Tessary model = with_contacts({contact("bob@mail.example", c.verified, c.accepted)});
    model.contact = "bob@mail.example";
    f.render(model);
    EXPECT_EQ(subtitle_of(f.w.contact_list, 0), c.word) << c.name;
    EXPECT_EQ(selected(f.w.contact_list), 0) << c.name;
    EXPECT_EQ(text_of(f.w.detail_title), "bob@mail.example") << c.name;
    EXPECT_EQ(text_of(f.w.detail_caption), c.word) << c.name;
    // Three children are expected: Write, one without text, and the button for the state.
    EXPECT_EQ(captions(f.w.detail_actions), (std::vector<std::string>{"Write", "", c.button})) << c.name;

    f.sent();
    click(child_saying(f.w.detail_actions, c.button));
    const std::vector<app::Message> sent = f.sent();
    ASSERT_EQ(sent.size(), 1U) << c.name;
    // The type held by the message tells which handler ran, and each branch then checks that the
    // case's button is the matching one. Accept also names the key shown on the card.
    if (const auto* accept = std::get_if<msg::ContactAccept>(&sent[0])) {
      EXPECT_EQ(accept->address, "bob@mail.example");
      EXPECT_EQ(accept->key, "bobkey");
      EXPECT_STREQ(c.button, "Accept");
    } else if (const auto* block = std::get_if<msg::ContactBlock>(&sent[0])) {
      EXPECT_EQ(block->address, "bob@mail.example");
      EXPECT_STREQ(c.button, "Block");
    } else {
      const auto* unblock = std::get_if<msg::ContactUnblock>(&sent[0]);
      ASSERT_NE(unblock, nullptr) << c.name;
      EXPECT_EQ(unblock->address, "bob@mail.example");
      EXPECT_STREQ(c.button, "Unblock");
    }
    click(child_saying(f.w.detail_actions, "Write"));
    const auto write = only<msg::ContactWrite>(f.sent());
    ASSERT_TRUE(write);
    EXPECT_EQ(write->address, "bob@mail.example");
  }
}

TEST(Contacts, ContactCardShowsTheKeyAndItsQrButtons) {
  Frame f;
  app::Tessary model = with_contacts({contact("bob@mail.example", false, std::nullopt)});
  model.contact = "bob@mail.example";
  f.render(model);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.detail_stack), "detail");
  // The spaces line both values up in one column, which works because the view is monospace. The
  // last line is the text to share: the address, a slash and the key.
  EXPECT_EQ(view::buffer_text(f.w.detail_buffer),
            "key           bobkey\nfingerprint   ab12 cd34\nvesk://bob@mail.example/bobkey");
  EXPECT_TRUE(has_class(f.w.detail_text, "monospace"));
  EXPECT_TRUE(visible(f.w.copy_button));
  EXPECT_TRUE(visible(f.w.qr_button));
  EXPECT_NE(gtk_image_get_paintable(f.w.qr_image), nullptr);

  // Copying takes the short address, not the vesk:// text.
  click(f.w.copy_button);
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  // The provider is available only while this process owns the clipboard, which lets the text be
  // read at once without an asynchronous request. Null would mean that the click put nothing
  // there.
  GdkContentProvider* content = gdk_clipboard_get_content(clipboard);
  ASSERT_NE(content, nullptr);
  GValue value = G_VALUE_INIT;
  // The value must be given its type before the call, which fills it in that type. Unsetting it
  // afterwards frees the string.
  g_value_init(&value, G_TYPE_STRING);
  ASSERT_TRUE(gdk_content_provider_get_value(content, &value, nullptr));
  EXPECT_STREQ(g_value_get_string(&value), "bob@mail.example");
  g_value_unset(&value);
}

TEST(Contacts, OwnCardWinsOverAContact) {
  Frame f;
  app::Tessary model = with_contacts({contact("bob@mail.example", false, true)});
  model.contact = "bob@mail.example";
  // Three things compete for the detail pane here: the own card, bob's card and an opened message.
  // The own card has to win over both.
  model.own_selected = true;
  model.opened = {{app::Folder::Inbox, ops::OpenedMsg{}}};
  f.render(model);
  EXPECT_EQ(text_of(f.w.own_address_label), "me@mail.example");
  EXPECT_EQ(text_of(f.w.detail_title), "me@mail.example");
  EXPECT_EQ(text_of(f.w.detail_caption), "you · rotation 2");
  // An accepted contact would bring Write and Block, so an empty row shows that nothing of bob's
  // card is left.
  EXPECT_TRUE(children(f.w.detail_actions).empty());
  EXPECT_EQ(view::buffer_text(f.w.detail_buffer),
            "key           mykey\nfingerprint   ffff 0000\nvesk://me@mail.example/mykey");
  EXPECT_TRUE(visible(f.w.qr_button));

  f.sent();
  // The label lies somewhere inside the card, so the button is found by walking up its ancestors,
  // whatever containers are in between.
  click(gtk_widget_get_ancestor(GTK_WIDGET(f.w.own_address_label.get()), GTK_TYPE_BUTTON));
  EXPECT_TRUE(only<msg::OwnSelected>(f.sent()));
}

TEST(Contacts, ListRowsAndTheirAddresses) {
  Frame f;
  // Without a snapshot there are no rows at all, while a snapshot with no contacts gives one row
  // saying so. Keeping them apart avoids claiming "no contacts" before anything is known.
  app::Tessary model;
  f.render(model);
  EXPECT_EQ(row_count(f.w.contact_list), 0);

  model = with_contacts({});
  f.render(model);
  ASSERT_EQ(row_count(f.w.contact_list), 1);
  GtkListBoxRow* none = gtk_list_box_get_row_at_index(f.w.contact_list, 0);
  EXPECT_FALSE(gtk_list_box_row_get_activatable(none));
  EXPECT_EQ(labels_with(none, "caption"), std::vector<std::string>{"no contacts"});

  model = with_contacts({contact("a&b@mail.example", false, std::nullopt), contact("c@mail.example", true, false)});
  f.render(model);
  ASSERT_EQ(row_count(f.w.contact_list), 2);
  EXPECT_EQ(selected(f.w.contact_list), -1);
  // Adwaita reads row titles as markup by default, so the ampersand has to be escaped for display.
  // The message sent below must still carry the raw address.
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(gtk_list_box_get_row_at_index(f.w.contact_list, 0))),
               "a&amp;b@mail.example");
  EXPECT_EQ(subtitle_of(f.w.contact_list, 1), "blocked");
  f.sent();
  activate_row(f.w.contact_list, 0);
  const auto chosen = only<msg::ContactSelected>(f.sent());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->address, "a&b@mail.example");
}

TEST(Qr, PictureSizeFollowsTheVersion) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    int module;
  };
  // The width is (modules + 8) * module, with 4 quiet modules on each side: (25 + 8) * 6 = 198 and
  // (57 + 8) * 3 = 195. One more pixel per module would give 231 and 260.
  const Case cases[] = {
      {"version 2: 25 modules", "vesk://ab@mail.example", 198, 6},
      {"version 10: 57 modules", "vesk://" + std::string(200, 'k'), 195, 3},
  };
  // A new widget has a floating reference. Sinking it makes the test the owner, as no container
  // takes the image, and the unref at the end releases it.
  GtkImage* image = GTK_IMAGE(g_object_ref_sink(gtk_image_new()));
  for (const Case& c : cases) {
    view::set_qr(image, c.text);
    GdkPaintable* paintable = gtk_image_get_paintable(image);
    ASSERT_TRUE(GDK_IS_TEXTURE(paintable)) << c.name;
    GdkTexture* texture = GDK_TEXTURE(paintable);
    EXPECT_EQ(gdk_texture_get_width(texture), c.width) << c.name;
    EXPECT_EQ(gdk_texture_get_height(texture), c.width) << c.name;
    // If the icon size or the size request differed from the texture's width, the picture could be
    // scaled and its module edges blurred.
    EXPECT_EQ(gtk_image_get_pixel_size(image), c.width) << c.name;
    int w = 0;
    int h = 0;
    gtk_widget_get_size_request(GTK_WIDGET(image), &w, &h);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.width) << c.name;

    // The quiet zone is white; the finder pattern starts black right after it.
    std::vector<guchar> pixels(static_cast<size_t>(c.width) * c.width * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<size_t>(c.width) * 4);
    auto pixel = [&](int x, int y) {
      // Joins the first three bytes of a pixel and drops the fourth. Black and white read the same
      // whichever order the colours are stored in.
      const guchar* p = &pixels[(static_cast<size_t>(y) * c.width + x) * 4];
      return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    };
    // With 6 pixels per module the quiet zone ends at 24, so (23, 23) is white, and the corner
    // module covers 24 to 29, so (24, 24) and (29, 29) are black. With 3 pixels the same points
    // are 11, 12 and 14.
    const int edge = 4 * c.module;
    EXPECT_EQ(pixel(edge - 1, edge - 1), 0xffffffU) << c.name;
    EXPECT_EQ(pixel(edge, edge), 0U) << c.name;
    EXPECT_EQ(pixel(edge + c.module - 1, edge + c.module - 1), 0U) << c.name;
  }
  g_object_unref(image);
}

}  // namespace
}  // namespace gui_test

namespace gui_test {
namespace {

namespace msg = app::msg;

TEST(Contacts, ColumnIsBuiltWithTheYouCardAndImportPopover) {
  Frame f;
  GtkWidget* card = gtk_widget_get_ancestor(GTK_WIDGET(f.w.own_address_label.get()), GTK_TYPE_BUTTON);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(has_class(card, "card"));
  EXPECT_TRUE(has_class(f.w.own_address_label, "monospace"));
  EXPECT_TRUE(has_class(f.w.own_address_label, "heading"));
  EXPECT_EQ(gtk_label_get_ellipsize(f.w.own_address_label), PANGO_ELLIPSIZE_END);
  EXPECT_TRUE(has_class(f.w.contact_list, "navigation-sidebar"));
  EXPECT_EQ(gtk_list_box_get_selection_mode(f.w.contact_list), GTK_SELECTION_SINGLE);
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(f.w.copy_button.get())), "Copy the address");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(f.w.qr_button.get())), "Show the address as a QR code");
  // This test renders no model, so there is no address yet to copy or draw.
  EXPECT_FALSE(visible(f.w.copy_button));
  EXPECT_FALSE(visible(f.w.qr_button));
  EXPECT_EQ(gtk_widget_get_prev_sibling(GTK_WIDGET(f.w.copy_button.get())), GTK_WIDGET(f.w.detail_title.get()));
  EXPECT_EQ(gtk_popover_get_child(gtk_menu_button_get_popover(f.w.qr_button)), GTK_WIDGET(f.w.qr_image.get()));

  GtkWidget* header = gtk_widget_get_next_sibling(card);
  GtkWidget* import = gtk_widget_get_last_child(header);
  ASSERT_TRUE(GTK_IS_MENU_BUTTON(import));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(import), "Import a vesk:// address");
  EXPECT_EQ(labels_with(header, "caption"), std::vector<std::string>{"contacts"});
  GtkWidget* list = gtk_popover_get_child(gtk_menu_button_get_popover(GTK_MENU_BUTTON(import)));
  GtkWidget* row = GTK_WIDGET(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0));
  ASSERT_TRUE(ADW_IS_ENTRY_ROW(row));
  EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), "Import a vesk:// address");

  f.sent();
  type_at_end(row, "v");
  const auto changed = only<msg::ContactImportChanged>(f.sent());
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->text, "v");
  // AdwEntryRow emits this signal when Enter is pressed in the row, so Enter and the Import button
  // have to send the same message.
  g_signal_emit_by_name(row, "entry-activated");
  EXPECT_TRUE(only<msg::ContactImportPressed>(f.sent()));
  GtkWidget* button = button_below(row, "Import");
  ASSERT_NE(button, nullptr);
  click(button);
  EXPECT_TRUE(only<msg::ContactImportPressed>(f.sent()));
}

}  // namespace
}  // namespace gui_test
