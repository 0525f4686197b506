/*
 * Writes small DjVu files in memory and checks what the chunk walk, the text layer decoder, the
 * metadata reader and the whole DjvuText view make of them. The container is built from the inside
 * out with chunk, form and info, while encode_zone turns a tree of absolute positions into the
 * relative form that the decoder undoes. dump prints a view as indented text, so that one
 * comparison covers pages, zones, positions and line texts.
 */
#include "vesko-text-djvu/src/djvu_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/value.hpp"

namespace vesko::text_djvu {
namespace {

// A small DjVu writer: chunks, forms, INFO and plain text layers.
std::string be(std::uint32_t v, int bytes) {
  // The high byte comes first, and bits above the asked width are dropped: 300 in two bytes is 01
  // 2c.
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
std::string chunk(const std::string& id, const std::string& data) {
  // The size leaves out the pad byte: a chunk with the data x declares 1 but takes 10 bytes.
  std::string out = id + be(static_cast<std::uint32_t>(data.size()), 4) + data;
  if (data.size() % 2 != 0) out.push_back('\0');
  return out;
}
std::string form(const std::string& type, const std::vector<std::string>& chunks) {
  // The type counts towards the size, so a form without chunks declares 4 and takes 12 bytes, the
  // least that read_iff accepts.
  std::string body = type;
  for (const std::string& c : chunks) body += c;
  return chunk("FORM", body);
}
std::string info(std::uint32_t w, std::uint32_t h, std::uint32_t dpi) {
  std::string d = be(w, 2) + be(h, 2) + std::string("\x18\x00", 2);
  // Unlike width and height, the resolution goes low byte first: 300 becomes 2c 01.
  d.push_back(static_cast<char>(dpi & 0xFF));
  d.push_back(static_cast<char>(dpi >> 8));
  d += std::string("\x16\x00", 2);
  return chunk("INFO", d);
}

// A zone in absolute page coordinates (bottom-left), its text by offsets.
struct Z {
  int kind;
  int x, y, w, h;
  // Both count bytes of the whole layer text, not of the parent's part.
  int start, length;
  std::vector<Z> children;
};

// Mirrors ZoneReader::zone branch by branch, so a change to one needs the matching change to the
// other. Siblings are written relative to the one before, which makes the order of children
// matter.
void encode_zone(const Z& z, const Z* prev, const Z* parent, std::string& out) {
  int x = z.x, y = z.y, start = z.start;
  if (prev) {
    if (z.kind == 1 || z.kind == 4 || z.kind == 5) {
      x = z.x - prev->x;
      y = prev->y - (z.y + z.h);
    } else {
      // For the second word of hello_page, x becomes 320 - (100 + 200) = 20, and its start below
      // becomes 6 - (0 + 5) = 1.
      x = z.x - (prev->x + prev->w);
      y = z.y - prev->y;
    }
    start = z.start - (prev->start + prev->length);
  } else if (parent) {
    x = z.x - parent->x;
    // The column at y 580, 100 high, in a page of 800 is stored as 800 - 680 = 120.
    y = parent->y + parent->h - (z.y + z.h);
    start = z.start - parent->start;
  }
  out.push_back(static_cast<char>(z.kind));
  // Values must lie between -32768 and 32767; beyond that be() would drop their high bits.
  for (int v : {x, y, z.w, z.h, start}) out += be(static_cast<std::uint32_t>(v + 0x8000), 2);
  out += be(static_cast<std::uint32_t>(z.length), 3);
  out += be(static_cast<std::uint32_t>(z.children.size()), 3);
  for (std::size_t i = 0; i < z.children.size(); ++i) {
    encode_zone(z.children[i], i > 0 ? &z.children[i - 1] : nullptr, &z, out);
  }
}
std::string text_layer(const std::string& text, const Z& page) {
  std::string d = be(static_cast<std::uint32_t>(text.size()), 3) + text + "\x01";
  encode_zone(page, nullptr, nullptr, d);
  return d;
}

std::string dump(const DjvuText& view, NodeId node = 0, int depth = 0) {
  std::string out;
  if (node != 0) {
    // Node 0 prints nothing itself, so its children at depth 1 start at the margin. Starting at
    // another node needs a depth of at least 1, or the indent would turn into a huge size.
    out.assign(static_cast<std::size_t>(depth - 1) * 2, ' ');
    out += view.locator(node);
    auto num = [&](std::string_view k) {
      const auto v = view.metadata(node, k);
      return v ? std::to_string(v->int_value()) : std::string("-");
    };
    const std::optional<layout::Node> n = view.table().node(node);
    if (n->kind == layout::Kind::Page) {
      out += " " + num("width") + "x" + num("height") + " " + num("dpi") + "dpi";
      if (view.metadata(node, "text-layer")->bool_value()) out += " text";
    } else {
      out += " " + num("width") + "x" + num("height");
      if (view.table().carries_line_text(node)) out += " '" + std::string(view.table().text(node)) + "'";
    }
    out += "\n";
  }
  for (NodeId c : view.children(node)) out += dump(view, c, depth + 1);
  return out;
}

// "Hello world" on a 1000 x 800 page: a column, a region, a paragraph, one
// line of two words.
const std::string kText = "Hello world\n";
Z hello_page() {
  // Children are held by value, so the tree is built from the words outwards. The words cover
  // bytes 0 to 5 and 6 to 11; the space and the newline belong to no word.
  Z w1{6, 100, 600, 200, 50, 0, 5, {}};
  Z w2{6, 320, 600, 220, 60, 6, 5, {}};
  Z line{5, 100, 600, 440, 60, 0, 12, {w1, w2}};
  Z para{4, 100, 600, 440, 60, 0, 12, {line}};
  Z region{3, 90, 590, 460, 80, 0, 12, {para}};
  Z column{2, 80, 580, 480, 100, 0, 12, {region}};
  return Z{1, 0, 0, 1000, 800, 0, 12, {column}};
}

TEST(DjvuChunks, TheWalkAndItsRefusals) {
  const std::string page = form("DJVU", {info(1000, 800, 300), chunk("ODD1", "x"), chunk("TXTa", "")});
  const std::string file = "AT&T" + page;  // the chunks are views into it
  auto top = read_iff(file);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->form, "DJVU");
  ASSERT_EQ(top->children.size(), 3u);
  // An odd chunk is padded; the walk finds the next one after the pad byte.
  EXPECT_EQ(top->children[1].data, "x");
  EXPECT_EQ(top->children[2].id, "TXTa");
  // No magic is needed; a size past the end is cut to what is there.
  std::string cut = page.substr(0, page.size() - 2);
  // The page has 48 bytes, and without the last two just 6 of the 8 header bytes of TXTa remain.
  // The FORM is cut to what is there, that chunk drops out, and the read still succeeds.
  auto shorter = read_iff(cut);
  ASSERT_TRUE(shorter) << shorter.error();

  std::string deep = chunk("INFO", "x");
  // With the DJVM around them, these make 71 nested forms, past the limit of 64.
  for (int i = 0; i < 70; ++i) deep = form("DJVI", {deep});
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"", "not a DjVu file: no FORM chunk"},
      {"AT&TJUNKJUNKJUNK", "not a DjVu file: no FORM chunk"},
      {"AT&T" + form("DJVI", {}), "not a DjVu file: found form type DJVI"},
      {"AT&T" + form("PDF ", {}), "not a DjVu file: found form type PDF "},
      {"AT&T" + form("DJVM", {deep}), "not a DjVu file: chunks nest deeper than 64 levels"},
  };
  for (const auto& [bytes, message] : refusals) {
    // Called without the component argument, read_iff refuses a DJVI at the top.
    auto r = read_iff(bytes);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error(), message);
    auto view = DjvuText::from_bytes(bytes);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().display(), "not a DjVu document: " + message);
  }
}

TEST(DjvuTextLayer, ZonesDecodeToTheirRectanglesAndTexts) {
  const std::string data = text_layer(kText, hello_page());
  auto layer = decode_text_layer(data);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->text, kText);
  ASSERT_EQ(layer->zones.size(), 1u);
  // The steps go from the page through column, region and paragraph to the line.
  const TextZone& line = layer->zones[0].children[0].children[0].children[0].children[0];
  EXPECT_EQ(line.kind, 5);
  EXPECT_EQ(line.x, 100);
  EXPECT_EQ(line.y, 600);
  EXPECT_EQ(line.width, 440);
  EXPECT_EQ(line.text, kText);
  ASSERT_EQ(line.children.size(), 2u);
  EXPECT_EQ(line.children[1].x, 320);
  EXPECT_EQ(line.children[1].y, 600);
  EXPECT_EQ(line.children[1].text, "world");
  // Cut anywhere inside the zones, the layer is unreadable; without zones it is text alone.
  for (std::size_t cut : {data.size() - 1, data.size() - 17, std::size_t{20}}) {
    // The layer is 16 bytes of head and seven zones of 17, 135 in all. Without the last byte or
    // the last 17, one zone fits where the line promises two; a cut at 20 leaves 4 bytes for the
    // page zone.
    EXPECT_FALSE(decode_text_layer(data.substr(0, cut))) << cut;
  }
  auto bare = decode_text_layer(be(3, 3) + "abc");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->zones.empty());
  EXPECT_FALSE(decode_text_layer(be(30, 3) + "abc"));
  // A count of children past what the bytes can hold is refused at once.
  std::string lying = be(0, 3) + "\x01" + std::string(1, '\x01') + std::string(10, '\x80') + be(0, 3) + be(0xFFFFFF, 3);
  // The zone's fixed part is complete, so the refusal comes from its count: 16777215 children with
  // no byte left.
  EXPECT_FALSE(decode_text_layer(lying));
  // Zones nested past the bound.
  Z deep{5, 0, 0, 1, 1, 0, 0, {}};
  // All 71 zones have their bytes, so it is the depth limit that refuses them.
  for (int i = 0; i < 70; ++i) deep = Z{4, 0, 0, 1, 1, 0, 0, {deep}};
  EXPECT_FALSE(decode_text_layer(text_layer("", deep)));
}

TEST(DjvuTextLayer, Metadata) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The third text has no metadata list, so its loose pairs count: (odd 3) lacks a string and
  // drops out, and \101 is an A. The fourth breaks off inside a string, which loses the whole
  // list.
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"(metadata (Title \"T\") (ISBN \"1\") (author \"A \\\"q\\\"\") (DATE \"1999\"))",
       {{"title", "T"}, {"author", "A \"q\""}, {"year", "1999"}, {"ISBN", "1"}}},
      {"(background #ffffff) (metadata (keyword \"k\") (description \"d\") (text \"x\"))",
       {{"subject", "d"}, {"keywords", "k"}, {"text", "x"}}},
      {"(Publisher \"P\") (odd 3) (title \"\\101\\n\")", {{"title", "A\n"}, {"publisher", "P"}}},
      {"(metadata (title \"cut", {}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(order_metadata(read_metadata(text)), want) << text;
}

TEST(DjvuTextView, PagesZonesAndFallbacks) {
  // Words only, blank line text: the line takes its words; a blank line of
  // blank words is empty text; words under a paragraph are a line over them
  // (a blank one and "one": the page text from the first to the last).
  const std::string words = "  one two   ";
  // In the text above, one covers bytes 2 to 5 and two bytes 6 to 9. The line itself spans the two
  // blanks in front, so its text has to come from its words.
  Z blank_line{5, 10, 700, 300, 40, 0, 2, {Z{6, 10, 700, 100, 40, 2, 3, {}}, Z{6, 150, 700, 100, 40, 6, 3, {}}}};
  Z empty_line{5, 10, 600, 300, 40, 9, 3, {Z{6, 10, 600, 50, 40, 9, 3, {}}}};
  Z para{4, 10, 600, 300, 140, 0, 12,
         {blank_line, empty_line, Z{6, 10, 500, 10, 10, 0, 1, {}}, Z{6, 20, 480, 10, 10, 2, 3, {}}}};
  Z page2{1, 0, 0, 500, 800, 0, 12, {para}};
  const std::string doc =
      "AT&T" + form("DJVM", {chunk("DIRM", std::string("\x81\x00\x03", 3)),
                             form("DJVI", {chunk("ANTa", "(metadata (Author \"Ann\") (Title \"Scan\"))")}),
                             form("DJVU", {info(1000, 800, 600), chunk("TXTa", text_layer(kText, hello_page()))}),
                             form("DJVU", {info(500, 800, 7), chunk("TXTa", text_layer(words, page2))}),
                             form("DJVU", {info(20, 30, 300), chunk("TXTa", "\x00")})});
  // Page 2 stores 7 dpi, and the dump expects 300. The last text layer is too short for its 3-byte
  // length, so decode_text_layer gives none and page 3 stays without text.
  auto view = DjvuText::from_bytes(doc);
  ASSERT_TRUE(view) << view.error().display();
  // The view counts y from the top, so the column is at 800 - 680 = 120. The line over the loose
  // words is their common box, x 10 to 30 and y 480 to 510: 20x30 at 800 - 510 = 290.
  EXPECT_EQ(dump(*view),
            "page 1 1000x800 600dpi text\n"
            "  p1:column@80,120 480x100\n"
            "    p1:region@90,130 460x80\n"
            "      p1:paragraph@100,140 440x60\n"
            "        p1:line@100,140 440x60 'Hello world'\n"
            "page 2 500x800 300dpi text\n"
            "  p2:paragraph@10,60 300x140\n"
            "    p2:line@10,60 300x40 'one two'\n"
            "    p2:line@10,160 300x40 ''\n"
            "    p2:line@10,290 20x30 'one'\n"
            "page 3 20x30 300dpi\n");
  const std::vector<std::pair<std::string, std::string>> meta = {{"title", "Scan"}, {"author", "Ann"}};
  // Both values come from the shared DJVI, and the title leads although the author was written
  // first.
  EXPECT_EQ(view->document_metadata(), meta);
  EXPECT_EQ(view->metadata(0, "n-pages")->int_value(), 3);
  EXPECT_TRUE(view->metadata(0, "text-layer")->bool_value());
  // Lines are joined by newlines, so the blank line on page 2 shows as two in a row.
  EXPECT_EQ(view->property(0, "text")->text(), "Hello world\none two\n\none");
  EXPECT_EQ(view->property(0, "title")->text(), "Scan");
  EXPECT_FALSE(view->default_value(11));  // page 3: no text
  // Ids follow the order of the dump, with 0 for the document, so 9 is the blank line. Its text is
  // empty but present, unlike that of page 3.
  EXPECT_EQ(view->default_value(9)->text(), "");

  // Compressed chunks that declare more than they can hold are refused,
  // naming the chunk.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"AT&T" + form("DJVU", {info(1, 1, 300), chunk("TXTz", "zz")}),
       "not a DjVu document: the text layer (TXTz) of page 1: a BZZ block of 8750335 bytes passes the bound of "
       "1048576 bytes (0 decoded before it)"},
      {"AT&T" + form("DJVM", {chunk("DIRM", std::string("\x81\x00\x01", 3)), chunk("NAVM", "zz"),
                              form("DJVU", {info(1, 1, 300)})}),
       "not a DjVu document: the outline (NAVM): a BZZ block of 8750335 bytes passes the bound of 1048576 bytes "
       "(0 decoded before it)"},
  };
  for (const auto& [bytes, message] : refused) {
    // The bytes zz already read as a block size past the bound. That fails the whole document and
    // is not taken as a page without text.
    auto r = DjvuText::from_bytes(bytes);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().display(), message);
  }
}

// Page sizes and resolutions, and zone sizes, keep the whole range of the
// fields that hold them.
TEST(DjvuTextView, SizesSpanTheirFields) {
  // A 16-bit field stored 0x8000 too high holds at most 32767, while the page size in INFO goes up
  // to 65535. From the top, y is 65535 - 32767 = 32768.
  Z line{5, 0, 0, 32767, 32767, 0, 2, {}};
  Z para{4, 0, 0, 32767, 32767, 0, 2, {line}};
  const Z page{1, 0, 0, 32767, 32767, 0, 2, {para}};
  const std::string doc = "AT&T" + form("DJVU", {info(65535, 65535, 6000), chunk("TXTa", text_layer("x\n", page))});
  auto view = DjvuText::from_bytes(doc);
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(dump(*view),
            "page 1 65535x65535 6000dpi text\n"
            "  p1:paragraph@0,32768 32767x32767\n"
            "    p1:line@0,32768 32767x32767 'x'\n");
}

// Damaged documents: every byte of a good one changed in turn, and random
// runs of bytes, open or fail with a message, and what opens is a tree.
TEST(DjvuTextView, DamagedDocumentsOpenAsTreesOrFail) {
  const std::string good =
      "AT&T" + form("DJVM", {chunk("DIRM", std::string("\x81\x00\x02", 3)),
                             form("DJVI", {chunk("ANTa", "(metadata (Title \"x\"))")}),
                             form("DJVU", {info(1000, 800, 600), chunk("TXTa", text_layer(kText, hello_page()))})});
  std::uint32_t seed = 12345;
  auto next = [&] {
    // Unsigned overflow wraps, which this linear generator relies on. Its low bits repeat after
    // short periods, hence the shift, and the fixed seed makes a failure repeatable.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::size_t opened = 0;
  for (std::size_t trial = 0; trial < good.size() * 3; ++trial) {
    std::string bad = good;
    const std::size_t at = trial % good.size();
    // The first round flips all bits of one byte, the second replaces it at random, and the third
    // also cuts the file to a random length, possibly 0.
    bad[at] = static_cast<char>(trial < good.size() ? bad[at] ^ 0xFF : next() & 0xFF);
    if (trial >= 2 * good.size()) bad.resize(next() % good.size());
    auto view = DjvuText::from_bytes(bad);
    if (!view) {
      EXPECT_TRUE(view.error().display().starts_with("not a DjVu document: ")) << view.error().display();
      continue;
    }
    ++opened;
    for (NodeId n = 0; n < view->table().size(); ++n) {
      // Links must agree both ways: a child's parent is the node that lists it.
      for (NodeId c : view->children(n)) ASSERT_EQ(view->parent(c), std::optional<NodeId>(n));
      if (n > 0) {
        ASSERT_FALSE(view->locator(n).empty());
      }
    }
  }
  // More than a third of the trials must open, or the tree checks would see too few views.
  EXPECT_GT(opened, good.size());
}

}  // namespace
}  // namespace vesko::text_djvu
