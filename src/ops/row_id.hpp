#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ops {

// What names a mail row: a message's id, or a draft's. Both are lower-case hex (64 and 16
// characters) and are kept as the bytes they spell, in place: as a string each took a heap
// block of 80 bytes besides, 80 MB at a million rows. Any other text (a drafts file written
// by hand) is kept as it is, in place up to 32 bytes and beyond that once for the process.
// Each text has one form, so ids compare by their bytes; they order as their texts do.
class RowId {
 public:
  RowId() = default;
  // Implicit from the string types: ids travel as text through messages and files.
  RowId(std::string_view text);                                      // NOLINT
  RowId(const std::string& text) : RowId(std::string_view(text)) {}  // NOLINT
  RowId(const char* text) : RowId(std::string_view(text)) {}         // NOLINT
  explicit RowId(const Key32& id);

  // The text, spelled out into a buffer the value carries.
  class Text {
   public:
    std::string_view view() const {
      return outside_ != nullptr ? std::string_view(outside_, size_) : std::string_view(chars_.data(), size_);
    }
    operator std::string_view() const { return view(); }  // NOLINT

   private:
    friend class RowId;
    std::array<char, 64> chars_{};
    const char* outside_ = nullptr;
    size_t size_ = 0;
  };
  Text text() const;
  std::string str() const { return std::string(text().view()); }
  operator std::string() const { return str(); }  // NOLINT
  bool empty() const { return kind_ == Kind::Raw && length_ == 0; }
  size_t size() const { return text().view().size(); }

  // Of the form it is kept in, which is one for each text.
  size_t hash() const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes_.data()), length_)) ^
           static_cast<size_t>(kind_);
  }
  struct Hash {
    size_t operator()(const RowId& id) const { return id.hash(); }
  };

  friend bool operator==(const RowId& a, const RowId& b) {
    return a.kind_ == b.kind_ && a.length_ == b.length_ && a.bytes_ == b.bytes_;
  }
  friend std::strong_ordering operator<=>(const RowId& a, const RowId& b);
  friend std::ostream& operator<<(std::ostream& out, const RowId& id) { return out << id.text().view(); }

 private:
  enum class Kind : uint8_t { Raw, Hex, Pooled };
  std::array<uint8_t, 32> bytes_{};  // Hex: the bytes spelled; Raw: the text; Pooled: where it is
  uint8_t length_ = 0;               // bytes of `bytes_` in use
  Kind kind_ = Kind::Raw;
};

}  // namespace ops
