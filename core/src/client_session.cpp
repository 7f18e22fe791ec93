/*
 * Opens sessions to a server and authenticates an account over them. connect looks up the pinned
 * key for the address, dials, and compares the key the server presents with the pin before handing
 * out a Session. push_tokens chains connect, authenticate and close to deliver the store's token
 * set.
 */
#include <sodium.h>

#include "client.hpp"
#include "tcp.hpp"
#include "text.hpp"

void Session::close() {
  if (transport) {
    transport->close();
  }
}

namespace client {

std::string lossy_utf8(ByteView bytes) { return text::lossy_utf8(as_text(bytes)); }

// With require_pin set, a host without a pin fails before any dialing; otherwise the connection
// goes ahead and the Session records that it was unpinned.
Result<Session> connect(Store& store, const Address& address, bool require_pin, tcp::Call& call) {
  if (address.scheme == Scheme::Rns) {
    return fail_other("vesk+rns:// addresses need Reticulum support, which this build lacks");
  }
  auto pin = store.server_pin(address.host, address.port);
  if (!pin) {
    return fail(pin.error());
  }
  if (require_pin && !*pin) {
    return fail(errors::NoPinnedKey{address.host, address.port});
  }
  // The pin belongs to the address's own host even when we dial somewhere else.
  const std::string& dial = address.dial ? *address.dial : address.host;
  auto transport = TcpTransport::connect(call, dial, address.port, *pin);
  if (!transport) {
    return fail(transport.error());
  }
  const Key32 presented = (*transport)->bind().server_static;
  if (*pin && sodium_memcmp((*pin)->data(), presented.data(), presented.size()) != 0) {
    (*transport)->close();
    return fail(errors::PinMismatch{address.host, address.port, **pin, presented});
  }
  return Session{std::move(*transport), !pin->has_value(), presented};
}

// Starts a fresh tcp::Call; callers that make several connections under one time-out pass their
// own instead.
Result<Session> connect(Store& store, const Address& address, bool require_pin, uint64_t timeout) {
  tcp::Call call(timeout);
  return connect(store, address, require_pin, call);
}

Result<uint16_t> authenticate(Transport& transport, std::string_view username, const Account& account, Store& store) {
  auto tokens = store.token_set(account);
  if (!tokens) {
    return fail(tokens.error());
  }
  // The body includes this connection's handshake hash, so it must be built after connecting and
  // anew for each session.
  auto body = authenticate_body(username, account.me(), transport.bind().handshake_hash, *tokens);
  if (!body) {
    return fail(body.error());
  }
  auto response = transport.request(AUTHENTICATE, *body);
  if (!response) {
    return fail(response.error());
  }
  if (auto ok = error::expect_ok(response->status, "authentication"); !ok) {
    return fail(ok.error());
  }
  return number_of(response->payload);
}

Result<std::optional<uint16_t>> push_tokens(Store& store, const Account& account,
                                            const std::optional<std::string>& dial, uint64_t timeout) {
  auto stored = store.account();
  if (!stored) {
    return fail(stored.error());
  }
  // With no account stored there is nothing to push: the result is an empty optional, not an
  // error.
  if (!*stored) {
    return std::optional<uint16_t>{};
  }
  Address address = dial ? (*stored)->with_dial(*dial) : **stored;
  auto session = connect(store, address, true, timeout);
  if (!session) {
    return fail(session.error());
  }
  auto number = authenticate(*session->transport, address.user, account, store);
  // Closed before the result is checked, so a failed authentication also ends the session.
  session->close();
  if (!number) {
    return fail(number.error());
  }
  return std::optional<uint16_t>(*number);
}

}  // namespace client
