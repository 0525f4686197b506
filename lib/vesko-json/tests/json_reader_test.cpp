// The JSON and JSON Lines readers: messages and positions, number rules, and
// the records each layout makes.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vesko-json/src/json_reader.hpp"

using namespace vesko::json;

namespace {

// A text paired with the exact string its error's to_string() must give, position included.
struct Refused {
  std::string text;
  std::string error;
};

// nested(3) is "[[[]]]". The innermost bracket opens at column depth, which is where a depth error
// on a bare nested text is reported.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// EXPECT_EQ is used because an ASSERT cannot stand in a function that returns a value. A wrong tag
// is therefore reported and the slot is still read as a float.
double float_of(const JsonDocument& d, std::uint32_t n) {
  const Slot s = d.value(n);
  EXPECT_EQ(s.tag, SlotTag::Float);
  return JsonDocument::as_float(s);
}

}  // namespace

// A column counts from 1 up to and including the offending byte, so an early end gives the length
// of the last line: "[1," ends at column 3 and the empty text at column 0. In "[1 2]" the 2 where
// a comma was due is itself counted, giving column 4.
TEST(JsonReader, RefusedTextsGiveExactMessagesAndPositions) {
  // Objects and arrays share one depth limit. In the last case the object is level 1, so its 127
  // arrays reach level 128. The refusal falls on the last opening bracket, at column 5 + 127 =
  // 132.
  const Refused cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nil", "expected ident at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"[}", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e400]", "number out of range at line 1 column 9"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\":" + nested(127) + "}", "recursion limit exceeded at line 1 column 132"},
  };
  for (const auto& c : cases) {
    // Both layouts must refuse with the same words and position, so a change to one way of
    // building records cannot shift an error unnoticed.
    for (bool compact : {false, true}) {
      auto r = read_json(std::string_view(c.text), compact);
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text << (compact ? " (compact)" : "");
    }
  }
}

// 127 levels are the most accepted. Together with the refusal of nested(128) in the test above,
// this fixes the limit from both sides.
TEST(JsonReader, AcceptsNestingUpTo127AndWhiteSpaceAround) {
  for (bool compact : {false, true}) {
    auto r = read_json(std::string_view(nested(127)), compact);
    ASSERT_TRUE(r) << r.error().to_string();
    auto s = read_json(std::string_view(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n "), compact);
    ASSERT_TRUE(s) << s.error().to_string();
  }
}

// A number is Int only when it has neither fraction nor exponent and fits in 64 signed bits.
// Anything else is Float, even when its value is whole, as with "1.0" and "1e2".
TEST(JsonReader, NumbersFollowTheIntegerAndFloatRules) {
  struct IntCase {
    const char* text;
    std::int64_t value;
  };
  // "-0" has no '.' or exponent, so it is the integer 0 and loses its sign, unlike "-0.0" below.
  // The last two cases are the ends of the Int range.
  for (const IntCase& c : {IntCase{"0", 0}, IntCase{"-0", 0}, IntCase{"42", 42},
                           IntCase{"9223372036854775807", INT64_MAX},
                           IntCase{"-9223372036854775808", INT64_MIN}}) {
    auto d = read_json(std::string_view(c.text), false);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->kind(0), JsonKind::Number);
    ASSERT_EQ(d->value(0).tag, SlotTag::Int) << c.text;
    EXPECT_EQ(JsonDocument::as_int(d->value(0)), c.value) << c.text;
  }
  struct FloatCase {
    const char* text;
    double value;
  };
  // The first two cases lie one past each end of the Int range and turn into floats instead of
  // failing. Underflow is accepted as zero, so "1e-400" reads as 0.0, while overflow such as
  // "1e400" is refused. The last case is the largest finite double.
  for (const FloatCase& c :
       {FloatCase{"9223372036854775808", 9223372036854775808.0},
        FloatCase{"-9223372036854775809", -9223372036854775809.0},
        FloatCase{"18446744073709551615", 18446744073709551615.0},
        FloatCase{"18446744073709551616", 18446744073709551616.0},
        FloatCase{"123456789012345678901234567890", 1.2345678901234568e29}, FloatCase{"1.0", 1.0},
        FloatCase{"1e2", 100.0}, FloatCase{"1E+2", 100.0}, FloatCase{"0.1", 0.1}, FloatCase{"-2.5e-3", -2.5e-3},
        FloatCase{"1e-400", 0.0}, FloatCase{"0.0000000000000000000000001e-400", 0.0},
        FloatCase{"1.7976931348623157e308", 1.7976931348623157e308}}) {
    auto d = read_json(std::string_view(c.text), false);
    ASSERT_TRUE(d) << c.text << ": " << d.error().to_string();
    EXPECT_EQ(float_of(*d, 0), c.value) << c.text;
  }
  auto neg_zero = read_json(std::string_view("-0.0"), false);
  ASSERT_TRUE(neg_zero);
  // -0.0 == 0.0 holds, so a comparison of values would miss a lost sign. Only the sign bit shows
  // it.
  EXPECT_TRUE(std::signbit(float_of(*neg_zero, 0)));
}

TEST(JsonReader, ShortDecimalsReadAsTheFullConversionReadsThem) {
  // Significands and scales on both sides of what a double holds exactly,
  // each reading compared bit for bit with the library's conversion.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  // A xorshift step with a fixed start, so a failing text comes up again on the next run. The
  // state must not be 0, since these shifts would then yield 0 for ever, and bound must not be 0
  // because of the remainder.
  const auto next = [&](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  // 9007199254740992 is 2^53, and the odd number after it has no exact double. 1e22 is the largest
  // power of ten a double holds exactly and 1e23 the first it does not. These are the edges where
  // a shortcut by one multiplication or division stops being exact.
  std::vector<std::string> texts = {"9007199254740992.0", "9007199254740993.0", "9007199254740993e-22",
                                    "1e22",  "1e23", "1.5e-22", "15e-23", "-0.0e5", "0.000", "4.35", "0.1e1"};
  for (int i = 0; i < 20000; ++i) {
    std::string t = next(3) == 0 ? "-" : "";
    const std::uint64_t whole = next(20), fraction = next(12);
    // The first digit is 1 to 9 because a leading zero followed by a digit is refused, as "01" is.
    // The loop below then brings the whole part to between 1 and 19 digits, with a drawn 0 giving
    // one digit just as 1 does.
    t += std::to_string(1 + next(9));
    for (std::uint64_t k = 1; k < whole; ++k) t += static_cast<char>('0' + next(10));
    // When fraction is 0 the point is written half the time. The loop runs to fraction inclusive,
    // so a written point has 1 to 12 digits after it and "1." cannot arise.
    if (fraction > 0 || next(2) == 0) {
      t += '.';
      for (std::uint64_t k = 0; k <= fraction; ++k) t += static_cast<char>('0' + next(10));
    }
    // Exponents run from -30 to 30. With at most 19 whole digits the value stays far inside a
    // double's range, so no text here is refused as out of range.
    if (next(2) == 0) t += "e" + std::to_string(static_cast<int>(next(61)) - 30);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    auto d = read_json(std::string_view(t), false);
    ASSERT_TRUE(d) << t;
    // A run of 19 digits can pass 9223372036854775807. It then reads as Float though it has no '.'
    // or 'e', and is compared below like the others.
    const Slot s = d->value(0);
    if (s.tag == SlotTag::Int) continue;  // a whole number without '.' or 'e'
    double want = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    const double got = JsonDocument::as_float(s);
    // Comparing bytes catches an error in the last bit and also tells -0.0 from 0.0, which ==
    // would not. "-0.0e5" in the list depends on this.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " != " << want;
  }
}

TEST(JsonReader, StringsDecodeEscapesAndKeepNonAscii) {
  const std::string text = R"(["plain", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "Zoë 東京"])";
  // One round hands the string over and the other passes a view, since the two overloads take hold
  // of the text differently and must decode alike.
  for (bool adopt : {false, true}) {
    auto d = adopt ? read_json(std::string(text), false) : read_json(std::string_view(text), false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text(d->value(1)), "plain");
    EXPECT_EQ(d->text(d->value(2)), "a\"b\\c/d\b\f\n\r\t");
    EXPECT_EQ(d->text(d->value(3)), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(d->text(d->value(4)), "Zoë 東京");
  }
}

// A text's end, an escape or a control byte at any offset, with any amount
// of input after it: each is found where it stands.
TEST(JsonReader, StringStopsAreFoundAtEveryOffset) {
  // The two loops vary the length of the string and the input left after it independently, so a
  // scan that takes several bytes at a time meets its stop at differing places in a block and
  // close to the end of the text.
  for (std::size_t at = 0; at < 70; ++at) {
    const std::string head(at, 'x');
    for (std::size_t pad = 0; pad < 40; ++pad) {
      const std::string after = std::string(pad, ' ') + "]";
      // The second string's content begins at index at + 5, so its starting offset moves along
      // with its length. It also ends in a two-byte character, whose high bytes must not be taken
      // for a stop.
      const std::string plain = "[\"" + head + "\",\"" + head + "\xC3\xA9\"" + after;
      auto d = read_json(std::string_view(plain), false);
      ASSERT_TRUE(d) << plain;
      EXPECT_EQ(d->text(d->value(1)), head);
      EXPECT_EQ(d->text(d->value(2)), head + "\xC3\xA9");
      // Plain runs stand on both sides of the escape, so the scan must resume after decoding it
      // and join the parts.
      const std::string escaped = "[\"" + head + "\\n" + head + "\"" + after;
      auto e = read_json(std::string_view(escaped), false);
      ASSERT_TRUE(e) << escaped;
      EXPECT_EQ(e->text(e->value(1)), head + "\n" + head);
      const std::string control = "[\"" + head + "\x01\"" + after;
      EXPECT_FALSE(read_json(std::string_view(control), false)) << at << " " << pad;
    }
  }
}

// A record is numbered when its value begins: 0 the array, 1 the number 1, 2 the object, 3 the
// number 2.
TEST(JsonReader, FullLayoutRecordsInPreOrder) {
  auto d = read_json(std::string_view(R"([1, {"a": 2}])"), false);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 4u);
  EXPECT_EQ(d->kind(0), JsonKind::Array);
  EXPECT_EQ(d->parent(0), std::nullopt);
  EXPECT_EQ(d->name(0).tag, NameTag::Unnamed);
  EXPECT_EQ(d->kind(1), JsonKind::Number);
  EXPECT_EQ(d->name(1), (JsonName{NameTag::Index, 0}));
  EXPECT_EQ(d->kind(2), JsonKind::Object);
  EXPECT_EQ(d->name(2), (JsonName{NameTag::Index, 1}));
  EXPECT_EQ(d->parent(2), 0u);
  EXPECT_EQ(d->kind(3), JsonKind::Number);
  EXPECT_EQ(d->name_text(3), "a");
  EXPECT_EQ(d->parent(3), 2u);
  // Only direct children are listed, so record 3 appears under the object and not under the root.
  EXPECT_EQ(d->children(0), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(d->children(2), (std::vector<std::uint32_t>{3}));
  // In this layout scalars have records of their own, which leaves props and items empty. Code
  // that looks for scalars must go through children here.
  EXPECT_TRUE(d->props(2).empty());
  EXPECT_TRUE(d->items(0).empty());
  EXPECT_EQ(d->node_path(3), "/1/a");
  EXPECT_EQ(d->node_path(0), "/");
}

// Records 1 and 4 are the two outer "a" members and 3 is the one inside "b". A later duplicate
// does not replace an earlier one, while its name shares one entry, so three uses of "a" and one
// of "b" make two names.
TEST(JsonReader, FullLayoutKeepsDuplicateKeysAndInternsOnce) {
  auto d = read_json(std::string_view(R"({"a": 1, "b": {"a": true}, "a": null})"), false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->names().size(), 2u);
  EXPECT_EQ(d->children(0), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(d->name_text(1), "a");
  EXPECT_EQ(d->name_text(4), "a");
  EXPECT_EQ(d->kind(4), JsonKind::Null);
  EXPECT_EQ(d->kind(3), JsonKind::Boolean);
}

// The same text takes four records in the full layout and two here, because the scalars 1 and 2
// are kept inside the container that holds them.
TEST(JsonReader, CompactLayoutHoldsScalarsAsValues) {
  auto d = read_json(std::string_view(R"([1, {"a": 2}])"), true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 2u);
  // This array also holds a container, so its scalar goes into items with its position as key, and
  // its own value stays Null instead of becoming a List.
  EXPECT_EQ(d->value(0).tag, SlotTag::Null);
  ASSERT_EQ(d->items(0).size(), 1u);
  EXPECT_EQ(d->items(0)[0].key, 0u);
  EXPECT_EQ(JsonDocument::as_int(d->items(0)[0].value), 1);
  EXPECT_EQ(d->children(0), (std::vector<std::uint32_t>{1}));
  // The object is the root's first child record but keeps position 1, since the scalar before it
  // still counts. Numbering children by their place in the children list would give 0.
  EXPECT_EQ(d->name(1), (JsonName{NameTag::Index, 1}));
  ASSERT_EQ(d->props(1).size(), 1u);
  // The key of a prop is a symbol to be looked up in names, whereas the key of an item is the
  // position itself.
  EXPECT_EQ(d->names().text(static_cast<vesko::Symbol>(d->props(1)[0].key)), "a");

  // An array with nothing but scalars is one List slot: positions follow from the order, and both
  // items and children are empty.
  auto flat = read_json(std::string_view("[1, 2, 3]"), true);
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->size(), 1u);
  EXPECT_TRUE(flat->items(0).empty());
  EXPECT_TRUE(flat->children(0).empty());
  const auto list = flat->list(flat->value(0));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(JsonDocument::as_int(list[2]), 3);
}

// Whether an array member can be a plain List is known only once its elements are read. Here "m"
// and the empty "e" become List values among the object's props and take no record, while "n"
// needs one as soon as its inner array appears.
TEST(JsonReader, CompactArrayMemberGetsItsRecordAfterItsFirstContainer) {
  const char* text = R"({"m": [1, "x"], "n": [[1]], "e": []})";
  auto d = read_json(std::string_view(text), true);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 3u);
  // 0 the object, 1 the inner array, 2 the array n.
  EXPECT_EQ(d->name(1), (JsonName{NameTag::Index, 0}));
  // The parent has a higher number than its child here, so code over a parsed compact document
  // must not assume that parents come first.
  EXPECT_EQ(d->parent(1), 2u);
  EXPECT_EQ(d->name_text(2), "n");
  EXPECT_EQ(d->parent(2), 0u);
  EXPECT_EQ(d->children(0), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(d->children(2), (std::vector<std::uint32_t>{1}));
  ASSERT_EQ(d->items(1).size(), 1u);
  // Only the members without a record remain in props, in document order: "m", then "e". "n" is
  // reached through children instead.
  const auto props = d->props(0);
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].value.tag, SlotTag::List);
  EXPECT_EQ(d->list(props[0].value).size(), 2u);
  EXPECT_EQ(d->text(d->list(props[0].value)[1]), "x");
  EXPECT_EQ(d->names().text(static_cast<vesko::Symbol>(props[1].key)), "e");
  EXPECT_TRUE(d->list(props[1].value).empty());
  // The path follows names and parents, so the unusual numbering of the records does not show in
  // it.
  EXPECT_EQ(d->node_path(1), "/n/0");

  // Built from a value tree, the records come in pre-order.
  TreeValue tree = TreeValue::object();
  TreeValue m = TreeValue::array();
  m.items.push_back(TreeValue::integer(1));
  m.items.push_back(TreeValue::string("x"));
  TreeValue inner = TreeValue::array();
  inner.items.push_back(TreeValue::integer(1));
  TreeValue n = TreeValue::array();
  n.items.push_back(std::move(inner));
  tree.members.emplace_back("m", std::move(m));
  tree.members.emplace_back("n", std::move(n));
  // With the whole tree at hand, "n" is known to need a record before its contents are visited. It
  // is record 1 and its inner array record 2, the reverse of the parsed numbering. "m" again stays
  // a List among the root's props.
  const JsonDocument t = build_from_tree(std::move(tree), true);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.name_text(1), "n");
  EXPECT_EQ(t.parent(2), 1u);
  EXPECT_EQ(t.props(0).size(), 1u);
}

// A scalar at the top has no container to hold it, so even the compact layout must give it a
// record.
TEST(JsonReader, TopLevelScalarIsRecordZeroInBothLayouts) {
  for (const char* text : {"5", "\"s\"", "true", "null"}) {
    for (bool compact : {false, true}) {
      auto d = read_json(std::string_view(text), compact);
      ASSERT_TRUE(d) << text;
      ASSERT_EQ(d->size(), 1u);
      EXPECT_TRUE(is_scalar(d->kind(0)));
    }
  }
}

TEST(JsonLines, SkipsBlankLinesAndNamesLinesByCount) {
  const std::string text = "1\r\n\n   \n\xC2\xA0\xC2\xA0\n{\"a\":1}";
  auto full = read_json_lines(std::string_view(text), false);
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->kind(0), JsonKind::Array);
  EXPECT_EQ(full->children(0), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(full->name_text(1), "0");
  EXPECT_EQ(full->name_text(2), "1");
  EXPECT_EQ(full->kind(2), JsonKind::Object);

  // Compact keeps the scalar line as an item of the root at position 0. The object becomes record
  // 1 but is still named by its place among the records, "1".
  auto compact = read_json_lines(std::string(text), true);
  ASSERT_TRUE(compact);
  ASSERT_EQ(compact->items(0).size(), 1u);
  EXPECT_EQ(compact->items(0)[0].key, 0u);
  EXPECT_EQ(compact->children(0), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(compact->name_text(1), "1");

  // No records at all is a valid JSON Lines text and gives a lone empty array, where read_json
  // refuses the same empty text.
  for (bool c : {false, true}) {
    auto empty = read_json_lines(std::string_view(""), c);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 1u);
    EXPECT_TRUE(empty->children(0).empty());
  }
}

TEST(JsonLines, ErrorsCountWithinTheFailingLine) {
  // The position counts within the failing line's own text, after the
  // record (blank lines are none) and its line in the whole text.
  const Refused cases[] = {
      {"1 2", "record 1, line 1: trailing characters at line 1 column 3"},
      {"1\n\n[", "record 2, line 3: EOF while parsing a list at line 1 column 1"},
      {"{}\n{\"a\" 1}\r\n", "record 2, line 2: expected `:` at line 1 column 6"},
      {"1\n\x0b\n  x", "record 2, line 3: expected value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = read_json_lines(std::string_view(c.text), false);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // White space after a line's value is ASCII only.
  auto nbsp = read_json_lines(std::string_view("1\xC2\xA0"), false);
  // The same U+00A0 that leaves a line blank when nothing else is on it is a trailing character
  // once a value precedes it.
  ASSERT_FALSE(nbsp);
  EXPECT_EQ(nbsp.error().message, "trailing characters");
}

// A failed adopting call must leave the caller's string intact, so that the same text can be tried
// next as JSON Lines without keeping a copy.
TEST(JsonReader, AdoptingOverloadsLeaveTheTextOnFailure) {
  std::string text = "{\"a\": 1}\n{\"a\": 2}\n";
  auto json = read_json(std::move(text), false);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().to_string(), "trailing characters at line 2 column 1");
  auto lines = read_json_lines(std::move(text), false);  // NOLINT(bugprone-use-after-move): kept on failure
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->children(0).size(), 2u);
  // Record 0 is the root, 1 and 3 are the lines' objects and 2 and 4 their "a" members, so record
  // 4 holds the second line's value.
  EXPECT_EQ(JsonDocument::as_int(lines->value(4)), 2);
}

// The third argument is the owner of the viewed bytes. The document shares in it, which lets
// strings remain views of the input after the caller lets go.
TEST(JsonReader, LentTextIsReadInPlaceAndKeptByTheDocument) {
  auto owner = std::make_shared<const std::string>(R"({"k": "plain", "e": "a\nb", "n": [1.5, "x"]})");
  const std::string_view text = *owner;
  for (bool lines : {false, true}) {
    auto d = lines ? read_json_lines(text, false, owner) : read_json(text, false, owner);
    ASSERT_TRUE(d);
    EXPECT_EQ(owner.use_count(), 2);
    const std::uint32_t k = lines ? 2 : 1;  // below the lines' root array
    const std::string_view plain = d->text(d->value(k));
    EXPECT_EQ(plain, "plain");
    // An address inside the lent buffer proves that a string without escapes was not copied.
    EXPECT_TRUE(plain.data() >= text.data() && plain.data() < text.data() + text.size());
    // This string contains an escape, so its decoded form does not occur in the input and cannot
    // be a slice of it.
    EXPECT_EQ(d->text(d->value(k + 1)), "a\nb");
    // From k, "e" is one record on, the array "n" two, 1.5 three and "x" four.
    EXPECT_EQ(d->text(d->value(k + 4)), "x");
  }
  EXPECT_EQ(owner.use_count(), 1);
  // The document alone keeps the text alive.
  std::weak_ptr<const std::string> watch = owner;
  // The caller's reference is given up here, so the document is the only owner left and text stays
  // readable only while it lives.
  auto d = read_json(text, true, std::move(owner));
  ASSERT_TRUE(d);
  EXPECT_FALSE(watch.expired());
  ASSERT_FALSE(d->props(0).empty());
  EXPECT_EQ(d->text(d->props(0)[0].value), "plain");
  {
    // Moving a document must take the owner along. Once this one is destroyed the text goes too,
    // even though the moved-from d still exists.
    JsonDocument moved = std::move(*d);
    EXPECT_EQ(moved.text(moved.props(0)[0].value), "plain");
  }
  EXPECT_TRUE(watch.expired());
  // A refused text keeps no owner.
  auto bad = std::make_shared<const std::string>("[1,");
  EXPECT_FALSE(read_json(*bad, false, bad));
  EXPECT_EQ(bad.use_count(), 1);
}

TEST(JsonReader, EveryChildNamesItsParent) {
  const std::string texts[] = {
      R"([1, {"a": 2, "b": [[], {}, [3, [4]]]}, "s", {"c": {"d": {"e": null}}}, 5])",
      R"({"x": [{"y": 1}, {"y": [2, 3]}], "z": {}})",
      "7",
  };
  for (const std::string& text : texts) {
    for (bool lines : {false, true}) {
      for (bool compact : {false, true}) {
        // The JSON Lines variant holds the text twice, so parents must also come out right for a
        // second record that follows another's subtree.
        auto d = lines ? read_json_lines(text + "\n" + text, compact) : read_json(std::string_view(text), compact);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(d->parent(0), std::nullopt);
        // Starts at 1 for the root, which is nobody's child. A record left out of its parent's
        // children would leave the count short of size().
        std::size_t seen = 1;
        for (std::uint32_t n = 0; n < d->size(); ++n) {
          for (std::uint32_t c : d->children(n)) {
            EXPECT_EQ(d->parent(c), n) << text << " record " << c;
            ++seen;
          }
        }
        EXPECT_EQ(seen, d->size()) << text;
      }
    }
  }
}

namespace {

// The names the walk of names hears, in document order: keys as they are,
// positions in decimal.
struct HeardNames : NameVisitor {
  // The root has no name and is not heard, so names[r - 1] belongs to record r of the full layout.
  std::vector<std::string> names;
  // Asking for Names at each entry makes the walk go into nested containers too, so no key below
  // is passed over.
  Heed enter(std::string_view key) override {
    names.emplace_back(key);
    return Heed::Names;
  }
  Heed enter(std::uint32_t index) override {
    names.push_back(std::to_string(index));
    return Heed::Names;
  }
  void value(std::optional<vesko::Value>) override {}
  void leave() override {}
};

}  // namespace

// Keys that repeat, in the same order or not, beside keys that extend,
// shorten, escape or end like them: every record is named as the walk of
// names (which reads each key afresh) names it, in both layouts, and texts
// cut inside a repeated key fail as they would at its first sight.
TEST(JsonReader, RepeatedKeysNameEveryRecordAsWritten) {
  std::vector<std::string> texts = {
      R"([{"ab":1,"abc":2},{"abc":3,"ab":4},{"ab":5,"abc":6},{"a":7,"ab":8}])",
      R"([{"ab":1},{"a\u0062":2},{"a\"b":3},{"a\\b":4},{"ab":5},{"a":6},{"a\"":7},{"a":8}])",
      R"({"x":{"a":1,"b":2},"y":{"b":3,"a":4},"x":[{"a":5},{"b":6,"a":7}],"a":{"a":{"a":8}}})",
      R"([{"k":1,"k":2,"k":3},{"k":{"k":{"k":[{"k":4}]}}},{"":5,"":{"":6}},{"é":7,"é ":8,"é":9}])",
      R"([{"id":1,"name":"x"}, {"id" :2, "name": "y"}, {"id":3,"nam":"z"}, {"id":4,"names":"w"}])",
  };
  // More distinct keys than keep a guess, then the same keys again.
  std::string wide = "[{";
  for (int i = 0; i < 70000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  wide += "}";
  // substr(1) drops the opening '[' and yields the object alone, so the text becomes an array of
  // two equal objects with 70000 keys apiece.
  wide += "," + wide.substr(1) + "]";
  texts.push_back(wide);
  for (const std::string& text : texts) {
    HeardNames heard;
    ASSERT_TRUE(walk_json_names(text, heard)) << text.substr(0, 80);
    auto full = read_json(std::string_view(text), false);
    ASSERT_TRUE(full) << text.substr(0, 80);
    ASSERT_EQ(full->size(), heard.names.size() + 1);
    for (std::uint32_t r = 1; r < full->size(); ++r) {
      // ASSERT stops at the first wrong name. With EXPECT, one slip in the wide text could print
      // up to 140000 failures.
      ASSERT_EQ(full->name_text(r), heard.names[r - 1]) << text.substr(0, 80) << " record " << r;
    }
    // The compact layout interns the same keys in the same order.
    auto compact = read_json(std::string_view(text), true);
    ASSERT_TRUE(compact);
    ASSERT_EQ(compact->names().size(), full->names().size());
    // Symbols are dense numbers from 0 in order of first sight, so equal texts at equal symbols
    // show that both layouts interned alike.
    for (vesko::Symbol s = 0; s < full->names().size(); ++s) {
      EXPECT_EQ(compact->names().text(s), full->names().text(s));
    }
    // One record to a line: the keys of one line are guessed from the last.
    std::string lines;
    for (int i = 0; i < 3; ++i) lines += text + "\n";
    auto per_line = read_json_lines(std::string_view(lines), false);
    ASSERT_TRUE(per_line);
    // Each line repeats the whole document and one root array is added. The first text has 1
    // array, 4 objects and 8 numbers, 13 records, so its three lines give 40.
    EXPECT_EQ(per_line->size(), 3 * full->size() + 1);
  }
  // "abc" has been seen before in these texts, yet the exact point of the cut must still decide
  // the error. Without the closing quote the string is unfinished at column 16; with it the object
  // is, at column 17.
  const Refused cut[] = {
      {R"([{"abc":1},{"abc)", "EOF while parsing a string at line 1 column 16"},
      {R"([{"abc":1},{"abc")", "EOF while parsing an object at line 1 column 17"},
      {R"([{"abc":1},{"ab)", "EOF while parsing a string at line 1 column 15"},
      {R"([{"abc":1},{"abc":1,"abc)", "EOF while parsing a string at line 1 column 24"},
      {"[{\"abc\":1},{\"abc\x01\":1}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
  };
  for (const auto& c : cut) {
    for (bool compact : {false, true}) {
      auto r = read_json(std::string_view(c.text), compact);
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

namespace {

// A record's reading: kind, name (key text or position), value (text read
// back) and child count, compared between a forest root and the document
// read alone.
std::string record_of(const JsonDocument& d, std::uint32_t n) {
  // A root has no name and shows as "-", both in a forest and in a document of its own.
  std::string out = std::string(kind_word(d.kind(n))) + " " + d.name_text(n).value_or("-") + " ";
  const Slot s = d.value(n);
  // Strings are compared by content, since their tag and bits tell where the text is kept and may
  // differ between the two documents. Other slots are compared by tag and raw bits, which makes
  // the check on floats exact.
  if (s.tag == SlotTag::SourceText || s.tag == SlotTag::PoolText) {
    out += "'" + std::string(d.text(s)) + "'";
  } else {
    out += std::to_string(static_cast<int>(s.tag)) + ":" + std::to_string(s.bits);
  }
  return out + " " + std::to_string(d.child_count(n));
}

}  // namespace

// Texts appended to a forest: each that read_json reads becomes a root whose
// records, names, values, parents and paths are the document's own, shifted
// past the roots before it; each it refuses leaves the forest as it was.
TEST(JsonForest, RootsReadAsTheirOwnDocuments) {
  // Refused texts stand between accepted ones, so anything they left behind would upset the roots
  // after them. "{\"price\": " fails only after its key has been read, and the object before "
  // trailing" is complete before the refusal.
  const std::string texts[] = {
      R"({"id": 1, "name": "item-1", "price": 5})",
      R"([1, {"a": 2, "b": [[], {}, [3, [4]]]}, "s\u00e9\n", {"c": {"d": {"e": null}}}, 5.5])",
      "{\"price\": ",
      "7",
      "",
      R"({"id": 2, "name": "item-2", "price": 6, "new key": true})",
      R"({"a": 1} trailing)",
      R"("just a string")",
      nested(127),
      nested(128),
  };
  JsonDocument forest = make_forest(4096, 16384);
  std::vector<std::pair<std::uint32_t, std::string>> roots;
  for (const std::string& text : texts) {
    const std::size_t before = forest.size();
    std::uint32_t root = 0;
    // The text must be refused exactly when read_json refuses it, and that includes the depth
    // limit between nested(127) and nested(128).
    const Appended got = append_root(forest, text, root);
    auto alone = read_json(std::string_view(text), false);
    if (!alone) {
      EXPECT_EQ(got, Appended::Invalid) << text;
      EXPECT_EQ(forest.size(), before) << text;
      continue;
    }
    ASSERT_EQ(got, Appended::Root) << text;
    // A root takes the next free number, so record n of the text read alone is record root + n of
    // the forest.
    EXPECT_EQ(root, before);
    EXPECT_EQ(forest.size(), before + alone->size()) << text;
    roots.emplace_back(root, text);
  }
  ASSERT_TRUE(forest.forest());
  // Checked after every append, so the parents derived for the first roots
  // are extended for the later ones.
  for (const auto& [root, text] : roots) {
    auto alone = read_json(std::string_view(text), false);
    for (std::uint32_t n = 0; n < alone->size(); ++n) {
      EXPECT_EQ(record_of(forest, root + n), record_of(*alone, n)) << text << " record " << n;
      EXPECT_EQ(forest.root_of(root + n), root) << text;
      EXPECT_EQ(forest.node_path(root + n), alone->node_path(n)) << text;
      const auto up = alone->parent(n);
      // Parents shift with the records, but a root has none, even when other roots come before it.
      EXPECT_EQ(forest.parent(root + n), up ? std::optional<std::uint32_t>(*up + root) : std::nullopt) << text;
    }
  }
  std::vector<std::string> paths;
  // roots holds accepted texts only. roots[1] is the mixed array, whose record 3 is "/1/a";
  // roots[2] is the scalar "7", a root with path "/"; the last is nested(127), where + 1 is the
  // second bracket.
  const std::vector<std::uint32_t> ids = {roots[1].first + 3, roots[2].first, roots.back().first + 1};
  // The callback copies its view into a string at once, so nothing here relies on the view lasting
  // beyond the call.
  forest.node_paths(ids, [&](std::string_view p) { paths.emplace_back(p); });
  EXPECT_EQ(paths, (std::vector<std::string>{forest.node_path(ids[0]), "/", forest.node_path(ids[2])}));
}

// A forest never moves what it lent: it reports Full rather than grow past
// the room it reserved, and the names, strings and records read before stay
// where they were.
TEST(JsonForest, FullRatherThanMoveWhatItLent) {
  // The room is kept small on purpose: each text below adds two records, a new key and a new
  // string, so one of the reserves soon runs out.
  JsonDocument forest = make_forest(64, 256);
  std::uint32_t first = 0;
  ASSERT_EQ(append_root(forest, R"({"key0": "text0"})", first), Appended::Root);
  const std::string_view name = forest.names().text(forest.name(first + 1).payload);
  const std::string_view text = forest.text(forest.value(first + 1));
  // The addresses are kept as well as the views, because storage that had moved could still hold
  // equal text at a new place.
  const char* const name_at = name.data();
  const char* const text_at = text.data();
  int added = 1;
  for (int i = 1; i < 1000; ++i) {
    const std::string next = "{\"key" + std::to_string(i) + "\": \"text" + std::to_string(i) + "\"}";
    std::uint32_t root = 0;
    const std::size_t before = forest.size();
    const Appended got = append_root(forest, next, root);
    // Running out of room part way through a text must leave no trace of it, so the size is the
    // same as before the attempt.
    if (got == Appended::Full) {
      EXPECT_EQ(forest.size(), before);
      break;
    }
    ASSERT_EQ(got, Appended::Root) << next;
    ++added;
  }
  EXPECT_GT(added, 2);
  // The loop could bring the count to 1 + 999 = 1000, so a smaller number proves that it ended on
  // Full and not by running out of texts.
  EXPECT_LT(added, 1000);
  EXPECT_EQ(forest.names().text(forest.name(first + 1).payload).data(), name_at);
  EXPECT_EQ(forest.text(forest.value(first + 1)).data(), text_at);
  // These views were taken before the later appends. They still read correctly only because their
  // bytes were neither moved nor overwritten.
  EXPECT_EQ(name, "key0");
  EXPECT_EQ(text, "text0");
}
