// Locale definitions (the JSON form) and the weighted tailoring builder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bellune/src/base.hpp"
#include "bellune/src/ce_iter.hpp"
#include "bellune/src/fold.hpp"

namespace vesko::bellune {

struct DigraphEntry {
  char32_t first = 0;
  char32_t second = 0;
  std::uint8_t cases = 13;
  bool operator==(const DigraphEntry&) const = default;
};
struct LetterList {
  std::string target;  // the precomposed target or the equivalents key
  std::vector<char32_t> letters;
};
struct DerivedEntry {
  std::string member;
  char32_t key = 0;
  char32_t mark = 0;
};
struct DecompositionEntry {
  char32_t key = 0;
  char32_t base = 0;
  char32_t mark = 0;
};

struct LocaleDefinition {
  std::string locale;
  std::vector<std::string> aliases;
  std::vector<std::vector<std::string>> alphabet;
  std::vector<DigraphEntry> digraphs;
  std::vector<LetterList> precomposed;
  std::vector<LetterList> equivalents;
  std::vector<DerivedEntry> derived;
  std::vector<DecompositionEntry> decompositions;
  std::vector<std::string> reorder;
  Tier tier = Tier::Perfect;
};

std::expected<LocaleDefinition, TailoringError> parse_definition(std::string_view text);
// "ll|Ul" -> 1 | 4; nothing for an empty text, an empty piece or an unknown one.
std::optional<std::uint8_t> parse_case_patterns(std::string_view text);

struct WeightedTables {
  std::vector<DigraphRule> digraphs;
  std::vector<char32_t> first_letters;
  std::vector<char32_t> second_letters;
  std::vector<DecompositionRule> decompositions;
  WeightMap weights;
  std::optional<ReorderTable> reorder;
};

std::expected<WeightedTables, TailoringError> build_weighted(const LocaleDefinition& def, const BaseTable& base,
                                                             const FoldTable& fold);

}  // namespace vesko::bellune
