/*
 * Turns number texts into values and works out which decimal mark a locale or a name stands for.
 * parse_number tries the plain reader from the header, then the words for infinity and
 * not-a-number. After that it takes the trimmed text as it stands or has normalize_number rewrite
 * it without grouping, and hands the result to std::from_chars, first as a 64-bit integer where
 * the text is one, otherwise as a double. The only state kept between calls is the per-thread
 * excerpt of an integer too wide for 64 bits.
 */
#include "number/number.hpp"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

namespace vesko::number {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the group separator at s[i] (0 when there is none): the mark's
// grouping character, space, apostrophe, U+00A0, U+2019, U+202F.
std::size_t separator_at(std::string_view s, std::size_t i, char group) {
  // The index must lie inside the text, as the loop in normalize_number ensures; only the bytes
  // after it are checked here. The result is a width in bytes, so the caller steps over a whole
  // UTF-8 character.
  char c = s[i];
  if (c == group || c == ' ' || c == '\'') return 1;
  // Plain char may be signed, and then a byte such as 0xC2 would never equal the constants below.
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (u(i) == 0xC2 && i + 1 < s.size() && u(i + 1) == 0xA0) return 2;
  if (u(i) == 0xE2 && i + 2 < s.size() &&
      ((u(i + 1) == 0x80 && u(i + 2) == 0x99) || (u(i + 1) == 0x80 && u(i + 2) == 0xAF)))
    return 3;
  return 0;
}

// Whether `t` is [+-]?digits(.digits)?([eE][+-]?digits)?, which
// normalize_number gives back unchanged (up to the exponent's case, which
// the number reader takes either way).
bool canonical_form(std::string_view t, DecimalMark mark) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  // Digits are needed before the point and, further down, after it. So ".5" and "1." fail here and
  // go through normalize_number, which accepts both.
  if (i == int_start) return false;
  if (i < t.size() && t[i] == '.') {
    // With a comma mark the point groups digits: "1.234" has to become "1234" and must not be read
    // as a fraction.
    if (mark != DecimalMark::Point) return false;
    const std::size_t frac_start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == frac_start) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == t.size();
}

std::string ascii_lower_trimmed(std::string_view s) {
  std::string out(trim_white(s));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Expects text already trimmed, since a leading space fails the first-character test. The text is
// read once from left to right: sign, integer digits with their groups, fraction, exponent.
// Whatever is left over at the end rejects it.
std::optional<std::string> normalize_number(std::string_view s, DecimalMark mark) {
  if (s.empty()) return std::nullopt;
  const char dec = mark == DecimalMark::Point ? '.' : ',';
  const char group = mark == DecimalMark::Point ? ',' : '.';
  // Most texts that are not numbers fail on their first character; decide
  // that before allocating.
  {
    std::size_t k = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (k >= s.size() || (!is_digit(s[k]) && s[k] != dec)) return std::nullopt;
  }
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    out.push_back(s[0]);
    ++i;
  }
  std::size_t int_start = out.size();
  // Counts the digits since the last separator, or since the start when none has been seen.
  std::size_t group_digits = 0;
  std::size_t first_group = 0;
  bool separated = false;
  bool bad_group = false;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out.push_back(s[i]);
      ++group_digits;
      ++i;
      continue;
    }
    std::size_t sep = separator_at(s, i, group);
    // A decimal mark, an exponent or a foreign character ends the integer part; the steps below
    // decide which of these it was.
    if (sep == 0) break;
    // Rejects a separator before any digit and two in a row, as in "1,,234".
    if (group_digits == 0) return std::nullopt;
    // The first group may be shorter than three digits, so its length is kept apart; each later
    // group is checked when the next separator closes it. The separators need not match each
    // other: "1 234,567" reads as 1234567 with a point mark.
    if (!separated) {
      first_group = group_digits;
      separated = true;
    } else if (group_digits != 3) {
      bad_group = true;
    }
    group_digits = 0;
    i += sep;
  }
  // A separator must be followed by a digit: a trailing one leaves an empty group.
  if (separated && group_digits == 0) return std::nullopt;
  bool has_int = out.size() > int_start;
  if (!has_int && (i >= s.size() || s[i] != dec)) return std::nullopt;
  // Applies to grouped texts only, so "1234567" passes at any length. "1,234,567" has a first
  // group of 1 and a last of 3 and passes; "1234,567" fails on its first group and "12,34,567" on
  // its middle one.
  if (separated && (first_group < 1 || first_group > 3 || group_digits != 3 || bad_group)) return std::nullopt;
  if (i < s.size() && s[i] == dec) {
    ++i;
    std::size_t fstart = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i > fstart) {
      // ".5" becomes "0.5", while "5." keeps its bare point and a point alone is refused.
      if (!has_int) out.push_back('0');
      out.push_back('.');
      out.append(s.substr(fstart, i - fstart));
    } else {
      if (!has_int) return std::nullopt;
      out.push_back('.');
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);
    std::size_t estart = i;
    while (i < s.size() && is_digit(s[i])) out.push_back(s[i++]);
    if (i == estart) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::string& wide_integer_text() {
  thread_local std::string first;
  return first;
}

std::optional<Value> parse_number(std::string_view text, DecimalMark mark) {
  // The text goes in untrimmed, so " 42", "+5" or an integer of nineteen digits comes back unread
  // and takes the longer path below.
  if (const PlainNumber plain = read_plain_number(text, mark); plain.read) {
    return plain.integer ? Value::of_int(plain.int_value) : Value::of_float(plain.float_value);
  }
  std::string_view t = trim_white(text);
  if (t == "-inf") return Value::of_float(-std::numeric_limits<double>::infinity());
  if (t == "inf") return Value::of_float(std::numeric_limits<double>::infinity());
  if (t == "nan") return Value::of_float(std::numeric_limits<double>::quiet_NaN());
  // Fast path: a number already written in the canonical form (an optional
  // sign, digits, a point and digits, an exponent) needs no normalizing, and
  // so no copy; only grouped, comma-decimal or abbreviated forms do.
  std::string normalized;
  // Views either the caller's text or the normalized string, which is declared outside the branch
  // so that it outlives this view.
  std::string_view s = t;
  if (!canonical_form(t, mark)) {
    auto n = normalize_number(t, mark);
    if (!n) return std::nullopt;
    normalized = std::move(*n);
    s = normalized;
  }
  bool integer = !s.empty();
  for (std::size_t i = 0; i < s.size() && integer; ++i)
    integer = is_digit(s[i]) || (i == 0 && (s[i] == '-' || s[i] == '+') && s.size() > 1);
  // std::from_chars accepts a leading minus but no plus.
  std::string_view body = (!s.empty() && s[0] == '+') ? s.substr(1) : s;
  if (integer) {
    std::int64_t v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc() && r.ptr == body.data() + body.size()) return Value::of_int(v);
    // An excerpt already in the slot is kept, so the first wide integer stays until someone clears
    // it. There is no return here: 9223372036854775808, one past the largest 64-bit integer, goes
    // on to be read as a double.
    if (r.ec == std::errc::result_out_of_range && wide_integer_text().empty()) {
      constexpr std::size_t kShown = 100;  // digits only: any cut is a character boundary
      std::string& shown = wide_integer_text();
      shown.assign(body.substr(0, kShown));
      if (body.size() > kShown) shown += "\u2026";
    }
  }
  double d = 0.0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is no number.
    std::string_view digits_part = body;
    std::size_t e = digits_part.find('e');
    bool neg_exp = e != std::string_view::npos && e + 1 < digits_part.size() && digits_part[e + 1] == '-';
    if (!neg_exp) return std::nullopt;
    d = (!body.empty() && body[0] == '-') ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return Value::of_float(d);
}

std::optional<DecimalMark> decimal_mark_of_locale(std::string_view locale) {
  std::string tag = ascii_lower_trimmed(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  // Whole tags come before the language because a region can differ from it: "de_CH" becomes
  // "de-ch" and gives Point, though "de" alone gives Comma.
  for (std::string_view t : {"de-ch", "de-li", "fr-ch", "it-ch", "es-mx", "es-us"})
    if (tag == t) return DecimalMark::Point;
  for (std::string_view t : {"en-za", "pt-mz", "fr-ca"})
    if (tag == t) return DecimalMark::Comma;
  // Without a hyphen, find returns npos and the whole tag is taken as the language.
  std::string_view primary = std::string_view(tag).substr(0, tag.find('-'));
  static constexpr std::string_view point[] = {"fil", "en", "ja", "zh", "ko", "th", "hi", "he", "ms", "sw",
                                               "ga",  "cy", "mt", "ur", "ta", "te", "kn", "ml", "bn", "gu",
                                               "mr",  "pa", "my", "km", "lo", "si", "ne", "ar", "fa"};
  static constexpr std::string_view comma[] = {
      "ru", "uk", "be", "bg", "sr", "hr", "bs", "sl", "mk", "cs", "sk", "pl", "hu", "ro", "de", "fr", "it", "es", "pt",
      "nl", "da", "sv", "nb", "nn", "no", "fi", "is", "et", "lv", "lt", "el", "tr", "az", "kk", "ky", "uz", "tg", "mn",
      "ka", "hy", "sq", "ca", "eu", "gl", "af", "id", "vi", "lb", "fo", "fy", "rm", "br", "oc", "sc", "co"};
  for (auto p : point)
    if (primary == p) return DecimalMark::Point;
  for (auto c : comma)
    if (primary == c) return DecimalMark::Comma;
  return std::nullopt;
}

std::optional<DecimalMark> decimal_mark_from_name(std::string_view name) {
  std::string n = ascii_lower_trimmed(name);
  if (n == "." || n == "point") return DecimalMark::Point;
  if (n == "," || n == "comma") return DecimalMark::Comma;
  return std::nullopt;
}

}  // namespace vesko::number
