/*
 * Feeds random input to the lexer, the parsers, the pattern matcher and the writing chain, and
 * checks properties that must hold whatever the text is. Input that is refused is skipped, so each
 * test counts what got through and ends by requiring a minimum, without which it could pass having
 * checked nothing. The first three tests draw loose characters from Texts; the last joins
 * ready-made lines, because its documents have to compile.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tesk/src/anno.hpp"
#include "tesk/src/builder.hpp"
#include "tesk/src/compiler.hpp"
#include "tesk/src/lexer.hpp"
#include "tesk/src/pesk.hpp"
#include "tesk/src/rex.hpp"

namespace vesko::tesk {
namespace {

// Random texts over the language's own punctuation, for the parsers'
// invariants (run under the sanitizers too).
class Texts {
 public:
  // max_len counts draws, not bytes: each µ adds two, so next(16) can return up to 32 bytes.
  std::string next(std::size_t max_len) {
    static constexpr std::string_view kAlphabet = "!&#[]{}()/\\.,:;?|^$*+-=@~'\" \tre01az_AZ\nµ\x1b";
    std::string out;
    const std::size_t len = step() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t at = step() % kAlphabet.size();
      // Keep the two bytes of "µ" together.
      if (kAlphabet[at] == '\xc2' || kAlphabet[at] == '\xb5') out += "µ";
      else out.push_back(kAlphabet[at]);
    }
    return out;
  }

 private:
  // Each Texts starts from this same state, so every test sees a repeatable sequence. Zero would
  // stay zero under the shifts and xors.
  std::uint64_t x_ = 0x2545F4914F6CDD1Dull;
  std::uint64_t step() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
};

TEST(TeskRobustness, LexedLinesAreViewsInOrder) {
  Texts texts;
  int lexed = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = texts.next(120) + "\n";
    for (LexMode mode : {LexMode::DocumentMode, LexMode::TypeLibraryMode, LexMode::UnitLibraryMode}) {
      auto lines = lex(text, mode);
      if (!lines) {
        EXPECT_LE(lines.error().line, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
        continue;
      }
      ++lexed;
      std::uint64_t n = 0;
      for (const auto& l : *lines) {
        // Lines are numbered from 1 without gaps, so a lexer that dropped a blank or comment line
        // would fail here.
        EXPECT_EQ(l.line, ++n);
        for (std::string_view payload : {l.kind.text, l.kind.value}) {
          // An empty view need not point into text, so the pointer checks below apply to non-empty
          // payloads.
          if (payload.empty()) continue;
          EXPECT_GE(payload.data(), text.data());
          EXPECT_LE(payload.data() + payload.size(), text.data() + text.size());
          EXPECT_EQ(payload.find('\n'), std::string_view::npos);
        }
      }
      (void)load_type_library(text);
      (void)load_unit_library(text);
    }
  }
  EXPECT_GT(lexed, 100);
}

TEST(TeskRobustness, ParsedItemsRenderAndParseBack) {
  Texts texts;
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = texts.next(24);
    auto items = parse_constraints(text);
    (void)parse_annotation("!" + text);
    if (!items) continue;
    std::string again;
    std::vector<ConstraintItem> renderable;
    for (const auto& item : *items) {
      // These two kinds are left out of the round trip. If nothing else was parsed, again stays
      // empty and must parse back to an empty list.
      if (std::holds_alternative<BaseItem>(item) || std::holds_alternative<TypeRefItem>(item)) continue;
      renderable.push_back(item);
      again += (again.empty() ? "" : " ") + render_item(item);
    }
    auto back = parse_constraints(again);
    ASSERT_TRUE(back) << text << " -> " << again;
    // Compares items rather than texts, so rendering may change the spelling but not the meaning.
    EXPECT_EQ(*back, renderable) << text << " -> " << again;
    ++parsed;
  }
  EXPECT_GT(parsed, 100);
}

TEST(TeskRobustness, CompiledPatternsAnswerShortValues) {
  Texts texts;
  int compiled = 0;
  for (int i = 0; i < 20000; ++i) {
    auto p = compile_pattern(texts.next(16));
    if (!p) continue;
    ++compiled;
    // Match and NoMatch are both fine; what is ruled out is a short pattern on a short value using
    // up the default budget.
    EXPECT_NE(p->match(texts.next(40)), MatchOutcome::StepLimit);
  }
  EXPECT_GT(compiled, 100);
}

}  // namespace
}  // namespace vesko::tesk

namespace vesko::tesk {
namespace {

// Random documents through the whole writing chain: compile, denormalise,
// unbuild. Each step answers a text or an error, and a text that the
// compiler made always denormalises into a besk stream that unbuilds.
TEST(TeskRobustness, CompileDenormaliseUnbuildNeverFail) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto step = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  static constexpr std::string_view kPieces[] = {
      "x=1", "!int", "[@a]", "(/n)", "()", "[]", "@t+=v", "@t;=a;b", ".v=q", "f=$.v", "f=$x", "/r:=a=1|b=2",
      "@.acc+=1", "@r+=$@.acc", "/.t:=k=v", "$/.t", "?s@20240102T030405Z#p", "!int|float", "!map<int>", "m=a:1;b:2",
      "g=$$", "!float:km", "# c", "", "y=a|b", "\"q r\"=1", "h=$a::b"};
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = ".!tesk\n";
    const std::size_t n = step() % 12;
    for (std::size_t k = 0; k < n; ++k) text += std::string(kPieces[step() % std::size(kPieces)]) + "\n";
    ResolutionContext context;
    auto wesk = compile(text, context);
    if (!wesk) continue;
    ++compiled;
    auto besk = denormalize(*wesk);
    // A refusal by compile or denormalize skips the document, but once a besk text exists, unbuild
    // has to succeed.
    if (!besk) continue;
    EXPECT_TRUE(besk->starts_with(".!besk\n")) << text;
    auto nested = unbuild(*besk);
    ASSERT_TRUE(nested) << text;
    EXPECT_TRUE(nested->starts_with(".!tesk\n")) << text;
    EXPECT_TRUE(nested->ends_with("\n"));
    // Three newlines in a row would be two blank lines together.
    EXPECT_EQ(nested->find("\n\n\n"), std::string::npos) << *nested;
  }
  EXPECT_GT(compiled, 300);
}

}  // namespace
}  // namespace vesko::tesk
