#pragma once
// A Google Sheets spreadsheet opened as a document of tables: every sheet is
// read at open (one request for the titles, one per sheet's values) into the
// core's table model (`adapter/relational_model.hpp`), a table per sheet
// named by its title, columns from its first row, rows named by their sheet
// row number. Nothing is asked afterwards.
//
// The API key and the access token are used during open only; every target
// or failure text shown has them masked. The spreadsheet id and the titles
// are percent-encoded into the request path, so neither can reach another
// API path.
//
// The package, file by file: this header; gsheet_adapter.cpp (the target,
// requests, header names and cells, the adapter). It calls the core,
// vesko-http and vesko-cypher (the one JSON-to-value reading of answers).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/relational_model.hpp"

namespace vesko::gsheet {

// What a target says, before the environment is consulted.
struct TargetParts {
  std::string id;
  std::optional<std::string> key;  // the first "key=" piece, possibly empty
};
std::optional<TargetParts> parse_target(std::string_view target);
// The target as shown in messages: user information and every "key=" value
// masked.
std::string shown_target(std::string_view target);
// A sheet's values answer (the "values" array, or any other element) as the
// table's columns and rows.
std::pair<std::vector<std::string>, std::vector<SourceRow>> read_sheet(simdjson::dom::element values);
// One cell of the API's unformatted values as a value.
Value cell_value(simdjson::dom::element cell);

class GsheetAdapter final : public AdapterBase<GsheetAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_gsheet::GsheetAdapter";

  static std::expected<GsheetAdapter, GsheetError> open(std::string_view target);

  const RelationalModel& model() const { return model_; }

  // Asked of the box this adapter is opened into, which cannot see the model.
  bool forms_tree() const { return model_.forms_tree(); }
  std::vector<NodeId> children(NodeId node) const override { return model_.children(node); }
  AdapterText name(NodeId node) const override { return model_.name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return model_.parent(node); }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    return model_.property(node, name);
  }
  std::optional<Value> default_value(NodeId node) const override { return model_.default_value(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override {
    return model_.metadata(node, key);
  }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return model_.children_named(node, name);
  }
  bool has_name(NodeId node, std::string_view name) const override { return model_.has_name(node, name); }
  AdapterText container_label(NodeId node) const override { return model_.container_label(node); }
  std::vector<std::string> field_names(NodeId node) const override { return model_.field_names(node); }
  bool contains_node(NodeId node) const override { return model_.contains_node(node); }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override {
    return model_.may_refer_to(referrer, target);
  }
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override {
    return model_.reference_properties_to(referrer, target);
  }
  bool reference_lacks_target(NodeId node, std::string_view property) const override {
    return model_.reference_lacks_target(node, property);
  }
  std::vector<Link> links(NodeId node) const override { return model_.links(node); }
  std::vector<Link> backlinks(NodeId node) const override { return model_.backlinks(node); }
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override {
    return model_.resolve(node, property, hint);
  }
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override {
    return model_.referrers(target, property, label);
  }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view property,
                                                  std::optional<std::string_view> label, NodeId target) const override {
    return model_.referrers_in(scope, property, label, target);
  }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    model_.prefetch_links(nodes, incoming);
  }
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    return model_.select_children(node, request);
  }
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override {
    return model_.select_path(path, request);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override {
    return model_.estimate(path, request);
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    return model_.count_children(node, request);
  }
  std::string node_path(NodeId node) const { return model_.path(node); }

 private:
  explicit GsheetAdapter(RelationalModel model) : model_(std::move(model)) {}
  RelationalModel model_;
};

}  // namespace vesko::gsheet
