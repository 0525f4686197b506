#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vesko-cbor/src/cbor_reader.hpp"

namespace vesko::cbor {
namespace {

std::string reader_bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

using Kind = CborItem::Kind;

TEST(CborReader, Scalars) {
  struct Case { std::string in; Kind kind; bool negative; std::uint64_t number; };
  const Case cases[] = {
      {reader_bytes({0x00}), Kind::Integer, false, 0},
      {reader_bytes({0x17}), Kind::Integer, false, 23},
      {reader_bytes({0x18, 0x18}), Kind::Integer, false, 24},
      {reader_bytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Kind::Integer, false, UINT64_MAX},
      {reader_bytes({0x24}), Kind::Integer, true, 4},  // -5
      {reader_bytes({0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Kind::Integer, true, UINT64_MAX},  // -2^64
      // big numbers within 64 bits fold into integers, leading zeros ignored
      {reader_bytes({0xC2, 0x42, 0x01, 0x00}), Kind::Integer, false, 256},
      {reader_bytes({0xC2, 0x4A, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Kind::Integer, false, UINT64_MAX},
      {reader_bytes({0xC3, 0x41, 0x04}), Kind::Integer, true, 4},
      {reader_bytes({0xC2, 0x40}), Kind::Integer, false, 0},
      {reader_bytes({0xF4}), Kind::Bool, false, 0},
      {reader_bytes({0xF6}), Kind::Null, false, 0},
      {reader_bytes({0xF7}), Kind::Null, false, 0},  // undefined
  };
  for (const auto& c : cases) {
    auto t = read_item(c.in);
    ASSERT_TRUE(t) << t.error().debug();
    ASSERT_EQ(t->items.size(), 1u);
    EXPECT_EQ(t->items[0].kind, c.kind);
    EXPECT_EQ(t->items[0].negative, c.negative);
    EXPECT_EQ(t->items[0].number, c.number);
  }
}

TEST(CborReader, BignumsBeyond64Bits) {
  // 2^64: tag 2 around 01 00..00, leading zero bytes dropped
  auto t = read_item(reader_bytes({0xC2, 0x4A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->items.size(), 2u);
  EXPECT_EQ(t->items[0].kind, Kind::Tag);
  EXPECT_EQ(t->items[0].number, 2u);
  EXPECT_EQ(t->content(t->items[1]), reader_bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  // zero bytes in front, however many, are no digits; an indefinite byte
  // string is a magnitude as well
  std::string long_bignum = reader_bytes({0xC3, 0x51});
  long_bignum += std::string(17, '\0');
  auto l = read_item(long_bignum);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->items[0].kind, Kind::Integer);
  EXPECT_TRUE(l->items[0].negative);
  EXPECT_EQ(l->items[0].number, 0u);
  auto ind = read_item(reader_bytes({0xC2, 0x5F, 0x41, 0x01, 0xFF}));
  ASSERT_TRUE(ind);
  EXPECT_EQ(ind->items[0].kind, Kind::Integer);
  EXPECT_EQ(ind->items[0].number, 1u);
  // past the range of a float: refused, as the JSON reader refuses such a number
  std::string huge = reader_bytes({0xC2, 0x58, 0x81});
  huge += std::string(129, '\xFF');
  auto h = read_item(huge);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().debug(), "Semantic(Some(0), \"number out of range\")");
  std::string edge = reader_bytes({0xC3, 0x58, 0x80});
  edge += std::string(128, '\xFF');
  EXPECT_FALSE(read_item(edge));
}

TEST(CborReader, BigNumbersReadAsTheirFloat) {
  // 2^64, -10^30 and 2^1023 as floats, correctly rounded
  EXPECT_EQ(big_number(reader_bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0}), false), 18446744073709551616.0);
  std::string m;  // 10^30 - 1
  unsigned __int128 v = 1;
  for (int i = 0; i < 30; ++i) v *= 10;
  v -= 1;
  for (int i = 15; i >= 0; --i) {
    const auto byte = static_cast<char>(static_cast<unsigned>(v >> (8 * i)) & 0xFF);
    if (!m.empty() || byte != 0) m.push_back(byte);
  }
  EXPECT_EQ(big_number(m, true), -1e30);
  std::string top(128, '\0');
  top[0] = '\x80';
  EXPECT_EQ(big_number(top, false), std::ldexp(1.0, 1023));
  EXPECT_FALSE(big_number(std::string(129, '\x01'), false));
}

TEST(CborReader, FloatsAndStrings) {
  struct Case { std::string in; double want; };
  const Case floats[] = {
      {reader_bytes({0xF9, 0x3C, 0x00}), 1.0},
      {reader_bytes({0xF9, 0x3E, 0x00}), 1.5},
      {reader_bytes({0xF9, 0x00, 0x01}), 5.960464477539063e-8},
      {reader_bytes({0xF9, 0xC4, 0x00}), -4.0},
      {reader_bytes({0xFA, 0x47, 0xC3, 0x50, 0x00}), 100000.0},
      {reader_bytes({0xFB, 0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}), 1.1},
  };
  for (const auto& c : floats) {
    auto t = read_item(c.in);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->items[0].kind, Kind::Float);
    EXPECT_EQ(t->items[0].real, c.want);
  }
  auto inf = read_item(reader_bytes({0xF9, 0x7C, 0x00}));
  EXPECT_TRUE(std::isinf(inf->items[0].real));

  auto s = read_item(reader_bytes({0x7F, 0x62, 'a', 'b', 0x61, 'c', 0xFF}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->items[0].kind, Kind::Text);
  EXPECT_EQ(s->content(s->items[0]), "abc");
  auto b = read_item(reader_bytes({0x43, 1, 2, 3}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->content(b->items[0]), reader_bytes({1, 2, 3}));
}

TEST(CborReader, Containers) {
  // {"a": [1, 2], "b": {_ 1: 2}} with an indefinite inner map
  auto t = read_item(reader_bytes({0xA2, 0x61, 'a', 0x82, 0x01, 0x02, 0x61, 'b', 0xBF, 0x01, 0x02, 0xFF}));
  ASSERT_TRUE(t) << t.error().debug();
  ASSERT_EQ(t->items.size(), 9u);
  EXPECT_EQ(t->items[0].kind, Kind::Map);
  EXPECT_EQ(t->items[0].number, 2u);
  EXPECT_EQ(t->items[0].end, 9u);
  EXPECT_EQ(t->items[2].kind, Kind::Array);
  EXPECT_EQ(t->items[2].end, 5u);
  EXPECT_EQ(t->next_sibling(1), 2u);
  EXPECT_EQ(t->items[6].kind, Kind::Map);
  EXPECT_EQ(t->items[6].number, 1u);
  // a sequence: the first item is read, the rest is not looked at
  std::size_t used = 0;
  auto seq = read_item_sized(reader_bytes({0x01, 0x02, 0xFF}), used);
  ASSERT_TRUE(seq);
  EXPECT_EQ(used, 1u);
}

TEST(CborReader, Errors) {
  struct Case { std::string in; std::string debug; };
  const Case cases[] = {
      {"", "Io(unexpected end of input at offset 0)"},
      {reader_bytes({0x18}), "Io(unexpected end of input at offset 1)"},
      {reader_bytes({0x82, 0x01}), "Io(unexpected end of input at offset 2)"},
      {reader_bytes({0x9B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "Io(unexpected end of input at offset 9)"},
      {reader_bytes({0x5B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "Io(unexpected end of input at offset 9)"},
      {reader_bytes({0x9F, 0x01}), "Io(unexpected end of input at offset 2)"},
      {reader_bytes({0x1C}), "Syntax(0)"},
      {reader_bytes({0x81, 0xFF}), "Syntax(1)"},
      {reader_bytes({0x1F}), "Syntax(0)"},
      {reader_bytes({0x5F, 0x61, 'a', 0xFF}), "Syntax(1)"},  // a text chunk in a byte string
      {reader_bytes({0xBF, 0x01, 0xFF}), "Syntax(2)"},       // a key without a value
      {reader_bytes({0xF8, 0x10}), "Syntax(0)"},
      {reader_bytes({0xF0}), "Semantic(Some(0), \"unknown simple value 16\")"},
      {reader_bytes({0x81, 0xF8, 0x64}), "Semantic(Some(1), \"unknown simple value 100\")"},
      {reader_bytes({0x62, 0xC3, 0x28}), "Semantic(Some(0), \"invalid UTF-8 in a text string\")"},
  };
  for (const auto& c : cases) {
    auto t = read_item(c.in);
    ASSERT_FALSE(t) << c.debug;
    EXPECT_EQ(t.error().debug(), c.debug);
  }
}

TEST(CborReader, RecursionLimit) {
  std::string ok(256, '\x81');
  ok.push_back('\x01');
  EXPECT_TRUE(read_item(ok));
  std::string deep(257, '\x81');
  deep.push_back('\x01');
  auto t = read_item(deep);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().debug(), "RecursionLimitExceeded");
  // tags nest too, and a deep input never overflows the stack
  std::string tags(100000, '\xC6');
  tags.push_back('\x01');
  EXPECT_EQ(read_item(tags).error().debug(), "RecursionLimitExceeded");
}

}  // namespace
}  // namespace vesko::cbor
