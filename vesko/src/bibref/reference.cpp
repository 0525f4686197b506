// The reference entry point, the field vocabulary and the recognisers that
// every standard shares.
#include <algorithm>
#include <array>

#include "bibref/bibref.hpp"
#include "bibref/scan.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::bibref {

namespace {

// Pairs a field name used inside the readers with the name written out by canonical_fields. Both
// views point at string literals, so they can be handed out and stay valid for the whole run.
struct FieldName {
  std::string_view name, latin;
};

// Sorted by field name, so a name is found by binary search.
constexpr std::array<FieldName, 19> kFields = {{
    {"address", "locus"},
    {"author", "auctor"},
    {"booktitle", "titulus-libri"},
    {"doi", "doi"},
    {"edition", "editio"},
    {"institution", "institutum"},
    {"isbn", "isbn"},
    {"journal", "ephemeris"},
    {"medium", "modus"},
    {"note", "nota"},
    {"number", "numerus"},
    {"pages", "paginae"},
    {"publisher", "officina"},
    {"series", "series"},
    {"title", "titulus"},
    {"url", "url"},
    {"urldate", "urldate"},
    {"volume", "volumen"},
    {"year", "annus"},
}};
// A new entry must go in at its sorted place. One out of order would make the binary search in
// canonical_field_name miss names, so the order is checked at compile time.
static_assert(std::ranges::is_sorted(kFields, {}, &FieldName::name));

// A year candidate: a run of exactly four ASCII digits from 1500 to 2099.
bool is_year_run(std::string_view run) {
  // The caller passes digits only, as each_year does; the arithmetic below does not check the
  // characters again.
  if (run.size() != 4) return false;
  const int v = (run[0] - '0') * 1000 + (run[1] - '0') * 100 + (run[2] - '0') * 10 + (run[3] - '0');
  return v >= 1500 && v <= 2099;
}

// Calls f on each year candidate in text order; stops when f returns false.
template <class F>
void each_year(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!scan::is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && scan::is_digit(text[j])) ++j;
    const std::string_view run = text.substr(i, j - i);
    if (is_year_run(run) && !f(run)) return;
    // The whole digit run is skipped, not just four digits of it, so "120201" gives no year
    // instead of yielding 1202 or 2020 from its middle.
    i = j;
  }
}

bool ascii_contains_doi(std::string_view s) {
  // Written as i + 3 <= size because the unsigned size() - 3 would wrap around for a text shorter
  // than three bytes.
  for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(s[i]) == 'd' && low(s[i + 1]) == 'o' && low(s[i + 2]) == 'i') return true;
  }
  return false;
}

// The run from s's start up to the first white space or one of the stop bytes.
std::string_view take_run(std::string_view s, std::string_view stops) {
  // The stop bytes must be ASCII, since only bytes below 0x80 are compared with them. Other
  // characters are decoded whole, so that a wide space such as U+3000 also ends the run and no
  // character is cut in half.
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (scan::is_space(b) || stops.find(static_cast<char>(b)) != std::string_view::npos) break;
      ++i;
      continue;
    }
    std::size_t j = i;
    if (scan::is_space(utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(0, i);
}

std::string_view strip_trailing_any(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns the first match as a view into the reference, so it is valid only while that field lives
// unchanged. A missing field gives nothing.
std::optional<std::string_view> field_value(const Reference& reference, std::string_view name) {
  for (const auto& [n, v] : reference.fields)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::string_view canonical_field_name(std::string_view name) {
  // lower_bound gives the first entry not less than name, which may be a different one, hence the
  // equality test. A name outside the table falls back to "nota", the same result as for "note".
  auto it = std::ranges::lower_bound(kFields, name, {}, &FieldName::name);
  if (it != kFields.end() && it->name == name) return it->latin;
  return "nota";
}

// Keeps the field order. Several fields can come out under "nota", so the result is a list of
// pairs and not a map. The values are copies, while the names refer to static text.
std::vector<std::pair<std::string_view, std::string>> canonical_fields(const Reference& reference) {
  std::vector<std::pair<std::string_view, std::string>> out;
  out.reserve(reference.fields.size());
  for (const auto& [n, v] : reference.fields) out.emplace_back(canonical_field_name(n), v);
  return out;
}

const std::unordered_map<std::string_view, std::string_view>& latin_field_map() {
  // Built once, on the first call, and shared from then on. The Latin names in the table must stay
  // distinct, because emplace would silently drop a second entry with the same key.
  static const auto map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    m.reserve(kFields.size());
    for (const FieldName& f : kFields) m.emplace(f.latin, f.name);
    return m;
  }();
  return map;
}

void add_field(Reference& reference, std::string_view name, std::string_view value) {
  // Trimmed twice because removing the punctuation can expose more space: "Springer ;," becomes
  // "Springer " and then "Springer". An empty result adds no field.
  value = scan::trim(strip_trailing_any(scan::trim(value), ";,"));
  if (value.empty()) return;
  // The first value stored under a name wins, so the order in which a reader calls add_field
  // decides between competing values.
  for (const auto& f : reference.fields)
    if (f.first == name) return;
  reference.fields.emplace_back(name, std::string(value));
}

// Splits off a last word made of digits as the volume. "Nature 521" gives journal "Nature" and
// volume "521", "521" alone gives only a volume, and "Nature 12A" stays whole as the journal.
void add_journal_and_volume(Reference& ref, std::string_view part) {
  part = scan::trim(part);
  const std::size_t space = part.rfind(' ');
  const std::string_view word = space == std::string_view::npos ? part : part.substr(space + 1);
  if (scan::all_digits(word)) {
    if (space != std::string_view::npos) add_field(ref, "journal", part.substr(0, space));
    add_field(ref, "volume", word);
  } else {
    add_field(ref, "journal", part);
  }
}

// Brings text to the form the recognisers expect: white space runs become one space, full-width
// and CJK punctuation becomes ASCII, and the dashes U+2012, U+2014 and U+2015 become U+2013.
std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  // Characters that stay as they are are copied in runs, not one by one.
  std::size_t run = 0;
  std::size_t i = 0;
  // Copies the pending run up to end, with one space before it if white space came earlier. An
  // empty run leaves in_space set, which is how "a \t b" ends up as "a b". While out is empty the
  // space is dropped, so none leads the result.
  auto flush = [&](std::size_t end) {
    if (end > run) {
      if (in_space && !out.empty()) out.push_back(' ');
      in_space = false;
      out.append(text, run, end - run);
    }
  };
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b != ' ' && (b < 0x09 || b > 0x0D)) {
        ++i;
        continue;
      }
      flush(i);
      in_space = true;
      run = ++i;
      continue;
    }
    const std::size_t at = i;
    // Must be asked before next moves i. Malformed bytes may not stay in a copied run; they are
    // written again from the decoded character instead.
    const bool well_formed = utf8::sequence_length(text, i) > 0;
    const char32_t c = utf8::next(text, i);
    char replacement = 0;
    switch (c) {
      case 0x3002: case 0xFF0E: replacement = '.'; break;
      case 0x3010: case 0xFF3B: replacement = '['; break;
      case 0x3011: case 0xFF3D: replacement = ']'; break;
      case 0xFF08: replacement = '('; break;
      case 0xFF09: replacement = ')'; break;
      case 0xFF0C: replacement = ','; break;
      case 0xFF1A: replacement = ':'; break;
      case 0xFF1B: replacement = ';'; break;
      default: break;
    }
    // U+2013 is left out because it is already the target form and can be copied with its run.
    const bool dash = c >= 0x2012 && c <= 0x2015 && c != 0x2013;
    if (well_formed && replacement == 0 && !dash && !scan::is_space(c)) continue;
    // Flush first, then move run: the text before this character has to be written while run still
    // marks its start.
    flush(at);
    run = i;
    if (scan::is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    if (replacement != 0) out.push_back(replacement);
    else utf8::append(out, dash ? char32_t{0x2013} : c);
  }
  flush(text.size());
  // Trailing white space leaves a single space here, which parse_reference trims off afterwards.
  if (in_space && !out.empty()) out.push_back(' ');
  return out;
}

// Finds the first segment that holds an opening parenthesis, ends with a closing one and contains
// a year, such as "Oxford (2015)". The index counts from 0.
std::optional<std::size_t> year_segment(std::span<const std::string_view> segments) {
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const std::string_view s = segments[k];
    if (s.find('(') != std::string_view::npos && s.ends_with(')') && find_year(s)) return k;
  }
  return std::nullopt;
}

bool has_non_numeric(std::string_view text) {
  return text.find_first_not_of(" 0123456789") != std::string_view::npos;
}

std::optional<std::string_view> find_year(std::string_view text) {
  // The callback keeps overwriting and returns true, so the last year stands: "1999, repr. 2015"
  // gives "2015". The result is a view into text.
  std::optional<std::string_view> last;
  each_year(text, [&](std::string_view run) {
    last = run;
    return true;
  });
  return last;
}

std::optional<std::string_view> find_first_year(std::string_view text) {
  std::optional<std::string_view> first;
  each_year(text, [&](std::string_view run) {
    first = run;
    // Returning false ends the scan at the first year.
    return false;
  });
  return first;
}

std::optional<std::string_view> find_doi(std::string_view text) {
  const std::size_t at = text.find("10.");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = text.substr(0, at);
  // A bare "10." is not enough, as in "Section 10.2". Either "doi" in any ASCII case stands
  // somewhere before it, or a slash comes directly before it, as in a link. "DOI: 10.1000/182."
  // gives "10.1000/182".
  if (!ascii_contains_doi(prefix) && (prefix.empty() || prefix.back() != '/')) return std::nullopt;
  return strip_trailing_any(take_run(text.substr(at), "()"), ";,.");
}

std::optional<std::string_view> find_url(std::string_view text) {
  std::size_t at = text.find("http://");
  if (at == std::string_view::npos) at = text.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view token = take_run(text.substr(at), "[]");
  // Parentheses are counted so that a balanced pair within the link survives: in a link ending
  // "b_(c))" there is one opening and two closing, so just the last one is dropped.
  std::size_t open = 0, close = 0;
  for (char c : token) {
    if (c == '(') ++open;
    else if (c == ')') ++close;
  }
  // A closing parenthesis that the link does not open belongs to the text around it.
  while (!token.empty() && token.back() == ')' && close > open) {
    token.remove_suffix(1);
    --close;
  }
  return strip_trailing_any(token, ";,.");
}

// Accepts only digits, hyphens and en dashes after trimming, beginning with a digit. "123-130."
// gives the same range with an en dash and no full stop; one other character, as in "12a", rejects
// the whole text.
std::optional<std::string> page_range(std::string_view text) {
  const std::string_view t = scan::strip_trailing(scan::trim(text), '.');
  if (t.empty() || !scan::is_digit(t.front())) return std::nullopt;
  constexpr std::string_view kEnDash = "\u2013";
  std::string out;
  // A hyphen grows from one byte to three, so the 8 spare bytes cover four of them without a new
  // allocation.
  out.reserve(t.size() + 8);
  std::size_t i = 0;
  while (i < t.size()) {
    if (scan::is_digit(t[i])) {
      out.push_back(t[i++]);
    } else if (t[i] == '-') {
      out += kEnDash;
      ++i;
    } else if (t.substr(i).starts_with(kEnDash)) {
      out += kEnDash;
      i += kEnDash.size();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// There are three outcomes: an error text for an unknown standard, an empty optional when the text
// does not read as a reference, or the reference with its label. The standard is checked before
// any work on the text.
std::expected<std::optional<Reference>, std::string> parse_reference(std::string_view standard,
                                                                     std::string_view text) {
  std::optional<Reference> (*rules)(std::string_view) = nullptr;
  if (standard == "gost") rules = parse_gost;
  else if (standard == "gb7714") rules = parse_gb7714;
  else if (standard == "cmos") rules = parse_cmos;
  else if (standard == "ams") rules = parse_ams;
  if (rules == nullptr) {
    std::string message = "bibref: unknown standard ";
    debug_quote_to(message, standard);
    message += " \u2014 this build reads ";
    // The names listed come from kStandards, not from the chain above, so a new standard has to be
    // added in both places.
    for (std::size_t i = 0; i < std::size(kStandards); ++i) {
      if (i > 0) message += ", ";
      message += kStandards[i];
    }
    return std::unexpected(std::move(message));
  }

  // t and body are views into this string, so it must stay alive and unchanged until the rules
  // have run.
  const std::string normalized = normalize_text(text);
  const std::string_view t = scan::trim(normalized);

  // The label: "[12]" before the reference, or "12." / "12)" when what
  // follows does not start with a digit (so "2020. Title" keeps its year).
  std::optional<std::string> label;
  std::string_view body = t;
  std::size_t digits = 0;
  if (t.starts_with('[')) {
    while (1 + digits < t.size() && scan::is_digit(t[1 + digits])) ++digits;
    // For "[12] Smith", digits is 2 and t[3] is the bracket, so the label is "12" and the body
    // starts from offset 4. Without a closing bracket the text stays whole.
    if (digits > 0 && 1 + digits < t.size() && t[1 + digits] == ']') {
      label = std::string(t.substr(1, digits));
      body = scan::trim_start(t.substr(2 + digits));
    }
  } else {
    while (digits < t.size() && scan::is_digit(t[digits])) ++digits;
    // The limit of three digits is what keeps a leading "2020." in the body. "12.5 Title" keeps
    // its number too, because a digit follows the dot.
    if (digits >= 1 && digits <= 3 && digits < t.size() && (t[digits] == ')' || t[digits] == '.')) {
      const std::string_view rest = scan::trim_start(t.substr(digits + 1));
      if (!rest.empty() && !scan::is_digit(rest.front())) {
        label = std::string(t.substr(0, digits));
        body = rest;
      }
    }
  }
  body = scan::trim(body);

  // Fewer than four letters, as in "12-15 pp", is too little to be a reference. Counting stops at
  // the fourth, so a long text is not decoded to its end.
  std::size_t letters = 0;
  for (std::size_t i = 0; i < body.size() && letters < 4;) {
    if (scan::is_letter(utf8::next(body, i))) ++letters;
  }
  if (letters < 4) return std::optional<Reference>();

  std::optional<Reference> reference = rules(body);
  if (reference) reference->label = std::move(label);
  return reference;
}

}  // namespace vesko::bibref
