#pragma once
// Transliteration of text in non-Latin scripts into Latin letters under one of
// fourteen named schemes, and modernisation of historical spelling under a
// named spelling table. Pure functions over constant tables: the only failure
// is an unknown scheme or table word, answered with a message that lists the
// accepted names (the caller turns it into the run's diagnostic).
//
// The module `translit/` holds these functions, one file per script family,
// with the mapping tables as dense arrays in `tables.cpp`. It may call
// `encoding/`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::translit {

enum class Scheme : std::uint8_t {
  Iso,
  Iso9,
  Gost,
  Passport,
  Iso843,
  Iso9985,
  Iso9984,
  Iso259,
  Iso233,
  Iso15919,
  Iso11940,
  Iso3602,
  Scientific,
  Bgn,
};
inline constexpr int kSchemeCount = 14;

// The canonical name: "iso", "iso9", "gost", ...
std::string_view scheme_name(Scheme scheme);

// The scheme a written word selects: the word with A-Z lowered (every other
// byte kept, nothing trimmed) must equal one of the accepted words exactly;
// the empty word selects "iso".
std::optional<Scheme> resolve_scheme(std::string_view word);

// The text (brought to Normalization Form C) transliterated under the scheme
// the word selects; the error is the message naming the lowered word.
std::expected<std::string, std::string> transliterate(std::string_view text, std::string_view scheme);

// The scheme bodies. Each takes text already in Normalization Form C and never
// fails; a character the body does not know is copied.

// The five Cyrillic schemes, each with its table and context rules.
enum class CyrillicScheme : std::uint8_t { Iso9, Gost, Passport, Scientific, Bgn };
std::string cyrillic(std::string_view text, CyrillicScheme scheme);

std::string greek(std::string_view text);     // "iso843": decomposed, mapped, recomposed
std::string armenian(std::string_view text);  // "iso9985"
std::string georgian(std::string_view text);  // "iso9984": Mkhedruli letters only, no case
std::string thai(std::string_view text);      // "iso11940": character by character
std::string hebrew(std::string_view text);    // "iso259"
std::string arabic(std::string_view text);    // "iso233"
std::string devanagari(std::string_view text);  // "iso15919"
std::string kana(std::string_view text);        // "iso3602", Kunrei style

// Every katakana U+30A1..U+30F6 moved down to its hiragana; all else unchanged.
std::string katakana_to_hiragana(std::string_view text);
// The last character of a non-empty output, when a plain vowel a e i o u,
// becomes its circumflex form; anything else is left as it is.
void lengthen_last_vowel(std::string& output);

// The script classes of the script-detecting scheme "iso".
enum class ScriptClass : std::uint8_t {
  Cyrillic = 0,
  Greek = 1,
  Armenian = 2,
  Georgian = 3,
  Hebrew = 4,
  Arabic = 5,
  Devanagari = 6,
  Thai = 7,
  Kana = 8,
  Other = 9,
};
// The class by code point; joiners (combining marks and white space) have
// none of their own and answer nothing.
std::optional<ScriptClass> script_class(char32_t c);

// The "iso" body: the text cut into runs of one script, each run
// transliterated whole by its script's scheme.
std::string by_script(std::string_view text);
// Appends one run transliterated under its class's scheme ("Other" copies it).
// An empty run appends nothing.
void flush_run(std::string_view run, ScriptClass cls, std::string& output);

// Spelling modernisation.
enum class SpellingTable : std::uint8_t { Ru1918, LongS };

// The table a written word selects (A-Z lowered, nothing trimmed); the empty
// word selects none.
std::optional<SpellingTable> resolve_spelling_table(std::string_view word);

// The text (brought to Normalization Form C) rewritten under the table the
// word selects; an empty text with a valid word gives an empty text, which is
// how callers validate a word.
std::expected<std::string, std::string> modernize(std::string_view text, std::string_view table);

}  // namespace vesko::translit
