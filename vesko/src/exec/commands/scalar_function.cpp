#include "exec/commands/scalar_function.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "bibref/bibref.hpp"
#include "exec/run/run.hpp"
#include "translit/translit.hpp"

namespace vesko::stdlib {

namespace {

constexpr std::string_view kBuilt[] = {"bibref", "translit", "modernize"};

// How a message names an argument that is not what a reader wanted.
std::string argument_phrase(const CommandArg& arg) {
  if (const auto* lit = arg.as<CommandArg::Literal>()) {
    const Value& v = lit->value;
    if (v.is_bool()) return "a boolean";
    if (v.is_int() || v.is_float()) return "a number";
    if (v.is_text()) return "text";
    return "a value";
  }
  if (arg.as<CommandArg::Expression>() != nullptr) return "an expression";
  if (arg.as<CommandArg::RangeArg>() != nullptr) return "a range";
  if (arg.as<CommandArg::PairwiseField>() != nullptr) return "a pairwise field";
  return "an option";
}

// A refusal of a text utility becomes the run's diagnostic and a null.
Value text_or_refusal(std::expected<std::string, std::string> done) {
  if (!done) {
    run::note_diagnostic(std::move(done.error()));
    return Value::null();
  }
  return Value::of_text(*done);
}

Value reference_record(const bibref::Reference& reference) {
  Record fields;
  fields.reserve(reference.fields.size() + 2);
  for (const auto& [name, text] : reference.fields) fields.push_back(Field{std::string(name), Value::of_text(text)});
  if (reference.genus) fields.push_back(Field{"genus", Value::of_text(*reference.genus)});
  if (reference.label) fields.push_back(Field{"label", Value::of_text(*reference.label)});
  return Value::of_record(std::move(fields));
}

Value bibref_function(const NamedCall& call, const Value& topic) {
  const std::string standard = text_arg(call, 0, "");
  // The standard is checked whatever the topic, so a misspelt one is
  // reported even over a stream of non-texts.
  const std::string_view text = topic.is_text() ? topic.text() : std::string_view{};
  auto read = bibref::parse_reference(standard, text);
  if (!read) {
    run::note_diagnostic(std::move(read.error()));
    return Value::null();
  }
  if (!topic.is_text() || !*read) return Value::null();
  return reference_record(**read);
}

}  // namespace

bool scalar_function_built(std::string_view name) {
  return std::find(std::begin(kBuilt), std::end(kBuilt), name) != std::end(kBuilt);
}

std::string text_arg(const NamedCall& call, std::size_t position, std::string_view fallback) {
  if (position >= call.operands.size()) return std::string(fallback);
  const CommandArg& arg = *call.operands[position];
  if (const auto* lit = arg.as<CommandArg::Literal>()) {
    if (lit->value.is_null()) return std::string(fallback);
    if (lit->value.is_text()) return std::string(lit->value.text());
  }
  run::note_diagnostic(call.name + ": argument " + std::to_string(position + 1) + " must be text, not " +
                       argument_phrase(arg));
  return std::string(fallback);
}

std::vector<Value> apply_scalar_function(const NamedCall& call, Value topic) {
  const std::string& name = call.name;
  // Tables and library values are refused by every function built here.
  if (topic.is_table()) {
    run::note_diagnostic(name + ": " + value::kind_phrase(topic) + " is a table; '| @' reads its rows, '| %' its columns");
    return {Value::null()};
  }
  if (topic.is_library()) {
    run::note_diagnostic(name + ": " + topic.library()->kind_phrase() +
                         " is a library value; '| @' exports its rows, '| %' its columns");
    return {Value::null()};
  }
  if (name == "bibref") return {bibref_function(call, topic)};
  if (name == "translit" || name == "modernize") {
    if (topic.is_null()) return {Value::null()};
    const std::string argument = text_arg(call, 0, "");
    std::string text;
    value::write_text(topic, text);
    return {text_or_refusal(name == "translit" ? translit::transliterate(text, argument)
                                               : translit::modernize(text, argument))};
  }
  run::note_diagnostic("not yet supported: the function '" + name + "'");
  return {Value::null()};
}

}  // namespace vesko::stdlib
