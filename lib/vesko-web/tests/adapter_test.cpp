#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vesko-text/src/text_model.hpp"
#include "vesko-web/src/memory/memory_adapter.hpp"

namespace vesko::web::memory {
namespace {

std::string page(std::string_view body, std::string_view head = "") {
  return "<html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

MemoryAdapter site() {
  std::vector<std::pair<std::string, std::string>> files = {
      {"About.HTML", page("", "<title>About us</title>")},
      {"d/x.html", page(R"(<a href="../About.HTML">a</a>)",
                        R"(<meta property="article:section" content="News"><meta name="keywords" content="t">)")},
      {"d/y.html", page(R"(<a href="x.html">x</a>)", R"(<meta property="article:section" content="News">)")},
  };
  // Ids: About.HTML 1, d 2, d/x.html 3, d/y.html 4, category News 5, tag t 6.
  return MemoryAdapter(MemoryStore::build("https://ex.org/", std::nullopt, std::move(files)));
}

std::vector<std::string> names(const MemoryAdapter& a, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (NodeId id : ids) out.emplace_back(a.name(id) ? a.name(id).view() : "<none>");
  return out;
}

TEST(WebAdapter, PackedIdsAndSlots) {
  const MemoryAdapter a = site();
  EXPECT_EQ(a.children(0), (std::vector<NodeId>{kSitesId}));
  EXPECT_EQ(site_node(7), 0x20000000000000u + (NodeId{7} << 20));
  EXPECT_EQ(container_node(7, PageContainer::Categories), 0x30000000000000u + (NodeId{29} << 20));
  // Code 3 reads as tags.
  const SiteNode three = decode_node((NodeId{3} << 52) + (NodeId{7 * 4 + 3} << 20));
  EXPECT_EQ(three.kind, SiteNode::Kind::Container);
  EXPECT_EQ(three.site, 7u);
  EXPECT_EQ(three.container, PageContainer::Tags);
  // A store that holds its pages gives each the slot of its id less one,
  // whichever is met first; the same page keeps its id.
  const NodeId first = a.page_node(4);
  EXPECT_EQ(first, kPageBase + (NodeId{3} << 20));
  EXPECT_EQ(a.page_node(1), kPageBase);
  EXPECT_EQ(a.page_node(2), kPageBase + (NodeId{1} << 20));
  EXPECT_EQ(a.page_node(4), first);
  EXPECT_EQ(a.page_of(first), 4);
  EXPECT_EQ(a.locator(first), "/sites/ex.org/pages/d/y.html");
}

TEST(WebAdapter, AbsentAnswers) {
  const MemoryAdapter a = site();
  const NodeId unassigned = kPageBase + (NodeId{40} << 20);
  const NodeId no_record = a.page_node(99);
  const NodeId inner = a.page_node(2) + 5;        // inside a directory, which has no HTML
  const NodeId past = a.page_node(3) + 0xFFFFF;    // past every node of the page's text
  for (NodeId id : {unassigned, no_record, inner, past}) {
    EXPECT_FALSE(a.name(id));
    EXPECT_FALSE(a.parent(id));
    EXPECT_TRUE(a.children(id).empty());
    EXPECT_TRUE(a.traits(id).empty());
    EXPECT_TRUE(a.links(id).empty());
    EXPECT_TRUE(a.backlinks(id).empty());
    EXPECT_FALSE(a.property(id, "title"));
    EXPECT_FALSE(a.metadata(id, "key"));
    EXPECT_FALSE(a.contains_node(id));
    EXPECT_FALSE(a.descendants_with_trait(id, "page"));
  }
  EXPECT_EQ(a.locator(no_record), "/?99");
  EXPECT_EQ(a.locator(inner), "/sites/ex.org/pages/d");  // no text: the page's own locator
  EXPECT_EQ(a.locator(unassigned), "/?41");  // a slot is a page's id, held or not
  EXPECT_EQ(a.metadata_keys(inner).size(), 3u);
  EXPECT_TRUE(a.metadata_keys(a.page_node(3)).empty());
  // A site the store does not have still has a name and a parent.
  EXPECT_EQ(a.name(site_node(9)).view(), "");
  EXPECT_TRUE(a.contains_node(site_node(9)));
  EXPECT_TRUE(a.contains_node(0));
  EXPECT_EQ(a.locator(site_node(9)), "/sites/");
  // Its containers hold nothing: the store's pages belong to its own site.
  EXPECT_TRUE(a.children(container_node(9, PageContainer::Pages)).empty());
  EXPECT_TRUE(a.children_named(container_node(9, PageContainer::Pages), "d").empty());
}

TEST(WebAdapter, NamesAndNavigation) {
  const MemoryAdapter a = site();
  const NodeId pages = container_node(1, PageContainer::Pages);
  const NodeId about = a.page_node(1);
  for (const auto& [n, want] : std::vector<std::pair<std::string, bool>>{
           {"About.HTML", true}, {"About", true}, {"about", false}, {"page", true}, {"About us", true}}) {
    EXPECT_EQ(a.has_name(about, n), want) << n;
  }
  EXPECT_FALSE(a.has_name(a.page_node(2), "d.html"));
  EXPECT_EQ(names(a, a.children_named(pages, "About")), (std::vector<std::string>{}));  // the retry adds .html only
  EXPECT_EQ(names(a, a.children_named(pages, "About.HTML")), (std::vector<std::string>{"About.HTML"}));
  EXPECT_EQ(names(a, a.children_named(pages, "dir")), (std::vector<std::string>{"d"}));
  EXPECT_EQ(names(a, a.children_named(a.page_node(2), "x")), (std::vector<std::string>{"x.html"}));
  EXPECT_EQ(names(a, a.children_named(container_node(1, PageContainer::Categories), "News")),
            (std::vector<std::string>{"News"}));
  EXPECT_TRUE(a.children_named(container_node(1, PageContainer::Categories), "Ne").empty());
  EXPECT_EQ(a.parent(a.page_node(3)), a.page_node(2));
  EXPECT_EQ(a.parent(a.page_node(2)), pages);
  EXPECT_EQ(a.parent(a.page_node(5)), container_node(1, PageContainer::Categories));
  EXPECT_EQ(a.parent(container_node(1, PageContainer::Tags)), site_node(1));
  EXPECT_TRUE(a.has_trait(a.page_node(3), "tag:t"));
  EXPECT_TRUE(a.has_trait(a.page_node(3), "category:News"));
  EXPECT_FALSE(a.has_trait(a.page_node(3), "orphan"));
  EXPECT_TRUE(a.has_trait(a.page_node(4), "orphan"));
  EXPECT_FALSE(a.has_trait(a.page_node(2), "orphan"));
}

TEST(WebAdapter, LocateAndDescendants) {
  const MemoryAdapter a = site();
  EXPECT_EQ(a.locate("https://ex.org/d/x.html#frag"), a.page_node(3));
  EXPECT_EQ(a.locate("https://ex.org/d/x#"), a.page_node(3));
  EXPECT_EQ(a.locate("https://ex.org/nothing.html"), std::nullopt);
  const auto depths = [&](NodeId scope, std::string_view trait) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    const auto found = a.descendants_with_trait(scope, trait);
    if (!found) return out;
    for (const DepthPair& p : *found) out.emplace_back(a.locator(p.node), p.depth);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(depths(0, "page"), (Pairs{{"/sites/ex.org/pages/About.HTML", 4},
                                      {"/sites/ex.org/pages/d/x.html", 5},
                                      {"/sites/ex.org/pages/d/y.html", 5}}));
  EXPECT_EQ(depths(kSitesId, "tag"), (Pairs{{"/sites/ex.org/tags/t", 3}}));
  EXPECT_EQ(depths(site_node(1), "category"), (Pairs{{"/sites/ex.org/categories/News", 2}}));
  EXPECT_EQ(depths(a.page_node(2), "page"), (Pairs{{"/sites/ex.org/pages/d/x.html", 1},
                                                   {"/sites/ex.org/pages/d/y.html", 1}}));
  EXPECT_TRUE(depths(site_node(9), "page").empty());
  EXPECT_FALSE(a.descendants_with_trait(0, "site"));
  EXPECT_FALSE(a.descendants_with_trait(0, "Page"));
  EXPECT_FALSE(a.descendants_with_trait(a.page_node(3), "page"));
}

// The memory store holds every page and text for its life: the adapter
// has each record made by the store as it is asked for, the same after a
// walk over the pages as before one, and reads the texts where they lie.
TEST(WebAdapter, RecordsMadeAndTextsLent) {
  const MemoryAdapter a = site();
  ASSERT_TRUE(a.descendants_with_trait(0, "page"));
  for (PageId id : {1, 2, 3, 4, 5, 6}) {
    const auto lent = a.page_record(id);
    const std::optional<PageRecord> made = a.store().page(id);
    ASSERT_TRUE(lent && made) << id;
    EXPECT_EQ(std::tie(lent->id, lent->path, lent->name, lent->title, lent->url, lent->category, lent->tags),
              std::tie(made->id, made->path, made->name, made->title, made->url, made->category, made->tags))
        << id;
  }
  EXPECT_EQ(a.page_record(99), nullptr);
  const auto html = a.store().html_text(3);
  ASSERT_TRUE(html);
  EXPECT_EQ(html->data(), a.store().html_text(3)->data());
  EXPECT_NE(html->find("../About.HTML"), std::string_view::npos);
  EXPECT_FALSE(a.store().html_text(2));  // a directory has no HTML
  EXPECT_FALSE(a.store().html_text(99));
  EXPECT_TRUE(a.page_text(3));
}

TEST(WebAdapter, LinksAndReferences) {
  const MemoryAdapter a = site();
  const auto labels = [&](const std::vector<Link>& links) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Link& l : links) out.emplace_back(l.label, a.locator(l.node));
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(labels(a.links(a.page_node(3))), (Pairs{{"link", "/sites/ex.org/pages/About.HTML"},
                                                    {"category", "/sites/ex.org/categories/News"},
                                                    {"tag", "/sites/ex.org/tags/t"}}));
  EXPECT_EQ(labels(a.backlinks(a.page_node(5))), (Pairs{{"page", "/sites/ex.org/pages/d/x.html"},
                                                        {"page", "/sites/ex.org/pages/d/y.html"}}));
  EXPECT_EQ(labels(a.backlinks(a.page_node(6))), (Pairs{{"page", "/sites/ex.org/pages/d/x.html"}}));
  EXPECT_TRUE(a.links(a.page_node(2)).empty());
  EXPECT_TRUE(a.backlinks(a.page_node(2)).empty());
  EXPECT_EQ(a.resolve(a.page_node(3), "category", "anything"), a.page_node(5));
  EXPECT_EQ(a.resolve(a.page_node(3), "redirect", std::nullopt), std::nullopt);
  EXPECT_EQ(a.resolve(a.page_node(1), "category", std::nullopt), std::nullopt);
  EXPECT_FALSE(a.reference_property(a.page_node(3)));
  EXPECT_FALSE(a.external_target(a.page_node(3), "target", std::nullopt));
  // Provenance: pages of kind page are documents of their own.
  const Provenance p = a.provenance(a.page_node(3));
  EXPECT_EQ(p.source, "https://ex.org/d/x.html");
  EXPECT_EQ(p.dpid, "d/x.html");
  EXPECT_EQ(p.path, "/");
  EXPECT_FALSE(p.instant);
  EXPECT_TRUE(a.provenance(a.page_node(2)).is_empty());
  EXPECT_EQ(a.provenance(site_node(1)).source, "https://ex.org/");
  EXPECT_EQ(a.provenance_chain(a.page_node(3)).entries.size(), 1u);
  EXPECT_TRUE(a.provenance_chain(a.page_node(2)).entries.empty());
}

TEST(WebAdapter, InnerIds) {
  struct Case {
    NodeId node, root;
    std::optional<std::uint32_t> inner;
  };
  const Case cases[] = {
      {0, 0, 0},
      {5, 0, 6},
      {0, 3, 1},
      {3, 3, 0},
      {0xFFFFE, 0, 0xFFFFF},
      // Past the 20 bits, and the tier nodes' tagged ids: no id at all.
      {0xFFFFF, 0, std::nullopt},
      {(NodeId{1} << 55) | 4, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(inner_id(c.node, c.root), c.inner) << c.node;
}

TEST(WebAdapter, PagesHoldTheirText) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"a.html", page(R"(<h1>One</h1><p>See <a href="b.html#two">b</a> and <a href="https://else.org/x#y">else</a>.</p>)",
                      "<title>A</title>")},
      {"b.html", page(R"(<h1>B</h1><h2 id="two">Two</h2><p>Here.</p>)")},
      {"d/c.html", page("<p>c</p>")},
  };
  // Ids: a.html 1, b.html 2, d 3, d/c.html 4.
  const MemoryAdapter a(MemoryStore::build("https://ex.org/", std::nullopt, std::move(files)));
  const auto text = [](const std::optional<Value>& v) { return v && v->is_text() ? std::string(v->text()) : "<none>"; };
  const NodeId pa = a.page_node(1);
  const auto kids = a.children(pa);
  ASSERT_EQ(names(a, kids), (std::vector<std::string>{"section"}));
  EXPECT_EQ(a.parent(kids[0]), pa);
  EXPECT_EQ(a.children_named(pa, "section"), kids);
  EXPECT_TRUE(a.children_named(pa, "a.html").empty());  // a page of kind page lists only its text
  EXPECT_EQ(a.locator(kids[0]), "/sites/ex.org/pages/a.html!" + std::string(a.page_text(1)->node_path(kids[0] - pa - 1)));
  EXPECT_EQ(text(a.property(kids[0], "title")), "One");
  EXPECT_EQ(a.metadata_keys(kids[0]).size(), 3u);
  // The page's own address is the base its text resolves against.
  EXPECT_EQ(a.page_text(1)->base_url, "https://ex.org/a.html");
  EXPECT_EQ(a.page_text(1)->source, "a.html");
  EXPECT_EQ(a.page_text(1).get(), a.page_text(1).get());  // read once, kept
  EXPECT_EQ(a.page_text(3), nullptr);                     // a directory has no HTML
  // The references in the text: one into the site, one out of it.
  std::vector<NodeId> refs;
  std::vector<NodeId> stack{pa};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    if (a.reference_property(n)) refs.push_back(n);
    for (NodeId c : a.children(n)) stack.push_back(c);
  }
  ASSERT_EQ(refs.size(), 2u);
  std::sort(refs.begin(), refs.end());
  const NodeId two = *a.locate("https://ex.org/b.html#two");
  EXPECT_NE(two, a.page_node(2));
  EXPECT_EQ(text(a.property(two, "title")), "Two");
  EXPECT_EQ(a.resolve(refs[0], "target", std::nullopt), two);
  EXPECT_FALSE(a.external_target(refs[0], "target", std::nullopt));
  EXPECT_EQ(a.resolve(refs[1], "target", std::nullopt), std::nullopt);
  const auto out = a.external_target(refs[1], "target", std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->to_text(), "https://else.org/x#y");
  EXPECT_EQ(a.resolve_fragment(a.page_node(2), "two"), two);
  EXPECT_EQ(a.locate("https://ex.org/b.html#nothing"), a.page_node(2));
  // What the record lacks, a page asks of its text; a directory does not.
  EXPECT_TRUE(a.default_value(pa));
  EXPECT_FALSE(a.default_value(a.page_node(3)));
}

TEST(WebAdapter, ReadsAFewTextsAtATime) {
  // More pages than the texts kept at once: a walk through every page's text
  // keeps the last few, and a page read again reads into the same nodes.
  const std::size_t pages = kTextCachePages * 2 + 3;
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < pages; ++i) {
    const std::string n = std::to_string(i);
    files.emplace_back("p" + n + ".html", page("<h1>Head " + n + "</h1><p>Body " + n + "</p>", "<title>T" + n + "</title>"));
  }
  const MemoryAdapter a(MemoryStore::build("https://ex.org/", std::nullopt, std::move(files)));
  const auto walk = [&](NodeId from) {
    std::vector<std::string> seen;
    std::vector<NodeId> stack{from};
    while (!stack.empty()) {
      const NodeId n = stack.back();
      stack.pop_back();
      const AdapterText name = a.name(n);
      seen.emplace_back(name ? name.view() : "<none>");
      if (auto v = a.default_value(n); v && v->is_text()) seen.emplace_back(v->text());
      for (NodeId c : a.children(n)) stack.push_back(c);
    }
    return seen;
  };
  const NodeId first = a.page_node(1);
  const std::vector<std::string> before = walk(first);
  const std::weak_ptr<const text::TextModel> model = a.page_text(1);
  const NodeId inner = a.children(first).at(0);
  const AdapterText held = a.name(inner);
  ASSERT_TRUE(held);
  const std::string name(held.view());
  for (PageId id = 2; id <= static_cast<PageId>(pages); ++id) walk(a.page_node(id));
  EXPECT_TRUE(model.expired());   // the first page's text was let go
  EXPECT_EQ(held.view(), name);   // what it named before is still the caller's
  EXPECT_EQ(walk(first), before);  // read again, into the same nodes
  EXPECT_EQ(a.parent(inner), first);
}

}  // namespace
}  // namespace vesko::web::memory
