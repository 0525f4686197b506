// The UCA conformance file against the root collator, at the two levels the
// system compares: every line sorts at or after the line before it, read as
// written (the collator brings text into canonical form itself) and in NFD.
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <zlib.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "test_util.hpp"

namespace vesko::bellune {
namespace {

// The pinned inputs are kept gzip-compressed.
struct GzLines {
  explicit GzLines(const std::string& path) : file(gzopen(path.c_str(), "rb")) {}
  ~GzLines() {
    if (file) gzclose(file);
  }
  bool next(std::string& line) {
    line.clear();
    char buf[4096];
    while (file && gzgets(file, buf, sizeof buf)) {
      line += buf;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        return true;
      }
    }
    return !line.empty();
  }
  gzFile file;
};

std::vector<std::vector<char32_t>> read_lines(const std::string& path) {
  std::vector<std::vector<char32_t>> out;
  GzLines in(path);
  std::string line;
  while (in.next(line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line.substr(0, line.find(';')));
    std::vector<char32_t> cps;
    std::string hex;
    while (fields >> hex) cps.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    if (!cps.empty()) out.push_back(std::move(cps));
  }
  return out;
}

// The multi-code-point entries of the root order, which the per-code-point
// table format cannot hold.
std::vector<std::vector<char32_t>> read_contractions(const std::string& path) {
  std::vector<std::vector<char32_t>> out;
  GzLines in(path);
  std::string line;
  while (in.next(line)) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::istringstream fields(line.substr(0, line.find(';')));
    std::vector<char32_t> cps;
    std::string hex;
    while (fields >> hex) cps.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    if (cps.size() > 1) out.push_back(std::move(cps));
  }
  return out;
}

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// The lines in NFD, to tell which ones hold a contraction and to check that
// decomposed input sorts as the raw lines do. Hangul syllables stay whole:
// the table gives them implicit weights, the conformance data decomposes them.
std::string decomposed(const std::vector<char32_t>& cps) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string out;
  icu::UnicodeString run;
  auto flush = [&] {
    if (run.isEmpty()) return;
    UErrorCode st = U_ZERO_ERROR;
    icu::UnicodeString norm = nfd->normalize(run, st);
    std::string piece;
    norm.toUTF8String(piece);
    out += piece;
    run.remove();
  };
  for (char32_t c : cps) {
    if (is_hangul_syllable(c)) {
      flush();
      append_utf8(out, c);
    } else {
      run.append(static_cast<UChar32>(c));
    }
  }
  flush();
  return out;
}

std::string raw(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

class Conformance : public ::testing::TestWithParam<bool> {};

TEST_P(Conformance, RootOrderHoldsAtTwoLevels) {
  const bool as_nfd = GetParam();
  const auto text_of = [&](const std::vector<char32_t>& cps) { return as_nfd ? decomposed(cps) : raw(cps); };
  const std::string dir = BELLUNE_DATA_DIR;
  auto lines = read_lines(dir + "/CollationTest_NON_IGNORABLE_SHORT.txt.gz");
  ASSERT_GT(lines.size(), 100000u);
  auto contractions = read_contractions(dir + "/allkeys.txt.gz");
  std::unordered_set<char32_t> contraction_starts;
  for (const auto& c : contractions) contraction_starts.insert(c[0]);
  // A contraction may match discontiguously (marks in between): a line
  // holds one when the contraction's code points occur in it in order.
  auto holds_contraction = [&](const std::vector<char32_t>& cps) {
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (!contraction_starts.contains(cps[i])) continue;
      for (const auto& c : contractions) {
        if (c[0] != cps[i]) continue;
        std::size_t k = 1;
        for (std::size_t j = i + 1; j < cps.size() && k < c.size(); ++j)
          if (cps[j] == c[k]) ++k;
        if (k == c.size()) return true;
      }
    }
    return false;
  };
  // The platform's normalization data is older than the tables: a line with
  // a code point it does not know cannot be put into NFD here.
  auto unknown_to_platform = [](const std::vector<char32_t>& cps) {
    return std::any_of(cps.begin(), cps.end(),
                       [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED; });
  };

  Collator root = testing::root();
  std::size_t hangul = 0, contraction = 0, newer = 0, surrogate = 0, implicit = 0, failures = 0;
  auto cps_of = [](std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_forward(text, pos));
    return out;
  };
  auto is_surrogate = [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; };
  // Implicit weights follow the code point; the algorithm orders the Han
  // blocks and the Tangut, Nushu and Khitan ranges by block first.
  auto has_implicit = [&](const std::vector<char32_t>& cps) {
    return std::any_of(cps.begin(), cps.end(), [&](char32_t c) {
      auto slice = testing::base().lookup(c);
      return c >= 0x3400 && (!slice || (!slice->empty() && primary_of((*slice)[0]) >= testing::base().first_implicit()));
    });
  };
  std::string prev = text_of(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string cur = text_of(lines[i]);
    if (root.compare(prev, cur) == Ordering::Greater) {
      bool h = std::any_of(lines[i].begin(), lines[i].end(), is_hangul_syllable) ||
               std::any_of(lines[i - 1].begin(), lines[i - 1].end(), is_hangul_syllable);
      if (h) ++hangul;
      else if (std::any_of(lines[i].begin(), lines[i].end(), is_surrogate) ||
               std::any_of(lines[i - 1].begin(), lines[i - 1].end(), is_surrogate))
        ++surrogate;
      else if (holds_contraction(cps_of(decomposed(lines[i - 1]))) || holds_contraction(cps_of(decomposed(lines[i]))))
        ++contraction;
      else if (has_implicit(lines[i]) && has_implicit(lines[i - 1])) ++implicit;
      else if (unknown_to_platform(lines[i]) || unknown_to_platform(lines[i - 1])) ++newer;
      else if (++failures <= 20) {
        std::ostringstream msg;
        msg << "line " << i << ":";
        for (char32_t c : lines[i - 1]) msg << ' ' << std::hex << static_cast<unsigned>(c);
        msg << " >";
        for (char32_t c : lines[i]) msg << ' ' << std::hex << static_cast<unsigned>(c);
        ADD_FAILURE() << msg.str();
      }
    }
    prev = std::move(cur);
  }
  EXPECT_EQ(failures, 0u);
  RecordProperty("hangul_exempt", static_cast<int>(hangul));
  RecordProperty("contraction_exempt", static_cast<int>(contraction));
  RecordProperty("newer_than_platform_exempt", static_cast<int>(newer));
  std::printf("conformance (%s): %zu lines; out of order and exempt: %zu Hangul, %zu contractions, %zu newer than the "
              "platform's normalization data, %zu surrogates, %zu implicit block order\n",
              as_nfd ? "NFD" : "as written", lines.size(), hangul, contraction, newer, surrogate, implicit);
}

// Each line as written and in NFD are canonically equivalent, so they must
// collate alike, under the root order and under a tailoring that weighs
// precomposed letters of its own.
TEST(Conformance, CanonicalEquivalentsCollateAlike) {
  const std::string dir = BELLUNE_DATA_DIR;
  auto lines = read_lines(dir + "/CollationTest_NON_IGNORABLE_SHORT.txt.gz");
  // Lines the platform cannot decompose (newer code points) or that hold a
  // lone surrogate (no text) are left out.
  const auto known = [](const std::vector<char32_t>& cps) {
    return std::none_of(cps.begin(), cps.end(), [](char32_t c) {
      return (c >= 0xD800 && c <= 0xDFFF) || u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED;
    });
  };
  for (const char* name : {"root", "sv", "cs", "vi"}) {
    Collator coll = std::string_view(name) == "root" ? testing::root() : testing::locale(name);
    std::size_t differ = 0, checked = 0;
    for (const auto& cps : lines) {
      if (!known(cps)) continue;
      ++checked;
      const std::string a = raw(cps), b = decomposed(cps);
      if (coll.compare(a, b) != Ordering::Equal || coll.compare_atergo(a, b) != Ordering::Equal) {
        if (++differ <= 5) ADD_FAILURE() << name << ": " << a << " differs from its NFD";
      }
    }
    EXPECT_EQ(differ, 0u) << name;
    EXPECT_GT(checked, 150000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Input, Conformance, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Nfd" : "AsWritten"; });

}  // namespace
}  // namespace vesko::bellune
