// The target, the Logpull request, the NDJSON reader and the adapter.

#include "target/target.hpp"
#include "vesko-cflogs/src/cflogs.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "value/temporal.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-logs/src/arena.hpp"
#include "vesko-logs/src/logs.hpp"

namespace vesko::cflogs {

namespace {

constexpr std::string_view kDefaultEndpoint = "https://api.cloudflare.com";
constexpr std::string_view kDefaultFields =
    "RayID,EdgeStartTimestamp,ClientRequestMethod,ClientRequestHost,ClientRequestURI,EdgeResponseStatus,"
    "OriginResponseStatus,OriginResponseTime,ClientIP,CacheCacheStatus";
// The edge's logs settle for a minute before Logpull serves them.
constexpr std::int64_t kSettleSecs = 65;
constexpr std::size_t kEnvelopeDepth = 1;

std::string utc_text(std::int64_t secs) {
  const CivilTime c = temporal::civil_from_secs(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year),
                static_cast<unsigned>(c.month), static_cast<unsigned>(c.day), static_cast<unsigned>(c.hour),
                static_cast<unsigned>(c.minute), static_cast<unsigned>(c.second));
  return buf;
}

std::string no_since(std::string_view target) {
  return logs::shown_target(target) + ": no since= \xE2\x80\x94 the edge keeps a rolling window, name the slice you want";
}

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Names interned once per body: a window of records repeats the same keys.
struct Names {
  std::vector<std::string> texts;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> index;
  std::uint32_t intern(std::string_view name) {
    if (auto it = index.find(name); it != index.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(name);
    index.emplace(std::string(name), id);
    return id;
  }
};

// One field in 16 bytes: scalars inline, texts as views into the kept body
// (or into the pool: texts of lines with escapes, and the compact JSON text
// of arrays and objects). Values are made when a query asks for them.
struct Field {
  enum class Kind : std::uint8_t { Null, False, True, Int, Float, BodyText, PoolText, PoolJson };
  std::uint32_t name = 0;
  Kind kind = Kind::Null;
  std::uint64_t payload = 0;  // int64 or double bits, or offset << 32 | size
};

std::uint64_t span(std::size_t offset, std::size_t size) {
  return (static_cast<std::uint64_t>(offset) << 32) | static_cast<std::uint32_t>(size);
}

std::string_view in(std::string_view text, std::uint64_t payload) {
  return text.substr(payload >> 32, payload & 0xFFFF'FFFFu);
}

// The strings (keys and texts) inside an array or object, in document order.
std::size_t strings_in(simdjson::dom::element e) {
  std::size_t n = 0;
  simdjson::dom::array items;
  simdjson::dom::object fields;
  if (e.get(items) == simdjson::SUCCESS) {
    for (auto item : items) n += item.is_string() ? 1 : strings_in(item);
  } else if (e.get(fields) == simdjson::SUCCESS) {
    for (auto member : fields) n += 1 + (member.value.is_string() ? 1 : strings_in(member.value));
  }
  return n;
}

// Finds the raw bytes of a line's strings in document order. Only for lines
// without a backslash: there a string's text is its raw bytes, and every
// quote opens or closes a string.
class StringCursor {
 public:
  explicit StringCursor(std::string_view line) : line_(line), ok_(line.find('\\') == std::string_view::npos) {}
  bool ok() const { return ok_; }
  // Steps over the next string.
  void skip() {
    const std::size_t open = quote(at_);
    const std::size_t close = open == std::string_view::npos ? open : quote(open + 1);
    if (close == std::string_view::npos) ok_ = false;
    else at_ = close + 1;
  }
  // The offset in the line of the next string, which must read `text`.
  std::optional<std::size_t> take(std::string_view text) {
    const std::size_t open = quote(at_);
    if (open == std::string_view::npos || open + 1 + text.size() >= line_.size() ||
        line_[open + 1 + text.size()] != '"' || line_.substr(open + 1, text.size()) != text) {
      ok_ = false;
      return std::nullopt;
    }
    at_ = open + 2 + text.size();
    return open + 1;
  }

 private:
  // The next quote from `from`: the gap between two strings is short
  // (":", "," or a number), so a plain scan beats a library search.
  std::size_t quote(std::size_t from) const {
    for (std::size_t i = from; i < line_.size(); ++i) {
      if (line_[i] == '"') return i;
    }
    return std::string_view::npos;
  }

  std::string_view line_;
  bool ok_;
  std::size_t at_ = 0;
};

}  // namespace

struct CflAdapter::State : logs::LogCore {
  std::string zone;
  Names names;
  std::vector<CflEntry> entries;
  // Every record's fields, flat: one allocation for the window, not one per
  // record; their texts stay in the body.
  std::vector<Field> fields;
  std::string body;
  std::string pool;

  const CflEntry* entry(NodeId id) const {
    const logs::LogNode* n = arena.node(id);
    if (n == nullptr || n->kind != logs::LogNode::Kind::Entry) return nullptr;
    return &entries[n->index];
  }
  const Field* field(const CflEntry& e, std::string_view name) const {
    for (std::uint64_t i = e.first; i < e.first + e.count; ++i) {
      if (names.texts[fields[i].name] == name) return &fields[i];
    }
    return nullptr;
  }
  std::optional<Value> value(const Field* f) const {
    if (f == nullptr) return std::nullopt;
    switch (f->kind) {
      case Field::Kind::Null: return Value::null();
      case Field::Kind::False: return Value::of_bool(false);
      case Field::Kind::True: return Value::of_bool(true);
      case Field::Kind::Int: return Value::of_int(std::bit_cast<std::int64_t>(f->payload));
      case Field::Kind::Float: return Value::of_float(std::bit_cast<double>(f->payload));
      case Field::Kind::BodyText: return logs::instant_value(in(body, f->payload));
      case Field::Kind::PoolText: return logs::instant_value(in(pool, f->payload));
      case Field::Kind::PoolJson: return Value::of_text(in(pool, f->payload));
    }
    return std::nullopt;
  }
  // The record's time from its EdgeStartTimestamp field.
  void set_time(CflEntry& entry, const Field& f) const {
    if (f.kind == Field::Kind::BodyText || f.kind == Field::Kind::PoolText) {
      const std::string_view text = in(f.kind == Field::Kind::BodyText ? body : pool, f.payload);
      if (text.find('T') == std::string_view::npos) return;
      if (auto t = temporal::parse_instant(text)) {
        entry.seconds = t->seconds;
        entry.nanos = t->nanos;
      }
    } else if (f.kind == Field::Kind::Int) {
      // Nanoseconds since the epoch, floored into seconds.
      const auto n = std::bit_cast<std::int64_t>(f.payload);
      std::int64_t secs = n / 1'000'000'000;
      std::int64_t rem = n % 1'000'000'000;
      if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
      }
      entry.seconds = secs;
      entry.nanos = static_cast<std::uint32_t>(rem);
    }
  }
};

CflAdapter::CflAdapter(std::unique_ptr<State> state) : LogAdapter(std::move(state)) {}
CflAdapter::State& CflAdapter::state() const { return core<State>(); }

std::expected<CflRequest, CflError> plan(std::string_view target, std::int64_t now) {
  std::string_view rest;
  if (target.starts_with("cfl:")) rest = target.substr(4);
  else if (target.starts_with("cflogs:")) rest = target.substr(7);
  else return std::unexpected(CflError::target(target::redact_target(target)));
  rest = logs::drop_slash_pairs(rest);
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    if (rest.empty()) return std::unexpected(CflError::target(target::redact_target(target)));
    return std::unexpected(CflError::target(no_since(target)));
  }
  if (q == 0) return std::unexpected(CflError::target(target::redact_target(target)));
  const std::string_view zone = rest.substr(0, q);
  const std::string_view query = rest.substr(q + 1);

  const auto since = logs::option_value(query, "since");
  if (!since) return std::unexpected(CflError::target(no_since(target)));
  const auto window = logs::read_since(*since, logs::DurationForm::Signed);
  std::int64_t start = 0;
  if (!window || (window->relative && __builtin_sub_overflow(now, *window->duration_secs, &start))) {
    return std::unexpected(CflError::target(logs::since_message(*since)));
  }
  if (!window->relative) start = window->instant->seconds;
  std::int64_t end = now - kSettleSecs;
  if (const auto until = logs::option_value(query, "until")) {
    auto t = logs::read_until(*until);
    if (!t) return std::unexpected(CflError::target(logs::until_message(*until)));
    end = std::min(end, t->seconds);
  }
  std::optional<std::uint64_t> limit;
  if (const auto text = logs::option_value(query, "limit")) {
    limit = logs::read_limit(*text);
    if (!limit) return std::unexpected(CflError::target(logs::limit_message(*text)));
  }
  const std::string fields = logs::option_value(query, "fields").value_or(std::string(kDefaultFields));
  std::string endpoint = logs::option_value(query, "endpoint").value_or(std::string(kDefaultEndpoint));
  while (endpoint.ends_with('/')) endpoint.pop_back();
  // The token travels over TLS or to a loopback host only.
  if (auto allowed = http::check_url(endpoint + "/"); !allowed) {
    return std::unexpected(CflError::api("refusing the endpoint: " + allowed.error().display()));
  }
  auto token = logs::env_text("CLOUDFLARE_API_TOKEN");
  if (!token) return std::unexpected(CflError::api("no $CLOUDFLARE_API_TOKEN in the environment"));

  // The zone and the field list are encoded: "/", "?" or "#" in them must
  // not retarget the request.
  CflRequest out;
  out.url = endpoint + "/client/v4/zones/" + aws::uri_encode(zone, false) + "/logs/received?start=" +
            utc_text(start) + "&end=" + utc_text(end) + "&timestamps=rfc3339&fields=" + aws::uri_encode(fields, false);
  if (limit) out.url += "&count=" + std::to_string(*limit);
  out.token = std::move(*token);
  return out;
}

std::expected<CflAdapter, CflError> CflAdapter::open(std::string_view target) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto request = plan(target, now);
  if (!request) return std::unexpected(std::move(request.error()));
  std::string_view rest = target.substr(target.starts_with("cfl:") ? 4 : 7);
  rest = logs::drop_slash_pairs(rest);
  std::string zone(rest.substr(0, rest.find('?')));

  auto outcome = http::agent()->get(request->url, {{"Authorization", "Bearer " + request->token}});
  if (!outcome) return std::unexpected(CflError::api("logs/received: " + outcome.error().display()));
  auto body = http::read_body(std::move(outcome->body));
  if (!body) return std::unexpected(CflError::api("logs/received: " + body.error()));
  return from_body(std::move(zone), std::move(*body));
}

std::expected<CflAdapter, CflError> CflAdapter::from_body(std::string zone, std::string body) {
  auto state = std::make_unique<State>();
  state->zone = std::move(zone);
  state->body = std::move(body);
  // A line is parsed in place when the reader's look-ahead past its end
  // stays inside the body (the following lines); the last lines are copied.
  const std::string_view text(state->body);
  // Lines counted a memchr at a time: the scan is the body's whole length.
  std::size_t lines = 1;
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(
                                         p, '\n', static_cast<std::size_t>(text.data() + text.size() - p))));
       ++p) {
    ++lines;
  }
  state->entries.reserve(lines);
  simdjson::dom::parser parser;
  if (parser.allocate(4096, kEnvelopeDepth + logs::kMaxJsonDepth) != simdjson::SUCCESS) {
    return std::unexpected(CflError::api("logs/received: out of memory"));
  }
  std::vector<Field>& fields = state->fields;
  std::string& pool = state->pool;
  // Per name id: the last line that had it and its field's place there, so a
  // repeated key is found without a search.
  std::vector<std::size_t> seen_line;
  std::vector<std::size_t> seen_at;
  // The name ids of the previous record by position: records of one window
  // mostly repeat their keys in the same order.
  std::vector<std::uint32_t> guess;
  const std::uint32_t time_name = state->names.intern("EdgeStartTimestamp");
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
    simdjson::dom::element root;
    const bool in_place = line.data() + line.size() + simdjson::SIMDJSON_PADDING <= text.data() + text.size();
    if (auto err = parser.parse(line.data(), line.size(), !in_place).get(root)) {
      // Deep input is refused, not dropped; other bad lines are skipped.
      if (err == simdjson::DEPTH_ERROR) {
        return std::unexpected(CflError::api("logs/received: line " + std::to_string(line_no) + ": nested deeper than " +
                                             std::to_string(logs::kMaxJsonDepth) + " levels"));
      }
      continue;
    }
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) continue;
    const std::size_t line_offset = static_cast<std::size_t>(line.data() - text.data());
    StringCursor cursor(line);
    CflEntry entry;
    entry.first = fields.size();
    if (fields.empty()) {
      // The first record's width sizes the window's field array; a field
      // takes at least six bytes of the body ("k":1,), which bounds the guess.
      fields.reserve(std::min(object.size() * lines, text.size() / 6 + 1));
    }
    std::size_t member_no = 0;
    for (auto member : object) {
      std::uint32_t key;
      if (member_no < guess.size() && state->names.texts[guess[member_no]] == member.key) {
        key = guess[member_no];
      } else {
        key = state->names.intern(member.key);
        if (member_no < guess.size()) guess[member_no] = key;
        else guess.push_back(key);
      }
      ++member_no;
      if (cursor.ok()) cursor.take(member.key);
      if (key >= seen_line.size()) {
        seen_line.resize(key + 1, 0);
        seen_at.resize(key + 1, 0);
      }
      Field field;
      field.name = key;
      const simdjson::dom::element v = member.value;
      using simdjson::dom::element_type;
      switch (v.type()) {
        case element_type::NULL_VALUE: field.kind = Field::Kind::Null; break;
        case element_type::BOOL:
          field.kind = v.get_bool().value_unsafe() ? Field::Kind::True : Field::Kind::False;
          break;
        case element_type::INT64:
          field.kind = Field::Kind::Int;
          field.payload = std::bit_cast<std::uint64_t>(v.get_int64().value_unsafe());
          break;
        case element_type::UINT64:
          field.kind = Field::Kind::Float;
          field.payload = std::bit_cast<std::uint64_t>(static_cast<double>(v.get_uint64().value_unsafe()));
          break;
        case element_type::DOUBLE:
          field.kind = Field::Kind::Float;
          field.payload = std::bit_cast<std::uint64_t>(v.get_double().value_unsafe());
          break;
        case element_type::STRING: {
          const std::string_view s = v.get_string().value_unsafe();
          std::optional<std::size_t> at = cursor.ok() ? cursor.take(s) : std::nullopt;
          if (at) {
            field.kind = Field::Kind::BodyText;
            field.payload = span(line_offset + *at, s.size());
          } else {
            field.kind = Field::Kind::PoolText;
            field.payload = span(pool.size(), s.size());
            pool += s;
          }
          break;
        }
        case element_type::ARRAY:
        case element_type::OBJECT: {
          if (cursor.ok()) {
            for (std::size_t n = strings_in(v); n > 0 && cursor.ok(); --n) cursor.skip();
          }
          const std::string json = simdjson::minify(v);
          field.kind = Field::Kind::PoolJson;
          field.payload = span(pool.size(), json.size());
          pool += json;
          break;
        }
      }
      if (seen_line[key] == line_no) {
        fields[seen_at[key]] = field;  // first place, last value
        continue;
      }
      seen_line[key] = line_no;
      seen_at[key] = fields.size();
      fields.push_back(field);
      ++entry.count;
    }
    for (std::uint64_t i = entry.first; i < fields.size(); ++i) {
      if (fields[i].name == time_name) state->set_time(entry, fields[i]);
    }
    state->entries.push_back(entry);
  }
  // Sorted once by precomputed keys; equal times keep the body's order.
  std::stable_sort(state->entries.begin(), state->entries.end(), [](const CflEntry& x, const CflEntry& y) {
    return x.seconds != y.seconds ? x.seconds < y.seconds : x.nanos < y.nanos;
  });
  state->arena.store(0, state->arena.add_entries(0, 0, state->entries.size()));
  return CflAdapter(std::move(state));
}

// Every list was made at open.
std::vector<NodeId> CflAdapter::own_children(NodeId, const logs::LogNode&) const { return {}; }

std::vector<AdapterText> CflAdapter::traits(NodeId id) const {
  if (state().entry(id) == nullptr) return {};
  return {AdapterText::lend("entry")};
}

std::optional<Value> CflAdapter::own_property(NodeId id, std::string_view name) const {
  const CflEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (name == "timestamp") return Value::of_instant(Temporal{e->seconds, e->nanos, 0, 0});
  return state().value(state().field(*e, name == "ray" ? std::string_view("RayID") : name));
}

std::optional<Value> CflAdapter::own_default(NodeId id) const {
  const CflEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  const auto method = state().value(state().field(*e, "ClientRequestMethod"));
  if (!method) return std::nullopt;
  std::string out = logs::text_of(*method);
  out += ' ';
  if (const auto host = state().value(state().field(*e, "ClientRequestHost"))) out += logs::text_of(*host);
  if (const auto uri = state().value(state().field(*e, "ClientRequestURI"))) out += logs::text_of(*uri);
  if (const auto status = state().value(state().field(*e, "EdgeResponseStatus"))) {
    out += ' ';
    out += logs::text_of(*status);
  }
  return Value::of_text(out);
}

std::optional<Value> CflAdapter::metadata(NodeId id, std::string_view key) const {
  const CflEntry* e = state().entry(id);
  if (e == nullptr) return std::nullopt;
  if (key == "zone") return Value::of_text(state().zone);
  if (key == "cache") {
    return state().value(state().field(*e, "CacheCacheStatus"));
  }
  return std::nullopt;
}

}  // namespace vesko::cflogs
