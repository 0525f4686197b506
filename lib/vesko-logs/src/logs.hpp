#pragma once
// What the cloud log adapters share: relative durations, option values,
// timestamps as instants, JSON records as field trees, and the one reader of
// each window option (since, until, limit). Nothing here fails: a malformed
// text gives none and each adapter words its own message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/temporal.hpp"
#include "value/value.hpp"

namespace simdjson::dom {
class element;
class parser;
}

namespace vesko::logs {

// Digits only, then one of s m h d: "30m", "0s"; no sign, no fraction.
bool is_duration(std::string_view text);
// The seconds of a duration, a sign allowed ("-5m" is -300); none for any
// other text and for a count or product outside 64 bits.
std::optional<std::int64_t> duration_seconds(std::string_view text);
std::optional<std::int64_t> duration_millis(std::string_view text);

// %XX decoded ("+" stays); invalid UTF-8 afterwards becomes U+FFFD.
std::string percent_decode(std::string_view text);

// An Instant for a text with a capital "T" that the instant reader accepts,
// else the text as Text.
Value instant_value(std::string_view text);

// One field of a log record: a scalar, ordered named fields (a JSON object)
// or ordered items (a JSON array).
struct LogValue {
  enum class Kind : std::uint8_t { Scalar, Fields, Items };
  Kind kind = Kind::Scalar;
  Value scalar;
  std::vector<std::string> names;  // Fields: one per child
  std::vector<LogValue> children;

  // A copy of the scalar; none for Fields and Items.
  std::optional<Value> scalar_value() const;
};

// The deepest nesting the shared JSON reading accepts: parse_json refuses
// deeper documents, and from_json leaves containers below it empty.
inline constexpr std::size_t kMaxJsonDepth = 128;
LogValue from_json(const simdjson::dom::element& element);
// A JSON text read and converted; the failure is the parser's message.
std::expected<LogValue, std::string> parse_json(std::string_view text);

// The three window options as the adapters read them.
enum class DurationForm : std::uint8_t {
  Strict,  // is_duration (Datadog, Cloud Logging)
  Signed,  // duration_seconds (Cloudflare, CloudWatch Logs)
};
struct Since {
  // A duration, counted back from now. In the strict form a count too large
  // for 64 bits is still a duration (the service reads the text), and has no
  // seconds here.
  bool relative = false;
  std::optional<std::int64_t> duration_secs;
  std::optional<Temporal> instant;  // else an instant
};
// A duration in the given form, else an instant; none when it is neither.
std::optional<Since> read_since(std::string_view text, DurationForm form);
// An instant only; durations are refused.
std::optional<Temporal> read_until(std::string_view text);
// An unsigned 64-bit decimal with at most one leading "+"; 0 is allowed.
std::optional<std::uint64_t> read_limit(std::string_view text);

// The option messages the adapters share, with the decoded value.
// A target inside a message: redacted, and an excerpt of a long one.
std::string shown_target(std::string_view target);
std::string since_message(std::string_view value);  // "since={}: not a duration (30m, 1h, 2d) or an ISO instant"
std::string until_message(std::string_view value);  // "until={}: not an ISO instant"
std::string limit_message(std::string_view value);  // "limit={}: not a number"

// The value of option `key` in a target's option text: the first
// "&"-separated piece that begins with "key=", the rest percent-decoded; none
// when no piece has the key (a piece without "=" never matches).
std::optional<std::string> option_value(std::string_view query, std::string_view key);

// The text without Unicode White_Space at either end.
std::string_view trim_space(std::string_view text);

// An environment variable that is set, valid UTF-8 and not blank, trimmed.
std::optional<std::string> env_text(const char* name);

// Drops every leading "//" pair of what follows a target's prefix.
std::string_view drop_slash_pairs(std::string_view rest);

// Whether a text may stand inside a host name the adapter forms (a region,
// a site domain): ASCII letters, digits, "-" and "." only, not empty. Any
// other byte ("/", "@", "#", ":") could send the request elsewhere.
bool host_part_ok(std::string_view text);

// ASCII letters in lower case, every other byte as it is.
std::string lower_ascii(std::string_view text);
// The string at a JSON pointer; none when there is no string there.
std::optional<std::string> string_at(const simdjson::dom::element& e, const char* pointer);

// Bytes as text, each ill-formed UTF-8 sequence as U+FFFD.
std::string to_text(std::string_view bytes);

// A cloud tool (az, gcloud) run to its end without a shell: the caller's
// environment, empty input, the HTTP agent's time limit (VESKO_HTTP_TIMEOUT,
// 120 s by default) and an output cap, the host's lock released while it
// runs; past a limit the program is killed and reaped. Its standard output,
// or the failure: not started (the reason, naming a limit that stopped it)
// or a non-zero exit (its standard error as text, trimmed).
inline constexpr std::size_t kToolOutputCap = 268'435'456;
struct ToolFailure {
  bool started = false;
  std::string text;
};
std::expected<std::string, ToolFailure> run_tool(const std::string& program, std::vector<std::string> args);

// JSON string text (quotes and escapes) of `text`, appended to `out`.
void append_json_string(std::string_view text, std::string& out);

// A JSON document read with its nesting bounded: the envelope of a service's
// answer (`envelope` levels) plus kMaxJsonDepth levels of record. The parser
// must outlive the element; the failure is the reader's message, or for
// deep input "nested deeper than N levels".
std::expected<simdjson::dom::element, std::string> parse_bounded(simdjson::dom::parser& parser, std::string_view text,
                                                                 std::size_t envelope);

}  // namespace vesko::logs
