#pragma once
// The fragment table of a parse ("def" and "macro" statements), fragment calls
// and the definitions-file entry. Fragments live only in the ParserState: every
// call is expanded where it is parsed, so a finished Query holds no call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/ast.hpp"
#include "error/error.hpp"
#include "parser/parser.hpp"

namespace vesko {

// The body of one fragment, kinds in this order: query, pipeline, predicate
// list, macro.
struct FragmentBody {
  struct QueryBody {
    Query query;
  };
  struct PipelineBody {
    std::vector<Command> commands;  // never empty
  };
  struct PredicateBody {
    std::vector<BracketPredicate> brackets;  // one per bracket group; never empty
  };
  struct MacroBody {
    Query query;
  };
  std::variant<QueryBody, PipelineBody, PredicateBody, MacroBody> kind;
};

struct Definition {
  std::string name;  // as written after "&"
  FragmentBody body;
  std::vector<std::string> parameters;         // plain parameters, without "$"
  std::optional<std::string> rest_parameter;   // "@rest" (macros only)
  bool data_aware = false;                     // "macro &m!" (macros only)
  // The tokens one call copies: the body's own tokens and everything the
  // calls inside it expanded to. What the expansion budget charges per call.
  std::uint64_t weight = 1;

  bool is_macro() const { return std::holds_alternative<FragmentBody::MacroBody>(body.kind); }
};

namespace parser {

enum class CallQuantifier : std::uint8_t { None = 0, OneOrMore = 1 /* "+" */, ZeroOrMore = 2 /* "*" */ };

// One parsed call "&name!(a; b)".
struct FragmentCall {
  std::size_t site = 0;  // the token position of its "&"
  std::string name;      // without a quantifier suffix
  std::vector<Box<Operand>> arguments;
  bool bang = false;
  CallQuantifier quantifier = CallQuantifier::None;
};

// Parameter name to argument, for the substitution walk over a copied body.
using ParameterMap = std::map<std::string, Box<Operand>, std::less<>>;

// Statements: the cursor is on the "def" or "macro" word; the entry is appended
// to the state's fragment table.
Result<void> parse_def(ParserState& state);
Result<void> parse_macro(ParserState& state);

// A whole definitions file: its fragment table.
Result<std::vector<Box<Definition>>> parse_definitions_file(std::span<const Token> tokens);

// The first table entry of that name, or null.
const Definition* find_fragment(const ParserState& state, std::string_view name);

// The call syntax at "&".
Result<FragmentCall> parse_fragment_call(ParserState& state);
// The table entry a call names, after the data-aware ("!") checks.
Result<const Definition*> resolve_call(const ParserState& state, const FragmentCall& call);
// Pairs a `def` fragment's parameters with the call's arguments.
Result<ParameterMap> bind_arguments(std::string_view name, const std::vector<std::string>& parameters,
                                    std::vector<Box<Operand>> arguments);

}  // namespace parser

namespace defs {

// The body of Python `parse_defs(text)`: "#" comment lines are blanked (line
// count and positions kept), then the text must hold only `def` and `macro`
// statements.
Result<void> parse_defs_text(std::string_view text);

}  // namespace defs

}  // namespace vesko
