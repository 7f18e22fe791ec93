#pragma once

#include <gtk/gtk.h>

#include <string>

// One message of a mail list as a single widget that lays out and draws its own text: an
// icon, the title (bold while unread), the sender and the time, all dimmed once read. A list
// view holds some two hundred rows around what shows, and a search that changes them has it
// make, bind and lay out each one again; a box of an icon and three labels costs several
// times as much for each, in widgets to build, map and style and in text to lay out.
G_BEGIN_DECLS
#define TESSARY_TYPE_MAIL_ROW (tessary_mail_row_get_type())
G_DECLARE_FINAL_TYPE(TessaryMailRow, tessary_mail_row, TESSARY, MAIL_ROW, GtkWidget)
G_END_DECLS

namespace view {

// What a mail row shows of its message, as it is drawn.
struct MailRowText {
  std::string title;  // the subject, or "(no subject)"
  std::string sender;
  std::string time;
  bool unread = false;

  bool operator==(const MailRowText&) const = default;
};

GtkWidget* mail_row_new();
// Shows `text`, which must be valid UTF-8; draws the row again only if it differs.
void mail_row_show(TessaryMailRow* row, const MailRowText& text);
const MailRowText& mail_row_text(TessaryMailRow* row);
// The least width of a row with a short sender, in the font of `widget`.
int mail_row_least_width(GtkWidget* widget);

}  // namespace view
