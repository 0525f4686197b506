#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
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

// Values laid as the readers lay them (whole, shared, or appended after the
// attribute is made) read back as written, read while the list still grows
// and once it is whole: empty values, values of 255 bytes and more among
// short ones, runs of shared ones, across the 64-attribute blocks their
// sizes are summed in; their names as given, the rare one past two bytes
// among them.
TEST(ElementArenaAttrs, ValuesReadBackAsLaid) {
  struct Mix {
    const char* what;
    int empty, shared, appended, long_values;  // in a hundred attributes
  };
  const Mix mixes[] = {
      {"short values", 0, 0, 0, 0},
      {"empty values among them", 40, 0, 0, 0},
      {"shared values among them", 10, 50, 0, 0},
      {"every value shared", 0, 100, 0, 0},
      {"values appended after their attribute", 10, 10, 50, 0},
      {"values of 255 bytes and more", 10, 10, 10, 15},
  };
  const auto name_of = [](std::uint32_t a) -> Symbol { return a % 11 == 5 ? 65534 + a % 3 + a : a % 7; };
  for (const Mix& mix : mixes) {
    for (const std::uint32_t count : {1u, 63u, 64u, 65u, 3000u}) {
      std::mt19937 rng(count);
      const auto percent = [&](int p) { return static_cast<int>(rng() % 100) < p; };
      ElementArena arena;
      const std::uint32_t shared[] = {arena.share_value("footnote-ref"), arena.share_value("x"),
                                      arena.share_value(std::string(300, 's'))};
      std::vector<std::string> expected;
      for (std::uint32_t a = 0; a < count; ++a) {
        const Symbol name = name_of(a);
        std::string value;
        if (percent(mix.shared)) {
          const std::uint32_t i = rng() % 3;
          arena.add_shared_attr(name, shared[i]);
          value = std::string(arena.shared_value(shared[i]));
        } else {
          if (!percent(mix.empty)) {
            const std::size_t n = percent(mix.long_values) ? 254 + rng() % 400 : 1 + rng() % 12;
            value = std::string(n, static_cast<char>('a' + a % 26));
          }
          if (percent(mix.appended)) {
            arena.lay_attr(name);
            arena.attr_text.append(value);
          } else {
            arena.add_attr(name, value);
          }
        }
        expected.push_back(value);
        // The newest value reads whole before the next attribute comes.
        ASSERT_EQ(arena.attr_value(a), expected[a]) << mix.what << ", " << count << " attributes, attribute " << a;
      }
      ASSERT_EQ(arena.attrs.size(), count);
      for (std::uint32_t a = 0; a < count; ++a) {
        ASSERT_EQ(arena.attrs[a].name, name_of(a));
        ASSERT_EQ(arena.attr_value(a), expected[a]) << mix.what << ", " << count << " attributes, attribute " << a;
      }
    }
  }
}

}  // namespace
}  // namespace vesko
