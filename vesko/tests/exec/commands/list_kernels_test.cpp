/*
 * Calls the capsa kernels and the element-wise arithmetic directly and compares what they return
 * with values written out by hand. Where a node's content or properties matter, a TreeAdapter is
 * filled first and passed along, because a capsa without a topic is read through its node. The
 * argument test parses a query to get a call's operands but never runs it. The arithmetic tests
 * need no document; they pass a local rule, lists_only, which the list kernel calls back for
 * nested lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/commands/list_kernels.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace testing;
using test::TreeAdapter;

TEST(CapsaKernels, ValueNumberAndText) {
  TreeAdapter doc;
  // A node stands by its content, never its name.
  const NodeId title = doc.add(0, "title");
  doc.set_value(title, T("Dune"));
  const NodeId nameless = doc.add(0, std::nullopt);
  const NodeId twelve = doc.add(0, "n");
  doc.set_value(twelve, T("12"));
  // number stays empty when the value has no numeric reading. text is both an expected result and
  // the label printed when a check fails.
  struct Case {
    CapsaItem capsa;
    Value value;
    std::optional<double> number;
    std::string text;
  };
  // A topic wins over the node: title with 2.5 reads as 2.5, not "Dune". A Null topic is still a
  // topic, so that row gives Null, while nullopt falls back to the node. The text "12" keeps its
  // text value and yet has the number 12.0.
  const std::vector<Case> cases = {
      {capsa::fresh_capsa(title, std::nullopt), T("Dune"), std::nullopt, "Dune"},
      {capsa::fresh_capsa(nameless, std::nullopt), N(), std::nullopt, value::display_text(N())},
      {capsa::fresh_capsa(twelve, std::nullopt), T("12"), 12.0, "12"},
      {capsa::fresh_capsa(title, L({I(1), I(2)})), L({I(1), I(2)}), std::nullopt, "[1, 2]"},
      {capsa::fresh_capsa(title, R({{"a", T("x")}})), R({{"a", T("x")}}), std::nullopt, R"({"a": "x"})"},
      {capsa::fresh_capsa(title, F(2.5)), F(2.5), 2.5, "2.5"},
      {capsa::fresh_capsa(title, N()), N(), std::nullopt, value::display_text(N())},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(value::equals(capsa::capsa_value(c.capsa, doc), c.value)) << c.text;
    EXPECT_EQ(capsa::capsa_number(c.capsa, doc), c.number) << c.text;
    EXPECT_EQ(capsa::capsa_text(c.capsa, doc), c.text);
  }
  const CapsaItem fresh = capsa::fresh_capsa(title, std::nullopt);
  EXPECT_FALSE(fresh.topic);
  EXPECT_TRUE(fresh.registers().empty() && fresh.members().empty() && fresh.marks().empty() && fresh.edges().empty());
}

TEST(CapsaKernels, TheNodeIndexIsBuiltOnceOnFirstLookup) {
  std::vector<CapsaItem> same(4, capsa::fresh_capsa(7, std::nullopt));
  const commands::StreamView view(same);
  // The first result is kept so that its data pointer can be compared with a later lookup's; the
  // missing key 8 is asked for in between and must not disturb it.
  const auto all = view.positions_of(7);
  EXPECT_EQ(std::vector<std::size_t>(all.begin(), all.end()), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(view.positions_of(8).empty());
  // A second lookup answers from the same index.
  EXPECT_EQ(view.positions_of(7).data(), all.data());
}

TEST(CapsaKernels, CapsaeForReachedNodes) {
  TreeAdapter doc;
  const NodeId a = doc.add(0, "a");
  const NodeId b = doc.add(0, "b");
  doc.set_property(a, "price", I(3));
  CapsaItem parent = capsa::fresh_capsa(0, T("topic"));
  // The parent gets a register, a member and a capture to show what is handed down: registers and
  // captures reach the new capsae, members do not.
  parent.edit_rare().registers.push_back(registers::Register{NodeList{}, std::string("r"), I(1), NodeRef{}});
  parent.edit_rare().members.push_back(capsa::fresh_capsa(9, std::nullopt));
  parent.edit_rare().captures.push_back("c");
  // b appears twice on purpose: the result has one capsa per entry, in the order given, with no
  // merging.
  const std::vector<NodeId> nodes = {b, a, b};
  const auto keyed = capsa::capsae_for_nodes(parent, nodes, std::string("price"), doc);
  ASSERT_EQ(keyed.size(), 3u);
  EXPECT_EQ(keyed[0].node, b);
  // b has no "price", so asking for the key gives a topic that is present and Null. Without a key,
  // as in the second call, the topic is absent.
  EXPECT_TRUE(keyed[0].topic && keyed[0].topic->is_null());
  EXPECT_TRUE(keyed[1].topic && value::equals(*keyed[1].topic, I(3)));
  ASSERT_EQ(keyed[1].nodes.refs.size(), 1u);
  EXPECT_EQ(keyed[1].nodes.refs[0].id, a);
  for (const CapsaItem& c : keyed) {
    EXPECT_EQ(c.registers().size(), 1u);
    EXPECT_EQ(c.captures().size(), 1u);
    EXPECT_TRUE(c.members().empty());
  }
  const auto bare = capsa::capsae_for_nodes(parent, nodes, std::nullopt, doc);
  EXPECT_FALSE(bare[1].topic);
  EXPECT_TRUE(capsa::capsae_for_nodes(parent, {}, std::nullopt, doc).empty());
}

TEST(CapsaKernels, ExpressionArgumentsBecomeLiteralsOfTheirFirstValue) {
  TreeAdapter doc;
  const NodeId item = doc.add(0, "item");
  // Two v nodes carry p, 4 and then 5, so that /v::p has more than one value to choose from.
  doc.set_property(doc.add(item, "v"), "p", I(4));
  doc.set_property(doc.add(item, "v"), "p", I(5));
  auto parsed = run::parse_query(R"(/* | count(/v::p, "a", /nothing::p, @(1)))", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const auto& call = std::get<Command::Named>(parsed->query.pipeline.front().stage).call;
  run::FrameGuard frame(run::RunOptions{});
  const args::EvalAt<TreeAdapter> at{doc, item, operand::Scope{}};
  const auto literal = capsa::pre_evaluate_arguments(call.operands, at);
  ASSERT_EQ(literal.size(), 4u);
  std::vector<Value> values;
  // The path with two matches gives its first value, 4, the quoted text stays "a", and the path
  // that matches nothing becomes Null instead of being dropped, so positions hold.
  for (std::size_t k = 0; k < 3; ++k) {
    const auto* lit = literal[k]->as<CommandArg::Literal>();
    ASSERT_NE(lit, nullptr) << k;
    values.push_back(lit->value);
  }
  EXPECT_EQ(shown(values), R"(4 | "a" | null)");
  EXPECT_NE(literal[3]->as<CommandArg::Literal>(), nullptr);
}

TEST(CapsaKernels, StepsLoseOnlyTheirPredicates) {
  Step step;
  step.predicates.push_back(BracketPredicate{BracketPredicate::Index{2}});
  step.leaf = true;
  const std::vector<PathElement> elements = {PathElement{Mark{"m"}}, PathElement{step}};
  const auto bare = capsa::steps_without_predicates(elements);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(std::get<Mark>(bare[0].element).name, "m");
  EXPECT_TRUE(std::get<Step>(bare[1].element).predicates.empty());
  EXPECT_TRUE(std::get<Step>(bare[1].element).leaf);
  // The input still has its predicate, so the kernel works on a copy and leaves the caller's path
  // alone.
  EXPECT_EQ(std::get<Step>(elements[1].element).predicates.size(), 1u);
}

// Rule handed to combine_list_items, which calls it for items it can't combine itself; it passes
// itself on, so nesting of any depth is handled. With [2, 3] and 10 it returns [12, 13] for Add,
// and anything but a list is refused with its kind in the message.
std::expected<Value, std::string> lists_only(value::ArithOp op, const Value& left, const Value& right,
                                             const UnitLookup& units) {
  // Records and tables count as the list side so that the error names them; otherwise a record
  // plus 1 would be reported as the number's kind.
  const bool list_left = left.is_list() || left.is_record() || left.is_table();
  const Value& list = list_left ? left : right;
  const Value& scalar = list_left ? right : left;
  if (!list.is_list()) return std::unexpected(std::string("no rule for ") + value::kind_phrase(list));
  // The flag !list_left says that the scalar stands on the left, which matters for operators such
  // as Sub.
  auto items = arith::combine_list_items(list.list(), scalar, op, !list_left, lists_only, units);
  if (!items) return std::unexpected(items.error());
  return value::share_list(std::move(*items));
}

TEST(ElementWise, ListItemsAgainstAScalar) {
  const std::vector<Value> items = {I(1), T("a"), L({I(2), I(3)})};
  const auto plus = arith::combine_list_items(items, I(10), value::ArithOp::Add, false, lists_only);
  ASSERT_TRUE(plus);
  EXPECT_EQ(shown(*plus), R"(11 | "a" | @(12; 13))");
  // With the flag set the scalar is the left operand: 10 - 1 = 9 and 10 - 4 = 6.
  const auto minus = arith::combine_list_items(std::vector<Value>{I(1), I(4)}, I(10), value::ArithOp::Sub, true,
                                               lists_only);
  EXPECT_EQ(shown(*minus), "9 | 6");
  // One refused item fails the whole call, although its neighbours could be combined, and the
  // rule's message comes back unchanged.
  const auto failed = arith::combine_list_items(std::vector<Value>{I(1), R({{"a", I(1)}}), L({I(1)})}, I(1),
                                                value::ArithOp::Add, false, lists_only);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no rule for a record");
  // Array cells take no rule and give back a plain vector, so there is no failure to test: "x"
  // passes through and 0.5 * 2 is 1.0.
  const auto cells = arith::combine_array_cells(std::vector<Value>{I(2), T("x"), F(0.5)}, I(2), value::ArithOp::Mul,
                                                false);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_TRUE(value::equals(cells[0], I(4)));
  EXPECT_TRUE(value::equals(cells[1], T("x")));
  EXPECT_TRUE(value::equals(cells[2], F(1.0)));
}

TEST(ElementWise, ValueTexts) {
  EXPECT_EQ(commands::value_texts(std::vector<Value>{T("a b"), I(3), B(true), L({I(1)})}),
            (std::vector<std::string>{"a b", "3", "true", value::display_text(L({I(1)}))}));
}

}  // namespace
}  // namespace vesko
