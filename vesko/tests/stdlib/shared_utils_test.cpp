#include <gtest/gtest.h>

#include <string>

#include "stdlib/shared_utils.hpp"

namespace vesko {
namespace {

TEST(LabelText, OneLabelPerText) {
  std::vector<std::string> labels;
  EXPECT_EQ(stdlib::label_text(labels, Value::of_int(1)), "1");
  EXPECT_EQ(stdlib::label_text(labels, Value::of_text("1")), "1");
  EXPECT_EQ(stdlib::label_text(labels, Value::of_bool(true)), "true");
  EXPECT_EQ(stdlib::label_text(labels, Value::null()), "");
  EXPECT_EQ(labels, (std::vector<std::string>{"1", "true", ""}));
}

std::vector<Value> ints(std::initializer_list<int> xs) {
  std::vector<Value> out;
  for (int x : xs) out.push_back(Value::of_int(x));
  return out;
}

TEST(DotProduct, SumsPairwiseProductsOverTheShorterList) {
  const auto left = ints({1, 2, 3});
  Value r = arith::dot_product(Value::of_int(0), left, ints({4, 5}));
  ASSERT_TRUE(r.is_int());
  EXPECT_EQ(r.int_value(), 14);
  std::vector<Value> with_float = ints({4, 5});
  with_float[1] = Value::of_float(0.5);
  r = arith::dot_product(Value::of_int(0), left, with_float);
  ASSERT_TRUE(r.is_float());
  EXPECT_DOUBLE_EQ(r.float_value(), 5.0);
  EXPECT_EQ(arith::dot_product(Value::of_int(7), left, {}).int_value(), 7);
  // A value that does not multiply makes the sum whatever the arithmetic gives.
  std::vector<Value> with_record = ints({4, 5});
  with_record[0] = Value::of_record({});
  EXPECT_TRUE(arith::dot_product(Value::of_int(0), left, with_record).is_null());
}

TEST(WindowLists, FullOverlappingWindowsOnly) {
  std::vector<Value> v;
  for (const char* s : {"a", "b", "c", "d"}) v.push_back(Value::of_text(s));
  auto text = [](const std::vector<Value>& ws) {
    std::string out;
    for (const Value& w : ws) out += value::to_json(w) + ";";
    return out;
  };
  EXPECT_EQ(text(stdlib::window_lists(v, 2)), R"(["a", "b"];["b", "c"];["c", "d"];)");
  EXPECT_EQ(stdlib::window_lists(v, 4).size(), 1u);
  EXPECT_TRUE(stdlib::window_lists(v, 5).empty());
}

TEST(HexDigits, LowercasePairs) {
  std::string out;
  const unsigned char bytes[] = {0, 1, 171, 10, 255};
  encoding::hex_digits(bytes, out);
  EXPECT_EQ(out, "0001ab0aff");
  encoding::hex_digits(std::string_view(), out);
  EXPECT_EQ(out, "0001ab0aff");
}

}  // namespace
}  // namespace vesko
