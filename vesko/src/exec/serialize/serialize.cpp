/*
 * Two tests on field names, a lenient reading as a number and an exact match with a position's
 * text, which decide list order and form.
 */
#include "exec/serialize/serialize.hpp"

#include <charconv>

namespace vesko::serialize {

std::optional<std::uint64_t> field_number(std::string_view name) {
  // from_chars takes no plus sign; "+" alone becomes empty and gives none.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // Digits past 64 bits, such as "18446744073709551616", give none.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

bool is_position(std::string_view name, std::size_t position) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, position);
  // "01" reads as 1 above, yet differs from "1" here.
  return ec == std::errc() && name == std::string_view(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace vesko::serialize
