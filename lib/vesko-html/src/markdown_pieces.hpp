#pragma once
// Markdown cut into pieces that cmark-gfm parses as it parses them inside the
// whole text, so that only one piece's tree is alive at a time (a tree takes
// some fifty times its text). The readers of Markdown (as HTML here, and the
// text model's reader) plan the cuts with `plan_pieces`, parse each piece
// through `with_markdown_tree` and join what goes on across a cut (`Join`).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;

namespace vesko::html {

// Where the text is cut into pieces that parse as they do inside the whole,
// every `every` bytes or so, outside any fenced code:
// - before a line at the margin after a blank line: every open block ends
//   there but a list, which goes on when the line opens an item with its
//   marker (the reader then joins the two lists, loose as the blank line made
//   them);
// - between two rows of a table whose rows all start at the margin with a
//   pipe: the next piece parses the table's header and delimiter rows
//   again first, and the reader joins the two tables.
// Texts whose parse may depend on anything far away (raw HTML blocks,
// fences inside containers, bare carriage returns) are not cut at all;
// definitions, which serve the whole text, are the reader's to share among
// the pieces (`markdown_shared.hpp`). The last cut is at the text's size.
struct Cut {
  std::size_t at = 0;
  char marker = 0;         // the item marker of the line after the cut; 0 for none
  std::uint32_t head = 0;  // a table goes on: its rows' head in `heads` plus one
};
struct Plan {
  std::vector<Cut> cuts;
  std::vector<std::string> heads;  // header and delimiter rows, each ending in a line feed
};

Plan plan_pieces(std::string_view text, std::size_t every);
// The cuts `plan_pieces` makes, handed to `f` one at a time with no list of
// them kept (at a cut every block, a dense text's list would outweigh the
// text); `f` answers false to stop, and so does this then.
bool each_cut(std::string_view text, std::size_t every, const std::function<bool(const Cut&)>& f);

// How a piece joins the pieces beside it: a list or a table of its last
// block goes on in the next piece's first block, or its own first block
// goes on with the last piece's.
struct Join {
  cmark_node* list_in = nullptr;
  cmark_node* list_out = nullptr;
  cmark_node* table_in = nullptr;
  cmark_node* table_out = nullptr;
};

bool is_blank(std::string_view line);
// The cells of a table head's header row.
std::size_t head_cells(std::string_view head);
// The first or last block of a tree, footnote definitions left out (the
// parser moves them to the end).
cmark_node* first_block(cmark_node* root);
cmark_node* last_block(cmark_node* root);
// The marker of a list's first item, read in the piece's text (lines and
// columns counted from 1, the lead's lines first).
char list_marker(cmark_node* list, std::string_view lead, std::string_view piece);
bool is_table(cmark_node* n);

// How a piece's tree joins its neighbours: its first block goes on from the
// piece before when that piece's list or table went on; its last block goes
// on in the next piece as `cut` says. A list joined across a cut is loose (a
// blank line stands between two of its items). None when the cut's rows were
// not one table's after all: the reader then reads on without that cut.
std::optional<Join> join_piece(cmark_node* root, const Plan& plan, const Cut& cut, bool list_goes_on,
                               bool table_goes_on, std::string_view lead, std::string_view piece);

}  // namespace vesko::html
