#pragma once
// Reading bibliographic references written as free text under one of four
// citation standards ("gost", "gb7714", "cmos", "ams"), and finding the
// citations of a running text. Every routine is a pure function of its
// arguments; none records diagnostics: an unknown standard comes back as an
// error message for the caller to report.
//
// The module `bibref/` holds this reading, one file per standard, with the
// shared scanners in `scan.hpp`. It may call `encoding/`.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vesko::bibref {

// One reference: fields in the order the standard's rules added them, each
// name at most once. Names are constants of static storage (the field
// vocabulary below); values are owned and never empty.
struct Reference {
  std::vector<std::pair<std::string_view, std::string>> fields;
  std::optional<std::string> label;      // digits only
  std::optional<std::string_view> genus;  // "article", "book", ...
};

// The standards, in the order every message lists them.
inline constexpr std::string_view kStandards[] = {"gost", "gb7714", "cmos", "ams"};

// Error: the message naming the given standard and the four accepted ones.
// Nothing: the text is not a reference of that standard.
std::expected<std::optional<Reference>, std::string> parse_reference(std::string_view standard,
                                                                     std::string_view text);

std::optional<std::string_view> field_value(const Reference& reference, std::string_view name);

// (Latin name, value) pairs in field order.
std::vector<std::pair<std::string_view, std::string>> canonical_fields(const Reference& reference);

// The Latin name of a field; "nota" for a name outside the vocabulary.
std::string_view canonical_field_name(std::string_view name);

// Latin name -> field name, the 19 rows of the vocabulary.
const std::unordered_map<std::string_view, std::string_view>& latin_field_map();

// Appends (name, value) after trimming the value of white space and of the
// ";" and "," that end it; an empty value or an existing name is ignored.
// `name` must have static storage (a vocabulary constant).
void add_field(Reference& reference, std::string_view name, std::string_view value);
// "Journal 12": the journal and, when the last word is all digits, the volume.
void add_journal_and_volume(Reference& reference, std::string_view part);

// Recognisers shared by the standards. Results that are slices of the
// argument are views into it.
std::string normalize_text(std::string_view text);
std::optional<std::string_view> find_year(std::string_view text);        // the last year 1500-2099
std::optional<std::string_view> find_first_year(std::string_view text);  // the first
// The first segment holding "(", ending in ")" and holding a year.
std::optional<std::size_t> year_segment(std::span<const std::string_view> segments);
// A character other than a space or an ASCII digit; false for the empty text.
bool has_non_numeric(std::string_view text);
std::optional<std::string_view> find_doi(std::string_view text);
std::optional<std::string_view> find_url(std::string_view text);
std::optional<std::string> page_range(std::string_view text);  // "12-15" -> "12–15"

// The four standards, each over a normalised body without its label; the
// label of the result is always none.
std::optional<Reference> parse_gost(std::string_view body);
std::optional<Reference> parse_cmos(std::string_view body);
std::optional<Reference> parse_ams(std::string_view body);
std::optional<Reference> parse_gb7714(std::string_view body);

// The author heading that opens a GOST description: (name, rest).
std::optional<std::pair<std::string, std::string_view>> name_head(std::string_view text);
// "И.", "Yu." (an initial of a GOST heading); not "И.И." or "и.".
bool is_initial_word(std::string_view word);
// "J.", "J.-P.", "Yu." (the initial of an AMS author); not "Jr" or "j.".
bool is_initials(std::string_view word);
// The genus of a GB/T 7714 document type code ("J" -> "article").
std::optional<std::string_view> genus_of_type_code(std::string_view code);

// In-text citations.
struct Numeric {
  std::string key;  // digits as written
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct AuthorYear {
  std::string author;
  std::string year;  // four digits
  friend bool operator==(const AuthorYear&, const AuthorYear&) = default;
};
struct Citation {
  std::variant<Numeric, AuthorYear> item;
  std::optional<std::string> locator;
  std::size_t start = 0;  // byte offset of the opening bracket
  std::size_t end = 0;    // byte offset just after the closing bracket
};

struct BibliographyEntry {
  std::string key;
  std::optional<std::string> author;
  std::optional<std::string> year;
};

std::vector<Citation> find_citations(std::string_view text);

// The key of the first entry with that year whose author, lower-cased,
// starts with the citation's surname.
std::optional<std::string> resolve_citation(std::string_view author, std::string_view year,
                                            std::span<const BibliographyEntry> entries);

}  // namespace vesko::bibref
