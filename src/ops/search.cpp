#include "search.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "crypto.hpp"
#include "substring.hpp"
#include "text.hpp"

namespace ops {
namespace {

// Made once: the user's own locale must not change what a search finds (a Turkish locale
// lowers I differently), and creating one per call would cost more than the folding.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t lowered(char32_t c, locale_t locale) {
  // Greek final sigma is the same letter as sigma: a word typed in lower case ends in one
  // or the other depending on habit, and the upper case form has no final variant.
  if (c == U'\u03C2') {
    return U'\u03C3';
  }
  if (locale == locale_t{}) {
    return c;
  }
  const wint_t low = towlower_l(static_cast<wint_t>(c), locale);
  return low <= 0x10FFFF ? static_cast<char32_t>(low) : c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void fold_into(std::string& out, std::string_view utf8) {
  const locale_t locale = unicode_locale();
  out.reserve(out.size() + utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    // Most mail is ASCII: lower a whole run of it at once.
    size_t end = pos;
    while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) {
      ++end;
    }
    if (end > pos) {
      const size_t at = out.size();
      out.resize(at + (end - pos));
      char* to = out.data() + at;
      for (size_t i = pos; i < end; ++i) {
        const char c = utf8[i];
        *to++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
      }
      pos = end;
      continue;
    }
    const size_t start = pos;
    const auto c = text::next_code_point(utf8, pos);
    if (c) {
      append_utf8(out, lowered(*c, locale));
    } else {
      out.push_back(utf8[start]);  // a malformed byte; next_code_point stepped over it alone
    }
  }
}

// Calls `word` with each stretch of `utf8` between Unicode white space; malformed bytes
// belong to the word they stand in.
template <class F>
void for_each_word(std::string_view utf8, F&& word) {
  const auto space_at = [&](size_t& pos) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {
      ++pos;
      return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    }
    const auto c = text::next_code_point(utf8, pos);
    return c && text::is_unicode_space(*c);
  };
  size_t pos = 0;
  size_t start = 0;
  while (pos < utf8.size()) {
    const size_t at = pos;
    if (space_at(pos)) {
      if (at > start) {
        word(utf8.substr(start, at - start));
      }
      start = pos;
    }
  }
  if (utf8.size() > start) {
    word(utf8.substr(start));
  }
}

std::vector<std::string> split_terms(std::string_view typed) {
  std::vector<std::string> terms;
  for_each_word(typed, [&](std::string_view word) { terms.push_back(fold(word)); });
  return terms;
}

// The words of `text` as a set, for its searchable form. Open addressing walks on past taken
// slots, so its hash is keyed (crypto::TextHash): words a stranger chose to collide would
// otherwise make one message cost seconds at every reload. A term never holds white space, so
// it is in the text exactly when it is in one of its words, and one copy of each word is
// enough: repeated words and quoted replies then cost nothing twice.
class WordSet {
 public:
  // Whether `word` was not there yet (and now is).
  bool insert(std::string_view word) {
    if ((count_ + 1) * 2 > slots_.size()) {
      grow();
    }
    std::string_view& slot = find(slots_, word);
    if (slot.data() != nullptr) {
      return false;
    }
    slot = word;
    ++count_;
    return true;
  }

 private:
  // The slot holding `word`, or the empty one where it belongs.
  static std::string_view& find(std::vector<std::string_view>& slots, std::string_view word) {
    const size_t mask = slots.size() - 1;
    const size_t hash = crypto::TextHash{}(word);
    size_t at = hash & mask;
    while (slots[at].data() != nullptr && slots[at] != word) {
      at = (at + 1) & mask;
    }
    return slots[at];
  }

  void grow() {
    std::vector<std::string_view> larger(std::max<size_t>(64, slots_.size() * 2));
    for (std::string_view word : slots_) {
      if (word.data() != nullptr) {
        find(larger, word) = word;
      }
    }
    slots_ = std::move(larger);
  }

  std::vector<std::string_view> slots_;
  size_t count_ = 0;
};

}  // namespace

std::string fold(std::string_view utf8) {
  std::string out;
  fold_into(out, utf8);
  return out;
}

std::shared_ptr<const std::string> searchable_text(std::string_view subject, std::string_view body) {
  std::string folded;
  folded.reserve(subject.size() + 1 + body.size());
  fold_into(folded, subject);
  folded.push_back('\n');
  fold_into(folded, body);
  WordSet seen;
  std::string text;
  text.reserve(folded.size());
  for_each_word(folded, [&](std::string_view word) {
    if (seen.insert(word)) {
      if (!text.empty()) {
        text.push_back('\n');
      }
      text.append(word);
    }
  });
  text.shrink_to_fit();
  return std::make_shared<const std::string>(std::move(text));
}

std::shared_ptr<const std::string> draft_text(const Draft& draft) { return searchable_text(draft.subject, draft.body); }

SearchQuery::SearchQuery(std::string_view typed) {
  std::vector<std::string> terms = split_terms(typed);
  // Longest first: a long term is the likeliest to be missing, which ends the test of a row.
  std::sort(terms.begin(), terms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  for (std::string& term : terms) {
    const bool implied = std::any_of(terms_.begin(), terms_.end(),
                                     [&](const std::string& kept) { return kept.find(term) != std::string::npos; });
    if (!implied) {
      terms_.push_back(std::move(term));
    }
  }
}

bool SearchQuery::matches(const Row& row) const {
  std::string scratch;
  return matches(row, scratch);
}

bool SearchQuery::matches(const Row& row, std::string& scratch) const {
  if (terms_.empty()) {
    return true;
  }
  // A row made without its text (a test's, or an older model's) is searched by its subject.
  std::string subject;
  if (!row.text) {
    subject = fold(row.subject);
  }
  const std::string_view text = row.text ? std::string_view(*row.text) : std::string_view(subject);
  // The sender is folded only when a term is not in the text; it changes with the contacts,
  // so it is not kept.
  bool sender_folded = false;
  for (const std::string& term : terms_) {
    if (contains(text, term)) {
      continue;
    }
    if (!sender_folded) {
      scratch.clear();
      fold_into(scratch, row.from);
      sender_folded = true;
    }
    if (!contains(scratch, term)) {
      return false;
    }
  }
  return true;
}

bool SearchQuery::matches_folded(std::string_view folded_from, std::string_view text) const {
  return std::all_of(terms_.begin(), terms_.end(),
                     [&](const std::string& term) { return contains(text, term) || contains(folded_from, term); });
}

bool SearchQuery::narrows(const SearchQuery& before) const {
  return std::all_of(before.terms_.begin(), before.terms_.end(), [&](const std::string& earlier) {
    return std::any_of(terms_.begin(), terms_.end(),
                       [&](const std::string& term) { return term.find(earlier) != std::string::npos; });
  });
}

namespace {

// The rows at places [from, to) of those tested (all rows, or `within`) that match, in order.
std::vector<size_t> filter_part(const std::vector<Row>& rows, const SearchQuery& query,
                                const std::vector<size_t>* within, size_t from, size_t to) {
  std::vector<size_t> out;
  std::string scratch;
  // Testing a row waits on its text, two hops away in memory (the shared block, then the
  // characters), and on its sender's characters. Asked for a batch ahead (the blocks) and just
  // before (the characters), they arrive together instead of one wait after another.
  constexpr size_t kBatch = 16;
  const auto row_at = [&](size_t k) -> const Row* {
    const size_t i = within != nullptr ? (*within)[k] : k;
    return i < rows.size() ? &rows[i] : nullptr;
  };
  const auto ask_blocks = [&](size_t start) {
    for (size_t k = start; k < std::min(to, start + kBatch); ++k) {
      if (const Row* row = row_at(k)) {
        __builtin_prefetch(row->text.get());
      }
    }
  };
  ask_blocks(from);
  for (size_t start = from; start < to; start += kBatch) {
    const size_t end = std::min(to, start + kBatch);
    ask_blocks(end);
    for (size_t k = start; k < end; ++k) {
      if (const Row* row = row_at(k)) {
        if (row->text) {
          __builtin_prefetch(row->text->data());
        }
        __builtin_prefetch(row->from.view().data());
      }
    }
    for (size_t k = start; k < end; ++k) {
      const Row* row = row_at(k);
      if (row != nullptr && query.matches(*row, scratch)) {
        out.push_back(static_cast<size_t>(row - rows.data()));
      }
    }
  }
  return out;
}

// Below this many rows a second thread costs more than it saves.
constexpr size_t kRowsPerThread = 16384;
// The rows are taken in pieces of this many by whichever thread is free: a thread the system
// sets aside for a moment (the display server wants the other core) then holds up one piece,
// not half of the rows.
constexpr size_t kRowsPerPiece = 2048;

}  // namespace

std::vector<size_t> filter(const std::vector<Row>& rows, const SearchQuery& query, const std::vector<size_t>* within) {
  if (query.empty() && within == nullptr) {
    std::vector<size_t> out(rows.size());
    std::iota(out.begin(), out.end(), size_t{0});
    return out;
  }
  const size_t count = within != nullptr ? within->size() : rows.size();
  // A keystroke over a big folder is the window's to wait on: every core takes a share.
  const size_t threads =
      std::clamp<size_t>(count / kRowsPerThread, 1, std::max<size_t>(1, std::thread::hardware_concurrency()));
  if (threads == 1) {
    return filter_part(rows, query, within, 0, count);
  }
  const size_t pieces = (count + kRowsPerPiece - 1) / kRowsPerPiece;
  std::vector<std::vector<size_t>> found(pieces);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t piece = next++; piece < pieces; piece = next++) {
      found[piece] =
          filter_part(rows, query, within, piece * kRowsPerPiece, std::min(count, (piece + 1) * kRowsPerPiece));
    }
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) {
    helpers.emplace_back(work);
  }
  work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  std::vector<size_t> out;
  for (const std::vector<size_t>& part : found) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace ops
