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

std::optional<Conjunct> pushdown_conjunct(const Predicate& predicate) {
  const auto* cmp = std::get_if<Predicate::Compare>(&predicate.form);
  if (cmp == nullptr) return std::nullopt;
  const auto* path = std::get_if<Operand::Path>(&cmp->left->form);
  if (path == nullptr) return std::nullopt;
  const Branch& b = path->branch;
  if (!std::holds_alternative<PathStart::Relative>(b.start.form) || !b.elements.empty() || b.expression_head ||
      !b.projection || b.projection->kind != ProjectionKind::Property || !b.projection->key) {
    return std::nullopt;
  }
  const auto* lit = std::get_if<Operand::Literal>(&cmp->right->form);
  if (lit == nullptr) return std::nullopt;
  const Value& v = lit->value;
  if (v.is_null() || v.is_list()) return std::nullopt;
  if (v.is_text() && number::parse_number(v.text())) return std::nullopt;
  std::uint8_t code = 0;
  switch (cmp->op) {
    case CompareOp::Eq: code = 0; break;
    case CompareOp::Ne: code = 1; break;
    case CompareOp::Lt: code = 2; break;
    case CompareOp::Le: code = 3; break;
    case CompareOp::Gt: code = 4; break;
    case CompareOp::Ge: code = 5; break;
    case CompareOp::Contains: code = 6; break;
    default: return std::nullopt;
  }
  return Conjunct{*b.projection->key, code, &v};
}

}  // namespace vesko::plan
