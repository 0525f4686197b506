#include <gtest/gtest.h>

#include "vesko-json/src/json_reader.hpp"

using namespace vesko::json;

TEST(JsonReaderSmoke, Builds) {
  auto d = read_json(std::string_view(R"([1, {"a": 2}])"), false);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->size(), 4u);
}
