#pragma once
// The document over a spreadsheet workbook: one table of the relational model
// per readable sheet; the first row of a sheet's used range names the columns.
//
// The package `vesko-xlsx` holds one reader per workbook kind (xlsx over the
// shared ZIP module `lib/vesko-zip` and the XML pull reader, xlsb's BIFF12
// records, ods, xls's BIFF8 through `cfb::CompoundFile`), each yielding sparse
// cells (`workbook.hpp`, `readers.hpp`, `xml_util.hpp`, `biff.hpp`), and
// `XlsxAdapter`, which turns each readable sheet into a table of the relational
// model. `lib/vesko-xlsx/tests/make_fixtures.py` writes the xls and xlsx test
// workbooks (xlwt, openpyxl); the tests write the other kinds. It may call the
// core (`adapter/`, `encoding/`), `lib/vesko-xml` and `lib/vesko-zip`.

#include <expected>
#include <string>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/relational_model.hpp"
#include "vesko-xlsx/src/workbook.hpp"

namespace vesko::xlsx {

// The table of one sheet: its column names and rows, ready for the model; a
// message when its used range spans more than kMaxRangeCells cells.
std::expected<std::pair<TableSpec, std::vector<SourceRow>>, std::string> sheet_table(const Sheet& sheet);

// The instant of a serial day number of the 1900 date system.
Temporal instant_from_serial(double serial);

class XlsxAdapter final : public AdapterBase<XlsxAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_xlsx::XlsxAdapter";
  // Fails with XlsxError::workbook carrying the reader's message.
  static std::expected<XlsxAdapter, XlsxError> open(const std::string& path);
  static std::expected<XlsxAdapter, XlsxError> from_workbook(const Workbook& book);

  const RelationalModel& model() const { return model_; }

  // Asked of the box this adapter is opened into, which cannot see the model.
  bool forms_tree() const { return model_.forms_tree(); }
  std::vector<NodeId> children(NodeId node) const override { return model_.children(node); }
  AdapterText name(NodeId node) const override { return model_.name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return model_.parent(node); }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    return model_.property(node, name);
  }
  // A cell's value, so that a row written whole (`| json`, `| tesk`) holds
  // its cells as the row's fields read them.
  std::optional<Value> default_value(NodeId node) const override { return model_.default_value(node); }
  // A row is the record its header names, however the names look.
  bool keyed_record(NodeId node) const { return model_.keyed_record(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override {
    return model_.metadata(node, key);
  }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return model_.children_named(node, name);
  }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override {
    return model_.may_refer_to(referrer, target);
  }
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override {
    return model_.reference_properties_to(referrer, target);
  }
  bool reference_lacks_target(NodeId node, std::string_view property) const override {
    return model_.reference_lacks_target(node, property);
  }
  AdapterText container_label(NodeId node) const override { return model_.container_label(node); }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view property,
                                                  std::optional<std::string_view> label, NodeId target) const override {
    return model_.referrers_in(scope, property, label, target);
  }
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override {
    return model_.referrers(target, property, label);
  }
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override {
    return model_.resolve(node, property, hint);
  }
  std::vector<Link> links(NodeId node) const override { return model_.links(node); }
  std::vector<Link> backlinks(NodeId node) const override { return model_.backlinks(node); }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    model_.prefetch_links(nodes, incoming);
  }
  // The locator used to name a node outside the engine.
  std::string node_path(NodeId node) const { return model_.path(node); }

 private:
  RelationalModel model_;
};

}  // namespace vesko::xlsx
