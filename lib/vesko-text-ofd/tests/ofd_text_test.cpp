#include "vesko-text-ofd/src/ofd_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "value/value.hpp"

namespace vesko::text_ofd {
namespace {

// A ZIP of stored members, written here byte by byte.
std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string stored_zip(const Entries& entries, std::uint16_t flags_of_first = 0) {
  std::string out;
  std::string central;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    const std::uint16_t flags = i == 0 ? flags_of_first : 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32_of(data);
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, flags);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put16(central, static_cast<std::uint32_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

std::string root_xml(const std::string& body) {
  return "<?xml version='1.0' encoding='UTF-8'?><ofd:OFD xmlns:ofd='http://www.ofdspec.org/2016'>" + body +
         "</ofd:OFD>";
}
std::string one_body(const std::string& doc_root = "Doc_0/Document.xml", const std::string& info = "") {
  return root_xml("<ofd:DocBody><ofd:DocInfo>" + info + "</ofd:DocInfo><ofd:DocRoot>" + doc_root +
                  "</ofd:DocRoot></ofd:DocBody>");
}
std::string document(const std::string& pages, const std::string& rest = "") {
  return "<ofd:Document xmlns:ofd='x'><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>"
         "</ofd:PageArea></ofd:CommonData><ofd:Pages>" +
         pages + "</ofd:Pages>" + rest + "</ofd:Document>";
}
std::string page_ref(int id, const std::string& loc) {
  return "<ofd:Page ID='" + std::to_string(id) + "' BaseLoc='" + loc + "'/>";
}
std::string text_object(const std::string& boundary, const std::string& codes) {
  return "<ofd:TextObject ID='9' Boundary='" + boundary + "'>" + codes + "</ofd:TextObject>";
}
std::string code(const std::string& x, const std::string& y, const std::string& text) {
  std::string attrs;
  if (!x.empty()) attrs += " X='" + x + "'";
  if (!y.empty()) attrs += " Y='" + y + "'";
  return "<ofd:TextCode" + attrs + ">" + text + "</ofd:TextCode>";
}
std::string content(const std::string& objects, const std::string& head = "") {
  return "<ofd:Page xmlns:ofd='x'>" + head + "<ofd:Content><ofd:Layer>" + objects +
         "</ofd:Layer></ofd:Content></ofd:Page>";
}

std::string number(const std::optional<Value>& v) {
  if (!v) return "-";
  std::string out;
  if (v->is_int()) return std::to_string(v->int_value());
  value::write_float_positional(v->float_value(), out);
  return out;
}

// The tree, one node a line: "page 1 210x297", "section 'T' 1", and lines as
// "p1:y24 x11 y20 w99 h5 'text'".
std::string dump(const OfdText& view, NodeId node = 0, int depth = 0) {
  std::string out;
  if (node != 0) {
    out.assign(static_cast<std::size_t>(depth - 1) * 2, ' ');
    const std::optional<layout::Node> n = view.table().node(node);
    out += view.locator(node);
    if (n->kind == layout::Kind::Section) out += " " + number(view.metadata(node, "level"));
    if (n->kind == layout::Kind::Page) {
      out += " " + number(view.metadata(node, "width")) + "x" + number(view.metadata(node, "height"));
    }
    if (n->kind == layout::Kind::Line) {
      out += " x" + number(view.metadata(node, "x")) + " y" + number(view.metadata(node, "y")) + " w" +
             number(view.metadata(node, "width")) + " h" + number(view.metadata(node, "height")) + " '" +
             std::string(view.table().text(node)) + "'";
    }
    out += "\n";
  }
  for (NodeId c : view.children(node)) out += dump(view, c, depth + 1);
  return out;
}

std::string open_dump(const Entries& entries) {
  auto view = OfdText::open(stored_zip(entries));
  if (!view) return "! " + view.error().display();
  return dump(*view);
}

Entries one_page(const std::string& page_content, const std::string& doc_rest = "") {
  return {{"OFD.xml", one_body()},
          {"Doc_0/Document.xml", document(page_ref(1, "Pages/Page_0/Content.xml"), doc_rest)},
          {"Doc_0/Pages/Page_0/Content.xml", page_content}};
}

TEST(OfdTextReading, NumbersBoxesPathsAndEventText) {
  const std::vector<std::pair<std::string, std::optional<double>>> numbers = {
      {"12.5", 12.5}, {"-3", -3}, {"+4", 4}, {"1e2", 100}, {".5", 0.5},       {"nan", std::nullopt},
      {"inf", std::nullopt}, {"-inf", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1e999", std::nullopt}, {"", std::nullopt}, {"0x10", std::nullopt}, {"+-1", std::nullopt},
  };
  for (const auto& [text, want] : numbers) EXPECT_EQ(parse_number(text), want) << text;

  const std::vector<std::pair<std::string, std::string>> boxes = {
      {"10 20 100 5", "10 20 100 5"},
      {"  1\t2\n3\xE3\x80\x80" "4 extra", "1 2 3 4"},  // U+3000 is White_Space
      {"1 2 3", "-"},
      {"1 2 nan 4", "-"},
      {"1 2 x 4", "-"},
  };
  for (const auto& [text, want] : boxes) {
    const auto b = parse_box(text);
    std::string got = "-";
    if (b) got = number(Value::of_float(b->x)) + " " + number(Value::of_float(b->y)) + " " +
                 number(Value::of_float(b->width)) + " " + number(Value::of_float(b->height));
    EXPECT_EQ(got, want) << text;
  }

  const std::vector<std::tuple<std::string, std::string, std::string>> paths = {
      {"Doc_0", "Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0", "./Pages/P.xml", "Doc_0/Pages/P.xml"},
      {"Doc_0", "/Doc_1/P.xml", "Doc_1/P.xml"},
      {"", " Doc_0/Document.xml ", "Doc_0/Document.xml"},
      {"", "/Doc_0/Document.xml", "Doc_0/Document.xml"},
      {"D", "../x\\y", "D/../x\\y"},
      {"D", "././a", "D/./a"},
  };
  for (const auto& [base, path, want] : paths) EXPECT_EQ(resolve_path(base, path), want) << base << " " << path;

  const std::vector<std::pair<std::string, std::string>> events = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r\xC2\x85" "b", "a\nb"},
      {"a\xC2\x85" "b", "a\nb"},
      {"a\xE2\x80\xA8" "b", "a\nb"},
      {"a\r\n\r\nb", "a\n\nb"},
      {"a\xE2\x80\xA9" "b", "a\xE2\x80\xA9" "b"},  // U+2029 stays
      {"a\xFF\r\nb", "a\xEF\xBF\xBD\r\nb"},        // invalid: replaced, line ends as written
      {"\xE2\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& [raw, want] : events) EXPECT_EQ(event_text(raw), want) << raw;
}

TEST(OfdTextLines, PositionsAndTheGapRule) {
  struct Case {
    std::string objects;
    std::string tree;
  };
  const std::vector<Case> cases = {
      {text_object("10 20 100 5", code("1", "4", "Hello")), "p1:y24 x11 y20 w99 h5 'Hello'"},
      {text_object("10 20 100 5", code("", "", "Origin")), "p1:y20 x10 y20 w100 h5 'Origin'"},
      // A second object 3 to the right of the first one's box: one space.
      {text_object("0 0 10 5", code("0", "4", "a")) + text_object("13 0 10 6", code("0", "4", "b")),
       "p1:y4 x0 y0 w23 h6 'a b'"},
      // 0.005 to the right, or overlapping: no space.
      {text_object("0 0 10 5", code("0", "4", "a")) + text_object("10.0078125 0 10 5", code("0", "4", "b")),
       "p1:y4 x0 y0 w20.0078125 h5 'ab'"},
      {text_object("0 0 10 5", code("0", "4", "a")) + text_object("5 0 10 5", code("0", "4", "b")),
       "p1:y4 x0 y0 w15 h5 'ab'"},
      // A blank at the joint: no space added.
      {text_object("0 0 10 5", code("0", "4", "a ")) + text_object("20 0 10 5", code("0", "4", "b")),
       "p1:y4 x0 y0 w30 h5 'a b'"},
      {text_object("0 0 10 5", code("0", "4", "a")) + text_object("20 0 10 5", code("0", "4", " b")),
       "p1:y4 x0 y0 w30 h5 'a b'"},
      // Codes of one object on one baseline: no space.
      {text_object("0 0 50 5", code("0", "4", "a") + code("30", "4", "b")), "p1:y4 x0 y0 w50 h5 'ab'"},
      // Baselines that differ in the last bits are two lines, in order.
      {text_object("0 100.0000001 10 5", code("0", "0", "low")) + text_object("0 100 10 5", code("0", "0", "high")),
       "p1:y100 x0 y100 w10 h5 'high'\np1:y100.0000001 x0 y100.0000001 w10 h5 'low'"},
      // Sorted by baseline, then x.
      {text_object("50 0 10 5", code("0", "9", "right")) + text_object("0 0 10 5", code("0", "9", "left")) +
           text_object("0 0 10 5", code("0", "2", "top")),
       "p1:y2 x0 y0 w10 h5 'top'\np1:y9 x0 y0 w60 h5 'left right'"},
      // Blank codes add nothing; blanks around a word stay.
      {text_object("0 0 10 5", code("0", "1", "   ") + code("0", "2", " w ")), "p1:y2 x0 y0 w10 h5 ' w '"},
      // No box, or a box of three numbers: the text does not appear.
      {"<ofd:TextObject ID='1'>" + code("0", "0", "gone") + "</ofd:TextObject>" +
           text_object("1 2 3", code("0", "0", "gone")),
       ""},
      // Unreadable offsets are 0; references stand for their characters in the run.
      {text_object("5 6 10 5", code("nan", "inf", "A&amp;B&#x43;&unknown;D")), "p1:y6 x5 y6 w10 h5 'A&BCD'"},
      // Local names: any prefix, or none.
      {"<TextObject Boundary='1 1 1 1'><a:TextCode a:X='1' Y='0'>plain</a:TextCode></TextObject>",
       "p1:y1 x2 y1 w0 h1 'plain'"},
  };
  for (const Case& c : cases) {
    std::string want = "page 1 210x297\n";
    if (!c.tree.empty()) {
      std::string indented;
      std::size_t from = 0;
      while (from <= c.tree.size()) {
        const std::size_t nl = c.tree.find('\n', from);
        indented += "  " + c.tree.substr(from, nl - from) + "\n";
        if (nl == std::string::npos) break;
        from = nl + 1;
      }
      want += indented;
    }
    EXPECT_EQ(open_dump(one_page(content(c.objects))), want) << c.objects;
  }
}

TEST(OfdTextPackage, DocumentsTemplatesAndPageSizes) {
  const std::string tpl = content(text_object("0 0 10 5", code("0", "1", "header")));
  // Two documents: pages 1-2 then 3; templates first, twice when named twice.
  const Entries two_docs = {
      {"OFD.xml", root_xml("<ofd:DocBody><ofd:DocInfo><ofd:Title> Report </ofd:Title><ofd:Keywords>"
                           "<ofd:Keyword>a</ofd:Keyword><ofd:Keyword>b</ofd:Keyword></ofd:Keywords>"
                           "<ofd:Subject/><ofd:CustomDatas><ofd:CustomData Name='dept'>x</ofd:CustomData>"
                           "<ofd:CustomData>lost</ofd:CustomData></ofd:CustomDatas></ofd:DocInfo>"
                           "<ofd:DocRoot>/Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>"
                           "<ofd:DocBody><ofd:DocInfo><ofd:Title>Second</ofd:Title></ofd:DocInfo>"
                           "<ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot></ofd:DocBody>")},
      {"Doc_0/Document.xml",
       document(page_ref(1, "Pages/P0.xml") + page_ref(2, "./Pages/P1.xml"),
                "<ofd:Templates><ofd:TemplatePage ID='7' BaseLoc='Tpl/T.xml'/></ofd:Templates>")},
      {"Doc_0/Pages/P0.xml", content(text_object("0 0 10 5", code("0", "1", "own")),
                                     "<ofd:Template TemplateID='7'/><ofd:Template TemplateID='7'/>"
                                     "<ofd:Template TemplateID='404'/><ofd:Template/>")},
      {"Doc_0/Pages/P1.xml", content(text_object("0 0 10 5", code("0", "3", "second")),
                                     "<ofd:Template TemplateID='7'/><ofd:Area><ofd:PhysicalBox>0 0 100 50"
                                     "</ofd:PhysicalBox></ofd:Area>")},
      {"Doc_0/Tpl/T.xml", tpl},
      {"Doc_1/Document.xml", "<Document><Pages>" + page_ref(1, "/Doc_1/P.xml") + "</Pages></Document>"},
      {"Doc_1/P.xml", content("")},
  };
  EXPECT_EQ(open_dump(two_docs),
            "page 1 210x297\n  p1:y1 x0 y0 w10 h5 'headerheaderown'\n"
            "page 2 100x50\n  p2:y1 x0 y0 w10 h5 'header'\n  p2:y3 x0 y0 w10 h5 'second'\n"
            "page 3 0x0\n");
  auto view = OfdText::open(stored_zip(two_docs));
  ASSERT_TRUE(view);
  const std::vector<std::pair<std::string, std::string>> meta = {
      {"title", "Report"}, {"dept", "x"}, {"keywords", "a; b"}};
  EXPECT_EQ(view->document_metadata(), meta);
  EXPECT_EQ(number(view->metadata(0, "n-pages")), "3");
  EXPECT_EQ(view->property(0, "title")->text(), "Report");
  EXPECT_EQ(view->property(0, "text")->text(), "headerheaderown\nheader\nsecond");
  EXPECT_FALSE(view->property(0, "Title"));
  EXPECT_EQ(number(view->metadata(1, "number")), "1");
  EXPECT_FALSE(view->metadata(1, "x"));
  EXPECT_FALSE(view->metadata(2, "level"));
}

TEST(OfdTextPackage, OutlineSections) {
  // Pages 1 and 2 with lines at baselines 10 and 60 each.
  const std::string page = content(text_object("0 0 10 5", code("0", "10", "a")) +
                                   text_object("0 50 10 5", code("0", "10", "b")));
  auto package = [&](const std::string& outline) {
    return Entries{{"OFD.xml", one_body()},
                   {"Doc_0/Document.xml",
                    document(page_ref(1, "P1.xml") + page_ref(2, "P2.xml"),
                             "<ofd:Outlines>" + outline +
                                 "</ofd:Outlines><ofd:Bookmarks><ofd:Bookmark Name='bm'><ofd:Dest PageID='2' "
                                 "Top='55'/></ofd:Bookmark><ofd:Bookmark Name='none'/></ofd:Bookmarks>")},
                   {"Doc_0/P1.xml", page},
                   {"Doc_0/P2.xml", page}};
  };
  struct Case {
    std::string outline;
    std::string tree;
  };
  const std::vector<Case> cases = {
      // Unresolved items take the next target; lines before it hang under the root.
      {"<ofd:OutlineElem Title='x'><ofd:Actions><ofd:Action><ofd:Goto><ofd:Dest PageID='404'/></ofd:Goto>"
       "</ofd:Action></ofd:Actions></ofd:OutlineElem><ofd:OutlineElem Title='y'/>"
       "<ofd:OutlineElem Title='z'><ofd:Dest PageID='2' Top='50'/></ofd:OutlineElem>",
       "p1:y10 x0 y0 w10 h5 'a'\np1:y60 x0 y50 w10 h5 'b'\np2:y10 x0 y0 w10 h5 'a'\nsection 'x' 1\nsection 'y' 1\n"
       "section 'z' 1\n  p2:y60 x0 y50 w10 h5 'b'\n"},
      // Nesting by depth; a Top that is no number starts at the page.
      {"<ofd:OutlineElem Title='A'><ofd:Dest PageID='1'/><ofd:OutlineElem Title='B'><ofd:Dest PageID='1' Top='20'/>"
       "</ofd:OutlineElem></ofd:OutlineElem><ofd:OutlineElem Title='C'><ofd:Dest PageID='2' Top='x'/>"
       "</ofd:OutlineElem>",
       "section 'A' 1\n  p1:y10 x0 y0 w10 h5 'a'\n  section 'B' 2\n    p1:y60 x0 y50 w10 h5 'b'\nsection 'C' 1\n"
       "  p2:y10 x0 y0 w10 h5 'a'\n  p2:y60 x0 y50 w10 h5 'b'\n"},
      // Through a bookmark; an empty-element OutlineElem keeps the depth.
      {"<ofd:OutlineElem Title='E'/><ofd:OutlineElem Title='F'><ofd:Bookmark Name='bm'/></ofd:OutlineElem>",
       "p1:y10 x0 y0 w10 h5 'a'\np1:y60 x0 y50 w10 h5 'b'\np2:y10 x0 y0 w10 h5 'a'\nsection 'E' 1\n"
       "section 'F' 1\n  p2:y60 x0 y50 w10 h5 'b'\n"},
      // Out of page order: lines are never handed back; an unresolved tail is dropped.
      {"<ofd:OutlineElem Title='late'><ofd:Dest PageID='2'/></ofd:OutlineElem><ofd:OutlineElem Title='early'>"
       "<ofd:Dest PageID='1'/></ofd:OutlineElem><ofd:OutlineElem Title='lost'><ofd:Bookmark Name='none'/>"
       "</ofd:OutlineElem>",
       "p1:y10 x0 y0 w10 h5 'a'\np1:y60 x0 y50 w10 h5 'b'\nsection 'late' 1\nsection 'early' 1\n"
       "  p2:y10 x0 y0 w10 h5 'a'\n  p2:y60 x0 y50 w10 h5 'b'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(open_dump(package(c.outline)), c.tree) << c.outline;

  // A second document numbers its pages on and starts its levels at 1 again;
  // its page IDs are its own.
  const std::string nested_outline =
      "<ofd:Outlines><ofd:OutlineElem Title='A'><ofd:OutlineElem Title='B'><ofd:Dest PageID='1'/>"
      "</ofd:OutlineElem></ofd:OutlineElem></ofd:Outlines>";
  const Entries two = {
      {"OFD.xml", root_xml("<ofd:DocBody><ofd:DocRoot>D0/Document.xml</ofd:DocRoot></ofd:DocBody>"
                           "<ofd:DocBody><ofd:DocRoot>D1/Document.xml</ofd:DocRoot></ofd:DocBody>")},
      {"D0/Document.xml", document(page_ref(1, "P.xml"), nested_outline)},
      {"D0/P.xml", content(text_object("0 0 10 5", code("0", "1", "first")))},
      {"D1/Document.xml", document(page_ref(1, "P.xml"),
                                   "<ofd:Outlines><ofd:OutlineElem Title='C'><ofd:Dest PageID='1'/>"
                                   "</ofd:OutlineElem></ofd:Outlines>")},
      {"D1/P.xml", content(text_object("0 0 10 5", code("0", "1", "second")))},
  };
  EXPECT_EQ(open_dump(two),
            "section 'A' 1\n  section 'B' 2\n    p1:y1 x0 y0 w10 h5 'first'\nsection 'C' 1\n"
            "  p2:y1 x0 y0 w10 h5 'second'\n");

  // 300 nested levels saturate at 255.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<ofd:OutlineElem Title='d'>";
  deep += "<ofd:Dest PageID='1'/>";
  std::string close;
  for (int i = 0; i < 300; ++i) close += "</ofd:OutlineElem>";
  auto view = OfdText::open(stored_zip(package(deep + close)));
  ASSERT_TRUE(view);
  EXPECT_EQ(number(view->metadata(1, "level")), "1");
  EXPECT_EQ(number(view->metadata(254, "level")), "254");
  EXPECT_EQ(number(view->metadata(255, "level")), "255");
  EXPECT_EQ(number(view->metadata(300, "level")), "255");
  EXPECT_EQ(view->children(300).size(), 4u);
}

TEST(OfdTextPackage, FailuresNameTheEntry) {
  const std::string good_page = content("");
  struct Case {
    Entries entries;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"other.xml", "x"}}, "not an OFD package: no OFD.xml entry"},
      {{{"OFD.xml", "<OFD></DocBody>"}}, "not an OFD package: OFD.xml: "},
      {{{"OFD.xml", root_xml("<ofd:DocBody><ofd:DocRoot>  </ofd:DocRoot><ofd:DocRoot/></ofd:DocBody>")}},
       "not an OFD package: OFD.xml names no DocRoot"},
      {{{"OFD.xml", one_body()}}, "not an OFD package: DocRoot Doc_0/Document.xml is not in the package"},
      {{{"OFD.xml", one_body("Doc_1/Content.xml")}, {"Doc_1/Content.xml", "<a></b>"}},
       "not an OFD package: Document.xml: "},
      {{{"OFD.xml", one_body()}, {"Doc_0/Document.xml", document(page_ref(1, "P.xml"))}},
       "not an OFD package: page Doc_0/P.xml is not in the package"},
      {one_page("<Page></Content>"), "not an OFD package: page 1: "},
      // A cut-off entry is damage too.
      {one_page("<Page><Content>"), "not an OFD package: page 1: ill-formed document: end of input with `Content`"},
      // A template's error names the first page that names it.
      {{{"OFD.xml", one_body()},
        {"Doc_0/Document.xml", document(page_ref(1, "P.xml") + page_ref(2, "Q.xml"),
                                        "<ofd:TemplatePage ID='1' BaseLoc='T.xml'/>")},
        {"Doc_0/P.xml", good_page},
        {"Doc_0/Q.xml", content("", "<ofd:Template TemplateID='1'/>")},
        {"Doc_0/T.xml", "<x></y>"}},
       "not an OFD package: page 2: "},
  };
  for (const Case& c : cases) {
    auto view = OfdText::open(stored_zip(c.entries));
    ASSERT_FALSE(view) << c.message;
    EXPECT_TRUE(view.error().display().starts_with(c.message)) << view.error().display();
  }
  // Not a ZIP at all, and an encrypted OFD.xml, which counts as absent.
  auto junk = OfdText::open("not a zip");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().display().starts_with("not an OFD package: ")) << junk.error().display();
  auto locked = OfdText::open(stored_zip(one_page(good_page), /*flags_of_first=*/1));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().display(), "not an OFD package: no OFD.xml entry");
}

// Damaged page and document XML: every byte changed in turn opens or fails
// with the package's message, and what opens is a tree.
TEST(OfdTextPackage, DamagedEntriesOpenAsTreesOrFail) {
  const std::string doc = document(page_ref(1, "P.xml") + page_ref(2, "P.xml"),
                                   "<ofd:Outlines><ofd:OutlineElem Title='a'><ofd:Dest PageID='2' Top='3'/>"
                                   "</ofd:OutlineElem></ofd:Outlines>");
  const std::string page = content(text_object("0 0 10 5", code("1", "2", "x&amp;y")) +
                                       text_object("20 0 10 5", code("0", "2", "z")),
                                   "<ofd:Area><ofd:PhysicalBox>0 0 9 9</ofd:PhysicalBox></ofd:Area>");
  std::size_t opened = 0;
  std::size_t trials = 0;
  for (int which = 0; which < 2; ++which) {
    const std::string& good = which == 0 ? doc : page;
    for (std::size_t at = 0; at < good.size(); ++at) {
      for (char with : {'<', '\'', '9', '\xFF'}) {
        std::string bad = good;
        bad[at] = with;
        const Entries entries = {{"OFD.xml", one_body()},
                                 {"Doc_0/Document.xml", which == 0 ? bad : doc},
                                 {"Doc_0/P.xml", which == 1 ? bad : page}};
        ++trials;
        auto view = OfdText::open(stored_zip(entries));
        if (!view) {
          EXPECT_TRUE(view.error().display().starts_with("not an OFD package: ")) << view.error().display();
          continue;
        }
        ++opened;
        for (NodeId n = 0; n < view->table().size(); ++n) {
          for (NodeId c : view->children(n)) ASSERT_EQ(view->parent(c), std::optional<NodeId>(n));
        }
      }
    }
  }
  EXPECT_GT(opened, trials / 8);
}

}  // namespace
}  // namespace vesko::text_ofd
