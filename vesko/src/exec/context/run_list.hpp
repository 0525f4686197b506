#pragma once
// The member capsae of a group or window capsa: a run of items of one shared
// list. Copies share the storage until one of them is written (every mutable
// accessor first takes a private copy of its own run), and a window's members
// are a run of its partition's capsae, stored once for all the windows that
// overlap, so a wide window costs a reference, not a copy of every capsa.

#include <atomic>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace vesko {

template <class T>
class RunList {
 public:
  RunList() = default;
  explicit RunList(std::vector<T> items) { assign(std::move(items)); }
  RunList(const RunList& other) noexcept : p_(other.p_), first_(other.first_), count_(other.count_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  RunList(RunList&& other) noexcept
      : p_(std::exchange(other.p_, nullptr)), first_(std::exchange(other.first_, 0)),
        count_(std::exchange(other.count_, kWhole)) {}
  RunList& operator=(const RunList& other) noexcept {
    RunList copy(other);
    swap(copy);
    return *this;
  }
  RunList& operator=(RunList&& other) noexcept {
    RunList taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~RunList() { release(); }
  RunList& operator=(std::vector<T>&& items) {
    assign(std::move(items));
    return *this;
  }

  // `count` items of `whole` from its item `first`, sharing its storage.
  static RunList run_of(const RunList& whole, std::size_t first, std::size_t count) {
    if (count == 0) return RunList();
    RunList out(whole);
    out.first_ += first;
    out.count_ = count;
    return out;
  }

  std::span<const T> view() const {
    if (!p_) return {};
    if (count_ == kWhole) return std::span<const T>(p_->items);
    return std::span<const T>(p_->items.data() + first_, count_);
  }
  operator std::span<const T>() const { return view(); }  // NOLINT: read where a span is asked for

  // The items as a vector of this list's own, made on first use; an edit
  // that leaves it empty should be followed by shrink() so the storage goes.
  std::vector<T>& edit() {
    if (!p_) {
      p_ = new Block{};
    } else if (count_ != kWhole || p_->refs.load(std::memory_order_acquire) > 1) {
      const std::span<const T> mine = view();
      Block* own = new Block{std::vector<T>(mine.begin(), mine.end())};
      release();
      p_ = own;
    }
    first_ = 0;
    count_ = kWhole;
    return p_->items;
  }
  void shrink() {
    if (p_ && view().empty()) release();
  }
  bool holds_storage() const { return p_ != nullptr; }
  // Whether both lists read the same storage.
  bool shares_with(const RunList& other) const { return p_ != nullptr && p_ == other.p_; }

  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const T& operator[](std::size_t i) const { return view()[i]; }
  const T& front() const { return view().front(); }
  const T& back() const { return view().back(); }
  const T* begin() const { return view().data(); }
  const T* end() const { return view().data() + view().size(); }
  void push_back(T&& item) { edit().push_back(std::move(item)); }
  void push_back(const T& item) { edit().push_back(item); }
  void clear() { release(); }

 private:
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  struct Block {
    std::vector<T> items;
    std::atomic<std::size_t> refs{1};
  };

  void swap(RunList& other) noexcept {
    std::swap(p_, other.p_);
    std::swap(first_, other.first_);
    std::swap(count_, other.count_);
  }
  void release() noexcept {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
    first_ = 0;
    count_ = kWhole;
  }
  void assign(std::vector<T>&& items) {
    release();
    if (!items.empty()) p_ = new Block{std::move(items)};
  }

  Block* p_ = nullptr;
  std::size_t first_ = 0;
  std::size_t count_ = kWhole;  // kWhole: the whole list
};

}  // namespace vesko
