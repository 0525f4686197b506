#pragma once
// The query text printer: any node of a parsed query written back as query
// text. The parser uses it in messages and in the operator spacing check; the
// evaluators, the plan writer and the reflection show its texts. Every
// function is pure and never fails.
//
// The module `unparse/` holds this printer; `Translation`, the record the
// dialect translators return (`translation.hpp`); and the items of a literal
// list argument as words (`list_items.hpp`). It may call `ast/`, `encoding/`
// and `value/`.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"

namespace vesko::unparse {

// ---- Names, literals and operands ----------------------------------------

std::string write_operand(const Operand& operand);
// An operand standing as an item (list or record element, table cell, a side
// of "??", an index base): a piped operand on the seed is its bare command list.
std::string write_item(const Operand& operand);
std::string write_literal(const Value& value);
// A property, step or key name, bare when it can be, quoted otherwise.
std::string write_name(std::string_view name);
std::string write_mark_name(std::string_view name);
// One trait of a trait selector; a stored leading "!" is the negation.
std::string write_trait(std::string_view trait);
// The text in parentheses, with a space after "(" where ";" or ":" would
// otherwise open another form.
std::string parenthesize(std::string_view text);
// "(/pattern/flags)"; with `move_flags` a leading "(?imsx)" group becomes the flags.
std::string write_regex(std::string_view source, bool move_flags);
std::string write_register(const RegisterRef& reg);

// ---- Paths and conditions --------------------------------------------------

std::string write_step(const PathElement& element);
std::string write_path(const Branch& branch);
std::string write_projection(const Projection& projection);
std::string write_predicate(const Predicate& predicate);
std::string write_bracket(const BracketPredicate& bracket);
// A step's label condition in parentheses: labels joined by " || ", groups by
// " && ", a group of several labels parenthesized when there are several groups.
std::string write_label_condition(const TraitClauses& clauses);
// Steps one after another, spaced only where two would read as another token.
std::string join_steps(const std::vector<PathElement>& elements);
// The branches joined by " || "; `pipe_follows` says that a command beginning
// with "|" comes next, so a last branch ending in "$" is parenthesized.
std::string write_union(const std::vector<Branch>& branches, bool pipe_follows);
// A whole query: its union, its joined parts and its pipeline.
std::string write_query(const Query& query);

// ---- Pipeline commands -------------------------------------------------------

// A command with its leading pipe token ("|", "@|", "+|" or "$|").
std::string write_command(const Command& command);
// The commands joined by single spaces, without the leading "| ", so that the
// list reads as an expression pipe over the topic.
std::string write_command_list(const std::vector<Command>& commands);
// The printed arguments of a call split into the ordinary ones and the
// options, each paired with its argument, both in written order.
struct SplitArgs {
  std::vector<std::pair<std::string, const CommandArg*>> ordinary;
  std::vector<std::pair<std::string, const CommandArg*>> options;
};
SplitArgs split_option_args(std::vector<std::string> texts, const std::vector<Box<CommandArg>>& args);
// "name" or "name(operands; options)".
std::string write_named_command(const NamedCall& call);
// A parenthesized argument list in which a text literal followed by another
// argument is that argument's key.
std::string write_args(const std::vector<Box<CommandArg>>& args);
std::string write_arg(const CommandArg& arg);

}  // namespace vesko::unparse
