/*
 * Turns the bytes of a Word package into a stream of block events, and into a finished text model
 * with its metadata. The archive is opened once, its styles, numbering and relationships are
 * parsed into lookup tables, and the document part is then walked paragraph by paragraph and table
 * by table against them. Bibliography sources follow the body, then footnotes and endnotes, all
 * appended to one event vector in that order. An optional drain takes the events away in batches;
 * whatever remains in the returned vector still has to be consumed after it. Paragraph and table
 * readers share the caller's event reader and leave it just past the element they were asked to
 * read.
 */
#include "vesko-text-docx/src/docx.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include "vesko-text-docx/src/package.hpp"
#include "vesko-text/src/field_instruction.hpp"
#include "vesko-xml/src/pull_reader.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::text_docx {

namespace {

using xml::Event;
using xml::EventKind;
using xml::ReadError;
using xml::ReadResult;
using Events = office::PartReader;
using office::attribute;
using office::resolve_entity;

constexpr std::string_view kDocument = "word/document.xml";
constexpr std::string_view kFootnotes = "word/footnotes.xml";
constexpr std::string_view kEndnotes = "word/endnotes.xml";
constexpr std::string_view kBibliographyNs = "http://schemas.openxmlformats.org/officeDocument/2006/bibliography";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the caller's characters, so the result lives no longer than the string
// behind `s`.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Because `s` is a copy of the view, callers may pass the same variable as input and as `rest`, as
// in `first_word(words, &words)`; a loop then eats one word per turn until `rest` is empty.
std::string_view first_word(std::string_view s, std::string_view* rest = nullptr) {
  s = trim(s);
  std::size_t end = 0;
  while (end < s.size() && !is_space(s[end])) ++end;
  if (rest) *rest = trim(s.substr(end));
  return s.substr(0, end);
}

// Strips every quote at both ends, not one pair, and also accepts a lone one: `"12,` becomes
// `12,`.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// An unsigned 8-bit decimal: an optional "+", digits only, at most 255.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // The length is tested after the plus sign, so "+255" passes and "0007" is refused. Three digits
  // also keep `v` at 999 or less, which rules out overflow in the loop.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// Cuts at the last colon, so "b:Title" and "Title" compare alike whichever prefix a producer
// chose.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data of a text, CDATA or reference event, or none.
std::optional<std::string_view> char_data(const Event& e, std::string& scratch) {
  if (e.kind == EventKind::Text || e.kind == EventKind::CData) return e.content;
  if (e.kind == EventKind::Reference) {
    auto r = resolve_entity(e.name);
    // An entity that can't be resolved counts as empty text rather than as no text, so reading
    // goes on without it.
    if (!r) return std::string_view();
    // The returned view points into `scratch` in this case and is valid until the next call with
    // the same buffer; callers append it to their own string at once.
    scratch = std::move(*r);
    return std::string_view(scratch);
  }
  return std::nullopt;
}

DocxError xml_error(std::string_view part, const ReadError& e) {
  return DocxError{DocxError::Kind::Xml, std::string(part), e.message + " at byte " + std::to_string(e.offset)};
}

// ---------------------------------------------------------------------------
// One paragraph

struct Paragraph {
  // Raw text as gathered, with its original spacing. Callers collapse the whitespace themselves.
  std::string text;
  // Links, index marks, citations, note calls and later bookmarks in the order met. They carry no
  // position in the text and are emitted after it.
  std::vector<text::BlockEvent> items;
  std::optional<std::string> style;
  std::optional<std::string> num_id;  // the paragraph's own, as written
  std::optional<std::uint8_t> ilvl;
  // The first bookmark met before any visible text; it names the paragraph itself instead of a
  // spot inside it.
  std::optional<std::string> anchor;
  // The paragraph's own outline level counted from 0. Unset means that the style chain decides.
  std::optional<std::uint8_t> outline;
};

std::string_view field_keyword(std::string_view instruction) { return first_word(instruction); }

// A non-empty anchor wins over a relationship id and marks the link as internal. An id that `rels`
// doesn't hold yields no link, and the text of the hyperlink then stays plain.
std::optional<LinkTarget> hyperlink_target(const Event& tag, const Relationships& rels) {
  if (auto anchor = attribute(tag, "w:anchor"); anchor && !anchor->empty()) return LinkTarget{std::move(*anchor), true};
  if (auto id = attribute(tag, "r:id")) {
    if (auto it = rels.find(*id); it != rels.end()) return LinkTarget{it->second, false};
  }
  return std::nullopt;
}

// "_GoBack" is the bookmark Word itself keeps for the last editing position, so it is no anchor of
// the document.
std::optional<std::string> bookmark_name(std::optional<std::string> name) {
  if (!name || *name == "_GoBack") return std::nullopt;
  return name;
}

// Gathers one paragraph from the shared event stream. Fields make this stateful: their
// instruction, result and end arrive as separate runs, and a link can be recorded only once its
// text is complete, so open links wait as offsets into the text.
class ParagraphReader {
 public:
  // `in_bibliography` belongs to the caller because a BIBLIOGRAPHY field may begin in one
  // paragraph and end several later; each paragraph gets a new reader but must see the same flag.
  ParagraphReader(Events& events, const Relationships& rels, bool& in_bibliography)
      : events_(events), rels_(rels), in_bib_(in_bibliography) {}

  ReadResult<Paragraph> read() {
    // The paragraph's start tag has already been consumed, so one element is open on entry. The
    // count returning to 0 marks the matching end tag, even if other paragraphs are nested inside;
    // their text joins this one.
    std::size_t depth = 1;
    std::size_t skip = 0;
    std::string scratch;
    for (;;) {
      auto e = events_.next();
      if (!e) return std::unexpected(std::move(e.error()));
      switch (e->kind) {
        case EventKind::Eof:
          return finish();
        case EventKind::Start:
          ++depth;
          if (skip) {
            ++skip;
          } else if (e->name == "w:del" || e->name == "w:moveFrom") {
            // `skip` counts open elements from the deleted or moved-away one inwards. For a w:del
            // holding one w:r it goes 1, 2, 1, 0, and reading resumes after the end tag of w:del.
            skip = 1;
          } else {
            on_start(*e);
          }
          break;
        case EventKind::End:
          // `depth` is lowered even while skipping, otherwise the end of the paragraph would be
          // missed after a deletion. Empty elements change neither counter, since they have no end
          // event.
          if (--depth == 0) return finish();
          if (skip) {
            --skip;
          } else {
            on_end(*e);
          }
          break;
        case EventKind::Empty:
          if (!skip) on_empty(*e);
          break;
        default:
          if (skip) break;
          if (auto data = char_data(*e, scratch)) on_text(*data);
          break;
      }
    }
  }

 private:
  struct Pending {
    LinkTarget link;
    // An offset and not a view, because `text` may reallocate while the link is open.
    std::size_t start = 0;
  };

  Paragraph finish() { return std::move(p_); }

  // Instruction text is collected even inside a bibliography, while visible text counts just
  // within w:t and outside a bibliography field. Whitespace between tags is thereby dropped.
  void on_text(std::string_view data) {
    if (instruction_mode_) {
      instruction_ += data;
    } else if (text_on_ && !in_bib_) {
      p_.text += data;
    }
  }

  void add_link(const LinkTarget& link, std::size_t start) {
    // A BIBLIOGRAPHY field's end may have emptied the text since the start.
    start = std::min(start, p_.text.size());
    std::string_view t = trim(std::string_view(p_.text).substr(start));
    // A link with no visible text is kept with an empty label, so its target isn't lost. The
    // leading number is 1 for a target inside the document and 0 for one outside.
    p_.items.emplace_back(text::ev::Ref{static_cast<std::uint8_t>(link.internal ? 1 : 0),
                                        t.empty() ? std::nullopt : std::optional<std::string>(t), link.target});
  }

  // Index entries and citations become items at once, as they need no result text. A link is
  // handed back instead, because the caller knows whether text is still to come.
  std::optional<LinkTarget> process_instruction(std::string_view instruction) {
    if (auto term = parse_index_entry(instruction)) p_.items.emplace_back(text::ev::IndexMark{std::move(*term)});
    if (auto cit = parse_citation(instruction)) {
      p_.items.emplace_back(text::ev::Cit{std::move(cit->locator), std::move(cit->key)});
    }
    return parse_link_field(instruction);
  }

  void bookmark(const Event& e) {
    auto name = bookmark_name(attribute(e, "w:name"));
    if (!name) return;
    // Blank text doesn't count, so a bookmark after a mere tab still names the paragraph. A second
    // leading bookmark finds the anchor taken and becomes an item.
    if (trim(p_.text).empty() && !p_.anchor) {
      p_.anchor = std::move(name);
    } else {
      p_.items.emplace_back(text::ev::Anchor{std::move(*name)});
    }
  }

  // A complex field runs begin, instruction, optional separate, result, end. The instruction is
  // evaluated at the first of separate and end, then cleared, so that a field having both isn't
  // evaluated twice. For `REF a`, separate stores the link at the current text length, the result
  // text is appended, and end turns that stretch into the label.
  void field_char(const Event& e) {
    const std::optional<std::string> type = attribute(e, "w:fldCharType");
    const bool separate = type && *type == "separate";
    const bool end = type && *type == "end";
    if (!separate && !end) return;
    auto link = process_instruction(instruction_);
    // Set at separate, where the generated list begins. At the matching end the instruction is
    // already empty, so the flag is still true below and triggers the clean-up. A field without a
    // separate part never sets it.
    if (field_keyword(instruction_) == "BIBLIOGRAPHY") in_bib_ = separate;
    if (link) {
      if (separate) {
        complex_ = Pending{std::move(*link), p_.text.size()};
      } else {
        // No separate part means no result text, so the link starts at the very end of the text
        // and gets no label.
        add_link(*link, p_.text.size());
      }
    }
    instruction_.clear();
    if (!end) return;
    // The field's result is a rendering of the sources, which reach the output from the
    // bibliography parts instead.
    if (in_bib_) {
      in_bib_ = false;
      p_.text.clear();
      // Links begun before the text was emptied start at its new end.
      for (auto* pending : {&hyperlink_, &simple_, &complex_}) {
        if (*pending) (*pending)->start = 0;
      }
    }
    if (complex_) {
      add_link(complex_->link, complex_->start);
      complex_.reset();
    }
  }

  void on_start(const Event& e) {
    const std::string_view n = e.name;
    if (n == "w:t") {
      text_on_ = true;
    } else if (n == "w:pStyle") {
      p_.style = attribute(e, "w:val");
    } else if (n == "w:outlineLvl") {
      outline(e);
    } else if (n == "w:instrText") {
      instruction_mode_ = true;
    } else if (n == "w:hyperlink") {
      if (auto link = hyperlink_target(e, rels_)) {
        hyperlink_ = Pending{std::move(*link), p_.text.size()};
      } else {
        // Drops any earlier target, so the end tag of an unresolved hyperlink adds nothing.
        hyperlink_.reset();
      }
    } else if (n == "w:fldSimple") {
      if (auto instr = attribute(e, "w:instr")) {
        if (auto link = process_instruction(*instr)) simple_ = Pending{std::move(*link), p_.text.size()};
      }
    } else if (n == "w:bookmarkStart") {
      bookmark(e);
    } else if (n == "w:fldChar") {
      // Word normally writes this tag as an empty element, but the long form with a start and an
      // end tag means the same; `on_empty` has a twin branch. The same holds for the style,
      // outline and bookmark tags.
      field_char(e);
    }
  }

  void on_end(const Event& e) {
    const std::string_view n = e.name;
    if (n == "w:t") {
      text_on_ = false;
    } else if (n == "w:instrText") {
      instruction_mode_ = false;
    } else if (n == "w:hyperlink") {
      if (hyperlink_) add_link(hyperlink_->link, hyperlink_->start);
      hyperlink_.reset();
    } else if (n == "w:fldSimple") {
      if (simple_) add_link(simple_->link, simple_->start);
      simple_.reset();
    }
  }

  void outline(const Event& e) {
    auto v = attribute(e, "w:val");
    // An unreadable level is treated as absent, which lets the style's outline level apply.
    p_.outline = v ? parse_u8(*v) : std::nullopt;
  }

  void on_empty(const Event& e) {
    const std::string_view n = e.name;
    if (n == "w:br" || n == "w:cr" || n == "w:tab") {
      // A space keeps the words on both sides apart; runs of them are collapsed later.
      p_.text += ' ';
    } else if (n == "w:noBreakHyphen") {
      // Part of the word ("non-stop"), as the .doc reader keeps it.
      p_.text += '-';
    } else if (n == "w:ilvl") {
      auto v = attribute(e, "w:val");
      // A missing or unreadable level becomes an explicit 0, which still overrides the level of
      // the style in `numbering_of`.
      p_.ilvl = v ? parse_u8(*v).value_or(0) : 0;
    } else if (n == "w:numId") {
      if (auto v = attribute(e, "w:val")) p_.num_id = std::move(*v);
    } else if (n == "w:pStyle") {
      p_.style = attribute(e, "w:val");
    } else if (n == "w:outlineLvl") {
      outline(e);
    } else if (n == "w:bookmarkStart") {
      bookmark(e);
    } else if (n == "w:fldSimple") {
      if (auto instr = attribute(e, "w:instr")) {
        // A self-closed field has no content, hence a link of zero length without a label.
        if (auto link = process_instruction(*instr)) add_link(*link, p_.text.size());
      }
    } else if (n == "w:fldChar") {
      field_char(e);
    } else if (n == "w:footnoteReference" || n == "w:endnoteReference") {
      if (auto id = attribute(e, "w:id")) {
        p_.items.emplace_back(
            text::ev::NoteCall{static_cast<std::uint8_t>(n == "w:footnoteReference" ? 0 : 1), 0, std::nullopt,
                               std::move(*id)});
      }
    }
  }

  Events& events_;
  const Relationships& rels_;
  bool& in_bib_;
  Paragraph p_;
  bool text_on_ = false;
  bool instruction_mode_ = false;
  // Word may split one instruction over several w:instrText elements, so the pieces are joined
  // here until a field character asks for the whole.
  std::string instruction_;
  // One slot for each form of link, since a field may sit inside a hyperlink. A second link of the
  // same form takes the place of the first.
  std::optional<Pending> hyperlink_, simple_, complex_;
};

// Moves the anchor and the items out of `p`, so it can be called once per paragraph, after the
// block holding its text has been emitted.
void emit_inline_blocks(Paragraph& p, std::vector<text::BlockEvent>& out) {
  if (p.anchor) out.emplace_back(text::ev::Id{std::move(*p.anchor)});
  for (auto& item : p.items) out.push_back(std::move(item));
}

// ---------------------------------------------------------------------------
// Tables

using office::TableFrame;
using office::TableRow;

// The grid columns a table row fills at most (a spreadsheet's width).
constexpr std::size_t kMaxGridColumns = 16384;

// A cell's grid span ("w:gridSpan") and whether it continues a vertical
// merge ("w:vMerge" without "restart").
template <class Event>
void table_cell_property(const Event& e, std::size_t& span, bool& continues) {
  if (e.name == "w:gridSpan") {
    std::size_t n = 0;
    const std::optional<std::string> v = attribute(e, "w:val");
    if (v) {
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      // The whole value must be a number from 1 to 1000. "0", "3x" or "5000" leave `span` as it
      // was, which is 1 for a newly opened cell.
      if (ec == std::errc() && end == v->data() + v->size() && n >= 1 && n <= 1000) span = n;
    }
  } else if (e.name == "w:vMerge") {
    // The attribute may be left out, and then means continuation; hence the default.
    continues = attribute(e, "w:val").value_or("continue") != "restart";
  }
}

// One "w:tbl", entered after its start tag. Tables nested in cells are kept
// on a stack (their text joins the enclosing cell); past the bound their
// structure is ignored and their text joins the deepest cell.
ReadResult<void> read_table(Events& events, std::vector<text::BlockEvent>& out) {
  // `frames` always holds at least the outer table; its back is the innermost table being read.
  std::vector<TableFrame> frames(1);
  // Per frame: the grid column each cell of the open row begins at, its span,
  // whether it continues a vertical merge, and the last row's texts by grid
  // column, so that a merged cell's continuation reads the text it continues.
  struct Grid {
    std::size_t column = 0, span = 1;
    bool continues = false;
    std::vector<std::string> above, row;
  };
  // Runs parallel to `frames`: both grow when a nested table opens and shrink when it closes, so
  // the two backs describe the same table.
  std::vector<Grid> grids(1);
  // `depth` finds the end of the outer table, `skip` counts open elements in ignored content, and
  // `beyond` counts open tables past the nesting bound. While `beyond` is above 0, row and cell
  // tags are ignored, or they would disturb the deepest tracked table.
  std::size_t depth = 1, skip = 0, beyond = 0;
  bool text_on = false;
  std::string scratch;
  auto space = [&] {
    if (frames.back().cell) *frames.back().cell += ' ';
  };
  for (;;) {
    auto e = events.next();
    if (!e) return std::unexpected(std::move(e.error()));
    const std::string_view n = e->name;
    switch (e->kind) {
      case EventKind::Eof:
        return {};
      case EventKind::Start:
        ++depth;
        if (skip) {
          ++skip;
        } else if (n == "w:del" || n == "w:moveFrom" || n == "w:instrText") {
          // Field instructions are skipped outright here, since fields inside cells aren't
          // evaluated; their visible results are still read as text.
          skip = 1;
        } else if (n == "w:t") {
          text_on = true;
        } else if (n == "w:tbl") {
          if (frames.size() < kMaxTableDepth && beyond == 0) {
            frames.emplace_back();
            grids.emplace_back();
          } else {
            ++beyond;
          }
        } else if (beyond == 0 && n == "w:tr") {
          frames.back().row = TableRow{};
          // Grid columns are counted anew for each row, while `above` keeps the previous row's
          // texts.
          grids.back().column = 0;
          grids.back().row.clear();
        } else if (beyond == 0 && n == "w:tc") {
          frames.back().cell.emplace();
          // Both properties are reset per cell, because a cell without them stands for one column
          // and continues nothing.
          grids.back().span = 1;
          grids.back().continues = false;
        } else if (beyond == 0) {
          table_cell_property(*e, grids.back().span, grids.back().continues);
        }
        break;
      case EventKind::End: {
        if (--depth == 0) {
          // The end tag of the outer table. It is turned into an event unless `table_event`
          // returns none.
          if (auto table = office::table_event(frames.front())) out.emplace_back(std::move(*table));
          return {};
        }
        if (skip) {
          --skip;
          break;
        }
        TableFrame& f = frames.back();
        if (n == "w:t") {
          text_on = false;
        } else if (n == "w:p") {
          // Separates the paragraphs of a cell: "one" and "two" read as "one two", not "onetwo". A
          // trailing space disappears when the cell's text is collapsed.
          space();
        } else if (n == "w:tbl") {
          // Tables past the bound have to be counted off first; otherwise their end tags would
          // close a tracked table too early.
          if (beyond) {
            --beyond;
          } else if (frames.size() > 1) {
            office::close_nested_table(frames);
            grids.pop_back();
          }
        } else if (beyond == 0 && n == "w:tc") {
          Grid& g = grids.back();
          if (f.row && f.cell) {
            std::string text = text::collapse_whitespace(*f.cell);
            // A vertical merge's continuation is a cell of its own place
            // holding the merged cell's text, as the grid shows it.
            if (g.continues && text.empty() && g.column < g.above.size()) text = g.above[g.column];
            // A cell spanning grid columns stands in each of them, as the
            // grid shows it, so the cells after it keep their columns; a
            // row's columns are bounded, whatever spans it claims.
            const std::size_t span = std::min(g.span, kMaxGridColumns - std::min(g.column, kMaxGridColumns));
            // The inner minimum above keeps the subtraction from wrapping below zero. At column
            // 16380 a span of 10 is cut to 4; from column 16384 on the span is 0 and the cell adds
            // nothing to the row.
            if (g.row.size() < g.column + span) g.row.resize(g.column + span);
            // A cell "A" spanning two columns followed by "B" gives the row A, A, B. Storing the
            // text in `g.row` as well lets a merge run over many rows, since each continuation
            // passes the text on to the next.
            for (std::size_t k = 0; k < span; ++k) {
              g.row[g.column + k] = text;
              f.row->cells.push_back(text::Cell{text, std::nullopt});
            }
          }
          // Advances by the claimed span, not the bounded one, so columns past the limit stay past
          // it.
          g.column += g.span;
          f.cell.reset();
        } else if (beyond == 0 && n == "w:tr") {
          if (f.row) f.rows.push_back(std::move(*f.row));
          f.row.reset();
          // The finished row becomes the one that continuations in the next row look up by column.
          // The clear afterwards puts the moved-from vector into a known state.
          grids.back().above = std::move(grids.back().row);
          grids.back().row.clear();
        }
        break;
      }
      case EventKind::Empty:
        if (skip) break;
        if (n == "w:tab" || n == "w:br" || n == "w:cr") {
          space();
        } else if (n == "w:noBreakHyphen") {
          if (frames.back().cell) *frames.back().cell += '-';
        } else if (n == "w:tblHeader" && beyond == 0) {
          if (frames.back().row) frames.back().row->header = true;
        } else if (beyond == 0 && frames.back().cell) {
          table_cell_property(*e, grids.back().span, grids.back().continues);
        }
        break;
      default:
        // Characters outside w:t are mostly the whitespace between tags and aren't content.
        if (skip || !text_on) break;
        if (auto data = char_data(*e, scratch); data && frames.back().cell) *frames.back().cell += *data;
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Styles and numbering

// Up to 16 lookups along the chain of based-on styles.
template <class Test>
std::optional<std::uint8_t> along_chain(const Styles& styles, const std::string& id, Test test) {
  // Points at `id` first and then at strings inside `styles`, so no copies are made; the map must
  // not change during the walk.
  const std::string* current = &id;
  // The bound also ends a cycle, such as a style based on itself, which would otherwise never
  // finish.
  for (int i = 0; i < 16; ++i) {
    auto it = styles.find(*current);
    if (it == styles.end()) return std::nullopt;
    if (auto v = test(it->second)) return v;
    if (!it->second.based_on) return std::nullopt;
    current = &*it->second.based_on;
  }
  return std::nullopt;
}

// The first style along the chain that passes `test`.
template <class Test>
const Style* find_along_chain(const Styles& styles, const std::string& id, Test test) {
  // Wraps `along_chain` and captures the style on the way, as that function can return just a
  // small number. The pointer refers into `styles` and lives as long as it does.
  const Style* found = nullptr;
  along_chain(styles, id, [&](const Style& s) -> std::optional<std::uint8_t> {
    if (!test(s)) return std::nullopt;
    found = &s;
    return 1;
  });
  return found;
}

struct Numbered {
  std::string num_id;
  std::uint8_t ilvl = 0;
};

// A paragraph's list numbering: its own `w:numPr`, else the one its style
// chain carries; the paragraph's own level wins over the style's. A numbering
// id "0" (or an empty one) takes the paragraph out of any list.
std::optional<Numbered> numbering_of(const Paragraph& p, const Styles& styles) {
  std::optional<std::string> num_id = p.num_id;
  std::optional<std::uint8_t> ilvl = p.ilvl;
  // A paragraph with its own numbering id ignores the style altogether, even for the level: an own
  // id "5" without a level means level 0.
  if (!num_id && p.style) {
    if (const Style* s = find_along_chain(styles, *p.style, [](const Style& st) { return st.num_id.has_value(); })) {
      num_id = s->num_id;
    }
    if (!ilvl) {
      // The level is searched for separately from the id, so the two may come from different
      // styles in the chain: a derived style can set the level while its base supplies the list.
      if (const Style* s = find_along_chain(styles, *p.style, [](const Style& st) { return st.ilvl.has_value(); })) {
        ilvl = s->ilvl;
      }
    }
  }
  // Since the search stops at the first style that has an id, a derived style with id "0" also
  // cancels the numbering of its base.
  if (!num_id || num_id->empty() || *num_id == "0") return std::nullopt;
  return Numbered{std::move(*num_id), ilvl.value_or(0)};
}

std::string format_key(std::string_view abstract_id, std::uint8_t level) {
  std::string key(abstract_id);
  // A NUL can't occur in XML text, so the two parts never run together: id "1" with level 23 and
  // id "12" with level 3 get different keys.
  key += '\0';
  key += std::to_string(level);
  return key;
}

// Takes two lookups: the numbering instance names an abstract numbering, and that one plus the
// level names the format. If either is missing the list counts as unordered.
bool ordered_list(const Numbering& numbering, const std::string& num_id, std::size_t level) {
  // Levels are bytes in the key, so a larger value would wrap around to another level's format.
  if (level > 255) return false;
  auto inst = numbering.instances.find(num_id);
  if (inst == numbering.instances.end()) return false;
  auto fmt = numbering.formats.find(format_key(inst->second, static_cast<std::uint8_t>(level)));
  if (fmt == numbering.formats.end()) return false;
  return fmt->second != "bullet" && fmt->second != "none";
}

// One open list on the stack of `walk`. `item_open` stays true after the item's text has been
// emitted, so that a deeper list can still be placed inside the item.
struct ListLevel {
  std::string num_id;
  bool item_open = false;
};

// ---------------------------------------------------------------------------
// The package

DocxResult<std::optional<std::string>> read_member(const zip::ZipArchive& archive, std::string_view name,
                                                   const std::optional<std::string>& label) {
  // Translates the package layer's error into this module's type. An empty optional isn't an
  // error; `body_of` takes it as a part the package doesn't have.
  auto text = office::read_member(archive, name, label);
  if (!text) {
    return std::unexpected(DocxError{DocxError::Kind::Member, std::move(text.error().member),
                                     std::move(text.error().message)});
  }
  return std::move(*text);
}

DocxResult<zip::ZipArchive> open_archive(std::string_view bytes) {
  auto archive = zip::ZipArchive::lending(bytes);
  if (!archive) return std::unexpected(DocxError{DocxError::Kind::NotZip, {}, std::move(archive.error())});
  return std::move(*archive);
}

using Drain = std::function<void(std::vector<text::BlockEvent>&)>;
// Declared ahead of its definition because `body_of` calls it. The definition stands in a second
// unnamed namespace further down, which is the same namespace within one source file.
DocxResult<std::vector<text::BlockEvent>> walk(std::string_view text, const Styles& styles,
                                               const Numbering& numbering, const Relationships& rels,
                                               const Drain& drain);

// `sized`, when given, learns the inflated size of the document part before
// its events are made.
DocxResult<std::vector<text::BlockEvent>> body_of(const zip::ZipArchive& archive,
                                                  const std::optional<std::string>& label, const Drain& drain,
                                                  const std::function<void(std::size_t)>& sized = nullptr) {
  // Everything except the document part is optional, and a missing one falls back to an empty
  // table. All parts are fetched before the walk, so a member that can't be read is reported
  // before the drain has received anything.
  auto styles_text = read_member(archive, "word/styles.xml", label);
  if (!styles_text) return std::unexpected(std::move(styles_text.error()));
  const Styles styles = *styles_text ? read_styles(**styles_text) : Styles{};
  // Frees the inflated text as soon as it is parsed, which keeps a package's parts from all being
  // held in memory together.
  styles_text->reset();
  auto numbering_text = read_member(archive, "word/numbering.xml", label);
  if (!numbering_text) return std::unexpected(std::move(numbering_text.error()));
  const Numbering numbering = *numbering_text ? read_numbering(**numbering_text) : Numbering{};
  numbering_text->reset();
  auto footnotes = read_member(archive, kFootnotes, label);
  if (!footnotes) return std::unexpected(std::move(footnotes.error()));
  auto endnotes = read_member(archive, kEndnotes, label);
  if (!endnotes) return std::unexpected(std::move(endnotes.error()));
  auto rels_text = read_member(archive, "word/_rels/document.xml.rels", label);
  if (!rels_text) return std::unexpected(std::move(rels_text.error()));
  const Relationships rels = *rels_text ? read_relationships(**rels_text) : Relationships{};
  rels_text->reset();
  auto document = read_member(archive, kDocument, label);
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document) return std::unexpected(DocxError{DocxError::Kind::MissingDocument, {}, {}});
  if (sized) sized((*document)->size());

  std::vector<std::string_view> items;
  for (const std::string_view name : office::member_names(archive)) {
    if (name.size() > 13 && name.starts_with("customXml/item") && name.ends_with(".xml")) items.push_back(name);
  }
  // Makes the order independent of how the archive lists its members. It compares bytes, so item10
  // comes before item2.
  std::sort(items.begin(), items.end());
  std::vector<text::BlockEvent> bibliography;
  for (std::string_view name : items) {
    auto item = read_member(archive, name, label);
    if (!item) return std::unexpected(std::move(item.error()));
    // A plain substring search spares parsing custom parts that hold other data.
    if (*item && (*item)->find(kBibliographyNs) != std::string::npos) {
      for (auto& bib : read_bibliography(**item)) bibliography.push_back(std::move(bib));
    }
  }

  auto blocks = walk(**document, styles, numbering, rels, drain);
  if (!blocks) return blocks;
  // Nothing after this point uses the document text, and it is freed before the notes are parsed.
  // Block events must therefore own their strings.
  document->reset();
  for (auto& bib : bibliography) blocks->push_back(std::move(bib));
  if (*footnotes) {
    // The notes are appended to the same vector, so a drain during this call also carries off the
    // last body events and the bibliography, still in order.
    if (auto r = read_notes(**footnotes, kFootnotes, "w:footnote", 0, *blocks, drain); !r) {
      return std::unexpected(r.error());
    }
  }
  if (*endnotes) {
    if (auto r = read_notes(**endnotes, kEndnotes, "w:endnote", 1, *blocks, drain); !r) {
      return std::unexpected(r.error());
    }
  }
  return blocks;
}

DocxResult<text::TextMeta> metadata_of(const zip::ZipArchive& archive, const std::optional<std::string>& label) {
  auto core = read_member(archive, "docProps/core.xml", label);
  if (!core) return std::unexpected(std::move(core.error()));
  // A package without core properties is valid and gives empty metadata, whereas a part that can't
  // be read is an error.
  if (!*core) return text::TextMeta{};
  return read_core_properties(**core);
}

// The bibliography vocabulary: a source's direct children and their fields.
constexpr std::pair<std::string_view, std::string_view> kSourceFields[] = {
    {"Title", "titulus"},         {"ShortTitle", "titulus-brevis"},     {"BookTitle", "titulus-libri"},
    {"ConferenceName", "titulus-eventus"}, {"JournalName", "ephemeris"}, {"PeriodicalTitle", "ephemeris"},
    {"Year", "annus"},            {"Month", "mensis"},                  {"City", "locus"},
    {"Publisher", "officina"},    {"Institution", "institutum"},        {"Edition", "editio"},
    {"Volume", "volumen"},        {"Issue", "numerus"},                 {"Pages", "paginae"},
    {"Medium", "modus"},          {"Comments", "nota"},                 {"StandardNumber", "isbn"},
    {"URL", "url"},               {"DOI", "doi"},
};

// Several source types share one genre. A type not listed here leaves the genre of the entry
// unset.
constexpr std::pair<std::string_view, std::string_view> kGenres[] = {
    {"Book", "liber"},
    {"BookSection", "membrum"},
    {"JournalArticle", "commentarius"},
    {"ArticleInAPeriodical", "commentarius"},
    {"ConferenceProceedings", "acta"},
    {"Report", "renuntiatio"},
    {"Patent", "diploma"},
    {"InternetSite", "interretialis"},
    {"DocumentFromInternetSite", "interretialis"},
    {"ElectronicSource", "interretialis"},
    {"Art", "miscellanea"},
    {"Misc", "miscellanea"},
    {"Film", "miscellanea"},
    {"Case", "miscellanea"},
    {"Interview", "miscellanea"},
    {"Performance", "miscellanea"},
    {"SoundRecording", "miscellanea"},
};

std::optional<std::string_view> role_field(std::string_view role) {
  if (role == "Author") return "auctor";
  if (role == "Editor") return "editor";
  if (role == "Translator") return "interpres";
  return std::nullopt;
}

struct Person {
  std::string last, first;
};

// Gives "Doe, Jane" when both parts exist, the single part without a comma when one is missing,
// and an empty string for neither.
std::string format_person(const Person& p) {
  if (!p.last.empty() && !p.first.empty()) return p.last + ", " + p.first;
  return p.last.empty() ? p.first : p.last;
}

}  // namespace

std::string DocxError::display() const {
  switch (kind) {
    case Kind::Member:
      return "member " + name + ": " + message;
    case Kind::NotZip:
      return "not a docx (zip) container: " + message;
    case Kind::MissingDocument:
      return "word/document.xml is missing \u2014 not a Word document";
    case Kind::Xml:
      // Leaves the switch for the shared return below, so a value is returned on every path.
      break;
  }
  return "malformed OOXML in " + name + ": " + message;
}

std::optional<std::string> parse_index_entry(std::string_view instruction) {
  while (!instruction.empty() && is_space(instruction.front())) instruction.remove_prefix(1);
  // The keyword is matched in capitals alone and needs a separator after it, so a longer word
  // beginning with XE isn't taken for an index entry.
  if (instruction.size() < 3 || !instruction.starts_with("XE")) return std::nullopt;
  const char after = instruction[2];
  if (after != '\t' && after != ' ' && after != '"') return std::nullopt;
  // Starting at offset 2 also accepts `XE"term"` without a space. For `XE "Rome" \b` the result is
  // `Rome`, and switches after the closing quote are ignored.
  const std::size_t open = instruction.find('"', 2);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = instruction.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(instruction.substr(open + 1, close - open - 1));
}

std::optional<Citation> parse_citation(std::string_view instruction) {
  instruction = trim(instruction);
  // Trimming comes first, so "CITATION " shrinks to 8 characters and fails the length test, which
  // also guards the index 8 below.
  if (instruction.size() < 9 || !instruction.starts_with("CITATION")) return std::nullopt;
  if (instruction[8] != '\t' && instruction[8] != ' ') return std::nullopt;
  const std::string_view rest = instruction.substr(9);
  std::string_view words = rest;
  const std::string_view key = trim_quotes(first_word(words, &words));
  if (key.empty()) return std::nullopt;
  Citation c{std::string(key), std::nullopt};
  // This pass handles an unquoted locator such as `\p 12`. With `\p "12, 14"` it finds just `12,`,
  // because it splits at spaces; the search after the loop replaces that.
  while (!words.empty()) {
    const std::string_view word = first_word(words, &words);
    if (word == "\\p" && !words.empty()) c.locator = std::string(trim_quotes(first_word(words, &words)));
  }
  if (const std::size_t at = rest.find("\\p \""); at != std::string_view::npos) {
    // Skips the four characters of `\p "`, so the locator runs from there to the next quote and
    // may contain spaces. An empty pair of quotes clears the locator.
    const std::size_t from = at + 4;
    if (const std::size_t close = rest.find('"', from); close != std::string_view::npos) {
      const std::string_view quoted = rest.substr(from, close - from);
      c.locator = quoted.empty() ? std::nullopt : std::optional<std::string>(quoted);
    }
  }
  return c;
}

std::optional<LinkTarget> parse_link_field(std::string_view instruction) {
  std::string_view rest;
  const std::string_view keyword = first_word(instruction, &rest);
  LinkTarget link;
  if (keyword == "REF" || keyword == "PAGEREF") {
    // The first word after the keyword is the bookmark, so `REF intro \h` gives the internal
    // target `intro`. Switches play no part.
    link = {std::string(trim_quotes(first_word(rest))), true};
  } else if (keyword == "HYPERLINK") {
    auto field = text::hyperlink_instruction(instruction);
    if (!field) return std::nullopt;
    link = {std::move(field->target), field->internal};
  } else {
    return std::nullopt;
  }
  // A link needs a target; a bare `REF` ends here.
  if (link.target.empty()) return std::nullopt;
  return link;
}

// A malformed part isn't an error: reading stops there and the styles gathered so far are kept.
Styles read_styles(std::string_view text) {
  Styles styles;
  Events events(text, false);
  // The style being read. It is stored at its end tag, when its properties are known, and is empty
  // between styles, so numbering tags elsewhere in the part are ignored.
  std::optional<std::pair<std::string, Style>> current;
  auto fresh = [](const Event& e) {
    std::string id = attribute(e, "w:styleId").value_or("");
    Style s;
    // Quotation styles are recognised by their id. Styles derived from them count too, as `walk`
    // searches the whole chain for this flag.
    s.quote = id == "Quote" || id == "BlockText" || id == "Quotations" || id == "IntenseQuote";
    return std::pair<std::string, Style>(std::move(id), s);
  };
  for (;;) {
    auto e = events.next();
    if (!e || e->kind == EventKind::Eof) break;
    const std::string_view n = e->name;
    if (e->kind == EventKind::Start && n == "w:style") {
      current = fresh(*e);
    } else if (e->kind == EventKind::Empty && n == "w:style") {
      auto s = fresh(*e);
      styles.insert_or_assign(std::move(s.first), s.second);
    } else if (e->kind == EventKind::End && n == "w:style") {
      // If two styles share an id, the later one replaces the earlier.
      if (current) styles.insert_or_assign(std::move(current->first), std::move(current->second));
      current.reset();
    } else if ((e->kind == EventKind::Start || e->kind == EventKind::Empty) && current) {
      if (n == "w:basedOn") {
        current->second.based_on = attribute(*e, "w:val");
      } else if (n == "w:numId") {
        // A tag without a value is stored as an empty id, not as none, so it stops the chain
        // search and means no list.
        current->second.num_id = attribute(*e, "w:val").value_or("");
      } else if (n == "w:ilvl") {
        auto v = attribute(*e, "w:val");
        current->second.ilvl = v ? parse_u8(*v).value_or(0) : 0;
      } else if (n == "w:outlineLvl") {
        auto v = attribute(*e, "w:val");
        // An unreadable level leaves `has_outline` false, so the search goes on to the base style.
        if (auto level = v ? parse_u8(*v) : std::nullopt) {
          current->second.has_outline = true;
          current->second.outline_level = *level;
        }
      }
    }
  }
  return styles;
}

// Fills two maps that `ordered_list` joins: `formats` from abstract numbering and level to number
// format, and `instances` from numbering id to abstract numbering. A malformed part keeps what was
// read before the error.
Numbering read_numbering(std::string_view text) {
  Numbering out;
  Events events(text, false);
  std::optional<std::string> abstract_id, num_id;
  int level = -1;  // none: the level is missing or unreadable
  for (;;) {
    auto e = events.next();
    if (!e || e->kind == EventKind::Eof) break;
    const std::string_view n = e->name;
    if (e->kind == EventKind::End) {
      if (n == "w:num" || n == "w:abstractNum") {
        // Neither id may outlive its element, or a later tag would be credited to the wrong
        // numbering.
        num_id.reset();
        abstract_id.reset();
      }
      continue;
    }
    if (e->kind != EventKind::Start && e->kind != EventKind::Empty) continue;
    if (n == "w:abstractNum") {
      abstract_id = attribute(*e, "w:abstractNumId");
    } else if (n == "w:lvl") {
      auto v = attribute(*e, "w:ilvl");
      const auto parsed = v ? parse_u8(*v) : std::nullopt;
      level = parsed ? *parsed : -1;
    } else if (n == "w:numFmt") {
      // Formats are recorded just while an abstract numbering is open and its level is readable.
      // The test for a negative level must precede the cast to an unsigned byte.
      if (auto v = attribute(*e, "w:val"); v && abstract_id && level >= 0) {
        out.formats.insert_or_assign(format_key(*abstract_id, static_cast<std::uint8_t>(level)), std::move(*v));
      }
    } else if (n == "w:num") {
      num_id = attribute(*e, "w:numId");
    } else if (n == "w:abstractNumId") {
      // This tag names the abstract numbering a w:num refers to, so it counts only when such an
      // element has given its id.
      if (auto v = attribute(*e, "w:val"); v && num_id) out.instances.insert_or_assign(*num_id, std::move(*v));
    }
  }
  return out;
}

// Maps relationship ids to targets for the r:id of hyperlinks. Entries lacking either attribute
// are left out, a repeated id takes the later target, and an error keeps the entries read so far.
Relationships read_relationships(std::string_view text) {
  Relationships rels;
  Events events(text, false);
  for (;;) {
    auto e = events.next();
    if (!e || e->kind == EventKind::Eof) break;
    if ((e->kind != EventKind::Start && e->kind != EventKind::Empty) || e->name != "Relationship") continue;
    auto id = attribute(*e, "Id");
    auto target = attribute(*e, "Target");
    if (id && target) rels.insert_or_assign(std::move(*id), std::move(*target));
  }
  return rels;
}

namespace {

DocxResult<std::vector<text::BlockEvent>> walk(std::string_view text, const Styles& styles,
                                               const Numbering& numbering, const Relationships& rels,
                                               const Drain& drain) {
  std::vector<text::BlockEvent> out;
  // A long body goes to the builder in batches, so its events are never all held at once.
  constexpr std::size_t kBatch = 1024;
  // Called where no paragraph or table is half read. Lists and quotes may be open across a drain:
  // their state is in `lists` and `in_quote`, not in `out`, so the closing events can follow in a
  // later batch.
  auto step = [&] {
    if (drain && out.size() >= kBatch) {
      drain(out);
      out.clear();
    }
  };
  // The entry at index i is the open list of level i, so the size is the current nesting depth.
  std::vector<ListLevel> lists;
  // A quote and a list are never open together: each is closed before the other is opened. That
  // keeps the Close events properly nested.
  bool in_quote = false;
  bool in_bib = false;
  // A bookmark standing between paragraphs, held for the next one. Of several in a row the last is
  // kept.
  std::optional<std::string> pending_anchor;
  Events events(text, true);

  // Closes from the innermost list outwards until `keep` are left, and in each the open item
  // before the list itself.
  auto close_lists = [&](std::size_t keep) {
    while (lists.size() > keep) {
      if (lists.back().item_open) out.emplace_back(text::ev::Close{});
      out.emplace_back(text::ev::Close{});
      lists.pop_back();
    }
  };
  auto close_quote = [&] {
    if (in_quote) out.emplace_back(text::ev::Close{});
    in_quote = false;
  };
  auto fail = [&](const ReadError& e) { return std::unexpected(xml_error(kDocument, e)); };

  for (;;) {
    auto e = events.next();
    if (!e) return fail(e.error());
    if (e->kind == EventKind::Eof) break;
    const std::string_view n = e->name;
    if ((e->kind == EventKind::Start || e->kind == EventKind::Empty) && n == "w:bookmarkStart") {
      if (auto name = bookmark_name(attribute(*e, "w:name"))) pending_anchor = std::move(name);
      continue;
    }
    if (e->kind != EventKind::Start) continue;
    if (n == "w:tbl") {
      close_lists(0);
      close_quote();
      if (auto r = read_table(events, out); !r) return fail(r.error());
      step();
      continue;
    }
    // Other elements are simply passed over without skipping their contents, so paragraphs and
    // tables inside wrappers such as content controls are still found.
    if (n != "w:p") continue;
    step();
    auto read = ParagraphReader(events, rels, in_bib).read();
    if (!read) return fail(read.error());
    Paragraph& p = *read;
    // The held bookmark fills in just when the paragraph has no anchor of its own, and is cleared
    // either way so it can't drift to a later paragraph.
    if (!p.anchor) p.anchor = std::move(pending_anchor);
    pending_anchor.reset();
    std::string collapsed = text::collapse_whitespace(p.text);

    // The paragraph's own level wins, even when it is 9, the value for body text: the style isn't
    // asked then, and the test below sends the paragraph to normal handling.
    std::optional<std::uint8_t> level = p.outline;
    if (!level && p.style) {
      level = along_chain(styles, *p.style, [](const Style& s) {
        return s.has_outline ? std::optional<std::uint8_t>(s.outline_level) : std::nullopt;
      });
    }
    if (level && *level <= 8) {
      close_lists(0);
      close_quote();
      // Levels 0 to 8 become headings 1 to 9. An empty heading gives no event but has still ended
      // any open list or quote, and its anchor and items are kept.
      if (!collapsed.empty()) out.emplace_back(text::ev::Heading{static_cast<std::uint8_t>(*level + 1), std::move(collapsed)});
      emit_inline_blocks(p, out);
      continue;
    }
    // Headings were dealt with first, so a numbered heading never becomes a list item.
    const std::optional<Numbered> numbered = numbering_of(p, styles);
    if (!numbered) {
      const bool quote = p.style && along_chain(styles, *p.style, [](const Style& s) {
                                      return s.quote ? std::optional<std::uint8_t>(1) : std::nullopt;
                                    }).has_value();
      close_lists(0);
      if (quote) {
        // Opened once for a run of quoted paragraphs; each of them then adds its own text event
        // inside the same quote.
        if (!in_quote) out.emplace_back(text::ev::Open{std::nullopt, text::ev::Blockquote{}});
        in_quote = true;
        if (!collapsed.empty()) out.emplace_back(text::ev::Text{std::move(collapsed)});
      } else {
        close_quote();
        if (!collapsed.empty()) out.emplace_back(text::ev::Paragraph{std::move(collapsed)});
      }
      emit_inline_blocks(p, out);
      continue;
    }
    close_quote();
    const std::string& num_id = numbered->num_id;
    // The number of lists that must be open for this level: level 2 needs three. Coming from one
    // open list, two more are opened; going back to level 0 closes down to one.
    const std::size_t d = static_cast<std::size_t>(numbered->ilvl) + 1;
    close_lists(d);
    // At equal depth another numbering id means a new list, so the innermost one is closed and
    // reopened by the loop below. `d` is at least 1, so `back()` isn't called on an empty stack.
    if (lists.size() == d && lists.back().num_id != num_id) close_lists(numbered->ilvl);
    while (lists.size() < d) {
      // `lists.size()` is the level about to be opened, so each list gets the format of its own
      // level. Levels passed over on the way receive a list without an item.
      if (ordered_list(numbering, num_id, lists.size())) {
        out.emplace_back(text::ev::Open{std::nullopt, text::ev::OrderedList{1}});
      } else {
        out.emplace_back(text::ev::Open{std::nullopt, text::ev::UnorderedList{}});
      }
      lists.push_back(ListLevel{num_id, false});
    }
    // The previous item is closed here, when its successor arrives, and not after its text; lists
    // nested in between thus lie inside it.
    if (lists.back().item_open) out.emplace_back(text::ev::Close{});
    out.emplace_back(text::ev::Open{std::nullopt, text::ev::Item{}});
    lists.back().item_open = true;
    if (!collapsed.empty()) out.emplace_back(text::ev::Text{std::move(collapsed)});
    emit_inline_blocks(p, out);
  }
  close_lists(0);
  close_quote();
  return out;
}

}  // namespace

DocxResult<std::vector<text::BlockEvent>> walk_body(std::string_view text, const Styles& styles,
                                                    const Numbering& numbering, const Relationships& rels) {
  // Without a drain all events stay in the returned vector.
  return walk(text, styles, numbering, rels, nullptr);
}

// The events of notes handed to a drain at a time, as the body's.
constexpr std::size_t kNotesBatch = 1024;

DocxResult<void> read_notes(std::string_view text, std::string_view part, std::string_view element,
                            std::uint8_t note_kind, std::vector<text::BlockEvent>& out,
                            const std::function<void(std::vector<text::BlockEvent>&)>& drain) {
  Events events(text, true);
  bool open = false;
  // Links and other items found in a note's paragraphs aren't emitted, just its text, so no
  // relationships are needed to resolve them.
  const Relationships none;
  bool in_bib = false;
  for (;;) {
    auto e = events.next();
    if (!e) return std::unexpected(xml_error(part, e.error()));
    if (e->kind == EventKind::Eof) return {};
    if (e->kind == EventKind::Start && e->name == element) {
      // Matches both "separator" and "continuationSeparator", the rules drawn above notes. `open`
      // stays false, so their paragraphs are passed over.
      if (auto type = attribute(*e, "w:type"); type && type->ends_with("eparator")) continue;
      if (auto id = attribute(*e, "w:id"); id && !id->empty()) {
        out.emplace_back(text::ev::Open{std::nullopt, text::ev::Note{note_kind, 0, std::move(*id)}});
        open = true;
      }
    } else if (e->kind == EventKind::Start && e->name == "w:p" && open) {
      auto p = ParagraphReader(events, none, in_bib).read();
      if (!p) return std::unexpected(xml_error(part, p.error()));
      if (std::string t = text::collapse_whitespace(p->text); !t.empty()) out.emplace_back(text::ev::Paragraph{std::move(t)});
    } else if (e->kind == EventKind::End && e->name == element && open) {
      // Guarded by `open`, so an element that was never opened, such as a separator or one without
      // an id, gets no stray Close.
      out.emplace_back(text::ev::Close{});
      open = false;
      // Dense notes would otherwise all be held as events at once.
      if (drain && out.size() >= kNotesBatch) {
        drain(out);
        out.clear();
      }
    }
  }
}

std::vector<text::BlockEvent> read_bibliography(std::string_view part) {
  std::vector<text::BlockEvent> out;
  Events events(part, false);
  bool inside = false;
  // Names of the elements open inside the current Source, without Source itself. A surname is
  // reached through Author, Author, NameList, Person, Last: the outer Author groups the roles and
  // the second names one.
  std::vector<std::string_view> path;
  std::string text, key, scratch;
  std::optional<std::string> genre;
  text::Pairs fields;
  std::vector<Person> persons;
  std::string corporate;
  for (;;) {
    auto e = events.next();
    if (!e || e->kind == EventKind::Eof) break;
    const std::string_view n = local_name(e->name);
    if (e->kind == EventKind::Start) {
      if (!inside) {
        if (n == "Source") {
          inside = true;
          key.clear();
          genre.reset();
          fields.clear();
          persons.clear();
          corporate.clear();
          path.clear();
          text.clear();
        }
        continue;
      }
      path.push_back(n);
      if (n == "Person") persons.emplace_back();
      continue;
    }
    if (!inside) continue;
    if (e->kind != EventKind::End) {
      // Empty elements also come this way; they carry no text and, having no end event, must not
      // be pushed on the path.
      if (auto data = char_data(*e, scratch)) text += *data;
      continue;
    }
    // Text is taken and cleared at every end tag, so a value belongs to the element just closing.
    // Indentation between tags is trimmed to nothing.
    const std::string value(trim(text));
    text.clear();
    if (!value.empty() && !path.empty()) {
      const std::string_view top = path.back();
      // A path of one name is a direct child of Source, which keeps a nested element of the same
      // name from being read as a field.
      if (path.size() == 1) {
        if (top == "Tag") {
          key = value;
        } else if (top == "SourceType") {
          genre.reset();
          for (const auto& [type, g] : kGenres) {
            if (type == value) genre = std::string(g);
          }
        } else {
          for (const auto& [element, field] : kSourceFields) {
            if (element == top) fields.emplace_back(std::string(field), value);
          }
        }
      } else if (top == "Last") {
        if (!persons.empty()) persons.back().last = value;
      } else if (top == "First" || top == "Middle") {
        if (!persons.empty()) {
          std::string& first = persons.back().first;
          // First and middle names are joined in document order: "Jane" and "Q." give "Jane Q.".
          if (!first.empty()) first += ' ';
          first += value;
        }
      } else if (top == "Corporate") {
        corporate = value;
      }
    }
    // An empty path shows that this is the end of the outer Source and not of a nested element
    // with that name. A source without a tag can't be cited and is dropped.
    if (n == "Source" && path.empty()) {
      if (!key.empty()) {
        std::string label;
        // Builds the label from the first author field, title and year, leaving out those absent,
        // for example "Doe, Jane. On Rivers. 1999". The fixed order makes it independent of the
        // order in the source.
        for (std::string_view want : {"auctor", "titulus", "annus"}) {
          for (const auto& [k, v] : fields) {
            if (k != want) continue;
            if (!label.empty()) label += ". ";
            label += v;
            break;
          }
        }
        out.emplace_back(text::ev::Bib{genre, key, std::move(label), fields});
      }
      inside = false;
    } else if (path.size() == 2 && path.front() == "Author") {
      // The path still includes the closing element, so two names beginning with Author mean that
      // a role such as Editor is ending. Its people are joined as "Doe, Jane; Roe, Ann", a
      // corporate name comes last, and both stores are emptied for the next role.
      if (auto field = role_field(n)) {
        std::string names;
        for (const Person& p : persons) {
          if (!names.empty()) names += "; ";
          names += format_person(p);
        }
        if (!trim(corporate).empty()) {
          if (!names.empty()) names += "; ";
          names += corporate;
        }
        persons.clear();
        corporate.clear();
        if (!names.empty()) fields.emplace_back(std::string(*field), std::move(names));
      }
    }
    // Popped last, because the tests above rely on the closing element still being on the path.
    if (!path.empty()) path.pop_back();
  }
  return out;
}

text::TextMeta read_core_properties(std::string_view part) {
  text::TextMeta meta;
  Events events(part, false);
  // Refers to an entry of the static table, not to the event's name, so it remains valid while
  // further events are read.
  std::optional<std::string_view> current;
  std::string buffer, scratch;
  static constexpr std::string_view kKnown[] = {"dc:title",       "dc:creator",  "dc:subject",
                                                "cp:category",    "cp:keywords", "dc:language",
                                                "dc:description", "dcterms:created", "dcterms:modified"};
  for (;;) {
    auto e = events.next();
    if (!e || e->kind == EventKind::Eof) break;
    if (e->kind == EventKind::Start) {
      for (std::string_view k : kKnown) {
        if (e->name == k) {
          current = k;
          buffer.clear();
        }
      }
      continue;
    }
    if (!current) continue;
    if (e->kind != EventKind::End) {
      if (auto data = char_data(*e, scratch)) buffer += *data;
      continue;
    }
    std::string value = text::collapse_whitespace(buffer);
    const std::string_view el = *current;
    // The property ends at the first end tag after it was opened; text up to the next known start
    // tag is then ignored.
    current.reset();
    if (value.empty()) continue;
    if (el == "dc:title") {
      meta.add("title", value);
      meta.title = value;
    } else if (el == "dc:creator") {
      meta.add("author", value);
      meta.author = value;
    } else if (el == "dc:subject") {
      meta.add("subject", value);
      // The subject stands in when no category has been set, while a category always overwrites.
      // With subject "Law" and category "Tax" the result is "Tax" in either order.
      if (!meta.category) meta.category = value;
    } else if (el == "cp:category") {
      meta.add("category", value);
      meta.category = value;
    } else if (el == "cp:keywords") {
      meta.add("keywords", value);
      meta.add_keywords(value);
    } else if (el == "dc:language") {
      meta.add("lang", value);
    } else if (el == "dc:description") {
      meta.add("description", value);
      meta.description = value;
    } else if (el == "dcterms:created") {
      meta.add("created", value);
    } else {
      // Takes the one remaining name, dcterms:modified. A name added to `kKnown` needs its own
      // branch above, or it would be stored as a modification date.
      meta.add("modified", value);
    }
  }
  return meta;
}

DocxResult<std::vector<text::BlockEvent>> read_body(std::string_view bytes, const std::optional<std::string>& label) {
  auto archive = open_archive(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return body_of(*archive, label, nullptr);
}

// Inflates no document or note parts, so it works even when the package lacks a document part.
DocxResult<text::TextMeta> read_metadata(std::string_view bytes, const std::optional<std::string>& label) {
  auto archive = open_archive(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return metadata_of(*archive, label);
}

DocxResult<text::TextModel> read(std::string_view bytes, const std::optional<std::string>& label) {
  // One archive serves the body and the properties.
  auto archive = open_archive(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  text::Assembler assembler;
  auto blocks = body_of(
      *archive, label, [&](std::vector<text::BlockEvent>& batch) {
        for (auto& e : batch) assembler.add(std::move(e));
      },
      // Up to one block for every 64 bytes of the part (prose runs near 128).
      [&](std::size_t bytes) { assembler.reserve(bytes / 64); });
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  // The drain received just full batches; the remainder comes back in `blocks` and has to be added
  // after them to keep the order.
  for (auto& e : *blocks) assembler.add(std::move(e));
  blocks->clear();
  text::TextModel model = std::move(assembler).finish();
  // Read after the body, so a missing document is reported before any trouble with the properties.
  // An unreadable properties part still fails the whole call, although the body was assembled.
  auto meta = metadata_of(*archive, label);
  if (!meta) return std::unexpected(std::move(meta.error()));
  model.set_meta(std::move(*meta));
  return model;
}

}  // namespace vesko::text_docx
