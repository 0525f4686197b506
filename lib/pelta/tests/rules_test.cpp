/*
 * Checks the library's text rules, error rendering and document model by comparing literal inputs
 * with exact expected results. Most tests walk a local table with non-fatal EXPECT checks, so a
 * failing row does not hide the rows after it. The inline-text and model tests share one sample
 * list, which text_endo_mono builds anew for each use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta {
namespace {

struct RuleCase {
  std::string text;
  bool ok;
};

// The streamed name and text identify the failing row, since the tables of a test all report from
// this one EXPECT line.
void check_rule(bool (*rule)(std::string_view), const std::vector<RuleCase>& cases, const char* name) {
  for (const RuleCase& c : cases) EXPECT_EQ(rule(c.text), c.ok) << name << ": " << c.text;
}

TEST(PeltaRules, Identifiers) {
  check_rule(is_valid_name,
             {{"pe-tei", true}, {"a1", true}, {"часть-речи", true}, {"x", true}, {"-a", false}, {"a-", false},
              {"", false}, {"a_b", false}, {"a b", false}, {"../x", false}, {"/abs", false}, {"a.b", false},
              // Numeric property, not only general category N*: U+2160 (Nl) and U+00BD (No) and U+4E09 (Lo, numeric).
              {"a\u2160", true}, {"\u00BD", true}, {"\u4E09", true}},
             "name");
  check_rule(is_valid_onym,
             {{"ed.2", true}, {"a:b", true}, {"x_y-z", true}, {"a.b_c:d-e", true}, {"note1", true}, {"gen:1:1", true},
              {".a", false}, {"a.", false}, {"a..b", false}, {"a b", false}, {"a--b", false}, {"-a", false},
              {"", false}, {"a/b", false}},
             "onym");
  // Uppercase is refused both first (Verse) and later (aB), while lowercase letters outside ASCII
  // pass. A digit may follow but not lead: folio-2 passes and 2a fails.
  check_rule(is_milestone_scheme,
             {{"verse", true}, {"folio-2", true}, {"ωδή", true}, {"Verse", false}, {"2a", false}, {"a--b", false},
              {"a-", false}, {"", false}, {"aB", false}, {"a_b", false}},
             "scheme");
  // The bar separates parts that must not be empty, so 1||2 and 1| fail. A leading ^ needs a bar
  // and a part after it: ^|3 passes and ^| fails.
  check_rule(is_milestone_value,
             {{"12", true}, {"1|2", true}, {"^|3", true}, {"1||2", false}, {"|1", false}, {"^|", false}, {"", false},
              {"1|", false}, {"a.b|c", true}},
             "value");
}

TEST(PeltaRules, SymbolCharacters) {
  // Letters, digits and spaces are judged by Unicode, not ASCII: Ж, the digit U+0663 and the
  // no-break space are refused like a, 7 and a blank. The cast prints the code point as a number
  // on failure.
  for (char32_t c : {U'@', U'\\', U'a', U'Ж', U'7', U' ', U'\n', U'\u00A0', U'\u0663'}) {
    EXPECT_FALSE(is_symbol_char(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'#', U'*', U'=', U'<', U'|', U'(', U'{', U'»', U'"'}) {
    EXPECT_TRUE(is_symbol_char(c)) << static_cast<unsigned>(c);
  }
}

TEST(PeltaRules, Closers) {
  struct Case {
    std::string symbol;
    bool mirrored;
    std::string closer;
  };
  // The closer is the symbol reversed, and mirrored also flips the brackets: =< reversed is <=,
  // and flipping gives >=. A braced name such as {name} stays whole in both modes instead of being
  // reversed letter by letter.
  const std::vector<Case> cases = {
      {"=<", true, ">="}, {"=<", false, "<="}, {"{name}", true, "{name}"}, {"{name}", false, "{name}"},
      {"*/", true, "/*"}, {"*/", false, "/*"}, {":(", true, "):"},        {":(", false, "(:"},
      {"><", true, "><"}, {"#", true, "#"},    {"", true, ""},            {"«=", false, "=«"},
  };
  for (const Case& c : cases) EXPECT_EQ(closer(c.symbol, c.mirrored), c.closer) << c.symbol << " " << c.mirrored;
}

TEST(PeltaRules, SplitLinesAndTrims) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // Carriage returns directly before a line feed go with it, however many there are, while one
  // inside a line stays. A final line feed adds no empty line after it, so empty text has no lines
  // but a lone line feed gives one empty line.
  const std::vector<Case> cases = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\nb", {"a", "b"}},
      {"\r\r\nx", {"", "x"}},
      {"a\rb\n\n", {"a\rb", ""}},
      {"\n", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
  // Definition and glossa files drop one carriage return before a line feed.
  EXPECT_EQ(split_crlf_lines("a\r\r\nb\n"), (std::vector<std::string_view>{"a\r", "b"}));
  const std::vector<std::string> blanks = {" ", "\t\u3000", "", " x "};
  EXPECT_EQ(trimmed_nonempty(blanks), std::vector<std::string>{"x"});
  EXPECT_EQ(trim("\u00A0 a b\u2003\n"), "a b");
  EXPECT_EQ(trim_end("x\xE3\x80\x80"), "x");
}

TEST(PeltaRules, PrefixRunsAndReshaping) {
  EXPECT_EQ(take_symbol_run("==]x"), "==]");
  EXPECT_EQ(take_symbol_run("*/ b"), "*/");
  EXPECT_EQ(take_symbol_run("@x"), "");
  EXPECT_EQ(take_symbol_run("\\x"), "");
  EXPECT_EQ(take_symbol_run("«a"), "«");
  EXPECT_EQ(take_symbol_run_chars(U"?:(who"), U"?:(");
  EXPECT_EQ(take_ascii_alnum_run("q1 text"), "q1");
  EXPECT_EQ(take_ascii_alnum_run("éa"), "");
  EXPECT_EQ(take_non_space_run("ab\u00A0c"), "ab");
  EXPECT_EQ(repeat_char(U'ж', 3), "жжж");
  EXPECT_EQ(repeat_char(U'x', 0), "");
  EXPECT_EQ(repeat_char(std::nullopt, 3), "");
  // The count is in characters, not bytes, and skipping past the end gives an empty result rather
  // than an error.
  EXPECT_EQ(skip_chars("λόγ", 2), "γ");
  EXPECT_EQ(skip_chars("ab", 5), "");
  EXPECT_EQ(chars_to_string(U"aж"), "aж");
  EXPECT_EQ(reverse_chars_to_string(U"aж"), "жa");
  EXPECT_EQ(trim_dashes_and_dots("-.-."), "");
  EXPECT_EQ(trim_dashes_and_dots(".a-b.c-"), "a-b.c");
  EXPECT_EQ(trim_leading_char("xxxa", U'x'), "a");
  // The prefix is removed as often as it repeats: /word/ goes twice here, leaving doc.xml. The
  // suffix below is treated the same way.
  EXPECT_EQ(trim_leading_str("/word//word/doc.xml", "/word/"), "doc.xml");
  EXPECT_EQ(trim_trailing_str("BookReferenceReference", "Reference"), "Book");
  EXPECT_EQ(path_separators_to_dashes("a/b\\c"), "a-b-c");
  EXPECT_EQ(token_safe_form("Type of Note"), "Type-of-Note");
  // Each parenthesis becomes one dash, so (a) turns into -a- and the trim leaves a. Runs are not
  // merged, which is why two spaces give two dashes below.
  EXPECT_EQ(trim_dashes_and_dots(token_safe_form("(a)")), "a");
  EXPECT_EQ(token_safe_form("a  b"), "a--b");
}

TEST(PeltaRules, LegacyDecoders) {
  // The explicit length matters: the data holds a zero byte, where a plain C string would stop.
  // The byte order mark is decoded like other text and stays in the result.
  EXPECT_EQ(decode_utf16_lossy(std::string("\xFF\xFE\x41\x00", 4), ByteOrder::Little), "\uFEFF" "A");
  // D800 is a high surrogate with no low one after it, so it alone becomes U+FFFD and the A
  // survives.
  EXPECT_EQ(decode_utf16_lossy(std::string("\xD8\x00\x00\x41", 4), ByteOrder::Big), "\uFFFD" "A");
  EXPECT_EQ(decode_utf16_lossy(std::string("\x41\x00\x42", 3), ByteOrder::Little), "A");
  // Units D83D and DE00 form a pair; in hexadecimal, 10000 + (3D << 10) + 200 is 1F600.
  EXPECT_EQ(decode_utf16_lossy(std::string("\x3D\xD8\x00\xDE", 4), ByteOrder::Little), "\U0001F600");
  EXPECT_EQ(decode_windows_1251("\xC0"), "\u0410");
  EXPECT_EQ(decode_windows_1251("\x88"), "\u20AC");
  EXPECT_EQ(decode_windows_1251("\x98"), "\uFFFD");
  EXPECT_EQ(decode_windows_1251("ab"), "ab");
  EXPECT_EQ(decode_windows_1251("\x98\xC0\x98"), "\uFFFD\u0410\uFFFD");
}

// Mixes a nested run, a mono and a verbatim so that each text extractor gives a different result.
// The double blank shows which of them collapse whitespace.
Inlines text_endo_mono() {
  Inlines inner;
  inner.emplace_back(TextInline{" c"});
  Inlines list;
  list.emplace_back(TextInline{"a  b"});
  list.emplace_back(EndoInline{"/", std::move(inner), {}, std::nullopt, true});
  list.emplace_back(MonoInline{"?:", "x", {}, std::nullopt});
  list.emplace_back(VerbatimInline{"v", {}, std::nullopt});
  return list;
}

TEST(PeltaRules, InlineTexts) {
  const Inlines list = text_endo_mono();
  EXPECT_EQ(inline_plain_text(list), "a b cv");
  std::string raw;
  inline_text(list, raw);
  EXPECT_EQ(raw, "a  b c");  // verbatim runs are left out here
  // Takes only the top-level text inlines, so the c inside the endo is absent.
  EXPECT_EQ(text_runs_concat(list), "a  b");
  EXPECT_EQ(inline_plain_text({}), "");
}

TEST(PeltaRules, DerivedOnyms) {
  auto lemma = [](std::string t) {
    Inlines l;
    l.emplace_back(TextInline{std::move(t)});
    return l;
  };
  EXPECT_EQ(derive_onym(lemma("Ἀθῆναι"), Taxis::number(2)), "Ἀθῆναι-2");
  // The lemma -- trims away to nothing, leaving only the number. None and automatic supply no
  // number, so no onym results at all.
  EXPECT_EQ(derive_onym(lemma("--"), Taxis::number(3)), "3");
  EXPECT_EQ(derive_onym(lemma("--"), Taxis::none()), std::nullopt);
  EXPECT_EQ(derive_onym(lemma("--"), Taxis::automatic()), std::nullopt);
  EXPECT_EQ(derive_onym(lemma("a.b"), Taxis::none()), "a-b");
  EXPECT_EQ(derive_onym(lemma("  Red  Roses!"), Taxis::none()), "Red-Roses");
  EXPECT_EQ(derive_onym(lemma(" x "), Taxis::number(0)), "x-0");
}

TEST(PeltaErrors, Display) {
  EXPECT_EQ(Error::of(ErrorKind::MissingDeclaration).display(), "missing dialektos declaration on the first content line");
  EXPECT_EQ(Error::count(ErrorKind::SigilRunTooLong, 5).at("dir/a.pld", 3, 1).display(),
            "dir/a.pld:3:1: sigil run of 5 characters (maximum is four)");
  Error mismatch = Error::of(ErrorKind::DeixisTargetMismatch, "s");
  mismatch.text2 = "o";
  EXPECT_EQ(mismatch.display(), "deixis `@s(o)` does not point at a `@s` simmere");
  EXPECT_EQ(Error::of(ErrorKind::Syntax, "plain words").display(), "plain words");
  EXPECT_EQ(Error::of(ErrorKind::ComponentViolation, "sim `x` requires a lemma").display(), "sim `x` requires a lemma");
  Error chained = Error::of(ErrorKind::UndefinedSim, "*");
  // The chain is printed last entry first: A, B is shown as B -> A.
  chained.inclusion_chain = {"A", "B"};
  EXPECT_EQ(chained.display(), "undefined sim `*` (included via B -> A)");
  Error taxis = Error::count(ErrorKind::TaxisInconsistent, 2);
  taxis.n2 = 4;
  EXPECT_EQ(taxis.display(), "inconsistent taxis: expected 2, found 4");
  EXPECT_EQ(Error::of(ErrorKind::TransclusionCycle, "dialektos inheritance cycle through `a`").display(),
            "transclusion cycle through dialektos inheritance cycle through `a`");
  EXPECT_EQ(Error::of(ErrorKind::UndefinedSim, "*").at("f", 1, 2).debug(),
            "Error { kind: UndefinedSim(\"*\"), location: Some(Location { file: \"f\", line: 1, col: 2 }), "
            "inclusion_chain: [] }");
  EXPECT_EQ(taxis.debug(), "Error { kind: TaxisInconsistent { expected: 2, found: 4 }, location: None, inclusion_chain: [] }");
  // Every kind renders some message and has its own name.
  for (std::size_t k = 0; k < kErrorKindCount; ++k) {
    // The cast relies on the kinds being numbered from 0 without gaps up to kErrorKindCount.
    const Error e = Error::of(static_cast<ErrorKind>(k), "x");
    EXPECT_FALSE(e.display().empty());
    EXPECT_FALSE(kind_name(e.kind).empty());
  }
  EXPECT_EQ(kind_name(ErrorKind::Io), "Io");
}

TEST(PeltaModel, CopiesAreIndependentAndKindsNamed) {
  Document doc{"koine", {}, "1.10"};
  Blocks inner;
  inner.emplace_back(ParagraphBlock{text_endo_mono()});
  doc.blocks.emplace_back(ParaBlock{true, "#", {}, std::move(inner), {}, {}, std::nullopt, Taxis::number(3)});
  Document copy = doc;
  EXPECT_EQ(copy, doc);
  // Changes a text deep inside the copy; if the copy shared its nested blocks, doc would change
  // too and the checks below would fail.
  copy.blocks[0].get<ParaBlock>()->grammata[0].get<ParagraphBlock>()->inlines[0].get<TextInline>()->text = "changed";
  EXPECT_NE(copy, doc);
  EXPECT_EQ(doc.blocks[0].get<ParaBlock>()->grammata[0].get<ParagraphBlock>()->inlines[0].get<TextInline>()->text,
            "a  b");
  EXPECT_EQ(kind_word(doc.blocks[0]), "para");
  EXPECT_EQ(kind_word(Block(EnmediaValueBlock{"v"})), "enmedia");
  EXPECT_EQ(kind_word(Block(AnaphorEnlexisBlock{"p"})), "anaphor");
  EXPECT_EQ(kind_word(Inline(AxiomaRefInline{"x", true})), "axioma-ref");
  EXPECT_EQ(kind_word(Inline(TextInline{"x"})), "");
  // These numbers fix the position of the alternatives, so inserting one before them or reordering
  // them fails here.
  EXPECT_EQ(Block(AxiomaRefBlock{}).index(), 11u);
  EXPECT_EQ(Inline(AxiomaRefInline{}).index(), 9u);
}

}  // namespace
}  // namespace vesko::pelta
