/*
 * Visits the pipeline commands of a parsed query in depth-first order, a command ahead of the
 * commands nested in it. Walker keeps pointers to pending tree nodes on an explicit stack; run
 * pops one, the expand overload for its type lists the children, and these go back on the stack
 * reversed. Operands, conditions and path brackets are expanded as well, so a command inside a
 * value expression is reached too. The pointers are borrowed from the query, which must stay alive
 * and unchanged until the walk ends. walk_commands is the entry point, and uses_shell is a search
 * built on it.
 */
#include "ast/query_walk.hpp"

#include <variant>

namespace vesko::query {

namespace {

using Node = std::variant<const Query*, const Branch*, const PathElement*, const BracketPredicate*, const Predicate*,
                          const Operand*, const Command*, const CommandArg*, const ResolutionForm*>;

// Iterative over an explicit stack: queries nest as deep as their input
// allows. Each node lists its children in walk order; they are pushed in
// reverse so that they pop in that order.
class Walker {
 public:
  // Keeps a reference to the callback, so the callback has to outlive the Walker. walk_commands
  // meets this by building and running the Walker within one expression.
  explicit Walker(const std::function<void(const Command&)>& visit) : visit_(visit) {}

  void run(const Query& q) {
    stack_.push_back(&q);
    while (!stack_.empty()) {
      // The pointer is copied out before pop_back, because a reference into the stack would be
      // dead by the time expand uses it.
      const Node node = stack_.back();
      stack_.pop_back();
      kids_.clear();
      // The overload is picked by the pointer's type, so a type added to Node needs an expand of
      // its own.
      std::visit([&](auto* n) { expand(*n); }, node);
      // With children A, B, C the stack receives C, B, A; A pops first, and everything below A is
      // walked before B comes up. This is what makes the order depth-first and left to right.
      stack_.insert(stack_.end(), kids_.rbegin(), kids_.rend());
    }
  }

 private:
  // Skips an empty Box, so callers can pass optional children without a test. The pointer type
  // selects the Node alternative; a Box of a type that Node does not list fails to compile.
  template <class T>
  void add(const Box<T>& b) {
    if (b) kids_.push_back(b.get());
  }
  void add_elements(const std::vector<PathElement>& elements) {
    for (const PathElement& e : elements) kids_.push_back(&e);
  }
  void add_brackets(const std::vector<BracketPredicate>& brackets) {
    for (const BracketPredicate& b : brackets) kids_.push_back(&b);
  }
  void add_call(const NamedCall& call) {
    for (const auto& arg : call.operands) add(arg);
  }

  // Joined queries are expanded in full before this query's own branches, and its pipeline comes
  // last. If q has one join, the commands of that join's pipeline are therefore visited before
  // those of q.pipeline.
  void expand(const Query& q) {
    for (const Query& j : q.joins) kids_.push_back(&j);
    for (const Branch& b : q.branches) kids_.push_back(&b);
    for (const Command& c : q.pipeline) kids_.push_back(&c);
  }

  void expand(const Branch& b) {
    // Among the path starts, NodeIdExpr is the one whose expression is walked; it comes ahead of
    // the elements, as it does in the path.
    if (const auto* id = std::get_if<PathStart::NodeIdExpr>(&b.start.form)) add(id->expr);
    add_elements(b.elements);
  }

  void expand(const PathElement& e) {
    std::visit(
        [&](const auto& el) {
          using E = std::decay_t<decltype(el)>;
          if constexpr (std::is_same_v<E, Step>) {
            add(el.axis.resolution);
            add_brackets(el.predicates);
          } else if constexpr (std::is_same_v<E, Box<Group>>) {
            // The return leaves just the lambda: an empty group adds no children and the walk goes
            // on with the rest of the stack.
            if (!el) return;
            for (const auto& alt : el->alts) add_elements(alt);
            add_brackets(el->predicates);
          } else if constexpr (std::is_same_v<E, PatternPush>) {
            // The body is itself a variant, and add is instantiated for each of its alternatives,
            // so all of them must be a Box of a type listed in Node.
            std::visit([&](const auto& body) { add(body); }, el.body);
          }
        },
        e.element);
  }

  void expand(const ResolutionForm& r) {
    if (const auto* rev = std::get_if<ResolutionForm::Reverse>(&r.form)) {
      // The scope may be absent; when present, its path elements can hold predicates and pushes
      // with commands of their own.
      if (rev->scope) add_elements(*rev->scope);
    } else if (const auto* vm = std::get_if<ResolutionForm::ValueMatch>(&r.form)) {
      if (vm->scope) add_elements(*vm->scope);
    }
  }

  void expand(const BracketPredicate& b) {
    if (const auto* w = std::get_if<BracketPredicate::Where>(&b.form)) add(w->condition);
  }

  void expand(const Predicate& p) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Predicate::Or> || std::is_same_v<F, Predicate::And> ||
                        std::is_same_v<F, Predicate::Compare>) {
            add(f.left);
            add(f.right);
          } else {
            // Any predicate form not named above must have an operand member, or this branch does
            // not compile. A new form with other children needs its own case.
            add(f.operand);
          }
        },
        p.form);
  }

  // Forms not listed here add nothing and raise no compile error. A new operand form that holds
  // operands, commands or path elements has to be added, or the commands below it go unvisited.
  void expand(const Operand& o) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Operand::Path>) {
            kids_.push_back(&f.branch);
          } else if constexpr (std::is_same_v<F, Operand::Arith> || std::is_same_v<F, Operand::Coalesce>) {
            // A long chain costs heap space, not call depth. For (a + b) + c the outer node adds a
            // + b and c, then a + b adds a and b, so the terms come up as a, b, c while c waits on
            // the stack.
            add(f.left);
            add(f.right);
          } else if constexpr (std::is_same_v<F, Operand::Neg> || std::is_same_v<F, Operand::Outer>) {
            add(f.operand);
          } else if constexpr (std::is_same_v<F, Operand::Parens>) {
            add(f.condition);
          } else if constexpr (std::is_same_v<F, Operand::Field> || std::is_same_v<F, Operand::ValueMeta> ||
                               std::is_same_v<F, Operand::PeerReg> || std::is_same_v<F, Operand::Index>) {
            add(f.base);
          } else if constexpr (std::is_same_v<F, Operand::List>) {
            for (const auto& item : f.items) add(item);
          } else if constexpr (std::is_same_v<F, Operand::Table>) {
            for (const TableRow& row : f.rows) {
              if (const auto* l = std::get_if<TableRow::ListRow>(&row.form)) {
                for (const auto& item : l->items) add(item);
              } else if (const auto* r = std::get_if<TableRow::RecordRow>(&row.form)) {
                for (const RowItem& item : r->items) add(item.value);
              }
            }
          } else if constexpr (std::is_same_v<F, Operand::RecordArray>) {
            for (const auto& rec : f.records) {
              for (const RowItem& item : rec) add(item.value);
            }
          } else if constexpr (std::is_same_v<F, Operand::Range>) {
            add(f.start);
            add(f.end);
            add(f.step);
          } else if constexpr (std::is_same_v<F, Operand::Piped>) {
            // The base is walked before the commands applied to it, matching the order in which
            // they are written.
            add(f.base);
            for (const Command& c : f.commands) kids_.push_back(&c);
          } else if constexpr (std::is_same_v<F, Operand::Cond>) {
            add(f.test);
            add(f.then);
            add(f.otherwise);
          } else if constexpr (std::is_same_v<F, Operand::Interp>) {
            for (const InterpPart& part : f.parts) {
              std::visit(
                  [&](const auto& p) {
                    using P = std::decay_t<decltype(p)>;
                    // Parts of any other kind add no children. A Default part gives its value
                    // first and then its fallback.
                    if constexpr (std::is_same_v<P, InterpPart::Hole> || std::is_same_v<P, InterpPart::Strict>) {
                      add(p.value);
                    } else if constexpr (std::is_same_v<P, InterpPart::Default>) {
                      add(p.value);
                      add(p.fallback);
                    }
                  },
                  part.form);
            }
          } else if constexpr (std::is_same_v<F, Operand::Match>) {
            add(f.subject);
            // Arms are taken in order, key before result, and the otherwise result follows the
            // last arm.
            for (const MatchArm& arm : f.arms) {
              add(arm.key);
              add(arm.result);
            }
            add(f.otherwise);
          } else if constexpr (std::is_same_v<F, Operand::Context>) {
            add_elements(f.elements);
          }
        },
        o.form);
  }

  void expand(const CommandArg& a) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, CommandArg::Expression> || std::is_same_v<F, CommandArg::Option>) {
            add(f.value);
          } else if constexpr (std::is_same_v<F, CommandArg::PairwiseField>) {
            add(f.keys);
            add(f.values);
          }
        },
        a.form);
  }

  void expand(const Command& c) {
    // Called before the children are collected, which puts an outer command ahead of its nested
    // ones. The call is made once per Command node.
    visit_(c);
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Command::Named> || std::is_same_v<S, Command::Aggregate>) {
            add_call(s.call);
          } else if constexpr (std::is_same_v<S, Command::AggregateRecord> || std::is_same_v<S, Command::RegisterAdd> ||
                               std::is_same_v<S, Command::RecordPush>) {
            add_call(s.record);
          } else if constexpr (std::is_same_v<S, Command::PushBody>) {
            add(s.body);
          } else if constexpr (std::is_same_v<S, Command::Expr> || std::is_same_v<S, Command::PushValue> ||
                               std::is_same_v<S, Command::AggregatePush>) {
            add(s.value);
          } else if constexpr (std::is_same_v<S, Command::Select>) {
            // The position is held by value rather than in a Box, so its address is pushed
            // directly and no null test is needed.
            kids_.push_back(&s.position);
          } else if constexpr (std::is_same_v<S, Command::Filter>) {
            add(s.condition);
          } else if constexpr (std::is_same_v<S, Command::Navigate>) {
            kids_.push_back(&s.path);
          } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
            for (const RowItem& item : s.items) add(item.value);
          } else if constexpr (std::is_same_v<S, Command::Append> || std::is_same_v<S, Command::Map> ||
                               std::is_same_v<S, Command::Repeat>) {
            // The nested stage is visited once, whatever the bounds of a Repeat say.
            add(s.stage);
          }
        },
        c.stage);
  }

  const std::function<void(const Command&)>& visit_;
  std::vector<Node> stack_;
  // Children of the node being expanded. It is cleared for each node and keeps its capacity, so
  // the walk does not allocate a new list every time.
  std::vector<Node> kids_;
};

}  // namespace

void walk_commands(const Query& q, const std::function<void(const Command&)>& visit) { Walker(visit).run(q); }

// The name must equal "sh" exactly. The walk has no early exit, so it runs on after a match, and
// the "found ||" keeps a later command from resetting the result.
bool uses_shell(const Query& q) {
  bool found = false;
  walk_commands(q, [&](const Command& c) {
    if (const auto* n = std::get_if<Command::Named>(&c.stage)) found = found || n->call.name == "sh";
    if (const auto* a = std::get_if<Command::Aggregate>(&c.stage)) found = found || a->call.name == "sh";
  });
  return found;
}

}  // namespace vesko::query
