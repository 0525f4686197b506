#pragma once
// Where a value or a result came from: at most eight distinct node references
// (the rest only counted) and, for records and lists, one node list per field
// or element. Membership is a short linear scan; counts saturate, never wrap.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// The head of a node list, without parts.
struct BareNodeList {
  std::vector<NodeRef> refs;  // arrival order, at most eight, no two equal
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
