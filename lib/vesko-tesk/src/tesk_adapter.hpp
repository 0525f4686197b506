#pragma once
// A document of the tesk family (.tesk, .wesk, .besk) as an arbor: every
// namespace segment of a typed data line is an interior node and every field
// a leaf with its typed value, unit, type word and provenance entries.
//
// One node arena and one string pool: names, type words, units and
// provenance texts are spans into the pool, siblings are linked by index.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "tesk/src/error.hpp"
#include "tesk/src/resolve.hpp"
#include "tesk/src/unit.hpp"

namespace vesko::tesk {

class TeskAdapter final : public AdapterBase<TeskAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_tesk::TeskAdapter";
  static constexpr bool kChildrenFormTree = true;

  // A data text (`besk` form) into the arena; the context loads the unit
  // libraries the text names. Fails only with the text's lex error, or when
  // the text holds more nodes than 32-bit ids can name.
  static Result<TeskAdapter> build(std::string_view text, ResolutionContext& context);

  std::uint64_t node_count() const { return nodes_.size(); }
  // "/" for the root, "/a/b" for an interior node, "/a/b::f" for a leaf.
  std::string locator(NodeId node) const;

  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node >= nodes_.size()) return;
    for (std::uint32_t c = nodes_[node].first_child; c != kNone; c = nodes_[c].next_sibling) {
      if (!f(NodeId{c})) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  bool defines_references() const override { return false; }
  bool walks_for_references() const override { return true; }
  std::optional<Value> default_value(NodeId node) const override;
  // A leaf's keys below; an interior node's "type": "array" for a segment
  // with the array mark, else "object", so a subtree written whole keeps
  // records and lists as they were written.
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  // The key an array is written under in its parent's record: its name
  // without the array mark. Empty (its name) for every other node.
  AdapterText member_name(NodeId node) const;
  Provenance provenance(NodeId node) const override;
  bool contains_node(NodeId node) const override { return node < nodes_.size(); }
  ProvenanceChain provenance_chain(NodeId node) const override;
  std::optional<UnitDef> unit(std::string_view name) const override;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Offsets into the pool, which never passes 4 GiB (the build refuses
  // larger texts).
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = kNone;  // kNone: absent
    bool present() const { return length != kNone; }
  };
  struct Node {
    std::uint32_t parent = kNone;
    std::uint32_t first_child = kNone;
    std::uint32_t next_sibling = kNone;
    std::uint32_t leaf = kNone;
    Span name;
    // A segment written with the array mark ("@tags", "@\"a b\""): its
    // members are the array's elements, and its key the name without the mark.
    bool array = false;
  };
  struct Entry {
    Span source;
    Span instant;
    Span dpid;
  };
  // What most leaves lack (a type word, a unit, provenance) lives apart.
  struct LeafMeta {
    Span type;
    Span unit;
    std::uint32_t entries_begin = 0;
    std::uint32_t entries_count = 0;
    std::uint32_t elided = 0;
  };
  struct Leaf {
    Value value;
    std::uint32_t meta = kNone;
  };

  std::string_view text(Span s) const { return s.present() ? std::string_view(pool_).substr(s.offset, s.length) : ""; }
  const Leaf* leaf_of(NodeId node) const {
    return node < nodes_.size() && nodes_[node].leaf != kNone ? &leaves_[nodes_[node].leaf] : nullptr;
  }
  const LeafMeta& meta_of(const Leaf& leaf) const {
    static const LeafMeta none;
    return leaf.meta == kNone ? none : metas_[leaf.meta];
  }
  std::optional<std::string_view> declared(std::string_view id) const;
  static Result<TeskAdapter> build_arena(std::string_view text, ResolutionContext& context);

  friend class TeskBuilder;
  std::vector<Node> nodes_;
  std::vector<Leaf> leaves_;
  std::vector<LeafMeta> metas_;
  std::vector<Entry> entries_;
  std::string pool_;
  std::vector<std::pair<Span, Span>> declared_sources_;
  UnitTable units_;
};

// The opening context of a document in `directory`: its project file
// "tesk.tesk" when there is one that reads, else the defaults. Never fails.
ResolutionContext load_source(const std::optional<std::filesystem::path>& directory);
// The three openers, by file kind: a `.besk` data stream, a `.tesk`
// document (compiled and denormalised first) and a `.wesk` stream
// (denormalised first).
Result<TeskAdapter> open_document(std::string_view text, const std::optional<std::filesystem::path>& directory);
Result<TeskAdapter> open_annotations(std::string_view text, const std::optional<std::filesystem::path>& directory);
Result<TeskAdapter> open_raw_stream(std::string_view text, const std::optional<std::filesystem::path>& directory);

}  // namespace vesko::tesk
