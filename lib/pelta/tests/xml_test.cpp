#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pelta/src/endo/xml.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

// Each token in its debug form, joined by " | "; or the error's display.
std::string scan(std::string_view text) {
  auto r = tokenize_xml(text);
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (std::size_t i = 0; i < r->size(); ++i) {
    if (i > 0) out += " | ";
    out += debug_form(*r, i);
  }
  return out;
}

const std::string kMissing = "error: missing or unreadable resource: tei import: ";

TEST(PeltaXmlScanner, TokenTable) {
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", R"(Text("plain"))"},
      {"  <a/>  ", R"(Text("  ") | Open { name: "a", attrs: [], self_closing: true } | Text("  "))"},
      {"<a x='1>2'>", R"(Open { name: "a", attrs: [("x", "1>2")], self_closing: false })"},
      {"<p>a &amp; b</p>", R"(Open { name: "p", attrs: [], self_closing: false } | Text("a &amp; b") | Close("p"))"},
      {"<a b='&lt;&#65;'>", R"(Open { name: "a", attrs: [("b", "<A")], self_closing: false })"},
      {"<![CDATA[]]>", R"(Text(""))"},
      // CDATA stays as written; its "&" is escaped so a reader's decoding gives it back.
      {"<![CDATA[a&amp;b<c>]]>", R"(Text("a&amp;amp;b<c>"))"},
      {"<!-->x", R"(Text("x"))"},
      {"<!--->y<!-- a -- b -->", R"(Text("y"))"},
      {"<?xml version='1.0'?><r/>", R"(Open { name: "r", attrs: [], self_closing: true })"},
      {"<!DOCTYPE r [ <!ENTITY e 'x'> ]><r/>", R"(Open { name: "r", attrs: [], self_closing: true })"},
      {"<!DOCTYPE r SYSTEM 'a.dtd'>t", R"(Text("t"))"},
      {"</>", R"(Close(""))"},
      {"</ a b >", R"(Close("a b"))"},
      {"<a<b>", R"(Open { name: "a<b", attrs: [], self_closing: false })"},
      {"<a b>", R"(Open { name: "a", attrs: [("b", "")], self_closing: false })"},
      {"<a  b = 'x' >", R"(Open { name: "a", attrs: [("b", "x")], self_closing: false })"},
      {"<a b=\"1\"c='2' b='3'/>",
       R"(Open { name: "a", attrs: [("b", "1"), ("c", "2"), ("b", "3")], self_closing: true })"},
      {"<date notBefore='1800' xml:id='d1'/>",
       R"(Open { name: "date", attrs: [("notBefore", "1800"), ("xml:id", "d1")], self_closing: true })"},
      {"<TEI.2 ='x' n='&#x41;&#X42;&nbsp;'>",
       R"(Open { name: "TEI.2", attrs: [("n", "AB\u{a0}")], self_closing: false })"},
      {"<a\u00A0b='1'>", R"(Open { name: "a", attrs: [("b", "1")], self_closing: false })"},
      {"<w>\t\n</w>", R"(Open { name: "w", attrs: [], self_closing: false } | Text("\t\n") | Close("w"))"},
      {"<a>&unknown; &#0;</a>",
       R"(Open { name: "a", attrs: [], self_closing: false } | Text("&unknown; &#0;") | Close("a"))"},
      {"<!--", kMissing + "unterminated comment at line 1 column 1"},
      {"<![CDATA[x", kMissing + "unterminated CDATA section at line 1 column 1"},
      {"<?xml", kMissing + "unterminated declaration at line 1 column 1"},
      {"<!DOCTYPE r [ <!ENTITY e 'x'> ] >", kMissing + "unterminated declaration at line 1 column 1"},
      {"<a", kMissing + "unterminated tag at line 1 column 1"},
      {"<a b='x>", kMissing + "unterminated tag at line 1 column 1"},
      {"<>", kMissing + "empty tag at line 1 column 1"},
      {"< />", kMissing + "empty tag at line 1 column 1"},
      {"<a b=x>", "error: html import: unquoted attribute value after `b` at line 1 column 1"},
      {"<a b=>", "error: html import: unquoted attribute value after `b` at line 1 column 1"},
      {"<a b='x' c=\"y'>", kMissing + "unterminated tag at line 1 column 1"},
      {"<a x\"y=1\">", "error: html import: unquoted attribute value after `x\"y` at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.input), c.expected) << "input: " << c.input;
}

// Attribute positions and counts are packed beside the token's kind: a tag
// with more attributes than 16 bits count, and a tag after more than that
// many in the list, keep theirs, and each token keeps its kind.
TEST(PeltaXmlScanner, ManyAttributesKeepTheirPlaces) {
  constexpr std::size_t kMany = 70000;
  std::string text = "<a";
  for (std::size_t i = 0; i < kMany; ++i) text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  text += ">t</a><b x='1' y='2'/>";
  auto r = tokenize_xml(text);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 4u);
  const auto a = r->attrs(0);
  ASSERT_EQ(a.size(), kMany);
  EXPECT_EQ(a.front().name, "n0");
  EXPECT_EQ(a.back().name, "n69999");
  EXPECT_EQ(a.back().value, "69999");
  EXPECT_TRUE((*r)[0].is_open("a") && !(*r)[0].self_closing);
  EXPECT_TRUE((*r)[1].is_text());
  EXPECT_TRUE((*r)[2].is_close("a"));
  EXPECT_TRUE((*r)[3].is_open("b") && (*r)[3].self_closing);
  const auto b = r->attrs(3);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].name, "x");
  EXPECT_EQ(b[1].value, "2");
  EXPECT_EQ(r->matching_close(0), std::optional<std::size_t>(3));
}

TEST(PeltaXmlScanner, AttributeParser) {
  Arena arena;
  auto kept = parse_attrs("  notBefore='1' XML:ID=\"x\"  ", arena);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<XmlAttr>{{"notBefore", "1"}, {"XML:ID", "x"}}));
  // The HTML scanner's flag lowers ASCII capitals only.
  auto low = parse_attrs("DataÉ='&amp;lt;' b", arena, true);
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, (std::vector<XmlAttr>{{"dataÉ", "&lt;"}, {"b", ""}}));
  auto empty = parse_attrs("   ", arena);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto bad = parse_attrs("A=b", arena, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Syntax);
  EXPECT_EQ(bad.error().display(), "html import: unquoted attribute value after `a`");
  auto open = parse_attrs("a='1' c=\"y", arena);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), "html import: unterminated attribute `c`");
  EXPECT_EQ(attr(*kept, "notBefore"), "1");
  EXPECT_EQ(attr(*kept, "notbefore"), std::nullopt);
  EXPECT_EQ(attr(*kept, "id"), std::nullopt);
}

TEST(PeltaXmlScanner, DecodeEntities) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"&#65;&#x42;&#X43;&#x6a;", "ABCj"},
      {"&#0;", "&#0;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#4294967296;", "&#4294967296;"},
      {"&eacute;", "&eacute;"},
      {"&#12a;", "&#12a;"},
      {"&#+5;&#-5;&;&#;&#x;", "&#+5;&#-5;&;&#;&#x;"},
      {"&&amp;", "&&"},
      {"&amp;lt;", "&lt;"},
      {"&LT;&lt;&gt;&quot;&apos;&nbsp;", "&LT;<>\"'\u00A0"},
      {"x&", "x&"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;&lt;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;<"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;&lt;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;<"},
      {"&#x1F600;", "\U0001F600"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_entities(in), want) << in;
}

TEST(PeltaXmlScanner, FindClose) {
  auto toks = tokenize_xml("<a><a/><a></a></a>");
  ASSERT_TRUE(toks);
  EXPECT_EQ(find_close(*toks, 1, "a"), 5u);
  EXPECT_EQ(find_close(*toks, 3, "a"), 4u);
  // A start that is not right after the element's start tag is counted by hand.
  EXPECT_EQ(find_close(*toks, 2, "a"), 5u);
  auto past = find_close(*toks, toks->size(), "a");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "missing or unreadable resource: tei import: unterminated <a> at line 1 column 15");
  auto open = tokenize_xml("<a><b><a></b>");
  ASSERT_TRUE(open);
  EXPECT_FALSE(find_close(*open, 1, "a"));
  EXPECT_EQ(find_close(*open, 2, "b"), 4u);
  // A renamed token pairs under its new name.
  auto div = tokenize_xml("<div1><div2></div2></div1>");
  ASSERT_TRUE(div);
  EXPECT_EQ(find_close(*div, 1, "div1"), 4u);
  for (std::size_t i = 0; i < div->size(); ++i) div->rename(i, "div");
  EXPECT_EQ(find_close(*div, 1, "div"), 4u);
  EXPECT_EQ(find_close(*div, 2, "div"), 3u);
}

TEST(PeltaXmlScanner, TextServices) {
  EXPECT_EQ(collapse_whitespace(" a \t\n b "), " a b ");
  EXPECT_EQ(collapse_whitespace("a\u00A0\u3000b"), "a b");
  EXPECT_EQ(collapse_whitespace(""), "");
  // Runs of other characters, multi-byte and malformed ones included, are kept whole.
  EXPECT_EQ(collapse_whitespace("\u03bb\u03cc\u03b3\u03bf\u03c2 \u2028\u1680 \u0441\u043b\u043e\u0432\u043e"),
            "\u03bb\u03cc\u03b3\u03bf\u03c2 \u0441\u043b\u043e\u0432\u043e");
  EXPECT_EQ(collapse_whitespace("\u00a9\u0085\u00e9\u202f\u205f\u2009x\u3001"), "\u00a9 \u00e9 x\u3001");
  EXPECT_EQ(collapse_whitespace("a\xff  \xe2" "b\xc2"), "a\xff \xe2" "b\xc2");
  EXPECT_TRUE(ends_with_whitespace("a\u00A0"));
  EXPECT_FALSE(ends_with_whitespace("a\u200B"));
  EXPECT_FALSE(ends_with_whitespace(""));
  EXPECT_TRUE(ends_with_whitespace("\n"));

  auto toks = tokenize_xml("<hi>a&amp;<b>  b</b>\n c<lb/><x></x></hi>");
  ASSERT_TRUE(toks);
  auto text = collect_text(*toks, 1, "hi");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "a& b c");
  EXPECT_EQ(text->next, toks->size());
  auto stray = tokenize_xml("<n>a</p>b</n>");
  ASSERT_TRUE(stray);
  EXPECT_EQ(collect_text(*stray, 1, "n")->text, "ab");
  auto open = collect_text(*stray, 1, "q");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "missing or unreadable resource: tei import: unterminated <q> at line 1 column 1");

  const std::vector<XmlAttr> empty_id = {{"xml:id", ""}, {"xml:id", "ok"}};
  EXPECT_EQ(xml_id_onym(empty_id), std::nullopt);
  const std::vector<XmlAttr> bad_id = {{"xml:id", "a--b"}, {"xml:id", "ok"}};
  EXPECT_EQ(xml_id_onym(bad_id), std::nullopt);
  const std::vector<XmlAttr> good = {{"id", "x"}, {"xml:id", "n1.2"}};
  EXPECT_EQ(xml_id_onym(good), "n1.2");

  auto bibl = tokenize_xml("<bibl xml:id='b1' id='no'/><biblStruct id='b2'></biblStruct><bibl/><biblScope xml:id='n'/>");
  ASSERT_TRUE(bibl);
  std::set<std::string, std::less<>> ids;
  collect_bibl_ids(*bibl, ids);
  EXPECT_EQ(ids, (std::set<std::string, std::less<>>{"b1", "b2"}));

  EXPECT_EQ(testing::show(Blocks{para_sim_onym("=", {TextInline{"T"}}, "t1")}), testing::show(Blocks{ParagraphBlock{
                                                                                     {EndoInline{"=", {TextInline{"T"}}, {}, "t1", true}}}}));
}

TEST(PeltaXmlScanner, DebugForm) {
  XmlTokens toks;
  toks.push_attr({"a\"b", "\\"});
  toks.push_open("p", true, 1);
  toks.push_close("x\ty");
  toks.push_text(std::string_view("\0\n\r\x01\x7f\u00A0\u200B\u00E9\u0301", 14));
  EXPECT_EQ(debug_form(toks, 0), R"(Open { name: "p", attrs: [("a\"b", "\\")], self_closing: true })");
  EXPECT_EQ(debug_form(toks, 1), R"(Close("x\ty"))");
  EXPECT_EQ(debug_form(toks, 2), "Text(\"\\0\\n\\r\\u{1}\\u{7f}\\u{a0}\\u{200b}\u00E9\u0301\")");
  // A long text is cut at 4 KiB, at a character boundary.
  std::string long_text(4095, 'a');
  long_text += "\u00E9tail";
  toks.push_text(long_text);
  EXPECT_EQ(debug_form(toks, 3), "Text(\"" + std::string(4095, 'a') + "\"…)");
}

TEST(PeltaXmlScanner, MessagesShowTagsAsWritten) {
  XmlTokens toks;
  toks.push_attr({"a", "say \"<x>\" & go"});
  toks.push_attr({"b", std::string_view("\x01", 1)});
  toks.push_open("p", true, 2);
  toks.push_close("div");
  toks.push_text("a \"word\"\n");
  const std::string long_value(200, 'v');
  for (int k = 0; k < 8; ++k) toks.push_attr({"k", long_value});
  toks.push_open("t:row", false, 8);
  const std::string words(300, 'w');
  toks.push_text(words);
  EXPECT_EQ(shown_token(toks, 0), R"(<p a="say &quot;&lt;x>&quot; &amp; go" b="&#x1;"/>)");
  EXPECT_EQ(shown_token(toks, 1), "</div>");
  EXPECT_EQ(shown_token(toks, 2), R"(text "a \"word\"\n")");
  // Values, attributes and text are cut to an excerpt.
  std::string row = "<t:row";
  for (int k = 0; k < 6; ++k) row += " k=\"" + std::string(60, 'v') + "…\"";
  EXPECT_EQ(shown_token(toks, 3), row + " …>");
  EXPECT_EQ(shown_token(toks, 4), "text \"" + std::string(80, 'w') + "\"…");
}

TEST(PeltaXmlScanner, NamesOfAVocabularyReadWithoutTheirPrefix) {
  const std::string ns = "urn:v";
  struct Case {
    std::string xml, names;
  };
  const Case cases[] = {
      {"<v:a xmlns:v='urn:v'><v:b/>x</v:a>", "a b /a"},
      // A prefix bound to another namespace, or not bound at all, stays.
      {"<o:a xmlns:o='urn:other'><v:b/></o:a>", "o:a v:b /o:a"},
      // Bound again inside, for that element only.
      {"<v:a xmlns:v='urn:v'><v:b xmlns:v='urn:other'><v:c/></v:b><v:d/></v:a>", "a v:b v:c /v:b d /a"},
      // A self-closing element's binding is its own.
      {"<r><v:a xmlns:v='urn:v'/><v:b/></r>", "r a v:b /r"},
      {"<r xmlns:v='urn:v'><w:a xmlns:w='urn:v'><v:b/></w:a><w:c/></r>", "r a b /a w:c /r"},
      // The default namespace needs nothing.
      {"<a xmlns='urn:v'><b/></a>", "a b /a"},
  };
  for (const Case& c : cases) {
    auto toks = tokenize_xml(c.xml);
    ASSERT_TRUE(toks) << c.xml;
    local_names_in(*toks, ns);
    std::string names;
    for (std::size_t i = 0; i < toks->size(); ++i) {
      const XmlToken t = (*toks)[i];
      if (t.is_text()) continue;
      if (!names.empty()) names += " ";
      names += (t.is_close() ? "/" : "") + std::string(t.name.view());
    }
    EXPECT_EQ(names, c.names) << c.xml;
  }
  // Attributes too; XLink's by its usual prefix, whatever the writer chose.
  auto linked = tokenize_xml("<v:a xmlns:v='urn:v' xmlns:ns1='http://www.w3.org/1999/xlink' v:k='1' ns1:href='u' "
                             "o:x='2' xml:id='i'/>");
  ASSERT_TRUE(linked);
  local_names_in(*linked, ns);
  std::string attrs;
  for (const XmlAttr& a : linked->attrs(0)) attrs += std::string(a.name) + "=" + std::string(a.value) + " ";
  EXPECT_EQ(attrs, "xmlns:v=urn:v xmlns:ns1=http://www.w3.org/1999/xlink k=1 xlink:href=u o:x=2 xml:id=i ");
  // A message's place is the tag's own, though its name lost its prefix.
  auto toks = tokenize_xml("<v:a xmlns:v='urn:v'>\n  <v:zz/></v:a>");
  ASSERT_TRUE(toks);
  local_names_in(*toks, ns);
  EXPECT_EQ(token_position(*toks, 2), " at line 2 column 3");
}

TEST(PeltaXmlScanner, ErrorKinds) {
  auto e = tokenize_xml("<a");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::MissingResource);
  EXPECT_FALSE(e.error().location);
  EXPECT_TRUE(e.error().inclusion_chain.empty());
  EXPECT_EQ(html_error("x").display(), "html import: x");
}

}  // namespace
}  // namespace vesko::pelta::endo

namespace vesko::pelta::endo {
namespace {

// Well-formed XML generated from a random tree, with names, attribute values
// and text escaped the ways a writer may choose: the scanner must give back
// the tree's names, decoded values and decoded text.
struct Gen {
  unsigned long long x = 0x9E3779B97F4A7C15ull;
  unsigned next(unsigned n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<unsigned>(x % n);
  }
};

const char* kNames[] = {"p", "hi", "tei:div", "xml:x", "persName", "a.b-c_d", "\u03bb\u03cc\u03b3\u03bf\u03c2"};
const char* kPieces[] = {"a", " ", "\n", "<", ">", "&", "\"", "'", "\u00e9", "\u00A0", "]]", "x y", "\u0436"};

// One character or piece written escaped in one of the allowed ways.
std::string escape(std::string_view piece, Gen& g, bool in_attr) {
  std::string out;
  for (char c : piece) {
    switch (c) {
      case '<': out += g.next(2) ? "&lt;" : "&#60;"; break;
      case '>': out += g.next(2) ? "&gt;" : ">"; break;
      case '&': out += g.next(2) ? "&amp;" : "&#x26;"; break;
      case '"': out += in_attr ? "&quot;" : "\""; break;
      case '\'': out += in_attr ? "&apos;" : "'"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

TEST(PeltaXmlScanner, GeneratedDocumentsRoundTrip) {
  Gen g;
  for (int doc = 0; doc < 200; ++doc) {
    std::string xml;
    std::vector<std::string> expected;  // the debug form of each token, decoded
    std::vector<std::string> open;
    std::string pending_text;
    auto flush_text = [&] {
      if (!pending_text.empty()) expected.push_back("T" + pending_text);
      pending_text.clear();
    };
    for (int step = 0; step < 60; ++step) {
      const unsigned what = g.next(open.empty() ? 3 : 4);
      if (what == 0) {
        const std::string name = kNames[g.next(std::size(kNames))];
        std::string tag = "<" + name;
        std::string want = "O" + name;
        const unsigned attrs = g.next(3);
        for (unsigned a = 0; a < attrs; ++a) {
          const std::string an = std::string(kNames[g.next(std::size(kNames))]) + std::to_string(a);
          std::string value;
          std::string written;
          for (unsigned k = g.next(4); k > 0; --k) {
            const char* piece = kPieces[g.next(std::size(kPieces))];
            value += piece;
            written += escape(piece, g, true);
          }
          tag += (g.next(2) ? " " : "\n  ") + an + (g.next(2) ? "=" : " = ") + "\"" + written + "\"";
          want += "|" + an + "=" + value;
        }
        const bool empty = g.next(3) == 0;
        flush_text();
        xml += tag + (empty ? "/>" : ">");
        expected.push_back(want + (empty ? "/" : ""));
        if (!empty) open.push_back(name);
      } else if (what == 3) {
        flush_text();
        xml += "</" + open.back() + ">";
        expected.push_back("C" + open.back());
        open.pop_back();
      } else if (what == 2 && g.next(4) == 0) {
        xml += g.next(2) ? "<!-- c -->" : "<?pi x?>";
      } else {
        const char* piece = kPieces[g.next(std::size(kPieces))];
        pending_text += piece;
        xml += escape(piece, g, false);
      }
    }
    flush_text();
    while (!open.empty()) {
      xml += "</" + open.back() + ">";
      expected.push_back("C" + open.back());
      open.pop_back();
    }
    auto toks = tokenize_xml(xml);
    ASSERT_TRUE(toks) << xml;
    // Adjacent text runs split by a comment or PI are joined for comparison.
    std::vector<std::string> got;
    for (std::size_t i = 0; i < toks->size(); ++i) {
      const XmlToken& t = (*toks)[i];
      if (t.is_text()) {
        std::string s = decode_entities(t.text());
        if (!got.empty() && got.back().starts_with("T")) {
          got.back() += s;
        } else {
          got.push_back("T" + s);
        }
        continue;
      }
      if (t.is_close()) {
        got.push_back("C" + std::string(t.name));
        continue;
      }
      std::string s = "O" + std::string(t.name);
      for (const XmlAttr& a : toks->attrs(i)) s += "|" + std::string(a.name) + "=" + std::string(a.value);
      got.push_back(s + (t.self_closing ? "/" : ""));
    }
    ASSERT_EQ(got, expected) << xml;
    // Every start tag's end is the one the generator wrote.
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < toks->size(); ++i) {
      const XmlToken& t = (*toks)[i];
      if (t.is_open() && !t.self_closing) stack.push_back(i);
      if (t.is_close()) {
        EXPECT_EQ(find_close(*toks, stack.back() + 1, (*toks)[stack.back()].name), i + 1);
        stack.pop_back();
      }
    }
  }
}

// The end tag of every start tag, found through the index, is the one a
// count of same-name tags from that start finds; tags that are not starts,
// self-closing starts and starts never closed have none. Lists long enough
// to cross many 64-token words, with names interleaved and unbalanced.
TEST(PeltaXmlScanner, EndTagsPairAsACountFindsThem) {
  const auto by_count = [](const XmlTokens& t, std::size_t i) -> std::optional<std::size_t> {
    if (!t[i].is_open() || t[i].self_closing) return std::nullopt;
    std::size_t depth = 1;
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (t[j].is_open(t[i].name) && !t[j].self_closing) ++depth;
      if (t[j].is_close(t[i].name) && --depth == 0) return j + 1;
    }
    return std::nullopt;
  };
  std::vector<std::string> texts = {
      "<a><b/><a>x</a></a>",
      "</a><a><a></a>",
      "<a><b></a></b>",
  };
  // Pseudo-random lists of a few names: starts, ends, self-closing and text.
  std::uint32_t seed = 7;
  for (int n : {63, 64, 65, 200, 1000}) {
    std::string text;
    for (int k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      const char name = static_cast<char>('a' + (seed >> 16) % 3);
      switch ((seed >> 20) % 4) {
        case 0: text += std::string("<") + name + ">"; break;
        case 1: text += std::string("</") + name + ">"; break;
        case 2: text += std::string("<") + name + "/>"; break;
        default: text += "t"; break;
      }
    }
    texts.push_back(text);
  }
  std::size_t paired = 0;
  for (const std::string& text : texts) {
    auto toks = tokenize_xml(text);
    ASSERT_TRUE(toks) << text;
    for (std::size_t i = 0; i < toks->size() + 2; ++i) {
      const auto want = i < toks->size() ? by_count(*toks, i) : std::nullopt;
      EXPECT_EQ(toks->matching_close(i), want) << text << " at " << i;
      paired += want.has_value();
    }
  }
  EXPECT_GT(paired, 100u);
  // A list changed after its index was made is indexed again.
  auto toks = tokenize_xml("<a><a></a>");
  ASSERT_TRUE(toks);
  EXPECT_EQ(toks->matching_close(0), std::nullopt);
  EXPECT_EQ(toks->matching_close(1), std::optional<std::size_t>(3));
  toks->push_close("a");
  EXPECT_EQ(toks->matching_close(0), std::optional<std::size_t>(4));
}

// A token takes 12 bytes in the list; names and texts made outside the
// scanned text (a rename, escaped CDATA, a list of no text) read back whole.
TEST(PeltaXmlScanner, TokensTakeTwelveBytesAndNamesMadeElsewhereReadBack) {
  EXPECT_EQ(XmlTokens::record_bytes(), 12u);
  auto t = tokenize_xml("<a k='&amp;'>x<![CDATA[1&2]]><b/></a>");
  ASSERT_TRUE(t.has_value());
  t->rename(3, t->keep("c"));
  const std::vector<std::string> want = {R"(Open { name: "a", attrs: [("k", "&")], self_closing: false })", R"(Text("x"))",
                                         R"(Text("1&amp;2"))", R"(Open { name: "c", attrs: [], self_closing: true })",
                                         R"(Close("a"))"};
  XmlTokens copy(t->text());
  XmlTokens loose;
  for (std::size_t i = 0; i < t->size(); ++i) {
    copy.push_copy(*t, i);
    loose.push_copy(*t, i);
  }
  for (const XmlTokens* list : {&*t, &copy, &loose}) {
    ASSERT_EQ(list->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(debug_form(*list, i), want[i]) << i;
    EXPECT_EQ(list->matching_close(0), std::optional<std::size_t>(5));
  }
}

// The list is reserved once from a count of the text: a long document's
// tokens are never copied into a doubled list, nor held at twice their need.
TEST(PeltaXmlScanner, TokenListReservedOnce) {
  std::string dense;  // two bytes and a half a token, as inline-heavy markup is
  for (int i = 0; i < 20000; ++i) dense += "<p>a<b>c</b></p>\n";
  std::string loose;  // long text runs between few tags
  for (int i = 0; i < 2000; ++i) loose += "<p>" + std::string(200, 'x') + "</p>\n";
  std::string odd;  // comments, CDATA, "<" in values and a ">" just before a tag
  for (int i = 0; i < 3000; ++i) odd += "<!-- <x> --><a v='<'>1 ><![CDATA[y]]>z></a><e/><e/>";
  struct Case {
    const std::string& text;
    bool tight;  // no "<" that makes no token
  };
  const std::string empty, plain = "plain", tag = "<a/>";
  const std::vector<Case> cases = {{empty, true}, {plain, true}, {tag, true}, {dense, true}, {loose, true}, {odd, false}};
  for (const auto& [text, tight] : cases) {
    auto toks = tokenize_xml(text);
    ASSERT_TRUE(toks.has_value()) << text.substr(0, 40);
    const std::size_t size = toks->size();
    const std::size_t capacity = toks->capacity();
    EXPECT_EQ(capacity, token_estimate(text)) << "regrown: " << text.substr(0, 40);
    EXPECT_GE(capacity, size);
    if (tight) {
      EXPECT_LE(capacity, size + size / 16 + 24) << text.substr(0, 40);
    }
  }
}

// How many of the pages wholly inside [from, to) of `data` are resident.
std::size_t resident_pages(const void* data, std::size_t from, std::size_t to) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (base + from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (base + to) & ~(page - 1);
  if (end <= begin) return 0;
  std::vector<unsigned char> in((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return in.size();
  std::size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A walker that streams gives back the tokens behind it: their pages leave
// memory, and every later start tag still finds its end tag, whether the
// end-tag index was built before or after, even where an element opened
// before the cut closes after it under the same name.
TEST(PeltaXmlScanner, GivenBackTokensLeaveMemoryAndLaterEndTagsStand) {
  std::string text = "<r>";
  for (int i = 0; i < 80000; ++i) {
    // Every third item leaves an <a> open that a run of closes ends later.
    text += i % 3 == 0 ? "<a k='v'><b>x</b>" : "<a><b x='1'>y</b></a>";
    if (i % 1000 == 999) {
      for (int k = 0; k < 333; ++k) text += "</a>\n";
    }
  }
  text += "</r>";
  auto full = tokenize_xml(text);
  ASSERT_TRUE(full.has_value());
  const std::size_t n = full->size();
  std::vector<std::optional<std::size_t>> ends(n);
  for (std::size_t j = 0; j < n; ++j) ends[j] = full->matching_close(j);
  for (const bool indexed_first : {false, true}) {
    for (const std::size_t cut : {n / 4, n / 2 + 7, n - 70000}) {
      auto toks = tokenize_xml(text);
      ASSERT_TRUE(toks.has_value());
      if (indexed_first) (void)toks->matching_close(0);
      const std::size_t before = resident_pages(toks->records(), 0, cut * XmlTokens::record_bytes());
      toks->release_before(cut);
      EXPECT_GT(before, 100u) << cut;
      EXPECT_EQ(resident_pages(toks->records(), 0, cut * XmlTokens::record_bytes()), 0u) << cut;
      EXPECT_GE(toks->released_bytes(), cut * XmlTokens::record_bytes() - 8192) << cut;
      // The tokens after the cut are untouched.
      for (std::size_t j = cut; j < n; ++j) {
        ASSERT_EQ(debug_form(*toks, j), debug_form(*full, j)) << cut << " " << j;
        ASSERT_EQ(toks->matching_close(j), ends[j]) << cut << " " << j << " " << indexed_first;
      }
    }
  }
  // A cut close behind the last gives nothing back: pages go in batches.
  auto toks = tokenize_xml(text);
  ASSERT_TRUE(toks.has_value());
  toks->release_before(n / 2);
  const std::size_t given = toks->released_bytes();
  toks->release_before(n / 2 + 100);
  EXPECT_EQ(toks->released_bytes(), given);
}

}  // namespace
}  // namespace vesko::pelta::endo
