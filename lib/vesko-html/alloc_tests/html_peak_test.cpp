// This binary watches resident memory: the tree builder lays a clean
// document out as it reads it, and the first repair it needs turns what the
// rules may still reach back into a tree. However late that repair comes,
// building the arena grows the process by about what it does when the
// repair comes first. Markdown read as HTML holds one piece's cmark tree at
// a time, never the whole text's.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/resident_peak.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-html/src/tree_builder.hpp"

namespace vesko::html {
namespace {

// What `build()` adds to the peak resident size, in a process of its own,
// so that no page one build freed serves another; 0 when the build (false)
// or the measure failed.
template <class Build>
std::size_t growth_of(Build build) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    bool built = false;
    const auto peak = test::resident_peak_of([&] { built = build(); });
    const std::size_t grown = built && peak ? *peak : 0;
    const bool sent = write(fds[1], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  std::size_t grown = 0;
  if (pid < 0 || read(fds[0], &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown)) grown = 0;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return grown;
}

// What building the arena of `text` adds to the peak resident size.
std::size_t build_growth(const std::string& text) {
  return growth_of([&] {
    ElementArena arena;
    return build_tree(text, arena).has_value();
  });
}

TEST(HtmlPeak, ALateRepairCostsWhatAnEarlyOneDoes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  std::string clean;
  for (int i = 0; clean.size() < (std::size_t{8} << 20); ++i) {
    clean += "<h2>Part " + std::to_string(i) + "</h2>\n";
    for (int p = 0; p < 6; ++p) {
      clean += "<p>arma virum cano troiae qui primus ab oris <b>italiam fato</b> profugus <a href=\"#s" +
               std::to_string(p) + "\">laviniaque venit</a> litora &amp; multum ille.</p>\n";
    }
  }
  const std::string head = "<!DOCTYPE html><html><head><title>t</title></head><body>\n";
  const std::vector<std::string> repairs = {"<b><p>x</b>y</p>", "<table><tr><td>c</td></tr>z<tr><td>d</td></tr></table>"};
  for (const std::string& repair : repairs) {
    const std::size_t early = build_growth(head + repair + "\n" + clean + "</body></html>");
    const std::size_t late = build_growth(head + clean + repair + "\n</body></html>");
    ASSERT_GT(early, 0u) << repair;
    // Laid out afresh as a tree of the whole document, the late one came to 1.5 times.
    EXPECT_LE(late, early + early / 8) << repair << ": early " << early << ", late " << late;
  }
}

// Formatting elements opened and never closed, far past the depth bound:
// every one past it is placed unopened and holds nothing. Built for a reader
// of the text alone they leave no record; each took a record and its share
// of the builder's node (some twenty bytes an element, five to seven times
// the text), and their names, kept for their end tags, a symbol each.
TEST(HtmlPeak, FormattingLeftOpenPastTheDepthBoundTakesNoRecordsForText) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  const std::string head = "<!DOCTYPE html><html><head><title>t</title></head><body>\n";
  std::string open;
  for (int i = 0; open.size() < (std::size_t{4} << 20); ++i) open += (i % 3 == 0) ? "<em><b>" : (i % 3 == 1) ? "<b><i>" : "<i><b>";
  const std::string page = head + "<p>before</p>" + open + "x</body></html>\n";
  TreeLimits text_only;
  text_only.leave_out_unopened_formatting = true;
  const std::size_t whole = build_growth(page);
  const std::size_t grown = growth_of([&] {
    ElementArena arena;
    return build_tree(page, arena, text_only).has_value() && arena.nodes.size() < kMaxNestingDepth + 16;
  });
  ASSERT_GT(whole, 2 * page.size()) << "the whole tree should hold a record an element";
  ASSERT_GT(grown, 0u) << "records kept past the bound";
  // The names the bound leaves closed, a byte each, and what reading keeps
  // came to about the text; a record an element was three times more.
  EXPECT_LE(grown, page.size() + page.size() / 2) << grown << " bytes for a text of " << page.size() << "; the whole tree "
                                                  << whole;
}

// Dense Markdown (short table cells, one-word list items, notes and links
// defined away from their calls) makes a cmark node of some hundred bytes
// every few bytes: its tree, kept whole, came to fifty to ninety times the
// text.
TEST(HtmlPeak, MarkdownKeepsOnePiecesTreeAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  std::string tables, lists;
  for (int i = 0; tables.size() < (std::size_t{4} << 20); ++i) {
    tables += "## Table " + std::to_string(i) + "\n\n| a | b | c | d | e | f | g | h |\n|---|---|---|---|---|---|---|---|\n";
    for (int r = 0; r < 100; ++r) tables += "| 1 | ab | - | 42 | x | ok | 7 | vi |\n";
    tables += "\n";
  }
  for (int i = 0; lists.size() < (std::size_t{4} << 20); ++i) lists += "- arma\n  - qui\n    - ab\n\n";
  // Short paragraphs calling notes and naming links defined after them.
  std::string noted;
  for (int i = 0; noted.size() < (std::size_t{4} << 20); ++i) {
    const std::string n = std::to_string(i);
    noted += "arma [qui][r" + n + "] ab[^n" + n + "].\n\n- oris[^n" + n + "]\n\n[r" + n + "]: /u/" + n + " \"t\"\n\n[^n" + n +
             "]: vi\n\n";
  }
  // Notes whose bodies call notes of their own: read whole, 38 times the text.
  std::string nested;
  for (int i = 0; nested.size() < (std::size_t{4} << 20); ++i) {
    const std::string n = std::to_string(i);
    nested += "arma qui ab[^a" + n + "].\n\n[^a" + n + "]: oris[^b" + n + "]\n\n[^b" + n + "]: vi\n\n";
  }
  // The notes' HTML alone is some seven times their Markdown.
  for (const auto& [text, bound] :
       {std::pair{&tables, 10}, std::pair{&lists, 10}, std::pair{&noted, 16}, std::pair{&nested, 16}}) {
    const std::size_t grown = growth_of([&] { return HtmlAdapter::parse_markdown(*text).has_value(); });
    ASSERT_GT(grown, 0u);
    EXPECT_LE(grown, bound * text->size()) << text->substr(0, 20) << ": " << grown / text->size() << " times the text";
  }
}

// Dense notes (five calls a paragraph, bodies of a word or two) render to
// some seven times their text in HTML, nearly half of it the notes listed
// at the end: read as it is rendered, no more than a piece of it is held
// beside the page's tree, nor the numbers of the notes in maps.
TEST(HtmlPeak, DenseNotesAreReadAsTheyAreRendered) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  const char* words[] = {"arma", "qui", "ab", "oris", "vi"};
  std::string text;
  for (int i = 0, n = 0; text.size() < (std::size_t{4} << 20); ++i) {
    std::string bodies;
    for (int k = 0; k < 5; ++k, ++n) {
      const std::string label = std::to_string(n);
      text += std::string(words[(i + k) % 5]) + "[^" + label + "] ";
      bodies += "[^" + label + "]: " + words[(n + 2) % 5] + "\n\n";
    }
    text += "\n\n" + bodies;
  }
  const std::size_t grown = growth_of([&] { return HtmlAdapter::parse_markdown(text).has_value(); });
  ASSERT_GT(grown, 0u);
  EXPECT_LE(grown, 12 * text.size()) << static_cast<double>(grown) / text.size() << " times the text";
}

}  // namespace
}  // namespace vesko::html
