#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/binary_text.hpp"
#include "exec/commands/structured_decode.hpp"
#include "exec/commands/xml_attributes.hpp"

namespace vesko {
namespace {

std::string json_of(const std::optional<Value>& v) { return v ? value::to_json(*v) : "none"; }

TEST(Decode, EveryEncoderRoundTrips) {
  const std::string texts[] = {"", "a", "ab", "abc", "hello, world", "Ünïcödé — ✓", std::string("\0\x01", 2)};
  for (const std::string& t : texts) {
    const std::pair<const char*, std::string> encoded[] = {
        {"base64", encoding::base64_encode(t, encoding::kBase64Alphabet, true)},
        {"base64url", encoding::base64_encode(t, encoding::kBase64UrlAlphabet, false)},
        {"base32", encoding::base32_encode(t, encoding::kBase32Alphabet, true)},
        {"crockford32", encoding::base32_encode(t, encoding::kCrockfordAlphabet, false)},
        {"hex", encoding::hex_encode(t)},
    };
    for (const auto& [scheme, text] : encoded) {
      const Value back = stdlib::decode_text(scheme, text);
      ASSERT_TRUE(back.is_text()) << scheme << " " << text;
      EXPECT_EQ(back.text(), t) << scheme;
    }
  }
  // Bytes that are not UTF-8 decode to null.
  EXPECT_TRUE(stdlib::decode_text("hex", "ff").is_null());
}

TEST(Decode, StructuredSchemes) {
  const std::pair<const char*, const char*> json[] = {
      {R"({"a": [1, 2.5]})", R"({"a": [1, 2.5]})"},
      {"[1, 2.5, 18446744073709551615, -3]", "[1, 2.5, 1.8446744073709552e+19, -3]"},
      {R"({"z": 1, "a": {}, "m": []})", R"({"z": 1, "a": {}, "m": []})"},
      {"{", "none"},
      {"7", "7"},
  };
  for (const auto& [text, expected] : json) EXPECT_EQ(json_of(stdlib::decode_json(text)), expected) << text;
  EXPECT_EQ(json_of(stdlib::decode_yaml("b: 1\na: [x, true]\n")), R"({"b": 1, "a": ["x", true]})");
  EXPECT_EQ(json_of(stdlib::decode_yaml("a: [")), "none");
  EXPECT_EQ(json_of(stdlib::decode_toml("b = 1\n[t]\nx = \"y\"\n")), R"({"b": 1, "t": {"x": "y"}})");
  EXPECT_EQ(json_of(stdlib::decode_toml("= 1")), "none");
  // An offset date-time becomes an instant; a time of day alone stays text.
  const std::optional<Value> dated = stdlib::decode_toml("when = 1979-05-27T07:32:00Z\nat = 07:32:00\n");
  ASSERT_TRUE(dated && dated->is_record());
  EXPECT_TRUE(dated->record().at(0).value.is_instant());
  EXPECT_TRUE(dated->record().at(1).value.is_text());
}

TEST(Decode, XmlElementsBecomeRecordsAndRepeatsLists) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a><b>1</b><b>2</b><c/></a>", R"({"b": ["1", "2"], "c": ""})"},
      {"<a x=\"1\">hi</a>", R"({"@x": "1", "#text": "hi"})"},
      {"<a>hi</a>", R"("hi")"},
      {"<a>&#169; &amp;</a>", "\"\u00a9 &\""},
      {"<a>&copy;</a>", "none"},
      {"<a/><b/>", "none"},
      {"<a>", "none"},
      {"", "null"},
      {"<?xml version=\"1.0\"?>\n<a>\n  <b>1</b>\n</a>\n", R"({"b": "1"})"},
      {"<a><![CDATA[<x>]]></a>", R"("<x>")"},
      {"<a y=\"&bogus;\"/>", R"({"@y": ""})"},
      // A repeated attribute keeps its first value; the element stays.
      {"<a x=\"1\" x=\"2\">t</a>", R"({"@x": "1", "#text": "t"})"},
      // An entity declared in the document type is never expanded.
      {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", "none"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_of(stdlib::decode_xml(text)), expected) << text;
}

std::string fields_of(std::string_view tag, std::size_t name_length) {
  std::string out;
  for (const Field& f : encoding::xml_attribute_fields(tag, name_length)) {
    out += f.name + "=" + value::to_json(f.value) + ";";
  }
  return out;
}

TEST(XmlAttributeFields, WellFormedAttributesInOrderMalformedOnesSkipped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a x=\"1\" y='2'", R"(@x="1";@y="2";)"},
      {"a t=\"&lt;b&gt;\"", R"(@t="<b>";)"},
      {"a t=\"&#x41;&#66;&amp;&quot;&apos;\"", R"(@t="AB&\"'";)"},
      {"a t=\"&undefined;\"", R"(@t="";)"},
      {"a x=\"1\" x=\"2\"", R"(@x="1";)"},
      {"a xml:lang=\"en\"", R"(@xml:lang="en";)"},
      {"a", ""},
      {"a   ", ""},
      {"a n=\"42\"", R"(@n="42";)"},
      // No '=', an unquoted value, a nameless value: each skipped, the rest read.
      {"a bare x=\"1\"", R"(@x="1";)"},
      {"a u=1 x=\"1\"", R"(@x="1";)"},
      {"a =\"v\" x=\"1\"", R"(@x="1";)"},
      {"a x = \"1\" /", R"(@x="1";)"},
      // An unclosed quote ends the list.
      {"a x=\"1\" y=\"2", R"(@x="1";)"},
      // Bytes that are not UTF-8: U+FFFD in a name, the empty text as a value.
      {"a \xff=\"1\" v=\"\xfe\"", "@\xef\xbf\xbd=\"1\";@v=\"\";"},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(fields_of(tag, 1), expected) << tag;
  // Many attributes cross from the linear duplicate check to the set.
  std::string tag = "e";
  for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  tag += " a3=\"x\" a30=\"y\"";
  const Record many = encoding::xml_attribute_fields(tag, 1);
  ASSERT_EQ(many.size(), 40u);
  EXPECT_EQ(many[30].name, "@a30");
  EXPECT_EQ(value::to_json(many[30].value), "\"30\"");
}

TEST(Decode, DeepInputGivesNullNeverAStackOverflow) {
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(stdlib::decode_text("json", deep_json).is_null());
  std::string deep_yaml;
  for (int i = 0; i < 1000; ++i) deep_yaml += "[";
  EXPECT_TRUE(stdlib::decode_text("yaml", deep_yaml).is_null());
  std::string deep_xml;
  for (int i = 0; i < 20000; ++i) deep_xml += "<a>";
  for (int i = 0; i < 20000; ++i) deep_xml += "</a>";
  EXPECT_TRUE(stdlib::decode_text("xml", deep_xml).is_null());
  // Within the bound the value is built with an explicit stack.
  std::string ok_xml;
  for (int i = 0; i < 5000; ++i) ok_xml += "<a>";
  for (int i = 0; i < 5000; ++i) ok_xml += "</a>";
  EXPECT_TRUE(stdlib::decode_text("xml", ok_xml).is_record());
  std::string ok_json = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(stdlib::decode_text("json", ok_json).is_list());
}

}  // namespace
}  // namespace vesko
