#pragma once
// JSON Lines past a size, read a piece of whole lines at a time: the open
// reads every line once (so a bad one fails the open, as the whole reading
// fails it) and keeps only where each piece begins and how many records it
// holds; a query parses the piece it is on, as the whole reading parses it,
// and lets it go when it moves on, so a walk over every record holds a
// piece or two, not the file. The document answers as the whole reading's
// does: a root array of the records, each named by its position.
//
// A node is (piece, record of that piece's document): the piece's number
// plus one in the high 32 bits, so the root is 0 as in the whole reading.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/warnings.hpp"
#include "vesko-json/src/json_reader.hpp"

namespace vesko::json {

class JsonAdapter;

class JsonLinesPieces final : public AdapterBase<JsonLinesPieces> {
 public:
  static constexpr std::string_view type_name = "vesko_json::JsonLinesPieces";
  static constexpr bool kChildrenFormTree = true;

  // The text read in pieces when it is big enough and `owner` keeps it (a
  // mapped one has its pages given back as the pieces go); none otherwise,
  // for the whole reading.
  static std::optional<ReadResult<JsonLinesPieces>> read(std::string_view text, std::shared_ptr<const void> owner,
                                                         bool mapped);

  JsonLinesPieces(JsonLinesPieces&&) noexcept;
  JsonLinesPieces& operator=(JsonLinesPieces&&) noexcept;
  ~JsonLinesPieces() override;

  std::uint64_t record_count() const;
  // How many pieces have been parsed for queries in this process (for tests).
  static std::uint64_t pieces_parsed();
  // About what every piece parsed at once takes (a query that holds every
  // record keeps the pieces it reads), scaled from the first piece.
  std::uint64_t every_piece_bytes() const;
  std::shared_ptr<const Warnings> warnings() const;
  std::string node_path(NodeId node) const;

  template <class F>
  void each_child(NodeId node, F&& f) const {
    child_runs(node, ChildRuns([&](std::span<NodeId> run) {
      for (NodeId c : run) {
        if (!f(c)) return false;
      }
      return true;
    }));
  }
  // The records handed over a piece's worth at a time in runs.
  bool child_runs(NodeId node, const ChildRuns& visit) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  bool has_trait(NodeId node, std::string_view trait) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  bool walks_for_references() const override { return true; }
  std::optional<bool> may_refer_to(NodeId, NodeId) const override { return true; }
  bool defines_references() const override { return true; }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  AdapterText reference_property(NodeId node) const override;
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;
  bool contains_node(NodeId node) const override;
  bool member_places(NodeId node, std::vector<std::uint32_t>& places) const;

  struct Pieces;
  struct Piece;

 private:
  JsonLinesPieces() = default;
  // The parsed piece that holds a node (the root: none), kept alive by the
  // pointer however the thread's held pieces change meanwhile.
  std::shared_ptr<const Piece> piece_of(NodeId node) const;
  const Piece* peek(NodeId node) const;
  std::shared_ptr<const Piece> load(std::uint64_t piece) const;
  // The node of a piece's record, and the record of the record at a
  // position of the whole.
  std::optional<NodeId> record_at(std::uint64_t position) const;
  std::optional<NodeId> resolve_pointer(std::string_view pointer) const;
  // The records counted, or the first of an order kept, from their text
  // with no piece built (none where a record's member is of a kind these
  // do not decide as the engine does).
  std::optional<std::uint64_t> count_where(std::span<const StepFilter> filters) const;
  std::optional<Selection> first_of_order(const StepOrder& order) const;

  std::shared_ptr<Pieces> pieces_;
};

}  // namespace vesko::json
