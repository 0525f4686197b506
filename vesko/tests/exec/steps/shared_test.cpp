/*
 * Checks the small functions that query evaluation relies on, mostly by running a table of cases
 * through one function at a time. Where a function needs a syntax tree, the test parses a query
 * text, digs the wanted part out of the result, through first_condition for most bracket
 * conditions, and passes that part on. Where it needs data, a TreeAdapter with node 0 as root is
 * filled by add calls before anything is evaluated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/operand_name.hpp"
#include "exec/operand/take_field.hpp"
#include "exec/steps/operand_values.hpp"
#include "exec/steps/shared.hpp"
#include "exec/steps/steps.hpp"
#include "lexer/lexer.hpp"
#include "parser/anchor.hpp"
#include "parser/parser.hpp"
#include "plan/pushdown.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"
#include "unparse/unparse.hpp"
#include "support/parsed_query.hpp"

namespace vesko {
namespace {

using test::TreeAdapter;

// Looks only at the first branch, its last element and that element's first bracket, and returns
// null when one of these is missing or of another kind. The pointer leads into q, so callers keep
// the Query in a named variable for as long as they use the condition.
const Predicate* first_condition(const Query& q) {
  if (q.branches.empty() || q.branches[0].elements.empty()) return nullptr;
  const auto* step = std::get_if<Step>(&q.branches[0].elements.back().element);
  if (step == nullptr || step->predicates.empty()) return nullptr;
  const auto* where = std::get_if<BracketPredicate::Where>(&step->predicates.front().form);
  return where ? where->condition.get() : nullptr;
}

TEST(ScopeKey, StepsPrintedOneAfterAnother) {
  EXPECT_EQ(steps::scope_key({}), "");
  const Query q = test::parse_query("/a//b[::x = 1]/*");
  std::string want;
  for (const PathElement& e : q.branches[0].elements) want += unparse::write_step(e);
  EXPECT_EQ(steps::scope_key(q.branches[0].elements), want);
  EXPECT_NE(want.find("//b"), std::string::npos);
  // Spacing does not change the key.
  EXPECT_EQ(steps::scope_key(test::parse_query("/a//b[ ::x  =  1 ]/*").branches[0].elements), want);
  // The literal inside the bracket is part of the key, so paths that differ only in 1 against 2
  // must not share one.
  EXPECT_NE(steps::scope_key(test::parse_query("/a//b[::x = 2]/*").branches[0].elements), want);
}

TEST(TraitGroups, WithoutTraits) {
  // Each case asks whether the groups hold for a node with no traits. All groups are required,
  // while the literals in one group are alternatives: x or !y holds through !y, but !x with a
  // separate group y fails on y. An empty list of groups holds, and a group without literals
  // fails.
  const std::vector<std::pair<TraitClauses, bool>> cases = {
      {{}, true},          {{{"x"}}, false},        {{{"!x"}}, true},  {{{"x", "!y"}}, true},
      {{{"!x"}, {"y"}}, false}, {{{}}, false},      {{{"!"}}, true},   {{{""}}, false},
  };
  for (const auto& [groups, want] : cases) EXPECT_EQ(steps::traitless_groups_hold(groups), want);
}

TEST(Subtree, PreOrderFromTheNode) {
  TreeAdapter doc;
  const NodeId n = doc.add(0, "n");
  const NodeId a = doc.add(n, "a");
  const NodeId b = doc.add(n, "b");
  const NodeId c = doc.add(a, "c");
  std::vector<NodeId> out;
  steps::subtree_preorder(doc, n, out);
  EXPECT_EQ(out, (std::vector<NodeId>{n, a, c, b}));
  out.clear();
  steps::subtree_preorder(doc, c, out);
  EXPECT_EQ(out, (std::vector<NodeId>{c}));
}

TEST(ChildNames, RetainedExactly) {
  TreeAdapter doc;
  const NodeId a1 = doc.add(0, "a");
  const NodeId nameless = doc.add(0, std::nullopt);
  const NodeId big = doc.add(0, "A");
  const NodeId a2 = doc.add(0, "a");
  std::vector<NodeId> ids = {a1, nameless, big, a2};
  adapter::retain_named_children(ids, doc, "a");
  EXPECT_EQ(ids, (std::vector<NodeId>{a1, a2}));
  std::vector<NodeId> none = {nameless};
  adapter::retain_named_children(none, doc, "");
  EXPECT_TRUE(none.empty());
}

TEST(Pushdown, Conjuncts) {
  struct Case {
    std::string_view query;
    std::optional<std::string> property;
    // Number of the comparison as read with the property on the left: 0 to 6 stand for =, !=, <,
    // <=, >, >= and *=. A literal on the left turns an order round, so 3 < ::n becomes ::n > 3 and
    // gives 4. The *= comparison is refused that way round.
    int code;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"/x[::k = \"x\"]", "k", 0, "\"x\""},
      {"/x[::n >= 3]", "n", 5, "3"},
      {"/x[::n != 3]", "n", 1, "3"},
      {"/x[::n < 3]", "n", 2, "3"},
      {"/x[::k *= \"x\"]", "k", 6, "\"x\""},
      // the literal first reads as the same comparison, an order turned round
      {"/x[\"x\" = ::k]", "k", 0, "\"x\""},
      {"/x[3 < ::n]", "n", 4, "3"},
      {"/x[3 >= ::n]", "n", 3, "3"},
      {"/x[\"x\" *= ::k]", std::nullopt, 0, ""},
      {"/x[::k == \"x\"]", std::nullopt, 0, ""},
      {"/x[::k = null]", std::nullopt, 0, ""},
      {"/x[::k = @(1; 2)]", std::nullopt, 0, ""},
      {"/x[/y::k = 1]", std::nullopt, 0, ""},
      {"/x[:::k = 1]", std::nullopt, 0, ""},
      {"/x[:: = 1]", std::nullopt, 0, ""},
      {"/x[::k = $.v]", std::nullopt, 0, ""},
      {"/x[::k]", std::nullopt, 0, ""},
      {"/x[::k = 1 && ::j = 2]", std::nullopt, 0, ""},
      // predicate equality holds "01" equal to 1; a source's text match does not
      {"/x[::k = \"01\"]", std::nullopt, 0, ""},
      {"/x[::k = \"1e3\"]", std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    const Query q = test::parse_query(c.query);
    const Predicate* p = first_condition(q);
    ASSERT_NE(p, nullptr) << c.query;
    const auto got = plan::pushdown_conjunct(*p);
    if (!c.property) {
      EXPECT_FALSE(got) << c.query;
      continue;
    }
    ASSERT_TRUE(got) << c.query;
    EXPECT_EQ(got->property, *c.property) << c.query;
    EXPECT_EQ(got->code, c.code) << c.query;
    EXPECT_EQ(value::to_json(*got->value), c.value) << c.query;
  }
}

TEST(Pushdown, PlainTraitNames) {
  const auto names = [](TraitClauses groups) {
    Step s;
    s.traits = std::move(groups);
    std::vector<std::string> out;
    // The names come back as string views, so they are copied into strings before s, which they
    // may point into, goes away at the end of the lambda.
    for (std::string_view n : plan::plain_trait_names(s)) out.emplace_back(n);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({{"a"}, {"b"}}), (V{"a", "b"}));
  EXPECT_EQ(names({{"a", "b"}}), V{});
  // One group that is not a single plain name empties the whole result, so a is not reported
  // either.
  EXPECT_EQ(names({{"a"}, {"!b"}}), V{});
  EXPECT_EQ(names({{"*"}}), V{});
  EXPECT_EQ(names({{"*x"}}), V{"*x"});
  EXPECT_EQ(names({}), V{});
}

TEST(Anchors, EqualByKindAndContents) {
  // The return type is deduced as a value, so the anchor is copied out before the temporary Query
  // is destroyed. Only this start is compared, which is why /a and /b count as equal: their steps
  // play no part.
  const auto start = [](std::string_view text) { return test::parse_query(text).branches.at(0).start; };
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"/a", "/b", true},
      {"^/a", "/a", false},
      {"^/a", "^/b", true},
      {"$$.m/a", "$$.m/b", true},
      {"$$.m/a", "$$.n/a", false},
      {"$$.1/a", "$$.1/b", true},
      {"$$.1/a", "$$.2/a", false},
      {"$$./a", "$$./b", true},
      {"((@))/a", "((@))", true},
      {"((@m))/a", "((@n))/a", false},
      {"((!/a:::id))/c", "((!  /a:::id ))/d", true},
      {"((!/a:::id))/c", "((!/b:::id))/c", false},
      {"((@))/a", "$$./a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parser::anchor_eq(start(c.a), start(c.b)), c.equal) << c.a << " vs " << c.b;
}

TEST(TakeField, FirstOfTheName) {
  // Builds a new list for each call, so one lookup cannot affect the next. The name a occurs
  // twice, with 1 and 3, and the lookup must give 1.
  const auto fields = [] {
    return std::vector<Field>{{"a", Value::of_int(1)}, {"b", Value::of_int(2)}, {"a", Value::of_int(3)}};
  };
  EXPECT_EQ(operand::take_field(fields(), "a")->value.int_value(), 1);
  EXPECT_EQ(operand::take_field(fields(), "b")->value.int_value(), 2);
  EXPECT_FALSE(operand::take_field(fields(), "A"));
  EXPECT_FALSE(operand::take_field({}, "a"));
}

TEST(StageValue, FirstOutsideAGroupAllInside) {
  TreeAdapter doc;
  const NodeId x = doc.add(0, "x");
  doc.set_property(doc.add(x, "b"), "k", Value::of_int(1));
  doc.set_property(doc.add(x, "b"), "k", Value::of_int(2));
  struct Case {
    std::string_view operand;
    bool group;
    std::string want;
  };
  // Two b nodes carry 1 and 2: outside a group the first value wins, inside one they form a list.
  // A group with one match still gives the bare 1, not [1], and no match gives null either way.
  const std::vector<Case> cases = {
      {"/x/b::k", false, "1"},  {"/x/b::k", true, "[1, 2]"}, {"/x/c::k", false, "null"},
      {"/x/c::k", true, "null"}, {"/x/b[1]::k", true, "1"},
  };
  for (const Case& c : cases) {
    // Inside brackets the operand parses as a condition that tests it for truth, the form std::get
    // expects below. The outer /x is not evaluated: the call starts at node 0.
    const Query q = test::parse_query(std::string("/x[") + std::string(c.operand) + "]");
    const Predicate* p = first_condition(q);
    ASSERT_NE(p, nullptr);
    const auto& truthy = std::get<Predicate::Truthy>(p->form);
    EXPECT_EQ(value::to_json(steps::stage_operand_value(doc, 0, *truthy.operand, steps::CondScope{}, c.group)), c.want)
        << c.operand << " " << c.group;
  }
}

TEST(ImplicitNames, OfBareOperands) {
  // The last part read gives the name, so /a/b::price implies price and not b. Short forms imply a
  // full word, as $- does with edge, unless a key follows: $-::weight implies weight.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"::price", "price"}, {"/a/b::price", "price"}, {":::dpid", "dpid"}, {"::::length", "length"},
      {"::", std::nullopt}, {"$.total", "total"},     {"$ord", "ordinal"}, {"$-", "edge"},
      {"$-::weight", "weight"}, {"@-", "edges"},     {"$.rec:city", "city"},
      {"$.rec:::source", "source"}, {"\"t\"", std::nullopt}, {"(::a = 1)", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const Query q = test::parse_query(std::string("/x[") + std::string(text) + "]");
    const Predicate* p = first_condition(q);
    ASSERT_NE(p, nullptr) << text;
    const auto* truthy = std::get_if<Predicate::Truthy>(&p->form);
    ASSERT_NE(truthy, nullptr) << text;
    EXPECT_EQ(operand::implicit_name(*truthy->operand), want) << text;
  }
  // The served node's property, where a join serves one.
  const Query joined = test::parse_query("/y <=> /x[_::title]");
  const auto& step = std::get<Step>(joined.joins.front().branches.front().elements.back().element);
  ASSERT_FALSE(step.predicates.empty());
  const auto* where = std::get_if<BracketPredicate::Where>(&step.predicates.front().form);
  ASSERT_NE(where, nullptr);
  const auto* truthy = std::get_if<Predicate::Truthy>(&where->condition->form);
  ASSERT_NE(truthy, nullptr);
  EXPECT_EQ(operand::implicit_name(*truthy->operand), "title");
}

TEST(Positions, SelectInPlace) {
  const std::vector<NodeId> base = {1, 2, 3, 4};
  const auto index = [](std::int64_t n) { return BracketPredicate{BracketPredicate::Index{n}}; };
  const auto range = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return BracketPredicate{BracketPredicate::Range{a, b}};
  };
  struct Case {
    BracketPredicate entry;
    std::vector<NodeId> want;
  };
  // Negative positions count from the end: of four, -1 is 4 and -4 is 1. An index outside the
  // list, 0 included, selects nothing, whereas range bounds are cut to the list, so -9 to 2 gives
  // 1 and 2. The smallest int64 has no positive counterpart, so those rows catch code that negates
  // it.
  const std::vector<Case> cases = {
      {index(1), {1}},          {index(-1), {4}},        {index(-4), {1}},          {index(-5), {}},
      {index(0), {}},           {index(5), {}},          {range(2, 3), {2, 3}},     {range(2, {}), {2, 3, 4}},
      {range({}, 2), {1, 2}},   {range(-2, {}), {3, 4}}, {range({}, -2), {1, 2, 3}}, {range(0, 2), {1, 2}},
      {range(3, 2), {}},        {range(2, 0), {}},       {range(5, 9), {}},          {range(-9, 2), {1, 2}},
      {index(std::numeric_limits<std::int64_t>::min()), {}},
      {range(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()), {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<NodeId> list = base;
    // Taken before the call so that the check below can tell filtering in place from a list built
    // anew. An empty result is exempt.
    const NodeId* storage = list.data();
    steps::select_position(list, c.entry);
    EXPECT_EQ(list, c.want);
    if (!list.empty()) {
      EXPECT_EQ(list.data(), storage);
    }
  }
}

}  // namespace
}  // namespace vesko
