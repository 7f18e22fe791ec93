#pragma once

#include <gtk/gtk.h>

#include "model.hpp"
#include "sender.hpp"
#include "widgets.hpp"

// The pages inside the frame. Each builder adds its named children to `w.pages` (the
// contacts column goes into the sidebar instead) and keeps its handles in `w`; each render
// step sets its widgets from the model and runs inside `view::render`.
namespace view {

// "onboard", "onboard-created", "onboard-restore" and "signup".
void build_onboarding_pages(TessaryWidgets& w, const Sender& sender);
// "mail". Answers the mail pane, whose divider follows the sidebar's.
GtkPaned* build_mail_page(TessaryWidgets& w, const Sender& sender);
// "compose".
void build_compose_page(TessaryWidgets& w, const Sender& sender);
// "settings".
void build_settings_page(TessaryWidgets& w, const Sender& sender);
// The lower part of the sidebar: the own address and the contacts.
void build_contacts_column(TessaryWidgets& w, GtkBox* column, const Sender& sender);

// The row offering a server key to pin, with its Discard and Pin buttons; on the sign-up
// page and in the settings.
GtkWidget* offered_key_row(const Sender& sender);

// Loads a newly filled composer into its fields; runs first, before anything else is set.
// `fresh` is the model's request to load, already taken back from the model.
void render_compose_fields(const app::Tessary& model, TessaryWidgets& w, const Sender& sender, bool fresh);
void render_onboarding_pages(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);
void render_mail_page(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);
void render_compose_page(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);
void render_contacts_column(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);
void render_settings_page(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);
// Opens the file chooser of an export the model asks for, and closes it when the model stops.
void render_export_chooser(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);
// Runs last: presents, keeps or closes the confirmation dialog.
void render_dialog(const app::Tessary& model, TessaryWidgets& w, const Sender& sender);

}  // namespace view
