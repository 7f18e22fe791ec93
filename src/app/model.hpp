#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "address.hpp"
#include "bytes.hpp"
#include "mail_index.hpp"
#include "mail_rows.hpp"
#include "messages.hpp"
#include "operations.hpp"
#include "parts.hpp"
#include "search_hits.hpp"
#include "store.hpp"

namespace app {

// What the model needs from the desktop; the window provides it, tests provide their own.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // False when there is no display to hold a clipboard.
  virtual bool set_clipboard(const std::string& text) = 0;
  // Whether the user is looking at the window: new mail is announced only when not.
  virtual bool window_active() const { return true; }
  virtual void notify(const Notice& notice) { (void)notice; }
};

// What a running operation takes from the model when it starts; it never sees the model.
struct OpContext {
  std::shared_ptr<Store> store;
  Secret32 seed;  // all zero without a seed
  uint64_t timeout = 30;
  std::shared_ptr<ops::MailIndex> mail_index = nullptr;  // none: the lists are read whole
  // The search the window waits for; a search of an older turn stops.
  std::shared_ptr<const std::atomic<uint64_t>> search_turn = nullptr;
};

using Ops = std::vector<PendingOp>;

struct Started;

// How many envelopes not seen before one reload of the lists may open (each costs a signature
// check and a key exchange): the first screen of a big mailbox comes quickly, each fill-in
// round stays short, and a fetch tick on the window thread stays within a few frames.
inline constexpr size_t FIRST_LOAD_OPENS = 500;
inline constexpr size_t FILL_OPENS = 20000;
// More in a big mailbox: every round also walks each stored message once and hands the window
// lists of all of them, about 0.6 s at 1,000,000, fifty times over in rounds of 20,000. Twenty
// rounds save most of that, while a round, which a search or a fetch meanwhile waits for,
// stays at a few seconds on two cores.
inline constexpr size_t FILL_ROUNDS = 20;
inline size_t fill_opens(size_t stored) { return std::max(FILL_OPENS, stored / FILL_ROUNDS); }
inline constexpr size_t TICK_OPENS = 300;
// How many rows' words one fill-in round adds to the index file's search index: about a tenth
// of a second of work, which is as long as a search may wait for the round to end.
inline constexpr size_t WORDS_PER_FILL = 250;

// How long the composer rests after a change before the window saves it as a draft.
inline constexpr std::chrono::milliseconds AUTOSAVE_DELAY = std::chrono::seconds(3);

// The application model: everything the window shows and everything typed but not yet acted
// on. It lives on the window thread; only `handle` and `apply` change it.
struct Tessary {
  std::filesystem::path dir;
  ReadMarks read;
  std::string timeout_text = "30";
  uint64_t timeout = 30;
  uint32_t check_minutes = DEFAULT_CHECK_MINUTES;
  bool notify_inbox = true;
  bool notify_requests = false;
  // A scheduled check came while the window was busy; it starts once the window is idle.
  bool fetch_due = false;
  // The folder of a notice clicked while the window was busy; it shows once the window is idle.
  std::optional<Folder> show_when_idle;
  // What fetches stored and no notice has told of yet: hex ids, until their rows are listed.
  std::vector<std::string> unannounced;
  bool lists_complete = true;
  // A fill-in round runs; its result starts the next one.
  bool filling = false;
  // While the lists are incomplete: how many stored envelopes are indexed, of how many.
  std::optional<std::pair<size_t, size_t>> indexing;
  // The search bar's text while it is open, and what it finds in the shown folder.
  std::optional<std::string> search;
  std::optional<SearchHits> hits;
  // A search of the index file to start (update_hits asks for it), and the turn of the last.
  std::optional<PendingOp> search_due;
  std::shared_ptr<std::atomic<uint64_t>> search_turn = std::make_shared<std::atomic<uint64_t>>(0);
  Onboard onboard;
  Signup signup;
  std::array<MailRows, 3> lists;   // Inbox, Requests, Sent
  std::vector<ops::Draft> drafts;  // oldest first
  // Drafts on disk that Drafts does not list: the open composer's as last saved, and those of
  // sends still running. "drafts.txt" holds these and `drafts`.
  std::vector<ops::Draft> held_drafts;
  std::string import_body;
  std::string contact_import;
  std::optional<std::string> status;
  bool status_is_error = false;
  std::optional<std::string> busy;  // "fetching" or "refreshing"
  std::optional<std::string> contact;
  std::optional<Compose> compose;
  // Counts the changes of the composer's content; the window's autosave timer follows it.
  uint64_t compose_edits = 0;
  std::optional<ops::Snapshot> snapshot;
  std::optional<std::pair<Address, Key32>> pin_offer;
  std::optional<std::string> export_text;
  // The window shows a file chooser for the backup; it answers ExportChosen or ExportCancelled.
  bool export_chooser = false;
  std::optional<std::pair<Folder, ops::OpenedMsg>> opened;
  // The mail lists kept between reloads, shared with the snapshot loads of the pool.
  std::shared_ptr<ops::MailIndex> mail_index = std::make_shared<ops::MailIndex>();
  std::optional<Dialog> dialog;
  std::shared_ptr<Store> store;
  // The stop signal of whatever fetch or reload runs now. Starting one installs a fresh flag
  // instead of clearing the old one, so a fetch told to stop stays stopped.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<Secret32> seed;
  bool own_selected = false;
  Page page = Page::Onboard;
  Folder folder = Folder::Inbox;
  bool compose_fresh = false;  // the view loads the composer's fields into its entries once
  std::shared_ptr<Desktop> desktop;

  // Opens the store in `dir` and reads the seed, drafts and read list; a folder another user
  // could have prepared is refused first (ops::check_data_dir). The answer carries the first
  // snapshot load, to start once the window exists; the error is the text to print.
  [[nodiscard]] static tl::expected<Started, std::string> init(std::filesystem::path dir);

  // Applies one message; answers the operations it asks for (none or one).
  Ops handle(Message message);
  // Applies one operation's result; answers the snapshot reload to start, if any.
  std::optional<PendingOp> apply(OpResult result);

  void note(std::string text);
  void fail(std::string text);
  bool start();
  std::optional<PendingOp> refresh();
  std::optional<Address> signup_address() const;
  std::optional<Address> account_address() const;
  std::vector<ops::Row> rows() const;
  // Finds the search's hits again when the text, the folder or its rows changed since; run
  // after every message and every result. Rows whose words only the index file holds are
  // searched away from the window thread: this then asks for that search (`search_due`).
  void update_hits();
  // Takes what a search of the index file found, when it is still the one the window waits for.
  void take_hits(res::HitsFound& found);
  // The search of the index file to start, once.
  std::optional<PendingOp> due_search();
  // The contact the reader shows a card of, when the snapshot knows it.
  const ops::Contact* selected_contact() const;
  // The reader shows a key card (the own address or a contact), not the opened message.
  bool shows_card() const;
  // The opened message's signing key is that of a contact the user accepted (and has not
  // blocked since): the reader shows it as accepted instead of offering Accept.
  bool sender_accepted() const;
  void stash_draft();
  void open_draft(const std::string& id);
  void select_message(Folder folder, const std::string& id);
  // Clears the unread mark of every listed row the read list holds.
  void mark_read_rows();
  // Holds `taken` as the mail lists; asks to fill them in when they are incomplete.
  std::optional<PendingOp> take_lists(ops::Lists taken);
  // Tells the desktop of new mail once the rows of what fetches stored are listed, when the
  // window is not the active one and the user asked for it.
  void announce_new_mail();
  // The scheduled check, when one is due and the window idle: no operation running, no
  // dialog or file chooser waiting for an answer, an account to fetch for.
  std::optional<PendingOp> due_fetch();
  // The folder of a clicked notice, shown once no operation runs.
  Ops due_folder();

  Preferences preferences() const;
  void use_preferences(const Preferences& chosen);

  // Opens `opened` in place of the composer, which is discarded as ComposeClosed would.
  void open_composer(Compose opened);
  // Closes the composer without keeping its content; its draft leaves the disk.
  void discard_composer();
  // Saves the open composer as its draft, quietly; a blank one keeps no draft.
  void autosave();
  // Writes the open composer as its draft, held back from Drafts, giving it an id first.
  [[nodiscard]] ops::Outcome<void> save_composer();
  // Takes the held draft `id` out of `held_drafts`, if there.
  std::optional<ops::Draft> release_held(const std::string& id);
  // Puts the composer's content in `drafts` as a draft saved now, under its own draft id when
  // it has one (taking that draft out of `held_drafts`) or a new one.
  void keep_draft(const Compose& draft);
  // Rewrites "drafts.txt" from `drafts` and `held_drafts`; the error names the file.
  [[nodiscard]] ops::Outcome<void> write_drafts() const;

  Secret32 seed_or_zero() const;
  OpContext op_context() const;
  std::filesystem::path file(const char* name) const { return dir / name; }
};

struct Started {
  Tessary model;
  std::optional<PendingOp> first_load;
};

}  // namespace app
