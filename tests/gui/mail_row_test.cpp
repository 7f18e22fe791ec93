// A mail row draws its own text: what it puts on screen, read back as pixels.
#include "mail_row.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui_support.hpp"

namespace {

using gui_test::iterate_until;

// A row alone in a window of its own, drawn at a given width.
class ShownRow {
 public:
  ShownRow() : window_(gtk_window_new()), row_(view::mail_row_new()) {
    gtk_window_set_child(GTK_WINDOW(window_), row_);
    gtk_window_present(GTK_WINDOW(window_));
    iterate_until([&] { return gtk_widget_get_mapped(row_) && gtk_widget_get_width(row_) > 0; });
  }
  ~ShownRow() { gtk_window_destroy(GTK_WINDOW(window_)); }
  ShownRow(const ShownRow&) = delete;
  ShownRow& operator=(const ShownRow&) = delete;

  GtkWidget* widget() const { return row_; }

  // How much the row covers of each pixel column, as drawn at `width`.
  std::vector<double> ink_by_column(int width) {
    int height = 0;
    gtk_widget_measure(row_, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
    const GdkRectangle area{0, 0, width, height};
    gtk_widget_size_allocate(row_, &area, -1);
    // Drawn as the window would draw it at this size, without waiting for a frame.
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GTK_WIDGET_GET_CLASS(row_)->snapshot(row_, snapshot);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    std::vector<double> columns(static_cast<size_t>(width), 0.0);
    if (node != nullptr) {
      const graphene_rect_t bounds{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
      GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window_)), node, &bounds);
      std::vector<guchar> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
      gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Premultiplied BGRA: the alpha byte says how much is covered.
          columns[static_cast<size_t>(x)] += pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] / 255.0;
        }
      }
      g_object_unref(texture);
      gsk_render_node_unref(node);
    }
    return columns;
  }

 private:
  GtkWidget* window_;
  GtkWidget* row_;
};

double sum(const std::vector<double>& columns, size_t from, size_t to) {
  double out = 0;
  for (size_t x = from; x < to && x < columns.size(); ++x) {
    out += columns[x];
  }
  return out;
}

double sum(const std::vector<double>& columns) { return sum(columns, 0, columns.size()); }

int minimum_width(GtkWidget* widget) {
  int width = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr, nullptr);
  return width;
}

guint criticals = 0;

void count_critical(const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }

TEST(MailRow, DrawsItsTextFaintOnceReadAndKeepsTheTimeWholeWhenNarrow) {
  ShownRow shown;
  auto* row = TESSARY_MAIL_ROW(shown.widget());
  const view::MailRowText unread{"Quarterly lease renewal for the north office", "bob@mail.example", "2024-03-09 16:05",
                                 true};
  view::MailRowText read = unread;
  read.unread = false;

  view::mail_row_show(row, unread);
  const std::vector<double> bold = shown.ink_by_column(700);
  view::mail_row_show(row, read);
  const std::vector<double> faint = shown.ink_by_column(700);
  ASSERT_GT(sum(bold), 100.0) << "the row draws its text";
  // Regular rather than bold alone leaves some 70 % of the ink; dimmed as well, under 40 %.
  EXPECT_LT(sum(faint), 0.55 * sum(bold)) << "a read row is dimmed and its title not bold";

  // The time is the last thing cut: at the least width the row asks for, it is still whole.
  view::mail_row_show(row, {"", "", read.time, false});
  const std::vector<double> time_alone = shown.ink_by_column(700);
  size_t time_start = 350;
  while (time_start < time_alone.size() && time_alone[time_start] == 0.0) {
    ++time_start;
  }
  const size_t time_span = time_alone.size() - time_start;
  // As wide as the time in a caption label with even digits, as these rows once had.
  GtkWidget* label = gtk_label_new(read.time.c_str());
  gtk_widget_add_css_class(label, "caption");
  gtk_widget_add_css_class(label, "numeric");
  g_object_ref_sink(label);
  int label_width = 0;
  gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &label_width, nullptr, nullptr);
  g_object_unref(label);
  EXPECT_NEAR(static_cast<double>(time_span), 12.0 + label_width, 3.0) << "the time and the margin after it";
  view::mail_row_show(row, read);
  const int narrow = minimum_width(shown.widget());
  ASSERT_LT(narrow, 700);
  const std::vector<double> cut = shown.ink_by_column(narrow);
  EXPECT_NEAR(sum(cut, cut.size() - time_span, cut.size()), sum(time_alone, time_start, time_alone.size()), 1.0);
  EXPECT_GT(sum(cut, 40, cut.size() - time_span), 10.0) << "title and sender, cut short, still show";
  EXPECT_LT(sum(cut), sum(faint));

  // No width is too narrow to draw, and the text is never given to the toolkit malformed.
  const std::vector<std::string> domains = {"Gtk", "Pango", "GLib-GObject"};
  std::vector<guint> handlers;
  for (const std::string& domain : domains) {
    handlers.push_back(g_log_set_handler(domain.c_str(),
                                         static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                         count_critical, nullptr));
  }
  criticals = 0;
  view::mail_row_show(row, {"line one\nline two", "", "", true});
  for (int width : {1, 20, 60, narrow / 2, narrow}) {
    shown.ink_by_column(width);
  }
  for (size_t i = 0; i < domains.size(); ++i) {
    g_log_remove_handler(domains[i].c_str(), handlers[i]);
  }
  EXPECT_EQ(criticals, 0U);
}

// The title gives way, the sender never: two long senders that differ only at their end draw
// differently at any width the row takes, and the row is never narrower than its sender.
TEST(MailRow, NeverCutsTheSender) {
  ShownRow shown;
  auto* row = TESSARY_MAIL_ROW(shown.widget());
  const std::string common = "a.very.long.name.that.goes.on.and.on@mail.example.org";
  const view::MailRowText first{"Quarterly lease renewal", common + ".one", "2024-03-09 16:05", false};
  view::MailRowText second = first;
  second.sender = common + ".two";

  view::mail_row_show(row, {first.title, "bob@h", first.time, false});
  const int ordinary = minimum_width(shown.widget());
  view::mail_row_show(row, first);
  const int least = minimum_width(shown.widget());
  EXPECT_GT(least, ordinary + 200) << "the least width holds the whole sender";
  view::mail_row_show(row, second);
  EXPECT_EQ(minimum_width(shown.widget()), least);

  for (int width : {least, 700}) {
    view::mail_row_show(row, first);
    const std::vector<double> one = shown.ink_by_column(width);
    view::mail_row_show(row, second);
    const std::vector<double> two = shown.ink_by_column(width);
    double differs = 0;
    for (size_t x = 0; x < one.size(); ++x) {
      differs += std::abs(one[x] - two[x]);
    }
    EXPECT_GT(differs, 3.0) << "at " << width << " px the two senders draw alike";
  }
}

TEST(MailRow, RightToLeftPutsTheIconAtTheRightAndTheTimeAtTheLeft) {
  ShownRow shown;
  auto* row = TESSARY_MAIL_ROW(shown.widget());
  view::mail_row_show(row, {"s", "", "2024-03-09 16:05", true});
  const std::vector<double> ltr = shown.ink_by_column(500);
  gtk_widget_set_direction(shown.widget(), GTK_TEXT_DIR_RTL);
  const std::vector<double> rtl = shown.ink_by_column(500);
  // Icon in the first 40 px from its side, the time in the last 140 from the other.
  EXPECT_GT(sum(ltr, 0, 40), 1.0);
  EXPECT_GT(sum(rtl, 460, 500), 1.0);
  EXPECT_NEAR(sum(ltr, 360, 500), sum(rtl, 0, 140), 1.0);
}

}  // namespace
