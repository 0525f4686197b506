// Mutated texts: the two layouts and the walk of names read the same text, so
// they must accept and refuse the same texts with the same error, and never
// fault on any of them.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vesko-json/src/json_reader.hpp"

using namespace vesko::json;

namespace {

// Asks for names, values and neither in turn, so that every way of reading
// a value meets every kind of text.
class EveryHeed final : public NameVisitor {
 public:
  Heed enter(std::string_view) override { return next(); }
  Heed enter(std::uint32_t) override { return next(); }
  void value(std::optional<vesko::Value>) override {}
  void leave() override {}

 private:
  Heed next() {
    static constexpr Heed kHeeds[] = {Heed::Names, Heed::Value, Heed::Names, Heed::Skip};
    return kHeeds[n_++ % 4];
  }
  unsigned n_ = 0;
};

// The seed with up to `most` bytes erased, inserted or replaced from the alphabet.
std::string mutated(const std::string& seed, const std::string& alphabet, std::mt19937& rng, int fewest, int most) {
  std::string text = seed;
  const int edits = fewest + static_cast<int>(rng() % static_cast<unsigned>(most - fewest + 1));
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]); break;
      default: text[at] = alphabet[rng() % alphabet.size()]; break;
    }
  }
  return text;
}

}  // namespace

TEST(JsonReaderMutations, LayoutsAgreeOnEveryMutatedText) {
  const std::string seed =
      R"({"a": [1, -2.5e3, "x\"y\u00e9\ud83d\ude00", true, null, {"b": [[], {}]}], "c": {"d": "é"}, "e": 18446744073709551616})";
  const std::string alphabet = "{}[]\",:\\u0123456789eE.-+ \n\ttrufalsn\xC3\xA9";
  std::mt19937 rng(11);
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    const std::string text = mutated(seed, alphabet, rng, 1, 4);
    auto full = read_json(std::string_view(text), false);
    auto compact = read_json(std::string(text), true);
    ASSERT_EQ(full.has_value(), compact.has_value()) << text;
    // The walk of names alone accepts and refuses as the document's reading.
    EveryHeed heeds;
    auto walked = walk_json_names(text, heeds);
    ASSERT_EQ(walked.has_value(), full.has_value()) << text;
    if (!walked) {
      EXPECT_EQ(walked.error().to_string(), full.error().to_string()) << text;
    }
    if (!full) {
      EXPECT_EQ(full.error().to_string(), compact.error().to_string()) << text;
    } else {
      ++accepted;
      auto lines = read_json_lines(std::string_view(text), false);
      // A one-line text reads as JSON Lines exactly when it reads as JSON.
      if (text.find('\n') == std::string::npos) {
        EXPECT_TRUE(lines) << text;
      }
    }
  }
  EXPECT_GT(accepted, 0);
}

// The open of a JSON Lines file read in pieces only checks each piece and
// builds it when a query reads it, so the check must refuse exactly what
// the reading refuses, with its error, and count the records it keeps.
TEST(JsonReaderMutations, CheckingLinesAgreesWithReadingThem) {
  const std::string seed = "{\"a\": [1, -2.5e3, \"x\\\"y\\u00e9\"], \"b\": {\"c\": null}}\n"
                           "\r\n   \n[true, false, 18446744073709551616]\n"
                           "\"\xC3\xA9\"\t\r\n"
                           "-0.5e-3\n{}";
  const std::string alphabet = "{}[]\",:\\u0123456789eE.-+ \n\r\ttrufalsn\xC3\xA9\xC2\xA0";
  std::mt19937 rng(23);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 5000; ++round) {
    const std::string text = mutated(seed, alphabet, rng, 0, 3);
    const auto read = read_json_lines(std::string_view(text), false);
    std::string wide;
    const auto checked = check_json_lines(text, &wide);
    ASSERT_EQ(checked.has_value(), read.has_value()) << text;
    if (!read) {
      EXPECT_EQ(checked.error().to_string(), read.error().to_string()) << text;
      EXPECT_EQ(checked.error().record, read.error().record) << text;
      EXPECT_EQ(checked.error().text_line, read.error().text_line) << text;
      ++refused;
      continue;
    }
    ++accepted;
    EXPECT_EQ(*checked, read->child_count(0)) << text;
    EXPECT_EQ(wide, read->wide_integer()) << text;
  }
  EXPECT_GT(accepted, 500);
  EXPECT_GT(refused, 500);
}
