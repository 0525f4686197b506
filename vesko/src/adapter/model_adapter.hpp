#pragma once
// The adapter of a table source (SQLite, PostgreSQL, Google Sheets): every
// operation answered by its table model, which the source builds at open
// with its own reads. A source overrides only what it answers otherwise (a
// column's affinity, a condition it cannot push down).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/relational_model.hpp"

namespace vesko {

class ModelAdapter : public AdapterBase<ModelAdapter> {
 public:
  const RelationalModel& model() const { return model_; }

  // Asked of the box the adapter is opened into, which cannot see the model.
  bool forms_tree() const { return model_.forms_tree(); }
  // The locator used to name a node outside the engine.
  std::string node_path(NodeId node) const { return model_.path(node); }
  // A row is the record its columns name, however the names look.
  bool keyed_record(NodeId node) const { return model_.keyed_record(node); }

  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  AdapterText container_label(NodeId node) const override;
  std::vector<std::string> field_names(NodeId node) const override;
  bool contains_node(NodeId node) const override;
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override;
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override;
  bool reference_lacks_target(NodeId node, std::string_view property) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override;
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view property,
                                                  std::optional<std::string_view> label, NodeId target) const override;
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override;
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;

 protected:
  explicit ModelAdapter(RelationalModel model) : model_(std::move(model)) {}

  RelationalModel model_;
};

}  // namespace vesko
