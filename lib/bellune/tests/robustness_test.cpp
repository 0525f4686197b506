// Arbitrary bytes never break the readers or the comparison: texts that are
// not UTF-8 still order consistently, forward and a tergo.
#include <random>

#include "bellune/src/ordered.hpp"
#include "bellune/src/weighted.hpp"
#include "test_util.hpp"

namespace vesko::bellune {
namespace {

// Feeds random mixes of letters, broken UTF-8 and syntax characters to the comparison and to both
// tailoring readers. The length limit of random_bytes counts pieces, not bytes, and a piece can be
// up to four bytes long. The comparison test holds comparison results, sort keys and element
// streams against each other. The reader test needs the calls to return and at least one text to
// be accepted.
std::string random_bytes(std::mt19937& rng, std::size_t max_len) {
  static const char kPieces[][5] = {"a", "c", "h", "C", "H", "\xC3", "\xA9", "\xC4\x8D", "\xE2\x82", "\xF0\x9F\x98\x80",
                                    "\x80", "\xFF", "\xD1\x91", "\xCC\x81", " ", "#", "!", "\n", "[", "{", "\"", "\x01"};
  std::uniform_int_distribution<std::size_t> len(0, max_len), piece(0, std::size(kPieces) - 1);
  std::string s;
  for (std::size_t i = len(rng); i > 0; --i) s += kPieces[piece(rng)];
  return s;
}

TEST(Robustness, ComparisonsOfArbitraryBytesAreConsistent) {
  std::mt19937 rng(20260117);
  std::vector<Collator> collators = {testing::root(), testing::locale("cs", 1), testing::locale("ru", 2),
                                     testing::locale("hu"), testing::locale("sq", 1)};
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(random_bytes(rng, 8));
  for (const Collator& c : collators) {
    for (bool atergo : {false, true}) {
      std::vector<std::string> keys(texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i)
        atergo ? c.append_sort_key_atergo(texts[i], keys[i]) : c.append_sort_key(texts[i], keys[i]);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        auto fwd = testing::elements(c, texts[i], atergo);
        auto back = testing::elements(c, texts[i], !atergo);
        // Reading a text from the other end must give the same elements in reverse order, even
        // where its bytes are not valid UTF-8.
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(fwd, back) << c.name();
        // With a step of 7 each text meets 43 of the 300, from index 0 to 294.
        for (std::size_t j = 0; j < texts.size(); j += 7) {
          int got = testing::sign(atergo ? c.compare_atergo(texts[i], texts[j]) : c.compare(texts[i], texts[j]));
          int rev = testing::sign(atergo ? c.compare_atergo(texts[j], texts[i]) : c.compare(texts[j], texts[i]));
          ASSERT_EQ(got, -rev);
          // Keys are compared byte by byte, and their order must match the comparison, with equal
          // keys exactly where it reports equality.
          ASSERT_EQ(got, keys[i] < keys[j] ? -1 : keys[i] == keys[j] ? 0 : 1) << c.name();
        }
      }
    }
  }
}

TEST(Robustness, ReadersRefuseOrAcceptButNeverBreak) {
  std::mt19937 rng(7);
  std::size_t accepted = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = random_bytes(rng, 40);
    if (auto t = OrderedTailoring::parse(text)) accepted += resolve_ordered(*t, testing::base()).has_value();
    if (auto d = parse_definition(text)) accepted += build_weighted(*d, testing::base(), **fold_table()).has_value();
  }
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace vesko::bellune
