// The LaTeX scan loop, its environments and its command reader.

#include <array>
#include <optional>
#include <unordered_map>

#include "vesko-text-latex/src/text_latex.hpp"

namespace vesko::text_latex {

namespace {

using text::BlockEvent;
namespace ev = text::ev;

enum class Frame : std::uint8_t { Quote, List, Bibliography };

struct FrameState {
  Frame kind;
  bool item_open = false;
};

struct Note {
  std::string label;
  std::uint8_t form = 0;
  std::uint8_t kind = 0;
  std::string body;
};

// The five note counters.
enum Counter : std::size_t { kFootnote, kEndnote, kFootnoteText, kEndnoteText, kMargin };

struct Reader {
  std::string_view in;
  std::size_t pos = 0;
  bool fragment = false;
  std::size_t depth = 0;  // fragment levels above this reader
  std::vector<BlockEvent> items;
  std::string text;
  std::vector<BlockEvent> pending;
  std::vector<Note> notes;
  std::vector<FrameState> frames;
  std::optional<std::string> pending_key;
  std::array<std::uint64_t, 5> counters{};

  bool at_end() const { return pos >= in.size(); }
  char peek() const { return in[pos]; }
};

bool tex_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
  r.pos = n;
  return r.in.substr(from);
}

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

void flush_paragraph(Reader& r) {
  std::string t = text::collapse_whitespace(r.text);
  r.text.clear();
  std::optional<std::string> key = std::move(r.pending_key);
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

void pop_frame(Reader& r) {
  const FrameState f = r.frames.back();
  r.frames.pop_back();
  if (f.item_open) r.items.push_back(ev::Close{});
  if (f.kind != Frame::Bibliography) r.items.push_back(ev::Close{});
}

void read_command(Reader& r);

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
      r.text.append(r.in.data() + r.pos, e - r.pos);
      r.pos = e;
    }
  }
}

std::string fragment_at(std::string_view piece, std::size_t depth) {
  if (depth >= kMaxFragmentDepth) return text::collapse_whitespace(piece);
  Reader f;
  f.in = piece;
  f.fragment = true;
  f.depth = depth + 1;
  scan_fragment(f);
  return text::collapse_whitespace(f.text);
}

std::string fragment_of(const Reader& r, std::optional<std::string_view> piece) {
  return fragment_at(piece.value_or(std::string_view()), r.depth);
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
      lr.fragment = true;
      lr.depth = r.depth;
      scan_fragment(lr);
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

void verbatim_block(Reader& r) {
  flush_paragraph(r);
  std::string_view body = take_body(r, "verbatim");
  while (body.starts_with('\n')) body.remove_prefix(1);
  while (body.ends_with('\n')) body.remove_suffix(1);
  r.items.push_back(ev::Verbatim{std::nullopt, std::string(body)});
}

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
  } else if (name == "table" || name == "figure" || name == "tabular" || name == "comment" || name == "titlepage" ||
             name == "tikzpicture") {
    take_body(r, name);
  }
}

void end_environment(Reader& r, std::string_view name) {
  if (name == "quote" || name == "quotation") {
    flush_paragraph(r);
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
  Bibitem, Begin, End, Nothing, Skip0, Skip1, Skip2,
};

struct CmdInfo {
  Cmd cmd;
  std::uint8_t arg = 0;  // heading level; note family: 0 footnote, 1 sidenote, 2 endnote
};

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
    for (std::string_view w : {"setlength", "newcommand", "renewcommand", "providecommand", "newtheorem"}) {
      t.emplace(w, CmdInfo{Cmd::Skip1});
    }
    for (std::string_view w : {"newenvironment", "renewenvironment"}) t.emplace(w, CmdInfo{Cmd::Skip2});
    return t;
  }();
  return table;
}

void skip_optionals(Reader& r) {
  while (read_optional(r)) {
  }
}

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
  while (from <= keys->size()) {
    const std::size_t comma = keys->find(',', from);
    const std::size_t end = comma == std::string_view::npos ? keys->size() : comma;
    const std::string_view key = tex_trim(keys->substr(from, end - from));
    if (!key.empty()) r.pending.push_back(ev::Cit{locator, std::string(key)});
    from = end + 1;
  }
}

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
  if (!r.at_end() && r.peek() == '*') ++r.pos;
  const auto& table = command_table();
  const auto it = table.find(name);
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
      flush_paragraph(r);
      if (!r.frames.empty()) {
        if (r.frames.back().item_open) r.items.push_back(ev::Close{});
        r.frames.back().item_open = true;
        r.items.push_back(ev::Open{std::nullopt, ev::Item{}});
      }
      return;
    case Cmd::Bibitem:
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
    case Cmd::Skip0:
    case Cmd::Skip1:
    case Cmd::Skip2: {
      const int groups = 1 + (info.cmd == Cmd::Skip1 ? 1 : info.cmd == Cmd::Skip2 ? 2 : 0);
      for (int i = 0; i < groups; ++i) {
        skip_optionals(r);
        read_group(r);
      }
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
        if (i < n && r.in[i] == '\n') {
          flush_paragraph(r);
          r.pos = i + 1;
        } else {
          r.text += ' ';
          ++r.pos;
        }
        break;
      }
      case '$': {
        std::size_t i = r.pos + 1;
        const bool display = i < n && r.in[i] == '$';
        if (display) ++i;
        const std::size_t from = i;
        while (i < n && r.in[i] != '$') i += r.in[i] == '\\' ? 2 : 1;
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
        r.text.append(r.in.data() + r.pos, e - r.pos);
        r.pos = e;
      }
    }
  }
}

// Where a command's name starts (past its backslash) and whether the
// backslash itself is escaped or sits in a comment: the line is read from its
// start, so `\\%` and `\%` are told apart.
bool commented_out(std::string_view in, std::size_t at) {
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
        while (cut != std::string_view::npos && cut + 4 < rest.size() && tex_letter(rest[cut + 4])) {
          cut = rest.find("\\and", cut + 1);
        }
        const std::string author = fragment_text(rest.substr(0, cut));
        if (!author.empty()) {
          meta.add("author", author);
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

std::vector<text::BlockEvent> parse_body(std::string_view body) {
  Reader r;
  r.in = body;
  r.items.reserve(body.size() / 256 + 16);
  scan_document(r);
  flush_paragraph(r);
  while (!r.frames.empty()) pop_frame(r);
  for (Note& n : r.notes) {
    r.items.push_back(ev::Open{std::nullopt, ev::Note{n.kind, n.form, n.label}});
    r.items.push_back(ev::Paragraph{std::move(n.body)});
    r.items.push_back(ev::Close{});
  }
  return std::move(r.items);
}

}  // namespace

std::vector<text::BlockEvent> parse(std::string_view source) { return parse_body(split_document(source).body); }

text::TextModel read(std::string_view source) {
  const DocumentSpans spans = split_document(source);
  text::TextModel model = text::assemble_blocks(parse_body(spans.body));
  if (!spans.preamble.empty()) model.set_meta(preamble_meta(spans.preamble));
  return model;
}

std::string fragment_text(std::string_view piece) { return fragment_at(piece, 0); }

}  // namespace vesko::text_latex
