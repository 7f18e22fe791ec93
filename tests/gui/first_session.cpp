#include "first_session.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto.hpp"
#include "pictures.hpp"

namespace gui_test {

void sign_up_in_window(Running& r, const LocalServer& local, bool with_pictures) {
  const bool shoot = with_pictures && taking_pictures();
  const auto shot = [&](const char* name) {
    if (shoot) {
      picture(r, name);
    }
  };
  const std::string me = "alice@" + local.host;
  ASSERT_EQ(visible_page(r.w()), "onboard");
  shot("onboard");
  if (shoot) {
    // The walk restores nothing; the page is visited for its picture only.
    press(button_named(page(r, "onboard"), "Restore from a seed"), "restore");
    ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "onboard-restore"; }));
    picture(r, "onboard-restore");
    press(button_named(page(r, "onboard-restore"), "Back"), "back");
  }

  // A new identity; the seed is shown once and confirmed.
  press(button_named(page(r, "onboard"), "Create an identity"), "create");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "onboard-created"; }));
  EXPECT_FALSE(text_of(r.w().seed_label).empty());
  if (shoot) {
    // The picture shows a stand-in of the same shape, never the seed just made.
    gtk_label_set_text(r.w().seed_label, "abcd efgh ijkl mnop qrst uvwx yz23 4567 abcd efgh ijkl mnop qrst");
    picture(r, "onboard-created");
  }
  press(button_named(page(r, "onboard-created"), "I saved it"), "saved");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "signup"; }));

  // Learn the server's key, compare its fingerprint, pin it.
  GtkWidget* signup = page(r, "signup");
  type_into(signup, "User", "alice");
  type_into(signup, "Host", local.host);
  shot("signup");
  press(button_named(signup, "Learn the server key and pin what it presents"), "learn");
  ASSERT_TRUE(iterate_until([&] { return visible(r.w().signup_offer_list); })) << status(r);
  const std::string fingerprint = crypto::fingerprint(local.server->static_public());
  EXPECT_NE(
      or_empty(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(r.w().signup_offer_row.get()))).find(fingerprint),
      std::string::npos);
  shot("signup-key-offered");
  press(button_named(signup, "Pin"), "pin");
  await_status(r, "server key pinned");
  EXPECT_FALSE(visible(r.w().signup_offer_list));

  // Register the name: the Inbox shows; the title shows the address.
  press(button_named(signup, "Register"), "register");
  await_status(r, "registered");
  ASSERT_TRUE(iterate_until([&] { return visible_page(r.w()) == "mail" && !r.model.busy.has_value(); }));
  EXPECT_EQ(r.model.folder, app::Folder::Inbox);
  EXPECT_EQ(or_empty(adw_window_title_get_subtitle(r.w().window_title)), me);
  if (shoot) {
    // As a person who clicked the Inbox sees it: its row selected in the sidebar.
    open_folder(r, INBOX);
    picture(r, "mail-empty");
  }
}

}  // namespace gui_test
