#pragma once
// The text kernels of the library's per-capsa functions: pure functions of a
// UTF-8 text, one pass each, the output reserved at the input's size. Case
// mappings, normalization and segmentation come from ICU; break iterators,
// case maps and stemmers are kept per thread (and per language), never made
// per call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace vesko::stdlib {

// The vowels of accent, stress, stress_at and vowels when no set is given.
inline constexpr std::string_view kDefaultVowels = "аеёиоуыэюяaeiouy";

// The bound on a text a function builds by repetition (repeat, indent, pad).
inline constexpr std::size_t kRepeatLimitBytes = 67108864;

// Full Unicode case mappings of the whole text (lower writes a capital sigma
// that ends a word as final ς).
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// The same written over `out`, whose storage is reused from call to call.
void upper_into(std::string_view text, std::string& out);
void lower_into(std::string_view text, std::string& out);
// Each run of letters upper-cases its first letter and lower-cases the rest;
// any other character begins a new run, except a combining mark, which
// stays with its letter.
std::string title(std::string_view text);
void title_into(std::string_view text, std::string& out);

// Without Unicode White_Space at the start (`start`) and at the end (`end`).
std::string_view trim(std::string_view text, bool start, bool end);

// The characters that are alphabetic (`letters`), numeric (Nd, Nl, No:
// `digits`) or occur in `extra`.
std::string keep_classes(std::string_view text, bool letters, bool digits, std::string_view extra);

// The full lower-case mapping of every character, with the folds of ß, ẞ, ſ,
// ς, ŉ, İ and the Latin ligatures; no final-sigma context.
std::string casefold(std::string_view text);
void casefold_into(std::string_view text, std::string& out);
// Every character decomposed and stripped of its combining marks, except Й
// and й, and Ё and ё unless `ru` folds them to Е and е.
std::string deaccent(std::string_view text, bool ru);
// The text in form C without the stress marks U+0300 and U+0301 that stand
// as characters of their own.
std::string unstress(std::string_view text);
// The 1-based number of the stressed vowel of the word in form C: the first
// vowel followed by U+0301, else the first ё or Ё, else 1 for a word of one
// vowel; none otherwise.
std::optional<std::size_t> stress_index(std::string_view word, std::string_view vowels);
// The number of characters of the text in form C whose full lower-case
// mapping holds a character of the vowel set.
std::size_t count_vowels(std::string_view text, std::string_view vowels);
// The text in form C with U+0301 after its k-th vowel (from 0; negative from
// the end); none when there is no such vowel. No mark is added after ё or Ё,
// nor before a U+0301 already there.
std::optional<std::string> stress_mark(std::string_view text, std::int64_t position, std::string_view vowels);

// How accent shows the stress.
enum class AccentStyle : std::uint8_t { Acute, Apostrophe, Upper, None };
std::optional<AccentStyle> accent_style(std::string_view word);
// The decomposed word without U+0300 and U+0301.
std::string plain_form(std::string_view text);
// The 1-based number of the stressed vowel counted on the decomposed text
// (е or Е followed by U+0308 standing for ё or Ё); none when no rule finds one.
std::optional<std::size_t> decomposed_stress_index(std::string_view text, std::string_view vowels);
// The plain form with its n-th vowel (from 1) shown in the style.
std::string mark_vowel(std::string_view plain, std::size_t n, std::string_view vowels, AccentStyle style);

// Unicode normalization forms C and D.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// Whether the token is of the class ("word", "number", "punct"); the empty
// class matches every token.
bool token_class_matches(std::string_view token_class, std::string_view token);
// The segments between word boundaries (UAX #29) that are not all white
// space and are of the class, in order, each as a Text value.
std::vector<Value> word_tokens(std::string_view text, std::string_view token_class);

// The number of extended grapheme clusters (UAX #29).
std::size_t grapheme_count(std::string_view text);

// The eighteen language codes of the Snowball stemmers, in the order messages list them.
inline constexpr std::string_view kStemLanguages[] = {"ar", "da", "nl", "en", "fi", "fr", "de", "el", "hu",
                                                      "it", "no", "pt", "ro", "ru", "es", "sv", "ta", "tr"};
// The index of the code in kStemLanguages, or none.
std::optional<std::size_t> stem_language(std::string_view code);
// Every word segment that holds a letter replaced by its stem under the
// language (an index of kStemLanguages); other segments kept.
std::string stem(std::string_view text, std::size_t language);

// The characters (code points) first..last of the text, from 1, both included.
std::string code_point_slice(std::string_view text, std::size_t first, std::size_t last);
std::string_view code_point_span(std::string_view text, std::size_t first, std::size_t last);
// The characters from `start` to `end` (1-based, negative counting from the
// end, none for the text's own end), bounds past either end taken as that
// end; empty when they cross. Positions of 0 are the caller's to refuse.
std::string_view substring(std::string_view text, std::optional<std::int64_t> start, std::optional<std::int64_t> end);

}  // namespace vesko::stdlib
