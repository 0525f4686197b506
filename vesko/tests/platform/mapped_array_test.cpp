#include "platform/mapped_array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vesko::platform {
namespace {

// Records grown a few at a time, appended and inserted, across the size at
// which the array leaves the heap for a mapping of its own: every record
// reads back where it was put, and copies, moves and shrinking keep them.
TEST(MappedArrayTest, RecordsReadBackAcrossTheMoveFromTheHeap) {
  struct Record {
    std::uint64_t a;
    std::uint32_t b;
  };
  for (const std::size_t n : std::initializer_list<std::size_t>{0, 1, 20, 300, 4095, 9000}) {
    MappedArray<Record, 512> array;
    std::vector<Record> want;
    for (std::size_t i = 0; i < n; ++i) {
      const Record r{i * 3, static_cast<std::uint32_t>(i)};
      if (i % 7 == 3) {
        // A run appended at once, past a chunk.
        std::vector<Record> run(600, r);
        array.append(run.data(), run.size());
        want.insert(want.end(), run.begin(), run.end());
      } else if (i % 11 == 5 && !want.empty() && want.size() < 5000) {
        array.insert(want.size() / 2, r);
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(want.size() / 2), r);
      } else {
        array.push_back(r);
        want.push_back(r);
      }
    }
    const auto same = [&](const MappedArray<Record, 512>& got) {
      ASSERT_EQ(got.size(), want.size()) << n;
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].a, want[i].a) << n << " " << i;
        ASSERT_EQ(got[i].b, want[i].b) << n << " " << i;
      }
    };
    same(array);
    const MappedArray<Record, 512> copied(array);
    same(copied);
    MappedArray<Record, 512> assigned;
    assigned.push_back(Record{7, 7});
    assigned = copied;
    same(assigned);
    array.shrink_to_fit();
    same(array);
    MappedArray<Record, 512> moved(std::move(array));
    same(moved);
    EXPECT_TRUE(array.empty());  // NOLINT: a moved-from array is empty
    array = std::move(moved);
    same(array);
    // A chunk handed back is never read again; the rest still reads.
    if (want.size() > 2 * 512) {
      array.release_chunk(0);
      for (std::size_t i = 512; i < want.size(); ++i) ASSERT_EQ(array[i].b, want[i].b) << n << " " << i;
    }
  }
}

}  // namespace
}  // namespace vesko::platform
