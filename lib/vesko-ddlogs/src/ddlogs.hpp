#pragma once
// A Datadog log search over a bounded window, read page by page at open: a
// root whose children are the events ("entry") in time order, with fixed
// properties (host, service, status, trace, timestamp), metadata (id, index,
// severity), the message as value, traits by status, and the custom
// attributes and tags as nested field nodes made on first visit.
//
// The package: this header; ddlogs.cpp (the target, the search pages, the
// event reader, the adapter). It calls the core, vesko-logs and vesko-http.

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
#include "value/temporal.hpp"
#include "vesko-logs/src/log_adapter.hpp"
#include "vesko-logs/src/logs.hpp"

namespace simdjson::dom {
class element;
}

namespace vesko::ddlogs {

struct DdlEntry {
  std::string status = "info";
  logs::LogValue attributes;  // Fields
  std::vector<std::pair<std::string, std::string>> tags;
  std::optional<std::string> service, host, message, trace_id, id, index;
  Temporal timestamp{};
  std::uint16_t severity = 0;
  const logs::LogValue* tags_value = nullptr;  // made on first visit
};

std::uint16_t severity_of(std::string_view status);
std::optional<std::pair<std::string, std::string>> split_tag(std::string_view tag);
std::optional<DdlEntry> read_entry(const simdjson::dom::element& event);

// A checked target: the search URL, the window texts and the page bound.
struct DdlSearch {
  std::string url;
  std::string from, to;
  std::optional<std::string> query;
  std::optional<std::uint64_t> limit;
  std::string api_key, app_key;
};
std::expected<DdlSearch, DdlError> plan(std::string_view target);
// The body of one page request, members in the service's order.
std::string page_body(const DdlSearch& search, std::uint64_t page_size, const std::optional<std::string>& cursor);

class DdlAdapter final : public logs::LogAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_ddlogs::DdlAdapter";

  static std::expected<DdlAdapter, DdlError> open(std::string_view target);
  static DdlAdapter from_entries(std::vector<DdlEntry> entries);

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

  struct State;

 private:
  explicit DdlAdapter(std::unique_ptr<State> state);
  State& state() const;
  std::vector<NodeId> own_children(NodeId node, const logs::LogNode& n) const override;
  std::optional<Value> own_property(NodeId node, std::string_view name) const override;
  std::optional<Value> own_default(NodeId node) const override;
};

}  // namespace vesko::ddlogs
