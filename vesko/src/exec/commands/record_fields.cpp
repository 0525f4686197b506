/*
 * Does the part of field building that needs no document: refusing repeated names, pairing
 * computed names with their values, and laying fields over filed registers. The resulting field
 * list is finally split into a record and its origins, made side by side in the same order.
 * Refusals come back as messages for the caller to report.
 */
#include "exec/commands/record_fields.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace vesko::commands {

bool FieldNames::admit(const std::vector<BuiltField>& built, const std::string& name) {
  if (built.size() <= kScanLimit) {
    return std::none_of(built.begin(), built.end(), [&](const BuiltField& f) { return f.name == name; });
  }
  // The set catches up with the fields appended since it was last asked.
  if (set_.size() < built.size()) {
    // The name being asked about is not inserted. The caller appends its field, which leaves the
    // set smaller than built and brings it in on a later call; this relies on built only ever
    // growing.
    for (const BuiltField& f : built) set_.insert(f.name);
  }
  return !set_.contains(name);
}

std::string duplicate_field_message(const std::string& name) {
  return "'" + name + "' is already a field of the record";
}

std::expected<std::vector<std::string>, std::string> pairwise_names(const Value& names, const Value& values) {
  if (!names.is_list()) {
    return std::unexpected("the pairwise field takes a list of names on the left of '=', not " + value::kind_phrase(names));
  }
  const auto& keys = names.list();
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const Value& k : keys) {
    if (k.is_text()) {
      out.emplace_back(k.text());
    } else {
      std::string text;
      value::write_text(k, text);
      out.push_back(std::move(text));
    }
  }
  if (!values.is_list()) {
    return std::unexpected("the pairwise field takes a list of values on the right of '=', not " +
                           value::kind_phrase(values));
  }
  // Callers index the values by the position of each name, so two names against three values must
  // be refused here. Two empty lists pass and give no fields.
  if (values.list().size() != out.size()) {
    return std::unexpected("the pairwise field's names and values differ in number, " + std::to_string(out.size()) +
                           " and " + std::to_string(values.list().size()));
  }
  return out;
}

std::pair<Value, NodeList> record_from_fields(std::vector<BuiltField> fields) {
  Record record;
  record.reserve(fields.size());
  NodeListParts parts;
  parts.reserve(fields.size());
  for (BuiltField& f : fields) {
    // The name is copied here because the next statement moves it into the origins' part.
    record.push_back(Field{f.name, std::move(f.value)});
    parts.emplace_back(std::move(f.name), std::move(f.nodes));
  }
  return {Value::of_record(std::move(record)), NodeList::from_parts(std::move(parts))};
}

std::vector<BuiltField> enriched_fields(const std::vector<registers::Register>& regs, std::vector<BuiltField> fields) {
  std::vector<BuiltField> out;
  const auto view = registers::record_view(regs, false);
  out.reserve(view.size() + fields.size());
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(view.size());
  for (const auto& [key, r] : view) {
    // The index is taken before the push, so it is the place the entry is about to fill.
    at.emplace(key, out.size());
    out.push_back(BuiltField{key, r->value(), r->origin});
  }
  for (BuiltField& f : fields) {
    const auto it = at.find(f.name);
    if (it != at.end()) {
      // Registers a=1, b=2 with fields b=5, c=3 give a=1, b=5, c=3. Appended names do not enter
      // the map, so two new fields of one name would both be kept.
      out[it->second].value = std::move(f.value);
      out[it->second].nodes = std::move(f.nodes);
    } else {
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace vesko::commands
