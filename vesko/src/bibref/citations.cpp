// Citations in running text: numbered groups "[3, 5-7]" and author-year
// groups "(Smith 2001, p. 45)", and the link from an author-year citation to
// the reference it names.
#include <algorithm>
#include <cstdint>

#include "bibref/bibref.hpp"
#include "bibref/scan.hpp"
#include "encoding/utf8.hpp"

namespace vesko::bibref {

namespace {

using scan::trim;

// A range spans at most this many steps, so no group expands into a long key list.
constexpr std::uint64_t kMaxRangeSteps = 49;

// An unsigned 32-bit decimal number, a leading "+" allowed.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!scan::is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Appends the keys of a range item ("5-7", "3–5"); false when it is no range.
bool range_keys(std::string_view item, std::vector<std::string>& keys) {
  constexpr std::string_view kEnDash = "\u2013";
  const std::size_t hyphen = item.find('-');
  const std::size_t en = item.find(kEnDash);
  std::size_t at, width;
  if (hyphen == std::string_view::npos && en == std::string_view::npos) return false;
  if (en == std::string_view::npos || (hyphen != std::string_view::npos && hyphen < en)) {
    at = hyphen;
    width = 1;
  } else {
    at = en;
    width = kEnDash.size();
  }
  const auto first = parse_u32(item.substr(0, at));
  const auto last = parse_u32(item.substr(at + width));
  if (!first || !last || *last < *first || *last - *first > kMaxRangeSteps) return false;
  for (std::uint64_t n = *first; n <= *last; ++n) keys.push_back(std::to_string(n));
  return true;
}

void numeric_group(std::string_view group, std::size_t start, std::size_t end, std::vector<Citation>& out) {
  std::vector<std::string> keys;
  std::optional<std::string> locator;
  std::size_t from = 0;
  while (from <= group.size()) {
    const std::size_t cut = std::min(group.find_first_of(";,", from), group.size());
    const std::string_view item = trim(group.substr(from, cut - from));
    from = cut + 1;
    if (item.empty()) continue;
    if (scan::all_digits(item)) {
      keys.emplace_back(item);
      continue;
    }
    if (range_keys(item, keys)) continue;
    if (keys.empty()) return;
    locator = std::string(item);
  }
  for (std::string& key : keys) out.push_back(Citation{Numeric{std::move(key)}, locator, start, end});
}

void author_year_group(std::string_view group, std::size_t start, std::size_t end, std::vector<Citation>& out) {
  std::size_t i = 0;
  for (;;) {
    while (i < group.size() && !scan::is_digit(group[i])) ++i;
    if (i == group.size() || group.size() - i < 4) return;
    std::size_t run = i;
    while (run < i + 4 && scan::is_digit(group[run])) ++run;
    if (run == i + 4) break;
    i = run;  // a run shorter than four digits
  }
  const std::string_view digits = group.substr(i, 4);
  int year = 0;
  for (char d : digits) year = year * 10 + (d - '0');
  if (year < 1500 || year > 2099) return;

  std::string_view author = trim(group.substr(0, i));
  while (!author.empty() && (author.back() == ',' || author.back() == ' ')) author.remove_suffix(1);
  author = trim(author);
  if (author.empty() || !scan::starts_letter(author)) return;
  for (char c : author)
    if (scan::is_digit(c)) return;

  std::optional<std::string> locator;
  const std::string_view tail = trim(group.substr(i + 4));
  if (tail.starts_with(',') || tail.starts_with(':')) {
    const std::string_view l = trim(tail.substr(1));
    if (!l.empty()) locator = std::string(l);
  }
  out.push_back(Citation{AuthorYear{std::string(author), std::string(digits)}, std::move(locator), start, end});
}

}  // namespace

std::vector<Citation> find_citations(std::string_view text) {
  std::vector<Citation> out;
  // The first closer at or after the scan position, per kind; found again only
  // once the scan has passed it, so the whole scan stays linear.
  std::size_t next_paren = 0, next_bracket = 0;
  bool paren_known = false, bracket_known = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '(' && c != '[') {
      ++i;
      continue;
    }
    const bool paren = c == '(';
    std::size_t& closer = paren ? next_paren : next_bracket;
    bool& known = paren ? paren_known : bracket_known;
    if (!known || (closer != std::string_view::npos && closer <= i)) {
      closer = text.find(paren ? ')' : ']', i + 1);
      known = true;
    }
    if (closer == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::size_t close = closer;
    const std::string_view group = trim(text.substr(i + 1, close - i - 1));
    if (paren) author_year_group(group, i, close + 1, out);
    else if (!group.empty() && scan::is_digit(group.front())) numeric_group(group, i, close + 1, out);
    i = close + 1;
  }
  return out;
}

std::optional<std::string> resolve_citation(std::string_view author, std::string_view year,
                                            std::span<const BibliographyEntry> entries) {
  std::string_view name = author.substr(0, std::min(author.find_first_of(", "), author.size()));
  constexpr std::string_view kEtAl = "\u7B49";
  while (name.ends_with(kEtAl)) name.remove_suffix(kEtAl.size());
  const std::string key = scan::lower(name);
  for (const BibliographyEntry& e : entries) {
    if (!e.year || *e.year != year || !e.author) continue;
    if (scan::lower(*e.author).starts_with(key)) return e.key;
  }
  return std::nullopt;
}

}  // namespace vesko::bibref
