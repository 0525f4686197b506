#pragma once
// A query that only counts its path ("/a/b @| count") asked of the source
// itself: after a chain of single children (named, or by a regex), the
// source counts what the last step selects, every condition of its
// predicates offered as a filter: `::p = "text"`, `::p = number` or `::p OP
// number` (OP one of < <= > >=), written either way round, and a SQL
// column's comparisons as the SQL translation writes them (equality_filter.hpp),
// alone or joined by "&&" and brackets. A source that cannot count them all
// exactly declines, and so does every query outside the plain shape; the
// general road then counts rows.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/correlate/equality_filter.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::correlate {

// The single "@| count" stage without arguments, over one plain path from
// the served node or the root, with no joined parts.
inline bool counts_only(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.size() != 1) return false;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr || agg->call.name != "count" || !agg->call.operands.empty()) return false;
  const Branch& path = query.branches.front();
  return !path.expression_head && (std::holds_alternative<PathStart::Relative>(path.start.form) ||
                                    std::holds_alternative<PathStart::Root>(path.start.form));
}

// The step of a table in the group `( /T|/{0}[!( /T) && …])`, as the SQL
// translation writes its FROM: the table T where the document holds it,
// else the rows of the one table the document is. Where T is found, the
// second alternative, which holds only where T is missing, adds nothing;
// its test that T is missing may carry T's header check (`header`, set to
// that step), which must still be asked of the T found.
inline const Step* table_or_one_table(const Group& g, const Step** header = nullptr) {
  if (g.min != 1 || g.max != 1 || !g.predicates.empty() || !g.traits.empty() || g.reach != Reach::None ||
      g.alts.size() != 2 || g.alts[0].size() != 1 || g.alts[1].size() != 1) {
    return nullptr;
  }
  const auto* table = std::get_if<Step>(&g.alts[0][0].element);
  if (table == nullptr || table->axis.kind != AxisKind::Child || table->axis.reach != Reach::None ||
      !table->predicates.empty() || !table->traits.empty() || !table->labels.empty() || table->leaf) {
    return nullptr;
  }
  const auto* rx = std::get_if<NameTest::RegexTest>(&table->matcher.form);
  const auto* self = std::get_if<Box<Group>>(&g.alts[1][0].element);
  if (rx == nullptr || self == nullptr || (*self)->min != 0 || (*self)->max != 0 || (*self)->predicates.empty())
    return nullptr;
  const auto* where = std::get_if<BracketPredicate::Where>(&(*self)->predicates.front().form);
  if (where == nullptr) return nullptr;
  // The condition's first term: that T is missing.
  const Predicate* first = where->condition.get();
  while (const auto* both = std::get_if<Predicate::And>(&first->form)) first = both->left.get();
  const auto* missing = std::get_if<Predicate::Not>(&first->form);
  if (missing == nullptr) return nullptr;
  const Predicate* tested = missing->operand.get();
  for (int depth = 0; depth < 4; ++depth) {
    const auto* t = std::get_if<Predicate::Truthy>(&tested->form);
    const auto* parens = t != nullptr ? std::get_if<Operand::Parens>(&t->operand->form) : nullptr;
    if (parens == nullptr) break;
    tested = parens->condition.get();
  }
  const auto* truthy = std::get_if<Predicate::Truthy>(&tested->form);
  const auto* path = truthy != nullptr ? std::get_if<Operand::Path>(&truthy->operand->form) : nullptr;
  if (path == nullptr || path->branch.projection || path->branch.expression_head || path->branch.elements.size() != 1)
    return nullptr;
  const PathElement* element = &path->branch.elements.front();
  // "/(/re/)" in a condition may come as a group of that one step.
  if (const auto* one = std::get_if<Box<Group>>(&element->element);
      one != nullptr && (*one)->min == 1 && (*one)->max == 1 && (*one)->predicates.empty() && (*one)->alts.size() == 1 &&
      (*one)->alts.front().size() == 1) {
    element = &(*one)->alts.front().front();
  }
  const auto* denied = std::get_if<Step>(&element->element);
  const auto* denied_rx = denied != nullptr ? std::get_if<NameTest::RegexTest>(&denied->matcher.form) : nullptr;
  if (denied_rx == nullptr || denied->axis.kind != AxisKind::Child || !denied->traits.empty() ||
      !denied->labels.empty() || denied->leaf || denied_rx->regex.pattern() != rx->regex.pattern()) {
    return nullptr;
  }
  if (!denied->predicates.empty()) {
    if (header == nullptr) return nullptr;
    *header = denied;
  }
  return table;
}

// The count the source answers of what a plain path's last step selects,
// under the step's conditions and `extra` after them; none to take the
// general road.
template <class Doc>
std::optional<std::uint64_t> source_count(const Branch& path, const Doc& doc, NodeId served,
                                          std::span<const StepFilter> extra) {
  if (path.expression_head || (!std::holds_alternative<PathStart::Relative>(path.start.form) &&
                               !std::holds_alternative<PathStart::Root>(path.start.form)))
    return std::nullopt;
  if (path.projection || path.elements.empty()) return std::nullopt;
  NodeId current = std::holds_alternative<PathStart::Root>(path.start.form) ? doc.root() : served;
  const auto plain = [](const Step& s) { return s.traits.empty() && s.labels.empty() && !s.leaf; };
  for (std::size_t i = 0; i < path.elements.size(); ++i) {
    if (const auto* group = std::get_if<Box<Group>>(&path.elements[i].element)) {
      // A FROM as the SQL translation writes it: counted where the table is found.
      const Step* header = nullptr;
      const Step* table = i + 1 < path.elements.size() ? table_or_one_table(**group, &header) : nullptr;
      if (table == nullptr) return std::nullopt;
      std::vector<NodeId> named;
      steps::select_child_step(doc, current, *table, named);
      if (named.size() != 1) return std::nullopt;
      if (header != nullptr) {
        // A column the statement names that the table lacks refuses the run.
        steps::apply_predicates(doc, named, header->predicates, steps::CondScope{},
                                [&](NodeId c) { return steps::Edge{"[child]", current, c}; });
        if (named.size() != 1) return std::nullopt;
      }
      current = named.front();
      continue;
    }
    const auto* step = std::get_if<Step>(&path.elements[i].element);
    if (step == nullptr || !plain(*step)) return std::nullopt;
    const auto* name = std::get_if<NameTest::Literal>(&step->matcher.form);
    if (i + 1 < path.elements.size()) {
      if (step->axis.kind != AxisKind::Child || !step->predicates.empty()) return std::nullopt;
      std::vector<NodeId> named;
      if (name != nullptr) {
        named = doc.children_named(doc.child_host(current), name->name);
      } else if (std::holds_alternative<NameTest::RegexTest>(step->matcher.form)) {
        // A table named by a regex (in any case): the one child it selects.
        steps::select_child_step(doc, current, *step, named);
      } else {
        return std::nullopt;
      }
      if (named.size() != 1) return std::nullopt;
      current = named.front();
      continue;
    }
    const bool child = step->axis.kind == AxisKind::Child;
    const bool descendants = step->axis.kind == AxisKind::Descendant && step->axis.reach == Reach::None;
    if (!child && !descendants) return std::nullopt;
    if (name == nullptr && !std::holds_alternative<NameTest::Any>(step->matcher.form)) return std::nullopt;
    // A position or any other condition leaves the count to the engine.
    std::vector<OfferedFilter> offered;
    if (!offered_conjunction(*step, offered)) return std::nullopt;
    std::vector<StepFilter> filters;
    filters.reserve(offered.size() + extra.size());
    for (const OfferedFilter& f : offered) filters.push_back(f.filter());
    filters.insert(filters.end(), extra.begin(), extra.end());
    StepRequest request;
    if (name != nullptr) request.name = std::string_view(name->name);
    request.descendants = descendants;
    request.filters = filters;
    return doc.count_children(doc.child_host(current), request);
  }
  return std::nullopt;
}

// The count the source answers, or none to take the general road.
template <class Doc>
std::optional<std::uint64_t> pushed_down_count(const Query& query, const Doc& doc, NodeId served) {
  if (!counts_only(query)) return std::nullopt;
  return source_count(query.branches.front(), doc, served, {});
}

// The one row of a count: at the root, the count as its topic, no origins.
template <class Doc>
CapsaItem count_row(const Doc& doc, std::uint64_t count) {
  CapsaItem row;
  row.node = doc.root();
  row.topic = Value::of_int(static_cast<std::int64_t>(count));
  return row;
}

}  // namespace vesko::correlate
