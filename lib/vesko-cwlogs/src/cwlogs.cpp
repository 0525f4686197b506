// The target, the signed requests, the event reader and the node model.

#include "target/target.hpp"
#include "vesko-cwlogs/src/cwlogs.hpp"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <numeric>

#include "value/value.hpp"
#include "vesko-aws/src/credentials.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/paging.hpp"
#include "vesko-logs/src/arena.hpp"

namespace vesko::cwlogs {

namespace {

// Upper bound for the limit sent in one FilterLogEvents request. A larger limit from the target is
// filled over several pages, see filter_body.
constexpr std::uint64_t kPageMax = 10'000;
// An event sits three containers deep: the response object, the events array, the event object.
// JSON inside a message arrives as a string, so it does not count here; read_event parses it
// separately.
constexpr std::size_t kEnvelopeDepth = 3;

// Error text for a target with neither a limit nor a since; open returns it from two places.
std::string unbounded(std::string_view target) {
  return logs::shown_target(target) + ": unbounded \xE2\x80\x94 a busy group holds more events than you want to snapshot";
}

// The way back from from_millis, dropping what is finer than a millisecond. Seconds -2 with
// 500,000,000 nanos gives -2000 + 500 = -1500.
std::int64_t to_millis(const Temporal& t) { return t.seconds * 1000 + t.nanos / 1'000'000; }

// The last non-empty "/" segment of a group name, else the whole name.
std::string_view short_name(std::string_view full) {
  std::string_view rest = full;
  // Each pass cuts one trailing slash: "/aws/lambda/" has an empty tail, so rest becomes
  // "/aws/lambda" and the tail "lambda" is returned. A name made only of slashes empties rest and
  // falls through to the full name. The result is a view into the argument.
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view tail = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!tail.empty()) return tail;
    rest = rest.substr(0, slash);
  }
  return full;
}

// One group whose events have been read. Entry nodes refer to events by position, so the vector
// must not be reordered or shortened once nodes exist for it.
struct Group {
  std::string name;
  std::vector<CwlEvent> events;
};

}  // namespace

// Splits epoch milliseconds so that the nanos are never negative, also before 1970. C++ division
// rounds toward zero: -1500 gives s = -1 and rem = -500, which the correction turns into -2
// seconds plus 500 ms.
Temporal from_millis(std::int64_t millis) {
  std::int64_t s = millis / 1000;
  std::int64_t rem = millis % 1000;
  if (rem < 0) {
    rem += 1000;
    --s;
  }
  // rem is 0 to 999 here, so the product is at most 999,000,000 and fits in 32 bits.
  return Temporal{s, static_cast<std::uint32_t>(rem) * 1'000'000u, 0, 0};
}

// Has three outcomes: an event, an empty optional for an element without a usable timestamp, which
// read_group skips, and an error, which makes read_group give up on the whole group.
std::expected<std::optional<CwlEvent>, std::string> read_event(const simdjson::dom::element& element) {
  std::int64_t stamp;
  simdjson::dom::element ts;
  // The timestamp must be a JSON integer; a string or a fraction counts as missing. Events are
  // sorted by time, so one without it has no place.
  if (element["timestamp"].get(ts) != simdjson::SUCCESS || !ts.is_int64() || ts.get_int64().get(stamp)) {
    return std::optional<CwlEvent>();
  }
  CwlEvent event;
  const Temporal t = from_millis(stamp);
  event.seconds = t.seconds;
  event.nanos = t.nanos;
  simdjson::dom::element ingestion;
  std::int64_t received;
  // The ingestion time is optional: when it is missing or not an integer, received stays unset and
  // the event is kept.
  if (element["ingestionTime"].get(ingestion) == simdjson::SUCCESS && ingestion.is_int64() &&
      ingestion.get_int64().get(received) == simdjson::SUCCESS) {
    event.received = from_millis(received);
  }
  std::string_view s;
  if (element["logStreamName"].get(s) == simdjson::SUCCESS) event.stream = std::string(s);
  if (element["eventId"].get(s) == simdjson::SUCCESS) event.id = std::string(s);
  std::string_view message;
  if (element["message"].get(message) != simdjson::SUCCESS) message = {};
  const std::string_view trimmed = logs::trim_space(message);
  // Only text that opens like an object or array is tried as JSON, so a message such as 42 stays
  // plain text. An event ends up with either value or text set, not both.
  if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) {
    auto parsed = logs::parse_json(trimmed);
    if (parsed) {
      event.value = std::move(*parsed);
      return std::optional<CwlEvent>(std::move(event));
    }
    // Broken JSON falls through and is kept as plain text. Only an error whose wording begins with
    // "nested" is passed on, so this test depends on the message text that parse_json produces.
    if (parsed.error().starts_with("nested")) return std::unexpected("a message " + parsed.error());
  }
  // A plain message keeps its indentation and loses its trailing space.
  event.text = trimmed.empty() ? std::string() : std::string(message.substr(0, trimmed.data() + trimmed.size() - message.data()));
  return std::optional<CwlEvent>(std::move(event));
}

// Holds the settings parsed by open and the data the nodes point into. Both deques only grow, and
// push_back on a deque leaves references to earlier elements valid, while nodes hold plain
// indexes.
struct CwlAdapter::State : logs::LogCore {
  // Epoch milliseconds, sent unchanged as startTime and endTime.
  std::optional<std::int64_t> since, until;
  // Counts events per group over all its pages, not per request and not over all groups together.
  std::optional<std::uint64_t> limit;
  std::optional<std::string> group, filter;
  aws::AwsCredentials credentials;
  std::string region;
  std::string endpoint;
  std::deque<std::string> listing;  // group names of group nodes, by node.group
  std::deque<Group> groups;         // groups read, by an entry's node.group

  // Gives null for an unknown id and for a node that is not an entry, so callers need no kind
  // check of their own. The group index of an entry points into groups; that of a group node
  // points into listing.
  const CwlEvent* event(NodeId id) const {
    const logs::LogNode* n = arena.node(id);
    if (n == nullptr || n->kind != logs::LogNode::Kind::Entry) return nullptr;
    return &groups[n->group].events[n->index];
  }
};

CwlAdapter::CwlAdapter(std::unique_ptr<State> state) : LogAdapter(std::move(state)) {}
// Hands out a mutable State from a const adapter, which lets own_children add groups and nodes
// while the tree is being walked.
CwlAdapter::State& CwlAdapter::state() const { return core<State>(); }

namespace {

// Signs, sends and parses one request; each error is prefixed with the operation name. The
// returned element lives inside holder and is valid only until holder parses again or is
// destroyed, so callers copy what they keep before the next page.
std::expected<simdjson::dom::element, CwlError> call(const CwlAdapter::State& state, std::string_view op,
                                                     const std::string& body, simdjson::dom::parser& holder) {
  const std::string target = "Logs_20140328." + std::string(op);
  // The signature covers the body, the URL's host and these headers, so the post below has to use
  // the same body and endpoint.
  aws::SignRequest request{"POST", state.endpoint, state.region, "logs", body,
                           {{"content-type", "application/x-amz-json-1.1"}, {"x-amz-target", target}}};
  auto headers = aws::sign_request(state.credentials, request);
  if (!headers) return std::unexpected(CwlError::api(std::string(op) + ": " + headers.error().message));
  http::Request post;
  post.method = "POST";
  post.url = state.endpoint;
  post.body = body;
  for (auto& [name, value] : *headers) {
    // The host header takes part in signing but is not copied, leaving it to the HTTP layer.
    if (name != "host") post.headers.emplace_back(name, value);
  }
  auto outcome = http::agent()->send(post);
  if (!outcome) return std::unexpected(CwlError::api(std::string(op) + ": " + outcome.error().display()));
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(CwlError::api(std::string(op) + ": " + text.error()));
  auto root = logs::parse_bounded(holder, *text, kEnvelopeDepth);
  if (!root) return std::unexpected(CwlError::api(std::string(op) + ": " + root.error()));
  return *root;
}

// A set stopped gives the reason paging ended early. The events read until then are still there,
// so this is a partial result and not a failure.
struct ReadGroup {
  std::vector<CwlEvent> events;
  std::optional<std::string> stopped;
};

}  // namespace

// Builds the JSON by hand. The group name always comes first, so every optional field can start
// with a comma, and all strings go through append_json_string for quoting.
std::string CwlAdapter::filter_body(std::string_view group, std::uint64_t collected,
                                    const std::optional<std::string>& token) const {
  std::string body = R"({"logGroupName":)";
  logs::append_json_string(group, body);
  if (state().since) body += R"(,"startTime":)" + std::to_string(*state().since);
  if (state().until) body += R"(,"endTime":)" + std::to_string(*state().until);
  if (state().filter) {
    body += R"(,"filterPattern":)";
    logs::append_json_string(*state().filter, body);
  }
  if (state().limit) {
    // Asks only for what is still missing. With a limit of 15,000 the first page asks for 10,000
    // and, once those are collected, the next for 5,000. The comparison keeps the unsigned
    // subtraction from wrapping, and the clamp never sends less than 1.
    const std::uint64_t rest = collected < *state().limit ? *state().limit - collected : 0;
    body += R"(,"limit":)" + std::to_string(std::clamp<std::uint64_t>(rest, 1, kPageMax));
  }
  if (token) {
    body += R"(,"nextToken":)";
    logs::append_json_string(*token, body);
  }
  body += "}";
  return body;
}

namespace {

// Reads all pages of one group and then sorts the events. An error on any page discards the pages
// before it.
std::expected<ReadGroup, CwlError> read_group(const CwlAdapter& adapter, const CwlAdapter::State& state,
                                              std::string_view group) {
  ReadGroup out;
  std::optional<std::string> token;
  http::PageGuard guard;
  simdjson::dom::parser parser;
  for (;;) {
    auto response = call(state, "FilterLogEvents", adapter.filter_body(group, out.events.size(), token), parser);
    if (!response) return std::unexpected(std::move(response.error()));
    simdjson::dom::array events;
    if ((*response)["events"].get(events) == simdjson::SUCCESS) {
      for (auto e : events) {
        auto event = read_event(e);
        if (!event) return std::unexpected(CwlError::api("FilterLogEvents: " + event.error()));
        // An event skipped by read_event does not count towards the limit.
        if (*event) out.events.push_back(std::move(**event));
      }
    }
    // Checked before the token, so no further page is requested once the limit is met. The cut
    // happens before sorting: the events kept are the first ones delivered.
    if (state.limit && out.events.size() >= *state.limit) {
      out.events.resize(*state.limit);
      break;
    }
    std::string_view next;
    // Only a missing token ends the paging; a page without events but with a token goes on.
    if ((*response)["nextToken"].get(next) != simdjson::SUCCESS) break;
    if (!guard.next(next)) break;
    // The copy is needed because next points into the parser, which the next call reuses.
    token = std::string(next);
  }
  if (guard.stopped()) out.stopped = *guard.stopped();
  // Sorted once: time, then the event id (none first), equal keys stable.
  std::vector<std::uint32_t> order(out.events.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions instead of events; afterwards each event is moved exactly once, as every
  // position occurs once in order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const CwlEvent& x = out.events[a];
    const CwlEvent& y = out.events[b];
    if (x.seconds != y.seconds) return x.seconds < y.seconds;
    if (x.nanos != y.nanos) return x.nanos < y.nanos;
    return x.id < y.id;
  });
  std::vector<CwlEvent> sorted;
  sorted.reserve(order.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(out.events[i]));
  out.events = std::move(sorted);
  return out;
}

}  // namespace

// Parses the target, resolves credentials, region and endpoint, then fetches the first level of
// the tree. The since, until and limit options are checked before credentials are looked up, so
// mistakes there are reported without them.
std::expected<CwlAdapter, CwlError> CwlAdapter::open(std::string_view target) {
  std::string_view rest;
  if (target.starts_with("cwl:")) rest = target.substr(4);
  else if (target.starts_with("cloudwatch:")) rest = target.substr(11);
  else return std::unexpected(CwlError::target(target::redact_target(target)));
  rest = logs::drop_slash_pairs(rest);
  const std::size_t q = rest.find('?');
  // Without a query there can be neither limit nor since.
  if (q == std::string_view::npos) return std::unexpected(CwlError::target(unbounded(target)));
  const std::string_view group = rest.substr(0, q);
  const std::string_view query = rest.substr(q + 1);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  auto state = std::make_unique<State>();
  if (const auto since = logs::option_value(query, "since")) {
    std::int64_t start;
    // A duration counts back from now: at 1,000 seconds, 60,000 ms gives 940,000. If the text is
    // no duration, or the subtraction overflows, it is tried as an instant instead.
    if (auto millis = logs::duration_millis(*since); millis && !__builtin_sub_overflow(now * 1000, *millis, &start)) {
      state->since = start;
    } else if (auto t = temporal::parse_instant(*since)) {
      state->since = to_millis(*t);
    } else {
      return std::unexpected(CwlError::target(logs::since_message(*since)));
    }
  }
  if (const auto until = logs::option_value(query, "until")) {
    auto t = temporal::parse_instant(*until);
    if (!t) return std::unexpected(CwlError::target(logs::until_message(*until)));
    state->until = to_millis(*t);
  }
  // A limit alone is enough, and so is since alone. An until on its own is refused, because it
  // leaves the start open.
  if (const auto text = logs::option_value(query, "limit")) {
    state->limit = logs::read_limit(*text);
    if (!state->limit) return std::unexpected(CwlError::target(logs::limit_message(*text)));
  } else if (!state->since) {
    return std::unexpected(CwlError::target(unbounded(target)));
  }
  // An empty group name leaves group unset, which makes open list the groups instead of reading
  // one.
  if (!group.empty()) state->group = std::string(group);
  state->filter = logs::option_value(query, "filter");
  const auto region = logs::option_value(query, "region");
  const auto endpoint = logs::option_value(query, "endpoint");
  auto credentials = aws::resolve_credentials();
  if (!credentials) {
    return std::unexpected(CwlError::api("no AWS credentials (env AWS_ACCESS_KEY_ID/\xE2\x80\xA6 or ~/.aws/credentials)"));
  }
  state->credentials = std::move(*credentials);
  if (region && !aws::region_name_ok(*region)) return std::unexpected(CwlError::target("region=" + *region + ": not a region name"));
  state->region = aws::resolve_region(region ? std::optional<std::string_view>(*region) : std::nullopt);
  // The region names the default host: it may not carry a path or another host.
  if (!endpoint && !aws::region_name_ok(state->region)) {
    return std::unexpected(CwlError::api("region " + state->region + ": not a region name"));
  }
  state->endpoint = endpoint ? *endpoint : "https://logs." + state->region + ".amazonaws.com/";
  // Credentials from the chain go over TLS or to a loopback host only.
  if (auto allowed = http::check_url(state->endpoint); !allowed) {
    return std::unexpected(CwlError::api("refusing the endpoint: " + allowed.error().display()));
  }
  // The adapter is built before any reading because read_group needs its filter_body. It owns the
  // state from here on, and s refers to that same object.
  CwlAdapter adapter(std::move(state));
  State& s = adapter.state();
  if (s.group) {
    auto read = read_group(adapter, s, *s.group);
    if (!read) return std::unexpected(std::move(read.error()));
    // A partial read still opens; the reason is left in short_read.
    if (read->stopped) s.short_read = "cwlogs: reading group " + *s.group + ": " + *read->stopped;
    s.groups.push_back(Group{*s.group, std::move(read->events)});
    // Entries hang directly under node 0, the root. They must be stored now, since own_children
    // returns nothing for the root.
    s.arena.store(0, s.arena.add_entries(0, 0, s.groups[0].events.size()));
    return adapter;
  }
  std::vector<std::string> names;
  std::optional<std::string> token;
  http::PageGuard guard;
  simdjson::dom::parser parser;
  for (;;) {
    std::string body = "{}";
    if (token) {
      body = R"({"nextToken":)";
      logs::append_json_string(*token, body);
      body += "}";
    }
    auto response = call(s, "DescribeLogGroups", body, parser);
    if (!response) return std::unexpected(std::move(response.error()));
    simdjson::dom::array list;
    if ((*response)["logGroups"].get(list) == simdjson::SUCCESS) {
      for (auto g : list) {
        std::string_view name;
        // A list element without a name is skipped. The name is copied, as the parser is reused
        // for the next page.
        if (g["logGroupName"].get(name) == simdjson::SUCCESS) names.emplace_back(name);
      }
    }
    std::string_view next;
    if ((*response)["nextToken"].get(next) != simdjson::SUCCESS) break;
    if (!guard.next(next)) break;
    token = std::string(next);
  }
  if (guard.stopped()) s.short_read = "cwlogs: listing groups: " + *guard.stopped();
  // Sorting by full name comes before the nodes are made, so listing indexes and child order
  // agree.
  std::sort(names.begin(), names.end());
  std::vector<NodeId> ids;
  ids.reserve(names.size());
  for (std::string& name : names) {
    s.listing.push_back(std::move(name));
    const std::string& kept = s.listing.back();
    // The node shows the short name but carries the listing index, so two groups that end in the
    // same segment still lead to their own full names.
    ids.push_back(s.arena.add_group(0, short_name(kept), static_cast<std::uint32_t>(s.listing.size() - 1)));
  }
  s.arena.store(0, std::move(ids));
  return adapter;
}

// Loads children on demand and records them through arena.store. Reading a group sends requests,
// so the first visit to a group node can be slow.
std::vector<NodeId> CwlAdapter::own_children(NodeId id, const logs::LogNode& n) const {
  State& s = state();
  switch (n.kind) {
    case logs::LogNode::Kind::Root:
    case logs::LogNode::Kind::Value: return {};
    case logs::LogNode::Kind::Entry: {
      const CwlEvent* e = s.event(id);
      // Plain text and values other than Fields have no children; the empty list is stored as the
      // answer.
      if (e == nullptr || !e->value || e->value->kind != logs::LogValue::Kind::Fields) return s.arena.store(id, {});
      return s.arena.store(id, s.arena.add_values(id, logs::member_children(*e->value)));
    }
    case logs::LogNode::Kind::Group: {
      const std::string full = s.listing[n.group];
      auto read = read_group(*this, s, full);
      if (!read) {
        // Not cached: the next visit asks again.
        value::record_diagnostic("cwlogs: reading group " + full + ": " + read.error().display());
        return {};
      }
      // Unlike a failed read, a partial one is stored below, so its events stay and the group is
      // not asked for again.
      if (read->stopped) value::record_diagnostic("cwlogs: reading group " + full + ": " + *read->stopped);
      s.groups.push_back(Group{full, std::move(read->events)});
      // groups follows the order of visits, not of listing: if the third listed group is opened
      // first, its listing index is 2 but its index here is 0.
      const auto g = static_cast<std::uint32_t>(s.groups.size() - 1);
      return s.arena.store(id, s.arena.add_entries(id, g, s.groups[g].events.size()));
    }
  }
  return {};
}

std::vector<AdapterText> CwlAdapter::traits(NodeId id) const {
  const logs::LogNode* n = state().arena.node(id);
  if (n == nullptr) return {};
  if (n->kind == logs::LogNode::Kind::Group) return {AdapterText::lend("group")};
  if (n->kind == logs::LogNode::Kind::Entry) return {AdapterText::lend("entry")};
  return {};
}

// The event's own timestamp and stream win over JSON members of the same name. Without a stream,
// logStream falls through to the member lookup.
std::optional<Value> CwlAdapter::own_property(NodeId id, std::string_view name) const {
  const CwlEvent* e = state().event(id);
  if (e == nullptr) return std::nullopt;
  if (name == "timestamp") return Value::of_instant(Temporal{e->seconds, e->nanos, 0, 0});
  if (name == "logStream" && e->stream) return Value::of_text(*e->stream);
  if (e->value) return logs::member_scalar(*e->value, name);
  return std::nullopt;
}

// Plain text is returned even when empty. For JSON, "message" is tried before "logMessage", and
// without a scalar in either the entry has no default value.
std::optional<Value> CwlAdapter::own_default(NodeId id) const {
  const CwlEvent* e = state().event(id);
  if (e == nullptr) return std::nullopt;
  if (e->text) return Value::of_text(*e->text);
  if (!e->value) return std::nullopt;
  if (auto v = logs::member_scalar(*e->value, "message")) return v;
  return logs::member_scalar(*e->value, "logMessage");
}

// A non-null event also proves that n is a valid entry node, so n may be used after the check. The
// group key gives the full name, not the shortened one.
std::optional<Value> CwlAdapter::metadata(NodeId id, std::string_view key) const {
  const logs::LogNode* n = state().arena.node(id);
  const CwlEvent* e = state().event(id);
  if (e == nullptr) return std::nullopt;
  if (key == "id") return e->id ? std::optional(Value::of_text(*e->id)) : std::nullopt;
  if (key == "group") return Value::of_text(state().groups[n->group].name);
  if (key == "stream") return e->stream ? std::optional(Value::of_text(*e->stream)) : std::nullopt;
  if (key == "received") return e->received ? std::optional(Value::of_instant(*e->received)) : std::nullopt;
  return std::nullopt;
}

}  // namespace vesko::cwlogs
