#pragma once
// A list that costs one null pointer while it is empty. A result row carries
// several parts (registers, marks, captures, ...) that most rows never fill;
// each is a SparseList, so a plain row pays for none of them. Emptying a
// list drops its storage: an emptied part and an absent one are the same.
// Copies share their storage until one of them is written (every mutable
// accessor first takes a private copy when the storage is shared), so rows
// copied into groups and windows cost a reference each.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vesko {

template <class T>
class SparseList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SparseList() = default;
  explicit SparseList(std::vector<T> items) { assign(std::move(items)); }
  SparseList(const SparseList& other) = default;
  SparseList(SparseList&&) noexcept = default;
  SparseList& operator=(const SparseList& other) = default;
  SparseList& operator=(SparseList&&) noexcept = default;
  SparseList& operator=(const std::vector<T>& items) {
    if (items.empty()) {
      p_.reset();
    } else {
      p_ = std::make_shared<std::vector<T>>(items);
    }
    return *this;
  }
  SparseList& operator=(std::vector<T>&& items) {
    assign(std::move(items));
    return *this;
  }

  // The items as a vector; a shared empty one when there are none.
  const std::vector<T>& view() const { return p_ ? *p_ : empty_list(); }
  operator const std::vector<T>&() const { return view(); }  // NOLINT: read where a vector is asked for

  // The vector itself, made on first use; an edit that leaves it empty
  // should be followed by shrink() so the storage goes.
  std::vector<T>& edit() {
    if (!p_) {
      p_ = std::make_shared<std::vector<T>>();
    } else if (p_.use_count() > 1) {
      p_ = std::make_shared<std::vector<T>>(*p_);
    }
    return *p_;
  }
  void shrink() {
    if (p_ && p_->empty()) p_.reset();
  }
  // Whether storage is held (never for an empty list left by this class's own operations).
  bool holds_storage() const { return p_ != nullptr; }
  // Whether another list shares this one's storage.
  bool shares_storage_with(const SparseList& other) const { return p_ != nullptr && p_ == other.p_; }

  std::size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return !p_ || p_->empty(); }
  T& operator[](std::size_t i) { return edit()[i]; }
  const T& operator[](std::size_t i) const { return (*p_)[i]; }
  T& front() { return edit().front(); }
  const T& front() const { return p_->front(); }
  T& back() { return edit().back(); }
  const T& back() const { return p_->back(); }
  iterator begin() { return p_ ? edit().data() : nullptr; }
  iterator end() { return p_ ? edit().data() + p_->size() : nullptr; }
  const_iterator begin() const { return p_ ? p_->data() : nullptr; }
  const_iterator end() const { return p_ ? p_->data() + p_->size() : nullptr; }

  void push_back(const T& item) { edit().push_back(item); }
  void push_back(T&& item) { edit().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  // Reserving nothing makes no storage.
  void reserve(std::size_t n) {
    if (n != 0) edit().reserve(n);
  }
  void clear() { p_.reset(); }

  friend bool operator==(const SparseList& a, const SparseList& b) { return a.view() == b.view(); }

 private:
  void assign(std::vector<T>&& items) {
    if (items.empty()) {
      p_.reset();
    } else if (p_ && p_.use_count() == 1) {
      *p_ = std::move(items);
    } else {
      p_ = std::make_shared<std::vector<T>>(std::move(items));
    }
  }
  static const std::vector<T>& empty_list() {
    static const std::vector<T> none;
    return none;
  }

  std::shared_ptr<std::vector<T>> p_;
};

}  // namespace vesko
