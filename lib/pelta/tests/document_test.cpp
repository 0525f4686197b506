#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pelta/src/document.hpp"

namespace vesko::pelta {
namespace {

// The endo span's name must answer every question exactly as the optional
// string it stands for: presence, value, equality and the copies made of it.
TEST(PeltaDocument, EndoOnymReadsAsAnOptionalString) {
  const std::vector<std::optional<std::string>> values = {
      std::nullopt, std::string(), std::string("a"), std::string("t1"), std::string(40, 'x')};
  for (const auto& a : values) {
    const OptionalOnym x(a);
    EXPECT_EQ(x.has_value(), a.has_value());
    EXPECT_EQ(static_cast<bool>(x), a.has_value());
    EXPECT_EQ(static_cast<std::optional<std::string>>(x), a);
    EXPECT_EQ(x == std::nullopt, !a.has_value());
    if (a) {
      EXPECT_EQ(*x, *a);
      EXPECT_EQ(x->size(), a->size());
    }
    EXPECT_EQ(x.value_or("d"), a.value_or("d"));
    for (const auto& b : values) {
      const OptionalOnym y(b);
      EXPECT_EQ(x == y, a == b) << a.value_or("<none>") << " / " << b.value_or("<none>");
      EXPECT_EQ(x == b, a == b);
    }
  }
}

TEST(PeltaDocument, EndoOnymCopiesAreDeepAndMovesLeaveNone) {
  OptionalOnym a("name");
  OptionalOnym b(a);
  *b = "other";
  EXPECT_EQ(*a, "name");
  EXPECT_EQ(*b, "other");
  b = a;
  EXPECT_EQ(*b, "name");
  *a = "changed";
  EXPECT_EQ(*b, "name");
  OptionalOnym c(std::move(a));
  EXPECT_EQ(*c, "changed");
  EXPECT_FALSE(a.has_value());  // NOLINT: a moved-from name is defined as none
  c = std::nullopt;
  EXPECT_FALSE(c.has_value());
  c.emplace("again");
  EXPECT_EQ(c, std::string_view("again"));
  c.reset();
  EXPECT_EQ(c, OptionalOnym());

  const EndoInline e{"*", {TextInline{"T"}}, {"g"}, "n", false};
  EndoInline f = e;
  EXPECT_EQ(f, e);
  f.onym = std::nullopt;
  EXPECT_FALSE(f == e);
  EXPECT_EQ(*e.onym, "n");
  f.onym = e.onym;
  EXPECT_EQ(f, e);
}

}  // namespace
}  // namespace vesko::pelta
