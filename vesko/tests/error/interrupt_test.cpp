#include <gtest/gtest.h>

#include "error/interrupt.hpp"

namespace vesko {
namespace {

int g_asked = 0;
bool g_answer = false;
bool counting_hook() noexcept {
  ++g_asked;
  return g_answer;
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asked = 0;
    g_answer = false;
    interrupt::install(&counting_hook);
    interrupt::reset();
  }
  void TearDown() override {
    interrupt::install(nullptr);
    interrupt::reset();
  }
};

TEST_F(Interrupt, TheHookIsAskedOncePerInterval) {
  for (std::uint64_t i = 0; i < 3 * interrupt::kInterruptInterval; ++i) EXPECT_FALSE(interrupt::poll());
  EXPECT_EQ(g_asked, 3);
  // Large units count as much work as many single ones.
  EXPECT_FALSE(interrupt::poll(10 * interrupt::kInterruptInterval));
  EXPECT_EQ(g_asked, 4);
}

TEST_F(Interrupt, AStopHoldsUntilReset) {
  g_answer = true;
  while (!interrupt::poll()) {
  }
  EXPECT_TRUE(interrupt::stopped());
  g_answer = false;
  // Every later poll says stop at once, so each enclosing loop ends too.
  EXPECT_TRUE(interrupt::poll());
  EXPECT_TRUE(interrupt::poll(1));
  EXPECT_EQ(g_asked, 1);
  interrupt::reset();
  EXPECT_FALSE(interrupt::stopped());
  EXPECT_FALSE(interrupt::poll());
}

TEST_F(Interrupt, WithoutAHookNothingStops) {
  interrupt::install(nullptr);
  for (std::uint64_t i = 0; i < 2 * interrupt::kInterruptInterval; ++i) ASSERT_FALSE(interrupt::poll());
  EXPECT_EQ(g_asked, 0);
}

}  // namespace
}  // namespace vesko
