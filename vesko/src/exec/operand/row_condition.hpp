#pragma once
// A step's condition read once per candidate with less machinery than the
// operand evaluator: the condition's tree is laid out once per run, and each
// candidate's cells (a row's column read by the name or regex of one child
// step, alone or heading a "??" chain: `( /(re):: ?? ::name ?? ::(re))`)
// are read once however often the condition names them. What the layout
// holds gives the same values as the evaluator gives: it calls the same
// comparisons, glob and JSON writers; the forms it does not hold are handed
// to the evaluator as they stand. A candidate for which a part yields more
// than one value, or a cell the fast read cannot decide, is decided by the
// evaluator whole (exec/operand/row_condition_eval.hpp).
//
// Only the conditions of the running query's own steps are laid out (noted
// when its frame is pushed, as the context-free operands are): a condition
// made during the run may take the address of one gone before.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::operand {

class RowCondition {
 public:
  // Parts a layout holds at most; a larger condition is not laid out.
  static constexpr std::size_t kMaxCells = 16;
  static constexpr std::size_t kMaxNodes = 512;
  // A cell's verdicts cover key symbols below this; a key past it (a
  // document of very many names) is tested each time it is met.
  static constexpr std::uint32_t kMaxKeyVerdicts = 1u << 16;
  static constexpr std::uint32_t kNoSymbol = 0xFFFFFFFFu;
  static constexpr std::uint32_t kUnasked = 0xFFFFFFFEu;

  // The layout of a condition that reads at least one cell; none otherwise.
  static std::shared_ptr<const RowCondition> lay_out(const Predicate& condition);
  // The same for an operand read per row, its values the root part's.
  static std::shared_ptr<const RowCondition> lay_out_value(const Operand& operand);

  enum class PredKind : std::uint8_t {
    And,      // `terms` in order, stopping at the first that fails
    Or,       // stopping at the first that holds
    Not,      // `a`
    Truthy,   // operand `a`
    Glob,     // operand `a` against `segments`: `want` when some value matches
    Compare,  // operands `a` `op` `b`, existential over both sides
    Choose,   // `(a ? b : c)` read as a condition: `b` where `a` holds, else `c`
    General,  // `source`, by the evaluator
  };
  struct Pred {
    PredKind kind = PredKind::General;
    CompareOp op = CompareOp::Eq;
    bool want = true;
    // Glob: the pattern `"\""*` over a JSON text (a value's kind told apart).
    bool quote_test = false;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    std::uint32_t first_term = 0;  // And, Or: into `terms_`
    std::uint32_t term_count = 0;
    const std::vector<PatternSegment>* segments = nullptr;
    const Predicate* source = nullptr;
    // Glob: the pattern's one literal, where it has no star (the text form
    // equals it). Compare: the right side's literal text, where it reads as
    // no number and the operator is `=` or `!=` (a text then equals it only
    // byte for byte, and no other scalar does).
    bool exact = false;
    std::string_view exact_text{};
  };

  enum class OpKind : std::uint8_t {
    Literal,      // `literal`
    Cell,         // cell slot `a`
    Parens,       // the condition `a` as a Bool
    Cond,         // test `a`, then `b`, else `c`
    Coalesce,     // `a ?? b`
    Interp,       // text and holes `first_part` .. + `part_count`
    Json,         // `(a | json)`
    Arith,        // `a` and `b` under the operator `c`, as the evaluator combines two sides
    General,      // `source`, by the evaluator as an operand
    SideGeneral,  // `source`, by the evaluator as a comparison's side
    TruthGeneral, // `source`, by the evaluator as a condition's operand
  };
  struct Op {
    OpKind kind = OpKind::General;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    std::uint32_t first_part = 0;
    std::uint32_t part_count = 0;
    const Value* literal = nullptr;
    const Operand* source = nullptr;
  };
  // An interpolated text's piece: a text, or the first value of an operand.
  struct Part {
    const std::string* text = nullptr;
    std::uint32_t hole = 0;
  };
  // A cell: the operand that reads it, the child step its read starts with
  // and that step's projection; `chained` when a "??" chain follows the
  // read, `arms` the properties of the candidate itself it then reads, in
  // order, when it reads nothing else (`::name ?? ::(re)`).
  struct Cell {
    const Operand* source = nullptr;
    // Null for a property of the candidate itself (`::name`), read as the
    // evaluator reads it.
    const Step* step = nullptr;
    const Projection* projection = nullptr;
    bool chained = false;
    // The projection reads a node's own value (`::`) or SQL's (`:::sql`),
    // which a JSON scalar member gives from its slot.
    bool own_value = false;
    bool sql = false;
    std::vector<const Projection*> arms;
    // A last arm after `arms` that is no property, which the evaluator reads
    // where they hold nothing.
    const Operand* tail = nullptr;
    // The tail is the SQL translation's empty text of a row of TEXT columns.
    bool blank_tail = false;
    // Per arm: a property read by the very regex the step tests names with.
    std::vector<bool> arm_by_step_regex;
    // Whether the step's name test passes a key symbol of one document (a
    // test by name text alone), by symbol: 0 not asked yet, 1 passes, 2
    // fails. For a property of the candidate, the symbol of its name there
    // (kNoSymbol: none, kUnasked: not looked up yet).
    mutable const void* keys_of = nullptr;
    mutable std::vector<std::uint8_t> key_verdicts;
    mutable std::uint32_t own_symbol = kUnasked;
    // The columns of one table the step's name test passes.
    mutable const void* columns_of = nullptr;
    mutable std::uint64_t columns_table = 0;
    mutable std::vector<std::size_t> columns;
  };

  std::span<const Pred> preds() const { return preds_; }
  std::span<const Op> ops() const { return ops_; }
  std::span<const Part> parts() const { return parts_; }
  std::span<const std::uint32_t> terms() const { return terms_; }
  std::span<const Cell> cells() const { return cells_; }
  std::uint32_t root() const { return root_; }
  // Whether every part is one the layout reads itself, none handed to the
  // evaluator and no regular expression searched: deciding the condition
  // for a row can then raise no diagnostic, so a road may leave rows
  // untested without changing whether the run is refused.
  bool quiet() const;

 private:
  friend struct RowConditionBuilder;
  std::vector<Pred> preds_;
  std::vector<Op> ops_;
  std::vector<Part> parts_;
  std::vector<std::uint32_t> terms_;
  std::vector<Cell> cells_;
  std::uint32_t root_ = 0;
};

// Notes every condition of the query's steps with the current run frame,
// which lays each out at its first use. Called when the frame for the
// query's run is pushed; the query outlives the frame.
void note_row_conditions(const Query& query);

// The layout of a noted condition, made at its first use; none for a
// condition not noted, one without a cell, or while the nodes read are
// gathered (as a subquery's origins), which the layout does not record; a
// gathering whose nodes are dropped (a pipe's walk, a choice's test) is no
// such gathering.
const RowCondition* row_condition(const Predicate& condition);

// Whether layouts, and the roads that read rows through them, are used on
// this thread (on unless a test turns them off to hold them to the
// evaluator's answers).
void use_row_conditions(bool on);
bool row_conditions_used();
// How many conditions were laid out on this thread so far.
std::uint64_t row_conditions_laid_out();

}  // namespace vesko::operand
