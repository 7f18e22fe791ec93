/*
 * Reads and writes small files kept with mode 0600: a 32-byte seed, the drafts as escaped lines of
 * text, and a list of read ids that grows by appending. The seed and the drafts are replaced
 * whole, and their failures are reported as status texts on saving. On loading, a bad seed file is
 * an error, whereas unreadable drafts or an unreadable read list come back empty. Drafts are
 * written through line and read through unline, which leaves the raw line feed and 0x1F free to
 * act as separators.
 */
#include "local_files.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "atomic_file.hpp"
#include "crypto.hpp"
#include "store.hpp"
#include "text.hpp"

namespace ops {
namespace {

// Divides the header lines on a draft's fifth line. Inside a field it is written as a backslash
// and the record separator instead, so a raw one is always a divider.
constexpr char kUnitSeparator = '\x1f';
constexpr char kRecordSeparator = '\x1e';

// Lines as an editor sees them: no empty line after a final line feed, and a carriage return
// before a line end dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\r" gives "a" and "b\r", as the
  // last carriage return has no line feed after it.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Splits at runs of Unicode white space, without empty words; bytes that decode to no code point
// count as part of a word. The views point into `text`.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    const auto c = text::next_code_point(text, pos);
    const bool space = c && text::is_unicode_space(*c);
    if (space && word_start != std::string_view::npos) {
      out.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) {
    out.push_back(text.substr(word_start));
  }
  return out;
}

// from_chars takes no plus sign, so one is dropped first, and "+-5" is refused rather than read as
// -5. The whole text must be the number: "12x", an empty string and an overflow all give nothing.
std::optional<int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// For "k" and second 1700 the names tried are "k.1700.previous", then "k.1700.1.previous",
// "k.1700.2.previous" and so on.
std::string kept_name(const std::string& path, uint64_t secs, int attempt) {
  std::string name = path + "." + std::to_string(secs);
  if (attempt > 0) {
    name += "." + std::to_string(attempt);
  }
  return name + ".previous";
}

// Keeps a seed file that is about to be replaced, under a name nothing else writes.
Outcome<std::string> keep_previous(const std::string& path, ByteView previous) {
  const uint64_t secs = store::now();
  for (int attempt = 0;; ++attempt) {
    const std::string name = kept_name(path, secs, attempt);
    auto created = create_file(name, previous, 0600);
    if (created) {
      return std::filesystem::path(name).filename().string();
    }
    std::error_code ignored;
    // A name already taken leads to the next attempt; any other failure, such as a directory that
    // cannot be written, would repeat for every name and so ends the loop. symlink_status does not
    // follow links, so a dangling link counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, ignored))) {
      return tl::unexpected(created.error());
    }
  }
}

}  // namespace

Outcome<Secret32> load_key(const std::string& path) {
  auto bytes = read_own_file(path);
  if (!bytes) {
    return tl::unexpected(path + ": " + bytes.error());
  }
  // The length is noted before the buffer is wiped but acted on only afterwards, so that the bytes
  // of a file of the wrong length are zeroed too.
  const bool whole = bytes->size() == Secret32::size();
  Secret32 seed(*bytes);
  sodium_memzero(bytes->data(), bytes->size());
  if (!whole) {
    return tl::unexpected(path + ": not a 32-byte master");
  }
  return seed;
}

// Whatever the file held is kept when it differs, not only a valid seed: a seed file an
// editor damaged (a newline added) still holds the seed. A link or another user's file in the
// seed's place is left alone and the save refused.
Outcome<std::optional<std::string>> save_key(const std::string& path, const Secret32& seed) {
  std::optional<std::string> kept;
  auto previous = read_own_file(path);
  // Only a refusal ends the save here; after another read error there is no content to keep, and
  // the write below is still tried.
  if (!previous && is_refusal(previous.error())) {
    return tl::unexpected(path + ": " + previous.error());
  }
  if (previous && !previous->empty()) {
    // The size is compared first, so sodium_memcmp never reads past the seed's 32 bytes.
    const bool same = previous->size() == Secret32::size() &&
                      sodium_memcmp(previous->data(), seed.view().data(), previous->size()) == 0;
    auto name = same ? Outcome<std::string>() : keep_previous(path, *previous);
    // Wiped before the result of keeping is looked at, so the old bytes are cleared on the error
    // path as well.
    sodium_memzero(previous->data(), previous->size());
    if (!name) {
      return tl::unexpected(name.error());
    }
    if (!same) {
      kept = *name;
    }
  }
  // Comes after the old content was kept: when keeping fails, the function has returned and the
  // seed file is untouched.
  if (auto written = replace_own_file(path, seed.view(), 0600); !written) {
    return tl::unexpected(path + ": " + written.error());
  }
  return kept;
}

std::vector<Draft> load_drafts(const std::string& path) {
  auto bytes = read_own_file(path);
  if (!bytes) {
    return {};
  }
  return parse_drafts(as_text(*bytes));
}

// Reads records until one does not parse and returns those before it. Text that is not valid UTF-8
// as a whole gives no drafts at all.
std::vector<Draft> parse_drafts(std::string_view text) {
  if (!text::is_valid_utf8(text)) {
    return {};
  }
  const auto lines = split_lines(text);
  std::vector<Draft> drafts;
  size_t at = 0;
  // The subtraction cannot wrap, as `at` moves on only by a record length already found to be
  // available.
  while (lines.size() - at >= 4) {
    // The first line holds the kind, id, time saved and the id replied to, as in "draft2
    // 0123456789abcdef 1700 -"; the fourth word may be absent.
    const auto first = words(lines[at]);
    if (first.size() < 3) {
      break;
    }
    const auto saved_at = parse_i64(first[2]);
    if (!saved_at) {
      break;
    }
    // A "draft" record has four lines and no headers; "draft2" adds a fifth line for them, which
    // must exist even when empty.
    size_t record = 0;
    if (first[0] == "draft") {
      record = 4;
    } else if (first[0] == "draft2" && lines.size() - at >= 5) {
      record = 5;
    } else {
      break;
    }
    Draft draft;
    draft.id = first[1];
    draft.saved_at = *saved_at;
    if (first.size() > 3 && first[3] != "-") {
      draft.in_reply_to = std::string(first[3]);
    }
    draft.to = unline(lines[at + 1]);
    draft.subject = unline(lines[at + 2]);
    draft.body = unline(lines[at + 3]);
    if (record == 5 && !lines[at + 4].empty()) {
      std::string_view rest = lines[at + 4];
      while (true) {
        // Split first and unescape after: the other way round, a 0x1F that belongs to a header
        // would be taken for a divider. For the last header `separator` is npos, and substr then
        // takes all that is left.
        const size_t separator = rest.find(kUnitSeparator);
        draft.headers.push_back(unline(rest.substr(0, separator)));
        if (separator == std::string_view::npos) {
          break;
        }
        rest.remove_prefix(separator + 1);
      }
    }
    drafts.push_back(std::move(draft));
    at += record;
  }
  return drafts;
}

Outcome<void> save_drafts(const std::string& path, const std::vector<Draft>& drafts) {
  return replace_own_file(path, as_bytes(drafts_text(drafts)), 0600);
}

// Writes the five-line "draft2" form only, whichever form a draft was read from; parse_drafts must
// keep step with any change here.
std::string drafts_text(const std::vector<Draft>& drafts) {
  std::string text;
  for (const Draft& draft : drafts) {
    text += "draft2 " + draft.id + " " + std::to_string(draft.saved_at) + " " + draft.in_reply_to.value_or("-") + "\n";
    text += line(draft.to) + "\n";
    text += line(draft.subject) + "\n";
    text += line(draft.body) + "\n";
    for (size_t i = 0; i < draft.headers.size(); ++i) {
      if (i > 0) {
        text += kUnitSeparator;
      }
      text += line(draft.headers[i]);
    }
    text += "\n";
  }
  return text;
}

// The backslash is escaped as well, so that a typed backslash followed by "n" comes back as those
// two characters and not as a line feed.
std::string line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case kUnitSeparator:
        out += '\\';
        out += kRecordSeparator;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string unline(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    // Any other escaped character stands for itself, which is also how a doubled backslash becomes
    // one.
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == kRecordSeparator ? kUnitSeparator : next;
  }
  return out;
}

// Eight random bytes make the 16 hex digits; the id holds no white space, which the first line of
// a draft record relies on.
std::string draft_id() {
  uint8_t bytes[8];
  crypto::random_fill(bytes, sizeof bytes);
  return crypto::hex(bytes);
}

void remove_leftovers(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Must come from the file clock, since it is compared with last_write_time.
  const auto settled = fs::file_time_type::clock::now() - std::chrono::seconds(3);
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tessary.key.tmp-") && !name.starts_with("drafts.txt.tmp-")) {
      continue;
    }
    std::error_code ignored;
    const auto written = fs::last_write_time(entry.path(), ignored);
    // A failed last_write_time returns the earliest time there is, which would pass for old, so
    // the error is tested before the age.
    if (!ignored && written < settled && entry.is_regular_file(ignored)) {
      fs::remove(entry.path(), ignored);
    }
  }
}

ReadSet load_read_list(const std::string& path) {
  auto bytes = read_own_file(path);
  if (!bytes) {
    return {};
  }
  const std::string text = as_text(*bytes);
  if (!text::is_valid_utf8(text)) {
    return {};
  }
  // A set, so an id appended twice counts once.
  ReadSet ids;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ids.insert(text.substr(start));
      break;
    }
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    ids.emplace(line);
    start = end + 1;
  }
  return ids;
}

// Appends without looking for the id first, as load_read_list drops repeats. It returns nothing,
// so a caller cannot tell whether the id was stored.
void append_read(const std::string& path, std::string_view id_hex) {
  auto fd = append_own_file(path, 0600);
  if (!fd) {
    return;
  }
  // Joined beforehand so that the id and its line feed go out in one write call.
  const std::string line_text = std::string(id_hex) + "\n";
  (void)!::write(*fd, line_text.data(), line_text.size());
  ::close(*fd);
}

}  // namespace ops
