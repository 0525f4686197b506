#pragma once
// The readers' first look at white space in UTF-8 text, a byte at a time:
// which bytes may begin a run to collapse.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesko::text {

// Per byte: 0 where no white space begins, 1 for the space, 2 for the other
// ASCII white space and the lead bytes of white space past ASCII.
inline constexpr std::array<std::uint8_t, 256> kSpaceClass = [] {
  std::array<std::uint8_t, 256> t{};
  t[' '] = 1;
  for (std::size_t c = 0x09; c <= 0x0D; ++c) t[c] = 2;
  t[0xC2] = t[0xE1] = t[0xE2] = t[0xE3] = 2;
  return t;
}();

}  // namespace vesko::text
