/*
 * Binds user names to keys on a server and reads those bindings back. register_name and rotate
 * both send a REGISTER request and insist on a pinned server key; rotate adds a certificate
 * linking the old key to the new one. restore uses resolve, which needs no pin, to learn which
 * rotation of a seed the server currently holds. Local state is written only after the server has
 * answered with success.
 */
#include "client.hpp"

namespace client {

Status register_name(Store& store, const Address& address, const Account& account,
                     const std::optional<std::string>& invite, uint64_t timeout) {
  auto session = connect(store, address, true, timeout);
  if (!session) {
    return fail(session.error());
  }
  // A missing invite goes out as an empty string, and the null certificate marks a registration
  // that replaces no earlier key.
  auto body =
      registration_body(session->server_key, address.user, account.me(), invite.value_or(std::string()), nullptr);
  if (!body) {
    return fail(body.error());
  }
  auto response = session->transport->request(REGISTER, *body);
  if (!response) {
    return fail(response.error());
  }
  if (auto ok = error::expect_ok(response->status, "registering " + address.short_form()); !ok) {
    return ok;
  }
  session->close();
  return store.set_account(address);
}

// Works on the caller's open transport and leaves it open. The certificates come back unverified;
// chain_keys checks them before a changed key is accepted.
Result<Resolved> resolve(Transport& transport, std::string_view username) {
  auto body = resolve_body(username);
  if (!body) {
    return fail(body.error());
  }
  auto response = transport.request(RESOLVE, *body);
  if (!response) {
    return fail(response.error());
  }
  if (auto ok = error::expect_ok(response->status, "resolving " + std::string(username)); !ok) {
    return fail(ok.error());
  }
  return parse_resolved(response->payload);
}

Result<Resolved> parse_resolved(ByteView payload) {
  Reader reader(payload);
  Resolved resolved;
  auto key = reader.key();
  if (!key) {
    return fail(key.error());
  }
  resolved.key = *key;
  auto count = reader.u8();
  if (!count) {
    return fail(count.error());
  }
  // The count is a single byte, so a reply carries at most 255 certificates, each exactly
  // RotationCert::SIZE bytes.
  for (uint8_t i = 0; i < *count; ++i) {
    auto encoded = reader.bytes(RotationCert::SIZE);
    if (!encoded) {
      return fail(encoded.error());
    }
    resolved.certificates.push_back(*RotationCert::decode(*encoded));
  }
  if (auto done = reader.done(); !done) {
    return fail(done.error());
  }
  return resolved;
}

Result<uint32_t> restore(Store& store, const Secret32& seed, const Address& address, uint64_t timeout) {
  auto session = connect(store, address, false, timeout);
  if (!session) {
    return fail(session.error());
  }
  auto resolved = resolve(*session->transport, address.user);
  session->close();
  if (!resolved) {
    return fail(resolved.error());
  }
  // The index found becomes the stored rotation count: a match at 2 stores 2, and the next rotate
  // derives key 3.
  const auto index = account::find_rotation_index(seed, resolved->key);
  if (!index) {
    return fail_other("the key bound to " + address.short_form() + " is not derived from this master within " +
                      std::to_string(account::CHAIN_LIMIT) + " rotations");
  }
  // A fresh start: fetch from the beginning, and keep the server's token set until the user
  // accepts someone on this store.
  Status written = store.set_account(address);
  // Each write runs only if the one before it succeeded, so the first error is the one returned.
  if (written) {
    written = store.set_cursor(0, Key32{});
  }
  if (written) {
    written = store.set_rotations(*index);
  }
  if (written) {
    written = store.set_sync_ok(false);
  }
  if (!written) {
    return fail(written.error());
  }
  return *index;
}

Result<Rotation> rotate(Store& store, const Account& account, const std::optional<std::string>& dial,
                        uint64_t timeout) {
  auto stored = store.account();
  if (!stored) {
    return fail(stored.error());
  }
  if (!*stored) {
    return fail(errors::NotRegistered{});
  }
  const Address address = dial ? (*stored)->with_dial(*dial) : **stored;
  const uint32_t index = account.rotations();
  // From CHAIN_LIMIT - 1 one last rotation is allowed; at CHAIN_LIMIT it is refused, since restore
  // and chain_keys go no further.
  if (index >= account::CHAIN_LIMIT) {
    return fail(errors::RotationLimit{index + 1});
  }
  const Identity next = Identity::from_seed(account::identity_seed(account.seed(), index + 1));
  const RotationCert certificate = RotationCert::build(account.me(), next, address.user, store::now());
  auto session = connect(store, address, true, timeout);
  if (!session) {
    return fail(session.error());
  }
  auto body = registration_body(session->server_key, address.user, next, {}, &certificate);
  if (!body) {
    return fail(body.error());
  }
  auto response = session->transport->request(REGISTER, *body);
  if (!response) {
    return fail(response.error());
  }
  if (auto ok = error::expect_ok(response->status, "rotating"); !ok) {
    return fail(ok.error());
  }
  session->close();
  // Saved only after the server accepts, so a refused rotation leaves the stored count on the old
  // key.
  if (auto saved = store.set_rotations(index + 1); !saved) {
    return fail(saved.error());
  }
  return Rotation{next.public_key(), certificate.encode()};
}

}  // namespace client
