#pragma once
// MountAdapter: several opened sources side by side under one root, so one
// query can correlate across them. Each source is addressed by its mount name:
// a mount of "fleet.yaml" and "cmdb.csv" answers `/fleet/...` and `/cmdb/...`.
//
// - Ids: the top byte is the entry index plus one (`node_tag`), the low 56
//   bits the source's own id; tag 0 is the composite root. The all-ones low
//   bits name the source's root without knowing its id. An id whose tag names
//   no entry (255, or past the table) answers none, empty or false.
// - An id at or past the bound below which a source issues its ids (where the
//   source knows one) names no node either: it is never forwarded.
// - Every operation on a node of entry i is forwarded to source i with the
//   tag stripped (most through the adapter of parts, `adapter/parted_adapter.hpp`);
//   every id in the answer is tagged again in place, one OR per id. An id a source hands back that would not fit under a tag is left out
//   of the answer and named in one diagnostic, never masked into another
//   node's id.
// - Texts shown to the caller (provenance sources, source roots) pass through
//   the redaction of targets: a password in a mounted path is never shown.
// - Walks stay bounded: the mount adds one level above its sources and no
//   cycle; node paths climb with a bound of their own.
//
// May call the core, vesko-json (a JSON id's bound) and vesko-open.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/parted_adapter.hpp"

namespace vesko::open {
struct OpenedSource;
}

namespace vesko::mount {

inline constexpr std::size_t kMaxEntries = node_tag::kMaxMembers;

// One source handed to the mount: its mount name (distinct, the caller's
// guarantee), the path it was opened from as the caller gave it, and the
// opened source itself.
struct MountSource {
  std::string name;
  std::optional<std::string> path;
  BoxedAdapter source;
};

// The path of a node inside its source: "/" and the names met climbing to the
// source's root, top down (a node without a name adds nothing). The climb is
// bounded, so a parent chain that loops ends it.
std::string node_path(const Adapter& source, NodeId node);

class MountAdapter final : public PartedAdapter<MountAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_mount::MountAdapter";

  struct Entry {
    std::string name;
    std::optional<std::string> path;
    BoxedAdapter source;
    NodeId root = 0;  // the source's root, asked once
    // The source issues its ids below this bound, where it knows one (a
    // walked JSON document: its record count); an id at or past it names no
    // node and is never forwarded, since the source would take it for a
    // broken invariant.
    NodeId limit = ~NodeId{0};
    // The source's JSON document where the mount walks one in its own code.
    const json::JsonAdapter* json = nullptr;
  };

  explicit MountAdapter(std::vector<Entry> entries) : entries_(std::move(entries)) {
    parts_.reserve(entries_.size());
    // What answers a source's properties is the document its box holds
    // where nothing between changes them; the box keeps it on the heap, so
    // the pointer survives a move of the entry.
    for (const Entry& e : entries_) parts_.push_back(TaggedPart{&e.source.property_answerer(), e.root, &e.source, e.limit, e.json});
  }

  // A tree when every source is one: the mount points are distinct children
  // of the root and the tags keep the sources' nodes apart.
  bool forms_tree() const {
    return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.source.forms_tree(); });
  }

  std::size_t size() const { return entries_.size(); }
  const Entry& entry_record(std::size_t i) const { return entries_[i]; }
  // The source of entry i; every operation on a node of entry i goes through it.
  // The box itself, not its interface: a call through it skips one virtual hop.
  const BoxedAdapter& entry(std::size_t i) const { return entries_[i].source; }
  // The mount's own record for node `inner` of entry i: the file's time when
  // the path names a regular file, the path (or name) as source, the node's
  // path inside the source.
  Provenance entry_provenance(std::size_t i, NodeId inner) const;
  // A node's locator: its mount point's name, then its path as its own
  // document writes it where the mount walks that document ("/cmdb/row[2]":
  // a position tells rows of one name apart), else its name path through the
  // mount ("/fleet/hosts/0").
  std::string node_path(NodeId node) const;
  // The id of entry i's mount point.
  NodeId mount_point(std::size_t i) const { return node_tag::from_member(i, entries_[i].root); }

  // A number leaf's value where its source keeps it, as a box reads it.
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId node) const {
    const auto a = at(node);
    if (!a) return std::nullopt;
    return entries_[a->i].source.default_number(a->inner);
  }

  // The children of a source's node in the runs its box hands over, each id
  // tagged in place; false where the node's source does not lend (its list
  // answers) and for the mount's own root.
  bool child_runs(NodeId node, const ChildRuns& visit) const;
  // Whether every source lends its children in runs.
  bool lends_child_runs() const {
    return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.source.lends_child_runs(); });
  }
  // Each source's property answerer, root and box, by entry: a box over the
  // mount hands a property or number read straight to the source that holds
  // the node. The table is made once and never moves.
  std::span<const TaggedPart> tagged_parts() const { return parts_; }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  bool walks_for_references() const override;
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override;
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override;
  std::vector<SourceRoot> source_roots() const override;
  bool defines_references() const override;
  std::optional<std::vector<NodeId>> find_by_value(std::string_view scope_path, std::string_view property,
                                                   const Value& value) const override;
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope_path, std::string_view property,
                                                  std::optional<std::string_view> label,
                                                  NodeId target) const override;
  std::vector<NodeId> non_tree_nodes() const override;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override;
  std::optional<NodeId> locate(std::string_view locator) const override;
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override;
  std::uint64_t quantifier_bound() const override;
  Provenance provenance(NodeId node) const override;
  bool contains_node(NodeId node) const override;
  ProvenanceChain provenance_chain(NodeId node) const override;
  std::optional<UnitDef> unit(std::string_view name) const override;

 private:
  friend class PartedAdapter<MountAdapter>;
  // A node's part: its entry's source; none for the composite root.
  std::optional<Part> part(NodeId node) const;
  std::optional<NodeId> outward(const Part& part, NodeId inner) const;
  template <class List>
  void outward_list(std::size_t i, List& list) const {
    tag_list(i, list);
  }
  // A node of an entry: the entry's index and the source's own id.
  struct At {
    std::size_t i;
    NodeId inner;
  };
  // The entry node an id names: none for the composite root (tag 0) and for a
  // tag that names no entry.
  std::optional<At> at(NodeId id) const;
  bool is_mount_point(const At& a) const { return a.inner == entries_[a.i].root; }
  // The entry a scope path's first segment names, and the rest of the path
  // from its "/" on; none for "/" + name alone or an unknown name.
  std::optional<std::pair<std::size_t, std::string_view>> scope_entry(std::string_view scope) const;
  // One id of a source's answer tagged, none (with the diagnostic) when it
  // does not fit.
  std::optional<NodeId> tagged(std::size_t i, NodeId inner) const;
  template <class List>
  void tag_list(std::size_t i, List& list) const;
  void note_overflow(std::size_t i) const;

  std::vector<Entry> entries_;
  std::vector<TaggedPart> parts_;  // one per entry, in order
};

// The mount of the sources, in their order; more than kMaxEntries fail with
// the too-many text, every source dropped.
std::expected<MountAdapter, std::string> create(std::vector<MountSource> sources);

// The opened source boxed for a mount: the engine's own kinds with their
// named descendant steps answered by a walk in their own code, so a step
// through the mount makes one call per source, not several per node; the
// decoding report answered on the root as `open` does.
BoxedAdapter boxed_source(open::OpenedSource source);

}  // namespace vesko::mount

// Instantiated in mount_adapter.cpp alone.
namespace vesko {
extern template class PartedAdapter<mount::MountAdapter>;
}  // namespace vesko
