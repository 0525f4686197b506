/*
 * Turns a chain of field reads on the topic into a list of names, then applies such names to
 * values. The chain is unwound from its outermost read, so the names are collected last first and
 * reversed. Projection takes one name at a time, each result feeding the next read.
 */
#include "exec/correlate/topic_fields.hpp"

#include <algorithm>
#include <utility>

namespace vesko::correlate {

std::optional<std::vector<std::string>> topic_field_path(const Operand& operand) {
  // For `:a:b` the walk meets b, then a, so names holds b, a before the reversal. A field without
  // a base ends the walk as a topic read.
  std::vector<std::string> names;
  const Operand* at = &operand;
  while (const auto* field = std::get_if<Operand::Field>(&at->form)) {
    names.push_back(field->name);
    if (!field->base) {
      std::reverse(names.begin(), names.end());
      return names;
    }
    at = field->base.get();
  }
  if (names.empty() || !std::holds_alternative<Operand::Topic>(at->form)) return std::nullopt;
  std::reverse(names.begin(), names.end());
  return names;
}

Value project_field(const Value& v, std::string_view name) {
  if (v.is_record()) {
    for (const Field& f : v.record()) {
      if (f.name == name) return f.value;
    }
    return Value::null();
  }
  if (v.is_table()) return value::column_by_key(v.table(), name).value_or(Value::null());
  if (!v.is_list()) return Value::null();
  // Lists nest as deep as the input does: walk them with a work list.
  struct Frame {
    std::span<const Value> items;
    std::size_t next = 0;
    std::vector<Value> out;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{v.list(), 0, {}});
  stack.back().out.reserve(v.list().size());
  while (true) {
    // This reference dies when the stack grows or pops, so neither branch touches it afterwards;
    // item stays valid because it lies in the input.
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      Value done = value::share_list(std::move(top.out));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().out.push_back(std::move(done));
      continue;
    }
    const Value& item = top.items[top.next++];
    if (item.is_list()) {
      stack.push_back(Frame{item.list(), 0, {}});
      stack.back().out.reserve(item.list().size());
    } else {
      // The item is no list here, so this call cannot recurse further.
      top.out.push_back(project_field(item, name));
    }
  }
}

Value project_path(const Value& v, std::span<const std::string> path) {
  Value at = v;
  for (const std::string& name : path) at = project_field(at, name);
  return at;
}

}  // namespace vesko::correlate
