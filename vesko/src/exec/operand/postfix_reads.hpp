#pragma once
// The postfix reads of a value ("x:name", "x[i]", "x:::key") and their chains,
// which eval_operand hands to eval_postfix_chain (context_operands.hpp).

#include <variant>

#include "ast/ast.hpp"

namespace vesko::operand {

inline bool is_postfix_read(const Operand& operand) {
  const OperandKind kind = operand.kind();
  return kind == OperandKind::Field || kind == OperandKind::Index || kind == OperandKind::ValueMeta;
}

inline const Operand& postfix_base(const Operand& operand) {
  if (const auto* f = std::get_if<Operand::Field>(&operand.form)) return *f->base;
  if (const auto* i = std::get_if<Operand::Index>(&operand.form)) return *i->base;
  return *std::get<Operand::ValueMeta>(operand.form).base;
}

// Whether the operand is a read over another read.
inline bool is_postfix_chain(const Operand& operand) {
  return is_postfix_read(operand) && is_postfix_read(postfix_base(operand));
}

}  // namespace vesko::operand
