#pragma once
// A graph of the AGE extension in a PostgreSQL database opened as a
// document: the root's children are the vertex labels of the catalog, a
// label's children its vertices, named by the `key` properties (else the
// graph id); edges are links and backlinks by label. Every read is one
// simple-protocol statement on one connection: SQL against the catalog, or
// Cypher wrapped in ag_catalog.cypher.
//
// The package: this header; channel.cpp (the target, the connection, the
// SQL texts and agtype); age_adapter.cpp (the catalog and the reads the
// graph-store adapter of vesko-cypher asks for).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-cypher/src/graph_adapter.hpp"

namespace vesko::age {

struct Settings {
  std::string host;
  std::uint16_t port = 5432;
  std::string user = "postgres";
  std::optional<std::string> password;
  bool password_from_environment = false;
  std::string database;
  std::string graph;
  std::vector<std::string> keys;
};

// `environment` answers a variable's value (none when unset); the password
// is the target's, else VESKO_AGE_PASS, else PGPASSWORD (set, UTF-8, not
// empty).
std::expected<Settings, AgeError> parse_target(
    std::string_view target, const std::function<std::optional<std::string>(const char*)>& environment);

// A name as one SQL string literal that reads the same under either
// setting of standard_conforming_strings: '…' with apostrophes doubled, or,
// when it holds a backslash, E'…' with backslashes doubled too.
std::string sql_literal(std::string_view text);
// The dollar-quote tag that the text does not hold: $vesko$, $vesko1$, …
std::string dollar_tag(std::string_view text);
// "SELECT * FROM ag_catalog.cypher({graph}, {tag}{cypher}{tag}) AS (c0 agtype, …)".
std::string cypher_sql(std::string_view graph, std::string_view cypher, std::size_t columns);

// An agtype text as JSON: trimmed, a trailing "::word" cut; none when the
// rest is not exactly one JSON value. The element lives in `parser`.
std::optional<simdjson::dom::element> parse_agtype(std::string_view text, simdjson::dom::parser& parser);

// The most bytes of column texts one statement reads.
inline constexpr std::uint64_t kAnswerCap = std::uint64_t{256} << 20;

class AgeAdapter final : public cypher::GraphAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_age::AgeAdapter";

  static std::expected<AgeAdapter, AgeError> open(std::string_view target);

  AgeAdapter(AgeAdapter&&) noexcept;
  AgeAdapter& operator=(AgeAdapter&&) noexcept;
  ~AgeAdapter() override;

  struct State;

 private:
  AgeAdapter(std::unique_ptr<State> state, std::vector<std::string> keys);
  Read<std::vector<NodeId>> read_members(std::string_view label) const override;
  Read<std::optional<Value>> read_count(std::string_view label) const override;
  Read<std::optional<NodeId>> read_keyed(std::string_view label, const Value& key) const override;
  Read<std::vector<Link>> read_links(NodeId node, const cypher::Member& member, bool incoming) const override;
  std::string links_context(const cypher::Member& member) const override;
  std::optional<Value> member_metadata(NodeId node, const cypher::Member& member, std::string_view key) const override;
  // The vertex of an agtype text, met before or new.
  std::optional<NodeId> intern_vertex(std::string_view text) const;

  std::unique_ptr<State> state_;
};

}  // namespace vesko::age
