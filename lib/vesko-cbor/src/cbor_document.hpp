#pragma once
// The document over one CBOR data item: an arena of node records built once
// from the decoded item tree, in one of two views. In the item view every item
// is a node; in the field view containers are nodes and scalar members are
// properties (fields of a map, items of an array) of their container.
//
// The package `vesko-cbor` holds this document and its reader
// (`cbor_reader.hpp`), which decodes one CBOR item into a flat pre-order item
// tree, recursion bounded at 256 levels; `CborAdapter` builds its node arena
// from that tree in the item or the field view. It may call the core:
// `adapter/`, `encoding/` and `value/`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/warnings.hpp"
#include "vesko-cbor/src/cbor_reader.hpp"

namespace vesko::cbor {

struct CborError {
  std::string message;  // the reader's error in its debug form
  // "cbor: " and the message.
  std::string to_string() const { return "cbor: " + message; }
  std::string debug() const;
};

enum class CborKind : std::uint8_t { Map = 0, Array = 1, String = 2, Number = 3, Boolean = 4, Bytes = 5, Null = 6, Instant = 7 };
std::string_view kind_word(CborKind kind);

struct CborNode {
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::optional<std::uint64_t> byte_length;  // item view, byte strings only
  std::optional<std::uint64_t> tag;
  std::size_t parent = kNone;
  std::size_t child_begin = 0, child_count = 0;  // into the child list
  std::size_t field_begin = 0, field_count = 0;  // field view: a map's scalar members
  std::size_t item_begin = 0, item_count = 0;    // field view: an array's scalar elements
  std::size_t name_offset = 0, name_length = 0;  // into the name pool
  bool has_name = false;
  CborKind kind = CborKind::Null;
  Value value;  // null for maps and arrays
};

class CborAdapter final : public AdapterBase<CborAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_cbor::CborAdapter";
  static std::expected<CborAdapter, CborError> from_bytes(std::string_view bytes, bool fields_as_properties);
  static std::expected<CborAdapter, CborError> open(std::string_view bytes) { return from_bytes(bytes, false); }

  // The name of a map member with this key item.
  static std::string key_text(const CborTree& tree, std::size_t key_item);

  std::size_t node_count() const { return nodes_.size(); }
  const CborNode& node(NodeId n) const { return nodes_[n]; }
  bool fields_as_properties() const { return fields_as_properties_; }
  // "/" and the names from the root down, joined by "/".
  std::string node_path(NodeId node) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return false; }
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  bool contains_node(NodeId node) const override { return node < nodes_.size(); }
  // The field view keeps a map's scalar members apart from its containers:
  // where each stands among the children, for subtrees written whole in the
  // members' order.
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const;
  // What did not read as written: an integer past 64 bits (a bignum too),
  // read as the nearest real, the first such named; none where every
  // number did.
  std::shared_ptr<const Warnings> warnings() const;

 private:
  friend class CborBuilder;
  struct Field {
    std::size_t key_offset = 0, key_length = 0;
    Value value;
    std::size_t children_before = 0;  // the map's members that are children, before this one
  };
  struct Item {
    std::uint64_t position = 0;
    Value value;
  };
  bool valid(NodeId n) const { return n < nodes_.size(); }
  std::string_view pooled(std::size_t offset, std::size_t length) const { return {names_.data() + offset, length}; }

  std::vector<CborNode> nodes_;
  std::vector<std::size_t> child_list_;
  std::vector<Field> fields_;
  std::vector<Item> items_;
  std::string names_;  // node names and field keys
  bool fields_as_properties_ = false;
  std::string wide_integer_;  // the first integer past 64 bits, as decimal text
};

}  // namespace vesko::cbor
