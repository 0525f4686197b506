#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-text-pdf/tests/text_fixture.hpp"

#include "support/value_builders.hpp"

namespace vesko::text_pdf {
namespace {

using vesko::testing::answer;

using test::open_dump;
using test::TextDoc;

// Three pages, lines at y 700 and 400 on each.
TextDoc three_pages() {
  TextDoc doc;
  for (int p = 1; p <= 3; ++p) {
    const std::string n = std::to_string(p);
    doc.pages.push_back("BT /F1 1 Tf 72 700 Td (p" + n + " top) Tj 0 -300 Td (p" + n + " low) Tj ET");
  }
  return doc;
}

// Outline items as extra objects: the outline dictionary first (extra 0),
// then the items in order (extra 1, 2, ...), each written with `{k}` for the
// reference to extra object k and `{pk}` for page k (1-based).
std::string fill(const TextDoc& doc, std::string text) {
  for (std::size_t k = 30; k-- > 0;) {
    const std::string key = "{" + std::to_string(k) + "}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), doc.extra_ref(k));
  }
  for (std::size_t k = 1; k <= doc.pages.size(); ++k) {
    const std::string key = "{p" + std::to_string(k) + "}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), doc.page_ref(k - 1));
  }
  return text;
}

std::string outline(std::vector<std::string> items, std::string catalog = "", std::string root = "/First {1}") {
  TextDoc doc = three_pages();
  doc.extra.push_back("<< /Type /Outlines " + root + " >>");
  for (std::string& item : items) doc.extra.push_back(item);
  for (std::string& o : doc.extra) o = fill(doc, o);
  doc.catalog = fill(doc, "/Outlines {0} " + catalog);
  return open_dump(doc);
}

TEST(PdfOutline, SectionsNestByLevelAndTakeTheLinesAfterThem) {
  // X (page 1 at y 500) with X.1 (page 2), then Y (page 3).
  EXPECT_EQ(outline({
                "<< /Title (X) /Dest [{p1} /XYZ 0 500 0] /First {2} /Next {3} >>",
                "<< /Title (X.1) /Dest [{p2} /Fit] >>",
                "<< /Title (Y) /Dest [{p3} /FitH 700] >>",
            }),
            "p1:y700 x72 'p1 top'\n"
            "section 'X' 1\n  p1:y400 x72 'p1 low'\n  section 'X.1' 2\n    p2:y700 x72 'p2 top'\n"
            "    p2:y400 x72 'p2 low'\n"
            "section 'Y' 1\n  p3:y700 x72 'p3 top'\n  p3:y400 x72 'p3 low'\n");
}

TEST(PdfOutline, DestinationForms) {
  const std::string lines_after_p2 =
      "p1:y700 x72 'p1 top'\np1:y400 x72 'p1 low'\nsection 'S' 1\n  p2:y700 x72 'p2 top'\n"
      "  p2:y400 x72 'p2 low'\n  p3:y700 x72 'p3 top'\n  p3:y400 x72 'p3 low'\n";
  struct Case {
    std::string item;
    std::string catalog;
    std::vector<std::string> more;
  };
  const std::vector<Case> cases = {
      {"<< /Title (S) /Dest [{p2} /Fit] >>", "", {}},
      {"<< /Title (S) /A << /S /GoTo /D [{p2} /XYZ null null null] >> >>", "", {}},
      // Names: the catalog's Dests first, then the Names tree; a dictionary value gives its D.
      {"<< /Title (S) /Dest /Chap >>", "/Dests << /Chap [{p2} /Fit] >>", {}},
      {"<< /Title (S) /Dest (Chap) >>", "/Dests << /Chap << /D [{p2} /Fit] >> >>", {}},
      {"<< /Title (S) /Dest (Chap) >>", "/Dests << /Chap [{p2} /Fit] >> /Names << /Dests << /Names [(Chap) [{p3} /Fit]] >> >>",
       {}},
      {"<< /Title (S) /Dest (Chap) >>", "/Names << /Dests << /Kids [{2} {3}] >> >>",
       {"<< /Names [(Aaa) [{p3} /Fit] (Bbb)] >>", "<< /Names [(Chap) [{p2} /Fit]] >>"}},
      // A name that names a name, up to eight steps.
      {"<< /Title (S) /Dest /A >>", "/Dests << /A /B /B (C) /C [{p2} /Fit] >>", {}},
      // A reference to the destination.
      {"<< /Title (S) /Dest {2} >>", "", {"[{p2} /Fit]"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items = {c.item};
    items.insert(items.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(outline(items, c.catalog), lines_after_p2) << c.item << " " << c.catalog;
  }
}

TEST(PdfOutline, NameTreesGiveTheFirstMatchInKidOrder) {
  // Each case's item (S) names Chap; the tree's root is {2}. Page 2 is the
  // answer every case must give, page 3 the one it must not.
  const std::string on_p2 =
      "p1:y700 x72 'p1 top'\np1:y400 x72 'p1 low'\nsection 'S' 1\n  p2:y700 x72 'p2 top'\n"
      "  p2:y400 x72 'p2 low'\n  p3:y700 x72 'p3 top'\n  p3:y400 x72 'p3 low'\n";
  struct Case {
    std::string what;
    std::vector<std::string> tree;  // {2}, {3}, ...
  };
  const std::vector<Case> cases = {
      {"the same key in two leaves", {"<< /Kids [{3} {4}] >>", "<< /Names [(Chap) [{p2} /Fit]] >>",
                                      "<< /Names [(Chap) [{p3} /Fit]] >>"}},
      {"twice in one leaf", {"<< /Names [(Chap) [{p2} /Fit] (Chap) [{p3} /Fit]] >>"}},
      // Kid order, not depth: the first kid's leaf lies deeper.
      {"a deeper first kid", {"<< /Kids [{3} {5}] >>", "<< /Kids [{4}] >>", "<< /Names [(Chap) [{p2} /Fit]] >>",
                              "<< /Names [(Chap) [{p3} /Fit]] >>"}},
      // Limits are not read: these say the key is in neither kid.
      {"Limits that do not hold", {"<< /Kids [{3} {4}] >>", "<< /Limits [(A) (B)] /Names [(Chap) [{p2} /Fit]] >>",
                                   "<< /Limits [(Chap) (Chap)] /Names [(Chap) [{p3} /Fit]] >>"}},
      // A key that names a missing object ends its leaf; the next leaf counts.
      {"a leaf with a broken key", {"<< /Kids [{3} {4}] >>", "<< /Names [999 0 R [{p3} /Fit] (Chap) [{p3} /Fit]] >>",
                                    "<< /Names [(Chap) [{p2} /Fit]] >>"}},
      // Kids that are no dictionaries, or loop back to the root, are passed over.
      {"a loop and kids of no use", {"<< /Kids [5 (x) {2} {3}] >>", "<< /Kids [{2} {4}] >>",
                                     "<< /Names [(Chap) [{p2} /Fit]] >>"}},
      // The value as stored: a reference to a dictionary that gives its D.
      {"a value by reference", {"<< /Names [(Chap) {3}] >>", "<< /D [{p2} /Fit] >>"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items = {"<< /Title (S) /Dest (Chap) >>"};
    items.insert(items.end(), c.tree.begin(), c.tree.end());
    EXPECT_EQ(outline(items, "/Names << /Dests {2} >>"), on_p2) << c.what;
  }
}

TEST(PdfOutline, NameTreesDeeperThanTheirBoundAreCut) {
  // A leaf reached only through 33 levels of kids is not read; the same leaf
  // reached again one level below the root is.
  auto tree = [](bool direct) {
    TextDoc doc = three_pages();
    doc.extra.push_back("<< /Type /Outlines /First " + doc.extra_ref(1) + " >>");
    doc.extra.push_back("<< /Title (S) /Dest (Chap) >>");
    const std::size_t root = 2, levels = 32, leaf = root + levels + 1;
    std::string kids = doc.extra_ref(root + 1);
    if (direct) kids += " " + doc.extra_ref(leaf);
    doc.extra.push_back("<< /Kids [" + kids + "] >>");
    for (std::size_t i = 1; i <= levels; ++i) doc.extra.push_back("<< /Kids [" + doc.extra_ref(root + i + 1) + "] >>");
    doc.extra.push_back("<< /Names [(Chap) [" + doc.page_ref(1) + " /Fit]] >>");
    doc.catalog = "/Outlines " + doc.extra_ref(0) + " /Names << /Dests " + doc.extra_ref(root) + " >>";
    return open_dump(doc).substr(0, 7);
  };
  EXPECT_EQ(tree(false), "page 1\n");
  EXPECT_EQ(tree(true), "p1:y700");
}

TEST(PdfOutline, UnusableOutlinesLeaveThePages) {
  const std::string pages =
      "page 1\n  p1:y700 x72 'p1 top'\n  p1:y400 x72 'p1 low'\npage 2\n  p2:y700 x72 'p2 top'\n  p2:y400 x72 'p2 low'\n"
      "page 3\n  p3:y700 x72 'p3 top'\n  p3:y400 x72 'p3 low'\n";
  const std::vector<std::vector<std::string>> cases = {
      {"<< /Title (S) >>"},                                   // no destination
      {"<< /Title (S) /Dest [{0} /Fit] >>"},                  // not a page
      {"<< /Title (S) /Dest [3 /Fit] >>"},                    // a page number, not a reference
      {"<< /Title (S) /Dest /Nowhere >>"},                    // an unknown name
      {"<< /Title () /Dest [{p1} /Fit] >>"},                  // an empty title
      {"<< /Title 5 /Dest [{p1} /Fit] >>"},                   // a title that is no string
      {"<< /Title (S) /A << /S /URI /D [{p1} /Fit] >> >>"},   // not a GoTo action
      {"<< /Title (S) /Dest << /D [{p1} /Fit] >> >>"},        // a dictionary is no destination
      {"<< /Title (S) /Dest /A >>"},                          // see the catalog below: nine steps of names
  };
  for (const auto& items : cases) {
    EXPECT_EQ(outline(items, "/Dests << /A /B /B /C /C /D /D /E /E /F /F /G /G /H /H /I /I /J /J [{p1} /Fit] >>"),
              pages)
        << items[0];
  }
  EXPECT_EQ(outline({"<< /Title (S) /Dest [{p1} /Fit] >>"}, "", "/Count 0"), pages);  // no First
}

TEST(PdfOutline, TitlesAndEmptyTitles) {
  const std::string both = outline({"<< /Title <FEFF00480069> /Dest [{p3} /Fit] /Next {2} >>",
                                    "<< /Title <48E9> /Dest [{p3} /XYZ 0 500 0] >>"});
  EXPECT_NE(both.find("section 'Hi' 1\n  p3:y700"), std::string::npos) << both;
  EXPECT_NE(both.find("section 'H\xC3\xA9' 1\n  p3:y400"), std::string::npos) << both;
  // An item without a title makes no section, but its children still come.
  EXPECT_EQ(outline({"<< /Title (A) /Dest [{p1} /Fit] /Next {2} >>", "<< /Dest [{p2} /Fit] /First {3} >>",
                     "<< /Title (B.1) /Dest [{p3} /Fit] >>"}),
            "section 'A' 1\n  p1:y700 x72 'p1 top'\n  p1:y400 x72 'p1 low'\n  p2:y700 x72 'p2 top'\n"
            "  p2:y400 x72 'p2 low'\n  section 'B.1' 2\n    p3:y700 x72 'p3 top'\n    p3:y400 x72 'p3 low'\n");
}

TEST(PdfOutline, WalksEndOnCyclesAndBounds) {
  // A Next chain that comes back to its first item stops there.
  EXPECT_EQ(outline({"<< /Title (A) /Dest [{p1} /Fit] /Next {2} >>", "<< /Title (B) /Dest [{p2} /Fit] /Next {1} >>"}),
            "section 'A' 1\n  p1:y700 x72 'p1 top'\n  p1:y400 x72 'p1 low'\n"
            "section 'B' 1\n  p2:y700 x72 'p2 top'\n  p2:y400 x72 'p2 low'\n  p3:y700 x72 'p3 top'\n"
            "  p3:y400 x72 'p3 low'\n");
  // A First that names its own item.
  EXPECT_EQ(outline({"<< /Title (A) /Dest [{p1} /Fit] /First {1} >>"}),
            "section 'A' 1\n  p1:y700 x72 'p1 top'\n  p1:y400 x72 'p1 low'\n  p2:y700 x72 'p2 top'\n"
            "  p2:y400 x72 'p2 low'\n  p3:y700 x72 'p3 top'\n  p3:y400 x72 'p3 low'\n");
  // Two items at the same target: the first gets no lines.
  EXPECT_EQ(outline({"<< /Title (A) /Dest [{p2} /Fit] /Next {2} >>", "<< /Title (B) /Dest [{p2} /Fit] >>"}),
            "p1:y700 x72 'p1 top'\np1:y400 x72 'p1 low'\nsection 'A' 1\nsection 'B' 1\n  p2:y700 x72 'p2 top'\n"
            "  p2:y400 x72 'p2 low'\n  p3:y700 x72 'p3 top'\n  p3:y400 x72 'p3 low'\n");
}

TEST(PdfOutline, ALongOutlineReadsWholeAcrossParses) {
  // Enough pages that they are read in parses of a window each, and entries
  // enough that the outline is read in several parses too: entry k on page
  // k / 50, each of the 5,000 with the line of its page when it is the
  // page's last.
  TextDoc doc;
  constexpr int kPages = 100, kEntries = 5000;
  for (int p = 1; p <= kPages; ++p) doc.pages.push_back("BT /F1 1 Tf 72 700 Td (p" + std::to_string(p) + ") Tj ET");
  doc.extra.push_back("<< /Type /Outlines /First " + doc.extra_ref(1) + " >>");
  for (int i = 1; i <= kEntries; ++i) {
    doc.extra.push_back("<< /Title (e" + std::to_string(i) + ") /Dest [" +
                        doc.page_ref(static_cast<std::size_t>((i - 1) / (kEntries / kPages))) + " /Fit] " +
                        (i < kEntries ? "/Next " + doc.extra_ref(static_cast<std::size_t>(i + 1)) : std::string()) +
                        " >>");
  }
  doc.catalog = "/Outlines " + doc.extra_ref(0);
  auto view = PdfText::open(doc.bytes());
  ASSERT_TRUE(view);
  const std::vector<NodeId> sections = view->children(0);
  ASSERT_EQ(sections.size(), static_cast<std::size_t>(kEntries));
  for (int i = 1; i <= kEntries; ++i) {
    const NodeId section = sections[static_cast<std::size_t>(i - 1)];
    const std::size_t lines = view->children(section).size();
    EXPECT_EQ(lines, i % (kEntries / kPages) == 0 ? 1u : 0u) << i;
  }
}

TEST(PdfOutline, ChainsAndDepthsAreBounded) {
  // 5,000 siblings give 5,000 sections, as many as there are (each item is
  // read once, which ends a chain that loops); 70 nested levels give 70.
  TextDoc doc = three_pages();
  doc.extra.push_back("<< /Type /Outlines /First " + doc.extra_ref(1) + " >>");
  for (int i = 1; i <= 5000; ++i) {
    doc.extra.push_back("<< /Title (s) /Dest [" + doc.page_ref(0) + " /Fit] " +
                        (i < 5000 ? "/Next " + doc.extra_ref(static_cast<std::size_t>(i + 1)) : std::string()) + " >>");
  }
  doc.catalog = "/Outlines " + doc.extra_ref(0);
  auto view = PdfText::open(doc.bytes());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->children(0).size(), 5000u);

  TextDoc deep = three_pages();
  deep.extra.push_back("<< /Type /Outlines /First " + deep.extra_ref(1) + " >>");
  for (int i = 1; i <= 70; ++i) {
    deep.extra.push_back("<< /Title (d) /Dest [" + deep.page_ref(0) + " /Fit] " +
                         (i < 70 ? "/First " + deep.extra_ref(static_cast<std::size_t>(i + 1)) : std::string()) + " >>");
  }
  deep.catalog = "/Outlines " + deep.extra_ref(0);
  auto v2 = PdfText::open(deep.bytes());
  ASSERT_TRUE(v2);
  int levels = 0;
  for (NodeId n = 0;;) {
    NodeId next = 0;
    for (NodeId c : v2->children(n)) {
      if (v2->name(c).is("section")) next = c;
    }
    if (next == 0) break;
    ++levels;
    EXPECT_EQ(answer(v2->metadata(next, "level")), answer(Value::of_int(levels)));
    n = next;
  }
  EXPECT_EQ(levels, 70);
}

TEST(PdfOutline, NameTreesThatRepeatTheirKidsEnd) {
  // Every node lists the next one twice, 32 levels down, and the key is in no
  // leaf: without a bound on revisits the search makes 2^32 visits.
  TextDoc doc = three_pages();
  doc.extra.push_back("<< /Type /Outlines /First " + doc.extra_ref(1) + " >>");
  doc.extra.push_back("<< /Title (S) /Dest (Key) >>");
  const int levels = 32;
  for (int i = 0; i < levels; ++i) {
    const std::string next = doc.extra_ref(static_cast<std::size_t>(3 + i));
    doc.extra.push_back("<< /Kids [" + next + " " + next + "] >>");
  }
  doc.extra.push_back("<< /Names [(Other) [" + doc.page_ref(1) + " /Fit]] >>");
  doc.catalog = "/Outlines " + doc.extra_ref(0) + " /Names << /Dests " + doc.extra_ref(2) + " >>";
  auto view = PdfText::open(doc.bytes());
  ASSERT_TRUE(view);
  EXPECT_EQ(test::dump(*view).substr(0, 7), "page 1\n");
}

}  // namespace
}  // namespace vesko::text_pdf
