/*
 * Pins down how joined parts are bound to nodes, from the bare search up to parsed queries. The
 * search tests build a JoinState by hand and drive search_bindings with callbacks, checking both
 * the order of the bindings tried and the binding left behind. The fixture tests hand bind_joined
 * predicates from a parsed query and nodes of a small tree, then read the witness recorded in the
 * state. The last tests check which predicates prepare_part takes out of a step and which equality
 * find_index_key picks. A Binding has one entry per position, in the order of the candidate lists,
 * and nullopt marks an outer part left unbound.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "exec/correlate/join.hpp"
#include "support/engine.hpp"
#include "support/parsed_query.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::correlate {
namespace {

using test::TreeAdapter;

// The result refers into q, so the query must outlive it; callers keep theirs in a named variable
// or the fixture.
const std::vector<BracketPredicate>& last_step_predicates(const Query& q) {
  return std::get<Step>(q.joins.back().branches[0].elements.back().element).predicates;
}

JoinState state_of(std::vector<std::vector<NodeId>> candidates, std::vector<std::uint8_t> outer = {}) {
  JoinState s;
  s.outer = std::move(outer);
  // Pads missing flags with 0, so positions not listed are inner and an empty list makes them all
  // inner. The size is read here, before candidates is moved from.
  s.outer.resize(candidates.size(), 0);
  s.candidates = std::move(candidates);
  return s;
}

// Runs the generic search with every position's whole list, accepting the
// complete bindings `accept` admits; returns the complete bindings tried.
std::vector<Binding> tried(const JoinState& state, Binding& binding, const std::function<bool(const Binding&)>& accept,
                           bool* found = nullptr) {
  std::vector<Binding> seen;
  const auto candidates = [&](std::size_t p) {
    CandidateList l;
    l.all = state.candidates[p];
    return l;
  };
  const auto test = [&](std::size_t len) {
    // Shorter prefixes pass unjudged, so seen gets complete bindings only, in the order the search
    // reaches them.
    if (len < state.positions()) return true;
    seen.push_back(binding);
    return accept(binding);
  };
  const bool ok = search_bindings(state, binding, candidates, test);
  if (found != nullptr) *found = ok;
  return seen;
}

TEST(BindingSearch, DepthFirstWithTheFirstPartSlowest) {
  const JoinState s = state_of({{1, 2}, {3, 4}});
  Binding b;
  bool found = false;
  const auto seen = tried(s, b, [](const Binding& x) { return x[0] == 2u && x[1] == 3u; }, &found);
  EXPECT_TRUE(found);
  // {2, 4} is absent because the search stops at the first binding accepted.
  EXPECT_EQ(seen, (std::vector<Binding>{{1, 3}, {1, 4}, {2, 3}}));
  EXPECT_EQ(b, (Binding{2, 3}));
}

TEST(BindingSearch, OuterPartsAndTheirFallback) {
  struct Case {
    std::vector<std::vector<NodeId>> candidates;
    std::vector<std::uint8_t> outer;
    bool (*accept)(const Binding&);
    std::vector<Binding> seen;
    // nullopt stands for a search that fails.
    std::optional<Binding> result;
  };
  const std::vector<Case> cases = {
      // an outer part without candidates stays unbound
      {{{1, 2}, {}}, {0, 1}, [](const Binding&) { return true; }, {{1, std::nullopt}}, Binding{1, std::nullopt}},
      // its unbound choice comes after every candidate
      {{{5}, {7, 8}}, {0, 1}, [](const Binding& x) { return !x[1]; },
       {{5, 7}, {5, 8}, {5, std::nullopt}}, Binding{5, std::nullopt}},
      // an outer part is left unbound when a later inner part fails with every candidate
      {{{1, 2}, {9}}, {1, 0}, [](const Binding& x) { return !x[0]; },
       {{1, 9}, {2, 9}, {std::nullopt, 9}}, Binding{std::nullopt, 9}},
      // an inner part without candidates fails whatever the rest
      {{{1}, {}}, {0, 0}, [](const Binding&) { return true; }, {}, std::nullopt},
      // both outer, nothing admitted but the empty choice
      {{{1}, {2}}, {1, 1}, [](const Binding& x) { return !x[0] && !x[1]; },
       {{1, 2}, {1, std::nullopt}, {std::nullopt, 2}, {std::nullopt, std::nullopt}},
       Binding{std::nullopt, std::nullopt}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const JoinState s = state_of(c.candidates, c.outer);
    Binding b;
    bool found = false;
    EXPECT_EQ(tried(s, b, c.accept, &found), c.seen) << "case " << i;
    EXPECT_EQ(found, c.result.has_value()) << "case " << i;
    // A failed search must hand the binding back as it came, here empty.
    EXPECT_EQ(b, c.result.value_or(Binding{})) << "case " << i;
  }
}

TEST(BindingSearch, EnclosingPositionsStayAsTheyCame) {
  // Two enclosing positions, left unbound; one own position.
  const JoinState s = state_of({{1}, {2}, {3, 4}});
  // The two entries already present make the search start at position 2, so lists {1} and {2} are
  // not tried and only 3 and 4 give complete bindings.
  Binding b{std::nullopt, std::nullopt};
  // Starts as true so that the check below shows the search's own result.
  bool found = true;
  const auto seen = tried(s, b, [](const Binding&) { return false; }, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(b, (Binding{std::nullopt, std::nullopt}));
}

TEST(BindingSearch, ConditionsDecideAsSoonAsTheirPositionsAreBound) {
  // A condition on position 1 that fails is tested once per candidate of
  // position 1, not again for every candidate of position 2.
  const JoinState s = state_of({{1, 2, 3}, {10, 11, 12, 13}});
  int tests_at_depth_one = 0;
  Binding b;
  const auto candidates = [&](std::size_t p) {
    CandidateList l;
    l.all = s.candidates[p];
    return l;
  };
  const auto test = [&](std::size_t len) {
    if (len == 1) {
      ++tests_at_depth_one;
      // Only 3 passes, so 1 and 2 are dropped before the second list is looked at.
      return b[0] == 3u;
    }
    return len != 2 || b[1] == 12u;
  };
  EXPECT_TRUE(search_bindings(s, b, candidates, test));
  // Judging only complete bindings would check b[0] eleven times: four for 1, four for 2, and
  // three for 3 until 12 is reached.
  EXPECT_EQ(tests_at_depth_one, 3);
  EXPECT_EQ(b, (Binding{3, 12}));
}

class StepSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    const NodeId root = doc.root();
    // A property is set only when a value is given, so the a nodes have no y and the b nodes no x.
    // All of them hang directly under the root; the tests pass them as candidates themselves
    // instead of having the query's paths find them.
    const auto node = [&](const char* name, std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
      const NodeId n = doc.add(root, name);
      if (x) doc.set_property(n, "x", Value::of_int(*x));
      if (y) doc.set_property(n, "y", Value::of_int(*y));
      return n;
    };
    a1 = node("a1", 1, std::nullopt);
    a2 = node("a2", 2, std::nullopt);
    a3 = node("a3", 2, std::nullopt);
    b1 = node("b1", std::nullopt, 5);
    b2 = node("b2", std::nullopt, 6);
    c = node("c", 2, 5);
    c2 = node("c2", 2, 7);
  }
  TreeAdapter doc;
  NodeId a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, c = 0, c2 = 0;
  // Two conditions that name the first and the second joined node.
  const Query q = test::parse_query("/d <=> /a/* <=> /b/* <=> /c/*[::x = $$1::x][::y = $$2::y]");
};

TEST_F(StepSearch, FirstWitnessIsRecordedAndKept) {
  JoinState s = state_of({{a1, a2, a3}, {b2, b1}});
  const auto& run = last_step_predicates(q);
  const steps::CondScope scope{};
  EXPECT_TRUE(bind_joined(doc, c, run, scope, s));
  ASSERT_NE(s.witness(c), nullptr);
  // For c (x = 2, y = 5), a1 fails with x = 1 and a2 passes; b2 then fails with y = 6 and b1
  // passes.
  EXPECT_EQ(*s.witness(c), (Binding{a2, b1}));
  // Found again under another order: the first witness stays.
  s.candidates[0] = {a3, a2};
  // a3 has x = 2 as well, so a fresh search over this order would meet {a3, b1} first.
  EXPECT_TRUE(bind_joined(doc, c, run, scope, s));
  EXPECT_EQ(*s.witness(c), (Binding{a2, b1}));
  // No binding admits c2 (y = 7): nothing is recorded for it.
  EXPECT_FALSE(bind_joined(doc, c2, run, scope, s));
  EXPECT_EQ(s.witness(c2), nullptr);
}

TEST_F(StepSearch, UnboundOuterPartsSkipTheirConditions) {
  // b2 has y = 6 against c's 5, so the outer second part falls back to unbound and the condition
  // on $$2 no longer counts.
  JoinState s = state_of({{a1, a2}, {b2}}, {0, 1});
  const auto& run = last_step_predicates(q);
  EXPECT_TRUE(bind_joined(doc, c, run, steps::CondScope{}, s));
  EXPECT_EQ(*s.witness(c), (Binding{a2, std::nullopt}));
  // The same with an inner second part: no binding.
  JoinState inner = state_of({{a1, a2}, {b2}});
  EXPECT_FALSE(bind_joined(doc, c, run, steps::CondScope{}, inner));
}

TEST_F(StepSearch, ReferencesBeyondThePositionsReadNothing) {
  const Query far = test::parse_query("/d <=> /a/* <=> /b/* <=> /e/* <=> /c/*[::x = $$3::x]");
  // Two positions only, while the query's last step names a third joined part.
  JoinState s = state_of({{a2}, {b1}});
  // Were the condition skipped, as it is for an unbound outer part, this would succeed.
  EXPECT_FALSE(bind_joined(doc, c, last_step_predicates(far), steps::CondScope{}, s));
  // "$$3" names no position: the condition is evaluated, reads no value, fails.
  const Query truthy = test::parse_query("/d <=> /a/* <=> /b/* <=> /e/* <=> /c/*[!$$3]");
  EXPECT_TRUE(bind_joined(doc, c, last_step_predicates(truthy), steps::CondScope{}, s));
}

TEST(JoinConditions, TakenOutOfTheLastStep) {
  const Query q = test::parse_query(
      "/d <=> /a/*[::x = 1][2][::y = _::y][$.r = ::z][::w > 2][$$.m::t = ::t][$_ = 1][$ord = 2]");
  const PreparedPart p = prepare_part(q.joins[0]);
  // Refers into p, which must stay alive while kept is read.
  const auto& kept = std::get<Step>(p.query.branches[0].elements.back().element).predicates;
  // What reads only the candidate stays, positions included, in order.
  ASSERT_EQ(kept.size(), 3u);
  // Of the eight predicates, [::x = 1], [2] and [::w > 2] stay, so the index sits in the middle.
  EXPECT_TRUE(std::holds_alternative<BracketPredicate::Index>(kept[1].form));
  // The five taken out read _, $.r, $$.m, $_ and $ord.
  EXPECT_EQ(p.conditions.size(), 5u);
  // Only predicates are moved out; the path keeps its number of elements.
  EXPECT_TRUE(q.joins[0].branches[0].elements.size() == p.query.branches[0].elements.size());
}

TEST(JoinConditions, IndexableEqualities) {
  struct Case {
    const char* condition;
    std::optional<std::string> name;
  };
  // The name is the candidate's own property, on whichever side of the equality it stands. An
  // equality joined by && must hold for the whole condition to hold, so looking up by it loses no
  // match, and the first usable one is expected. Under || or ! the condition can hold while the
  // equality fails, so no key may be given.
  const std::vector<Case> cases = {
      {"::x = _::x", "x"},
      {"_::y = ::x", "x"},
      {"::x = _/a/b::x", "x"},
      {"::x = _::x && ::y = _::y", "x"},
      {"::n > 1 && ::y = _::y", "y"},
      {"::x = _::x || ::y = _::y", std::nullopt},
      {"!(::x = _::x)", std::nullopt},
      {"::x != _::x", std::nullopt},
      {"::x = $$1::x", std::nullopt},
      {"::x = $.r", std::nullopt},
      {"::x = 1", std::nullopt},
      {"/a::x = _::x", std::nullopt},
      {":::depth = _::x", std::nullopt},
  };
  for (const Case& c : cases) {
    const Query q = test::parse_query("/d <=> /a/* <=> /b/*[" + std::string(c.condition) + "]");
    const auto& preds = last_step_predicates(q);
    // Stops before preds[0] is read if the brackets did not parse to a single predicate; a
    // condition with && still counts as one.
    ASSERT_EQ(preds.size(), 1u) << c.condition;
    const auto found = find_index_key(*std::get<BracketPredicate::Where>(preds[0].form).condition);
    EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.name) << c.condition;
  }
}

}  // namespace
}  // namespace vesko::correlate
