#pragma once
// Little-endian fields and RK numbers, common to the BIFF8 (xls) and BIFF12
// (xlsb) record readers. Callers check the record length before reading.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesko::xlsx::biff {

inline std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
inline std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}
inline double f64(std::string_view s, std::size_t at) {
  std::uint64_t bits = static_cast<std::uint64_t>(u32(s, at)) | (static_cast<std::uint64_t>(u32(s, at + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The number an RK field packs: a 30-bit integer or the high bits of a double,
// either optionally divided by 100; `integer` tells whether it is whole.
inline double rk_value(std::uint32_t rk, bool& integer) {
  double v;
  integer = (rk & 2) != 0 && (rk & 1) == 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if (rk & 1) v /= 100;
  return v;
}

}  // namespace vesko::xlsx::biff
