#pragma once
// A capsa standing as one value: its value (the topic, else its node's
// content), its input (the topic, else its node's record) and their list
// forms.

#include <vector>

#include "exec/commands/list_kernels.hpp"
#include "exec/context/capsa.hpp"
#include "value/value.hpp"

namespace vesko::commands {

// A node as a record: `name` (Null without one), `text` (the node's own
// value, else its first non-null property named "text", else Null), then
// every other property in the adapter's order.
template <class Doc>
Value node_record(const Doc& doc, NodeId node) {
  const AdapterText name = doc.name(node);
  const std::vector<Property> props = doc.properties(node);
  Value text = doc.default_value(node).value_or(Value::null());
  if (text.is_null()) {
    for (const Property& p : props) {
      if (p.name == "text" && !p.value.is_null()) {
        text = p.value;
        break;
      }
    }
  }
  Record fields;
  fields.reserve(props.size() + 2);
  fields.push_back(Field{"name", name.has_value() ? Value::of_text(name.view()) : Value::null()});
  fields.push_back(Field{"text", std::move(text)});
  for (const Property& p : props) {
    if (p.name != "name" && p.name != "text") fields.push_back(Field{p.name, p.value});
  }
  return Value::of_record(std::move(fields));
}

template <class Doc>
std::vector<Value> capsa_values(const Doc& doc, const std::vector<CapsaItem>& capsae) {
  std::vector<Value> out;
  out.reserve(capsae.size());
  for (const CapsaItem& c : capsae) out.push_back(capsa::capsa_value(c, doc));
  return out;
}

template <class Doc>
Value capsa_input(const Doc& doc, const CapsaItem& c) {
  return c.topic ? *c.topic : node_record(doc, c.node);
}

template <class Doc>
std::vector<Value> input_values(const Doc& doc, const std::vector<CapsaItem>& capsae) {
  std::vector<Value> out;
  out.reserve(capsae.size());
  for (const CapsaItem& c : capsae) out.push_back(capsa_input(doc, c));
  return out;
}

}  // namespace vesko::commands
