#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"
#include "pelta/tests/fixtures.hpp"

namespace vesko::pelta::dialektos {
namespace {

// An imported dialect: two endo sims, a para sim bound to a vocabulary, and a
// vocabulary no sim uses.
constexpr std::string_view kImported = R"(@@@!pelta
@=== emphasis
@/ grammata /@
===@
@=== strong
@* grammata *@
===@
@=== field
@: lemma=names
grammata
:@
===@
@==% names
auctor: author autore
%==@
@==% unused
x: y
%==@
)";

std::string backslashed(std::string s) {
  for (char& c : s) {
    if (c == '@') c = '\\';
  }
  return s;
}

Result<Dialektos> read(std::string_view text, bool backslash = false) {
  MemoryLoader loader;
  loader.add("x.lektos", backslash ? backslashed(std::string(kImported)) : std::string(kImported));
  LoadContext ctx;
  ctx.stack.push_back("t");
  return parse_definition(text, "t.lektos", "t", loader, ctx);
}

struct FailCase {
  std::string text;
  std::string message;
};

TEST(PeltaDefinition, EveryRefusalIsLocated) {
  const std::string P = "@@@!pelta\n";
  const std::string S = P + "@=== s\n";
  const std::vector<FailCase> cases = {
      {"", "t.lektos:1:1: missing dialektos declaration on the first content line"},
      {"#!/usr/bin/env x\n", "t.lektos:2:1: missing dialektos declaration on the first content line"},
      {"\n@@@!pelta\n", "t.lektos:1:1: missing dialektos declaration on the first content line"},
      {"@@!pelta\n", "t.lektos:1:1: missing dialektos declaration on the first content line"},
      {"@@@!peltas\n",
       "t.lektos:1:1: invalid dialektos definition: definition files must declare the `pelta` meta-dialektos, found "
       "`peltas`"},
      {"@@@!Pelta\n",
       "t.lektos:1:1: invalid dialektos definition: definition files must declare the `pelta` meta-dialektos, found "
       "`Pelta`"},
      {P + "hello\n", "t.lektos:2:1: invalid dialektos definition: unexpected line: `hello`"},
      {P + "@=== \n", "t.lektos:2:1: invalid dialektos definition: unexpected line: `@===`"},
      {P + "@==%\n", "t.lektos:2:1: invalid dialektos definition: unexpected line: `@==%`"},
      {P + "\n@@@/ open\nstill\n", "t.lektos:3:1: unmatched sim `@@@/` (episim not found)"},
      {P + "@@::x:-:a b\n", "t.lektos:2:1: invalid dialektos definition: expected `[sym ...]`, found `a b`"},
      {P + "@@::x::[/ *\n", "t.lektos:2:1: invalid dialektos definition: expected `[sym ...]`, found `[/ *`"},
      {P + "@@::x::/ * y\n", "t.lektos:2:1: invalid dialektos definition: malformed import: `/ * y`"},
      {P + "@@::x::\n", "t.lektos:2:1: invalid dialektos definition: malformed import: ``"},
      {P + "@@::x::/ a\n",
       "t.lektos:2:1: invalid dialektos definition: import alias `a`: a symbol is a run of symbolic characters"},
      {P + "@@::x::/ {\n",
       "t.lektos:2:1: invalid dialektos definition: import alias `{`: `{` and `}` are reserved and cannot appear in a "
       "symbol"},
      {P + "@@::x::? {\n",
       "t.lektos:2:1: invalid dialektos definition: import alias `{`: `{` and `}` are reserved and cannot appear in a "
       "symbol"},
      {P + "\n@@::missing\n", "t.lektos:3:1: cannot resolve dialektos `missing`: no local .lektos/.dia file"},
      {P + "@@::x::[/ ?]\n", "t.lektos:2:1: undefined sim `?`"},
      {P + "@@::x::?\n", "t.lektos:2:1: undefined sim `?`"},
      {P + "@=== mine\n@* grammata *@\n===@\n@@::x\n", "t.lektos:5:1: conflicting definitions for sim symbol `*`"},
      {P + "@@::x\n@@::x::/ *\n", "t.lektos:3:1: conflicting definitions for sim symbol `*`"},
      // A name chooses a file: paths are refused before anything is read.
      {P + "@@::../../x\n", "t.lektos:2:1: invalid dialektos definition: malformed import: `../../x`"},
      {P + "@@::/abs/x::/\n", "t.lektos:2:1: invalid dialektos definition: malformed import: `/abs/x`"},
      {P + "@==% v\nno colon\n%==@\n", "t.lektos:3:1: invalid dialektos definition: vocabulary `v`: malformed line `no colon`"},
      {P + "@==% v\n : a\n%==@\n",
       "t.lektos:3:1: invalid dialektos definition: vocabulary `v`: line `: a` names no canonical term"},
      {P + "@==% v\nb: x\na: x\n%==@\n",
       "t.lektos:5:1: invalid dialektos definition: vocabulary `v`: alias `x` is claimed by both `a` and `b`"},
      {P + "@==% v\na: x\n", "t.lektos:3:1: invalid dialektos definition: unterminated vocabulary `v`"},
      {P + "@=== bad_name\n",
       "t.lektos:2:1: invalid dialektos definition: sim name `bad_name`: letters, digits, and hyphens only, beginning "
       "and ending alphanumeric"},
      {S + "\n", "t.lektos:3:1: invalid dialektos definition: sim `s`: missing ostensive definition"},
      {S + "x\n===@\n", "t.lektos:3:1: invalid dialektos definition: sim `s`: ostensive definition must start with the sigil"},
      {S + "@@/ c\n===@\n", "t.lektos:3:1: invalid dialektos definition: sim `s`: empty symbol"},
      {S + "@{ grammata }@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: `{` and `}` are reserved and cannot appear in a symbol"},
      {S + "@# lemma= \ngrammata\n#@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: `lemma=` names no vocabulary"},
      {S + "@# (taxis)\ngrammata\n#@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: unexpected header content `(taxis)`"},
      {S + "@#\ngrammata\n", "t.lektos:3:1: invalid dialektos definition: sim `s`: episim line not found"},
      {S + "@#\nfoo\ngrammata\n#@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: unknown property keyword `foo` (expected `autonym` or "
       "`header`)"},
      {S + "@#\nheader\nrows\n#@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: the `header` keyword belongs to a `cells`-form sim"},
      {S + "@#\nheader\n#@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: expected optional property keywords (`autonym`) followed "
       "by a `grammata`, `stichos`, `rows` or `cells` line in the ostensive definition"},
      {S + "@#\n#@\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: expected optional property keywords (`autonym`) followed "
       "by a `grammata`, `stichos`, `rows` or `cells` line in the ostensive definition"},
      {S + "@~\nstichos\n~@ [lemma]\n===@\n",
       "t.lektos:3:1: invalid dialektos definition: sim `s`: unexpected episim-line content `[lemma]`"},
      {S + "@#\ngrammata\n#@\n@\"\"\nopen\n", "t.lektos:6:1: unmatched sim `@\"\"` (episim not found)"},
      {S + "@#\ngrammata\n#@\n@\"abc\n===@\n", "t.lektos:6:1: invalid dialektos definition: sim `s`: malformed short description"},
      {S + "@#\ngrammata\n#@\n@^(x\n===@\n", "t.lektos:6:1: invalid dialektos definition: sim `s`: malformed parent reference"},
      {S + "@#\ngrammata\n#@\n@%\n===@\n",
       "t.lektos:6:1: invalid dialektos definition: sim `s`: unexpected definition content `@%`"},
      {S + "@#\ngrammata\n#@\n@@/ note\n===@\n",
       "t.lektos:6:1: invalid dialektos definition: sim `s`: unexpected definition content `@@/ note`"},
      {S + "@#\ngrammata\n#@\n", "t.lektos:3:1: unmatched sim `@=== s` (episim not found)"},
      {S + "@#\ngrammata\n#@\n===@\n@=== t\n@#\ngrammata\n#@\n===@\n",
       "t.lektos:7:1: conflicting definitions for sim symbol `#`"},
      {S + "@# lemma=v\ngrammata\n#@\n===@\n\n",
       "t.lektos:7:1: invalid dialektos definition: sim `s`: lemma vocabulary `v` is not defined"},
      {S + "@#\ngrammata\n#@\n@% g\n===@\n", "t.lektos:7:1: invalid dialektos definition: sim `s`: genos vocabulary `g` is not defined"},
  };
  for (const FailCase& c : cases) {
    for (bool backslash : {false, true}) {
      const std::string text = backslash ? backslashed(c.text) : c.text;
      const std::string want = backslash ? backslashed(c.message) : c.message;
      auto d = read(text, backslash);
      ASSERT_FALSE(d.has_value()) << text;
      EXPECT_EQ(d.error().display(), want) << text;
    }
  }
}

TEST(PeltaDefinition, ReadsTheSimShapes) {
  for (bool backslash : {false, true}) {
    const std::string text = std::string(testing::kTestDialektos);
    auto d = read(backslash ? backslashed(text) : text, backslash);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->name, "t");
    EXPECT_EQ(d->sims.size(), 15u);
    const Sim* section = d->sims.find("#");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->name, "section");
    EXPECT_EQ(section->short_description, "section");
    EXPECT_EQ(*section->para(), (ParaForm{ContentKind::Grammata, false, false, Presence::Optional, Presence::Required,
                                          Presence::Absent}));
    EXPECT_EQ(d->sims.find("##")->parent, "#");
    EXPECT_TRUE(d->sims.find("*/")->is_endo());
    EXPECT_EQ(d->sims.find("?:")->monosim()->parameter, "who");
    EXPECT_EQ(d->sims.find("~")->para()->content, ContentKind::Stichos);
    EXPECT_EQ(d->sims.find("~")->para()->hypograph_presence, Presence::Optional);
    EXPECT_EQ(d->sims.find("\"/")->para()->hypograph_presence, Presence::Required);
    EXPECT_EQ(d->sims.find(".-")->para()->taxis_presence, Presence::Required);
    EXPECT_FALSE(d->sims.find("<")->episim_mirrored);
    EXPECT_EQ(d->sims.find("<")->episim(), "<");
    EXPECT_TRUE(d->sims.find("><")->episim_mirrored);
  }
  // Both spellings give the same dialektos.
  const std::string text(testing::kTestDialektos);
  EXPECT_EQ(*read(text), *read(backslashed(text), true));
}

TEST(PeltaDefinition, HeadLineForms) {
  struct Case {
    std::string head;
    std::string symbol;
    std::string form;  // "mono:param", "endo", "para:<taxis><lemma>" with r/o/a
  };
  const std::vector<Case> cases = {
      {"@.(taxis)\ngrammata\n.@", ".", "para:ra"},
      {"@.-(taxis)\ngrammata\n-.@", ".-", "para:ra"},
      {"@>[(key)", ">[", "mono:key"},
      {"@=#=(depth)", "=#=", "mono:depth"},
      {"@%(taxis)\ngrammata\n%@", "%", "para:ra"},
      {"@+[(taxis)] [lemma]\nrows\n+@ [hypograph]", "+", "para:oo"},
      {"@:~ lemma\nstichos\n~:@", ":~", "para:ar"},
      {"@: [lemma]\ngrammata\n:@", ":", "para:ao"},
      {"@-: grammata :-@", "-:", "endo"},
      {"@>< grammata ><@", "><", "endo"},
  };
  for (const Case& c : cases) {
    auto d = read("@@@!pelta\n@=== s\n" + c.head + "\n===@\n");
    ASSERT_TRUE(d) << c.head << ": " << d.error().display();
    const Sim* sim = d->sims.find(c.symbol);
    ASSERT_NE(sim, nullptr) << c.head;
    std::string form;
    if (sim->monosim()) form = "mono:" + sim->monosim()->parameter;
    if (sim->is_endo()) form = "endo";
    auto letter = [](Presence p) { return p == Presence::Required ? 'r' : p == Presence::Optional ? 'o' : 'a'; };
    if (const ParaForm* p = sim->para()) form = std::string("para:") + letter(p->taxis_presence) + letter(p->lemma_presence);
    EXPECT_EQ(form, c.form) << c.head;
  }
  auto bound = read("@@@!pelta\n@=== s\n@: [lemma=campi]\ngrammata\n:@\n===@\n@==% campi\na: b\n%==@\n");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->sims.find(":")->lemma_vocabulary, "campi");
}

TEST(PeltaDefinition, KeywordsDescriptionsAndClosers) {
  const std::string text = R"(@@@!pelta
@=== chapter
@===[(taxis)] lemma
grammata
===@
===@
@=== row
@+=
header
cells
=+@
@"" one line ""@
===@
@=== entry
@!
autonym
autonym
grammata
!@ hypograph
@""
  one line
""@
@^()
===@
)";
  auto d = read(text);
  ASSERT_TRUE(d) << d.error().display();
  // The chapter's episim line is the same text that ends a sim block.
  EXPECT_EQ(d->sims.size(), 3u);
  EXPECT_EQ(d->sims.find("===")->episim(), "===");
  EXPECT_TRUE(d->sims.find("+=")->para()->header);
  EXPECT_EQ(d->sims.find("+=")->para()->content, ContentKind::Cells);
  EXPECT_TRUE(d->sims.find("!")->para()->autonym);
  EXPECT_EQ(d->sims.find("!")->para()->hypograph_presence, Presence::Required);
  EXPECT_EQ(d->sims.find("+=")->long_description, "one line");
  EXPECT_EQ(d->sims.find("!")->long_description, "one line");
  EXPECT_EQ(d->sims.find("!")->parent, "");
  // Comments between statements, on one line or over several.
  auto commented = read("#!run\n@@@!pelta@1\n@@@/ note /@@@\n@@@/\nanything\n  x /@@@  \n@@/ line\n");
  ASSERT_TRUE(commented) << commented.error().display();
  EXPECT_TRUE(commented->sims.empty());
  // With a "#!" line every line number is one larger.
  auto shifted = read("#!x\n@@@!pelta\nhello\n");
  EXPECT_EQ(shifted.error().display(), "t.lektos:3:1: invalid dialektos definition: unexpected line: `hello`");
}

TEST(PeltaDefinition, ImportsMergeSimsAndVocabularies) {
  auto all = read("@@@!pelta\n@@::x@2\n");
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->sims.size(), 3u);
  EXPECT_TRUE(all->vocabularies.contains("unused"));
  EXPECT_EQ(all->imports, (std::vector<Import>{{"x", ImportAll{}}}));

  // An exclusion takes every vocabulary, even one only an excluded sim uses.
  auto except = read("@@@!pelta\n@@::x:-:[: /]\n");
  ASSERT_TRUE(except) << except.error().display();
  EXPECT_EQ(except->sims.size(), 1u);
  EXPECT_TRUE(except->vocabularies.contains("names"));
  EXPECT_TRUE(except->vocabularies.contains("unused"));

  // A selection takes the vocabularies its sims name, and no other.
  auto only = read("@@@!pelta\n@@::x::[: *]\n");
  ASSERT_TRUE(only) << only.error().display();
  EXPECT_EQ(only->sims.size(), 2u);
  EXPECT_TRUE(only->vocabularies.contains("names"));
  EXPECT_FALSE(only->vocabularies.contains("unused"));

  auto alias = read("@@@!pelta\n@@::x::/ ~\n");
  ASSERT_TRUE(alias) << alias.error().display();
  ASSERT_NE(alias->sims.find("~"), nullptr);
  EXPECT_EQ(alias->sims.find("~")->name, "emphasis");
  EXPECT_EQ(alias->sims.find("/"), nullptr);
  EXPECT_TRUE(alias->vocabularies.empty());
  EXPECT_EQ(alias->imports[0].spec, ImportSpec(ImportOne{"/", "~"}));

  // A local block extends an inherited vocabulary; an alias equal to a term is fine.
  auto extended = read("@@@!pelta\n@@::x\n@==% names\nauctor: writer\neditor: editor\n%==@\n");
  ASSERT_TRUE(extended) << extended.error().display();
  const Vocabulary& names = *extended->vocabularies.find("names");
  EXPECT_TRUE(names.find("auctor")->contains("author"));
  EXPECT_TRUE(names.find("auctor")->contains("writer"));
  EXPECT_TRUE(names.find("editor")->contains("editor"));
  auto clash = read("@@@!pelta\n@@::x\n@==% names\nother: author\n%==@\n");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(),
            "t.lektos:5:1: invalid dialektos definition: vocabulary `names`: alias `author` is claimed by both `auctor` "
            "and `other`");
}

}  // namespace
}  // namespace vesko::pelta::dialektos

namespace vesko::pelta::dialektos {
namespace {

// Large definitions are read in one pass: a vocabulary of 100,000 rows and
// 10,000 sims, each written in descending order, build without one shift
// per insertion (a quadratic build would take minutes here).
TEST(PeltaDefinition, LargeDefinitionsBuildOnce) {
  std::string text = "@@@!pelta\n@==% big\n";
  for (int k = 100000; k-- > 0;) text += "t" + std::to_string(k) + ": a" + std::to_string(k) + " b" + std::to_string(k) + "\n";
  text += "%==@\n";
  for (int k = 10000; k-- > 0;) {
    std::string sym;
    for (int n = k; n > 0 || sym.empty(); n /= 8) sym += "#*=<>~+-"[n % 8];
    text += "@=== s" + std::to_string(k) + "\n@" + sym + "~ grammata ~" + closer(sym, true) + "@\n===@\n";
  }
  auto d = read(text);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->vocabularies.find("big")->size(), 100000u);
  EXPECT_TRUE(d->vocabularies.find("big")->find("t7")->contains("b7"));
  EXPECT_EQ(d->sims.size(), 10000u);
  // A clash is still the first one in term order, then alias order.
  auto clash = read("@@@!pelta\n@==% v\nz: x y\na: y\nm: x\n%==@\n");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().display(),
            "t.lektos:6:1: invalid dialektos definition: vocabulary `v`: alias `x` is claimed by both `m` and `z`");
}

}  // namespace
}  // namespace vesko::pelta::dialektos
