#include "adapter/layout_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "support/value_builders.hpp"

namespace vesko::layout {
namespace {

using vesko::testing::answer;

// The tree below a node, one line per node, indented by depth: its name (or
// "/"), and the text of line-like nodes in quotes.
std::string dump(const Table& t, NodeId node = 0, int depth = 0) {
  std::string out(static_cast<std::size_t>(depth) * 2, ' ');
  AdapterText name = t.name(node);
  out += name ? std::string(name.view()) : "/";
  const std::optional<Node> n = t.node(node);
  if (n->kind == Kind::Section) out += " '" + std::string(t.text(node)) + "' " + std::to_string(n->tag);
  if (t.carries_line_text(node)) out += " '" + std::string(t.text(node)) + "'";
  out += "\n";
  for (std::uint32_t c : t.children(node)) out += dump(t, c, depth + 1);
  return out;
}

TEST(LayoutTable, ChildrenKeepCreationOrderAndParentsAgree) {
  Builder b;
  const NodeId p1 = b.add_page(0, 1);
  b.add_line(p1, "a", 10, 700, 1);
  const NodeId p3 = b.add_page(0, 3);
  b.add_line(p1, "b", 10, 650, 1);  // attached later, still under page 1
  b.add_line(p3, "c", 10, 700, 3);
  Table t = std::move(b).finish();
  EXPECT_EQ(dump(t), "/\n  page\n    line 'a'\n    line 'b'\n  page\n    line 'c'\n");
  for (NodeId n = 1; n < t.size(); ++n) {
    const auto parent = t.parent(n);
    ASSERT_TRUE(parent);
    const auto kids = t.children(*parent);
    EXPECT_EQ(std::count(kids.begin(), kids.end(), n), 1) << n;
  }
  EXPECT_FALSE(t.parent(0));
  EXPECT_FALSE(t.name(0));
  // Past the table: nothing, and no read outside it.
  EXPECT_FALSE(t.parent(t.size()));
  EXPECT_FALSE(t.name(t.size()));
  EXPECT_TRUE(t.children(t.size()).empty());
  EXPECT_FALSE(t.joined_text(t.size()));
  EXPECT_EQ(t.locator(t.size()), "");
}

TEST(LayoutTable, NodesGiveBackTheirFieldsBitForBit) {
  // Coordinates are shared between nodes by their bits: -0 and 0, NaNs of
  // different payloads and values a rounding apart stay apart, and a list
  // grown past its first tables still finds every earlier value.
  const double nan_a = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
  const double nan_b = std::bit_cast<double>(std::uint64_t{0x7FF8000000000002});
  std::vector<std::pair<double, double>> xy = {{0.0, -0.0}, {-0.0, 0.0}, {nan_a, nan_b}, {nan_b, nan_a},
                                               {0.1, std::nextafter(0.1, 1.0)}, {1e308, -1e-308}};
  for (int i = 0; i < 500; ++i) xy.emplace_back(i % 37 * 0.5, 700.0 - i);
  for (int i = 0; i < 500; ++i) xy.emplace_back(i % 37 * 0.5, 700.0 - i);  // every one again
  Builder b;
  const NodeId page = b.add_page(0, 9);
  std::vector<NodeId> ids;
  for (std::size_t k = 0; k < xy.size(); ++k) {
    ids.push_back(b.add_line(page, std::string(k % 4, 'a' + static_cast<char>(k % 26)), xy[k].first, xy[k].second,
                             static_cast<std::uint32_t>(k)));
  }
  const NodeId s = b.add_section(0, "Tail", 3);
  Table t = std::move(b).finish();
  for (std::size_t k = 0; k < xy.size(); ++k) {
    const std::optional<Node> n = t.node(ids[k]);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n->x), std::bit_cast<std::uint64_t>(xy[k].first)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n->y), std::bit_cast<std::uint64_t>(xy[k].second)) << k;
    EXPECT_EQ(n->page, k);
    EXPECT_EQ(n->parent, page);
    EXPECT_EQ(n->kind, Kind::Line);
    EXPECT_EQ(n->text_size, k % 4);
    EXPECT_EQ(t.text(ids[k]), std::string(k % 4, 'a' + static_cast<char>(k % 26)));
  }
  const std::optional<Node> sec = t.node(s);
  ASSERT_TRUE(sec);
  EXPECT_EQ(sec->tag, 3);
  EXPECT_EQ(t.text(s), "Tail");
  EXPECT_EQ(t.node(page)->page, 9u);
  EXPECT_EQ(t.text(page), "");
  EXPECT_FALSE(t.node(t.size()));
}

TEST(LayoutTable, PositionsPastTwoBytesKeepEveryValue) {
  // More distinct coordinates than two-byte indices reach: the indices
  // widen once, keeping the nodes made before, and hanging the lines under
  // sections afterwards moves them whole.
  Builder paged;
  Builder fresh;
  std::vector<std::pair<double, double>> xy;
  const NodeId page = paged.add_page(0, 1);
  for (int k = 0; k < 70000; ++k) {
    const double x = k % 3 == 0 ? 10.0 : 0.25 * k;
    const double y = k < 100 ? 700.0 : -1.0 * k;
    xy.emplace_back(x, y);
    paged.add_line(page, std::string(k % 3, 'a' + static_cast<char>(k % 26)), x, y, 1 + static_cast<std::uint32_t>(k / 50));
  }
  const std::vector<SectionEntry> entries = {{"A", 1}, {"B", 2}, {"C", 1}};
  const std::uint32_t starts[] = {1, 700, 1200};
  auto at_or_after = [&](std::uint32_t pg, std::size_t e) { return pg >= starts[e]; };
  hang_sections(
      fresh, entries, xy.size(), [&](std::size_t i, std::size_t e) { return at_or_after(1 + static_cast<std::uint32_t>(i / 50), e); },
      [&](std::size_t i, NodeId parent) {
        fresh.add_line(parent, std::string(i % 3, 'a' + static_cast<char>(i % 26)), xy[i].first, xy[i].second,
                       1 + static_cast<std::uint32_t>(i / 50));
      });
  const Table flat = [&] {
    Builder b;
    const NodeId p = b.add_page(0, 1);
    for (std::size_t k = 0; k < xy.size(); ++k) b.add_line(p, "", xy[k].first, xy[k].second, 1);
    return std::move(b).finish();
  }();
  for (std::size_t k = 0; k < xy.size(); ++k) {
    const Node n = *flat.node(2 + k);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(n.x), std::bit_cast<std::uint64_t>(xy[k].first)) << k;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(n.y), std::bit_cast<std::uint64_t>(xy[k].second)) << k;
  }
  paged.hang_lines(entries, [&](const Node& line, std::size_t e) { return at_or_after(line.page, e); });
  const Table want = std::move(fresh).finish();
  const Table got = std::move(paged).finish();
  ASSERT_EQ(got.size(), want.size());
  for (NodeId id = 0; id < got.size(); ++id) {
    const Node g = *got.node(id);
    const Node w = *want.node(id);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(g.x), std::bit_cast<std::uint64_t>(w.x)) << id;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(g.y), std::bit_cast<std::uint64_t>(w.y)) << id;
    ASSERT_EQ(g.parent, w.parent) << id;
    ASSERT_EQ(g.page, w.page) << id;
    ASSERT_EQ(got.text(id), want.text(id)) << id;
  }
  EXPECT_EQ(got.children(0).size(), 2u);  // A and C
}

TEST(LayoutTable, RandomTreesAnswerAsTheirNodesWereGiven) {
  // Nodes under random earlier parents (children out of creation order
  // among other parents' nodes, runs of one parent broken and resumed,
  // nesting as DjVu zones do, pages repeated and skipped): every node gives
  // back the fields it was made with, and children, parents and joined
  // texts follow from those fields alone.
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 60; ++round) {
    struct Given {
      Kind kind;
      std::uint8_t tag;
      NodeId parent;
      std::uint32_t page;
      std::string text;
      double x, y;
    };
    std::vector<Given> given = {{Kind::Root, 0, 0, 0, "", 0, 0}};
    Builder b;
    const int count = 1 + pick(round < 50 ? 300 : 3000);
    NodeId last_parent = 0;
    for (int k = 0; k < count; ++k) {
      // Mostly the last parent again, so that runs form and break.
      const NodeId parent = pick(4) != 0 ? last_parent : static_cast<NodeId>(pick(static_cast<int>(given.size())));
      last_parent = parent;
      const std::uint32_t page = static_cast<std::uint32_t>(pick(3) == 0 ? pick(9) : round);
      const std::string text = pick(3) == 0 ? std::string() : std::string(1 + pick(5), static_cast<char>('a' + pick(26)));
      const double x = pick(4) * 1.5;
      const double y = 700.0 - pick(30);
      Given g{Kind::Line, 0, parent, page, text, x, y};
      switch (pick(5)) {
        case 0: g = {Kind::Section, static_cast<std::uint8_t>(1 + pick(4)), parent, 0, text, 0, 0}; break;
        case 1: g = {Kind::Page, 0, parent, page, "", 0, 0}; break;
        case 2: g = {Kind::Zone, static_cast<std::uint8_t>(pick(4)), parent, page, text, x, y}; break;
        default: break;
      }
      NodeId id = 0;
      switch (g.kind) {
        case Kind::Section: id = b.add_section(parent, g.text, g.tag); break;
        case Kind::Page: id = b.add_page(parent, g.page); break;
        case Kind::Zone: id = b.add_zone(parent, g.text, static_cast<Zone>(g.tag), g.x, g.y, g.page); break;
        default: id = b.add_line(parent, g.text, g.x, g.y, g.page); break;
      }
      ASSERT_EQ(id, given.size());
      given.push_back(g);
    }
    const Table t = std::move(b).finish();
    ASSERT_EQ(t.size(), given.size());
    std::vector<std::vector<NodeId>> kids(given.size());
    for (NodeId id = 1; id < given.size(); ++id) kids[given[id].parent].push_back(id);
    auto line_like = [&](NodeId id) {
      return given[id].kind == Kind::Line || (given[id].kind == Kind::Zone && given[id].tag == 3);
    };
    // The line texts below a node in child order, as a list.
    std::vector<std::string> below;
    auto collect = [&](auto&& self, NodeId id) -> void {
      for (NodeId c : kids[id]) {
        if (line_like(c)) {
          below.push_back(given[c].text);
        } else {
          self(self, c);
        }
      }
    };
    for (NodeId id = 0; id < given.size(); ++id) {
      const Given& g = given[id];
      const Node n = *t.node(id);
      ASSERT_EQ(n.kind, g.kind) << round << " " << id;
      ASSERT_EQ(n.tag, g.tag) << round << " " << id;
      ASSERT_EQ(n.parent, g.parent) << round << " " << id;
      ASSERT_EQ(n.page, g.page) << round << " " << id;
      ASSERT_EQ(n.x, g.x) << round << " " << id;
      ASSERT_EQ(n.y, g.y) << round << " " << id;
      ASSERT_EQ(t.text(id), g.text) << round << " " << id;
      ASSERT_EQ(t.parent(id), id == 0 ? std::nullopt : std::optional<NodeId>(g.parent)) << round << " " << id;
      ASSERT_EQ(t.carries_line_text(id), line_like(id)) << round << " " << id;
      const auto children = t.children(id);
      ASSERT_EQ(std::vector<NodeId>(children.begin(), children.end()), kids[id]) << round << " " << id;
      ASSERT_EQ(children.size(), kids[id].size()) << round << " " << id;
      ASSERT_EQ(children.empty(), kids[id].empty()) << round << " " << id;
      std::optional<Value> want;
      if (line_like(id)) {
        want = Value::of_text(g.text);
      } else {
        below.clear();
        collect(collect, id);
        std::string joined;
        for (std::size_t k = 0; k < below.size(); ++k) joined += (k > 0 ? "\n" : "") + below[k];
        if (!below.empty()) want = Value::of_text(joined);
      }
      const std::optional<Value> got = t.joined_text(id);
      ASSERT_EQ(got.has_value(), want.has_value()) << round << " " << id;
      if (got) {
        ASSERT_EQ(answer(got), answer(want)) << round << " " << id;
      }
    }
  }
}

TEST(LayoutTable, JoinedTextsAndLocators) {
  Builder b;
  const NodeId s = b.add_section(0, "Preface", 1);
  const NodeId l1 = b.add_line(s, "first", 72, 700.0, 3);
  const NodeId s2 = b.add_section(s, "Empty", 2);
  const NodeId l2 = b.add_line(s, "", 72, 712.5, 3);
  const NodeId p = b.add_page(0, 12);
  Table t = std::move(b).finish();
  EXPECT_EQ(answer(t.joined_text(0)), answer(Value::of_text("first\n")));
  EXPECT_EQ(answer(t.joined_text(s)), answer(Value::of_text("first\n")));
  EXPECT_EQ(answer(t.joined_text(l2)), answer(Value::of_text("")));  // an empty line is empty text, not absent
  EXPECT_FALSE(t.joined_text(s2));
  EXPECT_FALSE(t.joined_text(p));
  struct Case {
    NodeId node;
    const char* locator;
  };
  const Case cases[] = {{0, "/"}, {s, "section 'Preface'"}, {l1, "p3:y700"}, {l2, "p3:y712.5"}, {p, "page 12"}};
  for (const Case& c : cases) EXPECT_EQ(t.locator(c.node), c.locator) << c.node;
}

TEST(LayoutTable, LineLocatorsWriteShortestDigitsWithoutExponent) {
  struct Case {
    double y;
    const char* text;
  };
  const Case cases[] = {
      {700.0, "p1:y700"},
      {static_cast<double>(712.3f), "p1:y712.2999877929688"},
      {0.1, "p1:y0.1"},
      {1e20, "p1:y100000000000000000000"},
      {1.5e-7, "p1:y0.00000015"},
      {-3.25, "p1:y-3.25"},
      {std::numeric_limits<double>::quiet_NaN(), "p1:ynan"},
      {-std::numeric_limits<double>::infinity(), "p1:y-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_locator(1, c.y), c.text) << c.y;
}

TEST(LayoutTable, ZonesNestAndJoinOnlyTheirLines) {
  Builder b;
  const NodeId page = b.add_page(0, 1);
  const NodeId col = b.add_zone(page, "", Zone::Column, 0, 0, 1);
  const NodeId par = b.add_zone(col, "", Zone::Paragraph, 5, 6, 1);
  b.add_zone(par, "one", Zone::Line, 5, 6, 1);
  b.add_zone(par, "two", Zone::Line, 5, 20, 1);
  Table t = std::move(b).finish();
  EXPECT_EQ(dump(t), "/\n  page\n    column\n      paragraph\n        line 'one'\n        line 'two'\n");
  EXPECT_EQ(answer(t.joined_text(page)), answer(Value::of_text("one\ntwo")));
  EXPECT_EQ(t.locator(par), "p1:paragraph@5,6");
}

TEST(LayoutTable, JoinedTextWalksDeepTreesWithoutRecursion) {
  Builder b;
  NodeId parent = 0;
  for (int level = 0; level < 200000; ++level) parent = b.add_section(parent, "s", 255);
  b.add_line(parent, "deep", 0, 0, 1);
  Table t = std::move(b).finish();
  EXPECT_EQ(answer(t.joined_text(0)), answer(Value::of_text("deep")));
}

// Lines given as (page, y): a target without top starts at its page, one with
// top at the first line of its page at or below the top.
struct Item {
  std::uint32_t page;
  double y;
};
struct Target {
  std::uint32_t page;
  std::optional<double> top;
};

std::string hang(const std::vector<std::pair<std::string, std::uint8_t>>& outline, const std::vector<Target>& targets,
                 const std::vector<Item>& items) {
  Builder b;
  std::vector<SectionEntry> entries;
  for (const auto& [title, level] : outline) entries.push_back(SectionEntry{title, level});
  hang_sections(
      b, entries, items.size(),
      [&](std::size_t i, std::size_t e) {
        const Item& it = items[i];
        const Target& t = targets[e];
        if (!t.top) return it.page >= t.page;
        return it.page > t.page || (it.page == t.page && it.y <= *t.top);
      },
      [&](std::size_t i, NodeId parent) {
        const double y = items[i].y;
        const std::string at = std::isnan(y) ? "nan" : std::to_string(static_cast<int>(y));
        b.add_line(parent, "p" + std::to_string(items[i].page) + "@" + at, 0, y, items[i].page);
      });
  return dump(std::move(b).finish());
}

TEST(LayoutSections, StackHangsLinesAndSubsections) {
  // X (1) with X.1 (2), then Y (1): the root holds the lines before X, X and
  // Y; a section's own lines come before its subsections.
  EXPECT_EQ(hang({{"X", 1}, {"X.1", 2}, {"Y", 1}}, {{1, 500.0}, {2, {}}, {3, {}}},
                 {{1, 700}, {1, 500}, {1, 400}, {2, 700}, {3, 700}, {3, 100}}),
            "/\n  line 'p1@700'\n  section 'X' 1\n    line 'p1@500'\n    line 'p1@400'\n    section 'X.1' 2\n"
            "      line 'p2@700'\n  section 'Y' 1\n    line 'p3@700'\n    line 'p3@100'\n");
  // Two entries at the same target: the first gets no lines. Out of page
  // order: a section whose successor lies before the next line gets none,
  // and lines are never handed back.
  EXPECT_EQ(hang({{"A", 1}, {"B", 1}, {"C", 1}}, {{2, {}}, {2, {}}, {1, {}}}, {{1, 700}, {2, 700}, {3, 700}}),
            "/\n  line 'p1@700'\n  section 'A' 1\n  section 'B' 1\n  section 'C' 1\n    line 'p2@700'\n"
            "    line 'p3@700'\n");
  // A deeper entry after a shallower one nests; an equal level is a sibling;
  // a level that skips steps still nests under the nearest smaller one.
  EXPECT_EQ(hang({{"A", 1}, {"A.1.1", 3}, {"A.2", 2}}, {{1, {}}, {1, {}}, {1, {}}}, {}),
            "/\n  section 'A' 1\n    section 'A.1.1' 3\n    section 'A.2' 2\n");
  // No line at all: the sections alone.
  EXPECT_EQ(hang({{"Only", 1}}, {{9, {}}}, {}), "/\n  section 'Only' 1\n");
  // A y that does not compare with the top lies before the target.
  EXPECT_EQ(hang({{"T", 1}}, {{1, 500.0}}, {{1, std::nan("")}, {1, 400}}),
            "/\n  line 'p1@nan'\n  section 'T' 1\n    line 'p1@400'\n");
}

TEST(LayoutSections, PagesPerSectionAsTheDjvuViewHangsThem) {
  // Items are pages; an entry starts at its page index, and the stack stays
  // open from page to page.
  Builder b;
  const std::vector<SectionEntry> entries = {{"One", 1}, {"One.a", 2}, {"Two", 1}};
  const std::vector<std::uint32_t> starts = {0, 0, 2};
  hang_sections(
      b, entries, 4, [&](std::size_t page, std::size_t e) { return page >= starts[e]; },
      [&](std::size_t page, NodeId parent) { b.add_page(parent, static_cast<std::uint32_t>(page + 1)); });
  EXPECT_EQ(dump(std::move(b).finish()),
            "/\n  section 'One' 1\n    section 'One.a' 2\n      page\n      page\n  section 'Two' 1\n    page\n    page\n");
}

// Every node's fields, parent and children, bit for bit.
std::string records(const Table& t) {
  std::string out;
  for (NodeId id = 0; id < t.size(); ++id) {
    const Node n = *t.node(id);
    out += std::to_string(id) + " " + std::to_string(static_cast<int>(n.kind)) + " " + std::to_string(n.tag) + " p" +
           std::to_string(n.parent) + " pg" + std::to_string(n.page) + " x" +
           std::to_string(std::bit_cast<std::uint64_t>(n.x)) + " y" + std::to_string(std::bit_cast<std::uint64_t>(n.y)) +
           " t" + std::to_string(n.text) + "+" + std::to_string(n.text_size) + " '" + std::string(t.text(id)) + "' [";
    for (std::uint32_t c : t.children(id)) out += std::to_string(c) + ",";
    out += "]\n";
  }
  return out;
}

TEST(LayoutSections, LinesHungInPlaceAsOnAFreshBuilder) {
  // Tables of pages and lines (some without text, some on pages out of
  // order, a section already among them) under outlines of mixed levels and
  // targets: hanging the built table's lines in place gives, node for node,
  // the table that a fresh builder handed its lines one by one gives.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    const int pages = pick(12);
    const int entry_count = round % 10 == 0 ? 0 : pick(pages + 8);
    Builder paged;
    struct Line {
      std::string text;
      double x, y;
      std::uint32_t page;
    };
    std::vector<Line> lines;
    if (round % 7 == 3) paged.add_section(0, "old", 1);
    for (int p = 1; p <= pages; ++p) {
      const NodeId page = paged.add_page(0, static_cast<std::uint32_t>(p));
      const int count = pick(4) == 0 ? 0 : pick(6);
      for (int i = 0; i < count; ++i) {
        const std::uint32_t on = pick(9) == 0 ? static_cast<std::uint32_t>(1 + pick(pages)) : static_cast<std::uint32_t>(p);
        Line l{pick(5) == 0 ? std::string() : std::string(static_cast<std::size_t>(1 + pick(20)), static_cast<char>('a' + pick(26))),
               static_cast<double>(pick(3) * 10), 700.0 - 50 * pick(8), on};
        paged.add_line(page, l.text, l.x, l.y, l.page);
        lines.push_back(l);
      }
    }
    std::vector<std::string> titles;
    std::vector<SectionEntry> entries;
    std::vector<std::pair<std::uint32_t, double>> targets;
    for (int e = 0; e < entry_count; ++e) titles.push_back(pick(6) == 0 ? std::string() : "S" + std::to_string(e));
    for (int e = 0; e < entry_count; ++e) {
      entries.push_back(SectionEntry{titles[static_cast<std::size_t>(e)], static_cast<std::uint8_t>(1 + pick(4))});
      targets.emplace_back(static_cast<std::uint32_t>(1 + pick(pages + 1)), 700.0 - 50 * pick(9));
    }
    auto at_or_after = [&](std::uint32_t page, double y, std::size_t e) {
      return page > targets[e].first || (page == targets[e].first && y <= targets[e].second);
    };

    Builder fresh;
    hang_sections(
        fresh, entries, lines.size(), [&](std::size_t i, std::size_t e) { return at_or_after(lines[i].page, lines[i].y, e); },
        [&](std::size_t i, NodeId parent) { fresh.add_line(parent, lines[i].text, lines[i].x, lines[i].y, lines[i].page); });
    paged.hang_lines(entries, [&](const Node& line, std::size_t e) { return at_or_after(line.page, line.y, e); });
    const Table want = std::move(fresh).finish();
    const Table got = std::move(paged).finish();
    ASSERT_EQ(records(got), records(want)) << "round " << round;
    ASSERT_EQ(dump(got), dump(want)) << "round " << round;
  }
}

}  // namespace
}  // namespace vesko::layout
