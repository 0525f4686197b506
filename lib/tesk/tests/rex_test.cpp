/*
 * Checks compile_pattern and what its result answers: tables of patterns with expected answers,
 * limits on size and steps, the instruction layout, the cache, and a random comparison. Limits are
 * pinned by near neighbours, such as 128 nested groups accepted and 129 refused. The last test
 * draws patterns and short values from a seeded generator and puts each pair to both the compiled
 * program and Oracle, a separate matcher that walks the pattern text itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tesk/src/rex.hpp"

namespace vesko::tesk {
namespace {

// A match may start anywhere in the value, so a pattern that can match the empty string without
// anchors, such as a*, has nothing to list under no_match.
struct MatchCase {
  std::string pattern;
  std::vector<std::string> match;
  std::vector<std::string> no_match;
};

TEST(TeskPatterns, MatchesAsDocumented) {
  // Some rows settle readings that are easy to change by accident: the reversed range [z-a]
  // compiles but holds no character, a ']' right after '[' or '[^' is an ordinary member, {+2}
  // counts as {2}, and '.' takes a newline or the whole two-byte é as one character.
  const std::vector<MatchCase> cases = {
      {"a", {"a", "xay", "aaa"}, {"", "b", "A"}},
      {"^a", {"a", "ab"}, {"ba", ""}},
      {"^a$", {"a"}, {"aa", "", "ba"}},
      {"^$", {""}, {"a", "\n"}},
      {"a*", {"", "b", "aaa"}, {}},
      {"^-?[0-9]+$", {"-12", "7"}, {"1.5", "", "-", "1a"}},
      {"^\\d{4}-\\d{2}-\\d{2}$", {"2026-07-03"}, {"2026-7-03", "2026-07-031"}},
      {"^[]a]+$", {"]", "a]a"}, {"b", ""}},
      {"^[^]]$", {"x", "\n"}, {"]", "xx"}},
      {"^[a-]+$", {"a-a", "-"}, {"b"}},
      {"[z-a]", {}, {"z", "a", "m", ""}},
      {"^[\\d-z]+$", {"1-z", "z"}, {"a", "y"}},
      {"^\\x27$", {"'"}, {"x"}},
      {"^\\.$", {"."}, {"a"}},
      {"^.$", {"\n", "é", "a"}, {"", "ab"}},
      {"^a{2,}$", {"aa", "aaaa"}, {"a"}},
      {"^a{0,0}$", {""}, {"a"}},
      {"^a{+2}$", {"aa"}, {"a", "aaa"}},
      {"^()$", {""}, {"a"}},
      {"^(|a)$", {"", "a"}, {"aa"}},
      {"^(ab|cd)+$", {"ab", "cdab"}, {"abc", ""}},
      {"^é+$", {"éé"}, {"e"}},
      {"^[à-ä]$", {"á"}, {"a", "å"}},
      {"^[^a]$", {"é"}, {"a"}},
      {"b$", {"ab"}, {"ba"}},
      {"^a?b{1,3}$", {"b", "abbb"}, {"abbbb", "aab"}},
  };
  for (const auto& c : cases) {
    auto p = compile_pattern(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    for (const auto& v : c.match) EXPECT_TRUE(p->is_match(v)) << c.pattern << " on " << v;
    for (const auto& v : c.no_match) EXPECT_FALSE(p->is_match(v)) << c.pattern << " on " << v;
  }
}

TEST(TeskPatterns, RefusesWhatTheDialectLacks) {
  for (const char* text : {"a**", "*a", "a{2}*", "a{", "a{2", "a{,3}", "a{3,2}", "a{1025}", "a{0,1025}", "a{1025,}",
                           "(a", "a)", "\\", "\\x80", "\\xg0", "\\x2", "\\w", "\\n", "[a", "[]", "[a-\\d]", "a{ 2}",
                           "a{-1}", "a{2,+}", "a{99999999999}", "+", "?", "{", "a|*"})
    EXPECT_FALSE(compile_pattern(text)) << text;
  // Near neighbours of the refusals: a stray ']' or '}' is a literal while a stray '{' is not, and
  // the upper bound may be left out, as in {2,}, but not the lower one.
  for (const char* text : {"a{2,}", "a{0,0}", "a{+2}", "()", "(|a)", "a{1024}", "[\\]]", "[\\--/]", "]", "}", "-"})
    EXPECT_TRUE(compile_pattern(text)) << text;
}

TEST(TeskPatterns, SizeLimits) {
  const std::string nested128 = std::string(128, '(') + "a" + std::string(128, ')');
  const std::string nested129 = std::string(129, '(') + "a" + std::string(129, ')');
  EXPECT_TRUE(compile_pattern(nested128));
  EXPECT_FALSE(compile_pattern(nested129));
  EXPECT_TRUE(compile_pattern(std::string(4096, 'a')));
  EXPECT_FALSE(compile_pattern(std::string(4097, 'a')));
  // Nested counted repetitions pass the instruction limit.
  EXPECT_FALSE(compile_pattern("((a{1000}){1000}){1000}"));
  // 300 times 1000 copies of a are too many, 100 times 1000 are not, so this pair brackets the
  // limit.
  EXPECT_FALSE(compile_pattern("(a{1000}){300}"));
  EXPECT_TRUE(compile_pattern("(a{1000}){100}"));
  // Empty groups repeated inside each other emit nothing yet would take
  // 10^12 compilations: refused at the compile budget.
  EXPECT_FALSE(compile_pattern("((((){1000}){1000}){1000}){1000}"));
  EXPECT_FALSE(compile_pattern("((()*){1000}){1000}x"));
  EXPECT_TRUE(compile_pattern("(()*){1000}x"));
}

TEST(TeskPatterns, HostilePatternsEndWithAnAnswer) {
  // Patterns that make a backtracking engine take exponential time.
  const std::string many_a(100000, 'a');
  // The answer must be NoMatch and not StepLimit, so the default budget has to cover 100,000
  // characters for these nested loops.
  for (const char* text : {"(a*)*b", "(a|a)*b", "(a+)+b", "^(a|aa)*$b", "(.*)*x"}) {
    auto p = compile_pattern(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(p->match(many_a), MatchOutcome::NoMatch) << text;
  }
  auto p = compile_pattern("(a*)*b");
  EXPECT_TRUE(p->is_match(many_a + "b"));
}

TEST(TeskPatterns, TheStepBudgetEndsAWorstCaseMatch) {
  // A large program over a long value: past its budget, a match reports it.
  auto p = compile_pattern("(a?){1000}a{1000}x");
  ASSERT_TRUE(p);
  // The value holds no x, so no early match can end the run while the many optional and counted
  // positions stay open for each character.
  const std::string value(5000, 'a');
  EXPECT_EQ(p->match(value, 1000000), MatchOutcome::StepLimit);
  EXPECT_EQ(p->match("ax", 1000000), MatchOutcome::NoMatch);
  auto small = compile_pattern("^a+$");
  EXPECT_EQ(small->match(std::string(100, 'a'), 50), MatchOutcome::StepLimit);
  EXPECT_EQ(small->match(std::string(100, 'a'), 1000), MatchOutcome::Match);
}

TEST(TeskPatterns, ProgramShape) {
  auto p = compile_pattern("a|b");
  ASSERT_TRUE(p);
  const auto& prog = p->program();
  // Layout: 0 Split to 1 or 3, 1 the first branch, 2 Jump to 4 over the second branch, 3 the
  // second branch, 4 Match. An added instruction shifts these indices.
  ASSERT_EQ(prog.size(), 5u);
  EXPECT_EQ(prog[0].op, PatternOp::Split);
  EXPECT_EQ(prog[0].a, 1u);
  EXPECT_EQ(prog[0].b, 3u);
  EXPECT_EQ(prog[1].op, PatternOp::Char);
  EXPECT_EQ(prog[2].op, PatternOp::Jump);
  EXPECT_EQ(prog[2].a, 4u);
  EXPECT_EQ(prog[4].op, PatternOp::Match);
  auto star = compile_pattern("a*");
  ASSERT_EQ(star->program().size(), 4u);  // Split, Char, Jump, Match
  EXPECT_EQ(star->program()[2].op, PatternOp::Jump);
  EXPECT_EQ(star->program()[2].a, 0u);
}

TEST(TeskPatterns, TheCacheCompilesEachTextOnce) {
  PatternCache cache;
  const CompiledPattern* a = cache.get("^a$");
  ASSERT_NE(a, nullptr);
  // The same pointer shows that the second get hands out the stored pattern.
  EXPECT_EQ(cache.get("^a$"), a);
  EXPECT_EQ(cache.get("a**"), nullptr);
  EXPECT_EQ(cache.get("a**"), nullptr);
}

// A backtracking matcher over the same small dialect, written independently,
// as an oracle for random patterns that stay small enough for it.
class Oracle {
 public:
  // Has no error path and would read a class, an escape or a counted repetition as plain
  // characters, so give it only patterns of the shape gen builds below.
  explicit Oracle(std::string p) : p_(std::move(p)) {}
  bool search(const std::string& v) const {
    // i includes v.size(), as an empty match can sit at the very end: '$' on "ab" succeeds at i =
    // 2. The continuation accepts any end position.
    for (std::size_t i = 0; i <= v.size(); ++i)
      if (alt(0, v, i, [&](std::size_t, std::size_t) { return true; })) return true;
    return false;
  }

 private:
  std::string p_;
  using K = std::function<bool(std::size_t, std::size_t)>;

  // The end of the alternative starting at pi (at a ')' , '|' or the end).
  std::size_t branch_end(std::size_t pi) const {
    // For (a|b)|c from 0, the inner '|' is passed at depth 1 and the answer is 5, the outer one.
    int depth = 0;
    for (; pi < p_.size(); ++pi) {
      if (p_[pi] == '(') ++depth;
      else if (p_[pi] == ')') {
        if (depth == 0) return pi;
        --depth;
      } else if (p_[pi] == '|' && depth == 0) return pi;
    }
    return pi;
  }
  std::size_t group_end(std::size_t pi) const {  // pi at '(' -> index of matching ')'
    int depth = 0;
    for (; pi < p_.size(); ++pi) {
      if (p_[pi] == '(') ++depth;
      else if (p_[pi] == ')' && --depth == 0) return pi;
    }
    return pi;
  }
  bool alt(std::size_t pi, const std::string& v, std::size_t vi, const K& k) const {
    while (true) {
      const std::size_t end = branch_end(pi);
      if (seq(pi, end, v, vi, k)) return true;
      if (end >= p_.size() || p_[end] != '|') return false;
      pi = end + 1;
    }
  }
  // One atom at [pi, ae) matched once at vi.
  bool atom(std::size_t pi, std::size_t ae, const std::string& v, std::size_t vi, const K& k) const {
    const char c = p_[pi];
    if (c == '(') {
      const std::size_t close = ae - 1;
      return alt(pi + 1, v, vi, [&](std::size_t, std::size_t vj) { return k(close, vj); });
    }
    if (c == '^') return vi == 0 && k(ae, vi);
    if (c == '$') return vi == v.size() && k(ae, vi);
    // Must come after the group and anchor cases, which can still succeed with no character left.
    if (vi >= v.size()) return false;
    if (c == '.' || c == v[vi]) return k(ae, vi + 1);
    return false;
  }
  // n counts the finished passes and hi = -1 means no upper bound. Trying k before another pass
  // affects the work, not the answer.
  bool repeat(std::size_t pi, std::size_t ae, int lo, int hi, const std::string& v, std::size_t vi, int n,
              const K& k) const {
    if (n >= lo && k(ae, vi)) return true;
    if (hi >= 0 && n >= hi) return false;
    return atom(pi, ae, v, vi, [&](std::size_t, std::size_t vj) {
      // Below lo an empty pass has to count: (a*)+ on an empty value reaches n = 1 only that way.
      // Without the cut, (a*)* could recurse at the same vi without end.
      if (vj == vi && n >= lo) return false;  // an empty pass gains nothing
      return repeat(pi, ae, lo, hi, v, vj, n + 1, k);
    });
  }
  bool seq(std::size_t pi, std::size_t end, const std::string& v, std::size_t vi, const K& k) const {
    if (pi >= end) return k(end, vi);
    const std::size_t ae = p_[pi] == '(' ? group_end(pi) + 1 : pi + 1;
    const auto rest = [&](std::size_t, std::size_t vj) { return seq(q_end(ae, end), end, v, vj, k); };
    if (ae < end && (p_[ae] == '*' || p_[ae] == '+' || p_[ae] == '?')) {
      const int lo = p_[ae] == '+' ? 1 : 0;
      const int hi = p_[ae] == '?' ? 1 : -1;
      return repeat(pi, ae, lo, hi, v, vi, 0, rest);
    }
    return atom(pi, ae, v, vi, rest);
  }
  std::size_t q_end(std::size_t ae, std::size_t end) const {
    return ae < end && (p_[ae] == '*' || p_[ae] == '+' || p_[ae] == '?') ? ae + 1 : ae;
  }
};

TEST(TeskPatterns, AgreesWithABacktrackingOracleOnRandomPatterns) {
  // Must not be zero, as the shifts and xors would then yield zero forever.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const char atoms[] = {'a', 'b', '.', 'a', 'b'};
  std::function<std::string(int)> gen = [&](int depth) {
    std::string out;
    const int n = 1 + static_cast<int>(next() % 3);
    for (int i = 0; i < n; ++i) {
      const auto r = next() % 10;
      // The depth test ends the recursion at three nested groups. A '|' appears only inside a
      // group, so a '^' or '$' added later applies to the whole pattern.
      if (r < 2 && depth < 3) out += "(" + gen(depth + 1) + (next() % 2 ? "|" + gen(depth + 1) : "") + ")";
      else out.push_back(atoms[next() % sizeof(atoms)]);
      // At most one quantifier per atom, since compile_pattern refuses a doubled one.
      const auto q = next() % 6;
      if (q == 0) out.push_back('*');
      else if (q == 1) out.push_back('+');
      else if (q == 2) out.push_back('?');
    }
    return out;
  };
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::string pattern = gen(0);
    if (next() % 4 == 0) pattern = "^" + pattern;
    if (next() % 4 == 0) pattern += "$";
    auto compiled = compile_pattern(pattern);
    ASSERT_TRUE(compiled) << pattern;
    const Oracle oracle(pattern);
    for (int s = 0; s < 12; ++s) {
      std::string value;
      const auto len = next() % 7;
      // No pattern names c, so inside a match only '.' can take it.
      for (std::uint64_t i = 0; i < len; ++i) value.push_back("abc"[next() % 3]);
      EXPECT_EQ(compiled->is_match(value), oracle.search(value)) << pattern << " on '" << value << "'";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4800);
}

}  // namespace
}  // namespace vesko::tesk
