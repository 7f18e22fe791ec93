#pragma once

#include <optional>

#include "bytes.hpp"

// Field arithmetic for the Edwards-to-Montgomery map. libsodium's own conversion also
// refuses small-order points, which would refuse keys that decode fine, so the decoding
// and the map are done here.
namespace edwards {

// RFC 8032 point decoding of `encoded` (nothing when no point has that encoding), then
// u = (1 + y) / (1 - y) as 32 bytes little-endian; y = 1 gives u = 0.
std::optional<Key32> montgomery_u(const Key32& encoded);

}  // namespace edwards
