#include "exec/correlate/equality_filter.hpp"

#include <cmath>

#include "ast/chain.hpp"
#include "plan/pushdown.hpp"

namespace vesko::correlate {

namespace {

// The integer a float holds exactly, below 2^53 in magnitude (past it the
// engine compares an integer as the double it rounds to).
std::optional<Value> held_integer(double f) {
  if (!std::isfinite(f) || std::trunc(f) != f || std::fabs(f) >= 9007199254740992.0) return std::nullopt;
  return Value::of_int(static_cast<std::int64_t>(f));
}

const Predicate* where_condition(const BracketPredicate& bracket) {
  const auto* where = std::get_if<BracketPredicate::Where>(&bracket.form);
  return where != nullptr ? where->condition.get() : nullptr;
}

}  // namespace

std::optional<OfferedFilter> step_equality_filter(const Predicate& predicate) {
  const std::optional<plan::PropertyComparison> c = plan::property_comparison(predicate);
  if (!c || c->op != CompareOp::Eq) return std::nullopt;
  const Value& v = *c->literal;
  if (v.is_text() || v.is_int()) return OfferedFilter{0, c->property, &v, std::nullopt};
  if (v.is_float()) {
    if (auto i = held_integer(v.float_value())) return OfferedFilter{0, c->property, &v, std::move(i)};
  }
  return std::nullopt;
}

std::optional<OfferedFilter> number_order_filter(const Predicate& predicate) {
  // The planner's conjunct, narrowed to the orders against a number.
  const std::optional<plan::Conjunct> c = plan::pushdown_conjunct(predicate);
  if (!c || c->code < 2 || c->code > 5 || !(c->value->is_int() || c->value->is_float())) return std::nullopt;
  return OfferedFilter{c->code, c->property, c->value, std::nullopt};
}

std::optional<OfferedFilter> leading_equality(const Step& step) {
  if (step.predicates.empty()) return std::nullopt;
  const Predicate* condition = where_condition(step.predicates.front());
  if (condition == nullptr) return std::nullopt;
  std::optional<OfferedFilter> found;
  chain::each_left_term<Predicate::And>(*condition, [&](const Predicate& term) {
    found = step_equality_filter(term);
    return !found;
  });
  return found;
}

bool offered_conjunction(const Step& step, std::vector<OfferedFilter>& out) {
  for (const BracketPredicate& bracket : step.predicates) {
    const Predicate* condition = where_condition(bracket);
    if (condition == nullptr) return false;
    const bool plain = chain::each_left_term<Predicate::And>(*condition, [&](const Predicate& term) {
      auto f = step_equality_filter(term);
      if (!f) f = number_order_filter(term);
      if (!f) return false;
      out.push_back(std::move(*f));
      return true;
    });
    if (!plain) return false;
  }
  return true;
}

}  // namespace vesko::correlate
