#include <gtest/gtest.h>

#include "support/value_builders.hpp"
#include "value/xml_value.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

TEST(XmlEscape, FiveEntitiesAmpersandFirst) {
  EXPECT_EQ(xml_escape("a<b & 'c'"), "a&lt;b &amp; &apos;c&apos;");
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_escape("\"x\" > y"), "&quot;x&quot; &gt; y");
  EXPECT_EQ(xml_escape(""), "");
  EXPECT_EQ(xml_escape("na\xC3\xAFve"), "na\xC3\xAFve");
}

TEST(XmlEscape, ControlsXmlForbidsBecomeReplacementCharacters) {
  EXPECT_EQ(xml_escape(std::string_view("a\0b", 3)), "a\xEF\xBF\xBD" "b");
  std::string five;
  for (int i = 0; i < 5; ++i) five += "\xEF\xBF\xBD";
  EXPECT_EQ(xml_escape("\x01\x08\x0B\x0C\x1F"), five);
  EXPECT_EQ(xml_escape("tab\tline\ncr\r"), "tab\tline\ncr\r");
  EXPECT_EQ(value_to_xml(T("x\x02<"), "t"), "<t>x\xEF\xBF\xBD&lt;</t>");
}

// Plain text is passed a word at a time: each byte that is written
// otherwise is found at every offset in and across a word, and bytes a bit
// away from one are left alone.
TEST(XmlEscape, EveryReplacedByteAtEveryOffset) {
  const std::pair<char, std::string_view> replaced[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"},
      {'\0', "\xEF\xBF\xBD"}, {'\x1F', "\xEF\xBF\xBD"}, {'\x0B', "\xEF\xBF\xBD"}};
  const std::string tail = "yz= ;?!%$#(@)*+,-./0123456789:\t\n\r\xC3\xA9";
  for (const auto& [c, entity] : replaced) {
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string plain(at, 'x');
      EXPECT_EQ(xml_escape(plain + c + tail), plain + std::string(entity) + tail) << int(c) << " at " << at;
    }
  }
}

// A byte at a time, as the escaping is defined.
std::string escaped_slowly(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&apos;";
    else if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') out += "\xEF\xBF\xBD";
    else out += c;
  }
  return out;
}

// Texts are escaped a block of bytes at a time, in slices: replaced bytes
// on both sides of every block edge, each at the end of a text of every
// short length, and long texts across slices agree with the slow form.
TEST(XmlEscape, BlockAndSliceEdgesAgreeWithByteByByte) {
  const std::string_view replaced = std::string_view("&<>\"'\0\x01\x1F", 8);
  for (std::size_t len = 0; len < 40; ++len) {
    for (const char c : replaced) {
      for (std::size_t at = 0; at <= len; ++at) {
        std::string text(len, 'a');
        if (at < len) text[at] = c;
        EXPECT_EQ(xml_escape(text), escaped_slowly(text)) << int(c) << " at " << at << " of " << len;
      }
    }
  }
  std::string allowed = "\t\n\r \x7F\xC3\xA9\xE2\x82\xAC\x20\x21";
  EXPECT_EQ(xml_escape(allowed), allowed);
  std::string long_text;
  for (std::size_t i = 0; long_text.size() < 70'000; ++i) {
    long_text += "plain words ";
    long_text += replaced[i % replaced.size()];
    if (i % 7 == 0) long_text += "\xCE\xA9\t";
    if (i % 11 == 0) long_text.append(i % 50, 'q');
  }
  EXPECT_EQ(xml_escape(long_text), escaped_slowly(long_text));
  std::string out = "kept<";
  xml_escape_to(out, long_text);
  EXPECT_EQ(out, "kept<" + escaped_slowly(long_text));
  // Every byte replaced, across slices: the worst case's room.
  const std::string quotes(40'000, '"');
  EXPECT_EQ(xml_escape(quotes), escaped_slowly(quotes));
}

TEST(XmlElementName, UsableNamesOnly) {
  for (std::string_view kept : {"ns:tag", "na\xC3\xAFve", "_x.y-z", "\xE5\x90\x8D\xE5\x89\x8D", "a1", "A-", "_",
                                "z9:", "x\xC3\xA9"})
    EXPECT_EQ(xml_element_name(kept), kept);
  for (std::string_view refused : {"1abc", "a b", "", "-x", ".x", ":x", "a<b", "a\"b", "x>", "a/b", "a\x7F", "\x80",
                                   "\xC2\xAA" "a",    // feminine ordinal: alphabetic, no XML name start
                                   "a\xC2\xB2",       // superscript two: numeric, no XML name character
                                   "a\xFF"})          // not UTF-8
    EXPECT_EQ(xml_element_name(refused), "item") << refused;
}

TEST(ValueToXml, Scalars) {
  EXPECT_EQ(value_to_xml(N(), "name"), "<name></name>");
  EXPECT_EQ(value_to_xml(B(true), "b"), "<b>true</b>");
  EXPECT_EQ(value_to_xml(I(-7), "n"), "<n>-7</n>");
  EXPECT_EQ(value_to_xml(T("a<b&c"), "t"), "<t>a&lt;b&amp;c</t>");
}

TEST(ValueToXml, RecordsAndLists) {
  EXPECT_EQ(value_to_xml(R({{"@id", I(7)}, {"#text", T("hi")}, {"b", B(true)}}), "r"),
            "<r id=\"7\">hi<b>true</b></r>");
  EXPECT_EQ(value_to_xml(R({{"x", L({I(1), I(2)})}, {"y", L({})}}), "r"), "<r><x>1</x><x>2</x></r>");
  EXPECT_EQ(value_to_xml(L({R({{"a", I(1)}}), R({{"a", I(2)}})}), "row"),
            "<row><a>1</a></row><row><a>2</a></row>");
  EXPECT_EQ(value_to_xml(L({}), "row"), "");
  EXPECT_EQ(value_to_xml(R({}), "empty"), "<empty></empty>");
  // Content keeps field order; attributes all go into the start tag.
  EXPECT_EQ(value_to_xml(R({{"#text", T("a")}, {"c", N()}, {"@k", T("v\"w")}, {"#text", T("b")}}), "e"),
            "<e k=\"v&quot;w\">a<c></c>b</e>");
  // Field names that are no usable element names become "item".
  EXPECT_EQ(value_to_xml(R({{"1st", I(1)}, {"a b", I(2)}, {"", I(3)}}), "r"),
            "<r><item>1</item><item>2</item><item>3</item></r>");
  // Nested lists repeat the name.
  EXPECT_EQ(value_to_xml(R({{"v", L({L({I(1)}), I(2)})}}), "r"), "<r><v>1</v><v>2</v></r>");
}

TEST(ValueToXml, NamesFromDataCannotInjectMarkup) {
  // Attribute names come from data: each character that is no name character becomes "_".
  EXPECT_EQ(value_to_xml(R({{"@x\"><script", I(1)}}), "r"), "<r x___script=\"1\"></r>");
  EXPECT_EQ(value_to_xml(R({{"@a b", I(1)}, {"@1x", I(2)}, {"@", I(3)}}), "r"),
            "<r a_b=\"1\" _1x=\"2\" _=\"3\"></r>");
  // Repeated attribute names would make the element malformed.
  EXPECT_EQ(value_to_xml(R({{"@a b", I(1)}, {"@a_b", I(2)}, {"@a<b", I(3)}}), "r"),
            "<r a_b=\"1\" a_b_2=\"2\" a_b_3=\"3\"></r>");
  // A careless caller's name is checked too.
  EXPECT_EQ(value_to_xml(I(1), "x><y"), "<item>1</item>");
  // Child names and text are checked and escaped.
  EXPECT_EQ(value_to_xml(R({{"</r><evil>", T("</r>")}}), "r"), "<r><item>&lt;/r&gt;</item></r>");
}

TEST(ValueToXml, DeepNesting) {
  // Deeper than any call stack could follow by recursion.
  constexpr int kDepth = 200000;
  Value v = I(1);
  for (int i = 0; i < kDepth; ++i) {
    Record r;
    r.push_back(Field{"a", std::move(v)});
    v = Value::of_record(std::move(r));
  }
  const std::string xml = value_to_xml(v, "a");
  EXPECT_EQ(xml.size(), (kDepth + 1u) * 7 + 1);
  EXPECT_EQ(xml.substr(0, 9), "<a><a><a>");
  EXPECT_EQ(xml.substr(xml.size() - 8), "</a></a>");
}

}  // namespace
}  // namespace vesko
