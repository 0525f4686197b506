// Every text the translator writes must be a query the parser accepts:
// generated filters, built from the forms of the subset with awkward keys and
// strings mixed in, are translated and the successes parsed again.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "vesko-jq/src/jq.hpp"

namespace vesko::jq {
namespace {

// Lexes and then parses the query, and gives the first error as text. An empty result means the
// query was accepted, so a caller can compare with "" and have the parser's own message in the
// failure output.
std::string parse_failure(const std::string& query) {
  auto lexed = lexer::lex(query);
  if (!lexed) return lexed.error().to_string();
  auto parsed = parser::parse(lexed->tokens, lexed->spans);
  if (!parsed) return parsed.error().to_string();
  return {};
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string filter() {
    // The empty option stands twice, so about half the filters start plain, a quarter open a
    // collect and a quarter get a "." glued to their first stage: "." and "length" make the key
    // path ".length", "." and ".a" make "..a".
    std::string out = pick({"", "", "[", "."}) ;
    const bool collect = out == "[";
    const int stages = 1 + below(4);
    for (int k = 0; k < stages; ++k) {
      if (k > 0) out += " | ";
      out += stage();
    }
    if (collect) {
      out += "]";
      for (int k = below(3); k > 0; --k) out += pick({" | length", " | sort", " | unique", " | join(" + string() + ")"});
    }
    return out;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // The options are built before one is chosen, so nested calls draw random numbers even for the
  // options that are dropped.
  std::string pick(std::initializer_list<std::string> options) {
    return *(options.begin() + below(static_cast<int>(options.size())));
  }
  std::string key() {
    // These are spliced between quotes as they stand, so they are in jq's escaped form: the entry
    // that reaches jq with two backslashes is a key of one, and inner double quotes carry their
    // own backslash.
    return pick({"a", "x y", "", "..", "...", "a--b", "_", "it's", "a\\\\", "${x}", "a(,b", "-", "..x", "*", "\\\"q\\\"",
                 "\xC3\xA9t\xC3\xA9", "1", "a.b", "it's \\\"both\\\""});
  }
  std::string string() { return "\"" + key() + "\""; }
  std::string index() { return pick({"0", "3", "-1", "-0", ""}); }
  std::string segment() {
    switch (below(6)) {
      case 0: return "." + pick({"a", "b", "name"});
      case 1: return ".[" + string() + "]";
      case 2: return ".[]";
      case 3: return ".[" + pick({"0", "2", "-1", "-0"}) + "]";
      case 4: return ".[" + index() + ":" + index() + "]" + pick({"", "[]"});
      default: return "." + string() + pick({"", "?"});
    }
  }
  std::string path() {
    std::string out;
    for (int k = 1 + below(3); k > 0; --k) out += segment();
    return out;
  }
  std::string operand() {
    switch (below(6)) {
      case 0: return path();
      case 1: return ".";
      case 2: return pick({"1", "-2", "1.5"});
      case 3: return string();
      case 4: return "has(" + string() + ")";
      default: return "(" + condition() + ")";
    }
  }
  std::string comparison() {
    std::string out = operand();
    if (below(2)) out += " " + pick({"==", "!=", "<", "<=", ">", ">="}) + " " + operand();
    return out;
  }
  std::string condition() {
    // condition(), comparison() and operand() call each other; a fifth nested condition falls back
    // to a plain path, which ends the recursion. Both exits take depth_ back down, so a new stage
    // starts from 0.
    if (++depth_ > 4) {
      --depth_;
      return path();
    }
    std::string out = comparison();
    for (int k = below(3); k > 0; --k) out += pick({" and ", " or "}) + comparison();
    --depth_;
    return out;
  }
  std::string stage() {
    switch (below(7)) {
      case 0:
      case 1: return path();
      case 2: return "select(" + condition() + ")";
      case 3: return "map(" + path() + ")";
      case 4: return pick({"length", "keys"});
      case 5: return pick({"sort", "unique", "min", "first", "reverse", "sum"});
      default: return "join(" + string() + ")";
    }
  }

  std::mt19937 rng_;
  int depth_ = 0;
};

TEST(JqTranslate, EveryTextParses) {
  Generator gen(20260);
  int translated = 0;
  for (int k = 0; k < 4000; ++k) {
    const std::string filter = gen.filter();
    auto got = translate(filter);
    // A refusal is no failure here: the generator also makes filters outside the subset, such as a
    // sum stage.
    if (!got) continue;
    ++translated;
    EXPECT_EQ(parse_failure(got->text), "") << filter << "\n  -> " << got->text;
  }
  // The generator must reach the translated subset often enough to matter.
  EXPECT_GT(translated, 1000);
}

}  // namespace
}  // namespace vesko::jq
