#include "exec/correlate/equality_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ast/chain.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/correlate/extreme_row.hpp"
#include "plan/pushdown.hpp"

namespace vesko::correlate {

using commands::bare_operand;

namespace {

// Brackets within brackets read as one condition, to the parser's own bound.
constexpr std::size_t kMaxBracketDepth = 64;

// The integer a float holds exactly, below 2^53 in magnitude (past it the
// engine compares an integer as the double it rounds to).
std::optional<Value> held_integer(double f) {
  if (!std::isfinite(f) || std::trunc(f) != f || std::fabs(f) >= 9007199254740992.0) return std::nullopt;
  return Value::of_int(static_cast<std::int64_t>(f));
}

const Predicate* where_condition(const BracketPredicate& bracket) {
  const auto* where = std::get_if<BracketPredicate::Where>(&bracket.form);
  return where != nullptr ? where->condition.get() : nullptr;
}

// A bracketed condition read as the condition it holds.
const Predicate& unwrapped(const Predicate& p) {
  const Predicate* at = &p;
  for (;;) {
    const auto* t = std::get_if<Predicate::Truthy>(&at->form);
    const auto* parens = t != nullptr ? std::get_if<Operand::Parens>(&t->operand->form) : nullptr;
    if (parens == nullptr) return *at;
    at = parens->condition.get();
  }
}

// A row's cell as the SQL translation reads it: the value of the one child
// a plain child step selects by its name or a regex.
struct CellRead {
  std::string_view name;
  const Regex* regex = nullptr;
};

std::optional<CellRead> cell_read(const Operand& operand);

// A bare property read, `::name` or `::(/re/)`.
bool property_read(const Operand& operand) {
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return false;
  const Branch& b = path->branch;
  return !b.expression_head && std::holds_alternative<PathStart::Relative>(b.start.form) && b.elements.empty() &&
         b.projection && b.projection->key &&
         (b.projection->kind == ProjectionKind::Property || b.projection->kind == ProjectionKind::PropertyMatch);
}

// The row's own `::::affinity`, which a row answers for all its columns.
bool row_affinity_read(const Operand& operand) {
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return false;
  const Branch& b = path->branch;
  return !b.expression_head && std::holds_alternative<PathStart::Relative>(b.start.form) && b.elements.empty() &&
         b.projection && b.projection->kind == ProjectionKind::AdapterMeta && b.projection->key &&
         *b.projection->key == "affinity";
}

// The translation's read of a column, `( /name:: ?? ::name ?? ::(/re/))`:
// the child read, else properties of its name, which a table row answers as
// it answers the child, and last the empty text of a row of TEXT columns.
std::optional<CellRead> fallback_cell_read(const Operand& operand) {
  const Operand* at = &operand;
  if (const auto* parens = std::get_if<Operand::Parens>(&at->form)) {
    const auto* t = std::get_if<Predicate::Truthy>(&parens->condition->form);
    if (t == nullptr) return std::nullopt;
    at = t->operand.get();
  }
  if (!std::holds_alternative<Operand::Coalesce>(at->form)) return std::nullopt;
  // The chain's operands in order, however it nests (a short, fixed chain).
  std::vector<const Operand*> chain;
  std::vector<const Operand*> pending{at};
  while (!pending.empty() && chain.size() < 8) {
    const Operand* o = pending.back();
    pending.pop_back();
    if (const auto* c = std::get_if<Operand::Coalesce>(&o->form)) {
      pending.push_back(c->right.get());
      pending.push_back(c->left.get());
    } else {
      chain.push_back(o);
    }
  }
  if (!pending.empty() || chain.size() < 2) return std::nullopt;
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (!property_read(*chain[i]) && !(i + 1 == chain.size() && i > 1 && blank_text_read(*chain[i])))
      return std::nullopt;
  if (std::holds_alternative<Operand::Parens>(chain.front()->form)) return std::nullopt;
  return cell_read(*chain.front());
}

std::optional<CellRead> cell_read(const Operand& operand) {
  if (auto fallback = fallback_cell_read(operand)) return fallback;
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return std::nullopt;
  const Branch& b = path->branch;
  // The cell's own value, or as SQL reads it (`:::sql`), which differs only
  // for a boolean or a container: no source offered a filter holds either.
  const bool own_value = b.projection && ((b.projection->kind == ProjectionKind::Property && !b.projection->key) ||
                                          (b.projection->kind == ProjectionKind::CoreMeta && b.projection->key &&
                                           *b.projection->key == "sql"));
  if (b.expression_head || !std::holds_alternative<PathStart::Relative>(b.start.form) || b.elements.size() != 1 ||
      !own_value) {
    return std::nullopt;
  }
  const auto* step = std::get_if<Step>(&b.elements.front().element);
  if (step == nullptr || step->axis.kind != AxisKind::Child || step->axis.reach != Reach::None ||
      !step->traits.empty() || !step->labels.empty() || !step->predicates.empty() || step->leaf) {
    return std::nullopt;
  }
  if (const auto* lit = std::get_if<NameTest::Literal>(&step->matcher.form)) return CellRead{lit->name, nullptr};
  if (const auto* rx = std::get_if<NameTest::RegexTest>(&step->matcher.form)) return CellRead{{}, &rx->regex};
  return std::nullopt;
}

bool same_cell(const CellRead& a, const Operand& operand) {
  const std::optional<CellRead> b = cell_read(operand);
  if (!b || (a.regex == nullptr) != (b->regex == nullptr)) return false;
  return a.regex != nullptr ? a.regex->pattern() == b->regex->pattern() : a.name == b->name;
}

// `cell == "text"`: a pattern of one text and no star.
const std::string* spelt(const Predicate& p, CellRead& cell) {
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (c == nullptr || c->op != CompareOp::Eq) return nullptr;
  const auto* pattern = std::get_if<Operand::Pattern>(&c->right->form);
  if (pattern == nullptr || pattern->segments.size() != 1 || pattern->segments.front().star) return nullptr;
  const std::optional<CellRead> read = cell_read(*c->left);
  if (!read) return nullptr;
  cell = *read;
  return &pattern->segments.front().text;
}

// `(cell | json) == "\""*`: the cell holds a text.
bool text_test(const Predicate& p, const CellRead& cell) {
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (c == nullptr || c->op != CompareOp::Eq) return false;
  const auto* pattern = std::get_if<Operand::Pattern>(&c->right->form);
  if (pattern == nullptr || pattern->segments.size() != 2 || pattern->segments[0].star ||
      pattern->segments[0].text != "\"" || !pattern->segments[1].star) {
    return false;
  }
  const auto* piped = std::get_if<Operand::Piped>(&c->left->form);
  if (piped == nullptr || piped->commands.size() != 1 || !same_cell(cell, *piped->base)) return false;
  const auto* named = std::get_if<Command::Named>(&piped->commands.front().stage);
  return named != nullptr && named->call.name == "json" && named->call.operands.empty();
}

// `cell OP literal` with the literal a number or a text.
const Value* compared_literal(const Predicate& p, const CellRead& cell, CompareOp op) {
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (c == nullptr || c->op != op || !same_cell(cell, *c->left)) return nullptr;
  const auto* lit = std::get_if<Operand::Literal>(&c->right->form);
  if (lit == nullptr || !(lit->value.is_int() || lit->value.is_float() || lit->value.is_text())) return nullptr;
  return &lit->value;
}

// The filter of `kind` on the cell, against the text.
OfferedFilter cell_filter(std::uint8_t kind, const CellRead& cell, std::string_view text, bool text_affinity = false) {
  OfferedFilter f;
  f.kind = kind;
  f.property = cell.name;
  f.name_test = cell.regex;
  f.text = Value::of_text(text);
  f.text_affinity = text_affinity;
  return f;
}

// Kind 7: `(cell == "t" || cell = n && !(text test))`, or `(cell == "t" &&
// text test)` for a text alone.
std::optional<OfferedFilter> text_or_number(const Predicate& p) {
  const Predicate& q = unwrapped(p);
  CellRead cell;
  const std::string* t = nullptr;
  const Value* n = nullptr;
  if (const auto* both = std::get_if<Predicate::And>(&q.form)) {
    t = spelt(*both->left, cell);
    if (t == nullptr || !text_test(*both->right, cell)) return std::nullopt;
  } else if (const auto* either = std::get_if<Predicate::Or>(&q.form)) {
    t = spelt(*either->left, cell);
    const auto* number = std::get_if<Predicate::And>(&unwrapped(*either->right).form);
    if (t == nullptr || number == nullptr) return std::nullopt;
    const auto* no_text = std::get_if<Predicate::Not>(&unwrapped(*number->right).form);
    n = compared_literal(*number->left, cell, CompareOp::Eq);
    if (n == nullptr || no_text == nullptr || !text_test(*no_text->operand, cell)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  OfferedFilter f = cell_filter(7, cell, *t);
  f.number = n;
  return f;
}

// Kinds 8 to 11: `(text test ? ("~${cell}" OP "~t") : NUMBERS)`, NUMBERS
// being `(cell OP n)`, `(cell != null)` (every number) or `false` (none).
std::optional<OfferedFilter> typed_order(const Predicate& p) {
  const auto* t = std::get_if<Predicate::Truthy>(&unwrapped(p).form);
  const auto* cond = t != nullptr ? std::get_if<Operand::Cond>(&t->operand->form) : nullptr;
  if (cond == nullptr) return std::nullopt;
  // The text arm, which names the cell and the operator.
  const auto* text_arm = std::get_if<Operand::Parens>(&cond->then->form);
  const auto* cmp = text_arm != nullptr ? std::get_if<Predicate::Compare>(&unwrapped(*text_arm->condition).form)
                                        : nullptr;
  if (cmp == nullptr || cmp->op < CompareOp::Lt || cmp->op > CompareOp::Ge) return std::nullopt;
  const auto* interp = std::get_if<Operand::Interp>(&cmp->left->form);
  const auto* bound = std::get_if<Operand::Literal>(&cmp->right->form);
  if (interp == nullptr || interp->parts.size() != 2 || bound == nullptr || !bound->value.is_text() ||
      !bound->value.text().starts_with('~')) {
    return std::nullopt;
  }
  const auto* prefix = std::get_if<InterpPart::Text>(&interp->parts[0].form);
  const auto* hole = std::get_if<InterpPart::Hole>(&interp->parts[1].form);
  if (prefix == nullptr || prefix->text != "~" || hole == nullptr) return std::nullopt;
  const std::optional<CellRead> cell = cell_read(*hole->value);
  if (!cell || !text_test(*cond->test, *cell)) return std::nullopt;
  OfferedFilter f = cell_filter(static_cast<std::uint8_t>(6 + static_cast<std::uint8_t>(cmp->op)), *cell,
                                bound->value.text().substr(1));
  const Operand& numbers = *cond->otherwise;
  if (const auto* lit = std::get_if<Operand::Literal>(&numbers.form)) {
    if (!lit->value.is_bool() || lit->value.bool_value()) return std::nullopt;
    return f;
  }
  const auto* parens = std::get_if<Operand::Parens>(&numbers.form);
  if (parens == nullptr) return std::nullopt;
  if (const Value* n = compared_literal(*parens->condition, *cell, cmp->op)) {
    f.number = n;
    return f;
  }
  const auto* set = std::get_if<Predicate::Compare>(&unwrapped(*parens->condition).form);
  const auto* null = set != nullptr ? std::get_if<Operand::Literal>(&set->right->form) : nullptr;
  if (set == nullptr || set->op != CompareOp::Ne || !same_cell(*cell, *set->left) || null == nullptr ||
      !null->value.is_null()) {
    return std::nullopt;
  }
  f.numbers = true;
  return f;
}

// `::name = 7.5`: a float that holds no integer, offered to a count as it
// is (no integer cell equals it; a source compares it with its numbers).
// The select road keeps to the equalities a keyed read can name.
std::optional<OfferedFilter> fraction_equality(const Predicate& predicate) {
  const std::optional<plan::PropertyComparison> c = plan::property_comparison(predicate);
  if (!c || c->op != CompareOp::Eq || !c->literal->is_float()) return std::nullopt;
  const double f = c->literal->float_value();
  if (!std::isfinite(f) || std::trunc(f) == f) return std::nullopt;
  return OfferedFilter{0, c->property, c->literal, std::nullopt};
}

bool affinity_read(const Operand& operand, const CellRead& cell);

// `cell::::affinity` for the cell, compared by "=" with the text "TEXT".
bool text_affinity_test(const Predicate& p, const CellRead& cell) {
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (c == nullptr || c->op != CompareOp::Eq) return false;
  const auto* lit = std::get_if<Operand::Literal>(&c->right->form);
  if (lit == nullptr || !lit->value.is_text() || lit->value.text() != "TEXT") return false;
  return affinity_read(*c->left, cell);
}

// `cell::::affinity` for the cell, matched by the regex of the numeric
// affinities (INTEGER, REAL, NUMERIC).
bool numeric_affinity_test(const Predicate& p, const CellRead& cell) {
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (c == nullptr || c->op != CompareOp::Match) return false;
  const auto* lit = std::get_if<Operand::Literal>(&bare_operand(*c->right).form);
  if (lit == nullptr || !lit->value.is_text() || lit->value.text() != "^(INTEGER|REAL|NUMERIC)$") return false;
  return affinity_read(*c->left, cell);
}

// `( /name::::affinity ?? ::::affinity)`: the cell's affinity, else its row's.
bool affinity_read(const Operand& operand, const CellRead& cell) {
  const Operand* left = &operand;
  if (const auto* parens = std::get_if<Operand::Parens>(&left->form)) {
    const auto* t = std::get_if<Predicate::Truthy>(&parens->condition->form);
    if (t == nullptr) return false;
    left = t->operand.get();
  }
  if (const auto* c = std::get_if<Operand::Coalesce>(&left->form)) {
    if (!row_affinity_read(*c->right)) return false;
    left = c->left.get();
  }
  const auto* path = std::get_if<Operand::Path>(&left->form);
  if (path == nullptr) return false;
  const Branch& b = path->branch;
  if (!b.projection || b.projection->kind != ProjectionKind::AdapterMeta || !b.projection->key ||
      *b.projection->key != "affinity" || b.elements.size() != 1) {
    return false;
  }
  const auto* step = std::get_if<Step>(&b.elements.front().element);
  if (step == nullptr || step->axis.kind != AxisKind::Child || step->axis.reach != Reach::None ||
      !step->predicates.empty()) {
    return false;
  }
  if (const auto* lit_name = std::get_if<NameTest::Literal>(&step->matcher.form))
    return cell.regex == nullptr && lit_name->name == cell.name;
  if (const auto* rx = std::get_if<NameTest::RegexTest>(&step->matcher.form))
    return cell.regex != nullptr && rx->regex.pattern() == cell.regex->pattern();
  return false;
}

// Kind 6 by affinity, `(cell == "7" && ((affinity) = "TEXT") || !(text
// test)))`: an integer literal's equality, a number written so, or a text
// so written in a TEXT column.
std::optional<OfferedFilter> integer_equality(const Predicate& p) {
  const auto* both = std::get_if<Predicate::And>(&unwrapped(p).form);
  if (both == nullptr) return std::nullopt;
  CellRead cell;
  const std::string* t = spelt(*both->left, cell);
  if (t == nullptr) return std::nullopt;
  const auto* either = std::get_if<Predicate::Or>(&unwrapped(*both->right).form);
  if (either == nullptr || !text_affinity_test(*either->left, cell)) return std::nullopt;
  const auto* no_text = std::get_if<Predicate::Not>(&unwrapped(*either->right).form);
  if (no_text == nullptr || !text_test(*no_text->operand, cell)) return std::nullopt;
  return cell_filter(6, cell, *t, true);
}

// `(cell == (/^(?:10|-3|…)\z/) && (guard))`, the guard that of
// integer_equality: IN over integer literals, the equality of each
// alternative with the guard (it distributes over them), appended to `out`.
bool integer_in(const Predicate& p, std::vector<OfferedFilter>& out) {
  const auto* both = std::get_if<Predicate::And>(&unwrapped(p).form);
  if (both == nullptr) return false;
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(*both->left).form);
  if (c == nullptr || c->op != CompareOp::Match) return false;
  const auto* re = std::get_if<Operand::Literal>(&bare_operand(*c->right).form);
  if (re == nullptr || !re->value.is_text()) return false;
  const std::optional<CellRead> cell = cell_read(*c->left);
  if (!cell) return false;
  const auto* either = std::get_if<Predicate::Or>(&unwrapped(*both->right).form);
  if (either == nullptr || !text_affinity_test(*either->left, *cell)) return false;
  const auto* no_text = std::get_if<Predicate::Not>(&unwrapped(*either->right).form);
  if (no_text == nullptr || !text_test(*no_text->operand, *cell)) return false;
  std::string_view alternatives = re->value.text();
  if (!alternatives.starts_with("^(?:") || !alternatives.ends_with(")\\z")) return false;
  alternatives = alternatives.substr(4, alternatives.size() - 7);
  const std::size_t head = out.size();
  while (true) {
    const std::size_t bar = alternatives.find('|');
    const std::string_view one = alternatives.substr(0, bar);
    const std::string_view digits = one.starts_with('-') ? one.substr(1) : one;
    // An integer as the translation writes one: no sign of zero, no leading zero.
    const bool written = !digits.empty() && digits.size() <= 18 && (digits == "0" ? one == "0" : digits.front() != '0') &&
                         std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!written || out.size() - head >= 64) {
      out.resize(head);
      return false;
    }
    out.push_back(cell_filter(6, *cell, one, true));
    if (bar == std::string_view::npos) break;
    alternatives.remove_prefix(bar + 1);
  }
  return true;
}

// Whether a number's text form may be the text (it starts as a number's,
// "inf", "nan" or a boolean's): only then does a text form's match hold
// other than for a text.
bool number_spelling(std::string_view t) {
  const std::string_view u = t.starts_with('-') ? t.substr(1) : t;
  return (!u.empty() && u.front() >= '0' && u.front() <= '9') || u == "inf" || u == "nan" || t == "true" ||
         t == "false";
}

// Kind 7 by affinity, a cell equal to a text literal that spells a number:
// `(TEXTS || ((numeric affinity && cell = "t") && !(text test)))`, TEXTS
// being `(cell == "t" && text test)`, or `cell == "t"` where no number is
// written so: the text byte for byte, and in a column of numeric affinity a
// number equal to the text's reading.
std::optional<OfferedFilter> text_equality_by_affinity(const Predicate& p) {
  const auto* either = std::get_if<Predicate::Or>(&unwrapped(p).form);
  if (either == nullptr) return std::nullopt;
  CellRead cell;
  const std::string* t = nullptr;
  if (const auto* texts = std::get_if<Predicate::And>(&unwrapped(*either->left).form)) {
    t = spelt(*texts->left, cell);
    if (t == nullptr || !text_test(*texts->right, cell)) return std::nullopt;
  } else {
    t = spelt(*either->left, cell);
    if (t == nullptr || number_spelling(*t)) return std::nullopt;
  }
  const auto* number = std::get_if<Predicate::And>(&unwrapped(*either->right).form);
  if (number == nullptr) return std::nullopt;
  const auto* no_text = std::get_if<Predicate::Not>(&unwrapped(*number->right).form);
  if (no_text == nullptr || !text_test(*no_text->operand, cell)) return std::nullopt;
  const auto* numeric = std::get_if<Predicate::And>(&unwrapped(*number->left).form);
  if (numeric == nullptr || !numeric_affinity_test(*numeric->left, cell)) return std::nullopt;
  const Value* same = compared_literal(*numeric->right, cell, CompareOp::Eq);
  if (same == nullptr || !same->is_text() || same->text() != *t) return std::nullopt;
  return cell_filter(7, cell, *t, true);
}

// The text arm of an order by affinity: `"~${cell}" OP "~t"`, its operator
// and the text t.
const Value* prefixed_order(const Predicate& p, const CellRead& cell, CompareOp& op) {
  const auto* cmp = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (cmp == nullptr || cmp->op < CompareOp::Lt || cmp->op > CompareOp::Ge) return nullptr;
  const auto* interp = std::get_if<Operand::Interp>(&cmp->left->form);
  const auto* bound = std::get_if<Operand::Literal>(&cmp->right->form);
  if (interp == nullptr || interp->parts.size() != 2 || bound == nullptr || !bound->value.is_text() ||
      !bound->value.text().starts_with('~')) {
    return nullptr;
  }
  const auto* prefix = std::get_if<InterpPart::Text>(&interp->parts[0].form);
  const auto* hole = std::get_if<InterpPart::Hole>(&interp->parts[1].form);
  if (prefix == nullptr || prefix->text != "~" || hole == nullptr || !same_cell(cell, *hole->value)) return nullptr;
  op = cmp->op;
  return &bound->value;
}

// Kinds 8 to 11 by affinity, a cell ordered against a number literal:
// `(text test ? TEXTS : (cell OP n))`, TEXTS being `(affinity = "TEXT" &&
// "~${cell}" OP "~t")` or `(affinity = "TEXT" ? "~${cell}" OP "~t" : true)`:
// a number by value, a text as text in a TEXT column, elsewhere above the
// number.
std::optional<OfferedFilter> number_order_by_affinity(const Predicate& p) {
  const auto* t = std::get_if<Predicate::Truthy>(&unwrapped(p).form);
  const auto* cond = t != nullptr ? std::get_if<Operand::Cond>(&t->operand->form) : nullptr;
  if (cond == nullptr) return std::nullopt;
  const auto* numbers = std::get_if<Operand::Parens>(&cond->otherwise->form);
  if (numbers == nullptr) return std::nullopt;
  const auto* by_value = std::get_if<Predicate::Compare>(&unwrapped(*numbers->condition).form);
  if (by_value == nullptr || by_value->op < CompareOp::Lt || by_value->op > CompareOp::Ge) return std::nullopt;
  const std::optional<CellRead> cell = cell_read(*by_value->left);
  if (!cell || !text_test(*cond->test, *cell)) return std::nullopt;
  const Value* n = compared_literal(*numbers->condition, *cell, by_value->op);
  if (n == nullptr || !(n->is_int() || n->is_float())) return std::nullopt;
  CompareOp op = by_value->op;
  const Value* text = nullptr;
  if (const auto* parens = std::get_if<Operand::Parens>(&cond->then->form)) {
    // Texts below the number: `(affinity && text order)`.
    const auto* both = std::get_if<Predicate::And>(&unwrapped(*parens->condition).form);
    if (both == nullptr || !text_affinity_test(*both->left, *cell)) return std::nullopt;
    text = prefixed_order(*both->right, *cell, op);
    if (op != CompareOp::Lt && op != CompareOp::Le) return std::nullopt;
  } else if (const auto* arms = std::get_if<Operand::Cond>(&cond->then->form)) {
    // Texts above the number: `(affinity ? text order : true)`.
    const auto* above = std::get_if<Operand::Literal>(&arms->otherwise->form);
    const auto* order = std::get_if<Operand::Parens>(&arms->then->form);
    if (above == nullptr || !above->value.is_bool() || !above->value.bool_value() || order == nullptr ||
        !text_affinity_test(*arms->test, *cell)) {
      return std::nullopt;
    }
    text = prefixed_order(*order->condition, *cell, op);
    if (op != CompareOp::Gt && op != CompareOp::Ge) return std::nullopt;
  }
  if (text == nullptr || op != by_value->op) return std::nullopt;
  OfferedFilter f = cell_filter(static_cast<std::uint8_t>(6 + static_cast<std::uint8_t>(op)), *cell,
                                text->text().substr(1), true);
  f.number = n;
  return f;
}

// An arm of a choice that holds a condition, `(...)`.
const Predicate* arm_condition(const Operand& arm) {
  const auto* parens = std::get_if<Operand::Parens>(&arm.form);
  return parens != nullptr ? parens->condition.get() : nullptr;
}

// `cell != null`.
bool set_test(const Predicate& p, const CellRead& cell) {
  const auto* set = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  const auto* null = set != nullptr ? std::get_if<Operand::Literal>(&set->right->form) : nullptr;
  return set != nullptr && set->op == CompareOp::Ne && same_cell(cell, *set->left) && null != nullptr &&
         null->value.is_null();
}

// Kinds 8 to 11 by affinity, a cell ordered against a text literal that
// spells a number: in a column of numeric affinity the literal reads as that
// number, every text standing above it; elsewhere texts by their bytes and
// every number below the text. For ">" and ">=": `(text test ? (numeric ||
// "~${cell}" OP "~t") : (cell != null && (numeric && cell OP "t")))`; for
// "<" and "<=": `(text test ? (!numeric && "~${cell}" OP "~t") : (cell !=
// null && (numeric ? cell OP "t" : true)))`.
std::optional<OfferedFilter> text_order_by_affinity(const Predicate& p) {
  const auto* t = std::get_if<Predicate::Truthy>(&unwrapped(p).form);
  const auto* cond = t != nullptr ? std::get_if<Operand::Cond>(&t->operand->form) : nullptr;
  if (cond == nullptr) return std::nullopt;
  const Predicate* texts = arm_condition(*cond->then);
  const Predicate* numbers = arm_condition(*cond->otherwise);
  if (texts == nullptr || numbers == nullptr) return std::nullopt;
  const auto* set_and = std::get_if<Predicate::And>(&unwrapped(*numbers).form);
  if (set_and == nullptr) return std::nullopt;
  const auto* set = std::get_if<Predicate::Compare>(&unwrapped(*set_and->left).form);
  if (set == nullptr) return std::nullopt;
  const std::optional<CellRead> cell = cell_read(*set->left);
  if (!cell || !set_test(*set_and->left, *cell) || !text_test(*cond->test, *cell)) return std::nullopt;
  CompareOp op = CompareOp::Eq;
  const Value* text = nullptr;
  const Predicate* by_number = nullptr;
  if (const auto* above = std::get_if<Predicate::Or>(&unwrapped(*texts).form)) {
    // Texts above the number.
    if (!numeric_affinity_test(*above->left, *cell)) return std::nullopt;
    text = prefixed_order(*above->right, *cell, op);
    if (text == nullptr || (op != CompareOp::Gt && op != CompareOp::Ge)) return std::nullopt;
    const auto* numeric = std::get_if<Predicate::And>(&unwrapped(*set_and->right).form);
    if (numeric == nullptr || !numeric_affinity_test(*numeric->left, *cell)) return std::nullopt;
    by_number = numeric->right.get();
  } else if (const auto* below = std::get_if<Predicate::And>(&unwrapped(*texts).form)) {
    // Texts below the number.
    const auto* not_numeric = std::get_if<Predicate::Not>(&unwrapped(*below->left).form);
    if (not_numeric == nullptr || !numeric_affinity_test(*not_numeric->operand, *cell)) return std::nullopt;
    text = prefixed_order(*below->right, *cell, op);
    if (text == nullptr || (op != CompareOp::Lt && op != CompareOp::Le)) return std::nullopt;
    const auto* choice = std::get_if<Predicate::Truthy>(&unwrapped(*set_and->right).form);
    const auto* arms = choice != nullptr ? std::get_if<Operand::Cond>(&choice->operand->form) : nullptr;
    if (arms == nullptr || !numeric_affinity_test(*arms->test, *cell)) return std::nullopt;
    const auto* every = std::get_if<Operand::Literal>(&arms->otherwise->form);
    if (every == nullptr || !every->value.is_bool() || !every->value.bool_value()) return std::nullopt;
    by_number = arm_condition(*arms->then);
  }
  if (text == nullptr || by_number == nullptr) return std::nullopt;
  // The number arm orders against the same literal, unprefixed.
  const Value* same = compared_literal(*by_number, *cell, op);
  if (same == nullptr || !same->is_text() || "~" + std::string(same->text()) != text->text()) return std::nullopt;
  OfferedFilter f = cell_filter(static_cast<std::uint8_t>(6 + static_cast<std::uint8_t>(op)), *cell,
                                text->text().substr(1), true);
  f.numbers = op == CompareOp::Lt || op == CompareOp::Le;
  return f;
}

}  // namespace

// `(::::affinity = "TEXT" ? (( /..::::columns == (/re/)) ? "" : refused) :
// null)`: the empty text where a row of TEXT columns holds no value in a
// column of its header, as sqlite3 imports an empty field; a refusal where
// the header lacks the column. No source that is offered a cell's filter
// answers a row's affinity.
bool blank_text_read(const Operand& operand) {
  const Operand* at = &operand;
  if (const auto* parens = std::get_if<Operand::Parens>(&at->form)) {
    const auto* t = std::get_if<Predicate::Truthy>(&parens->condition->form);
    if (t == nullptr) return false;
    at = t->operand.get();
  }
  const auto* cond = std::get_if<Operand::Cond>(&at->form);
  if (cond == nullptr) return false;
  const Operand* held = cond->then.get();
  if (const auto* parens = std::get_if<Operand::Parens>(&held->form)) {
    const auto* t = std::get_if<Predicate::Truthy>(&parens->condition->form);
    if (t == nullptr) return false;
    held = t->operand.get();
  }
  const auto* header = std::get_if<Operand::Cond>(&held->form);
  if (header == nullptr) return false;
  const auto* then = std::get_if<Operand::Literal>(&header->then->form);
  const auto* otherwise = std::get_if<Operand::Literal>(&cond->otherwise->form);
  if (then == nullptr || otherwise == nullptr || !then->value.is_text() || !then->value.text().empty() ||
      !otherwise->value.is_null() || !std::holds_alternative<Operand::Interp>(header->otherwise->form)) {
    return false;
  }
  const auto* c = std::get_if<Predicate::Compare>(&cond->test->form);
  if (c == nullptr || c->op != CompareOp::Eq) return false;
  const auto* lit = std::get_if<Operand::Literal>(&c->right->form);
  return lit != nullptr && lit->value.is_text() && lit->value.text() == "TEXT" && row_affinity_read(*c->left);
}

std::optional<OfferedFilter> sql_column_filter(const Predicate& predicate) {
  CellRead cell;
  if (const std::string* t = spelt(predicate, cell)) return cell_filter(6, cell, *t);
  if (auto f = integer_equality(predicate)) return f;
  if (auto f = number_order_by_affinity(predicate)) return f;
  if (auto f = text_equality_by_affinity(predicate)) return f;
  if (auto f = text_order_by_affinity(predicate)) return f;
  if (auto f = text_or_number(predicate)) return f;
  return typed_order(predicate);
}

std::optional<OfferedFilter> step_equality_filter(const Predicate& predicate) {
  const std::optional<plan::PropertyComparison> c = plan::property_comparison(predicate);
  if (!c || c->op != CompareOp::Eq) return std::nullopt;
  const Value& v = *c->literal;
  if (v.is_text() || v.is_int()) return OfferedFilter{0, c->property, &v, std::nullopt};
  if (v.is_float()) {
    if (auto i = held_integer(v.float_value())) return OfferedFilter{0, c->property, &v, std::move(i)};
  }
  return std::nullopt;
}

std::optional<OfferedFilter> number_order_filter(const Predicate& predicate) {
  // The planner's conjunct, narrowed to the orders against a number.
  const std::optional<plan::Conjunct> c = plan::pushdown_conjunct(predicate);
  if (!c || c->code < 2 || c->code > 5 || !(c->value->is_int() || c->value->is_float())) return std::nullopt;
  return OfferedFilter{c->code, c->property, c->value, std::nullopt};
}

std::optional<OfferedFilter> leading_equality(const Step& step) {
  if (step.predicates.empty()) return std::nullopt;
  const Predicate* condition = where_condition(step.predicates.front());
  if (condition == nullptr) return std::nullopt;
  std::optional<OfferedFilter> found;
  chain::each_left_term<Predicate::And>(*condition, [&](const Predicate& term) {
    found = step_equality_filter(term);
    // A cell's text form matched narrows the rows as an equality does.
    if (!found) {
      found = sql_column_filter(term);
      if (found && found->kind != 6) found.reset();
    }
    return !found;
  });
  return found;
}

namespace {

// `cell != null` (kind 13), and `!(cell != null)` (kind 12).
std::optional<OfferedFilter> null_test(const Predicate& p) {
  const Predicate& q = unwrapped(p);
  const auto* negated = std::get_if<Predicate::Not>(&q.form);
  const Predicate& test = negated != nullptr ? unwrapped(*negated->operand) : q;
  const auto* c = std::get_if<Predicate::Compare>(&test.form);
  if (c == nullptr) return std::nullopt;
  const std::optional<CellRead> cell = cell_read(*c->left);
  if (!cell || !set_test(test, *cell)) return std::nullopt;
  OfferedFilter f;
  f.kind = negated != nullptr ? 12 : 13;
  f.property = cell->name;
  f.name_test = cell->regex;
  return f;
}

// The LIKE pattern a regex the SQL translation writes for one stands for:
// `(?i)` or classes such as `[Nn]` for ASCII letters, `^` and `\z` where the
// pattern has no `%`, every other character escaped or itself. ASCII only;
// none for any other regex.
std::optional<std::string> like_pattern(std::string_view re) {
  const bool caseless = re.starts_with("(?i)");
  if (caseless) re.remove_prefix(4);
  const bool anchored_start = re.starts_with('^');
  if (anchored_start) re.remove_prefix(1);
  const bool anchored_end = re.ends_with("\\z");
  if (anchored_end) re.remove_suffix(2);
  std::string literal;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i < re.size(); ++i) {
    const char c = re[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c == '\\') {
      if (i + 1 == re.size() || letter(re[i + 1]) || (re[i + 1] >= '0' && re[i + 1] <= '9')) return std::nullopt;
      literal += re[++i];
    } else if (c == '[') {
      // `[Xx]`: the one ASCII letter in either case.
      if (i + 3 >= re.size() || re[i + 3] != ']' || !letter(re[i + 1]) || re[i + 1] < 'A' || re[i + 1] > 'Z' ||
          re[i + 2] != re[i + 1] - 'A' + 'a') {
        return std::nullopt;
      }
      literal += re[i + 2];
      i += 3;
    } else if (letter(c)) {
      // A letter outside a class is either case only under `(?i)`, which
      // the translation writes where no letter folds beyond ASCII.
      if (!caseless) return std::nullopt;
      const char l = static_cast<char>(c | 0x20);
      if (l == 'k' || l == 's') return std::nullopt;
      literal += c;
    } else if ((c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '%' || c == '-' || c == ',' || c == ':' ||
               c == ';' || c == '=' || c == '\'' || c == '"' || c == '@' || c == '!' || c == '<' || c == '>' ||
               c == '&' || c == '~' || c == '/' || c == '#') {
      literal += c;
    } else {
      return std::nullopt;
    }
  }
  if (re.empty() && anchored_start && !anchored_end && literal.empty()) return std::string("%");
  std::string out = anchored_start ? "" : "%";
  for (char c : literal) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  if (!anchored_end) out += '%';
  return out;
}

// `(text test ? cell : (cell | tesk) *= "!float" ? REAL : cell) == (/re/)`:
// a LIKE over the cell, which reads a text as it is and an integer as its
// decimal text (kind 15; a real, which reads as SQL writes it, is the
// source's to decline).
std::optional<OfferedFilter> like_match(const Predicate& p) {
  const auto* c = std::get_if<Predicate::Compare>(&unwrapped(p).form);
  if (c == nullptr || c->op != CompareOp::Match) return std::nullopt;
  const auto* re = std::get_if<Operand::Literal>(&bare_operand(*c->right).form);
  const auto* cond = std::get_if<Operand::Cond>(&c->left->form);
  if (re == nullptr || !re->value.is_text() || cond == nullptr) return std::nullopt;
  const std::optional<CellRead> cell = cell_read(*cond->then);
  if (!cell || !text_test(*cond->test, *cell)) return std::nullopt;
  const auto* number = std::get_if<Operand::Cond>(&cond->otherwise->form);
  if (number == nullptr || !same_cell(*cell, *number->otherwise)) return std::nullopt;
  const auto* floats = std::get_if<Predicate::Compare>(&unwrapped(*number->test).form);
  const auto* tag = floats != nullptr ? std::get_if<Operand::Literal>(&floats->right->form) : nullptr;
  const auto* tesk = floats != nullptr ? std::get_if<Operand::Piped>(&floats->left->form) : nullptr;
  if (floats == nullptr || floats->op != CompareOp::Contains || tag == nullptr || !tag->value.is_text() ||
      tag->value.text() != "!float" || tesk == nullptr || tesk->commands.size() != 1 ||
      !same_cell(*cell, *tesk->base)) {
    return std::nullopt;
  }
  const auto* named = std::get_if<Command::Named>(&tesk->commands.front().stage);
  if (named == nullptr || named->call.name != "tesk" || !named->call.operands.empty()) return std::nullopt;
  std::optional<std::string> like = like_pattern(re->value.text());
  if (!like) return std::nullopt;
  OfferedFilter f;
  f.kind = 15;
  f.property = cell->name;
  f.name_test = cell->regex;
  f.text = Value::of_text(*like);
  return f;
}

// One condition a source can apply, as written or inside brackets.
std::optional<OfferedFilter> offered_term(const Predicate& written) {
  const Predicate& term = unwrapped(written);
  auto f = step_equality_filter(term);
  if (!f) f = fraction_equality(term);
  if (!f) f = number_order_filter(term);
  // The SQL forms hold brackets and "&&" of their own.
  if (!f) f = sql_column_filter(written);
  if (!f) f = null_test(written);
  if (!f) f = like_match(written);
  return f;
}

bool offered_terms(const Predicate& condition, std::vector<OfferedFilter>& out, std::size_t depth);

// The SQL column comparisons and the property comparisons of a "||" chain,
// bracketed chains read as the chain they hold.
bool offered_disjuncts(const Predicate& chain_of, std::vector<OfferedFilter>& out, std::size_t depth) {
  return chain::each_left_term<Predicate::Or>(chain_of, [&](const Predicate& either) {
    std::optional<OfferedFilter> f = sql_column_filter(either);
    if (!f) f = null_test(either);
    if (!f) f = like_match(either);
    // The query's own comparisons of a property with a literal.
    if (!f) f = step_equality_filter(unwrapped(either));
    if (!f) f = number_order_filter(unwrapped(either));
    if (f) {
      out.push_back(std::move(*f));
      return true;
    }
    if (integer_in(either, out)) return true;
    const Predicate& inner = unwrapped(either);
    if (std::holds_alternative<Predicate::And>(inner.form)) {
      // `(a && b)` among the disjuncts: kind 16, then each of its terms,
      // which hold no group of their own.
      const std::size_t head = out.size();
      out.emplace_back();
      out[head].kind = 16;
      const bool all = depth < kMaxBracketDepth && offered_terms(inner, out, depth + 1) &&
                       std::none_of(out.begin() + static_cast<std::ptrdiff_t>(head) + 1, out.end(),
                                    [](const OfferedFilter& f) { return f.kind == 14 || f.kind == 16; }) &&
                       out.size() - head - 1 <= 64;
      if (!all) {
        out.resize(head);
        return false;
      }
      out[head].arity = static_cast<std::uint16_t>(out.size() - head - 1);
      return true;
    }
    return &inner != &either && std::holds_alternative<Predicate::Or>(inner.form) && depth < kMaxBracketDepth &&
           offered_disjuncts(inner, out, depth + 1);
  });
}

// `a || b || …` over such comparisons: kind 14, then each.
bool offered_either(const Predicate& written, std::vector<OfferedFilter>& out) {
  const Predicate& term = unwrapped(written);
  if (!std::holds_alternative<Predicate::Or>(term.form)) return false;
  const std::size_t head = out.size();
  out.emplace_back();
  out[head].kind = 14;
  const bool all = offered_disjuncts(term, out, 0);
  if (!all || out.size() - head - 1 > std::numeric_limits<std::uint16_t>::max()) {
    out.resize(head);
    return false;
  }
  out[head].arity = static_cast<std::uint16_t>(out.size() - head - 1);
  return true;
}

// The terms of a "&&" chain; a bracketed term that is no condition of its
// own is read as the chain it holds (brackets change nothing it selects).
bool offered_terms(const Predicate& condition, std::vector<OfferedFilter>& out, std::size_t depth) {
  return chain::each_left_term<Predicate::And>(condition, [&](const Predicate& written) {
    if (auto f = offered_term(written)) {
      out.push_back(std::move(*f));
      return true;
    }
    if (offered_either(written, out)) return true;
    // IN: some one of its equalities.
    const std::size_t head = out.size();
    out.emplace_back();
    if (integer_in(written, out)) {
      out[head].kind = 14;
      out[head].arity = static_cast<std::uint16_t>(out.size() - head - 1);
      return true;
    }
    out.resize(head);
    const Predicate& inner = unwrapped(written);
    return &inner != &written && depth < kMaxBracketDepth && offered_terms(inner, out, depth + 1);
  });
}

// A sort key over a row's column: `::name`, or the translation's
// `(cell | json) == "\""* ? … : (cell ?? false)`, which reads a number as
// itself and no value as false (the texts, its other arm, a source that
// offers the order holds none of).
bool order_key(const Operand& written, StepOrder& out) {
  const Operand& key = bare_operand(written);
  if (property_read(key)) {
    const Branch& b = std::get<Operand::Path>(key.form).branch;
    if (b.projection->kind != ProjectionKind::Property) return false;
    out.property = *b.projection->key;
    out.name_test = nullptr;
    return true;
  }
  const auto* cond = std::get_if<Operand::Cond>(&key.form);
  if (cond == nullptr) return false;
  const auto* either = std::get_if<Operand::Coalesce>(&bare_operand(*cond->otherwise).form);
  if (either == nullptr) return false;
  const std::optional<CellRead> cell = cell_read(*either->left);
  const auto* none = std::get_if<Operand::Literal>(&bare_operand(*either->right).form);
  if (!cell || none == nullptr || !none->value.is_bool() || none->value.bool_value() || !text_test(*cond->test, *cell))
    return false;
  out.property = cell->name;
  out.name_test = cell->regex;
  return true;
}

// The path's last step when it lists a source's rows as they stand: a
// child step of any name, with no traits, labels or reach.
const Step* listing_step(const Branch& path) {
  const auto* step = std::get_if<Step>(&path.elements.back().element);
  if (step == nullptr || step->axis.kind != AxisKind::Child || step->axis.reach != Reach::None ||
      !std::holds_alternative<NameTest::Any>(step->matcher.form) || !step->traits.empty() || !step->labels.empty() ||
      step->leaf) {
    return nullptr;
  }
  return step;
}

const Operand* sole_expression(const NamedCall& call) {
  if (call.operands.size() != 1) return nullptr;
  const auto* e = call.operands.front()->as<CommandArg::Expression>();
  return e != nullptr ? e->value.get() : nullptr;
}

}  // namespace

std::optional<OfferedOrder> offered_order(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.empty()) return std::nullopt;
  const Branch& path = query.branches.front();
  // `::v @| max` and `::v @| min` keep one value of the column; the stage
  // keeps the last of equal ones, so ties run against listing order.
  const auto* extreme = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  const bool extreme_read = path.projection && path.projection->kind == ProjectionKind::Property &&
                            path.projection->key && extreme != nullptr && extreme->call.operands.empty() &&
                            (extreme->call.name == "max" || extreme->call.name == "min");
  if ((path.projection && !extreme_read) || path.expression_head || path.elements.empty()) return std::nullopt;
  const Step* step = listing_step(path);
  if (step == nullptr) return std::nullopt;
  OfferedOrder out;
  out.step = step;
  if (extreme_read) {
    out.order.property = *path.projection->key;
    out.order.descending = extreme->call.name == "max";
    out.order.ties_descending = true;
    out.order.limit = 1;
    return out;
  }
  if (const std::optional<ExtremeLead> lead = extreme_lead(query)) {
    // MAX and MIN as the translation writes them over a column: the first
    // row in listing order to hold the extreme (NULLs skipped).
    const std::optional<CellRead> cell = cell_read(bare_operand(*lead->value));
    if (!cell) return std::nullopt;
    out.order.property = cell->name;
    out.order.name_test = cell->regex;
    out.order.descending = !lead->least;
    out.order.limit = 1;
    return out;
  }
  // `first(n)` or `[..n]` right after the path: the first rows in listing
  // order, an order over no column.
  if (const std::optional<std::uint64_t> limit = commands::stream_limit(query.pipeline.front())) {
    out.order.limit = *limit;
    return out;
  }
  const auto* first = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (first == nullptr) return std::nullopt;
  if (first->call.name == "top") {
    // The n greatest, equal keys in input order.
    if (first->call.operands.size() != 2) return std::nullopt;
    const auto* n = first->call.operands[0]->as<CommandArg::Literal>();
    const auto* key = first->call.operands[1]->as<CommandArg::Expression>();
    if (n == nullptr || !n->value.is_int() || n->value.int_value() < 0 || key == nullptr ||
        !order_key(*key->value, out.order)) {
      return std::nullopt;
    }
    out.order.descending = true;
    out.order.limit = static_cast<std::uint64_t>(n->value.int_value());
    return out;
  }
  if (first->call.name != "sort_by" || query.pipeline.size() < 2) return std::nullopt;
  const Operand* key = sole_expression(first->call);
  if (key == nullptr || !order_key(*key, out.order)) return std::nullopt;
  std::size_t next = 1;
  if (const auto* reverse = std::get_if<Command::Aggregate>(&query.pipeline[1].stage);
      reverse != nullptr && reverse->call.name == "sort_by") {
    if (!commands::reverses_stream(query.pipeline[1])) return std::nullopt;
    out.order.descending = true;
    out.order.ties_descending = true;
    next = 2;
  }
  if (next >= query.pipeline.size()) return std::nullopt;
  const std::optional<std::uint64_t> limit = commands::stream_limit(query.pipeline[next]);
  if (!limit) return std::nullopt;
  out.order.limit = *limit;
  return out;
}

namespace {

// How many stages an offered order takes at the pipeline's head: `first(n)`,
// `top(n; k)`, or `sort_by(k)` then a cut, `sort_by(-$ord)` between or not.
std::size_t ordered_stages(const Query& query) {
  if (commands::stream_limit(query.pipeline.front())) return 1;
  const auto* first = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (first == nullptr) return 0;
  if (first->call.name == "top") return 1;
  if (first->call.name != "sort_by") return 0;
  return query.pipeline.size() > 1 && commands::reverses_stream(query.pipeline[1]) ? 3 : 2;
}

}  // namespace

std::optional<OfferedReads> offered_reads(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1) return std::nullopt;
  const Branch& path = query.branches.front();
  if (path.expression_head || path.elements.empty()) return std::nullopt;
  const Step* step = listing_step(path);
  if (step == nullptr) return std::nullopt;
  OfferedReads out;
  out.step = step;
  if (path.projection) {
    // The stages after a property read see its values, not the nodes.
    if (path.projection->kind != ProjectionKind::Property || !path.projection->key) return std::nullopt;
    out.reads_of = StepRequest::Reads::Named;
    out.names.emplace_back(*path.projection->key);
    return out;
  }
  if (query.pipeline.empty()) {
    out.reads_of = StepRequest::Reads::Whole;
    return out;
  }
  const auto* count = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (count != nullptr && count->call.name == "count" && count->call.operands.empty()) {
    out.reads_of = StepRequest::Reads::Named;
    return out;
  }
  // An order offered at the pipeline's head, then `| ::x`: the rows kept
  // are read for the order's column and x alone.
  if (const std::optional<OfferedOrder> order = offered_order(query); order && order->order.name_test == nullptr) {
    const std::size_t n = ordered_stages(query);
    const Command* last = n != 0 && query.pipeline.size() == n + 1 ? &query.pipeline[n] : nullptr;
    // `| ::x` as a stage of its own navigates; in parentheses it is a value.
    const Projection* x = nullptr;
    if (const auto* hop = last != nullptr ? std::get_if<Command::Navigate>(&last->stage) : nullptr) {
      const Branch& b = hop->path;
      if (!b.expression_head && b.elements.empty() && std::holds_alternative<PathStart::Relative>(b.start.form) &&
          b.projection) {
        x = &*b.projection;
      }
    } else if (const auto* read = last != nullptr ? std::get_if<Command::Expr>(&last->stage) : nullptr) {
      x = operand::own_property(*read->value);
    }
    if (x != nullptr && x->kind == ProjectionKind::Property && x->key) {
      out.reads_of = StepRequest::Reads::Named;
      if (!order->order.property.empty()) out.names.emplace_back(order->order.property);
      out.names.emplace_back(*x->key);
      return out;
    }
  }
  return std::nullopt;
}

bool offered_conjunction(const Step& step, std::vector<OfferedFilter>& out) {
  for (const BracketPredicate& bracket : step.predicates) {
    const Predicate* condition = where_condition(bracket);
    if (condition == nullptr || !offered_terms(*condition, out, 0)) return false;
  }
  return true;
}

}  // namespace vesko::correlate
