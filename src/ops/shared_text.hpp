#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace ops {

// Text that never changes, held once however many copies are made of it: the rows of a large
// mailbox show a handful of senders over and over, and each subject both in the mail index
// and in every copy of the lists. One allocation holds the count and the characters; copies
// share it. Safe to copy and drop from any thread.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string_view text);
  // Implicit from the string types, so that rows are written as before.
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const SharedText& other) noexcept : block_(other.block_) { hold(); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText() { release(); }

  std::string_view view() const { return block_ != nullptr ? std::string_view(chars(), block_->size) : ""; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return block_ == nullptr || block_->size == 0; }
  size_t size() const { return block_ != nullptr ? block_->size : 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  struct Block {
    std::atomic<size_t> refs;
    size_t size;
  };
  const char* chars() const { return reinterpret_cast<const char*>(block_ + 1); }
  void hold() const {
    if (block_ != nullptr) {
      block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void release();

  Block* block_ = nullptr;
};

}  // namespace ops
