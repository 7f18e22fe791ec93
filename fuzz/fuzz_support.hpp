#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "account.hpp"
#include "bytes.hpp"
#include "crypto.hpp"

// What the fuzz targets share: the fixed keys the seed corpus was made with, the way input
// is cut into chunks, and invariants that abort so the fuzzer keeps the input.
namespace fuzz {

// A property that does not hold is a finding like a crash.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline ByteView bytes_of(const uint8_t* data, size_t size) { return {data, size}; }
inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Fixed bytes of the targets, written in hexadecimal in the source.
template <size_t N>
std::array<uint8_t, N> fixed(std::string_view hex) {
  const auto bytes = crypto::unhex(hex);
  require(bytes && bytes->size() == N, "a fixed value is malformed");
  return to_array<N>(*bytes);
}

inline Secret32 fixed_secret(std::string_view hex) {
  auto bytes = fixed<32>(hex);
  Secret32 secret(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return secret;
}

// The account the sealed-mail targets open envelopes with: the envelope vectors' recipient
// (a master seed of 32 zero bytes, three rotations), so their envelopes are seeds as they are.
inline constexpr std::string_view ACCOUNT_SEED = "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr uint32_t ACCOUNT_ROTATIONS = 3;
// The opener's clock: the vectors' "now".
inline constexpr int64_t NOW = 1700000000;

inline const Account& account() {
  static const Account fixed_account = [] {
    auto made = Account::create(fixed_secret(ACCOUNT_SEED), ACCOUNT_ROTATIONS);
    require(made.has_value(), "the fixed account");
    return std::move(*made);
  }();
  return fixed_account;
}

// The sender of the sealed seeds that make_corpus writes: the request vectors' "alice".
inline constexpr std::string_view SENDER_SEED = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The backup target imports with the backup vectors' master seed, so their texts decrypt.
inline constexpr std::string_view BACKUP_SEED = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Noise: the keys of the first published handshake vector.
inline constexpr std::string_view NOISE_PROLOGUE = "4a6f686e2047616c74";
inline constexpr std::string_view NOISE_INIT_EPHEMERAL =
    "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a";
inline constexpr std::string_view NOISE_RESP_STATIC =
    "4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893";
inline constexpr std::string_view NOISE_RESP_EPHEMERAL =
    "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b";
// The payloads of the vector's first two messages.
inline constexpr std::string_view NOISE_PAYLOAD_1 = "4c756477696720766f6e204d69736573";
inline constexpr std::string_view NOISE_PAYLOAD_2 = "4d757272617920526f746862617264";

// The development server: the request vectors' server key and handshake hash, so their
// registration and authentication bodies are accepted as they are.
inline constexpr std::string_view SERVER_STATIC = "86fab30098131149aba6290613976642364e22eba317c14a2653c8bd99aeab29";
inline constexpr std::string_view HANDSHAKE_HASH = "d2953e82ef815306585aeab7a619cd1e98b256f7218f43936abf156a803d0966";
inline constexpr uint64_t SERVER_CLOCK = 1700000000;
inline constexpr size_t SERVER_FETCH_BATCH = 3;

// Byte streams arrive in pieces: the first four input bytes choose the piece sizes (1 to 256,
// taken in turn), the rest is the stream. Shorter inputs are one piece.
struct Pieces {
  std::array<size_t, 4> sizes{};
  ByteView stream;
};

inline constexpr size_t PIECE_HEADER = 4;

inline Pieces pieces(ByteView input) {
  Pieces out;
  if (input.size() < PIECE_HEADER) {
    out.sizes.fill(input.size() + 1);
    out.stream = input;
    return out;
  }
  for (size_t i = 0; i < PIECE_HEADER; ++i) {
    out.sizes[i] = size_t{input[i]} + 1;
  }
  out.stream = input.subspan(PIECE_HEADER);
  return out;
}

template <class Feed>
void for_each_piece(const Pieces& pieces, Feed feed) {
  size_t at = 0;
  for (size_t turn = 0; at < pieces.stream.size(); ++turn) {
    const size_t size = std::min(pieces.sizes[turn % PIECE_HEADER], pieces.stream.size() - at);
    if (!feed(pieces.stream.subspan(at, size))) {
      return;
    }
    at += size;
  }
}

// A file of this process's own under the temporary folder, removed when the process ends.
inline std::string scratch_file(std::string_view name) {
  static const std::filesystem::path folder = [] {
    std::error_code ignored;
    auto base = std::filesystem::temp_directory_path(ignored);
    if (ignored) {
      base = "/tmp";
    }
    auto made = base / ("tessary-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    std::atexit([] {
      std::error_code quiet;
      std::filesystem::remove_all(folder, quiet);
    });
    return made;
  }();
  return (folder / name).string();
}

}  // namespace fuzz
