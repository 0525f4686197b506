#pragma once
// JsonAdapter: the document over JSON, JSON Lines, YAML and TOML data, in the
// full layout (every value a node) or the compact one (scalars held as values
// inside their object or array).
//
// The package `vesko-json` holds this adapter, the document arena
// (`json_document.hpp`), the JSON and JSON Lines reader with its name walk
// `walk_json_names` (`json_reader.hpp`), and the YAML and TOML readers
// (`yaml_toml.hpp`). It may call the core: `adapter/`, `encoding/`, `error/`,
// `names/` and `value/`.

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/warnings.hpp"
#include "vesko-json/src/json_document.hpp"
#include "vesko-json/src/json_reader.hpp"

namespace vesko::json {

class JsonAdapter final : public AdapterBase<JsonAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_json::JsonAdapter";

  explicit JsonAdapter(JsonDocument doc);
  ~JsonAdapter() override;
  JsonAdapter(JsonAdapter&&) noexcept;
  JsonAdapter& operator=(JsonAdapter&&) noexcept;

  // JSON text, full layout. The string overloads adopt the text.
  static ReadResult<JsonAdapter> parse(std::string_view text) { return parse_with(text, false); }
  static ReadResult<JsonAdapter> parse(std::string&& text) { return parse_with(std::move(text), false); }
  static ReadResult<JsonAdapter> parse_with(std::string_view text, bool compact);
  static ReadResult<JsonAdapter> parse_with(std::string&& text, bool compact);
  // JSON Lines.
  static ReadResult<JsonAdapter> parse_lines(std::string_view text) { return parse_lines_with(text, false); }
  static ReadResult<JsonAdapter> parse_lines_with(std::string_view text, bool compact);
  static ReadResult<JsonAdapter> parse_lines_with(std::string&& text, bool compact);
  // Over a text that `owner` keeps alive; the document keeps the owner and
  // reads the text in place (see read_json).
  static ReadResult<JsonAdapter> parse_with(std::string_view text, bool compact, std::shared_ptr<const void> owner);
  static ReadResult<JsonAdapter> parse_lines_with(std::string_view text, bool compact,
                                                  std::shared_ptr<const void> owner);
  // A value tree from the YAML or TOML reader; never fails.
  static JsonAdapter from_value(TreeValue&& tree, bool compact);
  // YAML or TOML text through its reader: the full layout straight from the
  // reading (as far as the text allows), the compact one through from_value.
  static ReadResult<JsonAdapter> from_yaml(std::string_view text, bool compact);
  // The full layout from a YAML text read once in pieces (see
  // read_yaml_document); none where it needs the whole text after all.
  static std::optional<ReadResult<JsonAdapter>> from_yaml_pieces(const TextPieces& pieces, std::size_t size);
  // With an owner that keeps the text alive, the full layout may read
  // strings in place (see read_toml_document).
  static ReadResult<JsonAdapter> from_toml(std::string_view text, bool compact,
                                            std::shared_ptr<const void> owner = nullptr);
  // The full layout from a TOML text read once in pieces (see
  // read_toml_document); none where it is to be read whole after all.
  static std::optional<ReadResult<JsonAdapter>> from_toml_pieces(const TextPieces& pieces, const TextPieces& again,
                                                                 std::size_t size);

  // A forest (json_document.hpp) with room for `records` records, `bytes`
  // bytes of strings and a quarter as many of names; many small documents appended to it
  // share its arena, each answering from its own root. Pointers and
  // fragments resolve within the root that holds the node asked.
  static JsonAdapter forest(std::size_t records, std::size_t bytes) { return JsonAdapter(make_forest(records, bytes)); }
  // append_root over the forest (json_reader.hpp).
  Appended append_root(std::string_view text, std::uint32_t& root) { return json::append_root(doc_, text, root); }

  const JsonDocument& document() const { return doc_; }
  // What did not read as written: an integer past 64 bits, read as the
  // nearest real, the first such named; none where every number did.
  std::shared_ptr<const Warnings> warnings() const;
  // What is said of integers past 64 bits, the first as written.
  static std::string wide_integer_warning(std::string_view first);
  bool compact() const { return doc_.compact(); }
  // "/" and the names from the root down, unescaped.
  std::string node_path(NodeId node) const { return doc_.node_path(index(node)); }
  // The node_path of each node, handed to `f` in order; nodes in document
  // order are found in one descent.
  void node_paths(std::span<const std::uint32_t> nodes, const std::function<void(std::string_view)>& f) const {
    for (std::uint32_t node : nodes) index(node);
    doc_.node_paths(nodes, f);
  }
  // Lets go of the input text when no text will be read again (a run's
  // results are all made and only node paths remain to write).
  void drop_texts() { doc_.drop_texts(); }

  // ---- adapter operations ----
  // Children are lent from the arena (see adapter.hpp, child iteration).
  static constexpr bool kChildrenFormTree = true;
  template <class F>
  void each_child(NodeId node, F&& f) const {
    doc_.for_each_child(index(node), [&](std::uint32_t c) { return static_cast<bool>(f(NodeId{c})); });
  }
  // Every node below `node` in pre-order with its depth (children at 1),
  // over the arena's records in order; f answering false stops the walk.
  template <class F>
  void each_below(NodeId node, F&& f) const {
    if (node >= doc_.size()) return;
    doc_.for_each_below(static_cast<std::uint32_t>(node), [&](std::uint32_t n, std::uint32_t depth) {
      return static_cast<bool>(f(NodeId{n}, std::uint64_t{depth}));
    });
  }
  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  // One trait asked of every node a walk meets: answered without the list.
  bool has_trait(NodeId node, std::string_view trait) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  // The compact layout keeps an object's scalar members apart from its
  // other members: where each stands among the children, for subtrees
  // written whole in the members' order.
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const;
  bool walks_for_references() const override { return true; }
  std::optional<bool> may_refer_to(NodeId, NodeId) const override { return true; }
  bool defines_references() const override { return true; }
  // The provided answers, computed without making name texts.
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  bool has_name(NodeId node, std::string_view name) const override { return name_is(index(node), name); }
  // The child at a position in child order, counted from 1 at the first or
  // from -1 at the last (a step's `[k]` over all children); none past
  // either end and at 0.
  std::optional<NodeId> child_at(NodeId node, std::int64_t position) const;
  // A number is read in place, here in the header: a projection over many
  // numbers reads nothing else. Every other record takes stored_value.
  std::optional<Value> default_value(NodeId node) const override {
    if (node < doc_.size()) {
      const Slot s = doc_.value(static_cast<std::uint32_t>(node));
      if (s.tag == SlotTag::Int) return Value::of_int(JsonDocument::as_int(s));
      if (s.tag == SlotTag::Float) return Value::of_float(JsonDocument::as_float(s));
    }
    return stored_value(node);
  }
  // A number leaf's value where the document keeps it, read in place: its
  // bits, and whether they are an Int's (else a Float's); none for any
  // other node.
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId node) const {
    if (node >= doc_.size()) return std::nullopt;
    const Slot s = doc_.value(static_cast<std::uint32_t>(node));
    if (s.tag != SlotTag::Int && s.tag != SlotTag::Float) return std::nullopt;
    return std::pair<std::uint64_t, bool>{s.bits, s.tag == SlotTag::Int};
  }
  // A text leaf's bytes where the document keeps them (its default value
  // is that text); none for any other node. The view lasts as the document.
  std::optional<std::string_view> default_text(NodeId node) const {
    if (node >= doc_.size()) return std::nullopt;
    const Slot s = doc_.value(static_cast<std::uint32_t>(node));
    if (s.tag != SlotTag::SourceText && s.tag != SlotTag::PoolText) return std::nullopt;
    return doc_.text(s);
  }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  // What metadata "type" says, without making a value: the kind word.
  std::string_view type_word(NodeId node) const {
    return node < doc_.size() ? kind_word(doc_.kind(static_cast<std::uint32_t>(node))) : std::string_view();
  }
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  AdapterText reference_property(NodeId node) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;

  // ---- references ----
  // The string value of the node's first member with that name.
  std::optional<std::string> member_text(NodeId node, std::string_view name) const;
  // JSON Pointer evaluation from the root; only records can be reached.
  std::optional<NodeId> resolve_pointer(std::string_view pointer) const { return resolve_pointer(pointer, 0); }
  // The same from the root record `from` (a forest's).
  std::optional<NodeId> resolve_pointer(std::string_view pointer, std::uint32_t from) const;

  // The records of an array in order (every element, in the full layout),
  // from the table a jump into it makes: made on the first request, kept as
  // long as the document.
  std::span<const std::uint32_t> element_table(std::uint32_t array) const;
  // What a reader found once of an array's elements and kept under a key of
  // its own (an order's key rising through them): none where nothing was
  // noted, so that it is looked for once a document.
  std::optional<bool> noted_of_array(std::uint32_t array, std::string_view key) const;
  void note_of_array(std::uint32_t array, std::string_view key, bool holds) const;

  // The value a stored slot stands for.
  Value to_value(const Slot& slot) const;
  // The default value of any record (default_value's general reading).
  std::optional<Value> stored_value(NodeId node) const;
  // Whether the record's name equals the text (positions in decimal digits).
  bool name_is(std::uint32_t n, std::string_view text) const;

 private:
  // The record of a handle; a handle past the arena is the caller's fault.
  std::uint32_t index(NodeId node) const;
  // The element at a position of an array: a jump through the array's
  // child table (made on the first jump into it), never a scan.
  std::optional<std::uint32_t> array_child(std::uint32_t array, std::uint32_t position) const;
  // The element at a position of an array by whichever road costs less:
  // skipped siblings when near the start, else array_child.
  std::optional<std::uint32_t> element(std::uint32_t array, std::uint32_t position) const;

  // The symbol of a member name; none when no member has that name. A
  // projection asks for one name over many nodes, and a row's reader (a key
  // and a summed value, a filter and a projection) for two in turn, so the
  // last two symbols found are kept and confirmed by comparing their texts,
  // which costs less than hashing the name into the table again.
  std::optional<Symbol> key_symbol(std::string_view name) const {
    for (const std::atomic<std::uint32_t>* kept : {&last_key_, &earlier_key_}) {
      const std::uint32_t last = kept->load(std::memory_order_relaxed);
      if (last == kNoNode) continue;
      // Names are short: a loop the compiler keeps here beats a call out.
      const std::string_view known = doc_.names().text(last);
      if (known.size() == name.size()) {
        std::size_t i = 0;
        while (i < name.size() && known[i] == name[i]) ++i;
        if (i == name.size()) return last;
      }
    }
    return find_key_symbol(name);
  }
  // The table's answer, kept as the last symbol found.
  std::optional<Symbol> find_key_symbol(std::string_view name) const;

  struct ArrayTables;
  ArrayTables& array_tables() const;
  JsonDocument doc_;
  mutable std::atomic<ArrayTables*> arrays_{nullptr};
  // The symbol key_symbol found last (kNoNode: none yet). Readers on several
  // threads may overwrite it; each hit is checked by its text, so any value
  // it holds is safe.
  mutable std::atomic<std::uint32_t> last_key_{kNoNode};
  // The one found before it.
  mutable std::atomic<std::uint32_t> earlier_key_{kNoNode};
};

// Percent-decoding of a URI fragment: %XX becomes the byte; the bytes are then
// read as UTF-8, an invalid sequence becoming U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace vesko::json
