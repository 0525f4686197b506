/*
 * Words a strict hole's diagnostic, taking its own message first, else quoting its operand.
 */
#include "exec/operand/interp.hpp"

namespace vesko::operand {

std::string strict_hole_message(const InterpPart::Strict& hole) {
  if (hole.message) return *hole.message;
  return "the strict expansion '${" + unparse::write_operand(*hole.value) + ":?}' produced nothing";
}

}  // namespace vesko::operand
