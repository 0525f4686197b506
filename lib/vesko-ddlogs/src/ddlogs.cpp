// The target, the search pages, the event reader and the adapter.

#include "target/target.hpp"
#include "vesko-ddlogs/src/ddlogs.hpp"

#include <simdjson.h>

#include <algorithm>
#include <numeric>

#include "value/value.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/paging.hpp"
#include "vesko-logs/src/arena.hpp"

namespace vesko::ddlogs {

namespace {

// Used only when the target gives neither an endpoint nor a site and DD_SITE is not set.
constexpr std::string_view kDefaultSite = "datadoghq.com";
// The most events asked for in one request; a larger limit is spread over several pages.
constexpr std::uint64_t kPageMax = 1000;
// root, data, event, attributes, custom attributes.
constexpr std::size_t kEnvelopeDepth = 4;

std::string unbounded(std::string_view target) {
  return logs::shown_target(target) + ": unbounded \xE2\x80\x94 an org's indexes hold more logs than you want to snapshot";
}

}  // namespace

// Ranks statuses in steps of 100 regardless of letter case, so "Warning" and "warn" both give 400.
// An unknown or empty status gives 0, below trace and debug.
std::uint16_t severity_of(std::string_view status) {
  const std::string s = logs::lower_ascii(status);
  if (s == "emergency") return 800;
  if (s == "alert") return 700;
  if (s == "critical") return 600;
  if (s == "error") return 500;
  if (s == "warn" || s == "warning") return 400;
  if (s == "notice") return 300;
  if (s == "info") return 200;
  if (s == "debug" || s == "trace") return 100;
  return 0;
}

std::optional<std::pair<std::string, std::string>> split_tag(std::string_view tag) {
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(tag.substr(0, colon)), std::string(tag.substr(colon + 1)));
}

// An event without attributes or without a readable timestamp gives nothing, since entries are
// ordered by time. Everything else is optional and a missing part just stays unset.
std::optional<DdlEntry> read_entry(const simdjson::dom::element& event) {
  simdjson::dom::element attrs;
  if (event.at_pointer("/attributes").get(attrs) != simdjson::SUCCESS) return std::nullopt;
  DdlEntry entry;
  std::string_view stamp;
  if (attrs.at_pointer("/timestamp").get(stamp) != simdjson::SUCCESS) return std::nullopt;
  auto t = temporal::parse_instant(stamp);
  if (!t) return std::nullopt;
  entry.timestamp = *t;
  // When the event has no status the default "info" stays, and the severity worked out from it at
  // the end is then 200.
  if (auto s = logs::string_at(attrs, "/status")) entry.status = std::move(*s);
  entry.attributes.kind = logs::LogValue::Kind::Fields;
  simdjson::dom::object custom;
  if (attrs.at_pointer("/attributes").get(custom) == simdjson::SUCCESS) {
    // Names and children are parallel lists, so each member must add to both.
    for (auto member : custom) {
      entry.attributes.names.emplace_back(member.key);
      entry.attributes.children.push_back(logs::from_json(member.value));
    }
  }
  simdjson::dom::element trace;
  // Looks for trace_id inside a nested dd object. A numeric id is kept as its JSON digits, so 123
  // becomes "123"; other types leave the trace unset.
  if (attrs.at_pointer("/attributes/dd/trace_id").get(trace) == simdjson::SUCCESS) {
    if (trace.is_string()) entry.trace_id = std::string(trace.get_string().value_unsafe());
    else if (trace.is_number()) entry.trace_id = simdjson::minify(trace);
  }
  simdjson::dom::array tags;
  if (attrs.at_pointer("/tags").get(tags) == simdjson::SUCCESS) {
    for (auto tag : tags) {
      std::string_view text;
      // A tag that is not a string is skipped without losing the rest of the event.
      if (tag.get(text) != simdjson::SUCCESS) continue;
      if (auto pair = split_tag(text)) entry.tags.push_back(std::move(*pair));
    }
  }
  entry.service = logs::string_at(attrs, "/service");
  entry.host = logs::string_at(attrs, "/host");
  entry.message = logs::string_at(attrs, "/message");
  // The id sits on the event itself, not among its attributes like the fields around it.
  entry.id = logs::string_at(event, "/id");
  entry.index = logs::string_at(attrs, "/index");
  entry.severity = severity_of(entry.status);
  return entry;
}

// Turns a target into a search without sending anything. Options are checked before the keys are
// looked up, so a bad option is reported even where no keys are set. For example, "ddl:?limit=50"
// asks for at most 50 events between "now-15m" and "now".
std::expected<DdlSearch, DdlError> plan(std::string_view target) {
  std::string_view rest;
  // A bare "ddl:" or "datadog:" is accepted here with no options, so it ends at the unbounded
  // message below instead of being reported as an unknown target.
  if (target.size() > 4 && target.starts_with("ddl:")) rest = target.substr(4);
  else if (target.size() >= 8 && target.starts_with("datadog:")) rest = target.substr(8);
  else if (target == "ddl:") rest = {};
  else return std::unexpected(DdlError::target(target::redact_target(target)));
  rest = logs::drop_slash_pairs(rest);
  while (rest.starts_with('?')) rest.remove_prefix(1);

  DdlSearch out;
  // Only checked here; the text itself is kept and turned into the start of the window further
  // down.
  const auto since = logs::option_value(rest, "since");
  if (since && !logs::read_since(*since, logs::DurationForm::Strict)) {
    return std::unexpected(DdlError::target(logs::since_message(*since)));
  }
  const auto until = logs::option_value(rest, "until");
  if (until && !temporal::parse_instant(*until)) return std::unexpected(DdlError::target(logs::until_message(*until)));
  if (const auto text = logs::option_value(rest, "limit")) {
    out.limit = logs::read_limit(*text);
    if (!out.limit) return std::unexpected(DdlError::target(logs::limit_message(*text)));
  }
  // An until alone does not bound the search, because it leaves the start open. Either a limit or
  // a since is required.
  if (!out.limit && !since) return std::unexpected(DdlError::target(unbounded(target)));
  const auto query = logs::option_value(rest, "query");
  const auto site = logs::option_value(rest, "site");
  const auto endpoint = logs::option_value(rest, "endpoint");

  auto api_key = logs::env_text("DD_API_KEY");
  if (!api_key) return std::unexpected(DdlError::api("no $DD_API_KEY in the environment"));
  auto app_key = logs::env_text("DD_APP_KEY");
  if (!app_key) return std::unexpected(DdlError::api("no $DD_APP_KEY in the environment"));
  std::string base;
  // An endpoint replaces the whole base, so site and DD_SITE are not consulted. Otherwise the site
  // option wins over DD_SITE. A site becomes part of the host name and must therefore pass
  // host_part_ok; a bad option is reported as a target error, a bad variable as an API error.
  if (endpoint) {
    base = *endpoint;
  } else {
    std::string site_text(kDefaultSite);
    if (site) {
      site_text = *site;
      if (!logs::host_part_ok(site_text)) return std::unexpected(DdlError::target("site=" + site_text + ": not a site domain"));
    } else if (auto env = logs::env_text("DD_SITE")) {
      site_text = std::getenv("DD_SITE");
      if (!logs::host_part_ok(site_text)) return std::unexpected(DdlError::api("$DD_SITE: not a site domain"));
    }
    base = "https://api." + site_text;
  }
  while (base.ends_with('/')) base.pop_back();
  out.url = base + "/api/v2/logs/events/search";
  // The keys travel over TLS or to a loopback host only.
  if (auto allowed = http::check_url(out.url); !allowed) {
    return std::unexpected(DdlError::api("refusing the endpoint: " + allowed.error().display()));
  }
  // A duration is made relative, so "2h" becomes "now-2h", while an instant is passed on as
  // written. With only a limit given, the window is the last 15 minutes.
  out.from = !since ? std::string("now-15m") : logs::is_duration(*since) ? "now-" + *since : *since;
  out.to = until ? *until : std::string("now");
  // A query of nothing but spaces counts as none, which leaves the member out of the request body.
  if (query) {
    const std::string_view trimmed = logs::trim_space(*query);
    if (!trimmed.empty()) out.query = std::string(trimmed);
  }
  out.api_key = std::move(*api_key);
  out.app_key = std::move(*app_key);
  return out;
}

// With the window "now-15m" to "now", a size of 50 and no query or cursor, the result is
// {"filter":{"from":"now-15m","to":"now"},"page":{"limit":50},"sort":"timestamp"}. Between pages
// of one search only the size and cursor change. Texts go through append_json_string, which also
// supplies their quotes.
std::string page_body(const DdlSearch& search, std::uint64_t page_size, const std::optional<std::string>& cursor) {
  std::string body = R"({"filter":{"from":)";
  logs::append_json_string(search.from, body);
  body += R"(,"to":)";
  logs::append_json_string(search.to, body);
  if (search.query) {
    body += R"(,"query":)";
    logs::append_json_string(*search.query, body);
  }
  body += R"(},"page":{"limit":)" + std::to_string(page_size);
  if (cursor) {
    body += R"(,"cursor":)";
    logs::append_json_string(*cursor, body);
  }
  body += R"(},"sort":"timestamp"})";
  return body;
}

// Entry nodes refer to their event by position, so entries must not be reordered or shortened once
// the nodes exist.
struct DdlAdapter::State : logs::LogCore {
  std::vector<DdlEntry> entries;

  // Returns null for the root, for field nodes and for unknown ids; the methods below use that to
  // tell events from everything else.
  DdlEntry* entry(NodeId id) {
    logs::LogNode* n = arena.node(id);
    if (n == nullptr || n->kind != logs::LogNode::Kind::Entry) return nullptr;
    return &entries[n->index];
  }
};

DdlAdapter::DdlAdapter(std::unique_ptr<State> state) : LogAdapter(std::move(state)) {}
DdlAdapter::State& DdlAdapter::state() const { return core<State>(); }

// Reads all pages before building the adapter. A failed request or an unreadable page on any turn
// discards what was collected and returns the error.
std::expected<DdlAdapter, DdlError> DdlAdapter::open(std::string_view target) {
  auto search = plan(target);
  if (!search) return std::unexpected(std::move(search.error()));
  std::vector<DdlEntry> entries;
  std::optional<std::string> cursor;
  http::PageGuard guard;
  // One parser serves every page, and each parse invalidates the elements of the one before, so
  // events are turned into entries within the same turn of the loop.
  simdjson::dom::parser parser;
  const auto fail = [](std::string text) { return DdlError::api("logs/events/search: " + text); };
  for (;;) {
    std::uint64_t size = kPageMax;
    // Asks only for what is still missing: a limit of 2500 gives pages of 1000, 1000 and 500.
    // Skipped events do not count, so they are made up for by a further page. A limit of 0 still
    // requests one event, and the cut below then removes it.
    if (search->limit) size = entries.size() < *search->limit ? std::min(*search->limit - entries.size(), kPageMax) : 1;
    http::Request post;
    post.method = "POST";
    post.url = search->url;
    post.headers = {{"DD-API-KEY", search->api_key},
                    {"DD-APPLICATION-KEY", search->app_key},
                    {"Content-Type", "application/json"}};
    post.body = page_body(*search, size, cursor);
    auto outcome = http::agent()->send(post);
    if (!outcome) return std::unexpected(fail(outcome.error().display()));
    auto text = http::read_body(std::move(outcome->body));
    if (!text) return std::unexpected(fail(text.error()));
    auto root = logs::parse_bounded(parser, *text, kEnvelopeDepth);
    if (!root) return std::unexpected(fail(root.error()));
    simdjson::dom::array data;
    if (root->at_pointer("/data").get(data) == simdjson::SUCCESS) {
      for (auto event : data) {
        if (auto entry = read_entry(event)) entries.push_back(std::move(*entry));
      }
    }
    if (search->limit && entries.size() >= *search->limit) {
      entries.resize(*search->limit);
      break;
    }
    std::string_view after;
    // No cursor in the reply means this was the last page.
    if (root->at_pointer("/meta/page/after").get(after) != simdjson::SUCCESS) break;
    // If the guard refuses the cursor, paging stops but the entries stay; the reason is passed on
    // as short_read once the adapter exists.
    if (!guard.next(after)) break;
    cursor = std::string(after);
  }
  DdlAdapter adapter = from_entries(std::move(entries));
  if (guard.stopped()) adapter.state().short_read = "ddlogs: " + *guard.stopped();
  return adapter;
}

// Sorts positions rather than entries, then moves each entry once into its final place. The
// comparison reads the source list, so nothing may be moved out of it before the sort is done.
DdlAdapter DdlAdapter::from_entries(std::vector<DdlEntry> entries) {
  auto state = std::make_unique<State>();
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Orders by seconds, then nanoseconds, then id. Entries equal in all three keep the order they
  // came in.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const DdlEntry& x = entries[a];
    const DdlEntry& y = entries[b];
    if (x.timestamp.seconds != y.timestamp.seconds) return x.timestamp.seconds < y.timestamp.seconds;
    if (x.timestamp.nanos != y.timestamp.nanos) return x.timestamp.nanos < y.timestamp.nanos;
    return x.id < y.id;  // none first, then bytes
  });
  state->entries.reserve(entries.size());
  for (std::uint32_t i : order) state->entries.push_back(std::move(entries[i]));
  // Must follow the moves, because the nodes take their positions from the sorted list. They
  // become the children of node 0, the root.
  state->arena.store(0, state->arena.add_entries(0, 0, state->entries.size()));
  return DdlAdapter(std::move(state));
}

// Lists the custom attributes first, then a single "tags" field if the event has tags. Repeated
// tag keys each get a field, so env:a and env:b both show.
std::vector<NodeId> DdlAdapter::own_children(NodeId id, const logs::LogNode&) const {
  logs::LogArena& arena = state().arena;
  DdlEntry* e = state().entry(id);
  if (e == nullptr) return arena.store(id, {});
  std::vector<logs::ValueChild> kids = logs::member_children(e->attributes);
  if (!e->tags.empty()) {
    logs::LogValue tags;
    tags.kind = logs::LogValue::Kind::Fields;
    for (const auto& [key, value] : e->tags) {
      tags.names.push_back(key);
      logs::LogValue v;
      v.scalar = logs::instant_value(value);
      tags.children.push_back(std::move(v));
    }
    // The child nodes point to this value, so it is handed to the arena instead of being left as a
    // local that ends with the call.
    e->tags_value = arena.hold(std::move(tags));
    kids.push_back({std::string_view("tags"), e->tags_value});
  }
  return arena.store(id, arena.add_values(id, kids));
}

std::vector<AdapterText> DdlAdapter::traits(NodeId id) const {
  const DdlEntry* e = state().entry(id);
  if (e == nullptr) return {};
  return {AdapterText::lend("entry"), AdapterText(logs::lower_ascii(e->status))};
}

// The first source with an answer wins: fixed fields, then custom attributes, then tags. An event
// without a host can thus still answer "host" from a tag, while "status" and "timestamp" always
// hide an attribute of the same name.
std::optional<Value> DdlAdapter::own_property(NodeId id, std::string_view name) const {
  const DdlEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (name == "host" && e->host) return Value::of_text(*e->host);
  if (name == "service" && e->service) return Value::of_text(*e->service);
  if (name == "trace" && e->trace_id) return Value::of_text(*e->trace_id);
  if (name == "status") return Value::of_text(e->status);
  if (name == "timestamp") return Value::of_instant(e->timestamp);
  if (const logs::LogValue* member = logs::first_member(e->attributes, name)) {
    // An attribute with no scalar value does not end the search; a tag of the same name may still
    // answer.
    if (auto scalar = member->scalar_value()) return scalar;
  }
  // With a repeated tag key the first one is returned.
  for (const auto& [key, value] : e->tags) {
    if (key == name) return logs::instant_value(value);
  }
  return std::nullopt;
}

std::optional<Value> DdlAdapter::own_default(NodeId id) const {
  const DdlEntry* e = state().entry(id);
  if (e == nullptr || !e->message) return std::nullopt;
  return Value::of_text(*e->message);
}

// The id and index are absent when the event had none, but severity always answers for an event,
// with 0 for an unknown status.
std::optional<Value> DdlAdapter::metadata(NodeId id, std::string_view key) const {
  const DdlEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (key == "id") return e->id ? std::optional(Value::of_text(*e->id)) : std::nullopt;
  if (key == "index") return e->index ? std::optional(Value::of_text(*e->index)) : std::nullopt;
  if (key == "severity") return Value::of_int(e->severity);
  return std::nullopt;
}

}  // namespace vesko::ddlogs
