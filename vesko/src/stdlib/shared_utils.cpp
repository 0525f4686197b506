#include "stdlib/shared_utils.hpp"

#include <algorithm>

namespace vesko::stdlib {

std::string label_text(std::vector<std::string>& labels, const Value& v) {
  std::string text = value::display_text(v);
  if (std::find(labels.begin(), labels.end(), text) == labels.end()) labels.push_back(text);
  return text;
}

std::vector<Value> window_lists(std::span<const Value> values, std::size_t n) {
  std::vector<Value> out;
  if (n == 0 || values.size() < n) return out;
  out.reserve(values.size() - n + 1);
  for (std::size_t k = 0; k + n <= values.size(); ++k) {
    out.push_back(value::share_list(std::vector<Value>(values.begin() + k, values.begin() + k + n)));
  }
  return out;
}

}  // namespace vesko::stdlib

namespace vesko::arith {

Value dot_product(Value initial, std::span<const Value> left, std::vector<Value> right, const UnitLookup& units) {
  Value sum = std::move(initial);
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value product = value::arith(value::ArithOp::Mul, left[i], right[i], units);
    sum = value::arith(value::ArithOp::Add, sum, product, units);
  }
  return sum;
}

}  // namespace vesko::arith

namespace vesko::encoding {

void hex_digits(std::span<const unsigned char> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * bytes.size());
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
}

}  // namespace vesko::encoding
