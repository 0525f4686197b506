// The whole-query checks (joined-expression references, join conditions,
// ranking commands), the extraction of join conditions for the correlation
// evaluator, and the walks over a finished tree that they rest on. The walks
// over operands and conditions belong to the operand parser; the structural
// walks here hand every operand and condition over to them.

#include <algorithm>

#include "parser_command.hpp"
#include "stdlib.hpp"

namespace vesko::parser {

using detail::perr;

namespace {

// One structural walk for the three read-only questions: `visit` is called on
// every operand and condition directly held by the node or its parts.
template <class Visit>
void visit_query(const Query& q, Visit& visit);
// A command can hold a query body or a path, and a query holds commands, so these walkers call one
// another and recurse as deep as the tree does.
template <class Visit>
void visit_command(const Command& c, Visit& visit);

// A `Where` without a condition is passed over, so visitors receive only real nodes and need no
// null test of their own.
template <class Visit>
void visit_bracket(const BracketPredicate& b, Visit& visit) {
  // Positional selections hold no operand.
  if (const auto* where = std::get_if<BracketPredicate::Where>(&b.form)) {
    if (where->condition) visit(*where->condition);
  }
}

template <class Visit>
void visit_branch(const Branch& b, Visit& visit);

// A step contributes its brackets. A group contributes each element of every alternative, through
// recursion, and then the brackets attached to the group itself. A push contributes its body,
// which is either a whole query or one operand. Any other element kind reaches no branch here and
// counts as holding nothing, so a new kind that carries operands needs a case here and in
// `substitute_parameters(PathElement&)`.
template <class Visit>
void visit_element(const PathElement& e, Visit& visit) {
  if (const auto* step = std::get_if<Step>(&e.element)) {
    for (const auto& b : step->predicates) visit_bracket(b, visit);
  } else if (const auto* group = std::get_if<Box<Group>>(&e.element)) {
    for (const auto& alt : (*group)->alts) {
      for (const auto& inner : alt) visit_element(inner, visit);
    }
    for (const auto& b : (*group)->predicates) visit_bracket(b, visit);
  } else if (const auto* push = std::get_if<PatternPush>(&e.element)) {
    if (const auto* body = std::get_if<Box<Query>>(&push->body)) {
      // The `std::get` in the next branch throws on any alternative other than a boxed operand, so
      // this pair of tests relies on the body having just these two forms.
      if (*body) visit_query(**body, visit);
    } else if (const auto& value = std::get<Box<Operand>>(push->body)) {
      visit(*value);
    }
  }
}

// Only a computed node id puts an expression into the start of a branch. A start at a mark anchor
// is not reported to `visit`; `reads_join_context(const Branch&)` adds that test itself.
template <class Visit>
void visit_branch(const Branch& b, Visit& visit) {
  if (const auto* id = std::get_if<PathStart::NodeIdExpr>(&b.start.form)) {
    if (id->expr) visit(*id->expr);
  }
  for (const auto& e : b.elements) visit_element(e, visit);
}

template <class Visit>
void visit_arg(const CommandArg& a, Visit& visit) {
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        // `form` is a const reference, so `F` has to be the decayed type. Without `std::decay_t`
        // none of the comparisons would hold and each argument would be skipped with no compile
        // error.
        if constexpr (std::is_same_v<F, CommandArg::Expression>) {
          if (form.value) visit(*form.value);
        } else if constexpr (std::is_same_v<F, CommandArg::Option>) {
          if (form.value) visit(*form.value);
        } else if constexpr (std::is_same_v<F, CommandArg::PairwiseField>) {
          if (form.keys) visit(*form.keys);
          if (form.values) visit(*form.values);
        }
      },
      a.form);
}

// Operand pointers are dereferenced without a test, so a call must not hold a null one. The
// expressions inside the arguments may be null and are tested in `visit_arg`.
template <class Visit>
void visit_call(const NamedCall& call, Visit& visit) {
  for (const auto& a : call.operands) visit_arg(*a, visit);
}

// Sorts the stage types by what they carry: a call, a query, one operand, a bracket, a condition,
// a path, an inner stage or a list of fields. The chain has no final `else`, so a stage type that
// is missing from it compiles and is treated as holding nothing. Keep it in step with
// `substitute_parameters(Command&)`, which has the same cases.
template <class Visit>
void visit_command(const Command& c, Visit& visit) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Command::Named> || std::is_same_v<S, Command::Aggregate>) {
          visit_call(s.call, visit);
        } else if constexpr (std::is_same_v<S, Command::AggregateRecord> || std::is_same_v<S, Command::RegisterAdd> ||
                             std::is_same_v<S, Command::RecordPush>) {
          visit_call(s.record, visit);
        } else if constexpr (std::is_same_v<S, Command::PushBody>) {
          if (s.body) visit_query(*s.body, visit);
        } else if constexpr (std::is_same_v<S, Command::Expr> || std::is_same_v<S, Command::PushValue> ||
                             std::is_same_v<S, Command::AggregatePush>) {
          if (s.value) visit(*s.value);
        } else if constexpr (std::is_same_v<S, Command::Select>) {
          // The selection is an ordinary bracket, so a positional one adds nothing to the walk.
          visit_bracket(s.position, visit);
        } else if constexpr (std::is_same_v<S, Command::Filter>) {
          if (s.condition) visit(*s.condition);
        } else if constexpr (std::is_same_v<S, Command::Navigate>) {
          visit_branch(s.path, visit);
        } else if constexpr (std::is_same_v<S, Command::Append> || std::is_same_v<S, Command::Map> ||
                             std::is_same_v<S, Command::Repeat>) {
          // These stages wrap another command, which may itself be a wrapper; the recursion ends
          // at a stage that holds operands or nothing.
          if (s.stage) visit_command(*s.stage, visit);
        } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
          for (const auto& item : s.items) {
            if (item.value) visit(*item.value);
          }
        }
      },
      c.stage);
}

// References found in nested queries are reported with the number they carry. Nothing is rebased,
// so a '$*2' deep inside a pushed query counts as 2 for the node where the walk began.
template <class Visit>
void visit_query(const Query& q, Visit& visit) {
  for (const auto& j : q.joins) visit_query(j, visit);
  for (const auto& b : q.branches) visit_branch(b, visit);
  for (const auto& c : q.pipeline) visit_command(c, visit);
}

// Keeps the largest k of any '$*k' met, with 0 meaning none: nodes that answer 0, 2 and 1 leave 2.
// The call resolves by overload to the operand or condition version, which may lead back into the
// structural walks.
struct HighestReference {
  std::uint64_t highest = 0;
  template <class Node>
  void operator()(const Node& node) {
    highest = std::max(highest, highest_join_reference(node));
  }
};

// The walk does not stop early, but once `reads` is true the `||` keeps later nodes from being
// asked.
struct ContextRead {
  bool reads = false;
  template <class Node>
  void operator()(const Node& node) {
    reads = reads || reads_join_context(node);
  }
};

// Holds a reference to the caller's counts and never resets them, so the caller decides where
// counting begins and the counts must outlive the walk.
struct RegisterUses {
  RegisterCounts& counts;
  template <class Node>
  void operator()(const Node& node) {
    register_use_counts(node, counts);
  }
};

// A path that starts at a mark anchor reads the join context (asked by the
// operand walk for a path operand's branch).
bool starts_at_mark(const Branch& b) {
  // The range follows the order in which the alternatives of `PathStart::form` are declared.
  // Inserting or moving an alternative there shifts the indices without a compile error, so both
  // bounds must be checked after such a change.
  const std::size_t kind = b.start.form.index();
  return kind >= 2 && kind <= 6;
}

// `walk` is a lambda around one walker, because a function template cannot be passed as an
// argument before its visitor type is fixed.
template <class Node, class Walk>
std::uint64_t highest_of(const Node& node, Walk walk) {
  HighestReference visit;
  walk(node, visit);
  return visit.highest;
}

// Counterpart of `highest_of` for the yes-or-no question; a node with no operands or conditions
// gives false.
template <class Node, class Walk>
bool context_of(const Node& node, Walk walk) {
  ContextRead visit;
  walk(node, visit);
  return visit.reads;
}

// Groups and pushes give false, which is what keeps join conditions off them in `check_joins`.
bool is_navigation_step(const PathElement& e) { return std::holds_alternative<Step>(e.element); }

// Both tests are needed. A path that starts at a mark anchor reads the join context although its
// start adds nothing to the highest reference, so the number alone would let it pass for a plain
// filter. A `Where` with a null condition gives false.
bool is_join_condition(const BracketPredicate& b) {
  return std::holds_alternative<BracketPredicate::Where>(b.form) &&
         (highest_join_reference(b) != 0 || reads_join_context(b));
}

// Covers each bracket form other than `Where`, so a new form counts as positional until this test
// is changed.
bool is_positional(const BracketPredicate& b) { return !std::holds_alternative<BracketPredicate::Where>(b.form); }

}  // namespace

// ---- Walks -----------------------------------------------------------------

#define VESKO_WALK_OVERLOADS(Type, walker)                                                               \
  std::uint64_t highest_join_reference(const Type& node) {                                               \
    return highest_of(node, [](const Type& n, HighestReference& v) { walker(n, v); });                   \
  }                                                                                                      \
  void register_use_counts(const Type& node, RegisterCounts& counts) {                                   \
    RegisterUses visit{counts};                                                                          \
    walker(node, visit);                                                                                 \
  }

// Each line defines two functions for one node type, and the lambda in the macro picks the walker.
// `reads_join_context` stays outside the macro because its `Branch` overload also looks at the
// start.
VESKO_WALK_OVERLOADS(Query, visit_query)
VESKO_WALK_OVERLOADS(Branch, visit_branch)
VESKO_WALK_OVERLOADS(PathElement, visit_element)
VESKO_WALK_OVERLOADS(BracketPredicate, visit_bracket)
VESKO_WALK_OVERLOADS(Command, visit_command)
VESKO_WALK_OVERLOADS(CommandArg, visit_arg)

#undef VESKO_WALK_OVERLOADS

bool reads_join_context(const Query& node) {
  return context_of(node, [](const Query& n, ContextRead& v) { visit_query(n, v); });
}
bool reads_join_context(const Branch& node) {
  // The start is tested first, and a mark anchor settles the answer without walking the elements.
  return starts_at_mark(node) || context_of(node, [](const Branch& n, ContextRead& v) { visit_branch(n, v); });
}
bool reads_join_context(const PathElement& node) {
  return context_of(node, [](const PathElement& n, ContextRead& v) { visit_element(n, v); });
}
bool reads_join_context(const BracketPredicate& node) {
  return context_of(node, [](const BracketPredicate& n, ContextRead& v) { visit_bracket(n, v); });
}
bool reads_join_context(const Command& node) {
  return context_of(node, [](const Command& n, ContextRead& v) { visit_command(n, v); });
}
bool reads_join_context(const CommandArg& node) {
  return context_of(node, [](const CommandArg& n, ContextRead& v) { visit_arg(n, v); });
}

// ---- Whole-query checks ---------------------------------------------------

Result<void> check_joins(const Query& query) {
  // 1. The driver drives; it refers to no joined expression.
  for (const Branch& branch : query.branches) {
    // Nothing is joined before the driver, so any number from 1 up is an error here. The outer
    // pipeline runs under the looser rule of the second check.
    for (const PathElement& element : branch.elements) {
      if (highest_join_reference(element) != 0) {
        return perr(
            "the first expression drives the join and cannot reference '$*k'; join conditions belong on the joined "
            "expression: 'A <=> B[::x = _::x]'");
      }
    }
  }
  // 2. The pipeline refers only to joined expressions that exist.
  const std::uint64_t m = query.joins.size();
  // With two joined expressions '$*2' passes and '$*3' fails. With none, m is 0 and even '$*1'
  // fails.
  for (const Command& command : query.pipeline) {
    const std::uint64_t r = highest_join_reference(command);
    if (r > m) {
      return perr("the pipeline references '$*" + std::to_string(r) + "', but only " + std::to_string(m) +
                  " expression(s) are joined");
    }
  }
  // 3. Each joined expression refers only to those joined before it, and only
  // from its final step's brackets.
  for (std::uint64_t j = 1; j <= m; ++j) {
    // j counts from 1 to match the numbering of '$*k', while the vector counts from 0.
    const Query& joined = query.joins[j - 1];
    for (const Branch& branch : joined.branches) {
      const std::size_t n = branch.elements.size();
      for (std::size_t i = 0; i < n; ++i) {
        const PathElement& element = branch.elements[i];
        const std::uint64_t r = highest_join_reference(element);
        // Elements with no tie to the join may stand anywhere, so only the others go on to the two
        // tests below.
        if (r == 0 && !reads_join_context(element)) continue;
        // Walking a plain step visits nothing but its brackets, so an element that passes here is
        // known to hold its reference inside the final step's brackets, where
        // `take_join_conditions` can lift it out.
        if (i + 1 < n || !is_navigation_step(element)) {
          return perr("join conditions belong in the joined expression's final step's brackets");
        }
        // For the third joined expression '$*1' and '$*2' pass and '$*3', itself, fails. For the
        // first, the limit is 0 and only the driver is left to refer to. j starts at 1, so the
        // unsigned subtraction cannot wrap.
        if (r > j - 1) {
          return perr("joined expression #" + std::to_string(j) + " references '$*" + std::to_string(r) +
                      "'; it may only reference expressions joined before it ('$*1'..'$*" + std::to_string(j - 1) +
                      "') — the driver is '$$'");
        }
      }
      // The order of the brackets matters here. Once a join condition is lifted out, the brackets
      // that stay no longer show whether they stood before or after it, and a position counted
      // after the condition would pick from a different set. A positional bracket before the first
      // join condition passes, as does a plain filter after it. The size test guards `back()`.
      if (n > 0 && is_navigation_step(branch.elements.back())) {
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
    // Even a reference to an expression joined earlier fails here, unlike in the brackets of the
    // final step.
    for (const Command& command : joined.pipeline) {
      if (highest_join_reference(command) != 0) {
        return perr(
            "a joined expression's own pipeline shapes its context before the join and cannot reference '$*k'; join "
            "conditions belong in its final step's brackets");
      }
    }
  }
  return {};
}

// Goes through the query and its joined queries, at every depth of joins, with a worklist instead
// of recursion. The list grows inside the loop, so it is indexed rather than iterated. `q` refers
// to the query and not to the list slot, so a reallocation in `push_back` leaves it valid.
Result<void> check_ranking_commands(const Query& query) {
  std::vector<const Query*> pending{&query};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const Query& q = *pending[next];
    // Starts afresh for each query: a grouping in the outer pipeline does not excuse a ranking
    // command in a joined one.
    bool grouped = false;
    for (const Command& command : q.pipeline) {
      if (const auto* aggregate = std::get_if<Command::Aggregate>(&command.stage)) {
        // Stays set for the rest of the pipeline, so a keyed function fails before '@| group' and
        // passes at any later stage.
        if (aggregate->call.name == "group" || aggregate->call.name == "window") grouped = true;
      } else if (const auto* named = std::get_if<Command::Named>(&command.stage)) {
        const stdlib::FunctionSpec* spec = stdlib::find_function(named->call.name);
        // A name that `find_function` does not know gives null and passes; this check rejects only
        // known functions of the keyed kind.
        if (!grouped && spec != nullptr && spec->kind == stdlib::kind_keyed) {
          const std::string& name = named->call.name;
          return perr("'" + name + "' ranks a context: write '@| " + name +
                      "(…)' (on the plain pipe it works per group, after '@| group')");
        }
      }
    }
    for (const Query& joined : q.joins) pending.push_back(&joined);
  }
  return {};
}

// The order decides which message the user sees when a query breaks both sets of rules: the join
// error wins.
Result<void> check_query(const Query& query) {
  if (auto joins = check_joins(query); !joins) return joins;
  return check_ranking_commands(query);
}

// Compacts the list in place and keeps the order on both sides. From filter a, join condition p,
// filter b, join condition q, `conditions` ends as a, b and `taken` gains p, q after whatever it
// already held.
void take_join_conditions(std::vector<BracketPredicate>& conditions, std::vector<Box<Predicate>>& taken) {
  auto kept = conditions.begin();
  for (auto it = conditions.begin(); it != conditions.end(); ++it) {
    // The test must come before the move, since it reads the condition that the move takes away. A
    // null condition never passes it, so no null box is added to `taken`.
    if (is_join_condition(*it)) {
      taken.push_back(std::move(std::get<BracketPredicate::Where>(it->form).condition));
    } else {
      // Until the first bracket is taken, both iterators point at the same one, and moving an
      // object onto itself could lose its contents.
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
  }
  // What remains past `kept` is moved-from brackets, some with an emptied condition, and must not
  // stay in the list.
  conditions.erase(kept, conditions.end());
}

// ---- Parameter substitution --------------------------------------------------

namespace {

// The condition is edited in place, so the bracket keeps its form and its position in the list.
void substitute_bracket(BracketPredicate& b, const ParameterTables& t) {
  if (auto* where = std::get_if<BracketPredicate::Where>(&b.form)) {
    if (where->condition) substitute_parameters(*where->condition, t);
  }
}

void substitute_call(NamedCall& call, const ParameterTables& t) {
  for (auto& a : call.operands) substitute_parameters(*a, t);
}

}  // namespace

void substitute_parameters(CommandArg& node, const ParameterTables& t) {
  if (auto* expression = std::get_if<CommandArg::Expression>(&node.form)) {
    // The box itself is passed, not the operand in it, so the callee can work on the holder as
    // well as on its contents.
    if (expression->value) substitute_parameters(expression->value, t);
  } else if (auto* option = std::get_if<CommandArg::Option>(&node.form)) {
    if (option->value) substitute_parameters(option->value, t);
  }
}

void substitute_parameters(BracketPredicate& node, const ParameterTables& t) { substitute_bracket(node, t); }

// Follows the same cases as `visit_element`, but over mutable nodes.
void substitute_parameters(PathElement& node, const ParameterTables& t) {
  if (auto* step = std::get_if<Step>(&node.element)) {
    for (auto& b : step->predicates) substitute_bracket(b, t);
  } else if (auto* group = std::get_if<Box<Group>>(&node.element)) {
    for (auto& alt : (*group)->alts) {
      for (auto& inner : alt) substitute_parameters(inner, t);
    }
    for (auto& b : (*group)->predicates) substitute_bracket(b, t);
  } else if (auto* push = std::get_if<PatternPush>(&node.element)) {
    if (auto* body = std::get_if<Box<Query>>(&push->body)) {
      // A pushed query gets the same tables as the tree around it; no names are added or hidden on
      // the way in.
      if (*body) substitute_parameters(**body, t);
    } else if (auto& value = std::get<Box<Operand>>(push->body)) {
      substitute_parameters(value, t);
    }
  }
}

void substitute_parameters(Branch& node, const ParameterTables& t) {
  if (auto* id = std::get_if<PathStart::NodeIdExpr>(&node.start.form)) {
    if (id->expr) substitute_parameters(id->expr, t);
  }
  for (auto& e : node.elements) substitute_parameters(e, t);
}

// The stage is taken by non-const reference, so every change lands in the tree. As in
// `visit_command`, a stage type without a case is left untouched and gives no compile error.
void substitute_parameters(Command& node, const ParameterTables& t) {
  std::visit(
      [&](auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Command::Named> || std::is_same_v<S, Command::Aggregate>) {
          substitute_call(s.call, t);
        } else if constexpr (std::is_same_v<S, Command::AggregateRecord> || std::is_same_v<S, Command::RegisterAdd> ||
                             std::is_same_v<S, Command::RecordPush>) {
          substitute_call(s.record, t);
        } else if constexpr (std::is_same_v<S, Command::PushBody>) {
          if (s.body) substitute_parameters(*s.body, t);
        } else if constexpr (std::is_same_v<S, Command::Expr> || std::is_same_v<S, Command::PushValue> ||
                             std::is_same_v<S, Command::AggregatePush>) {
          if (s.value) substitute_parameters(s.value, t);
        } else if constexpr (std::is_same_v<S, Command::Select>) {
          substitute_bracket(s.position, t);
        } else if constexpr (std::is_same_v<S, Command::Filter>) {
          if (s.condition) substitute_parameters(*s.condition, t);
        } else if constexpr (std::is_same_v<S, Command::Navigate>) {
          substitute_parameters(s.path, t);
        } else if constexpr (std::is_same_v<S, Command::Append> || std::is_same_v<S, Command::Map> ||
                             std::is_same_v<S, Command::Repeat>) {
          if (s.stage) substitute_parameters(*s.stage, t);
        } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
          for (auto& item : s.items) {
            if (item.value) substitute_parameters(item.value, t);
          }
        }
      },
      node.stage);
}

// Rewrites the query in place, joined queries included, all from one set of tables.
void substitute_parameters(Query& node, const ParameterTables& t) {
  for (auto& j : node.joins) substitute_parameters(j, t);
  for (auto& b : node.branches) substitute_parameters(b, t);
  for (auto& c : node.pipeline) substitute_parameters(c, t);
}

}  // namespace vesko::parser
