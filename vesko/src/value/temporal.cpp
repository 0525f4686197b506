/*
 * Converts between seconds counted from 1970-01-01 and the Gregorian calendar, and on top of that
 * reads, builds and writes instants, durations and periods. civil_from_secs and days_from_civil
 * undo each other and carry the rest: date parsers check their text and go through
 * days_from_civil, while the instant and period formatters start from civil_from_secs. Times below
 * zero are floored and nanoseconds count forward from the whole second, so -1.5 s is held as -2 s
 * plus 500,000,000 ns. Parsers answer bad text with an empty optional, and calls share no state.
 */
#include "value/temporal.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vesko {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits at s[pos, pos+n) as a number; none when any is not an ASCII digit.
std::optional<std::uint32_t> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  }
  return v;
}

// C++ division rounds towards zero, which would put the day before 1970-01-01 together with day 0.
// With the floor, -1 / 86400 is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Unicode White_Space, the set the readers strip.
bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Needs i < s.size(). Matches whole UTF-8 sequences and sets `len` to 1, 2 or 3 bytes on success
  // alone; the longer forms check the remaining length before reading on.
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    len = 1;
    return true;
  }
  if (c == 0xC2 && i + 1 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    if (d == 0x85 || d == 0xA0) {
      len = 2;
      return true;
    }
  }
  if (c == 0xE1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9A &&
      static_cast<unsigned char>(s[i + 2]) == 0x80) {
    len = 3;
    return true;
  }
  if (c == 0xE2 && i + 2 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    auto e = static_cast<unsigned char>(s[i + 2]);
    if (d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) {
      len = 3;
      return true;
    }
    if (d == 0x81 && e == 0x9F) {
      len = 3;
      return true;
    }
  }
  if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) == 0x80) {
    len = 3;
    return true;
  }
  return false;
}

// Whether a white-space sequence ends just before position end.
bool white_before(std::string_view s, std::size_t end, std::size_t& len) {
  // The length of a sequence shows only at its first byte, so each start one to three bytes back
  // is tried, and a match counts only if it ends exactly at `end`. For E3 80 80, one and two bytes
  // back fail and three succeeds.
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    std::size_t l = 0;
    if (white_at(s, end - back, l) && l == back) {
      len = l;
      return true;
    }
  }
  return false;
}

void append_padded(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out.push_back('0');
  out.append(buf, r.ptr);
}

// Expects a non-zero value below one second; zero would leave a lone dot. All nine digits are laid
// out first so that leading zeros survive and only trailing ones go: 1,500,000 ns gives .0015.
void append_fraction(std::string& out, std::uint32_t nanos) {
  char buf[9];
  std::uint32_t v = nanos;
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int len = 9;
  while (len > 0 && buf[len - 1] == '0') --len;
  out.push_back('.');
  out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  std::size_t b = 0;
  std::size_t len = 0;
  while (b < s.size() && white_at(s, b, len)) b += len;
  std::size_t e = s.size();
  while (e > b && white_before(s, e, len)) e -= len;
  return s.substr(b, e - b);
}

namespace temporal {

CivilTime civil_from_secs(std::int64_t seconds) {
  std::int64_t days = floor_div(seconds, 86400);
  std::int64_t sod = seconds - 86400 * days;
  CivilTime c;
  c.hour = static_cast<std::uint32_t>(sod / 3600);
  c.minute = static_cast<std::uint32_t>((sod % 3600) / 60);
  c.second = static_cast<std::uint32_t>(sod % 60);
  // Moves the origin to 1 March of year 0 and splits the days into eras of 400 years, 146097 days
  // each. A year that starts in March has its leap day at the end, so month lengths follow one
  // formula. Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1
  // January 1970.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - 146097 * era;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  c.year = yoe + 400 * era + (c.month <= 2 ? 1 : 0);
  return c;
}

// Inverse of the calendar part of civil_from_secs, with the same March-based year. It doesn't
// check its input, so month and day must be valid already.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - 400 * era;
  std::int64_t doy = (153 * ((static_cast<std::int64_t>(month) + 9) % 12) + 2) / 5 + day - 1;
  std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: {
      bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      return leap ? 29 : 28;
    }
    default: return 0;
  }
}

int weekday(std::int64_t seconds) {
  // Day 0 was a Thursday: 0 + 3 + 1 gives 4, counting Monday as 1 and Sunday as 7. This differs
  // from WeekdayRule, where Monday is 0.
  std::int64_t d = floor_div(seconds, 86400) + 3;
  std::int64_t m = d % 7;
  if (m < 0) m += 7;
  return static_cast<int>(m) + 1;
}

Temporal instant_from_epoch_seconds(double seconds) {
  Temporal t;
  const double fl = std::floor(seconds);
  if (std::isnan(fl)) {
    t.seconds = 0;
  } else if (fl >= 9223372036854775807.0) {
    // The bound above rounds to 2^63 as a double, the first value past the range, and converting
    // it would be undefined. Infinities end here or in the next branch.
    t.seconds = std::numeric_limits<std::int64_t>::max();
  } else if (fl <= -9223372036854775808.0) {
    t.seconds = std::numeric_limits<std::int64_t>::min();
  } else {
    t.seconds = static_cast<std::int64_t>(fl);
  }
  // Measured from the floor, so the fraction is never negative: -1.25 gives -2 s and 750,000,000
  // ns.
  const double ns = (seconds - fl) * 1e9;
  std::uint64_t nanos = 0;
  if (ns >= 4294967295.0) nanos = 4294967295u;
  else if (ns > 0) nanos = static_cast<std::uint64_t>(ns);  // NaN fails both tests and stays 0
  // Rounding can make the fraction a whole second: -1e-20 has the floor -1 and a fraction of
  // exactly 1.0, which carries into second 0. At the largest second there is no room to carry, so
  // the nanoseconds stop just short.
  if (nanos >= 1'000'000'000) {
    if (t.seconds < std::numeric_limits<std::int64_t>::max()) {
      t.seconds += 1;
      nanos -= 1'000'000'000;
    } else {
      nanos = 999'999'999;
    }
  }
  t.nanos = static_cast<std::uint32_t>(nanos);
  return t;
}

// Takes YYYY-MM-DD, then optionally a space or T with hours and minutes, seconds, a fraction and a
// zone. The length is tested before fixed positions are read.
std::optional<Temporal> parse_instant(std::string_view text) {
  std::string_view s = trim_white(text);
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto year = digits(s, 0, 4);
  auto month = digits(s, 5, 2);
  auto day = digits(s, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  std::int64_t days = days_from_civil(*year, *month, *day);
  Temporal t;
  if (s.size() == 10) {
    t.seconds = 86400 * days;
    return t;
  }
  if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
  if (s.size() < 16 || s[13] != ':') return std::nullopt;
  auto hour = digits(s, 11, 2);
  auto minute = digits(s, 14, 2);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  std::size_t pos = 16;
  std::uint32_t second = 0;
  if (s.size() - pos >= 3 && s[pos] == ':') {
    auto sec = digits(s, pos + 1, 2);
    // A leap second is let through and simply added, so 23:59:60 becomes the first second of the
    // next day. from_civil, by contrast, stops at 59.
    if (!sec || *sec > 60) return std::nullopt;
    second = *sec;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      std::uint32_t nanos = 0;
      int used = 0;
      while (pos < s.size() && is_digit(s[pos])) {
        if (used < 9) {
          nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
          ++used;
        }
        ++pos;
      }
      if (pos == start) return std::nullopt;
      // Scales what was read to nine places: .5 is read as 5 and becomes 500,000,000. Digits past
      // the ninth were dropped, not rounded.
      for (; used < 9; ++used) nanos *= 10;
      t.nanos = nanos;
    }
  }
  std::int64_t offset = 0;
  if (pos < s.size()) {
    std::string_view zone = s.substr(pos);
    if (zone == "Z" || zone == "z") {
      t.has_offset = 1;
    } else if (zone[0] == '+' || zone[0] == '-') {
      std::string_view rest = zone.substr(1);
      std::optional<std::uint32_t> oh;
      // Stays 0 for the short form, so +02, +0200 and +02:00 mean the same.
      std::optional<std::uint32_t> om = 0;
      if (rest.size() == 2) {
        oh = digits(rest, 0, 2);
      } else if (rest.size() == 4) {
        oh = digits(rest, 0, 2);
        om = digits(rest, 2, 2);
      } else if (rest.size() == 5 && rest[2] == ':') {
        oh = digits(rest, 0, 2);
        om = digits(rest, 3, 2);
      } else {
        return std::nullopt;
      }
      if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
      // One sign covers hours and minutes: -05:30 is -330 minutes.
      offset = (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 60 + *om);
      t.has_offset = 1;
      t.offset = static_cast<std::int16_t>(offset);
    } else {
      return std::nullopt;
    }
  }
  // The text gives local time, so the offset is taken off to reach UTC: 12:00+02:00 is stored as
  // 10:00 with offset 120.
  t.seconds = 86400 * days + 3600 * static_cast<std::int64_t>(*hour) + 60 * static_cast<std::int64_t>(*minute) +
              second - 60 * offset;
  return t;
}

void format_instant_to(std::string& out, const Temporal& t) {
  std::int64_t local = t.seconds;
  if (t.has_offset == 1) {
    std::int64_t shift = 60 * static_cast<std::int64_t>(t.offset);
    if (__builtin_add_overflow(local, shift, &local))
      local = shift > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  CivilTime c = civil_from_secs(local);
  if (c.year < 0) {
    out.push_back('-');
    // The minus sign counts towards the four characters: year -44 is written -044.
    // period::format_to pads the digits alone, giving -0044.
    append_padded(out, static_cast<std::uint64_t>(-c.year), 3);
  } else {
    append_padded(out, static_cast<std::uint64_t>(c.year), 4);
  }
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  // Midnight without an offset or fraction is written as a bare date. With an offset the time
  // stays, so that the zone has something to follow.
  if (t.has_offset == 0 && c.hour == 0 && c.minute == 0 && c.second == 0 && t.nanos == 0) return;
  out.push_back('T');
  append_padded(out, c.hour, 2);
  out.push_back(':');
  append_padded(out, c.minute, 2);
  out.push_back(':');
  append_padded(out, c.second, 2);
  if (t.nanos != 0) append_fraction(out, t.nanos);
  if (t.has_offset == 1) {
    if (t.offset == 0) {
      out.push_back('Z');
    } else {
      int abs = t.offset < 0 ? -t.offset : t.offset;
      out.push_back(t.offset < 0 ? '-' : '+');
      append_padded(out, static_cast<std::uint64_t>(abs / 60), 2);
      out.push_back(':');
      append_padded(out, static_cast<std::uint64_t>(abs % 60), 2);
    }
  }
}

std::string format_instant(std::int64_t seconds, std::uint32_t nanos, std::int16_t has_offset,
                           std::int16_t offset) {
  std::string out;
  format_instant_to(out, Temporal{seconds, nanos, has_offset, offset});
  return out;
}

// Exactly the 16 characters of a text like 20240131T093000Z, with no trimming. All positions are
// fixed, so the length test covers each read that follows.
std::optional<Temporal> parse_compact_utc(std::string_view s) {
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return std::nullopt;
  auto year = digits(s, 0, 4);
  auto month = digits(s, 4, 2);
  auto day = digits(s, 6, 2);
  auto hour = digits(s, 9, 2);
  auto minute = digits(s, 11, 2);
  auto second = digits(s, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  Temporal t;
  t.seconds = 86400 * days_from_civil(*year, *month, *day) + 3600 * static_cast<std::int64_t>(*hour) +
              60 * static_cast<std::int64_t>(*minute) + *second;
  t.has_offset = 1;
  return t;
}

// ---- durations -----------------------------------------------------------------

namespace {

// 128 bits because a Duration reaches 2^63 seconds, while a signed 64-bit count of nanoseconds
// ends after about 292 years.
constexpr __int128 kSecond = 1'000'000'000;

std::optional<__int128> unit_word_nanos(std::string_view w) {
  if (w == "ns" || w == "nsec") return 1;
  if (w == "us" || w == "usec") return 1'000;
  if (w == "ms" || w == "msec") return 1'000'000;
  if (w == "s" || w == "sec" || w == "second" || w == "seconds") return kSecond;
  if (w == "min" || w == "minute" || w == "minutes") return 60 * kSecond;
  if (w == "h" || w == "hr" || w == "hour" || w == "hours") return 3600 * kSecond;
  if (w == "d" || w == "day" || w == "days") return 86400 * kSecond;
  if (w == "w" || w == "week" || w == "weeks") return 604800 * kSecond;
  return std::nullopt;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<Duration> from_nanos(__int128 total) {
  __int128 secs = total / kSecond;
  __int128 rem = total % kSecond;
  // Division rounds towards zero, so a negative rest borrows a second: -1.5 s splits into -1 and
  // -500,000,000 and becomes -2 and 500,000,000.
  if (rem < 0) {
    rem += kSecond;
    --secs;
  }
  if (secs > std::numeric_limits<std::int64_t>::max() || secs < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return Duration{static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rem)};
}

}  // namespace

// Works in integers throughout, so no binary rounding creeps in. For 1.5 hours the whole part
// gives 3600 s, and the fraction 5 * 3600 s / 10 adds 1800 s. Both 1. and .5 are accepted; a
// second dot fails as a non-digit.
std::optional<__int128> scale_decimal(std::string_view decimal, __int128 unit_nanos) {
  if (decimal.empty() || decimal == ".") return std::nullopt;
  std::size_t dot = decimal.find('.');
  std::string_view ip = decimal.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view{} : decimal.substr(dot + 1);
  __int128 total = 0;
  for (char c : ip) {
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(total, static_cast<__int128>(10), &total) ||
        __builtin_add_overflow(total, static_cast<__int128>(c - '0'), &total))
      return std::nullopt;
  }
  if (__builtin_mul_overflow(total, unit_nanos, &total)) return std::nullopt;
  for (char c : fp)
    if (!is_digit(c)) return std::nullopt;
  if (!fp.empty()) {
    // Later digits are checked but add nothing. Eighteen keep `frac` below 10^18, so neither it
    // nor `scale` can overflow.
    std::size_t k = fp.size() < 18 ? fp.size() : 18;
    __int128 frac = 0;
    __int128 scale = 1;
    for (std::size_t i = 0; i < k; ++i) {
      frac = frac * 10 + (fp[i] - '0');
      scale *= 10;
    }
    __int128 part = 0;
    if (__builtin_mul_overflow(frac, unit_nanos, &part)) return std::nullopt;
    if (__builtin_add_overflow(total, part / scale, &total)) return std::nullopt;
  }
  return total;
}

std::optional<Duration> parse_duration(std::string_view text) {
  std::string_view s = trim_white(text);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    s = trim_white(s.substr(1));
    if (s.empty()) return std::nullopt;
  }
  __int128 total = 0;
  if ((s[0] == 'P' || s[0] == 'p') && s.size() > 1) {
    bool time_part = false;
    int items = 0;
    std::size_t i = 1;
    while (i < s.size()) {
      char c = s[i];
      if (c == 'T' || c == 't') {
        if (time_part) return std::nullopt;
        time_part = true;
        ++i;
        // PT alone is refused, while a T after an item may end the text: P1DT reads as one day.
        if (i == s.size() && items == 0) return std::nullopt;
        continue;
      }
      std::size_t start = i;
      while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
      if (i == start || i == s.size()) return std::nullopt;
      char d = static_cast<char>(s[i] | 0x20);
      __int128 unit = 0;
      // Years and months have no fixed length in nanoseconds and find no unit here; M counts only
      // after T, as minutes. Order and repetition are free, unlike in parse_period: PT30M1H is
      // 5400 s.
      if (!time_part && d == 'd') unit = 86400 * kSecond;
      else if (!time_part && d == 'w') unit = 604800 * kSecond;
      else if (time_part && d == 'h') unit = 3600 * kSecond;
      else if (time_part && d == 'm') unit = 60 * kSecond;
      else if (time_part && d == 's') unit = kSecond;
      else return std::nullopt;
      auto amount = scale_decimal(s.substr(start, i - start), unit);
      if (!amount || __builtin_add_overflow(total, *amount, &total)) return std::nullopt;
      ++items;
      ++i;
    }
    if (items == 0) return std::nullopt;
  } else {
    // The minus sign belongs to the P form alone, so -5min is refused.
    if (negative) return std::nullopt;
    std::size_t i = 0;
    int runs = 0;
    while (i < s.size()) {
      std::size_t start = i;
      while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
      if (i == start) return std::nullopt;
      std::size_t wstart = i;
      while (i < s.size() && is_ascii_letter(s[i])) ++i;
      // The word must follow its number directly; white space is skipped only between runs. 1h
      // 30min adds 3600 s and 1800 s to 5400 s.
      if (i == wstart) return std::nullopt;
      auto unit = unit_word_nanos(s.substr(wstart, i - wstart));
      if (!unit) return std::nullopt;
      auto amount = scale_decimal(s.substr(start, wstart - start), *unit);
      if (!amount || __builtin_add_overflow(total, *amount, &total)) return std::nullopt;
      ++runs;
      std::size_t len = 0;
      while (i < s.size() && white_at(s, i, len)) i += len;
    }
    if (runs == 0) return std::nullopt;
  }
  if (negative) total = -total;
  return from_nanos(total);
}

std::optional<Duration> parse_quantity_duration(std::string_view text, const UnitLookup& units) {
  std::string_view s = trim_white(text);
  // The first letter splits number from unit, so 1e3 s is not read as a thousand seconds: it gives
  // the number 1 and the unit text e3 s.
  std::size_t letter = 0;
  while (letter < s.size() && !is_ascii_letter(s[letter])) ++letter;
  if (letter == s.size()) return std::nullopt;
  std::string_view num = trim_white(s.substr(0, letter));
  double number = 1.0;
  if (!num.empty()) {
    auto r = std::from_chars(num.data(), num.data() + num.size(), number);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return std::nullopt;
  }
  std::string_view unit = trim_white(s.substr(letter));
  auto def = units(unit);
  // The unit must reduce to plain seconds; `factor` then turns the number into seconds.
  if (!def || def->expansion != "s") return std::nullopt;
  double v = number * def->factor;
  if (!std::isfinite(v) || v < 0 || v > 9223372036854775808.0) return std::nullopt;
  double fl = std::floor(v);
  Duration d;
  // The largest double let through is 2^63, one past the integer range, so it is clamped instead
  // of cast.
  d.seconds = fl >= 9223372036854775807.0 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(fl);
  double ns = (v - fl) * 1e9;
  if (ns >= 1e9) {
    // A fraction that rounds up to a whole second carries into the seconds.
    if (d.seconds == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    ++d.seconds;
    ns = 0;
  }
  d.nanos = static_cast<std::uint32_t>(ns);
  return d;
}

void format_duration_to(std::string& out, const Duration& d) {
  bool negative = d.seconds < 0;
  std::uint64_t secs = 0;
  std::uint32_t nanos = d.nanos;
  if (negative) {
    if (nanos != 0) {
      // Turns the floored form back into a magnitude: -2 s with 500,000,000 ns becomes 1 s and
      // 500,000,000 ns, written -PT1.5S. Adding 1 first also keeps the smallest value from
      // overflowing on negation.
      secs = static_cast<std::uint64_t>(-(d.seconds + 1));
      nanos = 1'000'000'000 - nanos;
    } else {
      // Negated as unsigned, because the smallest signed value has no positive counterpart.
      secs = 0 - static_cast<std::uint64_t>(d.seconds);
    }
    out += "-P";
  } else {
    secs = static_cast<std::uint64_t>(d.seconds);
    out += "P";
  }
  std::uint64_t days = secs / 86400;
  std::uint64_t hours = (secs % 86400) / 3600;
  std::uint64_t minutes = (secs % 3600) / 60;
  std::uint64_t seconds = secs % 60;
  if (days >= 1) fmt::format_to(std::back_inserter(out), "{}D", days);
  if (hours != 0) {
    fmt::format_to(std::back_inserter(out), "T{}H", hours);
  } else {
    if (days >= 1 && minutes == 0 && seconds == 0 && nanos == 0) return;
    out.push_back('T');
  }
  if (minutes != 0) fmt::format_to(std::back_inserter(out), "{}M", minutes);
  // A zero duration still needs one item and becomes PT0S.
  bool only_designators = days == 0 && hours == 0 && minutes == 0;
  if (seconds != 0 || nanos != 0 || only_designators) {
    fmt::format_to(std::back_inserter(out), "{}", seconds);
    if (nanos != 0) append_fraction(out, nanos);
    out.push_back('S');
  }
}

std::string format_duration(std::int64_t seconds, std::uint32_t nanos) {
  std::string out;
  format_duration_to(out, Duration{seconds, nanos});
  return out;
}

Period instant_kind(std::int64_t seconds, std::uint32_t nanos, std::int16_t has_offset) {
  std::int64_t sod = seconds - 86400 * floor_div(seconds, 86400);
  // Follows the rule of format_instant_to: what is written there as a bare date covers a day, the
  // rest one second. The nanoseconds only help to choose the grain.
  Grain g = (has_offset != 0 || nanos != 0 || sod != 0) ? Grain::Second : Grain::Day;
  return Period{seconds, g};
}

}  // namespace temporal

// ---- periods ---------------------------------------------------------------------

namespace period {

std::optional<Period> from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                 std::uint32_t minute, std::uint32_t second, Grain grain) {
  auto g = static_cast<int>(grain);
  // Fields finer than the grain are reset before the checks, so their input is ignored. coarsen
  // depends on this: 2024-05-17 at month grain starts on 2024-05-01.
  if (g < 1) month = 1;
  if (g < 2) day = 1;
  if (g < 3) hour = 0;
  if (g < 4) minute = 0;
  if (g < 5) second = 0;
  if (year < -999999 || year > 999999) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > temporal::days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t start = 86400 * temporal::days_from_civil(year, month, day) + 3600 * static_cast<std::int64_t>(hour) +
                       60 * static_cast<std::int64_t>(minute) + second;
  return Period{start, grain};
}

// Exclusive: the first second after the period. Years and months have no fixed length, so they go
// through the calendar; 2024-02 ends at 2024-03-01.
std::int64_t end(const Period& p) {
  switch (p.grain) {
    case Grain::Year: {
      CivilTime c = temporal::civil_from_secs(p.start);
      return 86400 * temporal::days_from_civil(c.year + 1, 1, 1);
    }
    case Grain::Month: {
      CivilTime c = temporal::civil_from_secs(p.start);
      if (c.month == 12) return 86400 * temporal::days_from_civil(c.year + 1, 1, 1);
      return 86400 * temporal::days_from_civil(c.year, c.month + 1, 1);
    }
    case Grain::Day: return p.start + 86400;
    case Grain::Hour: return p.start + 3600;
    case Grain::Minute: return p.start + 60;
    case Grain::Second: return p.start + 1;
  }
  return p.start + 1;
}

// Since ends are exclusive, touching periods are ordered, and 0 means overlap, not equality. 2024
// gives 0 against both 2024-05 and 2024-06, which differ between themselves, so this can't serve
// as a sort order.
int compare(const Period& a, const Period& b) {
  if (end(a) <= b.start) return -1;
  if (end(b) <= a.start) return 1;
  return 0;
}

std::optional<Period> coarsen(const Period& p, Grain g) {
  if (static_cast<int>(g) > static_cast<int>(p.grain)) return std::nullopt;
  CivilTime c = temporal::civil_from_secs(p.start);
  return from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second, g);
}

void format_to(std::string& out, const Period& p) {
  CivilTime c = temporal::civil_from_secs(p.start);
  if (c.year < 0) out.push_back('-');
  append_padded(out, static_cast<std::uint64_t>(c.year < 0 ? -c.year : c.year), 4);
  auto g = static_cast<int>(p.grain);
  if (g >= 1) {
    out.push_back('-');
    append_padded(out, c.month, 2);
  }
  if (g >= 2) {
    out.push_back('-');
    append_padded(out, c.day, 2);
  }
  if (g >= 3) {
    out.push_back('T');
    append_padded(out, c.hour, 2);
  }
  if (g >= 4) {
    out.push_back(':');
    append_padded(out, c.minute, 2);
  }
  if (g >= 5) {
    out.push_back(':');
    append_padded(out, c.second, 2);
  }
}

std::string format(const Period& p) {
  std::string out;
  format_to(out, p);
  return out;
}

std::optional<TimeOfDay> parse_time_of_day(std::string_view s) {
  TimeOfDay t;
  std::size_t n = 0;
  std::uint32_t fields[3] = {0, 0, 0};
  std::size_t pos = 0;
  while (true) {
    // Tested before the write, so a fourth part can't overrun `fields`.
    if (n == 3) return std::nullopt;
    auto v = digits(s, pos, 2);
    if (!v) return std::nullopt;
    fields[n++] = *v;
    pos += 2;
    if (pos == s.size()) break;
    if (s[pos] != ':') return std::nullopt;
    ++pos;
  }
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
  t.hour = fields[0];
  t.minute = fields[1];
  t.second = fields[2];
  // The number of parts picks the grain: 10 is an hour (3), 10:30 a minute (4), 10:30:00 a second
  // (5).
  t.grain = static_cast<Grain>(2 + n);
  return t;
}

std::optional<Period> parse_absolute(std::string_view text) {
  std::size_t tpos = text.find('T');
  std::string_view date = text.substr(0, tpos);
  std::optional<std::string_view> time;
  if (tpos != std::string_view::npos) {
    std::string_view t = text.substr(tpos + 1);
    // One trailing Z is dropped, and the start is computed the same way with or without it; a
    // numeric offset fails in parse_time_of_day.
    if (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
    time = t;
  }
  std::size_t pos = 0;
  bool negative = false;
  if (pos < date.size() && date[pos] == '-') {
    negative = true;
    ++pos;
  }
  std::size_t ystart = pos;
  while (pos < date.size() && date[pos] != '-') {
    if (!is_digit(date[pos])) return std::nullopt;
    ++pos;
  }
  std::size_t ylen = pos - ystart;
  if (ylen < 4 || ylen > 6) return std::nullopt;
  std::int64_t year = 0;
  for (std::size_t i = ystart; i < pos; ++i) year = year * 10 + (date[i] - '0');
  if (negative) year = -year;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  Grain grain = Grain::Year;
  if (pos < date.size()) {
    if (date.size() - pos < 3) return std::nullopt;
    auto m = digits(date, pos + 1, 2);
    if (!m) return std::nullopt;
    month = *m;
    grain = Grain::Month;
    pos += 3;
    if (pos < date.size()) {
      if (date[pos] != '-' || date.size() - pos != 3) return std::nullopt;
      auto d = digits(date, pos + 1, 2);
      if (!d) return std::nullopt;
      day = *d;
      grain = Grain::Day;
      pos += 3;
    }
  }
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  if (time) {
    // A time needs a full date: 2024-05T10 is refused.
    if (grain != Grain::Day) return std::nullopt;
    auto tod = parse_time_of_day(*time);
    if (!tod) return std::nullopt;
    hour = tod->hour;
    minute = tod->minute;
    second = tod->second;
    grain = tod->grain;
  }
  // Month and day have only been read as digits so far; from_civil checks that the date exists and
  // refuses 2023-02-29.
  return from_civil(year, month, day, hour, minute, second, grain);
}

}  // namespace period

}  // namespace vesko
