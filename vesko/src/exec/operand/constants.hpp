#pragma once
// The context-free operands of a query: a literal list "@(…)", a table or
// record array literal, a range, arithmetic and negation whose every part is a
// literal or such an operand again. They read nothing of the node, the capsa or
// the run's state, so a run evaluates each once, at its first use, and hands
// its values to every later use (a condition tested at every node of a
// document takes the list of 200 values once, not once per node).

#include "ast/ast.hpp"

namespace vesko::operand {

// Whether the operand is of one of the forms above, whatever it holds: the
// only forms whose values a run may keep.
inline bool may_be_context_free(const Operand& operand) {
  switch (operand.kind()) {
    case OperandKind::List:
    case OperandKind::Table:
    case OperandKind::RecordArray:
    case OperandKind::Range:
    case OperandKind::Arith:
    case OperandKind::Neg: return true;
    default: return false;
  }
}

// Whether the operand is one of the forms above with nothing but literals
// inside (walked with a work list: chains nest as deep as they are long).
bool is_context_free(const Operand& operand);

// Notes every outermost context-free operand of the query (a literal alone
// is not noted: it is its own value) with the current run frame, which keeps
// their values once evaluated. Called when the frame for the query's run is
// pushed; the query outlives the frame.
void note_context_free_operands(const Query& query);

}  // namespace vesko::operand
