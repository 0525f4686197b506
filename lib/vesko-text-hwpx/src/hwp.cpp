/*
 * Shared steps between decoded HWP paragraphs and the text model's events. Cells are gathered row
 * by row in `TableRows`, and the finished table travels in a carrier paragraph, either as decoded
 * cells or as one marker string cut by the bytes 02 and 03; `ParaEmitter` turns either form into a
 * table event. Since those bytes separate cells and rows, a cell's text must lose them through
 * `strip_marks` before it is encoded. The emitter keeps a stack of open lists from one paragraph
 * to the next, so paragraphs have to arrive in document order. Helpers for metadata, numbers and
 * UTF-16 text complete it.
 */
#include "vesko-text-hwpx/src/hwp.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "encoding/utf8.hpp"
#include "vesko-html/src/whitespace.hpp"

namespace vesko::hwp {

// Only an XML error names the part it arose in. Every kind other than the two tested here gets the
// package message.
std::string HwpxError::display() const {
  if (kind == Kind::Xml) return part + ": " + message;
  if (kind == Kind::Hwp5) return "not a readable HWP 5 document: " + message;
  return "not an HWPX package: " + message;
}

// ---------------------------------------------------------------------------
// Marks

namespace {
bool is_mark(char c) { return c == '\x01' || c == '\x02' || c == '\x03'; }

// Whether any byte is 01 to 03, eight bytes at a time: a word with no byte
// below 04 is passed whole (the usual case); a word that may hold one is
// looked at byte by byte.
bool any_mark(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    // Copied rather than read through a cast pointer, because the text need not be aligned for a
    // 64-bit load.
    std::memcpy(&w, s.data() + i, 8);
    // A byte below 04 borrows when 4 is taken from it, which sets its top bit, and `~w` rules out
    // bytes that had that bit already: 03 becomes FF and is caught. A zero byte is caught too, as
    // may be a byte above one that borrowed, so the byte-by-byte check decides.
    if (((w - kOnes * 4) & ~w & (kOnes * 0x80)) != 0 && std::ranges::any_of(s.substr(i, 8), is_mark)) return true;
  }
  // The last bytes, fewer than eight, are checked one at a time.
  return std::ranges::any_of(s.substr(i), is_mark);
}
}  // namespace

void strip_marks(std::string& s) {
  if (!any_mark(s)) return;
  std::erase_if(s, is_mark);
}

// In a table carrier the text may be a marker whose 02 and 03 bytes are its structure, so it is
// left alone; removing them would merge all cells into one. The runs hold plain strings and are
// stripped either way.
void strip_marks(HwpParagraph& p) {
  if (!p.table) strip_marks(p.text);
  strip_run_marks(p);
}

void strip_run_marks(HwpParagraph& p) {
  for (HwpRun& r : p.runs) {
    strip_marks(r.note.id);
    strip_marks(r.link.target);
    strip_marks(r.link.text);
    strip_marks(r.bookmark.name);
  }
}

// This form keeps the table as marker text, to be decoded when the paragraph is emitted.
HwpParagraph table_carrier(std::string marker) {
  HwpParagraph p;
  p.text = std::move(marker);
  p.table = true;
  return p;
}

// This form keeps the cells themselves and leaves the text empty, so nothing has to be encoded and
// split again. Copies of the paragraph share the one table.
HwpParagraph table_carrier(DecodedTable table) {
  HwpParagraph p;
  p.table = true;
  p.cells = std::make_shared<DecodedTable>(std::move(table));
  return p;
}

// ---------------------------------------------------------------------------
// Table marker text

std::string encode_table(const std::optional<std::vector<std::string>>& header,
                         const std::vector<std::vector<text::Cell>>& rows) {
  // The first letter says whether a header follows. A header `a`, `b` and a row `1`, `2` give H,
  // a, 02, b, 03, 1, 02, 2. The row separator stands before each row, so a table without rows has
  // none, and that differs from a table with one empty row.
  std::string out;
  if (!header) {
    out += 'N';
  } else {
    out += 'H';
    for (std::size_t i = 0; i < header->size(); ++i) {
      if (i) out += '\x02';
      out += (*header)[i];
    }
  }
  for (const auto& row : rows) {
    out += '\x03';
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += '\x02';
      out += row[i].text;
    }
  }
  return out;
}

namespace {

// Gives one piece more than there are separators, so an empty text yields one empty piece and a
// trailing separator an empty last one. The pieces are views into the given text.
std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::vector<std::string> table_header_cells(std::string_view head) {
  std::vector<std::string> out;
  for (std::string_view piece : split_all(head, '\x02')) out.emplace_back(piece);
  return out;
}

std::vector<std::vector<text::Cell>> decode_table_rows(std::string_view body) {
  std::vector<std::vector<text::Cell>> rows;
  for (std::string_view row : split_all(body, '\x03')) {
    std::vector<text::Cell> cells;
    for (std::string_view cell : split_all(row, '\x02')) cells.push_back(text::plain_cell(cell));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The reverse of `encode_table`. A marker without 03 has no rows, and a head that does not begin
// with H means no header. A row that was encoded without cells comes back with one empty cell,
// since both are written alike.
DecodedTable decode_table(std::string_view marker) {
  DecodedTable t;
  const std::size_t cut = marker.find('\x03');
  const std::string_view head = marker.substr(0, cut);
  if (!head.empty() && head.front() == 'H') t.header = table_header_cells(head.substr(1));
  if (cut != std::string_view::npos) t.rows = decode_table_rows(marker.substr(cut + 1));
  return t;
}

// ---------------------------------------------------------------------------
// Tables being gathered

void TableRows::new_row() { rows_.emplace_back(); }

// Spreads a spanning cell over its columns: the text goes into the first and empty cells fill the
// others, so a span of 3 gives the text and two blanks. A span of 0 counts as 1. Only the filling
// stops at `kMaxColumns`, and the blanks keep the header flag so that they do not turn a header
// row into a data row.
void TableRows::place(Row& row, GivenCell cell) {
  if (!cell.header) row.all_header = false;
  const std::uint64_t span = std::clamp<std::uint64_t>(cell.span, 1, kMaxColumns);
  row.cells.push_back(GivenCell{std::move(cell.text), 1, cell.header});
  for (std::uint64_t i = 1; i < span && row.cells.size() < kMaxColumns; ++i) {
    row.cells.push_back(GivenCell{{}, 1, cell.header});
  }
}

void TableRows::add_to_last(GivenCell cell) {
  // A cell that comes before any row has nowhere to go and is dropped.
  if (rows_.empty()) return;
  place(rows_.back(), std::move(cell));
}

void TableRows::add_at(std::size_t row, GivenCell cell) {
  std::size_t placed;
  // Further cells for the row just used go straight to where it was placed, without mapping the
  // index again.
  if (last_index_ && last_index_->first == row) {
    placed = last_index_->second;
  } else {
    // Past a clamped gap the given indexes are shifted by what was left out.
    const std::size_t mapped = row >= clamp_from_ ? row - offset_ : row;
    if (mapped < rows_.size()) {
      placed = mapped;
    } else {
      std::size_t gap = mapped - rows_.size();
      // `padded_` grows only by gaps already cut to this allowance, so it stays within
      // `kMaxPaddedRows` and the subtraction cannot wrap.
      const std::size_t allowed = std::min(kMaxRowGap, kMaxPaddedRows - padded_);
      if (gap > allowed) {
        // An index far past the end must not create that many rows. With 2 rows held and 10
        // allowed, index 1000 has a gap of 998: 988 goes into `offset_`, the cell lands in row 12,
        // and index 1001 then maps to 13, the next free row.
        offset_ += gap - allowed;
        clamp_from_ = row;
        gap = allowed;
      }
      padded_ += gap;
      rows_.resize(rows_.size() + gap + 1);
      placed = rows_.size() - 1;
    }
  }
  last_index_ = std::pair{row, placed};
  place(rows_[placed], std::move(cell));
}

std::optional<DecodedTable> TableRows::table() && {
  DecodedTable t;
  std::size_t first = 0;
  // The first row becomes the header only if another row follows; a lone row of header cells stays
  // data. The emptiness test is needed because a row without cells has had nothing to clear
  // `all_header`.
  if (rows_.size() >= 2 && !rows_.front().cells.empty() && rows_.front().all_header) {
    t.header.emplace();
    t.header->reserve(rows_.front().cells.size());
    for (GivenCell& c : rows_.front().cells) t.header->push_back(std::move(c.text));
    first = 1;
  }
  if (rows_.size() <= first) return std::nullopt;
  t.rows.reserve(rows_.size() - first);
  for (std::size_t i = first; i < rows_.size(); ++i) {
    std::vector<text::Cell> cells;
    cells.reserve(std::max<std::size_t>(rows_[i].cells.size(), 1));
    for (GivenCell& c : rows_[i].cells) cells.push_back(text::Cell{std::move(c.text), std::nullopt});
    // Each row handed on has at least one cell, which matches what decoding a marker gives for an
    // empty row.
    if (cells.empty()) cells.push_back(text::Cell{});
    t.rows.push_back(std::move(cells));
  }
  return t;
}

std::optional<std::string> TableRows::marker() && {
  auto t = std::move(*this).table();
  if (!t) return std::nullopt;
  return encode_table(t->header, t->rows);
}

// ---------------------------------------------------------------------------
// The paragraph emitter

void ParaEmitter::close_list_level() {
  // The open item lies inside its list, so its Close has to come first. The frame's flag is read
  // before the frame is popped.
  if (lists_.empty()) return;
  const bool item = lists_.back().item_open;
  lists_.pop_back();
  if (item) out_.push_back(text::ev::Close{});
  out_.push_back(text::ev::Close{});
}

// A list stays open after its last paragraph, in case the next one continues it, so this also has
// to run once the paragraphs end.
void ParaEmitter::close_all_lists() {
  while (!lists_.empty()) close_list_level();
}

// Moves the strings out of the runs, which are spent afterwards. Callers push the block's text
// first, so that the runs follow the text they belong to.
void ParaEmitter::push_runs(std::vector<HwpRun>& runs) {
  for (HwpRun& r : runs) {
    switch (r.kind) {
      case HwpRun::Kind::Note:
        out_.push_back(text::ev::NoteCall{r.note.kind, 0, r.note.offset, std::move(r.note.id)});
        break;
      case HwpRun::Kind::Link: {
        std::optional<std::string> t;
        if (!r.link.text.empty()) t = std::move(r.link.text);
        out_.push_back(text::ev::Ref{static_cast<std::uint8_t>(r.link.internal ? 1 : 0), std::move(t),
                                     std::move(r.link.target)});
        break;
      }
      case HwpRun::Kind::Bookmark:
        out_.push_back(text::ev::Anchor{std::move(r.bookmark.name)});
        break;
    }
  }
}

void ParaEmitter::emit_paragraph(HwpParagraph p) {
  if (p.table) {
    close_all_lists();
    // The cells are moved out of the shared table, so a carrier can be emitted with its content
    // only once, whichever copy is used.
    DecodedTable t = p.cells ? std::move(*p.cells) : decode_table(p.text);
    out_.push_back(text::ev::Table{std::nullopt, std::move(t.header), std::move(t.rows)});
    return;
  }
  // Trimmed in place and moved on: most texts need neither a copy nor a cut.
  std::string text = std::move(p.text);
  // `t` views `text`, so the trimmed copy is completed before it replaces the string under the
  // view.
  if (const std::string_view t = trim_space(text); t.size() != text.size()) {
    text = std::string(t);
  }
  if (p.kind == 1) {
    close_all_lists();
    // Level 255 stays 255; the sum is taken in int, never in a byte.
    const int level = std::min(static_cast<int>(p.level) + 1, 255);
    // An empty heading makes no event, but its runs are still pushed, so a bookmark in an
    // otherwise empty paragraph is not lost.
    if (!text.empty()) out_.push_back(text::ev::Heading{static_cast<std::uint8_t>(level), std::move(text)});
    push_runs(p.runs);
    return;
  }
  if (p.kind != 2 && p.kind != 3) {
    close_all_lists();
    if (!text.empty()) out_.push_back(text::ev::Paragraph{std::move(text)});
    push_runs(p.runs);
    return;
  }
  const std::size_t depth = static_cast<std::size_t>(p.level) + 1;
  while (lists_.size() > depth) close_list_level();
  // At the same depth another list id or another kind means a new list, so the old one is closed
  // and the loop below opens its successor. A deeper list that was closed above leaves its
  // parent's item open, to be ended further down.
  if (lists_.size() == depth && (lists_.back().list_id != p.list_id || lists_.back().kind != p.kind)) {
    close_list_level();
  }
  while (lists_.size() < depth) {
    // A nested list must lie inside an item. A first paragraph at level 1 with nothing open
    // therefore gives list, empty item, list, and then its own item.
    if (!lists_.empty() && !lists_.back().item_open) {
      out_.push_back(text::ev::Open{std::nullopt, text::ev::Item{}});
      lists_.back().item_open = true;
    }
    if (p.kind == 3) {
      out_.push_back(text::ev::Open{std::nullopt, text::ev::UnorderedList{}});
    } else {
      std::int64_t start = 1;
      // The start comes from the numbering with this id, or is 1 if there is none. Zero and
      // negative starts are raised to 1 before the cast, where a negative one would become a huge
      // number.
      if (auto it = styles_.numberings.find(p.list_id); it != styles_.numberings.end()) start = it->second;
      out_.push_back(text::ev::Open{std::nullopt, text::ev::OrderedList{static_cast<std::uint64_t>(std::max<std::int64_t>(start, 1))}});
    }
    lists_.push_back(ListFrame{p.list_id, p.kind, false});
  }
  // Ends the previous item of this list. The new one stays open, because deeper paragraphs after
  // it belong inside it.
  if (lists_.back().item_open) out_.push_back(text::ev::Close{});
  out_.push_back(text::ev::Open{std::nullopt, text::ev::Item{}});
  lists_.back().item_open = true;
  if (!text.empty()) out_.push_back(text::ev::Text{std::move(text)});
  push_runs(p.runs);
}

// Tables and blank paragraphs are left out, and the runs of the paragraphs are not emitted. The
// Open and Close pair is written even if nothing remains, so a call to this id still finds its
// note.
void emit_note(std::vector<text::BlockEvent>& out, std::string_view id, std::uint8_t kind,
               std::vector<HwpParagraph> paragraphs) {
  out.push_back(text::ev::Open{std::nullopt, text::ev::Note{kind, 0, std::string(id)}});
  for (HwpParagraph& p : paragraphs) {
    if (p.table) continue;
    const std::string_view t = trim_space(p.text);
    if (t.empty()) continue;
    out.push_back(text::ev::Paragraph{t.size() == p.text.size() ? std::move(p.text) : std::string(t)});
  }
  out.push_back(text::ev::Close{});
}

// ---------------------------------------------------------------------------
// Metadata

text::TextMeta build_meta(const std::vector<std::pair<std::string, std::string>>& pairs) {
  text::TextMeta meta;
  for (const auto& [name, value] : pairs) {
    // An empty value is skipped entirely, so it can neither add a field nor clear one set earlier.
    if (value.empty()) continue;
    meta.add(name, value);
    if (name == "title") {
      meta.title = value;
    } else if (name == "creator") {
      meta.author = value;
    } else if (name == "subject" || name == "description") {
      // The first of subject and description wins, unlike title and creator, where a later pair
      // replaces the earlier.
      if (!meta.description) meta.description = value;
    } else if (name == "keyword" || name == "keywords") {
      std::string_view rest = value;
      for (;;) {
        const std::size_t cut = rest.find_first_of(";,");
        // For `a; b,,a` the pieces are `a`, `b`, an empty one and `a`, which leaves the tags `a`
        // and `b`.
        const std::string_view piece = trim_space(rest.substr(0, cut));
        if (!piece.empty() && std::find(meta.tags.begin(), meta.tags.end(), piece) == meta.tags.end()) {
          meta.tags.emplace_back(piece);
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
      }
    } else if (name == "CreatedDate") {
      meta.published = Value::of_text(value);
    } else if (name == "ModifiedDate") {
      meta.modified = Value::of_text(value);
    }
  }
  return meta;
}

// ---------------------------------------------------------------------------
// Numbers and texts

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` cannot overflow. With a max of 255, `256` stops at v = 25
    // and d = 6, because 249 / 10 is 24. `max` has to be at least 9, or `max - d` would wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (s.starts_with('-')) {
    negative = true;
    s.remove_prefix(1);
    // `parse_unsigned` accepts a leading plus, so without this test `-+5` would be read as -5.
    if (s.starts_with('+')) return std::nullopt;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  auto v = parse_unsigned(s, limit);
  if (!v) return std::nullopt;
  // 2^63 does not fit a signed 64-bit number, so the minimum is returned directly instead of
  // negating it.
  if (negative) return *v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*v);
  return static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> numbered_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The length test asks for at least one character between prefix and suffix and keeps the two
  // from overlapping. Leading zeros and a plus sign are accepted, so different names can give the
  // same number.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  auto v = parse_unsigned(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), 0xFFFFFFFFu);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::string_view trim_space(std::string_view s) { return html::trim_unicode_space(s); }

// Counts from the start of the untrimmed text, leading space included: two spaces, `ab` and a
// space give 4. A text of spaces alone gives 0.
std::uint32_t trimmed_end_length(std::string_view s) {
  const std::string_view t = html::trim_unicode_space(s);
  const std::size_t end = t.empty() ? 0 : static_cast<std::size_t>(t.data() - s.data()) + t.size();
  return static_cast<std::uint32_t>(std::min<std::size_t>(end, 0xFFFFFFFFu));
}

std::vector<std::uint16_t> utf16_units(std::string_view bytes) {
  // The units are little-endian, and an odd last byte is ignored.
  std::vector<std::uint16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

std::vector<std::uint16_t> utf16_until_nul(std::string_view bytes) {
  std::vector<std::uint16_t> units = utf16_units(bytes);
  const auto zero = std::find(units.begin(), units.end(), std::uint16_t{0});
  units.erase(zero, units.end());
  return units;
}

void append_utf16(std::string& out, const std::uint16_t* units, std::size_t n) {
  // At most three bytes a unit (a pair gives four for two); written in place.
  const std::size_t base = out.size();
  out.resize_and_overwrite(base + 3 * n, [&](char* p, std::size_t) {
    // Writing begins after the existing text, which the resize keeps, and the returned position
    // becomes the string's new size.
    std::size_t w = base;
    for (std::size_t i = 0; i < n; ++i) {
      char32_t c = units[i];
      if (c < 0x80) {
        p[w++] = static_cast<char>(c);
        continue;
      }
      // A surrogate pair is joined into one character: D83D and DE00 give 10000 + F400 + 200 =
      // 1F600, all in hex. A surrogate without its partner becomes U+FFFD.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      w = put_multibyte(p, w, c);
    }
    return w;
  });
}

void append_utf16_bytes(std::string& out, std::string_view bytes) {
  // Decoded in slices through a small buffer: no list of units is built.
  std::uint16_t buffer[512];
  const std::size_t n = bytes.size() / 2;
  for (std::size_t at = 0; at < n;) {
    std::size_t take = std::min<std::size_t>(n - at, 512);
    for (std::size_t i = 0; i < take; ++i) {
      buffer[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * (at + i)]) |
                                             (static_cast<unsigned char>(bytes[2 * (at + i) + 1]) << 8));
    }
    // A high surrogate that ends the slice waits for its partner.
    if (take < n - at && buffer[take - 1] >= 0xD800 && buffer[take - 1] <= 0xDBFF) --take;
    append_utf16(out, buffer, take);
    at += take;
  }
}

std::string utf16_text(const std::vector<std::uint16_t>& units) {
  std::string out;
  append_utf16(out, units.data(), units.size());
  return out;
}

// The views point into the paragraphs' own texts and hold only while those are neither changed nor
// destroyed.
std::vector<std::string_view> nonempty_trimmed(const std::vector<HwpParagraph>& paragraphs) {
  std::vector<std::string_view> out;
  for (const HwpParagraph& p : paragraphs) {
    if (p.table) continue;
    const std::string_view t = trim_space(p.text);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace vesko::hwp
