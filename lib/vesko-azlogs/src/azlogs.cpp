// The target, the token, the queries, the response decoder and the adapter.

#include "target/target.hpp"
#include "vesko-azlogs/src/azlogs.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>

#include "encoding/utf8.hpp"
#include "value/temporal.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-logs/src/arena.hpp"

namespace vesko::azlogs {

namespace {

// Both the default endpoint and the resource the az token is requested for. Overriding endpoint=
// in a target changes the first but not the second.
constexpr std::string_view kApi = "https://api.loganalytics.io";
// root, tables, a table, rows, a row.
constexpr std::size_t kEnvelopeDepth = 4;

// Shared by targets without a query part and those whose table list turns out empty. The dash and
// the ellipsis are spelled as UTF-8 bytes, so the text does not depend on the source file's
// encoding.
std::string no_table(std::string_view target) {
  return logs::shown_target(target) +
         ": no table= \xE2\x80\x94 Log Analytics queries name a table (AppRequests, AppTraces, AzureDiagnostics, "
         "\xE2\x80\xA6)";
}

// Used when neither since nor limit is given; an until or a filter alone does not count as a
// bound.
std::string unbounded(std::string_view target) {
  return logs::shown_target(target) + ": unbounded \xE2\x80\x94 a busy workspace holds more rows than you want to snapshot";
}

// The type decides whether a cell that holds a string is parsed again as JSON.
struct Column {
  std::string name;
  std::string type;
};

// The environment variable wins, and the command-line tool runs only without it. VESKO_AZ replaces
// the program name, but is ignored when it is not valid UTF-8.
std::expected<std::string, AzlError> token() {
  if (auto env = logs::env_text("AZURE_LOG_TOKEN")) return std::move(*env);
  std::string program = "az";
  if (const char* env = std::getenv("VESKO_AZ"); env != nullptr && utf8::valid(env)) program = env;
  auto out = logs::run_tool(program, {"account", "get-access-token", "--resource", std::string(kApi), "--query",
                                      "accessToken", "-o", "tsv"});
  if (!out) {
    // Separates a tool that could not be started from one that ran and failed. Only the first
    // message mentions the unset variable.
    if (!out.error().started) {
      return std::unexpected(
          AzlError::api("no token: $AZURE_LOG_TOKEN unset and running " + program + " failed: " + out.error().text));
    }
    return std::unexpected(AzlError::api("az account get-access-token: " + out.error().text));
  }
  // The tool ends its output with a line break, which must not get into the Authorization header.
  return std::string(logs::trim_space(logs::to_text(*out)));
}

}  // namespace

// Accepts digits and one unit letter, so "24h" stays "24h" and "+007d" becomes "7d". nullopt means
// that the text is not of this form; plan then tries it as an absolute instant.
std::optional<std::string> kql_timespan(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  if (unit != 'd' && unit != 'h' && unit != 'm' && unit != 's') return std::nullopt;
  std::string_view count = text.substr(0, text.size() - 1);
  if (count.starts_with('+')) count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  // A count too large for 64 bits ends here as nullopt rather than as a wrapped number.
  if (ec != std::errc{} || end != count.data() + count.size()) return std::nullopt;
  return std::to_string(n) + unit;
}

// Validates the target and writes one query per table without touching the network.
// "azl:ws?table=AppTraces&since=1h&limit=5" yields "AppTraces | where TimeGenerated >= ago(1h) |
// sort by TimeGenerated asc | take 5".
std::expected<AzlQueries, AzlError> plan(std::string_view target) {
  std::string_view rest;
  if (target.starts_with("azl:")) rest = target.substr(4);
  else if (target.starts_with("azlogs:")) rest = target.substr(7);
  else return std::unexpected(AzlError::target(target::redact_target(target)));
  rest = logs::drop_slash_pairs(rest);
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    if (rest.empty()) return std::unexpected(AzlError::target(target::redact_target(target)));
    return std::unexpected(AzlError::target(no_table(target)));
  }
  // A leading "?" means that the workspace is empty.
  if (q == 0) return std::unexpected(AzlError::target(target::redact_target(target)));
  AzlQueries out;
  out.workspace = std::string(rest.substr(0, q));
  const std::string_view query = rest.substr(q + 1);

  std::vector<std::string> tables;
  if (const auto value = logs::option_value(query, "table")) {
    std::string_view list = *value;
    while (true) {
      const std::size_t comma = list.find(',');
      const std::string_view piece = list.substr(0, comma);
      // Empty pieces are skipped: "a,,b" names two tables, while "," names none and fails the
      // check below.
      if (!piece.empty()) tables.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (tables.empty()) return std::unexpected(AzlError::target(no_table(target)));
  std::string since_clause;
  const auto since = logs::option_value(query, "since");
  if (since) {
    // The relative form is tried first, then the absolute one. parse_instant serves only as a
    // check here: the query receives the instant as it was written.
    if (auto span = kql_timespan(*since)) since_clause = " | where TimeGenerated >= ago(" + *span + ")";
    else if (temporal::parse_instant(*since)) since_clause = " | where TimeGenerated >= datetime(" + *since + ")";
    else return std::unexpected(AzlError::target(logs::since_message(*since)));
  }
  const auto until = logs::option_value(query, "until");
  if (until && !temporal::parse_instant(*until)) return std::unexpected(AzlError::target(logs::until_message(*until)));
  std::optional<std::uint64_t> limit;
  if (const auto text = logs::option_value(query, "limit")) {
    limit = logs::read_limit(*text);
    if (!limit) return std::unexpected(AzlError::target(logs::limit_message(*text)));
  } else if (!since) {
    // since or limit alone is enough to bound the query; this is the case with neither.
    return std::unexpected(AzlError::target(unbounded(target)));
  }
  const auto filter = logs::option_value(query, "filter");
  // A view into filter, which therefore has to stay alive until the queries are built.
  const std::string_view trimmed = filter ? logs::trim_space(*filter) : std::string_view();
  std::string endpoint = logs::option_value(query, "endpoint").value_or(std::string(kApi));
  while (endpoint.ends_with('/')) endpoint.pop_back();
  // The workspace is one path segment: "/", "?" or "#" in it must not
  // retarget the request.
  out.url = endpoint + "/v1/workspaces/" + aws::uri_encode(out.workspace, false) + "/query";
  // Stops before open asks for a token, so none is fetched for a URL that the check refuses.
  if (auto allowed = http::check_url(out.url); !allowed) {
    return std::unexpected(AzlError::api("refusing the endpoint: " + allowed.error().display()));
  }
  for (std::string& table : tables) {
    // The table name is moved away at the end of the loop body, so the query text must be built
    // from it first.
    std::string kql = table + since_clause;
    if (until) kql += " | where TimeGenerated <= datetime(" + *until + ")";
    if (!trimmed.empty()) kql += " | where " + std::string(trimmed);
    kql += " | sort by TimeGenerated asc";
    // Placed after the sort so that it keeps the earliest rows; ahead of it, the service could
    // pick any. The limit holds per table: with limit=5, two tables may return ten rows.
    if (limit) kql += " | take " + std::to_string(*limit);
    out.tables.emplace_back(std::move(table), std::move(kql));
  }
  return out;
}

// Reads the first table of a response and returns its rows in time order. A body that parses but
// lacks that table or its rows gives an empty list, not an error.
std::expected<std::vector<AzlEntry>, std::string> decode(std::string_view body) {
  // Owns the memory behind the elements and string views below, so names and types are copied into
  // strings.
  simdjson::dom::parser parser;
  auto root = logs::parse_bounded(parser, body, kEnvelopeDepth);
  if (!root) return std::unexpected(root.error());
  std::vector<AzlEntry> entries;
  simdjson::dom::element first;
  if (root->at_pointer("/tables/0").get(first) != simdjson::SUCCESS) return entries;
  std::vector<Column> columns;
  simdjson::dom::array list;
  if (first.at_pointer("/columns").get(list) == simdjson::SUCCESS) {
    for (auto c : list) {
      std::string_view name;
      if (c.at_pointer("/name").get(name) != simdjson::SUCCESS) continue;
      std::string_view type;
      // A column without a type is treated as plain text, so its cells are converted as they
      // stand.
      if (c.at_pointer("/type").get(type) != simdjson::SUCCESS) type = "string";
      columns.push_back({std::string(name), std::string(type)});
    }
  }
  simdjson::dom::array rows;
  if (first.at_pointer("/rows").get(rows) != simdjson::SUCCESS) return entries;
  entries.reserve(rows.size());
  for (auto row : rows) {
    simdjson::dom::array cells;
    if (row.get(cells) != simdjson::SUCCESS) continue;
    AzlEntry entry;
    entry.fields.kind = logs::LogValue::Kind::Fields;
    std::size_t k = 0;
    for (auto cell : cells) {
      // Cells beyond the known columns are ignored; a short row simply lacks the later fields.
      if (k >= columns.size()) break;
      const Column& column = columns[k++];
      logs::LogValue value;
      std::string_view text;
      // Such a column can carry its JSON as text inside a string, which needs a second parse. A
      // cell that is not a string, such as null, takes the ordinary path.
      if (column.type == "dynamic" && cell.get(text) == simdjson::SUCCESS) {
        auto parsed = logs::parse_json(text);
        if (parsed) {
          value = std::move(*parsed);
        } else if (parsed.error().starts_with("nested")) {
          // The error is recognized by how its message begins, so rewording that message in
          // parse_json would change what happens here. It ends the whole decode, not just the row.
          return std::unexpected("column " + column.name + ": " + parsed.error());
        } else {
          // Text that is not JSON is kept as a scalar, so the cell is not lost.
          value.scalar = logs::instant_value(text);
        }
      } else {
        value = logs::from_json(cell);
      }
      // A value that is not an instant leaves the entry's time at its default. In either case the
      // column is also stored as a field below.
      if (column.name == "TimeGenerated" && value.kind == logs::LogValue::Kind::Scalar && value.scalar.is_instant()) {
        entry.seconds = value.scalar.instant().seconds;
        entry.nanos = value.scalar.instant().nanos;
      }
      // names and children are parallel lists: each step must add to both, or later names would
      // point at the wrong values.
      entry.fields.names.push_back(column.name);
      entry.fields.children.push_back(std::move(value));
    }
    entries.push_back(std::move(entry));
  }
  // Sorts indexes so that the entries themselves are moved just once. The stable sort keeps the
  // response order for equal times: seconds 5, 3, 5 give the order 1, 0, 2.
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const AzlEntry& x = entries[a];
    const AzlEntry& y = entries[b];
    return x.seconds != y.seconds ? x.seconds < y.seconds : x.nanos < y.nanos;
  });
  std::vector<AzlEntry> sorted;
  sorted.reserve(order.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
  return sorted;
}

// Nodes refer to rows by position, group for the table and index for the row, so neither list may
// be reordered once the tree is built.
struct AzlAdapter::State : logs::LogCore {
  std::string workspace;
  std::vector<AzlTable> tables;

  // Null for an unknown id and for a node of another kind, so callers also use it to test for an
  // entry.
  const AzlEntry* entry(NodeId id) const {
    const logs::LogNode* n = arena.node(id);
    if (n == nullptr || n->kind != logs::LogNode::Kind::Entry) return nullptr;
    return &tables[n->group].entries[n->index];
  }
};

AzlAdapter::AzlAdapter(std::unique_ptr<State> state) : LogAdapter(std::move(state)) {}
// Hands out a mutable reference from a const method, which is what lets own_children add nodes to
// the arena.
AzlAdapter::State& AzlAdapter::state() const { return core<State>(); }

// Plans first, then gets one token for all tables and sends their requests one after another. The
// first failure discards the rows already read, so the caller never gets part of the tables.
std::expected<AzlAdapter, AzlError> AzlAdapter::open(std::string_view target) {
  auto queries = plan(target);
  if (!queries) return std::unexpected(std::move(queries.error()));
  auto bearer = token();
  if (!bearer) return std::unexpected(std::move(bearer.error()));
  std::vector<AzlTable> tables;
  for (const auto& [table, kql] : queries->tables) {
    std::string body = R"({"query":)";
    // Escapes the query for JSON; a filter may well contain quotes or backslashes.
    logs::append_json_string(kql, body);
    body += "}";
    http::Request post;
    post.method = "POST";
    post.url = queries->url;
    post.headers = {{"Authorization", "Bearer " + *bearer}, {"Content-Type", "application/json"}};
    post.body = std::move(body);
    auto outcome = http::agent()->send(post);
    if (!outcome) return std::unexpected(AzlError::api(table + ": " + outcome.error().display()));
    auto text = http::read_body(std::move(outcome->body));
    if (!text) return std::unexpected(AzlError::api(table + ": " + text.error()));
    auto entries = decode(*text);
    if (!entries) return std::unexpected(AzlError::api(table + ": " + entries.error()));
    tables.push_back(AzlTable{table, std::move(*entries)});
  }
  return build(std::move(queries->workspace), std::move(tables));
}

// Needs only decoded rows and no network. With a single table its entries hang directly under the
// root, node 0; otherwise a group node per table stands between them.
AzlAdapter AzlAdapter::build(std::string workspace, std::vector<AzlTable> tables) {
  auto state = std::make_unique<State>();
  state->workspace = std::move(workspace);
  state->tables = std::move(tables);
  logs::LogArena& arena = state->arena;
  if (state->tables.size() == 1) {
    arena.store(0, arena.add_entries(0, 0, state->tables[0].entries.size()));
  } else {
    std::vector<NodeId> ids;
    for (std::size_t t = 0; t < state->tables.size(); ++t) {
      // The group number is the table's position in state->tables, which later lookups use as an
      // index.
      ids.push_back(arena.add_group(0, state->tables[t].name, static_cast<std::uint32_t>(t)));
    }
    arena.store(0, std::move(ids));
  }
  return AzlAdapter(std::move(state));
}

// Adds a node's children to the arena when they are asked for. The root returns nothing here
// because build has already stored its children.
std::vector<NodeId> AzlAdapter::own_children(NodeId id, const logs::LogNode& n) const {
  logs::LogArena& arena = state().arena;
  switch (n.kind) {
    case logs::LogNode::Kind::Root:
    case logs::LogNode::Kind::Value: return {};
    case logs::LogNode::Kind::Group: {
      const std::uint32_t t = n.group;
      return arena.store(id, arena.add_entries(id, t, state().tables[t].entries.size()));
    }
    case logs::LogNode::Kind::Entry: {
      // Used without a null test: n is the node of id and known to be an entry, the kind for which
      // the lookup succeeds.
      const AzlEntry* e = state().entry(id);
      std::vector<logs::ValueChild> kids;
      for (const logs::ValueChild& kid : logs::member_children(e->fields)) {
        // Only nested values become child nodes; scalar columns are reached as properties of the
        // entry.
        if (kid.value->kind != logs::LogValue::Kind::Scalar) kids.push_back(kid);
      }
      return arena.store(id, arena.add_values(id, kids));
    }
  }
  return {};
}

std::vector<AdapterText> AzlAdapter::traits(NodeId id) const {
  const logs::LogNode* n = state().arena.node(id);
  if (n == nullptr) return {};
  if (n->kind == logs::LogNode::Kind::Group) return {AdapterText::lend("table")};
  if (n->kind == logs::LogNode::Kind::Entry) return {AdapterText::lend("entry")};
  return {};
}

// Looks in three places, and the first hit wins: the built-in "timestamp", which hides a column of
// that name, then the entry's own columns, then one level into nested columns in column order.
// With a column Properties holding {"user":"x"}, "user" finds "x".
std::optional<Value> AzlAdapter::own_property(NodeId id, std::string_view name) const {
  const AzlEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (name == "timestamp") return Value::of_instant(Temporal{e->seconds, e->nanos, 0, 0});
  if (auto v = logs::member_scalar(e->fields, name)) return v;
  for (const logs::LogValue& field : e->fields.children) {
    if (field.kind != logs::LogValue::Kind::Fields) continue;
    if (auto v = logs::member_scalar(field, name)) return v;
  }
  return std::nullopt;
}

// Prefers a message column. Failing that, it joins the name and the result code: Name "GET /x"
// with ResultCode 500 reads "GET /x 500", and without a code just "GET /x".
std::optional<Value> AzlAdapter::own_default(NodeId id) const {
  const AzlEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (auto v = logs::member_scalar(e->fields, "Message")) return v;
  if (auto v = logs::member_scalar(e->fields, "message")) return v;
  const logs::LogValue* name = logs::first_member(e->fields, "Name");
  if (name == nullptr) return std::nullopt;
  auto scalar = name->scalar_value();
  if (!scalar) return std::nullopt;
  std::string out = logs::text_of(*scalar);
  if (auto code = logs::member_scalar(e->fields, "ResultCode")) out += " " + logs::text_of(*code);
  return Value::of_text(out);
}

std::optional<Value> AzlAdapter::metadata(NodeId id, std::string_view key) const {
  const logs::LogNode* n = state().arena.node(id);
  const AzlEntry* e = state().entry(id);
  // Also covers n, which is not tested itself: an entry is found only when the same id has a node.
  // The line must stay ahead of the use of n->group.
  if (e == nullptr) return std::nullopt;
  if (key == "table") return Value::of_text(state().tables[n->group].name);
  if (key == "workspace") return Value::of_text(state().workspace);
  // Comes from the row's own Type column, so it is empty when the query result has no such scalar.
  if (key == "type") return logs::member_scalar(e->fields, "Type");
  return std::nullopt;
}

}  // namespace vesko::azlogs
