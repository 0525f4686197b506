#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-text-rtf/src/text_rtf.hpp"
#include "vesko-text/tests/event_dump.hpp"

namespace vesko::text_rtf {
namespace {

// The events as lines, with the kinds the shared dump leaves out.
std::string shape(const std::vector<text::BlockEvent>& items) {
  std::string out;
  for (const text::BlockEvent& e : items) {
    if (const auto* s = std::get_if<text::ev::Span>(&e)) {
      out += "Span " + s->name + " " + std::to_string(s->start) + ".." + std::to_string(s->end) + "\n";
    } else if (const auto* i = std::get_if<text::ev::IndexMark>(&e)) {
      out += "Index '" + i->term + "'\n";
    } else if (const auto* n = std::get_if<text::ev::NoteCall>(&e)) {
      out += "Call" + std::to_string(n->kind) + " '" + n->label + "' @" + (n->at ? std::to_string(*n->at) : "-") + "\n";
    } else {
      out += text::test::describe({e});
    }
  }
  return out;
}

std::string body(std::string_view rtf) {
  auto parsed = parse(rtf);
  if (!parsed) return "error: " + parsed.error().display();
  return shape(parsed->items);
}

std::string doc(std::string_view inner) { return body("{\\rtf1\\ansi " + std::string(inner) + "}"); }

TEST(RtfCharset, LabelsOfTheHead) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"{\\rtf1\\ansi\\ansicpg1251 x}", "windows-1251"},
      {"{\\rtf1\\ansi\\ansicpg28595 x}", "iso-8859-5"},
      {"{\\rtf1\\ansi\\ansicpg936 x}", "gbk"},
      {"{\\rtf1\\ansicpg932 x}", "shift_jis"},
      {"{\\rtf1\\ansicpg949 x}", "euc-kr"},
      {"{\\rtf1\\ansicpg950 x}", "big5"},
      {"{\\rtf1\\ansicpg65001 x}", "utf-8"},
      {"{\\rtf1\\ansicpg10000 x}", "macintosh"},
      {"{\\rtf1\\ansicpg20866 x}", "koi8-r"},
      {"{\\rtf1\\ansicpg21866 x}", "koi8-u"},
      {"{\\rtf1\\ansicpg1200 x}", "utf-16"},
      {"{\\rtf1\\ansicpg1201 x}", "utf-16be"},
      {"{\\rtf1\\ansicpg28606 x}", "iso-8859-16"},
      {"{\\rtf1\\ansicpg437 x}", "windows-1252"},
      {"{\\rtf1\\ansicpg0 x}", "windows-1252"},
      {"{\\rtf1\\ansi\\ansicpg x}", "windows-1252"},
      {"{\\rtf1\\ansi\\ansicpg99999999999 x}", "windows-1252"},
      {"{\\rtf1\\ansicpg99999999999 x}", "windows-1252"},  // "\\ansicpg" holds "\\ansi"
      {"{\\rtf1\\mac\\ansicpg x}", "macintosh"},
      {"{\\rtf1\\mac x}", "macintosh"},
      {"{\\rtf1\\pca x}", "windows-1252"},
      {"{\\rtf1 plain}", std::nullopt},
      {"{\\rtf1 " + std::string(600, 'x') + "\\ansicpg1251}", std::nullopt},
  };
  for (const auto& [input, label] : cases) EXPECT_EQ(charset_label(input), label) << input.substr(0, 40);
}

std::string tokens(std::string_view input) {
  std::string out;
  for (const Token& t : tokenize(input)) {
    switch (t.kind) {
      case TokenKind::GroupStart: out += "{ "; break;
      case TokenKind::GroupEnd: out += "} "; break;
      case TokenKind::ControlWord:
        out += "\\" + std::string(t.text) + (t.has_param ? std::to_string(t.param) : "") + " ";
        break;
      case TokenKind::ControlSymbol: out += "sym(" + std::string(t.text) + ") "; break;
      case TokenKind::Byte: out += "x" + std::to_string(t.value) + " "; break;
      case TokenKind::Text: out += "'" + std::string(t.text) + "' "; break;
    }
  }
  return out;
}

TEST(RtfTokens, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\\rtf1 Hello}", "{ \\rtf1 'Hello' } "},
      {"\\par1x", "\\par1 'x' "},
      {"\\b-x", "\\b 'x' "},
      {"\\b  x", "\\b ' x' "},
      {"\\fs99999999999 y", "\\fs 'y' "},
      {"\\u-3913?", "\\u-3913 '?' "},
      {"\\'e9\\'zzab", "x233 'ab' "},
      {"\\'+f", "x15 "},
      {"\\'e", ""},
      {"a\\'", "'a' "},
      {"ab\\", "'ab' "},
      {"ab\r\ncd", "'ab' 'cd' "},
      {"\\\r\n", "sym(\r) "},
      {"\\{\\}\\\\\\~", "sym({) sym(}) sym(\\) sym(~) "},
      {"caf\xC3\xA9", "'caf' x195 x169 "},
      {"\\bin4 {\\}x{y}", "\\bin4 { 'y' } "},
      {"\\bin99 {{{", "\\bin99 "},
      {"\\bin-3 {", "\\bin-3 { "},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(tokens(input), expected) << input;
}

TEST(RtfTokens, DecodedTextKeepsNonAsciiAsText) {
  Tokenizer t("caf\xC3\xA9\\'e9\\\xC3\xA9x", true);
  std::string out;
  Token tok;
  while (t.next(tok)) out += std::to_string(static_cast<int>(tok.kind)) + ":" + std::string(tok.text) + " ";
  EXPECT_EQ(out, "5:caf\xC3\xA9 4: 3:\xC3\xA9 5:x ");
}

TEST(RtfReader, HeaderAndEntry) {
  EXPECT_EQ(body("{\\rtf"), "");
  EXPECT_EQ(body("{\\rt"), "error: not an RTF document (no `{\\rtf` header)");
  EXPECT_EQ(body("\xEF\xBB\xBF{\\rtf1 x}"), "error: not an RTF document (no `{\\rtf` header)");
  EXPECT_EQ(body("{\\rtf1 Hello}"), "P 'Hello'\n");
  EXPECT_EQ(body("{\\rtf1 a}trailing"), "P 'a'\n");
  EXPECT_EQ(body("{\\rtf1 ab\r\ncd}"), "P 'abcd'\n");
  EXPECT_EQ(body("{\\rtf1 a}}b"), "P 'a'\n");
  // Groups the input leaves open lose what they collected.
  EXPECT_EQ(body("{\\rtf1 a{\\footnote lost"), "P 'a'\n");
  EXPECT_EQ(body("{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt r}"), "P 'r'\n");
}

// (what, document body after the header, events)
struct Case {
  std::string what, input, expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(doc(c.input), c.expected) << c.what;
}

TEST(RtfReader, CharactersAndEncoding) {
  run_cases({
      {"hex escape by the code page", "\\'e9", "P '\xC3\xA9'\n"},
      {"bad escape eats nothing more", "\\'zzab", "P 'ab'\n"},
      {"unicode with a skipped fallback byte", "\\u8364\\'80", "P '\xE2\x82\xAC'\n"},
      {"skip count 0", "\\uc0\\u8364 x", "P '\xE2\x82\xAC" "x'\n"},
      {"one fallback character", "\\u8364 ?x", "P '\xE2\x82\xAC" "x'\n"},
      {"two fallback characters", "\\uc2\\u8364 ab x", "P '\xE2\x82\xAC x'\n"},
      {"negative parameter", "\\u-3913 ?", "P '\xEF\x82\xB7'\n"},
      {"a surrogate pair is one character", "\\u55357 ?\\u56832 ?", "P '\xF0\x9F\x98\x80'\n"},
      {"a pair in negative parameters", "\\u-10179?\\u-8704?x", "P '\xF0\x9F\x98\x80" "x'\n"},
      {"a pair with two fallback bytes each", "\\uc2\\u-10179\\'81\\'40\\u-8704\\'81\\'40", "P '\xF0\x9F\x98\x80'\n"},
      {"a pair without fallbacks", "\\uc0\\u-10187\\u-9216 x", "P '\xF0\x9D\x90\x80" "x'\n"},
      {"a pair across a line break", "\\u55357?\r\n\\u56832?", "P '\xF0\x9F\x98\x80'\n"},
      {"a lone high surrogate dropped", "a\\u55357?b", "P 'ab'\n"},
      {"a lone low surrogate dropped", "a\\u56832?b", "P 'ab'\n"},
      {"low before high dropped", "a\\u56832?\\u55357?b", "P 'ab'\n"},
      {"high then a BMP character", "a\\u55357?\\u8364?b", "P 'a\xE2\x82\xAC" "b'\n"},
      {"high, text, then low", "\\u55357?a\\u56832?", "P 'a'\n"},
      {"high, then low in another group", "\\u55357?{\\u56832?}", ""},
      {"a byte run by the code page", "\\'c3\\'a9", "P '\xC3\x83\xC2\xA9'\n"},
      {"a byte run with a UTF-8 mark", "\\'ef\\'bb\\'bf\\'c3\\'a9", "P '\xC3\xA9'\n"},
      {"symbols", "a\\~b\\_c\\\\\\{\\}", "P 'a b-c\\{}'\n"},
      {"character words", "\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\endash\\emdash",
       "P '\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x93\xE2\x80\x94'\n"},
      {"spaces fold", "a  \\tab  b\\line c", "P 'a b c'\n"},
      {"leading and split spaces", "{   lead  x }{ y}\\~{\\~ z}\xC2\xA0w", "P 'lead x y z\xC3\x82 w'\n"},
      {"ignorable unknown destination", "{\\*\\unknownword text}x", "P 'x'\n"},
      {"unknown word keeps its text", "{\\unknownword text}", "P 'text'\n"},
      {"a known word never skips", "{\\*\\zwj x}", "P 'x'\n"},
      {"skipped destinations", "{\\pict 0123}{\\colortbl;\\red0;}{\\*\\themedata 00}x{\\header h}", "P 'x'\n"},
      {"binary data with braces", "{\\pict\\bin6 }{\\{x}}after", "P 'after'\n"},
      {"deleted text", "a{\\deleted gone} b", "P 'a b'\n"},
  });
}

TEST(RtfReader, FormatSpans) {
  run_cases({
      {"whole paragraph bold gives no span", "{\\b Title}\\par", "P 'Title'\n"},
      {"bold inside", "Some {\\b bold} text\\par", "P 'Some bold text'\nSpan emphasis 5..9\n"},
      {"bold in place, not after", "{\\b bold}plain\\par", "P 'boldplain'\nSpan emphasis 0..4\n"},
      {"b0 and plain end it", "\\b a\\b0  b \\b c\\plain  d", "P 'a b c d'\nSpan emphasis 0..1\nSpan emphasis 4..5\n"},
      {"adjacent spans bridge", "x {\\b a}{\\b  b} y", "P 'x a b y'\nSpan emphasis 2..5\n"},
      {"one byte between bridges", "x {\\b a} {\\i b} y", "P 'x a b y'\nSpan emphasis 2..5\n"},
      {"apart spans stay apart", "{\\b a}xy{\\i b} z", "P 'axyb z'\nSpan emphasis 0..1\nSpan emphasis 3..4\n"},
      {"monospace font", "{\\fonttbl{\\f0\\fmodern Courier;}}{\\f0 x} y", "P 'x y'\nSpan code 0..1\n"},
      {"fprq1 marks monospace", "{\\fonttbl{\\f2\\fnil\\fprq1 Mono;}{\\f1\\fprq2 P;}}a {\\f2 m} {\\f1 p}",
       "P 'a m p'\nSpan code 2..3\n"},
      {"a later entry clears a font", "{\\fonttbl{\\f1\\fmodern C;}{\\f1\\froman X;}}a {\\f1 x}", "P 'a x'\n"},
      {"a spaced table is no table", "{ \\fonttbl{\\f0 Arial;}}", "P 'Arial;'\n"},
      {"bold star later", "a{\\b\\*\\foo x}", "P 'ax'\nSpan emphasis 1..2\n"},
      {"character style", "{\\stylesheet{\\*\\cs4\\b Strong;}}a {\\cs4 s}", "P 'a s'\nSpan emphasis 2..3\n"},
  });
}

TEST(RtfReader, HeadingsListsQuotes) {
  const std::string sheet =
      "{\\stylesheet{\\s1\\outlinelevel0 heading 1;}{\\s2\\sbasedon1 Sub;}{\\s3 Quote;;}{\\s4 quote;;}"
      "{\\s5\\sbasedon6 A;}{\\s6\\sbasedon5 B;}}";
  const std::string lists =
      "{\\listtable{\\list{\\listlevel\\levelnfc23}{\\listlevel\\levelnfc0}\\listid7}}"
      "{\\listoverridetable{\\listoverride\\listid7\\ls1}}";
  run_cases({
      {"outline level", "\\pard\\outlinelevel1 Intro\\par", "H2 'Intro'\n"},
      {"style outline", sheet + "\\pard\\s1 Chapter\\par", "H1 'Chapter'\n"},
      {"style chain outline", sheet + "\\pard\\s2 Sub\\par", "H1 'Sub'\n"},
      {"outline 9 is a paragraph", "\\outlinelevel9 x\\par", "P 'x'\n"},
      {"outline past a byte", "\\outlinelevel300 x\\par", "P 'x'\n"},
      {"a looping chain ends", sheet + "\\s5 loop\\par", "P 'loop'\n"},
      {"pard clears before the style", sheet + "\\outlinelevel2\\pard\\s4 x\\par", "P 'x'\n"},
      {"quotation runs", sheet + "\\s3 q1\\par\\s3 q2\\par plain\\par",
       "Open quote\nT 'q1'\nT 'q2'\nClose\nP 'plain'\n"},
      {"nested list levels", lists + "\\pard\\ls1\\ilvl0 one\\par\\pard\\ls1\\ilvl1 two\\par\\pard\\ls1\\ilvl0 three\\par"
                                     "\\pard end\\par",
       "Open ul\nOpen li\nT 'one'\nOpen ol1\nOpen li\nT 'two'\nClose\nClose\nClose\nOpen li\nT 'three'\nClose\nClose\n"
       "P 'end'\n"},
      {"a deep first item", lists + "\\pard\\ls1\\ilvl2 deep\\par",
       "Open ul\nOpen ul\nOpen ul\nOpen li\nT 'deep'\nClose\nClose\nClose\nClose\n"},
      {"ilvl clamps", lists + "\\ls1\\ilvl12 x\\par",
       "Open ul\nOpen ul\nOpen ul\nOpen ul\nOpen ul\nOpen ul\nOpen ul\nOpen ul\nOpen ul\nOpen li\nT 'x'\n"
       "Close\nClose\nClose\nClose\nClose\nClose\nClose\nClose\nClose\nClose\n"},
      {"an unknown override is a bullet", "\\ls9 x\\par", "Open ul\nOpen li\nT 'x'\nClose\nClose\n"},
      {"pn bullet", "{\\pn\\pnlvlblt}bullet\\par", "Open ul\nOpen li\nT 'bullet'\nClose\nClose\n"},
      {"pn numbered", "{\\pn\\pnlvlbody}x\\par", "Open ol1\nOpen li\nT 'x'\nClose\nClose\n"},
      {"another list closes the level", lists + "\\ls1 a\\par{\\pn\\pnlvlblt}b\\par",
       "Open ul\nOpen li\nT 'a'\nClose\nClose\nOpen ul\nOpen li\nT 'b'\nClose\nClose\n"},
  });
}

// Instructions as Word writes them: switches as `\\l`, quoted arguments.
TEST(RtfReader, FieldInstructions) {
  const auto field = [](std::string_view instruction, std::string_view result = "r") {
    return "{\\field{\\*\\fldinst{" + std::string(instruction) + "}}{\\fldrslt{" + std::string(result) + "}}}\\par";
  };
  run_cases({
      {"a bookmark in this document", field("HYPERLINK \\\\l \"mark1\"", "back"), "P 'back'\nRef# 'back' 'mark1'\n"},
      {"an address", field("HYPERLINK \"http://x.org/a b\""), "P 'r'\nRef 'r' 'http://x.org/a b'\n"},
      {"a tip after the address", field("HYPERLINK \"http://x.org/\" \\\\o \"A tip\""), "P 'r'\nRef 'r' 'http://x.org/'\n"},
      {"a tip before the address", field("HYPERLINK \\\\o \"A tip\" \"http://x.org/\""), "P 'r'\nRef 'r' 'http://x.org/'\n"},
      {"a frame and flag switches", field("HYPERLINK \"u.html\" \\\\t \"_blank\" \\\\m \\\\n"), "P 'r'\nRef 'r' 'u.html'\n"},
      {"a bookmark in another file", field("HYPERLINK \"doc.rtf\" \\\\l \"sec\""), "P 'r'\nRef 'r' 'doc.rtf#sec'\n"},
      {"a tip and a bookmark", field("HYPERLINK \\\\l \"_Toc1\" \\\\o \"tip\""), "P 'r'\nRef# 'r' '_Toc1'\n"},
      {"an escaped quote inside quotes", field("HYPERLINK \"a\\\\\"b\""), "P 'r'\nRef 'r' 'a\"b'\n"},
      {"escaped braces", field("HYPERLINK \"a\\{b\\}\""), "P 'r'\nRef 'r' 'a{b}'\n"},
      {"a switch with no argument left", field("HYPERLINK \\\\l"), "P 'r'\n"},
      {"the instruction split over groups",
       "{\\field{\\*\\fldinst{HYPERLINK }{\\\\l }{\"m\"}}{\\fldrslt go}}\\par", "P 'go'\nRef# 'go' 'm'\n"},
      // A table of contents: each entry a link holding a page reference.
      {"table of contents entries",
       "{\\field{\\*\\fldinst TOC \\\\o \"1-3\" \\\\h}{\\fldrslt "
       "{\\field{\\*\\fldinst HYPERLINK \\\\l \"_Toc1\"}{\\fldrslt Intro {\\field{\\*\\fldinst PAGEREF _Toc1 \\\\h}{\\fldrslt 1}}}}\\par "
       "{\\field{\\*\\fldinst HYPERLINK \\\\l \"_Toc2\"}{\\fldrslt Body {\\field{\\*\\fldinst PAGEREF _Toc2 \\\\h}{\\fldrslt 2}}}}\\par}}",
       "P 'Intro 1'\nRef# 'Intro 1' '_Toc1'\nP 'Body 2'\nRef# 'Body 2' '_Toc2'\n"},
  });
}

TEST(RtfReader, FieldsNotesBookmarksIndexTables) {
  run_cases({
      {"hyperlink", "{\\field{\\*\\fldinst HYPERLINK \"notes.html\"}{\\fldrslt link text}}\\par",
       "P 'link text'\nRef 'link text' 'notes.html'\n"},
      {"hyperlink unquoted", "{\\field{\\*\\fldinst hyperlink notes.html}{\\fldrslt link text}}",
       "P 'link text'\nRef 'link text' 'notes.html'\n"},
      {"local link", "{\\field{\\*\\fldinst HYPERLINK \\l \"sec1\"}{\\fldrslt go}}", "P 'go'\nRef# 'go' 'sec1'\n"},
      {"not a hyperlink", "{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}", "P '3'\n"},
      {"words in a nested instruction", "{\\field{\\*\\fldinst{\\b\\i HYPERLINK x}}{\\fldrslt r}}", "P 'r'\n"},
      {"an escaped backslash belongs to the instruction", "{\\field{\\*\\fldinst HYPERLINK a\\\\b}{\\fldrslt r}}",
       "P 'r'\nRef 'r' 'a\\b'\n"},
      {"an empty result", "{\\field{\\*\\fldinst HYPERLINK \"t\"}{\\fldrslt }}", "Ref - 't'\n"},
      {"footnote", "x{\\footnote \\pard a\\par b}y\\par",
       "P 'xy'\nCall0 'n1' @1\nOpen note0 'n1'\nP 'a'\nP 'b'\nClose\n"},
      {"endnote", "x{\\footnote\\ftnalt e}\\par", "P 'x'\nCall1 'n1' @1\nOpen note1 'n1'\nP 'e'\nClose\n"},
      {"a nested group in a note", "a{\\footnote {\\pard\\outlinelevel0 T\\par} b}c\\par",
       "P 'ac'\nCall0 'n1' @1\nOpen note0 'n1'\nH1 'T'\nP 'b'\nClose\n"},
      {"bookmark names the paragraph", "{\\*\\bkmkstart top}Title\\par", "P 'Title'\nId 'top'\n"},
      {"bookmark in the paragraph", "Intro {\\*\\bkmkstart mid}more\\par", "P 'Intro more'\nA 'mid'\n"},
      {"bookmark end is skipped", "a{\\*\\bkmkend x}\\par", "P 'a'\n"},
      {"index entry", "Word{\\xe entry}\\par", "P 'Word'\nIndex 'entry'\n"},
      {"table with a header row",
       "\\trowd\\trhdr\\intbl A\\cell B\\cell\\row\\trowd\\intbl 1\\cell 2\\cell\\row\\pard after\\par",
       "Table - [A;B;] (1;2;)\nP 'after'\n"},
      {"a cell over paragraphs", "\\intbl one\\par two\\cell\\row", "Table - (one two;)\n"},
      {"only header rows", "\\trowd\\trhdr\\intbl A\\cell\\row\\trowd\\trhdr\\intbl B\\cell\\row", "Table - [A;]\n"},
  });
}

TEST(RtfReader, DocumentInformation) {
  auto parsed = parse(
      "{\\rtf1{\\info{\\title  My   Title }{\\author Ann}{\\subject Subj}{\\doccomm About}"
      "{\\keywords alpha; beta,Alpha}{\\creatim\\yr2024\\mo3\\dy5\\hr9\\min7}{\\revtim\\mo3}"
      "{\\operator x}{\\*\\company y}}x}");
  ASSERT_TRUE(parsed);
  const text::TextMeta& m = parsed->meta;
  EXPECT_EQ(m.title, std::optional<std::string>("My Title"));
  EXPECT_EQ(m.author, std::optional<std::string>("Ann"));
  EXPECT_EQ(m.category, std::optional<std::string>("Subj"));
  EXPECT_EQ(m.description, std::optional<std::string>("About"));
  EXPECT_EQ(m.tags, (std::vector<std::string>{"alpha", "beta"}));
  std::vector<std::string> names;
  for (const auto& [n, v] : m.fields) names.push_back(n + "=" + v.front());
  EXPECT_EQ(names, (std::vector<std::string>{"title=My Title", "author=Ann", "subject=Subj", "description=About",
                                             "keywords=alpha; beta,Alpha", "created=2024-03-05T09:07:00"}));
  EXPECT_EQ(shape(parsed->items), "P 'x'\n");
  auto unicode = parse("{\\rtf1{\\info{\\title Caf\\u233 e}}}");
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->meta.title, std::optional<std::string>("Caf\xC3\xA9"));
  // A surrogate pair is one character; lone halves and a broken pair nothing.
  auto pair = parse("{\\rtf1{\\info{\\title a\\u-10179?\\u-8704?b\\u-10179?c\\u-8704?\\u-10179?\\u8364?d}}}");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->meta.title, std::optional<std::string>("a\xF0\x9F\x98\x80" "bc\xE2\x82\xAC" "d"));
}

TEST(RtfReader, HostileInputLoads) {
  std::string deep = "{\\rtf1 ";
  deep += std::string(1000000, '{') + "x" + std::string(1000000, '}') + " after}";
  auto parsed = parse(deep);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(shape(parsed->items), "P 'x after'\n");
  std::string open = "{\\rtf1 " + std::string(1000000, '{') + "y";
  ASSERT_TRUE(parse(open));
  std::string notes = "{\\rtf1 ";
  for (int i = 0; i < 100000; ++i) notes += "{\\footnote a";
  ASSERT_TRUE(parse(notes));
  // Braces inside binary data do not unbalance the groups.
  std::string bin = "{\\rtf1 a{\\pict\\bin2000 " + std::string(1000, '{') + std::string(1000, '\\') + "}b}";
  auto b = parse(bin);
  ASSERT_TRUE(b);
  EXPECT_EQ(shape(b->items), "P 'ab'\n");
}

// Soup of the pieces that steer the interpreter: whatever the mix, the
// reader ends and every text it gives is valid UTF-8.
TEST(RtfReader, TokenSoupGivesValidText) {
  static const char* kPieces[] = {"{", "}", "\\par ", "\\b ", "\\i0 ", "\\'e9", "\\'", "\\u8364 ", "\\u-1 ",
                                  "\\uc3 ", "\\*", "\\footnote ", "\\ftnalt ", "\\field", "{\\*\\fldinst HYPERLINK x}",
                                  "\\fldrslt ", "\\xe ", "\\bkmkstart ", "\\intbl ", "\\cell ", "\\row ", "\\trowd ",
                                  "\\trhdr ", "\\ls1 ", "\\ilvl3 ", "\\s1 ", "\\outlinelevel2 ", "{\\pn\\pnlvlblt}",
                                  "\\bin3 ", "word ", "caf\xC3\xA9", "\xE2\x82", "\\\xC3\xA9", "{\\stylesheet{\\s1 Quote;}}",
                                  "\\pard ", "\\deleted ", "\\plain ", "\\\\", "\\~", "\r\n"};
  std::uint64_t x = 88172645463325252ull;
  std::size_t checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::string input = "{\\rtf1\\ansi ";
    int depth = 0;  // a closing brace never ends the document group early
    for (int i = 0; i < 200; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const std::string_view piece = kPieces[x % (sizeof kPieces / sizeof kPieces[0])];
      if (piece == "}" && depth == 0) continue;
      depth += piece == "{" ? 1 : piece == "}" ? -1 : 0;
      input += piece;
    }
    for (bool decoded : {false, true}) {
      auto parsed = parse(input, decoded);
      ASSERT_TRUE(parsed);
      for (const text::BlockEvent& e : parsed->items) {
        std::visit(
            [&](const auto& item) {
              if constexpr (requires { item.text; }) {
                if constexpr (std::is_same_v<std::decay_t<decltype(item.text)>, std::string>) {
                  EXPECT_EQ(utf8::valid_up_to(item.text), item.text.size()) << round;
                  ++checked;
                }
              }
            },
            e);
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST(RtfReader, DecodedInputKeepsItsText) {
  auto model = read_decoded("{\\rtf1\\ansi caf\xC3\xA9 \\'e9}");
  ASSERT_TRUE(model);
  auto raw = parse("{\\rtf1\\ansi caf\xC3\xA9 \\'e9}");
  ASSERT_TRUE(raw);
  EXPECT_EQ(shape(raw->items), "P 'caf\xC3\x83\xC2\xA9 \xC3\xA9'\n");
  auto decoded = parse("{\\rtf1\\ansi caf\xC3\xA9 \\'e9}", true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(shape(decoded->items), "P 'caf\xC3\xA9 \xC3\xA9'\n");
}

// Runs longer than a machine word with white space at every offset, whole
// or split by a formatting group, read as the shared collapsing reads them.
TEST(RtfReader, WhiteSpaceAtEveryOffsetCollapses) {
  const std::string base = "lorem ipsum dolor sit amet consectetur";
  const std::vector<std::string> spaces = {" ", "  ", "\t", "\xC2\xA0", "\xE2\x80\x83", " \t ", "\xC2\xA9"};
  for (const std::string& ws : spaces) {
    for (std::size_t at = 0; at <= base.size(); ++at) {
      const std::string plain = base.substr(0, at) + ws + base.substr(at);
      std::string expected = text::collapse_whitespace(plain);
      for (std::size_t cut : {std::size_t{0}, at, plain.size() / 2}) {
        if (cut > plain.size() || !utf8::on_boundary(plain, cut)) continue;
        const std::string rtf = "{\\rtf1\\ansi {\\b " + plain.substr(0, cut) + "}" + plain.substr(cut) + "\\par}";
        auto parsed = parse(rtf, true);
        ASSERT_TRUE(parsed);
        ASSERT_FALSE(parsed->items.empty());
        const auto* p = std::get_if<text::ev::Paragraph>(&parsed->items.front());
        ASSERT_NE(p, nullptr) << rtf;
        EXPECT_EQ(p->text, expected) << rtf;
      }
    }
  }
}

}  // namespace
}  // namespace vesko::text_rtf
