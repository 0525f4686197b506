#pragma once
// The HTML5 tree builder: the tokenizer's tokens (`tokenizer.hpp`) through
// the standard's insertion modes, written into a compact tree of its own
// (elements and text runs linked both ways, as the repairs move them), then
// laid out once in pre-order as the document's element arena. Text runs that
// needed no decoding stay views into the input until that layout. The tree's
// records live in pages sized from the input, which the layout hands back as
// it reads them: the peak is the input and the tree, not the tree and the
// arena besides.
//
// While no repair is needed (nothing placed before another node, moved or
// opened out of turn, as in most documents) the arena is laid out as the
// nodes arrive and the tree keeps only what the rules may still reach; the
// first repair turns that part back into the tree, the rest standing in it as
// runs of laid-out records, copied into the arena at the end.
//
// Scripting is on: noscript content is raw text. Comments and document types
// leave nothing in the tree. Reading stays linear on any input:
// - an element opened while `depth` elements are open attaches at that depth
//   without being opened, and the end tag of such an element is dropped;
// - a formatting element that would take the active formatting elements
//   past `formatting` since the last marker is not opened (nor its end tag
//   read), since every later block opens the whole list again.

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "adapter/element_arena.hpp"
#include "vesko-html/src/html_document.hpp"

namespace vesko::html {

inline constexpr std::size_t kMaxNestingDepth = 512;
inline constexpr std::size_t kMaxFormattingElements = 24;

struct TreeLimits {
  std::size_t depth = kMaxNestingDepth;
  std::size_t formatting = kMaxFormattingElements;
  // Off: the whole document is built as the tree and laid out at the end,
  // as after a repair (the two must give the same arena).
  bool in_order = true;
  // On: the text is the caller's to lose, read no more once built. While
  // the arena is laid out in order (which copies every text and value), the
  // text's pages before the tokens still to be read go back as the reading
  // passes them, so that the text and the arena are not both whole at the
  // peak. The text is left as zero bytes there.
  bool release_read = false;
  // On: a formatting element of no attributes that the depth bound leaves
  // unopened, which holds nothing, leaves no record either (its end tag is
  // still dropped). For a reader of the text alone, to which such an element
  // says nothing; a page that opens thousands past the bound then costs no
  // record for each.
  bool leave_out_unopened_formatting = false;
  // On: a formatting element inside a paragraph or a heading whose
  // attributes (if any) are none of id, href, rel, role, epub:type and
  // aria-hidden leaves no record, its content standing in its parent's
  // place. For a reader of the text alone, which reads such a block's
  // content as one run whatever elements it holds, and those attributes
  // alone of them; a page whose paragraphs each open the active formatting
  // elements again then costs no record for each.
  bool leave_out_plain_formatting_in_blocks = false;
};

// Fills the empty arena from the text: valid UTF-8 without a byte order
// mark, below 4 GiB. Fails when interrupted or when the decoded texts reach
// 4 GiB.
std::expected<void, HtmlError> build_tree(std::string_view text, ElementArena& out, const TreeLimits& limits = {});

// The same from a text handed over in parts as its maker makes them, each
// read as it comes: laid out in order, the text read goes back as the
// reading passes it (a repair keeps it from there on), so the whole text is
// never held. The parts are kept in one mapping reserved at the start, of
// some times the `expected` size, which they must not outgrow. The feed cuts the reading before the last
// '<' it holds, so a '<' must open a tag or a comment (text writes it as a
// reference) whose markup holds no other '<', as a renderer writes them.
// A part that breaks that, or is not valid UTF-8, or starts the text with
// a byte order mark, fails the feed: the caller reads the whole text then.
class TreeFeed {
 public:
  TreeFeed(ElementArena& out, std::size_t expected, const TreeLimits& limits = {});
  ~TreeFeed();
  TreeFeed(const TreeFeed&) = delete;
  TreeFeed& operator=(const TreeFeed&) = delete;

  std::expected<void, HtmlError> add(std::string_view part);
  // The last part was added: the tree is built.
  std::expected<void, HtmlError> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesko::html
