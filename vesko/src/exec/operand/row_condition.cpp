#include "exec/operand/row_condition.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "ast/chain.hpp"
#include "exec/compare/compare.hpp"
#include "exec/correlate/equality_filter.hpp"
#include "exec/operand/arith_operands.hpp"
#include "exec/run/run.hpp"
#include "reflect/analyses.hpp"

namespace vesko::operand {

namespace {

// Brackets within brackets and choices within choices, to the parser's bound.
constexpr std::size_t kMaxDepth = 64;

// The child step of a relative path read by one child step and a
// projection (`/(re)::`, `/name::`, `/(re)::::affinity`); null otherwise.
const Step* cell_step(const Operand& operand) {
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return nullptr;
  const Branch& b = path->branch;
  if (b.expression_head || !std::holds_alternative<PathStart::Relative>(b.start.form) || b.elements.size() != 1 ||
      !b.projection) {
    return nullptr;
  }
  const auto* step = std::get_if<Step>(&b.elements.front().element);
  if (step == nullptr || step->axis.kind != AxisKind::Child || step->axis.reach != Reach::None ||
      !step->traits.empty() || !step->labels.empty() || !step->predicates.empty() || step->leaf) {
    return nullptr;
  }
  return step;
}

// A property of the candidate itself, `::name`: a relative path of no
// step, projected by a name.
bool candidate_property(const Operand& operand) {
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return false;
  const Branch& b = path->branch;
  return !b.expression_head && std::holds_alternative<PathStart::Relative>(b.start.form) && b.elements.empty() &&
         b.projection && b.projection->kind == ProjectionKind::Property && b.projection->key;
}

bool reads_own_value(const Projection& p) {
  return (p.kind == ProjectionKind::Property && !p.key) || steps::is_sql_reading(p);
}

}  // namespace

struct RowConditionBuilder {
  RowCondition out;
  // A cell read written twice is one slot: its operands print alike.
  std::unordered_map<std::string, std::uint32_t> slots;
  bool overflow = false;

  std::uint32_t add(RowCondition::Pred p) {
    out.preds_.push_back(p);
    return static_cast<std::uint32_t>(out.preds_.size() - 1);
  }
  std::uint32_t add(RowCondition::Op o) {
    out.ops_.push_back(o);
    return static_cast<std::uint32_t>(out.ops_.size() - 1);
  }
  bool full() {
    if (out.preds_.size() + out.ops_.size() > RowCondition::kMaxNodes) overflow = true;
    return overflow;
  }

  // A cell read; `::name` alone only as a comparison's side (or a
  // condition's operand), where the evaluator reads it as a node's property.
  std::optional<std::uint32_t> cell(const Operand& operand, bool side) {
    const Operand* head = &operand;
    bool chained = false;
    if (const auto* c = std::get_if<Operand::Coalesce>(&operand.form)) {
      head = c->left.get();
      chained = true;
    }
    const Step* step = cell_step(*head);
    if (step == nullptr) {
      // `::name` alone is read as the evaluator reads it, once a candidate.
      if (chained || !side || !candidate_property(operand)) return std::nullopt;
      std::string key = debug_tree(operand);
      if (const auto hit = slots.find(key); hit != slots.end()) return hit->second;
      if (out.cells_.size() >= RowCondition::kMaxCells) return std::nullopt;
      RowCondition::Cell read;
      read.source = &operand;
      read.projection = &*std::get<Operand::Path>(operand.form).branch.projection;
      out.cells_.push_back(std::move(read));
      const auto slot = static_cast<std::uint32_t>(out.cells_.size() - 1);
      slots.emplace(std::move(key), slot);
      return slot;
    }
    std::string key = debug_tree(operand);
    if (const auto hit = slots.find(key); hit != slots.end()) return hit->second;
    if (out.cells_.size() >= RowCondition::kMaxCells) return std::nullopt;
    const auto& path = std::get<Operand::Path>(head->form);
    RowCondition::Cell read;
    read.source = &operand;
    read.step = step;
    read.projection = &*path.branch.projection;
    read.chained = chained;
    read.own_value = reads_own_value(*read.projection);
    read.sql = steps::is_sql_reading(*read.projection);
    // The chain's later arms, when each is a property of the candidate.
    for (const Operand* rest = chained ? std::get<Operand::Coalesce>(operand.form).right.get() : nullptr;
         rest != nullptr;) {
      const Operand* arm = rest;
      rest = nullptr;
      if (const auto* link = std::get_if<Operand::Coalesce>(&arm->form)) {
        arm = link->left.get();
        rest = link->right.get();
      }
      const auto* own = std::get_if<Operand::Path>(&arm->form);
      if (own == nullptr || own->branch.expression_head || !own->branch.elements.empty() ||
          !std::holds_alternative<PathStart::Relative>(own->branch.start.form) || !own->branch.projection) {
        // A last arm of another kind is read by the evaluator where the
        // properties before it hold nothing.
        if (rest == nullptr && !read.arms.empty()) {
          read.tail = arm;
          read.blank_tail = correlate::blank_text_read(*arm);
        } else {
          read.arms.clear();
        }
        break;
      }
      read.arms.push_back(&*own->branch.projection);
      const Projection& arm_read = *own->branch.projection;
      const auto* head_regex = std::get_if<NameTest::RegexTest>(&step->matcher.form);
      read.arm_by_step_regex.push_back(head_regex != nullptr && arm_read.kind == ProjectionKind::PropertyMatch &&
                                       arm_read.pattern && arm_read.pattern->pattern() == head_regex->regex.pattern());
    }
    if (read.arms.empty()) read.arm_by_step_regex.clear();
    out.cells_.push_back(std::move(read));
    const auto slot = static_cast<std::uint32_t>(out.cells_.size() - 1);
    slots.emplace(std::move(key), slot);
    return slot;
  }

  // An operand read as the evaluator reads it (`side`: as a comparison's
  // side, which reads a few forms in place of the same values).
  std::uint32_t operand(const Operand& o, bool side, std::size_t depth) {
    using K = RowCondition::OpKind;
    const K general = side ? K::SideGeneral : K::General;
    if (full() || depth > kMaxDepth) return add(RowCondition::Op{general, 0, 0, 0, 0, 0, nullptr, &o});
    if (const auto* lit = std::get_if<Operand::Literal>(&o.form)) {
      return add(RowCondition::Op{K::Literal, 0, 0, 0, 0, 0, &lit->value, &o});
    }
    if (const auto slot = cell(o, side)) return add(RowCondition::Op{K::Cell, *slot, 0, 0, 0, 0, nullptr, &o});
    if (const auto* parens = std::get_if<Operand::Parens>(&o.form)) {
      const std::uint32_t p = pred(*parens->condition, depth + 1);
      return add(RowCondition::Op{K::Parens, p, 0, 0, 0, 0, nullptr, &o});
    }
    if (const auto* cond = std::get_if<Operand::Cond>(&o.form)) {
      const std::uint32_t test = pred(*cond->test, depth + 1);
      const std::uint32_t then = operand(*cond->then, false, depth + 1);
      const std::uint32_t otherwise = operand(*cond->otherwise, false, depth + 1);
      return add(RowCondition::Op{K::Cond, test, then, otherwise, 0, 0, nullptr, &o});
    }
    if (const auto* c = std::get_if<Operand::Coalesce>(&o.form)) {
      const std::uint32_t left = operand(*c->left, false, depth + 1);
      const std::uint32_t right = operand(*c->right, false, depth + 1);
      return add(RowCondition::Op{K::Coalesce, left, right, 0, 0, 0, nullptr, &o});
    }
    if (const auto* interp = std::get_if<Operand::Interp>(&o.form)) {
      bool plain = true;
      for (const InterpPart& part : interp->parts) {
        plain = plain && (std::holds_alternative<InterpPart::Text>(part.form) ||
                          std::holds_alternative<InterpPart::Hole>(part.form));
      }
      if (plain) {
        std::vector<RowCondition::Part> parts;
        for (const InterpPart& part : interp->parts) {
          if (const auto* t = std::get_if<InterpPart::Text>(&part.form)) {
            parts.push_back(RowCondition::Part{&t->text, 0});
          } else {
            parts.push_back(RowCondition::Part{nullptr, operand(*std::get<InterpPart::Hole>(part.form).value, false,
                                                                 depth + 1)});
          }
        }
        const auto first = static_cast<std::uint32_t>(out.parts_.size());
        out.parts_.insert(out.parts_.end(), parts.begin(), parts.end());
        return add(RowCondition::Op{K::Interp, 0, 0, 0, first, static_cast<std::uint32_t>(parts.size()), nullptr, &o});
      }
    }
    if (const auto* arith = std::get_if<Operand::Arith>(&o.form);
        arith != nullptr && !std::holds_alternative<Operand::Arith>(arith->left->form)) {
      // One operator over a cell (the translation's `x * 1`): each side read
      // as the evaluator reads an operator's side. Without a cell of its own
      // it is the evaluator's, which keeps a context-free sum once a run.
      // (Another arithmetic is not walked into: a long formula would only
      // spend the layout's bound.)
      std::optional<std::uint32_t> left_cell = cell(*arith->left, true);
      std::optional<std::uint32_t> right_cell = left_cell ? std::nullopt : cell(*arith->right, true);
      if (!left_cell && !right_cell) return add(RowCondition::Op{general, 0, 0, 0, 0, 0, nullptr, &o});
      const std::uint32_t left = left_cell ? add(RowCondition::Op{K::Cell, *left_cell, 0, 0, 0, 0, nullptr, &*arith->left})
                                           : operand(*arith->left, true, depth + 1);
      const std::uint32_t right = right_cell
                                      ? add(RowCondition::Op{K::Cell, *right_cell, 0, 0, 0, 0, nullptr, &*arith->right})
                                      : operand(*arith->right, true, depth + 1);
      return add(RowCondition::Op{K::Arith, left, right, static_cast<std::uint32_t>(arith->op), 0, 0, nullptr, &o});
    }
    if (const auto* piped = std::get_if<Operand::Piped>(&o.form); piped != nullptr && piped->commands.size() == 1) {
      // "(x | json)" over a value or a projected path: each value written
      // as JSON (the evaluator's own shortcut for this pipe).
      const auto* named = std::get_if<Command::Named>(&piped->commands.front().stage);
      const Operand& base = *piped->base;
      const auto* path = std::get_if<Operand::Path>(&base.form);
      const bool seeds = std::holds_alternative<Operand::Seed>(base.form) ||
                         std::holds_alternative<Operand::Topic>(base.form);
      if (named != nullptr && named->call.name == "json" && named->call.operands.empty() && !seeds &&
          (path == nullptr || path->branch.projection)) {
        const std::uint32_t of = operand(base, false, depth + 1);
        return add(RowCondition::Op{K::Json, of, 0, 0, 0, 0, nullptr, &o});
      }
    }
    return add(RowCondition::Op{general, 0, 0, 0, 0, 0, nullptr, &o});
  }

  // An operand read as a condition: a bracketed condition is that
  // condition (its Bool is truthy when it holds), a choice the condition of
  // the arm it takes; any other operand by its value's truth, read as a
  // comparison's side (`side`) or, in a choice's arm, as an operand.
  std::uint32_t truthy(const Operand& o, const Predicate* source, bool side, std::size_t depth) {
    using K = RowCondition::PredKind;
    if (!full() && depth <= kMaxDepth) {
      if (const auto* parens = std::get_if<Operand::Parens>(&o.form)) return pred(*parens->condition, depth + 1);
      if (const auto* cond = std::get_if<Operand::Cond>(&o.form)) {
        RowCondition::Pred choose{K::Choose};
        choose.a = pred(*cond->test, depth + 1);
        choose.b = truthy(*cond->then, nullptr, false, depth + 1);
        choose.c = truthy(*cond->otherwise, nullptr, false, depth + 1);
        choose.source = source;
        return add(choose);
      }
    }
    RowCondition::Pred read{K::Truthy};
    read.a = operand(o, side, depth);
    // An operand that may end on nodes is read as a condition reads it: a
    // node there is true, where as a value it would be its content.
    using Op = RowCondition::OpKind;
    if (const Op k = out.ops_[read.a].kind; k == Op::General || k == Op::SideGeneral || k == Op::Coalesce) {
      read.a = add(RowCondition::Op{Op::TruthGeneral, 0, 0, 0, 0, 0, nullptr, &o});
    }
    read.source = source;
    return add(read);
  }

  std::uint32_t pred(const Predicate& p, std::size_t depth) {
    using K = RowCondition::PredKind;
    if (full() || depth > kMaxDepth) return add(RowCondition::Pred{K::General, {}, true, false, 0, 0, 0, 0, 0, nullptr, &p});
    if (const auto* n = std::get_if<Predicate::Not>(&p.form)) {
      const std::uint32_t a = pred(*n->operand, depth + 1);
      RowCondition::Pred out_pred{K::Not};
      out_pred.a = a;
      out_pred.source = &p;
      return add(out_pred);
    }
    const bool is_or = std::holds_alternative<Predicate::Or>(p.form);
    if (is_or || std::holds_alternative<Predicate::And>(p.form)) {
      std::vector<std::uint32_t> terms;
      const auto each = [&](const Predicate& term) {
        terms.push_back(pred(term, depth + 1));
        return true;
      };
      if (is_or) {
        chain::each_left_term<Predicate::Or>(p, each);
      } else {
        chain::each_left_term<Predicate::And>(p, each);
      }
      RowCondition::Pred chain_pred{is_or ? K::Or : K::And};
      chain_pred.first_term = static_cast<std::uint32_t>(out.terms_.size());
      chain_pred.term_count = static_cast<std::uint32_t>(terms.size());
      chain_pred.source = &p;
      out.terms_.insert(out.terms_.end(), terms.begin(), terms.end());
      return add(chain_pred);
    }
    if (const auto* t = std::get_if<Predicate::Truthy>(&p.form)) return truthy(*t->operand, &p, true, depth + 1);
    const auto& c = std::get<Predicate::Compare>(p.form);
    if (const auto* pattern = std::get_if<Operand::Pattern>(&c.right->form)) {
      RowCondition::Pred glob{K::Glob};
      glob.a = operand(*c.left, true, depth + 1);
      glob.want = c.op == CompareOp::Eq;
      glob.segments = &pattern->segments;
      glob.quote_test = pattern->segments.size() == 2 && !pattern->segments[0].star &&
                        pattern->segments[0].text == "\"" && pattern->segments[1].star &&
                        out.ops_[glob.a].kind == RowCondition::OpKind::Json;
      glob.source = &p;
      if (pattern->segments.size() == 1 && !pattern->segments[0].star) {
        glob.exact = true;
        glob.exact_text = pattern->segments[0].text;
      }
      return add(glob);
    }
    if (against_range(c)) return add(RowCondition::Pred{K::General, {}, true, false, 0, 0, 0, 0, 0, nullptr, &p});
    RowCondition::Pred compare{K::Compare};
    compare.op = c.op;
    compare.a = operand(*c.left, true, depth + 1);
    compare.b = operand(*c.right, true, depth + 1);
    compare.source = &p;
    if (const auto* lit = std::get_if<Operand::Literal>(&c.right->form);
        lit != nullptr && lit->value.is_text() && (c.op == CompareOp::Eq || c.op == CompareOp::Ne) &&
        !compare::compares_as_number(lit->value)) {
      compare.exact = true;
      compare.exact_text = lit->value.text();
    }
    return add(compare);
  }
};

bool RowCondition::quiet() const {
  for (const Pred& p : preds_) {
    if (p.kind == PredKind::General) return false;
    if (p.kind == PredKind::Compare && (p.op == CompareOp::Match || p.op == CompareOp::NotMatch)) return false;
  }
  for (const Op& o : ops_) {
    // An operator may refuse its sides' kinds, which is a diagnostic.
    if (o.kind == OpKind::General || o.kind == OpKind::SideGeneral || o.kind == OpKind::TruthGeneral ||
        o.kind == OpKind::Arith) {
      return false;
    }
  }
  // A tail is evaluated where the cell's reads hold nothing; the SQL
  // translation's blank text is read only for a row of TEXT columns.
  for (const Cell& c : cells_) {
    if (c.tail != nullptr && !c.blank_tail) return false;
  }
  return true;
}

std::shared_ptr<const RowCondition> RowCondition::lay_out(const Predicate& condition) {
  RowConditionBuilder b;
  b.out.root_ = b.pred(condition, 0);
  if (b.overflow || b.out.cells_.empty() || b.out.preds_[b.out.root_].kind == PredKind::General) return nullptr;
  return std::make_shared<const RowCondition>(std::move(b.out));
}

std::shared_ptr<const RowCondition> RowCondition::lay_out_value(const Operand& operand) {
  RowConditionBuilder b;
  b.out.root_ = b.operand(operand, false, 0);
  if (b.overflow || b.out.cells_.empty() || b.out.ops_[b.out.root_].kind == OpKind::General) return nullptr;
  return std::make_shared<const RowCondition>(std::move(b.out));
}

namespace {

class RowConditionNotes : public reflect::SyntaxVisitor {
 protected:
  void visit_step(const PathElement& element) override {
    if (const auto* step = std::get_if<Step>(&element.element)) {
      for (const BracketPredicate& bracket : step->predicates) {
        if (const auto* where = std::get_if<BracketPredicate::Where>(&bracket.form)) {
          run::note_row_condition(where->condition.get());
        }
      }
    }
    walk_step(element);
  }
};

}  // namespace

void note_row_conditions(const Query& query) {
  RowConditionNotes notes;
  notes.walk_query(query);
}

namespace {
thread_local bool t_use_layouts = true;
thread_local std::uint64_t t_laid_out = 0;
}  // namespace

void use_row_conditions(bool on) { t_use_layouts = on; }
bool row_conditions_used() { return t_use_layouts; }
std::uint64_t row_conditions_laid_out() { return t_laid_out; }

const RowCondition* row_condition(const Predicate& condition) {
  if (!t_use_layouts) return nullptr;
  std::optional<std::shared_ptr<const void>>* slot = run::row_condition_slot(&condition);
  if (slot == nullptr) return nullptr;
  if (!*slot) {
    *slot = std::static_pointer_cast<const void>(RowCondition::lay_out(condition));
    if (**slot) ++t_laid_out;
  }
  return static_cast<const RowCondition*>((*slot)->get());
}

}  // namespace vesko::operand
