// HTML into pe-html: a strict subset, read through its own scanner (names
// lowercased, no raw-text elements, nothing repaired) into the shared token
// list, then one recursive walk over blocks, tables, inlines and verse
// divisions. The first problem ends the import.

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "pelta/src/builders.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/shared.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kHtmlPrefix = "html import: ";

// Wraps the message with html_error and returns it as an unexpected value, so a function with any
// Result type can return it directly.
std::unexpected<Error> html_fail(std::string message) { return fail(html_error(message)); }

bool has_upper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Only ASCII letters are folded. A name already in lower case comes back as a view of the input
// with no copy; `DIV` becomes `div` in storage kept by `out`, so that view is good only as long as
// the token list is.
std::string_view lowered(std::string_view s, XmlTokens& out) {
  if (!has_upper(s)) return s;
  return out.keep_name(lower_ascii(s));
}

// Looks at the raw text, before entities are decoded: a text of `&#32;` is not blank here.
bool is_blank_text(std::string_view raw) { return trim(raw).empty(); }

// ---- Scanner ------------------------------------------------------------------

// Drops the scaffolding as the tokens come: html and body tags, and the head
// with everything in it.
class Filter {
 public:
  explicit Filter(XmlTokens& out) : out_(out) {}
  void text(std::string_view t) {
    if (!in_head_) out_.push_text(t);
  }
  void close(std::string_view name) {
    // The flag is not a depth: the first `</head>` ends the dropping, and a stray one does no
    // harm.
    if (name == "head") {
      in_head_ = false;
    } else if (name != "html" && name != "body" && !in_head_) {
      out_.push_close(name);
    }
  }
  void open(std::string_view name, bool self_closing, const std::vector<XmlAttr>& attrs) {
    if (name == "head") {
      in_head_ = true;
    } else if (name != "html" && name != "body" && !in_head_) {
      // The attributes go in ahead of their tag; push_open is then told how many of them are its
      // own.
      for (const XmlAttr& a : attrs) out_.push_attr(a);
      out_.push_open(name, self_closing, attrs.size());
    }
  }

 private:
  XmlTokens& out_;
  bool in_head_ = false;
};

// One pass that jumps from `<` to `<`: what lies between is text, and the characters after the `<`
// choose the kind of markup. The tokens refer to `text`, so it has to outlive them. Whether tags
// match is not checked here but in HtmlWalk.
Result<XmlTokens> scan_html(std::string_view text) {
  XmlTokens out(text);
  // Token and attribute positions are 32-bit.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return html_fail("document too large");
  // Bare attributes (`<input disabled>`) have no "="; the list grows past
  // the count for them.
  std::size_t attr_bound = 0;
  const std::size_t tokens = token_estimate(text, attr_bound);
  out.reserve(tokens, attr_bound);
  Filter filter(out);
  std::vector<XmlAttr> attrs;
  const char* base = text.data();
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(base + pos, '<', n - pos);
    if (hit == nullptr) {
      filter.text(text.substr(pos));
      break;
    }
    const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    // Two tags side by side leave no empty text token between them.
    if (lt > pos) filter.text(text.substr(pos, lt - pos));
    const std::string_view r = text.substr(lt);
    // Comments and CDATA are tested before the plain `<!` case, which they also match; that case
    // stops at the first `>`, which may lie inside a comment.
    if (r.starts_with("<!--")) {
      // The opener's own hyphens count: "<!-->" is a whole comment.
      const std::size_t end = text.find("-->", lt);
      if (end == std::string_view::npos) return html_fail("unterminated comment" + text_position(text, lt));
      // For `<!-->` at lt the search hits at lt + 2, so scanning goes on at lt + 5, just past the
      // whole comment.
      pos = end + 3;
      continue;
    }
    if (r.starts_with("<![CDATA[")) {
      const std::size_t end = text.find("]]>", lt + 9);
      if (end == std::string_view::npos) return html_fail("unterminated CDATA section" + text_position(text, lt));
      // 9 is the length of `<![CDATA[`. With `<![CDATA[x]]>` at lt 0, end is 10, the content is
      // the one character at 9, and pos becomes 13.
      filter.text(cdata_text(text.substr(lt + 9, end - lt - 9), out));
      pos = end + 3;
      continue;
    }
    if (r.starts_with("<!")) {
      const std::size_t gt = text.find('>', lt);
      if (gt == std::string_view::npos) return html_fail("unterminated declaration" + text_position(text, lt));
      pos = gt + 1;
      continue;
    }
    const std::size_t i = tag_close(text, lt);
    if (i == std::string_view::npos) return html_fail("unterminated tag" + text_position(text, lt));
    std::string_view body = text.substr(lt + 1, i - lt - 1);
    pos = i + 1;
    if (body.empty()) return html_fail("empty tag" + text_position(text, lt));
    if (body.front() == '/') {
      // All that follows the slash is the name: `</P >` gives `p`, while `</p x>` gives `p x`,
      // which matches no element. `</>` gives a close token with an empty name.
      filter.close(lowered(trim(body.substr(1)), out));
      continue;
    }
    bool self_closing = false;
    // The slash counts only as the last character before `>`. The walk consults the flag only for
    // `img` and `br`, so `<p/>` still waits for its `</p>`.
    if (body.back() == '/') {
      self_closing = true;
      body.remove_suffix(1);
    }
    body = trim(body);
    const std::size_t name_end = tag_name_end(body);
    const std::string_view name = lowered(body.substr(0, name_end), out);
    // A tag of nothing but blanks, or `< />`, passes the earlier test for an empty body and is
    // caught here after trimming.
    if (name.empty()) return html_fail("empty tag" + text_position(text, lt));
    // One vector serves all tags to spare allocations; without the clear, a tag would inherit the
    // attributes of the one before it.
    attrs.clear();
    if (name_end < body.size()) {
      if (auto a = parse_attrs_into(body.substr(name_end), out.arena(), true, attrs); !a) {
        return fail(std::move(a.error()));
      }
    }
    filter.open(name, self_closing, attrs);
  }
  return out;
}

// ---- Walk -----------------------------------------------------------------------

std::vector<std::string> words_of(std::optional<std::string_view> value) {
  std::vector<std::string> out;
  // A missing attribute and a blank one give the same empty list.
  if (!value) return out;
  std::string_view rest = trim(*value);
  while (!rest.empty()) {
    const std::size_t end = tag_name_end(rest);
    std::string word(rest.substr(0, end));
    replace_nul(word);
    out.push_back(std::move(word));
    rest = trim_start(rest.substr(end));
  }
  return out;
}

// Makes the copy that goes into the result, since blocks outlive the tokens. Unlike text_of it
// decodes no entities.
std::string owned(std::string_view v) {
  std::string s(v);
  replace_nul(s);
  return s;
}

// Decoding comes first, so that a NUL it might produce is replaced as well.
std::string text_of(std::string_view raw) {
  std::string s = decode_entities(raw);
  replace_nul(s);
  return s;
}

// The line-break marker of strophes: a monosim no dialektos can declare, so
// it cannot be mistaken for anything the input wrote.
constexpr std::string_view kBreak{"\0br", 3};

// The marker is compared as a whole, all three bytes. Its length is spelled out where it is
// defined because the first byte is NUL, at which a plain C string would end.
bool is_break(const Inline& i) {
  const auto* m = i.get<MonoInline>();
  return m != nullptr && m->symbol == kBreak;
}

// A break that does not stand at the top of a strophe cuts no line; it reads
// as the space a line break shows as.
void breaks_as_spaces(Inlines& inlines) {
  // Covers just the one list it is given. The `em`, `strong` and `span` branches of inlines each
  // call it on their own content before wrapping it.
  for (Inline& i : inlines) {
    if (is_break(i)) i = TextInline{" "};
  }
}

// Accepts levels 1 to 6 and writes `level` only on success. The digits go through
// unsigned_decimal, so `h01` reads as level 1 too; `hr` and `h7` are refused.
bool is_heading_name(std::string_view name, unsigned& level) {
  if (name.size() < 2 || name[0] != 'h') return false;
  const auto v = unsigned_decimal(name.substr(1));
  if (!v || *v < 1 || *v > 6) return false;
  level = static_cast<unsigned>(*v);
  return true;
}

// A token that ends a table cell whose end tag was left out: the next cell,
// row or row group, or the end of the row, group or table.
bool ends_cell(const XmlToken& t) {
  if (t.is_open()) {
    return t.name == "td" || t.name == "th" || t.name == "tr" || t.name == "tbody" || t.name == "thead" ||
           t.name == "tfoot";
  }
  // `</td>` and `</th>` are absent because a cell's own end tag is its stop name. A `</th>` inside
  // a `<td>` is therefore an unexpected close, not an end.
  if (t.is_close()) {
    return t.name == "tr" || t.name == "table" || t.name == "tbody" || t.name == "thead" || t.name == "tfoot";
  }
  return false;
}

// A recursive descent over the token list with one shared cursor. A method is entered with `pos`
// just past the opening tag and, on success, leaves it past the matching end tag; cells are the
// exception, as they may stop in front of a token that belongs to the table. blocks, table, cell
// and inlines call one another, and an error is passed straight up, leaving `pos` wherever it was.
class HtmlWalk {
 public:
  // Which constructor is chosen decides whether tokens can be released: a const list leaves spent_
  // null, and then nothing is given back.
  explicit HtmlWalk(const XmlTokens& tokens) : t_(tokens), n_(tokens.size()) {}
  // A walk that streams may give back the tokens behind each handed block.
  explicit HtmlWalk(XmlTokens& tokens) : t_(tokens), n_(tokens.size()), spent_(&tokens) {}

  // The blocks up to the stop element's end tag (none: to the end). In a
  // cell, the tokens that end a cell end the content too, unconsumed.
  // With a sink (the document's own level), each block goes to it as it
  // is made.
  Result<Blocks> blocks(std::size_t& pos, std::string_view stop, bool cell = false,
                        parser::BlockSink* sink = nullptr);
  Result<Inlines> inlines(std::size_t& pos, std::string_view stop, bool line_mode, bool cell = false);

 private:
  Result<Blocks> item_content(std::size_t& pos);
  Result<Block> list(std::size_t& pos, bool ordered);
  Result<Block> pre(std::size_t& pos);
  Result<Block> table(std::size_t& pos, std::optional<std::string_view> id);
  Result<Block> cell(std::size_t& pos, std::size_t open);
  Result<Block> verse(std::size_t& pos, Taxis taxis, Genoses words);
  Result<void> anchor_link(std::size_t& pos, std::size_t open, bool line_mode, Inlines& out);

  // `i` is the index of an open token, which is why callers keep it before moving `pos` on.
  std::optional<std::string_view> attr_of(std::size_t i, std::string_view name) const { return attr(t_.attrs(i), name); }

  static Error nesting() { return nesting_error(ErrorKind::Syntax, kHtmlPrefix); }
  static std::unexpected<Error> unclosed(std::string_view name) {
    return html_fail("unclosed `<" + clip_quoted(name) + ">`");
  }
  static std::unexpected<Error> unexpected_close(std::string_view name) {
    return html_fail("unexpected `</" + clip_quoted(name) + ">`");
  }

  const XmlTokens& t_;
  // Taken once at construction. Positions and this end are not adjusted when earlier tokens are
  // released, so indices stay absolute.
  std::size_t n_;
  XmlTokens* spent_ = nullptr;
};

Result<Blocks> HtmlWalk::blocks(std::size_t& pos, std::string_view stop, bool cell, parser::BlockSink* sink) {
  // Held for the whole call to bound the recursion. table and inlines do the same, so a cycle of
  // nested elements cannot avoid the depth check.
  Nesting level;
  if (!level.entered()) return fail(nesting());
  Blocks out;
  OrderedRun verses;
  // Blocks already given to the sink. `handed + out.size()` is thus the place of the next block at
  // this level, with or without streaming, and verse numbering depends on that.
  std::size_t handed = 0;
  while (true) {
    // Done at the top of the loop, ahead of every return for a finished level, so that the last
    // block reaches the sink too.
    hand_blocks(out, sink, handed);
    // Nothing at the document's level looks back past a handed block.
    if (sink != nullptr && spent_ != nullptr) spent_->release_before(pos);
    if (pos >= n_) {
      // Running out of tokens is a normal end for the document level and for a cell; any other
      // element is unclosed.
      if (stop.empty() || cell) return out;
      return unclosed(stop);
    }
    const XmlToken& tk = t_[pos];
    // Has to come before the test for end tags, or the `</tr>` after a cell with no end tag would
    // be an unexpected close. `cell` is not passed down, so a `div` opened inside the cell still
    // needs its own `</div>`.
    if (cell && ends_cell(tk)) return out;
    if (tk.is_close()) {
      // The document level has an empty stop name, and so does the token of `</>`; without the
      // first test that tag would end the document quietly.
      if (!stop.empty() && tk.name == stop) {
        ++pos;
        return out;
      }
      return unexpected_close(tk.name);
    }
    if (tk.is_text()) {
      // Blank text between blocks is layout and is skipped; anything else has no paragraph to go
      // into.
      if (!is_blank_text(tk.name)) return html_fail("bare text at block level: `" + clip_quoted(trim(tk.name)) + "`");
      ++pos;
      continue;
    }
    const std::size_t open = pos++;
    const std::string_view name = tk.name;
    unsigned level_no = 0;
    if (is_heading_name(name, level_no)) {
      // The stop is the name as opened, so `<h2>` closed by `</h3>` fails.
      auto in = inlines(pos, name, false);
      if (!in) return fail(std::move(in.error()));
      out.push_back(heading(level_no, std::move(*in)));
    } else if (name == "p") {
      auto in = inlines(pos, "p", false);
      if (!in) return fail(std::move(in.error()));
      out.emplace_back(ParagraphBlock{std::move(*in)});
    } else if (name == "ul" || name == "ol") {
      auto b = list(pos, name == "ol");
      if (!b) return fail(std::move(b.error()));
      out.push_back(std::move(*b));
    } else if (name == "div") {
      Genoses words = words_of(attr_of(open, "class"));
      // Only the first class word makes a verse: `class="verse long"` is one and keeps `long`,
      // while `class="long verse"` is an ordinary division with both words.
      if (!words.empty() && words.front() == "verse") {
        words.erase(words.begin());
        // It matters only whether the value is a decimal number; `data-taxis="7"` asks for a
        // number but does not set it to 7.
        const auto taxis_attr = attr_of(open, "data-taxis");
        // Verses that carry a number are numbered by their place among
        // their neighbours, as the document's own order check counts them.
        const Taxis taxis = taxis_attr && unsigned_decimal(*taxis_attr)
                                ? Taxis::number(verses.take(handed + out.size()))
                                : Taxis::none();
        auto b = verse(pos, taxis, std::move(words));
        if (!b) return fail(std::move(b.error()));
        out.push_back(std::move(*b));
      } else {
        const auto id = attr_of(open, "id");
        // Called without a sink: nested blocks stay in this body, and no tokens are released while
        // an enclosing element may still look at its own.
        auto body = blocks(pos, "div");
        if (!body) return fail(std::move(body.error()));
        // An empty `id` counts as none.
        Block b = para_sim("_", true, std::move(*body),
                           id && !id->empty() ? std::optional<std::string>(owned(*id)) : std::nullopt);
        b.get<ParaBlock>()->genoses = std::move(words);
        out.push_back(std::move(b));
      }
    } else if (name == "pre") {
      auto b = pre(pos);
      if (!b) return fail(std::move(b.error()));
      out.push_back(std::move(*b));
    } else if (name == "img") {
      const auto src = attr_of(open, "src");
      if (!src) return html_fail("img without src");
      out.emplace_back(EnmediaBlock{owned(*src)});
      // Takes `</img>` only directly after the tag; left in place, it would be an unexpected close
      // on the next turn.
      if (!tk.self_closing && pos < n_ && t_[pos].is_close("img")) ++pos;
    } else if (name == "table") {
      auto b = table(pos, attr_of(open, "id"));
      if (!b) return fail(std::move(b.error()));
      out.push_back(std::move(*b));
    } else if (name == "blockquote") {
      auto body = blocks(pos, "blockquote");
      if (!body) return fail(std::move(body.error()));
      out.push_back(para_sim(">", false, std::move(*body)));
    } else {
      return html_fail("unsupported element at block level: `<" + clip_quoted(name) + ">`");
    }
  }
}

// The single token after `<li>` settles how the whole item is read. `<li>one <em>two</em></li>`
// starts with text and becomes one paragraph, while an item that starts with `<p>` or with blank
// text is read as blocks.
Result<Blocks> HtmlWalk::item_content(std::size_t& pos) {
  bool inline_content = false;
  if (pos < n_) {
    const XmlToken& tk = t_[pos];
    if (tk.is_open()) {
      inline_content = tk.name == "em" || tk.name == "span" || tk.name == "code" || tk.name == "strong";
    } else if (tk.is_text()) {
      inline_content = !is_blank_text(tk.name);
    }
  }
  if (!inline_content) return blocks(pos, "li");
  auto in = inlines(pos, "li", false);
  if (!in) return fail(std::move(in.error()));
  Blocks out;
  out.emplace_back(ParagraphBlock{std::move(*in)});
  return out;
}

Result<Block> HtmlWalk::list(std::size_t& pos, bool ordered) {
  const std::string_view name = ordered ? "ol" : "ul";
  Blocks items;
  while (true) {
    if (pos >= n_) return html_fail("expected `<li>` or `</" + std::string(name) + ">`");
    const XmlToken& tk = t_[pos];
    // Between items only blank text is let through; other content ends the import.
    if (tk.is_text() && is_blank_text(tk.name)) {
      ++pos;
    } else if (tk.is_open("li")) {
      ++pos;
      // Consumes through `</li>`. That end tag is required, as list items do not get the leniency
      // of table cells.
      auto content = item_content(pos);
      if (!content) return fail(std::move(content.error()));
      // Items are numbered by place: the document's order check takes a
      // list's numbers from 1 on, whatever `value` says.
      const Taxis taxis = ordered ? Taxis::number(items.size() + 1) : Taxis::none();
      // The number is taken before the push: for the third item `items` holds two, so it gets 3.
      items.push_back(para_sim(ordered ? "." : "-", true, std::move(*content), std::nullopt, taxis));
    } else if (tk.is_close(name)) {
      ++pos;
      return para_sim(ordered ? ".." : "--", true, std::move(items));
    } else {
      return html_fail("expected `<li>` or `</" + std::string(name) + ">`");
    }
  }
}

Result<Block> HtmlWalk::pre(std::size_t& pos) {
  // `<code>` is recognised only as the very first token. After any text, even a newline, it is an
  // element in the wrong place and the `</pre>` check fails.
  const bool code = pos < n_ && t_[pos].is_open("code");
  if (code) ++pos;
  std::string text;
  while (pos < n_ && t_[pos].is_text()) decode_entities_into(t_[pos++].name, text);
  if (code) {
    if (pos >= n_ || !t_[pos].is_close("code")) return html_fail("unclosed `<code>` in `<pre>`");
    ++pos;
  }
  if (pos >= n_ || !t_[pos].is_close("pre")) return html_fail("unclosed `<pre>`");
  ++pos;
  replace_nul(text);
  // Text that is not empty always ends in a newline: `a` becomes `a\n`, `a\n` stays as it is, and
  // an empty `<pre>` stays empty.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return VerbatimBlock{std::move(text), {}, std::nullopt};
}

// The text of a cell that is one run of text or nothing, as a plain
// table's record holds it.
std::optional<std::string_view> plain_cell_text(const Block& cell) {
  // Gives nullopt for a cell that does not fit, an empty view for a cell with no content, and
  // otherwise the text. The view points into the block, so the cell must live while it is used.
  const ParaBlock* c = cell.get<ParaBlock>();
  if (c == nullptr) return std::nullopt;
  if (c->grammata.empty()) return std::string_view();
  if (c->grammata.size() != 1) return std::nullopt;
  const ParagraphBlock* p = c->grammata.front().get<ParagraphBlock>();
  if (p == nullptr || p->inlines.size() != 1) return std::nullopt;
  const TextInline* t = p->inlines.front().get<TextInline>();
  // An empty run is refused so that an empty record means just one thing, a cell without content.
  if (t == nullptr || t->text.empty()) return std::nullopt;
  return std::string_view(t->text);
}

// A flat loop rather than a strict grammar: row groups, stray text and other tokens between cells
// are passed over, and a table without an end tag ends with the tokens. Nested tables are consumed
// by cell and do not show up in this loop.
Result<Block> HtmlWalk::table(std::size_t& pos, std::optional<std::string_view> id) {
  Nesting level;
  if (!level.entered()) return fail(nesting());
  Blocks rows;
  // Empty optional: no row is open. That differs from an open row that has no cells yet.
  std::optional<Blocks> row;
  // Stays true until the row shows a `td`, so a row made up of `th` cells alone is a header.
  bool header = true;
  Inlines caption;
  // A table of cells that are each one run of text or empty goes on as a
  // plain record, a few bytes a cell, and is checked as it stands; rows of
  // blocks stand for it from the first cell that is not.
  auto plain = std::make_unique<PlainTable>();
  // The same symbols and flags that add_row and cell give their blocks, so rows rebuilt from the
  // record match the ones pushed after it.
  plain->row = {"+-", true};
  plain->header_row = {"+=", true};
  plain->cell = {"+:", true};
  // All rows are in one place at a time: in `plain` while it exists, in `rows` once it is gone.
  // The switch goes one way.
  auto add_row = [&](bool head, Blocks cells) {
    if (plain) {
      // The entire row is measured before anything is written, so a row that does not fit leaves
      // the record whole for the conversion below.
      std::size_t bytes = 0;
      bool fits = true;
      for (const Block& c : cells) {
        const auto t = plain_cell_text(c);
        fits = fits && t.has_value();
        if (!fits) break;
        bytes += t->size();
      }
      // Offsets are 32-bit, with a bit of the row ends kept for the header.
      constexpr std::size_t kMost = std::size_t{1} << 31;
      fits = fits && plain->text.size() + bytes < kMost && plain->ends.size() + cells.size() < kMost;
      if (fits) {
        for (const Block& c : cells) {
          plain->text += *plain_cell_text(c);
          plain->ends.push_back(static_cast<std::uint32_t>(plain->text.size()));
        }
        // `ends` holds where each cell's text stops, `rows` how many cells there are up to the
        // row's end. A header row `a`, `bc` and then a row `d`, empty give text `abcd`, ends 1, 3,
        // 4, 4 and rows 2 with the header bit, then 4.
        plain->rows.push_back(static_cast<std::uint32_t>(plain->ends.size()) | (head ? PlainTable::kHeader : 0));
        return;
      }
      // Earlier rows are turned into blocks before the record is dropped; the current row then
      // follows them as a block below, which keeps the order.
      rows = plain->blocks();
      plain.reset();
    }
    rows.push_back(para_sim(head ? "+=" : "+-", true, std::move(cells)));
  };
  // A row ends at its end tag, or (its end tag left out) where the next row
  // or the table's end begins; it keeps its cells either way.
  auto finish_row = [&] {
    // With no row open this does nothing, so it can be called at `</tr>`, at the next `<tr>` and
    // after the loop without adding a row twice.
    if (!row) return;
    // A row without cells would still have `header` set, hence the second test.
    const bool head = header && !row->empty();
    add_row(head, std::move(*row));
    row.reset();
  };
  while (pos < n_) {
    const XmlToken& tk = t_[pos];
    const std::size_t at = pos++;
    if (tk.is_open("tr")) {
      finish_row();
      row.emplace();
      header = true;
    } else if (tk.is_open("td") || tk.is_open("th")) {
      // Returns with `pos` past the cell's end tag, or on the token that ended it, which this loop
      // then handles itself.
      auto c = cell(pos, at);
      if (!c) return fail(std::move(c.error()));
      // A cell outside any `tr` becomes a row of its own, not a header even if it is a `th`.
      if (!row) {
        Blocks one;
        one.push_back(std::move(*c));
        add_row(false, std::move(one));
      } else {
        if (tk.name == "td") header = false;
        row->push_back(std::move(*c));
      }
    } else if (tk.is_open("caption")) {
      auto in = inlines(pos, "caption", false);
      if (!in) return fail(std::move(in.error()));
      // With several captions the last one is kept.
      caption = std::move(*in);
    } else if (tk.is_close("tr")) {
      finish_row();
    } else if (tk.is_close("table")) {
      break;
    }
  }
  // Adds the last row when its end tag was left out.
  finish_row();
  // While the plain record stands, `rows` is empty here and the cells are attached to the block
  // just below.
  Block b = table_block(std::move(caption), std::move(rows));
  if (plain) {
    // Both buffers grew by appending; the spare capacity is given back before the record settles
    // in the document.
    plain->text.shrink_to_fit();
    plain->ends.shrink_to_fit();
    b.get<ParaBlock>()->plain = PlainCells(std::move(plain));
  }
  if (id && !id->empty()) b.get<ParaBlock>()->onym = owned(*id);
  return b;
}

Result<Block> HtmlWalk::cell(std::size_t& pos, std::size_t open) {
  const std::string_view name = t_[open].name;
  Inlines spans;
  static constexpr std::pair<std::string_view, std::string_view> kSpans[] = {{"colspan", "+>"}, {"rowspan", "+_"}};
  for (const auto& [attribute, symbol] : kSpans) {
    const auto v = attr_of(open, attribute);
    if (!v) continue;
    const std::string_view value = trim(*v);
    const auto number = unsigned_decimal(value);
    // Spans of 1 and values that are not numbers leave no mark. `colspan="2" rowspan="3"` gives
    // `+>` with 2, then `+_` with 3; the value is kept as written apart from outer blanks.
    if (number && *number >= 2) spans.emplace_back(MonoInline{std::string(symbol), std::string(value), {}, std::nullopt});
  }
  // Looks ahead past blank text without moving `pos`, so the reader chosen below still starts at
  // the cell's first token.
  std::size_t look = pos;
  while (look < n_ && t_[look].is_text() && is_blank_text(t_[look].name)) ++look;
  bool block_content = false;
  if (look < n_ && t_[look].is_open()) {
    const std::string_view first = t_[look].name;
    unsigned level_no = 0;
    // The first element decides for the whole cell. The size test narrows headings to the
    // two-character names, leaving out forms such as `h01`.
    block_content = first == "p" || first == "ul" || first == "ol" || first == "div" || first == "pre" ||
                    first == "table" || first == "blockquote" || (is_heading_name(first, level_no) && first.size() == 2);
  }
  Blocks content;
  if (block_content) {
    auto b = blocks(pos, name, true);
    if (!b) return fail(std::move(b.error()));
    content = std::move(*b);
  } else {
    auto in = inlines(pos, name, false, true);
    if (!in) return fail(std::move(in.error()));
    // Trimming comes before the emptiness test, so a cell left with no inlines gets no paragraph
    // and can stay in a plain record.
    trim_inlines(*in);
    if (!in->empty()) content.emplace_back(ParagraphBlock{std::move(*in)});
  }
  if (!spans.empty()) {
    // The span marks must lead the cell. With `<td colspan="2">x</td>` the first paragraph becomes
    // the mark, a space, then `x`; if the cell is empty or starts with another block, the marks
    // get a paragraph of their own.
    ParagraphBlock* first = content.empty() ? nullptr : content.front().get<ParagraphBlock>();
    if (first == nullptr) {
      content.insert(content.begin(), Block(ParagraphBlock{std::move(spans)}));
    } else {
      spans.emplace_back(TextInline{" "});
      first->inlines.insert(first->inlines.begin(), std::make_move_iterator(spans.begin()),
                            std::make_move_iterator(spans.end()));
    }
  }
  return para_sim("+:", true, std::move(content));
}

// Reads up to the stop element's end tag. `line_mode` is passed down to nested elements and lets
// `br` through as a break marker; outside it `br` is an unsupported element. `cell` is not passed
// down, so only the cell itself may lack its end tag.
Result<Inlines> HtmlWalk::inlines(std::size_t& pos, std::string_view stop, bool line_mode, bool cell) {
  Nesting level;
  if (!level.entered()) return fail(nesting());
  Inlines out;
  while (true) {
    if (pos >= n_) {
      if (cell) return out;
      return unclosed(stop);
    }
    const XmlToken& tk = t_[pos];
    if (cell && ends_cell(tk)) return out;
    if (tk.is_close()) {
      if (tk.name == stop) {
        ++pos;
        return out;
      }
      return unexpected_close(tk.name);
    }
    if (tk.is_text()) {
      // Each text token makes its own run: a comment in the middle of a text leaves two runs,
      // which also keeps a cell out of the plain record.
      out.emplace_back(TextInline{text_of(tk.name)});
      ++pos;
      continue;
    }
    const std::size_t open = pos++;
    const std::string_view name = tk.name;
    if (name == "br" && line_mode) {
      out.emplace_back(MonoInline{std::string(kBreak), {}, {}, std::nullopt});
      if (!tk.self_closing && pos < n_ && t_[pos].is_close("br")) ++pos;
    } else if (name == "a") {
      if (auto r = anchor_link(pos, open, line_mode, out); !r) return fail(std::move(r.error()));
    } else if (name == "em" || name == "strong") {
      auto in = inlines(pos, name, line_mode);
      if (!in) return fail(std::move(in.error()));
      breaks_as_spaces(*in);
      out.emplace_back(EndoInline{name == "em" ? "/" : "!", std::move(*in), {}, std::nullopt, true});
    } else if (name == "span") {
      Genoses words = words_of(attr_of(open, "class"));
      const auto id = attr_of(open, "id");
      auto in = inlines(pos, "span", line_mode);
      if (!in) return fail(std::move(in.error()));
      // `<span id="x"></span>` without classes is a bare anchor. With content or classes it is a
      // styled span, and the id is not carried over.
      if (in->empty() && words.empty() && id && !id->empty()) {
        out.emplace_back(AnchorInline{owned(*id)});
      } else {
        breaks_as_spaces(*in);
        out.emplace_back(EndoInline{",", std::move(*in), std::move(words), std::nullopt, true});
      }
    } else if (name == "code") {
      // Only text may stand inside: a nested element stops the loop and fails the check for
      // `</code>`. Unlike pre, no newline is added.
      std::string text;
      while (pos < n_ && t_[pos].is_text()) decode_entities_into(t_[pos++].name, text);
      if (pos >= n_ || !t_[pos].is_close("code")) return html_fail("unclosed `<code>`");
      ++pos;
      replace_nul(text);
      out.emplace_back(VerbatimInline{std::move(text), {}, std::nullopt});
    } else {
      return html_fail("unsupported inline element: `<" + clip_quoted(name) + ">`");
    }
  }
}

Result<void> HtmlWalk::anchor_link(std::size_t& pos, std::size_t open, bool line_mode, Inlines& out) {
  // A missing `href` and a blank one both give an empty address.
  const std::string address = owned(trim(attr_of(open, "href").value_or(std::string_view())));
  const Genoses classes = words_of(attr_of(open, "class"));
  // The content is read before any case is chosen, so `pos` is past `</a>` on every successful
  // return.
  auto in = inlines(pos, "a", line_mode);
  if (!in) return fail(std::move(in.error()));
  // The content joins the enclosing list directly, so a `br` within such an `a` can still cut a
  // line of a strophe.
  if (address.empty()) {
    // No address: the element goes, its content stays where it stood.
    for (Inline& i : *in) out.push_back(std::move(i));
    return {};
  }
  // `href="#x"` with class `pointer` becomes a reference to `x`, and the content read above is
  // dropped. A lone `#` names nothing and goes on as a link.
  if (address.size() > 1 && address.front() == '#' &&
      std::find(classes.begin(), classes.end(), "pointer") != classes.end()) {
    out.emplace_back(DeixisInline{"_", address.substr(1), {}, std::nullopt});
    return {};
  }
  const TextInline* only = in->size() == 1 ? in->front().get<TextInline>() : nullptr;
  // A link with no content, or whose only text is the address itself, is passed on without content
  // and with the flag set: `<a href="a.html">a.html</a>` is such a case. This is settled before
  // `in` is moved from.
  const bool shows_address = in->empty() || (only != nullptr && trim(only->text) == address);
  push_link(out, shows_address ? Inlines{} : std::move(*in), address, shows_address);
  return {};
}

// Takes only `p` elements and blank text up to `</div>`; the first class word of each paragraph
// gives its role, and further words are ignored.
Result<Block> HtmlWalk::verse(std::size_t& pos, Taxis taxis, Genoses words) {
  StichoiBlock v;
  v.symbol = "~";
  v.genoses = std::move(words);
  v.taxis = taxis;
  while (true) {
    if (pos >= n_) return html_fail("unterminated verse division");
    const XmlToken& tk = t_[pos];
    if (tk.is_text()) {
      if (!is_blank_text(tk.name)) return html_fail("unsupported content inside a verse");
      ++pos;
      continue;
    }
    if (tk.is_close("div")) {
      ++pos;
      return v;
    }
    if (!tk.is_open("p")) return html_fail("unsupported content inside a verse");
    const std::size_t open = pos++;
    const Genoses roles = words_of(attr_of(open, "class"));
    if (roles.empty()) return html_fail("unsupported paragraph inside a verse");
    const std::string& role = roles.front();
    if (role == "strophe") {
      // Line mode is on for strophes only; a `br` in a title or attribution is an error.
      auto in = inlines(pos, "p", true);
      if (!in) return fail(std::move(in.error()));
      // Starts with one empty line so that `lines.back()` is valid from the first inline. `a<br>b`
      // arrives as text, marker, text and gives the lines `a` and `b`.
      Strophe lines(1);
      for (Inline& i : *in) {
        if (is_break(i)) {
          lines.emplace_back();
        } else {
          lines.back().push_back(std::move(i));
        }
      }
      // A source newline after `<br>` is layout, not text. Only newlines are stripped from the
      // front: `\n  b` becomes `  b`, so the indent survives. A run left empty is removed.
      for (Stichos& line : lines) {
        if (line.empty()) continue;
        auto* t = line.front().get<TextInline>();
        if (t == nullptr) continue;
        t->text.erase(0, t->text.find_first_not_of('\n') == std::string::npos ? t->text.size()
                                                                              : t->text.find_first_not_of('\n'));
        if (t->text.empty()) line.erase(line.begin());
      }
      const Stichos& last = lines.back();
      // A `<br>` before `</p>` leaves a last line that is empty or blank, and all_of is true for
      // an empty one as well. Just that one line goes; blank lines further up stay. An empty
      // strophe ends up with no lines.
      const bool blank_last = std::all_of(last.begin(), last.end(), [](const Inline& i) {
        const auto* t = i.get<TextInline>();
        return t != nullptr && trim(t->text).empty();
      });
      if (blank_last) lines.pop_back();
      v.strophes.push_back(std::move(lines));
    } else if (role == "verse-title" || role == "verse-attribution") {
      // A later title or attribution replaces an earlier one.
      auto in = inlines(pos, "p", false);
      if (!in) return fail(std::move(in.error()));
      (role == "verse-title" ? v.lemma : v.hypograph) = std::move(*in);
    } else {
      return html_fail("unsupported paragraph inside a verse");
    }
  }
}

}  // namespace

// Takes one optional `+` and then digits only; blanks, a minus sign and an empty string give
// nullopt, so callers trim first where blanks are allowed.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so that nothing wraps. The largest value, 18446744073709551615,
    // passes; with a last digit of 6 the limit drops to 1844674407370955160, one below the value
    // so far, and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void replace_nul(std::string& text) {
  // Most text has no NUL and is left alone without an allocation.
  if (std::memchr(text.data(), '\0', text.size()) == nullptr) return;
  std::string out;
  // Each NUL turns into the three bytes of U+FFFD, two more than before, so the 8 extra bytes
  // cover four of them before the string has to grow.
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(c);
    }
  }
  text = std::move(out);
}

Result<Document> import_html(std::string_view text) {
  auto tokens = scan_html(text);
  if (!tokens) return fail(std::move(tokens.error()));
  // as_const picks the constructor that releases nothing. The token list must outlive the walk,
  // which holds a reference to it.
  HtmlWalk walk(std::as_const(*tokens));
  std::size_t pos = 0;
  auto blocks = walk.blocks(pos, {});
  if (!blocks) return fail(std::move(blocks.error()));
  return Document{"pe-html", std::move(*blocks), std::nullopt};
}

Result<void> import_html(std::string_view text, parser::BlockSink& sink) {
  // Comes before the scan, so the sink has been started even when scanning fails. Blocks handed
  // over before a later error stay with it.
  sink.begin("pe-html", std::nullopt);
  auto tokens = scan_html(text);
  if (!tokens) return fail(std::move(tokens.error()));
  HtmlWalk walk(*tokens);
  std::size_t pos = 0;
  // The sink receives the blocks, so the returned list is only checked for an error.
  auto blocks = walk.blocks(pos, {}, false, &sink);
  if (!blocks) return fail(std::move(blocks.error()));
  return {};
}

}  // namespace vesko::pelta::endo
