/*
 * Converts between the text of a row id and its compact form. The constructor picks one of three
 * forms by the text alone, text() spells any of them back, and the ordering agrees with that of
 * the texts. Equality compares the stored bytes directly, so a text must never be given two forms.
 */
#include "row_id.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace ops {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Upper-case digits count as no digits: kept as hex they would be spelled back in lower case, as
// another text.
int nibble(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool lower_hex(std::string_view text, size_t most) {
  return !text.empty() && text.size() % 2 == 0 && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return nibble(c) >= 0; });
}

// Texts too long to keep in place, once each for the life of the process: only a drafts
// file edited by hand has them, so they are few.
const std::string* pooled(std::string_view text) {
  static std::mutex mutex;
  static std::unordered_set<std::string> pool;
  std::lock_guard lock(mutex);
  // The set's elements keep their addresses as it grows and none is removed, so the pointer stays
  // good, and equal texts get the same one.
  return &*pool.emplace(text).first;
}

}  // namespace

RowId::RowId(std::string_view text) {
  // "0a1f" is kept as the two bytes 0a 1f, while "abc", of odd length, is kept as three
  // characters. Bytes not in use stay zero, which equality relies on because it compares the whole
  // array.
  if (lower_hex(text, 2 * bytes_.size())) {
    kind_ = Kind::Hex;
    length_ = static_cast<uint8_t>(text.size() / 2);
    for (size_t i = 0; i < length_; ++i) {
      bytes_[i] = static_cast<uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    }
  } else if (text.size() <= bytes_.size()) {
    length_ = static_cast<uint8_t>(text.size());
    std::memcpy(bytes_.data(), text.data(), text.size());
  } else {
    kind_ = Kind::Pooled;
    const std::string* kept = pooled(text);
    length_ = sizeof kept;
    // The pointer itself is stored, so pooled ids compare equal exactly when their texts do.
    std::memcpy(bytes_.data(), &kept, sizeof kept);
  }
}

// Gives the same form as the 64 hex characters of the key, so the two compare equal.
RowId::RowId(const Key32& id) : bytes_(id), length_(static_cast<uint8_t>(id.size())), kind_(Kind::Hex) {}

RowId::Text RowId::text() const {
  Text out;
  switch (kind_) {
    case Kind::Hex:
      for (size_t i = 0; i < length_; ++i) {
        out.chars_[2 * i] = kDigits[bytes_[i] >> 4];
        out.chars_[2 * i + 1] = kDigits[bytes_[i] & 0xF];
      }
      out.size_ = 2 * size_t{length_};
      break;
    case Kind::Raw:
      std::memcpy(out.chars_.data(), bytes_.data(), length_);
      out.size_ = length_;
      break;
    case Kind::Pooled: {
      const std::string* kept = nullptr;
      std::memcpy(&kept, bytes_.data(), sizeof kept);
      // Points into the pooled string instead of copying it, as it may not fit the buffer.
      out.outside_ = kept->data();
      out.size_ = kept->size();
      break;
    }
  }
  return out;
}

std::strong_ordering operator<=>(const RowId& a, const RowId& b) {
  // Lower-case hex orders as the bytes it spells.
  if (a.kind_ == RowId::Kind::Hex && b.kind_ == RowId::Kind::Hex && a.length_ == b.length_) {
    const int order = std::memcmp(a.bytes_.data(), b.bytes_.data(), a.length_);
    return order <=> 0;
  }
  // Mixed forms or different lengths compare as spelled out; both buffers live until the
  // comparison is done.
  return a.text().view() <=> b.text().view();
}

}  // namespace ops
