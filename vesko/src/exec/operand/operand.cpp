#include "exec/operand/operand.hpp"

#include "exec/correlate/correlate.hpp"

namespace vesko::operand {

namespace {

constexpr std::string_view kKindWords[] = {
    "pattern", "path",  "literal", "arith", "neg",     "parens", "recall", "topic", "field",  "value-meta", "peer-reg",
    "captures", "list", "table",   "list",  "range",   "index",  "ordinal", "param", "capture", "outer",     "edge",
    "capsae",  "seed",  "piped",   "now",   "cond",    "coalesce", "edges", "interp", "match",  "context"};
static_assert(std::size(kKindWords) == std::variant_size_v<Operand::Form>);

}  // namespace

std::optional<std::string> unsupported_in_operand(const Operand& operand) {
  if (std::holds_alternative<Operand::Literal>(operand.form)) return std::nullopt;
  if (std::holds_alternative<Operand::Capture>(operand.form)) return std::nullopt;
  if (std::holds_alternative<Operand::Captures>(operand.form)) return std::nullopt;
  if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
    return correlate::unsupported_in_branch(path->branch);
  }
  if (const auto* list = std::get_if<Operand::List>(&operand.form)) {
    for (const Box<Operand>& item : list->items) {
      if (auto what = unsupported_in_operand(*item)) return what;
    }
    return std::nullopt;
  }
  if (const auto* parens = std::get_if<Operand::Parens>(&operand.form)) {
    return unsupported_in_condition(*parens->condition);
  }
  if (is_computed_form(operand)) return unsupported_in_computed(operand);
  if (auto context = context_operand_support(operand, [](const Operand& o) { return unsupported_in_operand(o); })) {
    return *context;
  }
  return "the '" + std::string(kKindWords[operand.form.index()]) + "' operand in conditions";
}

std::optional<std::string> unsupported_in_condition(const Predicate& condition) {
  if (const auto* o = std::get_if<Predicate::Or>(&condition.form)) {
    if (auto what = unsupported_in_condition(*o->left)) return what;
    return unsupported_in_condition(*o->right);
  }
  if (const auto* a = std::get_if<Predicate::And>(&condition.form)) {
    if (auto what = unsupported_in_condition(*a->left)) return what;
    return unsupported_in_condition(*a->right);
  }
  if (const auto* n = std::get_if<Predicate::Not>(&condition.form)) return unsupported_in_condition(*n->operand);
  if (const auto* t = std::get_if<Predicate::Truthy>(&condition.form)) return unsupported_in_operand(*t->operand);
  const auto& c = std::get<Predicate::Compare>(condition.form);
  if (std::holds_alternative<Operand::Pattern>(c.right->form)) return unsupported_in_operand(*c.left);
  if (auto what = unsupported_in_operand(*c.left)) return what;
  return unsupported_in_operand(*c.right);
}

}  // namespace vesko::operand
