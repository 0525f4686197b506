#include <gtest/gtest.h>

#include "pattern/regex.hpp"

namespace vesko {
namespace {

TEST(Regex, CompileErrorsNameTheProblem) {
  auto r = Regex::compile("a(b");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing closing parenthesis"), std::string::npos) << r.error();
  EXPECT_FALSE(Regex::compile("\xFF"));
}

TEST(Regex, SearchIsUnanchoredUnicodeAware) {
  auto r = Regex::compile("\\w+");
  ASSERT_TRUE(r);
  Regex::Groups g;
  ASSERT_EQ(r->search("  \xC3\xA9t\xC3\xA9!", 0, &g), Regex::Outcome::Match);
  ASSERT_TRUE(g[0]);
  EXPECT_EQ(g[0]->begin, 2u);
  EXPECT_EQ(g[0]->end, 7u);  // \w covers the accented letters
  EXPECT_TRUE(Regex::compile("12")->found("3124"));
  EXPECT_EQ(r->search("ok\xFF"), Regex::Outcome::BadSubject);
}

TEST(Regex, FlagsAndGroups) {
  auto full = Regex::compile("ab", {.full = true});
  EXPECT_TRUE(full->found("ab"));
  EXPECT_FALSE(full->found("abc"));
  EXPECT_TRUE(Regex::compile("AB", {.caseless = true})->found("xab"));
  auto named = Regex::compile("(?<year>\\d{4})-(\\d\\d)(?<opt>x)?");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->group_count(), 3u);
  auto names = named->group_names();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[1], "year");
  EXPECT_FALSE(names[2]);
  EXPECT_EQ(names[3], "opt");
  Regex::Groups g;
  ASSERT_EQ(named->search("on 2024-05.", 0, &g), Regex::Outcome::Match);
  EXPECT_FALSE(g[3]);  // optional group took no part
}

// A pattern compiled again is its earlier compiled form only under the same
// flags: each flag, alone, still changes what the same text matches.
TEST(Regex, CompiledAgainKeepsItsFlags) {
  // The second round meets every pattern compiled in the first.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(Regex::compile("ab", {.full = true})->found("abc"));
    EXPECT_TRUE(Regex::compile("ab")->found("abc"));
    EXPECT_TRUE(Regex::compile("ab", {.anchored = true})->found("abc"));
    EXPECT_FALSE(Regex::compile("ab", {.anchored = true})->found("cab"));
    EXPECT_TRUE(Regex::compile("ab")->found("cab"));
    EXPECT_FALSE(Regex::compile("AB")->found("ab"));
    EXPECT_TRUE(Regex::compile("AB", {.caseless = true})->found("ab"));
    EXPECT_FALSE(Regex::compile("^b")->found("a\nb"));
    EXPECT_TRUE(Regex::compile("^b", {.multiline = true})->found("a\nb"));
    EXPECT_FALSE(Regex::compile("a.b")->found("a\nb"));
    EXPECT_TRUE(Regex::compile("a.b", {.dotall = true})->found("a\nb"));
    EXPECT_FALSE(Regex::compile("a b", {.extended = true})->found("a b"));
    EXPECT_TRUE(Regex::compile("a b")->found("a b"));
  }
}

TEST(Regex, CatastrophicPatternHitsTheLimitInsteadOfHanging) {
  auto r = Regex::compile("^(a+)+$");
  ASSERT_TRUE(r);
  const std::string subject = std::string(64, 'a') + "b";
  EXPECT_EQ(r->search(subject), Regex::Outcome::LimitExceeded);
  EXPECT_EQ(r->limit_diagnostic("a name test"),
            "a name test: the pattern /^(a+)+$/ reached the match limit (10000000 steps) before it could decide; "
            "simplify the pattern or anchor it");
}

// Ordinary patterns with one backtracking point per character decide on
// 10,000-character subjects, interpreted or compiled.
TEST(Regex, LongSubjectsStayWithinTheLimits) {
  struct Case {
    const char* pattern;
    std::string subject;
    Regex::Outcome outcome;
  };
  std::string ab;
  for (int i = 0; i < 5000; ++i) ab += "ab";
  const Case cases[] = {
      {"^(a|b)*$", ab, Regex::Outcome::Match},
      {"^(a|b)*$", ab + "c", Regex::Outcome::NoMatch},
      {"^(?:ab)+$", ab, Regex::Outcome::Match},
      {"^(a|b|c)*c$", ab, Regex::Outcome::NoMatch},
      {"^(.)*$", std::string(10000, 'x'), Regex::Outcome::Match},
      {"^(x+x+)+$", std::string(40, 'x') + "y", Regex::Outcome::LimitExceeded},
  };
  for (const Case& c : cases) {
    auto r = Regex::compile(c.pattern);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(r->search(c.subject), c.outcome) << c.pattern;
  }
}

// A pattern spelling one fixed text is read as that text: its bytes, which
// letters match in either case, whether a final line feed may follow.
TEST(RegexFixedText, IsReadFromThePattern) {
  struct Case {
    const char* pattern;
    Regex::Flags flags;
    const char* bytes;  // nullptr: no fixed text
    const char* folded;  // per byte, 'x' where a letter matches in either case
    bool final_newline;
  };
  const Case cases[] = {
      {"(?i)^Emp$", {}, "emp", "xxx", true},
      {"^[Ss][aA]l_2\\.x\\z", {}, "sal_2.x", "xx.....", false},
      {"^a(?i)B(?-i)c\\Z", {}, "abc", ".x.", true},
      {"^Ab$", {.caseless = true}, "ab", "xx", true},
      {"^ab$", {.full = true}, "ab", "..", false},
      {"^$", {}, "", "", true},
      {"^a b-/#$", {}, "a b-/#", "......", true},
      {"ab$", {}, nullptr, "", false},
      {"^ab", {}, nullptr, "", false},
      {"^a.b$", {}, nullptr, "", false},
      {"^ab?$", {}, nullptr, "", false},
      {"^(?:ab)$", {}, nullptr, "", false},
      {"(?m)^ab$", {}, nullptr, "", false},
      {"^ab$", {.multiline = true}, nullptr, "", false},
      {"^[ab]$", {}, nullptr, "", false},
      {"^\\d$", {}, nullptr, "", false},
      {"^a$b", {}, nullptr, "", false},
      {"^\xC3\xA9$", {}, nullptr, "", false},
  };
  for (const Case& c : cases) {
    auto r = Regex::compile(c.pattern, c.flags);
    ASSERT_TRUE(r) << c.pattern;
    const Regex::FixedText* f = r->fixed_text();
    if (c.bytes == nullptr) {
      EXPECT_EQ(f, nullptr) << c.pattern;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.pattern;
    EXPECT_EQ(f->bytes, c.bytes) << c.pattern;
    std::string folded;
    for (char b : f->fold) folded += b != 0 ? 'x' : '.';
    EXPECT_EQ(folded, c.folded) << c.pattern;
    EXPECT_EQ(f->final_newline, c.final_newline) << c.pattern;
  }
}

// A fixed text decides a search as the engine does: the same pattern inside
// a group (which no fixed text reads) is the engine's own answer.
TEST(RegexFixedText, SearchesAnswerAsTheEngine) {
  const std::pair<const char*, Regex::Flags> patterns[] = {
      {"(?i)^emp$", {}},       {"^[Ss][Aa]l$", {}}, {"(?i)^sal$", {}},  {"(?i)^desk\\.x\\z", {}},
      {"^dept\\Z", {}},        {"^Ab$", {.caseless = true}},    {"^ab$", {.full = true}}, {"^$", {}},
      {"(?i)^k$", {}},
  };
  const std::string subjects[] = {
      "emp", "EMP", "eMp", "emp\n", "emp\n\n", "\nemp", "xemp", "empx", "em", "", "\n", "sal", "SAL", "Sal\n",
      "\xC5\xBF" "al",  // long s, then "al"
      "DESK.X", "DESK.x\n", "des\xE2\x84\xAA.x",  // Kelvin sign for k
      "desk?x", "dept", "dept\n", "DEPT", "ab", "AB", "aB\n", "k", "K", "\xE2\x84\xAA", "\xC3\xA9mp",
  };
  for (const auto& [pattern, flags] : patterns) {
    auto fixed = Regex::compile(pattern, flags);
    ASSERT_TRUE(fixed && fixed->fixed_text()) << pattern;
    std::string grouped = pattern;
    const std::size_t at = grouped.find('^');
    grouped = grouped.substr(0, at) + "(?:" + grouped.substr(at) + ")";
    auto engine = Regex::compile(grouped, flags);
    ASSERT_TRUE(engine && !engine->fixed_text()) << grouped;
    for (const std::string& subject : subjects) {
      Regex::Groups a;
      Regex::Groups b;
      const Regex::Outcome got = fixed->search(subject, 0, &a);
      ASSERT_EQ(got, engine->search(subject, 0, &b)) << pattern << " over " << subject;
      if (got == Regex::Outcome::Match) {
        ASSERT_TRUE(a[0] && b[0]);
        EXPECT_EQ(a[0]->end, b[0]->end) << pattern << " over " << subject;
      }
      EXPECT_EQ(fixed->search(subject, 1), engine->search(subject, 1)) << pattern << " from 1 over " << subject;
    }
  }
}

// The fixed text's reading of a caseless letter: beyond ASCII only the
// Kelvin sign matches k and the long s matches s; every other code point
// matches no ASCII letter but its own two cases.
TEST(RegexFixedText, OnlyKAndSFoldBeyondAscii) {
  // Every code point beyond ASCII, one after the other.
  std::string all;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x800) {
      all += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      all += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      all += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
  }
  std::string beyond;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    auto r = Regex::compile(std::string("(?i)") + letter);
    ASSERT_TRUE(r);
    Regex::Groups g;
    for (std::size_t at = 0; r->search(all, at, &g) == Regex::Outcome::Match; at = g[0]->end) {
      beyond += std::string(1, letter) + "=" + all.substr(g[0]->begin, g[0]->end - g[0]->begin) + " ";
    }
  }
  EXPECT_EQ(beyond, "k=\xE2\x84\xAA s=\xC5\xBF ");
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

TEST(RegexUnion, JoinsWhatStandsInAnAlternation) {
  const std::vector<RegexUnionPart> parts = {
      {"^ab$", false}, {"(x)\\1", false}, {"c+d", true}, {"(?R)?e", false}, {"(?<n>f)", false}};
  RegexUnion u = compile_union(parts);
  ASSERT_TRUE(u.regex);
  EXPECT_EQ(u.members, (std::vector<bool>{true, false, true, false, true}));
  // A member that occurs anywhere makes the union match; anchors and flags
  // stay each member's own.
  const std::vector<std::pair<std::string, Regex::Outcome>> subjects = {
      {"ab", Regex::Outcome::Match},      {"xab", Regex::Outcome::NoMatch}, {"zzCCd", Regex::Outcome::Match},
      {"xx", Regex::Outcome::NoMatch},    {"f", Regex::Outcome::Match},     {"ab\nab", Regex::Outcome::NoMatch},
  };
  for (const auto& [subject, want] : subjects) EXPECT_EQ(u.regex->search(subject), want) << subject;
  // The engine refusing the whole (a name used twice) leaves no union.
  RegexUnion twice = compile_union({{"(?<n>a)", false}, {"(?<n>b)", false}});
  EXPECT_FALSE(twice.regex);
  EXPECT_EQ(twice.members, (std::vector<bool>{false, false}));
  EXPECT_FALSE(compile_union({{"(x)\\1", false}}).regex);
}

}  // namespace
}  // namespace vesko
