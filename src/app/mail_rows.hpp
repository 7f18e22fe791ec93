#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "operations.hpp"

namespace app {

// The rows of one mail folder, with a stamp that moves on with every change. A window showing
// them redraws nothing while the stamp stays, and only the one row a single mark touched
// when that is all that changed, so a render costs what changed, not the folder's length.
// Stamps come from one counter for the whole program: two lists never share one unless one
// is a copy of the other.
class MailRows {
 public:
  MailRows() = default;
  MailRows(std::vector<ops::Row> rows)  // NOLINT(google-explicit-constructor)
      : rows_(std::make_shared<std::vector<ops::Row>>(std::move(rows))) {}
  MailRows(std::initializer_list<ops::Row> rows) : rows_(std::make_shared<std::vector<ops::Row>>(rows)) {}
  // A copy has rows of its own; only shared() shares them.
  MailRows(const MailRows& other)
      : rows_(other.rows_ ? std::make_shared<std::vector<ops::Row>>(*other.rows_) : nullptr),
        stamp_(other.stamp_),
        single_(other.single_) {}
  MailRows& operator=(const MailRows& other) {
    if (this != &other) {
      *this = MailRows(other);
    }
    return *this;
  }
  MailRows(MailRows&& other) noexcept : rows_(std::move(other.rows_)), stamp_(other.stamp_), single_(other.single_) {
    other.renew();
  }
  MailRows& operator=(MailRows&& other) noexcept {
    rows_ = std::move(other.rows_);
    stamp_ = other.stamp_;
    single_ = other.single_;
    other.renew();
    return *this;
  }

  const std::vector<ops::Row>& rows() const { return rows_ ? *rows_ : no_rows(); }
  // The rows themselves, for a reader that must still find them after this object has gone
  // or has been given other rows; they change in place with every edit of this object.
  std::shared_ptr<const std::vector<ops::Row>> shared() const {
    if (!rows_) {
      rows_ = std::make_shared<std::vector<ops::Row>>();
    }
    return rows_;
  }
  size_t size() const { return rows().size(); }
  bool empty() const { return rows().empty(); }
  const ops::Row& operator[](size_t i) const { return rows()[i]; }
  const ops::Row& at(size_t i) const { return rows().at(i); }
  auto begin() const { return rows().begin(); }
  auto end() const { return rows().end(); }
  bool operator==(const MailRows& other) const { return rows() == other.rows(); }
  bool operator==(const std::vector<ops::Row>& other) const { return rows() == other; }

  // Any write access moves the stamp on.
  std::vector<ops::Row>& edit() {
    renew();
    if (!rows_) {
      rows_ = std::make_shared<std::vector<ops::Row>>();
    }
    return *rows_;
  }
  ops::Row& operator[](size_t i) { return edit()[i]; }
  ops::Row& at(size_t i) { return edit().at(i); }
  auto begin() { return edit().begin(); }
  auto end() { return edit().end(); }

  // Marks row `i` read: one change a window can redraw alone.
  void mark_read(size_t i) {
    const uint64_t before = stamp_;
    edit().at(i).unread = false;
    single_ = {before, i};
  }

  uint64_t stamp() const { return stamp_; }
  // The one row changed since `stamp`, when a single mark is all that changed since then.
  std::optional<size_t> only_change_since(uint64_t stamp) const {
    if (single_ && single_->first == stamp) {
      return single_->second;
    }
    return std::nullopt;
  }

  size_t unread() const {
    if (counted_stamp_ != stamp_) {
      unread_ = 0;
      for (const ops::Row& row : rows()) {
        unread_ += row.unread ? 1 : 0;
      }
      counted_stamp_ = stamp_;
    }
    return unread_;
  }

 private:
  static uint64_t next_stamp() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
  }
  void renew() {
    stamp_ = next_stamp();
    single_.reset();
  }

  static const std::vector<ops::Row>& no_rows() {
    static const std::vector<ops::Row> none;
    return none;
  }

  // None until rows are given or asked for: a moved-from list allocates nothing.
  mutable std::shared_ptr<std::vector<ops::Row>> rows_;
  uint64_t stamp_ = next_stamp();
  std::optional<std::pair<uint64_t, size_t>> single_;  // the stamp before a single mark, and its row
  mutable size_t unread_ = 0;
  mutable uint64_t counted_stamp_ = 0;
};

}  // namespace app
