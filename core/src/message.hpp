#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account.hpp"
#include "bytes.hpp"
#include "error.hpp"

// Sealed mail: the envelope that only the recipient's identity opens, and the text form of
// the body inside it (headers in a frontmatter block, then the message text).
namespace message {

inline constexpr uint8_t ENVELOPE_VERSION = 1, PAYLOAD_VERSION = 1;
// How far after the opener's clock a payload may be dated.
inline constexpr int64_t FUTURE_TOLERANCE = 86400;
// Every envelope has a fresh one-time key, so one fixed nonce is safe; every peer uses this one.
inline constexpr std::array<uint8_t, 12> SEAL_NONCE{};
inline constexpr size_t MAX_HEADERS = 64, FRONTMATTER_BUDGET = 4096;

struct Unsealed {
  Key32 sender{};  // proven by the signature inside the payload
  Bytes body;
  uint64_t at = 0;
};

// Seals `body` for the identity key `recipient`, signed by `sender`; `pad` rounds the
// payload up to a multiple of 1024 bytes so sizes say less about the text.
[[nodiscard]] Result<Bytes> seal(const Identity& sender, const Key32& recipient, ByteView body, uint64_t at, bool pad);
// Opens an envelope addressed to any identity of the chain (index order, oldest first);
// `now` is the opener's clock in seconds.
[[nodiscard]] Result<Unsealed> unseal(const std::vector<Identity>& identities, ByteView envelope, int64_t now);
// SHA-256("raruzure/1 id" || envelope): how sending and fetching name one envelope.
Key32 message_id(ByteView envelope);

using Headers = std::map<std::string, std::string>;  // lowercase key -> value, ordered by key

struct Frontmatter {
  Headers headers;
  std::string text;
};

// Writes the headers exactly as given, in order; callers validate what users type.
Bytes build_frontmatter(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view text);
// Never fails: anything that is not a well-formed header block is message text.
Frontmatter parse_frontmatter(std::string_view body);
// The 32-byte accept token of the "accept" header, if it decodes to exactly that.
std::optional<Key32> accept_field(const Headers& headers);

namespace detail {

// The seam tests use to seal with a known ephemeral secret.
[[nodiscard]] Result<Bytes> seal_with_ephemeral(const Identity& sender, const Key32& recipient, ByteView body,
                                                uint64_t at, bool pad, const Secret32& ephemeral_secret);

}  // namespace detail
}  // namespace message
