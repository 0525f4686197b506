/*
 * Tests the path from a workbook file to the tables of XlsxAdapter. Most workbooks are built here:
 * string helpers produce the XML or binary parts, write_zip packs them into a per-process
 * temporary directory, and XlsxAdapter::open reads them back. The helpers table, cell_at and
 * table_names then look at the result through the adapter's node interface. Other tests open
 * fixture files found through VESKO_TEST_DATA, or call the date functions directly. The temporary
 * directory is removed once, after the last test.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vesko-xlsx/src/xlsx_document.hpp"

namespace vesko::xlsx {
namespace {

namespace fs = std::filesystem;

// Writes a ZIP archive of the given members; the tests build their workbooks this way.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // The ASSERT macros need a function returning void. A failure here leaves only this helper, so
  // the calling test goes on and then meets a missing or incomplete file.
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, data] : members) {
    // The last argument 0 means that libzip neither copies nor frees the bytes. They are read in
    // zip_close, so the members must stay alive until then; as a reference to the caller's
    // argument they do.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  // The archive is written only now, so most I/O errors would show up here and not at the calls
  // above.
  ASSERT_EQ(zip_close(z), 0);
}

// The process id keeps test processes that run at the same time out of each other's files.
fs::path temp_dir() { return fs::temp_directory_path() / ("vesko-xlsx-" + std::to_string(::getpid())); }

fs::path temp_path(const std::string& name) {
  fs::create_directories(temp_dir());
  return temp_dir() / name;
}

// Removes the workbooks the tests wrote.
class TempFiles : public ::testing::Environment {
 public:
  void TearDown() override {
    // The overload taking an error_code does not throw for a file system error, so a failed
    // cleanup cannot turn a passed run into a failed one.
    std::error_code ignored;
    fs::remove_all(temp_dir(), ignored);
  }
};
// GoogleTest takes ownership of the environment, hence the plain new. Registering it from a
// global's initializer gets it in place before the tests start.
const auto* const kTempFiles = ::testing::AddGlobalTestEnvironment(new TempFiles);

// What the tests look at in one table: its column names in order and the nodes of its data rows,
// the header row not among them.
struct TableView {
  std::vector<std::string> columns;
  std::vector<NodeId> rows;
};

// The index counts the tables of the model, not the sheets of the file: with the chart sheet left
// out, Empty is table 1 although it is the third sheet. The metadata is dereferenced unchecked, so
// t must name an existing table.
TableView table(const XlsxAdapter& doc, std::size_t t) {
  TableView v;
  const NodeId tn = RelationalModel::table_node(t);
  const Value columns = *doc.metadata(tn, "columns");
  for (const Value& c : columns.list()) v.columns.emplace_back(c.text());
  v.rows = doc.children(tn);
  return v;
}

// A row's cell by its column's place: a header may name two columns alike.
std::optional<Value> cell_at(const XlsxAdapter& doc, NodeId row, std::size_t column) {
  // The children of a row are its cells in column order, blanks included, so the index in this
  // list is the column's index.
  const std::vector<NodeId> cells = doc.children(row);
  if (column >= cells.size()) return std::nullopt;
  return doc.default_value(cells[column]);
}

// Node 0 is the root, and its children are the tables in workbook order.
std::vector<std::string> table_names(const XlsxAdapter& doc) {
  std::vector<std::string> names;
  for (NodeId t : doc.children(0)) names.emplace_back(doc.name(t).view());
  return names;
}

// The package's entry point: a reader starts at _rels/.rels and follows the officeDocument
// relationship to xl/workbook.xml.
const std::string kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

// The two worksheet targets are written in both permitted ways. The one of rId1 is relative to
// xl/, while the one of rId3 starts with a slash and counts from the root of the package, yet both
// lead to members below xl/worksheets/.
std::string workbook_rels() {
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type=")" + base + R"(worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId2" Type=")" + base + R"(chartsheet" Target="chartsheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId3" Type=")" + base + R"(worksheet" Target="/xl/worksheets/sheet3.xml"/>)"
         R"(<Relationship Id="rId4" Type=")" + base + R"(sharedStrings" Target="sharedStrings.xml"/>)"
         R"(<Relationship Id="rId5" Type=")" + base + R"(styles" Target="styles.xml"/></Relationships>)";
}

// A sheet finds its part through r:id, not through sheetId or its position. Chart stands between
// the two worksheets, so leaving it out must not disturb the order or the names of the others.
std::string workbook_xml(bool date1904) {
  return std::string(R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                     R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)") +
         (date1904 ? R"(<workbookPr date1904="1"/>)" : "<workbookPr/>") +
         R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Chart" sheetId="2" r:id="rId2"/>)"
         R"(<sheet name="Empty" sheetId="3" r:id="rId3"/></sheets></workbook>)";
}

// A cell's s attribute is an index into cellXfs: 0 is general, 1 the built-in date format 14, 2
// the custom date format 164 and 3 a plain number format. The lone entry of cellStyleXfs is a
// trap: if it were counted too, s="3" would land on format 164 and the -7 in D6 would turn into a
// date.
const std::string kStyles =
    R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd&quot; at &quot;hh:mm"/></numFmts>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>)"
    R"(<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="4"/></cellXfs></styleSheet>)";

// Cells refer to these strings by index from 0. Index 1 keeps its outer spaces, index 2 joins its
// two runs to "rich" and leaves out the phonetic text x in rPh, and index 3 holds the escape
// _x000D_ for a carriage return next to an XML entity.
const std::string kShared =
    R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<si><t>Name</t></si><si><t xml:space="preserve"> Pad </t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>x</t></rPh></si>)"
    R"(<si><t>a_x000D_b &amp; c</t></si></sst>)";

// The used range starts at B3: the header row is row 3 of the sheet.
std::string data_sheet(const std::string& date_serial) {
  // The range runs from B3 to F6, five columns and four rows. C3 is absent and gives an empty
  // column name, B3 and D3 share one name, and G3 has no value and so does not widen the range.
  // The rows below cover shared, inline and formula strings, numbers, an error, a boolean, an ISO
  // date and styled serials; E6 and F6 are left out to show how blanks read.
  return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
         R"(<row r="3"><c r="B3" t="s"><v>0</v></c><c r="D3" t="s"><v>0</v></c><c r="E3"><v>2024</v></c><c r="F3" t="s"><v>1</v></c><c r="G3"/></row>)"
         R"(<row r="4"><c r="B4" t="s"><v>2</v></c><c r="C4"><v>3.0</v></c><c r="D4"><v>3.5</v></c><c r="E4"><v>1e16</v></c>)"
         R"(<c r="F4" s="1"><v>)" + date_serial + R"(</v></c></row>)"
         R"(<row r="5"><c r="B5" t="inlineStr"><is><t xml:space="preserve">  kept  </t></is></c><c r="C5" t="e"><f>1/0</f><v>#DIV/0!</v></c>)"
         R"(<c r="D5" t="b"><v>1</v></c><c r="E5" s="2"><v>45000.25</v></c><c r="F5" t="s"><v>3</v></c></row>)"
         R"(<row r="6"><c r="B6" t="str"><f>A1</f><v>formula text</v></c><c r="C6" t="d"><v>2024-03-05T10:00:00</v></c><c r="D6" s="3"><v>-7</v></c></row>)"
         R"(</sheetData></worksheet>)";
}

// With no cells there is no used range, so sheet_table returns a table without columns or rows,
// and the sheet still counts as a table.
const std::string kEmptySheet =
    R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)";

// The chart sheet that the relationships name gets no member in the archive. The serial lands in
// F4, whose style makes it a date, and date1904 decides from which day it counts.
fs::path write_xlsx(const std::string& name, bool date1904, const std::string& date_serial) {
  const fs::path path = temp_path(name);
  write_zip(path, {{"_rels/.rels", kRels},
                   {"xl/workbook.xml", workbook_xml(date1904)},
                   {"xl/_rels/workbook.xml.rels", workbook_rels()},
                   {"xl/styles.xml", kStyles},
                   {"xl/sharedStrings.xml", kShared},
                   {"xl/worksheets/sheet1.xml", data_sheet(date_serial)},
                   {"xl/worksheets/sheet3.xml", kEmptySheet}});
  return path;
}

TEST(Xlsx, ColumnsTypesAndRowNumbers) {
  // Serial 25569.5 is noon on 1970-01-01, which makes the expected seconds easy to check.
  auto doc = XlsxAdapter::open(write_xlsx("book.xlsx", false, "25569.5").string());
  ASSERT_TRUE(doc) << doc.error().display();
  // the chart sheet cannot be read and is left out; the empty sheet stays
  EXPECT_EQ(table_names(*doc), (std::vector<std::string>{"Data", "Empty"}));
  TableView data = table(*doc, 0);
  EXPECT_EQ(data.columns, (std::vector<std::string>{"Name", "", "Name", "2024", " Pad "}));
  ASSERT_EQ(data.rows.size(), 3u);
  const NodeId r1 = data.rows[0], r2 = data.rows[1], r3 = data.rows[2];
  EXPECT_TRUE(doc->name(r1).is("2"));  // the first data row is row 2 wherever the range starts
  // The row numbers follow from the position in the range: r3 is at index 2, and 2 + 2 = 4,
  // although the row is number 6 on the sheet.
  EXPECT_EQ(doc->metadata(r3, "rowid")->int_value(), 4);
  EXPECT_EQ(doc->property(r1, "Name")->text(), "rich");
  // Column 1 has an empty name and column 2 repeats the name of column 0, so both are read by
  // position. The 3.0 in C4 is whole and arrives as an integer, the 3.5 beside it as a float.
  EXPECT_EQ(cell_at(*doc, r1, 1)->int_value(), 3);
  EXPECT_EQ(cell_at(*doc, r1, 2)->float_value(), 3.5);
  // The value 1e16 is whole too, but it is above the 9e15 limit of cell_value and stays a float.
  EXPECT_TRUE(doc->property(r1, "2024")->is_float());
  Temporal noon = doc->property(r1, " Pad ")->instant();
  // Half a day after serial 25569 is 0.5 * 86400 = 43200 seconds. A serial knows no time zone, so
  // the instant carries no offset.
  EXPECT_EQ(noon.seconds, 43200);
  EXPECT_EQ(noon.nanos, 0u);
  EXPECT_EQ(noon.has_offset, 0);
  EXPECT_EQ(doc->property(r2, "Name")->text(), "  kept  ");
  EXPECT_EQ(cell_at(*doc, r2, 1)->text(), "#DIV/0!");
  EXPECT_TRUE(cell_at(*doc, r2, 2)->bool_value());
  EXPECT_TRUE(doc->property(r2, "2024")->is_instant());  // a custom date format
  // Both steps of decoding show here: _x000D_ has become a carriage return and the entity an
  // ampersand.
  EXPECT_EQ(doc->property(r2, " Pad ")->text(), "a\rb & c");
  EXPECT_EQ(doc->property(r3, "Name")->text(), "formula text");
  // An ISO date cell is passed on as the text in the file; only serial numbers become instants.
  EXPECT_EQ(cell_at(*doc, r3, 1)->text(), "2024-03-05T10:00:00");
  EXPECT_EQ(cell_at(*doc, r3, 2)->int_value(), -7);  // a plain number format
  EXPECT_EQ(doc->property(r3, "2024")->text(), "");     // an empty cell is the empty text
  EXPECT_EQ(doc->children(r3).size(), 5u);              // and a field of its column
  // An unknown column gives no value at all, unlike a blank cell, which gives the empty text.
  EXPECT_FALSE(doc->property(r3, "nope"));
  // the adapter's own defaults
  EXPECT_TRUE(doc->properties(r1).empty());
  EXPECT_TRUE(doc->traits(r1).empty());
  // a cell holds its value, as the row's field does; a row holds none
  EXPECT_EQ(doc->default_value(doc->children(r1)[0])->text(), "rich");
  EXPECT_EQ(doc->default_value(doc->children(r2)[1])->text(), "#DIV/0!");
  EXPECT_FALSE(doc->default_value(r1));
  // A row's name is its row number, so looking up "3" below the table finds r2, and the same
  // number ends its path.
  EXPECT_EQ(doc->children_named(RelationalModel::table_node(0), "3"), (std::vector<NodeId>{r2}));
  EXPECT_EQ(doc->node_path(r2), "/Data/3");
  EXPECT_TRUE(doc->contains_node(r2));
  // The document has two tables, so the node of a table with index 5 lies outside it.
  EXPECT_FALSE(doc->contains_node(RelationalModel::table_node(5)));

  TableView empty = table(*doc, 1);
  EXPECT_TRUE(empty.columns.empty());
  EXPECT_TRUE(empty.rows.empty());
}

TEST(Xlsx, Date1904) {
  // 24107.5 in the 1904 system is 1970-01-01 12:00
  auto doc = XlsxAdapter::open(write_xlsx("book1904.xlsx", true, "24107.5").string());
  ASSERT_TRUE(doc) << doc.error().display();
  // The serial has to reach instant_from_serial already moved to the 1900 system, because that
  // function knows no other: 24107.5 + 1462 = 25569.5, which gives the same 43200 seconds.
  const NodeId r1 = table(*doc, 0).rows[0];
  EXPECT_EQ(doc->property(r1, " Pad ")->instant().seconds, 43200);
}

// The box a workbook is opened into walks its sheets as a tree.
TEST(Xlsx, TheBoxedWorkbookIsATree) {
  auto doc = XlsxAdapter::open(write_xlsx("boxed.xlsx", false, "1").string());
  ASSERT_TRUE(doc) << doc.error().display();
  // The adapter is moved into the box, so doc must not be used for its content afterwards. The
  // question goes to the box and not to the adapter, to show that the answer gets through.
  EXPECT_TRUE(SharedAdapter<XlsxAdapter>::make(std::move(*doc)).box().forms_tree());
}

TEST(Xlsx, OpeningFailures) {
  const fs::path garbage = temp_path("garbage.bin");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before open reads it.
  std::ofstream(garbage) << "this is no workbook at all";
  auto unknown = XlsxAdapter::open(garbage.string());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "xlsx: Cannot detect file format");
  EXPECT_EQ(unknown.error().variant(), XlsxError::Workbook);

  auto missing = XlsxAdapter::open(temp_path("missing.xlsx").string());
  ASSERT_FALSE(missing);
  // Only the prefix is checked, so the wording of the error for a missing file stays free to
  // change.
  EXPECT_TRUE(missing.error().display().starts_with("xlsx: ")) << missing.error().display();

  // The content starts with the letters PK but holds no archive, so a file with a fitting
  // extension must still fail with an error.
  auto not_zip = XlsxAdapter::open([&] {
    const fs::path p = temp_path("broken.xlsx");
    std::ofstream(p) << "PK but not really";
    return p.string();
  }());
  EXPECT_FALSE(not_zip);

  // an extension in capitals is tried as every kind in turn
  const fs::path upper = temp_path("UPPER.XLSX");
  // This is the workbook of the other tests under another name, so finding the same two tables
  // proves that it was read in full.
  fs::copy_file(write_xlsx("tmp.xlsx", false, "1"), upper, fs::copy_options::overwrite_existing);
  auto tried = XlsxAdapter::open(upper.string());
  ASSERT_TRUE(tried) << tried.error().display();
  EXPECT_EQ(table_names(*tried), (std::vector<std::string>{"Data", "Empty"}));
}

TEST(Workbooks, RangesTooLargeToHoldAreRefused) {
  // Two cells at opposite corners of the largest sheet span 17 billion cells.
  const fs::path far = temp_path("far.xlsx");
  // Only the parts needed to reach the sheet are present, with no styles and no shared strings.
  // The cells A1 and XFD1048576 make a range of 1048576 * 16384 = 17179869184 cells out of two
  // stored ones.
  write_zip(far, {{"_rels/.rels", kRels},
                  {"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="Far" r:id="rId1"/></sheets></workbook>)"},
                  {"xl/_rels/workbook.xml.rels",
                   R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
                  {"xl/worksheets/sheet1.xml",
                   R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
                   R"(<row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>)"}});
  // The two cells themselves read without trouble; it is sheet_table that refuses the range,
  // before it allocates any rows.
  auto doc = XlsxAdapter::open(far.string());
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(),
            "xlsx: sheet Far: its used range of 1048576 rows and 16384 columns spans more than 100000000 cells");

  // A row with content repeated down the whole sheet and across every column.
  const fs::path wide = temp_path("wide.ods");
  // One stored cell stands for over 17 billion with content. The expected message differs from
  // that of sheet_table, because this refusal comes from read_workbook, before any table is built.
  write_zip(wide, {{"content.xml",
                    R"(<office:document-content xmlns:office="o" xmlns:table="t"><office:body><office:spreadsheet>)"
                    R"(<table:table table:name="Wide"><table:table-row table:number-rows-repeated="1048576">)"
                    R"(<table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/>)"
                    R"(</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)"}});
  auto ods = XlsxAdapter::open(wide.string());
  ASSERT_FALSE(ods);
  // An OpenDocument spreadsheet's refusal is led by its own name.
  EXPECT_EQ(ods.error().display(), "ods: sheet Wide: its repeated rows and cells make more than 100000000 cells");
}

TEST(Ods, RepeatsTypesAndNames) {
  // The first table wraps a small range in large blank repeats: 16384 columns, two blank rows
  // above and 1048570 below. Counted as content they would pass the limit of 100000000 cells, so
  // the test opens only if blank repeats cost nothing. The content starts in the third row and the
  // second column, with the header there and three data rows below it, two of them from one
  // repeated row.
  const std::string content =
      R"(<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="First"><table:table-column table:number-columns-repeated="16384"/>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
      R"(<table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>id</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b</text:p><text:p>line</text:p>)"
      R"(<office:annotation><text:p>note</text:p></office:annotation></table:table-cell>)"
      R"(<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>)"
      R"(<table:table-cell table:number-columns-repeated="16000"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell/><table:table-cell office:value-type="float" office:value="1.5"/>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2024-03-05"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/>)"
      R"(<table:table-cell office:value-type="time" office:time-value="PT01H00M00S"/></table:table-row>)"
      R"(<table:table-row><table:table-cell/><table:table-cell office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
      R"(</table:table><table:table table:name="Blank"/></office:spreadsheet></office:body></office:document-content>)";
  const fs::path path = temp_path("sheet.ods");
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  auto doc = XlsxAdapter::open(path.string());
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(table_names(*doc), (std::vector<std::string>{"First", "Blank"}));
  TableView t = table(*doc, 0);
  // The text:s element with a count of 2 gives two spaces, two paragraphs are joined by a line
  // break, and the note inside the annotation stays out. The repeated 7 names two columns alike.
  EXPECT_EQ(t.columns, (std::vector<std::string>{"id", "a  b\nline", "7", "7"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(doc->property(t.rows[0], "id")->float_value(), 1.5);
  EXPECT_EQ(doc->property(t.rows[1], "id")->float_value(), 1.5);  // a repeated row with content
  // Dates and durations come in ISO form and stay text, as the ISO kinds do in cell_value.
  EXPECT_EQ(doc->property(t.rows[0], "a  b\nline")->text(), "2024-03-05");
  // Of two columns named 7, the lookup by name gives the first one, the boolean; the duration in
  // the second needs cell_at.
  EXPECT_TRUE(doc->property(t.rows[0], "7")->bool_value());
  EXPECT_EQ(cell_at(*doc, t.rows[0], 3)->text(), "PT01H00M00S");
  // The cell also declares a float value of 0, but its calcext type marks it as an error, and the
  // shown text wins.
  EXPECT_EQ(doc->property(t.rows[2], "id")->text(), "#DIV/0!");
  EXPECT_EQ(doc->property(t.rows[2], "7")->text(), "");
  EXPECT_EQ(doc->default_value(doc->children(t.rows[0])[0])->float_value(), 1.5);  // a cell holds its value
  EXPECT_TRUE(table(*doc, 1).columns.empty());
}

// A BIFF12 record: type and size as 7-bit groups, then the data.
std::string brt(std::uint32_t type, const std::string& data) {
  // Each byte holds seven bits, the lowest first, and its top bit says that more follow: type 153
  // becomes the bytes 0x99 0x01, and 617 becomes 0xE9 0x04. Testing at the end of the loop still
  // writes one byte for zero, which row records (type 0) and empty data (record 618) need.
  std::string out;
  do {
    std::uint8_t b = type & 0x7F;
    type >>= 7;
    if (type) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (type);
  std::uint32_t size = static_cast<std::uint32_t>(data.size());
  do {
    std::uint8_t b = size & 0x7F;
    size >>= 7;
    if (size) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (size);
  return out + data;
}
// The lowest byte comes first, so 14 becomes 0E 00 00 00. Shifting makes the result the same
// whatever the byte order of the machine.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string le16(std::uint16_t v) { return le32(v).substr(0, 2); }
// The length in front counts UTF-16 units, not bytes: u"rId1" gives a count of 4 and eight bytes
// of text, twelve in all.
std::string wide(const std::u16string& s) {
  std::string out = le32(static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) out += le16(static_cast<std::uint16_t>(c));
  return out;
}
// Copying the bits with memcpy is the defined way to see a double as an integer. For 2.25 the bits
// are 0x4002000000000000, so the low half gives four zero bytes and the high half 00 00 02 40.
std::string f64le(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
}
// The start shared by the cell records below: the column, counted from 0, and then the style
// index. The value follows in a form that depends on the record type.
std::string cell(std::uint32_t col, std::uint32_t style) { return le32(col) + le32(style); }

TEST(Xlsb, Records) {
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" + base + R"(worksheet" Target="worksheets/sheet1.bin"/>)"
      R"(<Relationship Id="rId2" Type=")" + base + R"(sharedStrings" Target="sharedStrings.bin"/>)"
      R"(<Relationship Id="rId3" Type=")" + base + R"(styles" Target="styles.bin"/></Relationships>)";
  const std::string workbook = brt(153, le32(1) + std::string(8, '\0')) +  // the 1904 date system
                               brt(156, le32(0) + le32(1) + wide(u"rId1") + wide(u"S\u00e9") );
  const std::string shared = brt(19, std::string(1, '\0') + wide(u"head")) + brt(19, std::string(1, '\0') + wide(u"txt"));
  // The two 47 records between 617 and 618 are the cell formats, indexed from 0. The second one
  // carries the number format 14, so a cell with style 1 is a date and one with style 0 a plain
  // number.
  const std::string styles = brt(617, le32(2)) + brt(47, le16(0) + le16(0) + std::string(12, '\0')) +
                             brt(47, le16(0) + le16(14) + std::string(12, '\0')) + brt(618, "");
  // Type 0 opens a row, and the cell records after it belong to that row until the next one. The
  // other types carry an index into the shared strings (7), inline text (6), a packed number (2),
  // a double (5), a boolean (4) and an error code (3). In the packed number the low two bits are
  // flags: (12 << 2) | 2 is 50, and 50 >> 2 gives 12 back.
  const std::string sheet = brt(0, le32(0) + std::string(8, '\0')) +
                            brt(7, cell(0, 0) + le32(0)) + brt(6, cell(1, 0) + wide(u"b")) +
                            brt(0, le32(1) + std::string(8, '\0')) +
                            brt(2, cell(0, 0) + le32((12u << 2) | 2)) +  // RK integer 12
                            brt(5, cell(1, 1) + f64le(24107.5)) +         // a date in the 1904 system
                            brt(0, le32(2) + std::string(8, '\0')) +
                            brt(7, cell(0, 0) + le32(1)) + brt(4, cell(1, 0) + "\x01") +
                            brt(0, le32(3) + std::string(8, '\0')) + brt(3, cell(0, 0) + "\x2A") +
                            brt(5, cell(1, 0) + f64le(2.25));
  const fs::path path = temp_path("book.xlsb");
  write_zip(path, {{"xl/workbook.bin", workbook}, {"xl/_rels/workbook.bin.rels", rels},
                   {"xl/sharedStrings.bin", shared}, {"xl/styles.bin", styles}, {"xl/worksheets/sheet1.bin", sheet}});
  auto doc = XlsxAdapter::open(path.string());
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(table_names(*doc), (std::vector<std::string>{"S\xC3\xA9"}));
  TableView t = table(*doc, 0);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"head", "b"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(doc->property(t.rows[0], "head")->int_value(), 12);
  // As in the XML workbook, 24107.5 is moved by 1462 days to 25569.5, so the flag in the workbook
  // part has reached the cell.
  EXPECT_EQ(doc->property(t.rows[0], "b")->instant().seconds, 43200);
  EXPECT_EQ(doc->property(t.rows[1], "head")->text(), "txt");
  EXPECT_TRUE(doc->property(t.rows[1], "b")->bool_value());
  EXPECT_EQ(doc->property(t.rows[2], "head")->text(), "#N/A");
  // The same record type as the date above, but with style 0, so it stays a number.
  EXPECT_EQ(doc->property(t.rows[2], "b")->float_value(), 2.25);
  EXPECT_EQ(doc->default_value(doc->children(t.rows[0])[0])->int_value(), 12);  // a cell holds its value
}

// The same cells written by two other programs' writers (make_fixtures.py).
class GeneratedWorkbook : public ::testing::TestWithParam<const char*> {};

TEST_P(GeneratedWorkbook, CellsAndColumns) {
  // Without VESKO_TEST_DATA the test fails and does not skip, so a run cannot pass with these
  // formats left untried.
  const char* data = std::getenv("VESKO_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const fs::path path = fs::path(data) / "workbooks" / GetParam();
  auto doc = XlsxAdapter::open(path.string());
  ASSERT_TRUE(doc) << doc.error().display();
  // One list of expectations serves both files, so the xls and the xlsx reader must agree on
  // sheets, names, types and values.
  EXPECT_EQ(table_names(*doc), (std::vector<std::string>{"People", "Blank", "Many"}));
  TableView t = table(*doc, 0);
  EXPECT_EQ(t.columns, (std::vector<std::string>{"Name", "", "Name", "2024", "When"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(doc->property(t.rows[0], "Name")->text(), "Zo\xC3\xAB");
  EXPECT_EQ(cell_at(*doc, t.rows[0], 1)->int_value(), 3);
  EXPECT_EQ(cell_at(*doc, t.rows[0], 2)->float_value(), 3.5);
  EXPECT_TRUE(doc->property(t.rows[0], "2024")->bool_value());
  EXPECT_EQ(doc->property(t.rows[0], "When")->instant().seconds, 43200);
  EXPECT_EQ(doc->default_value(doc->children(t.rows[0])[0])->text(), "Zo\xC3\xAB");  // a cell holds its value
  EXPECT_EQ(doc->property(t.rows[1], "Name")->text(), "  spaced  ");
  EXPECT_EQ(cell_at(*doc, t.rows[1], 1)->text(), "#DIV/0!");
  EXPECT_EQ(cell_at(*doc, t.rows[1], 2)->int_value(), 123456);
  EXPECT_EQ(doc->property(t.rows[1], "When")->text(), "");
  EXPECT_EQ(doc->property(t.rows[2], "Name")->text(), "long text");
  // The seconds stand for 2024-03-05 10:30. That is serial 45356.4375, and (45356.4375 - 25569) *
  // 86400 = 1709634600 exactly.
  EXPECT_EQ(doc->property(t.rows[2], "When")->instant().seconds, 1709634600);
  EXPECT_TRUE(table(*doc, 1).rows.empty());
  TableView many = table(*doc, 2);
  // The word ends in the index of its row, so a lost or doubled row would show in the later
  // samples. The samples mix two-byte and three-byte UTF-8 letters with plain ones.
  ASSERT_EQ(many.rows.size(), 3000u);
  EXPECT_EQ(doc->property(many.rows[0], "word")->text(), "\xE8\xAA\x9E-0");
  EXPECT_EQ(doc->property(many.rows[1234], "word")->text(), "w\xC3\xB6rd-1234");
  EXPECT_EQ(doc->property(many.rows[2999], "word")->text(), "w\xC3\xB6rd-2999");
  EXPECT_EQ(doc->property(many.rows[2996], "word")->text(), "\xE8\xAA\x9E-2996");
}

TEST(Xls, DamagedFilesFailOrReadLess) {
  const char* data = std::getenv("VESKO_TEST_DATA");
  ASSERT_NE(data, nullptr);
  std::ifstream in(fs::path(data) / "workbooks" / "book.xls", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The lower bound keeps the cuts below meaningful: half the size and the size less 100 then both
  // lie above 512.
  ASSERT_GT(bytes.size(), 2048u);
  const fs::path path = temp_path("cut.xls");
  for (std::size_t n : {std::size_t{0}, std::size_t{8}, std::size_t{511}, std::size_t{512}, std::size_t{1500},
                        bytes.size() / 2, bytes.size() - 100}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, n);
    auto doc = XlsxAdapter::open(path.string());
    // Below 512 bytes the file must be refused with this exact message. From 512 on, a cut file
    // may fail or open, but it must not show more than the three sheets of the whole one.
    if (n < 512) {
      ASSERT_FALSE(doc) << n;
      EXPECT_EQ(doc.error().display(), "xlsx: not a compound file") << n;
    } else if (doc) {
      EXPECT_LE(doc->children(0).size(), 3u) << n;
    }
  }
  // bytes flipped through the file: an error or a workbook, never a fault
  std::string flipped = bytes;
  // The changes start at byte 600, so the first 512 bytes stay whole and the reader gets past the
  // opening check into damaged content. XOR with a value other than zero alters each byte it
  // touches, one in every 97.
  for (std::size_t i = 600; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << flipped;
  auto doc = XlsxAdapter::open(path.string());
  if (doc) {
    EXPECT_LE(doc->children(0).size(), 3u);
  }
}

// A parameterized test runs only for the values given here, once for each file name.
INSTANTIATE_TEST_SUITE_P(Writers, GeneratedWorkbook, ::testing::Values("book.xls", "book.xlsx"));

TEST(SerialDates, InstantFromSerial) {
  EXPECT_EQ(instant_from_serial(25569.5).seconds, 43200);
  // Serial 0 lies 25569 days before 1970: -25569 * 86400 = -2209161600.
  EXPECT_EQ(instant_from_serial(0).seconds, -2209161600);
  Temporal nan = instant_from_serial(std::nan(""));
  // Converting NaN or a value out of range to an integer is undefined in C++, so both have fixed
  // results: NaN gives 0, and a huge serial stops at INT64_MAX.
  EXPECT_EQ(nan.seconds, 0);
  EXPECT_EQ(instant_from_serial(1e300).seconds, INT64_MAX);
  // nanoseconds stay below a whole second
  for (double d : {25569.1, 45000.25, 45000.9999999, 1.0 / 3.0}) EXPECT_LT(instant_from_serial(d).nanos, 1'000'000'000u);
}

TEST(DateFormats, Codes) {
  struct Case { const char* code; bool date; };
  // A letter such as d or h makes a date only where it acts as a code. In quotes (" days"), after
  // a backslash (\d0) or in a colour name ([Red]) it does not count, while the elapsed hours in
  // [h] do. The locale tag in front of d-mmm-yy must not hide the date codes after it.
  const Case cases[] = {{"yyyy-mm-dd", true}, {"[h]:mm:ss", true}, {"hh:mm AM/PM", true}, {"0.00", false},
                        {"#,##0\" days\"", false}, {"[Red]0.00", false}, {"General", false}, {"0.00E+00", false},
                        {"\\d0", false}, {"[$-409]d-mmm-yy", true}, {"0;[Red]-0", false}};
  for (const auto& c : cases) EXPECT_EQ(is_date_format(c.code), c.date) << c.code;
  // Built-in formats are known by number alone. The style tables of the xlsx and xlsb tests rely
  // on 14 being a date.
  EXPECT_TRUE(is_builtin_date_format(14));
  EXPECT_FALSE(is_builtin_date_format(2));
}

}  // namespace
}  // namespace vesko::xlsx
