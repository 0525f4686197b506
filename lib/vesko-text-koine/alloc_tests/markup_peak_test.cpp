// This binary watches its own heap: a line-oriented markup text read
// through the koine view must not stand as a whole pelta document beside
// the model built from it.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/replaced_new.hpp"
#include "vesko-text-koine/src/koine.hpp"

namespace vesko::koine {
namespace {

struct Markup {
  std::string_view word;
  std::string_view sample;  // headings, inline markup, links, lists, quotes, code, notes
};

const std::vector<Markup>& markups() {
  static const std::vector<Markup> all = {
      {"djot",
       "# Chapter\n\nLorem _ipsum_ dolor sit *amet*, see [the site](https://e.org) and `code`[^n].\n"
       "Second line of the paragraph.\n\n- item one\n- item two\n\n1) first\n\n> quoted _text_\n\n"
       "```py\nx = 1\n```\n\n[^n]: The note.\n\n"},
      {"org",
       "* Chapter\n\nLorem /ipsum/ dolor sit *amet*, see [[https://e.org][the site]] and ~code~ [fn:1].\n"
       "Second line of the paragraph.\n\n- item one\n- item two\n  continued\n\n1. first\n\n"
       "#+BEGIN_QUOTE\nquoted /text/\n#+END_QUOTE\n\n#+BEGIN_SRC python\nx = 1\n#+END_SRC\n\n[fn:1] The note.\n\n"},
      {"rst",
       "Chapter\n=======\n\nLorem *ipsum* dolor sit **amet**, see `the site <https://e.org>`_ and ``code`` [#n]_.\n"
       "Second line of the paragraph.\n\n- item one\n- item two\n  continued\n\n1. first\n\n   quoted *text*\n\n"
       "::\n\n   x = 1\n\n.. note::\n\n   Careful.\n\n.. [#n] The note.\n\n"},
  };
  return all;
}

TEST(MarkupPeak, TheImportedDocumentIsNeverWholeBesideTheModel) {
  for (const Markup& m : markups()) {
    std::string text;
    while (text.size() < (std::size_t{2} << 20)) text += m.sample;
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = import_xml(text, m.word);
    const std::size_t peak = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << m.word << ": " << model.error().display();
    EXPECT_GT(model->blocks.size(), text.size() / m.sample.size()) << m.word;
    // The model and its reserve, and the text's line views: a whole
    // document of small inline records beside them came to 17-22 times
    // the text.
    EXPECT_LT(peak, 10 * text.size()) << m.word << ": peak " << peak << " bytes for " << text.size();
  }
}

}  // namespace
}  // namespace vesko::koine
