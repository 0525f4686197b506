// This binary watches its own resident memory: a long Markdown text is read
// a piece at a time, so that beside the model stands the parser's tree of one
// piece, not of the whole text, whatever the text holds: one long table, one
// long list, quotes with no heading between them, notes and link definitions
// far from where they are used.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vesko-text-markdown/src/text_markdown.hpp"

namespace vesko::text_markdown {
namespace {

// A size line of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when unread.
std::size_t status_bytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  std::size_t kb = 0;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::strtoull(line + n + 1, nullptr, 10);
  }
  std::fclose(f);
  return kb * 1024;
}

// The peak resident size starts again from the present one.
bool reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}

struct Shape {
  const char* name;
  std::string head;
  std::string (*part)(int i);
  // The most the resident size may grow by, in times the text. The whole
  // text's tree beside the model came to 30-98 times.
  std::size_t bound;
};

TEST(MarkdownPeak, ALongTextStandsAsOnePiecesTreeBesideTheModel) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  std::string head = "|", rule = "|";
  for (int c = 0; c < 16; ++c) {
    head += " c" + std::to_string(c) + " |";
    rule += "---|";
  }
  head += "\n" + rule + "\n";
  const std::vector<Shape> shapes = {
      {"one long table of short cells", head,
       [](int i) {
         std::string row = "|";
         for (int c = 0; c < 16; ++c) row += " " + std::to_string((i * 7 + c) % 1000) + " |";
         return row + "\n";
       },
       8},
      {"one long list nested three deep", "",
       [](int i) { return "- item " + std::to_string(i) + "\n  - nested words\n    - deeper still\n\n"; }, 7},
      {"quotes with no heading between them", "",
       [](int i) { return "> quoted " + std::to_string(i) + "\n>\n> > and nested\n\n"; }, 6},
      {"notes and links defined away from their calls", "",
       [](int i) {
         const std::string n = std::to_string(i);
         return "A paragraph of words that calls[^n" + n + "] and links [here][r" + n + "] for more.\n\n" +
                (i % 8 == 7 ? "[^n" + n + "]: The note.\n\n[r" + n + "]: https://e.org/" + n + "\n\n" : "");
       },
       4},
  };
  for (const Shape& s : shapes) {
    std::string text = s.head;
    for (int i = 0; text.size() < (std::size_t{8} << 20); ++i) text += s.part(i);
    const std::size_t size = text.size();
    const std::size_t before = status_bytes("VmRSS");
    if (before == 0 || !reset_peak()) GTEST_SKIP() << "no resident size to read";
    const text::TextModel model = read_owned(std::move(text), true);
    const std::size_t peak = status_bytes("VmHWM") - before;
    EXPECT_GT(model.blocks.size() + model.plain_cells.size(), size / 64) << s.name;
    EXPECT_LT(peak, s.bound * size) << s.name << ": " << peak << " bytes at the peak for " << size;
  }
}

// Paragraphs of a word or two under the root: the root's text holds every
// one of them, laid in the heap at its turn, and the reader's own copies of
// them go as they are laid, not once every later block has been passed:
// the peak stands little above what the model keeps.
TEST(MarkdownPeak, ShortParagraphsAreNotHeldTwiceWhileTheRootsTextIsLaid) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  static const char* const kWords[] = {"arma", "virum", "cano", "laviniaque", "iactatus", "et", "profugus"};
  std::string text;
  for (std::size_t i = 0; text.size() < (std::size_t{8} << 20); ++i) {
    text += kWords[i % 7];
    if (i % 3 != 0) text.append(" ").append(kWords[(i / 7) % 7]);
    text += "\n\n";
  }
  const std::size_t size = text.size();
  const std::size_t before = status_bytes("VmRSS");
  if (before == 0 || !reset_peak()) GTEST_SKIP() << "no resident size to read";
  const text::TextModel model = read_owned(std::move(text), true);
  const std::size_t peak = status_bytes("VmHWM") - before, kept = status_bytes("VmRSS") - before;
  EXPECT_GT(model.blocks.size(), size / 16);
  // Both copies at once came to two thirds of the text above what is kept.
  EXPECT_LT(peak - std::min(peak, kept), size * 3 / 10) << peak << " bytes at the peak, " << kept << " kept, for " << size;
}

}  // namespace
}  // namespace vesko::text_markdown
