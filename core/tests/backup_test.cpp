/*
 * Exercises export and import of backup texts through whole-text comparisons, row comparisons and
 * error messages. Rows go into a store, export seals them as a JSON bundle inside a JSON
 * container, and import takes the same path back: container, decryption, bundle, merge. Helpers
 * build texts at each of these layers, so a test can damage one layer while the outer ones stay
 * valid. Results are checked through a second plain database connection as sorted text lines, so
 * what the store reports about itself is not the sole evidence. Fixed vectors pin the exact bytes,
 * tables of cases pin where a text is refused, and a seeded mutator feeds in damaged input at the
 * end.
 */
#include "backup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "crypto.hpp"
#include "store_test_files.hpp"
#include "vectors.hpp"

namespace {

using nlohmann::json;
using store_test::filled;
using store_test::numbered;
using store_test::open_store;
using store_test::Raw;
using store_test::text_bytes;
using test_support::TempDir;

const char* const kFile = "protocol-backup.json";
const std::string kNotAnExport = "not a brolk export file";
// The dash is spelled as its three UTF-8 bytes, so the comparison does not depend on the encoding
// the compiler assumes for this source. One message covers a wrong seed and damaged data alike.
const std::string kCouldntDecrypt =
    "couldn't decrypt \xE2\x80\x94 exported by a different identity, or the file is corrupted";
// The summary when an import adds nothing. It also results when every row is already stored,
// because an identical row counts neither as imported nor as conflicted.
const std::string kNothing = "0 messages, 0 contacts (0 conflicted), 0 server keys (0 conflicted), 0 malformed";

Secret32 seed_from_hex(const std::string& text) { return Secret32(vectors::key(text)); }

// The seed is read on the first call and kept for the rest of the run. Loading it inside a
// function rather than in a global means a problem with the vector file shows up within a test,
// not before main starts.
const Secret32& vector_seed() {
  static const Secret32 seed = seed_from_hex(vectors::load(kFile, "master_seed").get<std::string>());
  return seed;
}

// An unexpected success becomes text that cannot equal an expected error, so a failing comparison
// prints what was imported. It also keeps error() from being called on a result that holds a
// value.
std::string error_text(const Result<backup::ImportSummary>& result) {
  return result ? "(imported: " + result->text() + ")" : result.error().text();
}

// The mirror of error_text: a failed import yields its error in place of a summary, so the
// mismatch explains itself.
std::string summary_text(const Result<backup::ImportSummary>& result) {
  return result ? result->text() : "(error: " + result.error().text() + ")";
}

// EXPECT is used because a function that returns a value cannot contain ASSERT. Bad base64 records
// a failure and gives an empty string; "AQID" gives "010203".
std::string b64_to_hex(const std::string& text) {
  const auto bytes = crypto::unb64(text);
  EXPECT_TRUE(bytes) << "bad base64 in vector: " << text;
  return bytes ? crypto::hex(*bytes) : "";
}

// Every row a backup carries, one line each, read with a plain connection of the test's own.
std::vector<std::string> rows_in(Raw& raw) {
  std::vector<std::string> out;
  // Each line starts with the name of its table, so equal values from two tables cannot be
  // confused once the lines are mixed. Blobs become lowercase hex to match the spelling on the
  // vector side. The accepted table is not read here, since a backup does not carry it.
  const char* const queries[] = {
      "SELECT 'server ' || host || ' ' || lower(hex(static)) FROM servers",
      "SELECT 'contact ' || address || ' ' || lower(hex(identity)) || ' ' || verified FROM contacts",
      "SELECT 'history ' || address || ' ' || lower(hex(identity)) || ' ' || until FROM history",
      ("SELECT 'inbox ' || lower(hex(id)) || ' ' || received_at || ' ' || tier || ' ' || kept || ' ' || "
       "lower(hex(envelope)) FROM inbox"),
      "SELECT 'sent ' || lower(hex(id)) || ' ' || recipient || ' ' || sent_at || ' ' || lower(hex(envelope)) FROM sent",
  };
  for (const char* query : queries) {
    for (std::string& row : raw.rows(query)) {
      out.push_back(std::move(row));
    }
  }
  // The queries ask for no order, so the lines are sorted before they are compared. Both overloads
  // have to sort, or equal stores could look different.
  std::sort(out.begin(), out.end());
  return out;
}

// The same lines from a store as the vector file describes it.
std::vector<std::string> rows_in(const json& store) {
  // Field order, blanks and number forms must repeat the SQL lines above exactly, for example
  // verified as 1 or 0. If one side gains a column, the other must gain it too. The description
  // needs all five arrays, because operator[] on a const json object requires the name to exist.
  std::vector<std::string> out;
  for (const json& s : store["servers"]) {
    out.push_back("server " + s["host"].get<std::string>() + " " + s["key"].get<std::string>());
  }
  for (const json& c : store["contacts"]) {
    out.push_back("contact " + c["address"].get<std::string>() + " " + c["key"].get<std::string>() + " " +
                  (c["verified"].get<bool>() ? "1" : "0"));
  }
  for (const json& h : store["history"]) {
    out.push_back("history " + h["address"].get<std::string>() + " " + h["key"].get<std::string>() + " " +
                  std::to_string(h["until"].get<int64_t>()));
  }
  for (const json& m : store["inbox"]) {
    // The vector keeps envelopes in base64 and the database query prints hex, so the envelope is
    // converted before it joins the line.
    out.push_back("inbox " + m["id"].get<std::string>() + " " + std::to_string(m["received_at"].get<int64_t>()) + " " +
                  std::to_string(m["tier"].get<int>()) + " " + (m["kept"].get<bool>() ? "1" : "0") + " " +
                  b64_to_hex(m["envelope"].get<std::string>()));
  }
  for (const json& m : store["sent"]) {
    out.push_back("sent " + m["id"].get<std::string>() + " " + m["recipient"].get<std::string>() + " " +
                  std::to_string(m["sent_at"].get<int64_t>()) + " " + b64_to_hex(m["envelope"].get<std::string>()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Fills a store with the rows a vector describes, through the store's own methods.
void fill_store(Store& store, const json& rows) {
  // A failed ASSERT in here returns from this helper alone; the calling test is marked failed but
  // carries on with a partly filled store.
  for (const json& s : rows["servers"]) {
    const auto host = s["host"].get<std::string>();
    // The split is at the last colon: "mx.example.net:7000" becomes host "mx.example.net" and port
    // 7000. Without a colon the whole text is the host and the port is 1961, the one the store
    // leaves out of its host text.
    const size_t colon = host.rfind(':');
    const bool has_port = colon != std::string::npos;
    ASSERT_TRUE(store.pin_server(has_port ? host.substr(0, colon) : host,
                                 has_port ? static_cast<uint16_t>(std::stoi(host.substr(colon + 1))) : 1961,
                                 vectors::key(s["key"].get<std::string>())));
  }
  for (const json& c : rows["contacts"]) {
    ASSERT_TRUE(store.save_contact(c["address"].get<std::string>(), vectors::key(c["key"].get<std::string>()),
                                   c["verified"].get<bool>()));
  }
  for (const json& h : rows["history"]) {
    ASSERT_TRUE(store.save_history(h["address"].get<std::string>(), vectors::key(h["key"].get<std::string>()),
                                   h["until"].get<int64_t>()));
  }
  for (const json& m : rows["inbox"]) {
    ASSERT_TRUE(store.store_inbox(vectors::key(m["id"].get<std::string>()),
                                  vectors::hex(b64_to_hex(m["envelope"].get<std::string>())),
                                  m["received_at"].get<int64_t>(), m["tier"].get<uint8_t>(), m["kept"].get<bool>()));
  }
  for (const json& m : rows["sent"]) {
    ASSERT_TRUE(store.store_sent(vectors::key(m["id"].get<std::string>()), m["recipient"].get<std::string>(),
                                 vectors::hex(b64_to_hex(m["envelope"].get<std::string>())),
                                 m["sent_at"].get<int64_t>()));
  }
}

// The decrypted bundle of a backup text, read without the code under test.
std::string open_bundle(const std::string& text, const Secret32& seed) {
  const json container = json::parse(text);
  const auto nonce = crypto::unb64(container["nonce"].get<std::string>());
  const auto ciphertext = crypto::unb64(container["ciphertext"].get<std::string>());
  // The nonce length is checked before the bytes go into a fixed-size array. ADD_FAILURE records
  // the problem without leaving the function, which lets it return an empty string.
  if (!nonce || !ciphertext || nonce->size() != crypto::AEAD_NONCE_BYTES) {
    ADD_FAILURE() << "nonce or ciphertext is not base64, or the nonce is not 12 bytes";
    return "";
  }
  // The ciphertext is opened by calling the crypto layer directly, not by running an import. A
  // bundle can therefore be inspected even when import would refuse it.
  const auto plain =
      crypto::aead_decrypt(backup::export_key(seed), to_array<crypto::AEAD_NONCE_BYTES>(*nonce), {}, *ciphertext);
  if (!plain) {
    ADD_FAILURE() << "the bundle does not open";
    return "";
  }
  return as_text(*plain);
}

// A container around raw member values, written the way exports write it.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values go in exactly as given, so strings must arrive with their quotes and a case may pass
// something that is not a valid value at all. Because Members is a list and not a map, order and
// repeated names survive. The text ends at the closing brace without a newline, which the cases
// that cut or extend it rely on.
std::string container_text(const Members& members) {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    // A comma follows each member but the last. One member a with value 1 gives an opening brace
    // line, then two blanks and "a": 1, then the closing brace.
    out += "  \"" + members[i].first + "\": " + members[i].second + (i + 1 < members.size() ? ",\n" : "\n");
  }
  return out + "}";
}

// Nothing is escaped, so the text must not contain quotes or backslashes unless a case wants
// broken JSON. Base64 contains neither.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The order matters to callers: index 3 is the ciphertext, and one test rebuilds the list back to
// front by index. The nonce is the one that seal returns with the ciphertext; a pair from two
// different calls would not open.
Members sealed_members(const std::string& bundle, const Secret32& seed) {
  const backup::Sealed sealed = backup::seal(backup::export_key(seed), as_bytes(bundle));
  return {{"brolkExport", "2"},
          {"exportedAt", "1700007200000"},
          {"nonce", quoted(crypto::b64(sealed.nonce))},
          {"ciphertext", quoted(crypto::b64(sealed.ciphertext))}};
}

// The bundle can be any text, even one that is not JSON. Since it is sealed correctly, the
// container and decryption steps pass and the verdict comes from the bundle reader.
std::string sealed_text(const std::string& bundle, const Secret32& seed) {
  return container_text(sealed_members(bundle, seed));
}

// Test bundles name their values by placeholders, so the tables stay readable:
// $K1..$K9 base32 keys, $I1..$I9 hexadecimal ids, and a few deliberately wrong ones.
std::string fill(std::string text) {
  // Keys of 31 and 33 bytes are encoded as proper base32, so they fail for their length and not
  // for their letters.
  const Bytes key31(31, 7), key33(33, 7);
  // An id has 64 hexadecimal digits. Dropping the first gives 63, appending "0" gives 65, and
  // dropping one while adding "g" keeps 64 characters but makes the last one invalid.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"$SHORTKEY", crypto::b32(key31)},
      {"$LONGKEY", crypto::b32(key33)},
      {"$SHORTID", crypto::hex(numbered(1)).substr(1)},
      {"$LONGID", crypto::hex(numbered(1)) + "0"},
      {"$BADID", crypto::hex(numbered(1)).substr(1) + "g"},
  };
  for (const auto& [name, value] : names) {
    // The search resumes behind the inserted value, so replaced text is never scanned again and
    // the loop ends whatever the value contains.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  // The number is a single digit, which is why the range stops at 9: "$K12" would be read as $K1
  // followed by a 2. Keys come from filled(n) and ids from numbered(n), so tests can compute the
  // expected bytes from the same n.
  for (uint8_t n = 1; n <= 9; ++n) {
    const std::string digit(1, static_cast<char>('0' + n));
    for (const auto& [name, value] :
         {std::pair{"$K" + digit, crypto::b32(filled(n))}, std::pair{"$I" + digit, crypto::hex(numbered(n))}}) {
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
  }
  return text;
}

// These four constants are the insides of a section without its outer braces or brackets, so a
// case can append "," and another entry. Their placeholders stay in place until bundle() or fill()
// replaces them.
const std::string kServers = R"("mail.example.org":"$K1")";
const std::string kContacts = R"("bob@example.org":{"key":"$K2","verified":false})";
// "AQID" is base64 for the bytes 1, 2, 3. A row needs a non-empty envelope, as an empty one is
// counted as malformed.
const std::string kInbox = R"({"id":"$I1","receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":false})";
const std::string kSent = R"({"id":"$I2","recipient":"bob@example.org","sentAt":2,"envelope":"AQID"})";
// What the default bundle yields in an empty store: one inbox row and one sent row make 2
// messages, next to one contact and one pin.
const std::string kBaseSummary = "2 messages, 1 contacts (0 conflicted), 1 server keys (0 conflicted), 0 malformed";

// Passing an empty string leaves a section present but empty. A section that is missing, repeated
// or of another type cannot be expressed this way, so those cases spell out the whole object and
// call fill themselves.
std::string bundle(const std::string& servers = kServers, const std::string& contacts = kContacts,
                   const std::string& inbox = kInbox, const std::string& sent = kSent) {
  return fill(R"({"servers":{)" + servers + R"(},"contacts":{)" + contacts + R"(},"inbox":[)" + inbox +
              R"(],"sent":[)" + sent + "]}");
}

// Gives each test its own folder, a store in it and a plain connection to the same database file.
// The plain connection can look at rows and also damage them behind the store's back.
class Backup : public ::testing::Test {
 protected:
  // Members are set up in the order of their declaration, not of this list: the folder first, then
  // the path inside it, then the store, then the plain connection. Destruction runs the other way,
  // so the folder object outlives both users of the file. Reordering the fields would break this.
  Backup() : path_(dir_.file("tessary.db")), store_(open_store(path_)), raw_(path_) {}

  // A constructor cannot use ASSERT. A fatal failure here keeps the test body from running, so
  // tests can dereference store_ without checking it again.
  void SetUp() override { ASSERT_TRUE(store_); }

  // Another store in the same folder, with its own plain connection.
  struct Other {
    std::shared_ptr<Store> store;
    std::unique_ptr<Raw> raw;
  };
  // Use a new name each time an empty store is wanted, since a name used before leads back to the
  // same file. Braced initialisation runs left to right, so the store opens the file before the
  // plain connection does. The store is not checked here.
  Other other(const std::string& name) {
    const std::string path = dir_.file(name);
    return {open_store(path), std::make_unique<Raw>(path)};
  }

  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  Raw raw_;
};

TEST(BackupVectors, ExportKey) {
  const Secret32 key = backup::export_key(vector_seed());
  // Compared without printing: a derived key never appears in test output.
  EXPECT_TRUE(key == Secret32(vectors::key(vectors::load(kFile, "export_key").get<std::string>())));
  // A different seed must give a different key; a derivation that ignored its input could still
  // match the vector above.
  EXPECT_FALSE(key == backup::export_key(Secret32(filled(0))));
}

// With the nonce given, sealing is repeatable, and the complete container can be compared with the
// vector text character by character. This test needs no store, so a failure here points at the
// key, the sealing or the encoding and not at the reading of rows.
TEST(BackupVectors, SealWithTheVectorNonce) {
  const json file = vectors::load(kFile);
  const Bytes nonce = vectors::hex(file["nonce"].get<std::string>());
  // The length is settled before to_array turns the bytes into a fixed-size nonce.
  ASSERT_EQ(nonce.size(), backup::NONCE_BYTES);
  EXPECT_EQ(crypto::b64(nonce), file["nonce_base64"].get<std::string>());
  const backup::Sealed sealed =
      backup::detail::seal_with_nonce(backup::export_key(vector_seed()), to_array<backup::NONCE_BYTES>(nonce),
                                      as_bytes(file["bundle"].get<std::string>()));
  EXPECT_EQ(container_text({{"brolkExport", "2"},
                            {"exportedAt", std::to_string(file["exported_at"].get<int64_t>())},
                            {"nonce", quoted(crypto::b64(sealed.nonce))},
                            {"ciphertext", quoted(crypto::b64(sealed.ciphertext))}}),
            file["text"].get<std::string>());
}

TEST_F(Backup, ExportOfTheVectorStoreIsTheVectorText) {
  const json file = vectors::load(kFile);
  fill_store(*store_, file["store"]);
  const auto nonce = to_array<backup::NONCE_BYTES>(vectors::hex(file["nonce"].get<std::string>()));
  // Time and nonce are the two inputs that change from one export to the next. Passing both in
  // makes the output depend on nothing but the rows and the seed.
  const auto text = backup::detail::export_text_with(*store_, vector_seed(), file["exported_at"].get<int64_t>(), nonce);
  ASSERT_TRUE(text) << text.error();
  // The bundle is compared first because a wrong row is readable there, while in the full text it
  // would appear as unrelated ciphertext. The second comparison then covers the sealing and the
  // container.
  EXPECT_EQ(open_bundle(*text, vector_seed()), file["bundle"].get<std::string>());
  EXPECT_EQ(*text, file["text"].get<std::string>());
}

TEST_F(Backup, VectorImports) {
  const json file = vectors::load(kFile);
  json cases = file["imports"];
  // The malformed vector has the same shape as an import case apart from its name, so it is given
  // one and runs through the same loop.
  json malformed = file["malformed"];
  malformed["name"] = "malformed entries";
  cases.push_back(malformed);
  int n = 0;
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Every case starts from a new file, so rows from one cannot alter the counts of the next.
    auto [target, raw] = other("import-" + std::to_string(n++) + ".db");
    ASSERT_TRUE(target);
    fill_store(*target, c["store_before"]);
    // A case without a text of its own imports the file's main text, and what varies is the store
    // it meets.
    const std::string text = c.contains("text") ? c["text"].get<std::string>() : file["text"].get<std::string>();
    // Summary and rows are both checked, because right counts could hide wrong values and right
    // rows could come with wrong counts.
    EXPECT_EQ(summary_text(backup::import_text(*target, vector_seed(), text)), c["summary"].get<std::string>());
    EXPECT_EQ(rows_in(*raw), rows_in(c["store_after"]));
  }
}

// Confirms that the plain bundle listed in the vector file is really what its sealed text
// contains, which makes the malformed import case readable from the file alone.
TEST_F(Backup, VectorMalformedBundleIsWhatItsTextCarries) {
  const json malformed = vectors::load(kFile, "malformed");
  EXPECT_EQ(open_bundle(malformed["text"].get<std::string>(), vector_seed()), malformed["bundle"].get<std::string>());
}

TEST_F(Backup, VectorTextsThatFail) {
  const json file = vectors::load(kFile);
  fill_store(*store_, file["store"]);
  // All failing texts are tried on one filled store, and its rows are compared once at the end. A
  // failed import must neither add nor change a row.
  const auto before = rows_in(raw_);
  for (const json& c : vectors::load(kFile, "not_a_brolk_export")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // A case that lists a bundle has a sound container and does decrypt. Opening it here shows
    // that the refusal comes from the contents of the bundle.
    if (c.contains("bundle")) {
      EXPECT_EQ(open_bundle(c["text"].get<std::string>(), vector_seed()), c["bundle"].get<std::string>());
    }
    const auto result = backup::import_text(*store_, vector_seed(), c["text"].get<std::string>());
    EXPECT_EQ(error_text(result), kNotAnExport);
    EXPECT_TRUE(!result && result.error().is<errors::Other>());
  }
  for (const json& c : vectors::load(kFile, "couldnt_decrypt")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Each case brings its own seed, so the cause may lie in the seed or in the text; the reported
    // message is the same.
    const auto result =
        backup::import_text(*store_, seed_from_hex(c["master_seed"].get<std::string>()), c["text"].get<std::string>());
    EXPECT_EQ(error_text(result), kCouldntDecrypt);
    EXPECT_TRUE(!result && result.error().is<errors::Other>());
  }
  EXPECT_EQ(rows_in(raw_), before);
}

TEST_F(Backup, EmptyStore) {
  const auto text = backup::export_text(*store_, vector_seed());
  ASSERT_TRUE(text) << text.error();
  // All four sections are written even when they are empty. That is required, because the reader
  // refuses a bundle that lacks one of them.
  EXPECT_EQ(open_bundle(*text, vector_seed()), R"({"servers":{},"contacts":{},"inbox":[],"sent":[]})");
  EXPECT_EQ(summary_text(backup::import_text(*store_, vector_seed(), *text)), kNothing);
  auto [fresh, raw] = other("fresh.db");
  EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), *text)), kNothing);
  EXPECT_THAT(rows_in(*raw), ::testing::IsEmpty());
}

TEST_F(Backup, ContainerForm) {
  // The clock is read on both sides of the two exports, so each export time must fall between the
  // readings. The clock counts whole seconds and is multiplied by 1000, which is also why the time
  // has to be divisible by 1000.
  const int64_t before = static_cast<int64_t>(store::now()) * 1000;
  const auto first = backup::export_text(*store_, vector_seed());
  const auto second = backup::export_text(*store_, vector_seed());
  const int64_t after = static_cast<int64_t>(store::now()) * 1000;
  ASSERT_TRUE(first && second);
  for (const std::string& text : {*first, *second}) {
    const json container = json::parse(text);
    ASSERT_TRUE(container.is_object());
    const auto nonce = container["nonce"].get<std::string>();
    const auto ciphertext = container["ciphertext"].get<std::string>();
    const auto exported_at = container["exportedAt"].get<int64_t>();
    // The text is rebuilt from its own parsed values and compared as a whole. This catches an
    // extra member, another order or different blanks, which a comparison of parsed values would
    // miss.
    EXPECT_EQ(text, container_text({{"brolkExport", "2"},
                                    {"exportedAt", std::to_string(exported_at)},
                                    {"nonce", quoted(nonce)},
                                    {"ciphertext", quoted(ciphertext)}}));
    // 12 bytes of nonce are four groups of three, and each group becomes four base64 characters:
    // 16 in all, without padding.
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(exported_at % 1000, 0);
    EXPECT_GE(exported_at, before);
    EXPECT_LE(exported_at, after);
  }
  const json a = json::parse(*first), b = json::parse(*second);
  // Store and seed are the same for both exports, so a differing nonce shows that each export
  // picks a new one. Reusing a nonce with the same key would undermine the encryption.
  EXPECT_NE(a["nonce"], b["nonce"]);
  EXPECT_NE(a["ciphertext"], b["ciphertext"]);
}

TEST_F(Backup, RoundTripIntoAFreshStore) {
  ASSERT_TRUE(store_->pin_server("mail.example.org", 1961, filled(1)));
  ASSERT_TRUE(store_->pin_server("mx.example.net", 7000, filled(2)));
  ASSERT_TRUE(store_->save_contact("bob@mail.example.org", filled(3), false));
  ASSERT_TRUE(store_->save_contact("carol@mx.example.net:7000", filled(4), true));
  ASSERT_TRUE(store_->save_history("bob@mail.example.org", filled(5), 1700000000000));
  ASSERT_TRUE(store_->save_history("bob@mail.example.org", filled(6), 1700000001000));
  ASSERT_TRUE(store_->accept("bob@mail.example.org", filled(3)));
  // A request older than both inbox rows still comes after them: tier first, then time.
  ASSERT_TRUE(store_->store_inbox(numbered(1), text_bytes("main one"), 200, 0, false));
  ASSERT_TRUE(store_->store_inbox(numbered(2), text_bytes("main two"), 300, 0, true));
  ASSERT_TRUE(store_->store_inbox(numbered(3), text_bytes("a request"), 100, 1, true));
  ASSERT_TRUE(store_->store_sent(numbered(4), "bob@mail.example.org", text_bytes("to bob"), 400));
  // An empty recipient is a legal value for a sent row and has to survive the round trip.
  ASSERT_TRUE(store_->store_sent(numbered(5), "", text_bytes("to nobody on record"), 500));

  const auto text = backup::export_text(*store_, vector_seed());
  ASSERT_TRUE(text) << text.error();
  const json bundle = json::parse(open_bundle(*text, vector_seed()));
  std::vector<int> tiers;
  for (const json& row : bundle["inbox"]) {
    tiers.push_back(row["tier"].get<int>());
  }
  EXPECT_EQ(tiers, (std::vector<int>{0, 0, 1}));
  // dump() on the parsed object writes compact text with its names sorted, so this checks names
  // and values but not the order in which the export wrote them. That order is pinned by the
  // vector test.
  EXPECT_EQ(bundle["contacts"]["carol@mx.example.net:7000"].dump(),
            R"({"key":")" + crypto::b32(filled(4)) + R"(","verified":true})");
  // The pin on port 1961 is written as the bare host, while port 7000 stays in the name.
  EXPECT_EQ(bundle["servers"].dump(), R"({"mail.example.org":")" + crypto::b32(filled(1)) +
                                          R"(","mx.example.net:7000":")" + crypto::b32(filled(2)) + R"("})");

  auto [fresh, raw] = other("fresh.db");
  // Three inbox rows and two sent rows make 5 messages. The two history entries do not appear in
  // the summary.
  EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), *text)),
            "5 messages, 2 contacts (0 conflicted), 2 server keys (0 conflicted), 0 malformed");
  EXPECT_EQ(rows_in(*raw), rows_in(raw_));
  // The source store accepted an address, but acceptance is not part of a backup and must be
  // decided again in the new store.
  EXPECT_EQ(raw->one("SELECT count(*) FROM accepted"), "0");
  EXPECT_EQ(store_test::ok(fresh->server_pin("mx.example.net", 7000)), std::optional<Key32>(filled(2)));
  // Importing again is harmless: equal pins, contacts and messages count neither as new nor as
  // conflicted. The next line shows the same for the store the backup came from.
  EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), *text)), kNothing);
  EXPECT_EQ(summary_text(backup::import_text(*store_, vector_seed(), *text)), kNothing);
  EXPECT_EQ(rows_in(*raw), rows_in(raw_));
}

TEST_F(Backup, TextsThatDoNotDecrypt) {
  ASSERT_TRUE(store_->store_sent(numbered(1), "bob@example.org", text_bytes("hello"), 1));
  const auto text = backup::export_text(*store_, vector_seed());
  const auto other_text = backup::export_text(*store_, vector_seed());
  ASSERT_TRUE(text && other_text);
  const json container = json::parse(*text);
  const Bytes nonce = *crypto::unb64(container["nonce"].get<std::string>());
  const Bytes ciphertext = *crypto::unb64(container["ciphertext"].get<std::string>());
  // Builds a container from raw bytes, so nonce and ciphertext can be changed one at a time. The
  // time is a fixed one and not that of the export; the last import of this test still opens such
  // a container.
  auto with = [&](const Bytes& n, const Bytes& c) {
    return container_text({{"brolkExport", "2"},
                           {"exportedAt", "1700007200000"},
                           {"nonce", quoted(crypto::b64(n))},
                           {"ciphertext", quoted(crypto::b64(c))}});
  };
  // The bytes are taken by value, which leaves the originals intact for the next case. at() throws
  // for a position outside the data, where plain indexing would write past it.
  auto changed = [](Bytes bytes, size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
  };
  // Flips the lowest bit of the last byte, the smallest possible change to a seed.
  Key32 near_seed = vectors::key(vectors::load(kFile, "master_seed").get<std::string>());
  near_seed[31] ^= 0x01;
  struct Case {
    std::string name;
    std::string text;
    Secret32 seed;
  };
  // Every text here is a well-formed container with valid base64, so the reader gets as far as
  // decryption. That includes nonces of the wrong length, which count as undecryptable and not as
  // a bad container. The tag takes the last 16 bytes of the ciphertext: the last byte is part of
  // it, and 15 bytes cannot even hold a tag.
  const std::vector<Case> cases = {
      {"another seed", *text, Secret32(filled(0))},
      {"a seed one bit away", *text, Secret32(near_seed)},
      {"first ciphertext byte changed", with(nonce, changed(ciphertext, 0)), vector_seed()},
      {"a middle ciphertext byte changed", with(nonce, changed(ciphertext, ciphertext.size() / 2)), vector_seed()},
      {"a tag byte changed", with(nonce, changed(ciphertext, ciphertext.size() - 1)), vector_seed()},
      {"a nonce byte changed", with(changed(nonce, 5), ciphertext), vector_seed()},
      {"the nonce of another export",
       with(*crypto::unb64(json::parse(*other_text)["nonce"].get<std::string>()), ciphertext), vector_seed()},
      {"ciphertext one byte short", with(nonce, Bytes(ciphertext.begin(), ciphertext.end() - 1)), vector_seed()},
      {"ciphertext shorter than a tag", with(nonce, Bytes(ciphertext.begin(), ciphertext.begin() + 15)), vector_seed()},
      {"empty ciphertext", with(nonce, {}), vector_seed()},
      {"nonce of 11 bytes", with(Bytes(nonce.begin(), nonce.end() - 1), ciphertext), vector_seed()},
      {"nonce of 13 bytes",
       with(
           [&] {
             Bytes n = nonce;
             n.push_back(0);
             return n;
           }(),
           ciphertext),
       vector_seed()},
      {"empty nonce", with({}, ciphertext), vector_seed()},
  };
  auto [fresh, raw] = other("fresh.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(backup::import_text(*fresh, c.seed, c.text)), kCouldntDecrypt);
  }
  EXPECT_THAT(rows_in(*raw), ::testing::IsEmpty());
  // The control case: the untouched nonce and ciphertext go in through the same helper and import.
  // This shows that the changes caused the refusals above, and that those refusals left the store
  // usable.
  EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), with(nonce, ciphertext))),
            "1 messages, 0 contacts (0 conflicted), 0 server keys (0 conflicted), 0 malformed");
}

// Works on a copy, so one good list serves every case. A name that is not present changes nothing,
// and the case would then import successfully and fail its expectation.
Members with(Members members, const std::string& name, const std::string& value) {
  for (auto& member : members) {
    if (member.first == name) {
      member.second = value;
    }
  }
  return members;
}

Members without(Members members, const std::string& name) {
  // Removes every member of that name, not just the first.
  std::erase_if(members, [&](const auto& member) { return member.first == name; });
  return members;
}

// Appends without looking for an existing name. This is how a case gives a member twice, something
// a JSON object type could not hold.
Members plus(Members members, const std::string& name, const std::string& value) {
  members.emplace_back(name, value);
  return members;
}

TEST_F(Backup, ContainersThatAreNotExports) {
  const Members good = sealed_members(bundle(), vector_seed());
  const std::string good_text = container_text(good);
  const std::string ciphertext = good[3].second;
  // Cuts the quoted text at its first "=" and puts the closing quote back, so "AAA=" would become
  // "AAA" and still be a valid JSON string.
  const std::string unpadded = ciphertext.substr(0, ciphertext.find('=')) + "\"";
  ASSERT_NE(unpadded, ciphertext);
  struct Case {
    std::string name;
    std::string text;
  };
  // The version must be the integer 2 as written: 2.0 and 2e0 have the same value but are refused.
  // Times must fit signed 64 bits, and the two cases lie one step outside either end. A repeated
  // name is refused even with an equal value, and even inside a member the reader otherwise
  // ignores. For the NUL case, the first 5 characters are the brace, the newline, two blanks and a
  // quote, so the NUL lands inside the first name. The 100000 open brackets must end in an error
  // and not exhaust the stack.
  const std::vector<Case> cases = {
      {"version 1", container_text(with(good, "brolkExport", "1"))},
      {"version 3", container_text(with(good, "brolkExport", "3"))},
      {"version 258, which wraps to 2 in 8 bits", container_text(with(good, "brolkExport", "258"))},
      {"version -2", container_text(with(good, "brolkExport", "-2"))},
      {"version 2.0", container_text(with(good, "brolkExport", "2.0"))},
      {"version 2e0", container_text(with(good, "brolkExport", "2e0"))},
      {"version as a string", container_text(with(good, "brolkExport", "\"2\""))},
      {"version true", container_text(with(good, "brolkExport", "true"))},
      {"version null", container_text(with(good, "brolkExport", "null"))},
      {"time as a string", container_text(with(good, "exportedAt", "\"1700007200000\""))},
      {"time with a fraction", container_text(with(good, "exportedAt", "1700007200000.5"))},
      {"time past 64-bit signed", container_text(with(good, "exportedAt", "9223372036854775808"))},
      {"time below 64-bit signed", container_text(with(good, "exportedAt", "-9223372036854775809"))},
      {"nonce as a number", container_text(with(good, "nonce", "12"))},
      {"ciphertext null", container_text(with(good, "ciphertext", "null"))},
      {"ciphertext as an array", container_text(with(good, "ciphertext", "[" + ciphertext + "]"))},
      {"nonce not base64", container_text(with(good, "nonce", "\"!!!!!!!!!!!!!!!!\""))},
      {"nonce in the URL-safe alphabet", container_text(with(good, "nonce", "\"____________----\""))},
      {"ciphertext without its padding", container_text(with(good, "ciphertext", unpadded))},
      {"ciphertext with a blank inside", container_text(with(good, "ciphertext", "\"AAAA AAAA\""))},
      {"version missing", container_text(without(good, "brolkExport"))},
      {"time missing", container_text(without(good, "exportedAt"))},
      {"nonce missing", container_text(without(good, "nonce"))},
      {"ciphertext missing", container_text(without(good, "ciphertext"))},
      {"time given twice", container_text(plus(good, "exportedAt", "1"))},
      {"ciphertext given twice", container_text(plus(good, "ciphertext", ciphertext))},
      {"a member twice inside an unknown member", container_text(plus(good, "note", R"({"a":1,"a":1})"))},
      {"an unknown member that is not UTF-8", container_text(plus(good, "note", "\"\xff\""))},
      {"empty", ""},
      {"blanks", " \n "},
      {"not JSON", "brolk backup"},
      {"an empty object", "{}"},
      {"an array", "[" + good_text + "]"},
      {"a number", "2"},
      {"null", "null"},
      {"cut short", good_text.substr(0, good_text.size() - 1)},
      {"trailing text", good_text + "x"},
      {"a second object", good_text + "{}"},
      {"a comment", "// backup\n" + good_text},
      {"a trailing comma", good_text.substr(0, good_text.size() - 2) + ",\n}"},
      {"a NUL inside", good_text.substr(0, 5) + std::string(1, '\0') + good_text.substr(5)},
      {"deep nesting", std::string(100000, '[')},
  };
  auto [fresh, raw] = other("fresh.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(backup::import_text(*fresh, vector_seed(), c.text)), kNotAnExport);
  }
  EXPECT_THAT(rows_in(*raw), ::testing::IsEmpty());
  // The same members without a change import into the same store, so each refusal above is due to
  // the one thing its case altered.
  EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), good_text)), kBaseSummary);
}

TEST_F(Backup, ContainersThatStillRead) {
  const Members good = sealed_members(bundle(), vector_seed());
  // Writes the members without any blanks or newlines. A length above 1 means something already
  // follows the opening brace, so a comma is due.
  auto compact = [](const Members& members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
      out += (out.size() > 1 ? "," : "") + quoted(name) + ":" + value;
    }
    return out + "}";
  };
  struct Case {
    std::string name;
    std::string text;
  };
  // Member order, blanks and unknown names do not matter. The times are the two inclusive ends of
  // the signed 64-bit range, the neighbours of the values refused in the test above. "-0" still
  // counts as an integer.
  const std::vector<Case> cases = {
      {"as written", container_text(good)},
      {"unknown members", container_text(plus(plus(good, "note", R"({"deep":[1,2,{"x":null}]})"), "v", "3"))},
      {"members in another order", container_text({good[3], good[2], good[1], good[0]})},
      {"compact", compact(good)},
      {"carriage returns and tabs", "\t\r\n" + container_text(good) + "\r\n"},
      {"a negative time", container_text(with(good, "exportedAt", "-1"))},
      {"the largest time", container_text(with(good, "exportedAt", "9223372036854775807"))},
      {"the smallest time", container_text(with(good, "exportedAt", "-9223372036854775808"))},
      {"a time of minus zero", container_text(with(good, "exportedAt", "-0"))},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for every case, because the expected summary counts new rows; in a shared store
    // the second case would report nothing imported.
    auto [fresh, raw] = other("fresh-" + std::to_string(n++) + ".db");
    EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), c.text)), kBaseSummary);
  }
}

TEST_F(Backup, BundlesThatAreNotExports) {
  // The text stops right where the tier value belongs, and the next constant closes the row, so a
  // case can put any literal in between.
  const std::string tier = R"({"id":"$I1","receivedAt":1,"envelope":"AQID","tier":)";
  const std::string kept = R"(,"keptOnServer":false})";
  const std::string contact = R"("bob@example.org":)";
  struct Case {
    std::string name;
    std::string bundle;
  };
  // These bundles have the wrong structure: a required member missing, given twice or of the wrong
  // type, or a number outside its range. One such spot refuses the whole bundle, whereas a
  // well-typed text with bad contents costs just its own entry. Tier must fit 0 to 255, so 256 is
  // refused here while 255 is read. A contact's history may be absent, but null is not accepted in
  // its place.
  const std::vector<Case> cases = {
      {"not JSON", "servers"},
      {"empty", ""},
      {"an array", "[" + bundle() + "]"},
      {"an empty object", "{}"},
      {"servers missing", fill(R"({"contacts":{},"inbox":[],"sent":[]})")},
      {"contacts missing", fill(R"({"servers":{},"inbox":[],"sent":[]})")},
      {"inbox missing", fill(R"({"servers":{},"contacts":{},"sent":[]})")},
      {"sent missing", fill(R"({"servers":{},"contacts":{},"inbox":[]})")},
      {"inbox given twice", fill(R"({"servers":{},"contacts":{},"inbox":[],"inbox":[],"sent":[]})")},
      {"servers as an array", fill(R"({"servers":[],"contacts":{},"inbox":[],"sent":[]})")},
      {"contacts as an array", fill(R"({"servers":{},"contacts":[],"inbox":[],"sent":[]})")},
      {"inbox as an object", fill(R"({"servers":{},"contacts":{},"inbox":{},"sent":[]})")},
      {"sent null", fill(R"({"servers":{},"contacts":{},"inbox":[],"sent":null})")},
      {"trailing text", bundle() + "x"},
      {"a server given twice", bundle(kServers + "," + kServers)},
      {"a server key as a number", bundle(R"("mail.example.org":7)")},
      {"a server key null", bundle(R"("mail.example.org":null)")},
      {"a contact given twice", bundle(kServers, kContacts + "," + kContacts)},
      {"a contact as a string", bundle(kServers, contact + R"("$K2")")},
      {"a contact without key", bundle(kServers, contact + R"({"verified":false})")},
      {"a contact without verified", bundle(kServers, contact + R"({"key":"$K2"})")},
      {"verified as a string", bundle(kServers, contact + R"({"key":"$K2","verified":"false"})")},
      {"verified as a number", bundle(kServers, contact + R"({"key":"$K2","verified":0})")},
      {"a contact's key given twice", bundle(kServers, contact + R"({"key":"$K2","key":"$K2","verified":false})")},
      {"a contact key as a number", bundle(kServers, contact + R"({"key":2,"verified":false})")},
      {"history null", bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":null})")},
      {"history an object", bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":{}})")},
      {"a history entry as a string",
       bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":["$K3"]})")},
      {"a history entry without until",
       bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":[{"key":"$K3"}]})")},
      {"a history entry without key",
       bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":[{"until":1}]})")},
      {"until as a string",
       bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":[{"key":"$K3","until":"1"}]})")},
      {"until with a fraction",
       bundle(kServers, contact + R"({"key":"$K2","verified":false,"history":[{"key":"$K3","until":1.0}]})")},
      {"until past 64-bit signed",
       bundle(kServers,
              contact + R"({"key":"$K2","verified":false,"history":[{"key":"$K3","until":9223372036854775808}]})")},
      {"an inbox row as a string", bundle(kServers, kContacts, R"("$I1")")},
      {"an inbox row without id",
       bundle(kServers, kContacts, R"({"receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":false})")},
      {"an inbox row without keptOnServer", bundle(kServers, kContacts, tier + "0}")},
      {"an inbox row's id given twice",
       bundle(kServers, kContacts,
              R"({"id":"$I1","id":"$I1","receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":false})")},
      {"tier 256", bundle(kServers, kContacts, tier + "256" + kept)},
      {"tier -1", bundle(kServers, kContacts, tier + "-1" + kept)},
      {"tier 1.0", bundle(kServers, kContacts, tier + "1.0" + kept)},
      {"tier as a string", bundle(kServers, kContacts, tier + "\"1\"" + kept)},
      {"tier null", bundle(kServers, kContacts, tier + "null" + kept)},
      {"keptOnServer as a number",
       bundle(kServers, kContacts, R"({"id":"$I1","receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":1})")},
      {"receivedAt as a string",
       bundle(kServers, kContacts, R"({"id":"$I1","receivedAt":"1","envelope":"AQID","tier":0,"keptOnServer":false})")},
      {"an id as a number",
       bundle(kServers, kContacts, R"({"id":1,"receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":false})")},
      {"an envelope null",
       bundle(kServers, kContacts, R"({"id":"$I1","receivedAt":1,"envelope":null,"tier":0,"keptOnServer":false})")},
      {"a sent row without recipient",
       bundle(kServers, kContacts, kInbox, R"({"id":"$I2","sentAt":2,"envelope":"AQID"})")},
      {"a recipient null",
       bundle(kServers, kContacts, kInbox, R"({"id":"$I2","recipient":null,"sentAt":2,"envelope":"AQID"})")},
      {"sentAt with an exponent",
       bundle(kServers, kContacts, kInbox, R"({"id":"$I2","recipient":"","sentAt":2e3,"envelope":"AQID"})")},
      {"a member twice in an unknown member",
       fill(R"({"servers":{},"contacts":{},"inbox":[],"sent":[],"x":{"a":1,"a":2}})")},
  };
  auto [fresh, raw] = other("fresh.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(backup::import_text(*fresh, vector_seed(), sealed_text(c.bundle, vector_seed()))),
              kNotAnExport);
  }
  // Several cases have sound servers and contacts and go wrong in the sent rows, the last section.
  // That no row exists afterwards shows the bundle is read to its end before the first write.
  EXPECT_THAT(rows_in(*raw), ::testing::IsEmpty());
}

TEST_F(Backup, BundlesThatStillRead) {
  struct Case {
    std::string name;
    std::string bundle;
  };
  // Unknown members are skipped at every level, from the bundle itself down to a single row, which
  // leaves room for additional fields. The times are the two ends of the signed 64-bit range, and
  // both are legal.
  const std::vector<Case> cases = {
      {"as written", bundle()},
      {"unknown members everywhere",
       fill(R"({"v":2,"servers":{"mail.example.org":"$K1"},"contacts":{"bob@example.org":{"key":"$K2","seen":1,)"
            R"("verified":false}},"inbox":[{"id":"$I1","receivedAt":1,"envelope":"AQID","tier":0,)"
            R"("keptOnServer":false,"x":{"y":[]}}],"sent":[{"id":"$I2","recipient":"bob@example.org","sentAt":2,)"
            R"("envelope":"AQID","x":null}],"more":[1,2.5,"three"]})")},
      {"members in another order",
       fill(R"({"sent":[{"envelope":"AQID","sentAt":2,"recipient":"bob@example.org","id":"$I2"}],)"
            R"("inbox":[{"keptOnServer":false,"tier":0,"envelope":"AQID","receivedAt":1,"id":"$I1"}],)"
            R"("contacts":{"bob@example.org":{"verified":false,"key":"$K2"}},"servers":{"mail.example.org":"$K1"}})")},
      {"pretty", json::parse(bundle()).dump(4)},
      {"an empty history", bundle(kServers, R"("bob@example.org":{"key":"$K2","verified":false,"history":[]})")},
      {"extreme times",
       bundle(kServers, kContacts,
              R"({"id":"$I1","receivedAt":-9223372036854775808,"envelope":"AQID","tier":0,"keptOnServer":false})",
              R"({"id":"$I2","recipient":"bob@example.org","sentAt":9223372036854775807,"envelope":"AQID"})")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [fresh, raw] = other("fresh-" + std::to_string(n++) + ".db");
    EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), sealed_text(c.bundle, vector_seed()))),
              kBaseSummary);
  }
}

TEST_F(Backup, MalformedEntriesAreCountedAndTheRestMerges) {
  // A sound row with an id of its own, used in the last case to show that a good row after a bad
  // one is still merged.
  const std::string row = R"({"id":"$I9","receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":false})";
  // This helper and the two below each leave open just the part under test, so an entry counted as
  // malformed can be traced to that one value.
  auto inbox_with_id = [&](const std::string& id) {
    return R"({"id":")" + id + R"(","receivedAt":1,"envelope":"AQID","tier":0,"keptOnServer":false})";
  };
  auto inbox_with_envelope = [&](const std::string& envelope) {
    return R"({"id":"$I9","receivedAt":1,"envelope":")" + envelope + R"(","tier":0,"keptOnServer":false})";
  };
  auto sent_with = [&](const std::string& id, const std::string& envelope) {
    return R"({"id":")" + id + R"(","recipient":"","sentAt":1,"envelope":")" + envelope + R"("})";
  };
  // The base summary with one malformed entry: the bad entry is skipped and the four good ones are
  // still imported.
  const std::string one = "2 messages, 1 contacts (0 conflicted), 1 server keys (0 conflicted), 1 malformed";
  struct Case {
    std::string name;
    std::string bundle;
    std::string summary;
  };
  // The values here have the right JSON type but unusable contents. A bad history key does not
  // take its contact along, hence 2 contacts in that case. In the last case the server key, the
  // inbox id, the contact key and that contact's history key are bad, which makes 4 malformed, and
  // rows $I1, $I9, $I2 and $I8 make 4 messages. "AQ==" is one byte with its padding and therefore
  // valid.
  const std::vector<Case> cases = {
      {"an inbox id of 63 digits", bundle(kServers, kContacts, kInbox + "," + inbox_with_id("$SHORTID")), one},
      {"an inbox id of 65 digits", bundle(kServers, kContacts, kInbox + "," + inbox_with_id("$LONGID")), one},
      {"an inbox id with a non-hexadecimal digit", bundle(kServers, kContacts, kInbox + "," + inbox_with_id("$BADID")),
       one},
      {"an empty inbox id", bundle(kServers, kContacts, kInbox + "," + inbox_with_id("")), one},
      {"an inbox id with a blank", bundle(kServers, kContacts, kInbox + "," + inbox_with_id(" $I9")), one},
      {"an empty envelope", bundle(kServers, kContacts, kInbox + "," + inbox_with_envelope("")), one},
      {"an envelope that is not base64", bundle(kServers, kContacts, kInbox + "," + inbox_with_envelope("!!!!")), one},
      {"an envelope without its padding", bundle(kServers, kContacts, kInbox + "," + inbox_with_envelope("AQI")), one},
      {"a sent id of 63 digits", bundle(kServers, kContacts, kInbox, kSent + "," + sent_with("$SHORTID", "AQID")), one},
      {"a sent row with an empty envelope", bundle(kServers, kContacts, kInbox, kSent + "," + sent_with("$I9", "")),
       one},
      {"a server key that is not base32", bundle(kServers + R"(,"mx.example.net":"not base32!")"), one},
      {"a server key of 31 bytes", bundle(kServers + R"(,"mx.example.net":"$SHORTKEY")"), one},
      {"a server key of 33 bytes", bundle(kServers + R"(,"mx.example.net":"$LONGKEY")"), one},
      {"a contact key that is not base32",
       bundle(kServers, kContacts + R"(,"dave@example.org":{"key":"x","verified":true})"), one},
      {"a contact key of 31 bytes",
       bundle(kServers, kContacts + R"(,"dave@example.org":{"key":"$SHORTKEY","verified":true})"), one},
      {"a history key of 33 bytes",
       bundle(
           kServers,
           kContacts + R"(,"dave@example.org":{"key":"$K3","verified":true,"history":[{"key":"$LONGKEY","until":1}]})"),
       "2 messages, 2 contacts (0 conflicted), 1 server keys (0 conflicted), 1 malformed"},
      {"one of each",
       bundle(kServers + R"(,"mx.example.net":"$SHORTKEY")",
              kContacts + R"(,"dave@example.org":{"key":"","verified":true,"history":[{"key":"","until":1}]})",
              kInbox + "," + inbox_with_id("$BADID") + "," + row, kSent + "," + sent_with("$I8", "AQ==")),
       "4 messages, 1 contacts (0 conflicted), 1 server keys (0 conflicted), 4 malformed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [fresh, raw] = other("fresh-" + std::to_string(n++) + ".db");
    EXPECT_EQ(summary_text(backup::import_text(*fresh, vector_seed(), sealed_text(c.bundle, vector_seed()))),
              c.summary);
    // The good contact and the good inbox row must be stored with their own values, whatever bad
    // entry stands next to them.
    EXPECT_EQ(raw->one("SELECT lower(hex(identity)) FROM contacts WHERE address = 'bob@example.org'"),
              crypto::hex(filled(2)));
    // The last case stores a second row with the same time, so the order by id decides that the
    // row numbered 1 comes first.
    EXPECT_EQ(raw->one("SELECT lower(hex(id)) FROM inbox WHERE received_at = 1 ORDER BY id"), crypto::hex(numbered(1)));
  }
}

TEST_F(Backup, TierFromTheRow) {
  // Left is the tier in the bundle, right the one stored. 1 is kept, and the higher numbers are
  // stored as 0 instead of being refused, up to 255, the largest that is read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"}, {"1", "1"}, {"2", "0"}, {"5", "0"}, {"255", "0"},
  };
  int n = 0;
  for (const auto& [tier, stored] : cases) {
    SCOPED_TRACE("tier " + tier);
    auto [fresh, raw] = other("fresh-" + std::to_string(n++) + ".db");
    const std::string row =
        R"({"id":"$I1","receivedAt":1,"envelope":"AQID","tier":)" + tier + R"(,"keptOnServer":true})";
    EXPECT_EQ(
        summary_text(backup::import_text(*fresh, vector_seed(), sealed_text(bundle("", "", row, ""), vector_seed()))),
        "1 messages, 0 contacts (0 conflicted), 0 server keys (0 conflicted), 0 malformed");
    EXPECT_EQ(raw->one("SELECT tier || ' ' || kept FROM inbox"), stored + " 1");
    // Also checked through the store's own listing: the row shows up among the requests when its
    // tier is 1 and is absent for the others.
    const auto requests = fresh->mail("requests");
    ASSERT_TRUE(requests);
    EXPECT_EQ(requests->size(), stored == "1" ? 1u : 0u);
  }
}

TEST_F(Backup, ServerKeyTexts) {
  struct Case {
    std::string key;
    std::string host;
    uint16_t port;
    std::string row;  // the host text the store keeps
  };
  // What follows the last colon is a port if it is digits with at most one plus sign in front and
  // no more than 65535. Otherwise the whole text is the host and the port is 1961, so
  // "mail.example.org:65536" is kept as a host name. Leading zeros vanish, "007000" being 7000. An
  // explicit 1961 is dropped from the stored text, port 0 is kept, and ":7000" has an empty host.
  const std::vector<Case> cases = {
      {"mail.example.org", "mail.example.org", 1961, "mail.example.org"},
      {"mail.example.org:7000", "mail.example.org", 7000, "mail.example.org:7000"},
      {"mail.example.org:1961", "mail.example.org", 1961, "mail.example.org"},
      {"mail.example.org:+7000", "mail.example.org", 7000, "mail.example.org:7000"},
      {"mail.example.org:007000", "mail.example.org", 7000, "mail.example.org:7000"},
      {"mail.example.org:0", "mail.example.org", 0, "mail.example.org:0"},
      {"mail.example.org:65535", "mail.example.org", 65535, "mail.example.org:65535"},
      {"mail.example.org:65536", "mail.example.org:65536", 1961, "mail.example.org:65536"},
      {"mail.example.org:99999999999999999999", "mail.example.org:99999999999999999999", 1961,
       "mail.example.org:99999999999999999999"},
      {"mail.example.org:", "mail.example.org:", 1961, "mail.example.org:"},
      {"mail.example.org:+", "mail.example.org:+", 1961, "mail.example.org:+"},
      {"mail.example.org:-7000", "mail.example.org:-7000", 1961, "mail.example.org:-7000"},
      {"mail.example.org:++7000", "mail.example.org:++7000", 1961, "mail.example.org:++7000"},
      {"mail.example.org:70 00", "mail.example.org:70 00", 1961, "mail.example.org:70 00"},
      {"a:b:7000", "a:b", 7000, "a:b:7000"},
      {"[::1]:7000", "[::1]", 7000, "[::1]:7000"},
      {":7000", "", 7000, ":7000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto [fresh, raw] = other("fresh-" + std::to_string(n++) + ".db");
    const std::string servers = quoted(c.key) + R"(:"$K1")";
    EXPECT_EQ(summary_text(
                  backup::import_text(*fresh, vector_seed(), sealed_text(bundle(servers, "", "", ""), vector_seed()))),
              "0 messages, 0 contacts (0 conflicted), 1 server keys (0 conflicted), 0 malformed");
    EXPECT_EQ(raw->rows("SELECT host FROM servers"), std::vector<std::string>{c.row});
    // Looking up the pin by host and port shows that the text was split as intended; the stored
    // text alone cannot tell, as "a:b:7000" looks the same with and without a split.
    EXPECT_EQ(store_test::ok(fresh->server_pin(c.host, c.port)), std::optional<Key32>(filled(1)));
  }
}

TEST_F(Backup, ServersAndContactsMergeInKeyOrder) {
  // Both texts name the same pin; the one first in key order wins whatever the text's order.
  const std::string servers = R"("mail.example.org:1961":"$K2","mail.example.org":"$K1")";
  const std::string contacts = R"("zed@example.org":{"key":"$K3","verified":false},)"
                               R"("amy@example.org":{"key":"$K4","verified":false})";
  // "mail.example.org" sorts before "mail.example.org:1961" because it is the beginning of it. $K1
  // is therefore pinned first and counts as imported, and $K2 then meets an existing pin with
  // another key and counts as conflicted.
  EXPECT_EQ(summary_text(backup::import_text(*store_, vector_seed(),
                                             sealed_text(bundle(servers, contacts, "", ""), vector_seed()))),
            "0 messages, 2 contacts (0 conflicted), 1 server keys (1 conflicted), 0 malformed");
  EXPECT_EQ(store_test::ok(store_->server_pin("mail.example.org", 1961)), std::optional<Key32>(filled(1)));
}

TEST_F(Backup, WhatIsStoredIsNeverOverwritten) {
  // Each stored row meets a bundle entry with the same name or id. The pin and bob's key differ
  // from the bundle, carol's key is equal, and both messages share an id but not their contents.
  ASSERT_TRUE(store_->pin_server("mail.example.org", 1961, filled(7)));
  ASSERT_TRUE(store_->save_contact("bob@example.org", filled(8), true));
  ASSERT_TRUE(store_->save_contact("carol@example.org", filled(5), false));
  ASSERT_TRUE(store_->store_inbox(numbered(1), text_bytes("mine"), 50, 1, true));
  ASSERT_TRUE(store_->store_sent(numbered(2), "someone@example.org", text_bytes("mine too"), 60));
  // Bob's entry conflicts, yet its history still applies, including an entry for the very key that
  // is stored as his current one. Carol's key matches, and the verified flag from the bundle must
  // not raise her stored one.
  const std::string contacts =
      R"("bob@example.org":{"key":"$K2","verified":false,"history":[{"key":"$K3","until":5},{"key":"$K8","until":6}]},)"
      R"("carol@example.org":{"key":"$K5","verified":true,"history":[{"key":"$K6","until":7}]})";
  const auto before = rows_in(raw_);
  // The conflicts are bob and the mail server. Carol counts as neither new nor conflicted, and the
  // two messages are skipped without being counted, since a known id is not compared by content.
  EXPECT_EQ(
      summary_text(backup::import_text(*store_, vector_seed(), sealed_text(bundle(kServers, contacts), vector_seed()))),
      "0 messages, 0 contacts (1 conflicted), 0 server keys (1 conflicted), 0 malformed");
  auto expected = before;
  // The three history entries are the only change expected, so the rows from before must all be
  // found again unaltered.
  for (const auto& [address, key, until] : {std::tuple{"bob@example.org", 3, 5}, std::tuple{"bob@example.org", 8, 6},
                                            std::tuple{"carol@example.org", 6, 7}}) {
    expected.push_back(std::string("history ") + address + " " + crypto::hex(filled(static_cast<uint8_t>(key))) + " " +
                       std::to_string(until));
  }
  // rows_in returns sorted lines, so the list has to be sorted again after the additions.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows_in(raw_), expected);
}

TEST_F(Backup, AStoreFailureEndsTheImportAndKeepsWhatMerged) {
  ASSERT_TRUE(store_->save_contact("bob@example.org", filled(2), false));
  // The stored key is cut to 31 bytes behind the store's back, so the store reports an error when
  // the merge reaches this contact.
  raw_.exec("UPDATE contacts SET identity = randomblob(31)");
  const auto result = backup::import_text(*store_, vector_seed(), sealed_text(bundle(), vector_seed()));
  // The store's own error comes through unchanged and is not replaced by one of the two texts
  // about unreadable backups.
  EXPECT_EQ(error_text(result), "stored contact identity is not 32 bytes");
  // Servers are merged first, then contacts, then messages. The failure at the contact leaves the
  // new pin in place and the inbox untouched, so an import is not undone as a whole.
  EXPECT_EQ(raw_.rows("SELECT host FROM servers"), std::vector<std::string>{"mail.example.org"});
  EXPECT_EQ(raw_.one("SELECT count(*) FROM inbox"), "0");

  raw_.exec("DROP TABLE sent");
  // An export that cannot read one of its tables returns the storage error and no text, so nobody
  // is left with a partial backup.
  const auto text = backup::export_text(*store_, vector_seed());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is<errors::Storage>()) << text.error();
  EXPECT_THAT(text.error().text(), ::testing::HasSubstr("no such table: sent"));
}

TEST_F(Backup, TextsThatCannotBeWrittenFaithfully) {
  // The byte 0xFF never occurs in valid UTF-8, and it stands at index 3, behind b, o and b. The
  // export fails instead of replacing the byte, since a replacement would restore a different
  // recipient later.
  ASSERT_TRUE(store_->store_sent(numbered(1), "bob\xff@example.org", text_bytes("hello"), 1));
  const auto text = backup::export_text(*store_, vector_seed());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "export serialization failed: invalid UTF-8 byte at index 3: 0xFF");
  EXPECT_TRUE(text.error().is<errors::Other>());
}

TEST(BackupParts, InboxRow) {
  // The negative time has to pass through unchanged. The bytes 1, 2, 3 become "AQID" and the
  // single 250 becomes "+g==", which shows the standard alphabet and the padding at once.
  const Stored stored{numbered(0xabcdef01), {1, 2, 3, 250}, -5, std::nullopt, true};
  const std::string id = "00000000000000000000000000000000000000000000000000000000abcdef01";
  EXPECT_EQ(backup::inbox_row(stored, 0), (backup::InboxRow{id, -5, "AQID+g==", 0, true}));
  // The tier comes from the argument and not from the stored message: the same message gives two
  // rows that differ in nothing else.
  EXPECT_EQ(backup::inbox_row(stored, 1), (backup::InboxRow{id, -5, "AQID+g==", 1, true}));
}

TEST(BackupParts, Hex) {
  EXPECT_EQ(backup::hex(Bytes{}), "");
  EXPECT_EQ(backup::hex(Bytes{0x00, 0x9f, 0xff}), "009fff");
  // Both letter cases are read, while an odd length, blanks, a prefix or a sign are refused. Empty
  // text is valid and gives no bytes, which is different from a refusal. In the last entry the
  // explicit length of 4 keeps the NUL inside the string, and the literal is split so that the
  // following 0 does not become part of the escape.
  const std::vector<std::pair<std::string, std::optional<Bytes>>> cases = {
      {"", Bytes{}},
      {"009fff", Bytes{0x00, 0x9f, 0xff}},
      {"ABcd", Bytes{0xab, 0xcd}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {" 00", std::nullopt},
      {"00 ", std::nullopt},
      {"0x00", std::nullopt},
      {"-1", std::nullopt},
      {std::string("00\0"
                   "0",
                   4),
       std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(backup::unhex(text), bytes) << "\"" << text << "\"";
  }
}

TEST(BackupParts, SummaryText) {
  // Six different numbers reveal any mix-up of fields: servers and their conflicts come first in
  // the struct, then contacts and theirs, then messages and malformed entries, while the text
  // starts with the messages.
  EXPECT_EQ((backup::ImportSummary{1, 2, 3, 4, 5, 6}.text()),
            "5 messages, 3 contacts (4 conflicted), 1 server keys (2 conflicted), 6 malformed");
  EXPECT_EQ(backup::ImportSummary{}.text(), kNothing);
}

// Small deterministic generator, so a failing input can be found again from its step.
class Mutator {
 public:
  explicit Mutator(uint64_t seed) : state_(seed) {}

  // Applies one to three changes. It stops early once the text is empty, because there is no
  // position left to pick and next() must not be given a bound of 0.
  std::string mutate(std::string text) {
    const size_t steps = 1 + next(3);
    for (size_t i = 0; i < steps && !text.empty(); ++i) {
      const size_t at = next(text.size());
      // The changes are: overwrite a byte, erase up to 8, copy a piece of up to 16 to another
      // place, cut the text off, insert a token, or swap two bytes. Lengths that reach past the
      // end are clipped by std::string. A change may also leave the text as it was, for example a
      // swap of a position with itself.
      switch (next(6)) {
        case 0: text[at] = static_cast<char>(next(256)); break;
        case 1: text.erase(at, 1 + next(8)); break;
        case 2: text.insert(at, text.substr(next(text.size()), 1 + next(16))); break;
        case 3: text.resize(at); break;
        case 4: {
          // Pieces that strain a JSON reader: structure out of place, a number too large for a
          // double, an escaped NUL, half of a surrogate pair, broken UTF-8, and an integer one
          // below the signed 64-bit range.
          static const char* const tokens[] = {
              "{", "}",     "[",    "]",       "\"",      ",",    ":",        "-",
              "0", "1e999", "null", "\\u0000", "\\ud800", "\xff", "\xe2\x80", "-9223372036854775809"};
          text.insert(at, tokens[next(std::size(tokens))]);
          break;
        }
        default: std::swap(text[at], text[next(text.size())]); break;
      }
    }
    return text;
  }

 private:
  // A linear congruential generator whose arithmetic wraps at 64 bits by design. The low bits of
  // such a generator repeat quickly, so the upper 31 are used. The result lies between 0 and bound
  // - 1, and bound must not be 0.
  size_t next(size_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((state_ >> 33) % bound);
  }

  // Each draw moves this on, so an input depends on all draws before it. To reach the input of a
  // given step again, run the steps in front of it as well.
  uint64_t state_;
};

TEST_F(Backup, MutatedTextsNeverBreakImport) {
  const json file = vectors::load(kFile);
  fill_store(*store_, file["store"]);
  const auto before = rows_in(raw_);
  const std::string text = file["text"].get<std::string>();
  // Starting from the bundle that already holds malformed entries lets the mutations reach those
  // paths as well as the good ones.
  const std::string plain = file["malformed"]["bundle"].get<std::string>();
  // The counts at the end belong to this seed and this sequence of draws. Changing either gives
  // 600 other inputs, and the lower limits of 20 have to hold for those too.
  Mutator mutator(20240611);
  int imported = 0, unreadable = 0, undecryptable = 0;
  for (int step = 0; step < 600; ++step) {
    // Half the inputs are mutated containers; the other half mutated bundles sealed with the
    // right key, so that the bundle reader sees them too.
    const std::string input = step % 2 == 0 ? mutator.mutate(text) : sealed_text(mutator.mutate(plain), vector_seed());
    const auto result = backup::import_text(*store_, vector_seed(), input);
    if (result) {
      ++imported;
    } else {
      // A damaged text may end in one of the two known messages. Any other error, such as one from
      // storage, means that bad input got further than it should.
      EXPECT_THAT(result.error().text(), ::testing::AnyOf(kNotAnExport, kCouldntDecrypt)) << "step " << step;
      // The conditional picks one of the two counters, and the increment applies to the one
      // picked.
      ++(result.error().text() == kNotAnExport ? unreadable : undecryptable);
    }
  }
  // Every stage was reached: the container reader, the decryption and the merge.
  EXPECT_GT(imported, 20);
  EXPECT_GT(unreadable, 20);
  EXPECT_GT(undecryptable, 20);
  // All steps share one store, and mutated bundles may well add rows of their own. So the check is
  // not for equality: every row from the start must still be there unaltered.
  const auto after = rows_in(raw_);
  for (const std::string& row : before) {
    EXPECT_THAT(after, ::testing::Contains(row));
  }
}

}  // namespace
