/*
 * Checks that literal_list_items gives one text per value, in order, and quotes only the texts
 * that cannot stand bare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/value_builders.hpp"
#include "unparse/list_items.hpp"

namespace vesko {
namespace {

using namespace testing;

TEST(LiteralListItems, BareWordsStayBareTheRestIsQuoted) {
  const std::vector<Value> items = {T("abc"), T("a b"), T(".x"), T(""), T("x.y-z_1+"), T("щука"), T("a\"b"), I(42),
                                    F(1.5), B(true)};
  const std::vector<std::string> expected = {
      "abc", value::quote_literal("a b"), value::quote_literal(".x"), value::quote_literal(""), "x.y-z_1+", "щука",
      value::quote_literal("a\"b"), "42", "1.5", "true"};
  EXPECT_EQ(unparse::literal_list_items(items), expected);
  // The expected list is itself built with quote_literal, so one spelling is fixed here by hand.
  EXPECT_EQ(value::quote_literal("a b"), "\"a b\"");
  EXPECT_TRUE(unparse::literal_list_items({}).empty());
}

}  // namespace
}  // namespace vesko
