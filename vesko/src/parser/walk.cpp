// Walks over a finished syntax tree: the register recall counts, and the
// structural part of the parameter substitution of fragment expansion. Operator chains can be long
// and nest deeply on one side, so every walk runs on an explicit work list.

#include <algorithm>
#include <type_traits>

#include "parser/command.hpp"

namespace vesko::parser {

namespace {

// Walks a syntax tree with an explicit stack, in one of two modes fixed at compile time. Read
// visits const nodes and serves the register counts; Substitute visits the structural nodes and
// passes each operand or condition it meets to that type's own substitute_parameters. Walker::run
// pops a node, and the matching visit overload pushes its children. A callback sees each visited
// operand first and decides whether its children are walked. The macros at the end turn both walks
// into one public function per node type.
template <bool Const, class T>
using Ptr = std::conditional_t<Const, const T*, T*>;

// Walker needs a visit overload for each alternative here, since run() dispatches over the whole
// variant.
template <bool Const>
using Item = std::variant<Ptr<Const, Query>, Ptr<Const, Branch>, Ptr<Const, PathElement>,
                          Ptr<Const, BracketPredicate>, Ptr<Const, Command>, Ptr<Const, CommandArg>,
                          Ptr<Const, Operand>, Ptr<Const, Predicate>>;

// What the walk does at one operand: the caller's answer says whether to go
// into its children. `in_hole` is set inside the plain holes of an
// interpolated text.
enum class Mode : std::uint8_t { Read, Substitute };

// The caller's answer at each operand, type-erased so that the walker is
// compiled once per mode rather than once per caller and node type.
template <bool Const>
class OperandVisitor {
 public:
  // The constraint keeps this template from capturing a copy of a non-const visitor, for which F&
  // would match better than the copy constructor. Just the address of the callable is stored, so
  // the callable must outlive the visitor.
  template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, OperandVisitor>)
  explicit OperandVisitor(F& f)
      : object_(&f), call_([](void* obj, Ptr<Const, Operand> o, bool in_hole) { return (*static_cast<F*>(obj))(o, in_hole); }) {}
  bool operator()(Ptr<Const, Operand> o, bool in_hole) const { return call_(object_, o, in_hole); }

 private:
  void* object_;
  // Casts object_ back to the type it was built from. The constructor sets the two together, so
  // they agree.
  bool (*call_)(void*, Ptr<Const, Operand>, bool);
};

// The flag travels with the item because nodes from inside and outside a hole lie mixed on one
// stack. A single flag in the walker would leak from one to the other.
template <bool Const>
struct Work {
  Item<Const> item;
  bool in_hole = false;
};

template <bool Const, Mode M>
class Walker {
 public:
  // Read walks leave tables null. Substitute dereferences it in push_box, so that mode must be
  // given tables.
  explicit Walker(OperandVisitor<Const> on_operand, const ParameterTables* tables = nullptr)
      : on_operand_(on_operand), tables_(tables) {}

  void run(Item<Const> start) {
    stack_.push_back({start, false});
    while (!stack_.empty()) {
      // A copy, because the visit pushes onto the same vector and may move its storage.
      const Work<Const> work = stack_.back();
      stack_.pop_back();
      // Must be set before the visit: push reads it, and that is how children inherit their
      // parent's flag.
      hole_ = work.in_hole;
      std::visit([this](auto* node) { visit(node); }, work.item);
    }
  }

 private:
  template <class T>
  void push(T* node) {
    if (node != nullptr) stack_.push_back({Item<Const>(node), hole_});
  }
  // Serves boxes of the other node types. For operands and conditions the two non-template
  // overloads below are chosen instead.
  template <class T>
  void push_box(const Box<T>& box) {
    if (box) push(static_cast<Ptr<Const, T>>(box.get()));
  }
  // Substitution hands every operand and condition to its own walk.
  void push_box(std::conditional_t<Const, const Box<Operand>&, Box<Operand>&> box) {
    if (!box) return;
    if constexpr (M == Mode::Substitute) {
      // Runs at once instead of being stacked, and callers may rely on the box holding its final
      // value on return. The box is passed, not the node, so that a parameter can be replaced.
      substitute_parameters(box, *tables_);
    } else {
      push(static_cast<Ptr<Const, Operand>>(box.get()));
    }
  }
  void push_box(std::conditional_t<Const, const Box<Predicate>&, Box<Predicate>&> box) {
    if (!box) return;
    if constexpr (M == Mode::Substitute) {
      // A condition is edited in place and not replaced, so the node is passed instead of its box.
      substitute_parameters(*box, *tables_);
    } else {
      push(static_cast<Ptr<Const, Predicate>>(box.get()));
    }
  }
  // Marks the node as inside a hole whatever the current flag is. Everything below it inherits the
  // mark through push.
  void push_hole(Ptr<Const, Operand> node) {
    if (node != nullptr) stack_.push_back({Item<Const>(node), true});
  }

  void visit(Ptr<Const, Query> q) {
    // The stack reverses the order, so the pipeline is visited before the branches and the joins
    // come last. Neither counting nor substitution depends on the order.
    for (auto& j : q->joins) push(&j);
    for (auto& b : q->branches) push(&b);
    for (auto& c : q->pipeline) push(&c);
  }

  void visit(Ptr<Const, Branch> b) {
    // Of the ways a path can start, this is the one walked here, as it holds an expression.
    if (auto* id = std::get_if<PathStart::NodeIdExpr>(&b->start.form)) push_box(id->expr);
    for (auto& e : b->elements) push(&e);
  }

  void visit(Ptr<Const, PathElement> e) {
    if (auto* step = std::get_if<Step>(&e->element)) {
      for (auto& p : step->predicates) push(&p);
    } else if (auto* group = std::get_if<Box<Group>>(&e->element)) {
      // Elements of the alternatives go onto the same stack, so a group within a group adds no
      // call depth.
      for (auto& alt : (*group)->alts) {
        for (auto& inner : alt) push(&inner);
      }
      for (auto& p : (*group)->predicates) push(&p);
    } else if (auto* pattern = std::get_if<PatternPush>(&e->element)) {
      if (auto* body = std::get_if<Box<Query>>(&pattern->body)) {
        push_box(*body);
      } else {
        // The body must be an operand if it is not a query; std::get throws on anything else.
        push_box(std::get<Box<Operand>>(pattern->body));
      }
    }
  }

  // Positional selections hold no operand; only conditions are walked.
  void visit(Ptr<Const, BracketPredicate> b) {
    if (auto* where = std::get_if<BracketPredicate::Where>(&b->form)) push_box(where->condition);
  }

  void visit(Ptr<Const, CommandArg> a) {
    if (auto* expression = std::get_if<CommandArg::Expression>(&a->form)) {
      push_box(expression->value);
      if constexpr (M == Mode::Substitute) {
        // An argument that is a literal makes the operand the literal it
        // would have been had it been written in place.
        if (expression->value) {
          // Relies on push_box having finished the substitution. With n bound to 5, the argument n
          // is first an expression holding the parameter, then one holding 5, and here becomes the
          // literal 5. The assignment destroys what expression points to, so it has to be the last
          // use. If literal_value yields nothing, the argument remains an expression.
          if (auto value = detail::literal_value(*expression->value)) a->form = CommandArg::Literal{std::move(*value)};
        }
      }
    } else if (auto* option = std::get_if<CommandArg::Option>(&a->form)) {
      push_box(option->value);
    } else if (auto* pairwise = std::get_if<CommandArg::PairwiseField>(&a->form)) {
      // Keys and values are visited for the counts, but substitution leaves them as written.
      if constexpr (M == Mode::Read) {
        push_box(pairwise->keys);
        push_box(pairwise->values);
      }
    }
  }

  template <class Call>
  void push_call(Call& call) {
    for (auto& a : call.operands) push_box(a);
  }

  void visit(Ptr<Const, Command> c) {
    // The chain below has no final else, so a stage it doesn't list is passed over silently. A new
    // stage that holds operands has to be added here, or its registers go uncounted and its
    // parameters stay unreplaced.
    std::visit(
        [this](auto& s) {
          using S = std::remove_cvref_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Command::Named> || std::is_same_v<S, Command::Aggregate>) {
            push_call(s.call);
          } else if constexpr (std::is_same_v<S, Command::AggregateRecord> ||
                               std::is_same_v<S, Command::RegisterAdd> || std::is_same_v<S, Command::RecordPush>) {
            push_call(s.record);
          } else if constexpr (std::is_same_v<S, Command::PushBody>) {
            push_box(s.body);
          } else if constexpr (std::is_same_v<S, Command::Expr> || std::is_same_v<S, Command::PushValue> ||
                               std::is_same_v<S, Command::AggregatePush>) {
            push_box(s.value);
          } else if constexpr (std::is_same_v<S, Command::Select>) {
            push(&s.position);
          } else if constexpr (std::is_same_v<S, Command::Filter>) {
            push_box(s.condition);
          } else if constexpr (std::is_same_v<S, Command::Navigate>) {
            push(&s.path);
          } else if constexpr (std::is_same_v<S, Command::Append> || std::is_same_v<S, Command::Map> ||
                               std::is_same_v<S, Command::Repeat>) {
            push_box(s.stage);
          } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
            for (auto& item : s.items) push_box(item.value);
          }
        },
        c->stage);
  }

  void visit(Ptr<Const, Predicate> p) {
    std::visit(
        [this](auto& f) {
          using F = std::remove_cvref_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Predicate::Or> || std::is_same_v<F, Predicate::And>) {
            push_box(f.left);
            push_box(f.right);
          } else if constexpr (std::is_same_v<F, Predicate::Not>) {
            push_box(f.operand);
          } else if constexpr (std::is_same_v<F, Predicate::Compare>) {
            push_box(f.left);
            push_box(f.right);
          } else {
            // Takes every remaining kind of condition and needs a member called operand. A new
            // kind without one fails to compile instead of being skipped.
            push_box(f.operand);
          }
        },
        p->form);
  }

  void push_row(auto& items) {
    for (auto& item : items) push_box(item.value);
  }

  void visit(Ptr<Const, Operand> o) {
    // The callback runs before the children are pushed, so a false answer cuts off the whole
    // subtree.
    if (!on_operand_(o, hole_)) return;
    std::visit(
        [this](auto& f) {
          using F = std::remove_cvref_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Operand::Path>) {
            // The branch joins the same stack, so in a read walk even paths nested in paths need
            // no recursion.
            push(&f.branch);
          } else if constexpr (std::is_same_v<F, Operand::Arith> || std::is_same_v<F, Operand::Coalesce>) {
            push_box(f.left);
            push_box(f.right);
          } else if constexpr (std::is_same_v<F, Operand::Neg> || std::is_same_v<F, Operand::Outer>) {
            push_box(f.operand);
          } else if constexpr (std::is_same_v<F, Operand::Parens>) {
            push_box(f.condition);
          } else if constexpr (std::is_same_v<F, Operand::Field> || std::is_same_v<F, Operand::ValueMeta> ||
                               std::is_same_v<F, Operand::PeerReg> || std::is_same_v<F, Operand::Index>) {
            push_box(f.base);
          } else if constexpr (std::is_same_v<F, Operand::List>) {
            for (auto& item : f.items) push_box(item);
          } else if constexpr (std::is_same_v<F, Operand::Table>) {
            for (auto& row : f.rows) {
              if (auto* list = std::get_if<TableRow::ListRow>(&row.form)) {
                for (auto& item : list->items) push_box(item);
              } else {
                push_row(std::get<TableRow::RecordRow>(row.form).items);
              }
            }
          } else if constexpr (std::is_same_v<F, Operand::RecordArray>) {
            for (auto& record : f.records) push_row(record);
          } else if constexpr (std::is_same_v<F, Operand::Range>) {
            push_box(f.start);
            push_box(f.end);
            push_box(f.step);
          } else if constexpr (std::is_same_v<F, Operand::Piped>) {
            push_box(f.base);
            for (auto& c : f.commands) push(&c);
          } else if constexpr (std::is_same_v<F, Operand::Cond>) {
            push_box(f.test);
            push_box(f.then);
            push_box(f.otherwise);
          } else if constexpr (std::is_same_v<F, Operand::Interp>) {
            for (auto& part : f.parts) {
              if (auto* hole = std::get_if<InterpPart::Hole>(&part.form)) {
                // Goes through push_hole instead of push_box so that the operand is marked as part
                // of a hole.
                if (hole->value) push_hole(hole->value.get());
              } else if constexpr (M == Mode::Read) {
                // Strict and default parts are entered by read walks alone, so registers used
                // there are counted. They keep the surrounding flag and are not marked as holes.
                if (auto* strict = std::get_if<InterpPart::Strict>(&part.form)) {
                  push_box(strict->value);
                } else if (auto* fallback = std::get_if<InterpPart::Default>(&part.form)) {
                  push_box(fallback->value);
                  push_box(fallback->fallback);
                }
              }
            }
          } else if constexpr (std::is_same_v<F, Operand::Match>) {
            for (auto& arm : f.arms) {
              push_box(arm.key);
              push_box(arm.result);
            }
            push_box(f.subject);
            push_box(f.otherwise);
          } else if constexpr (std::is_same_v<F, Operand::Context>) {
            for (auto& e : f.elements) push(&e);
          }
        },
        o->form);
  }

  OperandVisitor<Const> on_operand_;
  const ParameterTables* tables_;
  std::vector<Work<Const>> stack_;
  // The flag of the node being visited, valid from one pop to the next.
  bool hole_ = false;
};

// The callback is taken by value, which gives it a home for the whole walk; the visitor holds just
// its address.
template <class OnOperand>
void read_walk(Item<true> start, OnOperand on_operand) {
  Walker<true, Mode::Read> walker{OperandVisitor<true>(on_operand)};
  walker.run(start);
}

template <class Node>
void count_in(const Node& node, RegisterCounts& counts) {
  // Counts are added to what the map already holds, so one map can collect over several trees. Two
  // recalls of the same name add 2. A register reference that isn't by name adds nothing.
  read_walk(Item<true>(&node), [&counts](const Operand* o, bool) {
    if (const auto* recall = std::get_if<Operand::Recall>(&o->form)) {
      if (const auto* name = std::get_if<RegisterRef::Name>(&recall->reg.form)) ++counts[name->name];
    }
    // Answering true keeps the walk going into the children, where further recalls may sit.
    return true;
  });
}

// The structural part of parameter substitution; operands and conditions
// are handed to their own walk.
template <class Node>
void substitute_in(Node& node, const ParameterTables& tables) {
  // Walker requires a callback, but this one isn't reached: the walk starts at a structural node,
  // and push_box hands operands off before they get onto the stack. It is a named variable because
  // the visitor needs an object that outlives the walk.
  auto unused = [](Operand*, bool) { return false; };
  Walker<false, Mode::Substitute> walker(OperandVisitor<false>(unused), &tables);
  walker.run(Item<false>(&node));
}

}  // namespace

#define VESKO_READ_WALKS(Type)                                                                \
  void register_use_counts(const Type& node, RegisterCounts& counts) { count_in(node, counts); }
// Used for the structural types. The versions for a boxed operand and for a condition are in
// substitute.cpp, and the two sets call each other as the tree alternates between structure and
// expressions.
#define VESKO_SUBSTITUTE_WALK(Type) \
  void substitute_parameters(Type& node, const ParameterTables& tables) { substitute_in(node, tables); }

VESKO_READ_WALKS(Query)
VESKO_READ_WALKS(Branch)
VESKO_READ_WALKS(PathElement)
VESKO_READ_WALKS(BracketPredicate)
VESKO_READ_WALKS(Command)
VESKO_READ_WALKS(CommandArg)
VESKO_READ_WALKS(Operand)
VESKO_READ_WALKS(Predicate)

VESKO_SUBSTITUTE_WALK(Query)
VESKO_SUBSTITUTE_WALK(Branch)
VESKO_SUBSTITUTE_WALK(PathElement)
VESKO_SUBSTITUTE_WALK(BracketPredicate)
VESKO_SUBSTITUTE_WALK(Command)
VESKO_SUBSTITUTE_WALK(CommandArg)

#undef VESKO_READ_WALKS
#undef VESKO_SUBSTITUTE_WALK

}  // namespace vesko::parser
