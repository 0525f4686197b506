// The target, the runQuery request, keys and typed values.

#include <charconv>

#include "encoding/percent_encode.hpp"
#include "encoding/quote.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-datastore/src/datastore.hpp"
#include "vesko-http/src/paging.hpp"

namespace vesko::datastore {

namespace {

constexpr std::string_view kApiHost = "https://datastore.googleapis.com";
constexpr std::size_t kMaxAnswerDepth = 128;
// All pages of one kind together; each body is capped by the agent.
constexpr std::size_t kMaxListingBytes = std::size_t{1} << 30;

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::optional<std::string_view> string_at(simdjson::dom::element e, std::string_view pointer) {
  std::string_view text;
  if (e.at_pointer(pointer).get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// A signed 64-bit decimal: an optional sign, then digits only, in range.
std::optional<std::int64_t> strict_int(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> path_element_ident(simdjson::dom::element element) {
  if (auto name = string_at(element, "/name")) return std::string(*name);
  if (auto id = string_at(element, "/id")) return std::string(*id);
  return std::nullopt;
}

std::optional<EntityKey> decode_key(simdjson::dom::element key) {
  simdjson::dom::array path;
  if (key.at_pointer("/path").get(path) != simdjson::SUCCESS || path.size() == 0) return std::nullopt;
  EntityKey out;
  const std::size_t n = path.size();
  std::size_t i = 0;
  for (simdjson::dom::element element : path) {
    auto kind = string_at(element, "/kind");
    if (!kind) return std::nullopt;
    auto ident = path_element_ident(element);
    if (!ident) return std::nullopt;
    if (n == 1) {
      out.ident = std::move(*ident);
    } else {
      if (i > 0) out.ident += '/';
      out.ident += *kind;
      out.ident += ':';
      out.ident += *ident;
    }
    if (++i == n) out.kind = std::string(*kind);
  }
  return out;
}

std::expected<simdjson::dom::element, std::string> parse_answer(simdjson::dom::parser& holder, std::string_view text) {
  if (holder.max_depth() != kMaxAnswerDepth + 1 || holder.capacity() < text.size()) {
    if (holder.allocate(std::max<std::size_t>(text.size(), 64), kMaxAnswerDepth + 1) != simdjson::SUCCESS) {
      return std::unexpected(std::string("out of memory"));
    }
  }
  simdjson::dom::element root;
  if (auto err = holder.parse(text.data(), text.size()).get(root); err != simdjson::SUCCESS) {
    if (err == simdjson::DEPTH_ERROR) return std::unexpected("nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels");
    return std::unexpected(std::string(simdjson::error_message(err)));
  }
  return root;
}

std::string_view typed_trait(const DatastoreValue& value) {
  switch (value.kind) {
    case DatastoreValue::Kind::Key: return "key";
    case DatastoreValue::Kind::Reference: return "reference";
    case DatastoreValue::Kind::Array: return "array";
    case DatastoreValue::Kind::Map: return "map";
    case DatastoreValue::Kind::Scalar: break;
  }
  switch (value.scalar.kind()) {
    case ValueKind::Bool: return "boolean";
    case ValueKind::Int:
    case ValueKind::Float: return "number";
    case ValueKind::Text: return "string";
    default: return "null";
  }
}

std::string_view document_path(std::string_view name) {
  constexpr std::string_view kMarker = "/documents/";
  const std::size_t at = name.find(kMarker);
  return at == std::string_view::npos ? name : name.substr(at + kMarker.size());
}

DatastoreValue decode_value(simdjson::dom::element value, TypedDialect dialect) {
  DatastoreValue out;
  simdjson::dom::element member;
  std::string_view text;
  if (value["stringValue"].get(text) == simdjson::SUCCESS) {
    out.scalar = Value::of_text(text);
    return out;
  }
  if (value["integerValue"].get(text) == simdjson::SUCCESS) {
    if (auto i = strict_int(text)) out.scalar = Value::of_int(*i);
    return out;
  }
  if (value["doubleValue"].get(member) == simdjson::SUCCESS && member.is_number()) {
    double d = 0;
    if (member.is_double()) d = member.get_double().value_unsafe();
    else if (member.is_int64()) d = static_cast<double>(member.get_int64().value_unsafe());
    else d = static_cast<double>(member.get_uint64().value_unsafe());
    out.scalar = Value::of_float(d);
    return out;
  }
  bool flag = false;
  if (value["booleanValue"].get(flag) == simdjson::SUCCESS) {
    out.scalar = Value::of_bool(flag);
    return out;
  }
  if (value["timestampValue"].get(text) == simdjson::SUCCESS) {
    out.scalar = Value::of_text(text);
    return out;
  }
  const bool firestore = dialect == TypedDialect::Firestore;
  if (firestore && value["referenceValue"].get(text) == simdjson::SUCCESS) {
    out.kind = DatastoreValue::Kind::Reference;
    out.reference = std::string(document_path(text));
    return out;
  }
  if (!firestore && value["keyValue"].get(member) == simdjson::SUCCESS) {
    if (auto key = decode_key(member)) {
      out.kind = DatastoreValue::Kind::Key;
      out.key = std::move(*key);
      return out;
    }
  }
  const auto as_map = [&](std::string_view pointer) {
    simdjson::dom::object properties;
    if (value.at_pointer(pointer).get(properties) != simdjson::SUCCESS) return false;
    out.kind = DatastoreValue::Kind::Map;
    for (auto field : properties) out.map.emplace_back(std::string(field.key), decode_value(field.value, dialect));
    return true;
  };
  if (firestore && as_map("/mapValue/fields")) return out;
  simdjson::dom::array values;
  if (value.at_pointer("/arrayValue/values").get(values) == simdjson::SUCCESS) {
    out.kind = DatastoreValue::Kind::Array;
    out.array.reserve(values.size());
    for (simdjson::dom::element e : values) out.array.push_back(decode_value(e, dialect));
    return out;
  }
  if (!firestore) as_map("/entityValue/properties");
  return out;
}

std::expected<Target, DatastoreError> parse_target(std::string_view text) {
  const auto malformed = [&] { return std::unexpected(DatastoreError::target(target::redact_target(text))); };
  if (text.size() < 12 || !text.starts_with("datastore://")) return malformed();
  std::string_view path = text.substr(12);
  std::optional<std::string_view> query;
  if (const std::size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  Target target;
  if (const std::size_t slash = path.find('/'); slash != std::string_view::npos) {
    target.project = std::string(path.substr(0, slash));
    target.database = std::string(path.substr(slash + 1));
  } else {
    target.project = std::string(path);
  }
  // Names go into the request's path and headers.
  if (target.project.empty() || has_control_byte(target.project) || has_control_byte(target.database)) {
    return malformed();
  }
  if (query) {
    std::string_view pieces = *query;
    while (true) {
      const std::size_t amp = pieces.find('&');
      const std::string_view piece = pieces.substr(0, amp);
      if (piece.starts_with("account=")) {
        target.account = std::string(piece.substr(8));
        break;
      }
      if (amp == std::string_view::npos) break;
      pieces = pieces.substr(amp + 1);
    }
  }
  return target;
}

Client::Client(Target target, std::string token, Send send)
    : target_(std::move(target)), token_(std::move(token)), send_(std::move(send)) {}

std::string Client::project_url() const {
  return http::service_endpoint("datastore").value_or(std::string(kApiHost)) + "/v1/projects/" +
         encoding::percent_encode_unreserved(target_.project, false);
}

std::expected<simdjson::dom::element, DatastoreError> Client::run_query(std::string_view query,
                                                                        simdjson::dom::parser& holder,
                                                                        std::size_t* body_bytes) const {
  const std::string base = http::service_endpoint("datastore").value_or(std::string(kApiHost));
  http::Request request;
  request.method = "POST";
  request.url = base + "/v1/projects/" + encoding::percent_encode_unreserved(target_.project, false) + ":runQuery";
  std::string body = R"({"query":)";
  body += query;
  if (!target_.database.empty()) {
    body += R"(,"databaseId":)";
    value::append_json_quoted(target_.database, body);
  }
  body += '}';
  request.body = std::move(body);
  request.json = true;
  request.headers.emplace_back("Authorization", "Bearer " + token_);
  request.headers.emplace_back("x-goog-request-params",
                               "project_id=" + encoding::percent_encode_unreserved(target_.project, false) +
                                   "&database_id=" + encoding::percent_encode_unreserved(target_.database, false));
  http::Outcome outcome = send_ ? send_(request) : http::agent()->send(request);
  if (!outcome) return std::unexpected(DatastoreError::api(outcome.error().display()));
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(DatastoreError::api("decoding response: " + text.error()));
  if (body_bytes != nullptr) *body_bytes = text->size();
  auto root = parse_answer(holder, *text);
  if (!root) return std::unexpected(DatastoreError::api("decoding response: " + root.error()));
  return *root;
}

std::expected<std::vector<std::string>, DatastoreError> Client::list_kinds() const {
  simdjson::dom::parser parser;
  auto answer = run_query(R"({"kind":[{"name":"__kind__"}]})", parser);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto message = string_at(*answer, "/error/message")) {
    // The service's words, without the token they may echo.
    target::HeldSecrets sent;
    sent.add(token_);
    return std::unexpected(DatastoreError::api(excerpt(sent.hide(*message))));
  }
  std::vector<std::string> names;
  simdjson::dom::array results;
  if (answer->at_pointer("/batch/entityResults").get(results) == simdjson::SUCCESS) {
    for (simdjson::dom::element e : results) {
      simdjson::dom::element key;
      if (e.at_pointer("/entity/key").get(key) != simdjson::SUCCESS) continue;
      auto decoded = decode_key(key);
      if (!decoded) continue;
      if (decoded->ident.size() >= 2 && decoded->ident.starts_with("__")) continue;
      names.push_back(std::move(decoded->ident));
    }
  }
  return names;
}

std::expected<Client::Entities, Client::ListFailure> Client::list_entities(std::string_view kind) const {
  Entities out;
  std::vector<Entity>& entities = out.entities;
  std::optional<std::string> cursor;
  http::PageGuard guard;
  std::size_t bytes = 0;
  std::size_t pages = 0;
  simdjson::dom::parser parser;
  for (;;) {
    std::string query = R"({"kind":[{"name":)";
    value::append_json_quoted(kind, query);
    query += "}]";
    if (cursor) {
      query += R"(,"startCursor":)";
      value::append_json_quoted(*cursor, query);
    }
    query += '}';
    std::size_t size = 0;
    auto answer = run_query(query, parser, &size);
    if (!answer) return std::unexpected(ListFailure{std::move(answer.error()), pages > 0});
    ++pages;
    bytes += size;
    simdjson::dom::element batch;
    if (answer->at_pointer("/batch").get(batch) != simdjson::SUCCESS) break;
    simdjson::dom::array results;
    if (batch["entityResults"].get(results) == simdjson::SUCCESS) {
      for (simdjson::dom::element e : results) {
        simdjson::dom::element entity;
        simdjson::dom::element key;
        if (e["entity"].get(entity) != simdjson::SUCCESS || entity["key"].get(key) != simdjson::SUCCESS) continue;
        auto decoded = decode_key(key);
        if (!decoded) continue;
        Entity out{std::move(*decoded), {}};
        simdjson::dom::object properties;
        if (entity["properties"].get(properties) == simdjson::SUCCESS) {
          for (auto field : properties) out.properties.emplace_back(std::string(field.key), decode_value(field.value));
        }
        entities.push_back(std::move(out));
      }
    }
    auto more = string_at(batch, "/moreResults");
    auto end = string_at(batch, "/endCursor");
    // Without a cursor the next page would be the first one again.
    if (!more || *more != "NOT_FINISHED" || !end) break;
    if (!guard.next(*end)) {
      out.stopped = guard.stopped();
      break;
    }
    if (bytes > kMaxListingBytes) {
      out.stopped = "paging stopped past " + std::to_string(kMaxListingBytes) + " bytes";
      break;
    }
    cursor = std::string(*end);
  }
  return out;
}

}  // namespace vesko::datastore
