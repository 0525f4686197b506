#include <gtest/gtest.h>

#include <string>

#include "exec/correlate/equality_filter.hpp"
#include "support/parsed_query.hpp"
#include "value/value.hpp"

namespace vesko::correlate {
namespace {

// The path's last step.
const Step* last_step(const Query& q) {
  if (q.branches.empty() || q.branches[0].elements.empty()) return nullptr;
  return std::get_if<Step>(&q.branches[0].elements.back().element);
}

std::string written(const OfferedFilter& f) {
  const StepFilter s = f.filter();
  // The head of a disjunction carries no value of its own.
  return std::string(s.property) + " " + std::to_string(s.kind) + " " + (s.value ? value::to_json(*s.value) : "?");
}

// What the node road offers a source (one equality, the first of a leading
// "&&" chain) and what a count offers (every condition, or nothing at all).
TEST(OfferedFilters, NodeRoadAndCountRoad) {
  struct Case {
    std::string query;
    std::optional<std::string> leading;
    std::optional<std::vector<std::string>> all;
  };
  using V = std::vector<std::string>;
  const std::vector<Case> cases = {
      {R"(/book[::title = "Dune"])", "title 0 \"Dune\"", V{"title 0 \"Dune\""}},
      {R"(/book["Dune" = ::title])", "title 0 \"Dune\"", V{"title 0 \"Dune\""}},
      {"/book[::year = 1965]", "year 0 1965", V{"year 0 1965"}},
      {"/book[1965 = ::year]", "year 0 1965", V{"year 0 1965"}},
      // an integer written as a float is offered as the integer
      {"/book[::year = 1965.0]", "year 0 1965", V{"year 0 1965"}},
      {"/book[-7.0 = ::year]", "year 0 -7", V{"year 0 -7"}},
      // a fraction, and a float past 2^53, are not: a keyed read names
      // integers; a count offers the fraction, which no integer equals
      {"/book[::year = 7.5]", std::nullopt, V{"year 0 7.5"}},
      {"/book[::year = 9007199254740992.0]", std::nullopt, std::nullopt},
      // brackets change nothing a count is offered
      {R"(/book[(::year = 7 && (::title = "t7"))])", std::nullopt, V{"year 0 7", "title 0 \"t7\""}},
      {R"(/book[::year = 7 && ::title = "t7"])", "year 0 7", V{"year 0 7", "title 0 \"t7\""}},
      {R"(/book[::year > 7 && "t7" = ::title])", "title 0 \"t7\"", V{"year 4 7", "title 0 \"t7\""}},
      {R"(/book[::year = 7][::title = "t7"])", "year 0 7", V{"year 0 7", "title 0 \"t7\""}},
      // an order reads the other way round too
      {"/book[7 < ::year]", std::nullopt, V{"year 4 7"}},
      {"/book[7 >= ::year]", std::nullopt, V{"year 3 7"}},
      {R"(/book[::title == "Dune"])", std::nullopt, std::nullopt},  // a pattern match
      {R"(/book["Dune" *= ::title])", std::nullopt, std::nullopt},
      {R"(/book[::title != "Dune"])", std::nullopt, std::nullopt},
      {R"(/book[/meta::title = "Dune"])", std::nullopt, std::nullopt},  // a path with steps
      {R"(/book[:::title = "Dune"])", std::nullopt, std::nullopt},   // core metadata, not a property
      // equalities and orders joined by "||" are offered to a count as one filter
      {R"(/book[::title = "Dune" || ::year = 7])", std::nullopt, V{" 14 ?", "title 0 \"Dune\"", "year 0 7"}},
      {R"(/book[::year = 7 && ::title])", "year 0 7", std::nullopt},
      {"/book[::year = 7][2]", "year 0 7", std::nullopt},
      {"/book[::a = ::b]", std::nullopt, std::nullopt},
      // a SQL text literal equal by the column's affinity: the text, or a
      // number equal to the same literal where the affinity is numeric
      {R"(/book[(( /c:: == "007" && ( /c:: | json) == "\""*) || ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/) && /c:: = "007") && !(( /c:: | json) == "\""*)))])",
       std::nullopt, V{"c 7 \"007\""}},
      {R"(/book[( /c:: == " 7" || ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/) && /c:: = " 7") && !(( /c:: | json) == "\""*)))])",
       std::nullopt, V{"c 7 \" 7\""}},
      // the affinity read as the translation writes it, the row's beside the cell's
      {R"(/book[(( /c:: == "007" && ( /c:: | json) == "\""*) || ((( /c::::affinity ?? ::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/) && /c:: = "007") && !(( /c:: | json) == "\""*)))])",
       std::nullopt, V{"c 7 \"007\""}},
      {R"(/book[(( /c:: | json) == "\""* ? ((( /c::::affinity ?? ::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) || "~${ /c::}" > "~30") : ( /c:: != null && ((( /c::::affinity ?? ::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) && /c:: > "30")))])",
       std::nullopt, V{"c 10 \"30\""}},
      // a column read as the translation writes it, a row of TEXT columns
      // empty text last, is the cell read; another last arm is not
      {R"(/t/*[!(( /(/(?i)^c$/):: ?? ::c ?? ::(/(?i)^c$/) ?? (::::affinity = "TEXT" ? (( /..::::columns == (/(?i)^c$/)) ? "" : "${null:?no such column: c}") : null)) != null)])",
       std::nullopt, V{" 12 ?"}},
      {R"(/t/*[( /(/(?i)^c$/):::sql ?? ::c ?? ::(/(?i)^c$/) ?? (::::affinity = "TEXT" ? (( /..::::columns == (/(?i)^c$/)) ? "" : "${null:?no such column: c}") : null)) == "ab"])",
       " 6 \"ab\"", V{" 6 \"ab\""}},
      {R"(/t/*[( /(/(?i)^c$/):::sql ?? ::c ?? ::(/(?i)^c$/) ?? (::::affinity = "TEXT" ? (( /..::::columns == (/(?i)^c$/)) ? "x" : "${null:?no such column: c}") : null)) == "ab"])",
       std::nullopt, std::nullopt},
      // the cell's SQL reading is its value; another core metadata is not
      {R"(/t/*[( /(/(?i)^c$/):::name ?? ::c) == "ab"])", std::nullopt, std::nullopt},
      // another row metadata after the cell's is no affinity read
      {R"(/book[(( /c:: == "007" && ( /c:: | json) == "\""*) || ((( /c::::affinity ?? ::::type) == (/^(INTEGER|REAL|NUMERIC)$/) && /c:: = "007") && !(( /c:: | json) == "\""*)))])",
       std::nullopt, std::nullopt},
      // an order against such a literal: texts above its number, or below
      {R"(/book[(( /c:: | json) == "\""* ? ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) || "~${ /c::}" > "~30") : ( /c:: != null && ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) && /c:: > "30")))])",
       std::nullopt, V{"c 10 \"30\""}},
      {R"(/book[(( /c:: | json) == "\""* ? ( !((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/))) && "~${ /c::}" <= "~30") : ( /c:: != null && ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) ? /c:: <= "30" : true)))])",
       std::nullopt, V{"c 9 \"30\""}},
      {R"(/book[(( /c:: | json) == "\""* ? ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) || "~${ /c::}" > "~30") : ( /c:: != null && ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/)) && /c:: >= "30")))])",
       std::nullopt, std::nullopt},
      // the number arm against another literal, or without the affinity test
      {R"(/book[(( /c:: == "007" && ( /c:: | json) == "\""*) || ((( /c::::affinity) == (/^(INTEGER|REAL|NUMERIC)$/) && /c:: = "008") && !(( /c:: | json) == "\""*)))])",
       std::nullopt, std::nullopt},
      {R"(/book[(( /c:: == "007" && ( /c:: | json) == "\""*) || (( /c:: = "007" && /c:: = "007") && !(( /c:: | json) == "\""*)))])",
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Query q = test::parse_query(c.query);
    const Step* step = last_step(q);
    ASSERT_NE(step, nullptr);
    const auto leading = leading_equality(*step);
    ASSERT_EQ(leading.has_value(), c.leading.has_value());
    if (leading) {
      EXPECT_EQ(written(*leading), *c.leading);
    }
    std::vector<OfferedFilter> all;
    const bool plain = offered_conjunction(*step, all);
    ASSERT_EQ(plain, c.all.has_value());
    if (!plain) continue;
    V got;
    for (const OfferedFilter& f : all) got.push_back(written(f));
    EXPECT_EQ(got, *c.all);
  }
}

}  // namespace
}  // namespace vesko::correlate
