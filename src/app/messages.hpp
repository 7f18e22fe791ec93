#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "address.hpp"
#include "mail_index.hpp"
#include "operations.hpp"
#include "parts.hpp"

namespace app {

// What the window (and the fetch ticker) tell the model, one value per user action.
namespace msg {

struct OnboardCreate {};
struct OnboardRestore {};
struct OnboardBack {};
struct OnboardSeedChanged {
  std::string text;
};
struct OnboardRestoreFromSeed {};
struct OnboardSeedSaved {};
struct SignupUserChanged {
  std::string text;
};
struct SignupHostChanged {
  std::string text;
};
struct SignupInviteChanged {
  std::string text;
};
struct SignupKeyChanged {
  std::string text;
};
struct SignupBack {};
struct SignupLearnKey {};
struct SignupRegister {};
struct SignupRecall {};
struct PinAccept {};
struct PinDiscard {};
struct GotoMail {
  Folder folder = Folder::Inbox;
};
struct Goto {
  Page page = Page::Onboard;
};
struct MessageSelected {
  Folder folder = Folder::Inbox;
  std::string id;
};
struct FetchPressed {};
struct FetchCancelled {};
struct FetchTick {};
struct ComposePressed {};
struct ComposeToChanged {
  std::string text;
};
struct ComposeSubjectChanged {
  std::string text;
};
struct ComposeBodyChanged {
  std::string text;
};
struct ComposeHeaderAdded {};
struct ComposeHeaderChanged {
  size_t index = 0;
  std::string text;
};
struct ComposeHeaderRemoved {
  size_t index = 0;
};
struct ComposeClosed {};
struct SendPressed {};
struct ReplyPressed {};
struct ReplyCancelled {};
struct ReplyConfirmed {
  bool carry = false;  // the reply carries the sender's header fields
};
struct DeletePressed {};
struct DeleteConfirmed {
  bool everywhere = false;  // the server copy goes too
};
struct DeleteCancelled {};
struct AcceptPressed {};
struct BlockPressed {};
struct ContactSelected {
  std::string address;
};
struct OwnSelected {};
struct ContactImportChanged {
  std::string text;
};
struct ContactImportPressed {};
struct ContactWrite {
  std::string address;
};
struct ContactAccept {
  std::string address;
  std::string key;  // base32
};
struct ContactBlock {
  std::string address;
};
struct ContactUnblock {
  std::string address;
};
struct CopyExport {};
struct SettingsLearnKey {};
struct TimeoutChanged {
  std::string text;
};
struct RotatePressed {};
struct RotateConfirmed {};
struct RotateCancelled {};
struct UnpinPressed {
  std::string host;
};
struct ExportPressed {};
struct ImportBodyChanged {
  std::string text;
};
struct ImportPressed {};
// The scheduled check for new mail is due; it waits until the window is idle.
struct FetchDue {};
// Minutes between scheduled checks; 0 turns them off.
struct CheckIntervalChanged {
  uint32_t minutes = 0;
};
struct NotifyInboxToggled {
  bool on = false;
};
struct NotifyRequestsToggled {
  bool on = false;
};
// The search bar is open with this text.
struct SearchChanged {
  std::string text;
};
struct SearchClosed {};
// The view's timer: the composer has rested since its last change, so it is saved as a draft.
struct ComposeAutosave {};
// A notice of new mail was clicked: the window shows this folder, at once or when the work
// running ends.
struct NoticeClicked {
  Folder folder = Folder::Inbox;
};
// The file chooser that ExportPressed asked for picked this file: the backup is written there.
struct ExportChosen {
  std::string path;
};
// The file chooser was closed without a file.
struct ExportCancelled {};

}  // namespace msg

using Message =
    std::variant<msg::OnboardCreate, msg::OnboardRestore, msg::OnboardBack, msg::OnboardSeedChanged,
                 msg::OnboardRestoreFromSeed, msg::OnboardSeedSaved, msg::SignupUserChanged, msg::SignupHostChanged,
                 msg::SignupInviteChanged, msg::SignupKeyChanged, msg::SignupBack, msg::SignupLearnKey,
                 msg::SignupRegister, msg::SignupRecall, msg::PinAccept, msg::PinDiscard, msg::GotoMail, msg::Goto,
                 msg::MessageSelected, msg::FetchPressed, msg::FetchCancelled, msg::FetchTick, msg::ComposePressed,
                 msg::ComposeToChanged, msg::ComposeSubjectChanged, msg::ComposeBodyChanged, msg::ComposeHeaderAdded,
                 msg::ComposeHeaderChanged, msg::ComposeHeaderRemoved, msg::ComposeClosed, msg::SendPressed,
                 msg::ReplyPressed, msg::ReplyCancelled, msg::ReplyConfirmed, msg::DeletePressed, msg::DeleteConfirmed,
                 msg::DeleteCancelled, msg::AcceptPressed, msg::BlockPressed, msg::ContactSelected, msg::OwnSelected,
                 msg::ContactImportChanged, msg::ContactImportPressed, msg::ContactWrite, msg::ContactAccept,
                 msg::ContactBlock, msg::ContactUnblock, msg::CopyExport, msg::SettingsLearnKey, msg::TimeoutChanged,
                 msg::RotatePressed, msg::RotateConfirmed, msg::RotateCancelled, msg::UnpinPressed, msg::ExportPressed,
                 msg::ImportBodyChanged, msg::ImportPressed, msg::FetchDue, msg::CheckIntervalChanged,
                 msg::NotifyInboxToggled, msg::NotifyRequestsToggled, msg::SearchChanged, msg::SearchClosed,
                 msg::ComposeAutosave, msg::NoticeClicked, msg::ExportChosen, msg::ExportCancelled>;

static_assert(std::variant_size_v<Message> == 67);

// Work that handling asks for and the runtime carries out away from the window thread.
namespace op {

struct LoadSnapshot {
  ops::ReadSet ids;
  // Started without a busy state (the first load at start): its result ends none and stops
  // nothing, since whatever runs then was started after it.
  bool quiet = false;

  bool operator==(const LoadSnapshot&) const = default;
};
// Goes on opening the mail of lists a load left incomplete. No busy state: the window stays
// usable while a big mailbox fills in.
struct FillLists {
  ops::ReadSet ids;
  size_t opens = 0;  // how many envelopes not seen before it may open (fill_opens)

  bool operator==(const FillLists&) const = default;
};
// Finds the hits of the search bar's text in a folder whose rows the index file searches: at
// most `limit`, the newest first. `turn` is the search it belongs to; a newer search stops it.
struct FindHits {
  std::string text;
  Folder folder = Folder::Inbox;
  size_t limit = SIZE_MAX;
  uint64_t turn = 0;

  bool operator==(const FindHits&) const = default;
};
struct Register {
  Address address;
  std::string key_text;  // trimmed server key text; empty: use what is pinned
  std::optional<std::string> invite;

  bool operator==(const Register&) const = default;
};
struct Restore {
  Address address;

  bool operator==(const Restore&) const = default;
};
struct LearnKey {
  Address address;

  bool operator==(const LearnKey&) const = default;
};
struct PinServer {
  Address address;
  Key32 key{};

  bool operator==(const PinServer&) const = default;
};
struct Fetch {
  std::shared_ptr<std::atomic<bool>> cancel;

  bool operator==(const Fetch&) const = default;
};
struct Send {
  std::string to;
  std::string subject;
  std::string body;
  std::vector<ops::HeaderRow> rows;
  std::optional<std::string> in_reply_to;
  // The composer as typed, given back as a draft when the send fails; its draft id names the
  // draft that holds the message on disk while the send runs.
  Compose kept;

  bool operator==(const Send&) const = default;
};
struct Delete {
  std::string id;
  bool everywhere = false;
  Folder folder = Folder::Inbox;

  bool operator==(const Delete&) const = default;
};
struct Accept {
  std::string address;
  Key32 key{};

  bool operator==(const Accept&) const = default;
};
struct Block {
  std::string address;

  bool operator==(const Block&) const = default;
};
struct ImportContact {
  std::string text;

  bool operator==(const ImportContact&) const = default;
};
struct Rotate {
  bool operator==(const Rotate&) const = default;
};
struct Unpin {
  std::string host;

  bool operator==(const Unpin&) const = default;
};
struct Export {
  std::string path;  // the file the user chose

  bool operator==(const Export&) const = default;
};
struct ImportBackup {
  std::string text;  // as pasted

  bool operator==(const ImportBackup&) const = default;
};

}  // namespace op

using PendingOp = std::variant<op::LoadSnapshot, op::Register, op::Restore, op::LearnKey, op::PinServer, op::Fetch,
                               op::Send, op::Delete, op::Accept, op::Block, op::ImportContact, op::Rotate, op::Unpin,
                               op::Export, op::ImportBackup, op::FillLists, op::FindHits>;

static_assert(std::variant_size_v<PendingOp> == 17);

// What one operation answers; each carries its value or an error text.
namespace res {

struct SnapshotLoaded {
  ops::Outcome<ops::Snapshot> value;
  bool quiet = false;  // the load was quiet: no busy state ends
};
struct Generic {
  ops::Outcome<std::string> value;
  std::vector<std::string> stored = {};  // what a fetch stored, to announce
};
struct PinOffered {
  // None when the key is already pinned.
  ops::Outcome<std::optional<std::pair<Address, Key32>>> value;
};
struct Pinned {
  ops::Outcome<void> value;
};
struct Exported {
  ops::Outcome<std::pair<std::string, std::string>> value;  // status text, backup text
};
// A send that did not go out: its composer comes back as a draft so nothing typed is lost.
// Told apart from other errors because several sends may run at once.
struct SendFailed {
  std::string error;
  Compose kept;
};
// More rows of lists being filled in; none when nothing changed. Ends no busy state.
struct ListsFilled {
  ops::Outcome<std::optional<ops::Lists>> value;
  bool words_pending = false;  // the index file's search index still lacks rows: fill on
};
// A send that went out: the draft that held it on disk meanwhile can go.
struct Sent {
  std::string text;
  std::optional<std::string> draft_id;
};
// What a FindHits found, for the search it names; nothing when there is no index file to
// search, and the rows are searched themselves. Ends no busy state.
struct HitsFound {
  std::string text;
  Folder folder = Folder::Inbox;
  size_t limit = SIZE_MAX;
  uint64_t turn = 0;
  ops::Outcome<std::optional<std::vector<ops::MailIndex::Hit>>> value;
};
// A registration or recall: once the address is bound the window shows the Inbox.
struct Bound {
  ops::Outcome<std::string> value;
};

}  // namespace res

using OpResult = std::variant<res::SnapshotLoaded, res::Generic, res::PinOffered, res::Pinned, res::Exported,
                              res::SendFailed, res::ListsFilled, res::Sent, res::Bound, res::HitsFound>;

}  // namespace app
