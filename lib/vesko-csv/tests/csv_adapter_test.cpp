/*
 * Checks how a CSV table answers as a tree of nodes: the root is node 0 and holds the table's
 * metadata, and the rows are nodes 1 to N, with their fields as properties. Most tests read a
 * short text through the `open` helper and compare the document's answers with literals. The tests
 * of steps build a StepRequest and hand it to `estimate` or `count_children`. A request refers to
 * its filters by span, and a filter to its value by pointer, so both are declared first and must
 * outlive the call. The last two tests read the document through a BoxedAdapter. Each test builds
 * its own documents, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "vesko-csv/src/csv_document.hpp"

namespace vesko::csv {
namespace {

// The delimiter goes through std::uint8_t so that a char above 127 keeps its byte value where char
// is signed: '\xA7' arrives as 167, not as a negative number.
CsvAdapter open(std::string_view text, char delimiter = ',', bool decimal_comma = false) {
  auto doc = CsvAdapter::read_records(text, static_cast<std::uint8_t>(delimiter), decimal_comma);
  EXPECT_TRUE(doc) << doc.error().to_string();
  return std::move(*doc);
}

// Copies names and values into owned strings in property order. A vector of pairs rather than a
// map, because a repeated column name must show up twice.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<Property>& props) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : props) out.emplace_back(p.name, std::string(p.value.text()));
  return out;
}

TEST(CsvAdapter, EmptyText) {
  // With no header at all the root still answers: zero rows and a column list that is present but
  // empty.
  CsvAdapter doc = open("");
  EXPECT_TRUE(doc.children(0).empty());
  EXPECT_EQ(doc.metadata(0, "n-rows")->int_value(), 0);
  EXPECT_TRUE(doc.metadata(0, "columns")->list().empty());
  EXPECT_FALSE(doc.name(0));
  EXPECT_FALSE(doc.parent(0));
}

TEST(CsvAdapter, RowsAndFields) {
  // "id" stands twice in the header, and row 1 ends in a delimiter, which gives a fourth, empty
  // field rather than a short record.
  CsvAdapter doc = open("id,name,id,note\n1,ann,9,\n2,bob,8,x\n");
  // The calls below go through the base reference, so they check what a caller holding only an
  // Adapter sees.
  const Adapter& a = doc;
  EXPECT_EQ(a.children(0), (std::vector<NodeId>{1, 2}));
  EXPECT_TRUE(a.children(1).empty());
  EXPECT_TRUE(a.name(1).is("row"));
  EXPECT_EQ(a.parent(2), NodeId{0});
  // ids beyond N are still rows of the table, with nothing in them
  EXPECT_TRUE(a.name(7).is("row"));
  EXPECT_EQ(a.parent(7), NodeId{0});
  EXPECT_FALSE(a.property(7, "id"));
  EXPECT_TRUE(a.properties(7).empty());
  // Row 7 lacks even the field count that a row of the table has, though `contains_node` accepts
  // its id.
  EXPECT_FALSE(a.metadata(7, "n-fields"));
  EXPECT_TRUE(a.contains_node(7));

  EXPECT_EQ(a.property(1, "name")->text(), "ann");
  EXPECT_EQ(a.property(1, "note")->text(), "");  // an empty field is the empty text
  EXPECT_FALSE(a.property(1, "missing"));
  // "id" is a column, but only rows have fields: the root answers with no value, not with empty
  // text.
  EXPECT_FALSE(a.property(0, "id"));
  // a repeated column name: `property` reads the first such column, the row's
  // properties hold each column's own field
  EXPECT_EQ(a.property(1, "id")->text(), "1");
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pairs(a.properties(1)), (P{{"id", "1"}, {"name", "ann"}, {"id", "9"}, {"note", ""}}));
  EXPECT_EQ(pairs(a.properties(2)), (P{{"id", "2"}, {"name", "bob"}, {"id", "8"}, {"note", "x"}}));
  EXPECT_TRUE(a.properties(0).empty());
  EXPECT_EQ(a.field_names(1), (std::vector<std::string>{"id", "name", "id", "note"}));
  EXPECT_EQ(a.field_names(0), (std::vector<std::string>{"row"}));
  EXPECT_EQ(a.children_named(0, "row").size(), 2u);
  EXPECT_TRUE(a.children_named(0, "x").empty());

  EXPECT_TRUE(a.walks_for_references());
  EXPECT_FALSE(a.defines_references());
  EXPECT_FALSE(a.default_value(1));
  EXPECT_TRUE(a.traits(1).empty());
  EXPECT_EQ(a.quantifier_bound(), 32u);
}

TEST(CsvAdapter, Metadata) {
  // With a tab as delimiter the comma in "1,5" is data, so row 1 has two fields, "1,5" and an
  // empty one after the tab.
  CsvAdapter doc = open("a\tb\n1,5\t\n", '\t', true);
  EXPECT_EQ(doc.metadata(0, "n-rows")->int_value(), 1);
  auto columns = doc.metadata(0, "columns");
  // Fatal checks, because the lines after them index into the list.
  ASSERT_TRUE(columns && columns->is_list());
  ASSERT_EQ(columns->list().size(), 2u);
  EXPECT_EQ(columns->list()[1].text(), "b");
  EXPECT_EQ(doc.metadata(0, "delimiter")->text(), "\t");
  EXPECT_EQ(doc.metadata(0, "decimal")->text(), "comma");
  EXPECT_FALSE(doc.metadata(0, "n-fields"));
  EXPECT_EQ(doc.metadata(1, "n-fields")->int_value(), 2);
  EXPECT_EQ(doc.metadata(1, "a")->text(), "1.5");  // another key reads as the property
  EXPECT_EQ(doc.metadata(1, "b")->text(), "");
  // every column holds text, as sqlite3 imports the file; the root is no row
  EXPECT_EQ(doc.metadata(1, "affinity")->text(), "TEXT");
  EXPECT_FALSE(doc.metadata(0, "affinity"));
  EXPECT_FALSE(doc.metadata(9, "affinity"));
  EXPECT_EQ(open("x\n1").metadata(0, "decimal")->text(), "point");
  // a delimiter byte above 127 shows as the character of that code
  EXPECT_EQ(open("a\xA7" "b", '\xA7').metadata(0, "delimiter")->text(), "\xC2\xA7");
}

TEST(CsvAdapter, Estimate) {
  CsvAdapter three = open("a\n1\n2\n3\n");
  CsvAdapter one = open("a\n1\n");
  // One step to be estimated from the end of `path`, and the answer wanted. `low`, `high` and
  // `confidence` are compared only where `known` is true; elsewhere they are fillers.
  struct Case {
    const CsvAdapter* doc;
    std::vector<std::string> path;
    std::optional<std::string_view> name;
    bool descendants;
    std::size_t filters;
    std::optional<std::uint64_t> node_cap;
    bool known;
    std::uint64_t low, high;
    Estimate::Confidence confidence;
  };
  const auto exact = Estimate::Confidence::Exact;
  const auto bound = Estimate::Confidence::Bound;
  const auto inf = Estimate::kUnbounded;
  // A filter may drop every row, so the range widens from 3..3 to 0..3 and becomes a bound. With a
  // node cap of 1 against three rows, the low end is 2, one past the cap, and the high end is
  // open. A known zero, as for the name "other", differs from an unknown estimate.
  const Case cases[] = {
      {&three, {}, std::nullopt, false, 0, std::nullopt, true, 3, 3, exact},
      {&three, {}, "row", false, 0, std::nullopt, true, 3, 3, exact},
      {&three, {}, "other", false, 0, std::nullopt, true, 0, 0, exact},
      {&three, {}, "row", true, 0, std::nullopt, true, 3, 3, exact},
      {&three, {}, "row", false, 1, std::nullopt, true, 0, 3, bound},
      {&three, {}, "row", false, 0, 1, true, 2, inf, bound},
      {&three, {"row"}, "row", false, 0, std::nullopt, false, 0, 0, exact},
      {&one, {"row"}, std::nullopt, false, 0, std::nullopt, true, 0, 0, exact},
      {&one, {"row", "row"}, std::nullopt, false, 0, std::nullopt, false, 0, 0, exact},
      {&one, {"x"}, std::nullopt, false, 0, std::nullopt, false, 0, 0, exact},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Default-made filters: the cases vary only in how many there are. The vector has to live as
    // long as `req`, which views it.
    std::vector<StepFilter> filters(c.filters);
    StepRequest req{c.name, c.descendants, filters, c.node_cap, std::nullopt};
    Estimate e = c.doc->estimate(c.path, req);
    EXPECT_EQ(e.known, c.known) << i;
    if (!c.known) continue;
    EXPECT_EQ(e.nodes.low, c.low) << i;
    EXPECT_EQ(e.nodes.high, c.high) << i;
    EXPECT_EQ(e.confidence, c.confidence) << i;
    EXPECT_FALSE(e.bytes) << i;
    EXPECT_EQ(e.requests, 0u) << i;
    EXPECT_EQ(e.latency, Estimate::Latency::Memory) << i;
  }
}

TEST(CsvAdapter, EstimateBoundsDescendantWalk) {
  std::string text = "a\n";
  // One row more than the 2'000'000 the descendant estimate reports as its low end, so the table
  // is just large enough to show the bound.
  for (int i = 0; i < 2'000'001; ++i) text += "1\n";
  CsvAdapter big = open(text);
  StepRequest desc{std::nullopt, true, {}, std::nullopt, std::nullopt};
  Estimate e = big.estimate({}, desc);
  EXPECT_EQ(e.nodes.low, 2'000'000u);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);
  StepRequest child{std::nullopt, false, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(big.estimate({}, child).nodes.high, 2'000'001u);  // a child step has no such bound
}

TEST(CsvAdapter, ColumnsFoundByName) {
  // Narrow and wide headers take different lookups; both answer the first
  // column of a repeated name and nothing for an unknown one.
  for (const std::size_t width : {3u, 8u, 9u, 40u}) {
    std::string header;
    std::string row;
    for (std::size_t c = 0; c < width; ++c) {
      // The last column repeats the name "c0". For width 3 the header is "c0,c1,c0" and the row
      // "0,10,20", so finding the last match instead of the first would read "20".
      header += (c ? "," : "") + (c + 1 == width ? std::string("c0") : "c" + std::to_string(c));
      row += (c ? "," : "") + std::to_string(c * 10);
    }
    CsvAdapter doc = open(header + "\n" + row + "\n");
    EXPECT_EQ(doc.column_index("c0"), 0u) << width;
    EXPECT_EQ(doc.property(1, "c0")->text(), "0") << width;
    EXPECT_EQ(doc.column_index("c1"), 1u) << width;
    EXPECT_EQ(doc.property(1, "c1")->text(), "10") << width;
    // "c" is a prefix of the names and "c00" extends one; neither may match, so names have to be
    // compared whole.
    EXPECT_FALSE(doc.column_index("c")) << width;
    EXPECT_FALSE(doc.column_index("c00")) << width;
    EXPECT_FALSE(doc.property(1, "")) << width;
  }
}

TEST(CsvAdapter, CountsRows) {
  // The second record's quoted field contains a line end. Counting lines after the header would
  // give 4, while the records are 3.
  CsvAdapter doc = open("a,b\n1,2\n\"3\n\",4\n5,6\n");
  CsvAdapter none = open("a,b\n");
  struct Case {
    const CsvAdapter* doc;
    NodeId node;
    std::optional<std::string_view> name;
    bool descendants;
    // Each case below sets this, which the dereference after the walk relies on.
    std::optional<std::uint64_t> want;
  };
  // Rows have no children, so a descendant step counts the same as a child step. "a" is a column,
  // not a child's name, and gives 0, as do row 2 and the id 9 beyond the table.
  const Case cases[] = {
      {&doc, 0, std::nullopt, false, 3}, {&doc, 0, "row", false, 3}, {&doc, 0, "a", false, 0},
      {&doc, 0, std::nullopt, true, 3},  {&doc, 0, "row", true, 3},  {&doc, 2, std::nullopt, false, 0},
      {&doc, 9, "row", true, 0},         {&none, 0, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    StepRequest request;
    request.name = c.name;
    request.descendants = c.descendants;
    EXPECT_EQ(c.doc->count_children(c.node, request), c.want) << c.node << " " << c.name.value_or("*");
    // The count is what a walk of the same step finds.
    std::uint64_t walked = 0;
    for (NodeId child : c.doc->children(c.node)) walked += !c.name || c.doc->name(child).is(*c.name);
    EXPECT_EQ(walked, *c.want);
  }
  // Two filters are left to the engine.
  const Value one = Value::of_text("1");
  const StepFilter two[] = {{0, "a", &one}, {0, "b", &one}};
  StepRequest filtered;
  filtered.filters = std::span<const StepFilter>(two);
  // No value means the count was not taken; a 0 here would claim that no row matches.
  EXPECT_FALSE(doc.count_children(0, filtered));
}

TEST(CsvAdapter, CountsRowsWhereOneFieldEqualsAText) {
  // Texts that read as numbers are equal as numbers; others byte for byte;
  // an empty field is the empty text, equal to "" alone.
  CsvAdapter doc = open("k,v\n1,a\n1.0,A\n01,a \n1e0,\n,a\nx,nan\n1.5,inf\n");
  CsvAdapter comma = open("k;v\n1,5;a\n2;b\n1,50;c\n", ';', true);
  struct Case {
    const CsvAdapter* doc;
    std::string_view property;
    std::string_view text;
    std::optional<std::string_view> name;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {&doc, "k", "1", std::nullopt, 4},
      {&doc, "k", "1.00", "row", 4},
      {&doc, "k", "+1", std::nullopt, 4},
      {&doc, "k", "1.5", std::nullopt, 1},
      {&doc, "k", "x", std::nullopt, 1},
      {&doc, "k", "", std::nullopt, 1},
      {&doc, "v", "", std::nullopt, 1},
      {&doc, "k", "2", std::nullopt, 0},
      {&doc, "k", "1", "other", 0},
      {&doc, "v", "a", std::nullopt, 2},
      {&doc, "v", "a ", std::nullopt, 1},
      {&doc, "v", "nan", std::nullopt, 1},
      {&doc, "v", "inf", std::nullopt, 1},
      {&doc, "v", "NaN", std::nullopt, 0},
      {&doc, "missing", "a", std::nullopt, 0},
      // with the decimal comma a field reads as its canonical number
      {&comma, "k", "1.5", std::nullopt, 2},
      {&comma, "k", "2", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    const Value text = Value::of_text(c.text);
    const StepFilter filter{0, c.property, &text};
    StepRequest request;
    request.name = c.name;
    request.filters = std::span<const StepFilter>(&filter, 1);
    EXPECT_EQ(c.doc->count_children(0, request), c.want) << c.property << " = " << c.text;
    // Node 3 is a row in both documents and has no children, so the answer is a known 0 whatever
    // the filter.
    EXPECT_EQ(c.doc->count_children(3, request), 0u) << c.property << " = " << c.text;
  }
  // A filter of another kind or with another value is left to the engine.
  const Value number = Value::of_int(1);
  const Value text = Value::of_text("1");
  // In turn: an integer instead of a text, a first member of 1 instead of 0, and no value at all.
  // The integer 1 is declined even though the text "1" is counted.
  for (const StepFilter& f : {StepFilter{0, "k", &number}, StepFilter{1, "k", &text}, StepFilter{0, "k", nullptr}}) {
    StepRequest request;
    request.filters = std::span<const StepFilter>(&f, 1);
    EXPECT_FALSE(doc.count_children(0, request));
  }
}

TEST(CsvAdapter, BoxedAndSniffed) {
  // The dialect names no delimiter, so the "sep=;" line decides over the ',' passed in. That line
  // is then dropped: "k;v" is the header and "x;1,5" is row 1.
  auto doc = sniff_csv_dialect("sep=;\nk;v\nx;1,5\n", ',', CsvDialect{false, 0, true});
  ASSERT_TRUE(doc);
  BoxedAdapter box = BoxedAdapter::of(std::move(*doc));
  EXPECT_EQ(box.property(1, "v")->text(), "1.5");
  EXPECT_EQ(box.metadata(0, "delimiter")->text(), ";");
}

// A box hands the rows over in runs, in order, whatever the number of rows
// against the run's length; the walk stops where the visitor asks.
TEST(CsvAdapter, BoxLendsRowsInRuns) {
  // An empty table, a single row, the sizes around 256, and one of more than twice that.
  for (std::size_t rows : {0, 1, 255, 256, 257, 600}) {
    std::string text = "k\n";
    for (std::size_t i = 0; i < rows; ++i) text += std::to_string(i) + "\n";
    BoxedAdapter box = BoxedAdapter::of(open(text));
    ASSERT_TRUE(box.lends_child_runs());
    std::vector<NodeId> seen;
    // Appending every run and comparing with `children(0)` shows a row lost, repeated or out of
    // order where two runs meet.
    EXPECT_TRUE(box.child_runs(0, ChildRuns([&](std::span<NodeId> run) {
      seen.insert(seen.end(), run.begin(), run.end());
      return true;
    })));
    EXPECT_EQ(seen, box.children(0)) << rows;
    seen.clear();
    // Node 3 has no children, whether it is a row or lies beyond a shorter table. The walk still
    // returns true, since no visitor stopped it.
    EXPECT_TRUE(box.child_runs(3, ChildRuns([&](std::span<NodeId> run) {
      seen.insert(seen.end(), run.begin(), run.end());
      return true;
    })));
    EXPECT_TRUE(seen.empty());
    std::size_t calls = 0;
    // `++calls == 0` is false at the first call already, so the visitor asks to stop at once. One
    // call is expected however many runs remain, and none for an empty table.
    box.child_runs(0, ChildRuns([&](std::span<NodeId>) { return ++calls == 0; }));
    EXPECT_EQ(calls, rows == 0 ? 0u : 1u) << rows;
  }
  // A box lent over the document, as the engine runs over it, takes the runs too.
  CsvAdapter doc = open("k\na\nb\n");
  // This box is made over `doc` without moving it in, so `doc` is declared first and stays alive
  // while the box is used.
  const BoxedAdapter lent = BoxedAdapter::lending_kind(doc);
  ASSERT_TRUE(lent.lends_child_runs());
  std::vector<NodeId> seen;
  lent.child_runs(0, ChildRuns([&](std::span<NodeId> run) {
    seen.insert(seen.end(), run.begin(), run.end());
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<NodeId>{1, 2}));
}

}  // namespace
}  // namespace vesko::csv
