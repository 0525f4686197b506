/*
 * Turns an OpenDocument text, zipped or flat XML, into the text model by scanning styles into a
 * StyleSheet, walking the body's XML into block events and handing those to an Assembler. The
 * entry point first tries a streamed pass that inflates content.xml piece by piece and gives up
 * with none at whatever it cannot settle; the slower pass over whole strings then starts again and
 * gives the result or the error. Styles must be complete before the body is walked, because
 * paragraphs ask the sheet what they are. The body walk shares one event source between its
 * methods, so each must stop exactly after its own end tag. Notes are set aside and go out after
 * the body.
 */
#include "vesko-text-odt/src/odt.hpp"

#include <algorithm>
#include <array>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "source/source.hpp"
#include "vesko-text-docx/src/package.hpp"
#include "vesko-text/src/white_space.hpp"
#include "vesko-xml/src/pull_reader.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::text_odt {

namespace {

using xml::Event;
using xml::EventKind;
using Events = office::PartReader;
using office::attribute;

constexpr std::string_view kContent = "content.xml";
constexpr std::string_view kStyles = "styles.xml";

// Compared whole, after trimming. A package whose mimetype member says something else is refused
// by read_package, while one without that member is still read.
constexpr std::array<std::string_view, 3> kTextMimetypes = {
    "application/vnd.oasis.opendocument.text",
    "application/vnd.oasis.opendocument.text-master",
    "application/vnd.sun.xml.writer",
};

// Independent of the locale, and defined for negative char values too, which std::isspace is not.
bool odt_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view odt_trim(std::string_view s) {
  while (!s.empty() && odt_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && odt_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool accepted_mimetype(std::string_view trimmed) {
  return std::find(kTextMimetypes.begin(), kTextMimetypes.end(), trimmed) != kTextMimetypes.end();
}

// An unsigned decimal with an optional "+", at most `max`.
std::optional<std::uint64_t> odt_unsigned(std::string_view s, std::uint64_t max) {
  // One sign at most: "+5" gives 5, "++5" stops at the second sign, and "+" alone is refused as
  // empty.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// Absent, malformed and too large all come out as none. "255" passes; "256" is refused at its last
// digit, so the cast below loses nothing.
std::optional<std::uint8_t> odt_u8(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto v = odt_unsigned(*s, 255);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

OdtError xml_failure(std::string_view part, const xml::ReadError& e) {
  return OdtError{OdtError::Kind::Xml, std::string(part), e.message + " at byte " + std::to_string(e.offset)};
}

// The meaning of f.bound depends on the kind: a byte count for TooLarge, a multiple of the
// compressed size for Ratio.
std::string bound_text(const zip::ReadFailure& f) {
  switch (f.kind) {
    case zip::ReadFailure::Kind::TooLarge:
      return "inflates past the bound of " + std::to_string(f.bound) + " bytes";
    case zip::ReadFailure::Kind::Ratio:
      return "inflates past " + std::to_string(f.bound) + " times its compressed size";
    default:
      return f.message;
  }
}

// A member by exact name: absent when the lookup fails (no such member, an
// encrypted one, one the library refuses); a read or decoding failure names
// the member.
OdtResult<std::optional<std::string>> odt_member(const zip::ZipArchive& archive, std::string_view name,
                                                 const std::optional<std::string>& label,
                                                 const zip::ReadLimits& limits = {}) {
  // The result has two layers, and callers must look at both: the expected for a failure, then the
  // optional for absence. read_package makes an absent content.xml an error but carries on without
  // styles.xml or meta.xml.
  auto index = archive.find(name);
  if (!index || archive.entries()[*index].encrypted()) return std::optional<std::string>();
  auto bytes = archive.read(*index, limits);
  if (!bytes) {
    if (bytes.error().kind == zip::ReadFailure::Kind::Refused) return std::optional<std::string>();
    return std::unexpected(OdtError{OdtError::Kind::Member, std::string(name), bound_text(bytes.error())});
  }
  auto text = office::decode_member(std::move(*bytes), label);
  if (!text) return std::unexpected(OdtError{OdtError::Kind::Member, std::string(name), std::move(text.error())});
  return std::optional<std::string>(std::move(*text));
}

// ---------------------------------------------------------------------------
// Text: the white space of the format's own set collapses as it comes

bool odt_white(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // No-break spaces (0xA0, 0x202F) count as white too, so they collapse like ordinary ones.
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

using text::kSpaceClass;

// The state between calls is the last character of `out`, so a run of white space split over
// several pieces still becomes one space: "a " followed by " b" gives "a b". If `out` began empty,
// it never starts with a space and ends with at most one; the offsets and trims elsewhere rest on
// that.
void append_collapsed(std::string& out, std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    // A run that collapsing leaves as it is goes in whole: characters that
    // are not white space (past ASCII, only sequences led by C2 and E1 to E3
    // can be), and single spaces after them.
    std::size_t run = i;
    while (run < piece.size()) {
      // Class 0 bytes are taken without a look at their neighbours and class 2 bytes go to the
      // decoding path below; what is left is treated as a plain space.
      const std::uint8_t k = kSpaceClass[static_cast<unsigned char>(piece[run])];
      if (k == 0) {
        ++run;
        continue;
      }
      if (k == 2) break;
      // At the run's first byte the character before it is the last one of `out`; later it lies in
      // the piece itself.
      const bool after_other = run > i ? piece[run - 1] != ' ' : !out.empty() && out.back() != ' ';
      if (!after_other) break;
      ++run;
    }
    if (run > i) {
      out.append(piece.substr(i, run - i));
      i = run;
      if (i == piece.size()) break;
    }
    const unsigned char b = static_cast<unsigned char>(piece[i]);
    std::size_t len = 1;
    char32_t c = b;
    if (b >= 0x80) {
      len = utf8::sequence_length(piece, i);
      if (len == 0) {
        // Decoded text is well formed; keep a stray byte as it is.
        out += piece[i++];
        continue;
      }
      // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
      // for four. For C2 A0 that is 2, and (2 << 6) | 0x20 gives 0xA0, a no-break space.
      c = static_cast<char32_t>(b & (0xFFu >> (len + 1)));
      for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(piece[i + k]) & 0x3Fu);
    }
    if (odt_white(c)) {
      // White space at the very start is dropped, and a second white character in a row adds
      // nothing.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out.append(piece.substr(i, len));
    }
    i += len;
  }
}

// Looking at one character is enough, because append_collapsed leaves at most one space at the
// end.
std::size_t trimmed_length(const std::string& s) { return !s.empty() && s.back() == ' ' ? s.size() - 1 : s.size(); }

// Plain spaces suffice here, since collapsing has already turned the other white characters into
// them.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Drawn shapes (frames, text boxes, custom shapes, groups) are read for the
// paragraphs they hold, as a DOCX's text boxes are: what is skipped is what
// holds no words of the document (images, embedded objects and their data,
// form controls, a shape's title and description).
bool is_skipped(std::string_view n) {
  static constexpr std::array<std::string_view, 19> kSkipped = {
      "svg:desc",
      "svg:title",
      "draw:image",
      "draw:object",
      "draw:control",
      "draw:object-ole",
      "office:binary-data",
      "office:forms",
      "office:annotation",
      "office:annotation-end",
      "text:index-body",
      "text:index-title",
      "text:alphabetical-index-auto-mark-file",
      "text:sequence-decls",
      "text:variable-decls",
      "text:user-field-decls",
      "text:dde-connection-decls",
      "text:page-sequence",
      "text:tracked-changes",
  };
  // The names in the table all carry one of these four prefixes, so other names leave without a
  // search. An entry with a new prefix would need that prefix added here as well.
  if (!n.starts_with("draw:") && !n.starts_with("office:") && !n.starts_with("text:") && !n.starts_with("svg:")) {
    return false;
  }
  return std::find(kSkipped.begin(), kSkipped.end(), n) != kSkipped.end();
}

// ---------------------------------------------------------------------------
// Paragraphs

struct InlineItem {
  enum class Kind : std::uint8_t { Note, Index, Link, Bookmark, Styled };
  Kind kind = Kind::Index;
  std::string text;  // Note: id; Index: the term; Link: the text; Bookmark: the name; Styled: the span name
  // Filled for Link alone: the address, or the name inside the document when the link is internal.
  std::string target;
  bool flag = false;  // Note: endnote; Link: internal
  // Byte offsets into the paragraph's text as collected, possibly still with its last space;
  // emit_inline_blocks clamps them to the trimmed length. Index, Link and Bookmark leave them at
  // zero.
  std::uint32_t start = 0, end = 0;  // Note: position in `start`
};

// What read_paragraph gathers. The text has no leading space, so trimming it later takes nothing
// off the front and the offsets in `items` stay right for the trimmed text.
struct OdtParagraph {
  std::string text;
  std::vector<InlineItem> items;
  std::optional<std::string> style;
  // The first anchor met before any word of the paragraph. It goes out as an Id, ahead of the
  // other inline events.
  std::optional<std::string> lead_anchor;
  bool heading = false;
  // Meaningful when `heading` is set. Zero then means "not a heading", and finish_paragraph does
  // not ask the style for another answer.
  std::uint8_t level = 0;
};

// A note waits here from its end tag until the body is done. Its call stays in the paragraph as an
// item with the same id, which is what ties the two together.
struct PendingNote {
  std::string id;
  bool endnote = false;
  std::vector<text::BlockEvent> blocks;
};

// Offsets too large for 32 bits stop at the maximum instead of wrapping round to a small, wrong
// position.
std::uint32_t u32_offset(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu)); }

// Runs after the paragraph's own block has gone out, and also when its text was empty, so the
// anchors of an empty paragraph survive. The items' strings are moved from, so call it once per
// paragraph.
void emit_inline_blocks(OdtParagraph& p, std::vector<text::BlockEvent>& out) {
  if (p.lead_anchor) out.emplace_back(text::ev::Id{std::move(*p.lead_anchor)});
  const std::uint32_t n = u32_offset(trimmed_length(p.text));
  for (InlineItem& item : p.items) {
    switch (item.kind) {
      case InlineItem::Kind::Note:
        out.emplace_back(text::ev::NoteCall{static_cast<std::uint8_t>(item.flag ? 1 : 0), 0,
                                            std::min(item.start, n), std::move(item.text)});
        break;
      case InlineItem::Kind::Index:
        out.emplace_back(text::ev::IndexMark{std::move(item.text)});
        break;
      case InlineItem::Kind::Link:
        // A reference without text of its own goes out with no text rather than with an empty one.
        out.emplace_back(text::ev::Ref{static_cast<std::uint8_t>(item.flag ? 1 : 0),
                                       item.text.empty() ? std::nullopt : std::optional<std::string>(item.text),
                                       std::move(item.target)});
        break;
      case InlineItem::Kind::Bookmark:
        out.emplace_back(text::ev::Anchor{std::move(item.text)});
        break;
      case InlineItem::Kind::Styled: {
        const std::uint32_t e = std::min(item.end, n);
        // Drops a span that covers nothing once trimmed. With "ab " before it, a span holding just
        // a space starts at 3 and ends at 2.
        if (item.start < e) out.emplace_back(text::ev::Span{item.start, e, std::move(item.text), {}, {}});
        break;
      }
    }
  }
}

using Drain = std::function<void(std::vector<text::BlockEvent>&)>;

// Good for one run over one event source. run, read_paragraph and read_table all pull from
// events_: a helper is called just after its start tag was taken and consumes through the matching
// end tag, which keeps the caller's nesting in step. The events, sheet and drain are held by
// reference or pointer and must outlive the reader.
class BodyReader {
 public:
  // With a drain, a long body goes out in batches, so its events are never
  // all held at once.
  BodyReader(Events& events, const StyleSheet& sheet, const Drain* drain)
      : events_(events), sheet_(sheet), drain_(drain) {}

  OdtResult<std::vector<text::BlockEvent>> run();

 private:
  struct ListLevel {
    // Kept so that a nested list naming no style of its own can take its parent's.
    std::optional<std::string> style;
    // Set while an Item has been opened and its Close is still owed.
    bool item_open = false;
  };

  OdtResult<OdtParagraph> read_paragraph(const Event& start, std::size_t nesting);
  OdtResult<void> read_table();
  void finish_paragraph(OdtParagraph p, bool in_list);
  // Neighbouring quotation paragraphs share one Blockquote. Headings, plain paragraphs, lists,
  // tables and the end of the body call this first, so that their blocks do not land inside the
  // quote.
  void close_quote() {
    if (in_quote_) {
      blocks_.emplace_back(text::ev::Close{});
      in_quote_ = false;
    }
  }

  // A finished paragraph's text buffer, taken up by the next paragraph: its
  // text is copied out at its own size, so the room is used again rather
  // than grown anew for every paragraph.
  void recycle(std::string& text) {
    // The larger of the two buffers is kept; the other goes away with the caller's string. The old
    // text stays in it, and read_paragraph clears it on taking it up.
    if (text.capacity() > spare_.capacity()) spare_.swap(text);
  }

  Events& events_;
  std::string spare_;
  const StyleSheet& sheet_;
  const Drain* drain_;
  std::vector<text::BlockEvent> blocks_;
  // In the order the notes end, so a note nested in another one comes before it.
  std::vector<PendingNote> notes_;
  bool in_quote_ = false;
};

// The offset was taken before the element's text arrived, so that text may begin with the space
// parting it from the word before. With "see" collected, start 3 and then " Fig 1 ", the result is
// "Fig 1".
std::string range_text(const std::string& text, std::size_t start) {
  if (start > text.size()) return {};
  return std::string(trim_spaces(std::string_view(text).substr(start)));
}

void add_anchor(OdtParagraph& p, std::optional<std::string> name) {
  if (!name || name->empty()) return;
  // Before the first word, the first name becomes the lead anchor. Later names, and names after
  // text, are kept as Bookmark items; nameless marks were dropped above.
  if (!trim_spaces(p.text).empty() || p.lead_anchor) {
    p.items.push_back(InlineItem{InlineItem::Kind::Bookmark, std::move(*name), {}, false, 0, 0});
  } else {
    p.lead_anchor = std::move(name);
  }
}

// Collects one paragraph up to its own end tag, with p.text as the running position: links, spans,
// notes and index ranges record its size when they start and are turned into items when they end.
// Paragraphs in a note's body are read by a recursive call, while those of a drawn shape are
// merged into this text.
OdtResult<OdtParagraph> BodyReader::read_paragraph(const Event& start, std::size_t nesting) {
  OdtParagraph p;
  // Takes over the room of an earlier paragraph's buffer. The clear drops the old text and keeps
  // the capacity.
  p.text.swap(spare_);
  p.text.clear();
  p.style = attribute(start, "text:style-name");
  if (start.name == "text:h") {
    // A text:h without a readable outline level is not marked as a heading here, so
    // finish_paragraph falls back on what its style says.
    if (auto level = odt_u8(attribute(start, "text:outline-level"))) {
      p.heading = true;
      p.level = *level;
    }
  }
  struct Link {
    std::string target;
    bool internal = false;
    std::size_t start = 0;
  };
  struct Span {
    std::optional<std::string> style;
    std::size_t start = 0;
  };
  struct Note {
    PendingNote note;
    std::size_t position = 0;
  };
  std::optional<Link> link;
  // Kept apart from `link`, so that a cross-reference inside a text:a leaves the outer link's
  // start and target alone.
  std::optional<Link> cross;
  std::optional<std::size_t> index_range;
  std::vector<Span> spans;
  // Counts open spans past the bound, which are not stored, so that their end tags are not taken
  // for those of spans on the stack.
  std::size_t spans_beyond = 0;
  std::optional<Note> note;
  bool in_note_body = false;
  // `depth` counts the open elements, this paragraph being 1. `skip` counts the open elements from
  // a skipped one inward, and is zero while reading normally.
  std::size_t depth = 1, skip = 0;
  // Notes opened past the nesting bound are read as running text.
  const bool notes_followed = nesting < kMaxNesting;

  auto end_index_range = [&] {
    // An end mark with no open range does nothing, and a range without words adds no item.
    if (!index_range) return;
    std::string term = range_text(p.text, *index_range);
    index_range.reset();
    if (!term.empty()) p.items.push_back(InlineItem{InlineItem::Kind::Index, std::move(term), {}, false, 0, 0});
  };

  for (;;) {
    auto e = events_.next();
    if (!e) return std::unexpected(xml_failure(kContent, e.error()));
    const std::string_view n = e->name;
    switch (e->kind) {
      case EventKind::Eof:
        return p;
      case EventKind::Start:
        // Skipped elements count in `depth` as well, so the End branch can test `depth` before it
        // looks at `skip`.
        ++depth;
        if (skip) {
          ++skip;
          break;
        }
        // The citation is the printed number or sign of the note; the Note item takes its place,
        // so its characters must not mix with the words.
        if (is_skipped(n) || n == "text:note-citation") {
          skip = 1;
        } else if ((n == "text:p" || n == "text:h") && in_note_body) {
          // in_note_body is set only while `nesting` is below kMaxNesting, so the recursion
          // through here is bounded by it. Notes inside the inner paragraph go straight to notes_.
          auto inner = read_paragraph(*e, nesting + 1);
          if (!inner) return inner;
          --depth;  // the nested paragraph consumed its own end
          // A note body outside a text:note has nowhere to go: its paragraph is still consumed, to
          // keep the events in step, but its text is dropped.
          if (note) {
            if (std::string_view t = trim_spaces(inner->text); !t.empty()) {
              note->note.blocks.emplace_back(text::ev::Paragraph{std::string(t)});
            }
            emit_inline_blocks(*inner, note->note.blocks);
          }
          recycle(inner->text);
        } else if ((n == "text:p" || n == "text:h") && !in_note_body) {
          // A paragraph of a shape drawn in this one: its words join these,
          // parted from them.
          append_collapsed(p.text, " ");
        } else if (n == "text:a") {
          if (auto href = attribute(*e, "xlink:href")) {
            // The view into the event must become an owned target now, because the link is emitted
            // at the end tag, many events later.
            auto [target, internal] = split_href(*href);
            link = Link{std::move(target), internal, p.text.size()};
          }
        } else if (n == "text:note" && notes_followed) {
          PendingNote fresh{attribute(*e, "text:id").value_or(""), attribute(*e, "text:note-class") == "endnote", {}};
          // Placed right after the last word and not after a space that follows it: with "word "
          // collected, the call sits at 4.
          note = Note{std::move(fresh), trimmed_length(p.text)};
        } else if (n == "text:span") {
          if (spans.size() < kMaxNesting) {
            spans.push_back(Span{attribute(*e, "text:style-name"), p.text.size()});
          } else {
            ++spans_beyond;
          }
        } else if (n == "text:note-body" && notes_followed) {
          // Until the matching end tag, text goes to the note through nested calls and p.text
          // stands still.
          in_note_body = true;
        } else if (n == "text:bookmark-ref" || n == "text:reference-ref") {
          if (auto ref = attribute(*e, "text:ref-name")) cross = Link{std::move(*ref), true, p.text.size()};
        } else if (n == "text:bookmark-start" || n == "text:reference-mark-start") {
          add_anchor(p, attribute(*e, "text:name"));
        } else if (n == "text:alphabetical-index-mark-start") {
          index_range = p.text.size();
        }
        break;
      case EventKind::End:
        // A skipped element lies inside the paragraph and is counted in `depth`, so by the
        // paragraph's own end tag `skip` is back at zero.
        if (--depth == 0) return p;
        if (skip) {
          --skip;
          break;
        }
        if ((n == "text:p" || n == "text:h") && !in_note_body) {
          // The closing half of the parting: a shape holding "b" between "a" and "c" reads as "a b
          // c".
          append_collapsed(p.text, " ");
        } else if (n == "text:a") {
          if (link) {
            p.items.push_back(InlineItem{InlineItem::Kind::Link, range_text(p.text, link->start),
                                         std::move(link->target), link->internal, 0, 0});
            link.reset();
          }
        } else if (n == "text:note") {
          if (note) {
            // The id is copied because both the call and the note need it; the note itself is
            // moved away two steps later.
            p.items.push_back(InlineItem{InlineItem::Kind::Note, note->note.id, {}, note->note.endnote,
                                         u32_offset(note->position), 0});
            notes_.push_back(std::move(note->note));
            note.reset();
          }
        } else if (n == "text:span") {
          // End tags arrive innermost first, so the spans past the bound are used up before one is
          // popped from the stack.
          if (spans_beyond) {
            --spans_beyond;
          } else if (!spans.empty()) {
            Span s = std::move(spans.back());
            spans.pop_back();
            if (s.style) {
              // Code wins when a style is both code and emphasis. A style that is neither leaves
              // no item, and its text stays plain.
              const char* name = sheet_.is_code(*s.style)       ? "code"
                                 : sheet_.is_emphasis(*s.style) ? "emphasis"
                                                                : nullptr;
              if (name) {
                // The end is taken without a trailing space, so the span closes on the last word
                // it holds.
                p.items.push_back(InlineItem{InlineItem::Kind::Styled, name, {}, false, u32_offset(s.start),
                                             u32_offset(trimmed_length(p.text))});
              }
            }
          }
        } else if (n == "text:note-body") {
          in_note_body = false;
        } else if (n == "text:bookmark-ref" || n == "text:reference-ref") {
          if (cross) {
            p.items.push_back(InlineItem{InlineItem::Kind::Link, range_text(p.text, cross->start),
                                         std::move(cross->target), true, 0, 0});
            cross.reset();
          }
        } else if (n == "text:alphabetical-index-mark-start") {
          end_index_range();
        }
        break;
      case EventKind::Empty:
        if (skip) break;
        if (n == "text:s") {
          auto count = attribute(*e, "text:c");
          // A count of 5 still gives a single space, since spaces collapse, and 0 gives none. A
          // missing or unreadable count stands for 1.
          const auto c = count ? odt_unsigned(*count, ~std::uint64_t{0} / 10) : std::nullopt;
          if (c.value_or(1) >= 1) append_collapsed(p.text, " ");
        } else if (n == "text:tab" || n == "text:line-break" || n == "text:soft-page-break") {
          append_collapsed(p.text, " ");
        } else if (n == "text:bookmark" || n == "text:bookmark-start" || n == "text:reference-mark" ||
                   n == "text:reference-mark-start") {
          add_anchor(p, attribute(*e, "text:name"));
        } else if (n == "text:bookmark-ref" || n == "text:reference-ref") {
          // An empty element has no words to show, so the link carries its target alone.
          if (auto ref = attribute(*e, "text:ref-name")) {
            p.items.push_back(InlineItem{InlineItem::Kind::Link, {}, std::move(*ref), true, 0, 0});
          }
        } else if (n == "text:alphabetical-index-mark") {
          // A point mark brings its term in an attribute, whereas a range mark takes it from the
          // text between its start and end.
          if (auto value = attribute(*e, "text:string-value")) {
            p.items.push_back(InlineItem{InlineItem::Kind::Index, std::move(*value), {}, false, 0, 0});
          }
        } else if (n == "text:alphabetical-index-mark-start") {
          index_range = p.text.size();
        } else if (n == "text:alphabetical-index-mark-end") {
          end_index_range();
        }
        break;
      case EventKind::Text:
        // Text lying directly in a note body, such as the indentation between its paragraphs, is
        // dropped; the paragraphs themselves are read by the nested call.
        if (!skip && !in_note_body) append_collapsed(p.text, e->content);
        break;
      case EventKind::Reference:
        if (!skip && !in_note_body) {
          // A reference that cannot be resolved adds nothing and does not stop the reading.
          if (auto r = resolve_entity(n)) append_collapsed(p.text, *r);
        }
        break;
      default:
        break;
    }
  }
}

// Tables nested in cells are kept on a stack, their text joining the
// enclosing cell; past the bound their structure is ignored and their text
// joins the deepest cell.
OdtResult<void> BodyReader::read_table() {
  // The first frame is the table whose start tag run has just taken; nested tables are pushed
  // after it.
  std::vector<office::TableFrame> frames(1);
  // `beyond` counts the open nested tables that got no frame because of the bound.
  std::size_t depth = 1, skip = 0, beyond = 0;
  // Text outside a cell, such as indentation between rows, is dropped. Cell text is gathered raw
  // and collapsed once, when the cell closes.
  auto cell_append = [&](std::string_view s) {
    if (frames.back().cell) *frames.back().cell += s;
  };
  for (;;) {
    auto e = events_.next();
    if (!e) return std::unexpected(xml_failure(kContent, e.error()));
    const std::string_view n = e->name;
    switch (e->kind) {
      case EventKind::Eof:
        return {};
      case EventKind::Start:
        ++depth;
        if (skip) {
          ++skip;
        } else if (is_skipped(n) || n == "text:note-citation") {
          skip = 1;
        } else if (n == "text:note-body") {
          // The body joins the cell's text; its paragraph's end already
          // parts it from what follows, this parts it from the call's word.
          cell_append(" ");
        } else if (n == "table:table") {
          // Once one table is past the bound, the tables inside it are counted too even if there
          // were room, so that end tags match in reverse order.
          if (frames.size() < kMaxNesting && beyond == 0) {
            frames.emplace_back();
          } else {
            ++beyond;
          }
        } else if (beyond) {
          break;
        } else if (n == "table:table-header-rows") {
          frames.back().in_header_rows = true;
        } else if (n == "table:table-row") {
          // The row remembers whether it began inside the header rows, since that flag may be
          // cleared before the table is finished.
          frames.back().row = office::TableRow{frames.back().in_header_rows, {}};
        } else if (n == "table:table-cell" || n == "table:covered-table-cell") {
          // A cell covered by a merged one is kept as a cell of its own, so the later cells of the
          // row keep their column.
          frames.back().cell.emplace();
        }
        break;
      case EventKind::End: {
        if (--depth == 0) {
          // table_event may give nothing, and then no block is added for this table.
          if (auto table = office::table_event(frames.front())) blocks_.emplace_back(std::move(*table));
          return {};
        }
        if (skip) {
          --skip;
          break;
        }
        office::TableFrame& t = frames.back();
        if (n == "text:p" || n == "text:h") {
          // Parts the paragraphs of a cell: "a" and "b" in two paragraphs read as "a b".
          cell_append(" ");
        } else if (n == "table:table") {
          if (beyond) {
            --beyond;
          } else if (frames.size() > 1) {
            // Only nested frames get here; the outermost table has already returned through the
            // depth test above.
            office::close_nested_table(frames);
          }
        } else if (beyond) {
          break;
        } else if (n == "table:table-header-rows") {
          t.in_header_rows = false;
        } else if (n == "table:table-row") {
          if (t.row) t.rows.push_back(std::move(*t.row));
          t.row.reset();
        } else if (n == "table:table-cell" || n == "table:covered-table-cell") {
          if (t.cell && t.row) {
            // The space each paragraph's end adds would make every cell look
            // uncollapsed; collapsing trims it anyway.
            std::string& c = *t.cell;
            while (!c.empty() && c.back() == ' ') c.pop_back();
            t.row->cells.push_back(text::Cell{text::collapse_owned(std::move(c)), std::nullopt});
          }
          t.cell.reset();
        }
        break;
      }
      case EventKind::Empty:
        if (skip) break;
        if (n == "text:s" || n == "text:tab" || n == "text:line-break") {
          cell_append(" ");
        } else if (beyond == 0 && (n == "table:table-cell" || n == "table:covered-table-cell")) {
          // An empty cell still takes its place in the row, so the columns after it do not shift.
          if (frames.back().row) frames.back().row->cells.push_back(text::Cell{});
        }
        break;
      case EventKind::Text:
        if (!skip) cell_append(e->content);
        break;
      case EventKind::Reference:
        if (!skip) {
          if (auto r = resolve_entity(n)) cell_append(*r);
        }
        break;
      default:
        break;
    }
  }
}

// Decides what the paragraph becomes, in this order: heading, list text, quotation, plain
// paragraph. A heading level, even inside a list, comes first. Empty text adds no text block, but
// the inline events still go out.
void BodyReader::finish_paragraph(OdtParagraph p, bool in_list) {
  std::string text(trim_spaces(p.text));
  std::optional<std::uint8_t> level;
  if (p.heading) {
    // An outline level of 0 leaves `level` unset, and the paragraph goes on to the branches below.
    if (p.level != 0) level = p.level;
  } else if (p.style) {
    level = sheet_.heading_level(*p.style);
  }
  if (level) {
    close_quote();
    // The model's headings run from 1 to 9.
    if (!text.empty()) blocks_.emplace_back(text::ev::Heading{std::min<std::uint8_t>(*level, 9), std::move(text)});
  } else if (in_list) {
    // No quote can be open here: run closes it before a list opens, and the branch that opens one
    // is not reached inside a list.
    if (!text.empty()) blocks_.emplace_back(text::ev::Text{std::move(text)});
  } else if (p.style && (*p.style == "Quotations" || sheet_.quotation(*p.style))) {
    if (!in_quote_) {
      blocks_.emplace_back(text::ev::Open{std::nullopt, text::ev::Blockquote{}});
      in_quote_ = true;
    }
    if (!text.empty()) blocks_.emplace_back(text::ev::Text{std::move(text)});
  } else {
    close_quote();
    if (!text.empty()) blocks_.emplace_back(text::ev::Paragraph{std::move(text)});
  }
  // After the text block, so that the paragraph's notes, links and spans follow it in the event
  // list.
  emit_inline_blocks(p, blocks_);
  recycle(p.text);
}

// Reads nothing until office:text starts, then turns paragraphs, lists and tables into blocks.
// Elements without a branch of their own, such as sections, are simply entered, so the paragraphs
// in them are read as if they stood directly in the body.
OdtResult<std::vector<text::BlockEvent>> BodyReader::run() {
  bool in_body = false;
  bool at_end = false;
  std::size_t skip = 0;
  std::vector<ListLevel> lists;
  for (;;) {
    auto e = events_.next();
    if (!e) return std::unexpected(xml_failure(kContent, e.error()));
    if (e->kind == EventKind::Eof) {
      at_end = true;
      break;
    }
    const std::string_view n = e->name;
    if (!in_body) {
      if (e->kind == EventKind::Start && n == "office:text") in_body = true;
      continue;
    }
    if (skip) {
      if (e->kind == EventKind::Start) ++skip;
      if (e->kind == EventKind::End) --skip;
      continue;
    }
    // Looked at between events, so a batch can be larger than 1024: one paragraph or table may add
    // several blocks at once.
    if (drain_ && blocks_.size() >= 1024) {
      (*drain_)(blocks_);
      blocks_.clear();
    }
    if (e->kind == EventKind::Start) {
      if (is_skipped(n)) {
        skip = 1;
      } else if (n == "text:p" || n == "text:h") {
        auto p = read_paragraph(*e, 0);
        if (!p) return std::unexpected(std::move(p.error()));
        finish_paragraph(std::move(*p), !lists.empty());
      } else if (n == "text:list") {
        close_quote();
        std::optional<std::string> style = attribute(*e, "text:style-name");
        if (!style && !lists.empty()) style = lists.back().style;
        // The level is the number of open lists plus one: 1 for an outer list, 3 for a list inside
        // two others. Levels past 255 stop there, as the cast would otherwise wrap.
        const auto level = static_cast<std::uint8_t>(std::min<std::size_t>(lists.size() + 1, 255));
        // With no style here or on an enclosing list, an empty name is looked up.
        if (sheet_.list_is_ordered(style ? std::string_view(*style) : std::string_view(), level)) {
          blocks_.emplace_back(text::ev::Open{std::nullopt, text::ev::OrderedList{1}});
        } else {
          blocks_.emplace_back(text::ev::Open{std::nullopt, text::ev::UnorderedList{}});
        }
        lists.push_back(ListLevel{std::move(style), false});
      } else if ((n == "text:list-item" || n == "text:list-header") && !lists.empty()) {
        blocks_.emplace_back(text::ev::Open{std::nullopt, text::ev::Item{}});
        lists.back().item_open = true;
      } else if (n == "table:table") {
        close_quote();
        if (auto t = read_table(); !t) return std::unexpected(std::move(t.error()));
      }
    } else if (e->kind == EventKind::End) {
      if ((n == "text:list-item" || n == "text:list-header") && !lists.empty() && lists.back().item_open) {
        blocks_.emplace_back(text::ev::Close{});
        lists.back().item_open = false;
      } else if (n == "text:list" && !lists.empty()) {
        // An item still open is closed before its list, so that each Open keeps its Close in the
        // right order.
        if (lists.back().item_open) blocks_.emplace_back(text::ev::Close{});
        blocks_.emplace_back(text::ev::Close{});
        lists.pop_back();
      } else if (n == "office:text") {
        // Leaves the reading loop with at_end still false, so the rest of the part is read below.
        break;
      }
    }
  }
  // The part is read to its end past the body: a malformed or cut-off tail
  // is refused like a malformed body.
  while (!at_end) {
    auto e = events_.next();
    if (!e) return std::unexpected(xml_failure(kContent, e.error()));
    at_end = e->kind == EventKind::Eof;
  }
  // Must come before the notes, or they would land inside a quote still open at the end of the
  // body.
  close_quote();
  // The notes go out in batches as the body did, each let go once out, so
  // the list of a note-heavy body is never held whole a second time.
  for (PendingNote& note : notes_) {
    if (drain_ && blocks_.size() >= 1024) {
      (*drain_)(blocks_);
      blocks_.clear();
    }
    blocks_.emplace_back(
        text::ev::Open{std::nullopt, text::ev::Note{static_cast<std::uint8_t>(note.endnote ? 1 : 0), 0, note.id}});
    for (auto& b : note.blocks) blocks_.push_back(std::move(b));
    blocks_.emplace_back(text::ev::Close{});
    // Swapping with an empty vector gives the memory back at once, which clear would not do.
    std::vector<text::BlockEvent>().swap(note.blocks);
    std::string().swap(note.id);
  }
  notes_.clear();
  // With a drain this holds just the blocks not yet passed on, so the caller must still take them;
  // without one it is the whole body. The move matters because a member is not moved implicitly on
  // return.
  return std::move(blocks_);
}

// A bounded walk up a style's parents; `test` answers for one style or
// passes (none) to its parent.
template <class T, class Test>
std::optional<T> along_parents(const NameMap<StyleInfo>& table, std::string_view name, Test test) {
  // The step bound also ends the walk when styles name each other as parents in a circle.
  for (std::size_t i = 0; i < kMaxStyleChain; ++i) {
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    if (auto v = test(it->second)) return v;
    if (!it->second.parent) return std::nullopt;
    // The view points into the table's own string, which stays put because the table is not
    // changed during the walk.
    name = *it->second.parent;
  }
  return std::nullopt;
}

bool emphasis_weight(std::string_view w) {
  if (w == "bold") return true;
  // Numeric weights count from 600 up: "700" is emphasis, "500" is not, and a word such as
  // "normal" gives no number and so no emphasis.
  auto v = odt_unsigned(w, ~std::uint64_t{0} / 10);
  return v && *v >= 600;
}

}  // namespace

std::string OdtError::display() const {
  switch (kind) {
    case Kind::Member:
      return "member " + name + ": " + message;
    case Kind::NotZip:
      return "not an OpenDocument (zip) container: " + message;
    case Kind::MissingContent:
      return "content.xml is missing \u2014 not an OpenDocument package";
    case Kind::MimeType:
      return "the package's mimetype is " + debug_quote(name) + ", not an OpenDocument text";
    // Leaves the switch for the return after it, which also serves as the answer if no case
    // matches.
    case Kind::Xml:
      break;
  }
  return "malformed ODF XML in " + name + ": " + message;
}

std::optional<std::uint8_t> StyleSheet::heading_level(std::string_view name) const {
  auto level = along_parents<std::uint8_t>(paragraph, name, [](const StyleInfo& s) -> std::optional<std::uint8_t> {
    // The nearest style that states a level decides. A child stating 0 therefore stops the walk
    // and is no heading, even if its parent says 2.
    if (s.has_outline_level) return s.outline_level;
    return std::nullopt;
  });
  if (level && *level == 0) return std::nullopt;
  return level;
}

bool StyleSheet::quotation(std::string_view name) const {
  // The test answers true or passes, so one marked ancestor is enough and a child style cannot
  // take the mark away.
  return along_parents<bool>(paragraph, name, [](const StyleInfo& s) -> std::optional<bool> {
           return s.quotation ? std::optional<bool>(true) : std::nullopt;
         }).has_value();
}

bool StyleSheet::is_code(std::string_view name) const {
  // Asks the character styles, not the paragraph ones; a fixed pitch on a parent makes the child
  // code as well.
  return along_parents<bool>(text, name, [](const StyleInfo& s) -> std::optional<bool> {
           return s.code ? std::optional<bool>(true) : std::nullopt;
         }).has_value();
}

bool StyleSheet::is_emphasis(std::string_view name) const {
  return along_parents<bool>(text, name, [](const StyleInfo& s) -> std::optional<bool> {
           return s.emphasis ? std::optional<bool>(true) : std::nullopt;
         }).has_value();
}

bool StyleSheet::list_is_ordered(std::string_view name, std::uint8_t level) const {
  auto it = lists.find(name);
  // An unknown style or a level it does not define counts as unordered.
  if (it == lists.end()) return false;
  auto at = it->second.find(level);
  return at != it->second.end() && at->second;
}

// Takes the name as it stands between "&" and ";". Besides XML's five predefined entities it
// resolves numeric references: "#xE9" gives 14 * 16 + 9 = 233, which is U+00E9. Other names give
// none, and the callers then drop the reference.
std::optional<std::string> resolve_entity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "amp") return "&";
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits.starts_with('x')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * base + d;
    // Tested after each digit, so `v` stays within 32 bits before the next multiplication and the
    // 64-bit value cannot overflow, however many digits come.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  // Values past the last code point and the surrogate range are not characters, and encoding them
  // would give invalid UTF-8.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  std::string out;
  utf8::append(out, static_cast<char32_t>(v));
  return out;
}

std::pair<std::string, bool> split_href(std::string_view href) {
  if (href.empty()) return {std::string(), false};
  if (href.starts_with('#')) {
    std::string_view rest = href.substr(1);
    // Cuts the kind suffix after "|": "#Intro|outline" gives "Intro" and internal. Without a "|"
    // the find gives npos and the whole rest is kept.
    return {std::string(rest.substr(0, rest.find('|'))), true};
  }
  return {std::string(href), false};
}

// Stricter than read_package: a missing mimetype member is a no here, while reading goes on
// without it.
bool sniff_archive(const zip::ZipArchive& archive) {
  auto index = archive.find("mimetype");
  if (!index) return false;
  zip::ReadLimits limits;
  limits.max_bytes = kMaxMimetypeBytes;
  auto bytes = archive.read(*index, limits);
  if (!bytes || !utf8::valid(*bytes)) return false;
  return accepted_mimetype(odt_trim(*bytes));
}

bool sniff(std::string_view bytes) {
  auto archive = zip::ZipArchive::lending(bytes);
  return archive && sniff_archive(*archive);
}

OdtResult<OdtPackage> read_package(std::string_view bytes, const std::optional<std::string>& label) {
  OdtPackage package;
  // Whatever does not begin with the zip signature is taken for the flat form, where one XML
  // document holds everything; it is decoded whole and kept as the content.
  if (bytes.size() < 2 || !bytes.starts_with("PK")) {
    auto text = office::decode_member(std::string(bytes), label);
    if (!text) return std::unexpected(OdtError{OdtError::Kind::Member, "(flat document)", std::move(text.error())});
    package.content = std::move(*text);
    package.flat = true;
    return package;
  }
  auto archive = zip::ZipArchive::lending(bytes);
  if (!archive) return std::unexpected(OdtError{OdtError::Kind::NotZip, {}, std::move(archive.error())});
  zip::ReadLimits mimetype_limits;
  mimetype_limits.max_bytes = kMaxMimetypeBytes;
  auto mimetype = odt_member(*archive, "mimetype", label, mimetype_limits);
  if (!mimetype) return std::unexpected(std::move(mimetype.error()));
  // The check applies when the member is there; its absence is no error.
  if (*mimetype) {
    const std::string_view trimmed = odt_trim(**mimetype);
    if (!accepted_mimetype(trimmed)) return std::unexpected(OdtError{OdtError::Kind::MimeType, std::string(trimmed), {}});
  }
  auto content = odt_member(*archive, kContent, label);
  if (!content) return std::unexpected(std::move(content.error()));
  // The one member a package cannot do without. A missing, encrypted or refused one ends here, a
  // damaged one at the check before.
  if (!*content) return std::unexpected(OdtError{OdtError::Kind::MissingContent, {}, {}});
  package.content = std::move(**content);
  auto styles = odt_member(*archive, kStyles, label);
  // An absent styles.xml is fine, but one that is present and cannot be read fails the whole
  // package.
  if (!styles) return std::unexpected(std::move(styles.error()));
  package.styles = std::move(*styles);
  auto meta = odt_member(*archive, "meta.xml", label);
  if (!meta) return std::unexpected(std::move(meta.error()));
  package.meta_member = std::move(*meta);
  return package;
}

namespace {

// The styles read from `events`; `text_first` is set when an `office:text`
// starts before the body (the body reader would start there).
OdtResult<void> styles_from(StyleSheet& sheet, Events& events, std::string_view part, bool until_body,
                            bool* text_first) {
  // The style open by a start tag: its table entry when it is a text style.
  std::size_t style_depth = 0;
  // Names the open style of the text family, so the properties inside a paragraph style, or
  // outside a style, are ignored.
  std::optional<std::string> text_style;
  std::optional<std::string> list_style;
  for (;;) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_failure(part, e.error()));
    if (e->kind == EventKind::Eof) return {};
    const std::string_view n = e->name;
    // An empty element sends no end event, so it must not be remembered as the open style; only a
    // start tag opens one.
    const bool start = e->kind == EventKind::Start;
    if (e->kind == EventKind::End) {
      if (n == "style:style") {
        text_style.reset();
        style_depth = 0;
      } else if (n == "text:list-style") {
        list_style.reset();
      }
      continue;
    }
    if (text_first && start && n == "office:text") *text_first = true;
    if (!start && e->kind != EventKind::Empty) continue;
    // Stops just after the office:body start tag was consumed. The streamed reading relies on
    // this: BodyReader goes on with the same event source from that point.
    if (until_body && n == "office:body") return {};
    if (n == "style:style") {
      const std::string family = attribute(*e, "style:family").value_or("");
      std::string name = attribute(*e, "style:name").value_or("");
      StyleInfo info;
      info.parent = attribute(*e, "style:parent-style-name");
      // Without a readable level the style states none, and heading_level goes on to its parent.
      if (auto level = odt_u8(attribute(*e, "style:default-outline-level"))) {
        info.has_outline_level = true;
        info.outline_level = *level;
      }
      if (start) {
        style_depth = 1;
        text_style.reset();
      }
      if (family == "text") {
        if (start) text_style = name;
        // A later definition replaces an earlier one of the same name. text_style has its own copy
        // of the name, since the move here empties `name`.
        sheet.text.insert_or_assign(std::move(name), std::move(info));
      } else if (family == "paragraph") {
        // The display name is tested as well, so a style with another internal name can still be
        // the quotation style.
        info.quotation = name == "Quotations" || attribute(*e, "style:display-name") == "Quotations";
        sheet.paragraph.insert_or_assign(std::move(name), std::move(info));
      }
    } else if (n == "style:text-properties") {
      if (!style_depth || !text_style) continue;
      // Looked up again by name, because the entry was moved into the table when the style opened.
      auto it = sheet.text.find(*text_style);
      if (it == sheet.text.end()) continue;
      StyleInfo& s = it->second;
      const auto font_style = attribute(*e, "fo:font-style");
      const auto weight = attribute(*e, "fo:font-weight");
      if ((font_style && (*font_style == "italic" || *font_style == "oblique")) ||
          (weight && emphasis_weight(*weight))) {
        s.emphasis = true;
      }
      // The fixed pitch can only set the mark, so a second properties element does not clear it.
      if (!s.code && attribute(*e, "style:font-pitch") == "fixed") s.code = true;
    } else if (n == "text:list-style") {
      std::string name = attribute(*e, "style:name").value_or("");
      // Keeps the levels already stored if the name was seen before; those that follow then
      // overwrite or add to them one by one.
      sheet.lists.try_emplace(name);
      if (start) list_style = std::move(name);
    } else if (n == "text:list-level-style-bullet" || n == "text:list-level-style-number") {
      if (!list_style) continue;
      if (auto level = odt_u8(attribute(*e, "text:level"))) {
        // True for a numbered level, false for a bullet; list_is_ordered hands this value back.
        sheet.lists[*list_style][*level] = n == "text:list-level-style-number";
      }
    }
  }
}

}  // namespace

OdtResult<void> read_styles(StyleSheet& sheet, std::string_view text, std::string_view part, bool until_body) {
  // Starts a fresh reader at the beginning of the text. text_first is not asked for, because the
  // body is later read by another reader that starts from the top as well.
  Events events(text, true);
  return styles_from(sheet, events, part, until_body, nullptr);
}

namespace {

OdtResult<std::vector<text::BlockEvent>> body_events(const OdtPackage& package, const Drain* drain) {
  StyleSheet sheet;
  // styles.xml goes first, so that a style of the same name in content.xml replaces it in the
  // sheet.
  if (package.styles) {
    if (auto r = read_styles(sheet, *package.styles, kStyles); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = read_styles(sheet, package.content, kContent, true); !r) return std::unexpected(std::move(r.error()));
  // A second pass over the same content, from its start: the first one stopped at the body after
  // collecting the styles.
  Events events(package.content, true);
  return BodyReader(events, sheet, drain).run();
}

}  // namespace

OdtResult<std::vector<text::BlockEvent>> read_body(const OdtPackage& package) { return body_events(package, nullptr); }

// Cannot fail: at malformed XML the loop ends and the fields found so far are kept.
text::TextMeta read_meta(const OdtPackage& package) {
  text::TextMeta meta;
  const auto part = package.meta();
  if (!part) return meta;
  static constexpr std::array<std::string_view, 9> kFields = {
      "dc:title",  "dc:description", "dc:subject",         "meta:initial-creator", "dc:creator",
      "dc:language", "meta:keyword", "meta:creation-date", "dc:date",
  };
  Events events(*part, false);
  std::optional<std::string_view> current;
  std::string buffer;
  for (;;) {
    auto e = events.next();
    if (!e || e->kind == EventKind::Eof) break;
    switch (e->kind) {
      case EventKind::Start:
        for (std::string_view f : kFields) {
          if (e->name == f) {
            // Points at the static name and not into the event, so it stays valid while later
            // events are read.
            current = f;
            buffer.clear();
          }
        }
        break;
      case EventKind::Text:
        // A value may arrive in several events, split by references, so it is gathered until the
        // end tag.
        if (current) buffer += e->content;
        break;
      case EventKind::Reference:
        if (current) {
          if (auto r = resolve_entity(e->name)) buffer += *r;
        }
        break;
      case EventKind::End: {
        if (!current) break;
        const std::string_view f = *current;
        current.reset();
        std::string value = text::collapse_whitespace(buffer);
        // A field holding nothing but white space counts as absent.
        if (value.empty()) break;
        if (f == "dc:title") {
          meta.add("title", value);
          // A later title or description replaces an earlier one, whereas for the category and the
          // author the first value stays.
          meta.title = value;
        } else if (f == "dc:description") {
          meta.add("description", value);
          meta.description = value;
        } else if (f == "dc:subject") {
          meta.add("subject", value);
          if (!meta.category) meta.category = value;
        } else if (f == "meta:initial-creator" || f == "dc:creator") {
          meta.add("author", value);
          // Whichever of the two creator fields comes first in the part becomes the author; both
          // are added to the field list.
          if (!meta.author) meta.author = value;
        } else if (f == "dc:language") {
          meta.add("lang", value);
        } else if (f == "meta:keyword") {
          meta.add("keywords", value);
          meta.add_distinct(value);
        } else if (f == "meta:creation-date") {
          meta.add("created", value);
        } else {
          // dc:date is the only name of kFields left at this point; a new entry there needs a
          // branch above this one.
          meta.add("modified", value);
        }
        break;
      }
      default:
        break;
    }
  }
  return meta;
}

namespace {

// The length a UTF-8 sequence led by `b` has, 1 for a byte that leads none
// (the check of the whole piece refuses it).
std::size_t sequence_size(unsigned char b) {
  // C0 and C1 are left out because they could only begin overlong forms; likewise F4 is the last
  // lead byte below, as higher ones would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

// content.xml inflated a piece at a time into the pull reader, checked as
// UTF-8 as it comes. It serves only a member the whole road would decode to
// its own bytes (no byte order mark, no declared encoding but UTF-8); at
// anything else, and at any failure, its input ends and it is no longer
// sound, so that the caller leaves the verdict to the whole road.
class MemberFeed final : public xml::Feed {
 public:
  explicit MemberFeed(zip::MemberStream& stream) : stream_(stream) {}

  // Appends at least `want` bytes unless the member ends first, and returns how many were added; 0
  // means the end or a failure. Bytes are handed on before a character cut at the end of the piece
  // has been checked, so the caller must ask whole or sound before trusting the result.
  std::size_t more(std::string& buffer, std::size_t want) override {
    if (ended_) return 0;
    // Marks where this piece starts. Earlier bytes are already checked or carried, and fail cuts
    // back to here.
    const std::size_t at = buffer.size();
    bool at_end = false;
    // The first piece reaches past a leading declaration, whose label decides.
    bool decided = started_;
    while (!at_end && (buffer.size() - at < want || !decided)) {
      const std::size_t have = buffer.size() - at;
      // Asks for the rest of `want`, or for 64 bytes more once that is met and the declaration's
      // end has not turned up yet.
      auto got = stream_.read(buffer, want > have ? want - have : 64);
      if (!got) return fail(buffer, at);
      at_end = *got == 0;
      if (!decided) decided = head_decided(buffer, at_end);
    }
    // Settled once, on the first piece; later pieces go straight to the UTF-8 check.
    if (!started_) {
      if (!head_decided(buffer, true) || !head_served(buffer)) return fail(buffer, at);
      started_ = true;
    }
    std::string_view fresh(buffer.data() + at, buffer.size() - at);
    if (!carry_.empty()) {
      // How many bytes the cut character still lacks. With E2 82 carried, the lead asks for 3, so
      // one is needed; if the piece begins with AC, the three are checked together and the carry
      // is emptied.
      const std::size_t need = sequence_size(static_cast<unsigned char>(carry_[0])) - carry_.size();
      const std::size_t take = std::min(need, fresh.size());
      carry_.append(fresh.substr(0, take));
      fresh.remove_prefix(take);
      if (take == need) {
        if (office::utf8_valid_prefix(carry_) != carry_.size()) return fail(buffer, at);
        carry_.clear();
      }
    }
    if (!at_end && !fresh.empty()) {
      // A sequence cut at the piece's end is checked once it is whole.
      std::size_t lead = fresh.size() - 1;
      // Steps back over at most three continuation bytes to the lead of the last character. A
      // piece ending in E2 82 goes back one step; the lead asks for three bytes and two are there,
      // so both are carried.
      for (std::size_t k = 0; k < 3 && lead > 0 && (static_cast<unsigned char>(fresh[lead]) & 0xC0) == 0x80; ++k) --lead;
      if (sequence_size(static_cast<unsigned char>(fresh[lead])) > fresh.size() - lead) {
        // The carried bytes are already in `buffer`; this copy just puts off their check until the
        // next piece.
        carry_.assign(fresh.substr(lead));
        fresh = fresh.substr(0, lead);
      }
    }
    // At the member's end nothing was held back, so a character cut off there fails here.
    if (office::utf8_valid_prefix(fresh) != fresh.size()) return fail(buffer, at);
    if (at_end) {
      ended_ = true;
      // A carry left at the end is a character whose missing bytes never came.
      if (!carry_.empty()) return fail(buffer, at);
    }
    return buffer.size() - at;
  }

  // The whole member came out, and as it is.
  bool whole() const { return ended_ && sound_; }
  // For asking while the member is still being read, as after the styles; whole also demands that
  // the end was reached.
  bool sound() const { return sound_; }

 private:
  std::size_t fail(std::string& buffer, std::size_t at) {
    // The reader sees nothing of the failed piece, just an early end of input. That looks like an
    // ordinary end to it, which is why sound_ has to be asked.
    buffer.resize(at);
    sound_ = false;
    ended_ = true;
    return 0;
  }
  // Whether the member's head (from the buffer's start) is long enough to
  // say how the whole road decodes it: six bytes, and a declaration's end.
  static bool head_decided(std::string_view head, bool at_end) {
    if (at_end) return true;
    // "<?xml" is five bytes long, so six are enough to tell whether a declaration begins here.
    if (head.size() < 6) return false;
    if (!head.starts_with("<?xml")) return true;
    return head.find("?>", 5) != std::string_view::npos;
  }
  // Whether the whole road's decoding keeps the member's bytes as they are
  // when they are valid UTF-8.
  static bool head_served(std::string_view head) {
    if (!head.empty()) {
      // EF, FE and FF are the first bytes of the UTF-8 and UTF-16 byte order marks.
      const unsigned char b = static_cast<unsigned char>(head[0]);
      if (b == 0xEF || b == 0xFE || b == 0xFF) return false;
    }
    if (auto label = source::xml_declared_encoding(head)) {
      const auto encoding = source::encoding_for_label(*label);
      return encoding && *encoding == encoding::Encoding::Utf8;
    }
    return true;
  }

  zip::MemberStream& stream_;
  bool started_ = false;
  bool ended_ = false;
  bool sound_ = true;
  // At most three bytes: the start of a character cut at the end of the last piece, waiting for
  // the rest.
  std::string carry_;
};

// The package with content.xml read as it inflates, its styles and body in
// one pass, so the inflated text is never held whole. None whenever the
// whole road could answer otherwise: a label, a byte order mark, another
// encoding, invalid UTF-8, any failure of a member, any malformed part, an
// `office:text` before the body; the whole road then reads the package
// again and gives its verdict.
std::optional<text::TextModel> read_streamed(std::expected<zip::ZipArchive, std::string> archive) {
  // Takes the archive by value so that it can be let go before the model is finished.
  if (!archive) return std::nullopt;
  zip::ReadLimits mimetype_limits;
  mimetype_limits.max_bytes = kMaxMimetypeBytes;
  auto mimetype = odt_member(*archive, "mimetype", std::nullopt, mimetype_limits);
  if (!mimetype || (*mimetype && !accepted_mimetype(odt_trim(**mimetype)))) return std::nullopt;
  const auto index = archive->find(kContent);
  if (!index || archive->entry(*index).encrypted()) return std::nullopt;
  auto meta = odt_member(*archive, "meta.xml", std::nullopt);
  if (!meta) return std::nullopt;
  StyleSheet sheet;
  {
    // In a block of its own, so the inflated styles are freed before the content is read.
    auto styles = odt_member(*archive, kStyles, std::nullopt);
    if (!styles || (*styles && !read_styles(sheet, **styles, kStyles))) return std::nullopt;
  }
  // Room for as many blocks as the whole road reserves: the size the
  // directory gives, within what the bounds let the member grow to.
  const zip::ZipEntryView entry = archive->entry(*index);
  // The size in the directory is only a claim, so it is capped by the member bound and by what the
  // ratio bound allows. The division test keeps the product from wrapping round for a huge
  // compressed size.
  const std::uint64_t size =
      std::min({entry.size, zip::kMaxMemberBytes,
                std::max(zip::kRatioFloor, entry.compressed > UINT64_MAX / zip::kMaxRatio
                                               ? UINT64_MAX
                                               : zip::kMaxRatio * entry.compressed)});
  text::Assembler assembler(static_cast<std::size_t>(size / 64));
  {
    auto stream = archive->stream(*index);
    if (!stream) return std::nullopt;
    MemberFeed feed(*stream);
    // One event source serves both the styles and the body, so the two calls must stay in this
    // order with nothing read in between.
    Events events(feed, true);
    bool text_first = false;
    // The feed is asked even when the styles came out well, since its failure shows up as a plain
    // end of input.
    if (!styles_from(sheet, events, kContent, true, &text_first) || text_first || !feed.sound()) return std::nullopt;
    const Drain drain = [&](std::vector<text::BlockEvent>& batch) {
      for (auto& e : batch) assembler.add(std::move(e));
    };
    auto blocks = BodyReader(events, sheet, &drain).run();
    // Blocks already given to the assembler are dropped with it here, so a partial body is never
    // returned.
    if (!blocks || !feed.whole()) return std::nullopt;
    for (auto& e : *blocks) assembler.add(std::move(e));
  }
  text::TextMeta meta_fields;
  {
    // A package with just this member set, so that read_meta serves both ways of reading.
    OdtPackage part;
    part.meta_member = std::move(*meta);
    meta_fields = read_meta(part);
  }
  // Replacing the archive with an error value destroys it, so what it holds is released before
  // finish runs. The stream taken from it is gone by now, its block having ended.
  archive = std::unexpected(std::string());
  text::TextModel model = std::move(assembler).finish();
  model.set_meta(std::move(meta_fields));
  return model;
}

}  // namespace

OdtResult<text::TextModel> read(std::string_view bytes, const std::optional<std::string>& label) {
  // A label can change how the bytes are decoded, so the streamed way is tried only without one.
  // If it gives none, its work is thrown away and the package is read again from the start.
  if (!label && bytes.size() >= 2 && bytes.starts_with("PK")) {
    if (auto model = read_streamed(zip::ZipArchive::lending(bytes))) return std::move(*model);
  }
  auto package = read_package(bytes, label);
  if (!package) return std::unexpected(std::move(package.error()));
  // Up to one block for every 64 bytes of content (prose runs near 90); a
  // reserve touches no page, while growth holds the old and new lists both.
  text::Assembler assembler(package->content.size() / 64);
  const Drain drain = [&](std::vector<text::BlockEvent>& batch) {
    for (auto& e : batch) assembler.add(std::move(e));
  };
  auto blocks = body_events(*package, &drain);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  // The drain took the full batches while reading; this takes what was left in the reader.
  for (auto& e : *blocks) assembler.add(std::move(e));
  blocks->clear();
  // The inflated members go before the finishing passes lay out the texts.
  text::TextMeta meta = read_meta(*package);
  { const OdtPackage gone = std::move(*package); }  // a move assignment would keep the buffers
  text::TextModel model = std::move(assembler).finish();
  model.set_meta(std::move(meta));
  return model;
}

// None gives no reason and is not a verdict on the file: a caller who needs the error has to use
// read on the bytes.
std::optional<text::TextModel> read_streamed_file(const std::string& path) {
  return read_streamed(zip::ZipArchive::open(path));
}

}  // namespace vesko::text_odt
