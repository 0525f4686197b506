#pragma once
// Google Cloud Logging as a bounded snapshot, read at open by running
// `gcloud logging read` (the program named by VESKO_GCLOUD, else "gcloud")
// with a filter and options built from the target: a root whose children
// are the LogEntry records ("entry") in time order, with the payload's
// fields, `resource`, `labels` and `httpRequest` below each, made on first
// visit.
//
// The package: this header; gcplogs.cpp (the target, the argument list, the
// entry reader, the adapter). It calls the core and vesko-logs.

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

namespace vesko::gcplogs {

struct GclEntry {
  Temporal timestamp{};
  std::string severity = "DEFAULT";
  std::string log_name;
  std::string log;
  std::optional<std::string> trace;
  std::optional<logs::LogValue> payload;
  std::int64_t severity_number = 0;
  std::optional<Temporal> received;
  std::optional<std::string> span_id, insert_id, text_payload;
  std::vector<std::pair<std::string, std::string>> labels;
  std::optional<std::string> resource_type;
  std::vector<std::pair<std::string, std::string>> resource_labels;
  logs::LogValue http_request;  // Fields
  // The made-up records below an entry, kept once made.
  const logs::LogValue* resource_value = nullptr;
  const logs::LogValue* labels_value = nullptr;
};

std::int64_t severity_number(std::string_view severity);
std::optional<GclEntry> entry_from_json(std::string_view project, const simdjson::dom::element& element);

// The checked target: the program's arguments, the project and the order.
struct GclRun {
  std::string project;
  std::vector<std::string> args;
  bool ascending = true;
};
std::expected<GclRun, GclError> plan(std::string_view target);

class GclAdapter final : public logs::LogAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_gcplogs::GclAdapter";

  static std::expected<GclAdapter, GclError> open(std::string_view target);
  // The adapter over the program's output (a JSON array).
  static std::expected<GclAdapter, GclError> from_output(std::string project, std::string_view output, bool ascending);

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

  struct State;

 private:
  explicit GclAdapter(std::unique_ptr<State> state);
  State& state() const;
  std::vector<NodeId> own_children(NodeId node, const logs::LogNode& n) const override;
  std::optional<Value> own_property(NodeId node, std::string_view name) const override;
  std::optional<Value> own_default(NodeId node) const override;
};

}  // namespace vesko::gcplogs
