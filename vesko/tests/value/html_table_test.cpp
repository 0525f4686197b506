#include <gtest/gtest.h>

#include "support/value_builders.hpp"
#include "value/html_table.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

TEST(HtmlTable, ColumnsFromRecordsThenValue) {
  const std::vector<Value> items = {I(1), I(2), R({{"a", I(3)}})};
  EXPECT_EQ(value::html_table_columns(items, std::nullopt), (std::vector<std::string>{"a", "value"}));
  EXPECT_EQ(value::html_table(items, std::nullopt, value::table_cell_text),
            "<table class=\"vesko-table\">\n<thead>\n<tr><th class=\"num\">a</th><th class=\"num\">value</th></tr>\n"
            "</thead>\n<tbody>\n"
            "<tr><td class=\"null\"></td><td class=\"num\">1</td></tr>\n"
            "<tr><td class=\"null\"></td><td class=\"num\">2</td></tr>\n"
            "<tr><td class=\"num\">3</td><td class=\"null\"></td></tr>\n"
            "</tbody>\n</table>");
}

TEST(HtmlTable, EmptyItemsGiveTheValueColumn) {
  EXPECT_EQ(value::html_table({}, std::nullopt, value::table_cell_text),
            "<table class=\"vesko-table\">\n<thead>\n<tr><th>value</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>");
}

TEST(HtmlTable, CellClassesNumericColumnsAndEscapes) {
  const std::vector<Value> items = {
      R({{"n", I(1)}, {"mixed", I(1)}, {"b", B(true)}, {"l", L({I(1)})}, {"t", T("a<b & c")}, {"nul", N()},
         {"d", Dur(5)}}),
      R({{"n", F(2.5)}, {"mixed", T("x")}, {"b", B(false)}, {"l", R({{"k", I(1)}})}, {"t", T("\"q\"")}, {"nul", N()},
         {"d", N()}}),
  };
  const std::string html = value::html_table(items, std::nullopt, value::table_cell_text);
  EXPECT_NE(html.find("<tr><th class=\"num\">n</th><th>mixed</th><th>b</th><th>l</th><th>t</th><th>nul</th><th>d</th></tr>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td class=\"bool\">true</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"nested\">"), std::string::npos);
  EXPECT_NE(html.find("<td>a&lt;b &amp; c</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>&quot;q&quot;</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"time\">"), std::string::npos);
  EXPECT_EQ(value::html_escape("it's <\"&\">"), "it&#39;s &lt;&quot;&amp;&quot;&gt;");
}

TEST(HtmlTable, NamedColumnsPlaceValues) {
  const std::vector<std::string> columns = {"it's", "value"};
  const std::vector<Value> items = {R({{"it's", T("x")}, {"it's", T("second")}}), I(4)};
  EXPECT_EQ(value::html_table(items, columns, value::table_cell_text),
            "<table class=\"vesko-table\">\n<thead>\n<tr><th>it&#39;s</th><th class=\"num\">value</th></tr>\n"
            "</thead>\n<tbody>\n<tr><td>x</td><td class=\"null\"></td></tr>\n"
            "<tr><td class=\"null\"></td><td class=\"num\">4</td></tr>\n</tbody>\n</table>");
}

}  // namespace
}  // namespace vesko
