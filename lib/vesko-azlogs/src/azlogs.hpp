#pragma once
// Azure Monitor Log Analytics tables as a bounded snapshot: one KQL query
// per table at open, each row an entry ("entry") in time order; with several
// tables a node per table stands between the root and the entries. Scalar
// columns are properties; `dynamic` and other structured cells are field
// nodes made on first visit.
//
// The package: this header; azlogs.cpp (the target, the token, the queries,
// the response decoder, the adapter). It calls the core, vesko-logs,
// vesko-http and vesko-aws (its URL encoder).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-logs/src/log_adapter.hpp"
#include "vesko-logs/src/logs.hpp"

namespace vesko::azlogs {

struct AzlEntry {
  logs::LogValue fields;  // Fields, one per cell in column order
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

struct AzlTable {
  std::string name;
  std::vector<AzlEntry> entries;
};

// The KQL timespan of a since= duration ("+030m" gives "30m"); none for any
// other text.
std::optional<std::string> kql_timespan(std::string_view text);

// The checked target: the query URL and one KQL text per table.
struct AzlQueries {
  std::string workspace;
  std::string url;
  std::vector<std::pair<std::string, std::string>> tables;  // (name, KQL)
};
std::expected<AzlQueries, AzlError> plan(std::string_view target);
// The rows of one response body, sorted by time.
std::expected<std::vector<AzlEntry>, std::string> decode(std::string_view body);

class AzlAdapter final : public logs::LogAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_azlogs::AzlAdapter";

  static std::expected<AzlAdapter, AzlError> open(std::string_view target);
  static AzlAdapter build(std::string workspace, std::vector<AzlTable> tables);

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

  struct State;

 private:
  explicit AzlAdapter(std::unique_ptr<State> state);
  State& state() const;
  std::vector<NodeId> own_children(NodeId node, const logs::LogNode& n) const override;
  std::optional<Value> own_property(NodeId node, std::string_view name) const override;
  std::optional<Value> own_default(NodeId node) const override;
};

}  // namespace vesko::azlogs
