#pragma once
// The line-oriented markup importers (Markdown, djot, Org, reStructuredText)
// and the pieces they share with the other markup importers: the per-thread
// nesting guard, line splitting, the ordered-item marker, the
// "text ( link )" builder, the clipping of quoted text in messages, and
// what the streamed imports share (blocks handed to a sink as they are
// made, a text read in pieces).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::parser {
class BlockSink;
}

namespace vesko::pelta::endo {

// ---- Nesting ---------------------------------------------------------------

inline constexpr unsigned kMaxNesting = 64;

// One level of the per-thread nesting depth that every recursive markup
// importer shares. Entering at the limit leaves the depth as it was and
// `entered()` false; the level is given back on every way out, exceptions
// included, so the depth is 0 whenever no import runs on the thread.
class Nesting {
 public:
  Nesting();
  ~Nesting();
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool entered() const { return entered_; }
  static unsigned depth();

 private:
  bool entered_;
};

// "<prefix>nesting deeper than 64 levels" of the given kind.
Error nesting_error(ErrorKind kind, std::string_view prefix);

// ---- Lines and markers -------------------------------------------------------

// The lines of a text: split at each line feed, a carriage return directly
// before it going with it; the last line needs no line feed.
std::vector<std::string_view> markup_lines(std::string_view text);

bool is_blank(std::string_view line);

// "12. rest" (and "12) rest" when `paren` allows it): the number, which must
// fit in 64 bits, and the text after the marker's space.
std::optional<std::pair<std::uint64_t, std::string_view>> ordered_marker(std::string_view line, bool paren);

// A run of ordered items with nothing between them is one list, numbered
// 1, 2, ... by place: the document's own order check takes a run's numbers
// from 1 on, so a list written "7. 8." or "1. 1." must not carry them.
class OrderedRun {
 public:
  // The number of an item about to be added at position `at` of its list of
  // blocks.
  std::uint64_t take(std::size_t at) {
    const std::uint64_t n = at > 0 && at == end_ ? next_ : 1;
    end_ = at + 1;
    next_ = n + 1;
    return n;
  }

 private:
  std::size_t end_ = 0;
  std::uint64_t next_ = 1;
};

// The lines from `from` on that start with `indent`, without it; a blank
// line joins as an empty line only when the next line is indented too.
// Gives the index of the first line not taken.
std::size_t take_indented(std::span<const std::string_view> lines, std::size_t from, std::string_view indent,
                          std::vector<std::string_view>& body);

// Whether the span marker at `i` ("*", "_", "/", ...) may open: after the
// start, white space or an opening mark, and before a character that is
// neither white space nor the marker itself.
bool can_open_emphasis(std::u32string_view chars, std::size_t i);

// A text quoted in a message: at most 4 KiB, cut at a character boundary,
// then "…".
std::string clip_quoted(std::string_view text);

// ---- Inline builders -------------------------------------------------------

// A link: its address alone when the link shows the address (or nothing),
// else the link's text, " (", the link and ")".
void push_link(Inlines& out, Inlines text, std::string address, bool shows_address);

// A heading: a paragraph holding one endo of "#" repeated to the level.
Block heading(unsigned level, Inlines content);
// A para sim with the blocks of a body; the importers leave lemma,
// hypograph and genoses empty.
Block para_sim(std::string symbol, bool mirrored, Blocks body, std::optional<std::string> onym = std::nullopt,
               Taxis taxis = Taxis::none());

std::u32string_view trim_chars(std::u32string_view s);

// The top-level blocks made so far handed to `sink` in order, when there is
// one, and counted in `handed`: an importer calls it between blocks, so a
// streamed document is never whole. Without a sink the blocks stay.
void hand_blocks(Blocks& out, parser::BlockSink* sink, std::size_t& handed);

// A streamed import's text is read in pieces of at least this many bytes.
inline constexpr std::size_t kMarkupPieceBytes = std::size_t{1} << 16;

// The lines of `text` (split as `markup_lines` splits them) handed to
// `piece` in runs cut only where no block of these formats reaches across:
// before a line that starts with a visible ASCII character after a blank
// line, outside a fenced region (`opens(line)` told each other line outside
// one, `closes(line)` each line inside). So only one piece's lines are held
// at a time; `read_to(end)` is told once the text before `end` is read
// through.
template <class Opens, class Closes, class Piece, class ReadTo>
Result<void> markup_in_pieces(std::string_view text, Opens&& opens, Closes&& closes, Piece&& piece,
                              ReadTo&& read_to) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;  // where the lines held start
  bool fenced = false, after_blank = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fenced) {
      fenced = !closes(line);
      after_blank = false;
    } else if (is_blank(line)) {
      after_blank = true;
    } else {
      if (after_blank && at - start >= kMarkupPieceBytes && line.front() > ' ' && line.front() < 0x7F) {
        if (auto r = piece(std::span<const std::string_view>(lines)); !r) return r;
        lines.clear();
        start = at;
        read_to(start);
      }
      after_blank = false;
      fenced = opens(line);
    }
    lines.push_back(line);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return piece(std::span<const std::string_view>(lines));
}

// ---- Importers -------------------------------------------------------------

Result<Document> import_markdown(std::string_view text);
// The same, each top-level block handed to `sink` (after its `begin`) as
// soon as it is made, so the document is never whole; the blocks handed
// before an error stand. `read_to(end)`, when given, is told as the text
// before `end` is read through and never looked at again.
Result<void> import_markdown(std::string_view text, parser::BlockSink& sink,
                             const std::function<void(std::size_t)>& read_to = {});
Result<Document> import_djot(std::string_view text);
Result<Document> import_org(std::string_view text);
Result<Document> import_rst(std::string_view text);
// The same, each top-level block handed to `sink` (after its `begin`) as
// it is made; the blocks handed before an error stand.
// The text is read in pieces (`read_to` as for Markdown).
Result<void> import_djot(std::string_view text, parser::BlockSink& sink,
                         const std::function<void(std::size_t)>& read_to = {});
Result<void> import_org(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to = {});
Result<void> import_rst(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to = {});

Result<Blocks> parse_markdown_blocks(std::span<const std::string_view> lines);
Result<Blocks> parse_rst_blocks(std::span<const std::string_view> lines);
Inlines parse_markdown_inlines(std::string_view text);
Result<Inlines> parse_djot_inlines(std::string_view text);
Result<Inlines> parse_org_inlines(std::string_view text);
Inlines parse_rst_inlines(std::string_view text);

// Pending paragraph lines joined with spaces, parsed and appended as a
// paragraph when they give any inline; the pending list is emptied.
Result<void> flush_djot_paragraph(std::vector<std::string_view>& pending, Blocks& out);
Result<void> flush_org_paragraph(std::vector<std::string_view>& pending, Blocks& out);

}  // namespace vesko::pelta::endo
