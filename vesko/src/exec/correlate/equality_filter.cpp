#include "exec/correlate/equality_filter.hpp"

#include "plan/pushdown.hpp"

namespace vesko::correlate {

namespace {

// `::name`: the property form with a key, no head and no steps.
const std::string* bare_property(const Operand& o) {
  const auto* path = std::get_if<Operand::Path>(&o.form);
  if (path == nullptr) return nullptr;
  const Branch& b = path->branch;
  if (b.expression_head || !b.elements.empty() || !std::holds_alternative<PathStart::Relative>(b.start.form)) {
    return nullptr;
  }
  if (!b.projection || b.projection->kind != ProjectionKind::Property || !b.projection->key) return nullptr;
  return &*b.projection->key;
}

}  // namespace

std::optional<std::pair<std::string_view, const Value*>> text_equality_filter(const Predicate& predicate) {
  const auto* cmp = std::get_if<Predicate::Compare>(&predicate.form);
  if (cmp == nullptr || cmp->op != CompareOp::Eq || !cmp->left || !cmp->right) return std::nullopt;
  const std::string* name = bare_property(*cmp->left);
  if (name == nullptr) return std::nullopt;
  const auto* lit = std::get_if<Operand::Literal>(&cmp->right->form);
  if (lit == nullptr || !lit->value.is_text()) return std::nullopt;
  return std::pair<std::string_view, const Value*>{*name, &lit->value};
}

std::optional<StepFilter> step_equality_filter(const Predicate& predicate) {
  if (const auto key = text_equality_filter(predicate)) return StepFilter{0, key->first, key->second};
  const std::optional<plan::Conjunct> c = plan::pushdown_conjunct(predicate);
  if (!c || c->code != 0 || !c->value->is_int()) return std::nullopt;
  return StepFilter{0, c->property, c->value};
}

std::optional<StepFilter> number_order_filter(const Predicate& predicate) {
  // The planner's conjunct, narrowed to the orders against a number.
  const std::optional<plan::Conjunct> c = plan::pushdown_conjunct(predicate);
  if (!c || c->code < 2 || c->code > 5 || !(c->value->is_int() || c->value->is_float())) return std::nullopt;
  return StepFilter{c->code, c->property, c->value};
}

}  // namespace vesko::correlate
