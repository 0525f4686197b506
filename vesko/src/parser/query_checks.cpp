// The whole-query checks (joined-expression references, join conditions,
// ranking commands) and the extraction of join conditions for the correlation
// evaluator.

#include <algorithm>

#include "encoding/quote.hpp"
#include "parser/command.hpp"
#include "reflect/analyses.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::parser {

using detail::perr;

namespace {

// A result of 0 means no numbered reference. It does not rule out a join condition, so check_joins
// also asks reads_join_context.
std::uint64_t highest_join_reference(const PathElement& element) {
  reflect::JoinReferenceMax probe;
  probe.walk_step(element);
  return probe.highest;
}

std::uint64_t highest_join_reference(const Command& command) {
  reflect::JoinReferenceMax probe;
  probe.walk_command(command);
  return probe.highest;
}

bool reads_join_context(const PathElement& element) {
  reflect::ContextProbe probe;
  probe.walk_step(element);
  return probe.found;
}

bool is_navigation_step(const PathElement& e) { return std::holds_alternative<Step>(e.element); }

bool is_join_condition(const BracketPredicate& b) {
  const auto* where = std::get_if<BracketPredicate::Where>(&b.form);
  // A Where can hold a null condition once take_join_conditions has moved it out, and the walks
  // below dereference it.
  if (where == nullptr || !where->condition) return false;
  reflect::JoinReferenceMax references;
  references.walk_predicate(*where->condition);
  // A numbered reference settles the answer at once. The second walk is for conditions that use
  // the join context without any number.
  if (references.highest != 0) return true;
  reflect::ContextProbe context;
  context.walk_predicate(*where->condition);
  return context.found;
}

// Whatever is not a Where, such as an Index or a Range, selects by position.
bool is_positional(const BracketPredicate& b) { return !std::holds_alternative<BracketPredicate::Where>(b.form); }

// Whether the query reads the served node ('_', '$$0', '((0))') and whether
// anything in it serves one: a join, or a body run for each capsa.
class ServedProbe : public reflect::SyntaxVisitor {
 public:
  // Meaningful only while serves is false: the walk stops descending once something serves, so
  // later reads may go unrecorded.
  bool reads = false;
  bool serves = false;

 protected:
  void visit_step(const PathElement& step) override {
    if (std::holds_alternative<PatternPush>(step.element)) serves = true;
    // The walk_ call is what descends into the children. Skipping it once serves is set loses
    // nothing, since check_joins only acts on reads without serves.
    if (!serves) walk_step(step);
  }
  void visit_command(const Command& command) override {
    if (std::holds_alternative<Command::PushBody>(command.stage)) serves = true;
    if (!serves) walk_command(command);
  }
  void visit_operand(const Operand& operand) override {
    if (std::holds_alternative<Operand::Outer>(operand.form)) reads = true;
    if (!serves) walk_operand(operand);
  }
};

}  // namespace

// ---- Whole-query checks ---------------------------------------------------

Result<void> check_joins(const Query& query) {
  // 0. The served node is a join's driver or the capsa a body runs for;
  // with neither, '_' would read null without a word.
  if (query.joins.empty()) {
    // Needed only without joins, since any join already provides a driver to serve.
    ServedProbe probe;
    probe.walk_query(query);
    if (probe.reads && !probe.serves) {
      return perr(
          "the served node '_' (also written '$$0' or '((0))') is the driver of a join, read in the joined "
          "expression's condition ('A <=> B[::x = _::x]'), or the capsa a body runs for ('.n(/b/*[::x = _::x])'); "
          "this query has neither; for the number 0 in parentheses write '( 0 )' or 0");
    }
  }
  // 1. The driver drives; it refers to no joined expression.
  for (const Branch& branch : query.branches) {
    for (const PathElement& element : branch.elements) {
      if (highest_join_reference(element) != 0) {
        return perr(
            "the first expression drives the join and cannot reference a joined node '$$k'; join conditions belong on "
            "the joined expression: 'A <=> B[::x = _::x]'");
      }
    }
  }
  // 2. The pipeline refers only to joined expressions that exist.
  const std::uint64_t m = query.joins.size();
  for (const Command& command : query.pipeline) {
    const std::uint64_t r = highest_join_reference(command);
    // Numbers run from 1 to m, and 0 means no reference. With one join, '$$1' passes and '$$2' is
    // refused.
    if (r > m) {
      const std::string k = std::to_string(r);
      // With no join at all, "((8))" is most often the number 8 in doubled
      // parentheses.
      const std::string number = m == 0 ? "; for the number " + k + " in parentheses write '( " + k + " )' or " + k : "";
      return perr("the pipeline references the joined node '$$" + k + "' (also written '((" + k + "))'), but only " +
                  std::to_string(m) + " expression(s) are joined" + number);
    }
  }
  // 3. Each joined expression refers only to those joined before it, and only
  // from its final step's brackets.
  for (std::uint64_t j = 1; j <= m; ++j) {
    const Query& joined = query.joins[j - 1];
    for (const Branch& branch : joined.branches) {
      const std::size_t n = branch.elements.size();
      for (std::size_t i = 0; i < n; ++i) {
        const PathElement& element = branch.elements[i];
        const std::uint64_t r = highest_join_reference(element);
        if (r == 0 && !reads_join_context(element)) continue;
        // An element that uses the join must be both the last of its branch and a Step, because
        // only a Step has the brackets that are searched for join conditions.
        if (i + 1 < n || !is_navigation_step(element)) {
          return perr("join conditions belong in the joined expression's final step's brackets");
        }
        // The bound also rules out self-reference: the second joined expression may use '$$1' but
        // not '$$2'.
        if (r > j - 1) {
          return perr("joined expression #" + std::to_string(j) + " references '$$" + std::to_string(r) +
                      "'; it may only reference expressions joined before it ('$$1'..'$$" + std::to_string(j - 1) +
                      "') — the driver is '_'");
        }
      }
      if (n > 0 && is_navigation_step(branch.elements.back())) {
        // Order matters: B[1][::x = _::x] is accepted and B[::x = _::x][1] is not.
        // take_join_conditions lifts join conditions out of the list, so nothing would show that
        // the index stood after one. Ordinary conditions may stand on either side.
        bool seen = false;
        for (const BracketPredicate& bracket : std::get<Step>(branch.elements.back().element).predicates) {
          if (is_positional(bracket)) {
            if (seen) {
              return perr(
                  "positional selection after a join condition is ambiguous — select before the join condition, or "
                  "in the pipeline");
            }
          } else if (is_join_condition(bracket)) {
            seen = true;
          }
        }
      }
    }
    // Stricter than the brackets: any numbered reference is refused here, even to an expression
    // joined earlier.
    for (const Command& command : joined.pipeline) {
      if (highest_join_reference(command) != 0) {
        return perr(
            "a joined expression's own pipeline shapes its context before the join and cannot reference a joined node "
            "'$$k'; join conditions belong in its final step's brackets");
      }
    }
  }
  return {};
}

Result<void> check_ranking_commands(const Query& query) {
  // A work list replaces recursion over nested joins. It is walked by index because push_back may
  // reallocate it; q stays valid since it refers to the query itself, not to a slot of the list.
  std::vector<const Query*> pending{&query};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const Query& q = *pending[next];
    // Starts afresh for each query, so a group in the outer pipeline does not excuse a ranking
    // command in a joined one. Only stages after the group or window benefit.
    bool grouped = false;
    for (const Command& command : q.pipeline) {
      if (const auto* aggregate = std::get_if<Command::Aggregate>(&command.stage)) {
        if (aggregate->call.name == "group" || aggregate->call.name == "window") grouped = true;
      } else if (const auto* named = std::get_if<Command::Named>(&command.stage)) {
        const stdlib::FunctionSpec* spec = stdlib::find_function(named->call.name);
        // An unknown name gives a null spec and is passed over here without an error.
        if (!grouped && spec != nullptr && spec->kind == stdlib::kind_keyed) {
          const std::string& name = named->call.name;
          return perr("'" + excerpt(name) + "' ranks a context: write '@| " + excerpt(name) +
                      "(…)' (on the plain pipe it works per group, after '@| group')");
        }
      }
    }
    for (const Query& joined : q.joins) pending.push_back(&joined);
  }
  return {};
}

Result<void> check_query(const Query& query) {
  // Join errors win: the ranking check runs only when the joins are in order.
  if (auto joins = check_joins(query); !joins) return joins;
  return check_ranking_commands(query);
}

// Compacts the list in place and keeps the order on both sides. From [A, J, B] with J a join
// condition, taken gains J, B moves into the second slot and the list ends as [A, B].
void take_join_conditions(std::vector<BracketPredicate>& conditions, std::vector<Box<Predicate>>& taken) {
  auto kept = conditions.begin();
  for (auto it = conditions.begin(); it != conditions.end(); ++it) {
    if (is_join_condition(*it)) {
      taken.push_back(std::move(std::get<BracketPredicate::Where>(it->form).condition));
    } else {
      // Until the first join condition is taken both iterators are equal, and the test avoids
      // moving an element onto itself.
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
  }
  // Drops the leftover tail, whose elements have been moved from. Erasing only after the loop
  // keeps both iterators valid during it.
  conditions.erase(kept, conditions.end());
}

}  // namespace vesko::parser
