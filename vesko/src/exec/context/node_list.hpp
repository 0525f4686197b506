#pragma once
// Where a value or a result came from: at most eight distinct node references
// (the rest only counted) and, for records and lists, one node list per field
// or element. Membership is a short linear scan; counts saturate, never wrap.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko {

// A node as reached by the run: its id and the part (stage) number current then.
struct NodeRef {
  NodeId id = 0;
  std::uint32_t command = 0;
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

inline constexpr std::size_t kNodeListCap = 8;
inline constexpr std::uint32_t kElidedMax = 0xFFFFFFFFu;

inline std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > kElidedMax ? kElidedMax : static_cast<std::uint32_t>(s);
}

// A list of plain items that keeps one inline and spills to the heap
// beyond it. Most node lists hold one node (a row's own node, a projected
// value's source) and most rows one edge: such a list costs no allocation.
// For items that copy as bytes.
template <class T>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallList() noexcept {}
  SmallList(std::initializer_list<T> refs) { assign(refs.begin(), refs.end()); }
  SmallList(const std::vector<T>& refs) { assign(refs.begin(), refs.end()); }
  SmallList(const SmallList& other) { assign(other.begin(), other.end()); }
  SmallList(SmallList&& other) noexcept { steal(other); }
  SmallList& operator=(const SmallList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  SmallList& operator=(SmallList&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~SmallList() { release(); }

  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return cap_ <= 1 ? &one_ : heap_; }
  const T* data() const { return cap_ <= 1 ? &one_ : heap_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("SmallList::at");
    return data()[i];
  }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n <= cap_) return;
    auto* grown = new T[n];
    std::copy(begin(), end(), grown);
    release_heap();
    heap_ = grown;
    cap_ = static_cast<std::uint32_t>(n);
  }
  void push_back(const T& r) {
    if (size_ == cap_) reserve(cap_ < 4 ? 4 : std::size_t{cap_} * 2);
    data()[size_++] = r;
  }
  void clear() { size_ = 0; }
  template <class It>
  void assign(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    clear();
    reserve(n);
    std::copy(first, last, data());
    size_ = static_cast<std::uint32_t>(n);
  }

  friend bool operator==(const SmallList& a, const SmallList& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const SmallList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void release_heap() {
    if (cap_ > 1) delete[] heap_;
  }
  void release() {
    release_heap();
    cap_ = 1;
    size_ = 0;
  }
  void steal(SmallList& other) {
    size_ = other.size_;
    cap_ = other.cap_;
    if (cap_ <= 1) {
      one_ = other.one_;
    } else {
      heap_ = other.heap_;
    }
    other.cap_ = 1;
    other.size_ = 0;
  }

  union {
    T one_{};
    T* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 1;  // 1: the inline slot
};

// The references of a node list. Sized like a std::vector.
using RefList = SmallList<NodeRef>;

// The head of a node list, without parts.
struct BareNodeList {
  RefList refs;  // arrival order, at most eight, no two equal
  std::uint32_t elided = 0;

  static BareNodeList single(NodeId id, std::uint32_t command) { return BareNodeList{{NodeRef{id, command}}, 0}; }

  // Adds one reference: a duplicate is ignored; a ninth distinct one is counted.
  void push_unique(NodeId id, std::uint32_t command);
  // Adds each of the other's references as push_unique does, then its count.
  void extend_unique(const BareNodeList& other);
};

struct NodeList;
using NodeListPart = std::pair<std::string, NodeList>;
using NodeListParts = std::vector<NodeListPart>;

struct NodeList : BareNodeList {
  // Shared and never changed after it is built; null when the list has no
  // parts, so a plain list costs no allocation (no parts and an empty parts
  // list are the same list).
  std::shared_ptr<const NodeListParts> parts;

  NodeList() = default;
  NodeList(BareNodeList head) : BareNodeList(std::move(head)) {}

  static NodeList single(NodeId id, std::uint32_t command) { return NodeList(BareNodeList::single(id, command)); }
  static NodeList from_bare(BareNodeList bare) { return NodeList(std::move(bare)); }
  // The head copied (sized exactly), with a fresh empty parts list.
  static NodeList copy_bare(const BareNodeList& bare);
  static NodeList from_refs(std::vector<NodeRef> refs, std::uint32_t elided) {
    return NodeList(BareNodeList{std::move(refs), elided});
  }
  // The union of the entries' heads, the entries kept as the parts.
  static NodeList from_parts(NodeListParts entries);
  // Entries named "0", "1", ... in order, then from_parts.
  static NodeList from_elements(std::vector<NodeList> lists);

  // The first part of that name (its parts shared), else the whole head.
  NodeList part_named(std::string_view name) const;
  NodeList part_at(std::uint64_t index) const { return part_named(std::to_string(index)); }

  const BareNodeList& head() const { return *this; }
  bool has_parts() const { return parts && !parts->empty(); }
};

}  // namespace vesko
