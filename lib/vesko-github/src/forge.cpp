/*
 * Asks a forge by running its command-line program and turns the answers into shared JSON records.
 * `run_api` and `paginate` both go through `run_raw`, which starts the child and gives its bytes
 * or a message, and then through `parse`; `paginate` hands out each array element with `share`. A
 * record holds the document its element points into, so elements and the string views read from
 * them are good only while some record of that document lives. The lookup helpers take and return
 * optionals, so calls can be nested and a missing step gives none at the end.
 */
#include <cstdlib>
#include <cstring>

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "value/value.hpp"
#include "vesko-github/src/forge_json.hpp"
#include "vesko-logs/src/logs.hpp"

extern char** environ;

namespace vesko::forge {

namespace {

// The host's environment with prompts and pagers turned off: the child has
// no terminal to ask on and its output is read whole.
std::vector<std::string> child_environment() {
  static constexpr std::string_view kSet[] = {"GH_PROMPT_DISABLED=1", "GLAB_NO_PROMPT=1", "GH_PAGER=", "GLAB_PAGER=",
                                              "PAGER=cat", "NO_COLOR=1"};
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // A host entry of the same name is dropped before the fixed one is added, since with two
    // entries it would be up to the child which one it reads.
    bool replaced = false;
    for (std::string_view set : kSet) {
      // The name keeps its "=", so "PAGER=" matches PAGER=less and not PAGERS=x.
      const std::string_view name = set.substr(0, set.find('=') + 1);
      if (entry.starts_with(name)) replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (std::string_view set : kSet) out.emplace_back(set);
  return out;
}

std::string lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
  return out;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::expected<std::string, std::string> run_raw(const Runner& runner, std::string_view path) {
  platform::ChildSpec spec;
  spec.program = runner.program;
  // The path is one argument and always begins with a fixed word or "/":
  // nothing from outside stands where an option could.
  spec.args = {"api", std::string(path)};
  spec.limits.wall = runner.limits.wall;
  spec.limits.output_cap = runner.limits.output_cap;
  spec.environment = child_environment();
  spec.keep_error = true;
  auto exit = platform::run_child(spec);
  if (!exit) {
    const auto& e = exit.error();
    // Each case returns. A new failure kind needs a case of its own, since falling out of the
    // switch would read `exit` where it holds no value.
    switch (e.kind) {
      case platform::ChildFailure::NotFound:
        return std::unexpected("running " + runner.program + ": no such program");
      case platform::ChildFailure::CannotStart:
        return std::unexpected("running " + runner.program + ": " + e.detail);
      case platform::ChildFailure::TimedOut:
        return std::unexpected("api " + std::string(path) + ": " + platform::no_within(runner.limits.wall) +
                               "; stopped");
      case platform::ChildFailure::TooMuchOutput:
        return std::unexpected("api " + std::string(path) + ": answer longer than " +
                               std::to_string(runner.limits.output_cap) + " bytes; stopped");
      case platform::ChildFailure::Interrupted:
        return std::unexpected("api " + std::string(path) + ": interrupted");
      case platform::ChildFailure::WaitFailed:
        return std::unexpected("api " + std::string(path) + ": " + e.detail);
    }
  }
  // `trim` returns a view into the temporary that `lossy` makes, so it is copied into a string
  // within the same expression.
  if (!exit->success()) return std::unexpected("api " + std::string(path) + ": " + std::string(trim(lossy(exit->error))));
  return std::move(exit->output);
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::expected<Record, std::string> parse(std::string_view text) {
  // One parser per thread, since a simdjson parser serves one parse at a time; its buffers are
  // reused from call to call.
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // A failed allocation here is retried, and reported, by the first parse.
    if (p.allocate(simdjson::SIMDJSON_PADDING, kMaxDepth + 1) != simdjson::SUCCESS) return p;
    return p;
  }();
  // The result goes into a document of its own: one kept in the parser would be overwritten by the
  // next parse while records still point into it.
  auto doc = std::make_shared<simdjson::dom::document>();
  simdjson::dom::element root;
  // The parser grows to each text and keeps its depth bound.
  if (auto err = parser.parse_into_document(*doc, text.data(), text.size()).get(root)) {
    return std::unexpected(std::string(simdjson::error_message(err)));
  }
  auto out = std::make_shared<JsonRecord>();
  out->element = root;
  out->doc = std::move(doc);
  return Record(std::move(out));
}

// The new record shares the owner's document, so `element` must come from that document. One entry
// taken from a page of 100 keeps the whole page in memory.
Record share(const Record& owner, simdjson::dom::element element) {
  auto out = std::make_shared<JsonRecord>();
  out->doc = owner->doc;
  out->element = element;
  return out;
}

std::optional<simdjson::dom::element> member(simdjson::dom::element element, std::string_view key) {
  simdjson::dom::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::element out;
  if (object.at_key(key).get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<simdjson::dom::element> member(const Record& record, std::string_view key) {
  if (!record) return std::nullopt;
  return member(record->element, key);
}

std::optional<simdjson::dom::element> at_pointer(const Record& record, std::string_view pointer) {
  if (!record) return std::nullopt;
  simdjson::dom::element out;
  if (record->element.at_pointer(pointer).get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string_view> string_of(std::optional<simdjson::dom::element> element) {
  std::string_view out;
  if (!element || element->get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

bool is_true(std::optional<simdjson::dom::element> element) {
  bool out = false;
  return element && element->get_bool().get(out) == simdjson::SUCCESS && out;
}

// simdjson gives INT64 to an integer that fits; 3.0 is a double and 9223372036854775808 is
// unsigned, so both give none. The type check is what makes `value_unsafe` valid here.
std::optional<std::int64_t> int_of(std::optional<simdjson::dom::element> element) {
  if (!element || element->type() != simdjson::dom::element_type::INT64) return std::nullopt;
  return element->get_int64().value_unsafe();
}

std::optional<Value> to_value(std::optional<simdjson::dom::element> element) {
  if (!element) return std::nullopt;
  using simdjson::dom::element_type;
  switch (element->type()) {
    case element_type::BOOL: return Value::of_bool(element->get_bool().value_unsafe());
    case element_type::INT64: return Value::of_int(element->get_int64().value_unsafe());
    // Only integers above the signed range come as UINT64. As a double they may be rounded:
    // 18446744073709551615 becomes 18446744073709551616.
    case element_type::UINT64: return Value::of_float(static_cast<double>(element->get_uint64().value_unsafe()));
    case element_type::DOUBLE: return Value::of_float(element->get_double().value_unsafe());
    case element_type::STRING: return logs::instant_value(element->get_string().value_unsafe());
    default: return std::nullopt;
  }
}

namespace {

// A file of this size is about 342 MiB of base64 before line breaks, which the default output cap
// of 384 MiB lets through; raising this bound means checking that cap too.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

std::optional<std::string> content_text(const Record& answer) {
  auto content = string_of(member(answer, "content"));
  // Tabs are no part of the services' line-broken base64.
  if (!content || content->find('\t') != std::string_view::npos) return std::nullopt;
  auto bytes = encoding::base64_decode(*content);
  if (!bytes || bytes->size() > kMaxFileBytes || !utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

const std::string* FileTexts::text(const std::string& key, const std::function<std::optional<Record>()>& fetch) {
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    std::optional<std::string> decoded;
    if (const std::optional<Record> answer = fetch()) decoded = content_text(*answer);
    it = texts_.emplace(key, std::move(decoded)).first;
  }
  // The pointer stays good while the table grows: an unordered_map does not move its elements when
  // it rehashes, and no entry is erased or changed here.
  return it->second ? &*it->second : nullptr;
}

std::string program_from_env(const char* variable, std::string_view fallback) {
  const char* set = std::getenv(variable);
  if (set != nullptr && utf8::valid(set)) return set;
  return std::string(fallback);
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // With a signed char, bytes from 0x80 up are negative and `c >> 4` would index before the
    // table. Byte 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> segment(std::string_view text) {
  // Both are made of unreserved bytes, so encoding would leave them as they are.
  if (text == "." || text == "..") return std::nullopt;
  return encode_component(text);
}

std::optional<std::string> encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    // The last piece runs to the end. "docs/a b.md" gives "docs/a%20b.md"; empty pieces stay, so
    // "a//b" is unchanged.
    const std::string_view piece = path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    auto encoded = segment(piece);
    if (!encoded) return std::nullopt;
    out += *encoded;
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    from = slash + 1;
  }
}

std::optional<std::int64_t> parse_decimal(std::string_view name) {
  if (name.empty()) return std::nullopt;
  bool negative = false;
  if (name.front() == '+' || name.front() == '-') {
    negative = name.front() == '-';
    name.remove_prefix(1);
  }
  if (name.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v)) return std::nullopt;
    // Digits of a negative number are subtracted as they come, so the lowest value is reached
    // without the overflow its positive form would cause. "-12" goes 0, -1, -12.
    if (__builtin_add_overflow(v, negative ? -(c - '0') : (c - '0'), &v)) return std::nullopt;
  }
  return v;
}

std::expected<Record, std::string> Runner::run_api(std::string_view path) const {
  auto raw = run_raw(*this, path);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto decoded = parse(*raw);
  if (!decoded) return std::unexpected("decoding " + std::string(path) + ": " + decoded.error());
  return decoded;
}

std::vector<Record> Runner::paginate(std::string_view path) const {
  std::vector<Record> out;
  // A path that already has a query gets the page parameters after "&": "x?state=all" becomes
  // "x?state=all&per_page=100&page=1".
  const std::string_view separator = path.find('?') == std::string_view::npos ? "?" : "&";
  std::string previous;
  const auto truncated = [&](std::size_t page, std::string_view why) {
    value::record_diagnostic(word + ": listing " + std::string(path) + " truncated at page " + std::to_string(page) +
                             ": " + std::string(why));
  };
  for (std::size_t page = 1;; ++page) {
    // Checked before the request, so with the default cap page 5,001 is never asked for, and a
    // full page 5,000 ends the listing here.
    if (page > limits.max_pages) {
      truncated(page, "more than " + std::to_string(limits.max_pages) + " pages");
      return out;
    }
    const std::string request = std::string(path) + std::string(separator) + "per_page=100&page=" + std::to_string(page);
    auto raw = run_raw(*this, request);
    if (!raw) {
      // Nothing has been read when page 1 fails, so there is no cut listing to report.
      if (page > 1) truncated(page, raw.error());
      return out;
    }
    // A service that answers every page alike would never end the listing.
    if (page > 1 && *raw == previous) {
      truncated(page, "the page repeats the one before");
      return out;
    }
    auto decoded = parse(*raw);
    if (!decoded) {
      if (page > 1) truncated(page, "decoding " + request + ": " + decoded.error());
      return out;
    }
    simdjson::dom::array items;
    if ((*decoded)->element.get_array().get(items) != simdjson::SUCCESS) return out;
    std::size_t count = 0;
    for (simdjson::dom::element item : items) {
      out.push_back(share(*decoded, item));
      ++count;
    }
    // A page with room left is the last. With 200 entries, pages 1 and 2 are full and an empty
    // page 3 ends the loop. The 100 must match `per_page` above.
    if (count < 100) return out;
    // Moved only now that `raw` is parsed; the records do not need it, as simdjson copies strings
    // into the document.
    previous = std::move(*raw);
  }
}

}  // namespace vesko::forge
