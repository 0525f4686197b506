#pragma once
// Points in time, lengths of time and calendar periods: the records behind the
// Instant, Duration and Period values, with their readers and writers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quantity/quantity.hpp"

namespace vesko {

// A point in time. `seconds` is always the UTC count (readers subtract the
// offset, the writer adds it back), so instants compare by seconds and nanos.
struct Temporal {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;       // 0 to 999,999,999
  std::int16_t has_offset = 0;   // 1 when a zone designator was given ("Z" is offset 0)
  std::int16_t offset = 0;       // minutes east of UTC, meaningful only with has_offset
};

// A length of time: seconds rounded toward minus infinity plus 0..999,999,999
// nanoseconds, so half a second backwards is {-1, 500000000}.
struct Duration {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// The unit of a calendar period, coarse to fine.
enum class Grain : std::uint8_t { Year = 0, Month = 1, Day = 2, Hour = 3, Minute = 4, Second = 5 };

// One whole calendar unit named by its first second (UTC, no offset) and grain.
struct Period {
  std::int64_t start = 0;
  Grain grain = Grain::Year;
};

struct CivilTime {
  std::int64_t year = 1970;  // astronomical numbering: year 0 precedes year 1
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
};

// The text without Unicode White_Space at either end.
std::string_view trim_white(std::string_view text);

namespace temporal {

// Extended ISO 8601: YYYY-MM-DD[( |T)HH:MM[:SS[.fraction]]][Z|z|±HH[[:]MM]].
std::optional<Temporal> parse_instant(std::string_view text);
// The instant of a float count of seconds since 1970 (UTC). NaN reads as 0,
// values beyond the range clamp to its ends, and a fraction that rounds to a
// whole second carries into the seconds.
Temporal instant_from_epoch_seconds(double seconds);
std::string format_instant(std::int64_t seconds, std::uint32_t nanos, std::int16_t has_offset,
                           std::int16_t offset);
inline std::string format_instant(const Temporal& t) {
  return format_instant(t.seconds, t.nanos, t.has_offset, t.offset);
}
void format_instant_to(std::string& out, const Temporal& t);
// Basic form YYYYMMDDTHHMMSSZ.
std::optional<Temporal> parse_compact_utc(std::string_view text);

CivilTime civil_from_secs(std::int64_t seconds);
// The arguments must already be valid; nothing is checked.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
// 0 for a month outside 1 to 12.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);
// 1 = Monday to 7 = Sunday.
int weekday(std::int64_t seconds);

// ISO 8601 P[nW][nD][T[nH][nM][nS]] (optionally negated by a leading "-"), or
// runs of a number and a unit word ("1h 30min").
std::optional<Duration> parse_duration(std::string_view text);
// A decimal text (digits and one ".") times a unit size in nanoseconds.
std::optional<__int128> scale_decimal(std::string_view decimal, __int128 unit_nanos);
// A number followed by any unit that the lookup reduces to seconds ("2 min").
std::optional<Duration> parse_quantity_duration(std::string_view text, const UnitLookup& units);
std::string format_duration(std::int64_t seconds, std::uint32_t nanos);
inline std::string format_duration(const Duration& d) { return format_duration(d.seconds, d.nanos); }
void format_duration_to(std::string& out, const Duration& d);

// The day an instant read from a bare date stands for, else its second.
Period instant_kind(std::int64_t seconds, std::uint32_t nanos, std::int16_t has_offset);

}  // namespace temporal

namespace period {

// Fields below the grain are reset before the checks; none when a field is out of range.
std::optional<Period> from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day,
                                 std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                 Grain grain);
// The first second after the period.
std::int64_t end(const Period& p);
// -1 when a lies wholly before b, +1 when wholly after, 0 when they overlap.
int compare(const Period& a, const Period& b);
// The period of a coarser grain that holds p's start; none when g is finer.
std::optional<Period> coarsen(const Period& p, Grain g);
// 2024, 2024-03, 2024-03-05, 2024-03-05T10, 2024-03-05T10:30, 2024-03-05T10:30:15.
std::string format(const Period& p);
void format_to(std::string& out, const Period& p);
// [-]YYYY[YY][-MM[-DD[THH[:MM[:SS]][Z]]]], not trimmed.
std::optional<Period> parse_absolute(std::string_view text);

struct TimeOfDay {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  Grain grain = Grain::Hour;
};
// HH, HH:MM or HH:MM:SS.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// The names under which the value layer's neighbours know the reader and writer.
inline std::optional<Period> read_text(std::string_view text) { return parse_absolute(text); }
inline std::string write_text(const Period& p) { return format(p); }

}  // namespace period

}  // namespace vesko
