/*
 * Pins down how a Token prints, numbers, shows and compares itself. The tests build tokens
 * straight from the tok:: structs, except the one on shown text, which takes the first token that
 * lexer::lex returns. Two tests also walk a list from every_kind, which holds one default-built
 * token per variant alternative, so a kind that joins the variant and the count is covered without
 * a hand-kept list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lexer/lexer.hpp"
#include "lexer/token.hpp"

namespace vesko {
namespace {

// A token beside the exact debug text it must give; both TokenDebug tests run tables of these.
struct DebugCase {
  Token token;
  std::string text;
};

TEST(TokenDebug, EveryShapeOfField) {
  // A kind without fields prints as its bare name, named fields print in braces, and a lone text
  // or character prints in parentheses. The largest Quant bound is 2^64 - 1, so the bounds must
  // not pass through a signed or floating type. The Regex text holds one backslash, which the
  // debug text doubles.
  const std::vector<DebugCase> cases = {
      {tok::Semi{}, "Semi"},
      {tok::BackslashBackslash{}, "BackslashBackslash"},
      {tok::SemiSemiSemi{}, "SemiSemiSemi"},
      {tok::Gt{true, false}, "Gt { spaced: true, before: false }"},
      {tok::Lt{false, true}, "Lt { spaced: false, before: true }"},
      {tok::FollowingSiblings{U'?'}, "FollowingSiblings('?')"},
      {tok::PrecedingSiblings{U' '}, "PrecedingSiblings(' ')"},
      {tok::PrecedingSiblings{U'!'}, "PrecedingSiblings('!')"},
      {tok::Question{true}, "Question { spaced: true }"},
      {tok::AppendPipe{true}, "AppendPipe { overwrite: true }"},
      {tok::Colon{false}, "Colon { spaced: false }"},
      {tok::Capsa{"@.x"}, "Capsa(\"@.x\")"},
      {tok::Quant{2, 5}, "Quant { min: 2, max: Some(5) }"},
      {tok::Quant{3, std::nullopt}, "Quant { min: 3, max: None }"},
      {tok::Quant{0, 18446744073709551615ULL}, "Quant { min: 0, max: Some(18446744073709551615) }"},
      {tok::Regex{"(?i)a\\/b"}, "Regex(\"(?i)a\\\\/b\")"},
      {tok::Subst("a", "b\"c", "gi"), "Subst { pattern: \"a\", replacement: \"b\\\"c\", mods: \"gi\" }"},
      {tok::Subst("", "", ""), "Subst { pattern: \"\", replacement: \"\", mods: \"\" }"},
      {tok::Name{"x", false, true}, "Name { text: \"x\", quoted: false, glued: true }"},
      {tok::Interp{{InterpPiece::literal("a "), InterpPiece::hole("x")}}, "Interp([Text(\"a \"), Hole(\"x\")])"},
      {tok::Shell{{}}, "Shell([])"},
      {tok::Shell{{InterpPiece::hole("")}}, "Shell([Hole(\"\")])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.token.debug(), c.text);
}

TEST(TokenDebug, TextEscapes) {
  // The expected texts are raw strings, so their backslashes are real output. The text with a NUL
  // passes its length of 4, as the constructor would otherwise stop at the NUL. The bytes E2 80 8B
  // are U+200B, an invisible character printed as an escape, while the visible ñ stays as it is.
  const std::vector<DebugCase> cases = {
      {tok::Name{"say \"hi\"", true, false}, R"(Name { text: "say \"hi\"", quoted: true, glued: false })"},
      {tok::Name{"a\\b", false, false}, R"(Name { text: "a\\b", quoted: false, glued: false })"},
      {tok::Name{std::string("\t\r\n\0", 4), false, false},
       R"(Name { text: "\t\r\n\0", quoted: false, glued: false })"},
      {tok::Name{"it's", false, false}, R"(Name { text: "it's", quoted: false, glued: false })"},
      {tok::Name{"\x01 \xE2\x80\x8B", false, false}, R"(Name { text: "\u{1} \u{200b}", quoted: false, glued: false })"},
      {tok::Name{"añb", false, false}, R"(Name { text: "añb", quoted: false, glued: false })"},
      {tok::Interp{{InterpPiece::literal("\""), InterpPiece::hole("a\nb")}}, R"(Interp([Text("\""), Hole("a\nb")]))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.token.debug(), c.text);
}

template <std::size_t... I>
std::vector<Token> every_kind(std::index_sequence<I...>) {
  // The pack expands in index order, so element i holds alternative i, which the kind test relies
  // on. An alternative that cannot be built from empty braces stops this from compiling.
  return {Token(std::variant_alternative_t<I, Token::Variant>{})...};
}

TEST(TokenKinds, VariantIndexIsTheKindNumberAndName) {
  // A few fixed points of the kind order that the lexer's look-backs and the
  // debug text rely on.
  EXPECT_EQ(Token(tok::Slash{}).kind(), TokenKind::Slash);
  // The casts pin plain numbers: a kind put in before Gt would move it from 4 to 5 and fail here,
  // though the enum and the variant still agreed.
  EXPECT_EQ(static_cast<int>(Token(tok::Gt{}).kind()), 4);
  EXPECT_EQ(static_cast<int>(Token(tok::Dollar{}).kind()), 17);
  EXPECT_EQ(static_cast<int>(Token(tok::LParen{}).kind()), 25);
  EXPECT_EQ(static_cast<int>(Token(tok::Capsa{}).kind()), 48);
  EXPECT_EQ(static_cast<int>(Token(tok::Quant{}).kind()), 55);
  EXPECT_EQ(static_cast<int>(Token(tok::Name{}).kind()), 58);
  EXPECT_EQ(static_cast<int>(Token(tok::Shell{}).kind()), 60);
  // Every kind's debug text opens with its own name, and no two kinds share one.
  const std::vector<Token> all = every_kind(std::make_index_sequence<kTokenKindCount>{});
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(all[i].kind()), i);
    const std::string_view name = token_kind_name(all[i].kind());
    // Just the opening of the text is compared, since fields may follow the name.
    EXPECT_EQ(all[i].debug().substr(0, name.size()), name) << i;
    names.insert(name);
  }
  // A set drops duplicates, so two kinds sharing a name would leave it smaller than the count.
  EXPECT_EQ(names.size(), kTokenKindCount);
  EXPECT_EQ(token_kind_name(TokenKind::ReverseResolve), "ReverseResolve");
  EXPECT_EQ(token_kind_name(TokenKind::PercentPlus), "PercentPlus");
}

TEST(TokenShown, AsAQueryWritesIt) {
  // Each text lexes to one token (or a first one) that a message shows as written.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "'/'"},       {"//", "'//'"},   {"/..", "'/..'"},  {"/...", "'/...'"}, {";-", "';-'"},
      {"-;", "'-;'"},     {"?=", "'?='"},   {"?" "?", "'?" "?'"},    {"+|", "'+|'"},     {"+|!", "'+|!'"},
      {"::", "'::'"},     {":::", "':::'"}, {"::::", "'::::'"}, {"||", "'||'"},     {"]", "']'"},
      {")", "')'"},       {"!=", "'!='"},   {"<=", "'<='"},    {">=", "'>='"},     {"==", "'=='"},
      {"!==", "'!=='"},   {"*=", "'*='"},   {"->", "'->'"},    {"<-", "'<-'"},     {"--", "'--'"},
      {"&&", "'&&'"},     {"%+", "'%+'"},   {"<=>", "'<=>'"},  {"-->", "'-->'"},   {"=>", "'=>'"},
      {"<--", "'<--'"},   {"((!", "'((!'"}, {"name", "'name'"}, {"'a b'", "'a b'"}, {"(/x/)", "a regular expression"},
  };
  for (const auto& [text, shown] : cases) {
    auto lexed = lexer::lex(text);
    // ASSERT leaves the test here, because the next lines dereference the result and index its
    // tokens.
    ASSERT_TRUE(lexed) << text;
    ASSERT_FALSE(lexed->tokens.empty()) << text;
    EXPECT_EQ(lexed->tokens[0].shown(), shown) << text;
  }
  // Never the debug text, for a token of any kind.
  const std::vector<Token> all = every_kind(std::make_index_sequence<kTokenKindCount>{});
  for (const Token& t : all) {
    const std::string shown = t.shown();
    // This holds for default-built tokens too, such as a Name with empty text.
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find(token_kind_name(t.kind())), std::string::npos) << shown;
  }
}

TEST(TokenEquality, KindAndEveryField) {
  EXPECT_EQ(Token(tok::Semi{}), Token(tok::Semi{}));
  EXPECT_NE(Token(tok::Semi{}), Token(tok::Comma{}));
  EXPECT_NE(Token(tok::Gt{true, false}), Token(tok::Gt{true, true}));
  EXPECT_NE(Token(tok::Gt{false, false}), Token(tok::Lt{false, false}));
  EXPECT_NE(Token(tok::Name{"x", false, true}), Token(tok::Name{"x", false, false}));
  EXPECT_NE(Token(tok::Name{"x", true, true}), Token(tok::Name{"x", false, true}));
  EXPECT_NE(Token(tok::Quant{2, 2}), Token(tok::Quant{2, std::nullopt}));
  EXPECT_EQ(Token(tok::Subst("a", "bc", "")), Token(tok::Subst("a", "bc", "")));
  // The parts are compared apart, not as one joined text.
  EXPECT_NE(Token(tok::Subst("ab", "c", "")), Token(tok::Subst("a", "bc", "")));
  // Piece lists: same length and the same kind and text pairwise.
  EXPECT_EQ(Token(tok::Interp{{InterpPiece::hole("x")}}), Token(tok::Interp{{InterpPiece::hole("x")}}));
  EXPECT_NE(Token(tok::Interp{{InterpPiece::hole("x")}}), Token(tok::Interp{{InterpPiece::literal("x")}}));
  EXPECT_NE(Token(tok::Interp{{InterpPiece::hole("x")}}), Token(tok::Shell{{InterpPiece::hole("x")}}));
  // A list without pieces differs from a list of one empty piece.
  EXPECT_NE(Token(tok::Shell{{}}), Token(tok::Shell{{InterpPiece::literal("")}}));
}

TEST(TokenSubst, PartsReadBack) {
  // The slash in the pattern and the two-byte é in the replacement would expose parts that are
  // found again by splitting at '/' or by counting characters.
  const tok::Subst s("pa/t", "répl", "gi");
  EXPECT_EQ(s.pattern(), "pa/t");
  EXPECT_EQ(s.replacement(), "répl");
  EXPECT_EQ(s.mods(), "gi");
}

}  // namespace
}  // namespace vesko
