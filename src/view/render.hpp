#pragma once

#include "model.hpp"
#include "sender.hpp"
#include "widgets.hpp"

namespace view {

// Sets every widget from the model, after each applied Message and OpResult. The only change
// it makes to the model is taking back `compose_fresh` once the composer has been loaded.
// Handlers it creates for rebuilt rows and buttons send through `sender`.
void render(app::Tessary& model, TessaryWidgets& w, const Sender& sender);

}  // namespace view
