#pragma once
// The running total of what generating operands and functions make in one
// run (ranges, repeats, pads, indents): each value is capped on its own, and
// this bound keeps the caps from adding up past memory over many capsae.

#include <cstdint>
#include <string_view>

namespace vesko::run {

inline constexpr std::uint64_t kGeneratedBytesLimit = std::uint64_t{1} << 30;

// Adds `bytes` that `what` (a function or operand word) is about to make to
// the total of the outermost run on this thread. Past the bound it notes
// "{what}: the values one run generates would exceed 1073741824 bytes" and
// answers false: the caller then makes nothing.
bool charge_generated(std::uint64_t bytes, std::string_view what);

}  // namespace vesko::run
