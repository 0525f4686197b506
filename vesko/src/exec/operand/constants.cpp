/*
 * Finds the operands of a query that hold nothing but literals and notes them with the run. The
 * visitor goes through the query from the top, tries the cheap form test first and asks
 * is_context_free only of the forms that pass it.
 */
#include "exec/operand/constants.hpp"

#include <vector>

#include "exec/run/run.hpp"
#include "reflect/analyses.hpp"

namespace vesko::operand {

namespace {

class ContextFreeNotes : public reflect::SyntaxVisitor {
 protected:
  void visit_operand(const Operand& operand) override {
    if (may_be_context_free(operand) && is_context_free(operand)) {
      run::note_constant_operand(&operand);
      // There is no descent into a noted operand: its parts are covered by the whole, so only the
      // outermost one is noted.
      return;
    }
    walk_operand(operand);
  }
};

}  // namespace

bool is_context_free(const Operand& operand) {
  std::vector<const Operand*> work{&operand};
  const auto add = [&work](const Box<Operand>& part) {
    if (part) work.push_back(part.get());
  };
  while (!work.empty()) {
    const Operand& o = *work.back();
    work.pop_back();
    // Literals have to pass before the form test, which does not list them and would refuse them.
    if (std::holds_alternative<Operand::Literal>(o.form)) continue;
    if (!may_be_context_free(o)) return false;
    if (const auto* list = std::get_if<Operand::List>(&o.form)) {
      for (const Box<Operand>& item : list->items) add(item);
    } else if (const auto* table = std::get_if<Operand::Table>(&o.form)) {
      for (const TableRow& row : table->rows) {
        if (const auto* items = std::get_if<TableRow::ListRow>(&row.form)) {
          for (const Box<Operand>& item : items->items) add(item);
        } else {
          for (const RowItem& item : std::get<TableRow::RecordRow>(row.form).items) add(item.value);
        }
      }
    } else if (const auto* array = std::get_if<Operand::RecordArray>(&o.form)) {
      for (const auto& record : array->records) {
        for (const RowItem& item : record) add(item.value);
      }
    } else if (const auto* range = std::get_if<Operand::Range>(&o.form)) {
      add(range->start);
      add(range->end);
      add(range->step);
    } else if (const auto* arith = std::get_if<Operand::Arith>(&o.form)) {
      add(arith->left);
      add(arith->right);
    } else {
      // Neg is the one form left of those may_be_context_free admits; a form added there needs its
      // own branch here, or this get throws.
      add(std::get<Operand::Neg>(o.form).operand);
    }
  }
  return true;
}

void note_context_free_operands(const Query& query) {
  ContextFreeNotes notes;
  notes.walk_query(query);
}

}  // namespace vesko::operand
