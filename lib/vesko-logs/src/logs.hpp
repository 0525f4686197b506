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
std::string since_message(std::string_view value);  // "since={}: not a duration (30m, 1h, 2d) or an ISO instant"
std::string until_message(std::string_view value);  // "until={}: not an ISO instant"
std::string limit_message(std::string_view value);  // "limit={}: not a number"

}  // namespace vesko::logs
