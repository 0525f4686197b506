/*
 * Turns time text that only has meaning beside an anchor period into a concrete period.
 * apply_to_instant is the way in: it tries parse_period, whose result goes through shift to the
 * weekday or calendar arithmetic, then times of day, X patterns and last absolute dates. classify
 * makes the same tests in the same order, so the two must change together. Nothing is kept between
 * calls, and text that doesn't parse or a shift that leaves the allowed years comes back as an
 * empty optional.
 */
#include "value/relative_time.hpp"

#include <algorithm>
#include <limits>

namespace vesko::period {

namespace {

constexpr std::int64_t kMaxYear = 999999;

// Rounds towards negative infinity where C++ division rounds towards zero, so moments before 1970
// land on the right day: -1 second over 86400 is day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - b * floor_div(a, b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool year_in_range(std::int64_t seconds) {
  const std::int64_t year = temporal::civil_from_secs(seconds).year;
  return year >= -kMaxYear && year <= kMaxYear;
}

// One designator of a component table: its letter, the field it adds to, its factor.
struct Component {
  char letter;
  std::int64_t Offset::*field;
  std::int64_t factor;
};

// M means months here and minutes in the time table, so the split at T decides which is meant. W
// and D feed the same field: 1W2D gives 7 + 2 = 9 days.
constexpr Component kDateComponents[] = {{'Y', &Offset::years, 1},
                                         {'M', &Offset::months, 1},
                                         {'W', &Offset::days, 7},
                                         {'D', &Offset::days, 1}};
constexpr Component kTimeComponents[] = {
    {'H', &Offset::hours, 1}, {'M', &Offset::minutes, 1}, {'S', &Offset::seconds, 1}};

// Items of digits and a designator, the designators in table order, each at most once.
template <std::size_t N>
bool read_components(std::string_view text, const Component (&table)[N], Offset& out, bool& any) {
  std::size_t next = 0;  // the first table entry still allowed
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    std::int64_t v = 0;
    while (i < text.size() && is_digit(text[i])) {
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text[i] - '0', &v)) return false;
      ++i;
    }
    if (i == start || i == text.size()) return false;
    const char letter = text[i++];
    std::size_t k = next;
    while (k < N && table[k].letter != letter) ++k;
    // Searching from `next` alone makes a repeated or out-of-order designator run off the table:
    // after the D of 2D1W, `next` is 4 and W is no longer found.
    if (k == N) return false;
    std::int64_t scaled = 0;
    std::int64_t& field = out.*(table[k].field);
    if (__builtin_mul_overflow(v, table[k].factor, &scaled) || __builtin_add_overflow(field, scaled, &field)) {
      return false;
    }
    next = k + 1;
    any = true;
  }
  return true;
}

std::optional<PeriodShift> parse_offset(std::string_view rest, std::int64_t sign) {
  Offset out;
  out.sign = sign;
  bool any = false;
  const std::size_t t = rest.find('T');
  if (!read_components(rest.substr(0, t), kDateComponents, out, any)) return std::nullopt;
  if (t != std::string_view::npos) {
    const std::string_view time = rest.substr(t + 1);
    // A T must be followed by at least one item, so +P1DT fails although its date part is good. A
    // second T fails as well, since no table holds that letter.
    if (time.empty() || !read_components(time, kTimeComponents, out, any)) return std::nullopt;
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<PeriodShift> parse_weekday_rule(std::string_view rest, std::int64_t sign) {
  static constexpr std::string_view kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  std::size_t i = 0;
  std::uint64_t count = 0;
  while (i < rest.size() && is_digit(rest[i])) {
    count = count * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    // The cap is tested after each digit, so `count` can't wrap however long the digit run is, and
    // seven times the count still fits the signed arithmetic of shift_weekday.
    if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++i;
  }
  if (i == 0 || count == 0 || rest.size() - i != 2) return std::nullopt;
  const std::string_view code = rest.substr(i);
  for (std::uint8_t w = 0; w < 7; ++w) {
    if (kCodes[w] == code) return WeekdayRule{w, sign * static_cast<std::int64_t>(count)};
  }
  return std::nullopt;
}

// The shift's own grain: its finest non-zero field.
Grain offset_grain(const Offset& o) {
  // The fields decide, not their total, so PT60M counts as minutes and can't shift an hour. An
  // all-zero shift such as +P0D falls through to Year, the coarsest grain, and so suits every
  // anchor.
  if (o.seconds != 0) return Grain::Second;
  if (o.minutes != 0) return Grain::Minute;
  if (o.hours != 0) return Grain::Hour;
  if (o.days != 0) return Grain::Day;
  if (o.months != 0) return Grain::Month;
  return Grain::Year;
}

bool finer(Grain a, Grain b) { return static_cast<int>(a) > static_cast<int>(b); }

std::optional<Period> shift_weekday(const Period& anchor, const WeekdayRule& rule) {
  if (finer(Grain::Day, anchor.grain)) return std::nullopt;
  const std::int64_t day = floor_div(anchor.start, 86400);
  // Day 0, 1970-01-01, was a Thursday, which is 3 when Monday is 0.
  const std::int64_t w = floor_mod(day + 3, 7);
  std::int64_t target = 0;
  if (rule.count > 0) {
    std::int64_t g = floor_mod(rule.weekday - w, 7);
    // The anchor's own weekday doesn't count, so a gap of 0 becomes a full week. From Thursday day
    // 0, +1MO has a gap of floor_mod(0 - 3, 7) = 4 and lands on Monday day 4, while +1TH lands on
    // day 7.
    if (g == 0) g = 7;
    target = day + 7 * (rule.count - 1) + g;
  } else {
    std::int64_t g = floor_mod(w - rule.weekday, 7);
    if (g == 0) g = 7;
    target = day - 7 * (-rule.count - 1) - g;
  }
  // The count reaches billions of weeks: the result keeps to the years a period may name.
  Period out{0, Grain::Day};
  if (__builtin_mul_overflow(target, 86400, &out.start) || !year_in_range(out.start)) return std::nullopt;
  return out;
}

std::optional<Period> shift_offset(const Period& anchor, const Offset& o) {
  if (finer(offset_grain(o), anchor.grain)) return std::nullopt;
  const CivilTime c = temporal::civil_from_secs(anchor.start);
  std::int64_t months = 0;
  std::int64_t index = 0;
  if (__builtin_mul_overflow(o.years, 12, &months) || __builtin_add_overflow(months, o.months, &months) ||
      __builtin_mul_overflow(months, o.sign, &months) ||
      __builtin_add_overflow(12 * c.year + static_cast<std::int64_t>(c.month) - 1, months, &index)) {
    return std::nullopt;
  }
  // The index counts months from January of year 0. From January 2024, +P1M gives 12 * 2024 + 0 +
  // 1 = 24289, which splits back into year 2024 and month 2.
  const std::int64_t year = floor_div(index, 12);
  const auto month = static_cast<std::uint32_t>(floor_mod(index, 12) + 1);
  if (year < -kMaxYear || year > kMaxYear) return std::nullopt;
  // Years and months move before days, and the day is cut to the length of the new month:
  // 2024-01-31 plus P1M is 2024-02-29, and plus P1M1D is 2024-03-01.
  const std::uint32_t day = std::min(c.day, temporal::days_in_month(year, month));
  const bool timed = o.hours != 0 || o.minutes != 0 || o.seconds != 0;
  // A shift of whole dates on a finer anchor gives a day, and from_civil then drops the clock:
  // 2024-05-01T10:30 plus P1D is 2024-05-02, but plus PT24H stays a minute, 2024-05-02T10:30.
  const Grain grain = timed || !finer(anchor.grain, Grain::Day) ? anchor.grain : Grain::Day;
  std::optional<Period> p = from_civil(year, month, day, c.hour, c.minute, c.second, grain);
  if (!p) return std::nullopt;
  std::int64_t amount = 0;
  std::int64_t part = 0;
  if (__builtin_mul_overflow(o.days, 86400, &amount) || __builtin_mul_overflow(o.hours, 3600, &part) ||
      __builtin_add_overflow(amount, part, &amount) || __builtin_mul_overflow(o.minutes, 60, &part) ||
      __builtin_add_overflow(amount, part, &amount) || __builtin_add_overflow(amount, o.seconds, &amount) ||
      __builtin_mul_overflow(amount, o.sign, &amount) || __builtin_add_overflow(p->start, amount, &p->start)) {
    return std::nullopt;
  }
  // from_civil checked the year before the days and clock units were added, and those may have
  // carried it out of range.
  if (!year_in_range(p->start)) return std::nullopt;
  return p;
}

bool all_x(std::string_view s) { return s.find_first_not_of('X') == std::string_view::npos; }

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::int64_t number_of(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::optional<PeriodShift> parse_period(std::string_view text) {
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const std::int64_t sign = text[0] == '-' ? -1 : 1;
  if (text[1] == 'P') return parse_offset(text.substr(2), sign);
  // A negative absolute year such as -0044-03-15 also comes here; its digit run isn't followed by
  // a two-letter code, so it is refused and the callers go on to parse_absolute.
  return parse_weekday_rule(text.substr(1), sign);
}

std::optional<Period> shift(const Period& anchor, const PeriodShift& by) {
  if (const auto* rule = std::get_if<WeekdayRule>(&by)) return shift_weekday(anchor, *rule);
  return shift_offset(anchor, std::get<Offset>(by));
}

std::optional<Period> at_time_of_day(const Period& anchor, std::string_view text) {
  if (finer(Grain::Day, anchor.grain) || text.empty() || text[0] != 'T') return std::nullopt;
  const std::optional<TimeOfDay> time = parse_time_of_day(text.substr(1));
  if (!time) return std::nullopt;
  const CivilTime c = temporal::civil_from_secs(anchor.start);
  return from_civil(c.year, c.month, c.day, time->hour, time->minute, time->second, time->grain);
}

std::optional<Period> match_pattern(const Period& anchor, std::string_view text, bool forward) {
  // YYYY or XXXX, "-", MM or XX, then optionally "-" and DD.
  if (text.size() != 7 && text.size() != 10) return std::nullopt;
  if (text[4] != '-' || (text.size() == 10 && text[7] != '-')) return std::nullopt;
  const std::string_view year_part = text.substr(0, 4);
  const std::string_view month_part = text.substr(5, 2);
  const bool year_unknown = all_x(year_part);
  const bool month_unknown = all_x(month_part);
  if ((!year_unknown && !all_digits(year_part)) || (!month_unknown && !all_digits(month_part))) return std::nullopt;
  std::optional<std::uint32_t> day;
  if (text.size() == 10) {
    const std::string_view day_part = text.substr(8, 2);
    if (!all_digits(day_part)) return std::nullopt;
    day = static_cast<std::uint32_t>(number_of(day_part));
  }
  if (!year_unknown && !month_unknown) return std::nullopt;
  if (month_unknown && finer(Grain::Month, anchor.grain)) return std::nullopt;
  const CivilTime c = temporal::civil_from_secs(anchor.start);
  std::int64_t year = year_unknown ? c.year : number_of(year_part);
  std::int64_t month = month_unknown ? c.month : number_of(month_part);
  const Grain grain = day ? Grain::Day : Grain::Month;
  const auto candidate = [&] {
    return from_civil(year, static_cast<std::uint32_t>(month), day.value_or(1), 0, 0, 0, grain);
  };
  if (!forward) return candidate();
  for (int tried = 0; tried < 96; ++tried) {
    // Testing the end rather than the start lets a period that contains the anchor's start match:
    // at 2024-12-25T10 the pattern XXXX-12-25 gives that same day. Dates that don't exist are
    // stepped over, so XXXX-02-29 from 2025 reaches 2028, and XXXX-02-30 runs out of tries.
    if (const std::optional<Period> p = candidate(); p && end(*p) > anchor.start) return p;
    if (month_unknown) {
      if (++month > 12) {
        // A given year can't roll over, so the search ends at its December.
        if (!year_unknown) return std::nullopt;
        month = 1;
        ++year;
      }
    } else {
      ++year;
    }
  }
  return std::nullopt;
}

int classify(std::string_view text) {
  if (parse_period(text)) return kRelativeText;
  if (!text.empty() && text[0] == 'T') return parse_time_of_day(text.substr(1)) ? kRelativeText : kNotTimeText;
  if (text.find('X') != std::string_view::npos) return kRelativeText;
  if (const std::optional<Period> p = parse_absolute(text)) return static_cast<int>(p->grain);
  return kNotTimeText;
}

std::optional<Period> apply_to_instant(std::string_view text, const std::optional<Period>& anchor, bool forward) {
  if (const std::optional<PeriodShift> by = parse_period(text)) {
    if (!anchor) return std::nullopt;
    return shift(*anchor, *by);
  }
  if (text.empty()) return std::nullopt;
  if (text[0] == 'T') return anchor ? at_time_of_day(*anchor, text) : std::nullopt;
  if (text.find('X') != std::string_view::npos) return anchor ? match_pattern(*anchor, text, forward) : std::nullopt;
  return parse_absolute(text);
}

}  // namespace vesko::period
