// This binary fails its own operator new on request: a stream inflated while
// an allocation fails must free its decoder however the failure leaves it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/deflate.hpp"
#include "support/replaced_new.hpp"
#include "vesko-text-hwpx/src/hwp5_parts.hpp"

namespace vesko::hwp5 {
namespace {

TEST(Hwp5InflateAllocation, EveryFailedAllocationFreesTheDecoder) {
  // A ratio bound just above what this stream reaches: the fast decoder,
  // which counts its read-ahead against itself, stops at its first chunk, so
  // zlib inflates the rest and grows the output while its state is live.
  const std::string plain(8 << 20, '\0');
  const std::string packed = ::vesko::test::deflate_raw(plain);
  const hwp::InflateLimits limits{64 << 20, 64 << 20, 0, 1050};
  const std::size_t failures = ::vesko::test::heap::fail_each_allocation([&] {
    std::uint64_t used = 0;
    auto out = inflate_stream(packed, true, "/S", limits, used, false);
    ::vesko::test::heap::disarm();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(*out == plain);
  });
  // The zlib road allocated more than once while its state was live.
  EXPECT_GE(failures, 4u);
}

}  // namespace
}  // namespace vesko::hwp5
