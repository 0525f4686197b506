#pragma once
// The syntax tree of a query: plain owned records and tagged unions. A tree is
// built only by the parser, deep-copied wherever it is copied, and never
// changed after the parse.
//
// The module `ast/` holds the syntax tree of queries, definitions and fragments
// (here and `box.hpp`) and the operand names (`operand_name.hpp`). It may call
// `encoding/`, `pattern/` and `value/`.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ast/box.hpp"
#include "pattern/glob.hpp"
#include "pattern/regex.hpp"
#include "value/value.hpp"

namespace vesko {

// Value expressions, conditions and the operands of named commands have their
// own parsers and records; the records below hold them boxed.
struct Operand;
struct Predicate;
struct CommandArg;
// The property names and scope of the resolution forms "-->", "<--" and "=>".
struct ResolutionForm;

struct Query;
struct Group;

// ---- Trait filters and label selections --------------------------------

// Conjunctive normal form: a conjunction of clauses, each a disjunction of
// literals ("name" or "!name"). Empty: no filter.
using TraitClauses = std::vector<std::vector<std::string>>;

// ---- Name tests ---------------------------------------------------------

struct NameTest {
  struct Literal {
    std::string name;
  };
  struct GlobTest {
    Glob glob;
  };
  struct RegexTest {
    Regex regex;
  };
  struct Any {};
  struct Dot {};
  std::variant<Literal, GlobTest, RegexTest, Any, Dot> form;
};

// ---- Steps --------------------------------------------------------------

enum class AxisKind : std::uint8_t {
  Child = 0,              // "/"
  Descendant = 1,         // "//"
  Universal = 2,          // "*//"
  Parent = 3,             // "\"
  Ancestor = 4,           // "\\"
  NextSibling = 5,        // ">"
  PrevSibling = 6,        // "<"
  FollowingSiblings = 7,  // ">>"
  PrecedingSiblings = 8,  // "<<"
  EdgeOut = 9,            // "->"
  EdgeIn = 10,            // "<-"
  EdgeBoth = 11,          // "--"
  Resolve = 12,           // "-->"
  ReverseResolve = 13,    // "<--"
  ValueMatch = 14,        // "=>"
};

enum class Reach : std::uint8_t { None = 0, Nearest = 1 /* "?" */, Farthest = 2 /* "!" */ };

struct Axis {
  AxisKind kind = AxisKind::Child;
  Reach reach = Reach::None;
  Box<ResolutionForm> resolution;  // kinds 12 to 14 only
};

// One bracket after a step, a group or in a filter stage.
struct BracketPredicate {
  struct Index {
    std::int64_t value = 0;
  };
  struct Range {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
  };
  struct Where {
    Box<Predicate> condition;
  };
  std::variant<Index, Range, Where> form;
};

struct Step {
  Axis axis;
  NameTest matcher;
  TraitClauses labels;  // label selection of an edge step; matcher is Any then
  TraitClauses traits;
  std::vector<BracketPredicate> predicates;
  bool leaf = false;
};

// ---- Path elements ------------------------------------------------------

struct Mark {
  std::optional<std::string> name;
};

struct PatternPush {
  std::optional<std::string> name;
  std::variant<Box<Query>, Box<Operand>> body;
};

struct PathElement {
  std::variant<Mark, Step, Box<Group>, PatternPush> element;
};

struct Group {
  std::uint64_t min = 1;
  std::optional<std::uint64_t> max = 1;
  std::vector<std::vector<PathElement>> alts;
  std::vector<BracketPredicate> predicates;  // conditions only
  TraitClauses traits;
  Reach reach = Reach::None;
};

// ---- Branches -----------------------------------------------------------

// PropertyMatch, "::(/re/)", reads the first property whose name the
// pattern matches; its key is the pattern's text.
enum class ProjectionKind : std::uint8_t { Property = 0, CoreMeta = 1, AdapterMeta = 2, PropertyMatch = 3 };

struct Projection {
  ProjectionKind kind = ProjectionKind::Property;
  std::optional<std::string> key;
  std::optional<Regex> pattern;  // PropertyMatch
};

struct PathStart {
  struct Relative {};
  struct Root {};
  struct MarkByName {  // "$$.name"
    std::string name;
  };
  struct MarkByPosition {  // "$$.N"
    std::uint64_t position = 1;
  };
  struct LastMark {};  // "$$."
  struct AllMarks {};  // "((@))"
  struct AllMarksNamed {  // "((@name))"
    std::string name;
  };
  struct NodeIdExpr {  // "((!expr))"
    Box<Operand> expr;
  };
  std::variant<Relative, Root, MarkByName, MarkByPosition, LastMark, AllMarks, AllMarksNamed, NodeIdExpr> form;
};

struct Branch {
  std::optional<Projection> projection;
  PathStart start;
  std::vector<PathElement> elements;
  // An empty branch standing for "= expr": the value rides the pipeline.
  bool expression_head = false;
};

// ---- Pipeline stages ----------------------------------------------------

enum class CommandTag : std::uint8_t {
  Named = 0,
  Push = 1,
  PushBody = 2,
  Expr = 3,
  PushValue = 4,
  Aggregate = 5,
  AggregatePush = 6,
  AggregateRecord = 7,
  AggregateRecall = 8,
  Select = 9,
  Filter = 10,
  Recall = 11,
  RegisterAdd = 12,
  RecordPush = 13,
  Spread = 14,
  SpreadRecord = 15,
  Navigate = 16,
  Append = 17,
  AppendFields = 18,
  Map = 19,
  Repeat = 20,
};

// A register reference: "$.", "$.N", "$.name", "@.", "%.", "%%.".
struct RegisterRef {
  struct Whole {};
  struct Position {
    std::uint64_t position = 0;
  };
  struct Name {
    std::string name;
  };
  struct At {};
  struct View {};
  struct DoubleView {};
  std::variant<Whole, Position, Name, At, View, DoubleView> form;
};

struct RowItem {
  std::optional<std::string> name;
  Box<Operand> value;
};

struct Command;

struct NamedCall {
  std::string name;
  std::vector<Box<CommandArg>> operands;
};

struct Command {
  struct Named {
    NamedCall call;
  };
  struct Push {
    std::optional<std::string> name;
  };
  struct PushBody {
    std::optional<std::string> name;
    Box<Query> body;
  };
  struct Expr {
    Box<Operand> value;
  };
  struct PushValue {
    std::optional<std::string> name;
    Box<Operand> value;
  };
  struct Aggregate {
    NamedCall call;
  };
  struct AggregatePush {
    std::optional<std::string> name;
    Box<Operand> value;
  };
  struct AggregateRecord {
    bool double_form = false;
    NamedCall record;
  };
  struct AggregateRecall {
    RegisterRef reg;
  };
  struct Select {
    BracketPredicate position;
  };
  struct Filter {
    Box<Predicate> condition;
  };
  struct Recall {
    RegisterRef reg;
  };
  struct RegisterAdd {
    NamedCall record;
  };
  struct RecordPush {
    bool double_form = false;
    std::optional<std::string> name;
    NamedCall record;
  };
  struct Spread {
    bool optional = false;
  };
  struct SpreadRecord {};
  struct Navigate {
    Branch path;
  };
  struct Append {
    bool overwrite = false;
    Box<Command> stage;
  };
  struct AppendFields {
    bool overwrite = false;
    std::vector<RowItem> items;
  };
  struct Map {
    Box<Command> stage;
  };
  struct Repeat {
    std::uint64_t min = 0;
    Box<Command> stage;
    std::optional<std::uint64_t> max;
  };
  // The variant index is the tag.
  std::variant<Named, Push, PushBody, Expr, PushValue, Aggregate, AggregatePush, AggregateRecord, AggregateRecall,
               Select, Filter, Recall, RegisterAdd, RecordPush, Spread, SpreadRecord, Navigate, Append, AppendFields,
               Map, Repeat>
      stage;

  CommandTag tag() const { return static_cast<CommandTag>(stage.index()); }
};

// One operand or option of a named command. The first five forms carry the
// tag numbers 35 to 39; a pairwise field is tagged by its keys operand's kind.
struct CommandArg {
  struct Literal {  // 35
    Value value;
  };
  struct Expression {  // 36
    Box<Operand> value;
  };
  struct RangeArg {  // 37
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
  };
  struct Setting {  // 38: made by the parser only (the delimiter of csv)
    std::string name;
    Value value;
  };
  struct Option {  // 39: one token of the option segment, dashes kept
    Box<Operand> value;  // empty when the option has no "=value"
    std::string name;
  };
  struct PairwiseField {  // "@(a; b) = @(1; 2)"
    Box<Operand> keys;
    Box<Operand> values;
  };
  std::variant<Literal, Expression, RangeArg, Setting, Option, PairwiseField> form;

  template <class T>
  const T* as() const { return std::get_if<T>(&form); }
};

// ---- Resolution forms ----------------------------------------------------

// The arguments of "-->", "<--" and "=>" (axes 12, 13 and 14).
struct ResolutionForm {
  // "::a-->label", "-->label".
  struct Resolve {
    std::optional<std::string> property;
    std::optional<std::string> label;
  };
  // "<--label(scope::property)".
  struct Reverse {
    struct NoProperty {};
    struct AllProperties {};  // "::*"
    std::optional<std::string> label;
    std::optional<std::vector<PathElement>> scope;
    std::variant<NoProperty, AllProperties, std::string> property;
  };
  // "::a=>(scope::b)".
  struct ValueMatch {
    std::string own_property;
    std::optional<std::vector<PathElement>> scope;
    std::string compared_property;
  };
  std::variant<Resolve, Reverse, ValueMatch> form;
};

// ---- Value expressions and conditions --------------------------------------

enum class ArithOp : std::uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, IDiv = 4, Mod = 5, MatMul = 6 };

// The operator of a comparison; the codes are read by the evaluator.
enum class CompareOp : std::uint8_t {
  Eq = 0,        // "="; with a pattern on the right: the pattern matches ("==")
  Ne = 1,        // "!="; with a pattern on the right: it does not match ("!==")
  Lt = 2,        // "<"
  Le = 3,        // "<="
  Gt = 4,        // ">"
  Ge = 5,        // ">="
  Match = 6,     // "==": regular-expression search
  NotMatch = 7,  // "!=="
  Contains = 8,  // "*="
};

// One segment of a glob pattern: a literal text, or the star.
struct PatternSegment {
  bool star = false;
  std::string text;
};

struct InterpPart {
  struct Text {
    std::string text;
  };
  struct Hole {  // "${x}"
    Box<Operand> value;
  };
  struct Strict {  // "${x:?message}"
    Box<Operand> value;
    std::optional<std::string> message;
  };
  struct Default {  // "${x:-y}"
    Box<Operand> value;
    Box<Operand> fallback;
  };
  std::variant<Text, Hole, Strict, Default> form;
};

struct MatchArm {
  Box<Operand> key;  // a text literal holding the pattern when `regex` is set
  bool regex = false;
  Box<Operand> result;
};

// One part inside the brackets of an index read: "[2..4]", "[2]", "["age"]".
struct IndexPart {
  struct Range {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
  };
  struct Position {
    std::int64_t value = 0;
  };
  struct Column {
    std::string name;
  };
  std::variant<Range, Position, Column> form;
};

struct TableRow {
  struct ListRow {
    std::vector<Box<Operand>> items;
  };
  struct RecordRow {
    std::vector<RowItem> items;
  };
  std::variant<ListRow, RecordRow> form;
};

enum class OperandKind : std::uint8_t {
  Pattern, Path, Literal, Arith, Neg, Parens, Recall, Topic, Field, ValueMeta, PeerReg,
  Captures, List, Table, RecordArray, Range, Index, Ordinal, Param, Capture, Outer, Edge,
  Capsae, Seed, Piped, Now, Cond, Coalesce, Edges, Interp, Match, Context,
};

// A value expression: 32 kinds in a fixed order (the variant index is the
// kind). Every sub-operand is owned. Destruction dismantles nested operands
// and conditions with a work list, and a copy walks an operator chain's left
// spine with a loop, so long operator chains cannot exhaust the call stack.
struct Operand {
  struct Pattern {
    std::vector<PatternSegment> segments;
  };
  struct Path {
    Branch branch;
  };
  struct Literal {
    Value value;
  };
  struct Arith {
    Box<Operand> left;
    Box<Operand> right;
    ArithOp op = ArithOp::Add;
  };
  struct Neg {
    Box<Operand> operand;
  };
  struct Parens {
    Box<Predicate> condition;
  };
  struct Recall {
    RegisterRef reg;
  };
  struct Topic {};
  struct Field {
    std::string name;
    Box<Operand> base;
  };
  struct ValueMeta {
    std::string key;
    Box<Operand> base;
  };
  struct PeerReg {
    RegisterRef reg;
    Box<Operand> base;
  };
  struct Captures {};
  struct List {
    std::vector<Box<Operand>> items;
  };
  struct Table {
    std::vector<TableRow> rows;
    std::optional<std::vector<std::string>> header;
  };
  struct RecordArray {
    std::vector<std::string> header;
    std::vector<std::vector<RowItem>> records;
  };
  struct Range {
    Box<Operand> start;
    Box<Operand> end;
    Box<Operand> step;  // empty: no step
  };
  struct Index {
    IndexPart first;
    std::optional<IndexPart> second;
    Box<Operand> base;
  };
  struct Ordinal {};
  struct Param {
    std::string name;
  };
  struct Capture {
    std::uint64_t group = 1;
  };
  struct Outer {
    Box<Operand> operand;  // always a path
  };
  struct Edge {
    std::optional<Projection> projection;
  };
  struct Capsae {
    std::optional<Projection> projection;
  };
  struct Seed {};
  struct Piped {
    std::vector<Command> commands;
    Box<Operand> base;
  };
  struct Now {};
  struct Cond {
    Box<Predicate> test;
    Box<Operand> then;
    Box<Operand> otherwise;
  };
  struct Coalesce {
    Box<Operand> left;
    Box<Operand> right;
  };
  struct Edges {
    std::optional<Projection> projection;
  };
  struct Interp {
    std::vector<InterpPart> parts;
  };
  struct Match {
    std::vector<MatchArm> arms;
    Box<Operand> subject;
    Box<Operand> otherwise;
  };
  struct Context {
    std::optional<std::uint64_t> index;
    std::optional<Projection> projection;
    std::vector<PathElement> elements;
  };

  using Form = std::variant<Pattern, Path, Literal, Arith, Neg, Parens, Recall, Topic, Field, ValueMeta, PeerReg,
                            Captures, List, Table, RecordArray, Range, Index, Ordinal, Param, Capture, Outer, Edge,
                            Capsae, Seed, Piped, Now, Cond, Coalesce, Edges, Interp, Match, Context>;
  Form form;

  Operand() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Operand> && std::is_constructible_v<Form, T &&>)
  Operand(T&& alt) : form(std::forward<T>(alt)) {}  // NOLINT: implicit on purpose
  // Copies a chain (operators, "??", indexes, fields) down its spine with a loop.
  Operand(const Operand& other);
  Operand(Operand&&) noexcept = default;
  Operand& operator=(const Operand&) = default;
  Operand& operator=(Operand&&) noexcept = default;
  ~Operand();

  OperandKind kind() const { return static_cast<OperandKind>(form.index()); }
};

static_assert(std::variant_size_v<Operand::Form> == 32);

// A condition: or, and, not, a comparison, or a truthy operand.
struct Predicate {
  struct Or {
    Box<Predicate> left;
    Box<Predicate> right;
  };
  struct And {
    Box<Predicate> left;
    Box<Predicate> right;
  };
  struct Not {
    Box<Predicate> operand;
  };
  struct Compare {
    Box<Operand> left;
    Box<Operand> right;
    CompareOp op = CompareOp::Eq;
  };
  struct Truthy {
    Box<Operand> operand;
  };
  using Form = std::variant<Or, And, Not, Compare, Truthy>;
  Form form;

  Predicate() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Predicate> && std::is_constructible_v<Form, T &&>)
  Predicate(T&& alt) : form(std::forward<T>(alt)) {}  // NOLINT: implicit on purpose
  // Copies a left-leaning "&&" or "||" chain down its spine with a loop.
  Predicate(const Predicate& other);
  Predicate(Predicate&&) noexcept = default;
  Predicate& operator=(const Predicate&) = default;
  Predicate& operator=(Predicate&&) noexcept = default;
  ~Predicate();
};

// ---- Queries ------------------------------------------------------------

// The root of a parsed query, and the record of each joined expression.
struct Query {
  std::vector<Query> joins;
  std::vector<Branch> branches;
  std::vector<Command> pipeline;
  std::uint64_t stages_before_join = 0;
  bool outer = false;
};

// A compact, unambiguous text of a tree for tests and diagnostics.
std::string debug_tree(const Query& query);
std::string debug_tree(const Branch& branch);
std::string debug_tree(const PathElement& element);
std::string debug_tree(const TraitClauses& clauses);
std::string debug_tree(const Operand& operand);
std::string debug_tree(const Predicate& predicate);
std::string debug_tree(const BracketPredicate& bracket);
// One stage: its variant and what it holds, e.g. Named"sort"(lit"ru-RU", lit"atergo").
std::string debug_command(const Command& command);

namespace detail {
// The debug text of a register reference ("$.", "$.2", "$.\"n\"", "@.", "%.", "%%."), shared by the tree and stage prints.
void write_register_debug(std::string& out, const RegisterRef& reg);
}  // namespace detail

}  // namespace vesko
