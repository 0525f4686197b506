#pragma once
// The filter stage '| [cond]': keeps, in input order and in place, the
// capsae for which the condition holds. On each kept capsa the captures of
// the condition's regular-expression match replace the earlier ones; a
// condition without such a match leaves them as they were. Inside the
// condition "$1" still reads the captures the capsa came with.

#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capture_search.hpp"
#include "exec/operand/operand.hpp"

namespace vesko::commands {

template <class Doc>
void filter_stage(const Predicate& condition, std::vector<CapsaItem>& capsae, const Doc& doc,
                  const StreamView* context = nullptr) {
  const bool seek = operand::seeks_captures(condition);
  operand::ComputedSides computed;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    computed.clear();
    const steps::CaptureScope captures = operand::capture_scope(c, seek ? &computed : nullptr);
    // The ordinal counts the input, dropped capsae included.
    operand::Scope scope = operand::capsa_scope(c, i + 1, context);
    scope.captures = &captures;
    if (!operand::eval_predicate(doc, c.node, condition, scope)) continue;
    if (seek) operand::file_captures(c, operand::pattern_captures(doc, c.node, condition, scope, &computed));
    if (kept != i) capsae[kept] = std::move(c);
    ++kept;
  }
  capsae.erase(capsae.begin() + static_cast<std::ptrdiff_t>(kept), capsae.end());
}

}  // namespace vesko::commands
