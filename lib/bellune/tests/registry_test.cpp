// The locale registry and the embedded tailoring files.
#include <map>
#include <set>

#include "bellune/src/ordered.hpp"
#include "bellune/src/registry.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

// Checks how locale names lead to tailoring files and that the embedded files load. A name goes
// through find_locale, and describe turns the result into one short string, so a single table of
// cases can cover files, the root order, unsupported names and misses. The other tests walk the
// registry rows and the files themselves and build the tables of each file.
struct FindCase {
  const char* name;
  const char* expect;  // a file name, "root", "unsupported" or "" for not found
};

std::string describe(std::string_view name) {
  auto r = find_locale(name);
  EXPECT_TRUE(r.has_value());
  if (!*r) return "";
  switch ((*r)->kind) {
    case LocaleSource::Kind::Root: return "root";
    case LocaleSource::Kind::Unsupported: return "unsupported";
    case LocaleSource::Kind::File: return std::string((*r)->file);
  }
  return "?";
}

// Case does not matter, and trailing subtags that have no row are dropped: ru-RU reaches ru.txt,
// while ru-x-icu has a file of its own. The longer match wins, so bs-Cyrl gives sr.txt although bs
// gives sh.json.
TEST(Registry, FindLocale) {
  const FindCase cases[] = {
      {"ru", "ru.txt"}, {"ru-x-icu", "ru-x-icu.txt"}, {"ru-RU", "ru.txt"}, {"ru-x", "ru.txt"},
      {"DE", "root"}, {"De-at", "root"}, {"de-CH", "root"}, {"sr-Latn-RS", "sh.json"}, {"bs", "sh.json"},
      {"hr", "sh.json"}, {"bs-Cyrl", "sr.txt"}, {"ssy", "aa.txt"}, {"zh-Hant-TW", "root"},
      {"zh-Hans", "unsupported"}, {"en-US-POSIX", "unsupported"}, {"en-US", "root"}, {"SV", "sv.json"},
      {"cs-CZ", "cs.json"}, {"x", ""}, {"xx-YY", ""}, {"", ""}, {"-", ""},
  };
  for (const FindCase& c : cases) EXPECT_EQ(describe(c.name), c.expect) << c.name;
}

TEST(Registry, RowsAndFilesMatch) {
  auto rows = registry_rows();
  auto files = tailoring_files();
  ASSERT_EQ(rows.size(), 136u);
  ASSERT_EQ(files.size(), 100u);
  std::set<std::string_view> named;
  std::map<std::string, int> kinds;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Strictly rising names also rule out duplicate rows.
    if (i > 0) {
      EXPECT_LT(rows[i - 1].name, rows[i].name);
    }
    kinds[rows[i].file.empty() ? "root" : rows[i].file == "!" ? "unsupported" : "file"]++;
    if (!rows[i].file.empty() && rows[i].file != "!") named.insert(rows[i].file);
  }
  EXPECT_EQ(kinds["root"], 21);
  EXPECT_EQ(kinds["unsupported"], 10);
  EXPECT_EQ(kinds["file"], 105);
  std::size_t txt = 0;
  for (const EmbeddedFile& f : files) {
    // Each file must be named by some row. As the two sizes below also agree, no row can name a
    // file that is not embedded; the 105 file rows share 100 files.
    EXPECT_TRUE(named.contains(f.name)) << f.name;
    txt += f.format == TailoringFormat::Buckets;
  }
  EXPECT_EQ(named.size(), files.size());
  EXPECT_EQ(txt, 30u);
}

TEST(Registry, EveryFileResolves) {
  std::map<Tier, int> tiers;
  for (const EmbeddedFile& f : tailoring_files()) {
    auto built = build_tables(f.contents, f.format == TailoringFormat::Json);
    ASSERT_TRUE(built) << f.name << ": " << built.error().display();
    tiers[built->second]++;
  }
  EXPECT_EQ(tiers[Tier::Deliberate], 1);
  EXPECT_EQ(tiers[Tier::Perfect] + tiers[Tier::Approximate] + tiers[Tier::Deliberate], 100);
}

// ru.txt gives Ё and ё a bucket of their own among its 33, and ru-x-icu.txt has no such bucket.
TEST(Registry, RussianFilesDifferOnYo) {
  auto ru = find_locale("ru");
  auto icu = find_locale("ru-x-icu");
  auto parsed = OrderedTailoring::parse((*ru)->contents);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->buckets.size(), 33u);
  EXPECT_EQ(parsed->tier, Tier::Deliberate);
  std::vector<char32_t> yo = {0x401, 0x451};
  EXPECT_NE(std::find(parsed->buckets.begin(), parsed->buckets.end(), yo), parsed->buckets.end());
  auto plain = OrderedTailoring::parse((*icu)->contents);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::find(plain->buckets.begin(), plain->buckets.end(), yo), plain->buckets.end());
}

}  // namespace
}  // namespace vesko::bellune
