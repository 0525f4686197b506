#pragma once
// Amazon CloudWatch Logs as a bounded snapshot: with a group in the target,
// the root's children are that group's events ("entry"), read at open;
// without one, the root's children are the account's log groups (sorted by
// name bytes), each read on its first visit. An event whose message is a
// JSON object shows its members as field nodes. Every request is one signed
// POST of the JSON 1.1 API through the shared HTTP agent.
//
// The package: this header; cwlogs.cpp (the target, the requests, the event
// reader, the node model). It calls the core, vesko-logs, vesko-http and
// vesko-aws.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "value/temporal.hpp"
#include "vesko-logs/src/log_adapter.hpp"
#include "vesko-logs/src/logs.hpp"

namespace simdjson::dom {
class element;
}

namespace vesko::cwlogs {

struct CwlEvent {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  std::optional<Temporal> received;
  std::optional<std::string> stream, id;
  std::optional<std::string> text;       // the message, unless it was JSON
  std::optional<logs::LogValue> value;   // the message read as JSON
};

// An event of a FilterLogEvents page; none for one without an integer
// timestamp. A message that is JSON too deep to read is an error.
std::expected<std::optional<CwlEvent>, std::string> read_event(const simdjson::dom::element& element);
// The instant of a millisecond count, floored.
Temporal from_millis(std::int64_t millis);

class CwlAdapter final : public logs::LogAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_cwlogs::CwlAdapter";

  static std::expected<CwlAdapter, CwlError> open(std::string_view target);

  // The FilterLogEvents body of one page, members in the service's order.
  std::string filter_body(std::string_view group, std::uint64_t collected, const std::optional<std::string>& token) const;

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

  struct State;

 private:
  explicit CwlAdapter(std::unique_ptr<State> state);
  State& state() const;
  std::vector<NodeId> own_children(NodeId node, const logs::LogNode& n) const override;
  std::optional<Value> own_property(NodeId node, std::string_view name) const override;
  std::optional<Value> own_default(NodeId node) const override;
};

}  // namespace vesko::cwlogs
