/*
 * Recognises queries whose records can be built straight from nodes, and trims the fields those
 * records carry. records_streamed checks the query's form and lists its fields; needed_fields may
 * then shorten that list for a pivot, and melts tells which reshaper ends the pipeline. Both of
 * these read the pipeline's last stage unchecked, so they need a query that records_streamed has
 * accepted. own_comparison works on a single operand and picks out the comparisons that
 * compared_value can decide.
 */
#include "exec/correlate/stream_records.hpp"

#include <algorithm>
#include <string_view>

#include "ast/operand_name.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/operand/operand.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::correlate {

std::optional<std::pair<const Predicate::Compare*, const Projection*>> own_comparison(const Operand& operand) {
  const auto* parens = std::get_if<Operand::Parens>(&operand.form);
  if (parens == nullptr) return std::nullopt;
  const auto* c = std::get_if<Predicate::Compare>(&parens->condition->form);
  if (c == nullptr) return std::nullopt;
  const bool right_literal = std::holds_alternative<Operand::Literal>(c->right->form);
  const bool left_literal = std::holds_alternative<Operand::Literal>(c->left->form);
  // Exactly one side must be a literal: `(::n > 5)` and `(5 < ::n)` go on, two literals or two
  // properties give none.
  if (right_literal == left_literal) return std::nullopt;
  const Projection* read = operand::own_property(right_literal ? *c->left : *c->right);
  if (read == nullptr) return std::nullopt;
  // The sides stay as written, so `(5 < ::n)` keeps its literal on the left and compared_value has
  // to look which side holds it.
  return std::pair{c, read};
}

std::optional<std::vector<PlainField>> records_streamed(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.size() != 2) return std::nullopt;
  const auto* record = std::get_if<Command::Named>(&query.pipeline.front().stage);
  const auto* last = std::get_if<Command::Aggregate>(&query.pipeline.back().stage);
  if (record == nullptr || last == nullptr) return std::nullopt;
  if (record->call.name != "rec" && record->call.name != "record") return std::nullopt;
  // Reshapers of the values alone: the records in, new values out.
  const std::string_view name = last->call.name;
  if (name != "pivot" && name != "melt") return std::nullopt;
  if (commands::route_aggregate(name) != commands::Route::Aggregate || !stdlib::table_function_supported(name)) {
    return std::nullopt;
  }
  const Branch& path = query.branches.front();
  // Without a projection every row is its node alone, and the record stage
  // reads its fields from it.
  if (path.expression_head || path.projection) return std::nullopt;
  if (!plain_steps(path)) return std::nullopt;
  // Only the two plain forms: 'name = literal-or-::p' and '::p' named by
  // its property. Pairwise fields, which can fail, take the general road.
  const auto& operands = record->call.operands;
  std::vector<PlainField> fields;
  fields.reserve(operands.size());
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const CommandArg& arg = *operands[i];
    // A text literal is a name only when an operand follows, which the inner ++i consumes as its
    // value: `'a'; 1; ::p` gives a field a holding 1, then one read from ::p. A text in last place
    // matches neither branch and refuses the whole query.
    if (const auto* lit = arg.as<CommandArg::Literal>(); lit != nullptr && lit->value.is_text() && i + 1 < operands.size()) {
      PlainField f{std::string(lit->value.text())};
      const CommandArg& next = *operands[++i];
      if (const auto* v = next.as<CommandArg::Literal>()) {
        // This points into the query's own tree, so the fields must not outlive the query.
        f.literal = &v->value;
      } else if (const auto* e = next.as<CommandArg::Expression>()) {
        f.read = operand::own_property(*e->value);
      }
      if (f.read == nullptr && f.literal == nullptr) return std::nullopt;
      fields.push_back(std::move(f));
    } else if (const auto* e = arg.as<CommandArg::Expression>()) {
      const Projection* read = operand::own_property(*e->value);
      if (read == nullptr) return std::nullopt;
      const auto implied = operand::implicit_name(*e->value);
      fields.push_back(PlainField{implied ? std::string(*implied) : std::string(), read, nullptr});
    } else {
      return std::nullopt;
    }
  }
  return fields;
}

bool melts(const Query& query) {
  const auto* last = std::get_if<Command::Aggregate>(&query.pipeline.back().stage);
  return last != nullptr && last->call.name == "melt";
}

std::vector<PlainField> needed_fields(const Query& query, std::vector<PlainField> fields) {
  const auto& call = std::get<Command::Aggregate>(query.pipeline.back().stage).call;
  if (call.name != "pivot") return fields;
  const std::vector<std::string> names = stdlib::field_names(call.operands);
  if (names.empty()) {
    if (fields.size() > 3) fields.resize(3);
    return fields;
  }
  // A name missing, or a wrong number of names, is refused from the full
  // records as it stands.
  if (names.size() != 3) return fields;
  for (const std::string& name : names) {
    const auto named = [&](const PlainField& f) { return f.name == name; };
    if (std::none_of(fields.begin(), fields.end(), named)) return fields;
  }
  // Erasing by name keeps the fields' order and their duplicates: the names b, a, c over fields a,
  // b, b, c, d leave a, b, b, c.
  std::erase_if(fields, [&](const PlainField& f) { return std::find(names.begin(), names.end(), f.name) == names.end(); });
  return fields;
}

}  // namespace vesko::correlate
