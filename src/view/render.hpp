#pragma once

#include "model.hpp"
#include "sender.hpp"
#include "widgets.hpp"

namespace view {

// Sets every widget from the model, after each applied Message and OpResult. The only change
// it makes to the model is taking back `compose_fresh` once the composer has been loaded.
// Handlers it creates for rebuilt rows and buttons send through `sender`.
void render(app::Tessary& model, TessaryWidgets& w, const Sender& sender);

// Mail, contacts and settings can be reached: a page of an account (or the composer) shows.
// Before that, the sidebar and the menu's everyday actions would only offer what cannot work.
inline bool account_pages_shown(const app::Tessary& model) {
  return model.compose || model.page == app::Page::Mail || model.page == app::Page::Settings;
}

}  // namespace view
