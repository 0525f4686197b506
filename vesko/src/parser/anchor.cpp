/*
 * Tells whether two path starts are the same anchor: they must hold the same form, and then that
 * form's name, position or expression decides.
 */
#include "parser/anchor.hpp"

#include "unparse/unparse.hpp"

namespace vesko::parser {

bool anchor_eq(const PathStart& a, const PathStart& b) {
  if (a.form.index() != b.form.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using S = std::decay_t<decltype(x)>;
        // The index test above guarantees this alternative; otherwise std::get would throw.
        const S& y = std::get<S>(b.form);
        if constexpr (std::is_same_v<S, PathStart::MarkByName> || std::is_same_v<S, PathStart::AllMarksNamed>) {
          return x.name == y.name;
        } else if constexpr (std::is_same_v<S, PathStart::MarkByPosition>) {
          return x.position == y.position;
        } else if constexpr (std::is_same_v<S, PathStart::NodeIdExpr>) {
          // Expressions are compared by their written text, and both pointers must be non-null.
          return unparse::write_operand(*x.expr) == unparse::write_operand(*y.expr);
        } else {
          return true;
        }
      },
      a.form);
}

}  // namespace vesko::parser
