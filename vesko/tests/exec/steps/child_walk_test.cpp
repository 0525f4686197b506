#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/steps/steps.hpp"
#include "support/engine.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko {
namespace {

constexpr std::string_view kXml =
    "<r><a><b/><b><c/></b><a><b/></a></a><b x='1'/><a/><d><e><f/></e></d></r>";
constexpr std::string_view kJson = R"({"a":{"b":[1,{"c":2},[3]],"a":{"b":4}},"b":5,"d":[[[]]]})";

// Every child a lending adapter hands out, for every node, while the visit
// itself calls back into the adapter (a nested walk, a named lookup, and the
// node path, which fills a table of the document on first use): the lent
// list must stay valid and equal the owned answer.
template <class Doc>
void expect_lent_children_hold(const Doc& doc, std::size_t size) {
  static_assert(adapter::LendsChildren<Doc>);
  for (NodeId n = 0; n < size; ++n) {
    std::vector<NodeId> lent;
    std::size_t nested = 0;
    adapter::for_each_child(doc, n, [&](NodeId c) {
      lent.push_back(c);
      adapter::for_each_child(doc, c, [&](NodeId) { ++nested; });
      (void)doc.children_named(c, "b");
      (void)doc.node_path(c);
    });
    EXPECT_EQ(lent, doc.children(n)) << "node " << n;
    std::size_t grandchildren = 0;
    for (NodeId c : doc.children(n)) grandchildren += doc.children(c).size();
    EXPECT_EQ(nested, grandchildren) << "node " << n;
    EXPECT_EQ(adapter::has_children(doc, n), !doc.children(n).empty());
  }
}

TEST(ChildWalk, LentChildrenStayValidForTheWalk) {
  auto xml = xml::XmlAdapter::parse(kXml);
  ASSERT_TRUE(xml);
  expect_lent_children_hold(*xml, xml->document().size());
  for (bool compact : {false, true}) {
    auto json = json::JsonAdapter::parse_with(kJson, compact);
    ASSERT_TRUE(json);
    expect_lent_children_hold(*json, json->document().size());
  }
}

TEST(ChildWalk, AVisitorStopsWhenItAnswersFalse) {
  auto xml = xml::XmlAdapter::parse(kXml);
  ASSERT_TRUE(xml);
  std::vector<NodeId> seen;
  adapter::for_each_child(*xml, 1, [&](NodeId c) {
    seen.push_back(c);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen.size(), 2u);
}

Step any_descendant() {
  Step s;
  s.axis.kind = AxisKind::Descendant;
  s.matcher.form = NameTest::Any{};
  return s;
}

// The same document walked through its lent children and, boxed, through
// owned lists with the cycle guard: the same nodes at the same depths, in
// the same order, from every start.
TEST(ChildWalk, LentAndOwnedWalksAgree) {
  auto lent = xml::XmlAdapter::parse(kXml);
  auto held = xml::XmlAdapter::parse(kXml);
  ASSERT_TRUE(lent && held);
  const std::size_t size = lent->document().size();
  const BoxedAdapter owned = BoxedAdapter::of(std::move(*held));
  static_assert(!adapter::LendsChildren<BoxedAdapter>);
  static_assert(steps::is_arena_tree<xml::XmlAdapter> && !steps::is_arena_tree<BoxedAdapter>);
  const Step step = any_descendant();
  for (NodeId start = 0; start < size; ++start) {
    std::vector<steps::Reached> a;
    std::vector<steps::Reached> b;
    steps::walk_descendants(*lent, start, step, a);
    steps::walk_descendants(owned, start, step, b);
    ASSERT_EQ(a.size(), b.size()) << "start " << start;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].node, b[i].node);
      EXPECT_EQ(a[i].distance, b[i].distance);
    }
  }
}

Step downward(AxisKind axis, std::string_view name, std::vector<BracketPredicate> predicates = {}) {
  Step s;
  s.axis.kind = axis;
  if (name == "*") {
    s.matcher.form = NameTest::Any{};
  } else {
    s.matcher.form = NameTest::Literal{std::string(name)};
  }
  s.predicates = std::move(predicates);
  return s;
}

std::vector<BracketPredicate> at(std::int64_t position) {
  std::vector<BracketPredicate> p;
  p.push_back(BracketPredicate{BracketPredicate::Index{position}});
  return p;
}

// Paths of plain downward steps walked depth first hand over the nodes the
// driver's rows end on, step after step, in the same order, from every
// start; a path that could reach a node twice is left to the rows.
template <class Doc>
void expect_depth_first_agrees(const Doc& doc, std::size_t size) {
  using enum AxisKind;
  std::vector<std::vector<Step>> paths = {
      {downward(Child, "a"), downward(Child, "b")},
      {downward(Child, "*"), downward(Child, "*"), downward(Child, "*")},
      {downward(Descendant, "a"), downward(Child, "b")},
      {downward(Descendant, "*"), downward(Child, "*")},
      {downward(Child, "a"), downward(Descendant, "b")},
      {downward(Child, "*"), downward(Descendant, "*"), downward(Child, "b")},
      {downward(Universal, "a"), downward(Child, "*")},
      {downward(Descendant, "*"), downward(Child, "*", at(1))},
      {downward(Child, "*", at(-1)), downward(Descendant, "*", at(2))},
      {downward(Child, "zz"), downward(Child, "*")},
  };
  const std::vector<steps::Mark> no_marks;
  const std::vector<registers::Register> no_registers;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    std::vector<PathElement> elements;
    for (Step& s : paths[k]) elements.push_back(PathElement{std::move(s)});
    ASSERT_TRUE(steps::walks_depth_first(doc, elements, false)) << "path " << k;
    for (NodeId start = 0; start < size; ++start) {
      std::vector<NodeId> walked;
      auto sink = [&](steps::StepRow&& row) { walked.push_back(row.node); };
      ASSERT_TRUE(steps::stream_depth_first(doc, elements, start, no_marks, no_registers, sink, false));
      std::vector<NodeId> rows;
      for (const steps::StepRow& row : steps::eval_steps(doc, elements, start, no_marks, no_registers)) {
        rows.push_back(row.node);
      }
      EXPECT_EQ(walked, rows) << "path " << k << " from " << start;
    }
  }
  std::vector<PathElement> twice;
  twice.push_back(PathElement{downward(Descendant, "a")});
  twice.push_back(PathElement{downward(Descendant, "b")});
  EXPECT_FALSE(steps::walks_depth_first(doc, twice, true));
}

TEST(ChildWalk, DepthFirstPathsAgreeWithTheRows) {
  auto xml = xml::XmlAdapter::parse(kXml);
  ASSERT_TRUE(xml);
  expect_depth_first_agrees(*xml, xml->document().size());
  for (bool compact : {false, true}) {
    auto json = json::JsonAdapter::parse_with(kJson, compact);
    ASSERT_TRUE(json);
    expect_depth_first_agrees(*json, json->document().size());
  }
  static_assert(!steps::is_arena_tree<BoxedAdapter>);
  std::vector<PathElement> plain;
  plain.push_back(PathElement{downward(AxisKind::Child, "a")});
  plain.push_back(PathElement{downward(AxisKind::Child, "b")});
  // A box that lends a document knows nothing of its shape.
  EXPECT_FALSE(steps::walks_depth_first(BoxedAdapter::lending(*xml), plain, true));
}

}  // namespace
}  // namespace vesko
