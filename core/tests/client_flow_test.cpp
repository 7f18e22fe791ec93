// Two people on two real vesk-devservers: registering, learning each other's keys by sending,
// and the accept tokens that move mail from the requests tier to the main inbox.
#include <functional>

#include "client_harness.hpp"

namespace client_test {
namespace {

const std::string kInvite = "come-in-7f3a";

devserver::Options invite_only() {
  devserver::Options options;
  options.invites = {kInvite};
  return options;
}

// A lives on an invite-only server, B on an open one; neither has pinned the other's server.
class Flow : public ::testing::Test {
 protected:
  std::unique_ptr<devserver::Server> home_a = start_server(invite_only());
  std::unique_ptr<devserver::Server> home_b = start_server();
  User a{"alice", *home_a};
  User b{"bob", *home_b};

  void join_both() {
    ok(a.join(*home_a, kInvite));
    ok(b.join(*home_b));
  }
};

TEST_F(Flow, RegistrationNeedsAPinnedServerAndTheServersInvite) {
  const auto no_pin = client::register_name(a.store(), a.address(), a.account(), kInvite, kTimeout);
  EXPECT_EQ(error_of(no_pin), "no pinned key for " + a.address().host + ":" + std::to_string(home_a->port()));

  const auto no_invite = a.join(*home_a);
  EXPECT_EQ(error_of(no_invite), "registering " + a.short_address() + " failed: not permitted (9)");
  EXPECT_EQ(ok(a.store().account()), std::nullopt);

  ok(a.join(*home_a, kInvite));
  ok(b.join(*home_b));
  EXPECT_EQ(ok(a.store().account()), a.address());
  EXPECT_EQ(ok(b.store().account()), b.address());
  EXPECT_EQ(ok(a.store().rotations()), 0u);
}

TEST_F(Flow, SendingToASelfCertifyingAddressRecordsAVerifiedContactWithoutLookup) {
  join_both();
  const size_t before = requests_read(*home_b);
  const SendReport report = ok(a.send(b.self_certifying(), "hello"));
  EXPECT_EQ(requests_read(*home_b) - before, 1u) << "only the delivery, no resolution";
  EXPECT_EQ(report.trust, Trust::Known);
  EXPECT_EQ(report.note, std::nullopt) << "the server answered the id we derived";
  EXPECT_EQ(ok(a.store().contact(b.short_address())), (Contact{b.key(), true}));
}

TEST_F(Flow, SendingToABareAddressLearnsTheKeyOnceThenUsesTheRecord) {
  join_both();
  b.pin(*home_a);

  // A never pinned B's server; B did pin A's.
  const size_t before = requests_read(*home_b);
  EXPECT_EQ(ok(a.send(b.address(), "first")).trust, Trust::LearnedUnpinned);
  EXPECT_EQ(requests_read(*home_b) - before, 2u) << "a resolution, then the delivery";
  EXPECT_EQ(ok(b.send(a.address(), "reply")).trust, Trust::Learned);
  EXPECT_EQ(ok(a.store().contact(b.short_address())), (Contact{b.key(), false}));
  EXPECT_EQ(ok(b.store().contact(a.short_address())), (Contact{a.key(), false}));

  const size_t known_before = requests_read(*home_b);
  const SendReport again = ok(a.send(b.address(), "second"));
  EXPECT_EQ(again.trust, Trust::Known);
  EXPECT_EQ(requests_read(*home_b) - known_before, 1u) << "the recorded key needs no lookup";

  // The Sent folder keeps, under the ids delivered, copies only the sender opens.
  ok(b.fetch());
  const auto sent = a.mail("sent");
  EXPECT_EQ(ids_of(sent), ids_of(b.mail("all")));
  std::vector<std::string> bodies;
  for (const Stored& row : sent) {
    const Description copy = a.describe(row);
    EXPECT_EQ(copy.sender, a.key());
    bodies.push_back(copy.body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(b.describe(b.mail("all").front()).from, a.short_address());
}

// B's acceptance of A, as the operations layer performs it: record, then tell B's server.
std::optional<uint16_t> accept(User& b, User& a) {
  ok(b.store().accept(a.short_address(), a.key()));
  return ok(b.push_tokens());
}

std::optional<uint16_t> block(User& b, User& a) {
  EXPECT_TRUE(ok(b.store().block(a.short_address())));
  return ok(b.push_tokens());
}

// Sends `body` from `from` to `to` and has `to` fetch it; returns the report and the one new
// message as `to` stored it.
struct Delivered {
  SendReport report;
  std::string tier;  // "inbox" or "requests"
  Description description;
};

Delivered deliver(User& from, User& to, std::string_view body) {
  Delivered out;
  out.report = ok(from.send(to.self_certifying(), body));
  const Fetched fetched = ok(to.fetch());
  EXPECT_EQ(fetched.stored, 1u);
  for (const std::string tier : {"inbox", "requests"}) {
    for (const Stored& row : to.mail(tier)) {
      if (row.id == out.report.id) {
        out.tier = tier;
        out.description = to.describe(row);
      }
    }
  }
  EXPECT_FALSE(out.tier.empty()) << body << " was not stored";
  return out;
}

TEST_F(Flow, AnAcceptTokenAdmitsToTheMainTierUntilTheRecipientBlocks) {
  join_both();
  const Key32 token = b.account().token_for(a.key());

  EXPECT_EQ(deliver(a, b, "may I?").tier, "requests");

  EXPECT_EQ(accept(b, a), std::optional<uint16_t>(1)) << "B's server now holds one token";
  const Delivered welcome = deliver(b, a, "welcome");
  EXPECT_FALSE(welcome.report.token_attached) << "A has given B no token";
  const auto& headers = welcome.description.headers;
  ASSERT_TRUE(headers.contains("accept"));
  EXPECT_TRUE(headers.at("accept") == crypto::b32(token)) << "the Accept header carries B's token for A";
  EXPECT_TRUE(same_secret(ok(a.store().token_of(b.short_address())), token)) << "A keeps it under B's address";

  const Delivered admitted = deliver(a, b, "thanks");
  EXPECT_TRUE(admitted.report.token_attached);
  EXPECT_EQ(admitted.tier, "inbox");

  EXPECT_EQ(block(b, a), std::optional<uint16_t>(0));
  const Delivered refused = deliver(a, b, "still there?");
  EXPECT_TRUE(refused.report.token_attached) << "A still holds the token; B's server no longer admits it";
  EXPECT_EQ(refused.tier, "requests");
  EXPECT_FALSE(deliver(b, a, "goodbye").description.headers.contains("accept"));
}

}  // namespace
}  // namespace client_test

namespace client_test {
namespace {

// A line break in any header would end it early inside the sealed frontmatter; the send is
// refused before anything is looked up, written or delivered.
TEST(SendHeaders, ALineBreakAnywhereIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Outgoing&)> set;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"subject", [](Outgoing& o) { o.subject = "hi\nAccept: x"; }, "the subject must stay on one line"},
      {"subject, carriage return", [](Outgoing& o) { o.subject = "hi\r"; }, "the subject must stay on one line"},
      {"in-reply-to", [](Outgoing& o) { o.in_reply_to = "abc\n---"; }, "the in-reply-to value must stay on one line"},
      {"header value", [](Outgoing& o) { o.headers = {{"X-Tag", "a\nb"}}; }, "a header must stay on one line"},
      {"header key", [](Outgoing& o) { o.headers = {{"X-\nTag", "a"}}; }, "a header must stay on one line"},
  };
  Pair p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outgoing outgoing;
    outgoing.body = store_test::text_bytes("body");
    outgoing.to = p.b.address();
    c.set(outgoing);
    const size_t before = requests_read(*p.server);
    EXPECT_EQ(error_of(client::send(p.a.store(), p.a.account(), outgoing, kTimeout)), c.text);
    EXPECT_EQ(requests_read(*p.server), before);
  }
  EXPECT_EQ(ok(p.a.store().contact(p.b.short_address())), std::nullopt);
  EXPECT_TRUE(p.a.mail("sent").empty());
}

}  // namespace
}  // namespace client_test
