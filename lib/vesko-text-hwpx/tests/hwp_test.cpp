#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/deflate.hpp"
#include "vesko-text-hwpx/src/hwp.hpp"
#include "vesko-text-hwpx/src/hwp5_parts.hpp"
#include "vesko-text-hwpx/src/hwpx_parts.hpp"

namespace vesko::hwp {
namespace {

using text::BlockEvent;

// One word per event: its tag and the fields the emitter fills.
std::string shape_of(const std::vector<BlockEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    if (const auto* o = std::get_if<text::ev::Open>(&e)) {
      if (const auto* ol = std::get_if<text::ev::OrderedList>(&o->container)) out += "(ol" + std::to_string(ol->start);
      if (std::holds_alternative<text::ev::UnorderedList>(o->container)) out += "(ul";
      if (std::holds_alternative<text::ev::Item>(o->container)) out += "(li";
      if (const auto* n = std::get_if<text::ev::Note>(&o->container)) out += "(note" + std::to_string(n->kind) + ":" + n->label;
    } else if (std::holds_alternative<text::ev::Close>(e)) {
      out += ")";
    } else if (const auto* t = std::get_if<text::ev::Text>(&e)) {
      out += "t:" + t->text;
    } else if (const auto* p = std::get_if<text::ev::Paragraph>(&e)) {
      out += "p:" + p->text;
    } else if (const auto* h = std::get_if<text::ev::Heading>(&e)) {
      out += "h" + std::to_string(h->level) + ":" + h->text;
    } else if (const auto* c = std::get_if<text::ev::NoteCall>(&e)) {
      out += "call" + std::to_string(c->kind) + "@" + (c->at ? std::to_string(*c->at) : "-") + ":" + c->label;
    } else if (const auto* r = std::get_if<text::ev::Ref>(&e)) {
      out += "ref" + std::to_string(r->internal) + ":" + r->target + (r->text ? "=" + *r->text : "");
    } else if (const auto* a = std::get_if<text::ev::Anchor>(&e)) {
      out += "anchor:" + a->name;
    } else if (const auto* tb = std::get_if<text::ev::Table>(&e)) {
      out += "table";
      if (tb->header) {
        out += "[";
        for (const auto& c : *tb->header) out += c + "|";
        out += "]";
      }
      for (const auto& row : tb->rows) {
        out += "{";
        for (const auto& c : row) out += c.text + "|";
        out += "}";
      }
    } else {
      out += "?";
    }
  }
  return out;
}

std::vector<text::Cell> cells(std::initializer_list<const char*> texts) {
  std::vector<text::Cell> out;
  for (const char* t : texts) out.push_back(text::Cell{t, std::nullopt});
  return out;
}

TEST(HwpMarker, EncodesAndReadsBack) {
  struct Case {
    std::optional<std::vector<std::string>> header;
    std::vector<std::vector<text::Cell>> rows;
    std::string marker;
    std::string read;  // the emitted table
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, "N", "table"},
      {std::vector<std::string>{"A", "B"}, {cells({"1", "2"})}, "HA\x02" "B\x03" "1\x02" "2", "table[A|B|]{1|2|}"},
      {std::vector<std::string>{}, {}, "H", "table[|]"},
      {std::nullopt, {{}}, "N\x03", "table{|}"},
      {std::nullopt, {cells({"", "x", ""})}, "N\x03\x02x\x02", "table{|x||}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_table(c.header, c.rows), c.marker);
    std::vector<BlockEvent> out;
    HwpStyles styles;
    ParaEmitter emitter(styles, out);
    emitter.emit_paragraph(table_carrier(c.marker));
    EXPECT_EQ(shape_of(out), c.read) << c.marker;
  }
  // The header decision reads one byte; nothing is escaped.
  EXPECT_EQ(decode_table("Hx").header, std::vector<std::string>{"x"});
  EXPECT_FALSE(decode_table("Zx\x03y").header);
  EXPECT_EQ(decode_table_rows("a\x02" "b\x03").size(), 2u);
}

HwpParagraph para(std::string text, std::uint8_t kind, std::uint8_t level = 0, std::uint32_t list = 1) {
  HwpParagraph p;
  p.text = std::move(text);
  p.kind = kind;
  p.level = level;
  p.list_id = list;
  return p;
}

TEST(HwpEmitter, ListTransitions) {
  HwpStyles styles;
  styles.numberings[1] = 1;
  styles.numberings[5] = 5;
  struct Case {
    std::vector<HwpParagraph> paragraphs;
    std::string events;
  };
  const std::vector<Case> cases = {
      {{para("x", 2, 2)}, "(ol1 (li (ol1 (li (ol1 (li t:x ) ) ) ) ) )"},
      {{para("a", 2), para("b", 2)}, "(ol1 (li t:a ) (li t:b ) )"},
      {{para("a", 2), para("b", 3)}, "(ol1 (li t:a ) ) (ul (li t:b ) )"},
      {{para("a", 2), para("in", 2, 1), para("b", 2)}, "(ol1 (li t:a (ol1 (li t:in ) ) ) (li t:b ) )"},
      {{para("a", 2, 0, 9)}, "(ol1 (li t:a ) )"},
      {{para("a", 2, 0, 5), para("b", 2, 0, 1)}, "(ol5 (li t:a ) ) (ol1 (li t:b ) )"},
      {{para("  ", 2)}, "(ol1 (li ) )"},
      {{para("a", 3), para("  ", 0), para("h", 1, 255)}, "(ul (li t:a ) ) h255:h"},
      {{para("h", 1, 0), para("h", 1, 254)}, "h1:h h255:h"},
      {{para(" x ", 255)}, "p:x"},
  };
  for (const Case& c : cases) {
    std::vector<BlockEvent> out;
    ParaEmitter emitter(styles, out);
    for (const HwpParagraph& p : c.paragraphs) emitter.emit_paragraph(p);
    emitter.close_all_lists();
    EXPECT_EQ(shape_of(out), c.events);
  }
  // The deepest level opens 256 lists, counted in int.
  std::vector<BlockEvent> out;
  ParaEmitter emitter(styles, out);
  emitter.emit_paragraph(para("deep", 2, 255));
  EXPECT_EQ(emitter.open_levels(), 256u);
}

TEST(HwpEmitter, RunsAndNotes) {
  HwpStyles styles;
  std::vector<BlockEvent> out;
  ParaEmitter emitter(styles, out);
  HwpParagraph p = para("see intro", 0);
  HwpRun link;
  link.kind = HwpRun::Kind::Link;
  link.link = LinkMark{"#intro", "", true};
  HwpRun note;
  note.kind = HwpRun::Kind::Note;
  note.note = NoteMark{"n1", 3, 1};
  HwpRun mark;
  mark.kind = HwpRun::Kind::Bookmark;
  mark.bookmark.name = "top";
  p.runs = {link, note, mark};
  emitter.emit_paragraph(p);
  emit_note(out, "n1", 1, {para(" body ", 0), para("  ", 0), table_carrier("N\x03x")});
  EXPECT_EQ(shape_of(out), "p:see intro ref1:#intro call1@3:n1 anchor:top (note1:n1 p:body )");
}

TEST(HwpMarks, StrippedFromTextsAndRuns) {
  HwpParagraph p = para("a\x01" "b\x02" "c\x03", 0);
  HwpRun link;
  link.kind = HwpRun::Kind::Link;
  link.link = LinkMark{"\x01table", "t\x02", false};
  p.runs = {link};
  strip_marks(p);
  EXPECT_EQ(p.text, "abc");
  EXPECT_EQ(p.runs[0].link.target, "table");
  EXPECT_EQ(p.runs[0].link.text, "t");
}

// Long texts are scanned a word at a time: a mark is found at every offset,
// and the bytes next to the marks' range (00, 04, 7F, 80, FF) stay.
TEST(HwpMarks, FoundAtEveryOffsetOfALongText) {
  for (std::size_t len : {7u, 8u, 9u, 16u, 23u, 40u}) {
    for (std::size_t at = 0; at < len; ++at) {
      for (char mark : {'\x01', '\x02', '\x03'}) {
        std::string s(len, 'x');
        s[at] = mark;
        strip_marks(s);
        EXPECT_EQ(s, std::string(len - 1, 'x')) << len << " " << at << " " << int(mark);
      }
      for (char kept : {'\x00', '\x04', '\x7F', '\x80', '\xFF'}) {
        std::string s(len, 'x');
        s[at] = kept;
        const std::string before = s;
        strip_marks(s);
        EXPECT_EQ(s, before) << len << " " << at << " " << int(kept);
      }
    }
  }
}

TEST(HwpTables, SpansAndRowGapsAreBounded) {
  TableRows rows;
  rows.new_row();
  rows.add_to_last({"a", ~std::uint64_t{0}, false});
  rows.add_to_last({"b", 5, false});
  auto marker = std::move(rows).marker();
  ASSERT_TRUE(marker);
  EXPECT_EQ(decode_table(*marker).rows.front().size(), kMaxColumns + 1);  // padding stops; cells stay

  TableRows gaps;
  gaps.add_at(0, {"h", 1, true});
  gaps.add_at(65535, {"x", 1, false});
  gaps.add_at(65535, {"y", 1, false});
  gaps.add_at(2, {"z", 1, false});
  const DecodedTable t = decode_table(*std::move(gaps).marker());
  ASSERT_TRUE(t.header);
  EXPECT_EQ(t.rows.size(), kMaxRowGap + 1);
  EXPECT_EQ(t.rows.back().size(), 2u);
  EXPECT_EQ(t.rows[1].front().text, "z");

  TableRows many;
  for (std::size_t r = 0; r < 100; ++r) many.add_at(r * 60000 + 59999, {"c", 1, false});
  EXPECT_LE(decode_table(*std::move(many).marker()).rows.size(), kMaxPaddedRows + 100);
  // A cell before any row is dropped; no body rows, no table.
  TableRows none;
  none.add_to_last({"lost", 1, false});
  EXPECT_FALSE(std::move(none).marker());
}

// The table a carrier holds is the one its marker would decode to: empty
// rows and padded gaps hold one empty cell, a header row stays apart.
TEST(HwpTables, CarriedTablesReadAsTheirMarkers) {
  const auto same = [](const TableRows& given) {
    auto carried = TableRows(given).table();
    auto marker = TableRows(given).marker();
    ASSERT_EQ(carried.has_value(), marker.has_value());
    if (!marker) return;
    const DecodedTable decoded = decode_table(*marker);
    EXPECT_EQ(carried->header, decoded.header) << *marker;
    ASSERT_EQ(carried->rows.size(), decoded.rows.size()) << *marker;
    for (std::size_t r = 0; r < decoded.rows.size(); ++r) {
      ASSERT_EQ(carried->rows[r].size(), decoded.rows[r].size()) << *marker << " row " << r;
      for (std::size_t c = 0; c < decoded.rows[r].size(); ++c) {
        EXPECT_EQ(carried->rows[r][c].text, decoded.rows[r][c].text);
        EXPECT_EQ(carried->rows[r][c].label, decoded.rows[r][c].label);
      }
    }
  };
  TableRows header_and_empty_row;
  header_and_empty_row.new_row();
  header_and_empty_row.add_to_last({"H1", 1, true});
  header_and_empty_row.add_to_last({"H2", 2, true});
  header_and_empty_row.new_row();
  header_and_empty_row.new_row();
  header_and_empty_row.add_to_last({"a", 1, false});
  header_and_empty_row.add_to_last({"", 1, false});
  same(header_and_empty_row);
  TableRows gaps;
  gaps.add_at(1, {"x", 3, false});
  gaps.add_at(4, {"y", 1, true});
  same(gaps);
  TableRows lone_header;
  lone_header.new_row();
  lone_header.add_to_last({"only", 1, true});
  same(lone_header);
  same(TableRows());
}

TEST(HwpMeta, BuildsTheRecord) {
  const text::TextMeta m = build_meta({{"title", "One"}, {"title", "Two"}, {"subject", "S"}, {"description", "D"},
                                       {"keyword", "a; b,a , , c"}, {"creator", "Ann"}, {"CreatedDate", "2020"},
                                       {"ModifiedDate", "2021"}, {"language", "ko"}, {"empty", ""}});
  EXPECT_EQ(m.title, "Two");
  EXPECT_EQ(m.description, "S");
  EXPECT_EQ(m.author, "Ann");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(m.published);
  EXPECT_TRUE(m.get("language"));
  EXPECT_FALSE(m.get("empty"));
}

TEST(HwpNumbers, SectionNames) {
  struct Case {
    const char* href;
    std::optional<std::uint32_t> number;
  };
  const std::vector<Case> cases = {
      {"Contents/section0.xml", 0u},   {"section+3.xml", 3u},          {"section007.xml", 7u},
      {"section4294967295.xml", 4294967295u},
      {"section-1.xml", std::nullopt}, {"section.xml", std::nullopt},  {"section+.xml", std::nullopt},
      {"Section1.xml", std::nullopt},  {"sectionA.xml", std::nullopt}, {"section4294967296.xml", std::nullopt},
      {"section1.XML", std::nullopt},  {"a/section1.xml/b", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = text_hwpx::section_number(text_hwpx::ManifestItem{"id", c.href});
    EXPECT_EQ(got ? std::optional<std::uint32_t>(got->first) : std::nullopt, c.number) << c.href;
  }
  std::vector<std::pair<std::uint32_t, std::string>> s = {
      {10, "C/section10.xml"}, {1, "C/section1.xml"}, {2, "C/section2.xml"}, {1, "C/section01.xml"}};
  text_hwpx::sort_sections(s);
  EXPECT_EQ(s[0].second, "C/section01.xml");
  EXPECT_EQ(s[1].second, "C/section1.xml");
  EXPECT_EQ(s[3].second, "C/section10.xml");
  const auto paths = hwp5::section_paths({"/BodyText/Section10", "/FileHeader", "/BodyText/Section2",
                                          "/BodyText/Section+1", "/BodyText/Section-1", "/BodyText/Section",
                                          "/BodyText/SectionX", "/BodyText/Section002", "/Other/Section3"});
  std::vector<std::string> order;
  for (const auto& [n, p] : paths) order.push_back(p);
  EXPECT_EQ(order, (std::vector<std::string>{"/BodyText/Section+1", "/BodyText/Section2", "/BodyText/Section002",
                                             "/BodyText/Section10"}));
}

TEST(HwpUtf16, Units) {
  EXPECT_EQ(utf16_units(std::string("A\0B\0C", 5)), (std::vector<std::uint16_t>{0x41, 0x42}));
  EXPECT_EQ(utf16_until_nul(std::string("A\0\0\0B\0", 6)), (std::vector<std::uint16_t>{0x41}));
  EXPECT_TRUE(utf16_until_nul(std::string("\0\0A\0", 4)).empty());
  EXPECT_EQ(utf16_until_nul(std::string("A\0B\0", 4)).size(), 2u);
  EXPECT_EQ(utf16_text({0xD800, 0x41, 0xD83D, 0xDE00, 0xDC00}), "\xEF\xBF\xBD" "A\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(hwp5::counted_utf16(std::string("\x02\0A\0B\0", 6), 0), "AB");
  EXPECT_FALSE(hwp5::counted_utf16(std::string("\x03\0A\0B\0", 6), 0));
  EXPECT_FALSE(hwp5::counted_utf16("x", 5));
  std::vector<HwpParagraph> ps = {para(" a ", 0), para("   ", 0), para("b", 0), table_carrier("N\x03z")};
  EXPECT_EQ(nonempty_trimmed(ps), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(trimmed_end_length("abc \t"), 3u);
  EXPECT_EQ(trimmed_end_length("  "), 0u);
}

}  // namespace
}  // namespace vesko::hwp

namespace vesko::hwp5 {
namespace {

using hwp::HwpParagraph;

std::string u16le(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32le(std::uint32_t v) { return u16le(static_cast<std::uint16_t>(v)) + u16le(static_cast<std::uint16_t>(v >> 16)); }

std::string rec(std::uint16_t tag, std::uint16_t level, const std::string& data) {
  if (data.size() >= 0xFFF) return u32le(tag | level << 10 | 0xFFFu << 20) + u32le(static_cast<std::uint32_t>(data.size())) + data;
  return u32le(tag | level << 10 | static_cast<std::uint32_t>(data.size()) << 20) + data;
}

std::string text_units(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += u16le(static_cast<unsigned char>(c));
  return out;
}

std::string control(std::uint16_t unit) {
  std::string out = u16le(unit);
  for (int i = 0; i < 7; ++i) out += u16le(0x6B6C);
  return out;
}

std::string para_header(std::uint16_t level, std::uint16_t shape = 0) {
  return rec(kParaHeader, level, std::string(8, '\0') + u16le(shape) + std::string(12, '\0'));
}

std::string ctrl(std::uint16_t level, std::string_view id, const std::string& data = {}) {
  return rec(kCtrlHeader, level, std::string(id.rbegin(), id.rend()) + data);
}

std::string counted(std::string_view ascii) { return u16le(static_cast<std::uint16_t>(ascii.size())) + text_units(ascii); }

TEST(Hwp5Records, Framing) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<std::uint16_t, std::size_t>> records;  // tag, data length
  };
  const std::vector<Case> cases = {
      {rec(67, 1, "abcd") + rec(66, 0, ""), {{67, 4}, {66, 0}}},
      {u32le(67 | 0xFFFu << 20) + u32le(5000) + std::string(5000, 'x'), {{67, 5000}}},
      {u32le(0) + rec(67, 1, "ab"), {{0, 0}}},                             // a zero word ends framing
      {rec(67, 1, "ab") + "xyz", {{67, 2}}},
  };
  for (const Case& c : cases) {
    const auto records = parse_records(c.bytes);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), c.records.size());
    for (std::size_t i = 0; i < records->size(); ++i) {
      EXPECT_EQ((*records)[i].tag, c.records[i].first);
      EXPECT_EQ((*records)[i].data.size(), c.records[i].second);
    }
  }
  const auto levels = parse_records(u32le(66 | 0x3FFu << 10));
  EXPECT_EQ(levels->at(0).level, 0x3FF);
  // A record that claims more than remains would swallow what follows.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {u32le(67 | 10u << 20) + "abc", "the record at byte 0 declares 10 bytes, past the stream's end at byte 7"},
      {u32le(67 | 0xFFFu << 20) + "ab", "the record at byte 0 is cut short"},  // escape without its size word
      {rec(67, 1, "ab") + u32le(67 | 0xFFFu << 20) + u32le(0xFFFFFFF0u) + "xy",
       "the record at byte 6 declares 4294967280 bytes, past the stream's end at byte 16"},
  };
  for (const auto& [bytes, message] : refused) {
    const auto records = parse_records(bytes);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), message);
  }
}

TEST(Hwp5Records, ParagraphTextUnits) {
  struct Case {
    std::string data;
    std::string text;
  };
  const std::vector<Case> cases = {
      {text_units("A") + control(9) + text_units("B"), "A\tB"},
      {text_units("A") + u16le(10) + u16le(13) + text_units("B"), "A B"},
      {u16le(24) + u16le(30) + u16le(31) + u16le(25) + u16le(0), "-\xC2\xA0 "},
      {text_units("A") + control(2) + control(11) + control(23) + text_units("B"), "AB"},
      {text_units("A") + u16le(9) + u16le(1), "A\t"},  // an 8-unit step past the end
      {text_units("A") + "B", "A"},                    // an odd last byte
      {u16le(0xD800) + text_units("x"), "\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    std::string text;
    std::vector<FieldSpan> spans;
    decode_para_text(c.data, text, spans);
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  std::vector<FieldSpan> spans;
  decode_para_text(control(3) + text_units("ab") + control(3) + text_units("c") + control(4) + control(4) + control(4),
                   text, spans);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].end, 3u);
  EXPECT_EQ(spans[1].start, 2u);
  EXPECT_EQ(spans[1].end, 3u);
}

// Units of every UTF-8 length, surrogates paired and not, at every offset
// of a run and against a control after it, read as the shared UTF-16
// decoding reads them; appended after a text already there, with field
// offsets counted from its start.
TEST(Hwp5Records, ParagraphTextUnitsAtEveryOffset) {
  const std::vector<std::uint16_t> odd = {0xD83D, 0xDE00, 0xD800, 0xDC00, 0xAC00, 0x00E9, 0x0800, 0x07FF, 0xFFFF};
  const std::string base = "lorem ipsum dolor";
  for (std::uint16_t u : odd) {
    for (std::size_t at = 0; at <= base.size(); ++at) {
      for (bool pair_follows : {false, true}) {
        std::string units = text_units(base.substr(0, at)) + u16le(u);
        if (pair_follows) units += u16le(0xDE01);
        units += text_units(base.substr(at));
        std::string expected = "pre ";
        hwp::append_utf16_bytes(expected, units);
        const std::size_t field = expected.size();
        hwp::append_utf16_bytes(expected, units.substr(0, 2));
        std::string text = "pre ";
        std::vector<FieldSpan> spans;
        decode_para_text(units + control(3) + units.substr(0, 2) + u16le(0xD800) + control(4), text, spans);
        expected += "\xEF\xBF\xBD";  // the high surrogate before a control is unpaired
        EXPECT_EQ(text, expected);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].start, field);
        EXPECT_EQ(spans[0].end, expected.size());
      }
    }
  }
}

// Long runs mixing one-, two- and three-byte units in every order, with
// surrogates paired and not and controls among them, read as the shared
// UTF-16 decoding reads the same units between the controls.
TEST(Hwp5Records, ParagraphTextOfMixedRuns) {
  const std::vector<std::uint16_t> kinds[] = {
      {'a', 'Z', ' ', '~', 0x7F},         {0x80, 0xE9, 0x3B1, 0x7FF},      {0x800, 0xAC00, 0xD7A3, 0xFFFF, 0xE000},
      {0xD83D, 0xDE00},                   {0xDBFF},                        {0xDC00},
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const std::size_t length = rng() % 90;
    const unsigned mix = 1 + rng() % 63;  // which kinds this run draws from
    std::string units, expected, between;
    for (std::size_t k = 0; k < length; ++k) {
      if (rng() % 40 == 0) {
        // A control ends a run: what came before is decoded alone.
        hwp::append_utf16_bytes(expected, between);
        between.clear();
        units += u16le(10);
        expected += ' ';
        continue;
      }
      std::size_t kind = rng() % 6;
      while (!(mix >> kind & 1)) kind = (kind + 1) % 6;
      // One unit of the first three kinds; a pair or a lone surrogate whole.
      std::vector<std::uint16_t> take = kinds[kind];
      if (kind < 3) take = {take[rng() % take.size()]};
      for (std::uint16_t u : take) {
        between += u16le(u);
        units += u16le(u);
      }
    }
    hwp::append_utf16_bytes(expected, between);
    std::string text = "pre";
    std::vector<FieldSpan> spans;
    decode_para_text(units, text, spans);
    EXPECT_EQ(text, "pre" + expected) << "round " << round;
  }
}

struct Parsed {
  std::vector<HwpParagraph> paragraphs;
  std::vector<HwpNote> notes;
};

Parsed parse(const std::string& stream, const hwp::HwpStyles& styles = {}) {
  Parsed out;
  std::uint32_t counter = 0;
  ParseContext context{styles, out.notes, counter};
  const auto records = parse_records(stream).value();
  std::size_t k = 0;
  while (k < records.size()) {
    if (records[k].tag != kParaHeader) {
      ++k;
      continue;
    }
    k = parse_paragraph(records, k, records.size(), context, out.paragraphs);
  }
  return out;
}

TEST(Hwp5Paragraphs, FieldsLinksAndNotes) {
  const std::string link = ctrl(1, "%hlk", std::string(5, '\0') + counted("#a;1;0;0"));
  const std::string stream =
      para_header(0) +
      rec(kParaText, 1,
          control(3) + text_units("one") + control(4) + control(3) + text_units("two") + control(4) + control(3) +
              text_units("three") + control(4) + text_units("abc ")) +
      link + ctrl(1, "%clk") + ctrl(1, "%hlk", std::string(5, '\0') + counted(" http://x/ ")) +
      ctrl(1, "fn  ") + rec(kListHeader, 2, std::string(8, '\0')) + para_header(2) + rec(kParaText, 3, text_units("inner")) +
      ctrl(1, "%hlk", std::string(5, '\0') + counted(";")) + ctrl(1, "bokm") +
      rec(87, 2, std::string(8, '\0') + u16le(1) + counted("mark")) + para_header(0) + rec(kParaText, 1, text_units("next"));
  const Parsed p = parse(stream);
  ASSERT_EQ(p.paragraphs.size(), 2u);
  const auto& runs = p.paragraphs[0].runs;
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].link.target, "#a");
  EXPECT_TRUE(runs[0].link.internal);
  EXPECT_EQ(runs[0].link.text, "one");
  EXPECT_EQ(runs[1].link.target, "http://x/");
  EXPECT_EQ(runs[1].link.text, "three");
  EXPECT_EQ(runs[2].note.id, "n1");
  EXPECT_EQ(runs[2].note.offset, 14u);  // "onetwothreeabc", the trailing space left out
  EXPECT_EQ(runs[3].bookmark.name, "mark");
  ASSERT_EQ(p.notes.size(), 1u);
  EXPECT_EQ(p.notes[0].paragraphs.at(0).text, "inner");
  EXPECT_EQ(p.paragraphs[1].text, "next");
}

TEST(Hwp5Paragraphs, TablesAndShapes) {
  hwp::HwpStyles styles;
  styles.indexed_shapes.resize(4);
  styles.indexed_shapes[3] = hwp::ParaShapeInfo{7, 1, 2};
  auto cell = [](std::uint16_t row, std::uint16_t span, bool header, std::string_view text) {
    return rec(kListHeader, 2, std::string(2, '\0') + std::string(1, header ? '\x80' : '\0') + std::string(5, '\0') +
                                   u16le(row) + u16le(span) + std::string(20, '\0')) +
           para_header(2) + rec(kParaText, 3, text_units(text)) + para_header(2) + rec(kParaText, 3, text_units("  "));
  };
  const std::string stream = para_header(0, 3) + rec(kParaText, 1, text_units("lead")) + ctrl(1, "tbl ") +
                             rec(77, 2, std::string(8, '\0')) + cell(0, 0, true, "H") + cell(0, 1, true, "I") +
                             cell(1, 3, false, "a") + cell(1, 1, false, "b");
  const Parsed p = parse(stream, styles);
  ASSERT_EQ(p.paragraphs.size(), 2u);
  EXPECT_EQ(p.paragraphs[0].kind, 2);
  EXPECT_EQ(p.paragraphs[0].list_id, 7u);
  EXPECT_TRUE(p.paragraphs[1].table);
  ASSERT_TRUE(p.paragraphs[1].cells);
  EXPECT_EQ(hwp::encode_table(p.paragraphs[1].cells->header, p.paragraphs[1].cells->rows),
            "HH\x02I\x03" "a\x02\x02\x02" "b");
  EXPECT_EQ(parse(para_header(0, 9) + rec(kParaText, 1, text_units("x"))).paragraphs[0].kind, 255);

  const std::string doc_info = rec(kNumbering, 0, "") + rec(kParaShape, 0, u32le(2u << 23 | 3u << 25) + std::string(27, '\0')) +
                               rec(kParaShape, 0, "ab") + rec(kNumbering, 0, "");
  const hwp::HwpStyles read = read_doc_info(parse_records(doc_info).value());
  EXPECT_EQ(read.indexed_shapes.at(0).kind, 2);
  EXPECT_EQ(read.indexed_shapes.at(0).level, 3);
  EXPECT_EQ(read.indexed_shapes.at(0).list_id, 0u);  // 31 bytes: no list reference
  EXPECT_EQ(read.indexed_shapes.at(1).kind, 0);
  EXPECT_EQ(read.numberings.at(2), 1);
}

TEST(Hwp5Paragraphs, DeepScopesAreBounded) {
  // Notes inside notes as deep as 10-bit levels go.
  std::string inner;
  for (int d = 499; d >= 0; --d) {
    const auto level = static_cast<std::uint16_t>(1 + 2 * d);
    inner = ctrl(level, "fn  ") + rec(kListHeader, level + 1, std::string(8, '\0')) + para_header(level + 1) +
            rec(kParaText, level + 2, text_units("n")) + inner;
  }
  const Parsed p = parse(para_header(0) + rec(kParaText, 1, text_units("top")) + inner);
  ASSERT_EQ(p.paragraphs.size(), 1u);
  EXPECT_EQ(p.notes.size(), hwp::kMaxNesting);
  // The deepest note collected holds its own text and that of every note past the bound.
  std::string joined = "n";
  for (int i = 0; i < 500 - 64; ++i) joined += " n";
  EXPECT_EQ(p.notes.front().paragraphs.at(0).text, joined);
}

TEST(Hwp5Summary, PropertiesAndOffsets) {
  auto build = [](std::uint32_t count, std::vector<std::pair<std::uint32_t, std::string>> props) {
    std::string s(44, '\0');
    s += u32le(48);
    std::string pairs, values;
    const std::uint32_t table = 8 + 8 * static_cast<std::uint32_t>(props.size());
    for (const auto& [id, value] : props) {
      pairs += u32le(id) + u32le(table + static_cast<std::uint32_t>(values.size()));
      values += u32le(31) + u32le(static_cast<std::uint32_t>(value.size() / 2)) + value;
    }
    return s + u32le(0) + u32le(count) + pairs + values;
  };
  const std::string title = text_units("Title") + std::string(2, '\0');
  EXPECT_EQ(read_summary(build(1, {{2, title}})), (std::vector<std::pair<std::string, std::string>>{{"title", "Title"}}));
  std::vector<std::pair<std::uint32_t, std::string>> many(64, {1, ""});
  many.emplace_back(2, title);
  EXPECT_TRUE(read_summary(build(100, many)).empty());
  EXPECT_TRUE(read_summary(build(1, {{2, text_units("   ")}})).empty());
  std::string wrap = build(1, {{2, title}});
  std::memcpy(wrap.data() + 48 + 12, u32le(0xFFFFFFF8u).data(), 4);  // O + P + 8 would wrap to O
  EXPECT_TRUE(read_summary(wrap).empty());
  std::string far = build(1, {{2, title}});
  std::memcpy(far.data() + 44, u32le(0xFFFFFFFCu).data(), 4);
  EXPECT_TRUE(read_summary(far).empty());
  EXPECT_TRUE(read_summary(std::string(47, '\0')).empty());
}

using ::vesko::test::deflate_raw;

TEST(Hwp5Inflate, StreamsOfManyChunksIntoAGivenRoom) {
  // Text of several MiB, so both the input and the output span chunks.
  std::string text;
  std::uint32_t x = 7;
  while (text.size() < (5u << 20)) {
    x = x * 1103515245u + 12345u;
    text += "word" + std::to_string(x >> 16) + (x & 0x100 ? " " : "\n");
  }
  const std::string packed = deflate_raw(text);
  const hwp::InflateLimits limits;
  std::uint64_t used = 0;
  EXPECT_EQ(*inflate_stream(packed, true, "/S", limits, used, false), text);
  EXPECT_EQ(used, text.size());
  std::string room = "left from before";
  room.reserve(64 << 20);
  EXPECT_EQ(*inflate_stream(packed, true, "/S", limits, used, false, std::move(room)), text);
  EXPECT_EQ(used, 2 * text.size());
  // Cut anywhere, the stream fails the same way.
  for (std::size_t cut : {packed.size() / 3, packed.size() - 1}) {
    const auto partial = inflate_stream(packed.substr(0, cut), true, "/S", limits, used, true);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message, "stream /S is cut short: its deflate data ends before the stream's end");
  }
}

TEST(Hwp5Inflate, FallbacksAndBounds) {
  const hwp::InflateLimits limits;
  std::uint64_t used = 0;
  EXPECT_EQ(*inflate_stream("stored", false, "/S", limits, used, false), "stored");
  EXPECT_EQ(*inflate_stream(deflate_raw("hello"), true, "/S", limits, used, false), "hello");
  // Bytes that never inflate: stored where allowed, otherwise the stream is corrupt.
  EXPECT_EQ(*inflate_stream("\xFF\xFF\xFF", true, "/S", limits, used, true), "\xFF\xFF\xFF");
  auto corrupt = inflate_stream("\xFF\xFF\xFF", true, "/BodyText/Section0", limits, used, false);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message, "stream /BodyText/Section0 is corrupt: invalid block type");
  // A stream that breaks off fails, whatever came out before.
  const std::string cut = deflate_raw(std::string(100000, 'a') + "tail");
  for (bool allowed : {false, true}) {
    const auto partial = inflate_stream(cut.substr(0, cut.size() / 2), true, "/S", limits, used, allowed);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message, "stream /S is cut short: its deflate data ends before the stream's end");
  }

  const std::string bomb = deflate_raw(std::string(4 << 20, '\0'));
  const hwp::InflateLimits small{1 << 20, 8 << 20, 1 << 30, 1000};
  used = 0;
  auto refused = inflate_stream(bomb, true, "/BodyText/Section0", small, used, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "not a readable HWP 5 document: stream /BodyText/Section0 inflates past the bound of 1048576 bytes");
  const hwp::InflateLimits ratio{64 << 20, 64 << 20, 1 << 20, 100};
  used = 0;
  auto by_ratio = inflate_stream(bomb, true, "/DocInfo", ratio, used, true);
  ASSERT_FALSE(by_ratio);
  EXPECT_EQ(by_ratio.error().message, "stream /DocInfo inflates past 100 times its compressed size");
  const hwp::InflateLimits total{8 << 20, 6 << 20, 1 << 30, 100000};
  used = 0;
  ASSERT_TRUE(inflate_stream(bomb, true, "/A", total, used, false));
  auto past_total = inflate_stream(bomb, true, "/B", total, used, false);
  ASSERT_FALSE(past_total);
  EXPECT_EQ(past_total.error().message, "stream /B inflates past the document's bound of 6291456 bytes");
}

// A compound file with regular sectors only (a mini-stream cutoff of 0):
// header, one allocation-table sector, the directory, then the streams.
struct Entry {
  std::u16string name;
  std::uint8_t type;
  std::string data;
  std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
};

std::string compound(std::vector<Entry> entries) {
  const std::size_t dir_sectors = (entries.size() * 128 + 511) / 512;
  std::vector<std::uint32_t> fat(128, 0xFFFFFFFF);
  fat[0] = 0xFFFFFFFD;
  std::uint32_t next = 1;
  auto chain = [&](std::size_t n) {
    const std::uint32_t first = next;
    for (std::size_t i = 0; i < n; ++i, ++next) fat[next] = i + 1 < n ? next + 1 : 0xFFFFFFFE;
    return first;
  };
  const std::uint32_t dir = chain(dir_sectors);
  std::string body;
  std::vector<std::uint32_t> starts;
  for (const Entry& e : entries) {
    const std::size_t n = (e.data.size() + 511) / 512;
    starts.push_back(n ? chain(n) : 0xFFFFFFFE);
    std::string d = e.data;
    d.resize(n * 512, '\0');
    body += d;
  }
  std::string header(512, '\0');
  const std::string sig("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.replace(0, 8, sig);
  auto put16 = [&](std::string& s, std::size_t at, std::uint16_t v) { s.replace(at, 2, u16le(v)); };
  auto put32 = [&](std::string& s, std::size_t at, std::uint32_t v) { s.replace(at, 4, u32le(v)); };
  put16(header, 0x18, 0x3E);
  put16(header, 0x1A, 3);
  put16(header, 0x1C, 0xFFFE);
  put16(header, 0x1E, 9);
  put16(header, 0x20, 6);
  put32(header, 0x2C, 1);
  put32(header, 0x30, dir);
  put32(header, 0x38, 0);
  put32(header, 0x3C, 0xFFFFFFFE);
  put32(header, 0x44, 0xFFFFFFFE);
  for (std::size_t i = 0; i < 109; ++i) put32(header, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  std::string fat_sector;
  for (std::uint32_t v : fat) fat_sector += u32le(v);
  std::string directory;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string e(128, '\0');
    for (std::size_t k = 0; k < entries[i].name.size() && k < 31; ++k) put16(e, 2 * k, entries[i].name[k]);
    put16(e, 0x40, static_cast<std::uint16_t>(2 * (entries[i].name.size() + 1)));
    e[0x42] = static_cast<char>(entries[i].type);
    put32(e, 0x44, entries[i].left);
    put32(e, 0x48, entries[i].right);
    put32(e, 0x4C, entries[i].child);
    put32(e, 0x74, entries[i].data.empty() ? 0xFFFFFFFE : starts[i]);
    put32(e, 0x78, static_cast<std::uint32_t>(entries[i].data.size()));
    directory += e;
  }
  directory.resize(dir_sectors * 512, '\0');
  return header + fat_sector + directory + body;
}

std::string file_header(std::uint8_t flags, std::size_t size = 256) {
  std::string h = "HWP Document File" + std::string(256, '\0');
  h[36] = static_cast<char>(flags);
  h.resize(size);
  return h;
}

// Root, FileHeader, DocInfo, BodyText with the given sections.
std::string hwp5_file(const std::string& header, std::vector<std::pair<std::u16string, std::string>> sections,
                      bool loop = false) {
  std::vector<Entry> e = {{u"Root Entry", 5, ""}, {u"FileHeader", 2, header}, {u"DocInfo", 2, ""},
                          {u"BodyText", 1, ""}};
  e[0].child = 1;
  e[1].right = 2;
  e[2].right = 3;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    e.push_back({sections[i].first, 2, sections[i].second});
    const auto at = static_cast<std::uint32_t>(e.size() - 1);
    if (i == 0) {
      e[3].child = at;
    } else {
      e[at - 1].right = at;
    }
  }
  if (loop) e.back().right = 3;  // back to the storage holding it
  return compound(std::move(e));
}

std::string section(std::string_view text) { return para_header(0) + rec(kParaText, 1, text_units(text)); }

std::string paragraphs(const text::TextModel& m) {
  std::string out;
  for (const auto& b : m.blocks) {
    if (b.kind != text::BlockKind::Paragraph) continue;
    out += std::string(b.text()) + "|";
  }
  return out;
}

TEST(Hwp5Document, ErrorsSniffingAndOrder) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: reads
    bool sniffed;
  };
  const std::string ok = hwp5_file(file_header(0), {{u"Section1", section("one")}});
  const std::vector<Case> cases = {
      {ok, "", true},
      {hwp5_file(file_header(0, 17), {{u"Section0", section("x")}}), "", true},
      {hwp5_file(file_header(2), {}), "the document is password-protected (its streams are encrypted)", true},
      {hwp5_file(file_header(0, 16), {}), "FileHeader carries no HWP signature", false},
      {hwp5_file("Other text here, more than seventeen bytes", {}), "FileHeader carries no HWP signature", false},
      {compound({{u"Root Entry", 5, "", 0xFFFFFFFF, 0xFFFFFFFF, 1}, {u"DocInfo", 2, "x"}}), "no FileHeader stream", false},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), "not a compound file: ", false},
      {"short", "not a compound file", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_hwpx::sniff_hwp5(c.bytes), c.sniffed) << c.error;
    auto read = text_hwpx::read_hwp5(c.bytes, std::nullopt);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().display();
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().display().starts_with("not a readable HWP 5 document: " + c.error)) << read.error().display();
    }
  }
  auto order = text_hwpx::read_hwp5(
      hwp5_file(file_header(0), {{u"Section10", section("ten")}, {u"Section2", section("two")},
                                 {u"Section1", section("one")}, {u"SectionX", section("x")}}),
      std::nullopt);
  ASSERT_TRUE(order);
  EXPECT_EQ(paragraphs(*order), "one|two|ten|");
  // A sibling link that leads back to a storage ends the walk.
  auto looped = text_hwpx::read_hwp5(hwp5_file(file_header(0), {{u"Section0", section("a")}}, true), std::nullopt);
  ASSERT_TRUE(looped);
  EXPECT_EQ(paragraphs(*looped), "a|");
  // A compressed section that inflates past its bound names the stream.
  const std::string big = deflate_raw(std::string(3 << 20, '\0'));
  auto bomb = read_hwp5_with(hwp5_file(file_header(1), {{u"Section0", big}}), hwp::InflateLimits{1 << 20, 1 << 30, 1 << 30, 1000});
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message, "stream /BodyText/Section0 inflates past the bound of 1048576 bytes");
}

std::string mutated(std::string bytes, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (std::size_t e = 1 + pick(3); e > 0 && !bytes.empty(); --e) {
    const std::size_t at = pick(bytes.size());
    switch (pick(5)) {
      case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(8))); break;
      case 1: bytes[at] = static_cast<char>(pick(2) ? 0xFF : 0x00); break;
      case 2: bytes.insert(at, 1 + pick(8), static_cast<char>(rng())); break;
      case 3: bytes.erase(at, 1 + pick(8)); break;
      default: bytes.resize(at); break;
    }
  }
  return bytes;
}

// Mutated documents, for a fixed budget of tries: the compound file, the
// deflated section inside it and the records before they are deflated.
// Each reads or fails with a message naming what was wrong, within the bounds.
TEST(Hwp5Mutations, EveryMutatedDocumentReadsOrFailsWithAMessage) {
  const std::string body = para_header(0) + rec(kParaText, 1, text_units("first paragraph")) +
                           para_header(0) + rec(kParaText, 1, text_units("second")) +
                           ctrl(1, "fn  ") + rec(kListHeader, 2, std::string(8, '\0')) + para_header(2) +
                           rec(kParaText, 3, text_units("note"));
  const hwp::InflateLimits limits{1 << 20, 2 << 20, 1 << 16, 100};
  std::mt19937 rng(5);
  int read = 0;
  constexpr int kTries = 20000;
  for (int i = 0; i < kTries; ++i) {
    std::string file;
    switch (i % 3) {
      case 0: file = mutated(hwp5_file(file_header(1), {{u"Section0", deflate_raw(body)}}), rng); break;
      case 1: file = hwp5_file(file_header(1), {{u"Section0", mutated(deflate_raw(body), rng)}}); break;
      default: file = hwp5_file(file_header(0), {{u"Section0", mutated(body, rng)}}); break;
    }
    auto model = read_hwp5_with(file, limits);
    if (model) {
      ++read;
      std::size_t text = 0;
      for (const auto& b : model->blocks) text += b.text().size();
      EXPECT_LE(text, limits.total);
    } else {
      EXPECT_FALSE(model.error().message.empty());
    }
  }
  EXPECT_GT(read, kTries / 10);
}

}  // namespace
}  // namespace vesko::hwp5

namespace vesko::text_hwpx {
namespace {

TEST(HwpxParts, StylesLinksAndBookmarks) {
  const auto styles = read_styles(
      "<h><paraPr id=\"1\"><heading type=\"OUTLINE\" level=\"+2\" idRef=\"x\"/></paraPr>"
      "<paraPr id=\"2\"/><paraPr id=\"1\"><heading type=\"BULLET\" level=\"300\" idRef=\"4\"/></paraPr>"
      "<heading type=\"NUMBER\"/><numbering id=\"3\" start=\"0\"/><numbering id=\"5\" start=\"7\"/>"
      "<numbering id=\"x\" start=\"9\"/><numbering id=\"6\"/></h>");
  ASSERT_TRUE(styles);
  EXPECT_EQ(styles->para_shapes.at("1").kind, 3);
  EXPECT_EQ(styles->para_shapes.at("1").level, 0);  // 300 is no 8-bit number
  EXPECT_EQ(styles->para_shapes.at("1").list_id, 4u);
  EXPECT_EQ(styles->para_shapes.at("2").kind, 0);
  EXPECT_EQ(styles->numberings.at(3), 1);
  EXPECT_EQ(styles->numberings.at(5), 7);
  EXPECT_EQ(styles->numberings.at(6), 1);
  EXPECT_EQ(styles->numberings.size(), 3u);
  EXPECT_TRUE(read_styles("  \n ")->para_shapes.empty());
  EXPECT_EQ(read_styles("<h><a></b></h>").error().part, "header.xml");

  EXPECT_EQ(link_target(" #intro ;1;0;0;"), "#intro");
  EXPECT_EQ(link_target(";x"), "");
  EXPECT_EQ(bookmark_name(std::string("n"), {{"Name", "p"}}), "n");
  EXPECT_EQ(bookmark_name(std::string(""), {{"Name", ""}}), "");
  EXPECT_EQ(bookmark_name(std::nullopt, {}), std::nullopt);
}

TEST(HwpxParts, SectionRunsAndOffsets) {
  hwp::HwpStyles styles;
  std::vector<HwpxNote> notes;
  std::uint32_t counter = 4;
  std::vector<hwp::HwpParagraph> out;
  auto r = read_section(
      "<sec><p><run><t>word </t><ctrl><footNote><subList><p><run><t>a</t><footNote><p><t>b</t></p></footNote>"
      "</run></p></subList></footNote></ctrl><t>rest</t></run></p></sec>",
      styles, notes, counter, [&](hwp::HwpParagraph&& p) { out.push_back(std::move(p)); });
  ASSERT_TRUE(r);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "word rest");
  EXPECT_EQ(out[0].runs.at(0).note.offset, 4u);
  EXPECT_EQ(out[0].runs.at(0).note.id, "n5");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].id, "n6");  // the inner note first
  EXPECT_EQ(notes[1].id, "n5");
  auto bad = read_section("<sec><p>", styles, notes, counter, [](hwp::HwpParagraph&&) {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("section: ")) << bad.error().display();
}

TEST(HwpxParts, DeepNestingIsBounded) {
  std::string doc = "<sec><p><run>";
  for (int i = 0; i < 10000; ++i) doc += "<footNote><p><t>n</t><tbl><tr><tc><p><t>c</t>";
  for (int i = 0; i < 10000; ++i) doc += "</p></tc></tr></tbl></p></footNote>";
  doc += "</run></p></sec>";
  hwp::HwpStyles styles;
  std::vector<HwpxNote> notes;
  std::uint32_t counter = 0;
  std::size_t paragraphs = 0;
  ASSERT_TRUE(read_section(doc, styles, notes, counter, [&](hwp::HwpParagraph&&) { ++paragraphs; }));
  EXPECT_EQ(paragraphs, 1u);
  EXPECT_LE(notes.size(), hwp::kMaxNesting);
}

TEST(HwpxParts, PackageFile) {
  EXPECT_EQ(package_path(std::nullopt), "Contents/content.hpf");
  EXPECT_EQ(package_path("<c><rootfile full-path=\"a.hpf\" media-type=\"x\"/>"
                         "<rootfile full-path=\"b.hpf\" media-type=\"application/hwpml-package+xml\"/></c>"),
            "b.hpf");
  EXPECT_EQ(package_path("<c><rootfile full-path=\"a.hpf\"/><rootfile/></c>"), "Contents/content.hpf");
  EXPECT_EQ(package_path("<c><rootfile full-path=\"a.hpf\"/><oops"), "a.hpf");
  const auto pkg = read_package_file(
      "<p><metadata><title> T </title><meta name=\"x\">a<!--c-->b</meta><meta>no</meta><other>o</other>"
      "</metadata><manifest><item id=\"s\" href=\"section0.xml\"/><item href=\"x\"/></manifest></p>");
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->meta, (std::vector<std::pair<std::string, std::string>>{{"title", "T"}, {"x", "a"}, {"x", "b"}}));
  EXPECT_EQ(pkg->items.size(), 1u);
  EXPECT_EQ(read_package_file("<p><a></p>").error().display().substr(0, 13), "content.hpf: ");
}

}  // namespace
}  // namespace vesko::text_hwpx
