// Who a signed envelope is shown as, against contacts whose names a stranger imitates.
#include "senders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.hpp"
#include "crypto.hpp"
#include "name_skeleton.hpp"

// Writes a Sender out as one line of text. A missing address reads "none", and the other two parts
// appear only when they are set.
void PrintTo(const senders::Sender& s, std::ostream* out) {
  *out << "address " << (s.address ? address::quoted(*s.address) : "none");
  // A refused claim and a stale key don't exclude each other, so both can follow. The reason is
  // written as the number of its enum value.
  if (s.refused) {
    *out << ", refused " << address::quoted(s.refused->address) << " why " << static_cast<int>(s.refused->why)
         << " like " << address::quoted(s.refused->like) << (s.refused->like_own ? " (own)" : "");
  }
  if (s.stale) {
    *out << ", stale " << address::quoted(s.stale->address) << " until " << s.stale->until;
  }
}

namespace {

using senders::RefusedClaim;
using Why = RefusedClaim::Why;

Key32 filled(uint8_t value) {
  Key32 key{};
  key.fill(value);
  return key;
}

Bytes bytes_of(const Key32& key) { return Bytes(key.begin(), key.end()); }

// Each person has a key of one repeated byte, so no two of them share a key. Alice has two, her
// current one and one she has given up.
const Key32 kAlice = filled(1);
const Key32 kMallory = filled(2);
const Key32 kOwn = filled(3);
const Key32 kAliceRetired = filled(4);
// Retirement is kept in milliseconds while the time of receipt is in seconds, so the two can't be
// compared without converting.
constexpr int64_t kRetiredAt = 1'700'000'000'000;  // milliseconds

senders::KnownKeys known() {
  senders::KnownKeys out;
  out.current = {senders::on_record("alice@example.org", kAlice), senders::on_record("bob@host-1.net", filled(5)),
                 senders::on_record("dora@127.0.0.1:7000", filled(6))};
  out.retired = {{"alice@example.org", kAliceRetired, kRetiredAt}};
  // The user's own name is entered without a key, and the keys are listed apart. That is why
  // someone else using this name is reported as a look-alike and not as a conflict with a key on
  // record.
  out.own = senders::on_record("me@example.org", std::nullopt);
  out.own_keys = {kOwn};
  return out;
}

// Builds the full address form, with the key in base32 after the name. The tests put the signer's
// own key in it, so what is refused is the name and not a key that doesn't fit the signature.
std::string claim(const std::string& short_form, const Key32& key) {
  return "vesk://" + short_form + "/" + crypto::b32(key);
}

// Every way a host can read like a contact's while its bytes differ: each is mallory,
// signing with her own key, and none of them may be shown as anybody on record.
TEST(Senders, LookAlikeNamesAreRefusedAsClaims) {
  struct Case {
    std::string name;
    std::string claimed;
    std::string like;
  };
  const std::vector<Case> cases = {
      {"host in capitals", "alice@EXAMPLE.org", "alice@example.org"},
      {"zero-width space", "alice@exam\u200bple.org", "alice@example.org"},
      {"word joiner", "alice@example\u2060.org", "alice@example.org"},
      {"soft hyphen", "alice@exam\u00adple.org", "alice@example.org"},
      {"trailing dot", "alice@example.org.", "alice@example.org"},
      {"Cyrillic a", "alice@ex\u0430mple.org", "alice@example.org"},
      {"Cyrillic e", "alice@\u0435xample.org", "alice@example.org"},
      {"right-to-left override", "alice@\u202eexample.org\u202c", "alice@example.org"},
      {"fullwidth digit", "bob@host-\uff11.net", "bob@host-1.net"},
      {"Arabic-Indic digit", "bob@host-\u0661.net", "bob@host-1.net"},
      {"fullwidth digit in an IP host", "dora@127.0.0.\uff11:7000", "dora@127.0.0.1:7000"},
      {"the user's own address", "me@EXAMPLE.org", "me@example.org"},
  };
  const auto on_record = known();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = Address::parse(claim(c.claimed, kMallory));
    // The odd spellings have to parse as addresses, because refusing them is the task of identify
    // and the test would otherwise prove nothing about it.
    ASSERT_TRUE(parsed) << parsed.error();
    const std::string claimed = claim(c.claimed, kMallory);
    const auto sender = senders::identify(on_record, bytes_of(kMallory), claimed, 0);
    EXPECT_EQ(sender.address, std::nullopt);
    ASSERT_TRUE(sender.refused);
    // The refusal gives the spelling the stranger used, while like holds the name on record, so
    // the two can be shown side by side.
    EXPECT_EQ(sender.refused->address, parsed->short_form()) << "the claim is reported as written";
    EXPECT_EQ(sender.refused->why, Why::LooksLike);
    EXPECT_EQ(sender.refused->like, c.like);
    // Exactly one row imitates the user and not a contact, and only there may the flag be set.
    EXPECT_EQ(sender.refused->like_own, c.like == "me@example.org");
  }
}

TEST(Senders, WhoIsBelieved) {
  struct Case {
    std::string name;
    Key32 key;
    std::optional<std::string> claimed;
    int64_t received_at;
    senders::Sender expected;
  };
  // Dividing by 1000 turns the retirement into seconds: 1700000000 is the first second that counts
  // as after it, and 1699999999 the last one before.
  const int64_t before = kRetiredAt / 1000 - 1;
  const int64_t after = kRetiredAt / 1000;
  // The key decides first. A current key is shown under the name on record, whatever capitals the
  // claim uses. An unknown key gets a name only if it is free, so "a1ice" is accepted as somebody
  // else. A retired key still counts for mail received before its retirement, even with no claim.
  // From that second on it is marked stale, and it can't take a free name either, which an unknown
  // key could.
  const std::vector<Case> cases = {
      {"a name nobody reads like is trusted on first use",
       kMallory,
       claim("alicia@example.org", kMallory),
       0,
       {"alicia@example.org", std::nullopt, std::nullopt}},
      {"a1ice is another person's name",
       kMallory,
       claim("a1ice@example.org", kMallory),
       0,
       {"a1ice@example.org", std::nullopt, std::nullopt}},
      {"a contact writing her host in capitals is still herself",
       kAlice,
       claim("alice@Example.ORG", kAlice),
       0,
       {"alice@example.org", std::nullopt, std::nullopt}},
      {"a contact's exact name under another key",
       kMallory,
       claim("alice@example.org", kMallory),
       0,
       {std::nullopt, RefusedClaim{"alice@example.org", Why::KeyOnRecord, "", false}, std::nullopt}},
      {"the user's own name under another key",
       kMallory,
       claim("me@example.org", kMallory),
       0,
       {std::nullopt, RefusedClaim{"me@example.org", Why::LooksLike, "me@example.org", true}, std::nullopt}},
      {"the user's own mail", kOwn, claim("me@example.org", kOwn), 0, {"me@example.org", std::nullopt, std::nullopt}},
      {"a retired key, received before its retirement",
       kAliceRetired,
       claim("alice@example.org", kAliceRetired),
       before,
       {"alice@example.org", std::nullopt, std::nullopt}},
      {"a retired key with no claim, before",
       kAliceRetired,
       std::nullopt,
       before,
       {"alice@example.org", std::nullopt, std::nullopt}},
      {"a retired key, received at its retirement",
       kAliceRetired,
       claim("alice@example.org", kAliceRetired),
       after,
       {std::nullopt, RefusedClaim{"alice@example.org", Why::KeyOnRecord, "", false},
        senders::StaleKey{"alice@example.org", kRetiredAt}}},
      {"a retired key claiming a free name is no newcomer",
       kAliceRetired,
       claim("carol@example.org", kAliceRetired),
       after + 86400,
       {std::nullopt, RefusedClaim{"carol@example.org", Why::NotProven, "", false},
        senders::StaleKey{"alice@example.org", kRetiredAt}}},
  };
  const auto on_record = known();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view borrows from the string in the case, which outlives the call. An absent claim stays
    // absent and does not turn into an empty string.
    const std::optional<std::string_view> claimed =
        c.claimed ? std::optional<std::string_view>(*c.claimed) : std::nullopt;
    EXPECT_EQ(senders::identify(on_record, bytes_of(c.key), claimed, c.received_at), c.expected);
  }
}

// A contact whose stored key is damaged still holds her name.
TEST(Senders, ADamagedRecordKeepsItsName) {
  senders::KnownKeys damaged;
  // With no key stored there is nothing to compare the signer with. If that made the name count as
  // free, a stranger could take it over on first use.
  damaged.current = {senders::on_record("alice@example.org", std::nullopt)};
  // Both the exact name and a look-alike are tried, since the two are refused for different
  // reasons elsewhere. Here only the refusal matters, not its reason.
  for (const std::string name : {"alice@example.org", "alice@EXAMPLE.org"}) {
    SCOPED_TRACE(name);
    const auto sender = senders::identify(damaged, bytes_of(kMallory), claim(name, kMallory), 0);
    EXPECT_EQ(sender.address, std::nullopt);
    EXPECT_TRUE(sender.refused);
  }
}

TEST(Senders, SkeletonsKeepPortsAndUsers) {
  // Two names are confusable when their skeletons are equal, so each equality here is a refused
  // look-alike and each inequality leaves room for two people. Capitals and a trailing dot in the
  // host are folded away.
  EXPECT_EQ(names::skeleton("alice@Example.Org."), names::skeleton("alice@example.org"));
  // Ports have to survive, because servers on two ports of one host are different addresses.
  EXPECT_NE(names::skeleton("alice@example.org:7000"), names::skeleton("alice@example.org:7001"));
  // The digit 1 is not folded into the letter l in the user part, which is what lets "a1ice" be a
  // person of her own.
  EXPECT_NE(names::skeleton("a1ice@example.org"), names::skeleton("alice@example.org"));
  EXPECT_NE(names::skeleton("alice@example.org"), names::skeleton("alice@example.com"));
  // A byte that is not valid UTF-8 counts as the replacement character, so a broken name can't
  // differ from one that is displayed the same way.
  EXPECT_EQ(names::skeleton("alice@\xff.org"), names::skeleton("alice@\xef\xbf\xbd.org")) << "malformed as U+FFFD";
}

}  // namespace
