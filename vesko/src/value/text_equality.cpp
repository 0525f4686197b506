#include "value/text_equality.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "number/number.hpp"

namespace vesko::value {

namespace {

// A text that spells a non-finite number ("nan", "inf") is no number here,
// as in every comparison.
std::optional<Value> finite_number(std::string_view text) {
  auto n = number::parse_number(text);
  if (n && n->is_float() && !std::isfinite(n->float_value())) return std::nullopt;
  return n;
}

// Up to this many digits an integer text reads exactly as a float too.
constexpr std::size_t kPlainDigits = 15;

// Digits without a sign or a leading zero, few enough: the text of exactly
// one integer, which parses to an Int of that value.
bool plain_digits(std::string_view text) {
  if (text.empty() || text.size() > kPlainDigits || (text.size() > 1 && text.front() == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TextEquality::TextEquality(std::string_view key) : key_(key), number_(finite_number(key)) {
  if (!number_) return;
  constexpr double kLimit = 1e15;  // 10^kPlainDigits
  if (number_->is_int()) {
    const std::int64_t i = number_->int_value();
    if (i >= 0 && i < static_cast<std::int64_t>(kLimit)) digits_ = std::to_string(i);
  } else {
    const double f = number_->float_value();
    if (f >= 0 && f < kLimit && std::floor(f) == f) digits_ = std::to_string(static_cast<std::int64_t>(f));
  }
}

bool TextEquality::operator()(std::string_view text) const {
  if (text == key_) return true;
  // Two texts that differ are equal only as two numbers.
  if (!number_) return false;
  if (plain_digits(text)) return text == digits_;
  const auto n = finite_number(text);
  if (!n) return false;
  return compare_numbers(*n, *number_) == 0;
}

}  // namespace vesko::value
