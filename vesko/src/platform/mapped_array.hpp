#pragma once
// A growable array of plain records in one mapping: growing remaps the pages
// rather than copying them into a second buffer, so a table built a record at
// a time never holds two copies of itself, and no slack is touched. A reader
// done with a chunk of records can hand its pages back. An array of a few
// pages lives on the heap until it outgrows them: a mapping of its own would
// cost two system calls and a fault a page for each of many small documents.

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/memory.hpp"

namespace vesko::platform {

// Records are reserved, and handed back, `Chunk` at a time.
template <class T, std::size_t Chunk = 4096>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  static constexpr std::size_t kChunk = Chunk;

  MappedArray() = default;
  // Address space for `capacity` records (a chunk at least), no page touched.
  explicit MappedArray(std::size_t capacity) { grow(std::max(capacity, kChunk)); }
  MappedArray(const MappedArray& o) { copy_from(o); }
  MappedArray(MappedArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)), mapped_(std::exchange(o.mapped_, false)) {}
  MappedArray& operator=(const MappedArray& o) {
    if (this != &o) {
      release();
      copy_from(o);
    }
    return *this;
  }
  MappedArray& operator=(MappedArray&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
  }
  ~MappedArray() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T* data() const { return data_; }
  void push_back(const T& v) {
    if (size_ == capacity_) grow(capacity_ == 0 ? kChunk : capacity_ * 2);
    data_[size_++] = v;
  }
  // Before record `at`, the later ones moved up.
  void insert(std::size_t at, const T& v) {
    if (size_ == capacity_) grow(capacity_ == 0 ? kChunk : capacity_ * 2);
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof(T));
    data_[at] = v;
    ++size_;
  }
  void append(const T* from, std::size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) grow(std::max(size_ + n, capacity_ == 0 ? kChunk : capacity_ * 2));
    std::memcpy(static_cast<void*>(data_ + size_), from, n * sizeof(T));
    size_ += n;
  }
  // The records of chunk `c` are read for the last time: their pages go back
  // to the system (they read as zeros after).
  void release_chunk([[maybe_unused]] std::size_t c) {
#if defined(__linux__)
    if (!mapped_) return;
    const std::size_t begin = c * kChunk;
    const std::size_t end = std::min(begin + kChunk, capacity_);
    if (begin < end) madvise(data_ + begin, (end - begin) * sizeof(T), MADV_DONTNEED);
#endif
  }
  // Hands the pages past the last record back.
  void shrink_to_fit() {
    if (size_ == 0) {
      release();
      return;
    }
    const std::size_t want = rounded(size_);
    if (want < capacity_) resize_mapping(want);
  }

 private:
  static std::size_t rounded(std::size_t n) { return (n + kChunk - 1) / kChunk * kChunk; }

  void grow(std::size_t capacity) { resize_mapping(rounded(capacity)); }

  // Below this many bytes the records are kept on the heap.
  static constexpr std::size_t kHeapBytes = std::size_t{64} << 10;

  void resize_mapping(std::size_t capacity) {
#if defined(__linux__)
    if (!mapped_ && capacity * sizeof(T) <= kHeapBytes) {
      void* p = std::realloc(data_, capacity * sizeof(T));
      if (p == nullptr) refuse_allocation(capacity * sizeof(T));
      data_ = static_cast<T*>(p);
      capacity_ = capacity;
      return;
    }
    if (!mapped_ && data_ != nullptr) {
      // Outgrowing the heap: the records move once into a mapping.
      void* m = mmap(nullptr, capacity * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
      if (m == MAP_FAILED) refuse_allocation(capacity * sizeof(T));
      std::memcpy(m, static_cast<const void*>(data_), size_ * sizeof(T));
      std::free(data_);
      data_ = static_cast<T*>(m);
      capacity_ = capacity;
      mapped_ = true;
      return;
    }
    void* p = data_ == nullptr
                  ? mmap(nullptr, capacity * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0)
                  : mremap(data_, capacity_ * sizeof(T), capacity * sizeof(T), MREMAP_MAYMOVE);
    // As any container here, memory that cannot be had fails the allocation.
    if (p == MAP_FAILED) refuse_allocation(capacity * sizeof(T));
#else
    void* p = std::realloc(data_, capacity * sizeof(T));
    if (p == nullptr) refuse_allocation(capacity * sizeof(T));
#endif
    data_ = static_cast<T*>(p);
    capacity_ = capacity;
    mapped_ = true;
  }

  void copy_from(const MappedArray& o) {
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    if (o.size_ == 0) return;
    resize_mapping(rounded(o.size_));
    std::memcpy(static_cast<void*>(data_), o.data_, o.size_ * sizeof(T));
    size_ = o.size_;
  }

  void release() {
#if defined(__linux__)
    if (mapped_) {
      if (data_ != nullptr) munmap(data_, capacity_ * sizeof(T));
    } else {
      std::free(data_);
    }
#else
    std::free(data_);
#endif
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = false;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // in a mapping of its own, not on the heap
};

}  // namespace vesko::platform
