/*
 * Converts between a moment, held as seconds since 1970-01-01, and text laid out by a pattern of
 * percent directives. Writing shifts the seconds by the offset, splits them into a day number and
 * a second of the day, and lets each directive append its field. Reading walks pattern and input
 * side by side and collects raw fields in a Reading; only once the whole input is consumed are
 * they checked and combined into seconds. Month and weekday names come from the CalendarNames
 * passed in, and nothing is kept between calls.
 */
#include "value/time_pattern.hpp"

#include <charconv>
#include <limits>

#include <unicode/uchar.h>

#include "encoding/utf8.hpp"

namespace vesko::temporal {

namespace {

// Rounds down where C++ division truncates toward zero, so moments before 1970 land on the right
// day: floor_div(-1, 86400) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result lies in 0 to b - 1, also for a negative a: floor_mod(-1, 7) is 6.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - b * floor_div(a, b); }

struct CivilDate {
  std::int64_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// The date of a day number (day 0 = 1970-01-01), by the era-based conversion.
CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day comes last in its counted year and shifts
  // no later month.
  const std::int64_t z = days + 719468;
  // The calendar repeats every 400 years, which are 146097 days; rounding down keeps doe in 0 to
  // 146096 for early dates too.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - 146097 * era;
  // Takes out the leap days gone by before dividing by 365. The last term matters only on day
  // 146096, which would otherwise give year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from 0 = March to 11 = February, five of them spanning 153 days. For day 0, doy is
  // 306 and mp is 10, which gives day 1, month 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate d;
  d.day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a counted year that began the March before, so their calendar year
  // is one higher.
  d.year = yoe + 400 * era + (d.month <= 2 ? 1 : 0);
  return d;
}

// 0 = Monday to 6 = Sunday; day 0 was a Thursday.
int weekday_of_day(std::int64_t days) { return static_cast<int>(floor_mod(days + 3, 7)); }

IsoWeek iso_week_of_day(std::int64_t days) {
  // The week belongs to the year of its Thursday.
  const std::int64_t thursday = days - weekday_of_day(days) + 3;
  const std::int64_t year = civil_from_days(thursday).year;
  const std::int64_t first = days_from_civil(year, 1, 1);
  // 2021-01-01 was a Friday; its Thursday is 2020-12-31, 365 days after the first of that year,
  // and 365 / 7 + 1 makes it week 53 of 2020.
  return IsoWeek{year, static_cast<std::uint32_t>((thursday - first) / 7 + 1)};
}

// ---- writing ------------------------------------------------------------

void append_unsigned(std::string& out, std::uint64_t v, int width, char pad) {
  // Room enough for the 20 digits of the largest 64-bit value. The width is a minimum: longer
  // numbers are never cut.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out.push_back(pad);
  out.append(buf, r.ptr);
}

// Two digits, zero-padded, for a field known to lie in 0 to 99.
void append2(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::uint64_t magnitude(std::int64_t v) {
  // Negated as unsigned, because the most negative value has no positive counterpart in the signed
  // type.
  return v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// At least `width` characters, zero-padded, a minus sign counting toward them.
void append_signed(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    // The sign takes one place of the width: -5 at width 4 becomes "-005".
    append_unsigned(out, magnitude(v), width - 1, '0');
  } else {
    append_unsigned(out, static_cast<std::uint64_t>(v), width, '0');
  }
}

void append_year_mod100(std::string& out, std::int64_t year) {
  append2(out, static_cast<std::uint32_t>(floor_mod(year, 100)));
}

// Spelling 0 is the form beside a day number, spelling 1 the form without one; an entry with a
// single spelling serves both.
std::string_view written_month(const timex::NameEntry& entry, bool day_flag) {
  if (!day_flag && entry.count() >= 2) return entry.spelling(1);
  return entry.spelling(0);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    // A sum can only overflow in the direction of b, so its sign picks the end of the range to
    // stop at.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// ---- reading ------------------------------------------------------------

bool ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_ascii_white(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && ascii_white(s[pos])) ++pos;
}

char32_t fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // Maps one character to one character, so a letter never matches a spelling of it that takes
  // two.
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// The bytes of the input that the spelling covers, letter case aside, and
// the spelling's length in characters; none when the input does not begin
// with it.
struct Covered {
  // Counted apart from the characters because letter cases can differ in UTF-8 length: the
  // three-byte Kelvin sign folds to the one-byte "k". The bytes move the input on, the characters
  // rank the matches.
  std::size_t bytes;
  std::size_t chars;
};
std::optional<Covered> covers(std::string_view input, std::string_view spelling) {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t chars = 0;
  while (j < spelling.size()) {
    if (i >= input.size()) return std::nullopt;
    const char32_t a = utf8::next(input, i);
    const char32_t b = utf8::next(spelling, j);
    if (a != b && fold(a) != fold(b)) return std::nullopt;
    ++chars;
  }
  return Covered{i, chars};
}

// Fields as read, with no range check yet. The defaults stand for whatever the pattern leaves out,
// so "%H:%M" on "12:30" means 12:30 on 1970-01-01, and a field read twice keeps its last value.
struct Reading {
  std::int64_t year = 1970;
  std::int64_t month = 1;
  std::int64_t day = 1;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  // Held apart from hour, as the century is from year, because the directive that completes it may
  // come earlier or later in the pattern; parse_with_format joins them at the end.
  std::optional<std::int64_t> hour12;
  int meridian = 0;  // 0 unknown, 1 AM, 2 PM
  std::optional<std::int64_t> century;
  std::optional<std::int64_t> epoch;
  std::optional<std::int16_t> offset;
};

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// 00 to 68 become 2000 to 2068, 69 to 99 become 1969 to 1999.
std::int64_t two_digit_year(std::int64_t v) { return v < 69 ? 2000 + v : 1900 + v; }

constexpr std::int64_t kEarliestEpoch = -62167219200;  // 0000-01-01T00:00:00
constexpr std::int64_t kLatestEpoch = 253402300799;    // 9999-12-31T23:59:59

// An optional "-" and 1 to 19 digits; none when the digits overflow 64 bits.
std::optional<std::int64_t> read_epoch(std::string_view s, std::size_t& pos) {
  const bool negative = pos < s.size() && s[pos] == '-';
  std::size_t i = pos + (negative ? 1 : 0);
  const std::size_t start = i;
  std::int64_t v = 0;
  while (i < s.size() && i - start < 19 && s[i] >= '0' && s[i] <= '9') {
    const int d = s[i] - '0';
    // Accumulated negatively so that the most negative value reads too.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, d, &v)) return std::nullopt;
    ++i;
  }
  if (i == start) return std::nullopt;
  if (!negative) {
    // Without a minus sign, 9223372036854775808 has accumulated to the minimum, which cannot be
    // negated.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  pos = i;
  return v;
}

// Takes "Z", or a sign, hours, an optional colon and minutes, and returns minutes: "-05:30" gives
// -330. On failure pos may already have moved, so the caller must give up the whole reading.
std::optional<std::int16_t> read_offset(std::string_view s, std::size_t& pos) {
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
    return std::int16_t{0};
  }
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  const std::optional<std::int64_t> hours = read_number(s, pos, 2, false);
  if (!hours) return std::nullopt;
  if (pos < s.size() && s[pos] == ':') ++pos;
  const std::optional<std::int64_t> minutes = read_number(s, pos, 2, false);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return static_cast<std::int16_t>(sign * (*hours * 60 + *minutes));
}

// One directive at `pos` of the input; false when its text is not there.
bool read_directive(char d, std::string_view s, std::size_t& pos, Reading& r, const timex::CalendarNames& names) {
  // The digit count is a maximum, so "%d" takes "7" as well as "07"; a failed read leaves the
  // field as it was.
  const auto number = [&](std::int64_t& field, std::size_t digits, bool blank) {
    const std::optional<std::int64_t> v = read_number(s, pos, digits, blank);
    if (!v) return false;
    field = *v;
    return true;
  };
  switch (d) {
    case '%': return expect(s, pos, '%');
    case 'a':
    case 'A': {
      // Full names go first, so that "Monday" is not taken as "Mon" with "day" left over. The
      // weekday is only stepped over; it neither sets nor checks the date.
      std::optional<NameMatch> m = match_names(s.substr(pos), names.weekday_names, 7);
      if (!m) m = match_names(s.substr(pos), names.weekday_abbreviations, 7);
      if (!m) return false;
      pos += m->consumed;
      return true;
    }
    case 'b':
    case 'B': {
      std::optional<NameMatch> m = match_names(s.substr(pos), names.month_names, 12);
      if (!m) m = match_names(s.substr(pos), names.month_abbreviations, 12);
      if (!m) return false;
      pos += m->consumed;
      r.month = static_cast<std::int64_t>(m->index) + 1;
      return true;
    }
    case 'C': {
      std::int64_t c = 0;
      if (!number(c, 2, false)) return false;
      r.century = c;
      return true;
    }
    case 'd': return number(r.day, 2, false);
    case 'e': return number(r.day, 2, true);
    case 'D': {
      std::int64_t y = 0;
      if (!number(r.month, 2, false) || !expect(s, pos, '/') || !number(r.day, 2, false) || !expect(s, pos, '/') ||
          !number(y, 2, false)) {
        return false;
      }
      r.year = two_digit_year(y);
      return true;
    }
    case 'F':
      // The && chain fixes the order: each part starts where the one before it left pos, and the
      // first miss ends the reading.
      return number(r.year, 4, false) && expect(s, pos, '-') && number(r.month, 2, false) && expect(s, pos, '-') &&
             number(r.day, 2, false);
    case 'H': return number(r.hour, 2, false);
    case 'I': {
      std::int64_t h = 0;
      if (!number(h, 2, false)) return false;
      r.hour12 = h;
      return true;
    }
    case 'm': return number(r.month, 2, false);
    case 'M': return number(r.minute, 2, false);
    case 'n':
    // Matches any run of white space, even an empty one, so it cannot fail.
    case 't': skip_ascii_white(s, pos); return true;
    case 'p': {
      static constexpr timex::NameEntry kMeridians[] = {{"AM"}, {"PM"}};
      const std::optional<NameMatch> m = match_names(s.substr(pos), kMeridians, 2);
      if (!m) return false;
      pos += m->consumed;
      // The table's order gives 1 for AM and 2 for PM, leaving 0 for a pattern that never read
      // either.
      r.meridian = static_cast<int>(m->index) + 1;
      return true;
    }
    case 'R': return number(r.hour, 2, false) && expect(s, pos, ':') && number(r.minute, 2, false);
    case 'T':
      return number(r.hour, 2, false) && expect(s, pos, ':') && number(r.minute, 2, false) && expect(s, pos, ':') &&
             number(r.second, 2, false);
    case 's': {
      const std::optional<std::int64_t> e = read_epoch(s, pos);
      if (!e) return false;
      r.epoch = e;
      return true;
    }
    case 'S': return number(r.second, 2, false);
    case 'y': {
      std::int64_t y = 0;
      if (!number(y, 2, false)) return false;
      r.year = two_digit_year(y);
      return true;
    }
    case 'Y': return number(r.year, 4, false);
    case 'z': {
      const std::optional<std::int16_t> o = read_offset(s, pos);
      if (!o) return false;
      r.offset = o;
      return true;
    }
    // Directives that only the writer knows, such as "%j", "%V" and "%Z", end here as well and
    // fail the reading.
    default: return false;
  }
}

}  // namespace

IsoWeek iso_week(std::int64_t seconds) { return iso_week_of_day(floor_div(seconds, 86400)); }

bool pattern_shows_day(std::string_view pattern) {
  return pattern.find("%d") != std::string_view::npos || pattern.find("%e") != std::string_view::npos ||
         pattern.find("%F") != std::string_view::npos || pattern.find("%D") != std::string_view::npos;
}

void write_pattern(std::string& out, std::string_view pattern, std::int64_t seconds, std::int16_t has_offset,
                   std::int16_t offset, const timex::CalendarNames& names, bool day_flag) {
  // The offset is in minutes and counts only when has_offset is set. With seconds 0 and offset
  // -60, local is -3600, so the day is -1 and the hour 23: 1969-12-31.
  const std::int64_t local = has_offset != 0 ? saturating_add(seconds, std::int64_t{60} * offset) : seconds;
  const std::int64_t days = floor_div(local, 86400);
  const auto second_of_day = static_cast<std::uint32_t>(local - days * 86400);
  const std::uint32_t hour = second_of_day / 3600;
  const std::uint32_t minute = second_of_day % 3600 / 60;
  const std::uint32_t second = second_of_day % 60;
  const CivilDate date = civil_from_days(days);
  const int wd = weekday_of_day(days);
  // Worked out at the first directive that needs it and then reused, so other patterns don't pay
  // for it.
  std::optional<IsoWeek> week;
  const auto iso = [&]() -> const IsoWeek& {
    if (!week) week = iso_week_of_day(days);
    return *week;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A lone percent sign at the end is copied as text; the test also keeps the read of the next
    // character inside the pattern.
    if (c != '%' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char d = pattern[++i];
    switch (d) {
      case '%': out.push_back('%'); break;
      case 'a': out.append(names.weekday_abbreviations[wd].spelling(0)); break;
      case 'A': out.append(names.weekday_names[wd].spelling(0)); break;
      case 'b': out.append(written_month(names.month_abbreviations[date.month - 1], day_flag)); break;
      case 'B': out.append(written_month(names.month_names[date.month - 1], day_flag)); break;
      // Rounded down to agree with "%y": year -1 is century -1 and year 99 within it.
      case 'C': append_signed(out, floor_div(date.year, 100), 2); break;
      case 'd': append2(out, date.day); break;
      case 'D':
        append2(out, date.month);
        out.push_back('/');
        append2(out, date.day);
        out.push_back('/');
        append_year_mod100(out, date.year);
        break;
      case 'e': append_unsigned(out, date.day, 2, ' '); break;
      case 'F':
        append_signed(out, date.year, 4);
        out.push_back('-');
        append2(out, date.month);
        out.push_back('-');
        append2(out, date.day);
        break;
      // The year that owns the ISO week, which can differ from date.year around New Year:
      // 2021-01-01 gives 20 here but 21 for "%y".
      case 'g': append_year_mod100(out, iso().year); break;
      case 'G': append_signed(out, iso().year, 4); break;
      case 'H': append2(out, hour); break;
      // Hours 0 and 12 both show as 12, and 13 as 01.
      case 'I': append2(out, hour % 12 == 0 ? 12 : hour % 12); break;
      case 'j':
        append_unsigned(out, static_cast<std::uint64_t>(days - days_from_civil(date.year, 1, 1) + 1), 3, '0');
        break;
      case 'm': append2(out, date.month); break;
      case 'M': append2(out, minute); break;
      case 'n': out.push_back('\n'); break;
      case 'p': out.append(hour < 12 ? "AM" : "PM"); break;
      case 'R':
        append2(out, hour);
        out.push_back(':');
        append2(out, minute);
        break;
      // Writes the unshifted seconds, so the offset does not change this count.
      case 's': append_signed(out, seconds, 1); break;
      case 'S': append2(out, second); break;
      case 't': out.push_back('\t'); break;
      case 'T':
        append2(out, hour);
        out.push_back(':');
        append2(out, minute);
        out.push_back(':');
        append2(out, second);
        break;
      case 'u': out.push_back(static_cast<char>('1' + wd)); break;
      case 'V': append2(out, iso().week); break;
      // Turns Monday = 0 into Sunday = 0: for a Sunday wd is 6, and 7 % 7 is 0.
      case 'w': out.push_back(static_cast<char>('0' + (wd + 1) % 7)); break;
      case 'y': append_year_mod100(out, date.year); break;
      case 'Y': append_signed(out, date.year, 4); break;
      case 'z': {
        const std::int16_t o = has_offset != 0 ? offset : std::int16_t{0};
        const std::uint32_t a = static_cast<std::uint32_t>(o < 0 ? -o : o);
        out.push_back(o < 0 ? '-' : '+');
        // The remainder by 100 keeps the value within the two digits append2 can write. An offset
        // of -330 comes out as "-0530".
        append2(out, a / 60 % 100);
        append2(out, a % 60);
        break;
      }
      case 'Z':
        if (has_offset == 0 || offset == 0) out.append("UTC");
        break;
      default:
        // Copied as written; a non-ASCII character's other bytes follow as plain text.
        out.push_back('%');
        out.push_back(d);
        break;
    }
  }
}

std::string format_by_pattern(std::string_view pattern, const Temporal& t, const timex::CalendarNames& names) {
  std::string out;
  out.reserve(pattern.size() + 16);
  write_pattern(out, pattern, t.seconds, t.has_offset, t.offset, names, pattern_shows_day(pattern));
  return out;
}

std::optional<std::int64_t> read_number(std::string_view input, std::size_t& pos, std::size_t max_digits,
                                        bool blank) {
  std::size_t i = pos;
  // One leading space is allowed for a padded field such as " 7" and does not count toward
  // max_digits. On failure pos stays put.
  if (blank && i < input.size() && input[i] == ' ') ++i;
  const std::size_t start = i;
  std::int64_t v = 0;
  while (i < input.size() && i - start < max_digits && input[i] >= '0' && input[i] <= '9') {
    v = v * 10 + (input[i] - '0');
    ++i;
  }
  if (i == start) return std::nullopt;
  pos = i;
  return v;
}

// Tries every spelling of every entry, the spellings being separated by "|", and keeps the one
// covering the most characters: with entries "Mar" and "March", the input "March" picks the
// second.
std::optional<NameMatch> match_names(std::string_view input, const timex::NameEntry* entries, std::size_t count) {
  std::optional<NameMatch> best;
  std::size_t best_chars = 0;
  for (std::size_t e = 0; e < count; ++e) {
    std::string_view rest = entries[e].joined;
    while (true) {
      const std::size_t bar = rest.find('|');
      const std::string_view spelling = rest.substr(0, bar);
      // An empty spelling covers any input with zero bytes and would count as a match without it,
      // so it is passed over.
      if (const std::optional<Covered> c = covers(input, spelling); c && !spelling.empty()) {
        // Strictly longer, so among equal lengths the earliest entry wins.
        if (!best || c->chars > best_chars) {
          best = NameMatch{e, c->bytes};
          best_chars = c->chars;
        }
      }
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return best;
}

std::optional<Temporal> parse_with_format(std::string_view input, std::string_view pattern,
                                          const timex::CalendarNames& names) {
  Reading r;
  std::size_t pos = 0;
  // No step here, because each branch moves i by its own width: two for a directive, one for
  // ASCII, a whole character otherwise.
  for (std::size_t i = 0; i < pattern.size();) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '%') {
      if (i + 1 == pattern.size()) return std::nullopt;
      if (!read_directive(pattern[i + 1], input, pos, r, names)) return std::nullopt;
      i += 2;
      continue;
    }
    if (c < 0x80) {
      if (ascii_white(static_cast<char>(c))) {
        // White space in the pattern stands for any run in the input, including none: "%d %m" also
        // reads "0703".
        skip_ascii_white(input, pos);
      } else if (!expect(input, pos, static_cast<char>(c))) {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    // A non-ASCII character of the pattern: white space skips, any other is matched byte for byte.
    const std::size_t start = i;
    const char32_t cp = utf8::next(pattern, i);
    if (u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      skip_ascii_white(input, pos);
      continue;
    }
    // Near the end of the input substr yields a shorter piece, which then fails the comparison.
    const std::string_view ch = pattern.substr(start, i - start);
    if (input.substr(pos, ch.size()) != ch) return std::nullopt;
    pos += ch.size();
  }
  skip_ascii_white(input, pos);
  // Trailing white space is accepted; any other leftover rejects the input.
  if (pos != input.size()) return std::nullopt;

  Temporal t;
  if (r.offset) {
    t.has_offset = 1;
    t.offset = *r.offset;
  }
  // An epoch decides the moment alone, and other date and time fields are ignored unchecked. It
  // already counts from 1970 UTC, so the offset is recorded but not subtracted.
  if (r.epoch) {
    if (*r.epoch < kEarliestEpoch || *r.epoch > kLatestEpoch) return std::nullopt;
    t.seconds = *r.epoch;
    return t;
  }
  // The century replaces the hundreds whatever the order of directives: 19 with year 1985 or 2085
  // gives 1985.
  if (r.century) r.year = 100 * *r.century + floor_mod(r.year, 100);
  if (r.hour12) {
    if (*r.hour12 < 1 || *r.hour12 > 12) return std::nullopt;
    r.hour = *r.hour12;
    // 12 AM is hour 0, 12 PM stays 12, and 1 PM becomes 13. Without AM or PM the hour stands as
    // read.
    if (r.meridian == 1 && r.hour == 12) r.hour = 0;
    if (r.meridian == 2 && r.hour < 12) r.hour += 12;
  }
  if (r.month < 1 || r.month > 12) return std::nullopt;
  const auto month = static_cast<std::uint32_t>(r.month);
  // Needs the month checked first, and the final year, since February's length depends on it.
  if (r.day < 1 || r.day > days_in_month(r.year, month)) return std::nullopt;
  // Second 60 is let through for leap seconds and runs into the next minute: 23:59:60 equals
  // 00:00:00 of the next day. No lower bounds are needed, as read_number yields no negative value.
  if (r.hour > 23 || r.minute > 59 || r.second > 60) return std::nullopt;
  // The fields are local time, so the offset is taken off to reach UTC: 01:00 at +01:00 on
  // 1970-01-01 gives 3600 - 3600 = 0. write_pattern adds it back.
  t.seconds = 86400 * days_from_civil(r.year, month, static_cast<std::uint32_t>(r.day)) + 3600 * r.hour +
              60 * r.minute + r.second - (r.offset ? 60 * std::int64_t{*r.offset} : 0);
  return t;
}

}  // namespace vesko::temporal
