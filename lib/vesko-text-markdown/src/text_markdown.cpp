#include "vesko-text-markdown/src/text_markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "encoding/utf8.hpp"
#include "platform/memory.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-html/src/markdown_pieces.hpp"
#include "vesko-html/src/markdown_shared.hpp"
#include "vesko-html/src/whitespace.hpp"

namespace vesko::text_markdown {

namespace {

namespace ev = text::ev;
using text::BlockEvent;

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
  const std::int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_word(char32_t c) { return is_alphabetic(c) || is_numeric(c) || c == '_'; }

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    return;
  }
  // The full mapping: one character may lower to several.
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status)) {
    utf8::append(out, c);
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 x;
    U16_NEXT(dst, i, len, x);
    utf8::append(out, static_cast<char32_t>(x));
  }
}

std::string_view trim(std::string_view s) { return html::trim_unicode_space(s); }

// A heading line's trailing `{#id .class key=value}`: the id, and the text
// without the braces.
std::optional<std::string> take_heading_attributes(std::string& text) {
  std::string_view t = text;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (!t.ends_with('}')) return std::nullopt;
  const std::size_t open = t.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view inside = t.substr(open + 1, t.size() - open - 2);
  std::optional<std::string> id;
  for (std::string_view token : html::split_unicode_space(inside)) {
    if (token.starts_with('#') && token.size() > 1) {
      id = std::string(token.substr(1));
    } else if (!token.starts_with('.') && token.find('=') == std::string_view::npos) {
      return std::nullopt;  // not an attribute block
    }
  }
  if (!id) return std::nullopt;
  std::size_t cut = open;
  while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '\t')) --cut;
  text.resize(cut);
  return id;
}

// The parser writes back an unmatched "[^" bracket that runs across a line
// break with a label cut by byte count, which can split a character: such a
// text keeps its characters and the cut sequence becomes U+FFFD.
void append_text(std::string& out, std::string_view text) {
  if (utf8::valid(text)) {
    out.append(text);
    return;
  }
  for (std::size_t i = 0; i < text.size();) utf8::append(out, utf8::next(text, i));
}

bool is_type(cmark_node* n, const char* name) { return std::strcmp(cmark_node_get_type_string(n), name) == 0; }

// A paragraph of a tight list item: its text is the item's own, loose.
bool in_tight_item(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

// Lines the lead adds before the text: its paragraph and the blank line.
constexpr int kLeadLines = 2;

using html::Cut;
using html::definition_lead;
using html::gather_shared;
using html::is_blank;
using html::line_count;
using html::NoteDefinition;
using html::Shared;
using html::shared_lead;
using html::Join;
using html::join_piece;
using html::Plan;
using html::plan_pieces;

class Walk {
 public:
  // Into a list, or straight into an assembler when one is given, so the
  // events never pile up beside the tree and the blocks.
  Walk(std::string_view source, int line_offset, text::Assembler* sink = nullptr)
      : source_(source), line_offset_(line_offset), sink_(sink) {
    if (!sink_) out_.reserve(source.size() / 64 + 4);
    line_starts_.push_back(0);
  }

  std::vector<BlockEvent> run(cmark_node* root) {
    walk(root);
    finish();
    return std::move(out_);
  }

  // The text of the tree walked next, after `lead_lines` lines of a lead;
  // `own_notes`: its footnote definitions past the lead are read here (else
  // every one is skipped, its lines being read apart).
  void begin_piece(std::string_view text, int lead_lines, bool own_notes) {
    source_ = text;
    line_offset_ = lead_lines;
    line_starts_.assign(1, 0);
    scanned_ = 0;
    own_notes_ = own_notes;
  }

  // One tree; a text parsed in pieces gives one tree per piece, walked in
  // order, `join` saying which of its blocks go on across a cut.
  void walk(cmark_node* root, const Join& join = {}) {
    join_ = join;
    if (line_offset_ > 0) {
      // The lead's paragraphs are not the document's.
      for (cmark_node* n = cmark_node_first_child(root); n && cmark_node_get_start_line(n) <= line_offset_;) {
        cmark_node* next = cmark_node_next(n);
        if (cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH) {
          cmark_node_unlink(n);
          cmark_node_free(n);
        }
        n = next;
      }
    }
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type e;
    cmark_node* skipping = nullptr;  // a footnote definition read apart, or a lead's
    while ((e = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
      cmark_node* n = cmark_iter_get_node(iter);
      if (skipping) {
        if (n == skipping && e == CMARK_EVENT_EXIT) skipping = nullptr;
        continue;
      }
      if (e == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_FOOTNOTE_DEFINITION &&
          (!own_notes_ || cmark_node_get_start_line(n) <= line_offset_)) {
        skipping = n;
        continue;
      }
      if (e == CMARK_EVENT_ENTER) {
        enter(n);
      } else {
        exit(n);
      }
    }
    cmark_iter_free(iter);
  }

  void finish() {
    flush();
    release();
  }

  // A table or a list that was to go on in this piece, ended as its last
  // piece found it (a join the tree did not bear out).
  void end_table() {
    if (!table_) return;
    hand_rows();
    table_.reset();
    release();
  }
  void end_list() {
    flush();
    emit(ev::Close{});
  }

 private:
  struct HeldLink {
    std::string target;
    std::optional<std::string> text;
    bool internal;
  };
  struct Table {
    std::optional<std::vector<std::string>> header;
    std::vector<std::vector<text::Cell>> rows;
    std::vector<std::string> row;
    bool begun = false;  // its first rows are handed over
  };
  // A long table goes to the assembler this many rows at a time, so that
  // its rows are never all held as texts beside their blocks.
  static constexpr std::size_t kRowsHandedAtOnce = 256;

  // The rows so far: the table's event, then the rest as its further rows.
  void hand_rows() {
    if (!table_->begun) {
      emit(ev::Table{std::nullopt, table_->header, std::move(table_->rows)});
      table_->begun = true;
    } else if (!table_->rows.empty()) {
      sink_->add_rows(std::move(table_->rows));
    }
    table_->rows.clear();
  }

  std::string& writing() { return open_ ? *open_ : pending_; }

  void emit(BlockEvent e) {
    if (sink_) {
      sink_->add(std::move(e));
    } else {
      out_.push_back(std::move(e));
    }
  }

  // The parser keeps a footnote's label only as its number: the label as
  // written is read at the node's place in the text, "[^label]".
  // A definition's place is its line (the label opens it); a reference's is
  // its column.
  std::string footnote_label(cmark_node* n, bool definition) {
    const int line = cmark_node_get_start_line(n) - line_offset_;
    const int column = definition ? 1 : cmark_node_get_start_column(n);
    if (line <= 0 || column <= 0) return {};
    while (line_starts_.size() < static_cast<std::size_t>(line) && scanned_ < source_.size()) {
      const std::size_t nl = source_.find('\n', scanned_);
      scanned_ = nl == std::string_view::npos ? source_.size() : nl + 1;
      line_starts_.push_back(scanned_);
    }
    if (line_starts_.size() < static_cast<std::size_t>(line)) return {};
    const std::size_t begin = line_starts_[static_cast<std::size_t>(line) - 1];
    std::size_t end = source_.find('\n', begin);
    if (end == std::string_view::npos) end = source_.size();
    const std::size_t from = std::min(begin + static_cast<std::size_t>(column) - 1, end);
    const std::size_t open = source_.substr(0, end).find("[^", from);
    if (open == std::string_view::npos) return {};
    const std::size_t close = source_.substr(0, end).find(']', open + 2);
    if (close == std::string_view::npos) return {};
    return std::string(source_.substr(open + 2, close - open - 2));
  }

  // Loose text (a tight list item's) takes along what was held in it.
  void flush() {
    if (!trim(pending_).empty()) {
      emit(ev::Text{pending_});
      release();
    }
    pending_.clear();
  }

  // Calls, links and citations follow the block they stand in.
  void release() {
    for (std::string& label : notes_) emit(ev::NoteCall{0, 0, std::nullopt, std::move(label)});
    for (HeldLink& l : links_) {
      emit(ev::Ref{static_cast<std::uint8_t>(l.internal), std::move(l.text), std::move(l.target)});
    }
    for (Citation& c : cits_) emit(ev::Cit{std::move(c.locator), std::move(c.key)});
    notes_.clear();
    links_.clear();
    cits_.clear();
  }

  std::string take_open() {
    std::string t = open_ ? std::move(*open_) : std::string();
    open_.reset();
    return t;
  }

  void add_citations(std::string_view t) {
    for (Citation& c : scan_citations(t)) cits_.push_back(std::move(c));
  }

  void enter(cmark_node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        if (in_tight_item(n)) return;
        flush();
        open_.emplace();
        return;
      case CMARK_NODE_HEADING:
        flush();
        open_.emplace();
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        flush();
        emit(ev::Open{std::nullopt, ev::Blockquote{}});
        return;
      case CMARK_NODE_CODE_BLOCK: {
        flush();
        std::optional<std::string> lang;
        int length = 0, offset = 0;
        char fence = 0;
        if (cmark_node_get_fenced(n, &length, &offset, &fence)) {
          const char* info = cmark_node_get_fence_info(n);
          const auto words = html::split_unicode_space(info ? info : "");
          if (!words.empty()) lang = std::string(words.front());
        }
        std::string code = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        while (!code.empty() && code.back() == '\n') code.pop_back();
        emit(ev::Verbatim{std::move(lang), std::move(code)});
        return;
      }
      case CMARK_NODE_LIST:
        flush();
        if (n == join_.list_in) return;  // the list open since the last piece
        if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST) {
          const int start = cmark_node_get_list_start(n);
          emit(ev::Open{std::nullopt, ev::OrderedList{static_cast<std::uint64_t>(start < 0 ? 0 : start)}});
        } else {
          emit(ev::Open{std::nullopt, ev::UnorderedList{}});
        }
        return;
      case CMARK_NODE_ITEM:
        flush();
        emit(ev::Open{std::nullopt, ev::Item{}});
        return;
      case CMARK_NODE_FOOTNOTE_DEFINITION: {
        flush();
        emit(ev::Open{std::nullopt, ev::Note{0, 0, footnote_label(n, true)}});
        return;
      }
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (images_ == 0) {
          if (const char* lit = cmark_node_get_literal(n)) append_text(writing(), lit);
        }
        return;
      case CMARK_NODE_FOOTNOTE_REFERENCE: {
        notes_.push_back(footnote_label(n, false));
        return;
      }
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        writing().push_back(' ');
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        flush();
        return;
      case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(n);
        link_ = HeldLink{url ? url : "", std::nullopt, false};
        link_start_ = writing().size();
        return;
      }
      case CMARK_NODE_IMAGE:
        ++images_;
        return;
      default:
        break;
    }
    if (is_type(n, "table")) {
      flush();
      if (n != join_.table_in || !table_) table_.emplace();
    } else if (is_type(n, "table_row") || is_type(n, "table_header")) {
      if (table_) table_->row.clear();
    } else if (is_type(n, "table_cell")) {
      open_.emplace();
    }
  }

  void exit(cmark_node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH: {
        if (in_tight_item(n)) return;
        std::string t = take_open();
        add_citations(t);
        emit(ev::Paragraph{std::move(t)});
        release();
        return;
      }
      case CMARK_NODE_HEADING: {
        std::string t = take_open();
        std::optional<std::string> explicit_id = take_heading_attributes(t);
        add_citations(t);
        std::string id = heading_id(ids_, explicit_id, t);
        emit(ev::Heading{static_cast<std::uint8_t>(cmark_node_get_heading_level(n)), std::move(t)});
        emit(ev::Id{std::move(id)});
        release();
        return;
      }
      case CMARK_NODE_BLOCK_QUOTE:
      case CMARK_NODE_LIST:
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        flush();
        if (n != join_.list_out) emit(ev::Close{});
        return;
      case CMARK_NODE_ITEM:
        flush();
        emit(ev::Close{});
        // What a tight item held stays with the item rather than drifting to a later block.
        release();
        return;
      case CMARK_NODE_LINK:
        if (link_) {
          const std::string& w = writing();
          // The text written since the link began, cut on a character boundary only.
          std::string_view shown;
          if (link_start_ < w.size() && (static_cast<unsigned char>(w[link_start_]) & 0xC0) != 0x80) {
            shown = trim(std::string_view(w).substr(link_start_));
          }
          link_->internal = link_->target.starts_with('#');
          if (!shown.empty()) link_->text = std::string(shown);
          links_.push_back(std::move(*link_));
          link_.reset();
        }
        return;
      case CMARK_NODE_IMAGE:
        if (images_ > 0) --images_;
        return;
      default:
        break;
    }
    if (is_type(n, "table_cell")) {
      std::string t = take_open();
      if (table_) table_->row.push_back(std::move(t));
    } else if (is_type(n, "table_row") || is_type(n, "table_header")) {
      if (!table_) return;
      if (cmark_gfm_extensions_get_table_row_is_header(n)) {
        table_->header = std::move(table_->row);
      } else {
        std::vector<text::Cell> row;
        row.reserve(table_->row.size());
        for (std::string& c : table_->row) row.push_back({std::move(c), std::nullopt});
        table_->rows.push_back(std::move(row));
        if (sink_ && table_->rows.size() >= kRowsHandedAtOnce) hand_rows();
      }
      table_->row.clear();
    } else if (is_type(n, "table")) {
      if (!table_ || n == join_.table_out) return;  // the table goes on in the next piece
      hand_rows();
      table_.reset();
      release();
    }
  }

  std::string_view source_;
  int line_offset_ = 0;
  std::vector<std::size_t> line_starts_;  // filled as far as a label needs
  std::size_t scanned_ = 0;
  text::Assembler* sink_ = nullptr;
  std::vector<BlockEvent> out_;
  std::string pending_;
  std::optional<std::string> open_;
  std::vector<std::string> notes_;
  std::vector<HeldLink> links_;
  std::vector<Citation> cits_;
  std::optional<HeldLink> link_;
  std::size_t link_start_ = 0;
  std::size_t images_ = 0;
  std::optional<Table> table_;
  HeadingRegister ids_;
  Join join_;
  bool own_notes_ = true;
};

}  // namespace

std::string heading_slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool seen_letter = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next(text, i);
    if (html::is_unicode_space(c)) {
      if (seen_letter) out.push_back('-');
      continue;
    }
    const bool alpha = is_alphabetic(c);
    if (!(alpha || is_numeric(c) || c == '-' || c == '.' || c == '_')) continue;
    if (!seen_letter && !alpha) continue;  // nothing before the first letter
    seen_letter = true;
    append_lower(out, c);
  }
  return out;
}

std::string heading_id(HeadingRegister& used, const std::optional<std::string>& explicit_id, std::string_view text) {
  if (explicit_id) {
    used.try_emplace(*explicit_id, 0);
    return *explicit_id;
  }
  std::string slug = heading_slug(text);
  if (slug.empty()) slug = "section";
  auto [it, fresh] = used.try_emplace(slug, 0);
  if (fresh) return slug;
  return slug + "-" + std::to_string(++it->second);
}

std::vector<Citation> scan_citations(std::string_view text) {
  std::vector<Citation> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('[', at);
    if (open == std::string_view::npos || open + 1 >= text.size()) break;
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view content = text.substr(open + 1, close - open - 1);
    char32_t before = 0;  // none at the start
    for (std::size_t i = 0; i < content.size();) {
      const std::size_t here = i;
      const char32_t c = utf8::next(content, i);
      const bool starts = c == '@' && (here == 0 || html::is_unicode_space(before) || before == '(' || before == '-' ||
                                       before == ';');
      before = c;
      if (!starts || i >= content.size()) continue;
      std::size_t k = i;
      if (!is_word(utf8::next(content, k))) continue;
      // The key: word characters, and punctuation only when a word character follows.
      std::size_t end = i;
      while (end < content.size()) {
        std::size_t next = end;
        const char32_t x = utf8::next(content, next);
        if (is_word(x)) {
          end = next;
          continue;
        }
        if (x < 0x80 && std::strchr("#$%&+-./:<>?~", static_cast<char>(x)) && next < content.size()) {
          std::size_t after = next;
          if (is_word(utf8::next(content, after))) {
            end = next;
            continue;
          }
        }
        break;
      }
      std::size_t extent = content.find(';', end);
      if (extent == std::string_view::npos) extent = content.size();
      std::string_view locator = trim(content.substr(end, extent - end));
      while (locator.starts_with(',')) locator.remove_prefix(1);
      locator = trim(locator);
      out.push_back({std::string(content.substr(i, end - i)),
                     locator.empty() ? std::nullopt : std::optional<std::string>(std::string(locator))});
      i = extent;
      before = 0;
      if (i < content.size()) {
        // The ';' itself is the character before what follows.
        std::size_t j = i;
        before = utf8::next(content, j);
        i = j;
      }
    }
    at = close + 1;
  }
  return out;
}

std::vector<BlockEvent> parse(std::string_view markdown) {
  std::vector<BlockEvent> out;
  const std::string lead = markdown.find("[^") == std::string_view::npos ? std::string() : definition_lead(markdown);
  const int offset = lead.empty() ? 0 : kLeadLines;
  html::with_markdown_tree(
      markdown, [&](cmark_node* root) { out = Walk(markdown, offset).run(root); }, html::kMaxNestingDepth, lead);
  return out;
}

namespace {

// Blocks to reserve: two a line at most, and a block a cell of a table, or
// (cells kept plain) room for the rows and cells. A model that outgrows its
// reserve holds its old and new blocks both, where room never touched costs
// nothing.
void reserve_for(text::Assembler& assembler, std::string_view markdown, bool plain_cells) {
  // Eight bytes at a time (a byte equal to the one sought is a zero byte of
  // the word xor its pattern): counted a byte at a time, the two counts were
  // a tenth of reading a text of plain paragraphs.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow = 0x7F7F7F7F7F7F7F7Fu;
  const auto zero_bytes = [&](std::uint64_t x) {
    return static_cast<std::size_t>(std::popcount(~(((x & kLow) + kLow) | x | kLow)));
  };
  std::size_t lines = 1, bars = 0, at = 0;
  for (; at + 8 <= markdown.size(); at += 8) {
    std::uint64_t w;
    std::memcpy(&w, markdown.data() + at, sizeof w);
    lines += zero_bytes(w ^ (kOnes * '\n'));
    bars += zero_bytes(w ^ (kOnes * '|'));
  }
  for (; at < markdown.size(); ++at) {
    lines += markdown[at] == '\n';
    bars += markdown[at] == '|';
  }
  constexpr std::size_t kMost = std::size_t{1} << 26;
  assembler.reserve(std::min(kMost, 2 * lines + (plain_cells ? 0 : bars)));
  if (plain_cells && bars) assembler.keep_plain_cells(std::min(kMost, lines), std::min(kMost, bars));
}

// The footnote bodies read apart, in the whole text's order (the first
// body of a label serves), in pieces led by their labels' calls. The
// definitions are put in that order in place: they are not read after.
constexpr std::size_t kTrimAfterNotes = std::size_t{1} << 14;

void walk_notes(Walk& walk, Shared& shared) {
  // A key's number is its own, and a key's definitions are noted in the
  // order written (their lines' order): sorted by both, the first of each
  // run of a key serves, with no list or set of the keys beside the model.
  std::vector<NoteDefinition>& bodies = shared.definitions;
  // Where no body calls a note (each definition's own label is the only
  // "[^" of the notes' lines), the bodies need nothing of the labels'
  // table: each key becomes its number and the table goes before the
  // bodies' blocks are made, rather than beside them at the model's peak.
  std::size_t calls = 0;
  for (std::size_t at = shared.note_lines.find("[^"); at != std::string::npos && calls <= bodies.size();
       at = shared.note_lines.find("[^", at + 2)) {
    ++calls;
  }
  const bool table_kept = calls != bodies.size();
  if (!table_kept) {
    for (NoteDefinition& d : bodies) d.key = shared.notes.number(d.key);
    shared.notes.clear();
#if defined(__GLIBC__)
    // The table was made at its size (see `gather_shared`), in the heap
    // among the walk's blocks: its pages go back now, before the bodies'.
    if (bodies.size() >= kTrimAfterNotes) ::malloc_trim(0);
#endif
  }
  const auto number = [&](const NoteDefinition& d) { return table_kept ? shared.notes.number(d.key) : d.key; };
  std::sort(bodies.begin(), bodies.end(), [&](const NoteDefinition& a, const NoteDefinition& b) {
    const std::uint32_t x = number(a), y = number(b);
    return x != y ? x < y : a.at < b.at;
  });
  bodies.erase(std::unique(bodies.begin(), bodies.end(),
                           [](const NoteDefinition& a, const NoteDefinition& b) { return a.key == b.key; }),
               bodies.end());
  // The bodies' lines before the first of those still to walk are not read
  // again: their pages go back as the walk passes them, as the text's do,
  // rather than all the notes' lines staying beside the model to the end.
  std::vector<std::uint32_t> first_left(bodies.size() + 1, static_cast<std::uint32_t>(shared.note_lines.size()));
  for (std::size_t i = bodies.size(); i-- > 0;) first_left[i] = std::min(first_left[i + 1], bodies[i].at);
  // So do the pages of the definitions passed and of their bounds: the
  // model grows to its peak as the last notes are walked.
  std::size_t kept = 0, kept_bodies = 0, kept_left = 0;
  for (std::size_t i = 0; i < bodies.size();) {
    std::string text, lead;
    std::unordered_set<std::uint32_t> mine;
    for (const std::size_t first = i; i < bodies.size() && (i == first || text.size() < kPieceBytes); ++i) {
      const std::string_view body = std::string_view(shared.note_lines).substr(bodies[i].at, bodies[i].size);
      text.append(body);
      // The label as the key's first definition writes it, which is the
      // table's value for the key.
      lead.append(body.substr(0, body.find(']') + 1)).append(" ");
      if (table_kept) mine.insert(bodies[i].key);
    }
    kept = platform::release_read_pages(shared.note_lines.data(), kept, std::max<std::size_t>(kept, first_left[i]));
    kept_bodies = platform::release_read_pages(reinterpret_cast<const char*>(bodies.data()), kept_bodies,
                                               i * sizeof(NoteDefinition));
    kept_left = platform::release_read_pages(reinterpret_cast<const char*>(first_left.data()), kept_left,
                                             i * sizeof(std::uint32_t));
    lead += "\n\n" + shared_lead(shared, text, mine);
    walk.begin_piece(text, static_cast<int>(line_count(lead)), true);
    html::with_markdown_tree(text, [&](cmark_node* root) { walk.walk(root); }, html::kMaxNestingDepth, lead);
  }
}

// A piece's tree costs by its blocks and lines more than by its bytes: a
// text of short lines (paragraphs of a word or two) is cut in pieces of
// about kPieceLines lines, judged from its head, down to kLeastPieceBytes,
// below which the pieces' own cost (a parser each, their joins) would tell.
constexpr std::size_t kPieceLines = 512;
constexpr std::size_t kLeastPieceBytes = std::size_t{1} << 12;

std::size_t piece_bytes(std::string_view markdown) {
  const std::string_view head = markdown.substr(0, kPieceBytes);
  const auto lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  if (lines <= kPieceLines) return kPieceBytes;
  return std::clamp(head.size() * kPieceLines / lines, kLeastPieceBytes, kPieceBytes);
}

// `let_go` runs once the text is read through, before the model is
// composed; the text is not looked at after it. `read_to(end)` tells that
// the text before `end` is not looked at again.
template <class LetGo, class ReadTo>
text::TextModel read_through(std::string_view markdown, LetGo let_go, ReadTo read_to, bool plain_cells = false) {
  // Definitions shared among the pieces are led into each of them: their
  // pieces keep the full size.
  const bool defines = markdown.find("]:") != std::string_view::npos;
  const Plan plan = plan_pieces(markdown, defines ? kPieceBytes : piece_bytes(markdown));
  std::optional<Shared> shared;
  bool whole = plan.cuts.size() == 1;
  if (!whole && defines) {
    shared = gather_shared(markdown, kPieceBytes);
    whole = !shared;
  }
  text::Assembler assembler;
  reserve_for(assembler, markdown, plain_cells);
  assembler.gather_texts();
  // The walk's state (the heading identifiers used, above all) and the
  // definitions shared go before the model is composed.
  std::optional<Walk> walking(std::in_place, markdown, 0, &assembler);
  Walk& walk = *walking;
  if (whole) {
    // Footnote labels are read back from the text's lines, below the lead.
    const std::string lead = markdown.find("[^") == std::string_view::npos ? std::string() : definition_lead(markdown);
    walk.begin_piece(markdown, lead.empty() ? 0 : kLeadLines, true);
    if (!html::with_markdown_tree(markdown, [&](cmark_node* root) { walk.walk(root); }, html::kMaxNestingDepth, lead)) {
      return text::assemble_blocks({});
    }
    read_to(markdown.size());
  }
  std::size_t from = 0;
  std::string_view head;  // the head of a table whose rows go on
  bool list_goes_on = false, table_goes_on = false;
  for (std::size_t i = 0; !whole && i < plan.cuts.size(); ++i) {
    bool walked = false;
    while (!walked) {
      const Cut& cut = plan.cuts[i];
      const std::string_view piece = markdown.substr(from, cut.at - from);
      const std::string lead = (shared ? shared_lead(*shared, piece) : std::string()) + std::string(head);
      walk.begin_piece(piece, static_cast<int>(line_count(lead)), !shared);
      const bool done = html::with_markdown_tree(
          piece,
          [&](cmark_node* root) {
            const std::optional<Join> joined =
                join_piece(root, plan, cut, list_goes_on, table_goes_on, lead, piece);
            // Rows that were not one table's after all: no cut among them.
            if (!joined) return;
            const Join& join = *joined;
            if (table_goes_on && !join.table_in) walk.end_table();
            if (list_goes_on && !join.list_in) walk.end_list();
            walk.walk(root, join);
            list_goes_on = join.list_out != nullptr;
            table_goes_on = join.table_out != nullptr;
            walked = true;
          },
          html::kMaxNestingDepth, lead);
      if (!done) return text::assemble_blocks({});
      if (!walked) {
        const std::uint32_t h = cut.head;
        while (i + 1 < plan.cuts.size() && plan.cuts[i].head == h) ++i;
      }
    }
    const Cut& cut = plan.cuts[i];
    head = table_goes_on ? std::string_view(plan.heads[cut.head - 1]) : std::string_view();
    from = cut.at;
    read_to(cut.at);
  }
  if (shared) walk_notes(walk, *shared);
  walk.finish();
  walking.reset();
  shared.reset();
  let_go();
  return std::move(assembler).finish();
}

}  // namespace

text::TextModel read(std::string_view markdown) {
  return read_through(markdown, [] {}, [](std::size_t) {});
}

text::TextModel read_owned(std::string markdown, bool plain_cells) {
  // Each piece's pages go once it is walked, rather than the whole text
  // staying resident beside the blocks until the end.
  std::size_t kept = 0;
  return read_through(
      markdown, [&] { std::string().swap(markdown); },
      [&](std::size_t end) { kept = platform::release_read_pages(markdown.data(), kept, end); }, plain_cells);
}

}  // namespace vesko::text_markdown
