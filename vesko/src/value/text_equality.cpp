#include "value/text_equality.hpp"

#include <cmath>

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

}  // namespace

TextEquality::TextEquality(std::string_view key) : key_(key), number_(finite_number(key)) {}

bool TextEquality::operator()(std::string_view text) const {
  if (text == key_) return true;
  // Two texts that differ are equal only as two numbers.
  if (!number_) return false;
  const auto n = finite_number(text);
  if (!n) return false;
  if (n->is_int() && number_->is_int()) return n->int_value() == number_->int_value();
  return *as_f64(*n) == *as_f64(*number_);
}

}  // namespace vesko::value
