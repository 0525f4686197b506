#include "vesko-pdf/src/pdf_adapter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vesko-pdf/tests/pdf_writer.hpp"

#include "support/value_builders.hpp"

namespace vesko::pdf {
namespace {

using vesko::testing::answer;

using test::PdfFile;

PdfAdapter open_ok(const PdfFile& file) {
  auto doc = PdfAdapter::open(file.bytes());
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
  if (doc) return std::move(*doc);
  PdfFile fallback;
  fallback.objects = {"<< >>"};
  return std::move(*PdfAdapter::open(fallback.bytes()));
}

// The node reached from `from` by child names, each the first of its name.
NodeId at(const PdfAdapter& d, std::vector<std::string> path, NodeId from = 0) {
  NodeId n = from;
  for (const std::string& name : path) {
    const auto kids = d.children_named(n, name);
    if (kids.empty()) return ~NodeId{0};
    n = kids.front();
  }
  return n;
}

NodeId object(const PdfAdapter& d, int number) { return d.children(2).at(static_cast<std::size_t>(number - 1)); }

std::vector<std::string> names(const PdfAdapter& d, NodeId n) {
  std::vector<std::string> out;
  for (NodeId c : d.children(n)) out.emplace_back(d.name(c).view());
  return out;
}

std::string links(const std::vector<Link>& list, const PdfAdapter& d) {
  std::string out;
  for (const Link& l : list) out += l.label + "->" + d.locator(l.node) + " ";
  return out;
}

TEST(PdfObjects, TreeShapeAndNames) {
  PdfFile f;
  f.objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /Type /Res >> >>",
      "<< /Type (Page) /Parent 2 0 R >>",
      test::stream("/Type /XObject /Subtype /Image", "abc"),
      "[6 0 R 1 2.5 (x) [7 0 R] << /A 1 >>]",
      "42",
      "<< /Type /\xC3\x89tat >>",
  };
  const PdfAdapter d = open_ok(f);
  EXPECT_EQ(names(d, 0), (std::vector<std::string>{"trailer", "objects"}));
  EXPECT_EQ(names(d, 2),
            (std::vector<std::string>{"catalog", "pages", "page", "object", "xobject", "object", "object", "\xC3\xA9tat"}));
  EXPECT_FALSE(d.name(0));
  EXPECT_FALSE(d.parent(0));
  // Nested dictionaries keep their key as name, even with a Type of their own.
  EXPECT_EQ(names(d, object(d, 3)), (std::vector<std::string>{"MediaBox", "Resources"}));
  EXPECT_EQ(names(d, at(d, {"Resources"}, object(d, 3))), (std::vector<std::string>{"Font"}));
  EXPECT_EQ(answer(d.property(object(d, 3), "id")), answer(Value::of_text("3 0")));
  EXPECT_EQ(answer(d.property(object(d, 3), "Type")), answer(Value::of_text("Page")));
  EXPECT_EQ(answer(d.property(object(d, 4), "Type")), answer(Value::of_text("Page")));  // a string Type names nothing
  EXPECT_FALSE(d.property(object(d, 3), "type"));
  EXPECT_EQ(answer(d.default_value(object(d, 7))), answer(Value::of_int(42)));
  EXPECT_FALSE(d.default_value(object(d, 3)));
  // A stream: its dictionary's entries and the length of its data; the data itself is not shown.
  EXPECT_EQ(answer(d.metadata(object(d, 5), "stream-length")), answer(Value::of_int(3)));
  EXPECT_EQ(answer(d.property(object(d, 5), "Length")), answer(Value::of_int(3)));
  EXPECT_FALSE(d.metadata(object(d, 4), "stream-length"));
  // An array object: scalars and containers as items, references as its own links.
  const NodeId arr = object(d, 6);
  EXPECT_EQ(names(d, arr), (std::vector<std::string>{"item", "item", "item", "item", "item"}));
  const auto items = d.children(arr);
  EXPECT_EQ(answer(d.default_value(items[0])), answer(Value::of_int(1)));
  EXPECT_EQ(answer(d.default_value(items[1])), answer(Value::of_float(2.5)));
  EXPECT_EQ(answer(d.default_value(items[2])), answer(Value::of_text("x")));
  EXPECT_TRUE(d.children(items[3]).empty());  // [7 0 R]: its link belongs to the object
  EXPECT_EQ(answer(d.property(items[4], "A")), answer(Value::of_int(1)));
  EXPECT_EQ(links(d.links(arr), d), "item->/objects/object(6 0) item->/objects/object(7 0) ");
  EXPECT_EQ(d.locator(items[4]), "/objects/object(6 0)/item");
  EXPECT_EQ(d.locator(at(d, {"MediaBox"}, object(d, 3))), "/objects/page(3 0)/MediaBox");
  EXPECT_EQ(d.locator(d.children(at(d, {"MediaBox"}, object(d, 3)))[0]), "/objects/page(3 0)/MediaBox/item");
  EXPECT_EQ(d.locator(0), "/");
  EXPECT_EQ(d.locator(1), "/trailer");
}

TEST(PdfObjects, LinksAndBacklinks) {
  PdfFile f;
  f.objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /K [[5 0 R]] /Gone 99 0 R >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< >>",
  };
  const PdfAdapter d = open_ok(f);
  const NodeId pages = object(d, 2);
  // The dictionary owns the links of its arrays, nested ones too, under the key.
  EXPECT_EQ(links(d.links(pages), d), "Kids->/objects/page(3 0) Kids->/objects/page(4 0) K->/objects/object(5 0) ");
  EXPECT_TRUE(d.children(at(d, {"Kids"}, pages)).empty());
  EXPECT_EQ(names(d, at(d, {"K"}, pages)), (std::vector<std::string>{"item"}));
  EXPECT_TRUE(d.children(d.children(at(d, {"K"}, pages))[0]).empty());
  EXPECT_EQ(links(d.backlinks(object(d, 3)), d), "Kids->/objects/pages(2 0) ");
  EXPECT_EQ(links(d.backlinks(object(d, 2)), d), "Pages->/objects/catalog(1 0) Parent->/objects/page(3 0) Parent->/objects/page(4 0) ");
  // The trailer's Root, both ways; a reference to a missing object makes nothing.
  EXPECT_EQ(links(d.links(1), d), "Root->/objects/catalog(1 0) ");
  EXPECT_EQ(links(d.backlinks(object(d, 1)), d), "Root->/trailer ");
  EXPECT_FALSE(d.property(pages, "Gone"));
  EXPECT_EQ(d.children(2).size(), 5u);
  EXPECT_TRUE(d.walks_for_references());
  EXPECT_FALSE(d.defines_references());
}

// The items of the first object's nested arrays are numbered after both
// objects, past the last node that owns a property, a link or a backlink:
// they have none, and read as any other node. A file with no reference at
// all has no links anywhere.
TEST(PdfObjects, NodesAfterTheLastOwnerHaveNoRecords) {
  PdfFile f;
  f.objects = {"[1 [2 [3]]]", "<< /A 1 /Next 1 0 R >>"};
  const PdfAdapter d = open_ok(f);
  const NodeId first = object(d, 1), second = object(d, 2);
  EXPECT_EQ(answer(d.property(second, "A")), answer(Value::of_int(1)));
  EXPECT_EQ(links(d.links(second), d), "Next->/objects/object(1 0) ");
  EXPECT_EQ(links(d.backlinks(first), d), "Root->/trailer Next->/objects/object(2 0) ");
  std::vector<NodeId> items;
  for (NodeId n = first; !d.children(n).empty();) {
    n = d.children(n).back();
    items.push_back(n);
  }
  ASSERT_EQ(items.size(), 3u);
  for (const NodeId n : items) {
    EXPECT_GT(n, second);
    EXPECT_FALSE(d.property(n, "id")) << n;
    EXPECT_TRUE(d.links(n).empty()) << n;
    EXPECT_TRUE(d.backlinks(n).empty()) << n;
  }
  EXPECT_EQ(d.locator(items.back()), "/objects/object(1 0)/item/item/item");
  EXPECT_EQ(answer(d.default_value(items.back())), answer(Value::of_int(3)));

  PdfFile bare;
  bare.objects = {"<< /A [1 2] >>"};
  bare.trailer = "";
  const PdfAdapter b = open_ok(bare);
  const NodeId only = object(b, 1);
  EXPECT_EQ(answer(b.property(only, "id")), answer(Value::of_text("1 0")));
  for (NodeId n = 0; n < only + 4; ++n) {
    EXPECT_TRUE(b.links(n).empty()) << n;
    EXPECT_TRUE(b.backlinks(n).empty()) << n;
  }
}

TEST(PdfObjects, ValuesOfScalars) {
  PdfFile f;
  f.objects = {
      "<< /A <FEFF0041> /B <FEFF004100> /C <E9> /D <FFFE4100> /E () /R 0.1 /I -7 /T true /N /Caf#C3#A9 "
      "/Big 9223372036854775807 /id (mine) /X null >>",
  };
  const PdfAdapter d = open_ok(f);
  const NodeId o = object(d, 1);
  struct Case {
    const char* key;
    Value value;
  };
  const Case cases[] = {
      {"A", Value::of_text("A")},
      {"B", Value::of_text("A")},
      {"C", Value::of_text("\xC3\xA9")},
      {"D", Value::of_text(std::string("\xC3\xBF\xC3\xBE" "A\0", 6))},
      {"E", Value::of_text("")},
      {"R", Value::of_float(0.10000000149011612)},
      {"I", Value::of_int(-7)},
      {"T", Value::of_bool(true)},
      {"N", Value::of_text("Caf\xC3\xA9")},
      {"Big", Value::of_int(9223372036854775807LL)},
      {"id", Value::of_text("1 0")},  // the object's own id comes first
      {"X", Value::null()},           // an entry written null stays, as null
  };
  for (const Case& c : cases) EXPECT_EQ(answer(d.property(o, c.key)), answer(c.value)) << c.key;
}

TEST(PdfObjects, ObjectsReadEarlierStayLinked) {
  // Each object is read once, in order; those read before the ones that
  // refer to them are still their links' targets, and the keys that hold
  // such references are still the dictionaries' own.
  for (bool packed : {false, true}) {
    PdfFile f;
    f.objects = {"<< /A [1 2] /Type /Early >>", "[1 0 R]", "<< /Back 1 0 R /Arr 2 0 R /Self 3 0 R >>",
                 "<< /Both [1 0 R 2 0 R 3 0 R] /Type 1 0 R >>"};
    if (packed) f.packed = {1, 2, 3, 4};
    const PdfAdapter d = open_ok(f);
    EXPECT_EQ(links(d.links(object(d, 2)), d), "item->/objects/early(1 0) ") << packed;
    EXPECT_EQ(links(d.links(object(d, 3)), d),
              "Back->/objects/early(1 0) Arr->/objects/object(2 0) Self->/objects/object(3 0) ")
        << packed;
    EXPECT_EQ(links(d.links(object(d, 4)), d),
              "Both->/objects/early(1 0) Both->/objects/object(2 0) Both->/objects/object(3 0) Type->/objects/early(1 0) ")
        << packed;
    // Object 1 is the file's root, which the trailer (and a cross-reference stream) names too.
    EXPECT_EQ(links(d.backlinks(object(d, 1)), d),
              std::string("Root->/trailer item->/objects/object(2 0) Back->/objects/object(3 0) "
                          "Both->/objects/object(4 0) Type->/objects/object(4 0) ") +
                  (packed ? "Root->/objects/xref(6 0) " : ""))
        << packed;
    EXPECT_EQ(names(d, object(d, 3)), std::vector<std::string>{}) << packed;
    EXPECT_EQ(names(d, object(d, 1)), (std::vector<std::string>{"A"})) << packed;
  }
}

TEST(PdfObjects, DictionariesKeepTheFileOrder) {
  const std::string dict = "<< /Zeta << >> /Alpha [1] /Mid << /B 1 >> /Z2 3 0 R /A2 2 0 R /Zz [2 0 R 3 0 R] >>";
  for (bool packed : {false, true}) {
    PdfFile f;
    f.objects = {dict, "<< /Type /T >>", "<< /Type /U >>"};
    if (packed) f.packed = {1, 2};
    const PdfAdapter d = open_ok(f);
    const NodeId o = object(d, 1);
    EXPECT_EQ(names(d, o), (std::vector<std::string>{"Zeta", "Alpha", "Mid", "Zz"})) << packed;
    EXPECT_EQ(links(d.links(o), d), "Z2->/objects/u(3 0) A2->/objects/t(2 0) Zz->/objects/t(2 0) Zz->/objects/u(3 0) ")
        << packed;
    EXPECT_EQ(d.children(2).size(), packed ? 5u : 3u);  // the object and cross-reference streams are objects too
  }
  // The trailer in file order too, from a table or a cross-reference stream.
  for (bool packed : {false, true}) {
    PdfFile f;
    f.objects = {"<< >>", "<< >>"};
    f.trailer = "/Zed 2 0 R /Root 1 0 R";
    if (packed) f.packed = {2};
    const PdfAdapter d = open_ok(f);
    EXPECT_EQ(links(d.links(1), d), "Zed->/objects/object(2 0) Root->/objects/object(1 0) ") << packed;
  }
}

TEST(PdfObjects, EmptyFileAndFailures) {
  PdfFile empty;
  empty.trailer = "";
  const PdfAdapter d = open_ok(empty);
  EXPECT_EQ(names(d, 0), (std::vector<std::string>{"trailer", "objects"}));
  EXPECT_TRUE(d.children(2).empty());
  EXPECT_TRUE(d.contains_node(1));
  EXPECT_FALSE(d.contains_node(d.node_count()));

  auto bad = PdfAdapter::open("hello");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "not a PDF: unable to find trailer dictionary while recovering damaged file");
}

TEST(PdfObjects, NestingPastTheBoundIsRefusedByName) {
  // The view keeps 256 levels; qpdf reads a value nested past its own bound
  // as null. Past either, the object is refused by name, never read with
  // its deep part (or, past qpdf's, all of it) gone.
  const auto arrays = [](std::size_t depth) {
    return "<< /Type /Catalog /Z (after) /A " + std::string(depth, '[') + "(inner) 2 0 R" + std::string(depth, ']') +
           " >>";
  };
  const auto dicts = [](std::size_t depth) {
    std::string s = "<< /Z (after) ";
    for (std::size_t i = 0; i < depth; ++i) s += "/D << ";
    s += "/leaf 1";
    for (std::size_t i = 0; i <= depth; ++i) s += " >>";
    return s;
  };
  for (std::size_t depth : {std::size_t{1}, std::size_t{200}, PdfAdapter::kMaxDepth}) {
    PdfFile f;
    f.objects = {arrays(depth), "<< /Type /Pages >>"};
    const PdfAdapter d = open_ok(f);
    const NodeId o = object(d, 1);
    std::size_t levels = 0;
    NodeId n = o;
    for (; !d.children(n).empty(); n = d.children(n)[0]) ++levels;
    EXPECT_EQ(levels, depth + 1) << depth;  // the arrays, then the leaf item
    EXPECT_EQ(d.links(o).size(), 1u) << depth;
  }
  for (const std::string& object : {arrays(PdfAdapter::kMaxDepth + 1), arrays(300), arrays(1000), arrays(1000000),
                                    dicts(PdfAdapter::kMaxDepth + 1), dicts(5000)}) {
    PdfFile f;
    f.objects = {"<< /Type /Pages >>", object};
    auto doc = PdfAdapter::open(f.bytes());
    ASSERT_FALSE(doc) << object.size();
    EXPECT_EQ(doc.error().display(), "not a PDF: object 2 0 nests arrays or dictionaries too deeply to be read")
        << object.size();
    auto in_order = PdfAdapter::open_in_table_order(f.bytes());
    ASSERT_FALSE(in_order);
    EXPECT_EQ(in_order.error().display(), doc.error().display());
  }
}

TEST(PdfObjects, BombsInObjectStreamsAreRefused) {
  // Object 2 sits in object stream 3, which inflates far past the bound.
  const std::string packed = test::deflate_run("2 0 ", ' ', std::size_t{300} << 20);
  std::string out = "%PDF-1.7\n";
  const std::size_t o1 = out.size();
  out += "1 0 obj\n<< >>\nendobj\n";
  const std::size_t o3 = out.size();
  out += "3 0 obj\n" + test::stream("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", packed) + "\nendobj\n";
  const std::size_t ox = out.size();
  std::string rows;
  auto row = [&](int type, std::size_t f1, int f2) {
    rows.push_back(static_cast<char>(type));
    for (int s = 24; s >= 0; s -= 8) rows.push_back(static_cast<char>(f1 >> s & 0xFF));
    rows.push_back(static_cast<char>(f2 >> 8));
    rows.push_back(static_cast<char>(f2 & 0xFF));
  };
  row(0, 0, 65535);
  row(1, o1, 0);
  row(2, 3, 0);
  row(1, o3, 0);
  row(1, ox, 0);
  out += "4 0 obj\n" + test::stream("/Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R", rows) + "\nendobj\nstartxref\n" +
         std::to_string(ox) + "\n%%EOF\n";
  auto doc = PdfAdapter::open(out);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "not a PDF: object stream 3 0 decodes to more than 256 MiB");
}

// Every node of the view (name, parent, value, a few keys, links both ways),
// or the error.
template <class Opened>
std::string dump(const Opened& doc) {
  if (!doc) return "error: " + doc.error().display();
  const PdfAdapter& d = *doc;
  std::string out;
  for (NodeId n = 0; n < d.node_count(); ++n) {
    const auto parent = d.parent(n);
    out += d.locator(n) + " ^" + (parent ? std::to_string(*parent) : "-") + " " + answer(d.default_value(n));
    for (const char* key : {"id", "Type", "Length", "Size", "A", "B", "N", "First", "Count", "X"}) {
      if (auto v = d.property(n, key)) out += std::string(" ") + key + "=" + answer(v);
    }
    out += " | " + links(d.links(n), d) + "| " + links(d.backlinks(n), d) + "\n";
  }
  return out;
}

// The view of `bytes` read from a file through its descriptor.
std::string file_dump(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return "no temporary file";
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  std::string out = dump(PdfAdapter::open_file(fileno(f)));
  std::fclose(f);
  return out;
}

// The file `f` writes, then `tail`, with a comment at the end of its first
// object sized so that the last `word` begins `before` bytes ahead of a
// 64 KiB boundary.
std::string shifted(PdfFile f, const std::string& tail, const std::string& word, std::size_t before) {
  const std::string first = f.objects[0] + "\n%";
  f.objects[0] = first;
  const std::size_t at = (f.bytes() + tail).rfind(word);
  const std::size_t block = std::size_t{1} << 16;
  f.objects[0] = first + std::string((at / block + 1) * block - before - at, 'p');
  std::string out = f.bytes() + tail;
  EXPECT_EQ(out.rfind(word) % block, block - before) << word;
  return out;
}

TEST(PdfObjects, FromAFileAsFromItsBytes) {
  PdfFile plain;
  plain.objects = {"<< /Type /Catalog /Pages 2 0 R /A 3 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                   "<< /Length 5 >>\nstream\nhello\nendstream", "[1 0 R null 2.5 (text)]"};
  plain.trailer = "/Zed 2 0 R /Root 1 0 R";
  PdfFile packed = plain;
  packed.packed = {2, 4};
  // Enough objects for the table and trailer to lie past the first blocks.
  PdfFile big;
  for (int k = 0; k < 4000; ++k) big.objects.push_back("<< /N " + std::to_string(k) + " /B " + std::to_string(k / 2 + 1) + " 0 R >>");
  big.trailer = "/X 3 0 R /Root 1 0 R";
  std::vector<std::string> inputs = {plain.bytes(), packed.bytes(), big.bytes(), "hello", "", "%PDF-1.7\n"};
  // The table moved by a byte, which qpdf repairs; the trailer found by the
  // last "trailer" of the file when startxref names no table.
  std::string moved = plain.bytes();
  moved.insert(moved.find("3 0 obj"), " ");
  inputs.push_back(moved);
  std::string lost = big.bytes();
  lost.replace(lost.rfind("startxref") + 10, 1, "9");
  inputs.push_back(lost);
  // Keywords across a block boundary, and a startxref offset past the end.
  // Keywords across a block boundary. A stray trailer after the end is the
  // last in the file, with its keys in another order: a search that missed
  // the startxref or the trailer it names would take that one instead.
  const std::string stray = "% trailer << /Root 1 0 R /X 3 0 R >>\n";
  for (std::size_t before : {1, 3, 6}) {
    for (const char* word : {"trailer\n<<", "startxref"}) {
      inputs.push_back(shifted(big, stray, word, before));
      EXPECT_NE(dump(PdfAdapter::open(inputs.back())).find("/trailer ^0 absent Size=2 4001 | X->/objects/object(3 0) Root->"),
                std::string::npos)
          << word << before;
    }
    std::string lost_shifted = shifted(big, stray, "trailer <<", before);
    lost_shifted.replace(lost_shifted.rfind("startxref") + 10, 1, "9");
    inputs.push_back(lost_shifted);
    // No table at the startxref: the last trailer of the file, the stray one.
    EXPECT_NE(dump(PdfAdapter::open(lost_shifted)).find("/trailer ^0 absent Size=2 4001 | Root->/objects/object(1 0) X->"),
              std::string::npos)
        << before;
  }
  std::string past = plain.bytes();
  past.replace(past.rfind("startxref") + 10, 0, "99999999999999999999999");
  inputs.push_back(past);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string expected = dump(PdfAdapter::open(inputs[k]));
    EXPECT_EQ(file_dump(inputs[k]), expected) << k;
  }
  EXPECT_NE(file_dump(big.bytes() + stray).find("/trailer ^0 absent Size=2 4001 | X->/objects/object(3 0) Root->"),
            std::string::npos);
  EXPECT_NE(file_dump(plain.bytes()).find("/trailer ^0 absent Size=2 5 | Zed->/objects/pages(2 0) Root->"),
            std::string::npos);
  // A descriptor that is not open is an error, not a crash.
  EXPECT_FALSE(PdfAdapter::open_file(-1));
}

TEST(PdfObjects, FollowingReferencesReadsAsTableOrder) {
  // Objects that refer ahead and back, from dictionaries (which qpdf resolves
  // as it lists them), nested ones and arrays, to objects, streams, scalars,
  // null and missing objects; some packed in an object stream.
  std::mt19937 rng(7);
  const auto ref = [&](int count) { return std::to_string(std::uniform_int_distribution<int>(1, count + 3)(rng)) + " 0 R"; };
  // Files past a few thousand objects are read in stretches, each under a
  // fresh load of qpdf.
  for (const int count : {400, 5000}) {
    PdfFile web;
    for (int k = 1; k <= count; ++k) {
      std::string o;
      switch (k % 7) {
        case 0: o = "[" + ref(count) + " 1 << /In " + ref(count) + " /N (x" + std::to_string(k) + ") >> [" + ref(count) + "]]"; break;
        case 1: o = test::stream("/Type /XObject /R " + ref(count), "data" + std::to_string(k)); break;
        case 2: o = std::to_string(k); break;
        case 3: o = "null"; break;
        default:
          o = "<< /Type /T" + std::to_string(k % 5) + " /A " + ref(count) + " /Sub << /B " + ref(count) + " /C [" + ref(count) +
              " 2.5] /D << /E " + ref(count) + " >> >> /Z " + ref(count) + " /S (s" + std::to_string(k) + ") >>";
      }
      web.objects.push_back(o);
    }
    web.trailer = "/Root 1 0 R /Info " + ref(count) + " /Extra << /X " + ref(count) + " >>";
    PdfFile packed = web;
    for (int k = 2; k <= count; k += 3) {
      if (k % 7 != 1) packed.packed.insert(k);
    }
    // A stream whose length is an object read after the stream.
    PdfFile length;
    length.objects = {"<< /Type /Catalog /S 2 0 R >>", "<< /Length 3 0 R >>\nstream\nhello\nendstream", "5",
                      "<< /Back 2 0 R /Up 1 0 R >>"};
    // A page tree: nodes of many kids that each kid names as its parent (in
    // an entry and in an array) and that the pages' resources name again;
    // objects naming that many are let go as soon as a stretch's load begins.
    PdfFile tree;
    const int pages = count / 3;
    tree.objects = {"<< /Type /Catalog /Pages 2 0 R /Names 3 0 R >>", "", ""};
    std::string kids, names;
    for (int p = 0; p < pages; ++p) {
      const int page = 4 + 2 * p;
      kids += std::to_string(page) + " 0 R ";
      names += "(p" + std::to_string(p) + ") " + std::to_string(page + 1) + " 0 R ";
      tree.objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                             " 0 R /Resources << /Up [2 0 R 3 0 R] >> >>");
      tree.objects.push_back(test::stream("", "BT (" + std::to_string(p) + ") Tj ET"));
    }
    tree.objects[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
    tree.objects[2] = "<< /Names [" + names + "] /Up 2 0 R >>";
    PdfFile packed_tree = tree;
    for (int k = 2; k < static_cast<int>(tree.objects.size()); k += 2) packed_tree.packed.insert(k);
    std::vector<std::string> inputs = {web.bytes(), packed.bytes(), length.bytes(), tree.bytes(), packed_tree.bytes()};
    // Damage that qpdf repairs at the open, and damage it meets only when an
    // object read early (through a reference) or late points at it.
    std::string moved = web.bytes();
    moved.insert(moved.find("\n3 0 obj") + 1, " ");
    inputs.push_back(moved);
    for (const std::string victim : {"\n390 0 obj", "\n25 0 obj"}) {
      std::string late = web.bytes();
      late.replace(late.find(victim) + 1, victim.size() - 1, std::string(victim.size() - 1, ' '));
      inputs.push_back(late);
    }
    // The repair takes a second definition of object 25 (in a stream's data)
    // for the first: read through the reference chain 1, 200, 390, the damage
    // comes before object 25 is read, which in table order comes after it.
    PdfFile twice = web;
    twice.objects[0] = "<< /Type /Catalog /Go 200 0 R >>";
    twice.objects[199] = "<< /Go 390 0 R >>";
    twice.objects[392] = test::stream("/Type /XObject", "25 0 obj << /Dup 1 >> endobj");
    std::string repaired = twice.bytes();
    repaired.replace(repaired.find("\n390 0 obj") + 1, 9, std::string(9, ' '));
    inputs.push_back(repaired);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const std::string expected = dump(PdfAdapter::open_in_table_order(inputs[k]));
      EXPECT_EQ(dump(PdfAdapter::open(inputs[k])), expected) << count << " " << k;
      EXPECT_EQ(file_dump(inputs[k]), expected) << count << " " << k;
      EXPECT_NE(expected.find("/objects/"), std::string::npos) << count << " " << k;
    }
  }
}

}  // namespace
}  // namespace vesko::pdf
