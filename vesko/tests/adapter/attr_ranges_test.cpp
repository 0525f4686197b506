#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "adapter/element_arena.hpp"

namespace vesko {
namespace {

// Ranges given as the readers give them (mostly each after the one before,
// some elsewhere, some of hundreds of attributes, records without any in
// between, a few changed afterwards) read back as a plain list has them,
// across the 64-record and 64-range blocks the counts are kept in.
TEST(AttrRanges, ReadBackAsGiven) {
  struct Mix {
    const char* what;
    int none, elsewhere, many, changed;  // in a hundred records
  };
  const Mix mixes[] = {
      {"every range after the last", 0, 0, 0, 0},
      {"records without attributes between", 60, 0, 0, 0},
      {"ranges elsewhere (shared, laid out again)", 20, 30, 0, 0},
      {"ranges of hundreds", 10, 5, 20, 0},
      {"ranges changed later", 10, 10, 2, 10},
      {"every range elsewhere", 0, 100, 0, 0},
  };
  for (const Mix& mix : mixes) {
    for (const std::uint32_t records : {1u, 63u, 64u, 65u, 5000u}) {
      std::mt19937 rng(records);
      const auto percent = [&](int p) { return static_cast<int>(rng() % 100) < p; };
      std::vector<std::pair<std::uint32_t, std::uint32_t>> expected(records + 70, {0, 0});
      AttrRanges ranges;
      std::uint32_t at = 0;
      for (std::uint32_t r = 0; r < records; ++r) {
        if (percent(mix.none)) continue;
        const std::uint32_t n = percent(mix.many) ? 255 + rng() % 300 : 1 + rng() % 4;
        const std::uint32_t begin = percent(mix.elsewhere) ? rng() % 10000 : at;
        ranges.add(r, begin, begin + n);
        expected[r] = {begin, begin + n};
        at = begin + n;
      }
      for (std::uint32_t r = 0; r < records; ++r) {
        if (!percent(mix.changed)) continue;
        const std::uint32_t begin = rng() % 10000;
        ranges.change(r, begin, begin + 2);
        expected[r] = {begin, begin + 2};
      }
      for (std::uint32_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(ranges.of(r), expected[r]) << mix.what << ", " << records << " records, record " << r;
      }
    }
  }
}

}  // namespace
}  // namespace vesko
