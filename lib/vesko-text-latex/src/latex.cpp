// The LaTeX scan loop, its environments and its command reader.

#include <array>
#include <optional>
#include <unordered_map>

#include "vesko-text-latex/src/text_latex.hpp"

namespace vesko::text_latex {

namespace {

using text::BlockEvent;
namespace ev = text::ev;

// The open environment kinds that change how later text and items are read. A Bibliography frame
// has no Open event behind it, unlike Quote and List, and pop_frame depends on that difference to
// keep Open and Close events balanced.
enum class Frame : std::uint8_t { Quote, List, Bibliography };

struct FrameState {
  Frame kind;
  // True while an Open for a list item has no Close yet. The next \item, or pop_frame, must emit
  // that Close before anything that ends the list itself.
  bool item_open = false;
};

// A note body held back until the body scan is over, when parse_body appends the notes after the
// main events. Form is 1 for a sidenote. Kind is 1 for an endnote, 2 for a margin note and 0
// otherwise.
struct Note {
  std::string label;
  std::uint8_t form = 0;
  std::uint8_t kind = 0;
  std::string body;
};

// The five note counters.
enum Counter : std::size_t { kFootnote, kEndnote, kFootnoteText, kEndnoteText, kMargin };

// A command the document defines (`\newcommand{\name}[n][default]{body}`):
// its parameter count, the default of its first parameter when it is
// optional, and its body.
struct Macro {
  std::uint8_t params = 0;
  std::optional<std::string> first_default;
  std::string body;
};

// The document's definitions, shared by every reader of one document, and
// what their expansions may still produce: a definition that expands into
// copies of others grows fast, so the expansions together stop at a bound.
struct Macros {
  // Keys are names without the backslash, as defined_name returns them, so a definition written
  // with braces around its name and one without reach the same entry.
  std::unordered_map<std::string, Macro> defined;
  // Bytes that expansions may still add, counted after the arguments are put in place. parse_body
  // sets it and expand takes from it.
  std::size_t budget = 0;
};

// State of one scan over one piece of input. Running text gathers in text, the marks met inside it
// wait in pending, and flush_paragraph turns both into events in items. Nested pieces such as
// titles, cells and macro bodies get a Reader of their own, which shares the macros pointer and
// counts depth one higher; verse lines keep the depth of their parent.
struct Reader {
  // A view, not a copy, so the string behind it must outlive the reader. In expand that string is
  // a local body.
  std::string_view in;
  // Not owned. When null, definitions are read past without being stored and no document command
  // expands, which is how preamble_meta and fragment_text work.
  Macros* macros = nullptr;
  std::size_t pos = 0;
  bool fragment = false;
  std::size_t depth = 0;  // fragment levels above this reader
  std::vector<BlockEvent> items;
  // Raw running text with its blanks as they came. They are collapsed when the paragraph or
  // fragment is finished, because collapsing earlier would lose the space between a piece and what
  // follows it.
  std::string text;
  // Anchors, citations, references, index marks and note calls met inside the current text. They
  // are emitted after the paragraph that contains them.
  std::vector<BlockEvent> pending;
  std::vector<Note> notes;
  std::vector<FrameState> frames;
  // The key of the bibliography entry whose text is being gathered. While it is set, the next
  // flush makes a Bib event instead of a paragraph.
  std::optional<std::string> pending_key;
  // Indexed by Counter, so its size must match that enum. Each use increments first, which makes
  // the first label "1".
  std::array<std::uint64_t, 5> counters{};

  bool at_end() const { return pos >= in.size(); }
  char peek() const { return in[pos]; }
};

bool tex_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the UTF-8 character that starts with c, cut to the bytes left so a truncated character
// cannot read past the input. A lead byte 0xC3 gives 2, or 1 when only one byte remains; a stray
// continuation byte counts as 1. Callers check that input remains, so the result moves them
// forward.
std::size_t tex_char_len(unsigned char c, std::size_t left) {
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return n < left ? n : left;
}

std::string_view tex_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

void skip_blanks(Reader& r) {
  while (!r.at_end() && (r.peek() == ' ' || r.peek() == '\t')) ++r.pos;
}

// Reads a braced argument and returns its inside, with nested braces kept. A backslash hides the
// byte after it, so \} does not close the group: {a{b}\}c} gives a{b}\}c. Without an opening brace
// the result is nullopt, but blanks before it have still been passed. An unclosed group runs to
// the end of the input.
std::optional<std::string_view> read_group(Reader& r) {
  skip_blanks(r);
  if (r.at_end() || r.peek() != '{') return std::nullopt;
  const std::size_t from = r.pos + 1;
  std::size_t i = from;
  std::size_t depth = 1;
  const std::size_t n = r.in.size();
  while (i < n) {
    const char c = r.in[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      r.pos = i + 1;
      return r.in.substr(from, i - from);
    }
    ++i;
  }
  // The skip over an escaped byte can leave i one past the end, so the position is set from n and
  // not from i.
  r.pos = n;
  return r.in.substr(from);
}

// Reads a bracketed argument up to the first closing bracket; brackets are not nested and braces
// do not hide one. As with read_group, a missing argument returns nullopt with the blanks already
// passed, and an unclosed one takes the rest of the input.
std::optional<std::string_view> read_optional(Reader& r) {
  skip_blanks(r);
  if (r.at_end() || r.peek() != '[') return std::nullopt;
  const std::size_t from = r.pos + 1;
  const std::size_t close = r.in.find(']', from);
  if (close == std::string_view::npos) {
    r.pos = r.in.size();
    return r.in.substr(from);
  }
  r.pos = close + 1;
  return r.in.substr(from, close - from);
}

// Ends the running text. It becomes a Bib entry when a key is waiting, a Text event inside an open
// frame, and a Paragraph otherwise; blank text makes none of these. The waiting marks follow in
// the order they were met, even when there was no text. Code that opens or closes a structure
// calls this first, so that earlier text lands on the right side of it.
void flush_paragraph(Reader& r) {
  std::string t = text::collapse_whitespace(r.text);
  r.text.clear();
  std::optional<std::string> key = std::move(r.pending_key);
  // Moving from an optional leaves it engaged, so without this reset the next paragraph would be
  // taken for a bibliography entry too.
  r.pending_key.reset();
  if (key) {
    if (!t.empty()) r.items.push_back(ev::Bib{std::nullopt, std::move(*key), std::move(t), {}});
  } else if (!t.empty()) {
    if (!r.frames.empty()) {
      r.items.push_back(ev::Text{std::move(t)});
    } else {
      r.items.push_back(ev::Paragraph{std::move(t)});
    }
  }
  for (BlockEvent& e : r.pending) r.items.push_back(std::move(e));
  r.pending.clear();
}

// Closes the innermost frame: first its open item, then the container, so the events nest. The
// caller must make sure that a frame exists, since back() on an empty vector is undefined.
void pop_frame(Reader& r) {
  const FrameState f = r.frames.back();
  r.frames.pop_back();
  if (f.item_open) r.items.push_back(ev::Close{});
  if (f.kind != Frame::Bibliography) r.items.push_back(ev::Close{});
}

void read_command(Reader& r);

// Plain text as TeX sets it: `` and '' are double quotation marks, ` and '
// single ones (an apostrophe is the closing one), -- an en dash and --- an
// em dash.
void append_typeset(std::string& out, std::string_view run) {
  const std::size_t n = run.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = run[i];
    if (c == '`') {
      if (i + 1 < n && run[i + 1] == '`') {
        out += "\xE2\x80\x9C";
        ++i;
      } else {
        out += "\xE2\x80\x98";
      }
    } else if (c == '\'') {
      if (i + 1 < n && run[i + 1] == '\'') {
        out += "\xE2\x80\x9D";
        ++i;
      } else {
        out += "\xE2\x80\x99";
      }
    } else if (c == '-' && i + 1 < n && run[i + 1] == '-') {
      if (i + 2 < n && run[i + 2] == '-') {
        out += "\xE2\x80\x94";
        i += 2;
      } else {
        out += "\xE2\x80\x93";
        ++i;
      }
    } else {
      out += c;
    }
  }
}

// One step of the scan shared by fragments and verse lines: five special
// bytes, everything else is text.
void scan_fragment(Reader& r) {
  const std::size_t n = r.in.size();
  while (r.pos < n) {
    const char c = r.in[r.pos];
    if (c == '%') {
      const std::size_t lf = r.in.find('\n', r.pos);
      r.pos = lf == std::string_view::npos ? n : lf + 1;
    } else if (c == '{' || c == '}') {
      ++r.pos;
    } else if (c == '~') {
      r.text += ' ';
      ++r.pos;
    } else if (c == '\\') {
      read_command(r);
    } else {
      std::size_t e = r.pos + 1;
      while (e < n) {
        const char d = r.in[e];
        if (d == '%' || d == '{' || d == '}' || d == '~' || d == '\\') break;
        ++e;
      }
      append_typeset(r.text, r.in.substr(r.pos, e - r.pos));
      r.pos = e;
    }
  }
}

// Reads a piece with a fresh reader and returns only its collapsed text. At the depth limit the
// piece is returned with its commands unread, which bounds the recursion when braces are nested
// very deeply.
std::string fragment_at(std::string_view piece, std::size_t depth, Macros* macros = nullptr) {
  if (depth >= kMaxFragmentDepth) return text::collapse_whitespace(piece);
  Reader f;
  f.in = piece;
  f.macros = macros;
  f.fragment = true;
  f.depth = depth + 1;
  scan_fragment(f);
  return text::collapse_whitespace(f.text);
}

// The usual way to read an argument: it passes on the depth and the definitions of the calling
// reader. A missing argument counts as empty text.
std::string fragment_of(const Reader& r, std::optional<std::string_view> piece) {
  return fragment_at(piece.value_or(std::string_view()), r.depth, r.macros);
}

// The body of an environment up to its end marker; `pos` moves past it.
std::string_view take_body(Reader& r, std::string_view name) {
  const std::string marker = "\\end{" + std::string(name) + "}";
  const std::size_t at = r.in.find(marker, r.pos);
  const std::size_t from = std::min(r.pos, r.in.size());
  if (at == std::string_view::npos) {
    r.pos = r.in.size();
    return r.in.substr(from);
  }
  r.pos = at + marker.size();
  return r.in.substr(from, at - from);
}

// A blank line between stanzas: two line feeds, a carriage return allowed
// before the second (files saved with CR LF line ends).
std::size_t stanza_break(std::string_view s, std::size_t from, std::size_t& len) {
  for (std::size_t i = s.find('\n', from); i != std::string_view::npos; i = s.find('\n', i + 1)) {
    if (i + 1 < s.size() && s[i + 1] == '\n') {
      len = 2;
      return i;
    }
    if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      len = 3;
      return i;
    }
  }
  return std::string_view::npos;
}

// Splits the body into stanzas at blank lines and each stanza into lines at \\, then reads every
// line with its own reader. Lines and stanzas that come out blank are left out.
void verse_block(Reader& r) {
  flush_paragraph(r);
  const std::string_view body = take_body(r, "verse");
  std::vector<std::vector<std::string>> stanzas;
  std::size_t from = 0;
  while (from <= body.size()) {
    std::size_t len = 0;
    const std::size_t cut = stanza_break(body, from, len);
    const std::string_view stanza = body.substr(from, cut == std::string_view::npos ? body.size() - from : cut - from);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= stanza.size()) {
      const std::size_t brk = stanza.find("\\\\", at);
      const std::string_view line = stanza.substr(at, brk == std::string_view::npos ? stanza.size() - at : brk - at);
      Reader lr;
      lr.in = line;
      lr.macros = r.macros;
      lr.fragment = true;
      lr.depth = r.depth;
      scan_fragment(lr);
      // The line reader is gone after this pass, so its marks and notes move to the parent. The
      // marks are then emitted after the Verse event, since an event cannot stand between two
      // lines of it.
      for (BlockEvent& e : lr.pending) r.pending.push_back(std::move(e));
      for (Note& n : lr.notes) r.notes.push_back(std::move(n));
      std::string t = text::collapse_whitespace(lr.text);
      if (!t.empty()) lines.push_back(std::move(t));
      if (brk == std::string_view::npos) break;
      at = brk + 2;
    }
    if (!lines.empty()) stanzas.push_back(std::move(lines));
    if (cut == std::string_view::npos) break;
    from = cut + len;
  }
  r.items.push_back(ev::Verse{std::nullopt, std::nullopt, std::move(stanzas)});
  for (BlockEvent& e : r.pending) r.items.push_back(std::move(e));
  r.pending.clear();
}

// The body is taken as raw bytes, with no commands, comments or quotation marks read. Line feeds
// at both ends go, while the spaces that indent the first line stay.
void verbatim_block(Reader& r) {
  flush_paragraph(r);
  std::string_view body = take_body(r, "verbatim");
  while (body.starts_with('\n')) body.remove_prefix(1);
  while (body.ends_with('\n')) body.remove_suffix(1);
  r.items.push_back(ev::Verbatim{std::nullopt, std::string(body)});
}

// A rule between rows, or a longtable's marker of its head and foot rows,
// at the start of `row`: its length, 0 when there is none.
std::size_t rule_at(std::string_view row) {
  for (std::string_view w : {"\\hline", "\\toprule", "\\midrule", "\\bottomrule", "\\endfirsthead", "\\endhead",
                             "\\endfoot", "\\endlastfoot", "\\cline", "\\cmidrule"}) {
    // The name must end where the match ends: \hline followed by a letter is a different command
    // and not a rule.
    if (!row.starts_with(w) || (row.size() > w.size() && tex_letter(row[w.size()]))) continue;
    // For \cmidrule(lr){2-3} the name gives 9, the trim part takes it to 13 and the columns to 18,
    // which is the length returned. An unclosed part runs to the end of the row.
    std::size_t at = w.size();
    if (w == "\\cline" || w == "\\cmidrule") {
      // (trim) and {columns}
      while (at < row.size() && (row[at] == ' ' || row[at] == '\t')) ++at;
      if (at < row.size() && row[at] == '(') {
        const std::size_t close = row.find(')', at);
        at = close == std::string_view::npos ? row.size() : close + 1;
      }
      while (at < row.size() && (row[at] == ' ' || row[at] == '\t')) ++at;
      if (at < row.size() && row[at] == '{') {
        const std::size_t close = row.find('}', at);
        at = close == std::string_view::npos ? row.size() : close + 1;
      }
    }
    return at;
  }
  return 0;
}

// A tabular or longtable: rows end at \\, cells at &, both outside braces;
// the rules and head markers between rows are no text, and a rule after the
// first row makes that row the table's head, as pandoc reads it.
void table_block(Reader& r, std::string_view name) {
  flush_paragraph(r);
  read_optional(r);  // the vertical position
  if (name == "tabular*" || name == "tabularx") read_group(r);  // the width
  read_group(r);  // the column format
  if (name.starts_with("longtable")) read_optional(r);
  const std::string_view body = take_body(r, name);
  struct RawRow {
    std::vector<std::string_view> cells;
    // Whether a rule stood before this row's text. Only the value of the second stored row decides
    // about the head.
    bool rule_before = false;
  };
  std::vector<RawRow> raw;
  RawRow row;
  std::size_t cell_from = 0;
  std::size_t depth = 0;
  bool at_row_start = true;
  const auto end_cell = [&](std::size_t at) { row.cells.push_back(body.substr(cell_from, at - cell_from)); };
  const auto end_row = [&] {
    bool empty = true;
    // A row whose cells are all blank is not stored.
    for (std::string_view c : row.cells) empty = empty && tex_trim(c).empty();
    if (!empty) raw.push_back(std::move(row));
    // A blank row hands its rule on to the next one, so a rule followed by an empty row still
    // counts as standing before the next real row. After a stored row the flag starts again at
    // false.
    const bool rule = !empty ? false : row.rule_before;
    row = RawRow{};
    row.rule_before = rule;
    at_row_start = true;
  };
  std::size_t i = 0;
  while (i < body.size()) {
    if (at_row_start) {
      // Blanks, rules, head markers and a row break's [length] before a row's text.
      const char c = body[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      if (const std::size_t len = rule_at(body.substr(i))) {
        row.rule_before = true;
        i += len;
        continue;
      }
      // Once a row is stored, a bracket at a row start is the length of a break such as \\[2pt]
      // and is dropped. Before the first stored row there was no such break, so the bracket begins
      // a cell.
      if (c == '[' && raw.size() + (row.cells.empty() ? 0 : 1) > 0) {
        const std::size_t close = body.find(']', i);
        if (close != std::string_view::npos) {
          i = close + 1;
          continue;
        }
      }
      if (c == '%') {
        const std::size_t lf = body.find('\n', i);
        i = lf == std::string_view::npos ? body.size() : lf + 1;
        continue;
      }
      at_row_start = false;
      cell_from = i;
    }
    const char c = body[i];
    // Passing over the comment keeps an ampersand or a brace inside it from counting. The cell's
    // view still contains the comment, and the fragment scan drops it later.
    if (c == '%') {
      const std::size_t lf = body.find('\n', i);
      i = lf == std::string_view::npos ? body.size() : lf + 1;
    } else if (c == '\\') {
      // A double backslash outside braces ends the row. Any other backslash passes together with
      // its next byte, so \& does not split a cell and \{ does not change the depth.
      if (depth == 0 && i + 1 < body.size() && body[i + 1] == '\\') {
        end_cell(i);
        end_row();
        i += 2;
      } else {
        i += 2;
      }
    } else if (c == '{') {
      ++depth;
      ++i;
    } else if (c == '}') {
      if (depth > 0) --depth;
      ++i;
    } else if (c == '&' && depth == 0) {
      end_cell(i);
      cell_from = ++i;
    } else {
      ++i;
    }
  }
  if (!at_row_start) {
    end_cell(std::min(i, body.size()));
    end_row();
  }
  ev::Table table;
  for (std::size_t k = 0; k < raw.size(); ++k) {
    std::vector<text::Cell> cells;
    cells.reserve(raw[k].cells.size());
    for (std::string_view c : raw[k].cells) cells.push_back(text::Cell{fragment_of(r, c), std::nullopt});
    if (k == 0 && raw.size() > 1 && raw[1].rule_before) {
      std::vector<std::string> head;
      for (text::Cell& c : cells) head.push_back(std::move(c.text));
      table.header = std::move(head);
      continue;
    }
    table.rows.push_back(std::move(cells));
  }
  if (table.rows.empty() && !table.header) return;
  r.items.push_back(std::move(table));
}

// Opens a frame, reads a whole block at once, or skips the body. Frame openers leave the content
// to the running scan, which meets the matching \end later; verbatim, verse and tables take their
// body and end marker here. For a name not listed the marker vanishes and the content is read as
// ordinary text.
void begin_environment(Reader& r, std::string_view name) {
  if (name == "quote" || name == "quotation") {
    flush_paragraph(r);
    r.items.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
    r.frames.push_back({Frame::Quote});
  } else if (name == "itemize") {
    flush_paragraph(r);
    r.items.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
    r.frames.push_back({Frame::List});
  } else if (name == "enumerate") {
    flush_paragraph(r);
    r.items.push_back(ev::Open{std::nullopt, ev::OrderedList{1}});
    r.frames.push_back({Frame::List});
  } else if (name == "thebibliography") {
    flush_paragraph(r);
    read_group(r);
    r.frames.push_back({Frame::Bibliography});
  } else if (name == "verbatim") {
    verbatim_block(r);
  } else if (name == "verse") {
    verse_block(r);
  } else if (name == "tabular" || name == "tabular*" || name == "tabularx" || name == "longtable" ||
             name == "longtable*") {
    table_block(r, name);
  } else if (name == "table" || name == "table*") {
    // A float: its tables read as tables, its caption as a paragraph.
    flush_paragraph(r);
  } else if (name == "figure" || name == "comment" || name == "titlepage" || name == "tikzpicture") {
    take_body(r, name);
  }
}

void end_environment(Reader& r, std::string_view name) {
  if (name == "table" || name == "table*") {
    flush_paragraph(r);
    return;
  }
  if (name == "quote" || name == "quotation") {
    flush_paragraph(r);
    // A frame is popped only when the innermost one has the matching kind. A stray or crossed \end
    // therefore ends the paragraph but leaves the open frames alone, and frames still open are
    // closed by the next heading or at the end of the document.
    if (!r.frames.empty() && r.frames.back().kind == Frame::Quote) pop_frame(r);
  } else if (name == "itemize" || name == "enumerate") {
    flush_paragraph(r);
    if (!r.frames.empty() && r.frames.back().kind == Frame::List) pop_frame(r);
  } else if (name == "thebibliography") {
    flush_paragraph(r);
    if (!r.frames.empty() && r.frames.back().kind == Frame::Bibliography) r.frames.pop_back();
  }
}

// ---------------------------------------------------------------------------
// Commands

enum class Cmd : std::uint8_t {
  Par, Dots, Heading, Title, Label, Index, Ref, Url, Href, Cite, Note, NoteMark, NoteText, Margin, Verb, Item,
  Bibitem, Begin, End, Nothing, Skip0, Skip1, Skip2, Define, Def, Multicolumn,
};

struct CmdInfo {
  Cmd cmd;
  std::uint8_t arg = 0;  // heading level; note family: 0 footnote, 1 sidenote, 2 endnote
};

// Built once, on the first call. The keys are views of string literals, which live as long as the
// program, so a key added from a temporary string would dangle. Names stand here without a star,
// because read_command drops it before the lookup.
const std::unordered_map<std::string_view, CmdInfo>& command_table() {
  static const std::unordered_map<std::string_view, CmdInfo> table = [] {
    std::unordered_map<std::string_view, CmdInfo> t{
        {"par", {Cmd::Par}}, {"dots", {Cmd::Dots}}, {"ldots", {Cmd::Dots}},
        {"part", {Cmd::Heading, 1}}, {"chapter", {Cmd::Heading, 2}}, {"section", {Cmd::Heading, 3}},
        {"subsection", {Cmd::Heading, 4}}, {"subsubsection", {Cmd::Heading, 5}}, {"title", {Cmd::Title}},
        {"label", {Cmd::Label}}, {"index", {Cmd::Index}}, {"url", {Cmd::Url}}, {"href", {Cmd::Href}},
        {"footnote", {Cmd::Note, 0}}, {"sidenote", {Cmd::Note, 1}}, {"endnote", {Cmd::Note, 2}},
        {"footnotemark", {Cmd::NoteMark, 0}}, {"sidenotemark", {Cmd::NoteMark, 1}},
        {"endnotemark", {Cmd::NoteMark, 2}}, {"footnotetext", {Cmd::NoteText, 0}},
        {"sidenotetext", {Cmd::NoteText, 1}}, {"endnotetext", {Cmd::NoteText, 2}}, {"marginpar", {Cmd::Margin}},
        {"marginnote", {Cmd::Margin}}, {"verb", {Cmd::Verb}}, {"item", {Cmd::Item}}, {"bibitem", {Cmd::Bibitem}},
        {"begin", {Cmd::Begin}}, {"end", {Cmd::End}},
    };
    for (std::string_view w : {"ref", "cref", "Cref", "eqref", "pageref"}) t.emplace(w, CmdInfo{Cmd::Ref});
    for (std::string_view w : {"cite", "citep", "citet", "Citep", "Citet", "nocite", "citealt", "citealp", "Citealt",
                               "Citealp", "citeyear", "citeyearpar", "citeauthor", "textcite", "Textcite", "autocite",
                               "Autocite", "footcite", "parencite", "Parencite", "smartcite", "supercite"}) {
      t.emplace(w, CmdInfo{Cmd::Cite});
    }
    for (std::string_view w : {"small", "large", "Large", "footnotesize", "scriptsize", "noindent", "newpage",
                               "clearpage", "maketitle", "makeindex", "printindex", "tableofcontents", "theendnotes",
                               "centering", "raggedright"}) {
      t.emplace(w, CmdInfo{Cmd::Nothing});
    }
    for (std::string_view w : {"documentclass", "usepackage", "input", "include", "includegraphics", "bibliography",
                               "bibliographystyle", "pagestyle", "thispagestyle", "vspace", "hspace", "author", "date",
                               "definecolor", "hypersetup"}) {
      t.emplace(w, CmdInfo{Cmd::Skip0});
    }
    for (std::string_view w : {"setlength", "newtheorem"}) t.emplace(w, CmdInfo{Cmd::Skip1});
    // arg: 0 defines, 1 defines only a name not yet defined.
    t.emplace("newcommand", CmdInfo{Cmd::Define, 0});
    t.emplace("renewcommand", CmdInfo{Cmd::Define, 0});
    t.emplace("providecommand", CmdInfo{Cmd::Define, 1});
    t.emplace("DeclareRobustCommand", CmdInfo{Cmd::Define, 0});
    t.emplace("def", CmdInfo{Cmd::Def});
    t.emplace("multicolumn", CmdInfo{Cmd::Multicolumn, 2});
    t.emplace("multirow", CmdInfo{Cmd::Multicolumn, 2});
    for (std::string_view w : {"newenvironment", "renewenvironment"}) t.emplace(w, CmdInfo{Cmd::Skip2});
    return t;
  }();
  return table;
}

void skip_optionals(Reader& r) {
  while (read_optional(r)) {
  }
}

// A label right after a heading, with only blanks between, becomes an Id event that directly
// follows it. Accepting Id as the last event as well lets several labels in a row belong to one
// heading. Elsewhere the label becomes an anchor that waits for the end of the paragraph.
void place_label(Reader& r, std::string_view id) {
  bool text_here = false;
  for (char c : r.text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      text_here = true;
      break;
    }
  }
  if (!text_here && !r.items.empty() &&
      (std::holds_alternative<ev::Heading>(r.items.back()) || std::holds_alternative<ev::Id>(r.items.back()))) {
    r.items.push_back(ev::Id{std::string(id)});
    return;
  }
  r.pending.push_back(ev::Anchor{std::string(id)});
}

// With two optional arguments the second is the locator and the first is dropped; a single one is
// itself the locator. So \citep[see][p.~4]{a, b} adds "a, b" to the text and queues two Cit
// events, a and b, both with the locator "p. 4". A blank locator counts as none.
void cite(Reader& r) {
  auto first = read_optional(r);
  std::optional<std::string_view> second;
  if (first) second = read_optional(r);
  std::optional<std::string> locator;
  if (auto l = second ? second : first) {
    std::string s(*l);
    for (char& c : s) {
      if (c == '~') c = ' ';
    }
    if (!tex_trim(s).empty()) locator = std::move(s);
  }
  auto keys = read_group(r);
  if (!keys) return;
  r.text += *keys;
  std::size_t from = 0;
  // The test allows from to equal the size, so the loop also ends correctly on a trailing comma:
  // the empty key after it is skipped.
  while (from <= keys->size()) {
    const std::size_t comma = keys->find(',', from);
    const std::size_t end = comma == std::string_view::npos ? keys->size() : comma;
    const std::string_view key = tex_trim(keys->substr(from, end - from));
    if (!key.empty()) r.pending.push_back(ev::Cit{locator, std::string(key)});
    from = end + 1;
  }
}

// Queues the mark that stands in the text. collect_note derives kind and form from family in the
// same way, and the two must agree, as kind, form and label are what the call and its note have in
// common.
void note_call(Reader& r, std::uint8_t family, std::string label) {
  const std::uint8_t kind = family == 2 ? 1 : 0;
  const std::uint8_t form = family == 1 ? 1 : 0;
  r.pending.push_back(ev::NoteCall{kind, form, std::nullopt, std::move(label)});
}

void collect_note(Reader& r, std::uint8_t family, std::string label, std::optional<std::string_view> body) {
  const std::uint8_t kind = family == 2 ? 1 : 0;
  const std::uint8_t form = family == 1 ? 1 : 0;
  r.notes.push_back(Note{std::move(label), form, kind, fragment_of(r, body)});
}

// The first character after the command is the delimiter, and it may be several bytes long. The
// text between is added as it stands, without append_typeset, so \verb|--| keeps its two hyphens.
// Without a closing delimiter the rest of the input is taken.
void verb(Reader& r) {
  if (r.at_end()) return;
  const std::size_t len = tex_char_len(static_cast<unsigned char>(r.peek()), r.in.size() - r.pos);
  const std::string_view delim = r.in.substr(r.pos, len);
  r.pos += len;
  const std::size_t close = r.in.find(delim, r.pos);
  if (close == std::string_view::npos) {
    r.text += r.in.substr(r.pos);
    r.pos = r.in.size();
    return;
  }
  r.text += r.in.substr(r.pos, close - r.pos);
  r.pos = close + len;
}

// The name a definition defines: `{\name}` or `\name` (a control word, or
// one character after the backslash).
std::optional<std::string> defined_name(Reader& r) {
  skip_blanks(r);
  std::string_view piece;
  if (auto g = read_group(r)) {
    piece = tex_trim(*g);
  } else {
    const std::size_t from = r.pos;
    if (r.at_end() || r.peek() != '\\') return std::nullopt;
    ++r.pos;
    while (!r.at_end() && tex_letter(r.peek())) ++r.pos;
    // No letter followed the backslash, so the name is the single byte after it.
    if (r.pos == from + 1 && !r.at_end()) ++r.pos;
    piece = r.in.substr(from, r.pos - from);
  }
  if (piece.size() < 2 || piece.front() != '\\') return std::nullopt;
  return std::string(piece.substr(1));
}

// The arguments are read in the order they are written, and the checks come after all of them. A
// definition that is not stored has therefore still been consumed, and its body does not leak into
// the text. A parameter count other than one digit from 1 to 9 is taken as 0.
void define(Reader& r, bool only_new) {
  auto name = defined_name(r);
  std::uint8_t params = 0;
  if (auto n = read_optional(r)) {
    const std::string_view digits = tex_trim(*n);
    if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '9') params = static_cast<std::uint8_t>(digits[0] - '0');
  }
  std::optional<std::string> first_default;
  if (params > 0) {
    if (auto d = read_optional(r)) first_default = std::string(*d);
  }
  auto body = read_group(r);
  if (!name || !body || r.macros == nullptr) return;
  if (only_new && r.macros->defined.contains(*name)) return;
  r.macros->defined[*name] = Macro{params, std::move(first_default), std::string(*body)};
}

// `\def\name#1#2{body}`: parameters written as #1 to #9 before the body.
void def(Reader& r) {
  auto name = defined_name(r);
  std::uint8_t params = 0;
  while (r.pos + 1 < r.in.size() && r.peek() == '#' && r.in[r.pos + 1] >= '1' && r.in[r.pos + 1] <= '9') {
    // The last number read is the count, so #1#2 gives 2.
    params = static_cast<std::uint8_t>(r.in[r.pos + 1] - '0');
    r.pos += 2;
  }
  auto body = read_group(r);
  if (!name || !body || r.macros == nullptr) return;
  r.macros->defined[*name] = Macro{params, std::nullopt, std::string(*body)};
}

// A command the document defined, its arguments read and put in place of
// #1 to #9, read as a fragment into the running text. False for a name the
// document does not define.
bool expand(Reader& r, std::string_view name) {
  if (r.macros == nullptr) return false;
  const auto it = r.macros->defined.find(std::string(name));
  if (it == r.macros->defined.end()) return false;
  const Macro m = it->second;  // a definition inside the expansion may replace it
  // TeX passes over the blanks after a command without arguments.
  if (m.params == 0) skip_blanks(r);
  std::vector<std::string> args;
  for (std::uint8_t k = 0; k < m.params; ++k) {
    if (k == 0 && m.first_default) {
      auto o = read_optional(r);
      args.emplace_back(o ? std::string(*o) : *m.first_default);
      continue;
    }
    auto g = read_group(r);
    // A missing argument becomes an empty string, so args has one entry for each parameter.
    args.emplace_back(g.value_or(std::string_view()));
  }
  std::string body;
  for (std::size_t i = 0; i < m.body.size(); ++i) {
    const char c = m.body[i];
    if (c == '#' && i + 1 < m.body.size()) {
      const char d = m.body[i + 1];
      // A doubled sign stands for one literal #, as a definition nested in a body needs for its
      // own parameters.
      if (d == '#') {
        body += '#';
        ++i;
        continue;
      }
      if (d >= '1' && d <= '9') {
        const std::size_t k = static_cast<std::size_t>(d - '1');
        // A number above the parameter count is dropped from the body without any replacement.
        if (k < args.size()) body += args[k];
        ++i;
        continue;
      }
    }
    body += c;
  }
  if (body.size() > r.macros->budget) {
    r.macros->budget = 0;  // past the bound nothing more expands
    return true;
  }
  r.macros->budget -= body.size();
  // Read as a fragment, its blanks kept: they are the running text's own
  // ("w " is a word and a space), collapsed when the paragraph is.
  if (r.depth >= kMaxFragmentDepth) return true;
  Reader f;
  f.in = body;
  f.macros = r.macros;
  f.fragment = true;
  f.depth = r.depth + 1;
  scan_fragment(f);
  // Copied before returning, because f reads from the local body.
  r.text += f.text;
  return true;
}

// Enters with the position on the backslash and leaves it after the command and the arguments it
// read. The document's own definitions are tried before the built-in table, so a redefined
// \section no longer makes a heading.
void read_command(Reader& r) {
  ++r.pos;
  if (r.at_end()) return;
  const char c = r.peek();
  if (!tex_letter(c)) {
    if (static_cast<unsigned char>(c) < 0x80) {
      r.text += c == '\\' ? ' ' : c;
      ++r.pos;
    } else {
      const std::size_t len = tex_char_len(static_cast<unsigned char>(c), r.in.size() - r.pos);
      r.text += r.in.substr(r.pos, len);
      r.pos += len;
    }
    return;
  }
  const std::size_t from = r.pos;
  while (!r.at_end() && tex_letter(r.peek())) ++r.pos;
  const std::string_view name = r.in.substr(from, r.pos - from);
  if (r.macros != nullptr && r.macros->defined.contains(std::string(name))) {
    expand(r, name);
    return;
  }
  // Starred forms are read like the plain ones. This comes after the test for document
  // definitions, so a star after one of those remains in the text.
  if (!r.at_end() && r.peek() == '*') ++r.pos;
  const auto& table = command_table();
  const auto it = table.find(name);
  // An unknown command loses its name and one optional argument, and its first group is kept as
  // text: \textbf{x} gives x. Without a group it adds nothing.
  if (it == table.end()) {
    read_optional(r);
    if (auto g = read_group(r)) r.text += fragment_of(r, g);
    return;
  }
  const CmdInfo info = it->second;
  switch (info.cmd) {
    case Cmd::Par: flush_paragraph(r); return;
    case Cmd::Dots: r.text += "..."; return;
    case Cmd::Heading: {
      read_optional(r);
      auto title = read_group(r);
      // The order matters: the flush puts the running text inside the innermost frame, then the
      // frames close, then the heading follows at the top level. Popping first would emit the
      // Close events ahead of text that belongs before them.
      flush_paragraph(r);
      while (!r.frames.empty()) pop_frame(r);
      r.items.push_back(ev::Heading{info.arg, fragment_of(r, title)});
      return;
    }
    case Cmd::Title: {
      auto g = read_group(r);
      if (!g) return;
      flush_paragraph(r);
      r.items.push_back(ev::Paragraph{fragment_of(r, g)});
      return;
    }
    case Cmd::Label:
      if (auto g = read_group(r)) place_label(r, *g);
      return;
    case Cmd::Index:
      if (auto g = read_group(r)) r.pending.push_back(ev::IndexMark{std::string(*g)});
      return;
    case Cmd::Ref:
      if (auto g = read_group(r)) {
        r.text += *g;
        r.pending.push_back(ev::Ref{1, std::nullopt, std::string(*g)});
      }
      return;
    case Cmd::Url:
      if (auto g = read_group(r)) {
        r.text += *g;
        r.pending.push_back(ev::Ref{0, std::string(*g), std::string(*g)});
      }
      return;
    case Cmd::Href: {
      auto address = read_group(r);
      if (!address) return;
      auto shown = read_group(r);
      if (!shown) return;
      r.text += *shown;
      r.pending.push_back(ev::Ref{0, std::string(*shown), std::string(*address)});
      return;
    }
    case Cmd::Cite: cite(r); return;
    case Cmd::Note: {
      read_optional(r);
      auto body = read_group(r);
      // Footnotes and sidenotes share one counter; endnotes have their own. The same label goes to
      // the call and to the collected note, which ties them together.
      const std::size_t counter = info.arg == 2 ? kEndnote : kFootnote;
      const std::string label = std::to_string(++r.counters[counter]);
      note_call(r, info.arg, label);
      collect_note(r, info.arg, label, body);
      return;
    }
    case Cmd::NoteMark: {
      auto number = read_optional(r);
      std::string label;
      if (number) {
        // A number given in brackets is used as the label and leaves the counter as it was.
        label = std::string(*number);
      } else {
        label = std::to_string(++r.counters[info.arg == 2 ? kEndnote : kFootnote]);
      }
      note_call(r, info.arg, std::move(label));
      return;
    }
    case Cmd::NoteText: {
      auto number = read_optional(r);
      std::string label;
      if (number) {
        label = std::string(*number);
      } else {
        label = std::to_string(++r.counters[info.arg == 2 ? kEndnoteText : kFootnoteText]);
      }
      auto body = read_group(r);
      collect_note(r, info.arg, std::move(label), body);
      return;
    }
    case Cmd::Margin: {
      read_optional(r);
      auto body = read_group(r);
      read_optional(r);
      const std::string label = std::to_string(++r.counters[kMargin]);
      r.pending.push_back(ev::NoteCall{2, 0, std::nullopt, label});
      r.notes.push_back(Note{label, 0, 2, fragment_of(r, body)});
      return;
    }
    case Cmd::Verb: verb(r); return;
    case Cmd::Item:
      read_optional(r);
      // The flush must come before the Close below, or the text of the previous item would land
      // outside it. Without an open frame \item only ends the paragraph.
      flush_paragraph(r);
      if (!r.frames.empty()) {
        if (r.frames.back().item_open) r.items.push_back(ev::Close{});
        r.frames.back().item_open = true;
        r.items.push_back(ev::Open{std::nullopt, ev::Item{}});
      }
      return;
    case Cmd::Bibitem:
      // This flush emits the previous entry under its own key. Setting the new key first would
      // file the old text under the new entry.
      flush_paragraph(r);
      if (auto g = read_group(r)) r.pending_key = std::string(*g);
      return;
    case Cmd::Begin: {
      auto g = read_group(r);
      begin_environment(r, g.value_or(std::string_view()));
      return;
    }
    case Cmd::End:
      if (auto g = read_group(r)) end_environment(r, *g);
      return;
    case Cmd::Nothing: return;
    case Cmd::Define: define(r, info.arg == 1); return;
    case Cmd::Def: def(r); return;
    case Cmd::Multicolumn:
      // The span and the column format or width go; the cell's text stays.
      for (std::uint8_t i = 0; i < info.arg; ++i) {
        read_optional(r);
        read_group(r);
      }
      if (auto g = read_group(r)) r.text += fragment_of(r, g);
      return;
    case Cmd::Skip0:
    case Cmd::Skip1:
    case Cmd::Skip2: {
      // The number of braced groups to drop: 1, 2 or 3. Optional arguments are skipped before each
      // one, so \newenvironment{x}[1][d]{a}{b} goes whole.
      const int groups = 1 + (info.cmd == Cmd::Skip1 ? 1 : info.cmd == Cmd::Skip2 ? 2 : 0);
      for (int i = 0; i < groups; ++i) {
        skip_optionals(r);
        read_group(r);
      }
      // \newtheorem may carry its optional argument last, as in
      // \newtheorem{thm}{Theorem}[section].
      if (name == "newtheorem") skip_optionals(r);
      return;
    }
  }
}

// The document scan.
void scan_document(Reader& r) {
  const std::size_t n = r.in.size();
  while (r.pos < n) {
    const char c = r.in[r.pos];
    switch (c) {
      case '\n': {
        // A blank line (spaces, tabs and the carriage returns of CR LF line
        // ends between two line feeds) ends the paragraph.
        std::size_t i = r.pos + 1;
        while (i < n && (r.in[i] == ' ' || r.in[i] == '\t' || r.in[i] == '\r')) ++i;
        // In "a", line feed, space, line feed, "b" the scan goes from byte 1 to the line feed at
        // 3, flushes and continues at 4. A single line feed is only a space between words.
        if (i < n && r.in[i] == '\n') {
          flush_paragraph(r);
          r.pos = i + 1;
        } else {
          r.text += ' ';
          ++r.pos;
        }
        break;
      }
      // The inside of a formula is added as written, with no commands read and no quotation marks
      // or dashes set, and \$ does not end it. For $$x$$ the content starts at byte 2, the scan
      // stops at 3, and both closing signs are passed, which leaves the position at 5.
      case '$': {
        std::size_t i = r.pos + 1;
        const bool display = i < n && r.in[i] == '$';
        if (display) ++i;
        const std::size_t from = i;
        while (i < n && r.in[i] != '$') i += r.in[i] == '\\' ? 2 : 1;
        // The step over an escaped byte can pass the end; without this clamp the position would
        // end up beyond the input.
        if (i > n) i = n;
        r.text += r.in.substr(from, i - from);
        if (i < n) ++i;
        if (display && i < n && r.in[i] == '$') ++i;
        r.pos = i;
        break;
      }
      case '%': {
        const std::size_t lf = r.in.find('\n', r.pos);
        r.pos = lf == std::string_view::npos ? n : lf + 1;
        break;
      }
      case '{':
      case '}': ++r.pos; break;
      case '~':
        r.text += ' ';
        ++r.pos;
        break;
      case '\\': read_command(r); break;
      default: {
        std::size_t e = r.pos + 1;
        while (e < n) {
          const char d = r.in[e];
          if (d == '\n' || d == '$' || d == '%' || d == '\\' || d == '{' || d == '}' || d == '~') break;
          ++e;
        }
        append_typeset(r.text, r.in.substr(r.pos, e - r.pos));
        r.pos = e;
      }
    }
  }
}

// Where a command's name starts (past its backslash) and whether the
// backslash itself is escaped or sits in a comment: the line is read from its
// start, so `\\%` and `\%` are told apart.
bool commented_out(std::string_view in, std::size_t at) {
  // Finds the start of the line that holds at. The search begins one byte before it, and position
  // 0 is handled apart because at - 1 would wrap around.
  std::size_t line = in.rfind('\n', at == 0 ? 0 : at - 1);
  line = line == std::string_view::npos || at == 0 ? 0 : line + 1;
  for (std::size_t i = line; i < at; ++i) {
    if (in[i] == '\\') {
      ++i;
    } else if (in[i] == '%') {
      return true;
    }
  }
  return false;
}

// The first occurrence of `marker` at or after `from` that is not in a comment.
std::size_t find_uncommented(std::string_view in, std::string_view marker, std::size_t from) {
  for (std::size_t at = in.find(marker, from); at != std::string_view::npos; at = in.find(marker, at + 1)) {
    if (!commented_out(in, at)) return at;
  }
  return std::string_view::npos;
}

// The document's two spans: a preamble (everything before `\begin{document}`),
// which is never body text, and the body up to `\end{document}`. A source
// without `\begin{document}` (a fragment) is all body.
struct DocumentSpans {
  std::string_view preamble, body;
};

DocumentSpans split_document(std::string_view source) {
  constexpr std::string_view kBegin = "\\begin{document}", kEnd = "\\end{document}";
  const std::size_t begin = find_uncommented(source, kBegin, 0);
  if (begin == std::string_view::npos) return {{}, source};
  const std::size_t from = begin + kBegin.size();
  const std::size_t end = find_uncommented(source, kEnd, from);
  // The spans are views into source, so it must outlive them. Text after the end marker belongs to
  // neither span, and a missing end marker leaves the body running to the end of the source.
  return {source.substr(0, begin), source.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from)};
}

// The title, author and date the preamble sets, as the document's metadata.
// Authors joined by `\and` become one field each.
text::TextMeta preamble_meta(std::string_view preamble) {
  text::TextMeta meta;
  Reader r;
  r.in = preamble;
  while (r.pos < r.in.size()) {
    const char c = r.in[r.pos];
    if (c == '%') {
      const std::size_t lf = r.in.find('\n', r.pos);
      r.pos = lf == std::string_view::npos ? r.in.size() : lf + 1;
      continue;
    }
    if (c != '\\') {
      ++r.pos;
      continue;
    }
    const std::size_t from = ++r.pos;
    while (!r.at_end() && tex_letter(r.peek())) ++r.pos;
    if (r.pos == from) {
      ++r.pos;  // a control symbol, such as an escaped percent sign
      continue;
    }
    const std::string_view name = r.in.substr(from, r.pos - from);
    if (name != "title" && name != "author" && name != "date") continue;
    skip_optionals(r);
    auto group = read_group(r);
    if (!group) continue;
    if (name == "author") {
      std::string_view rest = *group;
      for (;;) {
        std::size_t cut = rest.find("\\and");
        // \and must not be followed by a letter, or a longer command that starts with the same
        // letters would split a name.
        while (cut != std::string_view::npos && cut + 4 < rest.size() && tex_letter(rest[cut + 4])) {
          cut = rest.find("\\and", cut + 1);
        }
        // For "A \and B" the cut is at 2: the first author is "A", then 6 bytes are removed and "
        // B" gives "B". On the last author cut is npos, and substr then takes the rest.
        const std::string author = fragment_text(rest.substr(0, cut));
        if (!author.empty()) {
          meta.add("author", author);
          // The author field keeps the first name, while each name is also added as a metadata
          // entry. A later \title, by contrast, replaces the earlier title.
          if (!meta.author) meta.author = author;
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 4);
      }
      continue;
    }
    const std::string value = fragment_text(*group);
    if (value.empty()) continue;
    meta.add(name, value);
    if (name == "title") meta.title = value;
  }
  return meta;
}

// Produces the event list in order: the body's events, then the closes of frames left open, then
// the collected notes. The definitions live in this function and both readers point to them.
std::vector<text::BlockEvent> parse_body(const DocumentSpans& spans) {
  const std::string_view body = spans.body;
  Macros macros;
  // The bound grows with the source, so a long document may expand more: 1,000 bytes of preamble
  // and 4,000 of body add 40,000 bytes to the fixed part.
  macros.budget = kMaxExpansion + 8 * (spans.preamble.size() + body.size());
  if (!spans.preamble.empty()) {
    // The preamble's definitions hold in the body; nothing else of it is text.
    Reader pre;
    pre.in = spans.preamble;
    pre.macros = &macros;
    // Must run before the body scan, which looks the definitions up as it goes. The events this
    // reader gathers are dropped with it.
    scan_document(pre);
  }
  Reader r;
  r.in = body;
  r.macros = &macros;
  r.items.reserve(body.size() / 256 + 16);
  scan_document(r);
  // The last paragraph has no blank line after it to end it. It is flushed before the frames
  // close, so that it stays inside them.
  flush_paragraph(r);
  while (!r.frames.empty()) pop_frame(r);
  // Each note becomes an Open, one paragraph and a Close, in the order the notes were collected
  // and after the whole main text.
  for (Note& n : r.notes) {
    r.items.push_back(ev::Open{std::nullopt, ev::Note{n.kind, n.form, n.label}});
    r.items.push_back(ev::Paragraph{std::move(n.body)});
    r.items.push_back(ev::Close{});
  }
  // The explicit move is needed because a member of a local object is not moved from on return by
  // itself.
  return std::move(r.items);
}

}  // namespace

std::vector<text::BlockEvent> parse(std::string_view source) { return parse_body(split_document(source)); }

// Splits the source once and uses the spans twice, for the events and for the metadata. A source
// without a preamble gets no metadata set here.
text::TextModel read(std::string_view source) {
  const DocumentSpans spans = split_document(source);
  text::TextModel model = text::assemble_blocks(parse_body(spans));
  if (!spans.preamble.empty()) model.set_meta(preamble_meta(spans.preamble));
  return model;
}

// Starts at depth 0 without definitions, so commands inside the piece are read from the built-in
// table or as unknown ones.
std::string fragment_text(std::string_view piece) { return fragment_at(piece, 0); }

}  // namespace vesko::text_latex
