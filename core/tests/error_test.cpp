/*
 * Pins down the exact text and number of each kind of error, and how a one-byte status becomes
 * one. The table test renders ready-made errors and compares whole strings, so a changed word,
 * space or line break fails. The numbering test fixes positions in the variant, and the expect_ok
 * tests build on them: status n from 1 to 10 has to give kind n - 1, and higher values fall into
 * one catch-all kind. A new kind put in the middle therefore moves numbers that these tests hold
 * fixed.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace {

// Repeating one byte gives a key whose base32 text follows a short pattern that can be worked out
// by hand.
Key32 filled(uint8_t value) {
  Key32 key;
  key.fill(value);
  return key;
}

// The name is used only to label a failure. Each error struct converts to Error on its own, so the
// rows can list the bare kinds.
struct TextCase {
  const char* name;
  Error error;
  std::string text;
};

TEST(ErrorText, EveryKindRendersItsExactText) {
  // A key of 32 bytes has 256 bits and base32 takes five at a time, so the text needs 52
  // characters (51 hold 255 bits). Five zero bits are written as 'a'.
  const std::string zeros(52, 'a');
  // Five bytes of 01 make 40 bits, which split into eight groups and read "aeaqcaib". Six such
  // runs cover 30 bytes, and the last two bytes give "aeaq".
  const std::string ones = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";
  // The rows also fix when a port is shown. A missing or mismatched pin leaves out port 1961 and
  // shows any other, while the unreachable and handshake errors print 1961 too. KeyChanged prints
  // the peer string as it was given.
  const std::vector<TextCase> cases = {
      {"malformed", errors::Malformed{"fetching"}, "fetching failed: malformed (1)"},
      {"bad version", errors::BadVersion{"fetching"}, "fetching failed: bad version (2)"},
      {"unknown user", errors::UnknownUser{"sending to bob@example.org"},
       "sending to bob@example.org failed: unknown user (3)"},
      {"auth required", errors::AuthRequired{"fetching"}, "fetching failed: auth required (4)"},
      {"auth failed", errors::AuthFailed{"fetching"}, "fetching failed: auth failed (5)"},
      {"quota", errors::QuotaExceeded{"sending"}, "sending failed: quota exceeded (6)"},
      {"too large", errors::TooLarge{"sending"}, "sending failed: too large (7)"},
      {"rate limited", errors::RateLimited{"sending"}, "sending failed: rate limited (8)"},
      {"not permitted", errors::NotPermitted{"registering"}, "registering failed: not permitted (9)"},
      {"internal", errors::Internal{"rotating"}, "rotating failed: internal error (10)"},
      {"unknown status", errors::UnknownStatus{"rotating", 42}, "rotating failed: unknown status 42"},
      {"no pin, default port", errors::NoPinnedKey{"mail.example.org", 1961}, "no pinned key for mail.example.org"},
      {"no pin, other port", errors::NoPinnedKey{"mail.example.org", 1962}, "no pinned key for mail.example.org:1962"},
      {"pin mismatch", errors::PinMismatch{"h", 1961, filled(0), filled(1)},
       "h presented a different key than the one pinned\n  pinned:    " + zeros + "\n  presented: " + ones},
      {"pin mismatch, other port", errors::PinMismatch{"h", 7000, filled(0), filled(1)},
       "h:7000 presented a different key than the one pinned\n  pinned:    " + zeros + "\n  presented: " + ones},
      {"key changed", errors::KeyChanged{"bob@h:7000", filled(0), filled(1)},
       "bob@h:7000 presents a different key with no valid rotation chain.\n  known:   " + zeros +
           "\n  offered: " + ones},
      {"not registered", errors::NotRegistered{},
       "not registered; this store has no account (registering or restoring creates one)"},
      {"rotation limit", errors::RotationLimit{17}, "rotation index 17 exceeds the chain limit of 16"},
      {"schema", errors::SchemaVersion{3, 2}, "store schema version 3 is not this build's 2"},
      {"schema negative", errors::SchemaVersion{-1, 2}, "store schema version -1 is not this build's 2"},
      {"unreachable keeps default port", errors::Unreachable{"h", 1961, "Connection refused"},
       "cannot reach h:1961: Connection refused"},
      {"handshake refused", errors::HandshakeRefused{"h", 1961, 3, "Connection reset by peer"},
       "h:1961 refused the connection mid-handshake after 3 attempt(s) (Connection reset by peer)\n"
       "  possibly rate limited; a limiter drops connections without a reply, so a dying server looks the same"},
      {"storage", errors::Storage{"disk I/O error"}, "storage error: disk I/O error"},
      {"noise", errors::Noise{"decrypt failed"}, "noise error: decrypt failed"},
      {"io has no prefix", errors::Io{"Broken pipe"}, "Broken pipe"},
      {"other unchanged", errors::Other{"couldn't decrypt — exported by a different identity…"},
       "couldn't decrypt — exported by a different identity…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text) << c.name;
  }
}

// The number is the position of the kind in the variant, counted from 0. Checking both ends, the
// step from 10 to 11 and the total of 23 catches an insertion or a removal.
TEST(ErrorText, KindsAreNumberedInTableOrder) {
  EXPECT_EQ(Error(errors::Malformed{"x"}).kind_number(), 0u);
  EXPECT_EQ(Error(errors::UnknownStatus{"x", 11}).kind_number(), 10u);
  EXPECT_EQ(Error(errors::NoPinnedKey{"h", 1}).kind_number(), 11u);
  EXPECT_EQ(Error(errors::Other{"x"}).kind_number(), 22u);
  EXPECT_EQ(std::variant_size_v<Error::Kind>, 23u);
}

TEST(ErrorText, WriteToAppendsToTheSink) {
  // The sink starts with text in it, so an implementation that assigns instead of appending would
  // lose the "> ".
  std::string sink = "> ";
  Error(errors::Io{"gone"}).write_to(sink);
  EXPECT_EQ(sink, "> gone");
}

TEST(ExpectOk, ZeroSucceedsWhateverTheLabel) {
  EXPECT_TRUE(error::expect_ok(0, "anything").has_value());
  EXPECT_TRUE(error::expect_ok(0, "").has_value());
}

TEST(ExpectOk, StatusOneToTenMapToTheirKinds) {
  // The index is status - 1, in the same order as the kinds: status 6 reads "quota exceeded (6)"
  // and has kind number 5.
  const std::vector<std::string> texts = {
      "malformed (1)",      "bad version (2)", "unknown user (3)", "auth required (4)", "auth failed (5)",
      "quota exceeded (6)", "too large (7)",   "rate limited (8)", "not permitted (9)", "internal error (10)"};
  for (uint8_t status = 1; status <= 10; ++status) {
    auto result = error::expect_ok(status, "rotating");
    // Without the cast the status would be printed as a character, not as a number.
    ASSERT_FALSE(result.has_value()) << int(status);
    EXPECT_EQ(result.error().kind_number(), status - 1u);
    EXPECT_EQ(result.error().text(), "rotating failed: " + texts[status - 1]);
  }
}

TEST(ExpectOk, HigherStatusesAreUnknown) {
  // 11 is the first value past the named ones and 255 the largest a byte holds. 128 would turn
  // negative if the status were ever kept in a signed byte.
  for (int status : {11, 128, 255}) {
    auto result = error::expect_ok(static_cast<uint8_t>(status), "fetching");
    ASSERT_FALSE(result.has_value());
    // The lookup gives a null pointer when the error is of another kind, so the check must come
    // before the code is read.
    const auto* unknown = result.error().as<errors::UnknownStatus>();
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->code, status);
    EXPECT_EQ(result.error().text(), "fetching failed: unknown status " + std::to_string(status));
  }
}

}  // namespace
