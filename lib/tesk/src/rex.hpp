#pragma once
// The pattern engine of type constraints: a parser into a small syntax tree,
// a compiler into eight kinds of instruction, and a breadth-first matcher
// without backtracking or recursion. Size limits bound the program; a step
// budget bounds each match, since values and patterns come from documents.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::tesk {

inline constexpr std::size_t kMaxPatternBytes = 4096;
inline constexpr std::uint32_t kMaxPatternDepth = 128;
inline constexpr std::uint32_t kMaxRepeatCount = 1024;
inline constexpr std::size_t kMaxPatternInstructions = 200000;
// Nodes that emit nothing (an empty group) can be repeated without growing
// the program: compilation also stops after this many node compilations.
inline constexpr std::size_t kMaxPatternCompileSteps = 1000000;
// One match visits at most this many instructions; a value that needs more
// is refused rather than matched (about half a second of work at worst).
inline constexpr std::uint64_t kMaxMatchSteps = std::uint64_t{1} << 26;

struct CharRange {
  char32_t lo;
  char32_t hi;
};

struct PatternClass {
  bool negated = false;
  std::vector<CharRange> ranges;
  std::array<std::uint64_t, 2> ascii{};  // the ranges over 0..127 as bits

  bool accepts(char32_t c) const;
};

enum class PatternOp : std::uint8_t { Char, Any, Class, AssertStart, AssertEnd, Split, Jump, Match };

struct PatternInst {
  PatternOp op = PatternOp::Match;
  std::uint32_t a = 0;  // Char: the character; Class: the class index; Split, Jump: a target
  std::uint32_t b = 0;  // Split: the second target
};

enum class MatchOutcome : std::uint8_t { NoMatch, Match, StepLimit };

class CompiledPattern {
 public:
  CompiledPattern(std::vector<PatternInst> program, std::vector<PatternClass> classes);

  // Whether the pattern occurs in the value; `^` and `$` tie it to the ends.
  // A match that would take more than `step_limit` steps gives StepLimit.
  MatchOutcome match(std::string_view value, std::uint64_t step_limit = kMaxMatchSteps) const;
  bool is_match(std::string_view value) const { return match(value) == MatchOutcome::Match; }

  const std::vector<PatternInst>& program() const { return program_; }

 private:
  std::vector<PatternInst> program_;
  std::vector<PatternClass> classes_;
  bool anchored_ = false;  // the program starts with AssertStart
};

// None when the text is over 4096 bytes, does not parse to its end, or
// passes a limit.
std::optional<CompiledPattern> compile_pattern(std::string_view text);

// Each distinct pattern text compiled once, for as long as the cache lives
// (one opening or one compilation).
class PatternCache {
 public:
  // Null when the text does not compile.
  const CompiledPattern* get(std::string_view text);

 private:
  std::map<std::string, std::unique_ptr<CompiledPattern>, std::less<>> compiled_;
};

}  // namespace vesko::tesk
