#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "account.hpp"
#include "bytes.hpp"

// Request bodies built by hand, byte by byte as a client sends them.
namespace bodies {

Bytes authenticate(std::string_view user, const Identity& identity, const Key32& handshake_hash, bool sync,
                   const std::vector<Key32>& tokens);
Bytes resolve(std::string_view user);
// With a token, the MAC over the envelope's id that proves it.
Bytes deliver(const std::optional<Key32>& token, ByteView envelope);
Bytes fetch(uint64_t after_time, const Key32& after_id);
Bytes remove(const std::vector<Key32>& ids);
Bytes enrol(std::string_view user, const Identity& identity, const Key32& server_static, std::string_view invite);
Bytes rotate(std::string_view user, const Identity& next, const Key32& server_static, const RotationCert& cert);

// The identity of `index` grown from a master seed of 32 bytes `seed_byte`.
Identity identity(uint8_t seed_byte, uint32_t index);
Identity identity(const Secret32& master_seed, uint32_t index);

}  // namespace bodies
