/*
 * Checks how table nodes in a document tree become grids of values, cell lists or records, and
 * which nodes are refused. The grid cases build a small tree, with html_table or by hand, read it
 * with tabula::read_table and compare the one string that shape renders, so a single comparison
 * covers header, column order, padding and cell types. A node id means something only together
 * with the document that gave it, so html_table returns the two as a pair.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exec/tabula/tabula.hpp"
#include "support/tree_adapter.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

struct C {
  std::string tag;  // "th", "td", or a trait form "cell"
  std::string body;
  // Values are strings even for numbers: a cell two columns wide is written {"colspan", "2"}, and
  // html_table sets each pair as a property on the cell's node.
  std::vector<std::pair<std::string, std::string>> props = {};
};
// A case that lists only cells puts its row in a tbody. Fields are filled by position, so a case
// that needs props has to name the group as well.
struct Row {
  std::vector<C> cells;
  std::string group = "tbody";  // "thead", "tbody" or "" (the row right under the table)
  std::vector<std::pair<std::string, std::string>> props = {};
};

// An HTML-shaped table under the root: the table node carries "tabula".
std::pair<test::TreeAdapter, NodeId> html_table(const std::vector<Row>& rows) {
  test::TreeAdapter doc;
  const NodeId table = doc.add(doc.root(), "table");
  doc.add_trait(table, "tabula");
  // The group node opened last. Neighbouring rows of the same group share it: thead, tbody, tbody
  // makes two group nodes, while tbody, thead, tbody makes three.
  std::optional<NodeId> group;
  std::string group_name;
  for (const Row& row : rows) {
    NodeId parent = table;
    // A row with an empty group goes right under the table and leaves the last group open. A later
    // row of that same group still joins it, and so stands before the direct row in the tree.
    if (!row.group.empty()) {
      if (!group || group_name != row.group) {
        group = doc.add(table, row.group);
        group_name = row.group;
      }
      parent = *group;
    }
    const NodeId tr = doc.add(parent, "tr");
    for (const auto& [k, v] : row.props) doc.set_property(tr, k, T(v));
    for (const C& c : row.cells) {
      const NodeId cell = doc.add(tr, c.tag);
      doc.set_value(cell, T(c.body));
      for (const auto& [k, v] : c.props) doc.set_property(cell, k, T(v));
    }
  }
  return {std::move(doc), table};
}

// A text cell quoted with apostrophes, any other as its JSON text.
std::string cell(const Value& v) { return v.is_text() ? "'" + std::string(v.text()) + "'" : value::to_json(v); }

// Writes one line per row, after a header line if the table has a header. Texts are quoted through
// cell, so the number 42 prints as 42 and the text as '42', and a case can tell whether a cell was
// read as a number. Header names stand in brackets, which makes stray blanks and repeated names
// visible.
std::string shape(const Table& t) {
  std::string out;
  if (t.header) {
    out += "header:";
    for (const std::string& h : *t.header) out += " [" + h + "]";
    out += "\n";
  }
  for (const auto& row : t.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + cell(row[i]);
    out += "\n";
  }
  return out;
}

struct TabulaCase {
  const char* what;
  std::vector<Row> rows;
  const char* expected;
};

TEST(TableReading, GridsByRule) {
  // The span cases are easiest to follow by column. With A spanning two rows in column 0, the next
  // row's only cell C moves on to column 1. With B spanning two rows in column 1, a following row
  // without cells never gets that far and prints as blanks; the span is not used up, so the row
  // after it puts C in column 0 and B in column 1. Only rows before the body can name columns: a
  // later row of th cells stays data.
  const std::vector<TabulaCase> table = {
      {"no rows", {}, ""},
      {"a header group names the columns",
       {{{{"th", "a"}, {"th", "b"}}, "thead"}, {{{"td", "1"}, {"td", "2"}}}},
       "header: [a] [b]\n1 | 2\n"},
      {"a leading row of th cells is a header without thead",
       {{{{"th", "a"}, {"th", "b"}}}, {{{"td", "1"}, {"td", "2"}}}, {{{"th", "x"}, {"th", "y"}}}},
       "header: [a] [b]\n1 | 2\n'x' | 'y'\n"},
      {"two header rows: the second names the columns",
       {{{{"th", "top"}}, "thead"}, {{{"th", "a"}, {"th", "b"}}, "thead"}, {{{"td", "1"}, {"td", "2"}}}},
       "header: [a] [b]\n1 | 2\n"},
      {"header names are the header cells' texts as written; equal names stay",
       {{{{"th", "007"}, {"th", "n"}, {"th", "n"}}}, {{{"td", "1"}}}},
       "header: [007] [n] [n]\n1 | '' | ''\n"},
      {"number-like header names keep their spelling",
       {{{{"th", " 1e3 "}, {"th", "-0"}, {"th", "1.50"}, {"th", "+1"}}}, {{{"td", "1"}}}},
       "header: [1e3] [-0] [1.50] [+1]\n1 | '' | '' | ''\n"},
      {"a mixed first row is a body row unless the row reads role label",
       {{{{"th", "a"}, {"td", "b"}}}, {{{"td", "1"}, {"td", "2"}}}},
       "'a' | 'b'\n1 | 2\n"},
      {"a row with role label is a header row",
       {{{{"th", "a"}, {"td", "b"}}, "tbody", {{"role", "label"}}}, {{{"td", "1"}, {"td", "2"}}}},
       "header: [a] [b]\n1 | 2\n"},
      {"cells reading role label make a header row",
       {{{{"td", "a", {{"role", "label"}}}, {"td", "b", {{"role", "label"}}}}}, {{{"td", "1"}}}},
       "header: [a] [b]\n1 | ''\n"},
      {"a first row without cells is no header row", {{{}}, {{{"td", "1"}}}}, "''\n1\n"},
      {"cell texts: blank (the empty text), integer, grouped float, text",
       {{{{"td", "  "}, {"td", "42"}, {"td", "1,234.5"}, {"td", "n/a"}}}},
       "'' | 42 | 1234.5 | 'n/a'\n"},
      {"a row span carries down", {{{{"td", "A", {{"rowspan", "2"}}}, {"td", "B"}}}, {{{"td", "C"}}}},
       "'A' | 'B'\n'A' | 'C'\n"},
      {"a column span repeats across", {{{{"td", "X", {{"colspan", "2"}}}}}, {{{"td", "Y"}, {"td", "Z"}}}},
       "'X' | 'X'\n'Y' | 'Z'\n"},
      {"a pending span waits for a row that reaches it",
       {{{{"td", "A"}, {"td", "B", {{"rowspan", "2"}}}}}, {{}}, {{{"td", "C"}}}},
       "'A' | 'B'\n'' | ''\n'C' | 'B'\n"},
      {"short rows padded with empty cells", {{{{"td", "1"}, {"td", "2"}, {"td", "3"}}}, {{{"td", "4"}}}},
       "1 | 2 | 3\n4 | '' | ''\n"},
      {"cols stands in for colspan", {{{{"td", "x", {{"cols", "2"}}}}}}, "'x' | 'x'\n"},
  };
  for (const TabulaCase& c : table) {
    SCOPED_TRACE(c.what);
    const auto [doc, node] = html_table(c.rows);
    auto read = tabula::read_table(doc, node);
    // A failed read leaves no table to render, so this ends the whole test, later cases included.
    // A wrong shape below only marks its case and the loop goes on.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(shape(*read), c.expected);
  }
}

TEST(TableReading, SpanTexts) {
  // Anything that does not read as a whole number of at least 1 counts as a span of 1, "2.0"
  // included. 18446744073709551616 is 2 to the 64th, one more than 64 unsigned bits hold, and
  // falls back to 1 as well; a large number that can be read is cut to the limit instead.
  for (const char* one : {"", "0", "-1", "2.0", "x", "18446744073709551616", "99999999999999999999"})
    EXPECT_EQ(tabula::span_count_text(one, 1000), 1u) << one;
  EXPECT_EQ(tabula::span_count_text("+3", 1000), 3u);
  EXPECT_EQ(tabula::span_count_text(" 3 ", 1000), 3u);
  // Held to the limits HTML readers keep.
  EXPECT_EQ(tabula::span_count_text("1000000000", tabula::kMaxColumnSpan), 1000u);
  EXPECT_EQ(tabula::span_count_text("1000000000", tabula::kMaxRowSpan), 65534u);
}

TEST(TableReading, HugeSpansAreClamped) {
  const auto [doc, node] = html_table({{{{"td", "x", {{"colspan", "1000000000"}, {"rowspan", "1000000000"}}}}},
                                       {{{"td", "y"}}}});
  auto read = tabula::read_table(doc, node);
  ASSERT_TRUE(read);
  // A row span fills only rows that exist: even cut to its limit it asks for 65534 rows, yet the
  // grid keeps the two that were written.
  ASSERT_EQ(read->rows.size(), 2u);
  // 1000 columns of x, carried down, then y beside them; the first row padded.
  ASSERT_EQ(read->rows[0].size(), 1001u);
  EXPECT_EQ(cell(read->rows[0][1000]), "''");
  EXPECT_EQ(cell(read->rows[1][999]), "'x'");
  EXPECT_EQ(cell(read->rows[1][1000]), "'y'");
}

TEST(TableReading, LemmasMakeAFrame) {
  // Lemmas take over the naming of columns here, so the thead row becomes an ordinary first row.
  // The third column exists because of Cy in the last row, and the colspan of 3 on 36 adds no
  // columns.
  const auto [doc, node] = html_table({
      {{{"th", "head"}}, "thead"},
      {{{"td", "Name: Ada", {{"lemma", "Name"}}}, {"td", "36", {{"lemma", "Age"}, {"colspan", "3"}}}}},
      {{{"td", "Name:Bob", {{"lemma", "Name"}}}, {"td", "x"}, {"td", "Cy", {{"lemma", "Name"}}}}},
  });
  auto read = tabula::read_table(doc, node);
  ASSERT_TRUE(read);
  // Each lemma stands at one place: the columns stay in place, a repeated
  // lemma and a cell without one keep their cells. A cell's text is its own,
  // even where it begins with its lemma.
  EXPECT_EQ(shape(*read),
            "header: [Name] [Age] [Name]\n'head' | '' | ''\n'Name: Ada' | 36 | ''\n'Name:Bob' | 'x' | 'Cy'\n");

  // Lemmas that change places make the frame of lemmas; a lemma a row
  // repeats, and a cell without one, are columns of their own there too.
  const auto [moved, at] = html_table({
      {{{"td", "1", {{"lemma", "a"}}}, {"td", "2", {{"lemma", "b"}}}}},
      {{{"td", "3", {{"lemma", "b"}}}, {"td", "4", {{"lemma", "a"}}}}},
  });
  auto framed = tabula::read_table(moved, at);
  ASSERT_TRUE(framed);
  // The second row is written b, a but is placed by lemma: 4 goes under a and 3 under b.
  EXPECT_EQ(shape(*framed), "header: [a] [b]\n1 | 2\n4 | 3\n");
  const auto [repeated, where] = html_table({
      {{{"td", "1", {{"lemma", "a"}}}, {"td", "2", {{"lemma", "b"}}}, {"td", "x"}}},
      {{{"td", "3", {{"lemma", "b"}}}, {"td", "4", {{"lemma", "a"}}}, {"td", "5", {{"lemma", "a"}}}}},
  });
  auto kept = tabula::read_table(repeated, where);
  ASSERT_TRUE(kept);
  // The cell x has no lemma and gets an unnamed column. In the second row 4 already fills a, so 5
  // opens a second column a, which the first row leaves blank.
  EXPECT_EQ(shape(*kept), "header: [a] [b] [] [a]\n1 | 2 | 'x' | ''\n4 | 3 | '' | 5\n");
}

TEST(TableReading, EachEntryItsCellsWithItsFlag) {
  // Cells below a row are read through other nodes, not through a nested
  // row; every entry gives one cell list, an empty row an empty one, in order.
  test::TreeAdapter doc;
  const NodeId first = doc.add(doc.root(), "tr");
  doc.set_value(doc.add(first, "td"), T("a"));
  // A row inside a row: its cell must not turn up among the cells of the outer one.
  const NodeId inner = doc.add(first, "tr");
  doc.set_value(doc.add(inner, "td"), T("hidden"));
  // A node that is neither row nor cell is looked through, so b counts as the second cell of the
  // first row.
  const NodeId wrapper = doc.add(first, "div");
  doc.set_value(doc.add(wrapper, "th"), T("b"));
  const NodeId empty = doc.add(doc.root(), "tr");
  const NodeId second = doc.add(doc.root(), "tr");
  doc.set_value(doc.add(second, "td"), T("3"));
  std::vector<tabula::RowCells> out(1);  // appended after what is there
  tabula::read_each_table(doc, {{first, true}, {empty, false}, {second, false}}, out);
  // One element was there before and three entries were read, so the results start at index 1.
  ASSERT_EQ(out.size(), 4u);
  ASSERT_EQ(out[1].cells.size(), 2u);
  EXPECT_TRUE(out[1].header);
  EXPECT_EQ(cell(out[1].cells[0].value), "'a'");
  EXPECT_EQ(cell(out[1].cells[1].value), "'b'");
  EXPECT_TRUE(out[1].cells[1].header);
  EXPECT_TRUE(out[2].cells.empty());
  EXPECT_FALSE(out[2].header);
  ASSERT_EQ(out[3].cells.size(), 1u);
  EXPECT_EQ(cell(out[3].cells[0].value), "3");
}

TEST(TableReading, Refusals) {
  test::TreeAdapter doc;
  const NodeId p = doc.add(doc.root(), "p");
  const NodeId nameless = doc.add(doc.root(), std::nullopt);
  // The refusal texts are compared word for word, so rewording a message means changing it here
  // too. Only the front differs: the node's name in quotes, or 'the node' when it has none.
  const std::string rest = " is not a table: '//*<tabula>' finds the tables of a document, '@| #' reads a stream of rows as one";
  EXPECT_EQ(tabula::read_table(doc, p).error(), "'p'" + rest);
  EXPECT_EQ(tabula::read_table(doc, nameless).error(), "'the node'" + rest);

  const NodeId outer = doc.add(doc.root(), "table");
  doc.add_trait(outer, "tabula");
  const NodeId head = doc.add(outer, "thead");
  // The inner table stands in the thead, outside any cell, and that makes the outer table
  // unreadable. Further down the same kind of table sits inside a cell and does no harm.
  doc.add_trait(doc.add(head, "table"), "tabula");
  EXPECT_EQ(tabula::read_table(doc, outer).error(),
            "a nested table is not read with its outer one: address it on its own ('//*<tabula>')");

  // Inside a cell an inner table is not seen: the cell reads its own content.
  const NodeId host = doc.add(doc.root(), "h:table");
  doc.add_trait(host, "tabula");
  // Prefixed names work as tr and td do, and the row needs no group around it.
  const NodeId cell = doc.add(doc.add(host, "h:tr"), "h:td");
  doc.set_value(cell, T("5"));
  doc.add_trait(doc.add(cell, "table"), "tabula");
  auto read = tabula::read_table(doc, host);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(shape(*read), "5\n");
}

TEST(TableReading, TraitVocabularyAndBodyProperty) {
  test::TreeAdapter doc;
  const NodeId table = doc.add(doc.root(), std::nullopt);
  doc.add_trait(table, "tabula");
  for (int r = 0; r < 2; ++r) {
    const NodeId row = doc.add(table, "line");
    doc.add_trait(row, "row");
    const NodeId wrap = doc.add(row, "wrap");  // walked through
    const NodeId cell = doc.add(wrap, "c");
    doc.add_trait(cell, "cell");
    doc.set_property(cell, "body", T(r == 0 ? "k" : "8"));
    // Set beside the body property to show which one wins: the grid must hold the body and never
    // this text.
    doc.set_value(cell, T("ignored"));
    if (r == 0) doc.set_property(cell, "role", T("label"));
  }
  auto read = tabula::read_table(doc, table);
  ASSERT_TRUE(read);
  EXPECT_EQ(shape(*read), "header: [k]\n8\n");
}

TEST(TabulaRecords, RowsOfATabulaNode) {
  test::TreeAdapter doc;
  const NodeId table = doc.add(doc.root(), "t");
  doc.add_trait(table, "tabula");
  // Adds one row whose cells sit below a wrapper node. A cell given std::nullopt gets no lemma
  // property at all, and its body is stored as the value passed in.
  const auto row = [&](bool header, std::vector<std::pair<std::optional<std::string>, Value>> cells) {
    const NodeId r = doc.add(table, "r");
    doc.add_trait(r, "row");
    if (header) doc.add_trait(r, "header-row");
    const NodeId wrap = doc.add(r, "w");
    for (auto& [lemma, body] : cells) {
      const NodeId c = doc.add(wrap, "c");
      doc.add_trait(c, "cell");
      if (lemma) doc.set_property(c, "lemma", T(*lemma));
      doc.set_property(c, "body", body);
    }
  };
  row(true, {{"name", T("skip")}});
  row(false, {{"name", T("Ada")}, {std::nullopt, I(36)}, {"", N()}});
  row(false, {});
  const auto records = tabula::tabula_records(doc, table);
  ASSERT_TRUE(records);
  // Three rows give one record: the header row and the row without cells are left out.
  ASSERT_EQ(records->size(), 1u);
  // A lemma becomes the member's key. A cell without one is keyed by its place counted from 1, so
  // 36, the second cell, stands under "2".
  EXPECT_EQ(value::to_json((*records)[0]), "{\"name\": \"Ada\", \"2\": 36, \"3\": null}");
  EXPECT_FALSE(tabula::tabula_records(doc, doc.root()));
}

TEST(TableReading, LocalNamesAndHeaderNames) {
  EXPECT_EQ(tabula::local_name("h:td"), "td");
  // The cut is made at the last colon, not the first.
  EXPECT_EQ(tabula::local_name("x:y:tr"), "tr");
  EXPECT_EQ(tabula::local_name("a:"), "");
  EXPECT_EQ(tabula::header_names({I(2024), T("title"), N()}), (std::vector<std::string>{"2024", "title", ""}));
}

}  // namespace
}  // namespace vesko
