/*
 * Turns the raw text of a message into a split header and body, a list of fields, decoded header
 * text, a date and a declared charset. parse_message runs the main path: split_message finds the
 * blank line, read_fields unfolds the lines above it, then decode_fields replaces encoded words
 * inside the unfolded values. message_date works on the finished list and hands the first "date"
 * value to parse_date. sniff_charset stands apart, because it reads undecoded bytes and so walks
 * the header lines itself. No state is kept between calls; malformed input comes back as an empty
 * optional, a skipped line or text left as written.
 */
#include "vesko-maildir/src/message.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "lexer/lexer.hpp"
#include "source/source.hpp"
#include "value/temporal.hpp"

namespace vesko::maildir {

namespace {

std::string_view trim(std::string_view s) { return trim_white(s); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The next line of a header section from `pos`, its LF (and the CR the rule
// removes) cut off; `pos` moves past the LF.
std::string_view next_line(std::string_view text, std::size_t& pos, CrRule rule) {
  // `pos` must not be past the end, or the length given to memchr would wrap around. Both callers
  // loop while `pos` is below the size.
  const char* start = text.data() + pos;
  const void* lf = std::memchr(start, '\n', text.size() - pos);
  std::string_view line;
  if (lf == nullptr) {
    line = text.substr(pos);
    pos = text.size();
    // A last line without LF still counts as a line end under LineEnd, so its CRs go; under
    // BeforeLineFeed they stay.
    if (rule == CrRule::LineEnd) {
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return line;
  }
  const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
  line = text.substr(pos, end - pos);
  pos = end + 1;
  // One CR goes under either rule. For "a\r\r\n" this leaves "a\r", which BeforeLineFeed returns
  // and LineEnd cuts further to "a".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (rule == CrRule::LineEnd) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// White-space-separated pieces (Unicode White_Space), empty ones dropped.
template <class F>
void each_word(std::string_view text, F&& f) {
  // `start` holds the offset where the current word began, or npos between words. The callback
  // returns false to stop the walk early.
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    // `at` is saved before utf8::next moves `i`, so a word ends before the white-space character
    // even when that character takes several bytes.
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    if (lexer::is_whitespace(c)) {
      if (start != std::string_view::npos) {
        if (!f(text.substr(start, at - start))) return;
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // Text that ends inside a word still owes that word to the callback; the result is ignored as
  // nothing follows.
  if (start != std::string_view::npos) f(text.substr(start));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters read as an unsigned hexadecimal number; a "+" before one
// digit reads as that digit.
std::optional<unsigned char> hex_pair(char a, char b) {
  if (a == '+') {
    const int d = hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<unsigned char>(d);
  }
  const int hi = hex_digit(a), lo = hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

std::optional<std::string> q_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size()) {
      auto byte = hex_pair(text[i + 1], text[i + 2]);
      if (!byte) return std::nullopt;
      out += static_cast<char>(*byte);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One encoded word whose text after "=?" is `rest`: the decoded text and the
// length consumed after "=?" (through its "?="), or none.
std::optional<std::pair<std::string, std::size_t>> encoded_word(std::string_view rest) {
  // For "=?utf-8?Q?Hi=20all?=" the rest begins at "utf-8": q1 is 5, q2 is 7, the text is
  // "Hi=20all", `end` is 16 and 18 characters are consumed.
  const std::size_t q1 = rest.find('?');
  if (q1 == std::string_view::npos) return std::nullopt;
  const std::size_t q2 = rest.find('?', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  // The search starts after the second "?", so that in "?Q?=41?=" the delimiter and the "=" of
  // "=41" are not taken for the closing "?=".
  const std::size_t end = rest.find("?=", q2 + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view charset = rest.substr(0, q1);
  const std::string_view enc = rest.substr(q1 + 1, q2 - q1 - 1);
  const std::string_view text = rest.substr(q2 + 1, end - q2 - 1);
  if (enc.size() != 1) return std::nullopt;
  std::optional<std::string> bytes;
  if (enc[0] == 'B' || enc[0] == 'b') {
    bytes = encoding::base64_decode(text);
  } else if (enc[0] == 'Q' || enc[0] == 'q') {
    bytes = q_decode(text);
  }
  // An encoding letter other than B or Q leaves `bytes` empty and ends here too, together with
  // text that failed to decode.
  if (!bytes) return std::nullopt;
  if (const std::size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  auto decoded = source::decode_with_label(*bytes, charset);
  if (!decoded) return std::nullopt;
  return std::pair{std::move(*decoded), end + 2};
}

// An optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> signed_decimal(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  // from_chars accepts a minus but no plus, so a plus is cut off here. The digit check below then
  // rejects a second sign, as in "+-5".
  const std::string_view digits = !s.empty() && (s.front() == '+' || s.front() == '-') ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the most negative value fits.
  std::string_view read = negative ? s : digits;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(read.data(), read.data() + read.size(), v);
  if (ec != std::errc{} || end != read.data() + read.size()) return std::nullopt;
  return v;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Adds a * b to `acc`, or returns false on overflow. After false `acc` may hold a wrapped sum and
// must not be used.
bool mul_add(std::int64_t a, std::int64_t b, std::int64_t& acc) {
  std::int64_t p = 0;
  if (__builtin_mul_overflow(a, b, &p)) return false;
  return !__builtin_add_overflow(acc, p, &acc);
}

// Days from 1970-01-01 to a civil date, the day allowed past its month.
std::optional<std::int64_t> days_from_civil_loose(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years this far out overflow long before they matter; refuse them.
  constexpr std::int64_t kYearLimit = std::int64_t{1} << 40;
  if (year > kYearLimit || year < -kYearLimit) return std::nullopt;
  // Years are counted from March, so that a leap day falls at the end of its year; January and
  // February belong to the year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted by 399 to round down. This keeps
  // `yoe` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 - 1;
  if (__builtin_add_overflow(doy, day, &doy)) return std::nullopt;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and mp 10. `doy` is 305 plus the day, 306, and the
  // sum here is -306, which gives day 0. A day past its month runs on: 31 February 2019 gives the
  // same count as 3 March.
  std::int64_t days = 365 * yoe + yoe / 4 - yoe / 100 - 719468 + era * 146097;
  if (__builtin_add_overflow(days, doy, &days)) return std::nullopt;
  return days;
}

}  // namespace

Split split_message(std::string_view text) {
  const std::size_t crlf = text.find("\r\n\r\n");
  const std::size_t lflf = text.find("\n\n");
  // The two searches cannot hit the same bytes, since CR LF CR LF has a CR between its LFs.
  if (crlf == std::string_view::npos && lflf == std::string_view::npos) return {text.size(), text.size()};
  if (lflf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lflf)) return {crlf, crlf + 4};
  return {lflf, lflf + 2};
}

HeaderList read_fields(std::string_view section, CrRule rule) {
  HeaderList out;
  std::size_t pos = 0;
  while (pos < section.size()) {
    const std::string_view line = next_line(section, pos, rule);
    // A continuation joins the last field stored, even if a line without a colon was skipped in
    // between. Before the first field there is nothing to extend, so an indented line is read as a
    // field of its own.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      std::string& value = out.back().second;
      value += ' ';
      value += trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    std::string lowered(name);
    for (char& c : lowered) c = ascii_lower(c);
    // The cut is at the first colon, so "Subject: Re: x" keeps "Re: x" as its value. Repeated
    // names stay as separate entries in their written order.
    out.emplace_back(std::move(lowered), std::string(trim(line.substr(colon + 1))));
  }
  return out;
}

std::string decode_encoded_words(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool after_word = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = value.find("=?", pos);
    if (open == std::string_view::npos) {
      out += value.substr(pos);
      return out;
    }
    const std::string_view before = value.substr(pos, open - pos);
    // White space is held back only when a decoded word stands on both sides: "=?utf-8?Q?a?=
    // =?utf-8?Q?b?=" gives "ab". This also removes the space that unfolding put between two words
    // on separate lines.
    if (!(after_word && trim(before).empty())) out += before;
    auto word = encoded_word(value.substr(open + 2));
    if (word) {
      out += word->first;
      pos = open + 2 + word->second;
      after_word = true;
    } else {
      // Scanning resumes right after the failed "=?" rather than after its supposed end, so a
      // valid word further on is still found. Clearing `after_word` keeps the white space before
      // it.
      out += "=?";
      pos = open + 2;
      after_word = false;
    }
  }
}

void decode_fields(HeaderList& fields) {
  for (auto& field : fields) {
    if (field.second.find("=?") != std::string::npos) field.second = decode_encoded_words(field.second);
  }
}

std::optional<MailDate> message_date(const HeaderList& fields) {
  for (const auto& [name, value] : fields) {
    // The first "date" field decides: if it does not parse, later ones are not tried. The
    // comparison is exact and relies on read_fields having lower-cased the names.
    if (name == "date") return parse_date(value, true);
  }
  return std::nullopt;
}

MailMessage parse_message(std::string_view text, std::string id, std::optional<std::string> path) {
  const Split split = split_message(text);
  MailMessage m;
  m.id = std::move(id);
  m.path = std::move(path);
  m.headers = read_fields(text.substr(0, split.header_end), CrRule::BeforeLineFeed);
  // Decoding must follow unfolding, because words on neighbouring lines can be joined only once
  // they share one value.
  decode_fields(m.headers);
  m.body = std::string(text.substr(split.body));
  return m;
}

std::optional<MailDate> parse_date(std::string_view text, bool strict) {
  // Drops the weekday without checking it against the date.
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) text = text.substr(comma + 1);
  std::array<std::string_view, 5> tok{};
  std::size_t n = 0;
  each_word(trim(text), [&](std::string_view w) {
    tok[n++] = w;
    // Stopping at the fifth word keeps `n` inside the array; trailing text such as "(EST)" after
    // the zone is ignored.
    return n < tok.size();
  });
  if (n < 4) return std::nullopt;
  const auto day = signed_decimal(tok[0]);
  if (!day || (strict && (*day < 1 || *day > 31))) return std::nullopt;
  std::int64_t month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // Month names match by exact case, so "jan" gives no date.
    if (tok[1] == kMonths[i]) month = static_cast<std::int64_t>(i) + 1;
  }
  if (month == 0) return std::nullopt;
  const auto year = signed_decimal(tok[2]);
  if (!year || (strict && (*year < 0 || *year > 9999))) return std::nullopt;
  std::array<std::int64_t, 3> hms{0, 0, 0};
  std::size_t parts = 0;
  std::size_t start = 0;
  const std::string_view time = tok[3];
  // Takes "10:00" as well as "10:00:30"; missing seconds stay 0, and the check after the loop
  // refuses an hour alone.
  while (parts < 3) {
    const std::size_t colon = time.find(':', start);
    const std::string_view piece = time.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    const auto v = signed_decimal(piece);
    if (!v) return std::nullopt;
    hms[parts++] = *v;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts < 2) return std::nullopt;
  std::int64_t offset_secs = 0;
  std::int64_t offset_min = 0;
  // A missing zone reads as UTC. `zone` is not empty in either case, since each_word drops empty
  // pieces, so front() is valid.
  const std::string_view zone = n >= 5 ? tok[4] : std::string_view("+0000");
  if (zone.front() == '+' || zone.front() == '-') {
    // signed_decimal would take a second sign, as in "+-500", so the strict reading first demands
    // plain digits.
    const auto hhmm = strict ? [&]() -> std::optional<std::int64_t> {
      const std::string_view digits = zone.substr(1);
      if (digits.empty()) return std::nullopt;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
      }
      return signed_decimal(digits);
    }()
                             : signed_decimal(zone.substr(1));
    if (!hhmm) return std::nullopt;
    // The digits are hours times 100 plus minutes: "-0500" gives 500, then 5 * 60 + 0 = 300, and
    // -300 once the sign is applied.
    offset_min = (*hhmm / 100) * 60 + (*hhmm % 100);
    if (zone.front() == '-') offset_min = -offset_min;
    if (__builtin_mul_overflow(offset_min, 60, &offset_secs)) return std::nullopt;
  }
  // A strict date keeps its offset in minutes as 16 bits; a zone past that
  // reads as no date.
  if (strict && (offset_min < std::numeric_limits<std::int16_t>::min() ||
                 offset_min > std::numeric_limits<std::int16_t>::max())) {
    return std::nullopt;
  }
  const auto days = days_from_civil_loose(*year, month, *day);
  if (!days) return std::nullopt;
  std::int64_t secs = 0;
  // The offset is subtracted to reach UTC. "1 Jan 2019 10:00:00 -0500" is day 17897, so 1546300800
  // + 36000 + 18000 = 1546354800. An overflow at any step gives no date.
  if (!mul_add(*days, 86400, secs) || !mul_add(hms[0], 3600, secs) || !mul_add(hms[1], 60, secs) ||
      !mul_add(hms[2], 1, secs) || !mul_add(offset_secs, -1, secs)) {
    return std::nullopt;
  }
  return MailDate{secs, static_cast<std::int16_t>(offset_min)};
}

std::optional<std::string> sniff_charset(std::string_view bytes) {
  std::size_t end = bytes.find("\n\n");
  if (end == std::string_view::npos) end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) end = bytes.size();
  std::string owned;
  std::string_view section = bytes.substr(0, end);
  // The line reading below works on valid UTF-8. `owned` is declared outside this block because
  // `section` becomes a view into it.
  if (!utf8::valid(section)) {
    owned = source::decode_with(section, encoding::Encoding::Utf8, source::DecodeOrigin::DefaultUtf8).text;
    section = owned;
  }
  // Logical lines are assembled one at a time; only the first Content-Type
  // line is examined.
  std::string logical;
  bool have = false;
  // The outer optional tells whether this was a Content-Type line, the inner one whether it named
  // a charset. A Content-Type without a charset therefore ends the search with none instead of
  // moving on to a later field.
  const auto examine = [&]() -> std::optional<std::optional<std::string>> {
    // The key has 13 characters, so this check keeps the indexing below within the line.
    if (logical.size() <= 12) return std::nullopt;
    static constexpr std::string_view kKey = "content-type:";
    for (std::size_t i = 0; i < kKey.size(); ++i) {
      if (ascii_lower(logical[i]) != kKey[i]) return std::nullopt;
    }
    std::string lowered = logical;
    for (char& c : lowered) c = ascii_lower(c);
    const std::size_t at = lowered.find("charset=");
    if (at == std::string::npos) return std::optional<std::string>{};
    // Lower-casing in ASCII keeps byte offsets, so `at` found in the lowered copy also fits
    // `logical`, and the charset keeps its written case.
    std::string_view v = trim(std::string_view(logical).substr(at + 8));
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    // For `"utf-8"; format=flowed` the leading quote is already gone, and the cut at the next
    // quote leaves utf-8.
    const std::size_t cut = v.find_first_of("; \"");
    if (cut != std::string_view::npos) v = v.substr(0, cut);
    v = trim(v);
    if (v.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(v)};
  };
  std::size_t pos = 0;
  while (pos < section.size()) {
    const std::string_view line = next_line(section, pos, CrRule::BeforeLineFeed);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      logical += ' ';
      logical += trim(line);
      have = true;
      continue;
    }
    // A logical line is complete only when a line that does not continue it arrives, so the
    // previous one is examined here, before it is overwritten.
    if (have) {
      if (auto found = examine()) return *found;
    }
    logical.assign(line);
    have = true;
  }
  // The last logical line has no successor to trigger its check, so it is examined after the loop.
  if (have) {
    if (auto found = examine()) return *found;
  }
  return std::nullopt;
}

}  // namespace vesko::maildir
