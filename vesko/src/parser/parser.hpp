#pragma once
// The query parser: a recursive-descent parser over the lexer's tokens that
// builds one owned syntax tree. Every routine works on one ParserState and
// returns its piece of the tree or the first VeskoError; only `parse` gives
// errors a position.
//
// The module `parser/` holds the parser: this header for callers,
// `internal.hpp` between its files; paths, predicates, operands, commands,
// definitions, fragments and their checks; the equality of two path anchors
// (`anchor.hpp`: `anchor_eq`); macro expansion at every call position and the
// macro capture check (`macro.hpp`), the macro body run through the runner the
// engine installs (`install_macro_runner`, here), once per call site and parse
// however often the parser reads the call again (`MacroRuns`, keyed by the site
// within the nested expansions and holes).
//
// It may call `ast/`, `encoding/`, `error/`, `lexer/`, `reflect/analyses.hpp`
// (and nothing else of `reflect/`), `stdlib/` and `unparse/`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ast/ast.hpp"
#include "error/error.hpp"
#include "lexer/token.hpp"

namespace vesko {

class Adapter;
// One entry of the fragment table ("def" or "macro").
struct Definition;

namespace parser {

inline constexpr std::uint32_t kMaxNesting = 64;
// Fragment calls may copy at most this many tokens into one query: calls
// that double at every level would otherwise grow a short text to gigabytes.
inline constexpr std::uint64_t kExpansionBudget = 1'000'000;
// The words of the refusal past that budget, which callers recognise it by.
inline constexpr std::string_view kExpansionRefusal = " expands the query past ";

// A register that a macro expansion pushes without being handed it.
struct CaptureRecord {
  std::string macro_name;
  std::string register_name;
  std::uint64_t push_count = 0;
  std::uint64_t inner_recall_count = 0;
};

// Fragment name to its first position in the table, built by the fragment
// parser as lookups need it. It is rebuilt whenever the table's storage is not
// the one it was built over; code that swaps the table of a state already in
// use resets it.
struct FragmentIndex {
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> positions;
  std::size_t indexed = 0;
  const void* storage = nullptr;
};

// One parameter of a macro call as its expansion arbor holds it: the bound
// argument, or every argument a rest parameter took.
struct MacroBinding {
  std::string name;
  std::variant<Operand, std::vector<Operand>> value;
};

// What a macro body's run at parse time gave: nodes, or values in text form.
struct MacroRun {
  bool nodes = false;
  std::vector<std::string> texts;
};

// Runs a macro body at parse time over the arbor of its bindings, with the
// dataset grafted in as "data" when one is given. The engine installs it;
// until then macro calls are refused as unsupported.
using MacroRunner = Result<MacroRun> (*)(const Query& body, const std::vector<MacroBinding>& arbor,
                                         const Adapter* dataset);
void install_macro_runner(MacroRunner runner);
MacroRunner macro_runner();

// The macro runs of one parse by call site. The parser backs up and reads a
// stretch again when a reading fails; a call read again takes the run it had,
// so a body (which may start a command) runs once per call site and parse.
struct MacroRuns {
  std::map<std::string, Result<MacroRun>, std::less<>> by_site;
};

struct ParserState {
  std::vector<Box<Definition>> fragments;
  mutable FragmentIndex fragment_index;
  std::vector<std::string> parameters;
  std::span<const Token> tokens;  // not owned; outlives the parse
  std::size_t cursor = 0;
  const Adapter* dataset = nullptr;
  std::uint32_t paren_depth = 0;
  std::uint32_t bracket_depth = 0;
  std::uint32_t depth = 0;
  std::uint32_t subquery_depth = 0;
  std::uint32_t argument_depth = 0;
  std::vector<CaptureRecord> capture_records;
  // Shared by the parse's nested states; made by the first that needs it.
  std::shared_ptr<MacroRuns> macro_runs;
  // Where this state's tokens come from, as the sites of the expansions and
  // holes it is nested in ("" for the query text itself): with a token
  // position it names one call site.
  std::string site_prefix;
  // Token positions where reading an operand's "(" as a path group failed. A
  // second reading there fails the same way; remembering it keeps nested
  // groups linear instead of doubling the work at every level.
  std::vector<bool> failed_path_groups;
  // Tokens that fragment calls have copied into the query so far; a parse
  // that would copy more than kExpansionBudget fails before it copies.
  std::uint64_t expanded = 0;
  // The number of the first "(N)" capture shorthand met in an interpolation
  // hole, whose tokens the query's own token list does not hold.
  std::string capture_shorthand;

  // The token k places after the cursor, or null past the end.
  const Token* peek(std::size_t k = 0) const {
    return cursor + k < tokens.size() ? &tokens[cursor + k] : nullptr;
  }
  bool at(TokenKind kind, std::size_t k = 0) const {
    const Token* t = peek(k);
    return t != nullptr && t->kind() == kind;
  }
  bool at_end() const { return cursor >= tokens.size(); }
  void advance() { ++cursor; }
};

// While one lives, the first integer literal past 64 bits that a parse on
// this thread reads (as the nearest real), as written: the one who parses
// says it as the run's warning. Watches nest; the innermost sees.
class WideLiteralWatch {
 public:
  WideLiteralWatch();
  ~WideLiteralWatch();
  WideLiteralWatch(const WideLiteralWatch&) = delete;
  WideLiteralWatch& operator=(const WideLiteralWatch&) = delete;
  const std::string& first() const { return first_; }
  // The warning said of it, or empty when none was read.
  std::string warning() const;
  // Notes the literal's text with the watch living now, if any.
  static void note(std::string_view text);

 private:
  WideLiteralWatch* outer_;
  std::string first_;
};

// The parse entry: positions a Parse error at the start of the token under the
// cursor (the last token at the end of input) when spans are given.
Result<Query> parse(std::span<const Token> tokens, std::optional<std::span<const Span>> spans,
                    std::vector<Box<Definition>> fragments = {}, const Adapter* dataset = nullptr);

// One whole query from the cursor: prelude, chain, trailing input, checks.
Result<Query> parse_query(ParserState& state);

// Query bodies.
Result<Query> parse_chain(ParserState& state);
Result<Query> parse_union(ParserState& state);

// Consumes `token` or fails with "expected {phrase}", leaving the cursor.
Result<void> expect(ParserState& state, const Token& token, std::string_view phrase);

// A letter ("_", ASCII or Unicode Alphabetic), then letters, ASCII digits,
// "_" or Unicode Alphabetic or Numeric characters.
bool is_identifier(std::string_view text);

// A path at the cursor: "^", the universal search "*//", a mark anchor, or a
// relative start; then its elements and projection.
Result<Branch> parse_path_entry(ParserState& state);

// One path element at the cursor (mark, step, group).
Result<PathElement> parse_element(ParserState& state);

// The name test after a navigation operator.
Result<NameTest> parse_name_test(ParserState& state, AxisKind axis);
Result<NameTest> compile_name_pattern(std::string_view text, bool quoted);

// A trait filter "<a && !b>" or "(:…)": none (cursor unchanged) when none
// parses here, else its normal form or the clause-limit error.
Result<std::optional<TraitClauses>> parse_trait_filter(ParserState& state);

// "::", ":::" and "::::" with their keys; none when no projection stands here.
Result<std::optional<Projection>> parse_projection(ParserState& state);
// The key after a projection sigil: a glued name that is not a connective word.
std::optional<std::string> read_key(ParserState& state);

// The scope after an arrow's "(": none for "::", else its elements.
Result<std::optional<std::vector<PathElement>>> parse_arrow_scope(ParserState& state);

// Lexes and parses a whole scope-path text such as "/books/*".
Result<std::vector<PathElement>> parse_scope_path(std::string_view text);

// The dotted connective words: or, and and not in several languages.
bool is_or_word(std::string_view text);
bool is_and_word(std::string_view text);
bool is_not_word(std::string_view text);
bool is_connective_word(std::string_view text);

}  // namespace parser

namespace query {

// True when the query lexes and parses (no definitions, no document) and its
// root pipeline ends in "@| table" or "@| pretty". Never fails.
bool closes_with_table(std::string_view text);

}  // namespace query

}  // namespace vesko
