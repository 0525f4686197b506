/*
 * Checks the BZZ decoder against streams made by djvulibre's command line encoder, and the raw
 * number reader, the outline and the component names against input written by hand. Tests that
 * need the encoder call have_bzz() first and skip when it is not installed. bzz_encode passes its
 * data through files in a temporary directory, while text_of and bytes_of make repeatable input
 * from a seed.
 */
#include "vesko-text-djvu/src/bzz.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vesko-text-djvu/src/djvu_text.hpp"

namespace vesko::text_djvu {
namespace {

namespace fs = std::filesystem;

// The shell's command -v exits with 0 when it finds the tool.
bool have_bzz() { return std::system("command -v bzz > /dev/null 2>&1") == 0; }

// Binary mode keeps packed bytes as they are. A file that cannot be opened reads as an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The stream djvulibre's `bzz -e<block>` makes of `data` (its block size in
// KiB; 0 for its default).
std::string bzz_encode(const std::string& data, int block) {
  // The process id keeps test processes that run side by side out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("vesko-bzz-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner block closes the file, and so flushes it, before the encoder reads it.
    std::ofstream f(dir / "in", std::ios::binary);
    f << data;
  }
  const std::string flag = block ? "-e" + std::to_string(block) : "-e";
  const std::string cmd = "bzz " + flag + " '" + (dir / "in").string() + "' '" + (dir / "out").string() + "'";
  // ASSERT_EQ does not compile in a function that returns a value, so a failed command is recorded
  // and the caller goes on.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string out = slurp(dir / "out");
  fs::remove_all(dir);
  return out;
}

// Gives exactly n bytes. The words mix one-, two- and three-byte UTF-8 characters, and the last
// may be cut in the middle, since the codec is tested on bytes.
std::string text_of(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"the", "of", "и", "текст", "page", "δέκα", "zone", "line", "\xe4\xb8\xad\xe6\x96\x87"};
  std::string out;
  while (out.size() < n) {
    out += kWords[rng() % 9];
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

std::string bytes_of(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Every kind of content and every block boundary decodes to its input.
TEST(Bzz, StreamsOfTheEncoderDecodeToTheirInput) {
  if (!have_bzz()) GTEST_SKIP() << "djvulibre's bzz is not installed";
  struct Case {
    std::string name;
    std::string data;
    int block;
  };
  std::string runs;
  // Run lengths go 1, 38, 75 and so on, at most 900, over a, b, zero and z in turn. The total
  // passes a block of 900 KiB (921600 bytes), so the data spans two.
  for (int i = 0; runs.size() < 1200000; ++i) runs += std::string(static_cast<std::size_t>(1 + (i * 37) % 900), static_cast<char>("ab\0z"[i % 4]));
  // The block sizes decide what is covered: 2000000 bytes need three blocks of 900 KiB but fit in
  // one of 2500 KiB (2560000 bytes).
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"one byte", "x", 0},
      {"two bytes", "ab", 0},
      {"one symbol", std::string(10, 'a'), 0},
      {"text", text_of(5000, 1), 0},
      {"random bytes", bytes_of(70000, 2), 0},
      {"every byte value", [] { std::string s; for (int r = 0; r < 3; ++r) for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i)); return s; }(), 0},
      {"zeros", std::string(3000000, '\0'), 4096},
      {"runs over blocks", runs, 900},
      {"text over blocks", text_of(2000000, 3), 900},
      {"text in one large block", text_of(2000000, 4), 2500},
      {"random over blocks", bytes_of(1000000, 5), 900},
  };
  for (const Case& c : cases) {
    const std::string packed = bzz_encode(c.data, c.block);
    auto out = bzz_decode(packed);
    // A failed decode has to end the test, as *out holds no value then. The contents are compared
    // inside EXPECT_TRUE so that a mismatch prints two sizes, not megabytes.
    ASSERT_TRUE(out) << c.name << ": " << out.error().message;
    EXPECT_TRUE(*out == c.data) << c.name << ": " << out->size() << " bytes, not " << c.data.size();
  }
}

// Random strings, empty to 4 MiB, of text, bytes, runs and few symbols, at
// block sizes drawn from every size the encoder accepts (900..4096 KiB).
// CI runs VESKO_BZZ_STRINGS of them (default 24); 1000 is the full set.
TEST(Bzz, RandomStringsAtEveryBlockSizeDecodeToTheirInput) {
  if (!have_bzz()) GTEST_SKIP() << "djvulibre's bzz is not installed";
  const char* env = std::getenv("VESKO_BZZ_STRINGS");
  const int count = env ? std::atoi(env) : 24;
  // One generator with a fixed seed makes all the choices, so a rerun finds the string named in a
  // failure again. An added draw changes all strings after it.
  std::mt19937 rng(2024);
  for (int i = 0; i < count; ++i) {
    // Sizes spread evenly over their logarithm, so that small and large
    // strings are both common.
    const double exponent = std::uniform_real_distribution<double>(0.0, 22.0)(rng);
    // An exponent of 10.5 gives 1448 bytes. The power is at least 1, so the empty string has to be
    // forced for string 0.
    const auto n = i == 0 ? std::size_t{0} : static_cast<std::size_t>(std::pow(2.0, exponent));
    std::string data;
    switch (rng() % 4) {
      case 0: data = text_of(n, rng()); break;
      case 1: data = bytes_of(n, rng()); break;
      case 2:
        while (data.size() < n) data.append(1 + rng() % 300, static_cast<char>(rng() % 3));
        data.resize(n);
        break;
      default: {
        // Two to seven random bytes, possibly repeated, serve as the whole alphabet.
        const std::string alphabet = bytes_of(2 + rng() % 6, rng());
        for (std::size_t k = 0; k < n; ++k) data.push_back(alphabet[rng() % alphabet.size()]);
      }
    }
    // The + 1 makes 4096 itself a possible size.
    const int block = 900 + static_cast<int>(rng() % (4096 - 900 + 1));
    const std::string packed = bzz_encode(data, block);
    auto out = bzz_decode(packed);
    ASSERT_TRUE(out) << "string " << i << " (" << n << " bytes, block " << block << "): " << out.error().message;
    ASSERT_TRUE(*out == data) << "string " << i << " (" << n << " bytes, block " << block << ")";
  }
}

// Cut short, changed, or random: a stream decodes to something or fails
// with a message, within its bound.
TEST(Bzz, DamagedStreamsEndInAnError) {
  if (!have_bzz()) GTEST_SKIP() << "djvulibre's bzz is not installed";
  const std::string good = bzz_encode(text_of(3000, 7), 0);
  std::mt19937 rng(9);
  BzzLimits limits;
  limits.ratio_floor = 1 << 20;
  std::size_t failed = 0;
  // Three rounds of good.size() trials: the prefixes from the empty one up, one flipped bit in
  // each byte in turn, then 1 to 64 random bytes.
  for (std::size_t trial = 0; trial < 3 * good.size(); ++trial) {
    std::string bad = good;
    if (trial < good.size()) {
      bad.resize(trial);
    } else if (trial < 2 * good.size()) {
      bad[trial - good.size()] = static_cast<char>(bad[trial - good.size()] ^ (1 << (rng() % 8)));
    } else {
      bad = bytes_of(1 + rng() % 64, static_cast<std::uint32_t>(trial));
    }
    auto out = bzz_decode(bad, limits);
    if (!out) {
      ++failed;
      EXPECT_FALSE(out.error().message.empty());
    } else {
      EXPECT_LE(out->size(), limits.ratio_floor);
    }
  }
  // Damage may still decode to something, but more than a third of the trials must fail, or the
  // error path would hardly be tested.
  EXPECT_GT(failed, good.size());
}

TEST(Bzz, ABlockPastTheBoundIsRefusedByName) {
  if (!have_bzz()) GTEST_SKIP() << "djvulibre's bzz is not installed";
  const std::string packed = bzz_encode(std::string(2000000, 'z'), 4096);
  BzzLimits limits;
  // The expected message gives 1000 as the bound, so this floor decides and not ten times the
  // packed size. All 2000000 bytes fit in one block, which is refused before a byte is decoded.
  limits.ratio_floor = 1000;
  limits.max_ratio = 10;
  auto out = bzz_decode(packed, limits);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, BzzError::Kind::Bound);
  EXPECT_EQ(out.error().message, "a BZZ block of 2000000 bytes passes the bound of 1000 bytes (0 decoded before it)");
}

// A compressed text layer whose stream is damaged within its bound leaves
// the page without text; the page stays.
TEST(Bzz, ADamagedTextLayerLeavesItsPageWithoutText) {
  if (!have_bzz()) GTEST_SKIP() << "djvulibre's bzz is not installed";
  auto be = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
  };
  auto chunk = [&](const std::string& id, const std::string& data) {
    return id + be(static_cast<std::uint32_t>(data.size()), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
  };
  const std::string text = "one two\n";
  // A page zone over the text, no children.
  std::string layer = be(static_cast<std::uint32_t>(text.size()), 3) + text + "\x01";
  layer.push_back(1);
  // x, y, width, height and text start are stored 0x8000 higher: 100 becomes 0x8064.
  for (int v : {0, 0, 100, 100, 0}) layer += be(static_cast<std::uint32_t>(v + 0x8000), 2);
  layer += be(static_cast<std::uint32_t>(text.size()), 3) + be(0, 3);
  const std::string packed = bzz_encode(layer, 0);
  // The resolution is stored low byte first: 2c 01 is 300.
  const std::string info = chunk("INFO", be(100, 2) + be(100, 2) + std::string("\x18\x00\x2c\x01\x16\x00", 6));
  auto page = [&](const std::string& txtz) { return "AT&T" + chunk("FORM", "DJVU" + info + chunk("TXTz", txtz)); };
  // The whole stream must give a text layer first, or the cuts below would prove nothing.
  auto good = DjvuText::from_bytes(page(packed));
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_TRUE(good->metadata(1, "text-layer")->bool_value());
  std::size_t without = 0;
  for (std::size_t cut = 1; cut < packed.size(); ++cut) {
    auto view = DjvuText::from_bytes(page(packed.substr(0, cut)));
    if (!view) {
      // A cut stream may fail the document only with an error that names the chunk and the page;
      // otherwise the page must still be counted.
      EXPECT_TRUE(view.error().display().starts_with("not a DjVu document: the text layer (TXTz) of page 1: "));
      continue;
    }
    EXPECT_EQ(view->metadata(0, "n-pages")->int_value(), 1);
    if (!view->metadata(1, "text-layer")->bool_value()) ++without;
  }
  EXPECT_GT(without, 0u);
}

TEST(Zp, RawNumbersAtAnEvenChance) {
  // With no bits left the decoder reads 1 bits, which at the start decode
  // as 0s: an empty stream is a block size of 0.
  ZpDecoder zp("");
  EXPECT_EQ(zp.decode_raw(24), 0u);
  // The first decisions at an even chance read the complement of the bits.
  ZpDecoder bits(std::string("\x0f\xff\xff\xff", 4));
  // Four 0 bits read as 15 and the 1 bits after them as 0; the second call goes on where the first
  // stopped.
  EXPECT_EQ(bits.decode_raw(4), 15u);
  EXPECT_EQ(bits.decode_raw(4), 0u);
}

TEST(DjvuOutline, TargetsResolveByNumberOrId) {
  // The ids -1 and + look like numbers but must match as ids, while 0 and 5 lie outside the four
  // pages. The long row of nines overflows 64 bits and is then sought as an id, in vain.
  const std::vector<std::string> ids = {"a.djvu", "-1", "+", "b.djvu"};
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"#3", 2}, {"3", 2}, {"#+3", 2}, {"#0", std::nullopt}, {"#5", std::nullopt},
      {"#-1", 1}, {"#+", 2}, {"#b.djvu", 3}, {"b.djvu", 3}, {"#c.djvu", std::nullopt},
      {"#99999999999999999999999", std::nullopt}, {"", std::nullopt}, {"#", std::nullopt},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(resolve_target(target, 4, ids), want) << target;
}

TEST(DjvuOutline, RecordsNestByTheirChildCounts) {
  auto be = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
  };
  auto rec = [&](int kids, const std::string& title, const std::string& url) {
    return be(static_cast<std::uint32_t>(kids), 1) + be(static_cast<std::uint32_t>(title.size()), 3) + title +
           be(static_cast<std::uint32_t>(url.size()), 3) + url;
  };
  // The child counts 2, 0, 1, 0 put Intro and Data under Contents, and More under Data.
  const std::string data = be(4, 2) + rec(2, "Contents", "") + rec(0, "Intro", "#1") + rec(1, "Data", "#2") +
                           rec(0, "More", "http://x");
  auto outline = read_outline(data);
  ASSERT_TRUE(outline);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const Bookmark& b : *outline) got.emplace_back(b.title, b.depth);
  const std::vector<std::pair<std::string, std::uint32_t>> want = {{"Contents", 1}, {"Intro", 2}, {"Data", 2}, {"More", 3}};
  EXPECT_EQ(got, want);
  // With the last target one byte short, the whole outline is refused, not just that bookmark.
  EXPECT_FALSE(read_outline(data.substr(0, data.size() - 1)));
}

TEST(DjvuComponents, NamesAreLookedUpOnlyAsPlainNames) {
  for (const char* ok : {"p0001.djvu", "shared_anno.iff", "A-1.djv"}) EXPECT_TRUE(plain_component_name(ok)) << ok;
  // The last three names hold no slash; they fail because backslash, space and newline are outside
  // the accepted set.
  for (const char* bad : {"", ".", "..", ".hidden", "../p.djvu", "a/b.djvu", "/etc/passwd", "a\\b", "a b", "a\nb"}) {
    EXPECT_FALSE(plain_component_name(bad)) << bad;
  }
  EXPECT_EQ(base_directory("a/b/book.djvu"), "a/b");
  EXPECT_EQ(base_directory("book.djvu"), "");
  EXPECT_EQ(base_directory(""), ".");
}

}  // namespace
}  // namespace vesko::text_djvu
