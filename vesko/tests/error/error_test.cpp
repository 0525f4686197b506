#include <gtest/gtest.h>

#include "error/error.hpp"

namespace vesko {
namespace {

TEST(VeskoErrorDisplay, Pieces) {
  EXPECT_EQ(VeskoError::parse("A").to_string(), "parse error: A");
  EXPECT_EQ(VeskoError::parse("A").with_at(0).to_string(), "parse error: A (at character 1)");
  EXPECT_EQ(VeskoError::refused("A").with_hint(" (B)").with_at(4).to_string(), "refused: A (B) (at character 5)");
  EXPECT_EQ(VeskoError::lex("A").with_hint("B").to_string(), "lex error: AB");
  EXPECT_EQ(VeskoError::unsupported("").to_string(), "not yet supported: ");
}

TEST(VeskoErrorDisplay, NestedSourceBeforeOuterPosition) {
  auto e = VeskoError::expansion("A").with_at(9).with_source(VeskoError::parse("C").with_at(2));
  EXPECT_EQ(e.to_string(), "expansion error: A: parse error: C (at character 3) (at character 10)");
  VeskoError copy = e;
  EXPECT_EQ(copy.to_string(), e.to_string());
}

TEST(VeskoErrorDebug, StructuralForm) {
  auto e = VeskoError::expansion("say \"x\"").with_source(VeskoError::parse("C").with_at(2));
  EXPECT_EQ(e.debug(),
            "VeskoError { kind: Expansion, message: \"say \\\"x\\\"\", hint: None, at: None, source: "
            "Some(VeskoError { kind: Parse, message: \"C\", hint: None, at: Some(2), source: None }) }");
}

TEST(VeskoErrorChain, LongChainDropsWithoutRecursion) {
  VeskoError e = VeskoError::parse("leaf");
  for (int i = 0; i < 200000; ++i) e = VeskoError::expansion("wrap").with_source(std::move(e));
  EXPECT_EQ(e.kind, ErrorKind::Expansion);
}

}  // namespace
}  // namespace vesko
