// The target, the argument list, the entry reader and the adapter.

#include "target/target.hpp"
#include "vesko-gcplogs/src/gcplogs.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "encoding/utf8.hpp"
#include "value/value.hpp"
#include "vesko-logs/src/arena.hpp"

namespace vesko::gcplogs {

namespace {

// root array, entry.
constexpr std::size_t kEnvelopeDepth = 2;

// Shared by two refusals in plan: a project with no query at all, and a query that gives neither
// limit nor since.
std::string unbounded(std::string_view target) {
  return logs::shown_target(target) + ": unbounded \xE2\x80\x94 a busy project holds more logs than you want to snapshot";
}

// A missing pointer or a non-object gives an empty list, and members whose value is not a string
// are dropped without an error. Document order and repeated keys are kept, so lookups over the
// result must choose which duplicate wins.
std::vector<std::pair<std::string, std::string>> string_members(const simdjson::dom::element& e, const char* pointer) {
  std::vector<std::pair<std::string, std::string>> out;
  simdjson::dom::object object;
  if (e.at_pointer(pointer).get(object) != simdjson::SUCCESS) return out;
  for (auto member : object) {
    std::string_view s;
    if (member.value.get(s) == simdjson::SUCCESS) out.emplace_back(std::string(member.key), std::string(s));
  }
  return out;
}

// names and children are parallel lists and must grow together. Values pass through the same
// instant_value call that own_property uses for labels, so a label reads the same as a child node
// and as a property.
logs::LogValue text_fields(const std::vector<std::pair<std::string, std::string>>& pairs) {
  logs::LogValue out;
  out.kind = logs::LogValue::Kind::Fields;
  for (const auto& [k, v] : pairs) {
    out.names.push_back(k);
    logs::LogValue item;
    item.scalar = logs::instant_value(v);
    out.children.push_back(std::move(item));
  }
  return out;
}

// "{} {}{}" of two scalars and an optional status scalar.
std::optional<Value> request_line(const logs::LogValue& fields, std::string_view method, std::string_view target) {
  // Both parts are required and the status is optional: GET, /a and 200 give "GET /a 200", while a
  // missing method or target gives nothing rather than half a line.
  auto m = logs::member_scalar(fields, method);
  auto r = logs::member_scalar(fields, target);
  if (!m || !r) return std::nullopt;
  std::string out = logs::text_of(*m) + " " + logs::text_of(*r);
  if (auto status = logs::member_scalar(fields, "status")) out += " " + logs::text_of(*status);
  return Value::of_text(out);
}

}  // namespace

// The match is exact and case-sensitive. Any other text, including "DEFAULT" and "info", gives 0.
std::int64_t severity_number(std::string_view s) {
  if (s == "DEBUG") return 100;
  if (s == "INFO") return 200;
  if (s == "NOTICE") return 300;
  if (s == "WARNING") return 400;
  if (s == "ERROR") return 500;
  if (s == "CRITICAL") return 600;
  if (s == "ALERT") return 700;
  if (s == "EMERGENCY") return 800;
  return 0;
}

// Only a readable timestamp is required, because from_output sorts by it; without one the entry is
// rejected. Each other field that is absent or of the wrong type is left at its default.
std::optional<GclEntry> entry_from_json(std::string_view project, const simdjson::dom::element& element) {
  std::string_view stamp;
  if (element.at_pointer("/timestamp").get(stamp) != simdjson::SUCCESS) return std::nullopt;
  auto t = temporal::parse_instant(stamp);
  if (!t) return std::nullopt;
  GclEntry e;
  e.timestamp = *t;
  // When the field is absent the text stays "DEFAULT", which the next statement maps to 0.
  if (auto s = logs::string_at(element, "/severity")) e.severity = std::move(*s);
  e.severity_number = severity_number(e.severity);
  if (auto s = logs::string_at(element, "/logName")) e.log_name = std::move(*s);
  // The prefix is removed before percent-decoding, so it is compared with the name as it was sent.
  // For project p, "projects/p/logs/run%2Fout" becomes "run/out". A log that belongs to another
  // project keeps its whole path, and log_name keeps the raw form for metadata.
  const std::string log_prefix = "projects/" + std::string(project) + "/logs/";
  std::string_view log = e.log_name;
  if (log.starts_with(log_prefix)) log.remove_prefix(log_prefix.size());
  e.log = logs::percent_decode(log);
  if (auto s = logs::string_at(element, "/trace")) {
    const std::string trace_prefix = "projects/" + std::string(project) + "/traces/";
    // A trace under another project stays fully qualified, so it cannot be mistaken for one of
    // this project's.
    e.trace = s->starts_with(trace_prefix) ? s->substr(trace_prefix.size()) : *s;
  }
  simdjson::dom::element payload;
  // The short circuit makes jsonPayload win when both are present. The payload need not be an
  // object, which is why later readers check for Kind::Fields before treating it as one.
  if (element.at_pointer("/jsonPayload").get(payload) == simdjson::SUCCESS ||
      element.at_pointer("/protoPayload").get(payload) == simdjson::SUCCESS) {
    e.payload = logs::from_json(payload);
  }
  // An unreadable receive time only leaves this field empty; unlike the timestamp, it does not
  // reject the entry.
  if (auto s = logs::string_at(element, "/receiveTimestamp")) e.received = temporal::parse_instant(*s);
  e.span_id = logs::string_at(element, "/spanId");
  e.insert_id = logs::string_at(element, "/insertId");
  e.text_payload = logs::string_at(element, "/textPayload");
  e.labels = string_members(element, "/labels");
  e.resource_type = logs::string_at(element, "/resource/type");
  e.resource_labels = string_members(element, "/resource/labels");
  // The kind is set even when there is no request, so member lookups work on an empty record.
  // Absence is recognised by children being empty.
  e.http_request.kind = logs::LogValue::Kind::Fields;
  simdjson::dom::object http;
  if (element.at_pointer("/httpRequest").get(http) == simdjson::SUCCESS) {
    for (auto member : http) {
      e.http_request.names.emplace_back(member.key);
      e.http_request.children.push_back(logs::from_json(member.value));
    }
  }
  return e;
}

// Checks run in order and the first failure is the one reported; nothing is executed here. For
// example, "gcl:p?limit=5" yields logging, read, an empty filter, --project, p, --format=json,
// --limit=5.
std::expected<GclRun, GclError> plan(std::string_view target) {
  std::string_view rest;
  if (target.starts_with("gcl:")) rest = target.substr(4);
  else if (target.starts_with("gcplogs:")) rest = target.substr(8);
  else return std::unexpected(GclError::target(target::redact_target(target)));
  rest = logs::drop_slash_pairs(rest);
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    if (rest.empty()) return std::unexpected(GclError::target(target::redact_target(target)));
    return std::unexpected(GclError::target(unbounded(target)));
  }
  const std::string_view project = rest.substr(0, q);
  if (project.empty()) return std::unexpected(GclError::target(target::redact_target(target)));
  const std::string_view query = rest.substr(q + 1);
  const auto since = logs::option_value(query, "since");
  const auto window = since ? logs::read_since(*since, logs::DurationForm::Strict) : std::nullopt;
  if (since && !window) return std::unexpected(GclError::target(logs::since_message(*since)));
  // A relative since becomes the --freshness option further down, while an absolute one becomes a
  // timestamp term in the filter. Exactly one of the two is used.
  const bool since_duration = window && window->relative;
  const auto until = logs::option_value(query, "until");
  if (until && !logs::read_until(*until)) return std::unexpected(GclError::target(logs::until_message(*until)));
  std::optional<std::uint64_t> limit;
  if (const auto text = logs::option_value(query, "limit")) {
    // An absent limit is acceptable at this point, but one that is present and unreadable is an
    // error, so a typing mistake cannot silently lift the bound.
    limit = logs::read_limit(*text);
    if (!limit) return std::unexpected(GclError::target(logs::limit_message(*text)));
  }
  // until and filter do not count as bounds: until sets only the upper end of the time range and
  // leaves the past open.
  if (!limit && !since) return std::unexpected(GclError::target(unbounded(target)));
  const auto filter = logs::option_value(query, "filter");
  const auto order = logs::option_value(query, "order");
  const auto account = logs::option_value(query, "account");
  const std::string_view trimmed = filter ? logs::trim_space(*filter) : std::string_view();
  // Nothing from the target may reach the program as one of its options.
  if (project.starts_with('-')) {
    return std::unexpected(GclError::target("project " + std::string(project) + ": begins with \"-\""));
  }
  if (trimmed.starts_with('-')) {
    return std::unexpected(GclError::target("filter=" + std::string(trimmed) + ": begins with \"-\""));
  }

  std::vector<std::string> terms;
  // The parentheses group the filter's own operators before the time terms are joined on: a OR b
  // becomes (a OR b) AND timestamp>="...".
  if (!trimmed.empty()) terms.push_back("(" + std::string(trimmed) + ")");
  if (since && !since_duration) terms.push_back("timestamp>=\"" + *since + "\"");
  if (until) terms.push_back("timestamp<=\"" + *until + "\"");
  std::string filter_text;
  for (const std::string& term : terms) {
    if (!filter_text.empty()) filter_text += " AND ";
    filter_text += term;
  }
  GclRun out;
  out.project = std::string(project);
  // Any value other than exactly "desc", or none, means ascending. The order is not passed to the
  // program; from_output applies it to the entries that come back.
  out.ascending = !(order && *order == "desc");
  // The filter is positional and is passed even when empty. The program name is not part of the
  // list; open supplies it.
  out.args = {"logging", "read", filter_text, "--project", out.project, "--format=json"};
  if (since_duration) out.args.push_back("--freshness=" + *since);
  if (limit) out.args.push_back("--limit=" + std::to_string(*limit));
  if (account) out.args.push_back("--account=" + *account);
  return out;
}

// Arena nodes refer to entries by position and may hold pointers into them, so the vector must not
// be reordered or resized once from_output has built the nodes.
struct GclAdapter::State : logs::LogCore {
  std::string project;
  std::vector<GclEntry> entries;

  // Gives null for an unknown id, for the root and for the value nodes below an entry. The
  // overrides below rely on this to answer nothing for such nodes.
  GclEntry* entry(NodeId id) {
    const logs::LogNode* n = arena.node(id);
    if (n == nullptr || n->kind != logs::LogNode::Kind::Entry) return nullptr;
    return &entries[n->index];
  }
};

GclAdapter::GclAdapter(std::unique_ptr<State> state) : LogAdapter(std::move(state)) {}
// Returns a mutable reference from a const method, which lets own_children extend the arena and
// fill in the entry's record pointers.
GclAdapter::State& GclAdapter::state() const { return core<State>(); }

std::expected<GclAdapter, GclError> GclAdapter::open(std::string_view target) {
  auto run = plan(target);
  if (!run) return std::unexpected(std::move(run.error()));
  std::string program = "gcloud";
  // A value that is not valid UTF-8 is ignored and the default name is used, since the name also
  // goes into error text.
  if (const char* env = std::getenv("VESKO_GCLOUD"); env != nullptr && utf8::valid(env)) program = env;
  auto output = logs::run_tool(program, std::move(run->args));
  if (!output) {
    // The program name is added only when the tool could not be started; otherwise the tool's
    // error text is passed on alone.
    if (!output.error().started) return std::unexpected(GclError::gcloud("running " + program + ": " + output.error().text));
    return std::unexpected(GclError::gcloud(std::move(output.error().text)));
  }
  return from_output(std::move(run->project), *output, run->ascending);
}

std::expected<GclAdapter, GclError> GclAdapter::from_output(std::string project, std::string_view output,
                                                            bool ascending) {
  // The parser owns the parsed document and is destroyed on return, so nothing kept in the state
  // may point into it.
  simdjson::dom::parser parser;
  auto root = logs::parse_bounded(parser, output, kEnvelopeDepth);
  if (!root) return std::unexpected(GclError::gcloud("parsing gcloud output: " + root.error()));
  simdjson::dom::array array;
  if (root->get(array) != simdjson::SUCCESS) {
    return std::unexpected(GclError::gcloud("parsing gcloud output: not a JSON array"));
  }
  auto state = std::make_unique<State>();
  state->project = std::move(project);
  std::vector<GclEntry> entries;
  for (auto element : array) {
    // Entries without a usable timestamp are skipped, so the snapshot can hold fewer entries than
    // the output did. An empty array still gives a valid adapter.
    if (auto e = entry_from_json(state->project, element)) entries.push_back(std::move(*e));
  }
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted instead of the entries, so each large record is moved just once afterwards.
  // Equal times are ordered by insert_id, where a missing id comes before any present one, and
  // full ties keep the output's order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const GclEntry& x = entries[a];
    const GclEntry& y = entries[b];
    if (x.timestamp.seconds != y.timestamp.seconds) return x.timestamp.seconds < y.timestamp.seconds;
    if (x.timestamp.nanos != y.timestamp.nanos) return x.timestamp.nanos < y.timestamp.nanos;
    return x.insert_id < y.insert_id;
  });
  // Reversing the finished order flips ties too: a and b at 10 and c at 20 become c, b, a.
  if (!ascending) std::reverse(order.begin(), order.end());
  state->entries.reserve(entries.size());
  for (std::uint32_t i : order) state->entries.push_back(std::move(entries[i]));
  // This must follow the final ordering, because the nodes record positions in state->entries.
  state->arena.store(0, state->arena.add_entries(0, 0, state->entries.size()));
  return GclAdapter(std::move(state));
}

// Children come in a fixed order: payload members, resource, labels, httpRequest. A payload that
// is not a record adds none, and a node that is not an entry gets an empty list stored.
std::vector<NodeId> GclAdapter::own_children(NodeId id, const logs::LogNode&) const {
  logs::LogArena& arena = state().arena;
  GclEntry* e = state().entry(id);
  if (e == nullptr) return arena.store(id, {});
  std::vector<logs::ValueChild> kids;
  if (e->payload && e->payload->kind == logs::LogValue::Kind::Fields) kids = logs::member_children(*e->payload);
  if (e->resource_type || !e->resource_labels.empty()) {
    logs::LogValue resource = text_fields(e->resource_labels);
    if (e->resource_type) {
      logs::LogValue type;
      type.scalar = Value::of_text(*e->resource_type);
      // The type goes in front of the labels, at the same position in both lists to keep them
      // parallel.
      resource.names.insert(resource.names.begin(), "type");
      resource.children.insert(resource.children.begin(), std::move(type));
    }
    // The arena takes over the record because the child keeps a pointer to it, and a pointer to
    // the local would dangle after return.
    e->resource_value = arena.hold(std::move(resource));
    kids.push_back({std::string_view("resource"), e->resource_value});
  }
  if (!e->labels.empty()) {
    e->labels_value = arena.hold(text_fields(e->labels));
    kids.push_back({std::string_view("labels"), e->labels_value});
  }
  // No hold is needed here, since this record already lives in the entry.
  if (!e->http_request.children.empty()) kids.push_back({std::string_view("httpRequest"), &e->http_request});
  return arena.store(id, arena.add_values(id, kids));
}

std::vector<AdapterText> GclAdapter::traits(NodeId id) const {
  const GclEntry* e = state().entry(id);
  if (e == nullptr) return {};
  return {AdapterText::lend("entry"), AdapterText(logs::lower_ascii(e->severity))};
}

// The entry's own fields come first, then payload, labels, resource labels and httpRequest.
// logName, severity and timestamp always answer and so hide payload members of the same name;
// trace, spanId and insertId fall through when absent.
std::optional<Value> GclAdapter::own_property(NodeId id, std::string_view name) const {
  const GclEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (name == "trace" && e->trace) return Value::of_text(*e->trace);
  if (name == "spanId" && e->span_id) return Value::of_text(*e->span_id);
  if (name == "insertId" && e->insert_id) return Value::of_text(*e->insert_id);
  if (name == "logName") return Value::of_text(e->log);
  if (name == "severity") return Value::of_text(e->severity);
  if (name == "timestamp") return Value::of_instant(e->timestamp);
  if (e->payload) {
    if (const logs::LogValue* member = logs::first_member(*e->payload, name)) {
      // A member that is itself a record or list does not end the search, so a label of the same
      // name can still answer.
      if (auto scalar = member->scalar_value()) return scalar;
    }
  }
  for (const auto& [k, v] : e->labels) {
    if (k == name) return logs::instant_value(v);
  }
  for (const auto& [k, v] : e->resource_labels) {
    if (k == name) return logs::instant_value(v);
  }
  return logs::member_scalar(e->http_request, name);
}

// Picks the line that best stands for the entry, first match winning: text payload, message,
// logMessage, then a request line from the payload, and last one from httpRequest.
std::optional<Value> GclAdapter::own_default(NodeId id) const {
  const GclEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (e->text_payload) return Value::of_text(*e->text_payload);
  if (e->payload && e->payload->kind == logs::LogValue::Kind::Fields) {
    if (auto v = logs::member_scalar(*e->payload, "message")) return v;
    if (auto v = logs::member_scalar(*e->payload, "logMessage")) return v;
    if (auto v = request_line(*e->payload, "method", "resource")) return v;
  }
  if (!e->http_request.children.empty()) return request_line(e->http_request, "requestMethod", "requestUrl");
  return std::nullopt;
}

// Two keys differ from the like-named properties: severity is the number here, not the text, and
// log is the full raw name, where the logName property is the shortened, decoded one.
std::optional<Value> GclAdapter::metadata(NodeId id, std::string_view key) const {
  const GclEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (key == "log") return Value::of_text(e->log_name);
  if (key == "project") return Value::of_text(state().project);
  if (key == "severity") return Value::of_int(e->severity_number);
  if (key == "received") return e->received ? std::optional(Value::of_instant(*e->received)) : std::nullopt;
  return std::nullopt;
}

}  // namespace vesko::gcplogs
