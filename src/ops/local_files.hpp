#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "bytes.hpp"
#include "row_id.hpp"

// The small files beside the store: the seed, the drafts and the read list.
namespace ops {

// Errors of the operations layer are status texts.
template <class T>
using Outcome = tl::expected<T, std::string>;

// The ids (hex) of the messages opened on this machine.
// Kept as row ids: a reader of a million letters holds a million of them.
using ReadSet = std::set<RowId>;

struct Draft {
  std::string id;  // 16 lowercase hex digits
  std::string to;
  std::string subject;
  std::string body;
  std::vector<std::string> headers;  // the composer's header lines as typed
  std::optional<std::string> in_reply_to;
  int64_t saved_at = 0;

  bool operator==(const Draft&) const = default;
};

[[nodiscard]] Outcome<Secret32> load_key(const std::string& path);

// Replaces the seed file whole (temporary file, flushed, renamed), so a crash leaves the old
// seed or the new one. A different seed already in the file is first kept beside it under a
// new name, never overwritten; the answer is that file's name when one was kept.
[[nodiscard]] Outcome<std::optional<std::string>> save_key(const std::string& path, const Secret32& seed);

// Never fails: an unreadable file is no drafts, and a damaged record ends the list.
std::vector<Draft> load_drafts(const std::string& path);
// What load_drafts reads from the file's text, and what save_drafts writes.
std::vector<Draft> parse_drafts(std::string_view text);
std::string drafts_text(const std::vector<Draft>& drafts);
// Replaces the file whole, so a reader sees the old list or the new one; a failed write is
// reported, never hidden.
[[nodiscard]] Outcome<void> save_drafts(const std::string& path, const std::vector<Draft>& drafts);

// One line of text, with no 0x1F, whatever the input holds; `unline` reverses it.
std::string line(std::string_view text);
std::string unline(std::string_view text);

std::string draft_id();

// Removes the temporary files a seed or drafts write left when it was interrupted before its
// rename. A write in flight elsewhere (the command line beside the window) lasts
// milliseconds; files younger than a few seconds are left to it.
void remove_leftovers(const std::string& dir);

// The ids of the read list, line by line as written; anything unreadable (a link or another
// user's file among it) means nothing was read yet.
ReadSet load_read_list(const std::string& path);
// Adds an opened message's id to the read list; failures are ignored, and a link or another
// user's file in its place is not written.
void append_read(const std::string& path, std::string_view id_hex);

}  // namespace ops
