#pragma once
// Glob name patterns: "*" (any run), "?" (one character), "[...]" classes with
// ranges and "!"/"^" negation, "{a,b}" alternates (not nested) and "\" escapes.
// Compiled into a small automaton and matched over code points in time linear
// in the name's length times the pattern's size; no backtracking.
//
// The module `pattern/` holds the name tests of queries: glob patterns (here)
// and regular expressions with their match limits (`regex.hpp`).
//
// It may call `encoding/`.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

class Glob {
 public:
  // The error text names what is wrong with the pattern, e.g. "unclosed character class; missing ']'".
  static std::expected<Glob, std::string> compile(std::string_view pattern);

  // True when the whole name matches. A name that is not valid UTF-8 matches nothing.
  bool matches(std::string_view name) const;

  const std::string& pattern() const { return pattern_; }

 private:
  enum class Op : std::uint8_t { Char, AnyChar, Class, Star, Split, Jump, Match };
  struct Inst {
    Op op = Op::Match;
    char32_t c = 0;       // Char
    std::uint32_t a = 0;  // Class: class index; Split: first target index; Jump: target
    std::uint32_t n = 0;  // Split: target count
  };
  struct Range {
    char32_t lo, hi;
  };
  struct CharClass {
    bool negated = false;
    std::vector<Range> ranges;
    bool contains(char32_t c) const;
  };

  std::string pattern_;
  std::vector<Inst> program_;
  std::vector<std::uint32_t> split_targets_;
  std::vector<CharClass> classes_;
};

}  // namespace vesko
