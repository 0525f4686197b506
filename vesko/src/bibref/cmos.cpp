// References in the Chicago Manual of Style, its notes-and-bibliography form
// and its author-date form (the year after the author): sentences cut at
// periods and closing quotation marks, then author, year, title and the
// publication details read sentence by sentence.
#include <algorithm>
#include <array>

#include "bibref/bibref.hpp"
#include "bibref/scan.hpp"
#include "encoding/utf8.hpp"

namespace vesko::bibref {

namespace {

using scan::trim;

constexpr std::string_view kOpenQuote = "\u201C";
constexpr std::string_view kCloseQuote = "\u201D";

// Words whose period does not end a sentence (lower-cased); sorted by bytes.
constexpr std::array<std::string_view, 16> kCmosAbbreviations = [] {
  std::array<std::string_view, 16> a = {"no",  "ed",  "jr",  "st",  "mr",   "dr",   "pp",   "ch",
                                        "vol", "eds", "rev", "mrs", "sec", "comp", "chap", "trans"};
  std::ranges::sort(a);
  return a;
}();

bool closes_abbreviation(std::string_view segment) {
  const std::string_view word = scan::last_word(trim(scan::strip_trailing(segment, '.')));
  if (utf8::count(word) == 1) return true;
  if (word.size() > 5) return false;
  char low[5];
  for (std::size_t i = 0; i < word.size(); ++i)
    low[i] = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
  return std::ranges::binary_search(kCmosAbbreviations, std::string_view(low, word.size()));
}

// Sentences are slices of the body: each runs from where the last one ended
// (past the space consumed with its cut) to its period or quotation mark.
std::vector<std::string_view> segments_of(std::string_view body) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false;
  int depth = 0;
  std::size_t closing_run = 0;  // bytes of closing quotation marks ending the segment
  auto finish = [&](std::size_t end, std::size_t next) {
    const std::string_view t = trim(body.substr(start, end - start));
    if (!t.empty()) out.push_back(t);
    start = next;
    closing_run = 0;
  };
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t at = i;
    const unsigned char b = static_cast<unsigned char>(body[i]);
    const char32_t c = b < 0x80 ? (++i, char32_t{b}) : utf8::next(body, i);
    bool ended_quote = false;
    switch (c) {
      case '"': ended_quote = quoted; quoted = !quoted; break;
      case 0x201C: quoted = true; break;
      case 0x201D: ended_quote = quoted; quoted = false; break;
      case '(': ++depth; break;
      case ')': --depth; break;
      default: break;
    }
    if (c == '"' || c == 0x201D) closing_run += i - at;
    else closing_run = 0;

    const bool space_next = i < body.size() && body[i] == ' ';
    if (ended_quote && space_next) {
      const std::size_t before = i - closing_run;
      if (before > start && body[before - 1] == '.') {
        finish(i, i + 1);
        ++i;  // the space
        continue;
      }
    }
    if (c == '.' && !quoted && depth <= 0 && space_next && !closes_abbreviation(body.substr(start, i - start))) {
      finish(i, i + 1);
      ++i;
    }
  }
  finish(body.size(), body.size());
  return out;
}

std::string_view strip_quotes(std::string_view s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    for (std::string_view q : {std::string_view("\""), kOpenQuote, kCloseQuote}) {
      if (s.starts_with(q)) s.remove_prefix(q.size()), changed = true;
      if (s.ends_with(q)) s.remove_suffix(q.size()), changed = true;
    }
  }
  return s;
}

std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    const bool space = scan::is_space(utf8::next(s, i));
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// "J." or "Yu.": a word ending in "." with at most two letters.
bool is_short_initial(std::string_view word) {
  if (!word.ends_with('.')) return false;
  std::size_t letters = 0;
  for (std::size_t i = 0; i < word.size();)
    if (scan::is_letter(utf8::next(word, i))) ++letters;
  return letters <= 2;
}

std::optional<std::string_view> author_of(std::string_view seg0, std::size_t segments) {
  if (const std::size_t comma = seg0.find(", "); comma != std::string_view::npos) {
    const std::string_view surname = seg0.substr(0, comma);
    const std::string_view given = seg0.substr(comma + 2);
    const std::size_t words = word_count(surname);
    if (words >= 1 && words <= 3 && scan::starts_upper(seg0) && seg0.find('"') == std::string_view::npos &&
        !is_short_initial(scan::last_word(trim(surname))) && scan::starts_upper(given) &&
        utf8::count(seg0) < 120)
      return scan::strip_trailing(seg0, '.');
    return std::nullopt;
  }
  if (segments < 3) return std::nullopt;
  const std::string_view name = scan::strip_trailing(seg0, '.');
  if (name.find_first_of(" \",") != std::string_view::npos || name.find(kOpenQuote) != std::string_view::npos)
    return std::nullopt;
  if (!scan::starts_upper(name) || utf8::count(name) > 30) return std::nullopt;
  return name;
}

// The year of a publication's imprint, "Place: Publisher, Year", that ends it.
std::optional<std::string_view> imprint_year(std::string_view s) {
  const std::size_t colon = s.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view publisher = scan::strip_trailing(s.substr(colon + 2), '.');
  const auto year = find_year(publisher);
  if (!year || year->data() + year->size() != publisher.data() + publisher.size()) return std::nullopt;
  return year;
}

// "Place: Publisher, Year" of a book, or "Place: Publisher" when the year
// came before the title; true when it matched.
bool add_imprint(Reference& ref, std::string_view s, bool dated) {
  const std::size_t colon = s.find(": ");
  if (colon == std::string_view::npos) return false;
  const std::string_view place = s.substr(0, colon);
  const std::string_view publisher = scan::strip_trailing(s.substr(colon + 2), '.');
  const auto year = imprint_year(s);
  if (!year && !dated) return false;
  add_field(ref, "address", place);
  if (!year) {
    add_field(ref, "publisher", publisher);
    return true;
  }
  add_field(ref, "publisher", scan::strip_trailing(trim(publisher.substr(0, publisher.size() - 4)), ','));
  add_field(ref, "year", *year);
  return true;
}

// The author-date form: a year alone ("2020.", "2020a.") between the author
// and the title. A year that a book's imprint follows is that book's title
// ("Orwell, George. 1984. London: Secker, 1949.").
std::optional<std::string_view> date_before_title(const std::vector<std::string_view>& segments) {
  if (segments.size() < 3) return std::nullopt;
  const std::string_view s = trim(scan::strip_trailing(segments[1], '.'));
  if (s.size() != 4 && !(s.size() == 5 && s[4] >= 'a' && s[4] <= 'z')) return std::nullopt;
  const auto year = find_year(s.substr(0, 4));
  if (!year) return std::nullopt;
  if (imprint_year(trim(scan::strip_trailing(segments[2], '.')))) return std::nullopt;
  return year;
}

}  // namespace

std::optional<Reference> parse_cmos(std::string_view body) {
  if (!find_year(body)) return std::nullopt;
  const std::vector<std::string_view> segments = segments_of(body);
  if (segments.empty()) return std::nullopt;

  Reference ref;
  const std::optional<std::string_view> author = author_of(trim(segments[0]), segments.size());
  if (author) add_field(ref, "author", *author);
  std::size_t title_at = author ? 1 : 0;
  const std::optional<std::string_view> dated = author ? date_before_title(segments) : std::nullopt;
  if (dated) {
    add_field(ref, "year", *dated);
    ++title_at;
  }
  if (title_at >= segments.size()) return std::nullopt;
  const std::string_view title_segment = trim(segments[title_at]);
  const bool quoted = title_segment.starts_with('"') || title_segment.starts_with(kOpenQuote);
  const std::string_view title = trim(scan::strip_trailing(strip_quotes(title_segment), '.'));
  if (title.empty() || (!quoted && !author)) return std::nullopt;
  add_field(ref, "title", title);

  std::string rest;
  for (std::size_t k = title_at + 1; k < segments.size(); ++k) {
    if (k > title_at + 1) rest.push_back(' ');
    rest += segments[k];
  }
  if (auto doi = find_doi(rest)) add_field(ref, "doi", *doi);
  else if (auto url = find_url(rest)) add_field(ref, "url", *url);

  const bool has_next = title_at + 1 < segments.size();
  const std::string_view next = has_next ? std::string_view(segments[title_at + 1]) : std::string_view();

  if (quoted && next.starts_with("In ")) {
    ref.genus = "incollection";
    const std::string_view book = next.substr(3);
    add_field(ref, "booktitle", book.substr(0, book.find(',')));
    const std::size_t last_comma = book.rfind(',');
    const std::string_view last_piece = last_comma == std::string_view::npos ? book : book.substr(last_comma + 1);
    if (auto pages = page_range(scan::strip_trailing(trim(last_piece), '.'))) add_field(ref, "pages", *pages);
    if (auto year = find_year(rest)) add_field(ref, "year", *year);
    // The book's imprint follows the page range, as in a book.
    for (std::size_t k = title_at + 2; k < segments.size(); ++k)
      if (add_imprint(ref, trim(scan::strip_trailing(segments[k], '.')), dated.has_value())) break;
    return ref;
  }

  if (quoted) {
    ref.genus = "article";
    const std::size_t open = next.find('(');
    const std::size_t close = open == std::string_view::npos ? open : next.find(')', open + 1);
    if (close != std::string_view::npos) {
      // After a year before the title the parentheses hold the issue:
      // "Journal 12 (3): 45–67".
      const std::string_view inside = trim(next.substr(open + 1, close - open - 1));
      const auto year = find_year(inside);
      if (year) add_field(ref, "year", *year);
      const std::string_view after = trim(scan::strip_leading(trim(next.substr(close + 1)), ':'));
      const std::string_view first_piece = after.substr(0, after.find_first_of(". "));
      if (auto pages = page_range(first_piece)) add_field(ref, "pages", *pages);
      const std::string_view before = trim(next.substr(0, open));
      const std::size_t no = before.find(", no. ");
      add_journal_and_volume(ref, before.substr(0, no));
      if (no != std::string_view::npos) add_field(ref, "number", before.substr(no + 6));
      else if (dated && !year) add_field(ref, "number", inside);
    } else if (!next.empty()) {
      add_field(ref, "journal", next.substr(0, next.find(',')));
      if (auto year = find_year(rest)) add_field(ref, "year", *year);
    }
    return ref;
  }

  ref.genus = "book";
  for (std::size_t k = title_at + 1; k < segments.size(); ++k) {
    std::string_view s = trim(scan::strip_trailing(segments[k], '.'));
    if (s.size() > 4 && s.starts_with("Vol. ")) {
      const std::string_view v = s.substr(5);
      const std::size_t stop = v.find(". ");
      add_field(ref, "volume", v.substr(0, stop));
      if (stop == std::string_view::npos) continue;
      s = trim(v.substr(stop + 2));
      if (s.empty()) continue;
    }
    if (s.ends_with(" ed") || (s.size() > 7 && s.ends_with(" edition"))) {
      add_field(ref, "edition", s);
      continue;
    }
    add_imprint(ref, s, dated.has_value());
  }
  if (!field_value(ref, "year"))
    if (auto year = find_year(rest)) add_field(ref, "year", *year);
  return ref;
}

}  // namespace vesko::bibref
