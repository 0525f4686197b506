#pragma once
// The DynamoDB tables of one account and region opened as a document: the
// root's children are the tables (sorted by name bytes), a table's children
// its items (one Scan on first visit, ordered by their key texts), an item's
// children its attributes, maps and lists below them. Every request is one
// signed POST of the JSON 1.0 API through the shared HTTP agent.
//
// The package, file by file: this header; attr.cpp (the attribute-value
// codec: decoding, texts, key values, item order); dynamodb.cpp (requests,
// the node arena, the adapter). It calls the core, vesko-http and vesko-aws.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"

namespace vesko::dynamodb {

struct AttrValue;
using AttrMap = std::vector<std::pair<std::string, AttrValue>>;

// One decoded attribute value: a scalar, a map (members sorted by name) or a
// list (sets become lists).
struct AttrValue {
  enum class Kind : std::uint8_t { Scalar, Map, List };
  Kind kind = Kind::Scalar;
  Value scalar;
  AttrMap map;
  std::vector<AttrValue> list;
};

struct KeySchema {
  std::string hash;
  std::optional<std::string> range;
};

AttrValue attr_from_json(simdjson::dom::element json);
AttrMap map_from_json(simdjson::dom::element json);
Value parse_number(std::string_view text);
std::string attr_text(const AttrValue& value);
std::optional<Value> attr_to_value(const AttrValue& value);
// The attribute-value object (JSON text) that stands for a value in a key.
std::string key_attr(const Value& value);
std::pair<std::string, std::string> item_key_texts(simdjson::dom::element item, const KeySchema& schema);
// JSON text with the quotes and escapes a string needs.
void append_json_string(std::string_view text, std::string& out);

class DynamodbAdapter final : public AdapterBase<DynamodbAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_dynamodb::DynamodbAdapter";
  static constexpr bool kChildrenFormTree = false;

  static std::expected<DynamodbAdapter, DynamodbError> open(std::string_view target);

  DynamodbAdapter(DynamodbAdapter&&) noexcept;
  DynamodbAdapter& operator=(DynamodbAdapter&&) noexcept;
  ~DynamodbAdapter() override;

  // One request: the operation's JSON body in, the parsed response out (its
  // text kept in `holder`, which must outlive the element).
  std::expected<simdjson::dom::element, DynamodbError> call(std::string_view op, const std::string& body,
                                                            simdjson::dom::parser& holder) const;
  std::expected<KeySchema, DynamodbError> key_schema(std::string_view table) const;
  std::string locator(NodeId node) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  AdapterText container_label(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  bool contains_node(NodeId node) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return true; }

  struct State;

 private:
  explicit DynamodbAdapter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesko::dynamodb
