#pragma once
// Month and weekday names of the eleven languages that writing and reading
// instants under a pattern know, and the reduction of a locale text to the
// language code that chooses them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::timex {

// One entry of the names: its spellings joined by "|" (no name holds one).
// Spelling 0 is the form written next to a day number (for weekdays the only
// written form); spelling 1, when there is one, is a month's form standing
// alone; every spelling is accepted when reading.
struct NameEntry {
  std::string_view joined;

  std::size_t count() const;
  std::string_view spelling(std::size_t i) const;  // empty past the last
};

// The 38 lists of one language: month names and abbreviations (January
// first), weekday names and abbreviations (Monday first).
struct CalendarNames {
  NameEntry month_names[12];
  NameEntry month_abbreviations[12];
  NameEntry weekday_names[7];
  NameEntry weekday_abbreviations[7];
};

// The language codes with names, in the order messages list them.
inline constexpr std::string_view kCalendarLanguages[] = {"en", "zh", "es", "ar", "pt", "ru",
                                                           "ja", "de", "fr", "tr", "it"};
// The same joined by ", ".
inline constexpr std::string_view kShippedCalendarLanguages = "en, zh, es, ar, pt, ru, ja, de, fr, tr, it";

// A locale's language code: white space trimmed at both ends, cut before the
// first "-", "_", "." or "@", ASCII capitals lowered. An empty result stays
// empty (the callers read it as en).
std::string language_code(std::string_view locale);

// The names of a locale's language (an empty code means en); none for a
// language without names. Allocates nothing.
const CalendarNames* calendar_names(std::string_view locale);

// The names of a two-letter code given exactly (lower case); none otherwise.
const CalendarNames* calendar_names_of_code(std::string_view code);

}  // namespace vesko::timex
