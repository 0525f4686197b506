#pragma once
// The scope of a capsa in a pipeline stage together with the captures it
// points to, for stages that evaluate operands per capsa. It borrows the
// capsa (and the stage's input), which must outlive it.

#include <cstdint>

#include "exec/context/capsa.hpp"
#include "exec/operand/captures.hpp"
#include "exec/operand/context_operands.hpp"

namespace vesko::operand {

struct CapsaScope {
  steps::CaptureScope captures;
  Scope scope;
  explicit CapsaScope(const CapsaItem& c, std::uint64_t ordinal = 0, const StreamView* context = nullptr)
      : captures(capture_scope(c)), scope(capsa_scope(c, ordinal, context)) {
    scope.captures = &captures;
  }
  CapsaScope(const CapsaScope&) = delete;
  CapsaScope& operator=(const CapsaScope&) = delete;
};

}  // namespace vesko::operand
