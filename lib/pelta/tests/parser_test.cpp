#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/parser/parser.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::parser {
namespace {

using testing::kTestLibrary;
using testing::show;

// The document's blocks in their compact form, or "!" and the error's display.
std::string run(std::string_view text) {
  auto doc = parse_source(text, "doc.pld", kTestLibrary);
  if (!doc) return "!" + doc.error().display();
  return show(doc->blocks);
}

struct Case {
  std::string body;  // after the declaration line "@@@!t"
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run("@@@!t\n" + c.body), c.want) << c.body;
}

TEST(PeltaParser, DeclarationLine) {
  struct Decl {
    std::string text;
    std::string want;  // "name|version" or "!error"
  };
  const std::vector<Decl> cases = {
      {"@@@!t", "t|"},
      {"@@@!t@1", "t|1"},
      {"@@@!t@10   ", "t|10"},
      {"@@@!t@1.10", "t|1.10"},
      {"\\\\\\!t@2", "t|2"},
      {"@@@!t\r\r\n", "t|"},
      {"\xEF\xBB\xBF#!/bin/x\n@@@!t", "t|"},
      {"@@@!t@", "!doc.pld:1:1: invalid dialektos declaration: t@"},
      {"@@@!t@1a", "!doc.pld:1:1: invalid dialektos declaration: t@1a"},
      {"@@@!t@1.2.3", "!doc.pld:1:1: invalid dialektos declaration: t@1.2.3"},
      {"@@@!t@.1", "!doc.pld:1:1: invalid dialektos declaration: t@.1"},
      {"@@@! t", "!doc.pld:1:1: invalid dialektos declaration:  t"},
      {"@@@!-t", "!doc.pld:1:1: invalid dialektos declaration: -t"},
      {"@@@!../t", "!doc.pld:1:1: invalid dialektos declaration: ../t"},
      {"@@@!pelta",
       "!doc.pld:1:1: invalid dialektos declaration: `pelta` declares a dialektos definition file, not a document; "
       "process it as a definition"},
      {"  @@@!t", "!doc.pld:1:1: missing dialektos declaration on the first content line"},
      {"@@!t", "!doc.pld:1:1: missing dialektos declaration on the first content line"},
      {"", "!doc.pld:1:1: missing dialektos declaration on the first content line"},
      {"#", "!doc.pld:1:1: missing dialektos declaration on the first content line"},
      {"#!/usr/bin/env pelta", "!missing dialektos declaration on the first content line"},
      {"\n@@@!t", "!doc.pld:1:1: missing dialektos declaration on the first content line"},
      {"@@@!nope", "!cannot resolve dialektos `nope`: no local .lektos/.dia file"},
  };
  for (const Decl& c : cases) {
    auto doc = parse_source(c.text, "doc.pld", kTestLibrary);
    const std::string got = doc ? doc->dialektos + "|" + doc->version.value_or("") : "!" + doc.error().display();
    EXPECT_EQ(got, c.want) << c.text;
    if (doc) {
      EXPECT_TRUE(doc->blocks.empty());
    }
  }
  // The interpreter line counts in line numbers.
  EXPECT_EQ(run("#!x\n@@@!t\n@@@@@"), "!doc.pld:3:1: sigil run of 5 characters (maximum is four)");
  EXPECT_EQ(run("@@@!t\r\nline one\r\r\nline two\r\n"), "P{\"line one\\nline two\"}");
}

TEST(PeltaParser, BlockStructure) {
  check({
      {"a\nb\n\n\nc", "P{\"a\\nb\"} P{\"c\"}"},
      {"a\n@@\"v\"@@ b", "P{\"a\\n\" V\"v\" \" b\"}"},
      {"a\n@(anc) b", "P{\"a\\n\" A[anc] \" b\"}"},
      {"a\n@%x", "!doc.pld:3:1: undefined sim `@%`"},
      {"a\n@@@.\nb\n.@@@", "P{\"a\"} D[P{\"b\"}]"},
      {"a\n@# T\nb\n#@", "P{\"a\"} S#L{\"T\"}[P{\"b\"}]"},
      {"a\n@^(note1) b", "P{\"a\\n\" X^[note1] \" b\"}"},
      {"@^(note1) text", "P{X^[note1] \" text\"}"},
      {"@@/ one\n@@/ two", "P{}"},
      {"@@@/ note /@@@\nx", "P{\"x\"}"},
      {"@@@/ a /@@@ b", "P{\" b\"}"},
      {"@@@/\n  /@@@  \nx", "P{\"x\"}"},
      {"@@@/\nx /@@@", "P{}"},
      {"@@@/\nno closer", "!doc.pld:2:1: unmatched sim `@@@/` (episim not found)"},
      {"a\n@@@/ c /@@@\nb", "P{\"a\"} P{\"b\"}"},
      {"@@@@@", "!doc.pld:2:1: sigil run of 5 characters (maximum is four)"},
      {"@@@x", "!doc.pld:2:1: undefined sim `@@@x`"},
      {"@@@", "!doc.pld:2:1: undefined sim `@@@`"},
      {"@@@.\na", "!doc.pld:2:1: unmatched sim `block closed by `.@@@` (opened near here)` (episim not found)"},
      {"@# T\nx", "!doc.pld:2:1: unmatched sim `block closed by `#@` (opened near here)` (episim not found)"},
      {"@{nope} x", "!doc.pld:2:1: undefined sim `{nope}`"},
      {"@{person x", "!doc.pld:2:1: unterminated plerographic name reference"},
      {"   indented\n  text", "P{\"indented\\ntext\"}"},
      {"a\n   b @@@@", "!doc.pld:3:6: enmedia is only valid in para-context"},
  });
}

TEST(PeltaParser, BackslashDocuments) {
  EXPECT_EQ(run("\\\\\\!t\n\\/em/\\ @x\n\\\\\\.\n\\\\/ c\ny\n.\\\\\\"), "P{E/{\"em\"} \" @x\"} D[P{\"y\"}]");
  EXPECT_EQ(run("\\\\\\!t\n@/not/@ and @\\ @|"), "P{\"@/not/@ and \\ |\"}");
}

std::string nested_diaphanes(int n, std::string_view inner) {
  std::string text = "@@@!t\n";
  for (int k = 0; k < n; ++k) text += "@@@.\n";
  text += inner;
  for (int k = 0; k < n; ++k) text += ".@@@\n";
  return text;
}

TEST(PeltaParser, NestingIsBounded) {
  EXPECT_EQ(run(nested_diaphanes(255, "")).substr(0, 4), "D[D[");
  EXPECT_EQ(run(nested_diaphanes(256, "")), "!doc.pld:257:1: nesting exceeds 256 levels");
  EXPECT_EQ(run(nested_diaphanes(254, "x\n")).substr(0, 4), "D[D[");
  EXPECT_EQ(run(nested_diaphanes(255, "x\n")).substr(0, 34), "!doc.pld:257:1: nesting exceeds 25");
  // Inline levels continue the same count: the paragraph is level 2.
  std::string deep;
  for (int k = 0; k < 254; ++k) deep += "@@.";
  deep += "x";
  for (int k = 0; k < 254; ++k) deep += ".@@";
  EXPECT_EQ(run("@@@!t\n" + deep).substr(0, 6), "P{D{D{");
  EXPECT_EQ(run("@@@!t\n@@." + deep + ".@@"), "!doc.pld:2:766: nesting exceeds 256 levels");
  // Far deeper input is an error, never a stack overflow.
  std::string very;
  for (int k = 0; k < 100000; ++k) very += "@/";
  EXPECT_EQ(run("@@@!t\n" + very).substr(0, 45), "!doc.pld:2:511: nesting exceeds 256 levels");
  EXPECT_EQ(run(nested_diaphanes(100000, "")), "!doc.pld:257:1: nesting exceeds 256 levels");
}

TEST(PeltaParser, ParaSimmeresAndStichoi) {
  check({
      {"@#(2) Method\nbody\n#@", "S#(2)L{\"Method\"}[P{\"body\"}]"},
      {"@#() Method\n#@", "S#()L{\"Method\"}[]"},
      {"@# (2) Method\n#@", "S#L{\"(2) Method\"}[]"},
      {"@#(2a) Method", "P{X#[2a] \" Method\"}"},
      {"@#\n#@", "!doc.pld:2:1: sim `section` requires a lemma"},
      {"@#(123456789012345678901) T\n#@", "!doc.pld:2:1: invalid taxis `123456789012345678901`"},
      {"@#(18446744073709551615) T\n#@", "S#(18446744073709551615)L{\"T\"}[]"},
      {"@#(18446744073709551616) T\n#@", "!doc.pld:2:1: invalid taxis `18446744073709551616`"},
      {"@.- item\n-.@", "!doc.pld:2:1: sim `ordered-item` requires a taxis"},
      {"@.-(3)\nitem\n-.@", "S.-(3)[P{\"item\"}]"},
      {"@^()\n^@", "!doc.pld:2:1: sim `footnote` does not support a taxis"},
      {"@^ title\n^@", "!doc.pld:2:1: sim `footnote` does not support a lemma"},
      {"@^\nx\n^@ hyp", "!doc.pld:4:1: sim `footnote` does not support a hypograph"},
      {"@\"/\nx\n/\"@", "!doc.pld:4:1: sim `epigraph` requires a hypograph"},
      {"@^\nnote\n^@(n1).long", "S^[P{\"note\"}](n1).long"},
      {"@\"\nq\n\"@(q1).long.x Author @/x/@", "S\"[P{\"q\"}]H{\"Author \" E/{\"x\"}}(q1).long.x"},
      {"@\"\nq\n\"@ (q1)", "S\"[P{\"q\"}]H{\"(q1)\"}"},
      {"@# A\n@## B\nx\n##@\n#@", "S#L{\"A\"}[S##L{\"B\"}[P{\"x\"}]]"},
      {"@< Cap\nx\n<@", "S<~L{\"Cap\"}[P{\"x\"}]"},
      {"@{section} Title\nx\n{section}@", "S#L{\"Title\"}[P{\"x\"}]"},
      {"@{section} Title\nx\n#@", "!doc.pld:4:2: undefined sim `@`"},
      {"@{section} Title\nx\n", "!doc.pld:2:1: unmatched sim `block closed by `{section}@` (opened near here)` (episim not found)"},
      {"@~\n  Sing, goddess\nof wrath  \n\n\nand more\n~@",
       "V~[\"  Sing, goddess\" / \"of wrath\" | \"and more\"]"},
      {"@~ Title\n\na\n@@/ only a comment\nb @/c/@  \n\n~@ 1821", "V~L{\"Title\"}[\"a\" / \"b \" E/{\"c\"}]H{\"1821\"}"},
      {"@~\na\n", "!doc.pld:2:1: unmatched sim `@~` (episim not found)"},
      {"@{verse}\na\n", "!doc.pld:2:1: unmatched sim `@~` (episim not found)"},
      {"@@@= Title\nl1\nl2\n=@@@ 1821", "VL{\"Title\"}[\"l1\" / \"l2\"]H{\"1821\"}"},
      {"@@@=\nl1\n=@@@(v1).x", "V[\"l1\"](v1).x"},
      {"@@@=\nl1", "!doc.pld:2:1: unmatched sim `@@@=` (episim not found)"},
  });
}

TEST(PeltaParser, FixedBlockForms) {
  check({
      {"@@@\"\n  a\nb\n\"@@@(intro)", "V\"  a\\nb\\n\"(intro)"},
      {"@@@\"\n\"@@@", "V\"\""},
      {"@@@\"\n@# not a section\n@@@@@\n\"@@@.py", "V\"@# not a section\\n@@@@@\\n\".py"},
      {"@@@\"\na\n\"@@@ (intro)", "!doc.pld:4:1: unexpected content after `\"@@@`: `(intro)`"},
      {"@@@\" x", "!doc.pld:2:1: content after monad-enlexis opener"},
      {"@@@\"\na", "!doc.pld:2:1: unmatched sim `@@@\"` (episim not found)"},
      {"@@@!(t)\nx\n!@@@(g1)", "G:t[P{\"x\"}](g1)"},
      {"@@@!(a b)\n!@@@", "!doc.pld:2:1: monosim parameter contains whitespace: `a b`"},
      {"@@@!(../x)\n!@@@", "!doc.pld:2:1: invalid dialektos declaration: ../x"},
      {"@@@!(/etc/x)\n!@@@", "!doc.pld:2:1: invalid dialektos declaration: /etc/x"},
      {"@@@!(a\\ b)\n!@@@", "!doc.pld:2:1: invalid dialektos declaration: a\\ b"},
      {"@@@!x", "!doc.pld:2:1: dialektos declaration is only valid on the first content line"},
      {"@@@!(t) ", "!doc.pld:2:1: malformed monad-englossis header"},
      {"@@@!(", "!doc.pld:2:1: malformed monad-englossis header"},
      {"@@@!(nope)\n!@@@", "!cannot resolve dialektos `nope`: no local .lektos/.dia file"},
      {"@@@!(t)\nx", "!doc.pld:2:1: unmatched sim `block closed by `!@@@` (opened near here)` (episim not found)"},
      {"@@@(:lemma-1:)", "AR[lemma-1]"},
      {"@@@+(:lemma-1:)", "ARE[lemma-1]"},
      {"@@@(chapter2.pld)", "ANA[chapter2.pld]"},
      {"@@@(../../etc/passwd)", "ANA[../../etc/passwd]"},
      {"@@@+(chapter2.pld)", "ANAE[chapter2.pld]"},
      {"@@@()", "ANA[]"},
      {"@@@(chapter2.pld) ", "!doc.pld:2:1: malformed trigraph monosim"},
      {"@@@+x", "!doc.pld:2:1: malformed anaphor-enlexis monosim"},
      {"@@@@(fig.png)", "MEDIA[fig.png]"},
      {"@@@@(my\\ fig.png)", "MEDIA[my fig.png]"},
      {"@@@@fig.png", "!doc.pld:2:1: malformed enmedia monosim"},
      {"@@@:\nx\n:@@@(p1)", "AX[p1][P{\"x\"}]"},
      {"@@@:\nx\n:@@@(p1) ", "!doc.pld:4:1: para-axioma requires `(onym)` on its episim"},
      {"@@@:\nx\n:@@@()", "!doc.pld:4:1: invalid onym identifier ``"},
      {"@@@(a(b)c)", "ANA[a(b)c]"},
      {"@@@(a)b()", "!doc.pld:2:1: unbalanced parentheses in monosim parameter"},
      {"@@@(a(b)", "!doc.pld:2:1: unbalanced parentheses in monosim parameter"},
      {"@@@.\nx\n.@@@(d1).g", "D[P{\"x\"}](d1).g"},
      {"@@@.\nx\n.@@@ tail", "!doc.pld:4:1: unexpected content after `.@@@`: `tail`"},
  });
}

TEST(PeltaParser, InlineContent) {
  check({
      {"x @", "!doc.pld:2:3: undefined sim `@`"},
      {"x @@", "!doc.pld:2:3: undefined sim `@@`"},
      {"a\\", "P{\"a\\\"}"},
      {"\\x", "P{\"\\x\"}"},
      {"@/a/b/@", "P{E/{\"a/b\"}}"},
      {"@/a/\\@/@", "P{E/{\"a/@\"}}"},
      {"x|@/y/@", "P{\"x\" E/{\"y\"}}"},
      {"a | b", "P{\"a | b\"}"},
      {"@*/b/*@", "P{E*/{\"b\"}}"},
      {"@* b*@", "P{E*{\" b\"}}"},
      {"@?:(who)", "P{M?:[who]}"},
      {"@{person}(polly)", "P{M?:[polly]}"},
      {"@{italic}x{italic}@", "P{E/{\"x\"}}"},
      {"@{italic}x", "!doc.pld:2:11: unmatched sim `@/` (episim not found)"},
      {"@{italic}x/@", "!doc.pld:2:12: undefined sim `@`"},
      {"@@.@!=(x)Word.@@", "P{D{M!=[x] \"Word\"}}"},
      {"@@\"a @/ b\"@@", "P{V\"a @/ b\"}"},
      {"@/a @@\"/@\"@@ b/@", "P{E/{\"a \" V\"/@\" \" b\"}}"},
      {"/@ x", "!doc.pld:2:2: undefined sim `@`"},
      {"@@(:euclid:)", "P{AR[euclid]}"},
      {"@@+(:euclid:)", "P{ARE[euclid]}"},
      {"@@(euclid)", "!doc.pld:2:11: expected `(:ref:)` axioma reference, found `(euclid)`"},
      {"@@+euclid", "!doc.pld:2:4: malformed axioma-enlexis reference"},
      {"@(\"verse\")", "!doc.pld:2:11: milestone `verse` has no scheme separator `:`"},
      {"@(\"verse:1\")(x)", "!doc.pld:2:16: a milestone cannot carry an onym suffix"},
      {"@(\"verse:1\").lb", "P{MS[verse:1].lb}"},
      {"@(\"Verse:1\")", "!doc.pld:2:13: invalid milestone scheme `Verse`"},
      {"@(\"verse:1||2\")", "!doc.pld:2:16: invalid milestone value `1||2`"},
      {"@(\"verse:1", "!doc.pld:2:11: unterminated milestone"},
      {"text @@/ comment\n   next", "P{\"text next\"}"},
      {"@@@@", "!doc.pld:2:1: malformed enmedia monosim"},
      {"x @@@@", "!doc.pld:2:3: enmedia is only valid in para-context"},
      {"x @@@@@", "!doc.pld:2:3: sigil run of 5 characters (maximum is four)"},
      {"x @@@(a)", "!doc.pld:2:3: anaphor (file transclusion) form in endo-context"},
      {"x @@@+(a)", "!doc.pld:2:3: anaphor (file transclusion) form in endo-context"},
      {"x @@@.", "!doc.pld:2:3: trigraph block form in endo-context"},
      {"x @@@/ c /@@@ y", "P{\"x  y\"}"},
      {"x @@@/ c", "!doc.pld:2:9: unmatched sim `@@@/` (episim not found)"},
      {"@/x/@.stress", "P{E/{\"x\"}.stress}"},
      {"@/x/@|.", "P{E/{\"x\"} \".\"}"},
      {"@/x/@|(aside)", "P{E/{\"x\"} \"(aside)\"}"},
      {"@/x/@. next", "P{E/{\"x\"} \". next\"}"},
      {"@/x/@(o1).a-b.c", "P{E/{\"x\"}(o1).a-b.c}"},
      {"@/x/@.Bad", "!doc.pld:2:10: invalid genos identifier `Bad`"},
      {"@/x/@(bad id)", "!doc.pld:2:14: invalid onym identifier `bad id`"},
      {"@/x/@(o1", "!doc.pld:2:9: unterminated onym suffix"},
      {"@/x", "!doc.pld:2:4: unmatched sim `@/` (episim not found)"},
      {"a @#x", "!doc.pld:2:5: endo-simmere formatted to mimic a para-simmere"},
      {"a @?:", "!doc.pld:2:6: monosim `@?:` requires `(param)`"},
      {"a @?:(x y)", "!doc.pld:2:11: monosim parameter contains whitespace: `x y`"},
      {"@?:(ye\\ olde)", "P{M?:[ye olde]}"},
      {"@!=(a(b)c)", "P{M!=[a(b)c]}"},
      {"a @?:(x", "!doc.pld:2:8: unterminated monosim parameter"},
      {"a @{nope}", "!doc.pld:2:3: undefined sim `{nope}`"},
      {"a @{person", "!doc.pld:2:3: unterminated plerographic name reference"},
      {"a @(bad id)", "!doc.pld:2:12: invalid onym identifier `bad id`"},
      {"a @(x", "!doc.pld:2:6: unterminated onym anchor"},
      {"a @^(n1).g", "P{\"a \" X^[n1].g}"},
      {"a @^(n 1)", "!doc.pld:2:10: invalid onym identifier `n 1`"},
      {"a @^(n1", "!doc.pld:2:8: unterminated deixis reference"},
      {"@@:x:@@(a1)", "P{AX[a1]{\"x\"}}"},
      {"@@:x:@@", "!doc.pld:2:8: endo-axioma requires `(onym)` after its episim"},
      {"@@:x", "!doc.pld:2:5: unmatched sim `@@:` (episim not found)"},
      {"@@x", "!doc.pld:2:1: undefined sim `@@x`"},
      {"@@\"abc", "!doc.pld:2:7: unmatched sim `@@\"` (episim not found)"},
      {"@>< https://x ><@", "P{E><{\" https://x \"}}"},
      {"@>(target)", "P{M>[target]}"},
      {"a\n  @/b\n c/@ d", "P{\"a\\n\" E/{\"b\\nc\"} \" d\"}"},
      {"a\n  @/b\n c", "!doc.pld:4:3: unmatched sim `@/` (episim not found)"},
  });
}

// Symbols beyond ASCII, a closer whose first byte other characters share,
// and a prefix of a longer symbol.
constexpr std::string_view kWideDialektos = R"(@@@!pelta

@=== guillemet
@«» grammata »«@
===@

@=== dash
@— grammata —@
===@

@=== dot-dash
@—· grammata ·—@
===@

@=== copy
@©(param)
===@

@=== star
@*(param)
===@
)";

// Text beyond ASCII reads as its characters: spans and suffixes hold them
// whole, columns count them (not their bytes), an ill-formed byte reads as
// U+FFFD, and a symbol means what the dialektos in force says, also after
// an englossis region of another.
TEST(PeltaParser, CharactersBeyondAscii) {
  static constexpr dialektos::LibraryDefinition defs[] = {{"t", testing::kTestDialektos}, {"w", kWideDialektos}};
  const dialektos::Library library{defs, testing::kTestGlossai};
  struct WideCase {
    std::string_view dialektos;
    std::string body;
    std::string want;
  };
  const std::vector<WideCase> cases = {
      {"w", "a @«»x © y»«@ b", "P{\"a \" E«»{\"x © y\"} \" b\"}"},
      {"w", "@—·x·—@ @—y—@", "P{E—·{\"x\"} \" \" E—{\"y\"}}"},
      {"w", "@—·x·—@—@", "!doc.pld:2:9: undefined sim `@`"},
      {"w", "жж @—x", "!doc.pld:2:7: unmatched sim `@—` (episim not found)"},
      {"w", "жж @·", "!doc.pld:2:4: undefined sim `@·`"},
      {"w", "жж @·x·@", "!doc.pld:2:4: undefined sim `@·`"},
      {"w", "@©(ж-1)", "P{M©[ж-1]}"},
      {"w", "@©(ж 1)", "!doc.pld:2:8: monosim parameter contains whitespace: `ж 1`"},
      {"w", "@©(a\xC2\xA0" "b)", "!doc.pld:2:8: monosim parameter contains whitespace: `a\xC2\xA0" "b`"},
      {"w", "@«»x»«@.straße", "P{E«»{\"x\"}.straße}"},
      {"w", "@«»x»«@(ж1)", "P{E«»{\"x\"}(ж1)}"},
      {"w", "@«»x»«@(ж 1)", "!doc.pld:2:13: invalid onym identifier `ж 1`"},
      {"t", "a@/b/@.Straße", "!doc.pld:2:14: invalid genos identifier `Straße`"},
      {"t", "a\xFF" "b @", "!doc.pld:2:5: undefined sim `@`"},
      {"t", "a\xFF" "b", "P{\"a�b\"}"},
      {"t", "ж\n  ж @", "!doc.pld:3:5: undefined sim `@`"},
      {"t", "a\n\xE3\x80\x80@", "!doc.pld:3:2: undefined sim `@`"},
      {"t", "x @@/ c\n\xE3\x80\x80y", "P{\"x y\"}"},
      {"t", "@*a*@\n\n@@@!(w)\n@*(p) @—x—@\n!@@@\n\n@*b*@", "P{E*{\"a\"}} G:w[P{M*[p] \" \" E—{\"x\"}}] P{E*{\"b\"}}"},
      {"t", "@*a*@\n\n@@@!(w)\n@*(p)\n!@@@\n\n@—b—@", "!doc.pld:8:1: undefined sim `@—`"},
      {"t", "@/a/@\n\n@@@!(w)\nx @/b/@\n!@@@", "!doc.pld:5:3: undefined sim `@/`"},
      {"w", "x @—a—@\n\n@@@!(t)\nx @—b—@\n!@@@", "!doc.pld:5:3: undefined sim `@—`"},
      {"w", "x @—a—@\n\n@@@!(t)\nx @/b/@\n!@@@\n\nx @—c—@ @/c/@", "!doc.pld:8:9: undefined sim `@/`"},
      {"t", "@@\"ж»«@@\"@@ ж", "P{V\"ж»«@@\" \" ж\"}"},
      {"t", "@@.ж @/ж/@.@@ ж", "P{D{\"ж \" E/{\"ж\"}} \" ж\"}"},
      {"t", "@@ж", "!doc.pld:2:1: undefined sim `@@ж`"},
      {"t", "@(ж)", "P{A[ж]}"},
      {"t", "@(\"verse:ж\")", "P{MS[verse:ж]}"},
      {"t", "@{italic}ж{italic}@", "P{E/{\"ж\"}}"},
      {"t", "@{ж}", "!doc.pld:2:1: undefined sim `{ж}`"},
  };
  for (const WideCase& c : cases) {
    const std::string text = "@@@!" + std::string(c.dialektos) + "\n" + c.body;
    auto doc = parse_source(text, "doc.pld", library);
    EXPECT_EQ(doc ? show(doc->blocks) : "!" + doc.error().display(), c.want) << c.body;
  }
}

TEST(PeltaParser, FoldersHoldTheDialektoi) {
  testing::TempDir dir;
  dir.write("mine.lektos", std::string(testing::kTestDialektos));
  dir.write("mine.de.glossa", "@@@!pelta-glossa\n@=mine=>de\n@?: person\n");
  dir.write("other.dia", "@@@!pelta\n@=== wave\n@~~ grammata ~~@\n===@\n");
  const std::string doc = "@@@!mine\n@{person}(x) @@@\n@@@!(other)\n@~~w~~@\n!@@@\n@@@!(other)\n@~~v~~@\n!@@@\n";
  // "@@@" in the middle of a line is inline: the paragraph refuses it.
  auto bad = parse_source(doc, dir.file("doc.pld"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), dir.file("doc.pld") + ":2:14: trigraph block form in endo-context");
  auto ok = parse_source("@@@!mine\n@{person}(x)\n\n@@@!(other)\n@~~w~~@\n!@@@\n", dir.file("doc.pld"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(show(ok->blocks), "P{M?:[x]} G:other[P{E~~{\"w\"}}]");
  // An englossis region sees only its own dialektos.
  auto wrong = parse_source("@@@!mine\n@@@!(other)\n@/w/@\n!@@@\n", dir.file("doc.pld"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), dir.file("doc.pld") + ":3:1: undefined sim `@/`");
}

}  // namespace
}  // namespace vesko::pelta::parser

namespace vesko::pelta::parser {
namespace {

// Texts made of the characters the syntax gives meaning to: every one parses
// to a document or to a located error, never to a crash or a hang.
TEST(PeltaParser, ArbitraryMarkupEndsInADocumentOrALocatedError) {
  static constexpr std::string_view kAlphabet[] = {"@", "@", "@", "\\", "|", "(", ")", "{", "}", "\"", ".", ":", "/",
                                                   "#", "*", "^", "<", ">", "=", "~", "+", "-", "!", "?", " ", "\n",
                                                   "\n", "a", "1", "ж", "\r", "\t", "person", "section"};
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  int documents = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 2 ? "@@@!t\n" : "\\\\\\!t\n";
    const std::size_t n = next() % 60;
    for (std::size_t k = 0; k < n; ++k) text += kAlphabet[next() % std::size(kAlphabet)];
    auto doc = parse_source(text, "doc.pld", testing::kTestLibrary);
    if (doc) {
      ++documents;
      continue;
    }
    EXPECT_TRUE(doc.error().location.has_value()) << text << " -> " << doc.error().display();
    EXPECT_FALSE(doc.error().message().empty()) << text;
  }
  EXPECT_GT(documents, 100);
}

}  // namespace
}  // namespace vesko::pelta::parser
