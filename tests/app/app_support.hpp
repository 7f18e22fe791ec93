/*
 * Puts real files on disk first and lets Tessary::init read them, so a test's model gets its seed
 * and account from the folder and not from assigned fields. Person depends on the order: write the
 * seed, bind the address, let go of the store, then start the model. Mail is afterwards stored
 * through the model's own store, and reaches the lists only when a test applies a load. Whole
 * models are compared by turning each into text.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "account.hpp"
#include "crypto.hpp"
#include "message.hpp"
#include "model.hpp"
#include "sample_mail.hpp"
#include "store_test_files.hpp"
#include "temp_dir.hpp"

// A data folder per test and a model built from it the way the window builds it.
namespace app_test {

using app::Folder;
using app::Page;
using app::Tessary;
using test_support::TempDir;

// A file that cannot be opened reads as an empty string, just as an empty file does.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The file holds the bare 32 bytes with nothing around them; a key file of 31 or 33 bytes starts
// the model without a seed.
inline void write_seed(const TempDir& dir, const Secret32& seed) {
  write_text(dir.path() / "tessary.key", as_text(seed.view()));
}

inline Tessary open_model(const TempDir& dir) {
  auto started = Tessary::init(dir.path());
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The error is read
  // only when the expectation fails, which is when there is one.
  EXPECT_TRUE(started.has_value()) << started.error();
  // The first load that init may ask for is dropped here, so the snapshot starts absent.
  return started ? std::move(started->model) : Tessary{};
}

// A model with a seed and a bound account, on the mail page.
struct Person {
  // Declared before `m`, so the folder object outlives the model and the store the model uses
  // inside it.
  TempDir dir;
  Secret32 seed = crypto::random_secret();
  Tessary m;

  explicit Person(const std::string& address = "alice@mail.example") {
    write_seed(dir, seed);
    auto store = Store::open(dir.file("tessary.db"));
    EXPECT_TRUE(store.has_value());
    // Without a bound address the model would start on the sign-up page.
    EXPECT_TRUE((*store)->set_account(*Address::parse(address)));
    // Resets the pointer inside the result, not the result, so this handle is gone before the
    // model opens the same database.
    store->reset();
    m = open_model(dir);
  }

  Key32 public_key() const { return Account::create(seed, 0)->me().public_key(); }

  // Seals `body` from `from` (a stranger unless given) to this person and stores it; answers
  // the id in hex.
  std::string receive(const std::string& body, bool request = false, bool kept = true, int64_t at = 100,
                      const std::optional<Identity>& from = std::nullopt) {
    // Each call without `from` makes a new identity, so two such messages come from two different
    // senders.
    const Identity sender = from.value_or(Identity::from_seed(crypto::random_secret()));
    const Bytes envelope = test_support::sealed(sender, public_key(), body, static_cast<uint64_t>(at));
    const Key32 id = message::message_id(envelope);
    EXPECT_TRUE(m.store->store_inbox(id, envelope, at, request ? 1 : 0, kept));
    return crypto::hex(id);
  }
};

inline std::string page_name(Page page) {
  switch (page) {
    case Page::Onboard: return "Onboard";
    case Page::Signup: return "Signup";
    case Page::Mail: return "Mail";
    case Page::Settings: return "Settings";
  }
  // Reached only by a value that is none of the cases above.
  return "?";
}

// Every field a message could change, as text, so "nothing changed" is one comparison that
// names the difference when it fails. The seed is shown only as present or absent.
inline std::string describe(const Tessary& m) {
  std::ostringstream out;
  // Present text is quoted, so the text none and an absent value print differently.
  const auto opt = [](const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "none"; };
  out << "timeout " << m.timeout_text << "/" << m.timeout << "\n";
  out << "check " << m.check_minutes << " due " << m.fetch_due << " notify " << m.notify_inbox << m.notify_requests
      << " search " << opt(m.search) << " show when idle "
      << (m.show_when_idle ? static_cast<int>(*m.show_when_idle) : -1) << "\n";
  out << "onboard " << m.onboard.seed_input.size() << " " << m.onboard.seed_text.size() << " " << int(m.onboard.step)
      << "\n";
  out << "signup " << m.signup.user << "|" << m.signup.host << "|" << m.signup.invite << "|" << m.signup.key << "|"
      << m.signup.seed_confirmed << "\n";
  for (const auto& list : m.lists) {
    out << "list";
    for (const auto& row : list) {
      // Ids shorter than eight characters, such as "held", print whole; a star marks an unread
      // row.
      out << " " << row.id.str().substr(0, 8) << (row.unread ? "*" : "");
    }
    out << "\n";
  }
  for (const auto& draft : m.drafts) {
    out << "draft " << draft.id << " " << draft.to << "|" << draft.subject << "|" << draft.body << "\n";
  }
  for (const auto& draft : m.held_drafts) {
    out << "held draft " << draft.id << " " << draft.to << "|" << draft.subject << "|" << draft.body << "\n";
  }
  out << "import " << m.import_body << " contact_import " << m.contact_import << "\n";
  out << "status " << opt(m.status) << (m.status_is_error ? " error" : "") << " busy " << opt(m.busy) << "\n";
  out << "contact " << opt(m.contact) << " own " << m.own_selected << "\n";
  if (m.compose) {
    out << "compose " << m.compose->to << "|" << m.compose->subject << "|" << m.compose->body << "|"
        << m.compose->in_reply_to.value_or("-") << "|draft " << m.compose->draft_id.value_or("-");
    for (const auto& header : m.compose->headers) {
      out << "|" << header;
    }
    out << "\n";
  }
  out << "snapshot " << m.snapshot.has_value() << " pin_offer " << m.pin_offer.has_value() << " export "
      << opt(m.export_text) << " chooser " << m.export_chooser << "\n";
  out << "opened " << (m.opened ? m.opened->second.id : "none") << " dialog "
      << (m.dialog ? std::to_string(m.dialog->index()) : "none") << "\n";
  // Prints the flag's value and not which flag it is, so two models with separate flags can still
  // compare equal.
  out << "cancel " << m.cancel->load() << " seed " << m.seed.has_value() << " page " << page_name(m.page) << " folder "
      << int(m.folder) << " fresh " << m.compose_fresh << " edits " << m.compose_edits << "\n";
  out << "read";
  for (const auto& id : m.read.ids) {
    out << " " << id.str().substr(0, 8);
  }
  out << "\n";
  return out.str();
}

}  // namespace app_test
