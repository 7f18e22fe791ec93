/*
 * Creates, shares and frees the counted block behind a text; copies add a reference, moves take
 * one over, and the last release frees it.
 */
#include "shared_text.hpp"

#include <cstring>
#include <new>

namespace ops {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) {
    return;  // the empty text needs no block
  }
  void* memory = ::operator new(sizeof(Block) + text.size());
  block_ = new (memory) Block{{1}, text.size()};
  std::memcpy(reinterpret_cast<char*>(block_ + 1), text.data(), text.size());
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (block_ != other.block_) {
    other.hold();
    release();
    block_ = other.block_;
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  // A self-move would otherwise release the block and leave the text empty.
  if (this != &other) {
    release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

void SharedText::release() {
  // Acquire-release ordering makes other threads' use of the block finish before it is freed.
  if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

}  // namespace ops
