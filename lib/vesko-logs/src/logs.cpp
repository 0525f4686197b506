#include "vesko-logs/src/logs.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::logs {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> unit_seconds(char unit) {
  switch (unit) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'd': return 86400;
    default: return std::nullopt;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

LogValue scalar(Value v) {
  LogValue out;
  out.scalar = std::move(v);
  return out;
}

LogValue convert(const simdjson::dom::element& e, std::size_t depth) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::NULL_VALUE: return scalar(Value::null());
    case element_type::BOOL: return scalar(Value::of_bool(bool(e.get_bool().value_unsafe())));
    case element_type::INT64: return scalar(Value::of_int(e.get_int64().value_unsafe()));
    case element_type::UINT64: return scalar(Value::of_float(static_cast<double>(e.get_uint64().value_unsafe())));
    case element_type::DOUBLE: return scalar(Value::of_float(e.get_double().value_unsafe()));
    case element_type::STRING: return scalar(instant_value(e.get_string().value_unsafe()));
    case element_type::ARRAY: {
      LogValue out;
      out.kind = LogValue::Kind::Items;
      if (depth >= kMaxJsonDepth) return out;
      simdjson::dom::array items;
      if (e.get_array().get(items) != simdjson::SUCCESS) return out;
      for (auto child : items) out.children.push_back(convert(child, depth + 1));
      return out;
    }
    case element_type::OBJECT: {
      LogValue out;
      out.kind = LogValue::Kind::Fields;
      if (depth >= kMaxJsonDepth) return out;
      simdjson::dom::object fields;
      if (e.get_object().get(fields) != simdjson::SUCCESS) return out;
      for (auto field : fields) {
        out.names.emplace_back(field.key);
        out.children.push_back(convert(field.value, depth + 1));
      }
      return out;
    }
  }
  return scalar(Value::null());
}

}  // namespace

bool is_duration(std::string_view text) {
  if (text.size() < 2) return false;
  if (!unit_seconds(text.back())) return false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

std::optional<std::int64_t> duration_seconds(std::string_view text) {
  if (text.size() < 2 || static_cast<unsigned char>(text.back()) >= 0x80) return std::nullopt;
  const auto unit = unit_seconds(text.back());
  std::string_view count = text.substr(0, text.size() - 1);
  bool negative = false;
  if (!count.empty() && (count.front() == '+' || count.front() == '-')) {
    negative = count.front() == '-';
    count.remove_prefix(1);
  }
  if (count.empty()) return std::nullopt;
  for (char c : count) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Parsed as magnitude so that the most negative count is reachable.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), magnitude);
  if (ec != std::errc{} || end != count.data() + count.size()) return std::nullopt;
  std::int64_t n;
  if (negative) {
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    n = static_cast<std::int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    n = static_cast<std::int64_t>(magnitude);
  }
  if (!unit) return std::nullopt;
  std::int64_t out;
  // A product outside 64 bits is no duration.
  if (__builtin_mul_overflow(n, *unit, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> duration_millis(std::string_view text) {
  auto secs = duration_seconds(text);
  if (!secs) return std::nullopt;
  std::int64_t out;
  if (__builtin_mul_overflow(*secs, std::int64_t{1000}, &out)) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return to_text(bytes);
}

Value instant_value(std::string_view text) {
  if (text.empty() || text.find('T') == std::string_view::npos) return Value::of_text(text);
  if (auto t = temporal::parse_instant(text)) return Value::of_instant(*t);
  return Value::of_text(text);
}

std::optional<Value> LogValue::scalar_value() const {
  if (kind != Kind::Scalar) return std::nullopt;
  return scalar;
}

LogValue from_json(const simdjson::dom::element& element) { return convert(element, 0); }

std::expected<LogValue, std::string> parse_json(std::string_view text) {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // A failed allocation here is retried, and reported, by the first parse.
    if (p.allocate(simdjson::SIMDJSON_PADDING, kMaxJsonDepth + 1) != simdjson::SUCCESS) return p;
    return p;
  }();
  // The parser grows to each text and keeps its depth bound.
  simdjson::dom::element root;
  const simdjson::padded_string padded(text);
  if (auto err = parser.parse(padded).get(root)) {
    if (err == simdjson::DEPTH_ERROR) return std::unexpected("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return std::unexpected(std::string(simdjson::error_message(err)));
  }
  return convert(root, 0);
}

std::optional<Since> read_since(std::string_view text, DurationForm form) {
  Since out;
  if (form == DurationForm::Strict ? is_duration(text) : duration_seconds(text).has_value()) {
    out.relative = true;
    out.duration_secs = duration_seconds(text);
    return out;
  }
  if (auto t = temporal::parse_instant(text)) {
    out.instant = t;
    return out;
  }
  return std::nullopt;
}

std::optional<Temporal> read_until(std::string_view text) { return temporal::parse_instant(text); }

std::optional<std::uint64_t> read_limit(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string shown_target(std::string_view target) { return excerpt(target::redact_target(target)); }

std::string since_message(std::string_view value) {
  return "since=" + std::string(value) + ": not a duration (30m, 1h, 2d) or an ISO instant";
}
std::string until_message(std::string_view value) { return "until=" + std::string(value) + ": not an ISO instant"; }
std::string limit_message(std::string_view value) { return "limit=" + std::string(value) + ": not a number"; }

std::optional<std::string> option_value(std::string_view query, std::string_view key) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      return percent_decode(piece.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

namespace {

// The length of a White_Space character starting at `i`, else 0.
std::size_t space_at(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < t.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && i + 2 < t.size() && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
  if (c == 0xE3 && i + 2 < t.size() && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
  if (c == 0xE2 && i + 2 < t.size()) {
    const unsigned char d = b(i + 1);
    const unsigned char e = b(i + 2);
    if (d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (d == 0x81 && e == 0x9F) return 3;
  }
  return 0;
}

// The start of a White_Space character ending at `end`, else `end`.
std::size_t space_before(std::string_view t, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(t, end - len) == len) return end - len;
  }
  return end;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    const std::size_t at = space_before(text, end);
    if (at == end) break;
    end = at;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !utf8::valid(raw)) return std::nullopt;
  const std::string_view trimmed = trim_space(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::string, ToolFailure> run_tool(const std::string& program, std::vector<std::string> args) {
  platform::ChildSpec child;
  child.program = program;
  child.args = std::move(args);
  child.keep_error = true;
  const std::chrono::seconds limit = http::timeout_from_environment();
  child.limits.wall = limit;
  child.limits.output_cap = kToolOutputCap;
  auto exit = platform::run_child(child);
  if (!exit) {
    ToolFailure f;
    f.started = false;
    switch (exit.error().kind) {
      case platform::ChildFailure::NotFound: f.text = "No such file or directory"; break;
      case platform::ChildFailure::TimedOut:
        f.text = platform::no_within(limit) + " (VESKO_HTTP_TIMEOUT); the program was stopped";
        break;
      case platform::ChildFailure::TooMuchOutput:
        f.text = "more than " + std::to_string(kToolOutputCap) + " bytes of output; the program was stopped";
        break;
      case platform::ChildFailure::Interrupted: f.text = "interrupted; the program was stopped"; break;
      default: f.text = exit.error().detail.empty() ? std::string("cannot be started") : exit.error().detail;
    }
    if (exit.error().kind == platform::ChildFailure::CannotStart && !exit.error().detail.empty()) {
      f.text = exit.error().detail;
    }
    return std::unexpected(std::move(f));
  }
  if (!exit->success()) {
    ToolFailure f;
    f.started = true;
    f.text = std::string(trim_space(to_text(exit->error)));
    return std::unexpected(std::move(f));
  }
  return std::move(exit->output);
}

bool host_part_ok(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> string_at(const simdjson::dom::element& e, const char* pointer) {
  std::string_view s;
  if (e.at_pointer(pointer).get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

std::string to_text(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
  return out;
}

void append_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string_view drop_slash_pairs(std::string_view rest) {
  while (rest.starts_with("//")) rest.remove_prefix(2);
  return rest;
}

std::expected<simdjson::dom::element, std::string> parse_bounded(simdjson::dom::parser& parser, std::string_view text,
                                                                 std::size_t envelope) {
  const std::size_t depth = envelope + kMaxJsonDepth;
  if (parser.max_depth() != depth || parser.capacity() < text.size()) {
    if (parser.allocate(std::max<std::size_t>(text.size(), 64), depth) != simdjson::SUCCESS) {
      return std::unexpected(std::string("out of memory"));
    }
  }
  simdjson::dom::element root;
  if (auto err = parser.parse(text.data(), text.size(), true).get(root)) {
    if (err == simdjson::DEPTH_ERROR) return std::unexpected("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return std::unexpected(std::string(simdjson::error_message(err)));
  }
  return root;
}

}  // namespace vesko::logs
