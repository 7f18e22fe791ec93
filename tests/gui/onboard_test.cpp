/*
 * Checks the onboarding and sign-up pages from both sides: what the widgets show for a given
 * model, and which messages they send back. Each test builds its own Frame, finds widgets by page
 * name and visible text, then renders a hand-edited model and reads the widgets, or drives a
 * widget and collects the outcome with f.sent(). The messages are never applied to the model, so a
 * test that needs the next state sets it itself and renders again. Visible texts double as lookup
 * keys, so rewording a button or row title breaks the tests that click or type there too.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "gui_support.hpp"
#include "widget_find.hpp"

namespace gui_test {
namespace {

using app::Page;
namespace msg = app::msg;

// Finds the page by its stack name whether or not it is the one on show, so a test can reach
// widgets on a hidden page. An unknown name gives null.
GtkWidget* page(Frame& f, const char* name) { return gtk_stack_get_child_by_name(f.w.pages, name); }

// A stand-in text: the real seed never appears in a test's output.
constexpr const char* SHOWN_SEED = "placeholder-seed-text";

Key32 key_of(uint8_t byte) {
  // With every byte the same, the fingerprint expected for the key is one character repeated: in
  // the offer test below, 0x00 gives groups of a and 0xff groups of 7.
  Key32 key{};
  key.fill(byte);
  return key;
}

std::pair<Address, Key32> offer(uint8_t byte) {
  Address server;
  server.host = "mail.example";
  return {server, key_of(byte)};
}

// Clicks the one button showing `text` on the page and answers the messages that arrived.
std::vector<app::Message> click(Frame& f, const char* page_name, const char* text) {
  GtkWidget* button = button_named(page(f, page_name), text);
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A missing button is
  // recorded and the emission skipped; stopping the test is left to the caller's own ASSERT on the
  // number of messages.
  EXPECT_NE(button, nullptr) << page_name << ": " << text;
  if (button != nullptr) {
    g_signal_emit_by_name(button, "clicked");
  }
  return f.sent();
}

// M must have a `text` member. Any other alternative gives an empty string instead of the
// exception std::get would throw, so a message of the wrong kind shows up as a plain mismatch.
template <class M>
std::string text_if(const app::Message& message) {
  return std::holds_alternative<M>(message) ? std::get<M>(message).text : std::string();
}

TEST(Onboarding, PagesAreCentredColumnsOfFixedWidth) {
  Frame f;
  for (const char* name : {"onboard", "onboard-created", "onboard-restore", "signup"}) {
    GtkWidget* frame = page(f, name);
    ASSERT_TRUE(GTK_IS_BOX(frame)) << name;
    EXPECT_TRUE(gtk_widget_get_hexpand(frame) && gtk_widget_get_vexpand(frame)) << name;
    GtkWidget* column = gtk_widget_get_first_child(frame);
    ASSERT_TRUE(GTK_IS_BOX(column)) << name;
    EXPECT_EQ(gtk_widget_get_next_sibling(column), nullptr) << name;
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(column)), 12) << name;
    EXPECT_EQ(gtk_widget_get_halign(column), GTK_ALIGN_CENTER) << name;
    EXPECT_EQ(gtk_widget_get_valign(column), GTK_ALIGN_CENTER) << name;
    int width = 0;
    // Reads the requested width, which GTK treats as a minimum, and not the allocated one, so
    // pages that are not on show can be checked too.
    gtk_widget_get_size_request(column, &width, nullptr);
    EXPECT_EQ(width, 520) << name;
  }
}

TEST(Onboarding, ButtonsCarryTheirStyles) {
  struct Case {
    const char* page;
    const char* text;
    std::vector<std::string> classes;
  };
  const Case cases[] = {
      {"onboard", "Create an identity", {"pill", "suggested-action"}},
      {"onboard", "Restore from a seed", {"pill"}},
      {"onboard-created", "I saved it", {"pill", "suggested-action"}},
      {"onboard-created", "Back", {"pill"}},
      {"onboard-restore", "Restore", {"pill", "suggested-action"}},
      {"onboard-restore", "Back", {"pill"}},
      {"signup", "Learn the server key and pin what it presents", {}},
      {"signup", "Discard", {}},
      {"signup", "Pin", {"suggested-action"}},
      {"signup", "Register", {"pill", "suggested-action"}},
      {"signup", "I already have this address", {"pill"}},
      {"signup", "Back", {"flat"}},
  };
  Frame f;
  for (const Case& c : cases) {
    GtkWidget* button = button_named(page(f, c.page), c.text);
    ASSERT_NE(button, nullptr) << c.page << ": " << c.text;
    // The list is compared whole, so an extra class fails as surely as a missing one, and an empty
    // list means style_of must report none.
    EXPECT_EQ(style_of(button), c.classes) << c.page << ": " << c.text;
  }
}

TEST(Onboarding, FixedTextsAndTheirStyles) {
  struct Case {
    const char* page;
    const char* text;
    std::vector<std::string> classes;
  };
  const Case cases[] = {
      {"onboard", "tessary", {"title-1"}},
      {"onboard", "raruzure: one seed, sealed mail, five operations", {"dim-label"}},
      {"onboard-created", "Write this seed down", {"title-4"}},
      {"onboard-created", "It is the only secret, and it is shown once.", {"dim-label"}},
      {"onboard-restore", "Restore from a seed", {"title-4"}},
      {"signup", "Set up the address", {"title-4"}},
  };
  Frame f;
  for (const Case& c : cases) {
    GtkWidget* text = label_with_text(page(f, c.page), c.text);
    ASSERT_NE(text, nullptr) << c.text;
    EXPECT_EQ(style_of(text), c.classes) << c.text;
  }
  GtkWidget* tagline = label_with_text(page(f, "onboard"), "raruzure: one seed, sealed mail, five operations");
  EXPECT_EQ(gtk_widget_get_halign(tagline), GTK_ALIGN_CENTER);
  EXPECT_EQ(gtk_widget_get_margin_bottom(tagline), 12);

  GtkLabel* seed = f.w.seed_label;
  // Large and fixed-width, broken into lines only between its groups of four.
  EXPECT_EQ(style_of(seed), (std::vector<std::string>{"monospace", "title-2"}));
  EXPECT_TRUE(gtk_label_get_selectable(seed));
  EXPECT_TRUE(gtk_label_get_wrap(seed));
  EXPECT_EQ(gtk_label_get_wrap_mode(seed), PANGO_WRAP_WORD);
  EXPECT_TRUE(has_class(gtk_widget_get_parent(GTK_WIDGET(seed)), "card"));

  GtkWidget* fields = find_first(page(f, "signup"), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); });
  ASSERT_NE(fields, nullptr);
  EXPECT_STREQ(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(fields)),
               "The invite token and server key are only needed when the operator published them.");
  // Collected in the order find_all returns the rows and compared as one list, so a row added,
  // dropped or moved fails the check.
  std::vector<std::string> titles;
  for (GtkWidget* row : find_all(fields, [](GtkWidget* w) { return ADW_IS_ENTRY_ROW(w); })) {
    titles.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"User", "Host", "Invite token", "Server key"}));
}

TEST(Onboarding, CreateShowsTheSeedOnceThenSignUpOffersBack) {
  Frame f;
  app::Tessary model = settled(f);
  f.render(model);
  EXPECT_EQ(visible_page(f.w), "onboard");

  auto sent = click(f, "onboard", "Create an identity");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<msg::OnboardCreate>(sent[0]));

  // Stands for the program's answer to the click, since this local model changes only where the
  // test assigns to it. Step 1 is what brings up the page with the seed.
  model.onboard.step = 1;
  model.onboard.seed_text = SHOWN_SEED;
  f.render(model);
  EXPECT_EQ(visible_page(f.w), "onboard-created");
  // Compared inside EXPECT_TRUE, so a failure prints the expression and not the label's text, as
  // EXPECT_EQ would.
  EXPECT_TRUE(text_of(f.w.seed_label) == SHOWN_SEED);

  sent = click(f, "onboard-created", "I saved it");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<msg::OnboardSeedSaved>(sent[0]));

  // Once the model has dropped the seed, the window drops it too.
  model.onboard.step = 0;
  model.onboard.seed_text.clear();
  model.page = Page::Signup;
  model.signup.seed_confirmed = true;
  f.render(model);
  EXPECT_EQ(visible_page(f.w), "signup");
  EXPECT_EQ(text_of(f.w.seed_label), "");
  EXPECT_TRUE(visible(f.w.signup_back));

  sent = click(f, "signup", "Back");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<msg::SignupBack>(sent[0]));
}

TEST(Onboarding, SignUpBackShowsOnlyOnceTheSeedIsConfirmed) {
  Frame f;
  app::Tessary model = settled(f);
  model.page = Page::Signup;
  EXPECT_FALSE(visible(f.w.signup_back));
  // The last false follows a true, so it proves that a render hides the button again; the first
  // alone could not, as the button was already hidden.
  for (const bool confirmed : {false, true, false}) {
    model.signup.seed_confirmed = confirmed;
    f.render(model);
    EXPECT_EQ(visible(f.w.signup_back), confirmed);
  }
}

TEST(Onboarding, EachButtonSendsItsMessage) {
  struct Case {
    const char* page;
    const char* text;
    // Serves only to name the expected alternative: the loop compares variant indexes, so the
    // contents of the message play no part.
    app::Message message;
  };
  const Case cases[] = {
      {"onboard", "Create an identity", msg::OnboardCreate{}},
      {"onboard", "Restore from a seed", msg::OnboardRestore{}},
      {"onboard-created", "I saved it", msg::OnboardSeedSaved{}},
      {"onboard-created", "Back", msg::OnboardBack{}},
      {"onboard-restore", "Restore", msg::OnboardRestoreFromSeed{}},
      {"onboard-restore", "Back", msg::OnboardBack{}},
      {"signup", "Learn the server key and pin what it presents", msg::SignupLearnKey{}},
      {"signup", "Pin", msg::PinAccept{}},
      {"signup", "Discard", msg::PinDiscard{}},
      {"signup", "Register", msg::SignupRegister{}},
      {"signup", "I already have this address", msg::SignupRecall{}},
      {"signup", "Back", msg::SignupBack{}},
  };
  Frame f;
  // One frame serves the whole table, and f.sent() is read after each click. The count of one
  // catches a button that sends twice as well as one that sends nothing.
  for (const Case& c : cases) {
    const auto sent = click(f, c.page, c.text);
    ASSERT_EQ(sent.size(), 1U) << c.page << ": " << c.text;
    EXPECT_EQ(sent[0].index(), c.message.index()) << c.page << ": " << c.text;
  }
}

TEST(Onboarding, EntryRowsSendTheirWholeTextAfterEachKey) {
  struct Case {
    const char* page;
    const char* title;
    std::string (*text)(const app::Message&);  // empty for any other message
  };
  const Case cases[] = {
      {"onboard-restore", "Seed — 32 bytes, base32 or hex", &text_if<msg::OnboardSeedChanged>},
      {"signup", "User", &text_if<msg::SignupUserChanged>},
      {"signup", "Host", &text_if<msg::SignupHostChanged>},
      {"signup", "Invite token", &text_if<msg::SignupInviteChanged>},
      {"signup", "Server key", &text_if<msg::SignupKeyChanged>},
  };
  Frame f;
  app::Tessary model = settled(f);
  for (const Case& c : cases) {
    GtkWidget* row = row_titled(page(f, c.page), c.title);
    ASSERT_TRUE(row != nullptr && ADW_IS_ENTRY_ROW(row)) << c.title;
    // `at` is both input and output: GTK inserts there and moves it past the new text. In an empty
    // row, a goes in at 0 and leaves 1, then b goes in at 1, so the row reads ab.
    int at = gtk_editable_get_position(GTK_EDITABLE(row));
    gtk_editable_insert_text(GTK_EDITABLE(row), "a", 1, &at);
    gtk_editable_insert_text(GTK_EDITABLE(row), "b", 1, &at);
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), 2U) << c.title;
    EXPECT_EQ(c.text(sent[0]), "a") << c.title;
    // A row that sent only the new character would give b here.
    EXPECT_EQ(c.text(sent[1]), "ab") << c.title;
    // Render never writes what the user typed.
    f.render(model);
    // The model was never told of the typed text, so a render that copied its fields back into the
    // rows would lose the ab.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row)), "ab") << c.title;
  }
}

// The typed seed leaves the window with the onboarding pages, as it left the model.
TEST(Onboarding, TheTypedSeedIsClearedOnceRestored) {
  Frame f;
  app::Tessary model = settled(f);
  GtkWidget* row = row_titled(page(f, "onboard-restore"), "Seed — 32 bytes, base32 or hex");
  ASSERT_NE(row, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(row), "a typed seed");
  // Still within onboarding, so this render must keep the text; only the move to the sign-up page
  // empties the row. Without this step, a row wiped by every render would pass too.
  model.onboard.step = 2;
  f.render(model);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row)), "a typed seed");
  model.page = Page::Signup;
  f.render(model);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row)), "");
}

TEST(Onboarding, EnterInTheSeedRowRestoresLikeTheButton) {
  Frame f;
  GtkWidget* row = row_titled(page(f, "onboard-restore"), "Seed — 32 bytes, base32 or hex");
  ASSERT_NE(row, nullptr);
  // This is the signal an entry row gives when Enter is pressed in it, so emitting it stands for
  // the key press without real input or focus.
  g_signal_emit_by_name(row, "entry-activated");
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<msg::OnboardRestoreFromSeed>(sent[0]));
}

TEST(Onboarding, OfferedKeyShowsItsFingerprintUntilPinnedOrDiscarded) {
  Frame f;
  app::Tessary model = settled(f);
  model.page = Page::Signup;
  f.render(model);
  EXPECT_FALSE(visible(f.w.signup_offer_list));
  EXPECT_STREQ(adw_action_row_get_subtitle(f.w.signup_offer_row),
               "Server key offered: pin it only if this fingerprint matches the one the operator published.");
  EXPECT_EQ(adw_action_row_get_subtitle_lines(f.w.signup_offer_row), 2);
  EXPECT_TRUE(has_class(f.w.signup_offer_list, "boxed-list"));

  struct Case {
    const char* after;
    uint8_t key_byte;
    const char* fingerprint;
  };
  const Case cases[] = {
      {"Pin", 0x00, "aaaa aaaa aaaa aaaa aaaa"},
      {"Discard", 0xff, "7777 7777 7777 7777 7777"},
  };
  for (const Case& c : cases) {
    model.pin_offer = offer(c.key_byte);
    f.render(model);
    EXPECT_TRUE(visible(f.w.signup_offer_list)) << c.after;
    // The fingerprint is the row's title, set large in a fixed-width face.
    EXPECT_EQ(or_empty(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f.w.signup_offer_row.get()))),
              std::string("<span font_family='monospace' size='large' weight='bold'>") + c.fingerprint + "</span>")
        << c.after;

    const auto sent = click(f, "signup", c.after);
    ASSERT_EQ(sent.size(), 1U) << c.after;
    EXPECT_EQ(std::holds_alternative<msg::PinAccept>(sent[0]), std::string(c.after) == "Pin");
    EXPECT_EQ(std::holds_alternative<msg::PinDiscard>(sent[0]), std::string(c.after) == "Discard");

    // The click leaves the local model alone, so the offer is withdrawn by hand. That also hides
    // the list before the next case, whose render has to show it again.
    model.pin_offer.reset();
    f.render(model);
    EXPECT_FALSE(visible(f.w.signup_offer_list)) << c.after;
    // Its buttons gone, the focus goes on to what comes next.
    EXPECT_EQ(gtk_window_get_focus(f.w.window), GTK_WIDGET(f.w.signup_register.get())) << c.after;
  }
}

}  // namespace
}  // namespace gui_test
