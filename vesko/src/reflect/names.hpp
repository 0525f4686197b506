#pragma once
// Names read off reflected fragments: the registers a piece pushes and
// recalls, the words an expression mentions, and the tree of a macro call's
// named arguments.

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ast/ast.hpp"
#include "reflect/tree.hpp"

namespace vesko::reflect {

// Each text once, ordered byte by byte.
using NameSet = std::set<std::string, std::less<>>;

// The names of "push" and "expr-push" nodes and of "$.name" recalls.
NameSet register_names(const ReflectTree& tree);
NameSet query_register_names(const Query& query);
NameSet commands_register_names(const std::vector<Command>& commands);
NameSet expression_register_names(const Operand& expression);
// Push, subcontext and recall names, step matchers and text literals.
NameSet expression_vocabulary(const Operand& expression);

// One named argument of a macro call: one expression or a list of them.
struct MacroArgument {
  std::string name;
  std::variant<Operand, std::vector<Operand>> value;
};
ReflectTree reflect_macro_arguments(const std::vector<MacroArgument>& items);

}  // namespace vesko::reflect
