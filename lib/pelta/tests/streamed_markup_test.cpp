// The streamed imports of djot, Org and reStructuredText read their text in
// pieces; the blocks they hand over must be the whole import's, whatever
// lies across the places where a piece may end.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

class HandedBlocks final : public parser::BlockSink {
 public:
  void begin(std::string_view d, const std::optional<std::string>&) override { dialektos = d; }
  void block(Block&& b) override { blocks.push_back(std::move(b)); }
  std::string dialektos;
  Blocks blocks;
};

struct Streamed {
  std::string_view word;
  // Blocks that cross blank lines, with lines in the first column after
  // blank lines inside them where the format allows.
  std::vector<std::string_view> fragments;
  std::function<Result<Document>(std::string_view)> whole;
  std::function<Result<void>(std::string_view, parser::BlockSink&, const std::function<void(std::size_t)>&)> streamed;
};

TEST(StreamedMarkup, PiecesHandOverTheWholeImportsBlocks) {
  const std::vector<Streamed> cases = {
      {"djot",
       {"```py\nx = 1\n\ny = 2\n```\n\nafter\n", "````\n```\n\nz\n````\n\nafter\n", "> quoted\n> *more*\n\nnext\n",
        "[^n]: The note.\n\n  Its second paragraph.\n\nafter\n", "Some _text_\nmore of it\n\n- item\n\n3) three\n",
        "crlf\r\nline\r\n\r\nnext\r\n\r\n  in\r\n", "```\n\n# not a heading\n"},
       [](std::string_view t) { return import_djot(t); },
       [](std::string_view t, parser::BlockSink& s, const std::function<void(std::size_t)>& r) {
         return import_djot(t, s, r);
       }},
      {"org",
       {"#+BEGIN_SRC python\nx = 1\n\ny = 2\n#+END_SRC\n\nafter\n",
        "#+begin_quote\nquoted\n\n#+BEGIN_QUOTE\ninner\n\n#+END_QUOTE\n\nafter\n#+end_quote\n\nnext\n",
        "#+BEGIN_EXAMPLE\n\n#+END_SRC\n\nstill\n#+END_EXAMPLE\n\nafter\n", "| a | b |\n| 1 | 2 |\n\nafter\n",
        "[fn:1] The note.\n  more\n\nafter\n", "- item\n  continued\n\n3. three\n", "* Part\n\nSome /text/.\n"},
       [](std::string_view t) { return import_org(t); },
       [](std::string_view t, parser::BlockSink& s, const std::function<void(std::size_t)>& r) {
         return import_org(t, s, r);
       }},
      {"rst",
       {"::\n\n   x = 1\n\n   y = 2\n\nafter\n", ".. note::\n\n   Careful.\n\n   Twice.\n\nafter\n",
        "term\n   definition\n\nafter\n", ".. [#n] The note.\n\n   more\n\nafter\n",
        "- item\n\n  continued\n\n   quoted\n\n3. three\n", "Part\n====\n\nSome *text*.\n", ".. note::\n\nempty\n"},
       [](std::string_view t) { return import_rst(t); },
       [](std::string_view t, parser::BlockSink& s, const std::function<void(std::size_t)>& r) {
         return import_rst(t, s, r);
       }},
  };
  for (const Streamed& c : cases) {
    for (std::string_view f : c.fragments) {
      // The filler's length moves the point where a piece reaches its size
      // across the fragment's lines, so the text is cut wherever a cut may
      // fall, and nowhere inside a block.
      for (std::size_t k = kMarkupPieceBytes - f.size() - 4; k <= kMarkupPieceBytes + 2; ++k) {
        const std::string text = "1. item\n\n" + std::string(k, 'x') + "\n\n" + std::string(f) + "\n\n2. after\n";
        auto whole = c.whole(text);
        HandedBlocks sink;
        std::vector<std::size_t> read;
        auto r = c.streamed(text, sink, [&](std::size_t end) { read.push_back(end); });
        if (!whole) {
          // An unclosed fence: the same refusal.
          ASSERT_FALSE(r) << c.word << ": " << f;
          ASSERT_EQ(r.error().display(), whole.error().display()) << c.word << ": " << f;
          continue;
        }
        ASSERT_TRUE(r) << c.word << ": " << r.error().display();
        EXPECT_EQ(sink.dialektos, whole->dialektos) << c.word;
        ASSERT_EQ(show(sink.blocks), show(whole->blocks)) << c.word << ": " << f << " after " << k;
        ASSERT_TRUE(sink.blocks == whole->blocks) << c.word << ": " << f << " after " << k;
        for (std::size_t end : read) EXPECT_EQ(text[end - 1], '\n') << c.word;
      }
    }
    // A long text is read in pieces of at least the least size.
    std::string text;
    while (text.size() < 4 * kMarkupPieceBytes) text += std::string(c.fragments.front()) + "\n";
    HandedBlocks sink;
    std::vector<std::size_t> read;
    ASSERT_TRUE(c.streamed(text, sink, [&](std::size_t end) { read.push_back(end); })) << c.word;
    ASSERT_GE(read.size(), 3u) << c.word;
    for (std::size_t k = 1; k < read.size(); ++k) EXPECT_GE(read[k] - read[k - 1], kMarkupPieceBytes) << c.word;
  }
}

// An error in a later piece is the whole import's error.
TEST(StreamedMarkup, ALaterPiecesErrorIsTheWholeImports) {
  struct Failing {
    std::string_view word, unit, tail;
  };
  for (const Failing& f : {Failing{"djot", "para\n\n", "```\nunterminated\n\nfirst column\n"},
                           Failing{"org", "para\n\n", "#+BEGIN_SRC\nunterminated\n\nfirst column\n"},
                           Failing{"rst", "para\n\n", ".. unknown:: x\n"}}) {
    std::string text;
    while (text.size() < 2 * kMarkupPieceBytes) text += f.unit;
    text += f.tail;
    HandedBlocks sink;
    const auto whole = f.word == "djot" ? import_djot(text) : f.word == "org" ? import_org(text) : import_rst(text);
    const auto streamed = f.word == "djot" ? import_djot(text, sink) : f.word == "org" ? import_org(text, sink)
                                                                                        : import_rst(text, sink);
    ASSERT_FALSE(whole) << f.word;
    ASSERT_FALSE(streamed) << f.word;
    EXPECT_EQ(streamed.error().display(), whole.error().display()) << f.word;
    EXPECT_EQ(Nesting::depth(), 0u) << f.word;
  }
}

}  // namespace
}  // namespace vesko::pelta::endo
