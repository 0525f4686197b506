#include "exec/commands/args.hpp"

namespace vesko::args {

namespace detail {

std::string text_of(const Value& v) {
  std::string out;
  value::write_text(v, out);
  return out;
}

Value range_value(const CommandArg::RangeArg& r) {
  std::vector<Value> bounds;
  bounds.reserve(2);
  bounds.push_back(r.start ? Value::of_int(*r.start) : Value::null());
  bounds.push_back(r.end ? Value::of_int(*r.end) : Value::null());
  return value::share_list(std::move(bounds));
}

std::string range_text(const CommandArg::RangeArg& r) {
  return (r.start ? std::to_string(*r.start) : std::string()) + ".." + (r.end ? std::to_string(*r.end) : std::string());
}

}  // namespace detail

std::vector<std::string> literal_texts(const std::vector<Box<CommandArg>>& args) {
  std::vector<std::string> out;
  for (const Box<CommandArg>& arg : args) {
    const auto* lit = arg->as<CommandArg::Literal>();
    if (lit != nullptr && lit->value.is_text()) out.emplace_back(lit->value.text());
  }
  return out;
}

}  // namespace vesko::args
