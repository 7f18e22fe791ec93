#include "mail_row.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <initializer_list>
#include <new>

struct _TessaryMailRow {
  GtkWidget parent_instance;
  view::MailRowText text;
  // Made when the row is first drawn, and kept: a row is drawn far more often than it changes.
  PangoLayout* title;
  PangoLayout* sender;
  PangoLayout* time;
};

G_DEFINE_FINAL_TYPE(TessaryMailRow, tessary_mail_row, GTK_TYPE_WIDGET)

namespace {

// As the rows of a box with an icon and three labels were laid out: 12 px around and between,
// a 16 px icon, sender and time in the 9 pt of a caption, read rows and captions at 55 %.
constexpr int kMargin = 12;
constexpr int kSpacing = 12;
constexpr int kIconSize = 16;
constexpr int kCaptionPoints = 9;
constexpr float kDim = 0.55F;
constexpr const char* kTimeSample = "0000-00-00 00:00";
// The least room kept for the start of a title, and for a sender shorter than this.
constexpr int kTitleStartChars = 3;
constexpr int kShortSenderChars = 6;

// The rows share these lists, made once and kept while the program runs.
PangoAttrList* attribute_list(std::initializer_list<PangoAttribute*> attributes) {
  PangoAttrList* list = pango_attr_list_new();
  for (PangoAttribute* attribute : attributes) {
    pango_attr_list_insert(list, attribute);
  }
  return list;
}

PangoAttrList* bold_attributes() {
  static PangoAttrList* attributes = attribute_list({pango_attr_weight_new(PANGO_WEIGHT_BOLD)});
  return attributes;
}

PangoAttrList* caption_attributes() {
  static PangoAttrList* attributes = attribute_list({pango_attr_size_new(kCaptionPoints * PANGO_SCALE)});
  return attributes;
}

// Digits of one width, so that the times of a column line up.
PangoAttrList* time_attributes() {
  static PangoAttrList* attributes =
      attribute_list({pango_attr_size_new(kCaptionPoints * PANGO_SCALE), pango_attr_font_features_new("tnum")});
  return attributes;
}

// Sizes that depend only on the font, shared by every row: each row asking its own layouts
// would lay out text for rows that are never drawn.
struct Metrics {
  PangoFontDescription* font = nullptr;
  double resolution = 0;
  int line_height = 0;
  int caption_height = 0;
  int time_width = 0;
  int char_width = 0;
};

int pixel_height(PangoLayout* layout) {
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  return height;
}

const Metrics& metrics_of(GtkWidget* widget) {
  static Metrics metrics;
  PangoContext* context = gtk_widget_get_pango_context(widget);
  const PangoFontDescription* font = pango_context_get_font_description(context);
  const double resolution = pango_cairo_context_get_resolution(context);
  if (metrics.font != nullptr && pango_font_description_equal(metrics.font, font) && metrics.resolution == resolution) {
    return metrics;
  }
  if (metrics.font != nullptr) {
    pango_font_description_free(metrics.font);
  }
  metrics.font = pango_font_description_copy(font);
  metrics.resolution = resolution;
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, "Ag", -1);
  pango_layout_set_attributes(layout, bold_attributes());
  metrics.line_height = pixel_height(layout);
  pango_layout_set_attributes(layout, caption_attributes());
  metrics.caption_height = pixel_height(layout);
  pango_layout_set_text(layout, kTimeSample, -1);
  pango_layout_set_attributes(layout, time_attributes());
  pango_layout_get_pixel_size(layout, &metrics.time_width, nullptr);
  g_object_unref(layout);
  PangoFontMetrics* font_metrics = pango_context_get_metrics(context, font, nullptr);
  metrics.char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(font_metrics));
  pango_font_metrics_unref(font_metrics);
  return metrics;
}

PangoLayout* new_layout(GtkWidget* widget, const std::string& text, PangoAttrList* attributes) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  // A subject may hold a line break; a row shows one line.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_attributes(layout, attributes);
  return layout;
}

// Measuring a row needs its sender alone; the rows the list keeps off screen lay out nothing else.
PangoLayout* sender_layout(TessaryMailRow* self) {
  if (self->sender == nullptr) {
    // Never cut: two senders whose ends differ would draw alike.
    self->sender = new_layout(GTK_WIDGET(self), self->text.sender, caption_attributes());
    pango_layout_set_ellipsize(self->sender, PANGO_ELLIPSIZE_NONE);
  }
  return self->sender;
}

void ensure_layouts(TessaryMailRow* self) {
  GtkWidget* widget = GTK_WIDGET(self);
  if (self->title == nullptr) {
    self->title = new_layout(widget, self->text.title, self->text.unread ? bold_attributes() : nullptr);
  }
  sender_layout(self);
  if (self->time == nullptr) {
    self->time = new_layout(widget, self->text.time, time_attributes());
  }
}

int natural_width(PangoLayout* layout) {
  pango_layout_set_width(layout, -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  return width;
}

// Fits the layout into `room` pixels, cutting it short with an ellipsis if it is wider; answers
// the width it takes.
int fit(PangoLayout* layout, int room) {
  const int width = natural_width(layout);
  if (width <= room) {
    return width;
  }
  pango_layout_set_width(layout, std::max(room, 0) * PANGO_SCALE);
  return std::max(room, 0);
}

GdkRGBA faded(GdkRGBA color, float alpha) {
  color.alpha *= alpha;
  return color;
}

void draw_layout(GtkSnapshot* snapshot, PangoLayout* layout, float x, int row_height, const GdkRGBA& color) {
  const graphene_point_t at{x, static_cast<float>((row_height - pixel_height(layout)) / 2)};
  gtk_snapshot_save(snapshot);
  gtk_snapshot_translate(snapshot, &at);
  gtk_snapshot_append_layout(snapshot, layout, &color);
  gtk_snapshot_restore(snapshot);
}

void draw_icon(GtkWidget* widget, GtkSnapshot* snapshot, bool unread, float x, int row_height, const GdkRGBA& color) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget));
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(
      theme, unread ? "mail-unread-symbolic" : "mail-read-symbolic", nullptr, kIconSize,
      gtk_widget_get_scale_factor(widget),
      gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR,
      static_cast<GtkIconLookupFlags>(0));
  const GdkRGBA colors[4] = {color, color, color, color};
  const graphene_point_t at{x, static_cast<float>((row_height - kIconSize) / 2)};
  gtk_snapshot_save(snapshot);
  gtk_snapshot_translate(snapshot, &at);
  gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), snapshot, kIconSize, kIconSize, colors, 4);
  gtk_snapshot_restore(snapshot);
  g_object_unref(icon);
}

// Time at the end, the whole sender before it, the title in what is left; a narrow row cuts
// the title only, and is never narrower than its whole sender needs (see row_measure). Right
// to left, the same from the other side.
void row_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = TESSARY_MAIL_ROW(widget);
  ensure_layouts(self);
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
  const auto place = [&](int x, int span) { return static_cast<float>(rtl ? width - x - span : x); };

  GdkRGBA color;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_color(gtk_widget_get_style_context(widget), &color);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const GdkRGBA row_color = faded(color, self->text.unread ? 1.0F : kDim);
  const GdkRGBA caption_color = faded(row_color, kDim);

  const int title_x = kMargin + kIconSize + kSpacing;
  const int time_width = fit(self->time, width - title_x - kMargin);
  const int time_x = width - kMargin - time_width;
  const int sender_width = natural_width(self->sender);
  const int sender_x = time_x - kSpacing - sender_width;
  const int title_width = fit(self->title, sender_x - kSpacing - title_x);

  draw_icon(widget, snapshot, self->text.unread, place(kMargin, kIconSize), height, row_color);
  if (title_width > 0) {
    draw_layout(snapshot, self->title, place(title_x, title_width), height, row_color);
  }
  draw_layout(snapshot, self->sender, place(sender_x, sender_width), height, caption_color);
  draw_layout(snapshot, self->time, place(time_x, time_width), height, caption_color);
}

int least_width(const Metrics& metrics, int sender_width) {
  return 2 * kMargin + kIconSize + 3 * kSpacing + metrics.time_width + kTitleStartChars * metrics.char_width +
         std::max(kShortSenderChars * metrics.char_width, sender_width);
}

// One line of text or the icon, whichever is taller, with the margins; as wide as the time,
// the whole sender (or the room of a short one) and the start of a title need.
void row_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural, int* minimum_baseline,
                 int* natural_baseline) {
  const Metrics& metrics = metrics_of(widget);
  if (orientation == GTK_ORIENTATION_VERTICAL) {
    *minimum = *natural = 2 * kMargin + std::max({kIconSize, metrics.line_height, metrics.caption_height});
  } else {
    *minimum = least_width(metrics, natural_width(sender_layout(TESSARY_MAIL_ROW(widget))));
    *natural = *minimum + 40 * metrics.char_width;
  }
  *minimum_baseline = *natural_baseline = -1;
}

std::string spoken(const view::MailRowText& text) {
  std::string out = text.title + ", " + text.sender + ", " + text.time;
  return text.unread ? out + ", unread" : out;
}

void row_dispose(GObject* object) {
  auto* self = TESSARY_MAIL_ROW(object);
  g_clear_object(&self->title);
  g_clear_object(&self->sender);
  g_clear_object(&self->time);
  G_OBJECT_CLASS(tessary_mail_row_parent_class)->dispose(object);
}

void row_finalize(GObject* object) {
  TESSARY_MAIL_ROW(object)->text.~MailRowText();
  G_OBJECT_CLASS(tessary_mail_row_parent_class)->finalize(object);
}

}  // namespace

static void tessary_mail_row_class_init(TessaryMailRowClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = row_dispose;
  G_OBJECT_CLASS(klass)->finalize = row_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->snapshot = row_snapshot;
  widget_class->measure = row_measure;
  gtk_widget_class_set_css_name(widget_class, "mailrow");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_LABEL);
}

// The instance memory comes zeroed from GLib; the text is a C++ object and is built in place.
static void tessary_mail_row_init(TessaryMailRow* self) { new (&self->text) view::MailRowText(); }

namespace view {

GtkWidget* mail_row_new() { return GTK_WIDGET(g_object_new(TESSARY_TYPE_MAIL_ROW, nullptr)); }

void mail_row_show(TessaryMailRow* row, const MailRowText& text) {
  if (row->text == text) {
    return;
  }
  // A row never drawn has no layouts yet; one drawn before keeps its own.
  if (row->title != nullptr && (row->text.title != text.title || row->text.unread != text.unread)) {
    pango_layout_set_text(row->title, text.title.c_str(), -1);
    pango_layout_set_attributes(row->title, text.unread ? bold_attributes() : nullptr);
  }
  const bool sender_changed = row->text.sender != text.sender;
  if (row->sender != nullptr && sender_changed) {
    pango_layout_set_text(row->sender, text.sender.c_str(), -1);
  }
  if (row->time != nullptr && row->text.time != text.time) {
    pango_layout_set_text(row->time, text.time.c_str(), -1);
  }
  row->text = text;
  gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL, spoken(text).c_str(), -1);
  // The least width follows the sender.
  if (sender_changed) {
    gtk_widget_queue_resize(GTK_WIDGET(row));
  } else {
    gtk_widget_queue_draw(GTK_WIDGET(row));
  }
}

const MailRowText& mail_row_text(TessaryMailRow* row) { return row->text; }

int mail_row_least_width(GtkWidget* widget) { return least_width(metrics_of(widget), 0); }

}  // namespace view
