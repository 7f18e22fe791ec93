#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "operations.hpp"

// The small values the model is built from; the window reads them to draw its pages.
namespace app {

enum class Page : uint8_t { Onboard, Signup, Mail, Settings };

// Inbox, Requests and Sent index `Tessary::lists`; Drafts lives in `Tessary::drafts`.
using Folder = ops::Folder;

struct ReadMarks {
  std::filesystem::path path;  // the read list, "read.txt"
  ops::ReadSet ids;            // 64 lowercase hex digits each; present means read
};

// The onboarding page. Both texts may hold a seed, so they are wiped when dropped.
struct Onboard {
  std::string seed_input;  // the restore entry as typed
  std::string seed_text;   // base32 of a newly created seed, shown once
  uint8_t step = 0;        // 0 choose, 1 new seed shown, 2 restore entry shown

  Onboard() = default;
  Onboard(const Onboard&) = default;
  Onboard(Onboard&&) = default;
  Onboard& operator=(const Onboard&) = default;
  Onboard& operator=(Onboard&&) = default;
  ~Onboard();
};

struct Signup {
  std::string user;
  std::string host;
  std::string invite;
  std::string key;  // the server key in base32, as typed
  bool seed_confirmed = false;
};

struct Compose {
  std::string to;
  std::string subject;
  std::string body;
  std::vector<std::string> headers;  // "Key: value" lines as typed; checked only when sending
  std::optional<std::string> in_reply_to;
  // The draft that holds this composer on disk: set by the first save, or by opening a draft.
  std::optional<std::string> draft_id = std::nullopt;

  bool operator==(const Compose&) const = default;
};

struct ConfirmDelete {
  std::string id;
  bool kept = false;  // the server still keeps a copy
  Folder folder = Folder::Inbox;

  bool operator==(const ConfirmDelete&) const = default;
};

struct ConfirmRotate {
  bool operator==(const ConfirmRotate&) const = default;
};

struct ConfirmReply {
  std::string to;
  std::string subject;
  std::string id;
  std::vector<std::string> rows;  // header lines the reply may carry
  std::string body = {};          // the composer's body: room to type, then the letter quoted

  bool operator==(const ConfirmReply&) const = default;
};

using Dialog = std::variant<ConfirmDelete, ConfirmRotate, ConfirmReply>;

// How often the window checks for new mail, in minutes; 0 is never.
inline constexpr uint32_t DEFAULT_CHECK_MINUTES = 5;
inline constexpr uint32_t CHECK_CHOICES[] = {0, 1, 5, 15, 60};

// What the user chose in Settings that outlives the window; the window keeps it on disk.
struct Preferences {
  uint64_t timeout = 30;
  uint32_t check_minutes = DEFAULT_CHECK_MINUTES;
  bool notify_inbox = true;
  bool notify_requests = false;  // mail from strangers is not announced unless asked for

  bool operator==(const Preferences&) const = default;
};

// A desktop notification of new mail: who and what, never the body or a key.
struct Notice {
  std::string title;
  std::string body;
  Folder folder = Folder::Inbox;  // where activating it takes the window

  bool operator==(const Notice&) const = default;
};

// The most characters a notice's title or body carries, its "…" included.
inline constexpr size_t NOTICE_CHARS = 200;

// A notice's title: the sender as every list shows it (address::shown), cut to NOTICE_CHARS.
// A notice's title is plain text to the notification server.
std::string notice_title(std::string_view text);
// A notice's body from outside text (a subject). Many notification servers read the body as
// markup: "&", "<", ">", "'" and the double quote are written as entities. Controls and the
// zero-width and bidirectional characters are dropped, other white space becomes a space, and
// the text is cut to NOTICE_CHARS characters, never inside one.
std::string notice_body(std::string_view text);

// Overwrites a text's whole buffer before it is freed.
void wipe(std::string& text);

}  // namespace app
