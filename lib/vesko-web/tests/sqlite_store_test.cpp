#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vesko-web/src/db/db_adapters.hpp"
#include "vesko-web/src/memory/memory_adapter.hpp"

namespace vesko::web::db {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDbSchema = R"(
CREATE TABLE sites(id INTEGER, host TEXT, base_url TEXT, snapshot TEXT, hierarchy TEXT, lowering TEXT,
                   page_count INTEGER, link_count INTEGER);
CREATE TABLE pages(id, site_id, container, parent_id, kind, name, path, title, url, depth, tree_rank, category,
                   categories, tags, description, modified_secs, modified_off, published_secs, published_off,
                   redirect_to, in_degree, out_degree, mutual_degree, pagerank, redlinks);
CREATE TABLE page_html(page_id, html);
CREATE TABLE links(from_id, to_id, pos);
CREATE TABLE page_terms(page_id, term_id, pos);
)";

// A database file in a fresh folder, removed with the folder.
class DbFile {
 public:
  DbFile() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("vesko-sitedb-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir_);
    path_ = (dir_ / "site.db").string();
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  }
  ~DbFile() {
    sqlite3_close(db_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }
  // One row, each value bound by the binder (index from 1).
  void insert(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    bind(st);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
  }
  sqlite3* get() const { return db_; }

 private:
  fs::path dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

void bind_opt_text(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
  if (v) {
    sqlite3_bind_text(st, i, v->c_str(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(st, i);
  }
}

void bind_opt_int(sqlite3_stmt* st, int i, std::optional<std::int64_t> v) {
  if (v) {
    sqlite3_bind_int64(st, i, *v);
  } else {
    sqlite3_bind_null(st, i);
  }
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& s : items) {
    if (out.size() > 1) out += ",";
    out += "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "]";
}

// What the memory store holds, written as a site database.
void export_store(const memory::MemoryStore& m, DbFile& db) {
  db.exec(kDbSchema);
  for (const SiteRecord& s : m.sites()) {
    db.insert("INSERT INTO sites VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", [&](sqlite3_stmt* st) {
      sqlite3_bind_int64(st, 1, s.id);
      bind_opt_text(st, 2, s.host);
      bind_opt_text(st, 3, s.base_url);
      bind_opt_text(st, 4, s.snapshot);
      bind_opt_text(st, 5, std::string(s.hierarchy ? "categories" : "directories"));
      bind_opt_text(st, 6, std::string(m.lowering()));
      sqlite3_bind_int64(st, 7, s.page_count);
      sqlite3_bind_int64(st, 8, s.link_count);
    });
  }
  const auto instant = [](const std::optional<Value>& v) -> std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> {
    if (!v) return {};
    const Temporal t = v->instant();
    return {t.seconds, t.has_offset ? std::optional<std::int64_t>(t.offset) : std::nullopt};
  };
  for (PageId id = 1; id <= static_cast<PageId>(m.page_count()); ++id) {
    const PageRecord r = *m.record(id);
    db.insert("INSERT INTO pages VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
              "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)",
              [&](sqlite3_stmt* st) {
                sqlite3_bind_int64(st, 1, r.id);
                sqlite3_bind_int64(st, 2, r.site_id);
                bind_opt_text(st, 3, std::string(container_word(r.container)));
                bind_opt_int(st, 4, r.parent_id);
                bind_opt_text(st, 5, std::string(kind_word(r.kind)));
                bind_opt_text(st, 6, r.name);
                bind_opt_text(st, 7, r.path);
                bind_opt_text(st, 8, r.title);
                bind_opt_text(st, 9, r.url);
                sqlite3_bind_int64(st, 10, r.depth);
                sqlite3_bind_int64(st, 11, r.tree_rank);
                bind_opt_text(st, 12, r.category);
                bind_opt_text(st, 13, json_list(r.categories));
                bind_opt_text(st, 14, json_list(r.tags));
                bind_opt_text(st, 15, r.description);
                const auto [ms, mo] = instant(r.modified);
                const auto [ps, po] = instant(r.published);
                bind_opt_int(st, 16, ms);
                bind_opt_int(st, 17, mo);
                bind_opt_int(st, 18, ps);
                bind_opt_int(st, 19, po);
                bind_opt_int(st, 20, r.redirect_to);
                sqlite3_bind_int64(st, 21, r.in_degree);
                sqlite3_bind_int64(st, 22, r.out_degree);
                sqlite3_bind_int64(st, 23, r.mutual_degree);
                sqlite3_bind_double(st, 24, r.pagerank);
                sqlite3_bind_int64(st, 25, r.redlinks);
              });
    if (auto html = m.html(id)) {
      db.insert("INSERT INTO page_html VALUES (?1, ?2)", [&](sqlite3_stmt* st) {
        sqlite3_bind_int64(st, 1, id);
        bind_opt_text(st, 2, *html);
      });
    }
    int pos = 0;
    const auto links = m.links_of(id);
    for (const memory::PageLink& l : *links) {
      db.insert("INSERT INTO links VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* st) {
        sqlite3_bind_int64(st, 1, id);
        bind_opt_int(st, 2, l.target());
        sqlite3_bind_int64(st, 3, ++pos);
      });
    }
    pos = 0;
    for (SiteRelation rel : {SiteRelation::Category, SiteRelation::Tag}) {
      for (PageId term : m.related(id, rel, false)) {
        db.insert("INSERT INTO page_terms VALUES (?1, ?2, ?3)", [&](sqlite3_stmt* st) {
          sqlite3_bind_int64(st, 1, id);
          sqlite3_bind_int64(st, 2, term);
          sqlite3_bind_int64(st, 3, ++pos);
        });
      }
    }
  }
}

std::string html_page(std::string_view body, std::string_view head = "") {
  return "<html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

memory::MemoryStore sample_site() {
  std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", html_page(R"(<a href="guide/setup.html">s</a><a href="missing.html">m</a><a href="about.html">a</a>)",
                               R"(<title>Home</title><meta name="keywords" content="start, Foo Bar">)"
                               R"(<meta property="article:section" content="News">)"
                               R"(<meta property="article:modified_time" content="2024-05-01T10:00:00+02:00">)")},
      {"about.html", html_page(R"(<a href="index.html">h</a>)", "<title>About</title>")},
      {"guide/setup.html", html_page(R"(<p>Setup text</p><a href="../index.html#top">h</a>)",
                                     R"(<meta property="article:section" content="News">)"
                                     R"(<meta name="description" content="How to">)")},
      {"guide/index.html", html_page("")},
      {"guide/deep/a.html", html_page(R"(<a href="../setup.html">s</a>)", R"(<meta name="keywords" content="start">)")},
  };
  return memory::MemoryStore::build("https://ex.org/docs/", std::string("snap-1"), std::move(files));
}

std::string record_text(const std::optional<PageRecord>& r) {
  if (!r) return "none";
  const auto opt = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("-"); };
  const auto inst = [](const std::optional<Value>& v) { return v ? value::to_literal(*v) : std::string("-"); };
  std::string cats, tags;
  for (const auto& c : r->categories) cats += c + ";";
  for (const auto& t : r->tags) tags += t + ";";
  char rank[64];
  std::snprintf(rank, sizeof rank, "%a", r->pagerank);
  return std::to_string(r->id) + " s" + std::to_string(r->site_id) + " c" +
         std::to_string(static_cast<int>(r->container)) + " p" + (r->parent_id ? std::to_string(*r->parent_id) : "-") +
         " k" + std::to_string(static_cast<int>(r->kind)) + " " + r->name + " " + r->path + " " + opt(r->title) + " " +
         opt(r->url) + " d" + std::to_string(r->depth) + " r" + std::to_string(r->tree_rank) + " " + opt(r->category) +
         " [" + cats + "] [" + tags + "] " + opt(r->description) + " " + inst(r->modified) + " " +
         inst(r->published) + " " + (r->redirect_to ? std::to_string(*r->redirect_to) : "-") + " " +
         std::to_string(r->in_degree) + "/" + std::to_string(r->out_degree) + "/" +
         std::to_string(r->mutual_degree) + " " + rank + " " + std::to_string(r->redlinks);
}

// Every node below the root, depth first, as locator, name, traits, a few
// properties and the locators of its links and backlinks.
template <class A>
std::vector<std::string> graph_text(const A& a) {
  std::vector<std::string> out;
  std::vector<NodeId> stack{a.root()};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    std::string line = a.locator(n) + " | " + (a.name(n) ? std::string(a.name(n).view()) : "-") + " |";
    for (const auto& t : a.traits(n)) line += " " + std::string(t.view());
    for (const char* p : {"title", "url", "tags", "categories", "in_degree", "pagerank", "modified", "host"}) {
      const auto v = a.property(n, p);
      line += std::string(" ") + p + "=" + (v ? value::to_literal(*v) : std::string("-"));
    }
    for (const Link& l : a.links(n)) line += " ->" + l.label + ":" + a.locator(l.node);
    for (const Link& l : a.backlinks(n)) line += " <-" + l.label + ":" + a.locator(l.node);
    if (a.parent(n)) line += " ^" + a.locator(*a.parent(n));
    out.push_back(std::move(line));
    auto kids = a.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

TEST(SqliteStore, AnswersAsTheMemoryStoreOverTheSameSite) {
  const memory::MemoryStore mem = sample_site();
  ASSERT_GE(mem.page_count(), 8u);
  DbFile db;
  export_store(mem, db);
  auto opened = SqliteStore::open(db.path());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const SqliteStore& sql = *opened;

  ASSERT_EQ(sql.sites().size(), 1u);
  EXPECT_EQ(sql.sites()[0].base_url, mem.sites()[0].base_url);
  EXPECT_EQ(sql.sites()[0].snapshot, mem.sites()[0].snapshot);
  EXPECT_EQ(sql.lowering(), mem.lowering());
  const SiteId site = mem.sites()[0].id;
  const PageId last = static_cast<PageId>(mem.page_count());
  std::vector<PageId> all;
  for (PageId id = 0; id <= last + 1; ++id) all.push_back(id);
  for (PageId id : all) {
    SCOPED_TRACE("page " + std::to_string(id));
    EXPECT_EQ(record_text(sql.page(id)), record_text(mem.page(id)));
    EXPECT_EQ(sql.html(id), mem.html(id));
    for (SiteRelation rel : {SiteRelation::Link, SiteRelation::Category, SiteRelation::Tag, SiteRelation::Redirect}) {
      for (bool reverse : {false, true}) {
        EXPECT_EQ(sql.related(id, rel, reverse), mem.related(id, rel, reverse))
            << "relation " << static_cast<int>(rel) << " reverse " << reverse;
      }
    }
    for (PageContainer c : {PageContainer::Pages, PageContainer::Categories, PageContainer::Tags}) {
      const std::optional<PageId> parent = id == 0 ? std::nullopt : std::optional<PageId>(id);
      EXPECT_EQ(sql.children(site, c, parent), mem.children(site, c, parent));
      // A scope is asked about its own container only.
      const auto scope = parent ? mem.record(*parent) : nullptr;
      if (!parent || (scope && scope->container == c)) {
        for (PageKind k : {PageKind::Dir, PageKind::Page, PageKind::Category, PageKind::Tag}) {
          EXPECT_EQ(sql.subtree(site, c, parent, k), mem.subtree(site, c, parent, k));
        }
      }
      for (PageId named = 1; named <= last; ++named) {
        const std::string name = mem.record(named)->name;
        EXPECT_EQ(sql.child_named(site, c, parent, name), mem.child_named(site, c, parent, name));
      }
    }
    if (const auto r = mem.record(id); r && r->url && r->kind == PageKind::Page) {
      EXPECT_EQ(sql.page_by_url(*r->url + "#frag"), mem.page_by_url(*r->url + "#frag"));
    }
  }
  // Records by a list: each existing id once, in any order.
  auto listed = sql.pages(std::vector<PageId>{3, 1, 3, last + 5});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id + listed[1].id, 4);
  EXPECT_TRUE(sql.pages({}).empty());

  // The same graph through the adapter: nodes, names, traits, properties,
  // links, backlinks and parents.
  const auto via_sql = graph_text(SqliteAdapter(std::move(*opened)));
  const auto via_mem = graph_text(memory::MemoryAdapter(sample_site()));
  EXPECT_EQ(via_sql, via_mem);
  EXPECT_GT(via_sql.size(), 10u);
}

// One pages row with the given columns replaced (SQL literals), read back.
struct StoredCase {
  std::string name;
  std::string columns;  // "col = literal, ..." applied by UPDATE
  bool readable;
  std::function<void(const PageRecord&)> check = nullptr;
};

TEST(SqliteStore, RowsAreReadByStorageClass) {
  const std::vector<StoredCase> cases = {
      {"as written", "", true,
       [](const PageRecord& r) {
         EXPECT_EQ(r.categories, (std::vector<std::string>{"A", "B"}));
         EXPECT_EQ(r.kind, PageKind::Page);
         EXPECT_FALSE(r.modified.has_value());
       }},
      {"capital words fall back", "kind = 'Page', container = 'Tags'", true,
       [](const PageRecord& r) {
         EXPECT_EQ(r.kind, PageKind::Page);
         EXPECT_EQ(r.container, PageContainer::Pages);
       }},
      {"tag words", "kind = 'tag', container = 'tags'", true,
       [](const PageRecord& r) {
         EXPECT_EQ(r.kind, PageKind::Tag);
         EXPECT_EQ(r.container, PageContainer::Tags);
       }},
      {"json list with spaces and escapes", R"(categories = '  ["a\"b", "\u00e9\ud83d\ude00"] ')", true,
       [](const PageRecord& r) { EXPECT_EQ(r.categories, (std::vector<std::string>{"a\"b", "\xC3\xA9\xF0\x9F\x98\x80"})); }},
      {"bad json lists are empty", "categories = '[\"A\", 1]', tags = '[\"x\"],'", true,
       [](const PageRecord& r) {
         EXPECT_TRUE(r.categories.empty());
         EXPECT_TRUE(r.tags.empty());
       }},
      {"json null and empty text", "categories = 'null', tags = ''", true,
       [](const PageRecord& r) {
         EXPECT_TRUE(r.categories.empty());
         EXPECT_TRUE(r.tags.empty());
       }},
      {"instant at 0, no offset", "modified_secs = 0", true,
       [](const PageRecord& r) {
         ASSERT_TRUE(r.modified.has_value());
         EXPECT_EQ(r.modified->instant().seconds, 0);
         EXPECT_EQ(r.modified->instant().has_offset, 0);
       }},
      {"offset in minutes, low 16 bits", "published_secs = 86400, published_off = 65536 + 60", true,
       [](const PageRecord& r) {
         ASSERT_TRUE(r.published.has_value());
         EXPECT_EQ(r.published->instant().offset, 60);
         EXPECT_EQ(r.published->instant().has_offset, 1);
       }},
      {"offset without seconds", "modified_off = 60", true,
       [](const PageRecord& r) { EXPECT_FALSE(r.modified.has_value()); }},
      {"integer pagerank", "pagerank = 1", true, [](const PageRecord& r) { EXPECT_EQ(r.pagerank, 1.0); }},
      {"low 32 bits", "depth = 4294967298, in_degree = 4294967297", true,
       [](const PageRecord& r) {
         EXPECT_EQ(r.depth, 2u);
         EXPECT_EQ(r.in_degree, 1u);
       }},
      {"NULL name", "name = NULL", false},
      {"numeric name", "name = 12", false},
      {"blob path", "path = x'41'", false},
      {"text depth", "depth = 'x'", false},
      {"real depth", "depth = 1.5", false},
      {"text pagerank", "pagerank = '0.5'", false},
      {"blob title", "title = x'41'", false},
      {"invalid UTF-8 title", "title = CAST(x'ff' AS TEXT)", false},
      {"NULL categories", "categories = NULL", false},
      {"text parent", "parent_id = '1'", false},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    DbFile db;
    db.exec(kDbSchema);
    db.exec("INSERT INTO sites VALUES (1, 'ex.org', 'https://ex.org/', NULL, 'directories', 'low', 2, 0);"
            "INSERT INTO pages VALUES (1, 1, 'pages', NULL, 'dir', 'd', 'd', NULL, NULL, 1, 1, NULL, '[]', '[]',"
            " NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);"
            "INSERT INTO pages VALUES (2, 1, 'pages', 1, 'page', 'a.html', 'd/a.html', 'T', 'https://ex.org/d/a.html',"
            " 2, 2, NULL, '[\"A\",\"B\"]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.25, 0);");
    if (!c.columns.empty()) db.exec("UPDATE pages SET " + c.columns + " WHERE id = 2");
    auto store = SqliteStore::open(db.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    const auto one = store->page(2);
    const auto listed = store->pages(std::vector<PageId>{1, 2});
    EXPECT_EQ(one.has_value(), c.readable);
    EXPECT_EQ(listed.size(), c.readable ? 2u : 1u);
    // The id still comes back from the id lists, which read only the id.
    if (c.columns.find("container") == std::string::npos && c.columns.find("parent_id") == std::string::npos) {
      EXPECT_EQ(store->children(1, PageContainer::Pages, PageId{1}), std::vector<PageId>{2});
    }
    if (one && c.check) c.check(*one);
  }
}

TEST(SqliteStore, LookupsAndRanges) {
  DbFile db;
  db.exec(kDbSchema);
  // Two sites; in the second a page whose url is not stored. Ranks of the
  // first site's pages container: 1 a/, 2 a/x, 3 a/y, 4 b, and a rank-0 row.
  db.exec(R"(
INSERT INTO sites VALUES (2, 'two.org', 'https://two.org/', NULL, 'categories', 'second', 1, 0);
INSERT INTO sites VALUES (1, 'ex.org', 'https://ex.org/docs/', 'snap', 'Categories', 'first', 4, 1);
INSERT INTO pages VALUES (1, 1, 'pages', NULL, 'dir', 'a', 'a', NULL, 'https://ex.org/docs/a/', 1, 1, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES (2, 1, 'pages', 1, 'page', 'x.html', 'a/x.html', NULL, 'https://ex.org/docs/a/x.html', 2, 2, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES (3, 1, 'pages', 1, 'page', 'x.html', 'a/y.html', NULL, NULL, 2, 3, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES (4, 1, 'pages', NULL, 'page', 'b.html', 'b.html', NULL, NULL, 1, 4, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES (5, 1, 'pages', NULL, 'page', 'zero.html', 'zero.html', NULL, NULL, 1, 0, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES (6, 2, 'pages', NULL, 'page', 'p.html', 'p.html', NULL, NULL, 1, 1, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES ('7', 1, 'pages', NULL, 'page', 'text-id.html', 'text-id.html', NULL, NULL, 1, 5, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO page_html VALUES (2, 'first'), (2, 'second'), (4, x'3c703e');
INSERT INTO links VALUES (4, 2, 2), (4, NULL, 1), (4, 3, 3), (2, 4, 1), (2, 4, 2);
)");
  auto opened = SqliteStore::open(db.path());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const SqliteStore& s = *opened;
  ASSERT_EQ(s.sites().size(), 2u);
  EXPECT_EQ(s.sites()[0].id, 1u);
  EXPECT_FALSE(s.sites()[0].hierarchy);  // "Categories" is not the word
  EXPECT_TRUE(s.sites()[1].hierarchy);
  EXPECT_EQ(s.lowering(), "second");  // the row with the larger id

  struct UrlCase {
    std::string url;
    std::optional<PageId> want;
  };
  const std::vector<UrlCase> urls = {
      {"https://ex.org/docs/a/x.html#part", 2},  // by url, fragment cut
      {"https://ex.org/docs/a/y.html", 3},       // by page key
      {"https://ex.org/docs/a/", std::nullopt},  // a dir is never an answer
      {"https://EX.org/docs/a/x.html", 2},       // no url row; the key of the parsed URL
      {"https://ex.org/docs/b", std::nullopt},   // the key alone, no ".html" variant
      {"https://two.org/p.html", std::nullopt},  // only the first site's key is tried
      {"a/x.html", std::nullopt},                // relative: no key
  };
  for (const UrlCase& c : urls) EXPECT_EQ(s.page_by_url(c.url), c.want) << c.url;

  // Names match exactly, both siblings of a shared name in tree order; the
  // text id is skipped by the id lists.
  EXPECT_EQ(s.child_named(1, PageContainer::Pages, PageId{1}, "x.html"), (std::vector<PageId>{2, 3}));
  EXPECT_TRUE(s.child_named(1, PageContainer::Pages, PageId{1}, "X.html").empty());
  EXPECT_EQ(s.children(1, PageContainer::Pages, std::nullopt), (std::vector<PageId>{5, 1, 4}));
  EXPECT_TRUE(s.children(1, PageContainer::Tags, std::nullopt).empty());

  using Pairs = std::vector<std::pair<PageId, std::uint32_t>>;
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, PageId{1}, PageKind::Page), (Pairs{{2, 1}, {3, 1}}));
  // A subtree ends at the next row of at most its depth.
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, PageId{4}, PageKind::Page), Pairs{});
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, PageId{2}, PageKind::Page), Pairs{});
  // No scope: rank 0 is never returned.
  EXPECT_EQ(s.subtree(1, PageContainer::Pages, std::nullopt, PageKind::Page), (Pairs{{2, 2}, {3, 2}, {4, 1}}));
  EXPECT_TRUE(s.subtree(1, PageContainer::Pages, PageId{99}, PageKind::Page).empty());

  // The first html row; a blob is none.
  EXPECT_EQ(s.html(2), std::optional<std::string>("first"));
  EXPECT_EQ(s.html(4), std::nullopt);
  // Links in position order, to_id NULL left out; a page linking twice is
  // listed twice among the backlinks.
  EXPECT_EQ(s.related(4, SiteRelation::Link, false), (std::vector<PageId>{2, 3}));
  EXPECT_EQ(s.related(4, SiteRelation::Link, true), (std::vector<PageId>{2, 2}));

  // The sixteen fixed texts stay prepared: a second round prepares nothing
  // but the fresh statements (two per scoped subtree, one per list).
  const auto round = [&] {
    s.page_by_url("https://ex.org/docs/a/y.html");
    s.child_named(1, PageContainer::Pages, PageId{1}, "x");
    s.child_named(1, PageContainer::Pages, std::nullopt, "x");
    s.children(1, PageContainer::Pages, PageId{1});
    s.children(1, PageContainer::Pages, std::nullopt);
    s.subtree(1, PageContainer::Pages, std::nullopt, PageKind::Page);
    s.page(2);
    s.html(2);
    for (SiteRelation rel : {SiteRelation::Link, SiteRelation::Category, SiteRelation::Tag, SiteRelation::Redirect}) {
      s.related(2, rel, false);
      s.related(2, rel, true);
    }
  };
  round();
  const auto first = s.prepared();
  round();
  EXPECT_EQ(s.prepared(), first);
  // The sites statement, the seven fresh ones of the four scoped subtrees
  // above, and the sixteen fixed texts.
  EXPECT_EQ(first, 1u + 7u + 16u);
}

TEST(SqliteStore, OpeningFailsWithoutLeavingAFile) {
  const fs::path dir = fs::temp_directory_path() / ("vesko-sitedb-missing-" + std::to_string(::getpid()));
  const std::string path = (dir / "absent.db").string();
  auto store = SqliteStore::open(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(SqliteStore::open(std::string("a\0b.db", 6)).has_value());
  DbFile empty;
  empty.exec("CREATE TABLE other(x)");
  auto no_sites = SqliteStore::open(empty.path());
  ASSERT_FALSE(no_sites.has_value());
  EXPECT_EQ(no_sites.error(), "no such table: sites");
  DbFile bad;
  bad.exec(kDbSchema);
  bad.exec("INSERT INTO sites VALUES (1, NULL, 'https://ex.org/', NULL, 'directories', 'l', 0, 0)");
  EXPECT_FALSE(SqliteStore::open(bad.path()).has_value());
}

TEST(SqliteStore, LoopingParentsEndTheWalkUp) {
  DbFile db;
  db.exec(kDbSchema);
  db.exec(R"(
INSERT INTO sites VALUES (1, 'ex.org', 'https://ex.org/', NULL, 'directories', 'l', 2, 0);
INSERT INTO pages VALUES (1, 1, 'pages', 2, 'dir', 'a', 'a', NULL, NULL, 1, 1, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
INSERT INTO pages VALUES (2, 1, 'pages', 1, 'page', 'b', 'a/b', NULL, NULL, 2, 2, NULL, '[]', '[]', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0.0, 0);
)");
  auto store = SqliteStore::open(db.path());
  ASSERT_TRUE(store.has_value());
  const SqliteAdapter a(std::move(*store));
  NodeId n = a.page_node(2);
  int steps = 0;
  while (auto up = a.parent(n)) {
    n = *up;
    ASSERT_LT(++steps, 10);
  }
  EXPECT_EQ(n, a.root());
  EXPECT_EQ(steps, 5);  // b, a, the pages container, the site, "sites", the root
}

}  // namespace
}  // namespace vesko::web::db
