// The embedded tables: format checks, lookups, folding, UTF-8 stepping.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "bellune/src/fold.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

using testing::base;

std::vector<unsigned char> embedded_copy() {
  auto b = embedded_base_bytes();
  return {b.begin(), b.end()};
}

void put_u32(std::vector<unsigned char>& v, std::size_t off, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + i] = static_cast<unsigned char>(x >> (8 * i));
}

TEST(BaseTable, HeaderAndGroups) {
  const BaseTable& t = base();
  EXPECT_EQ(t.supplementary_count(), 337u);
  EXPECT_EQ(t.first_implicit(), 0xE0000000u);
  ASSERT_EQ(t.groups().size(), 175u);
  EXPECT_EQ(t.groups().front().name, "space");
  EXPECT_EQ(t.groups()[5].name, "Latn");
  EXPECT_EQ(t.groups().back().name, "Hani");
  std::size_t leads = 0;
  for (std::size_t i = 0; i < t.groups().size(); ++i) {
    leads += t.groups()[i].new_lead;
    if (i > 0) {
      EXPECT_LE(t.groups()[i - 1].first_primary, t.groups()[i].first_primary) << t.groups()[i].name;
    }
  }
  EXPECT_EQ(leads, 37u);
  EXPECT_EQ(t.fingerprint().size(), 12u);
}

TEST(BaseTable, Lookups) {
  const BaseTable& t = base();
  auto a = t.lookup('a'), A = t.lookup('A');
  ASSERT_TRUE(a && A);
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(primary_of((*a)[0]), primary_of((*A)[0]));
  EXPECT_EQ(tertiary_of((*a)[0]), 0x05);
  EXPECT_EQ(tertiary_of((*A)[0]) & 0xC0, 0x80);  // upper case bits
  EXPECT_EQ(secondary_of((*a)[0]), 0x0500);
  for (char32_t none : {U'\u4E00', U'\uAC00', U'\U00020000', U'\U000E0200'}) EXPECT_FALSE(t.lookup(none)) << std::hex << static_cast<unsigned>(none);
  EXPECT_TRUE(t.lookup(0xF900));
  EXPECT_TRUE(t.lookup(0xE0100));
  auto nul = t.lookup(0);
  ASSERT_TRUE(nul);
  ASSERT_EQ(nul->size(), 1u);
  EXPECT_EQ((*nul)[0], 0u);
  EXPECT_EQ(t.lookup(0xFDFA)->size(), 18u);
  auto grave = t.lookup(0xE0);
  ASSERT_EQ(grave->size(), 2u);
  EXPECT_EQ(primary_of((*grave)[0]), primary_of((*a)[0]));
  EXPECT_EQ(primary_of((*grave)[1]), 0u);
  EXPECT_GT(secondary_of((*grave)[1]), 0x0500);
  // Radicals and compatibility ideographs carry the implicit primary of their
  // unified counterpart.
  EXPECT_EQ(primary_of((*t.lookup(0x2F00))[0]), primary_of(implicit_element(0x4E00)));
}

TEST(BaseTable, PrimariesLeaveRoomAfterThemselves) {
  const BaseTable& t = base();
  std::set<std::uint32_t> primaries;
  for (char32_t c = 0; c <= 0x3FFFF; ++c)
    if (auto s = t.lookup(c))
      for (std::uint32_t i = 0; i < s->size(); ++i)
        if (std::uint32_t p = primary_of((*s)[i]); p != 0) primaries.insert(p);
  std::size_t clashes = 0;
  for (std::uint32_t p : primaries) {
    int k = significant_bytes(p);
    if (k == 4) continue;
    std::uint32_t raised = p + (1u << (8 * (4 - k)));
    clashes += primaries.contains(raised);
  }
  EXPECT_LE(clashes, 50u);
  EXPECT_GT(primaries.size(), 20000u);
}

struct BadBase {
  const char* what;
  std::function<void(std::vector<unsigned char>&)> damage;
  const char* message;
};

TEST(BaseTable, ParseErrors) {
  const std::vector<BadBase> cases = {
      {"short", [](auto& v) { v.resize(8239); }, "base table: bad magic or truncated header"},
      {"magic", [](auto& v) { v[0] = 'X'; }, "base table: bad magic or truncated header"},
      {"version", [](auto& v) { put_u32(v, 4, 2); }, "base table: unsupported version"},
      {"body", [](auto& v) { v.resize(9000); }, "base table: truncated body"},
      {"groups", [](auto& v) { put_u32(v, 32, 100000); }, "base table: truncated groups section"},
      {"block index", [](auto& v) { v[48] = 0xFE; v[49] = 0xFF; }, "base table: block index points outside the blocks"},
      {"entry", [](auto& v) { put_u32(v, BaseTable::kHeader, 0xFFFFFF00u); }, "base table: entry points outside the element table"},
  };
  for (const auto& c : cases) {
    auto bytes = embedded_copy();
    c.damage(bytes);
    auto parsed = BaseTable::parse(bytes);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().kind, CollatorError::Kind::Data) << c.what;
    EXPECT_EQ(parsed.error().message, c.message) << c.what;
  }
}

TEST(BaseTable, GroupNameChecks) {
  auto bytes = embedded_copy();
  // The last group is "Hani": its name ends the section.
  std::size_t name_at = bytes.size() - 4;
  ASSERT_EQ(std::memcmp(bytes.data() + name_at, "Hani", 4), 0);
  auto broken = bytes;
  broken[name_at] = 0xFF;
  EXPECT_EQ(BaseTable::parse(broken).error().message, "base table: group name is not UTF-8");
  auto cut = bytes;
  cut.resize(bytes.size() - 2);
  EXPECT_EQ(BaseTable::parse(cut).error().message, "base table: truncated group name");
}

TEST(FoldTable, Folds) {
  const FoldTable& f = **fold_table();
  EXPECT_EQ(f.size(), 1512u);
  struct Case { char32_t from, to; };
  for (Case c : {Case{'A', 'a'}, Case{0x17F, 's'}, Case{'a', 'a'}, Case{0x1E921, 0x1E943}, Case{0xB5, 0x3BC},
                 Case{0x3C2, 0x3C3}, Case{0x1E9E, 0xDF}, Case{0x13F8, 0x13F0}, Case{0x10FFFF, 0x10FFFF}})
    EXPECT_EQ(f.fold(c.from), c.to) << std::hex << static_cast<unsigned>(c.from);
}

TEST(FoldTable, ParseErrorsAndInvalidTargets) {
  auto make = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
    std::vector<unsigned char> v(12 + 8 * pairs.size());
    std::memcpy(v.data(), "BLNF", 4);
    put_u32(v, 4, 1);
    put_u32(v, 8, static_cast<std::uint32_t>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      put_u32(v, 12 + 8 * i, pairs[i].first);
      put_u32(v, 16 + 8 * i, pairs[i].second);
    }
    return v;
  };
  auto ok = make({{'B', 0xD800}, {0x100, 0x110000}, {0x200, 0x201}});
  auto table = FoldTable::parse(ok);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->fold('B'), U'B');
  EXPECT_EQ(table->fold(0x100), 0x100u);
  EXPECT_EQ(table->fold(0x200), 0x201u);
  auto shortv = ok;
  shortv.resize(11);
  EXPECT_EQ(FoldTable::parse(shortv).error().message, "fold table: bad magic or truncated header");
  auto version = ok;
  put_u32(version, 4, 3);
  EXPECT_EQ(FoldTable::parse(version).error().message, "fold table: unsupported version");
  auto body = ok;
  body.pop_back();
  EXPECT_EQ(FoldTable::parse(body).error().message, "fold table: truncated body");
}

TEST(Utf8, BackwardMeetsTheSameCodePointsAsForward) {
  const std::vector<std::string> texts = {
      "", "abc", "čes\xCC\x8Cky", "\xF0\x9F\x98\x80x", "\xC3", "\xC3\xA9\xA9", "\xE2\x82", "a\xED\xA0\x80z",
      "\xF4\x90\x80\x80", "\xC0\xAF", "\x80\x80\x80\x80", "\xF0\x9F\x98", "x\xE0\x80\x80y"};
  for (const std::string& t : texts) {
    std::vector<char32_t> fwd, bwd;
    for (std::size_t pos = 0; pos < t.size();) fwd.push_back(decode_forward(t, pos));
    for (std::size_t end = t.size(); end > 0;) bwd.push_back(decode_backward(t, end));
    std::reverse(bwd.begin(), bwd.end());
    EXPECT_EQ(fwd, bwd) << t;
  }
}

}  // namespace
}  // namespace vesko::bellune
