/*
 * Checks how a parsed query becomes a plan, how its estimates combine and how the plan is written
 * out. The fake adapter PlanDoc supplies table answers while build_plan walks the steps, and its
 * log shows which questions were put and in what order. estimate then folds the stored answers
 * into one total, which check_budget compares with a budget. The writers append to a string, and
 * much of their output is compared byte for byte, so the order of lines matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plan/plan.hpp"
#include "support/parsed_query.hpp"

namespace vesko::plan {
namespace {

// Bytes and requests stay unset here; a test that needs them fills them in afterwards.
Estimate nodes(std::uint64_t low, std::uint64_t high, Estimate::Confidence c = Estimate::Confidence::Exact) {
  Estimate e;
  e.known = true;
  e.nodes = {low, high};
  e.confidence = c;
  return e;
}

// Answers the two plan questions from tables keyed by "scope|name|d" (d for
// a descendant step) and writes down every question.
class PlanDoc : public Adapter {
 public:
  std::map<std::string, Estimate> estimates;
  std::map<std::string, std::vector<bool>> pushes;
  // Mutable because the two questions are const overrides yet must record themselves.
  mutable std::vector<std::string> asked;

  // The document itself is empty, so what the plans below know about it comes from the two tables.
  std::vector<NodeId> children(NodeId) const override { return {}; }
  AdapterText name(NodeId) const override { return {}; }
  std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }

  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override {
    const std::string k = key(path, request);
    // Logged before the lookup, so a question with no table entry is recorded too.
    asked.push_back("select " + k + " filters=" + std::to_string(request.filters.size()));
    auto it = pushes.find(k);
    if (it == pushes.end()) return std::nullopt;
    return it->second;
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override {
    const std::string k = key(path, request);
    std::string caps;
    // The cap goes into the log but not into the key, so one table entry answers with or without a
    // limit.
    if (request.node_cap) caps += " cap=" + std::to_string(*request.node_cap);
    asked.push_back("estimate " + k + caps);
    auto it = estimates.find(k);
    return it == estimates.end() ? Estimate::unknown() : it->second;
  }

 private:
  // The path {"a", "b"} with a descendant step x gives "/a/b|x|d". An empty path leaves the scope
  // as "/", and a step without a name is keyed as "*".
  static std::string key(std::span<const std::string> path, const StepRequest& request) {
    std::string k = "/";
    for (std::size_t i = 0; i < path.size(); ++i) k += (i ? "/" : "") + path[i];
    k += '|';
    k += request.name ? std::string(*request.name) : "*";
    if (request.descendants) k += "|d";
    return k;
  }
};

// Opening lines shared by the tests that compare a whole document; the query line follows directly
// after them.
constexpr std::string_view kHead =
    ".!tesk\n.!verbatim\n\n# vesko/plan payload \xE2\x80\x94 engine-emitted.\n(/meta)\ncontract=vesko/plan\nversion=1\n";

TEST(Plan, TwoChildStepsAskTwiceEachWithTheirScopes) {
  PlanDoc doc;
  doc.estimates["/|a"] = nodes(1, 1);
  doc.estimates["/a|b"] = nodes(4, 6, Estimate::Confidence::Bound);
  // The limit of 100 reappears as cap=100 in both estimate questions.
  const PlanNode plan = build_plan_with_limits(test::parse_query("/a/b"), doc, Limits{100, std::nullopt});
  EXPECT_EQ(doc.asked, (std::vector<std::string>{"select /|a filters=0", "estimate /|a cap=100",
                                                 "select /a|b filters=0", "estimate /a|b cap=100"}));
  // Steps along one path do not add up: the total is the last step's 4 to 6, not 5 to 7. Its
  // confidence is Bound although the first step was Exact.
  const Estimate total = estimate(plan);
  ASSERT_TRUE(total.known);
  EXPECT_EQ(total.nodes, (Estimate::Range{4, 6}));
  EXPECT_EQ(total.confidence, Estimate::Confidence::Bound);
  // Numbers are preceded by an !int line, but branch is not: inside a join its value can be a
  // dotted path such as 0.0.
  EXPECT_EQ(plan_document(plan, "/a/b"), std::string(kHead) +
                                             "query=/a/b\n()\n\n"
                                             "[/plan/@steps]\nbranch=0\n!int\nstep=0\nanchored=true\naxis=child\n"
                                             "name=a\nscope=/\n!int\nresidual=0\n"
                                             "!int\n\"nodes-min\"=1\n!int\n\"nodes-max\"=1\nlatency=memory\nconfidence=exact\n"
                                             "[/plan/@steps]\nbranch=0\n!int\nstep=1\nanchored=true\naxis=child\n"
                                             "name=b\nscope=/a\n!int\nresidual=0\n"
                                             "!int\n\"nodes-min\"=4\n!int\n\"nodes-max\"=6\nlatency=memory\nconfidence=bound\n"
                                             "[]\n\n(/plan/estimate)\n"
                                             "!int\n\"nodes-min\"=4\n!int\n\"nodes-max\"=6\nlatency=memory\nconfidence=bound\n()\n");
}

// Below a descendant step the exact scope is no longer known, so the step after it gets none. A
// plain named child leaves the total at the descendant step's range, while a wildcard, a predicate
// or the last query's form makes the total unknown.
TEST(Plan, AfterADescendantStepOnlyAPlainChildStepIsPassedOver) {
  PlanDoc doc;
  doc.estimates["/|a"] = nodes(1, 1);
  doc.estimates["/a|x|d"] = nodes(2, 9);
  struct Case {
    const char* query;
    bool known;
  };
  const Case cases[] = {{"/a//x/y", true}, {"/a//x/*", false}, {"/a//x/y[1]", false}, {"/a//x\\y", false}};
  for (const Case& c : cases) {
    doc.asked.clear();
    const PlanNode plan = build_plan(test::parse_query(c.query), doc);
    ASSERT_EQ(plan.branches.size(), 1u);
    const auto& steps = plan.branches[0].steps;
    ASSERT_EQ(steps.size(), 3u) << c.query;
    EXPECT_EQ(steps[1].axis, PlanAxis::Descendant);
    ASSERT_TRUE(steps[1].scope) << c.query;
    // The descendant step itself still has a scope, the names that lead up to it.
    EXPECT_EQ(std::vector<std::string>(steps[1].scope->names().begin(), steps[1].scope->names().end()),
              (std::vector<std::string>{"a"}));
    EXPECT_FALSE(steps[2].scope) << c.query;
    EXPECT_EQ(doc.asked.size(), 4u) << c.query;  // the third step is never asked
    const Estimate total = estimate(plan);
    EXPECT_EQ(total.known, c.known) << c.query;
    if (c.known) {
      EXPECT_EQ(total.nodes, (Estimate::Range{2, 9}));
    }
  }
}

TEST(Plan, OnlyTheFirstPredicateIsOfferedAndItsStateIsWritten) {
  struct Case {
    std::optional<std::vector<bool>> pushed;
    const char* line;
    const char* residual;
  };
  // The answer holds one flag for the offered filter. Of the query's two predicates, only a pushed
  // one is taken off the residual count, so true leaves 1 and the other answers leave 2. An empty
  // vector reads as unknown, like no answer.
  const Case cases[] = {
      {std::vector<bool>{true}, "conjunct=::price > 10 (pushed)\n", "residual=1\n"},
      {std::vector<bool>{false}, "conjunct=::price > 10 (residual)\n", "residual=2\n"},
      {std::vector<bool>{}, "conjunct=::price > 10 (unknown)\n", "residual=2\n"},
      {std::nullopt, "conjunct=::price > 10 (unknown)\n", "residual=2\n"},
  };
  for (const Case& c : cases) {
    PlanDoc doc;
    // For nullopt no entry is stored, so select_path itself returns nullopt.
    if (c.pushed) doc.pushes["/|b"] = *c.pushed;
    const PlanNode plan = build_plan(test::parse_query("/b[::price > 10][::name = \"x\"]"), doc);
    EXPECT_EQ(doc.asked.front(), "select /|b filters=1");
    ASSERT_EQ(plan.branches[0].steps[0].conjuncts.size(), 1u);
    EXPECT_EQ(plan.branches[0].steps[0].predicates, 2u);
    std::string out;
    std::uint64_t counter = 0;
    write_payload(plan, out, "", counter);
    // The counter moves on once per branch written: 1 here, and 3 for the join of three paths
    // further down.
    EXPECT_EQ(counter, 1u);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find(c.residual), std::string::npos) << out;
  }
  // A condition of another shape as the first predicate: no conjunct at all.
  PlanDoc doc;
  // The price condition has a shape that can be offered, but it stands second, so it is not.
  const PlanNode plan = build_plan(test::parse_query("/b[1][::price > 10]"), doc);
  EXPECT_TRUE(plan.branches[0].steps[0].conjuncts.empty());
  EXPECT_EQ(doc.asked.front(), "select /|b filters=0");
}

TEST(Plan, BranchesAndPartsAddSideBySide) {
  PlanDoc doc;
  doc.estimates["/|a"] = nodes(3, 3);
  doc.estimates["/|b"] = nodes(5, 9);
  doc.estimates["/|c"] = nodes(1, Estimate::kUnbounded);
  // Alternatives add end by end: 3 + 5 = 8 and 3 + 9 = 12.
  EXPECT_EQ(estimate(build_plan(test::parse_query("/a || /b"), doc)).nodes, (Estimate::Range{8, 12}));
  // The low ends still add to 4, while an unbounded high end stays unbounded.
  EXPECT_EQ(estimate(build_plan(test::parse_query("/a || /c"), doc)).nodes, (Estimate::Range{4, Estimate::kUnbounded}));
  // The tables hold nothing for zz, and one unknown branch makes the whole sum unknown.
  EXPECT_FALSE(estimate(build_plan(test::parse_query("/a || /zz/*"), doc)).known);

  const PlanNode joined = build_plan(test::parse_query("/a <=> /b <=> /c"), doc);
  // Two of the three joined paths become parts, and the third is the plan's own branch.
  ASSERT_EQ(joined.parts.size(), 2u);
  std::string out;
  std::uint64_t counter = 0;
  write_payload(joined, out, "", counter);
  EXPECT_EQ(counter, 3u);
  // Parts are numbered by part and then branch, 0.0 and 1.0, and are written before the plan's own
  // branch 0.
  const std::size_t first = out.find("branch=0.0\n");
  const std::size_t second = out.find("branch=1.0\n");
  const std::size_t own = out.find("branch=0\n");
  EXPECT_TRUE(first < second && second < own) << out;
  // The join adds like the alternatives do: 3 + 5 + 1 = 9 at the low end.
  EXPECT_EQ(estimate(joined).nodes, (Estimate::Range{9, Estimate::kUnbounded}));
}

TEST(Plan, AQuantifiedGroupLeavesTheCostUnknown) {
  PlanDoc doc;
  doc.estimates["/|a"] = nodes(1, 1);
  // Even a repeat with an upper count, {0;3}, leaves the cost unknown, although the step a has an
  // estimate.
  for (const char* query : {"/a(/*)+", "/a/(b)+/c", "/a(/*){0;3}"}) {
    const PlanNode plan = build_plan(test::parse_query(query), doc);
    ASSERT_EQ(plan.branches.size(), 1u);
    EXPECT_TRUE(plan.branches[0].has_group) << query;
    EXPECT_FALSE(estimate(plan).known) << query;
  }
  // A mark adds no step and widens nothing.
  EXPECT_TRUE(estimate(build_plan(test::parse_query("/a"), doc)).known);
}

// The table has an entry for a at the root, but this path starts elsewhere, so the entry must not
// be used. The written step then carries no scope and no estimate lines, and the document ends
// without a /plan/estimate section.
TEST(Plan, ABranchNotAtTheRootAsksNothing) {
  PlanDoc doc;
  doc.estimates["/|a"] = nodes(1, 1);
  const PlanNode plan = build_plan(test::parse_query("$$.m/a"), doc);
  EXPECT_TRUE(doc.asked.empty());
  EXPECT_FALSE(plan.branches[0].anchored);
  EXPECT_FALSE(estimate(plan).known);
  EXPECT_EQ(plan_document(plan, "$$.m/a"),
            std::string(kHead) +
                "query=$$.m/a\n()\n\n[/plan/@steps]\nbranch=0\n!int\nstep=0\nanchored=false\naxis=child\nname=a\n"
                "!int\nresidual=0\n[]\n\n");
}

TEST(Plan, EstimateLinesLeaveOutUnboundedHighs) {
  // Both ranges start without an upper end, so neither nodes-max nor bytes-max may appear; a line
  // with the sentinel would pass for a real count.
  Estimate e = nodes(2, Estimate::kUnbounded, Estimate::Confidence::Guess);
  e.bytes = Estimate::Range{10, Estimate::kUnbounded};
  e.requests = 3;
  e.latency = Estimate::Latency::Remote;
  std::string out;
  write_estimate(out, e);
  EXPECT_EQ(out, "!int\n\"nodes-min\"=2\n!int\n\"bytes-min\"=10\n!int\nrequests=3\nlatency=remote\nconfidence=guess\n");
  e.bytes = Estimate::Range{10, 20};
  e.latency = Estimate::Latency::Local;
  // write_estimate appends, so the first result must be cleared before the second is compared.
  out.clear();
  write_estimate(out, e);
  EXPECT_EQ(out,
            "!int\n\"nodes-min\"=2\n!int\n\"bytes-min\"=10\n!int\n\"bytes-max\"=20\n!int\nrequests=3\nlatency=local\n"
            "confidence=guess\n");
}

TEST(Plan, TextEntriesCarryTheirTextExactly) {
  // A line carries any text but a line break and NUL; those texts, and bytes
  // that are no UTF-8, are embedded.
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb", "k=a\tb\n"},
      {std::string("a\vb\fc"), "k=a\vb\fc\n"},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "k=a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d\n"},
      {"(x=#\xC3\xA9)\xE2\x80\x94\xC2\xA0 ", "k=(x=#\xC3\xA9)\xE2\x80\x94\xC2\xA0 \n"},
      {"", "k=\n"},
      {"a\nb", "!std/enc/plain\nk=YQpi\n"},
      {"a\r\nb", "!std/enc/plain\nk=YQ0KYg\n"},
      {std::string("a\0", 2), "!std/enc/plain\nk=YQA\n"},
      {"\xFF\xFE" "ab", "!std/enc/bin\nk=__5hYg\n"},
      {"\xE2\x80", "!std/enc/bin\nk=4oA\n"},
  };
  for (const auto& [in, want] : cases) {
    // The leading ">" shows that text_entry appends and leaves earlier output alone. Embedded
    // texts are written in URL-safe base64 without padding: the four bytes FF FE 61 62 become the
    // six characters __5hYg. The marker line tells valid UTF-8 (plain) from other bytes (bin).
    std::string out = ">";
    text_entry(out, "k", in);
    EXPECT_EQ(out, ">" + want);
  }
}

TEST(Plan, ABudgetIsCheckedAgainstTheCombinedEstimate) {
  PlanDoc doc;
  doc.estimates["/|a"] = nodes(3, 3);
  doc.estimates["/|b"] = nodes(5, 9);
  const PlanNode plan = build_plan(test::parse_query("/a || /b"), doc);
  Budget budget;
  // The combined range is 8 to 12. A limit of 10 lies inside it and is refused on the high end, 7
  // lies below it and is refused on the low end, and 12 equals the high end and passes.
  budget.nodes = 10;
  EXPECT_EQ(check_budget(budget, plan), "the plan estimates up to 12 nodes; the budget allows 10");
  budget.nodes = 7;
  EXPECT_EQ(check_budget(budget, plan), "the plan reaches at least 8 nodes; the budget allows 7");
  budget.nodes = 12;
  EXPECT_EQ(check_budget(budget, plan), std::nullopt);
}

TEST(EstimateAdd, SumsSaturateAndGradesMeet) {
  Estimate a = nodes(5, Estimate::kUnbounded);
  a.latency = Estimate::Latency::Local;
  Estimate b = nodes(3, 7, Estimate::Confidence::Guess);
  b.latency = Estimate::Latency::Remote;
  // The sum takes the worse grade of either side, Remote over Local and Guess over Exact,
  // whichever operand holds it.
  Estimate sum = Estimate::add(a, b);
  EXPECT_TRUE(sum.known);
  EXPECT_EQ(sum.nodes, (Estimate::Range{8, Estimate::kUnbounded}));
  EXPECT_EQ(sum.latency, Estimate::Latency::Remote);
  EXPECT_EQ(sum.confidence, Estimate::Confidence::Guess);
  EXPECT_FALSE(sum.bytes);
  EXPECT_FALSE(sum.requests);

  // Bytes and requests: summed where both have them, else the side that has them.
  a.bytes = Estimate::Range{1, 2};
  // Only a has bytes here; both orders are tried because the one-sided case must not depend on
  // which operand comes first.
  EXPECT_EQ(Estimate::add(a, b).bytes, a.bytes);
  EXPECT_EQ(Estimate::add(b, a).bytes, a.bytes);
  // The low ends add up to exactly kUnbounded and the high ends to 2 + 5 = 7. The ends are summed
  // apart, with no check that low stays below high.
  b.bytes = Estimate::Range{Estimate::kUnbounded - 1, 5};
  EXPECT_EQ(Estimate::add(a, b).bytes, (Estimate::Range{Estimate::kUnbounded, 7}));
  a.requests = 4;
  EXPECT_EQ(Estimate::add(b, a).requests, 4u);
  b.requests = 0xFFFFFFF0u;
  // A wrapped sum would read as a small count and pass a budget.
  EXPECT_EQ(Estimate::add(a, b).requests, 0xFFFFFFF4u);
  // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits; the sum must stop at the largest value
  // instead.
  a.requests = 0x20;
  EXPECT_EQ(Estimate::add(a, b).requests, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vesko::plan
