// The comma-separated references of the American Mathematical Society, and
// GB/T 7714 references, whose bracketed document type code gives the genus.
#include <algorithm>
#include <array>

#include "bibref/bibref.hpp"
#include "bibref/scan.hpp"
#include "encoding/utf8.hpp"

namespace vesko::bibref {

namespace {

using scan::trim;

// Both views point at string literals, so entries and the genus handed out from them stay valid
// for the whole run.
struct TypeCode {
  std::string_view code, genus;
};
// Sorted by code.
constexpr std::array<TypeCode, 14> kTypeCodes = [] {
  // The array size must match the number of entries. One entry too few would leave an empty code,
  // which sorts first and would make an empty bracket "[]" count as a known type.
  std::array<TypeCode, 14> a = {{{"A", "incollection"},
                                 {"C", "inproceedings"},
                                 {"D", "thesis"},
                                 {"G", "collection"},
                                 {"J", "article"},
                                 {"M", "book"},
                                 {"N", "newspaper"},
                                 {"P", "patent"},
                                 {"R", "report"},
                                 {"S", "standard"},
                                 {"Z", "misc"},
                                 {"EB", "online"},
                                 {"DB", "database"},
                                 {"CP", "software"}}};
  // Sorting at compile time lets the list above stay in any order: "CP", written last, ends up
  // between "C" and "D". The binary search in genus_of_type_code depends on it.
  std::ranges::sort(a, {}, &TypeCode::code);
  return a;
}();

bool is_carrier(std::string_view c) { return c == "OL" || c == "DK" || c == "MT" || c == "CD"; }

// Segments cut at every comma outside parentheses.
std::vector<std::string_view> comma_segments(std::string_view body) {
  // The pieces are views into body and live only as long as it does. An empty piece between two
  // commas is kept, so "a,,b" gives three segments, but an empty last one is dropped.
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == ',' && depth <= 0) {
      out.push_back(trim(body.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string_view last = trim(body.substr(start));
  if (!last.empty()) out.push_back(last);
  return out;
}

// j runs one character ahead and i follows only if that character is not a space, so the cut falls
// on a character boundary in multi-byte text too. Blank input gives an empty view.
std::string_view first_word(std::string_view s) {
  s = scan::trim_start(s);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (scan::is_space(utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(0, i);
}

// Adds "journal" and, when the part ends with a number, "volume".
// Replaces s[from, to) by one space.
void replace_with_space(std::string& s, std::size_t from, std::size_t to) { s.replace(from, to - from, " "); }

// The length test comes first because substr would quietly return a shorter piece, letting "202"
// through.
bool starts_with_four_digits(std::string_view s) { return s.size() >= 4 && scan::all_digits(s.substr(0, 4)); }

}  // namespace

// Accepts one or two letters mixed with periods and hyphens, with an upper-case start and a final
// period. "J.-P." counts two letters and passes; "A.B.C." counts three and fails.
bool is_initials(std::string_view word) {
  if (!word.ends_with('.') || !scan::starts_upper(word)) return false;
  std::size_t letters = 0;
  for (std::size_t i = 0; i < word.size();) {
    const char32_t c = utf8::next(word, i);
    if (scan::is_letter(c)) ++letters;
    else if (c != '-' && c != '.') return false;
  }
  return letters <= 2;
}

// The match is exact and case-sensitive. lower_bound yields the first code not less than the one
// sought, so equality still has to be checked.
std::optional<std::string_view> genus_of_type_code(std::string_view code) {
  auto it = std::ranges::lower_bound(kTypeCodes, code, {}, &TypeCode::code);
  if (it != kTypeCodes.end() && it->code == code) return it->genus;
  return std::nullopt;
}

// Returns nothing unless the text has a year, at least two segments, an author segment that begins
// with initials, and a title that begins with a letter. After these tests the result is an article
// or a book, depending on whether year_segment finds a match.
std::optional<Reference> parse_ams(std::string_view body) {
  if (!find_year(body)) return std::nullopt;
  const std::string_view whole = trim(scan::strip_trailing(trim(body), '.'));
  const std::vector<std::string_view> segs = comma_segments(whole);
  if (segs.size() < 2) return std::nullopt;

  const std::string_view author = segs[0];
  if (!is_initials(first_word(author)) || author.find('(') != std::string_view::npos || utf8::count(author) >= 120)
    return std::nullopt;
  if (!scan::starts_letter(segs[1])) return std::nullopt;

  Reference ref;
  add_field(ref, "author", author);
  add_field(ref, "title", segs[1]);

  std::string rest;
  // Joins what follows the title, so the author and title are not searched for identifiers. A DOI
  // wins; a URL is looked for only when there is none.
  for (std::size_t k = 2; k < segs.size(); ++k) {
    if (k > 2) rest += ", ";
    rest += segs[k];
  }
  if (auto doi = find_doi(rest)) add_field(ref, "doi", *doi);
  else if (auto url = find_url(rest)) add_field(ref, "url", *url);

  if (const auto found = year_segment(std::span(segs).subspan(2))) {
    // year_segment saw the list without author and title, so its index is moved back by those two:
    // a result of 0 means segs[2].
    const std::size_t k = *found + 2;
    const std::string_view s = segs[k];
    ref.genus = "article";
    // The segment found must contain "(", since substr throws when open is npos. The last "(" is
    // taken, so parentheses earlier in the journal name stay with the name.
    const std::size_t open = s.rfind('(');
    if (auto year = find_year(s.substr(open))) add_field(ref, "year", *year);
    add_journal_and_volume(ref, s.substr(0, open));
    for (std::size_t m = k + 1; m < segs.size(); ++m) {
      // Segments after the year are tried as an issue number, then as a bare page range, then as a
      // range behind "pp. "; one that fits none is ignored.
      const std::string_view t = segs[m];
      if (t.size() > 3 && t.starts_with("no. ")) add_field(ref, "number", t.substr(4));
      else if (auto pages = page_range(t)) add_field(ref, "pages", *pages);
      else if (t.starts_with("pp. "))
        if (auto pp = page_range(t.substr(4))) add_field(ref, "pages", *pp);
    }
    return ref;
  }

  ref.genus = "book";
  std::size_t end = segs.size();
  if (end > 2) {
    const std::string_view last = trim(segs[end - 1]);
    // A last segment of exactly four bytes that is a year is taken off the list, so it cannot be
    // mistaken for a publisher or address below.
    if (last.size() == 4)
      if (auto year = find_year(last)) {
        add_field(ref, "year", *year);
        --end;
      }
  }
  std::vector<std::string_view> left;
  for (std::size_t k = 2; k < end; ++k) {
    const std::string_view c = segs[k];
    // The prefix is five bytes long, so "vol. 12" gives volume "12".
    if (c.size() > 4 && (c.starts_with("vol. ") || c.starts_with("Vol. "))) {
      add_field(ref, "volume", c.substr(5));
    } else if (c.size() < 4) {
      if (c.ends_with(" ed")) add_field(ref, "edition", c);
      else left.push_back(c);
    } else if (c.ends_with(" ed.") || c.ends_with(" ed")) {
      add_field(ref, "edition", c);
    } else if (c.starts_with("Lecture Notes") || c.starts_with("Grad. Texts")) {
      add_field(ref, "note", c);
    } else {
      left.push_back(c);
    }
  }
  // What no rule claimed is assigned by its count. In "..., Springer, New York, 1999" the year is
  // already gone and two segments remain: publisher, then address. A third one in front is the
  // series; with none or more than three, nothing is added.
  if (left.size() == 1) {
    add_field(ref, "publisher", left[0]);
  } else if (left.size() == 2) {
    add_field(ref, "publisher", left[0]);
    add_field(ref, "address", left[1]);
  } else if (left.size() == 3) {
    add_field(ref, "series", left[0]);
    add_field(ref, "publisher", left[1]);
    add_field(ref, "address", left[2]);
  }
  // Fallback for a book whose last segment was not a bare year: the whole reference is searched,
  // title included.
  if (!field_value(ref, "year"))
    if (auto year = find_year(whole)) add_field(ref, "year", *year);
  return ref;
}

std::optional<Reference> parse_gb7714(std::string_view body) {
  // The type bracket: the first "[CODE]" or "[CODE/CARRIER]" with a known code and carrier.
  std::size_t open = std::string_view::npos, close = 0;
  std::string_view code, carrier;
  std::optional<std::string_view> genus;
  // Brackets with an unknown code or carrier are skipped, so in "[1] Title[J/OL]" the "1" is
  // passed over and "J/OL" gives code "J" and carrier "OL". A slash with nothing after it does not
  // count as a carrier.
  for (std::size_t from = 0;;) {
    open = body.find('[', from);
    if (open == std::string_view::npos) return std::nullopt;
    close = body.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view type = body.substr(open + 1, close - open - 1);
    const std::size_t slash = type.find('/');
    code = type.substr(0, slash);
    carrier = slash == std::string_view::npos ? std::string_view() : type.substr(slash + 1);
    genus = genus_of_type_code(code);
    if (genus && (slash == std::string_view::npos || is_carrier(carrier))) break;
    from = close + 1;
  }

  const std::string_view head = trim(body.substr(0, open));
  std::string_view author, title = head;
  // The search starts at 1 so that a leading period does not produce an empty author. Without a
  // period and space, a bare period splits only if no space precedes it: "Name.Title" is split,
  // while "Version 2.0 guide" stays a title.
  if (const std::size_t dot = head.find(". ", 1); dot != std::string_view::npos && !head.empty()) {
    author = trim(head.substr(0, dot));
    title = trim(head.substr(dot + 2));
  } else if (const std::size_t d = head.find('.', 1); d != std::string_view::npos && !head.empty() &&
                                                        head.substr(0, d).find(' ') == std::string_view::npos) {
    author = head.substr(0, d);
    title = head.substr(d + 1);
  }
  if (trim(title).empty()) return std::nullopt;

  Reference ref;
  add_field(ref, "author", author);
  add_field(ref, "title", title);
  add_field(ref, "medium", carrier);
  ref.genus = genus;

  // An owned copy, because dates and the link are cut out of it below before the rest is split at
  // commas and colons.
  std::string remainder(trim(scan::strip_leading(trim(body.substr(close + 1)), '.')));

  // "(2020-01-15)": the date of publication; only the first "(" is looked at.
  if (const std::size_t p = remainder.find('('); p != std::string::npos) {
    if (const std::size_t q = remainder.find(')', p + 1); q != std::string::npos) {
      const std::string_view inside = trim(std::string_view(remainder).substr(p + 1, q - p - 1));
      if (starts_with_four_digits(inside)) {
        // The field is added before the replacement, since inside points into remainder. A first
        // parenthesis such as the one in "12(3)" does not start with four digits and stays for the
        // volume and number step.
        add_field(ref, "year", inside.substr(0, 4));
        replace_with_space(remainder, p, q + 1);
      }
    }
  }
  // "[2021-03-01]": the date of access.
  if (const std::size_t p = remainder.find('['); p != std::string::npos) {
    if (const std::size_t q = remainder.find(']', p + 1); q != std::string::npos) {
      const std::string_view inside = trim(std::string_view(remainder).substr(p + 1, q - p - 1));
      if (starts_with_four_digits(inside)) {
        // The access date is kept whole, unlike the publication date above, of which only the year
        // is stored.
        add_field(ref, "urldate", inside);
        replace_with_space(remainder, p, q + 1);
      }
    }
  }
  if (auto url = find_url(remainder)) {
    // Copied because remainder is rebuilt below while the link is still being searched for.
    const std::string link(*url);
    add_field(ref, "url", link);
    std::string kept;
    kept.reserve(remainder.size());
    std::size_t from = 0;
    // Drops each occurrence of the link, so that its colon is not taken for a separator later. The
    // link must not be empty, or from would never advance.
    for (std::size_t at; (at = remainder.find(link, from)) != std::string::npos; from = at + link.size())
      kept.append(remainder, from, at - from);
    kept.append(remainder, from);
    remainder = std::move(kept);
  }
  if (auto doi = find_doi(remainder)) add_field(ref, "doi", *doi);

  // rest and the pieces cut from it are views into normalized, which therefore has to stay in
  // scope to the end.
  const std::string normalized = normalize_text(remainder);
  const std::string_view rest = trim(scan::strip_trailing(trim(normalized), '.'));

  if (code == "J" || code == "N") {
    const std::size_t comma = rest.find(',');
    add_field(ref, "journal", trim(rest.substr(0, comma)));
    // from is the comma in front of the current piece. For "Name, 2020, 12(3): 45-50" the first
    // piece sets the year; the second gives volume "12", number "3" and the text after the colon
    // as pages.
    for (std::size_t from = comma; from != std::string_view::npos && from < rest.size();) {
      const std::size_t next = rest.find(',', from + 1);
      const std::string_view piece = trim(rest.substr(from + 1, next == std::string_view::npos ? next : next - from - 1));
      // Advanced before the continue below; otherwise a year piece would be read again without
      // end.
      from = next;
      if (!field_value(ref, "year") && find_year(piece) && starts_with_four_digits(piece)) {
        add_field(ref, "year", piece.substr(0, 4));
        continue;
      }
      const std::size_t colon = piece.find(':');
      const std::string_view h = trim(piece.substr(0, colon));
      if (const std::size_t paren = h.find('('); paren != std::string_view::npos) {
        add_field(ref, "volume", trim(h.substr(0, paren)));
        add_field(ref, "number", trim(scan::strip_trailing(h.substr(paren + 1), ')')));
      } else if (scan::all_digits(h)) {
        add_field(ref, "volume", h);
      }
      if (colon != std::string_view::npos)
        if (auto pages = page_range(trim(piece.substr(colon + 1)))) add_field(ref, "pages", *pages);
    }
  } else {
    std::string_view publication = rest, date;
    // The date is split off at the last comma, and before any colon is looked at. "City: Press,
    // 2020: 12-15" becomes "City: Press" and "2020: 12-15", so the page colon cannot be mistaken
    // for the one between address and publisher.
    if (const std::size_t comma = rest.rfind(','); comma != std::string_view::npos && find_year(rest.substr(comma + 1))) {
      publication = trim(rest.substr(0, comma));
      date = trim(rest.substr(comma + 1));
    }
    if (const std::size_t colon = publication.find(':'); colon != std::string_view::npos) {
      add_field(ref, "address", trim(publication.substr(0, colon)));
      add_field(ref, "publisher", trim(publication.substr(colon + 1)));
    } else if (!publication.empty() && !date.empty()) {
      add_field(ref, "publisher", publication);
    }
    const std::size_t colon = date.find(':');
    if (auto year = find_year(date.substr(0, colon))) add_field(ref, "year", *year);
    if (colon != std::string_view::npos)
      if (auto pages = page_range(date.substr(colon + 1))) add_field(ref, "pages", *pages);
  }

  // The last resort searches the complete body, including the title and the bracketed dates.
  if (!field_value(ref, "year"))
    if (auto year = find_year(body)) add_field(ref, "year", *year);
  return ref;
}

}  // namespace vesko::bibref
