#include "search.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <numeric>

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

// Split on Unicode white space; malformed bytes belong to the term they stand in.
std::vector<std::string> split_terms(std::string_view typed) {
  std::vector<std::string> terms;
  size_t pos = 0;
  size_t start = 0;
  while (pos < typed.size()) {
    const size_t at = pos;
    const auto c = text::next_code_point(typed, pos);
    if (c && text::is_unicode_space(*c)) {
      if (at > start) {
        terms.push_back(fold(typed.substr(start, at - start)));
      }
      start = pos;
    }
  }
  if (typed.size() > start) {
    terms.push_back(fold(typed.substr(start)));
  }
  return terms;
}

}  // namespace

std::string fold(std::string_view utf8) {
  std::string out;
  fold_into(out, utf8);
  return out;
}

std::shared_ptr<const std::string> searchable_text(std::string_view subject, std::string_view body) {
  std::string text;
  text.reserve(subject.size() + 1 + body.size());
  fold_into(text, subject);
  text.push_back('\n');
  fold_into(text, body);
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

bool SearchQuery::narrows(const SearchQuery& before) const {
  return std::all_of(before.terms_.begin(), before.terms_.end(), [&](const std::string& earlier) {
    return std::any_of(terms_.begin(), terms_.end(),
                       [&](const std::string& term) { return term.find(earlier) != std::string::npos; });
  });
}

std::vector<size_t> filter(const std::vector<Row>& rows, const SearchQuery& query, const std::vector<size_t>* within) {
  std::vector<size_t> out;
  if (query.empty() && within == nullptr) {
    out.resize(rows.size());
    std::iota(out.begin(), out.end(), size_t{0});
    return out;
  }
  std::string scratch;
  const size_t count = within != nullptr ? within->size() : rows.size();
  out.reserve(within != nullptr ? within->size() : 0);
  // Testing a row waits on its text, two hops away in memory (the shared block, then the
  // characters), and on its sender's characters. Asked for a batch ahead (the blocks) and just
  // before (the characters), they arrive together instead of one wait after another.
  constexpr size_t kBatch = 16;
  const auto row_at = [&](size_t k) -> const Row* {
    const size_t i = within != nullptr ? (*within)[k] : k;
    return i < rows.size() ? &rows[i] : nullptr;
  };
  const auto ask_blocks = [&](size_t from) {
    for (size_t k = from; k < std::min(count, from + kBatch); ++k) {
      if (const Row* row = row_at(k)) {
        __builtin_prefetch(row->text.get());
      }
    }
  };
  ask_blocks(0);
  for (size_t from = 0; from < count; from += kBatch) {
    const size_t to = std::min(count, from + kBatch);
    ask_blocks(to);
    for (size_t k = from; k < to; ++k) {
      if (const Row* row = row_at(k)) {
        if (row->text) {
          __builtin_prefetch(row->text->data());
        }
        __builtin_prefetch(row->from.data());
      }
    }
    for (size_t k = from; k < to; ++k) {
      const Row* row = row_at(k);
      if (row != nullptr && query.matches(*row, scratch)) {
        out.push_back(static_cast<size_t>(row - rows.data()));
      }
    }
  }
  return out;
}

}  // namespace ops
