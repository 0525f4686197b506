// Parameter substitution inside value expressions and conditions, and the two
// small operand builders that fragment expansion shares with the pipeline
// parser. Operands and conditions are walked with a work list: operator chains
// can be far longer than the nesting limit.

#include <utility>
#include <vector>

#include "parser/command.hpp"

namespace vesko::parser {

namespace {

// Replaces parameter operands in an expression tree by the arguments bound to their names. The two
// entry points seed a last-in, first-out work list, and run() empties it, with each visited node
// pushing its own children. Paths, piped commands and context elements leave the list and go to
// the substitute_parameters overloads for those types, which return here for the operands inside
// them. A text flag travels with each entry and selects the text bindings for everything below an
// interpolation hole.
struct Walk {
  const ParameterTables& tables;
  // Interpolation holes look every name up in the text bindings.
  std::optional<ParameterTables> text_tables;
  // One of the two pointers is set. An operand is held by its box because the node itself may be
  // replaced; a condition is edited in place, so a pointer to the node is enough.
  struct Item {
    Box<Operand>* operand = nullptr;
    Predicate* predicate = nullptr;
    bool text = false;
  };
  // The entries point into the tree. That holds up because the one kind of node that gets
  // replaced, a parameter, has pushed no children.
  std::vector<Item> pending;

  // The overloads for other node types take tables but no text flag. Passing the text bindings in
  // both roles makes their ordinary lookup find the text. The pair is built on first use and lives
  // in the Walk, so the returned reference is good for the whole walk.
  const ParameterTables& for_mode(bool text) {
    if (!text) return tables;
    if (!text_tables) text_tables.emplace(ParameterTables{tables.text, tables.text});
    return *text_tables;
  }

  // Unset boxes are skipped here, so callers can push optional parts such as a range's end or step
  // without testing them.
  void push(Box<Operand>& operand, bool text) {
    if (operand) pending.push_back({&operand, nullptr, text});
  }
  void push(Box<Predicate>& predicate, bool text) {
    if (predicate) pending.push_back({nullptr, predicate.get(), text});
  }

  void predicate(Predicate& node, bool text) {
    std::visit(
        [&](auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, Predicate::Or> || std::is_same_v<P, Predicate::And>) {
            push(p.left, text);
            push(p.right, text);
          } else if constexpr (std::is_same_v<P, Predicate::Not> || std::is_same_v<P, Predicate::Truthy>) {
            push(p.operand, text);
          } else if constexpr (std::is_same_v<P, Predicate::Compare>) {
            push(p.left, text);
            push(p.right, text);
          }
        },
        node.form);
  }

  void operand(Box<Operand>& node, bool text) {
    if (const auto* param = std::get_if<Operand::Param>(&node->form)) {
      // An unbound name stays as a parameter node. The inserted argument is not walked again, so
      // an argument that mentions its own parameter's name cannot expand forever.
      const auto& map = text ? tables.text : tables.primary;
      // The assignment may destroy the node that param points into, so nothing may read param
      // after it.
      if (auto it = map.find(param->name); it != map.end()) node = it->second;
      return;
    }
    std::visit(
        [&](auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, Operand::Path>) {
            // This is a real nested call, not a work list entry. Stack use therefore grows with
            // paths inside paths, while long operator chains stay on the list.
            substitute_parameters(o.branch, for_mode(text));
          } else if constexpr (std::is_same_v<O, Operand::Arith> || std::is_same_v<O, Operand::Coalesce>) {
            push(o.left, text);
            push(o.right, text);
          } else if constexpr (std::is_same_v<O, Operand::Neg> || std::is_same_v<O, Operand::Outer>) {
            push(o.operand, text);
          } else if constexpr (std::is_same_v<O, Operand::Parens>) {
            push(o.condition, text);
          } else if constexpr (std::is_same_v<O, Operand::Field> || std::is_same_v<O, Operand::ValueMeta> ||
                               std::is_same_v<O, Operand::PeerReg> || std::is_same_v<O, Operand::Index>) {
            push(o.base, text);
          } else if constexpr (std::is_same_v<O, Operand::List>) {
            for (auto& item : o.items) push(item, text);
          } else if constexpr (std::is_same_v<O, Operand::Table>) {
            for (auto& row : o.rows) {
              if (auto* list = std::get_if<TableRow::ListRow>(&row.form)) {
                for (auto& item : list->items) push(item, text);
              } else {
                for (auto& item : std::get<TableRow::RecordRow>(row.form).items) push(item.value, text);
              }
            }
          } else if constexpr (std::is_same_v<O, Operand::RecordArray>) {
            for (auto& record : o.records) {
              for (auto& item : record) push(item.value, text);
            }
          } else if constexpr (std::is_same_v<O, Operand::Range>) {
            push(o.start, text);
            push(o.end, text);
            push(o.step, text);
          } else if constexpr (std::is_same_v<O, Operand::Piped>) {
            push(o.base, text);
            for (auto& command : o.commands) substitute_parameters(command, for_mode(text));
          } else if constexpr (std::is_same_v<O, Operand::Cond>) {
            push(o.test, text);
            push(o.then, text);
            push(o.otherwise, text);
          } else if constexpr (std::is_same_v<O, Operand::Interp>) {
            // Only plain holes take the arguments, and as their text.
            for (auto& part : o.parts) {
              // The flag is true whatever the surrounding mode and is inherited by the children,
              // so in "${x + 1}" the x is looked up in tables.text.
              if (auto* hole = std::get_if<InterpPart::Hole>(&part.form)) push(hole->value, true);
            }
          } else if constexpr (std::is_same_v<O, Operand::Match>) {
            for (auto& arm : o.arms) {
              push(arm.key, text);
              push(arm.result, text);
            }
            push(o.subject, text);
            push(o.otherwise, text);
          } else if constexpr (std::is_same_v<O, Operand::Context>) {
            for (auto& element : o.elements) substitute_parameters(element, for_mode(text));
          }
        },
        node->form);
  }

  void run() {
    while (!pending.empty()) {
      // Copied out before the pop, because visiting the node pushes more entries and may move the
      // vector's storage.
      const Item item = pending.back();
      pending.pop_back();
      if (item.operand != nullptr) {
        operand(*item.operand, item.text);
      } else {
        predicate(*item.predicate, item.text);
      }
    }
  }
};

}  // namespace

// The root comes as a box so that an expression that is just one parameter can be replaced as a
// whole.
void substitute_parameters(Box<Operand>& node, const ParameterTables& tables) {
  Walk walk{tables, std::nullopt, {}};
  walk.push(node, false);
  walk.run();
}

void substitute_parameters(Predicate& node, const ParameterTables& tables) {
  Walk walk{tables, std::nullopt, {}};
  // The root condition has no box to push, so it is visited directly and run() handles the
  // children it leaves.
  walk.predicate(node, false);
  walk.run();
}

namespace detail {

// Piped stores its commands before its base, the reverse of the argument order here.
Box<Operand> make_piped(Box<Operand> base, std::vector<Command> commands) {
  return Box<Operand>::make(Operand::Piped{std::move(commands), std::move(base)});
}

Box<Predicate> make_and(Box<Predicate> left, Box<Predicate> right) {
  return Box<Predicate>::make(Predicate::And{std::move(left), std::move(right)});
}

}  // namespace detail

}  // namespace vesko::parser
