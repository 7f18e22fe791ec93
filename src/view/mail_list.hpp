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

// Shows `rows` of `folder`, only those matching `search` while there is one, and selects the
// row of `opened`, if any; touches the store only
// where it differs from `rows`. With `stamped` (the rows with their stamp), rows unchanged
// since the last render are not even compared, and a single read mark redraws its row alone.
void render_mail_list(TessaryWidgets& w, app::Folder folder, const std::vector<ops::Row>& rows,
                      const std::string* opened, const app::MailRows* stamped = nullptr,
                      const std::optional<std::string>& search = std::nullopt);

// Brings the store of a folder not shown in step with `rows`, as render_mail_list does, so
// that switching to it later costs nothing.
void update_mail_store(TessaryWidgets& w, app::Folder folder, const std::vector<ops::Row>& rows,
                       const app::MailRows* stamped);

// Shows only the rows of `folder` (the one shown, whose store holds `rows`) that match
// `text`, or all of them without it; the other folders show all their rows. Typing on looks
// only at the rows shown already, while `stamped` says the rows stayed the same.
void filter_mail_list(TessaryWidgets& w, app::Folder folder, const std::optional<std::string>& text,
                      const std::vector<ops::Row>& rows, const app::MailRows* stamped);
// How many rows the shown list holds after filtering.
guint shown_rows(const TessaryWidgets& w);

// The row an item of the shown list is drawn in right now, or null when it is off screen. For
// tests and the screenshots.
GtkWidget* mail_row_widget(const TessaryWidgets& w, guint position);

// The message a row widget shows now, as its folder's number and its id ("0|00aa..."), or
// empty for a row not bound; for tests.
std::string mail_row_message(GtkWidget* row);

}  // namespace view
