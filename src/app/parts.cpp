#include "parts.hpp"

#include <sodium/utils.h>

namespace app {

void wipe(std::string& text) {
  // Growing to the capacity never reallocates, so the zeroes land on every byte ever used.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

Onboard::~Onboard() {
  wipe(seed_input);
  wipe(seed_text);
}

}  // namespace app
