#pragma once
// The constant mapping tables of the transliteration schemes and the spelling
// tables. Each is a list of rows searched in order, the first matching row
// winning; the keys of every table are distinct, so the dense indexes built
// over them (bodies.hpp) give the same answers as a pass over the rows.

#include <array>
#include <string_view>

namespace vesko::translit {

struct Row {
  char32_t key;           // the character looked up (for cased tables: its lowercase form)
  std::string_view text;  // the replacement, UTF-8; may be empty
};

// Cyrillic of all languages.
extern const std::array<Row, 80> kIso9Rows;
// Russian, ASCII output.
extern const std::array<Row, 42> kGostRows;
// Russian, travel documents.
extern const std::array<Row, 33> kPassportRows;
// Russian, scholarly.
extern const std::array<Row, 41> kScientificRows;
// Russian, BGN/PCGN.
extern const std::array<Row, 37> kBgnRows;
// Greek.
extern const std::array<Row, 29> kGreekRows;
// Armenian.
extern const std::array<Row, 39> kArmenianRows;
// Georgian (Mkhedruli).
extern const std::array<Row, 39> kGeorgianRows;
// Thai, in lookup order.
extern const std::array<Row, 83> kThaiRows;
// Hebrew letters, points and punctuation.
extern const std::array<Row, 44> kHebrewRows;
// Arabic with the Persian letters.
extern const std::array<Row, 64> kArabicRows;
// Devanagari consonants.
extern const std::array<Row, 34> kDevanagariConsonantRows;
// Devanagari consonant followed by the nukta, keyed by the consonant.
extern const std::array<Row, 8> kDevanagariNuktaRows;
// Devanagari independent vowels.
extern const std::array<Row, 16> kDevanagariVowelRows;
// Devanagari vowel signs.
extern const std::array<Row, 15> kDevanagariSignRows;
// Devanagari other signs and digits.
extern const std::array<Row, 17> kDevanagariOtherRows;
// hiragana (katakana is folded first).
extern const std::array<Row, 79> kKanaRows;
// Pre-1918 Russian letters, each case given by its own row.
extern const std::array<Row, 8> kRu1918Rows;
// The long s and the Latin typographic ligatures.
extern const std::array<Row, 8> kLongSRows;

}  // namespace vesko::translit
