#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto.hpp"
#include "drive_support.hpp"
#include "mail_list.hpp"
#include "operations.hpp"
#include "real_input.hpp"

// The README's first hour, done as a newcomer does it: real key presses and clicks on the
// window (never a message handed to the model), and after each step what a person sees read
// back: the page, the focused field, the folder rows.
namespace gui_test {
namespace {

namespace fs = std::filesystem;

// The documents folder the export chooser starts in, set before the toolkit reads it.
const fs::path& documents() {
  static const fs::path folder = [] {
    const fs::path base = fs::temp_directory_path() / ("tessary-first-hour-" + std::to_string(::getpid()));
    fs::create_directories(base / "config");
    fs::create_directories(base / "Documents");
    std::ofstream(base / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << (base / "Documents").string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    return base / "Documents";
  }();
  return folder;
}
// Before main: GLib reads the folder once, at the toolkit's start.
[[maybe_unused]] const bool documents_ready = !documents().empty();

GtkWidget* focus_of(Running& r) { return gtk_root_get_focus(GTK_ROOT(r.w().window.get())); }

bool focus_in(Running& r, gpointer area) {
  GtkWidget* focus = focus_of(r);
  return focus != nullptr && (focus == area || gtk_widget_is_ancestor(focus, GTK_WIDGET(area)));
}

std::string focus_name(Running& r) {
  GtkWidget* focus = focus_of(r);
  if (focus == nullptr) {
    return "nothing";
  }
  std::string name = G_OBJECT_TYPE_NAME(focus);
  if (GTK_IS_LABEL(focus)) {
    name += " \"" + std::string(gtk_label_get_text(GTK_LABEL(focus))) + "\"";
  }
  return name;
}

// The folder rows as a person reads them: every visible row's labels, each drawn whole.
std::vector<std::string> folder_rows(Running& r) {
  std::vector<std::string> out;
  for (GtkWidget* row : children(r.w().folder_list)) {
    if (!gtk_widget_get_visible(row)) {
      continue;
    }
    std::string text;
    for (GtkWidget* label : find_all(row, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); })) {
      int natural = 0;
      gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
      const std::string said = gtk_label_get_text(GTK_LABEL(label));
      text += (text.empty() ? "" : " ") + (gtk_widget_get_width(label) >= natural ? said : "[cut] " + said);
    }
    out.push_back(text);
  }
  return out;
}

GtkWidget* reader_action(Running& r, const char* name) {
  return find_first(GTK_WIDGET(r.w().detail_actions.get()),
                    [&](GtkWidget* w) { return std::string(gtk_widget_get_name(w)) == name; });
}

void await(Running& r, const std::function<bool()>& done, const std::string& what) {
  ASSERT_TRUE(iterate_until(done)) << what << "; page " << visible_page(r.w()) << ", status says \"" << status(r)
                                   << "\", busy " << r.model.busy.value_or("no") << ", focus on " << focus_name(r);
}

void send_to(Running& r, RealInput& input, const std::string& to, const std::string& subject, const std::string& body,
             size_t sent_before) {
  input.key(XK_n, {XK_Control_L});
  await(
      r, [&] { return visible_page(r.w()) == "compose" && focus_in(r, r.w().compose_to); }, "Ctrl+N: focus in To");
  input.type(to);
  input.key(XK_Tab);
  EXPECT_TRUE(focus_in(r, r.w().compose_subject)) << "Tab from To lands on " << focus_name(r);
  input.type(subject);
  input.key(XK_Tab);
  EXPECT_TRUE(focus_in(r, r.w().compose_text)) << "Tab from Subject lands on " << focus_name(r);
  input.type(body);
  // Saved as it is written, and listed under Drafts from that first save on.
  await(
      r, [&] { return visible(r.w().drafts_row); }, "the Drafts row while writing");
  input.key(XK_Return, {XK_Control_L});
  await(
      r, [&] { return !r.model.busy && r.model.lists[SENT].size() == sent_before + 1; }, "the send");
}

void fetch(Running& r, RealInput& input, const std::string& said) {
  input.key(XK_F5);
  await(
      r, [&] { return !r.model.busy && status(r) == said; }, "F5 fetching: " + said);
}

TEST(FirstHour, ByKeysAndClicksFromNothingToTheInboxAndBack) {
  RealInput input;
  ASSERT_TRUE(input.available()) << "the X server has no XTEST extension";
  LocalServer local;
  ASSERT_NO_FATAL_FAILURE(local.start());
  const std::string me = "alice@" + local.host;

  Running r;
  r.timings.autosave_delay = std::chrono::milliseconds(200);
  r.start();
  input.focus(r.w().window);
  ASSERT_EQ(visible_page(r.w()), "onboard");
  EXPECT_FALSE(visible(r.w().sidebar)) << "nothing in the sidebar works before there is an account";

  // 1. Create an identity; the seed shows in groups of four.
  input.click(button_named(page(r, "onboard"), "Create an identity"));
  await(
      r, [&] { return visible_page(r.w()) == "onboard-created"; }, "the seed page");
  const std::string seed = text_of(r.w().seed_label);
  EXPECT_EQ(seed.size(), 52U + 12U);
  EXPECT_EQ(seed[4], ' ');
  input.click(button_named(page(r, "onboard-created"), "I saved it"));
  await(
      r, [&] { return visible_page(r.w()) == "signup"; }, "the sign-up page");

  // 2. Learn and pin the server key; the fingerprint is the offer's title.
  GtkWidget* signup = page(r, "signup");
  input.click(row_titled(signup, "User"));
  input.type("alice");
  input.key(XK_Tab);
  input.type(local.host);
  input.click(button_named(signup, "Learn the server key and pin what it presents"));
  await(
      r, [&] { return visible(r.w().signup_offer_list); }, "the offered key");
  const std::string fingerprint = crypto::fingerprint(local.server->static_public());
  EXPECT_NE(
      or_empty(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(r.w().signup_offer_row.get()))).find(fingerprint),
      std::string::npos);
  input.click(button_named(signup, "Pin"));
  await(
      r, [&] { return status(r) == "server key pinned"; }, "the pin");
  EXPECT_EQ(focus_of(r), GTK_WIDGET(r.w().signup_register.get())) << "after Pin the focus is on " << focus_name(r);

  // 3. Register, with Enter on the focused button: the Inbox shows, with the whole sidebar.
  input.key(XK_Return);
  await(
      r, [&] { return visible_page(r.w()) == "mail" && !r.model.busy; }, "Register leading to the Inbox");
  EXPECT_EQ(r.model.folder, app::Folder::Inbox);
  EXPECT_TRUE(visible(r.w().sidebar));
  EXPECT_EQ(folder_rows(r), (std::vector<std::string>{"Inbox", "Requests", "Sent"}));
  EXPECT_EQ(or_empty(adw_window_title_get_subtitle(r.w().window_title)), me);

  // 4. Write to yourself; the draft shows in the sidebar while it is written.
  send_to(r, input, me, "First light", "Sealed to my own key.", 0);
  EXPECT_EQ(visible_page(r.w()), "mail");

  // 5. Fetch: mail from someone not accepted, yourself included, waits in Requests.
  fetch(r, input, "1 fetched, 1 stored");
  EXPECT_EQ(r.model.lists[REQUESTS].size(), 1U);
  input.key(XK_2, {XK_Alt_L});
  await(
      r, [&] { return r.model.folder == app::Folder::Requests && !r.model.busy; }, "Alt+2 to Requests");
  EXPECT_EQ(folder_rows(r), (std::vector<std::string>{"Inbox", "Requests 1", "Sent"}));
  input.click(mail_row(r.w(), 0));
  await(
      r, [&] { return r.model.opened.has_value(); }, "the request opened");
  ASSERT_NE(reader_action(r, "accept"), nullptr);

  // Accept, by its key: the letter moves to the Inbox and the reader says so.
  input.key(XK_a, {XK_Control_L, XK_Shift_L});
  await(
      r, [&] { return !r.model.busy && status(r).starts_with("accepted " + me); }, "Ctrl+Shift+A accepting");
  await(
      r, [&] { return reader_action(r, "accepted") != nullptr; }, "the accepted state in the reader");
  EXPECT_EQ(reader_action(r, "accept"), nullptr);
  // The long status wraps: the window keeps its width and the reader's buttons stay inside it.
  GtkWidget* last_action = gtk_widget_get_last_child(GTK_WIDGET(r.w().detail_actions.get()));
  graphene_rect_t action_bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(last_action, GTK_WIDGET(r.w().window.get()), &action_bounds));
  EXPECT_LE(action_bounds.origin.x + action_bounds.size.width,
            static_cast<float>(gtk_widget_get_width(GTK_WIDGET(r.w().window.get()))));
  EXPECT_EQ(r.model.lists[REQUESTS].size(), 0U);
  EXPECT_EQ(r.model.lists[INBOX].size(), 1U);
  ASSERT_TRUE(r.model.snapshot.has_value());
  ASSERT_EQ(r.model.snapshot->contacts.size(), 1U);
  EXPECT_EQ(r.model.snapshot->contacts[0].address, me);

  // The next letter from that sender arrives in the Inbox too, beside the one that waited.
  send_to(r, input, me, "Second light", "Now accepted.", 1);
  fetch(r, input, "1 fetched, 1 stored");
  input.key(XK_1, {XK_Alt_L});
  await(
      r, [&] { return r.model.folder == app::Folder::Inbox && !r.model.busy; }, "Alt+1 to the Inbox");
  EXPECT_EQ(r.model.lists[INBOX].size(), 2U);
  EXPECT_EQ(r.model.lists[REQUESTS].size(), 0U);
  EXPECT_EQ(row_count(r.w().mail_list), 2);

  // 6. Reply: the focus is in the body above the quoted letter; To is not selected.
  input.click(mail_row(r.w(), 0));
  await(
      r, [&] { return r.model.opened.has_value(); }, "a letter opened");
  input.key(XK_r, {XK_Control_L});
  await(
      r, [&] { return visible_page(r.w()) == "compose" && focus_in(r, r.w().compose_text); },
      "Ctrl+R: focus in the body");
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(r.w().compose_to.get()), nullptr, nullptr));
  const std::string quoted = buffer(r.w().compose_body);
  EXPECT_TRUE(quoted.starts_with("\n\nOn ")) << quoted;
  EXPECT_NE(quoted.find(" wrote:\n> "), std::string::npos) << quoted;
  input.type("Thank you.");
  EXPECT_TRUE(buffer(r.w().compose_body).starts_with("Thank you.\n\nOn "));
  input.key(XK_Return, {XK_Control_L});
  await(
      r, [&] { return !r.model.busy && r.model.lists[SENT].size() == 3; }, "the reply");

  // 7. Delete the open letter: the reader closes on it.
  input.key(XK_1, {XK_Alt_L});
  await(
      r, [&] { return r.model.folder == app::Folder::Inbox && !r.model.busy; }, "the Inbox again");
  input.click(mail_row(r.w(), 0));
  await(
      r, [&] { return r.model.opened.has_value(); }, "a letter opened");
  input.key(XK_Delete);
  await(
      r, [&] { return static_cast<bool>(r.w().shown_dialog); }, "the delete dialog");
  GtkWidget* dialog = r.w().shown_dialog;
  input.click(mapped_button(dialog, "Delete"));
  await(
      r, [&] { return !r.model.busy && status(r) == "deleted"; }, "the delete");
  EXPECT_FALSE(r.model.opened.has_value());
  EXPECT_STREQ(gtk_stack_get_visible_child_name(r.w().detail_stack), "empty");
  EXPECT_EQ(r.model.lists[INBOX].size(), 1U);

  // 8. Export through the chooser, which offers a dated name in the documents folder.
  input.key(XK_comma, {XK_Control_L});
  await(
      r, [&] { return visible_page(r.w()) == "settings"; }, "Ctrl+comma to Settings");
  GtkWidget* export_button = button_named(page(r, "settings"), "Export");
  input.scroll_to(export_button);
  input.click(export_button);
  GtkWindow* chooser = nullptr;
  await(
      r,
      [&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
          auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
          g_object_unref(window);
          if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            chooser = window;
          }
        }
        return chooser != nullptr;
      },
      "the export chooser");
  ASSERT_NE(chooser, nullptr);
  const std::string name = ops::backup_file_name(store::now());
  char* offered = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_EQ(or_empty(offered), name);
  g_free(offered);
  input.focus(chooser);
  input.key(XK_Return);
  const fs::path written = documents() / name;
  await(
      r, [&] { return status(r) == "backup written to " + written.string(); }, "the export");
  struct stat mode {};
  ASSERT_EQ(::stat(written.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600U);
  EXPECT_FALSE(r.model.export_chooser);
  fs::remove_all(documents().parent_path());
  local.server->stop();
}

// Where Tab goes from the current focus, `count` times: what each stop is, and whether a person
// can see it (drawn, with the focus ring the toolkit shows after keyboard use).
std::vector<std::string> tab_stops(Running& r, RealInput& input, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    input.key(XK_Tab);
    GtkWidget* focus = focus_of(r);
    std::string stop = focus == nullptr ? "nothing" : G_OBJECT_TYPE_NAME(focus);
    if (focus != nullptr && GTK_IS_BUTTON(focus)) {
      stop += " " + button_text(focus);
    }
    const bool seen = focus != nullptr && gtk_widget_is_drawable(focus) && gtk_widget_get_width(focus) > 1 &&
                      gtk_window_get_focus_visible(r.w().window) &&
                      (gtk_widget_get_state_flags(focus) & GTK_STATE_FLAG_FOCUS_VISIBLE) != 0;
    out.push_back(seen ? stop : "[unseen] " + stop);
  }
  return out;
}

TEST(FirstHour, TabReachesEveryStopWithAVisibleRing) {
  RealInput input;
  ASSERT_TRUE(input.available()) << "the X server has no XTEST extension";
  Running r;
  r.start();
  input.focus(r.w().window);
  ASSERT_EQ(visible_page(r.w()), "onboard");
  const auto welcome = tab_stops(r, input, 6);
  for (const std::string& stop : welcome) {
    EXPECT_FALSE(stop.starts_with("[unseen]")) << stop;
  }
  EXPECT_NE(std::find(welcome.begin(), welcome.end(), "GtkButton Create an identity"), welcome.end());
  EXPECT_NE(std::find(welcome.begin(), welcome.end(), "GtkButton Restore from a seed"), welcome.end());

  r.shut();

  // The composer on an account's second start: To, Subject, the text, then the buttons.
  Running again;
  ASSERT_NO_FATAL_FAILURE(prepare_account(again.dir.path()));
  again.start();
  ASSERT_TRUE(again.first_load.has_value());
  view::spawn_op(again.runtime, again.model, std::move(*again.first_load));
  input.focus(again.w().window);
  ASSERT_TRUE(iterate_until([&] { return again.model.snapshot.has_value() && !again.model.busy; }));
  input.key(XK_n, {XK_Control_L});
  ASSERT_TRUE(iterate_until([&] {
    return visible_page(again.w()) == "compose" && focus_in(again, again.w().compose_to);
  })) << focus_name(again);
  EXPECT_EQ(tab_stops(again, input, 5), (std::vector<std::string>{"GtkText", "GtkTextView", "GtkButton + header",
                                                                  "GtkButton Cancel", "GtkButton Send"}));
}

}  // namespace
}  // namespace gui_test
