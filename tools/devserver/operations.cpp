/*
 * Carries out client requests against the State and builds the replies. handle() picks the handler
 * by code, and each handler checks the form of its body before it asks the state anything; a
 * failure inside the state becomes INTERNAL. The Session carries what one request leaves for the
 * next on the same connection: authenticate() sets its user, and fetching and dropping need one. A
 * Reply left at its default status stands for success.
 */
#include "operations.hpp"

#include <algorithm>
#include <chrono>

#include "crypto.hpp"
#include "message.hpp"
#include "protocol.hpp"
#include "transport.hpp"

namespace devserver {
namespace {

// Exactly `count` 32-byte values and nothing after them; nothing when the body says otherwise.
std::optional<std::vector<Key32>> read_keys(Reader& r, size_t count) {
  std::vector<Key32> keys;
  // The count is only the client's claim, so the reservation is capped by the bytes present: a
  // count of 65535 with 64 bytes left reserves 2 keys.
  keys.reserve(std::min<size_t>(count, r.remaining() / 32));
  for (size_t i = 0; i < count; ++i) {
    auto key = r.key();
    if (!key) {
      return std::nullopt;
    }
    keys.push_back(*key);
  }
  if (!r.done()) {
    return std::nullopt;
  }
  return keys;
}

Reply refuse(uint8_t code) { return Reply{code, {}}; }

Reply internal() { return refuse(status::INTERNAL); }

void put_be16(Bytes& out, size_t value) {
  // Values too large for two bytes are held at 0xffff; a bare cast would turn 70000 into 4464.
  const auto v = static_cast<uint16_t>(std::min<size_t>(value, 0xffff));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_be32(Bytes& out, size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

Reply number(size_t value) {
  Reply reply;
  put_be16(reply.payload, value);
  return reply;
}

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts) {
    append(out, part);
  }
  return out;
}

// The sizes come first because sodium_memcmp reads a.size() bytes from both sides. It takes the
// same time wherever the bytes differ, so timing does not show how much of a guess was right.
bool same(ByteView a, ByteView b) { return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

// Main tier only for a sender that proves, over this very id, a token the recipient handed out.
uint8_t tier_for(const std::vector<Key32>& tokens, const std::optional<Bytes>& mac, const Key32& id) {
  if (!mac) {
    return 1;
  }
  const Bytes signed_text = concat({as_bytes(MAC_LABEL), id});
  // A proof that matches no token is not an error: the mail only gets tier 1, as it does without a
  // proof. A recipient with no tokens also ends there, since any_of over nothing is false.
  const bool admitted = std::any_of(tokens.begin(), tokens.end(), [&](const Key32& token) {
    return same(crypto::hmac_sha256(token, signed_text), *mac);
  });
  return admitted ? 0 : 1;
}

// The certificate decides which way enrol() goes: without one a new name is bound, with one an
// existing name changes its key.
struct EnrolBody {
  Bytes name;
  Key32 key{};
  Bytes signature;
  Bytes invite;
  std::optional<RotationCert> certificate;
};

std::optional<EnrolBody> parse_enrol(ByteView body) {
  Reader r(body);
  EnrolBody out;
  auto name = r.short_bytes();
  auto key = r.key();
  auto signature = r.bytes(64);
  auto invite = r.short_bytes();
  auto certificate_length = r.u8();
  if (!name || !key || !signature || !invite || !certificate_length || name->empty()) {
    return std::nullopt;
  }
  out = EnrolBody{std::move(*name), *key, std::move(*signature), std::move(*invite), std::nullopt};
  // Only two lengths are accepted, the full certificate or 0 for none. Any other is malformed, as
  // are bytes left over afterwards.
  if (*certificate_length == CERTIFICATE_BYTES) {
    auto certificate = r.bytes(CERTIFICATE_BYTES);
    if (!certificate) {
      return std::nullopt;
    }
    out.certificate = RotationCert::decode(*certificate);
  } else if (*certificate_length != 0) {
    return std::nullopt;
  }
  if (!r.done()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time.
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

Operations::Operations(State& state, const Key32& server_static, std::vector<std::string> invites, size_t fetch_batch,
                       Clock clock)
    : state_(state),
      server_static_(server_static),
      invites_(std::move(invites)),
      fetch_batch_(fetch_batch),
      clock_(std::move(clock)) {}

// The login check for fetch and drop is made here, and they do not repeat it, so a new way to call
// them must check session.user too. An unknown code gets an answer like any other refusal, and the
// connection goes on.
Reply Operations::handle(Session& session, uint8_t code, ByteView body) {
  switch (code) {
    case op::AUTHENTICATE: return authenticate(session, body);
    case op::RESOLVE: return resolve(body);
    case op::DELIVER: return deliver(body);
    case op::FETCH: return session.user ? fetch(*session.user, body) : refuse(status::AUTH_REQUIRED);
    case op::DELETE: return session.user ? drop(*session.user, body) : refuse(status::AUTH_REQUIRED);
    case op::REGISTER: return enrol(body);
    default: return refuse(status::MALFORMED);
  }
}

Reply Operations::authenticate(Session& session, ByteView body) {
  // A failed attempt leaves the connection unauthenticated, whatever it proved before.
  session.user.reset();
  Reader r(body);
  auto name = r.short_bytes();
  auto key = r.key();
  auto signature = r.bytes(64);
  auto sync = r.u8();
  auto count = r.u16();
  if (!name || !key || !signature || !sync || !count || *sync > 1) {
    return refuse(status::MALFORMED);
  }
  auto tokens = read_keys(r, *count);
  if (!tokens) {
    return refuse(status::MALFORMED);
  }
  // Two layers come back: the outer one is empty when the state itself failed, the inner one when
  // the name is not known. The lookup in deliver() has the same shape.
  auto binding = state_.resolve(*name);
  if (!binding) {
    return internal();
  }
  if (!*binding) {
    return refuse(status::UNKNOWN_USER);
  }
  // The handshake hash belongs to this connection, so a signature made for one connection does not
  // verify on another.
  const Bytes signed_text = concat({as_bytes(AUTH_LABEL), session.handshake_hash});
  if ((*binding)->key != *key || !account::verify_sig(*key, *signature, signed_text)) {
    return refuse(status::AUTH_FAILED);
  }
  // With sync at 1 the list replaces the tokens held, and an empty list is passed on too. With
  // sync at 0 the tokens sent still have to parse, but they are not stored. Either way the reply
  // is the number now held.
  auto held = *sync == 1 ? state_.replace_tokens(*name, *tokens) : state_.token_count(*name);
  if (!held) {
    return internal();
  }
  // Comes last because it moves the name away, which the token calls still need. A state failure
  // above thus also leaves the connection without a user.
  session.user = std::move(*name);
  return number(*held);
}

Reply Operations::resolve(ByteView body) {
  Reader r(body);
  auto name = r.short_bytes();
  if (!name || !r.done()) {
    return refuse(status::MALFORMED);
  }
  auto binding = state_.resolve(*name);
  if (!binding) {
    return internal();
  }
  if (!*binding) {
    return refuse(status::UNKNOWN_USER);
  }
  Reply reply;
  append(reply.payload, (*binding)->key);
  // The certificates follow back to back with no lengths between them, so this count tells the
  // client how many to read.
  reply.payload.push_back(static_cast<uint8_t>((*binding)->certificates.size()));
  for (const Bytes& certificate : (*binding)->certificates) {
    append(reply.payload, certificate);
  }
  return reply;
}

Reply Operations::deliver(ByteView body) {
  Reader r(body);
  auto mac_length = r.u8();
  if (!mac_length || (*mac_length != 0 && *mac_length != 32)) {
    return refuse(status::MALFORMED);
  }
  auto mac = r.bytes(*mac_length);
  if (!mac) {
    return refuse(status::MALFORMED);
  }
  // The envelope is all that follows the proof: it starts at byte 1 without one and at byte 33
  // with one.
  const ByteView envelope = body.subspan(1 + *mac_length);
  // The size is tested first because std::equal goes by the length of the magic alone and would
  // read past a shorter envelope.
  if (envelope.size() <= RECIPIENT_AT || !std::equal(ENVELOPE_MAGIC.begin(), ENVELOPE_MAGIC.end(), envelope.begin())) {
    return refuse(status::MALFORMED);
  }
  // Judged before the size limits, so an envelope of another version is told BAD_VERSION even when
  // its length would not fit this one.
  if (envelope[4] != message::ENVELOPE_VERSION) {
    return refuse(status::BAD_VERSION);
  }
  if (envelope.size() < SHORTEST_ENVELOPE) {
    return refuse(status::MALFORMED);
  }
  if (envelope.size() > LARGEST_ENVELOPE) {
    return refuse(status::TOO_LARGE);
  }
  // Must stay below the SHORTEST_ENVELOPE check: the first size test promises no more than one
  // byte at RECIPIENT_AT, and 32 are read here.
  auto recipient = state_.recipient(to_array<32>(envelope.subspan(RECIPIENT_AT, 32)));
  if (!recipient) {
    return internal();
  }
  if (!*recipient) {
    return refuse(status::UNKNOWN_USER);
  }
  const Key32 id = message::message_id(envelope);
  // A proof of length 0 was read as an empty value; it becomes no proof at all, which is what
  // tier_for() tests for.
  const std::optional<Bytes> proof = *mac_length == 0 ? std::nullopt : std::optional<Bytes>(std::move(*mac));
  // The time comes from the server's clock, and the id is computed here from the envelope
  // received, so the sender states neither.
  const Mail mail{id, clock_(), tier_for((*recipient)->tokens, proof, id), Bytes(envelope.begin(), envelope.end())};
  if (!state_.store((*recipient)->name, mail)) {
    return internal();
  }
  return Reply{status::OK, Bytes(id.begin(), id.end())};
}

Reply Operations::fetch(const Bytes& user, ByteView body) {
  Reader r(body);
  auto time = r.u64();
  auto id = r.key();
  if (!time || !id || !r.done()) {
    return refuse(status::MALFORMED);
  }
  // The two bytes taken off the limit are for the entry count that goes in front of the batch.
  auto batch = state_.after(user, *time, *id, fetch_batch_, MAX_PAYLOAD - 2);
  if (!batch) {
    return internal();
  }
  Reply reply;
  put_be16(reply.payload, batch->size());
  // Each entry takes 45 bytes besides its envelope: 32 for the id, 8 for the time, 1 for the tier
  // and 4 for the length. A 200-byte envelope thus adds 245.
  for (const Mail& mail : *batch) {
    append(reply.payload, mail.id);
    append_be64(reply.payload, mail.time);
    reply.payload.push_back(mail.tier);
    put_be32(reply.payload, mail.envelope.size());
    append(reply.payload, mail.envelope);
  }
  return reply;
}

Reply Operations::drop(const Bytes& user, ByteView body) {
  Reader r(body);
  auto count = r.u16();
  if (!count) {
    return refuse(status::MALFORMED);
  }
  auto ids = read_keys(r, *count);
  if (!ids) {
    return refuse(status::MALFORMED);
  }
  auto dropped = state_.drop(user, *ids);
  if (!dropped) {
    return internal();
  }
  // The count reported by the state, not the one the client asked for.
  return number(*dropped);
}

Reply Operations::enrol(ByteView body) {
  auto request = parse_enrol(body);
  if (!request) {
    return refuse(status::MALFORMED);
  }
  // The server's own key is part of the signed text, so a registration signed for one server does
  // not verify on another.
  const Bytes signed_text = concat({as_bytes(REGISTER_LABEL), server_static_, request->name, request->key});
  if (!account::verify_sig(request->key, request->signature, signed_text)) {
    return refuse(status::AUTH_FAILED);
  }
  // Invites matter only for a new name; a key change is judged by its certificate. With no invites
  // configured, whatever the client sent is ignored.
  if (!request->certificate) {
    const std::string invite = as_text(request->invite);
    if (!invites_.empty() && std::find(invites_.begin(), invites_.end(), invite) == invites_.end()) {
      return refuse(status::NOT_PERMITTED);
    }
    auto enrolled = state_.enrol(request->name, request->key);
    if (!enrolled) {
      return internal();
    }
    return *enrolled == Enrolment::Bound ? Reply{} : refuse(status::NOT_PERMITTED);
  }
  const RotationCert& certificate = *request->certificate;
  // The signature above proves only request->key, while rotate() is given the certificate. Without
  // this comparison a certificate for some other key could be put through by someone who does not
  // hold that key.
  if (certificate.new_ != request->key || !certificate.verify(as_text(request->name))) {
    return refuse(status::AUTH_FAILED);
  }
  auto rotated = state_.rotate(request->name, certificate);
  if (!rotated) {
    return internal();
  }
  switch (*rotated) {
    case Rotation::Rotated: return Reply{};
    case Rotation::UnknownName: return refuse(status::UNKNOWN_USER);
    // Outcomes not named above end here, so a value added to Rotation is refused until it gets its
    // own case.
    default: return refuse(status::NOT_PERMITTED);
  }
}

}  // namespace devserver
