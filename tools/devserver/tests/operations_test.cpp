/*
 * Sends requests to a running server and compares the status and, where it matters, the exact
 * payload bytes of each answer. Most tests build a correct body, spoil one part of it with the
 * small byte helpers and expect the one status that names the fault. Accounts, tokens and mail
 * outlast a connection, while being signed in belongs to a single connection. Setup therefore runs
 * in order: register, rotate, sign in, and then deliver or fetch. The cases of a table mostly
 * share one server and one connection, so an accepted case leaves its effects for those after it.
 */
#include "operations.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "crypto.hpp"
#include "harness.hpp"
#include "message.hpp"
#include "protocol.hpp"
#include "vectors.hpp"

namespace {

namespace op = devserver::op;
namespace status = devserver::status;
using devserver::Options;
using harness::ask;

class Operations : public harness::ServerTest {};

// Gives an easily told apart 32-byte value for use as a token, an id, a server key or a handshake
// hash.
Key32 filled(uint8_t byte) {
  Key32 out;
  out.fill(byte);
  return out;
}

// Works on its own copy, so the caller's body stays correct. XOR with 1 changes the byte whatever
// it held, and at() throws instead of writing past the end.
Bytes flipped(Bytes bytes, size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

// Unlike flipped(), sets a chosen value, for fields where the particular number matters, such as a
// count or a flag.
Bytes with(Bytes bytes, size_t at, uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes plus(Bytes bytes, ByteView more) {
  append(bytes, more);
  return bytes;
}

// The count must not exceed the size, or the unsigned subtraction wraps round to a huge length.
Bytes cut(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

// The time put into every certificate built here. The first test compares such certificates byte
// for byte with those the server returns, so rotate() has to use the same time.
constexpr uint64_t kAt = 1700000000;
// Name length byte, a five-letter name, then the key: where an enrol or auth signature starts.
constexpr size_t kSignatureAt = 1 + 5 + 32;
// The signature takes 64 bytes from offset 38, which puts the sync flag at 102 and the two-byte
// token count at 103 and 104. This holds only for five-letter names.
constexpr size_t kSyncAt = kSignatureAt + 64;

TEST_F(Operations, RegistersResolvesAndRotatesWithCertificatesOldestFirst) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  auto channel = open();
  auto resolved = ask(*channel, op::RESOLVE, bodies::resolve("alice"));
  EXPECT_EQ(resolved.status, status::OK);
  // The answer is the current key, one byte counting the certificates, then the certificates.
  // Before a rotation the count is 0 and nothing follows.
  EXPECT_EQ(resolved.payload, plus(Bytes(alice0.public_key().begin(), alice0.public_key().end()), Bytes{0}));

  ASSERT_EQ(rotate("alice", alice0, alice1), status::OK);
  ASSERT_EQ(rotate("alice", alice1, alice2), status::OK);
  Bytes expected(alice2.public_key().begin(), alice2.public_key().end());
  expected.push_back(2);
  // Built again here and not copied from the rotation, so equality also requires that signing the
  // same input twice gives the same bytes.
  append(expected, RotationCert::build(alice0, alice1, "alice", kAt).encode());
  append(expected, RotationCert::build(alice1, alice2, "alice", kAt).encode());
  resolved = ask(*channel, op::RESOLVE, bodies::resolve("alice"));
  EXPECT_EQ(resolved.status, status::OK);
  EXPECT_EQ(resolved.payload, expected);

  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("nobody")).status, status::UNKNOWN_USER);
  // A known name followed by one spare byte is refused, so the name has to fill the body exactly.
  EXPECT_EQ(ask(*channel, op::RESOLVE, plus(bodies::resolve("alice"), Bytes{0})).status, status::MALFORMED);
  EXPECT_EQ(ask(*channel, op::RESOLVE, {}).status, status::MALFORMED);
}

TEST_F(Operations, RegistrationRefusals) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  // Leaves alice with one current and one retired key, and the cases below need both.
  ASSERT_EQ(rotate("alice", alice0, alice1), status::OK);
  const Identity carol = bodies::identity(3, 0);
  // Never sent unchanged, so carol stays unregistered and her refusals come from the body alone.
  // Her name has five letters, as kSignatureAt requires.
  const Bytes good = bodies::enrol("carol", carol, server_key(), "");
  Bytes long_certificate = good;
  // Without a certificate the body ends in a certificate length of zero. Setting the last byte to
  // 7 announces seven bytes that do not follow.
  long_certificate.back() = 7;
  struct Case {
    const char* name;
    Bytes body;
    uint8_t status;
  };
  // A signature that does not verify gives AUTH_FAILED. NOT_PERMITTED is for well-signed requests
  // that clash with a binding, and a key stays bound to its name even after it is retired.
  // Registering the same name and key again is accepted.
  const std::vector<Case> cases = {
      {"signature flipped", flipped(good, kSignatureAt), status::AUTH_FAILED},
      {"signed for another server", bodies::enrol("carol", carol, filled(7), ""), status::AUTH_FAILED},
      {"name bound to another key", bodies::enrol("alice", bob, server_key(), ""), status::NOT_PERMITTED},
      {"key bound to another name", bodies::enrol("alicia", alice1, server_key(), ""), status::NOT_PERMITTED},
      {"key another name retired", bodies::enrol("alicia", alice0, server_key(), ""), status::NOT_PERMITTED},
      {"same name and key again", bodies::enrol("alice", alice1, server_key(), ""), status::OK},
      {"empty name", bodies::enrol("", carol, server_key(), ""), status::MALFORMED},
      {"certificate length 7", long_certificate, status::MALFORMED},
      {"trailing byte", plus(good, Bytes{0}), status::MALFORMED},
      {"cut short", cut(good, 1), status::MALFORMED},
      {"any invite while none is required", bodies::enrol("dave", bodies::identity(4, 0), server_key(), "x"),
       status::OK},
  };
  auto channel = open();
  for (const Case& c : cases) {
    EXPECT_EQ(ask(*channel, op::REGISTER, c.body).status, c.status) << c.name;
  }
}

TEST_F(Operations, RegistrationNeedsOneOfTheInvites) {
  // The second invite holds a character outside ASCII, written as its UTF-8 bytes, to show that
  // such text matches too.
  restart(harness::options([](Options& o) { o.invites = {"alpha", "beta \xe2\x9c\x93"}; }));
  struct Case {
    std::string invite;
    uint8_t status;
  };
  // "alph" is only the start of a valid invite and must be refused, so the comparison covers the
  // whole text.
  const std::vector<Case> cases = {
      {"", status::NOT_PERMITTED},     {"gamma", status::NOT_PERMITTED},
      {"alph", status::NOT_PERMITTED}, {"beta \xe2\x9c\x93", status::OK},
      {"alpha", status::OK},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "user" + std::to_string(i);
    // Each case has its own name and key, user0 with identity 10 up to user4 with identity 14, so
    // only the invite can decide the outcome.
    EXPECT_EQ(enrol(name, bodies::identity(static_cast<uint8_t>(10 + i), 0), cases[i].invite), cases[i].status)
        << '"' << cases[i].invite << '"';
  }
}

TEST_F(Operations, RotationRefusals) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  ASSERT_EQ(enrol("bob", bob), status::OK);
  RotationCert broken = RotationCert::build(alice0, alice1, "alice", kAt);
  // Only the old key's signature is damaged, so the certificate must fail even though the rest of
  // it is as built.
  broken.old_sig[0] ^= 0x01;
  struct Case {
    const char* name;
    Bytes body;
    uint8_t status;
  };
  // The certificate is passed separately from the new identity, which lets a case combine two
  // parts that are valid alone but disagree.
  const auto body = [&](std::string_view user, const Identity& next, const RotationCert& cert) {
    return bodies::rotate(user, next, server_key(), cert);
  };
  // The first four cases contain something that does not verify or does not match. In the last
  // three all signatures are good and the account's state decides: alice1 is not alice's current
  // key, bob's key is taken, and nobody is not registered.
  const std::vector<Case> cases = {
      {"certificate that does not verify", body("alice", alice1, broken), status::AUTH_FAILED},
      {"certificate for another name", body("alice", alice1, RotationCert::build(alice0, alice1, "alicia", kAt)),
       status::AUTH_FAILED},
      {"certificate to another key than the body's",
       body("alice", alice1, RotationCert::build(alice0, alice2, "alice", kAt)), status::AUTH_FAILED},
      {"body signature flipped",
       flipped(body("alice", alice1, RotationCert::build(alice0, alice1, "alice", kAt)), kSignatureAt),
       status::AUTH_FAILED},
      {"not starting at the current key", body("alice", alice2, RotationCert::build(alice1, alice2, "alice", kAt)),
       status::NOT_PERMITTED},
      {"to a key bound to another name", body("alice", bob, RotationCert::build(alice0, bob, "alice", kAt)),
       status::NOT_PERMITTED},
      {"unknown name", body("nobody", alice1, RotationCert::build(alice0, alice1, "nobody", kAt)),
       status::UNKNOWN_USER},
  };
  auto channel = open();
  for (const Case& c : cases) {
    EXPECT_EQ(ask(*channel, op::REGISTER, c.body).status, c.status) << c.name;
  }
  // After all the refusals alice still has her first key and no certificates, so none of them
  // changed the account part of the way.
  EXPECT_EQ(ask(*channel, op::RESOLVE, bodies::resolve("alice")).payload,
            plus(Bytes(alice0.public_key().begin(), alice0.public_key().end()), Bytes{0}));
}

TEST_F(Operations, RotationStopsAtTheChainLimitClientsAccept) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  // Step 1 rotates from identity(1, 0), so alice0 must be that identity. Each step starts from the
  // key the one before it ended on.
  for (uint32_t index = 1; index <= account::CHAIN_LIMIT; ++index) {
    ASSERT_EQ(rotate("alice", bodies::identity(1, index - 1), bodies::identity(1, index)), status::OK) << index;
  }
  const Identity last = bodies::identity(1, account::CHAIN_LIMIT);
  // The account now holds exactly CHAIN_LIMIT certificates, and one more rotation is refused
  // although it is correctly signed.
  EXPECT_EQ(rotate("alice", last, bodies::identity(1, account::CHAIN_LIMIT + 1)), status::NOT_PERMITTED);
  auto channel = open();
  const auto resolved = ask(*channel, op::RESOLVE, bodies::resolve("alice"));
  // 33 is the 32-byte key and the count byte. The size is asserted first because the next check
  // reads index 32.
  ASSERT_EQ(resolved.payload.size(), 33 + account::CHAIN_LIMIT * RotationCert::SIZE);
  // The count is a single byte, so this equality can hold only while the limit is at most 255.
  EXPECT_EQ(resolved.payload[32], account::CHAIN_LIMIT);
}

TEST_F(Operations, AuthenticationSyncsTheTokenSetAndAnswersItsSize) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  struct Step {
    bool sync;
    std::vector<Key32> tokens;
    // The number of tokens held after the step, as two bytes with the high one first.
    Bytes answer;
  };
  // The steps build on each other. The first stores two tokens, and the second sends one without
  // sync, so the count stays at 2. The third replaces the set, and its repeated token counts once:
  // 4, 4, 5, 6 gives 3. The last syncs an empty list and clears the set.
  const std::vector<Step> steps = {
      {true, {filled(1), filled(2)}, {0, 2}},
      {false, {filled(3)}, {0, 2}},
      {true, {filled(4), filled(4), filled(5), filled(6)}, {0, 3}},
      {true, {}, {0, 0}},
  };
  auto channel = open();
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // The signature covers this connection's handshake hash, so a body built for one channel does
    // not work on another.
    const auto response = ask(*channel, op::AUTHENTICATE,
                              bodies::authenticate("alice", alice0, channel->bind().handshake_hash, s.sync, s.tokens));
    EXPECT_EQ(response.status, status::OK) << i;
    EXPECT_EQ(response.payload, s.answer) << i;
  }
}

TEST_F(Operations, AuthenticationRefusalsLeaveTheConnectionUnauthenticated) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  ASSERT_EQ(rotate("alice", alice0, alice1), status::OK);
  ASSERT_EQ(enrol("bob", bob), status::OK);
  using Build = std::function<Bytes(const Key32& hash)>;
  // Bodies are built by functions because the handshake hash is known only once a case has opened
  // its channel.
  const auto good = [&](const Key32& hash) { return bodies::authenticate("alice", alice1, hash, true, {filled(1)}); };
  struct Case {
    const char* name;
    Build body;
    uint8_t status;
  };
  // The first four bodies are well formed and fail on the user, the key or the hash. The others
  // start from the good body or are empty. Offset kSyncAt + 2 is the low byte of the token count,
  // so a 2 there promises two tokens where one follows.
  const std::vector<Case> cases = {
      {"unknown user", [&](const Key32& h) { return bodies::authenticate("nobody", alice1, h, false, {}); },
       status::UNKNOWN_USER},
      {"retired key", [&](const Key32& h) { return bodies::authenticate("alice", alice0, h, false, {}); },
       status::AUTH_FAILED},
      {"another user's key", [&](const Key32& h) { return bodies::authenticate("alice", bob, h, false, {}); },
       status::AUTH_FAILED},
      {"signed over another channel",
       [&](const Key32&) { return bodies::authenticate("alice", alice1, filled(9), false, {}); }, status::AUTH_FAILED},
      {"sync flag 2", [&](const Key32& h) { return with(good(h), kSyncAt, 2); }, status::MALFORMED},
      {"count promising a second token", [&](const Key32& h) { return with(good(h), kSyncAt + 2, 2); },
       status::MALFORMED},
      {"trailing byte", [&](const Key32& h) { return plus(good(h), Bytes{0}); }, status::MALFORMED},
      {"empty", [&](const Key32&) { return Bytes{}; }, status::MALFORMED},
  };
  for (const Case& c : cases) {
    auto channel = open();
    const Key32& hash = channel->bind().handshake_hash;
    // Signs in correctly first, so the fetch below shows that a failed attempt takes away an
    // existing sign-in and does not merely fail to grant one.
    ASSERT_EQ(ask(*channel, op::AUTHENTICATE, good(hash)).status, status::OK) << c.name;
    EXPECT_EQ(ask(*channel, op::AUTHENTICATE, c.body(hash)).status, c.status) << c.name;
    EXPECT_EQ(ask(*channel, op::FETCH, bodies::fetch(0, {})).status, status::AUTH_REQUIRED) << c.name;
  }
}

TEST_F(Operations, RefusalsBeforeAuthenticationAndUnknownOperations) {
  struct Case {
    uint8_t op;
    Bytes body;
    uint8_t status;
  };
  // Fetch and delete give AUTH_REQUIRED even for bodies of the wrong shape, so the sign-in is
  // checked before the body is read. An unknown operation is malformed whatever body it carries.
  const std::vector<Case> cases = {
      {op::FETCH, bodies::fetch(0, {}), status::AUTH_REQUIRED},
      {op::FETCH, {1, 2, 3}, status::AUTH_REQUIRED},
      {op::DELETE, bodies::remove({filled(1)}), status::AUTH_REQUIRED},
      {op::DELETE, {}, status::AUTH_REQUIRED},
      {6, {}, status::MALFORMED},
      {200, bodies::fetch(0, {}), status::MALFORMED},
      {255, {}, status::MALFORMED},
  };
  auto channel = open();
  for (const Case& c : cases) {
    // int{} prints the operation as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(ask(*channel, c.op, c.body).status, c.status) << int{c.op} << " with " << c.body.size() << " bytes";
  }
}

// Fetches from the zero cursor until an empty batch arrives and returns the entries by id. An
// entry received twice takes one place, so the size of the result counts distinct messages.
std::map<Key32, harness::Entry> everything(Transport& channel) {
  std::map<Key32, harness::Entry> out;
  uint64_t time = 0;
  Key32 id{};
  // A server that answers the same entries again would keep a client fetching forever.
  for (int batches = 0; batches < 100; ++batches) {
    const auto entries = harness::batch(ask(channel, op::FETCH, bodies::fetch(time, id)));
    if (entries.empty()) {
      return out;
    }
    // The cursor is the last entry received, and the next batch starts after it. Leaving out this
    // step would fetch the first batch again and again.
    time = entries.back().time;
    id = entries.back().id;
    for (const auto& entry : entries) {
      out[entry.id] = entry;
    }
  }
  // Reached only when all 100 batches held entries. The failure is recorded without aborting,
  // because this function has to return a value.
  ADD_FAILURE() << "the run did not end";
  return out;
}

TEST_F(Operations, DeliveryFilesByTheMacOverTheId) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  auto channel = signed_in("alice", alice0);
  // Signs in a second time on the same connection to store the two tokens that the MAC cases rely
  // on.
  const auto synced =
      ask(*channel, op::AUTHENTICATE,
          bodies::authenticate("alice", alice0, channel->bind().handshake_hash, true, {filled(1), filled(2)}));
  ASSERT_EQ(synced.payload, (Bytes{0, 2}));

  const Bytes other = harness::envelope_for(alice0.public_key(), "another message");
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes& envelope)> body;
    uint8_t tier;
  };
  // Tier 0 needs a MAC made with one of the recipient's tokens over this envelope's id. Everything
  // else goes to tier 1 but is still accepted with the same kind of answer, so the sender does not
  // learn the tier.
  const std::vector<Case> cases = {
      {"no MAC", [](const Bytes& e) { return bodies::deliver(std::nullopt, e); }, 1},
      {"MAC with a token she gave", [](const Bytes& e) { return bodies::deliver(filled(1), e); }, 0},
      {"MAC with her other token", [](const Bytes& e) { return bodies::deliver(filled(2), e); }, 0},
      {"MAC with a token she never gave", [](const Bytes& e) { return bodies::deliver(filled(3), e); }, 1},
      {"MAC over another id",
       [&](const Bytes& e) {
         Bytes body = bodies::deliver(filled(1), other);
         // A body with a MAC starts with a length byte and 32 MAC bytes. Keeping those 33 bytes
         // and adding a different envelope gives a real MAC that belongs to another id.
         body.resize(33);
         return plus(body, e);
       },
       1},
  };
  std::map<Key32, uint8_t> tiers;
  for (const Case& c : cases) {
    // The case name is the message text, so the cases do not send the same text twice.
    const Bytes envelope = harness::envelope_for(alice0.public_key(), c.name);
    auto answer = ask(*channel, op::DELIVER, c.body(envelope));
    EXPECT_EQ(answer.status, status::OK) << c.name;
    const Key32 id = message::message_id(envelope);
    EXPECT_EQ(answer.payload, Bytes(id.begin(), id.end())) << c.name;
    tiers[id] = c.tier;
  }
  const auto held = everything(*channel);
  // Equal sizes show that no case was lost or merged with another before the tiers are compared.
  ASSERT_EQ(held.size(), cases.size());
  for (const auto& [id, entry] : held) {
    EXPECT_EQ(entry.tier, tiers.at(id)) << crypto::hex(id);
    // The id computed again from the stored envelope matches, so the envelope came back unchanged.
    EXPECT_EQ(message::message_id(entry.envelope), id);
  }
}

TEST_F(Operations, DeliveryFollowsTheKeyChainAndAgreesWithTheVectors) {
  const auto file = vectors::load("protocol-requests.json");
  // Both identities come from the seed in the vector file, because its envelopes are sealed to
  // keys derived from that seed.
  const Secret32 seed(vectors::hex(file["authenticate"][0]["master_seed"]));
  const Identity first = bodies::identity(seed, 0);
  const Identity second = bodies::identity(seed, 1);
  ASSERT_EQ(enrol("alice", first), status::OK);
  // Retires the first key, to which one of the vectors is sealed.
  ASSERT_EQ(rotate("alice", first, second), status::OK);
  auto channel = open();
  // The delivery with a MAC reaches tier 0 only if alice has given this token, so it is synced
  // before the vectors are sent.
  const Key32 token = vectors::key(file["deliver"][0]["token"]);
  ASSERT_EQ(ask(*channel, op::AUTHENTICATE,
                bodies::authenticate("alice", second, channel->bind().handshake_hash, true, {token}))
                .status,
            status::OK);

  // The first is sealed to the current key with a MAC, the second to the retired key without.
  std::map<Key32, uint8_t> tiers;
  for (const auto& v : file["deliver"]) {
    // The bodies are sent as they stand in the file, and the ids are compared with the file too,
    // so the check does not depend on the helpers that build requests elsewhere.
    const auto answer = ask(*channel, op::DELIVER, vectors::hex(v["body"]));
    EXPECT_EQ(answer.status, status::OK);
    EXPECT_EQ(crypto::hex(answer.payload), v["message_id"]);
    tiers[vectors::key(v["message_id"])] = v["mac"].is_null() ? 1 : 0;
  }
  // One sign-in with the current key has to return both messages, including the one sealed to the
  // retired key.
  const auto held = everything(*channel);
  ASSERT_EQ(held.size(), tiers.size());
  for (const auto& [id, entry] : held) {
    EXPECT_EQ(entry.tier, tiers.at(id)) << crypto::hex(id);
  }
}

TEST_F(Operations, DeliveryRefusals) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  const Key32& to = alice0.public_key();
  Bytes not_vesk = harness::envelope_of_size(to, 200);
  // The size stays plausible and only the first byte is wrong, so the refusal cannot be due to
  // length.
  not_vesk[0] = 'X';
  Bytes short_mac = bodies::deliver(filled(1), harness::envelope_for(to, "x"));
  // The first byte of the body is the MAC length. The MAC itself is still 32 bytes, and 16 is
  // refused.
  short_mac[0] = 16;
  struct Case {
    const char* name;
    Bytes body;
    uint8_t status;
  };
  // The sizes probe the limits: 85 bytes is a header and tag with nothing between them and is
  // accepted, 84 is one too few, and LARGEST_ENVELOPE + 1 is one too many. Bytes{32, 1, 2}
  // promises 32 MAC bytes and supplies two.
  const std::vector<Case> cases = {
      {"envelope version 2", bodies::deliver(std::nullopt, harness::envelope_of_size(to, 200, 2)), status::BAD_VERSION},
      {"envelope version 0", bodies::deliver(std::nullopt, harness::envelope_of_size(to, 200, 0)), status::BAD_VERSION},
      {"not an envelope", bodies::deliver(std::nullopt, not_vesk), status::MALFORMED},
      {"MAC length 16", short_mac, status::MALFORMED},
      {"MAC promised, body ends", Bytes{32, 1, 2}, status::MALFORMED},
      {"empty", Bytes{}, status::MALFORMED},
      {"shorter than header and tag", bodies::deliver(std::nullopt, harness::envelope_of_size(to, 84)),
       status::MALFORMED},
      {"header and tag only", bodies::deliver(std::nullopt, harness::envelope_of_size(to, 85)), status::OK},
      {"sealed to nobody here", bodies::deliver(std::nullopt, harness::envelope_for(bob.public_key(), "x")),
       status::UNKNOWN_USER},
      {"too large to ever be fetched",
       bodies::deliver(std::nullopt, harness::envelope_of_size(to, devserver::LARGEST_ENVELOPE + 1)),
       status::TOO_LARGE},
  };
  // Not signed in: delivery needs no authentication, as the accepted 85-byte case shows.
  auto channel = open();
  for (const Case& c : cases) {
    EXPECT_EQ(ask(*channel, op::DELIVER, c.body).status, c.status) << c.name;
  }
}

TEST_F(Operations, FetchAnswersInTimeAndIdOrderInBatchesAndDeleteDrops) {
  // Times that disagree with the order of arrival, and ties that only the id orders.
  const std::vector<uint64_t> times = {1005, 1003, 1001, 1003, 1003};
  // Shared through a pointer so that copies of the clock function advance the same counter.
  auto next = std::make_shared<size_t>(0);
  restart(harness::options([&](Options& o) {
    o.fetch_batch = 2;
    // The remainder keeps the index in range however often the clock is read. The later check of
    // entry.time relies on each delivery reading it once and on the enrolments not reading it.
    o.clock = [times, next] { return times[(*next)++ % times.size()]; };
  }));
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  ASSERT_EQ(enrol("bob", bob), status::OK);
  std::vector<Key32> delivered;
  for (size_t i = 0; i < times.size(); ++i) {
    const auto answer = deliver(std::nullopt, harness::envelope_for(alice0.public_key(), "note " + std::to_string(i)));
    ASSERT_EQ(answer.status, status::OK);
    delivered.push_back(to_array<32>(answer.payload));
  }
  auto channel = signed_in("alice", alice0);
  std::vector<size_t> sizes;
  std::vector<harness::Entry> all;
  uint64_t time = 0;
  Key32 id{};
  do {
    const auto entries = harness::batch(ask(*channel, op::FETCH, bodies::fetch(time, id)));
    sizes.push_back(entries.size());
    for (const auto& entry : entries) {
      all.push_back(entry);
      // The cursor needs both parts. The first batch ends on one of three entries timed 1003, and
      // the time alone could not say which of them were already seen.
      time = entry.time;
      id = entry.id;
    }
  } while (sizes.back() != 0 && sizes.size() < 10);
  // In order the times are 1001, 1003, 1003, 1003, 1005. Batches of two give 2, 2 and 1 entries,
  // and the empty batch ends the run.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1, 0}));
  ASSERT_EQ(all.size(), 5u);
  for (size_t i = 1; i < all.size(); ++i) {
    // Strictly less, so this rules out repeated entries as well as a wrong order.
    EXPECT_LT(std::tie(all[i - 1].time, all[i - 1].id), std::tie(all[i].time, all[i].id)) << i;
  }
  for (const auto& entry : all) {
    // An id that was not delivered gives an index equal to the size, which the next assertion
    // stops before times is read.
    const size_t at = std::find(delivered.begin(), delivered.end(), entry.id) - delivered.begin();
    ASSERT_LT(at, delivered.size());
    EXPECT_EQ(entry.time, times[at]);
    EXPECT_EQ(entry.tier, 1);
  }
  // Resumes from the middle entry, which has a later entry with the same time. The two after it
  // must come back, and the middle one must not.
  const auto rest = harness::batch(ask(*channel, op::FETCH, bodies::fetch(all[2].time, all[2].id)));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].id, all[3].id);
  EXPECT_TRUE(harness::batch(ask(*channel, op::FETCH, bodies::fetch(~uint64_t{0}, {}))).empty());

  // Four ids, one of them repeated and one unknown. The answer counts messages actually dropped,
  // which is 2, and three of the five remain.
  auto dropped = ask(*channel, op::DELETE, bodies::remove({all[0].id, all[1].id, all[0].id, filled(7)}));
  EXPECT_EQ(dropped.status, status::OK);
  EXPECT_EQ(dropped.payload, (Bytes{0, 2}));
  EXPECT_EQ(everything(*channel).size(), 3u);

  auto other = signed_in("bob", bob);
  EXPECT_TRUE(everything(*other).empty());
  // An id from alice's mailbox drops nothing when bob sends it: the answer is 0 and her three
  // messages stay.
  EXPECT_EQ(ask(*other, op::DELETE, bodies::remove({all[2].id})).payload, (Bytes{0, 0}));
  EXPECT_EQ(everything(*channel).size(), 3u);
}

TEST_F(Operations, FetchAndDeleteRefuseMalformedBodies) {
  ASSERT_EQ(enrol("alice", alice0), status::OK);
  // Signed in first, because otherwise these requests would get AUTH_REQUIRED before their bodies
  // were looked at.
  auto channel = signed_in("alice", alice0);
  struct Case {
    const char* name;
    uint8_t op;
    Bytes body;
  };
  // A cursor is exactly 40 bytes, 8 of time and 32 of id. A delete body starts with a two-byte
  // count, so writing 2 at index 1 promises a second id that does not follow.
  const std::vector<Case> cases = {
      {"cursor of 39 bytes", op::FETCH, cut(bodies::fetch(0, {}), 1)},
      {"cursor of 41 bytes", op::FETCH, plus(bodies::fetch(0, {}), Bytes{0})},
      {"no cursor", op::FETCH, {}},
      {"count 2 with one id", op::DELETE, with(bodies::remove({filled(1)}), 1, 2)},
      {"trailing byte", op::DELETE, plus(bodies::remove({filled(1)}), Bytes{0})},
      {"no count", op::DELETE, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(*channel, c.op, c.body).status, status::MALFORMED) << c.name;
  }
}

}  // namespace
