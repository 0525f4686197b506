#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-lines/src/lines_adapter.hpp"

namespace vesko::lines {
namespace {

std::vector<std::string> lines_of(const LinesAdapter& d) {
  std::vector<std::string> out;
  for (NodeId id : d.children(0)) out.emplace_back(d.default_value(id)->text());
  return out;
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
  std::int64_t blanks;
};

TEST(LinesAdapter, SplitsAtLineFeedsAndDropsTheirCarriageReturns) {
  const std::vector<SplitCase> cases = {
      {"", {}, 0},
      {"a\r\nb\n", {"a", "b"}, 0},
      {"a\n\nb", {"a", "", "b"}, 1},
      {"a\rb", {"a\rb"}, 0},
      {"a\r\r\n", {"a\r"}, 0},
      {"\n", {""}, 1},
      {"\r\n\r\n", {"", ""}, 2},
      {" \t\n\xC2\xA0\xE3\x80\x80\nx", {" \t", "\xC2\xA0\xE3\x80\x80", "x"}, 2},
      {"last line without end", {"last line without end"}, 0},
  };
  for (const SplitCase& c : cases) {
    const LinesAdapter d = LinesAdapter::from_text(c.text);
    EXPECT_EQ(lines_of(d), c.lines) << c.text;
    EXPECT_EQ(d.metadata(0, "n-lines")->int_value(), static_cast<std::int64_t>(c.lines.size())) << c.text;
    EXPECT_EQ(d.metadata(0, "n-blank")->int_value(), c.blanks) << c.text;
  }
}

TEST(LinesAdapter, AnswersTheLineOperations) {
  const LinesAdapter d = LinesAdapter::from_text("first\n  \t\nthird\n");
  EXPECT_EQ(d.root(), 0u);
  EXPECT_EQ(d.children(0), (std::vector<NodeId>{1, 2, 3}));
  EXPECT_TRUE(d.children(2).empty());
  EXPECT_FALSE(d.name(0));
  EXPECT_EQ(d.name(1).view(), "line");
  EXPECT_FALSE(d.parent(0));
  EXPECT_EQ(d.parent(3), NodeId{0});
  EXPECT_TRUE(d.traits(1).empty());
  ASSERT_EQ(d.traits(2).size(), 1u);
  EXPECT_EQ(d.traits(2)[0].view(), "blank");
  EXPECT_TRUE(d.has_trait(2, "blank"));
  EXPECT_EQ(d.default_value(2)->text(), "  \t");
  EXPECT_EQ(d.metadata(2, "n")->int_value(), 2);
  EXPECT_TRUE(d.metadata(2, "blank")->bool_value());
  EXPECT_FALSE(d.metadata(1, "blank")->bool_value());
  EXPECT_FALSE(d.metadata(1, "n-lines"));
  EXPECT_FALSE(d.metadata(0, "n"));
  EXPECT_EQ(std::vector<std::string_view>(d.metadata_keys(0).begin(), d.metadata_keys(0).end()),
            (std::vector<std::string_view>{"n-lines", "n-blank"}));
  EXPECT_EQ(std::vector<std::string_view>(d.metadata_keys(3).begin(), d.metadata_keys(3).end()),
            (std::vector<std::string_view>{"n", "blank"}));
  EXPECT_TRUE(d.walks_for_references());
  EXPECT_FALSE(d.defines_references());
  EXPECT_EQ(d.children_named(0, "line").size(), 3u);
  EXPECT_EQ(d.locator(0), "/");
  EXPECT_EQ(d.locator(3), "/line[3]");
}

TEST(LinesAdapter, IdsPastTheEndHaveANameButNoValue) {
  const LinesAdapter d = LinesAdapter::from_text("a\nb\n");
  for (NodeId past : {NodeId{3}, NodeId{1000}, ~NodeId{0} >> 8}) {
    EXPECT_EQ(d.name(past).view(), "line");
    EXPECT_EQ(d.metadata(past, "n")->int_value(), static_cast<std::int64_t>(past));
    EXPECT_FALSE(d.default_value(past));
    EXPECT_TRUE(d.traits(past).empty());
    EXPECT_FALSE(d.metadata(past, "blank")->bool_value());
    EXPECT_TRUE(d.contains_node(past));
    EXPECT_EQ(d.line(past), "");
  }
  EXPECT_FALSE(d.blank(0));
}

TEST(LinesAdapter, BlankIsUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\v\f\r"));
  EXPECT_TRUE(is_blank("\xE2\x80\x83\xC2\x85"));  // em space, next line
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));        // zero width space is not White_Space
  EXPECT_FALSE(is_blank(" x "));
}

}  // namespace
}  // namespace vesko::lines
