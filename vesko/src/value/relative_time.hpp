#pragma once
// Relative time texts resolved against an anchor period: signed ISO periods
// (+P1D, -PT2H), weekday rules (+1MO, -2FR), times of day (T10:30) and dates
// with unknown parts (XXXX-12-25).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "value/temporal.hpp"

namespace vesko::period {

// A signed ISO 8601 period; weeks are stored as seven days each.
struct Offset {
  std::int64_t sign = 1;
  std::int64_t years = 0;
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
};

// The count-th weekday after (count > 0) or before (count < 0) the anchor's day.
struct WeekdayRule {
  std::uint8_t weekday = 0;  // 0 Monday to 6 Sunday
  std::int64_t count = 1;    // never 0
};

using PeriodShift = std::variant<Offset, WeekdayRule>;

// What a time text is: 0 to 5 an absolute period of that grain, 6 a relative
// text that needs an anchor, 7 no time text.
inline constexpr int kRelativeText = 6;
inline constexpr int kNotTimeText = 7;

// "+" or "-", then P[nY][nM][nW][nD][T[nH][nM][nS]] or a count and a weekday
// code (MO … SU). Case-sensitive, not trimmed.
std::optional<PeriodShift> parse_period(std::string_view text);

// The shifted anchor; none when the shift is finer than the anchor, or the
// result leaves the years -999,999 to 999,999.
std::optional<Period> shift(const Period& anchor, const PeriodShift& by);

// "T" and a time of day on the anchor's date; the anchor must be a day or finer.
std::optional<Period> at_time_of_day(const Period& anchor, std::string_view text);

// YYYY-MM[-DD] with X for an unknown year or month, completed from the
// anchor; with `forward`, the first such period that ends after the anchor starts.
std::optional<Period> match_pattern(const Period& anchor, std::string_view text, bool forward);

int classify(std::string_view text);

// A time text resolved: relative forms against the anchor (none without
// one), absolute periods as they read.
std::optional<Period> apply_to_instant(std::string_view text, const std::optional<Period>& anchor, bool forward);

}  // namespace vesko::period
