/*
 * Renders each kind of Error as user-facing text and turns server status bytes into those kinds.
 * expect_ok builds the error from a status; later write_to visits the stored kind with Writer,
 * which appends to the caller's string. text and the stream operator both go through write_to, so
 * wording is kept in one place.
 */
#include "error.hpp"

#include "account.hpp"
#include "address.hpp"
#include "crypto.hpp"

namespace {

// Leaves out the default port. host_port below keeps it, so connection failures name the exact
// endpoint that was tried.
std::string server_text(const std::string& host, uint16_t port) {
  if (port == address::DEFAULT_PORT) {
    return host;
  }
  return host + ":" + std::to_string(port);
}

std::string host_port(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// Visitor with one overload per kind. std::visit needs a match for each alternative, so a kind
// added to Error::Kind without an overload here does not compile. It holds a reference, so the
// string must outlive it.
struct Writer {
  std::string& out;

  // Appends rather than assigns, so text already in the sink stays. With op "send", a Malformed
  // reads "send failed: malformed (1)".
  void status(const std::string& op, std::string_view what) { out += op + " failed: " + std::string(what); }

  void operator()(const errors::Malformed& e) { status(e.op, "malformed (1)"); }
  void operator()(const errors::BadVersion& e) { status(e.op, "bad version (2)"); }
  void operator()(const errors::UnknownUser& e) { status(e.op, "unknown user (3)"); }
  void operator()(const errors::AuthRequired& e) { status(e.op, "auth required (4)"); }
  void operator()(const errors::AuthFailed& e) { status(e.op, "auth failed (5)"); }
  void operator()(const errors::QuotaExceeded& e) { status(e.op, "quota exceeded (6)"); }
  void operator()(const errors::TooLarge& e) { status(e.op, "too large (7)"); }
  void operator()(const errors::RateLimited& e) { status(e.op, "rate limited (8)"); }
  void operator()(const errors::NotPermitted& e) { status(e.op, "not permitted (9)"); }
  void operator()(const errors::Internal& e) { status(e.op, "internal error (10)"); }
  // to_string promotes the byte to an integer, so code 11 prints as "11" and not as a character.
  void operator()(const errors::UnknownStatus& e) { status(e.op, "unknown status " + std::to_string(e.code)); }
  void operator()(const errors::NoPinnedKey& e) { out += "no pinned key for " + server_text(e.host, e.port); }
  void operator()(const errors::PinMismatch& e) {
    // Both keys are printed in full on their own lines, padded to the same column, so they can be
    // compared by eye.
    out += server_text(e.host, e.port) +
           " presented a different key than the one pinned\n  pinned:    " + crypto::b32(e.pinned) +
           "\n  presented: " + crypto::b32(e.presented);
  }
  void operator()(const errors::KeyChanged& e) {
    out += e.address + " presents a different key with no valid rotation chain.\n  known:   " + crypto::b32(e.known) +
           "\n  offered: " + crypto::b32(e.offered);
  }
  void operator()(const errors::NotRegistered&) {
    out += "not registered; this store has no account (registering or restoring creates one)";
  }
  void operator()(const errors::RotationLimit& e) {
    out += "rotation index " + std::to_string(e.index) + " exceeds the chain limit of " +
           std::to_string(account::CHAIN_LIMIT);
  }
  void operator()(const errors::SchemaVersion& e) {
    out += "store schema version " + std::to_string(e.found) + " is not this build's " + std::to_string(e.expected);
  }
  void operator()(const errors::Unreachable& e) { out += "cannot reach " + host_port(e.host, e.port) + ": " + e.cause; }
  void operator()(const errors::HandshakeRefused& e) {
    out += host_port(e.host, e.port) + " refused the connection mid-handshake after " + std::to_string(e.attempts) +
           " attempt(s) (" + e.cause +
           ")\n  possibly rate limited; a limiter drops connections without a reply, so a dying server looks the "
           "same";
  }
  void operator()(const errors::Storage& e) { out += "storage error: " + e.cause; }
  void operator()(const errors::Noise& e) { out += "noise error: " + e.cause; }
  void operator()(const errors::Io& e) { out += e.cause; }
  void operator()(const errors::Other& e) { out += e.text; }
};

}  // namespace

void Error::write_to(std::string& sink) const { std::visit(Writer{sink}, kind_); }

std::string Error::text() const {
  std::string out;
  write_to(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

namespace error {

// The numbers here match those in Writer's texts and the order of the first ten kinds; a new
// status means changing these together. A byte outside 0 to 10 is not lost: 11 becomes
// UnknownStatus carrying 11.
Status expect_ok(uint8_t status, std::string_view op_view) {
  // The kinds own their strings, so the error can outlive the view passed in.
  std::string op(op_view);
  switch (status) {
    case 0: return {};
    case 1: return fail(errors::Malformed{op});
    case 2: return fail(errors::BadVersion{op});
    case 3: return fail(errors::UnknownUser{op});
    case 4: return fail(errors::AuthRequired{op});
    case 5: return fail(errors::AuthFailed{op});
    case 6: return fail(errors::QuotaExceeded{op});
    case 7: return fail(errors::TooLarge{op});
    case 8: return fail(errors::RateLimited{op});
    case 9: return fail(errors::NotPermitted{op});
    case 10: return fail(errors::Internal{op});
    default: return fail(errors::UnknownStatus{op, status});
  }
}

}  // namespace error
