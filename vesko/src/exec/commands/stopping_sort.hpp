#pragma once
// Long sorts that a pending signal ends.

#include "error/interrupt.hpp"

namespace vesko::commands {

// A sort's comparison, each one counted as a unit of work: once the work
// must stop every pair compares equal, so that the sort ends at once. Its
// order is then unused: the caller sees interrupt::stopped() and gives up.
template <class Less>
auto stopping_less(Less less) {
  return [less](const auto& a, const auto& b) mutable { return !interrupt::poll() && less(a, b); };
}

}  // namespace vesko::commands
