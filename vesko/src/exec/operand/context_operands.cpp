/*
 * Reads the values of operands that depend on the scope: registers, the topic, their named fields,
 * a table's shape and the invocation's instant. Besides returning a value, the register and topic
 * readers pass the nodes it came from to run::touch_nodes, so a new path that returns such a value
 * needs the matching touch. Lookups in a single record or table go through field_of_one, which
 * value_field maps over lists.
 */
#include "exec/operand/context_operands.hpp"

#include "exec/commands/register_stages.hpp"

namespace vesko::operand {

namespace {

// A record's first field of that name, a table's column; Null otherwise.
Value field_of_one(const Value& v, std::string_view name) {
  if (v.is_record()) {
    for (const Field& f : v.record()) {
      if (f.name == name) return f.value;
    }
    return Value::null();
  }
  if (v.is_table()) {
    const Table& t = v.table();
    if (!t.header) return Value::null();
    std::size_t column = t.header->size();
    for (std::size_t i = 0; i < t.header->size(); ++i) {
      if ((*t.header)[i] == name) {
        column = i;
        break;
      }
    }
    if (column == t.header->size()) return Value::null();
    std::vector<Value> cells;
    cells.reserve(t.rows.size());
    // A row shorter than the header gives Null, so the list keeps one cell per row: rows [1, 2]
    // and [3] read at column 1 give [2, Null].
    for (const auto& row : t.rows) cells.push_back(column < row.size() ? row[column] : Value::null());
    return value::share_list(std::move(cells));
  }
  return Value::null();
}

}  // namespace

Value recall(const RegisterRef& ref, const std::vector<registers::Register>& regs) {
  const registers::RegisterRef selector = commands::register_selector(ref);
  if (const registers::Register* r = registers::select_register(regs, selector)) {
    run::touch_nodes(r->origin);
    return r->value();
  }
  // With no single register selected, both the origins and the value are taken from the selector
  // as a whole.
  run::touch_nodes(registers::register_origins(regs, selector));
  return registers::value_of(regs, selector);
}

std::optional<NodeId> recalled_node(const RegisterRef& ref, const std::vector<registers::Register>& regs) {
  const registers::Register* r = registers::select_register(regs, commands::register_selector(ref));
  // A register that holds no node ends here before the touch, so a lookup that gives nothing adds
  // no origin.
  if (r == nullptr || !r->node_read) return std::nullopt;
  run::touch_nodes(r->origin);
  return r->node_read;
}

Value topic_value(const Scope& scope) {
  if (scope.topic_nodes != nullptr) run::touch_nodes(*scope.topic_nodes);
  if (scope.topic != nullptr) return *scope.topic;
  if (std::optional<Value> pushed = run::top_value()) return std::move(*pushed);
  return Value::null();
}

Value value_field(const Value& v, std::string_view name) {
  if (!v.is_list()) return field_of_one(v, name);
  // Nested lists map element by element; a work stack, not recursion, since
  // the nesting comes from the data.
  struct Level {
    std::span<const Value> items;
    std::size_t next = 0;
    std::vector<Value> done;
  };
  // For [r1, [r2, r3]] the outer level adds the field of r1, opens an inner level for the second
  // item and receives that level's finished list when it closes, giving [f1, [f2, f3]]. Each item
  // adds exactly one entry to done, so the result keeps the shape of the input.
  std::vector<Level> stack;
  stack.push_back(Level{v.list(), 0, {}});
  stack.back().done.reserve(v.list().size());
  for (;;) {
    Level& top = stack.back();
    if (top.next == top.items.size()) {
      Value made = value::share_list(std::move(top.done));
      stack.pop_back();
      if (stack.empty()) return made;
      stack.back().done.push_back(std::move(made));
      continue;
    }
    const Value& item = top.items[top.next++];
    if (item.is_list()) {
      Level inner{item.list(), 0, {}};
      inner.done.reserve(item.list().size());
      stack.push_back(std::move(inner));  // `top` is not used past this point
    } else {
      top.done.push_back(field_of_one(item, name));
    }
  }
}

Value topic_field(const Scope& scope, std::string_view name) {
  if (scope.topic == nullptr || scope.topic_nodes == nullptr) return value_field(topic_value(scope), name);
  // Only the nodes behind the named part are touched here, while the fallback above goes through
  // topic_value, which touches all the topic's nodes.
  run::touch_nodes(scope.topic_nodes->part_named(name));
  return value_field(*scope.topic, name);
}

Value recall_field(const RegisterRef& ref, std::string_view name, const std::vector<registers::Register>& regs) {
  const registers::RegisterRef selector = commands::register_selector(ref);
  run::touch_nodes(registers::register_field_origins(regs, selector, name));
  if (const registers::Register* r = registers::select_register(regs, selector)) {
    // In place: a list held by a register gives no field.
    return r->value().is_list() ? Value::null() : field_of_one(r->value(), name);
  }
  if (std::holds_alternative<RegisterRef::View>(ref.form)) {
    // The view's field of that name is the last register of that name.
    const registers::RegisterRef by_name{registers::RegisterRef::Name{std::string(name)}};
    const registers::Register* r = registers::select_register(regs, by_name);
    return r != nullptr ? r->value() : Value::null();
  }
  if (std::holds_alternative<RegisterRef::DoubleView>(ref.form)) {
    return field_of_one(registers::value_of(regs, selector), name);
  }
  return Value::null();  // "@." is a list; the single forms found nothing
}

std::optional<Value> table_shape(const Value& v) {
  if (!v.is_table()) return std::nullopt;
  const Table& t = v.table();
  // Without a header the first row sets the width. Three rows under a header of two columns give
  // [3, 2]; no header and no rows give [0, 0].
  const std::size_t columns = t.header ? t.header->size() : (t.rows.empty() ? 0 : t.rows.front().size());
  return value::share_list(
      {Value::of_int(static_cast<std::int64_t>(t.rows.size())), Value::of_int(static_cast<std::int64_t>(columns))});
}

Value now_value() {
  const std::optional<run::Instant> at = run::invocation_instant();
  if (!at) return Value::null();
  return Value::of_instant(Temporal{at->seconds, at->nanos, 1, 0});
}

std::string listing_key(const std::optional<Projection>& projection) {
  if (!projection) return {};
  // The kind becomes one character counted from '1', and a colon sets off the key: kind value 0
  // with the key id gives 1:id. The empty result above therefore cannot clash with that of a
  // projection.
  std::string key(1, static_cast<char>('1' + static_cast<int>(projection->kind)));
  if (projection->key) {
    key += ':';
    key += *projection->key;
  }
  return key;
}

}  // namespace vesko::operand
