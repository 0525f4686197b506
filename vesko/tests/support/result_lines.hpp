#pragma once
// A result list as lines for engine tests: its form ("nodes" or "values"),
// then "node N" or each value's display text.

#include <string>
#include <variant>
#include <vector>

#include "exec/correlate/correlate.hpp"

namespace vesko::test {

inline std::vector<std::string> result_lines(const correlate::ResultList& list) {
  std::vector<std::string> out;
  if (const auto* values = std::get_if<correlate::ResultList::Values>(&list.form)) {
    out.push_back("values");
    for (const Value& v : values->values) out.push_back(value::display_text(v));
  } else {
    out.push_back("nodes");
    for (NodeId id : std::get<correlate::ResultList::Nodes>(list.form).ids) out.push_back("node " + std::to_string(id));
  }
  return out;
}

}  // namespace vesko::test
