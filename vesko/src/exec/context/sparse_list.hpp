#pragma once
// A list that costs one null pointer while it is empty. A result row carries
// several parts (registers, marks, captures, ...) that most rows never fill;
// each is a SparseList, so a plain row pays for none of them. Emptying a
// list drops its storage: an emptied part and an absent one are the same.
// Copies share their storage until one of them is written (every mutable
// accessor first takes a private copy when the storage is shared), so rows
// copied into groups and windows cost a reference each.

#include <atomic>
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
  // A copy shares the storage until either side changes it: capsae derived
  // from one another carry the same registers, captures and marks for free.
  SparseList(const SparseList& other) noexcept : p_(other.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SparseList(SparseList&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  SparseList& operator=(const SparseList& other) noexcept {
    SparseList copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  SparseList& operator=(SparseList&& other) noexcept {
    if (this != &other) {
      release();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~SparseList() { release(); }
  SparseList& operator=(const std::vector<T>& items) {
    // Copied before the old storage goes: `items` may be that storage.
    Block* fresh = items.empty() ? nullptr : new Block{items};
    release();
    p_ = fresh;
    return *this;
  }
  SparseList& operator=(std::vector<T>&& items) {
    assign(std::move(items));
    return *this;
  }

  // The items as a vector; a shared empty one when there are none.
  const std::vector<T>& view() const { return p_ ? p_->items : empty_list(); }
  operator const std::vector<T>&() const { return view(); }  // NOLINT: read where a vector is asked for

  // The vector itself, made on first use and unshared before any change; an
  // edit that leaves it empty should be followed by shrink() so the storage
  // goes.
  std::vector<T>& edit() {
    if (!p_) {
      p_ = new Block{};
    } else if (p_->refs.load(std::memory_order_acquire) > 1) {
      Block* own = new Block{p_->items};
      release();
      p_ = own;
    }
    return p_->items;
  }
  void shrink() {
    if (p_ && p_->items.empty()) release();
  }
  // Whether storage is held (never for an empty list left by this class's own operations).
  bool holds_storage() const { return p_ != nullptr; }
  // Whether this list holds storage that no other list shares.
  bool holds_alone() const { return p_ != nullptr && p_->refs.load(std::memory_order_acquire) == 1; }
  // Whether both lists use the same storage.
  bool shares_with(const SparseList& other) const { return p_ != nullptr && p_ == other.p_; }

  std::size_t size() const { return p_ ? p_->items.size() : 0; }
  bool empty() const { return !p_ || p_->items.empty(); }
  T& operator[](std::size_t i) { return edit()[i]; }
  const T& operator[](std::size_t i) const { return p_->items[i]; }
  T& front() { return edit().front(); }
  const T& front() const { return p_->items.front(); }
  T& back() { return edit().back(); }
  const T& back() const { return p_->items.back(); }
  iterator begin() { return p_ ? edit().data() : nullptr; }
  iterator end() { return p_ ? edit().data() + p_->items.size() : nullptr; }
  const_iterator begin() const { return p_ ? p_->items.data() : nullptr; }
  const_iterator end() const { return p_ ? p_->items.data() + p_->items.size() : nullptr; }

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
  void clear() { release(); }

  friend bool operator==(const SparseList& a, const SparseList& b) { return a.view() == b.view(); }

 private:
  // The storage with the count of lists that share it.
  struct Block {
    std::vector<T> items;
    std::atomic<std::size_t> refs{1};
  };

  void release() noexcept {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
  }
  void assign(std::vector<T>&& items) {
    if (items.empty()) {
      release();
    } else if (p_ && p_->refs.load(std::memory_order_acquire) == 1) {
      p_->items = std::move(items);
    } else {
      release();
      p_ = new Block{std::move(items)};
    }
  }
  static const std::vector<T>& empty_list() {
    static const std::vector<T> none;
    return none;
  }

  Block* p_ = nullptr;
};

}  // namespace vesko
