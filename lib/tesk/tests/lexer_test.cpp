/*
 * Feeds small texts to the lexer in its three modes and compares the debug form of the resulting
 * lines or of the error. Checks on the whole text come first, then line kinds and payloads,
 * declarations, headers and keys, the two library modes, and last the helpers that other code
 * calls directly. An error ends the lexing, so a case yields either lines or a single error. Most
 * tables hold one fault per text, which keeps the expected code and line number unambiguous.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/src/lexer.hpp"

namespace vesko::tesk {
namespace {

constexpr auto kDoc = LexMode::DocumentMode;
constexpr auto kTypes = LexMode::TypeLibraryMode;
constexpr auto kUnits = LexMode::UnitLibraryMode;

// The debug forms of the lexed lines, or the lex error's debug form.
std::vector<std::string> lexed(std::string_view text, LexMode mode) {
  // The lines hold views into the text, so the debug strings are built here, while the caller's
  // text is still alive.
  auto lines = lex(text, mode);
  if (!lines) return {debug(lines.error())};
  std::vector<std::string> out;
  for (const auto& l : *lines) out.push_back(debug(l.kind));
  return out;
}

// Reduces the result to "ok" or the error, for tables that care only whether a text is accepted.
std::string failure(std::string_view text, LexMode mode) {
  auto lines = lex(text, mode);
  return lines ? "ok" : debug(lines.error());
}

TEST(TeskLexer, WholeTextChecksInOrder) {
  // Empty text is valid and has no lines, so the rule about a final line end does not apply to it.
  // A lone line feed is one blank line, numbered from 1.
  EXPECT_TRUE(lex("", kDoc)->empty());
  auto one = lex("\n", kDoc);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].line, 1u);
  EXPECT_EQ((*one)[0].kind.type, LineType::Blank);
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF\n", "LexErrorAt { error: Bom, line: 0 }"},
      {"a=1\n\xff\n", "LexErrorAt { error: InvalidUtf8, line: 0 }"},
      {std::string("a=1\nb\0=2\n", 9), "LexErrorAt { error: InvalidCharacter, line: 2 }"},
      // A bad byte later in the text still reports the UTF-8 failure first.
      {std::string("a\0\n\xc0\n", 5), "LexErrorAt { error: InvalidUtf8, line: 0 }"},
      {"a=1\rb=2\n", "LexErrorAt { error: InvalidCharacter, line: 1 }"},
      {"a=1\n\r", "LexErrorAt { error: InvalidCharacter, line: 2 }"},
      {"a=1\nb=2", "LexErrorAt { error: MissingFinalEol, line: 0 }"},
      {"a=1\r\n", "ok"},
      {"a=\v\f\x1b\n", "ok"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text, kDoc), want) << text;
  // The key loses its trailing space but the value keeps both of its spaces. The CR goes with the
  // line end and is not part of the value.
  EXPECT_EQ(lexed("a = b \r\n", kDoc), (std::vector<std::string>{"Content { left: \"a\", value: \" b \" }"}));
  // Control characters reach payloads and are escaped in the debug form.
  EXPECT_EQ(lexed("a=\x1b[0m\n", kDoc), (std::vector<std::string>{"Content { left: \"a\", value: \"\\u{1b}[0m\" }"}));
}

TEST(TeskLexer, LineKindsAndPayloads) {
  const std::string text =
      "#!/usr/bin/env tesk\n"
      "  # note\n"
      "#!\n"
      "#\n"
      "// doc\n"
      ".!tesk 1.0\n"
      ".?anything at all\n"
      "[/a/@b min=1 id=!]\n"
      "[]\n"
      "(/ns schema:x)\n"
      "()\n"
      "!int[0,10]\n"
      "&money [0,]\n"
      "?src\n"
      "$/.vars\n"
      "\"a b\"=1\n"
      "!int'::x=5\n";
  // Payloads drop the marks that identify the line, such as brackets, "#" or "$/.", but Decl and
  // Meta keep the line as written. A quoted key keeps its quotes in left.
  EXPECT_EQ(lexed(text, kDoc), (std::vector<std::string>{
                                   "Blank",
                                   "Comment(\" note\")",
                                   "Comment(\"!\")",
                                   "Comment(\"\")",
                                   "Doc(\" doc\")",
                                   "Decl(\".!tesk 1.0\")",
                                   "Decl(\".?anything at all\")",
                                   "SectionOpen(\"/a/@b min=1 id=!\")",
                                   "SectionClose",
                                   "NsOpen(\"/ns schema:x\")",
                                   "NsClose",
                                   "Meta(\"!int[0,10]\")",
                                   "Meta(\"&money [0,]\")",
                                   "Meta(\"?src\")",
                                   "VarSplat(\"vars\")",
                                   "Content { left: \"\\\"a b\\\"\", value: \"1\" }",
                                   "Content { left: \"!int'::x\", value: \"5\" }",
                               }));
  // Payloads are views into the text.
  auto lines = lex(text, kDoc);
  const auto& last = lines->back().kind;
  // The value must point into the buffer of text rather than into a copy, so callers have to keep
  // the text alive for as long as they use the lines.
  EXPECT_GE(last.value.data(), text.data());
  EXPECT_LT(last.value.data(), text.data() + text.size());
  EXPECT_EQ(lines->back().line, 17u);
}

TEST(TeskLexer, Declarations) {
  // A well-formed number other than 1 is unsupported, a malformed one is invalid. The 20-digit
  // version does not fit in 64 bits and must still count as unsupported. Words after the version
  // are refused for tesk but allowed after a pesk name, and "units2" shows that a directive name
  // has to match in full.
  const std::pair<const char*, const char*> cases[] = {
      {".!tesk\n", "ok"},
      {".!tesk 1\n", "ok"},
      {".!tesk 01\n", "ok"},
      {".!tesk 1.0\n", "ok"},
      {".!tesk 1.0.0 \n", "ok"},
      {".!tesk 2\n", "LexErrorAt { error: UnsupportedVersion, line: 1 }"},
      {".!tesk 99999999999999999999\n", "LexErrorAt { error: UnsupportedVersion, line: 1 }"},
      {".!tesk 1 x\n", "LexErrorAt { error: InvalidVersion, line: 1 }"},
      {".!tesk 1.\n", "LexErrorAt { error: InvalidVersion, line: 1 }"},
      {".!tesk 1a\n", "LexErrorAt { error: InvalidVersion, line: 1 }"},
      {".!tesk 1.0.0.0\n", "LexErrorAt { error: InvalidVersion, line: 1 }"},
      {".!pesk lib/x\n", "ok"},
      {".!pesk 1 lib/x extra\n", "ok"},
      {".!pesk 2 lib/x\n", "LexErrorAt { error: UnsupportedVersion, line: 1 }"},
      {".!schema:anything\n", "ok"},
      {".!units lib/x\n", "ok"},
      {".!registry a=b\n", "ok"},
      {".!bogus\n", "LexErrorAt { error: InvalidDirective, line: 1 }"},
      {".!units2\n", "LexErrorAt { error: InvalidDirective, line: 1 }"},
      {".!\n", "LexErrorAt { error: InvalidDirective, line: 1 }"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text, kDoc), want) << text;
}

TEST(TeskLexer, HeadersAndKeys) {
  // A section header has to end in an @name, so "[x/@a]" style paths pass and "[x/a]" fails. A
  // namespace header needs a leading slash and no trailing one. An empty key is an error before
  // "=" but accepted before "+=".
  const std::pair<const char*, const char*> cases[] = {
      {"[@a]\n", "ok"},
      {"[x/y/@a]\n", "ok"},
      {"[/x/@a]\n", "ok"},
      {"[x/\"q r\"/@a]\n", "ok"},
      {"[x/a]\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"[x/@]\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"[  ]\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"[x/01/@a]\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"[@a min=x]\n", "LexErrorAt { error: InvalidConstraint, line: 1 }"},
      {"(/a)\n", "ok"},
      {"(/a/b schema:x schema:)\n", "ok"},
      {"(a)\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"(/)\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"(/a/)\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"(/a other)\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"=1\n", "LexErrorAt { error: EmptyKey, line: 1 }"},
      {"a b=1\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"plain words\n", "LexErrorAt { error: MissingOperator, line: 1 }"},
      {"x/@a+=1\n", "ok"},
      {"x/a+=1\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"@a+:=1\n", "ok"},
      {"@a;=1\n", "ok"},
      {"+=1\n", "ok"},
      {"/a:=1\n", "ok"},
      {"a:=1\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"a::b/c=1\n", "ok"},
      {"a//b=1\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"x'a=1\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {"!x'=1\n", "ok"},
      {"a\"=1\n", "LexErrorAt { error: MissingOperator, line: 1 }"},
      {"!bad[\n", "LexErrorAt { error: InvalidConstraint, line: 1 }"},
      {"(\n", "LexErrorAt { error: MissingOperator, line: 1 }"},
  };
  // The text is streamed as the failure message, since a loop over a table would otherwise not
  // show which row failed.
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text, kDoc), want) << text;
  // The line passed in serves only to fill the error: "nodes-min" fails on its hyphen and reports
  // the 4 given here.
  EXPECT_TRUE(check_key("nodes_min", 4, kDoc));
  EXPECT_FALSE(check_key("a\"b", 4, kDoc));
  EXPECT_EQ(check_key("nodes-min", 4, kDoc).error(), (LexErrorAt{LexCode::InvalidKey, 4}));
}

TEST(TeskLexer, LibraryModes) {
  // In type mode "[0,1]" alone is read as a section header and fails as a key, while "[0,1] ..num"
  // is a constraint line. The unit zork is refused unless a units declaration comes earlier in the
  // text, since only then could a library supply it. Unit mode takes the bare word zork as it is,
  // leaving the loader to reject unknown units.
  const std::tuple<LexMode, const char*, const char*> cases[] = {
      {kTypes, "/^a$/ ..num\n", "Meta(\"/^a$/ ..num\")"},
      {kTypes, "..num\n", "Meta(\"..num\")"},
      {kTypes, "{a,b}\n", "Meta(\"{a,b}\")"},
      {kTypes, "[0,1] ..num\n", "Meta(\"[0,1] ..num\")"},
      {kTypes, "[0,1]\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {kTypes, "re#a#\n", "Meta(\"re#a#\")"},
      {kTypes, "re#a\n", "LexErrorAt { error: InvalidConstraint, line: 1 }"},
      {kTypes, "/a\n", "LexErrorAt { error: InvalidConstraint, line: 1 }"},
      {kTypes, "..\n", "Meta(\"..\")"},
      {kTypes, "&x?=\n", "Content { left: \"&x?\", value: \"\" }"},
      {kTypes, "re=1\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {kTypes, "&re=1\n", "Content { left: \"&re\", value: \"1\" }"},
      {kTypes, "!int:zork\n", "LexErrorAt { error: InvalidConstraint, line: 1 }"},
      {kTypes, ".!units lib/u\n!int:zork\n", "Decl(\".!units lib/u\")|Meta(\"!int:zork\")"},
      {kTypes, "!int:km\n", "Meta(\"!int:km\")"},
      {kTypes, "?x\n", "Meta(\"?x\")"},
      {kTypes, "word\n", "LexErrorAt { error: MissingOperator, line: 1 }"},
      {kUnits, "$ @money\n", "Meta(\"$ @money\")"},
      {kUnits, "m 0.3048\n", "Meta(\"m 0.3048\")"},
      {kUnits, "zork\n", "Meta(\"zork\")"},
      {kUnits, "&~EUR=\n", "Content { left: \"&~EUR\", value: \"\" }"},
      {kUnits, "~EUR=\n", "Content { left: \"~EUR\", value: \"\" }"},
      {kUnits, "&~EU=\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {kUnits, "&µs=\n", "Content { left: \"&µs\", value: \"\" }"},
      {kUnits, "&µ2=\n", "LexErrorAt { error: InvalidKey, line: 1 }"},
      {kUnits, "-x\n", "LexErrorAt { error: MissingOperator, line: 1 }"},
  };
  for (const auto& [mode, text, want] : cases) {
    std::string joined;
    // A bar joins the lines so that the one text with two lines can share the single expected
    // string; an error gives one entry and passes through unchanged.
    for (const auto& l : lexed(text, mode)) joined += (joined.empty() ? "" : "|") + l;
    EXPECT_EQ(joined, want) << text;
  }
}

TEST(TeskLexer, SmallHelpers) {
  // A slash within quotes does not split. Empty segments are kept, so a trailing slash yields a
  // last empty one and an empty path yields one segment, not none.
  EXPECT_EQ(split_path("a/\"b/c\"/"), (std::vector<std::string_view>{"a", "\"b/c\"", ""}));
  EXPECT_EQ(split_path(""), (std::vector<std::string_view>{""}));
  // The optional version and the spaces around it are skipped, but words after the name stay. The
  // type library loader returns the name without them.
  EXPECT_EQ(declaration_name("  1.0  lib/x y"), "lib/x y");
  EXPECT_EQ(declaration_name(" lib/x"), "lib/x");
  // Version one may have up to three parts, with leading zeros allowed, as long as the parts after
  // the first are zero.
  for (const char* yes : {"1", "1.0", "1.0.0", "01.00"}) EXPECT_TRUE(is_version_one(yes)) << yes;
  for (const char* no : {"1.1", "2", "1.", "", "1.0.0.0", "x"}) EXPECT_FALSE(is_version_one(no)) << no;
  EXPECT_TRUE(is_identifier("_a1"));
  EXPECT_FALSE(is_identifier("1a"));
}

}  // namespace
}  // namespace vesko::tesk
