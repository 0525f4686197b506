#include "reflect/analyses.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace vesko::reflect {

// ---- The walk -----------------------------------------------------------------

void SyntaxVisitor::push(Kind kind, const void* node) {
  if (heap_.empty() && size_ < kInline) {
    inline_[size_++] = Pending{kind, node};
    return;
  }
  if (heap_.empty()) {
    heap_.reserve(kInline * 4);
    heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
  }
  heap_.push_back(Pending{kind, node});
  ++size_;
}

void SyntaxVisitor::finish(std::size_t first) {
  std::reverse(data() + first, data() + size_);
  if (running_) return;
  running_ = true;
  while (size_ > 0) {
    const Pending next = data()[size_ - 1];
    --size_;
    if (!heap_.empty()) heap_.pop_back();
    switch (next.kind) {
      case Kind::Query:
        walk_query(*static_cast<const Query*>(next.node));
        break;
      case Kind::Path:
        walk_path(*static_cast<const Branch*>(next.node));
        break;
      case Kind::Predicate:
        visit_predicate(*static_cast<const Predicate*>(next.node));
        break;
      case Kind::Step:
        visit_step(*static_cast<const PathElement*>(next.node));
        break;
      case Kind::Command:
        visit_command(*static_cast<const Command*>(next.node));
        break;
      case Kind::Operand:
        visit_operand(*static_cast<const Operand*>(next.node));
        break;
    }
  }
  running_ = false;
}

void SyntaxVisitor::walk_query(const Query& query) {
  const std::size_t first = begin();
  schedule_query(query);
  finish(first);
}
void SyntaxVisitor::walk_path(const Branch& path) {
  const std::size_t first = begin();
  schedule_path(path);
  finish(first);
}
void SyntaxVisitor::walk_predicate(const Predicate& condition) {
  const std::size_t first = begin();
  schedule_predicate(condition);
  finish(first);
}
void SyntaxVisitor::walk_step(const PathElement& step) {
  const std::size_t first = begin();
  schedule_step(step);
  finish(first);
}
void SyntaxVisitor::walk_command(const Command& command) {
  const std::size_t first = begin();
  schedule_command(command);
  finish(first);
}
void SyntaxVisitor::walk_operand(const Operand& operand) {
  const std::size_t first = begin();
  schedule_operand(operand);
  finish(first);
}

void SyntaxVisitor::schedule_query(const Query& query) {
  for (const Query& joined : query.joins) push(Kind::Query, &joined);
  for (const Branch& branch : query.branches) push(Kind::Path, &branch);
  for (const Command& command : query.pipeline) push(Kind::Command, &command);
}

void SyntaxVisitor::schedule_path(const Branch& path) {
  if (const auto* id = std::get_if<PathStart::NodeIdExpr>(&path.start.form)) push_box(Kind::Operand, id->expr);
  for (const PathElement& e : path.elements) push(Kind::Step, &e);
}

void SyntaxVisitor::schedule_predicate(const Predicate& condition) {
  std::visit(
      [this](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Predicate::Or> || std::is_same_v<F, Predicate::And>) {
          push_box(Kind::Predicate, f.left);
          push_box(Kind::Predicate, f.right);
        } else if constexpr (std::is_same_v<F, Predicate::Not>) {
          push_box(Kind::Predicate, f.operand);
        } else if constexpr (std::is_same_v<F, Predicate::Compare>) {
          push_box(Kind::Operand, f.left);
          push_box(Kind::Operand, f.right);
        } else {
          push_box(Kind::Operand, f.operand);
        }
      },
      condition.form);
}

void SyntaxVisitor::schedule_step(const PathElement& step) {
  // Positional selections hold no operand; only conditions are walked.
  auto conditions = [this](const std::vector<BracketPredicate>& brackets) {
    for (const BracketPredicate& b : brackets) {
      if (const auto* where = std::get_if<BracketPredicate::Where>(&b.form)) push_box(Kind::Predicate, where->condition);
    }
  };
  std::visit(
      [&](const auto& el) {
        using E = std::decay_t<decltype(el)>;
        if constexpr (std::is_same_v<E, Step>) {
          conditions(el.predicates);
          // The scope of "<--" and "=>" is a path of its own; a shell or
          // library call inside it must not escape the checks.
          if (const ResolutionForm* form = el.axis.resolution.get()) {
            const std::optional<std::vector<PathElement>>* scope = nullptr;
            if (const auto* r = std::get_if<ResolutionForm::Reverse>(&form->form)) scope = &r->scope;
            if (const auto* v = std::get_if<ResolutionForm::ValueMatch>(&form->form)) scope = &v->scope;
            if (scope != nullptr && scope->has_value()) {
              for (const PathElement& inner : **scope) push(Kind::Step, &inner);
            }
          }
        } else if constexpr (std::is_same_v<E, Box<Group>>) {
          if (!el) return;
          for (const auto& alt : el->alts) {
            for (const PathElement& inner : alt) push(Kind::Step, &inner);
          }
          conditions(el->predicates);
        } else if constexpr (std::is_same_v<E, PatternPush>) {
          if (const auto* body = std::get_if<Box<Query>>(&el.body)) {
            push_box(Kind::Query, *body);
          } else {
            push_box(Kind::Operand, std::get<Box<Operand>>(el.body));
          }
        }
      },
      step.element);
}

void SyntaxVisitor::schedule_command(const Command& command) {
  auto arguments = [this](const NamedCall& call) {
    for (const auto& arg : call.operands) {
      if (!arg) continue;
      if (const auto* e = arg->as<CommandArg::Expression>()) {
        push_box(Kind::Operand, e->value);
      } else if (const auto* o = arg->as<CommandArg::Option>()) {
        push_box(Kind::Operand, o->value);
      } else if (const auto* p = arg->as<CommandArg::PairwiseField>()) {
        push_box(Kind::Operand, p->keys);
        push_box(Kind::Operand, p->values);
      }
    }
  };
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Command::Named> || std::is_same_v<S, Command::Aggregate>) {
          arguments(s.call);
        } else if constexpr (std::is_same_v<S, Command::AggregateRecord> || std::is_same_v<S, Command::RegisterAdd> ||
                             std::is_same_v<S, Command::RecordPush>) {
          arguments(s.record);
        } else if constexpr (std::is_same_v<S, Command::PushBody>) {
          push_box(Kind::Query, s.body);
        } else if constexpr (std::is_same_v<S, Command::Expr> || std::is_same_v<S, Command::PushValue> ||
                             std::is_same_v<S, Command::AggregatePush>) {
          push_box(Kind::Operand, s.value);
        } else if constexpr (std::is_same_v<S, Command::Select>) {
          if (const auto* where = std::get_if<BracketPredicate::Where>(&s.position.form)) {
            push_box(Kind::Predicate, where->condition);
          }
        } else if constexpr (std::is_same_v<S, Command::Filter>) {
          push_box(Kind::Predicate, s.condition);
        } else if constexpr (std::is_same_v<S, Command::Navigate>) {
          push(Kind::Path, &s.path);
        } else if constexpr (std::is_same_v<S, Command::Append> || std::is_same_v<S, Command::Map> ||
                             std::is_same_v<S, Command::Repeat>) {
          push_box(Kind::Command, s.stage);
        } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
          for (const RowItem& item : s.items) push_box(Kind::Operand, item.value);
        }
      },
      command.stage);
}

void SyntaxVisitor::schedule_operand(const Operand& operand) {
  std::visit(
      [this](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Operand::Path>) {
          push(Kind::Path, &f.branch);
        } else if constexpr (std::is_same_v<F, Operand::Arith> || std::is_same_v<F, Operand::Coalesce>) {
          push_box(Kind::Operand, f.left);
          push_box(Kind::Operand, f.right);
        } else if constexpr (std::is_same_v<F, Operand::Neg> || std::is_same_v<F, Operand::Outer>) {
          push_box(Kind::Operand, f.operand);
        } else if constexpr (std::is_same_v<F, Operand::Parens>) {
          push_box(Kind::Predicate, f.condition);
        } else if constexpr (std::is_same_v<F, Operand::Field> || std::is_same_v<F, Operand::ValueMeta> ||
                             std::is_same_v<F, Operand::PeerReg> || std::is_same_v<F, Operand::Index>) {
          push_box(Kind::Operand, f.base);
        } else if constexpr (std::is_same_v<F, Operand::List>) {
          for (const auto& item : f.items) push_box(Kind::Operand, item);
        } else if constexpr (std::is_same_v<F, Operand::Table>) {
          for (const TableRow& row : f.rows) {
            if (const auto* list = std::get_if<TableRow::ListRow>(&row.form)) {
              for (const auto& item : list->items) push_box(Kind::Operand, item);
            } else {
              for (const RowItem& item : std::get<TableRow::RecordRow>(row.form).items) {
                push_box(Kind::Operand, item.value);
              }
            }
          }
        } else if constexpr (std::is_same_v<F, Operand::RecordArray>) {
          for (const auto& record : f.records) {
            for (const RowItem& item : record) push_box(Kind::Operand, item.value);
          }
        } else if constexpr (std::is_same_v<F, Operand::Range>) {
          push_box(Kind::Operand, f.start);
          push_box(Kind::Operand, f.end);
          push_box(Kind::Operand, f.step);
        } else if constexpr (std::is_same_v<F, Operand::Piped>) {
          push_box(Kind::Operand, f.base);
          for (const Command& c : f.commands) push(Kind::Command, &c);
        } else if constexpr (std::is_same_v<F, Operand::Cond>) {
          push_box(Kind::Predicate, f.test);
          push_box(Kind::Operand, f.then);
          push_box(Kind::Operand, f.otherwise);
        } else if constexpr (std::is_same_v<F, Operand::Interp>) {
          for (const InterpPart& part : f.parts) {
            if (const auto* hole = std::get_if<InterpPart::Hole>(&part.form)) {
              push_box(Kind::Operand, hole->value);
            } else if (const auto* strict = std::get_if<InterpPart::Strict>(&part.form)) {
              push_box(Kind::Operand, strict->value);
            } else if (const auto* fallback = std::get_if<InterpPart::Default>(&part.form)) {
              push_box(Kind::Operand, fallback->value);
              push_box(Kind::Operand, fallback->fallback);
            }
          }
        } else if constexpr (std::is_same_v<F, Operand::Match>) {
          push_box(Kind::Operand, f.subject);
          for (const MatchArm& arm : f.arms) {
            push_box(Kind::Operand, arm.key);
            push_box(Kind::Operand, arm.result);
          }
          push_box(Kind::Operand, f.otherwise);
        } else if constexpr (std::is_same_v<F, Operand::Context>) {
          for (const PathElement& e : f.elements) push(Kind::Step, &e);
        }
      },
      operand.form);
}

// ---- The analyses -----------------------------------------------------------------

namespace {

const NamedCall* named_call(const Command& command) {
  if (const auto* n = std::get_if<Command::Named>(&command.stage)) return &n->call;
  if (const auto* a = std::get_if<Command::Aggregate>(&command.stage)) return &a->call;
  return nullptr;
}

bool is_subcontext_step(const PathElement& step) {
  const auto* push = std::get_if<PatternPush>(&step.element);
  return push != nullptr && std::holds_alternative<Box<Query>>(push->body);
}

bool is_subcontext_command(const Command& command) { return command.tag() == CommandTag::PushBody; }

}  // namespace

// Once a flag is set nothing can clear it, so the probes stop entering nodes.

void ContextProbe::visit_step(const PathElement& step) {
  if (!found) walk_step(step);
}
void ContextProbe::visit_command(const Command& command) {
  if (!found) walk_command(command);
}
void ContextProbe::visit_operand(const Operand& operand) {
  if (found) return;
  switch (operand.kind()) {
    case OperandKind::Recall:
    case OperandKind::Topic:
    case OperandKind::Captures:
    case OperandKind::Ordinal:
    case OperandKind::Capture:
    case OperandKind::Outer:
      found = true;
      return;
    case OperandKind::Path:
      if (starts_at_mark(std::get<Operand::Path>(operand.form).branch.start)) {
        found = true;
        return;
      }
      break;
    default:
      break;
  }
  walk_operand(operand);
}

void JoinReferenceMax::visit_operand(const Operand& operand) {
  if (const auto* context = std::get_if<Operand::Context>(&operand.form); context && context->index) {
    highest = std::max(highest, *context->index);
  }
  walk_operand(operand);
}

void LibraryCallCollector::visit_command(const Command& command) {
  if (const NamedCall* call = named_call(command)) {
    // Only the first colon counts, and it must have text on both sides.
    const std::size_t colon = call->name.find(':');
    if (colon != std::string::npos && colon != 0 && colon + 1 != call->name.size()) {
      calls.push_back(LibraryCall{call->name, call->operands, command.tag() == CommandTag::Aggregate});
    }
  }
  walk_command(command);
}

void ShellProbe::visit_step(const PathElement& step) {
  if (!found) walk_step(step);
}
void ShellProbe::visit_command(const Command& command) {
  if (found) return;
  if (const NamedCall* call = named_call(command); call && call->name == "sh") {
    found = true;
    return;
  }
  walk_command(command);
}
void ShellProbe::visit_operand(const Operand& operand) {
  if (!found) walk_operand(operand);
}

void AbsentBindingProbe::visit_step(const PathElement& step) {
  if (!found && !is_subcontext_step(step)) walk_step(step);
}
void AbsentBindingProbe::visit_command(const Command& command) {
  if (!found) walk_command(command);
}
void AbsentBindingProbe::visit_operand(const Operand& operand) {
  if (found) return;
  // A piped operand is judged by its head; its commands are not examined.
  const Operand* reached = &operand;
  while (const auto* piped = std::get_if<Operand::Piped>(&reached->form)) {
    if (!piped->base) return;
    reached = piped->base.get();
  }
  if (const auto* context = std::get_if<Operand::Context>(&reached->form); context && context->index) {
    const std::uint64_t slot = *context->index == 0 ? 0 : *context->index - 1;
    if (slot < bindings_.size() && !bindings_[slot]) {
      found = true;
      return;
    }
  }
  walk_operand(*reached);
}

void PropertyReadCollector::visit_command(const Command& command) {
  if (!is_subcontext_command(command)) walk_command(command);
}
void PropertyReadCollector::visit_operand(const Operand& operand) {
  if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
    const Branch& b = path->branch;
    if (b.projection && b.projection->kind == ProjectionKind::Property && b.projection->key &&
        std::holds_alternative<PathStart::Relative>(b.start.form) && b.elements.empty()) {
      if (std::find(names.begin(), names.end(), *b.projection->key) == names.end()) names.push_back(*b.projection->key);
      return;
    }
  }
  walk_operand(operand);
}

void PeerProbe::visit_step(const PathElement& step) {
  if (!found && !is_subcontext_step(step)) walk_step(step);
}
void PeerProbe::visit_command(const Command& command) {
  if (!found && !is_subcontext_command(command)) walk_command(command);
}
void PeerProbe::visit_operand(const Operand& operand) {
  if (found) return;
  if (operand.kind() == OperandKind::PeerReg || operand.kind() == OperandKind::Capsae) {
    found = true;
    return;
  }
  walk_operand(operand);
}

bool starts_at_mark(const PathStart& start) {
  return std::holds_alternative<PathStart::MarkByName>(start.form) ||
         std::holds_alternative<PathStart::MarkByPosition>(start.form) ||
         std::holds_alternative<PathStart::LastMark>(start.form) ||
         std::holds_alternative<PathStart::AllMarks>(start.form) ||
         std::holds_alternative<PathStart::AllMarksNamed>(start.form);
}

}  // namespace vesko::reflect
