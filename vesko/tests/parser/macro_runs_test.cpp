// A macro body runs once per call site and parse, however often the parser
// reads the call while it backs up and tries another reading.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace {

using namespace vesko;

// Runs by the first step name of the body; "outer" expands to a call of the
// macro "&n", every other body to "1".
std::map<std::string, int>& runs() {
  static std::map<std::string, int> counts;
  return counts;
}

Result<parser::MacroRun> counting_runner(const Query& body, const std::vector<parser::MacroBinding>&,
                                         const Adapter*) {
  const auto& step = std::get<Step>(body.branches.at(0).elements.at(0).element);
  const std::string name = std::get<NameTest::Literal>(step.matcher.form).name;
  ++runs()[name];
  parser::MacroRun run;
  run.texts.push_back(name == "outer" ? "&n" : "1");
  return run;
}

class MacroRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = parser::macro_runner();
    parser::install_macro_runner(&counting_runner);
    runs().clear();
  }
  void TearDown() override { parser::install_macro_runner(previous_); }

 private:
  parser::MacroRunner previous_ = nullptr;
};

constexpr std::string_view kDefs = "macro &n: /inner ; macro &m: /outer ; ";

TEST_F(MacroRuns, OncePerCallSite) {
  struct Case {
    std::string query;
    int outer;
    int inner;
  };
  const std::vector<Case> cases = {
      {"/a[::v == &n]", 0, 1},
      {"/a | .v(&n) | $.v", 0, 1},
      {"/a | .v(&n + 1) | $.v", 0, 1},
      {"/a | (&n + 1) | upper", 0, 1},
      {"/a[::v == &m]", 1, 1},
      {"/a | .v(&m) | $.v", 1, 1},
      {"/a[::v == (&m)]/b[::w == &m]", 2, 2},
      {"/a | .v(&n) | .w(&n) | $.w", 0, 2},
      {"/a | \"x${&n}y\"", 0, 1},
  };
  for (const Case& c : cases) {
    runs().clear();
    const std::string text = std::string(kDefs) + c.query;
    auto lexed = lexer::lex(text);
    ASSERT_TRUE(lexed.has_value()) << c.query;
    auto parsed = parser::parse(lexed->tokens, std::nullopt);
    ASSERT_TRUE(parsed.has_value()) << c.query << ": " << parsed.error().to_string();
    EXPECT_EQ(runs()["outer"], c.outer) << c.query;
    EXPECT_EQ(runs()["inner"], c.inner) << c.query;
  }
}

TEST_F(MacroRuns, EachParseRunsAgain) {
  const std::string text = std::string(kDefs) + "/a | .v(&m) | $.v";
  auto lexed = lexer::lex(text);
  ASSERT_TRUE(lexed.has_value());
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(parser::parse(lexed->tokens, std::nullopt).has_value());
    EXPECT_EQ(runs()["outer"], i);
    EXPECT_EQ(runs()["inner"], i);
  }
}

}  // namespace
