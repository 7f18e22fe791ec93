#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "model.hpp"
#include "sender.hpp"
#include "widgets.hpp"

// The mail list: a list view over one list store per folder, each kept in step with the
// model's rows by splicing only where they differ. Only the rows on screen have widgets, so
// a mailbox of any size costs what changed and what shows, never its length.
namespace view {

// Fills the mail-list fields of `w` and answers the scrolled list. Picking a row (click or
// keys) or activating it sends MessageSelected; selections made by render send nothing.
GtkWidget* build_mail_list(TessaryWidgets& w, const Sender& sender);

// Shows `rows` of `folder`, only the search's `hits` while there are some for it, and selects
// the row of `opened`, if any; touches the store only where it differs from `rows`. With
// `stamped` (the rows with their stamp), rows unchanged since the last render are not even
// compared, and a single read mark redraws its row alone. `search_open`: rows are made ready
// for the keystrokes to come.
void render_mail_list(TessaryWidgets& w, app::Folder folder, const std::vector<ops::Row>& rows,
                      const std::string* opened, const app::MailRows* stamped = nullptr,
                      const std::optional<app::SearchHits>& hits = std::nullopt, bool search_open = false);

// Brings the store of a folder not shown in step with `rows`, as render_mail_list does, so
// that switching to it later costs nothing.
void update_mail_store(TessaryWidgets& w, app::Folder folder, const std::vector<ops::Row>& rows,
                       const app::MailRows* stamped);

// Shows only the `hits` of `folder` (the one shown), or all its rows without hits for it; the
// other folders show all their rows. Hits already shown are not told again.
void filter_mail_list(TessaryWidgets& w, app::Folder folder, const std::optional<app::SearchHits>& hits,
                      bool search_open);
// How many rows the shown list holds after filtering.
guint shown_rows(const TessaryWidgets& w);

// The row an item of the shown list is drawn in right now, or null when it is off screen. For
// tests and the screenshots.
GtkWidget* mail_row_widget(const TessaryWidgets& w, guint position);

// The message a row widget shows now, as its folder's number and its id ("0|00aa..."), or
// empty for a row not bound; for tests.
std::string mail_row_message(GtkWidget* row);

}  // namespace view
