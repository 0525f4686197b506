#include "exec/commands/aggregate.hpp"

#include <unordered_set>

#include "stdlib/number/quantity_functions.hpp"

namespace vesko::stdlib {

namespace {

// The functions that take tables: the table guard lets their streams through.
constexpr std::string_view kTakeTables[] = {
    "#",     "%",     "@",      "[]",    "dim",     "csv",     "rows",   "cell",      "keys",
    "json",  "tesk",  "last",   "types", "jsonl",   "table",   "count",  "first",     "header",
    "values", "pretty", "columns", "flatten", "reverse", "transpose", "row-to-header", "header-to-row"};

bool takes_tables(std::string_view name) {
  for (std::string_view n : kTakeTables) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

bool table_function_supported(std::string_view name) {
  return name == "count" || name == "sum" || name == "mean" || name == "avg";
}

std::vector<Value> apply_table_function(const NamedCall& call, std::vector<Value> stream) {
  for (const Value& v : stream) {
    if (!v.is_table() && !v.is_library()) continue;
    if (takes_tables(call.name)) break;
    if (v.is_table()) {
      run::note_diagnostic(call.name + ": " + value::kind_phrase(v) + " is a table; '| @' reads its rows, '| %' its columns");
    } else {
      run::note_diagnostic(call.name + ": " + v.library()->kind_phrase() +
                           " is a library value; '| @' exports its rows, '| %' its columns");
    }
    return {Value::null()};
  }
  if (call.name == "count") return {Value::of_int(static_cast<std::int64_t>(stream.size()))};
  if (call.name == "sum") return {stdlib::sum(stream, UnitLookup{})};
  if (call.name == "mean" || call.name == "avg") return {stdlib::mean(stream, UnitLookup{})};
  run::note_diagnostic("not yet supported: the function '" + call.name + "'");
  return {Value::null()};
}

}  // namespace vesko::stdlib

namespace vesko::commands {

std::vector<registers::Register> common_registers(const std::vector<CapsaItem>& capsae) {
  std::vector<registers::Register> out;
  if (capsae.empty()) return out;
  for (const registers::Register& r : capsae.front().registers) {
    bool everywhere = true;
    for (std::size_t i = 1; everywhere && i < capsae.size(); ++i) {
      everywhere = false;
      for (const registers::Register& o : capsae[i].registers) {
        if (o.name == r.name && value::equals(o.value, r.value)) {
          everywhere = true;
          break;
        }
      }
    }
    if (everywhere) out.push_back(r);
  }
  return out;
}

std::vector<std::string> column_names(const NamedCall& call) {
  std::vector<std::string> out;
  if (call.name != "csv" && call.name != "table" && call.name != "pretty") return out;
  for (const Box<CommandArg>& arg : call.operands) {
    const auto* lit = std::get_if<CommandArg::Literal>(&arg->form);
    if (lit != nullptr && lit->value.is_text()) out.emplace_back(lit->value.text());
  }
  return out;
}

bool aggregate_refused(std::string_view name, const std::vector<CapsaItem>& capsae, const std::vector<Value>& values) {
  if (name == "encoding") {
    run::note_diagnostic(
        "the encoding command stands last: '… @| csv @| encoding(windows-1251)'; the tool that prints the output "
        "applies it");
    return true;
  }
  if (name != "pairs" && name != "triples" && name != "combinations") return false;
  if (capsae.size() < 2) return false;
  for (const CapsaItem& c : capsae) {
    if (c.topic) return false;
  }
  std::unordered_set<std::string> texts;
  for (const Value& v : values) {
    if (v.is_null()) continue;
    std::string t;
    value::write_text(v, t);
    texts.insert(std::move(t));
    if (texts.size() > 1) return false;
  }
  const std::string n(name);
  run::note_diagnostic("'" + n +
                       "' combines values, and these nodes have none to tell them apart (a node stands by its name): "
                       "project a value first — '| ::title @| " + n + "'");
  return true;
}

}  // namespace vesko::commands
