#pragma once
// An Amazon Neptune graph opened as a document through its openCypher HTTP
// interface, every request signed with SigV4 for "neptune-db": the root's
// children are the labels (sorted, without duplicates), a label's children
// the nodes whose first label it is, named by the `key` properties else
// their `~id`; relationships are links (outgoing) and backlinks (incoming).
// Values reach query text only as Cypher literals.
//
// The package: this header and neptune_adapter.cpp (the target, signed
// requests, and the reads the graph-store adapter of vesko-cypher asks for).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-cypher/src/graph_adapter.hpp"
#include "vesko-aws/src/credentials.hpp"

namespace vesko::neptune {

// The first "NAME=" piece of the options, unchanged; none without one.
std::optional<std::string_view> query_option(std::string_view name, std::string_view query);

struct Target {
  std::string endpoint;  // never ending in "/"
  std::optional<std::string> region;
  std::vector<std::string> keys;
};

std::expected<Target, NeptuneError> parse_target(std::string_view target);

// Credentials from the chain go only over TLS or to a loopback host.
std::expected<void, NeptuneError> check_endpoint(std::string_view endpoint);


using Rows = std::vector<simdjson::dom::object>;

class NeptuneAdapter final : public cypher::GraphAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_neptune::NeptuneAdapter";

  static std::expected<NeptuneAdapter, NeptuneError> open(std::string_view target);
  // Opens with the given credentials and region (tests, benchmarks).
  static std::expected<NeptuneAdapter, NeptuneError> open_with(const Target& target, aws::AwsCredentials credentials,
                                                               std::string region);

  NeptuneAdapter(NeptuneAdapter&&) noexcept;
  NeptuneAdapter& operator=(NeptuneAdapter&&) noexcept;
  ~NeptuneAdapter() override;

  std::expected<simdjson::dom::element, NeptuneError> request(std::string_view method, const std::string& url,
                                                              std::optional<std::string_view> body,
                                                              std::string_view content_type,
                                                              simdjson::dom::parser& holder) const;
  std::expected<Rows, NeptuneError> run_cypher(std::string_view query, simdjson::dom::parser& holder) const;

  struct State;

 private:
  NeptuneAdapter(std::unique_ptr<State> state, std::vector<std::string> keys);
  Read<std::vector<NodeId>> read_members(std::string_view label) const override;
  Read<std::optional<Value>> read_count(std::string_view label) const override;
  Read<std::optional<NodeId>> read_keyed(std::string_view label, const Value& key) const override;
  Read<std::vector<Link>> read_links(NodeId node, const cypher::Member& member, bool incoming) const override;
  std::string links_context(const cypher::Member& member) const override;
  std::optional<Value> member_metadata(NodeId node, const cypher::Member& member, std::string_view key) const override;
  // The node of an answered node, met before or new.
  std::optional<NodeId> intern(simdjson::dom::element node) const;

  std::unique_ptr<State> state_;
};

}  // namespace vesko::neptune
