#pragma once
// A Cloudflare zone's HTTP request logs over one time window, read through
// Logpull once at open: a root whose children are the records ("entry") in
// time order, each record's fields its properties.
//
// The package: this header; cflogs.cpp (the target, the request, the NDJSON
// reader and the adapter). It calls the core, vesko-logs, vesko-http and
// vesko-aws (its URL encoder).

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

namespace vesko::cflogs {

// One record: its fields are [first, first + count) of the adapter's flat
// field array, in the order of the line.
struct CflEntry {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  std::uint32_t count = 0;
  std::uint64_t first = 0;
};

// What a target asks for, checked before any request.
struct CflRequest {
  std::string url;  // with the window, fields and count
  std::string token;
};
// The target read against the clock `now` (whole seconds); the token is read
// last, from CLOUDFLARE_API_TOKEN.
std::expected<CflRequest, CflError> plan(std::string_view target, std::int64_t now);

class CflAdapter final : public logs::LogAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_cflogs::CflAdapter";
  // Said again for the box the opener puts it in, which reads only this.
  bool forms_tree() const { return true; }

  static std::expected<CflAdapter, CflError> open(std::string_view target);
  // The adapter over an NDJSON body, as open builds it.
  static std::expected<CflAdapter, CflError> from_body(std::string zone, std::string body);

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

  struct State;

 private:
  explicit CflAdapter(std::unique_ptr<State> state);
  State& state() const;
  std::vector<NodeId> own_children(NodeId node, const logs::LogNode& n) const override;
  std::optional<Value> own_property(NodeId node, std::string_view name) const override;
  std::optional<Value> own_default(NodeId node) const override;
};

}  // namespace vesko::cflogs
