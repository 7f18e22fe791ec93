/*
 * Keeps the search text in the model; closing leaves no value, not empty text.
 */
#include "handlers.hpp"

namespace app::handlers {

Ops on(Tessary& m, msg::SearchChanged& message) {
  m.search = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::SearchClosed&) {
  m.search.reset();
  return {};
}

}  // namespace app::handlers
