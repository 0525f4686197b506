// The run entry prices a query against its budget with the document's own
// estimates before anything runs.
#include <gtest/gtest.h>

#include <string>

#include "exec/run/entry.hpp"
#include "exec/run/run.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko::run {
namespace {

template <class Doc>
std::string outcome(const Doc& doc, std::string_view query, std::string_view budget) {
  while (RunStack::depth() > 0) pop_frame();
  RunOptions options;
  auto parsed_budget = plan::parse_budget(budget);
  EXPECT_TRUE(parsed_budget) << budget;
  options.budget = *parsed_budget;
  auto q = parse_query(query, {}, doc, options);
  if (!q) return q.error().to_string();
  auto r = run_query(*q, doc, options);
  if (!r) return r.error().to_string();
  EXPECT_TRUE(r->plan);
  return "ran " + std::to_string(r->results.nodes() ? r->results.nodes()->size() : 0);
}

TEST(BudgetEntry, TheRunIsRefusedBeforeItStarts) {
  auto json = json::JsonAdapter::parse(std::string_view(R"({"a": [1, 2, 3], "b": {"c": 1}})"));
  ASSERT_TRUE(json);
  auto xml = xml::XmlAdapter::parse("<r><i/><i/><i/><j/></r>");
  ASSERT_TRUE(xml);
  struct Case {
    bool xml;
    const char* query;
    const char* budget;
    const char* want;
  };
  const Case cases[] = {
      {false, "/a/*", "nodes=2", "refused: the plan reaches at least 3 nodes; the budget allows 2"},
      {false, "/a/*", "nodes=3", "ran 3"},
      {false, "/a/* || /b/c", "nodes=3", "refused: the plan estimates 4 nodes; the budget allows 3"},
      {false, "/a\\b", "strict", "refused: the plan's cost is unknown (no estimator answers) and the budget is strict"},
      {false, "/a\\b", "nodes=1", "ran 0"},
      {true, "/r/i", "nodes=2", "refused: the plan reaches at least 3 nodes; the budget allows 2"},
      {true, "/r/*", "nodes=4", "ran 4"},
  };
  for (const Case& c : cases) {
    const std::string got = c.xml ? outcome(*xml, c.query, c.budget) : outcome(*json, c.query, c.budget);
    EXPECT_EQ(got, c.want) << c.query << " " << c.budget;
  }
}

}  // namespace
}  // namespace vesko::run
