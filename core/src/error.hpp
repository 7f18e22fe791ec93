#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <variant>

#include "bytes.hpp"

// The one error type of the core. Each kind carries exactly what its text needs; the text is
// shown to users as is, so its wording is part of the interface.
namespace errors {

struct Malformed {
  std::string op;
};
struct BadVersion {
  std::string op;
};
struct UnknownUser {
  std::string op;
};
struct AuthRequired {
  std::string op;
};
struct AuthFailed {
  std::string op;
};
struct QuotaExceeded {
  std::string op;
};
struct TooLarge {
  std::string op;
};
struct RateLimited {
  std::string op;
};
struct NotPermitted {
  std::string op;
};
struct Internal {
  std::string op;
};
struct UnknownStatus {
  std::string op;
  uint8_t code;
};
struct NoPinnedKey {
  std::string host;
  uint16_t port;
};
struct PinMismatch {
  std::string host;
  uint16_t port;
  Key32 pinned;
  Key32 presented;
};
struct KeyChanged {
  std::string address;
  Key32 known;
  Key32 offered;
};
struct NotRegistered {};
struct RotationLimit {
  uint32_t index;
};
struct SchemaVersion {
  int32_t found;
  int32_t expected;
};
struct Unreachable {
  std::string host;
  uint16_t port;
  std::string cause;
};
struct HandshakeRefused {
  std::string host;
  uint16_t port;
  uint32_t attempts;
  std::string cause;
};
struct Storage {
  std::string cause;
};
struct Noise {
  std::string cause;
};
// `code` is the system error number (or net::END_OF_STREAM), kept so that a dropped
// connection can be told from other failures; only `cause` is ever shown.
struct Io {
  std::string cause;
  int code = 0;
};
struct Other {
  std::string text;
};

}  // namespace errors

class Error {
 public:
  // Order matters: the variant index is the kind's number, and the first ten follow the
  // server status codes 1..10.
  using Kind =
      std::variant<errors::Malformed, errors::BadVersion, errors::UnknownUser, errors::AuthRequired, errors::AuthFailed,
                   errors::QuotaExceeded, errors::TooLarge, errors::RateLimited, errors::NotPermitted, errors::Internal,
                   errors::UnknownStatus, errors::NoPinnedKey, errors::PinMismatch, errors::KeyChanged,
                   errors::NotRegistered, errors::RotationLimit, errors::SchemaVersion, errors::Unreachable,
                   errors::HandshakeRefused, errors::Storage, errors::Noise, errors::Io, errors::Other>;

  template <class K>
  static constexpr bool is_kind =
      []<class... Ks>(std::variant<Ks...>*) { return (std::is_same_v<K, Ks> || ...); }(static_cast<Kind*>(nullptr));

  // Every kind converts implicitly, and nothing else does.
  template <class K>
  requires is_kind<std::decay_t<K>> Error(K kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const { return kind_; }
  size_t kind_number() const { return kind_.index(); }

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }

  // Writes the user-facing text to `sink`; the only way an Error is rendered.
  void write_to(std::string& sink) const;
  std::string text() const;

 private:
  Kind kind_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> fail_other(std::string text) { return fail(errors::Other{std::move(text)}); }

namespace error {

// Maps a server status byte to success or the matching kind, carrying `op`.
[[nodiscard]] Status expect_ok(uint8_t status, std::string_view op);

}  // namespace error
