#pragma once
// The arguments of a named command in the shapes its handlers take: values,
// texts, option pairs and the literal words. Each walks the list once, in
// order, and skips the kinds it does not take.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/operand/operand.hpp"
#include "value/value.hpp"

namespace vesko::args {

// Where an argument's operand is evaluated.
template <class Doc>
struct EvalAt {
  const Doc& doc;
  NodeId node;
  operand::Scope scope;
};

namespace detail {

std::string text_of(const Value& v);
Value range_value(const CommandArg::RangeArg& r);
std::string range_text(const CommandArg::RangeArg& r);

template <class Doc>
std::vector<Value> values_of(const EvalAt<Doc>& at, const Operand& operand) {
  std::vector<Value> out;
  operand::eval_operand(at.doc, at.node, operand, at.scope, out);
  return out;
}

// None for no value, the value for one, a list of all for several.
template <class Doc>
Value collapsed(const EvalAt<Doc>& at, const Operand& operand) {
  std::vector<Value> values = values_of(at, operand);
  if (values.empty()) return Value::null();
  if (values.size() == 1) return std::move(values.front());
  return value::share_list(std::move(values));
}

template <class Doc>
Value first(const EvalAt<Doc>& at, const Operand& operand) {
  std::vector<Value> values = values_of(at, operand);
  return values.empty() ? Value::null() : std::move(values.front());
}

}  // namespace detail

template <class Doc>
std::vector<Value> positional_values(const std::vector<Box<CommandArg>>& args, const EvalAt<Doc>& at) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const Box<CommandArg>& arg : args) {
    if (const auto* lit = arg->as<CommandArg::Literal>()) out.push_back(lit->value);
    if (const auto* expr = arg->as<CommandArg::Expression>()) out.push_back(detail::collapsed(at, *expr->value));
    if (const auto* range = arg->as<CommandArg::RangeArg>()) out.push_back(detail::range_value(*range));
  }
  return out;
}

template <class Doc>
std::vector<std::string> positional_texts(const std::vector<Box<CommandArg>>& args, const EvalAt<Doc>& at) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const Box<CommandArg>& arg : args) {
    if (const auto* lit = arg->as<CommandArg::Literal>()) out.push_back(detail::text_of(lit->value));
    if (const auto* expr = arg->as<CommandArg::Expression>()) out.push_back(detail::text_of(detail::first(at, *expr->value)));
    if (const auto* range = arg->as<CommandArg::RangeArg>()) out.push_back(detail::range_text(*range));
  }
  return out;
}

template <class Doc>
std::vector<std::pair<std::string, std::optional<Value>>> option_values(const std::vector<Box<CommandArg>>& args,
                                                                        const EvalAt<Doc>& at) {
  std::vector<std::pair<std::string, std::optional<Value>>> out;
  for (const Box<CommandArg>& arg : args) {
    const auto* option = arg->as<CommandArg::Option>();
    if (option == nullptr) continue;
    std::optional<Value> v;
    if (option->value) {
      const auto* lit = std::get_if<Operand::Literal>(&option->value->form);
      v = lit ? lit->value : detail::collapsed(at, *option->value);
    }
    out.emplace_back(option->name, std::move(v));
  }
  return out;
}

template <class Doc>
std::vector<std::pair<std::string, std::optional<std::string>>> option_texts(const std::vector<Box<CommandArg>>& args,
                                                                             const EvalAt<Doc>& at) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const Box<CommandArg>& arg : args) {
    const auto* option = arg->as<CommandArg::Option>();
    if (option == nullptr) continue;
    std::optional<std::string> text;
    if (option->value) {
      const auto* lit = std::get_if<Operand::Literal>(&option->value->form);
      text = detail::text_of(lit ? lit->value : detail::first(at, *option->value));
    }
    out.emplace_back(option->name, std::move(text));
  }
  return out;
}

// The literal arguments that are texts.
std::vector<std::string> literal_texts(const std::vector<Box<CommandArg>>& args);

}  // namespace vesko::args
