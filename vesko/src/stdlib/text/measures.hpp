#pragma once
// Counting, cutting and comparing texts: words and lines, sentences at
// Unicode boundaries, word n-grams, and the two edit measures over code
// points. The cuts are views into the text given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::stdlib {

// Maximal runs of characters that are not Unicode white space.
std::size_t word_count(std::string_view text);
std::vector<std::string_view> split_words(std::string_view text);

// Lines cut at line feeds, a carriage return before one dropped with it; a
// final line feed opens no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Sentences at Unicode sentence boundaries (UAX #29).
std::vector<std::string_view> unicode_sentences(std::string_view text);
// Each piece trimmed of Unicode white space; pieces left empty dropped.
std::vector<std::string_view> trimmed_pieces(const std::vector<std::string_view>& pieces);

// Each run of `size` consecutive words joined by single spaces; a size below
// 2 counts as 1. None when the grams would pass kMaxNgramBytes.
inline constexpr std::uint64_t kMaxNgramBytes = 67'108'864;
std::optional<std::vector<std::string>> word_ngrams(std::string_view text, std::int64_t size);

// Both measures cost one cell per pair of code points; past this many cells
// they refuse rather than run for minutes.
inline constexpr std::uint64_t kMaxCompareCells = std::uint64_t{1} << 30;

// The edit distance over code points (unit costs); none past the cell bound.
std::optional<std::int64_t> levenshtein(std::string_view a, std::string_view b);
// The Jaro-Winkler similarity over code points; none past the cell bound.
std::optional<double> jaro_winkler(std::string_view a, std::string_view b);
// The code points of a text, for the refusal messages.
std::size_t code_point_count(std::string_view text);

}  // namespace vesko::stdlib
