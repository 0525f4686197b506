// This binary fails its own operator new on request: a compressed batch
// decoded while an allocation fails must free its decoder however the
// failure leaves it.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/replaced_new.hpp"
#include "vesko-kafka/src/client.hpp"
#include "vesko-kafka/tests/batches.hpp"

namespace vesko::kafka {
namespace {

TEST(BatchAllocation, EveryFailedAllocationFreesTheDecoder) {
  // Records of a few hundred KiB: the decoded buffer grows several times
  // while the decoder is live.
  for (int codec : {1, 3, 4}) {
    SCOPED_TRACE(codec);
    const std::string bytes = test::make_batch(0, 400, std::string(1000, 'v'), codec);
    const std::size_t failures = ::vesko::test::heap::fail_each_allocation([&] {
      Budget budget{1 << 26, 1 << 26};
      std::vector<KafkaRecord> out;
      Buffers keep;
      const auto r = decode_batches(bytes, 0, {}, budget, out, keep);
      ::vesko::test::heap::disarm();
      EXPECT_TRUE(r);
      EXPECT_EQ(out.size(), 400u);
    });
    EXPECT_GE(failures, 4u);
  }
}

}  // namespace
}  // namespace vesko::kafka
