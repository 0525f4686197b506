#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vesko-web/src/memory/memory_store.hpp"

namespace vesko::web::memory {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string build_page(std::string_view body, std::string_view head = "") {
  return "<html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

// One row per record: path, kind, parent id (0: none), rank, depth.
struct Row {
  std::string path;
  PageKind kind;
  PageId parent;
  std::int64_t rank;
  std::uint32_t depth;
};

std::vector<Row> rows(const MemoryStore& s) {
  std::vector<Row> out;
  for (PageId id = 1; id <= static_cast<PageId>(s.page_count()); ++id) {
    const PageRecord r = *s.record(id);
    out.push_back({r.path, r.kind, r.parent_id.value_or(0), r.tree_rank, r.depth});
  }
  return out;
}

bool operator==(const Row& a, const Row& b) {
  return a.path == b.path && a.kind == b.kind && a.parent == b.parent && a.rank == b.rank && a.depth == b.depth;
}

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.path << " kind " << static_cast<int>(r.kind) << " parent " << r.parent << " rank " << r.rank
            << " depth " << r.depth << "}";
}

TEST(MemoryBuild, TreeOfDirectoriesAndPages) {
  struct Case {
    Files files;
    std::vector<Row> want;
  };
  const std::vector<Case> cases = {
      // "." sorts before "/": the directory a, then a.html, then a/b.html.
      {{{"b.html", build_page("")}, {"a/b.html", build_page("")}, {"a.html", build_page("")}},
       {{"a", PageKind::Dir, 0, 1, 1},
        {"a.html", PageKind::Page, 0, 3, 1},
        {"a/b.html", PageKind::Page, 1, 2, 2},
        {"b.html", PageKind::Page, 0, 4, 1}}},
      // A page without extension and a directory of the same path: both kept,
      // the page is the parent of what lies below.
      {{{"a", build_page("")}, {"a/b.html", build_page("")}},
       {{"a", PageKind::Dir, 0, 1, 1}, {"a", PageKind::Page, 0, 2, 1}, {"a/b.html", PageKind::Page, 2, 3, 2}}},
      // Double slashes make a directory with an empty name; ./ and / go.
      {{{"./x//y.html", build_page("")}},
       {{"x", PageKind::Dir, 0, 1, 1}, {"x/", PageKind::Dir, 1, 2, 2}, {"x//y.html", PageKind::Page, 2, 3, 3}}},
      // Later files replace earlier ones of the same path; non-pages are left out.
      {{{"./a.html", build_page("one")}, {"a.html", build_page("two")}, {"notes.txt", "<p>"}, {"release.notes", "<p>"},
        {"notes", "\n\n  <p>x</p>"}, {"INDEX.HTM", build_page("")}},
       {{"INDEX.HTM", PageKind::Page, 0, 1, 1}, {"a.html", PageKind::Page, 0, 2, 1},
        {"notes", PageKind::Page, 0, 3, 1}}},
  };
  for (const Case& c : cases) {
    const MemoryStore s = MemoryStore::build("https://ex.org/", std::nullopt, c.files);
    EXPECT_EQ(rows(s), c.want);
  }
}

TEST(MemoryBuild, TermPagesInTermOrder) {
  const Files files = {
      {"a.html", build_page("", R"(<meta property="article:section" content="News"><meta name="keywords" content="Travel, x y">)")},
      {"b.html", build_page("", R"(<meta property="article:section" content="Sports"><meta name="keywords" content="travel">)")},
      {"c.html", build_page("", R"(<meta property="article:section" content="News">)")},
  };
  const MemoryStore s = MemoryStore::build("https://ex.org/", std::nullopt, files);
  const auto cats = s.children(1, PageContainer::Categories, std::nullopt);
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(s.record(cats[0])->name, "News");
  EXPECT_EQ(s.record(cats[0])->tree_rank, 1);
  EXPECT_EQ(s.record(cats[1])->name, "Sports");
  EXPECT_EQ(s.related(cats[0], SiteRelation::Category, true), (std::vector<PageId>{1, 3}));
  const auto tags = s.children(1, PageContainer::Tags, std::nullopt);
  ASSERT_EQ(tags.size(), 3u);  // "Travel", "travel" and "x y" are three tags
  EXPECT_EQ(s.record(tags[0])->name, "Travel");
  EXPECT_EQ(s.record(tags[2])->path, "x-y");
  EXPECT_EQ(s.related(1, SiteRelation::Category, false), (std::vector<PageId>{cats[0]}));
  EXPECT_EQ(s.related(1, SiteRelation::Tag, false), (std::vector<PageId>{tags[0], tags[2]}));
  EXPECT_EQ(s.record(1)->category, "News");
}

TEST(MemoryBuild, LinksResolveToPages) {
  const Files files = {
      {"index.html", build_page(R"(<a href="guide">g</a><a href="guide.html#x">again</a><a href="#top">self</a>
                             <a href="sub/">sub</a><a href="docs">dir</a><a href="missing.html">red</a>
                             <a href="https://other.org/x">out</a><a href="https://other.org/x">out</a>
                             <a class="new external" href="guide.html">marked</a><a href="mailto:a@b">mail</a>
                             <a href="   ">blank</a><nav><a href="sub/">nav</a></nav>)")},
      // Its tags add records after the pages: links still resolve after that.
      {"guide.html", build_page(R"(<a href="index.html">home</a>)", R"(<meta name="keywords" content="a, b">)")},
      {"sub/index.html", build_page("")},
      {"docs/a/x.html", build_page("")},
  };
  const MemoryStore s = MemoryStore::build("https://ex.org/", std::nullopt, files);
  // Ids: docs 1, docs/a 2, docs/a/x.html 3, guide.html 4, index.html 5, sub 6, sub/index.html 7.
  const auto links = s.links_of(5);
  ASSERT_TRUE(links);
  struct L {
    std::optional<PageId> target;
    bool red;
  };
  const std::vector<L> want = {{4, false}, {7, false}, {1, false}, {std::nullopt, true},
                               {std::nullopt, false}, {std::nullopt, false}, {std::nullopt, false}};
  ASSERT_EQ(links->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*links)[i].target(), want[i].target) << i;
    EXPECT_EQ((*links)[i].redlink(), want[i].red) << i;
  }
  EXPECT_EQ(s.related(4, SiteRelation::Link, true), (std::vector<PageId>{5}));
  EXPECT_EQ(s.related(5, SiteRelation::Link, true), (std::vector<PageId>{4}));
  EXPECT_EQ(s.record(5)->out_degree, 2u);  // the directory is no node of the link graph
  EXPECT_EQ(s.record(5)->mutual_degree, 1u);
  EXPECT_EQ(s.record(5)->redlinks, 1u);
  EXPECT_EQ(s.sites()[0].link_count, 4);
  EXPECT_EQ(s.sites()[0].page_count, 4);
}

TEST(MemoryBuild, InferredBases) {
  struct Case {
    Files files;
    std::string base;
    std::string host;
  };
  const std::vector<Case> cases = {
      {{{"index.html", build_page("", R"(<link rel="canonical" href="https://ex.org/docs/">)")}}, "https://ex.org/docs/",
       "ex.org"},
      {{{"guide/setup.html", build_page("", R"(<link rel="canonical" href="https://ex.org/docs/guide/setup.html">)")}},
       "https://ex.org/docs/", "ex.org"},
      {{{"guide/setup.html", build_page("", R"(<link rel="canonical" href="https://ex.org/docs/guide/setup">)")}},
       "https://ex.org/docs/", "ex.org"},
      // A canonical path that fits nothing: the next file in path order.
      {{{"a.html", build_page("", R"(<link rel="canonical" href="https://ex.org/other">)")},
        {"b.html", build_page("", R"(<link rel="canonical" href="https://b.org/x/b.html">)")}},
       "https://b.org/x/", "b.org"},
      {{{"caf\xC3\xA9.html", build_page("", R"(<link rel="canonical" href="https://ex.org/w/caf%C3%A9.html">)")}},
       "https://ex.org/w/", "ex.org"},
      {{{"a.html", build_page("")}}, "https://localhost/", "localhost"},
  };
  for (const Case& c : cases) {
    const MemoryStore s = MemoryStore::build("", std::nullopt, c.files);
    EXPECT_EQ(s.sites()[0].base_url, c.base);
    EXPECT_EQ(s.sites()[0].host, c.host);
  }
  // A given base that does not parse: the host is its text, and no page has a URL.
  const MemoryStore bad = MemoryStore::build("not a url//", std::nullopt, {{"a.html", build_page("")}});
  EXPECT_EQ(bad.sites()[0].host, "not a url");
  EXPECT_FALSE(bad.record(1)->url);
  // A base with a port keeps it; the host is the host alone; a path without
  // a trailing slash resolves as references do.
  const MemoryStore port = MemoryStore::build("https://ex.org:8443/docs", std::nullopt, {{"a.html", build_page("")}});
  EXPECT_EQ(port.sites()[0].host, "ex.org");
  EXPECT_EQ(port.record(1)->url, "https://ex.org:8443/a.html");
}

TEST(MemoryBuild, QueriesAnswerFromTheModel) {
  const Files files = {
      {"a.html", build_page("", R"(<link rel="canonical" href="https://ex.org/dup#">)")},
      {"b.html", build_page("", R"(<link rel="canonical" href="https://ex.org/dup">)")},
      {"guide.html", build_page("")},
      {"d/x.html", build_page("")},
      {"d/y.html", build_page("")},
  };
  const MemoryStore s = MemoryStore::build("https://ex.org/", std::nullopt, files);
  // Ids: a.html 1, b.html 2, d 3, d/x.html 4, d/y.html 5, guide.html 6.
  EXPECT_EQ(s.page_by_url("https://ex.org/dup#frag"), 2);  // the later record holds the URL
  EXPECT_EQ(s.page_by_url("https://ex.org/guide"), 6);    // through the candidates
  EXPECT_EQ(s.page_by_url("https://ex.org/d/x.html#top"), 4);
  EXPECT_EQ(s.page_by_url("https://other.org/guide"), std::nullopt);
  EXPECT_EQ(s.page_by_url("guide.html"), std::nullopt);
  EXPECT_EQ(s.child_named(1, PageContainer::Pages, 3, "x.html"), (std::vector<PageId>{4}));
  EXPECT_EQ(s.child_named(1, PageContainer::Pages, 3, "X.html"), (std::vector<PageId>{}));
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, 3, PageKind::Page),
            (std::vector<std::pair<PageId, std::uint32_t>>{{4, 1}, {5, 1}}));
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, std::nullopt, PageKind::Page).size(), 5u);
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, 99, PageKind::Page).size(), 0u);
  EXPECT_EQ(s.pages(std::vector<PageId>{3, 0, 1}).size(), 2u);
  EXPECT_FALSE(s.page(0));
  EXPECT_FALSE(s.page(7));
  EXPECT_FALSE(s.html(3));
  EXPECT_TRUE(s.html(4));
  EXPECT_TRUE(s.related(1, SiteRelation::Redirect, false).empty());
}

}  // namespace
}  // namespace vesko::web::memory
