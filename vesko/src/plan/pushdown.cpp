#include "plan/pushdown.hpp"

#include "number/number.hpp"

namespace vesko::plan {

std::vector<std::string_view> plain_trait_names(const Step& step) {
  std::vector<std::string_view> out;
  out.reserve(step.traits.size());
  for (const std::vector<std::string>& group : step.traits) {
    if (group.size() != 1 || group.front() == "*" || group.front().starts_with('!')) return {};
    out.push_back(group.front());
  }
  return out;
}

namespace {

// `::name`: the property form with a key, no head and no steps.
const std::string* bare_property(const Operand& o) {
  const auto* path = std::get_if<Operand::Path>(&o.form);
  if (path == nullptr) return nullptr;
  const Branch& b = path->branch;
  if (!std::holds_alternative<PathStart::Relative>(b.start.form) || !b.elements.empty() || b.expression_head ||
      !b.projection || b.projection->kind != ProjectionKind::Property || !b.projection->key) {
    return nullptr;
  }
  return &*b.projection->key;
}

const Value* literal_of(const Operand& o) {
  const auto* lit = std::get_if<Operand::Literal>(&o.form);
  return lit != nullptr ? &lit->value : nullptr;
}

}  // namespace

std::optional<PropertyComparison> property_comparison(const Predicate& predicate) {
  const auto* cmp = std::get_if<Predicate::Compare>(&predicate.form);
  if (cmp == nullptr || !cmp->left || !cmp->right) return std::nullopt;
  if (const std::string* name = bare_property(*cmp->left)) {
    const Value* v = literal_of(*cmp->right);
    if (v == nullptr) return std::nullopt;
    return PropertyComparison{*name, cmp->op, v};
  }
  const std::string* name = bare_property(*cmp->right);
  const Value* v = literal_of(*cmp->left);
  if (name == nullptr || v == nullptr) return std::nullopt;
  CompareOp op = cmp->op;
  switch (cmp->op) {
    case CompareOp::Eq:
    case CompareOp::Ne: break;
    case CompareOp::Lt: op = CompareOp::Gt; break;
    case CompareOp::Le: op = CompareOp::Ge; break;
    case CompareOp::Gt: op = CompareOp::Lt; break;
    case CompareOp::Ge: op = CompareOp::Le; break;
    default: return std::nullopt;  // a pattern or a containment reads its sides apart
  }
  return PropertyComparison{*name, op, v};
}

std::optional<Conjunct> pushdown_conjunct(const Predicate& predicate) {
  const std::optional<PropertyComparison> c = property_comparison(predicate);
  if (!c) return std::nullopt;
  const Value& v = *c->literal;
  if (v.is_null() || v.is_list()) return std::nullopt;
  if (v.is_text() && number::parse_number(v.text())) return std::nullopt;
  std::uint8_t code = 0;
  switch (c->op) {
    case CompareOp::Eq: code = 0; break;
    case CompareOp::Ne: code = 1; break;
    case CompareOp::Lt: code = 2; break;
    case CompareOp::Le: code = 3; break;
    case CompareOp::Gt: code = 4; break;
    case CompareOp::Ge: code = 5; break;
    case CompareOp::Contains: code = 6; break;
    default: return std::nullopt;
  }
  return Conjunct{c->property, code, &v};
}

}  // namespace vesko::plan
