#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-cbor/src/cbor_document.hpp"

namespace vesko::cbor {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

CborAdapter open(const std::string& in, bool fields) {
  auto doc = CborAdapter::from_bytes(in, fields);
  EXPECT_TRUE(doc) << doc.error().to_string();
  return std::move(*doc);
}

std::string type_of(const CborAdapter& d, NodeId n) { return std::string(d.metadata(n, "type")->text()); }

std::vector<std::string> names_of(const CborAdapter& d, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (NodeId id : ids) out.emplace_back(d.name(id).view());
  return out;
}

// {"a": 1, "b": "x"}
const std::string kMapAB = bytes({0xA2, 0x61, 'a', 0x01, 0x61, 'b', 0x61, 'x'});

TEST(CborDocument, ItemView) {
  CborAdapter d = open(kMapAB, false);
  EXPECT_EQ(type_of(d, 0), "map");
  EXPECT_EQ(names_of(d, d.children(0)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(type_of(d, 1), "number");
  EXPECT_EQ(type_of(d, 2), "string");
  EXPECT_EQ(d.property(0, "a")->int_value(), 1);
  EXPECT_EQ(d.property(0, "b")->text(), "x");
  EXPECT_TRUE(d.properties(0).empty());
  EXPECT_EQ(d.metadata(0, "length")->int_value(), 2);
  EXPECT_EQ(d.metadata(2, "length")->int_value(), 1);
  EXPECT_EQ(d.node_path(0), "/");
  EXPECT_EQ(d.node_path(2), "/b");
  EXPECT_FALSE(d.parent(0));
  EXPECT_EQ(d.parent(2), NodeId{0});
  EXPECT_TRUE(d.contains_node(2));
  EXPECT_FALSE(d.contains_node(3));
  EXPECT_FALSE(d.default_value(0));
  EXPECT_EQ(d.default_value(1)->int_value(), 1);
  std::vector<std::string> traits;
  for (const auto& t : d.traits(1)) traits.emplace_back(t.view());
  EXPECT_EQ(traits, (std::vector<std::string>{"number", "scalar"}));
  EXPECT_EQ(d.traits(0).size(), 1u);
  EXPECT_TRUE(d.has_trait(2, "scalar"));
  EXPECT_EQ(d.field_names(0), (std::vector<std::string>{"a", "b"}));
}

TEST(CborDocument, FieldView) {
  CborAdapter d = open(kMapAB, true);
  EXPECT_EQ(d.node_count(), 1u);
  auto props = d.properties(0);
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].name, "a");
  EXPECT_EQ(props[0].value.int_value(), 1);
  EXPECT_EQ(props[1].name, "b");
  EXPECT_EQ(props[1].value.text(), "x");
  EXPECT_EQ(d.metadata(0, "length")->int_value(), 2);
  EXPECT_EQ(d.property(0, "b")->text(), "x");

  // [1, {}, 2]: one child named 1, items (0, 1) and (2, 2)
  CborAdapter arr = open(bytes({0x83, 0x01, 0xA0, 0x02}), true);
  EXPECT_EQ(type_of(arr, 0), "array");
  EXPECT_EQ(names_of(arr, arr.children(0)), (std::vector<std::string>{"1"}));
  auto list = arr.default_value(0);
  ASSERT_TRUE(list && list->is_list());
  ASSERT_EQ(list->list().size(), 2u);
  EXPECT_EQ(list->list()[1].int_value(), 2);
  auto items = arr.properties(0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "0");
  EXPECT_EQ(items[1].name, "2");
  EXPECT_EQ(items[1].value.int_value(), 2);
  EXPECT_FALSE(arr.property(0, "0"));
  EXPECT_EQ(arr.metadata(0, "length")->int_value(), 3);

  // a root array of scalars: kind array, a List value, length 0
  CborAdapter scalars = open(bytes({0x82, 0x01, 0x61, 'z'}), true);
  EXPECT_EQ(scalars.node_count(), 1u);
  EXPECT_EQ(type_of(scalars, 0), "array");
  EXPECT_EQ(scalars.default_value(0)->list().size(), 2u);
  EXPECT_EQ(scalars.metadata(0, "length")->int_value(), 0);

  // {"m": {"k": [1, 2]}, "e": [], "n": [[]]}: nested maps are children,
  // arrays of scalars are List fields, an array holding an empty array is a child
  CborAdapter nested = open(bytes({0xA3, 0x61, 'm', 0xA1, 0x61, 'k', 0x82, 0x01, 0x02, 0x61, 'e', 0x80, 0x61,
                                   'n', 0x81, 0x80}),
                            true);
  EXPECT_EQ(names_of(nested, nested.children(0)), (std::vector<std::string>{"m", "n"}));
  EXPECT_EQ(nested.property(0, "e")->list().size(), 0u);
  EXPECT_EQ(nested.property(1, "k")->list().size(), 2u);
  EXPECT_EQ(nested.node_path(1), "/m");
  EXPECT_EQ(names_of(nested, nested.children(2)), (std::vector<std::string>{"0"}));
  EXPECT_EQ(nested.node_path(3), "/n/0");
}

TEST(CborDocument, KeyTexts) {
  // {7: 1, h'01ab': 2, [1]: 3, 1.5: 4, 2.0: 5, true: 6, null: 7, -3: 8, 1e20: 9}
  CborAdapter d = open(bytes({0xA9, 0x07, 0x01, 0x42, 0x01, 0xAB, 0x02, 0x81, 0x01, 0x03, 0xF9, 0x3E, 0x00, 0x04,
                              0xF9, 0x40, 0x00, 0x05, 0xF5, 0x06, 0xF6, 0x07, 0x22, 0x08, 0xFB, 0x44, 0x15, 0xAF,
                              0x1D, 0x78, 0xB5, 0x8C, 0x40, 0x09}),
                       false);
  EXPECT_EQ(names_of(d, d.children(0)),
            (std::vector<std::string>{"7", "01ab", "?", "1.5", "2", "true", "null", "-3", "100000000000000000000"}));
  // repeated keys are kept: property gives the first
  CborAdapter twice = open(bytes({0xA2, 0x61, 'a', 0x01, 0x61, 'a', 0x02}), false);
  EXPECT_EQ(twice.children(0).size(), 2u);
  EXPECT_EQ(twice.property(0, "a")->int_value(), 1);
  // a member whose value is null or a container is no property (later ones are not looked at)
  CborAdapter nulls = open(bytes({0xA2, 0x61, 'a', 0xF6, 0x61, 'a', 0x02}), false);
  EXPECT_FALSE(nulls.property(0, "a"));
}

TEST(CborDocument, Tags) {
  // tag 1 around 1.5: 1 s and 500,000,000 ns
  CborAdapter t1 = open(bytes({0xC1, 0xF9, 0x3E, 0x00}), false);
  EXPECT_EQ(type_of(t1, 0), "instant");
  EXPECT_EQ(t1.metadata(0, "tag")->int_value(), 1);
  Temporal t = t1.default_value(0)->instant();
  EXPECT_EQ(t.seconds, 1);
  EXPECT_EQ(t.nanos, 500'000'000u);
  EXPECT_EQ(t.has_offset, 0);
  // tag 1 around an integer
  Temporal ti = open(bytes({0xC1, 0x1A, 0x65, 0x53, 0xF1, 0x00}), false).default_value(0)->instant();
  EXPECT_EQ(ti.seconds, 1700000000);
  EXPECT_EQ(ti.nanos, 0u);
  // tag 1 around -1e-20: the fraction rounds to a whole second and carries
  Temporal carry = open(bytes({0xC1, 0xFB, 0xBB, 0xC7, 0x9C, 0xA1, 0x0C, 0x92, 0x42, 0x23}), false)
                       .default_value(0)->instant();
  EXPECT_EQ(carry.seconds, 0);
  EXPECT_EQ(carry.nanos, 0u);
  // tag 1 around NaN: 0 s
  EXPECT_EQ(open(bytes({0xC1, 0xF9, 0x7E, 0x00}), false).default_value(0)->instant().seconds, 0);
  // tag 0 around a date text
  std::string date = bytes({0xC0, 0x74});
  date += "2024-03-05T10:30:00Z";
  CborAdapter t0 = open(date, false);
  EXPECT_EQ(type_of(t0, 0), "instant");
  EXPECT_EQ(t0.default_value(0)->instant().seconds, 1709634600);
  // tag 0 around a text that is no date: a string node carrying tag 0
  CborAdapter notdate = open(bytes({0xC0, 0x62, 'n', 'o'}), false);
  EXPECT_EQ(type_of(notdate, 0), "string");
  EXPECT_EQ(notdate.metadata(0, "tag")->int_value(), 0);
  // tag 32 around a text: the item view keeps it, the field view drops it on a field
  CborAdapter uri = open(bytes({0xD8, 0x20, 0x61, 'u'}), false);
  EXPECT_EQ(uri.metadata(0, "tag")->int_value(), 32);
  CborAdapter member = open(bytes({0xA1, 0x61, 'k', 0xD8, 0x20, 0x61, 'u'}), true);
  EXPECT_EQ(member.property(0, "k")->text(), "u");
  EXPECT_FALSE(member.metadata(0, "tag"));
  // tag 100 around tag 200 around 5: innermost in the item view, outermost in the field view
  const std::string nested_tags = bytes({0xD8, 0x64, 0xD8, 0xC8, 0x05});
  EXPECT_EQ(open(nested_tags, false).metadata(0, "tag")->int_value(), 200);
  EXPECT_EQ(open(nested_tags, true).metadata(0, "tag")->int_value(), 100);
  // field view: a date-tagged scalar root has the instant value and the inner kind
  CborAdapter root_date = open(bytes({0xC1, 0x01}), true);
  EXPECT_EQ(type_of(root_date, 0), "number");
  EXPECT_TRUE(root_date.default_value(0)->is_instant());
  EXPECT_EQ(root_date.metadata(0, "tag")->int_value(), 1);
}

TEST(CborDocument, Numbers) {
  // past 64 bits a number reads as a float, as the JSON reader reads it;
  // big numbers (tags 2 and 3) keep their sign
  struct Case { std::string in; bool is_int; std::int64_t i; double f; };
  const Case cases[] = {
      {bytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false, 0, 18446744073709551615.0},
      {bytes({0x24}), true, -5, 0},
      {bytes({0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, INT64_MIN, 0},
      {bytes({0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false, 0, -18446744073709551616.0},
      {bytes({0xC3, 0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false, 0, -18446744073709551616.0},
      {bytes({0xC2, 0x42, 0x01, 0x00}), true, 256, 0},
      {bytes({0xC2, 0x49, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), false, 0, 18446744073709551616.0},
      // -10^30: tag 3 around 10^30 - 1
      {bytes({0xC3, 0x4D, 0x0C, 0x9F, 0x2C, 0x9C, 0xD0, 0x46, 0x74, 0xED, 0xEA, 0x3F, 0xFF, 0xFF, 0xFF}), false, 0, -1e30},
  };
  for (const bool fields : {false, true}) {
    for (const auto& c : cases) {
      CborAdapter d = open(c.in, fields);
      Value v = *d.default_value(0);
      EXPECT_EQ(type_of(d, 0), "number");
      if (c.is_int) {
        ASSERT_TRUE(v.is_int());
        EXPECT_EQ(v.int_value(), c.i);
      } else {
        ASSERT_TRUE(v.is_float());
        EXPECT_EQ(v.float_value(), c.f);
      }
    }
  }
  // a big number inside a map, in both views
  const std::string in_map = bytes({0xA1, 0x61, 'n', 0xC3, 0x49, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(open(in_map, true).property(0, "n")->float_value(), -18446744073709551617.0);
  EXPECT_EQ(open(in_map, false).property(0, "n")->float_value(), -18446744073709551617.0);
  CborAdapter big = open(bytes({0xC2, 0x49, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), false);
  EXPECT_EQ(big.metadata(0, "tag")->int_value(), 2);
  // a byte string's length is known in the item view only
  EXPECT_EQ(open(bytes({0x42, 0x01, 0xAB}), false).metadata(0, "length")->int_value(), 2);
  EXPECT_FALSE(open(bytes({0x42, 0x01, 0xAB}), true).metadata(0, "length"));
  EXPECT_EQ(open(bytes({0x42, 0x01, 0xAB}), true).default_value(0)->text(), "01ab");
  // a float and the simple values
  EXPECT_EQ(open(bytes({0xF9, 0x3E, 0x00}), false).default_value(0)->float_value(), 1.5);
  EXPECT_EQ(type_of(open(bytes({0xF5}), false), 0), "boolean");
  EXPECT_EQ(type_of(open(bytes({0xF7}), false), 0), "null");
  EXPECT_FALSE(open(bytes({0xF6}), false).default_value(0));
}

TEST(CborDocument, Failures) {
  struct Case { std::string in; std::string display; };
  const Case cases[] = {
      {"", "cbor: unexpected end of input at byte 0"},
      {bytes({0xA1, 0x01}), "cbor: unexpected end of input at byte 2"},
      {bytes({0xFF}), "cbor: a malformed item at byte 0"},
      {bytes({0xE0}), "cbor: unknown simple value 0 at byte 0"},
      {std::string(300, '\x81') + bytes({0x01}), "cbor: items nested too deeply"},
  };
  for (const auto& c : cases) {
    auto d = CborAdapter::from_bytes(c.in, false);
    ASSERT_FALSE(d) << c.display;
    EXPECT_EQ(d.error().to_string(), c.display);
  }
  // two concatenated items open as the first
  CborAdapter seq = open(bytes({0x01, 0x02}), false);
  EXPECT_EQ(seq.node_count(), 1u);
  EXPECT_EQ(seq.default_value(0)->int_value(), 1);
}

TEST(CborDocument, EveryTruncationFailsAsEndOfInput) {
  // {"k": [1.5, h'00ff', {_ "s": 0("2024-03-05T10:30:00Z")}], 7: -300}
  std::string item = bytes({0xA2, 0x61, 'k', 0x83, 0xF9, 0x3E, 0x00, 0x42, 0x00, 0xFF, 0xBF, 0x61, 's', 0xC0, 0x74});
  item += "2024-03-05T10:30:00Z";
  item += bytes({0xFF, 0x07, 0x39, 0x01, 0x2B});
  ASSERT_TRUE(CborAdapter::from_bytes(item, false));
  for (std::size_t n = 0; n < item.size(); ++n) {
    auto d = CborAdapter::from_bytes(item.substr(0, n), n % 2 == 0);
    ASSERT_FALSE(d) << n;
    EXPECT_TRUE(d.error().message.starts_with("unexpected end of input at byte ")) << n << ": " << d.error().message;
  }
}

TEST(CborDocument, DeepNestingBuilds) {
  std::string deep(256, '\x81');
  deep.push_back('\x01');
  for (bool fields : {false, true}) {
    CborAdapter d = open(deep, fields);
    EXPECT_EQ(d.node_count(), fields ? 256u : 257u);
    std::string want;
    for (int i = 0; i < (fields ? 255 : 256); ++i) want += "/0";
    EXPECT_EQ(d.node_path(d.node_count() - 1), want);
  }
}

}  // namespace
}  // namespace vesko::cbor
