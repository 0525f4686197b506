#pragma once
// The interpolated text "a${x}b": one text built from its pieces, each hole
// reading its operand's first value (none counts as Null, which writes
// nothing). "${e:-d}" falls back on d only for Null or no value; "${e:?}"
// notes a diagnostic for them and the text goes on without the hole.

#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "exec/operand/witness.hpp"
#include "unparse/unparse.hpp"
#include "value/value.hpp"

namespace vesko::operand {

// The diagnostic of a strict hole that produced nothing.
std::string strict_hole_message(const InterpPart::Strict& hole);

template <class Doc>
Value eval_interp(const Doc& doc, NodeId node, const Operand::Interp& interp, const Scope& scope) {
  std::string text;
  for (const InterpPart& part : interp.parts) {
    if (const auto* t = std::get_if<InterpPart::Text>(&part.form)) {
      text += t->text;
    } else if (const auto* h = std::get_if<InterpPart::Hole>(&part.form)) {
      // A record or a list is written as '| json' writes it.
      const Value v = side_value(doc, node, *h->value, scope);
      if (v.is_record() || v.is_list()) value::write_json(v, text);
      else value::write_text(v, text);
    } else if (const auto* s = std::get_if<InterpPart::Strict>(&part.form)) {
      const Value v = eval_first_value(doc, node, *s->value, scope);
      if (v.is_null()) {
        run::note_diagnostic(strict_hole_message(*s));
      } else {
        value::write_text(v, text);
      }
    } else {
      const auto& d = std::get<InterpPart::Default>(part.form);
      Value v = eval_first_value(doc, node, *d.value, scope);
      if (v.is_null()) v = eval_first_value(doc, node, *d.fallback, scope);
      value::write_text(v, text);
    }
  }
  return Value::of_text(text);
}

}  // namespace vesko::operand
