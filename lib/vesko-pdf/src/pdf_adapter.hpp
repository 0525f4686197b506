#pragma once
// The object view of a PDF file (`PdfAdapter`, family "pdf"): the trailer and
// every indirect object as a tree, dictionaries in the order of the file,
// arrays as "item" children, scalars as properties and values, and indirect
// references as labelled links with their backlinks.
//
// Built whole at open and read-only afterwards, in flat arrays: one record
// per node, and the child, property, link and backlink lists each as one
// array with per-node offsets (CSR); texts in one arena, names interned.
// Stream data is neither decoded nor kept: "stream-length" is counted.
//
// Files: `build.cpp` (the open and the build), `pdf_adapter.cpp` (the
// operations, linked without qpdf), `key_order.cpp`
// (the file order of dictionary keys, recovered from the object's own
// tokens, since qpdf hands keys over sorted), `reader.cpp` (qpdf behind the
// operations both PDF views use).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "names/names.hpp"
#include "platform/mapped_array.hpp"

namespace vesko::pdf {

class PdfAdapter final : public AdapterBase<PdfAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_pdf::PdfAdapter";
  static constexpr bool kChildrenFormTree = true;
  static constexpr bool kNodesCarryNoTraits = true;

  // Nested dictionaries and arrays deeper than this below their object are
  // left out, with everything inside them.
  static constexpr std::size_t kMaxDepth = 256;

  static std::expected<PdfAdapter, PdfError> open(std::string_view bytes);
  // The same view read from an open regular file in small pieces, so that
  // the file is never in memory whole; `fd` stays the caller's, and must not
  // be read by anyone else during the open.
  static std::expected<PdfAdapter, PdfError> open_file(int fd);
  // The same view, its objects read in the order of the file's table, as a
  // file qpdf complains about is read (the others follow references).
  static std::expected<PdfAdapter, PdfError> open_in_table_order(std::string_view bytes);

  // "/", then "/{}" per named node from the root down, a node whose first
  // "id" property holds text written "{}({})": /objects/page(12 0)/MediaBox.
  std::string locator(NodeId node) const;
  std::size_t node_count() const { return nodes_.size(); }

  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node >= nodes_.size()) return;
    for (std::uint32_t k = child_begin_[node]; k < child_begin_[node + 1]; ++k) {
      if (!f(NodeId{child_ids_[k]})) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view key) const override;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return false; }
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;

  // A scalar as the view keeps it: a kind and its payload (a boolean as 0 or
  // 1; a text as the offset in the arena of its size, written as a varint,
  // and its bytes after it).
  struct Scalar {
    enum class Kind : std::uint8_t { None, Null, Bool, Int, Float, Text };
    Kind kind = Kind::None;
    union {
      std::int64_t integer = 0;
      double real;
      std::uint64_t text;
    };
  };
  // Sixteen bytes a node, the most numerous record of a deep file: the kind
  // of its value lies apart, in `kinds_`, a byte a node.
  struct Node {
    std::uint32_t parent = 0;
    Symbol name = 0;  // the root has none (see `kNoName`)
    std::uint64_t payload = 0;  // the value's, as a scalar's
  };
  // Twelve bytes a property, a dictionary's most numerous record: the kind
  // of its value lies apart, in `prop_kinds_`, as a node's does, and its
  // owner follows from `prop_begin_`.
  struct Prop {
    Symbol key = 0;
    std::uint32_t low = 0, high = 0;  // the value's payload, as a scalar's
    std::uint64_t payload() const { return low | (std::uint64_t{high} << 32); }
  };
  struct LinkRecord {  // owner and target; a backlink keeps the link's source as its target
    std::uint32_t owner = 0;
    Symbol label = 0;
    std::uint32_t target = 0;
  };
  static constexpr Symbol kNoName = ~Symbol{0};

 private:
  friend class Build;
  Value to_value(const Scalar& s) const;
  Scalar node_value(NodeId node) const {
    Scalar s;
    s.kind = kinds_[node];
    s.text = nodes_[node].payload;
    return s;
  }
  Scalar prop_value(std::size_t k) const {
    Scalar s;
    s.kind = prop_kinds_[k];
    s.text = props_[k].payload();
    return s;
  }
  std::string_view text_at(std::uint64_t at) const;
  // The records of `node` in a list whose starts are `begin`: [first, end).
  static std::pair<std::uint32_t, std::uint32_t> records_of(const std::vector<std::uint32_t>& begin, NodeId node) {
    if (node + 1 >= begin.size()) return {0, 0};
    return {begin[node], begin[node + 1]};
  }

  platform::MappedArray<Node> nodes_;
  platform::MappedArray<Scalar::Kind> kinds_;
  std::vector<std::uint32_t> child_begin_, child_ids_;
  // Where each node's properties, links and backlinks begin in their lists,
  // up to the last node that has any (a node past the end has none): most
  // nodes of a deep file are array items with none, and backlinks lead to
  // objects alone. The records grow by remapping, as the nodes do: a vector
  // doubled by copying held three times the properties of a file of wide
  // dictionaries at once.
  std::vector<std::uint32_t> prop_begin_;
  platform::MappedArray<Prop> props_;
  platform::MappedArray<Scalar::Kind> prop_kinds_;
  std::vector<std::uint32_t> link_begin_;
  platform::MappedArray<LinkRecord> links_;
  std::vector<std::uint32_t> back_begin_;
  platform::MappedArray<LinkRecord> backs_;
  std::vector<std::int64_t> stream_lengths_;  // per indirect object, in node order from node 3; -1 for none
  // Each indirect object's number and generation, in node order from node
  // 3: its "id" property, written "N G" when asked for rather than kept as
  // a text for each object.
  struct ObjectId {
    std::int32_t number;
    std::int32_t generation;
  };
  std::vector<ObjectId> object_ids_;
  std::optional<std::string> object_id(NodeId node) const {
    if (node < 3 || node - 3 >= object_ids_.size()) return std::nullopt;
    const ObjectId& id = object_ids_[node - 3];
    return std::to_string(id.number) + " " + std::to_string(id.generation);
  }
  platform::MappedArray<char> texts_;
  NameTable names_;
  Symbol id_symbol_ = 0;
};

}  // namespace vesko::pdf
