#pragma once
// The reflection walk: a parsed query (or a piece of one) turned into nodes
// of a ReflectTree under a given parent. Node words and property names are
// the fixed vocabulary that saved query files are queried by. The walk runs
// on a work list, so operator chains of any length and depth reflect without
// nested calls; the nodes and their order are those of a pre-order walk.
//
// The module `reflect/` holds this walk; the reflection tree of a parsed query
// (`tree.hpp`: arena, node paths, tree queries, `parse_query_tree`); names read
// from reflected fragments (`names.hpp`); element names and the XML of nameless
// nodes (`xml.hpp`); reflection trees read as documents (`grove.hpp`:
// `QueryGrove` over one tree, `MacroGrove` with the input grafted under "data"
// and its interning table: inner ids in pages that never move, found again
// through an open-addressing map; a step or a count below a data node is handed
// to the input adapter in one call and only the ids it selects are interned);
// and the one walk of the syntax tree with the read-only analyses on it
// (`analyses.hpp`: `SyntaxVisitor`; context reads, joined-expression
// references, library and shell calls, absent bindings, property reads, peer
// reads), which includes only `ast/` so that the parser and the run entry may
// call it.
//
// The rest of the module may call `adapter/`, `ast/`, `encoding/`, `error/`,
// `lexer/`, `parser/`, `unparse/` and `value/`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ast/ast.hpp"
#include "reflect/tree.hpp"

namespace vesko::reflect {

// Adds the query's "query" node under the parent; `role` is "correlation"
// for a joined part.
void reflect_query(ReflectTree& tree, const Query& query, std::size_t parent, std::optional<std::string_view> role);
void reflect_command(ReflectTree& tree, const Command& command, std::size_t parent);
void reflect_arguments(ReflectTree& tree, const std::vector<Box<CommandArg>>& items, std::size_t parent);
void reflect_projection(ReflectTree& tree, const Projection& projection, std::size_t parent);
void reflect_operand(ReflectTree& tree, const Operand& operand, std::size_t parent);
void reflect_predicate(ReflectTree& tree, const Predicate& condition, std::size_t parent);
void reflect_step_predicate(ReflectTree& tree, const BracketPredicate& predicate, std::size_t parent);
void reflect_step(ReflectTree& tree, const PathElement& step, std::size_t parent);

// The properties a path start gives its "branch" or "path" node.
Properties path_start_properties(const PathStart& start);
// The word of a literal's "type" property: "null", "bool", "int", ...
std::string_view type_word(const Value& value);

}  // namespace vesko::reflect
