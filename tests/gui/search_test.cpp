#include "search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_support.hpp"
#include "mail_row.hpp"
#include "page_support.hpp"
#include "widget_find.hpp"

// The search bar over the mail list: Ctrl+F opens it, typing narrows the folder shown by
// sender, subject and text in any case, an empty result says so, and Escape shows all again.
namespace gui_test {
namespace {

namespace msg = app::msg;

ops::Row listed(const char* id, const char* from, const char* subject, const char* body) {
  return {id, from, subject, 1700000000, true, ops::searchable_text(subject, body)};
}

// Hands what the window sent to the model, as the loop does, and draws the result.
void settle(Frame& f, app::Tessary& model) {
  for (int round = 0; round < 10; ++round) {
    auto sent = f.sent();
    if (sent.empty()) {
      return;
    }
    for (app::Message& message : sent) {
      model.handle(std::move(message));
    }
    f.render(model);
  }
}

std::vector<std::string> shown_subjects(Frame& f) {
  std::vector<std::string> out;
  GListModel* shown = G_LIST_MODEL(gtk_list_view_get_model(f.w.mail_list));
  for (guint i = 0; i < g_list_model_get_n_items(shown); ++i) {
    GtkWidget* row = mail_row(f.w, static_cast<int>(i));
    out.push_back(row != nullptr ? view::mail_row_text(TESSARY_MAIL_ROW(row)).title : "(off screen)");
  }
  return out;
}

TEST(Search, FiltersTheFolderAsTheUserTypesAndEscapeRestoresIt) {
  Frame f;
  app::Tessary model;
  model.page = app::Page::Mail;
  model.lists[0] = {listed("a", "alice@mail.example", "Lunch plans", "See you at noon."),
                    listed("b", "bob@mail.example", "Budget", "The quarterly numbers."),
                    listed("c", "Carol", "Holiday", "Pictures from the BEACH, finally.")};
  model.lists[2] = {listed("s", "dan@mail.example", "Beach house", "Booked.")};
  f.render(model);
  EXPECT_FALSE(gtk_search_bar_get_search_mode(f.w.search_bar));

  ASSERT_TRUE(press_key(GTK_WIDGET(f.w.window.get()), GDK_KEY_f, GDK_CONTROL_MASK));
  settle(f, model);
  ASSERT_EQ(model.search, "");
  EXPECT_TRUE(gtk_search_bar_get_search_mode(f.w.search_bar));
  EXPECT_TRUE(
      gtk_widget_has_focus(GTK_WIDGET(f.w.search_entry.get())) ||
      gtk_widget_is_ancestor(gtk_root_get_focus(GTK_ROOT(f.w.window.get())), GTK_WIDGET(f.w.search_entry.get())));

  struct Case {
    const char* typed;
    std::vector<std::string> subjects;
  };
  const Case cases[] = {
      {"beach", {"Holiday"}},                      // the text, in another case; Sent is not searched
      {"BUDGET", {"Budget"}},                      // the subject
      {"alice", {"Lunch plans"}},                  // the sender
      {"noon alice", {"Lunch plans"}},             // every word, anywhere
      {"noon bob", {}},                            // no row holds both
      {"", {"Lunch plans", "Budget", "Holiday"}},  // nothing typed filters nothing
  };
  for (const Case& c : cases) {
    gtk_editable_set_text(f.w.search_entry, c.typed);
    ASSERT_TRUE(iterate_until([&] {
      settle(f, model);
      return model.search == c.typed;
    })) << c.typed;
    EXPECT_EQ(shown_subjects(f), c.subjects) << c.typed;
    const char* page = gtk_stack_get_visible_child_name(f.w.list_stack);
    EXPECT_STREQ(page, c.subjects.empty() ? "no-results" : "list") << c.typed;
  }
  gtk_editable_set_text(f.w.search_entry, "zebra");
  ASSERT_TRUE(iterate_until([&] {
    settle(f, model);
    return model.search == "zebra";
  }));
  EXPECT_EQ(std::string(adw_status_page_get_description(ADW_STATUS_PAGE(f.w.no_results_page.get()))),
            "Nothing in Inbox matches \u201czebra\u201d.");

  // The opened message is selected where the filter shows it.
  gtk_editable_set_text(f.w.search_entry, "beach");
  ASSERT_TRUE(iterate_until([&] {
    settle(f, model);
    return model.search == "beach";
  }));
  ops::OpenedMsg opened;
  opened.id = "c";
  model.opened = {{app::Folder::Inbox, opened}};
  f.render(model);
  EXPECT_EQ(selected(f.w.mail_list), 0);

  // The same words filter another folder when it is shown.
  model.folder = app::Folder::Sent;
  model.opened.reset();
  f.render(model);
  EXPECT_EQ(shown_subjects(f), std::vector<std::string>{"Beach house"});

  // Escape closes the bar and shows every row again.
  model.folder = app::Folder::Inbox;
  f.render(model);
  g_signal_emit_by_name(f.w.search_entry, "stop-search");
  settle(f, model);
  EXPECT_FALSE(model.search.has_value());
  EXPECT_FALSE(gtk_search_bar_get_search_mode(f.w.search_bar));
  EXPECT_EQ(shown_subjects(f), (std::vector<std::string>{"Lunch plans", "Budget", "Holiday"}));
  EXPECT_STREQ(gtk_stack_get_visible_child_name(f.w.list_stack), "list");
  EXPECT_STREQ(gtk_editable_get_text(f.w.search_entry), "") << "the next search starts afresh";
}

// The whole folder comes back at its top: not at the place the hits had been scrolled to,
// where its first row would stand cut in half.
TEST(Search, EscapeShowsTheFolderFromItsTop) {
  Frame f;
  app::Tessary model;
  model.page = app::Page::Mail;
  std::vector<ops::Row> rows;
  std::vector<std::string> ids(300);
  for (size_t i = 0; i < ids.size(); ++i) {
    ids[i] = std::to_string(i);
    rows.push_back(listed(ids[i].c_str(), "bob@mail.example", i % 2 == 0 ? "Even" : "Odd", "Some text."));
  }
  model.lists[0] = std::move(rows);
  f.render(model);
  ASSERT_TRUE(press_key(GTK_WIDGET(f.w.window.get()), GDK_KEY_f, GDK_CONTROL_MASK));
  settle(f, model);
  gtk_editable_set_text(f.w.search_entry, "odd");
  ASSERT_TRUE(iterate_until([&] {
    settle(f, model);
    return model.search == "odd" && row_count(f.w.mail_list) == 150;
  }));
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(f.w.mail_list.get()));
  ASSERT_TRUE(iterate_until([&] { return gtk_adjustment_get_upper(scroll) > 1000; }));
  gtk_adjustment_set_value(scroll, 517.0);
  iterate_for(std::chrono::milliseconds(100));

  g_signal_emit_by_name(f.w.search_entry, "stop-search");
  settle(f, model);
  ASSERT_EQ(row_count(f.w.mail_list), 300);
  ASSERT_TRUE(iterate_until([&] { return gtk_adjustment_get_value(scroll) == 0.0; }, std::chrono::seconds(5)))
      << "the list stands at " << gtk_adjustment_get_value(scroll);
}

}  // namespace
}  // namespace gui_test
