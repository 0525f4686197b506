// The entry points over the built-in document kinds, and the parent
// operation of the arena documents.
#include <gtest/gtest.h>

#include <string>

#include "exec/run/entry.hpp"
#include "exec/run/run.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko::run {
namespace {

// Every id below the document's size has a parent chain that ends at the
// root; an id the document never issued has no parent.
template <class Doc>
void check_parents(const Doc& doc) {
  const std::vector<NodeId> kids = doc.children(doc.root());
  ASSERT_FALSE(kids.empty());
  const NodeId first_child = kids[0];
  EXPECT_EQ(doc.parent(doc.root()), std::nullopt);
  EXPECT_EQ(doc.parent(first_child), doc.root());
  for (NodeId bogus : {NodeId{1} << 20, NodeId{1} << 40, ~NodeId{0}}) EXPECT_EQ(doc.parent(bogus), std::nullopt);
}

TEST(ArenaParents, RootHasNoneAndUnknownIdsHaveNone) {
  auto json = json::JsonAdapter::parse(std::string_view(R"({"a": [1, 2]})"));
  ASSERT_TRUE(json);
  { SCOPED_TRACE("json"); check_parents(*json); }
  auto compact = json::JsonAdapter::parse_with(std::string_view(R"({"a": {"b": 1}})"), true);
  ASSERT_TRUE(compact);
  { SCOPED_TRACE("compact"); check_parents(*compact); }
  auto xml = xml::XmlAdapter::parse("<r><a/></r>");
  ASSERT_TRUE(xml);
  { SCOPED_TRACE("xml"); check_parents(*xml); }
  auto html = html::HtmlAdapter::parse("<p>x</p>");
  ASSERT_TRUE(html);
  { SCOPED_TRACE("html"); check_parents(*html); }
}

template <class Doc>
void run_on(const Doc& doc) {
  while (RunStack::depth() > 0) pop_frame();
  auto q = parse_query("/a", {}, doc, RunOptions{});
  ASSERT_TRUE(q) << q.error().to_string();
  auto r = run_query(*q, doc, RunOptions{});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->results.is_nodes());
  EXPECT_EQ(RunStack::depth(), 0u);
}

// Through the kind's own engine where it has one, else through a box.
template <class Doc>
void run_through(const Doc& doc) {
  over_engine_document(doc, [](const auto& d) { run_on(d); });
}

TEST(EntryPerKind, EachBuiltInKindParsesAndRuns) {
  run_through(*json::JsonAdapter::parse(std::string_view(R"({"a": 1})")));
  run_through(*xml::XmlAdapter::parse("<a/>"));
  run_through(*html::HtmlAdapter::parse("<a>x</a>"));
  run_through(*csv::CsvAdapter::parse("a,b\n1,2\n", ','));
}

}  // namespace
}  // namespace vesko::run
