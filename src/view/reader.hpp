#pragma once

#include <gtk/gtk.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "model.hpp"

// Helpers shared by the mail page and the contacts column, which take turns filling the
// reader and rebuild their lists on every render.
namespace view::reader {

// "{year}-{month}-{day} {hour}:{minute}" in UTC. Floor division keeps times before 1970 on
// the right day; the date is the proleptic Gregorian calendar.
inline std::string utc_time(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char out[64];
  std::snprintf(out, sizeof out, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02" PRId64 ":%02" PRId64, year, month, day,
                rest / 3600, rest % 3600 / 60);
  return out;
}

inline void remove_all(GtkListBox* list) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(list))) {
    gtk_list_box_remove(list, child);
  }
}

inline void remove_all(GtkBox* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box))) {
    gtk_box_remove(box, child);
  }
}

// An empty label that takes the spare width, pushing what follows to the end of a box.
inline GtkWidget* spacer() {
  GtkWidget* label = gtk_label_new("");
  gtk_widget_set_hexpand(label, TRUE);
  return label;
}

inline const ops::Contact* selected_contact(const app::Tessary& model) { return model.selected_contact(); }

inline bool shows_card(const app::Tessary& model) { return model.shows_card(); }

}  // namespace view::reader
