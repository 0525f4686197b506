#pragma once
// Writing and reading instants under strftime-style "%" patterns, with month
// and weekday names of one language, and ISO 8601 week dates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/calendar_names.hpp"
#include "value/temporal.hpp"

namespace vesko::temporal {

// The pattern strftime and strptime use when given none.
inline constexpr std::string_view kDefaultPattern = "%Y-%m-%dT%H:%M:%S";

struct IsoWeek {
  std::int64_t year = 1970;  // the ISO week-year
  std::uint32_t week = 1;    // 1 to 53
};
// The ISO week date of the day that holds `seconds`.
IsoWeek iso_week(std::int64_t seconds);

// Whether month names are written in the form used next to a day number: the
// pattern holds "%d", "%e", "%F" or "%D" (a plain substring, so "%%d" counts).
bool pattern_shows_day(std::string_view pattern);

// The instant written under the pattern: appended to `out`, which is not
// cleared. The local reading is `seconds` plus the offset when there is one.
// Unknown directives are copied; nothing fails.
void write_pattern(std::string& out, std::string_view pattern, std::int64_t seconds, std::int16_t has_offset,
                   std::int16_t offset, const timex::CalendarNames& names, bool day_flag);
std::string format_by_pattern(std::string_view pattern, const Temporal& t, const timex::CalendarNames& names);

// Up to `max_digits` ASCII digits at `pos` (after one blank skipped when
// `blank` is set), advancing `pos`; none when no digit stands there.
std::optional<std::int64_t> read_number(std::string_view input, std::size_t& pos, std::size_t max_digits,
                                        bool blank);

struct NameMatch {
  std::size_t index = 0;     // the entry matched
  std::size_t consumed = 0;  // bytes of the input it covers
};
// The entry one of whose spellings begins the input, letter case aside
// (folded character by character); the longest match wins, the first of
// equally long ones. None when no spelling matches.
std::optional<NameMatch> match_names(std::string_view input, const timex::NameEntry* entries, std::size_t count);

// The input read under the pattern (nanos always 0); none when it does not match.
std::optional<Temporal> parse_with_format(std::string_view input, std::string_view pattern,
                                          const timex::CalendarNames& names);

}  // namespace vesko::temporal
