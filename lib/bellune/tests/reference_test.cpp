// Each tailoring against the reference order its generator recorded: the
// locale's letters and the letters its rules name, accented, decomposed,
// capitalised and in pairs, as ICU orders them at two levels. A file whose
// tier is perfect must reproduce that order exactly.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bellune/src/registry.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

struct Reference {
  std::vector<std::string> words;
  std::vector<bool> equal_to_previous;
};

Reference read_reference(const std::string& path) {
  Reference r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    r.equal_to_previous.push_back(line.substr(0, tab) == "=");
    r.words.push_back(line.substr(tab + 1));
  }
  return r;
}

TEST(Reference, PerfectTiersReproduceTheReferenceOrder) {
  const std::string dir = std::string(BELLUNE_DATA_DIR) + "/reference/";
  std::ostringstream report;
  std::size_t checked = 0;
  for (const EmbeddedFile& f : tailoring_files()) {
    std::string stem(f.name.substr(0, f.name.rfind('.')));
    Reference ref = read_reference(dir + stem + ".txt");
    auto tables = build_tables(f.contents, f.format == TailoringFormat::Json);
    ASSERT_TRUE(tables) << stem;
    Tier tier = tables->second;
    auto coll = make_collator(stem, std::move(tables->first), 0, tier);
    ASSERT_TRUE(coll);
    std::size_t mismatches = 0;
    // BELLUNE_REFERENCE_DETAIL=<file name> lists that file's pairs out of order.
    const char* detail = std::getenv("BELLUNE_REFERENCE_DETAIL");
    for (std::size_t i = 1; i < ref.words.size(); ++i) {
      Ordering want = ref.equal_to_previous[i] ? Ordering::Equal : Ordering::Less;
      if (coll->compare(ref.words[i - 1], ref.words[i]) != want) {
        ++mismatches;
        if (detail != nullptr && f.name == detail)
          std::printf("%s: %s %s %s\n", detail, ref.words[i - 1].c_str(), ref.equal_to_previous[i] ? "=" : "<",
                      ref.words[i].c_str());
      }
    }
    report << f.name << '\t' << mismatches << '\n';
    if (tier == Tier::Perfect) {
      EXPECT_EQ(mismatches, 0u) << stem;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 100u);
  if (const char* out = std::getenv("BELLUNE_TIER_REPORT")) std::ofstream(out) << report.str();
}

}  // namespace
}  // namespace vesko::bellune
