#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "exec/commands/args.hpp"
#include "exec/commands/commands.hpp"
#include "exec/commands/fan_out.hpp"
#include "exec/commands/unsupported.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/run/prepare.hpp"
#include "support/capsae.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// A document of five leaves under the root, each with a child "v" whose
// property "p" is its position.
test::TreeAdapter five_leaves() {
  test::TreeAdapter doc;
  for (int i = 1; i <= 5; ++i) {
    const NodeId leaf = doc.add(doc.root(), "n" + std::to_string(i));
    doc.set_property(doc.add(leaf, "v"), "p", Value::of_int(i));
    doc.add(leaf, "shared");
  }
  return doc;
}

using test::capsae_on;

// The 1-based positions of the capsae among the root's children.
std::vector<int> positions(const test::TreeAdapter& doc, const std::vector<CapsaItem>& capsae) {
  const std::vector<NodeId> kids = doc.children(doc.root());
  std::vector<int> out;
  for (const CapsaItem& c : capsae) {
    out.push_back(static_cast<int>(std::find(kids.begin(), kids.end(), c.node) - kids.begin()) + 1);
  }
  return out;
}

Command stage_of(const test::TreeAdapter& doc, const std::string& text) {
  auto parsed = run::parse_query("/* " + text, {}, doc, run::RunOptions{});
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().to_string();
  EXPECT_EQ(parsed->query.pipeline.size(), 1u) << text;
  return std::move(parsed->query.pipeline.front());
}

Command select(BracketPredicate::Index ix) { return Command{Command::Select{BracketPredicate{ix}}}; }
Command select(std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  return Command{Command::Select{BracketPredicate{BracketPredicate::Range{from, to}}}};
}
Command loop(std::uint64_t min, std::optional<std::uint64_t> max, Command inner) {
  return Command{Command::Repeat{min, Box<Command>::make(std::move(inner)), max}};
}

struct SelectCase {
  Command stage;
  std::vector<int> kept;
};

TEST(StageDispatch, PositionalSelectionOverFiveCapsae) {
  const test::TreeAdapter doc = five_leaves();
  const std::vector<SelectCase> cases = {
      {select({2}), {2}},
      {select({-1}), {5}},
      {select({-5}), {1}},
      {select({0}), {}},
      {select({6}), {}},
      {select({-6}), {}},
      {select({kMinInt}), {}},
      {select({kMaxInt}), {}},
      {select(2, 3), {2, 3}},
      {select(-2, std::nullopt), {4, 5}},
      {select(std::nullopt, 0), {}},
      {select(4, 2), {}},
      {select(0, 2), {1, 2}},
      {select(-9, 2), {1, 2}},
      {select(std::nullopt, -2), {1, 2, 3, 4}},
      {select(std::nullopt, -6), {}},
      {select(std::nullopt, kMaxInt), {1, 2, 3, 4, 5}},
      {select(kMinInt, kMaxInt), {1, 2, 3, 4, 5}},
      {select(kMaxInt, std::nullopt), {}},
      {select(std::nullopt, kMinInt), {}},
      {select(kMinInt, std::nullopt), {1, 2, 3, 4, 5}},
  };
  run::FrameGuard frame(run::RunOptions{});
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(debug_command(c.stage));
    std::vector<CapsaItem> capsae = capsae_on(doc);
    commands::run_stage(c.stage, capsae, doc);
    EXPECT_EQ(positions(doc, capsae), c.kept);
  }
}

TEST(StageDispatch, SelectionWithAConditionRunsAsTheFilterStage) {
  const test::TreeAdapter doc = five_leaves();
  auto parsed = run::parse_query("/* | [::p = 1]", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const Command& filter = parsed->query.pipeline.front();
  const Command as_select{Command::Select{BracketPredicate{BracketPredicate::Where{
      std::get<Command::Filter>(filter.stage).condition}}}};
  EXPECT_EQ(commands::unsupported_stage(as_select), commands::unsupported_stage(filter));
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae = capsae_on(doc);
  commands::run_stage(as_select, capsae, doc);
  EXPECT_TRUE(capsae.empty());
  EXPECT_EQ(run::take_diagnostic().value_or(""), "");  // still in the frame
}

struct LoopCase {
  Command stage;
  std::optional<std::uint64_t> bound;
  std::vector<int> kept;
  std::string diagnostic;
};

TEST(StageDispatch, LoopRunsAndBounds) {
  const test::TreeAdapter doc = five_leaves();
  const std::string ceiling = "the loop's explicit ceiling (40) exceeds the quantifier bound (32); raise --quantifier-bound";
  const std::vector<LoopCase> cases = {
      {loop(3, 3, select(2, std::nullopt)), {}, {4, 5}, ""},                  // exact
      {loop(0, 0, select(2, std::nullopt)), {}, {1, 2, 3, 4, 5}, ""},         // no run
      {loop(0, std::nullopt, select(2, std::nullopt)), {}, {}, ""},           // to the empty fixpoint
      {loop(0, std::nullopt, select(2, std::nullopt)), 3, {4, 5}, ""},        // the run's bound
      {loop(2, 4, select(2, std::nullopt)), {}, {5}, ""},                     // the ceiling
      {loop(5, 3, select(2, std::nullopt)), {}, {4, 5}, ""},                  // ceiling under minimum
      {loop(1, 40, select(2, std::nullopt)), {}, {}, ceiling},
      {loop(40, 50, select(2, std::nullopt)), {}, {}, 
       "the loop's explicit ceiling (50) exceeds the quantifier bound (32); raise --quantifier-bound"},
      {loop(33, std::nullopt, select(2, std::nullopt)), {}, {},
       "the loop's minimum (33) exceeds the quantifier bound (32); raise --quantifier-bound"},
      {loop(1, 40, select(2, std::nullopt)), 100, {}, ""},
      // A loop of loops: the inner one is exact, the outer stops at the fixpoint.
      {loop(0, 5, loop(1, 1, select(std::nullopt, -1))), {}, {1, 2, 3, 4, 5}, ""},
      {loop(0, 5, loop(2, 2, select(std::nullopt, -2))), {}, {}, ""},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(debug_command(c.stage));
    run::RunOptions options;
    options.quantifier_bound = c.bound;
    std::optional<std::string> diagnostic;
    std::vector<CapsaItem> capsae = capsae_on(doc);
    {
      run::FrameGuard frame(options);
      commands::run_stage(c.stage, capsae, doc);
    }
    diagnostic = run::take_diagnostic();
    EXPECT_EQ(positions(doc, capsae), c.kept);
    EXPECT_EQ(diagnostic.value_or(""), c.diagnostic);
  }
}

TEST(StageDispatch, ALoopGivesTheResultKindOfItsStage) {
  const test::TreeAdapter doc = five_leaves();
  auto parsed = run::parse_query("/* @| [1..]", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  Query& query = parsed->query;
  query.pipeline.front() = loop(2, 2, select(2, std::nullopt));
  EXPECT_EQ(correlate::result_kind(query), correlate::ResultKind::Nodes);
  {
    run::FrameGuard frame(run::RunOptions{});
    const correlate::ResultList result = correlate::evaluate_to_result(query, doc, doc.root());
    const auto& ids = std::get<correlate::ResultList::Nodes>(result.form).ids;
    EXPECT_EQ(ids.size(), 3u);
  }
  query.pipeline.front() = loop(1, 1, stage_of(doc, "| /v::p"));
  EXPECT_EQ(correlate::result_kind(query), correlate::ResultKind::Values);
}

TEST(StageDispatch, FixpointSummaryTellsAbsentFromNullAndIntFromFloat) {
  CapsaItem a;
  a.node = 7;
  CapsaItem b = a;
  b.topic = Value::null();
  EXPECT_FALSE(commands::same_summary(commands::fixpoint_summary({a}), commands::fixpoint_summary({b})));
  a.topic = Value::of_int(1);
  b.topic = Value::of_float(1.0);
  EXPECT_FALSE(commands::same_summary(commands::fixpoint_summary({a}), commands::fixpoint_summary({b})));
  b.topic = Value::of_int(1);
  EXPECT_TRUE(commands::same_summary(commands::fixpoint_summary({a}), commands::fixpoint_summary({b})));
  // Unnamed registers are no part of the view; named ones are.
  b.edit_rare().registers.push_back(registers::Register{NodeList{}, std::nullopt, Value::of_int(2), NodeRef{7, 1}});
  EXPECT_TRUE(commands::same_summary(commands::fixpoint_summary({a}), commands::fixpoint_summary({b})));
  b.edit_rare().registers.push_back(registers::Register{NodeList{}, std::string("x"), Value::of_int(2), NodeRef{7, 1}});
  EXPECT_FALSE(commands::same_summary(commands::fixpoint_summary({a}), commands::fixpoint_summary({b})));
  EXPECT_FALSE(commands::same_summary(commands::fixpoint_summary({a}), commands::fixpoint_summary({a, a})));
}

TEST(StageDispatch, NavigationCarriesRegistersAndMarksNotTheTopicAndMerges) {
  const test::TreeAdapter doc = five_leaves();
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae = capsae_on(doc);
  capsae[0].topic = Value::of_text("gone");
  capsae[0].edit_rare().registers.push_back(registers::Register{NodeList{}, std::string("r"), Value::of_int(9), NodeRef{capsae[0].node, 0}});
  capsae[0].edit_rare().captures.push_back("cap");
  capsae[0].edit_rare().marks.push_back(identity::Mark{std::string("m"), capsae[0].node});
  commands::run_stage(stage_of(doc, "| /v::p"), capsae, doc);
  ASSERT_EQ(capsae.size(), 5u);
  EXPECT_EQ(value::display_text(*capsae[0].topic), "1");
  EXPECT_EQ(capsae[0].registers().size(), 1u);
  EXPECT_EQ(capsae[0].marks().size(), 1u);
  EXPECT_EQ(capsae[0].captures().size(), 1u);
  EXPECT_EQ(value::display_text(*capsae[4].topic), "5");
  EXPECT_TRUE(capsae[4].registers().empty());

  // Every capsa reaches the same node from the same mark: one row remains,
  // holding the origins of all.
  std::vector<CapsaItem> all = capsae_on(doc);
  const NodeId first = all[0].node;
  for (CapsaItem& c : all) c.edit_rare().marks.push_back(identity::Mark{std::string("m"), first});
  commands::run_stage(stage_of(doc, "| $$.m/v::p"), all, doc);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(value::display_text(*all[0].topic), "1");

  // A start that finds nothing contributes nothing.
  std::vector<CapsaItem> none = capsae_on(doc);
  commands::run_stage(stage_of(doc, "| $$.nomark/v"), none, doc);
  EXPECT_TRUE(none.empty());
}

std::uint32_t part_of(const CapsaItem& c) { return c.nodes.head().refs.at(0).command; }

TEST(StageDispatch, TopLevelStagesAreNumberedAcrossASplit) {
  const test::TreeAdapter doc = five_leaves();
  auto parsed = run::parse_query("/* @| [1..] @| [1..] | /v::p", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const std::span<const Command> stages(parsed->query.pipeline);
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae = capsae_on(doc);
  commands::run_pipeline(stages.subspan(0, 1), 0, true, capsae, doc);
  EXPECT_EQ(run::current_part(), 1u);
  commands::run_pipeline(stages.subspan(1), 1, true, capsae, doc);
  EXPECT_EQ(run::current_part(), 3u);
  ASSERT_EQ(capsae.size(), 5u);
  EXPECT_EQ(part_of(capsae[0]), 3u);
  // A nested pipeline leaves the number where it was.
  commands::run_pipeline(stages.subspan(0, 1), 0, false, capsae, doc);
  EXPECT_EQ(run::current_part(), 3u);
  // An empty pipeline changes nothing.
  commands::run_pipeline(stages.subspan(0, 0), 7, true, capsae, doc);
  EXPECT_EQ(run::current_part(), 3u);
}

// A document that counts the prefetch requests it gets.
class PrefetchCounter final : public Adapter {
 public:
  explicit PrefetchCounter(std::shared_ptr<std::vector<std::pair<std::size_t, std::vector<std::string>>>> log)
      : log_(std::move(log)) {}
  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override {
    return node == 0 ? std::vector<NodeId>{1, 2, 3} : std::vector<NodeId>{};
  }
  AdapterText name(NodeId node) const override { return AdapterText("n" + std::to_string(node)); }
  std::optional<NodeId> parent(NodeId node) const override {
    return node == 0 ? std::nullopt : std::optional<NodeId>(0);
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  void prefetch_properties(std::span<const NodeId> nodes, std::span<const std::string> names) const override {
    log_->emplace_back(nodes.size(), std::vector<std::string>(names.begin(), names.end()));
  }

 private:
  std::shared_ptr<std::vector<std::pair<std::size_t, std::vector<std::string>>>> log_;
};

TEST(StageDispatch, OnePrefetchPerStageWithEveryInputNode) {
  auto log = std::make_shared<std::vector<std::pair<std::size_t, std::vector<std::string>>>>();
  const BoxedAdapter doc = BoxedAdapter::of(PrefetchCounter(log));
  run::FrameGuard frame(run::RunOptions{});
  for (const char* text : {"/* | /*[::c = 1] @| [2]", "/* | count(::a, ::b, ::a)"}) {
    auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    std::vector<CapsaItem> capsae = correlate::eval_path(parsed->query.branches, doc, doc.root(), nullptr);
    ASSERT_EQ(capsae.size(), 3u);
    commands::run_pipeline(parsed->query.pipeline, 0, true, capsae, doc);
  }
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].first, 3u);
  EXPECT_EQ((*log)[0].second, (std::vector<std::string>{"c"}));
  EXPECT_EQ((*log)[1].first, 3u);
  EXPECT_EQ((*log)[1].second, (std::vector<std::string>{"a", "b"}));
}

struct ScanCase {
  std::string stage;
  bool whole_input;
  std::vector<std::string> properties;
};

TEST(StageDispatch, StageScans) {
  const test::TreeAdapter doc = five_leaves();
  const std::vector<ScanCase> cases = {
      {"@| [2]", false, {}},
      {"| count", false, {}},
      {"| count(::a, ::A, ::a)", false, {"a", "A"}},
      {"| count(/x::a)", false, {}},
      {"| /x[::b = 1]", false, {"b"}},
      {"| count(@*)", true, {}},
      {"| count(@(1; @*::p))", true, {}},
      {"| count($-)", true, {}},
      {"| .(/x[::b = @*])", false, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.stage);
    auto parsed = run::parse_query("/* " + c.stage, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const commands::StageScan scan = commands::scan_stage(parsed->query.pipeline.front());
    EXPECT_EQ(scan.whole_input, c.whole_input);
    EXPECT_EQ(scan.properties, c.properties);
  }
}

TEST(StageDispatch, StreamViewIndexesPositionsByNode) {
  std::vector<CapsaItem> input(4);
  input[0].node = 3;
  input[1].node = 5;
  input[2].node = 3;
  input[3].node = 8;
  const commands::StreamView view(input);
  input.clear();  // the view keeps its own snapshot
  EXPECT_EQ(std::vector<std::size_t>(view.positions_of(3).begin(), view.positions_of(3).end()),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(view.positions_of(4).empty());
  EXPECT_EQ(view.capsae().size(), 4u);
}

struct RouteCase {
  std::string name;
  bool untopped;
  commands::Route route;
};

TEST(StageDispatch, NamedCommandRoutes) {
  using commands::Route;
  const std::vector<RouteCase> plain = {
      {"json", false, Route::Render},      {"jsonl", false, Route::Render},   {"JSON", false, Route::PerCapsa},
      {"lib:fn", false, Route::Qualified}, {":fn", false, Route::PerCapsa},   {"lib:", false, Route::PerCapsa},
      {"a::b", false, Route::Qualified},   {"sh", false, Route::Shell},       {"rec", false, Route::Record},
      {"record", false, Route::Record},    {"default", false, Route::Default}, {"sort_by", false, Route::Keyed},
      {"corr", false, Route::Pairwise},    {"#", true, Route::ReadTables},    {"count", false, Route::StreamFunction},
      {"csv", false, Route::PerCapsa},     {"number", false, Route::PerCapsa}, {"pretty", false, Route::PerCapsa},
  };
  for (const RouteCase& c : plain) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands::route_named(c.name, c.untopped), c.route);
  }
  EXPECT_NE(commands::route_named("#", false), Route::ReadTables);
  const std::vector<std::pair<std::string, Route>> aggregate = {
      {"lib:fn", Route::Qualified}, {"number", Route::Context},  {"ungroup", Route::Context},
      {"default", Route::Aggregate}, {"corr", Route::Pairwise},  {"sort_by", Route::Keyed},
      {"group", Route::Keyed},      {"sort", Route::Order},      {"first", Route::Order},
      {"json", Route::Aggregate},   {"jaccard", Route::Aggregate}, {"count", Route::Aggregate},
  };
  for (const auto& [name, route] : aggregate) {
    SCOPED_TRACE(name);
    EXPECT_EQ(commands::route_aggregate(name), route);
  }
}

TEST(StageDispatch, ShellWithoutPermissionAndUnbuiltHandlersFailByName) {
  const test::TreeAdapter doc = five_leaves();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"| sh(\"date\")", "the sh(...) command runs external commands; pass --allow-shell"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const Command stage = stage_of(doc, text);
    std::vector<CapsaItem> capsae = capsae_on(doc);
    {
      run::FrameGuard frame(run::RunOptions{});
      commands::run_stage(stage, capsae, doc);
    }
    EXPECT_TRUE(capsae.empty());
    EXPECT_EQ(run::take_diagnostic().value_or(""), message);
  }
  // Stages the checks refuse before a run, met at run time all the same.
  for (const Command& stage : {Command{Command::Named{NamedCall{"frobnicate", {}}}},
                               Command{Command::Aggregate{NamedCall{"upper", {}}}}}) {
    std::vector<CapsaItem> capsae = capsae_on(doc);
    {
      run::FrameGuard frame(run::RunOptions{});
      commands::run_stage(stage, capsae, doc);
    }
    EXPECT_TRUE(capsae.empty());
    EXPECT_TRUE(run::take_diagnostic().value_or("").starts_with("not yet supported: the stage '"));
  }
}

TEST(StageDispatch, TimeStagesRun) {
  const test::TreeAdapter doc = five_leaves();
  for (const std::string text : {"| timex", "@| timeline", "@| timeline(forward)"}) {
    SCOPED_TRACE(text);
    const Command stage = stage_of(doc, text);
    std::vector<CapsaItem> capsae = capsae_on(doc);
    const std::size_t n = capsae.size();
    {
      run::FrameGuard frame(run::RunOptions{});
      commands::run_stage(stage, capsae, doc);
    }
    EXPECT_FALSE(run::take_diagnostic());
    if (text == "| timex") {
      // A bare node stands for its content, a record here: no text to read,
      // as for the same record as a value.
      ASSERT_EQ(capsae.size(), n);
      for (const CapsaItem& c : capsae) EXPECT_TRUE(c.topic && c.topic->is_null());
      continue;
    }
    ASSERT_EQ(capsae.size(), n);
    for (const CapsaItem& c : capsae) {
      ASSERT_TRUE(c.topic && c.topic->is_record());
      // A bare node's content is a record (v, shared): its fields, then when and from.
      ASSERT_EQ(c.topic->record().size(), 4u);
      EXPECT_EQ(c.topic->record()[0].name, "v");
      EXPECT_EQ(c.topic->record()[3].name, "from");
    }
  }
}

TEST(StageDispatch, GroupThenCountIsOneStage) {
  const test::TreeAdapter doc = five_leaves();
  auto parsed = run::parse_query("/* @| group(k = /v::p) | count", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  std::vector<CapsaItem> capsae = capsae_on(doc);
  {
    run::FrameGuard frame(run::RunOptions{});
    commands::run_pipeline(parsed->query.pipeline, 0, true, capsae, doc);
    EXPECT_EQ(run::current_part(), 1u);  // the count's position is never set
  }
  EXPECT_FALSE(run::take_diagnostic());
  // Five keys, each counted once; the groups keep no members.
  ASSERT_EQ(capsae.size(), 5u);
  for (const CapsaItem& c : capsae) {
    EXPECT_EQ(c.topic->int_value(), 1);
    EXPECT_TRUE(c.members().empty());
  }
}

TEST(StageDispatch, JaccardArgumentsAreEvaluatedAgainstTheFirstCapsa) {
  const test::TreeAdapter doc = five_leaves();
  auto parsed = run::parse_query("/* @| jaccard(/v::p, \"k\", /*::p)", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const NamedCall& call = std::get<Command::Aggregate>(parsed->query.pipeline.front().stage).call;
  run::FrameGuard frame(run::RunOptions{});
  const std::vector<CapsaItem> capsae = capsae_on(doc);
  const NamedCall rewritten = commands::jaccard_arguments(call, capsae, doc);
  ASSERT_EQ(rewritten.operands.size(), 3u);
  EXPECT_EQ(debug_command(Command{Command::Aggregate{rewritten}}),
            debug_command(stage_of(doc, "@| jaccard(1, \"k\", @(1; null))")));
  const NamedCall kept = commands::jaccard_arguments(call, {}, doc);
  EXPECT_EQ(debug_command(Command{Command::Aggregate{kept}}), debug_command(parsed->query.pipeline.front()));
}

struct ClosingCase {
  std::string query;
  std::optional<std::vector<std::string>> columns;
  std::size_t stages_left;
};

TEST(QueryPreparation, TakeClosingTable) {
  const test::TreeAdapter doc = five_leaves();
  const std::vector<ClosingCase> cases = {
      {"/* @| pretty(\"name\", \"age\")", std::vector<std::string>{"name", "age"}, 0},
      {"/* @| table(\"a\", \"b\")", std::vector<std::string>{"a", "b"}, 0},
      {"/* @| [1..] @| table()", std::vector<std::string>{}, 1},
      {"/* | table", std::nullopt, 1},
      {"/* @| Table(\"a\")", std::nullopt, 1},
      {"/* @| table(\"a\") @| [1]", std::nullopt, 2},
      {"/*", std::nullopt, 0},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(c.query);
    // The parser refuses the other case itself; the name is changed after it.
    const bool other_case = c.query.find("Table") != std::string::npos;
    auto parsed = run::parse_query(other_case ? "/* @| table(\"a\")" : c.query, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    if (other_case) std::get<Command::Aggregate>(parsed->query.pipeline.back().stage).call.name = "Table";
    if (c.query.ends_with("(\"a\", \"b\")")) {
      // A literal that is no text is skipped.
      auto& args = std::get<Command::Aggregate>(parsed->query.pipeline.back().stage).call.operands;
      args.insert(args.begin() + 1, Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_int(3)}}));
    }
    const run::QueryRecord prepared = query::take_closing_table(std::move(*parsed));
    EXPECT_EQ(prepared.query.pipeline.size(), c.stages_left);
    ASSERT_EQ(prepared.table_request.has_value(), c.columns.has_value());
    if (c.columns) {
      EXPECT_EQ(prepared.table_request->columns, *c.columns);
    }
  }
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

std::string texts(const std::vector<Value>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : " | ") + value::display_text(values[i]);
  return out;
}

TEST(CallArguments, FiveConversions) {
  const test::TreeAdapter doc = five_leaves();
  const NodeId first = doc.children(doc.root()).front();
  const args::EvalAt<test::TreeAdapter> at{doc, first, operand::Scope{}};
  struct Case {
    std::string call;
    std::string values;
    std::vector<std::string> texts;
    std::vector<std::string> literals;
  };
  const std::vector<Case> cases = {
      {"| count", "", {}, {}},
      {"| count(3, \"x\", /v::p)", "3 | x | 1", {"3", "x", "1"}, {"x"}},
      {"@| window(2..5)", "2, 5", {"2..5"}, {}},
      {"@| window(-2..4)", "-2, 4", {"-2..4"}, {}},
      {"| count(/nothing::p, \"a\")", " | a", {"", "a"}, {"a"}},
  };
  run::FrameGuard frame(run::RunOptions{});
  for (const Case& c : cases) {
    const Command stage = stage_of(doc, c.call);
    SCOPED_TRACE(debug_command(stage));
    const auto* named = std::get_if<Command::Named>(&stage.stage);
    const auto& operands =
        named ? named->call.operands : std::get<Command::Aggregate>(stage.stage).call.operands;
    EXPECT_EQ(texts(args::positional_values(operands, at)), c.values);
    EXPECT_EQ(args::positional_texts(operands, at), c.texts);
    EXPECT_EQ(args::literal_texts(operands), c.literals);
    EXPECT_TRUE(args::option_values(operands, at).empty());
  }
  // Options, hand-made: a bare name, a literal value; positional ones are
  // left out and the order is kept.
  std::vector<Box<CommandArg>> operands;
  operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Option{Box<Operand>(), "--flag"}}));
  operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_int(7)}}));
  operands.push_back(Box<CommandArg>::make(
      CommandArg{CommandArg::Option{Box<Operand>::make(Operand{Operand::Literal{Value::of_int(4)}}), "--n"}}));
  operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Setting{"delimiter", Value::of_text("\t")}}));
  operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::RangeArg{std::nullopt, std::nullopt}}));
  const auto values = args::option_values(operands, at);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].first, "--flag");
  EXPECT_FALSE(values[0].second);
  EXPECT_EQ(value::display_text(*values[1].second), "4");
  const auto option_texts = args::option_texts(operands, at);
  ASSERT_EQ(option_texts.size(), 2u);
  EXPECT_EQ(option_texts[1].second.value_or("?"), "4");
  EXPECT_EQ(texts(args::positional_values(operands, at)), "7 | , ");
  EXPECT_EQ(args::positional_texts(operands, at), (std::vector<std::string>{"7", ".."}));
  EXPECT_TRUE(args::literal_texts(operands).empty());
}

TEST(CapsaFanOut, CopiesAllButTopicAndMembers) {
  CapsaItem source;
  source.node = 4;
  source.topic = Value::of_text("old");
  source.nodes = NodeList::single(4, 1);
  source.edit_rare().registers.push_back(registers::Register{NodeList{}, std::string("r"), Value::of_int(1), NodeRef{4, 1}});
  source.edit_rare().members.push_back(CapsaItem{});
  std::vector<Value> three = {Value::of_int(1), Value::of_int(2), Value::of_int(3)};
  const std::vector<CapsaItem> by_values = commands::fan_out_values(source, three);
  ASSERT_EQ(by_values.size(), 3u);
  for (const CapsaItem& c : by_values) {
    EXPECT_EQ(c.node, 4u);
    EXPECT_TRUE(c.members().empty());
    EXPECT_EQ(c.registers().size(), 1u);
    EXPECT_EQ(c.nodes.head().refs.size(), 1u);
  }
  EXPECT_EQ(value::display_text(*by_values[2].topic), "3");
  EXPECT_TRUE(commands::fan_out_values(source, {}).empty());

  std::vector<NodeList> two = {NodeList::single(8, 2), NodeList::single(9, 2)};
  const std::vector<CapsaItem> by_rows = commands::fan_out_rows(source, three, two);
  ASSERT_EQ(by_rows.size(), 2u);
  EXPECT_EQ(by_rows[1].nodes.head().refs.at(0).id, 9u);
  EXPECT_TRUE(by_rows[1].members().empty());
  EXPECT_EQ(value::display_text(*by_rows[0].topic), "1");
  EXPECT_EQ(source.members().size(), 1u);  // the source is left as it was
}

}  // namespace
}  // namespace vesko
