#include "vesko-html/src/markdown_pieces.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace vesko::html {

namespace {

bool is_type(cmark_node* n, const char* name) { return std::strcmp(cmark_node_get_type_string(n), name) == 0; }

// The indentation of a line (spaces only) and the fence it opens or closes
// ("```" or "~~~" and longer); an empty fence when it is none.
struct FenceLine {
  std::size_t indent = 0;
  std::string_view fence;
  bool bare = false;  // nothing but white space after the fence
};

FenceLine fence_line(std::string_view line) {
  FenceLine f;
  while (f.indent < line.size() && line[f.indent] == ' ') ++f.indent;
  if (f.indent >= line.size() || (line[f.indent] != '`' && line[f.indent] != '~')) return f;
  std::size_t end = f.indent;
  while (end < line.size() && line[end] == line[f.indent]) ++end;
  if (end - f.indent < 3) return f;
  const std::string_view rest = line.substr(end);
  // A backtick fence's info string holds no backtick: that line is inline code.
  if (line[f.indent] == '`' && rest.find('`') != std::string_view::npos) return f;
  f.fence = line.substr(f.indent, end - f.indent);
  f.bare = rest.find_first_not_of(" \t") == std::string_view::npos;
  return f;
}

}  // namespace

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

namespace {

// The marker of a list item that a line at the margin opens ('-', '+' or
// '*', or '.' or ')' after an ordered item's number); 0 when it opens none.
// A thematic break is no item, whatever it starts with.
char item_marker(std::string_view line) {
  std::size_t end = 0;
  char marker = 0;
  if (!line.empty() && (line[0] == '-' || line[0] == '+' || line[0] == '*')) {
    marker = line[0];
    end = 1;
  } else {
    while (end < line.size() && end < 9 && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == 0 || end >= line.size() || (line[end] != '.' && line[end] != ')')) return 0;
    marker = line[end++];
  }
  if (end < line.size() && line[end] != ' ' && line[end] != '\t') return 0;
  if (marker == '-' || marker == '*') {
    std::size_t marks = 0;
    bool only = true;
    for (char c : line) {
      if (c == marker) {
        ++marks;
      } else if (c != ' ' && c != '\t') {
        only = false;
        break;
      }
    }
    if (only && marks >= 3) return 0;
  }
  return marker;
}

// The cells a table row's line holds: pipes split them, but not an escaped
// one, and a pipe at either end opens or closes the row.
std::size_t row_cells(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  std::size_t pipes = 0;
  bool last_pipe = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    last_pipe = false;
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      ++pipes;
      last_pipe = true;
    }
  }
  const bool lead = line.starts_with('|');
  return pipes + 1 - (lead ? 1 : 0) - (last_pipe && line.size() > 1 ? 1 : 0);
}

}  // namespace

std::size_t head_cells(std::string_view head) { return row_cells(head.substr(0, head.find('\n'))); }

namespace {

// A table's delimiter row: cells of hyphens with a colon at either end.
bool delimiter_row(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|')) line.remove_suffix(1);
  if (line.empty()) return false;
  for (std::size_t from = 0; from <= line.size();) {
    std::size_t bar = line.find('|', from);
    if (bar == std::string_view::npos) bar = line.size();
    std::string_view cell = line.substr(from, bar - from);
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
    if (cell.starts_with(':')) cell.remove_prefix(1);
    if (cell.ends_with(':')) cell.remove_suffix(1);
    if (cell.empty() || cell.find_first_not_of('-') != std::string_view::npos) return false;
    from = bar + 1;
  }
  return true;
}

}  // namespace

namespace {

// The cuts of `plan_pieces`, each handed to `cut` as it is found (false
// stops the scan), and each table's header and delimiter rows to `head`;
// false when the text is not cut at all.
template <class OnCut, class OnHead>
bool scan_cuts(std::string_view text, std::size_t every, OnCut&& cut, OnHead&& head) {
  if (text.size() <= every) return false;
  std::string_view open_fence;
  bool blank_before = true;
  std::uint32_t table = 0;  // the rows of this head go on (plus one)
  std::uint32_t heads = 0;
  std::size_t since = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(at, nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    const FenceLine f = fence_line(line);
    if (f.indent < line.size() && f.indent < 4 && line[f.indent] == '<') return false;
    const bool blank = is_blank(line);
    if (!f.fence.empty()) {
      if (f.indent > 1) return false;
      if (open_fence.empty()) {
        open_fence = f.fence;
      } else if (f.bare && f.fence[0] == open_fence[0] && f.fence.size() >= open_fence.size()) {
        open_fence = {};
      }
      table = 0;
    } else if (open_fence.empty()) {
      const bool margin = !blank && line[0] != ' ' && line[0] != '\t';
      if (table && line.starts_with('|') && !is_blank(line.substr(1))) {
        if (at - since >= every) {
          if (!cut(Cut{at, 0, table})) return true;
          since = at;
        }
      } else {
        table = 0;
        if (margin && blank_before && at - since >= every) {
          if (!cut(Cut{at, item_marker(line)})) return true;
          since = at;
        }
        // A table whose rows the cuts may split: its header row opens a
        // block at the margin, and its delimiter row has as many cells.
        if (margin && blank_before && line.starts_with('|') && nl < text.size()) {
          std::size_t next_nl = text.find('\n', nl + 1);
          if (next_nl == std::string_view::npos) next_nl = text.size();
          std::string_view next = text.substr(nl + 1, next_nl - nl - 1);
          if (next.ends_with('\r')) next.remove_suffix(1);
          if (next.starts_with('|') && delimiter_row(next) && row_cells(next) == row_cells(line)) {
            head(line, next);
            table = ++heads;
            blank_before = false;
            at = next_nl + 1;
            continue;
          }
        }
      }
    }
    blank_before = blank;
    at = nl + 1;
  }
  cut(Cut{text.size()});
  return true;
}

}  // namespace

Plan plan_pieces(std::string_view text, std::size_t every) {
  Plan plan;
  const bool cut = scan_cuts(
      text, every,
      [&](const Cut& c) {
        plan.cuts.push_back(c);
        return true;
      },
      [&](std::string_view header, std::string_view delimiter) {
        plan.heads.push_back(std::string(header).append("\n").append(delimiter).append("\n"));
      });
  if (!cut) {
    plan.cuts.assign(1, Cut{text.size()});
    plan.heads.clear();
  }
  return plan;
}

bool each_cut(std::string_view text, std::size_t every, const std::function<bool(const Cut&)>& f) {
  // Scanned once to learn whether the text is cut at all, then again to
  // hand the cuts over: a scan is a small part of parsing the text.
  const auto none = [](std::string_view, std::string_view) {};
  if (!scan_cuts(text, every, [](const Cut&) { return true; }, none)) return f(Cut{text.size()});
  bool going = true;
  scan_cuts(
      text, every,
      [&](const Cut& c) {
        going = f(c);
        return going;
      },
      none);
  return going;
}

cmark_node* first_block(cmark_node* root) {
  cmark_node* n = cmark_node_first_child(root);
  while (n && cmark_node_get_type(n) == CMARK_NODE_FOOTNOTE_DEFINITION) n = cmark_node_next(n);
  return n;
}
cmark_node* last_block(cmark_node* root) {
  cmark_node* n = cmark_node_last_child(root);
  while (n && cmark_node_get_type(n) == CMARK_NODE_FOOTNOTE_DEFINITION) n = cmark_node_previous(n);
  return n;
}

char list_marker(cmark_node* list, std::string_view lead, std::string_view piece) {
  if (cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
    return cmark_node_get_list_delim(list) == CMARK_PAREN_DELIM ? ')' : '.';
  }
  int line = cmark_node_get_start_line(list);
  const int column = cmark_node_get_start_column(list);
  std::string_view text = piece;
  const int lead_lines = static_cast<int>(std::count(lead.begin(), lead.end(), '\n'));
  if (line <= lead_lines) return 0;
  line -= lead_lines;
  std::size_t at = 0;
  for (int l = 1; l < line; ++l) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return 0;
    ++at;
  }
  at += static_cast<std::size_t>(column > 0 ? column - 1 : 0);
  return at < text.size() ? text[at] : 0;
}

bool is_table(cmark_node* n) { return n && is_type(n, "table"); }

namespace {

// Whether the list ends the piece: nothing but blank lines after it. The
// parser moves a footnote definition written after the list out of its
// place, and one that nothing calls goes altogether, but the list before
// it has ended there all the same.
bool ends_piece(cmark_node* list, std::string_view lead, std::string_view piece) {
  const int lead_lines = static_cast<int>(std::count(lead.begin(), lead.end(), '\n'));
  int last = 0, line = 0;
  for (std::size_t at = 0; at < piece.size();) {
    std::size_t end = piece.find('\n', at);
    if (end == std::string_view::npos) end = piece.size();
    ++line;
    if (!is_blank(piece.substr(at, end - at))) last = line;
    at = end + 1;
  }
  return cmark_node_get_end_line(list) - lead_lines >= last;
}

}  // namespace

std::optional<Join> join_piece(cmark_node* root, const Plan& plan, const Cut& cut, bool list_goes_on,
                               bool table_goes_on, std::string_view lead, std::string_view piece) {
  Join join;
  cmark_node* first = first_block(root);
  if (table_goes_on && is_table(first)) join.table_in = first;
  if (list_goes_on && first && cmark_node_get_type(first) == CMARK_NODE_LIST) join.list_in = first;
  cmark_node* last = last_block(root);
  if (cut.head) {
    if (!is_table(last) || cmark_gfm_extensions_get_table_columns(last) != head_cells(plan.heads[cut.head - 1])) {
      return std::nullopt;
    }
    join.table_out = last;
  } else if (cut.marker && last && cmark_node_get_type(last) == CMARK_NODE_LIST &&
             list_marker(last, lead, piece) == cut.marker && ends_piece(last, lead, piece)) {
    join.list_out = last;
  }
  for (cmark_node* list : {join.list_in, join.list_out}) {
    if (list) cmark_node_set_list_tight(list, 0);
  }
  return join;
}

}  // namespace vesko::html
