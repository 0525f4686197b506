#include <gtest/gtest.h>

#include <string>

#include "exec/run/run.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::run {
namespace {

// A document that counts every read of its structure.
class CountingAdapter final : public AdapterBase<CountingAdapter> {
 public:
  mutable int reads = 0;
  NodeId root() const override {
    ++reads;
    return 0;
  }
  std::vector<NodeId> children(NodeId) const override {
    ++reads;
    return {};
  }
  AdapterText name(NodeId) const override {
    ++reads;
    return {};
  }
  std::optional<NodeId> parent(NodeId) const override {
    ++reads;
    return std::nullopt;
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override {
    ++reads;
    return std::nullopt;
  }
};

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    while (RunStack::depth() > 0) pop_frame();
    keep_last_frame(RunFrame{});
  }
  CountingAdapter doc;
};

RunOptions bounded(std::uint64_t b) {
  RunOptions o;
  o.quantifier_bound = b;
  return o;
}

Query shell_query() {
  Query q;
  q.pipeline.push_back(Command{Command::Named{NamedCall{"sh", {}}}});
  return q;
}

TEST_F(EntryTest, ParsePushesAndPopsItsFrameOnEveryPath) {
  auto ok = parse_query("/a/b", {}, doc, bounded(6));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_FALSE(ok->table_request);
  EXPECT_EQ(RunStack::depth(), 0u);
  EXPECT_EQ(quantifier_bound(), 6u);  // the parse frame is the last frame

  {
    FrameGuard outer(bounded(1));
    auto lex_error = parse_query("\"open", {}, doc, bounded(7));
    ASSERT_FALSE(lex_error);
    EXPECT_EQ(lex_error.error().kind, ErrorKind::Lex);
    EXPECT_EQ(RunStack::depth(), 1u);  // the depth is as before the call
    EXPECT_EQ(quantifier_bound(), 1u);
  }
  auto parse_error = parse_query("/a[", {}, doc, RunOptions{});
  ASSERT_FALSE(parse_error);
  EXPECT_EQ(RunStack::depth(), 0u);
  EXPECT_EQ(doc.reads, 0);  // parsing reads nothing of the document
}

TEST_F(EntryTest, ParseCacheKeepsOnlyTheParsesNoMacroMade) {
  ParseCache cache;
  struct Case {
    const char* text;
    bool kept;
  };
  for (const Case c : {Case{"/a/b[::x = 1] | ::y", true}, Case{"macro &m: = \"/k\" ; &m", false},
                       Case{"macro &m($a): /a::form ; /k[::k = &m(12)]", false}}) {
    auto first = parse_query_kept_over(c.text, nullptr, RunOptions{}, &cache);
    ASSERT_TRUE(first) << c.text << ": " << first.error().to_string();
    auto again = parse_query_kept_over(c.text, nullptr, RunOptions{}, &cache);
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(first->get() == again->get(), c.kept) << c.text;
    EXPECT_EQ(RunStack::depth(), 0u);
  }
  // Another text is parsed anew, and a bad one is never kept.
  auto other = parse_query_kept_over("/a/c", nullptr, RunOptions{}, &cache);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->query.branches.size(), 1u);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(parse_query_kept_over("/a[", nullptr, RunOptions{}, &cache));
}

TEST_F(EntryTest, OnlyPathsOfNamesReadNamesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"//price", true},          {"/items/*/price", true}, {"/items//price", true},
      {"*//price", true},         {"/a/pr*", true},         {"/(/^na/)/b", true},
      {"/items/*::price", false}, {"/items/*[::price > 3]", false},
      {"/items/*[1]", false},     {"/a/b | count", false},  {"/a/b @| count", false},
      {"/a/b::", false},           {"/a\\b", false},         {"/a/b>c", false},
  };
  for (const auto& [text, names_only] : cases) {
    auto q = parse_query(text, {}, doc, RunOptions{});
    ASSERT_TRUE(q) << text << ": " << q.error().to_string();
    EXPECT_EQ(reads_names_only(*q, RunOptions{}), names_only) << text;
  }
  // A projection reads the nodes reached, not the walk to them.
  auto projected = parse_query("/items/*::price", {}, doc, RunOptions{});
  ASSERT_TRUE(projected);
  EXPECT_TRUE(walks_names_only(*projected, RunOptions{}));
  auto conditioned = parse_query("/items/*[::price > 3]::name", {}, doc, RunOptions{});
  ASSERT_TRUE(conditioned);
  EXPECT_FALSE(walks_names_only(*conditioned, RunOptions{}));
  auto q = parse_query("//price", {}, doc, RunOptions{});
  ASSERT_TRUE(q);
  RunOptions planned;
  planned.report_plan = true;
  EXPECT_FALSE(reads_names_only(*q, planned));  // the plan may weigh texts
}

TEST_F(EntryTest, RunWithoutBudgetEvaluatesAndBuildsNoPlan) {
  const QueryRecord q{Query{}, TableRequest{{"a", "b"}}, {}};
  auto r = run_query(q, doc, bounded(4));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r->results.nodes());
  EXPECT_TRUE(r->results.nodes()->empty());
  EXPECT_FALSE(r->plan);
  ASSERT_TRUE(r->table_request);
  EXPECT_EQ(r->table_request->columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(doc.reads, 1);  // the root
  EXPECT_EQ(quantifier_bound(), 4u);  // the run's frame is the last frame
}

TEST_F(EntryTest, ReportPlanBuildsThePlanWithoutChecking) {
  RunOptions o;
  o.report_plan = true;
  auto r = run_query(QueryRecord{}, doc, o);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->plan);
  EXPECT_FALSE(plan::estimate(*r->plan).known);
}

TEST_F(EntryTest, BudgetRefusalBeforeAnythingIsRead) {
  RunOptions o = bounded(9);
  o.budget = plan::Budget{};
  o.budget->nodes = 10;
  o.budget->strict = true;
  auto r = run_query(QueryRecord{}, doc, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "refused: the plan's cost is unknown (no estimator answers) and the budget is strict");
  EXPECT_FALSE(r.error().hint || r.error().at || r.error().source);
  EXPECT_EQ(doc.reads, 0);
  EXPECT_EQ(quantifier_bound(), std::nullopt);  // no frame was pushed

  o.budget->strict = false;  // an unknown cost passes a budget that is not strict
  auto accepted = run_query(QueryRecord{}, doc, o);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->plan);
  EXPECT_EQ(doc.reads, 1);
}

TEST_F(EntryTest, MountCheckComesBeforeThePlan) {
  RunOptions o;
  o.budget = plan::Budget{};
  o.budget->strict = true;
  auto r = run_query(QueryRecord{shell_query(), std::nullopt, {}}, doc, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Unsupported);
  EXPECT_EQ(doc.reads, 0);
}

TEST_F(EntryTest, KeptDiagnosticBecomesRefusedAndTheNextRunStartsClean) {
  // A note recorded between runs sits in the last frame; the run's own frame
  // replaces it there, so it does not fail the run.
  note_diagnostic("stale");
  auto clean = run_query(QueryRecord{}, doc, RunOptions{});
  ASSERT_TRUE(clean);

  // A document whose reads record notes, as the evaluator does when it meets them.
  struct NotingAdapter final : AdapterBase<NotingAdapter> {
    NodeId root() const override {
      note_diagnostic("quantifier bound 32 reached in step '/a{1,}'");
      note_diagnostic("a later note");
      note_external_ref("b.xml");
      return 0;
    }
    std::vector<NodeId> children(NodeId) const override { return {}; }
    AdapterText name(NodeId) const override { return {}; }
    std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
    std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  } noting;
  auto refused = run_query(QueryRecord{}, noting, RunOptions{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "refused: quantifier bound 32 reached in step '/a{1,}'");
  EXPECT_EQ(take_diagnostic(), std::nullopt);  // taken
  EXPECT_EQ(take_external_refs(), (std::vector<std::string>{"b.xml"}));  // left for the next pop to drop

  auto next = run_query(QueryRecord{}, doc, RunOptions{});
  ASSERT_TRUE(next);
}

TEST_F(EntryTest, ExternalRefsSortedAndOnce) {
  struct RefAdapter final : AdapterBase<RefAdapter> {
    NodeId root() const override {
      for (const char* r : {"z.xml", "a.xml", "z.xml"}) note_external_ref(r);
      return 0;
    }
    std::vector<NodeId> children(NodeId) const override { return {}; }
    AdapterText name(NodeId) const override { return {}; }
    std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
    std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  } refs;
  auto r = run_query(QueryRecord{}, refs, RunOptions{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->external_refs, (std::vector<std::string>{"a.xml", "z.xml"}));
}

TEST_F(EntryTest, CallerOptionsAreNotChanged) {
  RunOptions o = bounded(3);
  o.environments = {{"x", "/bin", false}};
  const RunOptions before = o;
  ASSERT_TRUE(run_query(QueryRecord{}, doc, o));
  ASSERT_TRUE(parse_query("/a", {}, doc, o));
  EXPECT_EQ(o.quantifier_bound, before.quantifier_bound);
  EXPECT_EQ(o.environments, before.environments);
}

TEST_F(EntryTest, BoxedDocumentInstance) {
  test::TreeAdapter tree;
  tree.add(0, "a");
  const BoxedAdapter boxed = BoxedAdapter::of(std::move(tree));
  auto q = parse_query("/a", {}, boxed, RunOptions{});
  ASSERT_TRUE(q);
  auto r = run_query(*q, boxed, RunOptions{});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->results.is_nodes());
}

}  // namespace
}  // namespace vesko::run
