#pragma once

#include <string>

#include "model.hpp"

namespace view {

// The clipboard of the default display, for the model's copy actions.
class GdkDesktop : public app::Desktop {
 public:
  bool set_clipboard(const std::string& text) override;
};

}  // namespace view
