#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "support/engine.hpp"
#include "support/parsed_query.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::correlate {
namespace {

// A source that counts on its side: 5 for anything asked, remembering the
// requests. The engine runs over it through a box, as over every kind
// without an engine of its own.
class CountingTree : public test::OverTree {
 public:
  mutable std::vector<std::pair<NodeId, std::string>> asked;
  mutable int children_calls = 0;

  std::vector<NodeId> children(NodeId node) const override {
    ++children_calls;
    return tree.children(node);
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& r) const override {
    std::string what = std::string(r.name.value_or("*")) + (r.descendants ? "//" : "/");
    for (const StepFilter& f : r.filters) {
      const std::string read = f.name_test != nullptr ? "(" + f.name_test->pattern() + ")" : std::string(f.property);
      what += " " + std::to_string(f.kind) + ":" + read + "=" +
              (f.value != nullptr && f.value->is_text() ? std::string(f.value->text()) : "?");
      // A SQL column's comparison: the numbers' literal, or whether every number holds.
      if (f.kind >= 7) what += f.number != nullptr ? " n" : f.numbers ? " all" : " none";
    }
    asked.emplace_back(node, std::move(what));
    return 5;
  }
};

TEST(CountPushDown, AskedAfterSingleNamedChildren) {
  CountingTree doc;
  const NodeId a = doc.tree.add(doc.tree.root(), "a");
  doc.tree.add(a, "b");
  struct Case {
    const char* query;
    std::optional<std::uint64_t> count;
    std::string asked;
  };
  const std::vector<Case> cases = {
      {"/a/b @| count", 5, "b/"},
      {"/a//b @| count", 5, "b//"},
      {"/a/* @| count", 5, "*/"},
      {"/b @| count", 5, "b/"},
      // one condition `::p = "text"` is offered as the source's one filter
      {"/a/b[::x = 'v'] @| count", 5, "b/ 0:x=v"},
      {"/a//b[::x = '1.0'] @| count", 5, "b// 0:x=1.0"},
      {"/a/*[::x = ''] @| count", 5, "*/ 0:x="},
      // or `::p = integer`, as a child step offers it
      {"/a/b[::x = 1] @| count", 5, "b/ 0:x=?"},
      {"//*[::x = 'v'] @| count", 5, "*// 0:x=v"},
      // or one order of the property against a number literal
      {"/a/b[::x < 3] @| count", 5, "b/ 2:x=?"},
      {"/a/b[::x <= 3] @| count", 5, "b/ 3:x=?"},
      {"/a/b[::x > 3] @| count", 5, "b/ 4:x=?"},
      {"/a//b[::x >= 2.5] @| count", 5, "b// 5:x=?"},
      // either way round, an integer written as a float, and every term of
      // a conjunction, in brackets or joined by "&&"
      {"/a/b[3 < ::x] @| count", 5, "b/ 4:x=?"},
      {"/a/b['v' = ::x] @| count", 5, "b/ 0:x=v"},
      // a fraction (no integer equals it), and conditions in brackets
      {"/a/b[::x = 1.5] @| count", 5, "b/ 0:x=?"},
      {"/a/b[(::x = 'v')] @| count", 5, "b/ 0:x=v"},
      {"/a/b[((::x = 'v') && (::y < 2))] @| count", 5, "b/ 0:x=v 2:y=?"},
      // or orders and equalities joined by "||"
      {"/a/b[(::x = 'v' || ::y < 2)] @| count", 5, "b/ 14:=? none 0:x=v 2:y=?"},
      {"/a/b[::x = 1.0] @| count", 5, "b/ 0:x=?"},
      {"/a/b[::x > 3][::y > 3] @| count", 5, "b/ 4:x=? 4:y=?"},
      {"/a/b[::x = 'v'][::y = 'w'] @| count", 5, "b/ 0:x=v 0:y=w"},
      {"/a/b[::x = 'v' && ::y = 'w' && 2 = ::z] @| count", 5, "b/ 0:x=v 0:y=w 0:z=?"},
      // a middle child by a regex, and a SQL column's comparisons as the
      // translation writes them over a cell read by name or regex
      {"/(/(?i)^A$/)/b @| count", 5, "b/"},
      {"/a/b[/x:: == 'v'] @| count", 5, "b/ 6:x=v"},
      {"/a/b[/(/(?i)^x$/):: == 'v' && /y:: == ''] @| count", 5, "b/ 6:((?i)^x$)=v 6:y="},
      {"/a/b[(/x:: == '007' || /x:: = '007' && !(( /x:: | json) == \"\\\"\"*))] @| count", 5, "b/ 7:x=007 n"},
      {"/a/b[(/x:: == 'true' && ( /x:: | json) == \"\\\"\"*)] @| count", 5, "b/ 7:x=true none"},
      {"/a/b[(( /x:: | json) == \"\\\"\"* ? (\"~${/x::}\" > \"~30\") : ( /x:: > 30))] @| count", 5, "b/ 10:x=30 n"},
      {"/a/b[(( /x:: | json) == \"\\\"\"* ? (\"~${/x::}\" <= \"~a\") : /x:: != null)] @| count", 5,
       "b/ 9:x=a all"},
      {"/a/b[(( /x:: | json) == \"\\\"\"* ? (\"~${/x::}\" >= \"~a\") : false)] @| count", 5, "b/ 11:x=a none"},
      // not the plain shape: the general road counts
      {"/a/b[1] @| count", std::nullopt, ""},
      // a comparison over two cells, or other than the translation's
      {"/a/b[(/x:: == '7' || /y:: = '7' && !(( /x:: | json) == \"\\\"\"*))] @| count", std::nullopt, ""},
      {"/a/b[(( /y:: | json) == \"\\\"\"* ? (\"~${/x::}\" > \"~30\") : ( /x:: > 30))] @| count", std::nullopt, ""},
      {"/a/b[(( /x:: | json) == \"\\\"\"* ? (\"~${/x::}\" > \"~30\") : ( /x:: < 30))] @| count", std::nullopt, ""},
      {"/a/b[(( /x:: | json) == \"\\\"\"* ? (\"${/x::}\" > \"30\") : ( /x:: > 30))] @| count", std::nullopt, ""},
      {"/a/b[(( /x:: | json) == \"\\\"\"* ? (\"~${/x::}\" > \"~30\") : true)] @| count", std::nullopt, ""},
      {"/a/b[/x::y == 'v'] @| count", std::nullopt, ""},
      {"/a/b[/x/y:: == 'v'] @| count", std::nullopt, ""},
      {"/a/b[/x:: == 'v'*] @| count", std::nullopt, ""},
      {"/a/b[::x > '3'] @| count", std::nullopt, ""},
      {"/a/b[::x > ::y] @| count", std::nullopt, ""},
      {"/a/b[::x = 'v'][1] @| count", std::nullopt, ""},
      {"/a/b[::x = 'v' && ::y] @| count", std::nullopt, ""},
      {"/a/b[::x = 'v' || ::y = 'w'] @| count", 5, "b/ 14:=? none 0:x=v 0:y=w"},
      {"/a/b[1..2] @| count", std::nullopt, ""},
      {"/a/b[::x != 'v'] @| count", std::nullopt, ""},
      {"/a/b[::x == 'v'] @| count", std::nullopt, ""},
      {"/a/b[::x *= 'v'] @| count", std::nullopt, ""},
      {"/a/b[/c::x = 'v'] @| count", std::nullopt, ""},
      {"/a/b[::x = null] @| count", std::nullopt, ""},
      {"/a/b[::x] @| count", std::nullopt, ""},
      {"/a/b[!(::x = 'v')] @| count", std::nullopt, ""},
      {"/a[::x = 'v']/b @| count", std::nullopt, ""},
      {"/a/b<t>[::x = 'v'] @| count", std::nullopt, ""},
      {"/a/b::x @| count", std::nullopt, ""},
      {"/a//?b @| count", std::nullopt, ""},
      {"/a/b @| count | count", std::nullopt, ""},
      {"/a/b | count", std::nullopt, ""},
      {"/a/b || /a @| count", std::nullopt, ""},
      {"/a/b <=> /a @| count", std::nullopt, ""},
      // the middle child must be one named child
      {"/z/b @| count", std::nullopt, ""},
      {"/*/b @| count", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    doc.asked.clear();
    const Query q = test::parse_query(c.query);
    EXPECT_EQ(pushed_down_count(q, BoxedAdapter::lending(doc), doc.root()), c.count) << c.query;
    if (c.count) {
      ASSERT_EQ(doc.asked.size(), 1u) << c.query;
      EXPECT_EQ(doc.asked.front().second, c.asked) << c.query;
    }
  }
  // The count makes no row per node: the last step is not walked.
  doc.children_calls = 0;
  doc.asked.clear();
  const EvalResult r = evaluate(test::parse_query("/a/b @| count"), BoxedAdapter::lending(doc), doc.root(), nullptr);
  EXPECT_EQ(doc.children_calls, 1);  // the named child of the root, through children_named
  EXPECT_EQ(doc.asked.size(), 1u);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.kind, ResultKind::Values);
  EXPECT_EQ(r.rows[0].node, doc.root());
  EXPECT_TRUE(r.rows[0].topic && r.rows[0].topic->is_int() && r.rows[0].topic->int_value() == 5);
  EXPECT_TRUE(r.rows[0].nodes.refs.empty() && r.rows[0].nodes.elided == 0);
}

TEST(CountPushDown, SourcesThatDeclineGetTheGeneralRoad) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(doc.root(), "a");
  doc.add(a, "b");
  doc.add(a, "b");
  const Query q = test::parse_query("/a/b @| count");
  EXPECT_EQ(pushed_down_count(q, doc, doc.root()), std::nullopt);
  const EvalResult r = evaluate(q, doc, doc.root(), nullptr);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].topic->int_value(), 2);
}

}  // namespace
}  // namespace vesko::correlate
