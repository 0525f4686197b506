// The RTF group interpreter, its destination readers and paragraph assembly.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <variant>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "vesko-text-rtf/src/text_rtf.hpp"
#include "vesko-text/src/field_instruction.hpp"
#include "vesko-text/src/white_space.hpp"

namespace vesko::text_rtf {

namespace {

using text::BlockEvent;
namespace ev = text::ev;

// ---------------------------------------------------------------------------
// State

struct CharFormat {
  std::uint64_t skip_count = 1;
  // `code` comes from the font, `deleted` makes `append_text` drop the text, and `instruction`
  // sends text to the enclosing field's instruction instead of the paragraph.
  bool italic = false, bold = false, code = false, deleted = false, instruction = false;
};

// What a paragraph's `\pn` group made it: no item, a numbered item or a bulleted one. An `\ls`
// with a number other than 0 takes precedence over it in `paragraph_events`.
enum class Pn : std::uint8_t { None, Numbered, Bullet };

// `at` is a byte offset into the text of the paragraph holding the call. `emit_inlines` lowers it
// to the trimmed length, so a call never lies past the text that is sent.
struct NoteCallInline {
  std::string id;
  std::uint32_t at = 0;
  bool endnote = false;
};
struct IndexInline {
  std::string text;
};
// `result` is a copy of the shown text; the text itself also stays in the paragraph.
struct LinkInline {
  std::string target, result;
  bool local = false;
};
// A bookmark met after the paragraph has text or already has an anchor; the first one at the start
// goes to `ParagraphState::anchor` instead.
struct BookmarkInline {
  std::string name;
};
// A half-open byte range of the paragraph's text. Bold and italic are not told apart: a range that
// is not `code` is sent as emphasis.
struct SpanInline {
  bool code = false;
  std::uint32_t start = 0, end = 0;
};
using PendingInline = std::variant<NoteCallInline, IndexInline, LinkInline, BookmarkInline, SpanInline>;

// An override number of 0 means the paragraph is in no list, whatever its level.
struct ListRef {
  std::int32_t override_number = 0;
  std::uint8_t level = 0;
};

// A paragraph being collected. `append_text` keeps `text` free of leading white space and of
// double spaces, so trimming it later takes bytes off the end alone and the offsets held in
// `inlines` stay right.
struct ParagraphState {
  std::string text;
  std::vector<PendingInline> inlines;
  std::optional<std::string> anchor;
  std::optional<std::uint32_t> style;
  std::optional<ListRef> list;
  std::optional<std::uint8_t> outline;
  bool in_table = false;
  Pn pn = Pn::None;

  // The work of `\pard`. Text, inlines and anchor stay, because the word may come after some of
  // the paragraph has been read.
  void reset_properties() {
    style.reset();
    list.reset();
    outline.reset();
    in_table = false;
    pn = Pn::None;
  }
  // Ready for the next paragraph, keeping the buffers' room.
  void clear() {
    text.clear();
    inlines.clear();
    anchor.reset();
    reset_properties();
  }
};

// A note still being read. It has a paragraph of its own so that its text doesn't run into the
// paragraph holding the call, which is still open around it.
struct NoteBody {
  std::vector<BlockEvent> blocks;
  bool endnote = false;
  ParagraphState para;
};

// A finished note, kept until the main text is done; `run_parse` then sends it under the same `id`
// its call carries.
struct NoteRecord {
  std::string id;
  std::vector<BlockEvent> blocks;
  bool endnote = false;
};

// `outline` is empty where the style states none, which lets `chain_outline` go on to the style it
// is based on. `italic` and `bold` serve `\cs`, which looks at the named style alone and not at
// its chain.
struct StyleInfo {
  std::optional<std::uint32_t> based_on;
  std::optional<std::uint8_t> outline;
  bool quote = false, italic = false, bold = false;
};

// An open list at one level. `ref` is the `\ls` number that opened it, or -1 for a `\pn` list; a
// different number at the same level starts a new list.
struct ListLevel {
  std::int32_t ref = 0;
  bool item_open = false;
};

struct TableRow {
  bool header = false;
  std::vector<text::Cell> cells;
};

// One open group.
struct Frame {
  // A copy of the parent's format, so changes made inside the group vanish when it closes.
  CharFormat fmt;
  ParagraphState* para = nullptr;  // the paragraph passed to the group
  // `first` holds until the group has seen content or a control word. Destination words such as
  // `\footnote` or `\info` act only while it is set; `\*` sets `ignorable` and leaves `first`
  // alone, so the word after it still counts as the opening one.
  bool first = true, ignorable = false;
  std::uint64_t skip_remaining = 0;
  std::size_t transparent = 0;  // braces past the depth bound, still open
  // A field group: the text of its instruction, from every group inside it
  // that carries the instruction flag, in order.
  std::string instruction_text;
  // The innermost open field group (an index into the open groups).
  std::optional<std::size_t> field_frame;
  // Byte offsets in the current paragraph's text where the field or index entry began. Having a
  // value is also what marks the group as one, and `end_group` acts on that.
  std::optional<std::uint32_t> field_start, index_start;
  // Set once `\footnote` opens the group; from then on `current()` gives the note's paragraph
  // instead of the outer one.
  std::unique_ptr<NoteBody> note;
  // A group nested in a note body: the parser's block list and list stack
  // it set aside, given back when it ends.
  bool swapped = false;
  std::vector<BlockEvent> saved_blocks;
  std::vector<ListLevel> saved_lists;

  // The paragraph that text goes to. Child groups keep its address, which stays good when the
  // frame vector grows: it is either the document's paragraph in `run_parse` or part of a
  // `NoteBody` on the heap, never part of a `Frame`.
  ParagraphState& current() { return note ? note->para : *para; }
};

struct Parser {
  Tokenizer tz;
  // Used for `\'` bytes when the input's charset label gives no usable encoding.
  encoding::Encoding enc = encoding::Encoding::Windows1252;
  std::vector<BlockEvent> blocks;
  std::vector<NoteRecord> notes;
  std::uint64_t note_counter = 0;
  // Entry i is the open list at level i, so the size is the current nesting depth.
  std::vector<ListLevel> list_stack;
  bool quote_open = false;
  // Finished rows wait here until a paragraph outside the table, or the end of the input, makes
  // `flush_table` send them as one table.
  std::vector<TableRow> rows;
  std::vector<text::Cell> row_cells;
  // Text of the paragraphs ended by `\par` inside a table cell, joined by spaces until `\cell`
  // takes it.
  std::string cell_buffer;
  bool row_header = false;
  std::unordered_map<std::uint32_t, StyleInfo> styles;
  // For each list id, one flag per level: true when the level is numbered, false when it is
  // bulleted.
  std::unordered_map<std::uint32_t, std::vector<bool>> lists;
  // From an `\ls` number to the list id it stands for. A paragraph's numbering is found by going
  // through this map and then `lists`.
  std::unordered_map<std::uint32_t, std::uint32_t> overrides;
  // Font numbers whose text counts as code; filled by `read_font_table` and asked at each `\f`.
  std::set<std::int32_t> mono;
  text::TextMeta meta;
  // Where finished main-text events go in batches (none: they stay in
  // `blocks`), and how many note groups have the block list set aside.
  text::Assembler* sink = nullptr;
  // While this is above zero, `blocks` holds events of a note body, which must not reach the sink
  // as main text.
  std::size_t swapped = 0;
  // A paragraph's merged spans, the room kept from one to the next.
  std::vector<SpanInline> spans;

  Parser(std::string_view in, bool utf8_text) : tz(in, utf8_text) {}
};

// Hands the main text's finished events to the builder, so the event list
// stays small.
void hand_over(Parser& p, std::size_t at_least) {
  // `at_least` sets the batch: `end_paragraph` passes 1024 so that the sink isn't called for a
  // handful of events, and the last call passes 0 to send what is left.
  if (!p.sink || p.swapped > 0 || p.blocks.size() < at_least) return;
  for (BlockEvent& e : p.blocks) p.sink->add(std::move(e));
  p.blocks.clear();
}

// ---------------------------------------------------------------------------
// Small text helpers

std::string_view rtf_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Looking for plain spaces is enough here, since `append_text` has turned other white space in
// paragraph text into them.
std::size_t rtf_trimmed_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// True for an empty string as well, so a bookmark before any text counts as being at the
// paragraph's start.
bool rtf_blank(std::string_view s) {
  for (unsigned char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// The byte length of the Unicode White_Space character at `s`, 0 when none.
std::size_t rtf_space_len(std::string_view s) {
  // Reads the first byte without a check, so `s` must not be empty. A sequence cut off by the end
  // of the text gives 0 and is then copied as ordinary bytes.
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80 || s.size() < 2) return 0;
  const unsigned char c1 = static_cast<unsigned char>(s[1]);
  // U+0085 and the no-break space U+00A0.
  if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  if (s.size() < 3) return 0;
  const unsigned char c2 = static_cast<unsigned char>(s[2]);
  if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
  if (c == 0xE2) {
    // U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, and U+202F. The zero
    // width space U+200B is left out, as it is not White_Space in Unicode.
    if (c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
    return 0;
  }
  if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
  return 0;
}

// Writes the code point without checking it; callers pass what `rtf_unicode_unit` returned, which
// is never a surrogate or above U+10FFFF. U+2019, for example, takes the three-byte branch and
// becomes E2 80 99.
void rtf_append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character of a `\u` parameter, none for a surrogate or beyond Unicode.
std::optional<char32_t> rtf_unicode(std::int32_t param) {
  // RTF writes the parameter as a signed 16-bit number, so values from 0x8000 up arrive negative:
  // -3913 becomes 61623, which is U+F0B7. A parameter below -65536 is still negative after the
  // addition and gives nothing.
  const std::int64_t v = param < 0 ? std::int64_t{param} + 65536 : param;
  if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// Writers put a character beyond the BMP as two `\u` words, a UTF-16 high
// then low surrogate, each with its own fallback. A high surrogate waits in
// `high` for the low one; the pair's character is returned, or the
// parameter's own character. A lone surrogate gives nothing.
std::optional<char32_t> rtf_unicode_unit(std::int32_t param, std::optional<char16_t>& high) {
  const std::int64_t v = param < 0 ? std::int64_t{param} + 65536 : param;
  // The waiting surrogate is taken out before anything else is decided, so it can pair once at
  // most, and a second high surrogate in a row replaces the first.
  const std::optional<char16_t> lead = high;
  high.reset();
  if (v >= 0xD800 && v <= 0xDBFF) {
    high = static_cast<char16_t>(v);
    return std::nullopt;
  }
  if (v >= 0xDC00 && v <= 0xDFFF) {
    if (!lead) return std::nullopt;
    return static_cast<char32_t>(0x10000 + ((char32_t{*lead} - 0xD800) << 10) + (v - 0xDC00));
  }
  return rtf_unicode(param);
}

// Drops up to `count` leading characters; returns how many went.
std::uint64_t rtf_drop_chars(std::string_view& s, std::uint64_t count) {
  // May return less than `count` when the text runs out; `step` subtracts what went and drops the
  // rest from the next text or byte token.
  std::uint64_t dropped = 0;
  while (dropped < count && !s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // The lead byte tells the character's length. A stray continuation byte counts as one
    // character, and `min` keeps a sequence cut off at the end from running past the view.
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    s.remove_prefix(std::min(n, s.size()));
    ++dropped;
  }
  return dropped;
}

std::string decode_run(encoding::Encoding enc, std::string_view run) {
  // A byte order mark at the start of the run overrides the document's encoding for this run
  // alone.
  if (run.starts_with("\xEF\xBB\xBF")) return encoding::decode(encoding::Encoding::Utf8, run.substr(3)).text;
  if (run.starts_with("\xFF\xFE")) return encoding::decode(encoding::Encoding::Utf16Le, run).text;
  if (run.starts_with("\xFE\xFF")) return encoding::decode(encoding::Encoding::Utf16Be, run).text;
  return encoding::decode(enc, run).text;
}

// ---------------------------------------------------------------------------
// Control words

enum class Word : std::uint8_t {
  // `Skip` marks destinations whose whole group is dropped. `Known` words do nothing, but unlike
  // `Other` they don't make a group opened with `\*` be skipped.
  Other, B, I, Deleted, Plain, F, Cs, Uc, U, Par, Pard, S, Ls, Ilvl, Outlinelevel, Intbl, Pn, Space, Bullet,
  Lquote, Rquote, Ldblquote, Rdblquote, Endash, Emdash, Fonttbl, Stylesheet, Listtable, Listoverridetable, Info,
  Field, Fldinst, Fldrslt, Footnote, Ftnalt, Bkmkstart, Xe, Trowd, Trhdr, Row, Cell, Skip, Known,
};

// The words the interpreter knows, in an open-addressed table with a hash of
// a word's length and three of its letters: a lookup per control word is a
// few loads and one comparison, and unknown words mostly miss at once.
class WordTable {
 public:
  WordTable() {
    const std::pair<std::string_view, Word> known[] = {
        {"b", Word::B}, {"i", Word::I}, {"deleted", Word::Deleted}, {"plain", Word::Plain}, {"f", Word::F},
        {"cs", Word::Cs}, {"uc", Word::Uc}, {"u", Word::U}, {"par", Word::Par}, {"pard", Word::Pard},
        {"s", Word::S}, {"ls", Word::Ls}, {"ilvl", Word::Ilvl}, {"outlinelevel", Word::Outlinelevel},
        {"intbl", Word::Intbl}, {"pn", Word::Pn}, {"tab", Word::Space}, {"line", Word::Space},
        {"emspace", Word::Space}, {"enspace", Word::Space}, {"qmspace", Word::Space}, {"bullet", Word::Bullet},
        {"lquote", Word::Lquote}, {"rquote", Word::Rquote}, {"ldblquote", Word::Ldblquote},
        {"rdblquote", Word::Rdblquote}, {"endash", Word::Endash}, {"emdash", Word::Emdash},
        {"fonttbl", Word::Fonttbl}, {"stylesheet", Word::Stylesheet}, {"listtable", Word::Listtable},
        {"listoverridetable", Word::Listoverridetable}, {"info", Word::Info}, {"field", Word::Field},
        {"fldinst", Word::Fldinst}, {"fldrslt", Word::Fldrslt}, {"footnote", Word::Footnote},
        {"ftnalt", Word::Ftnalt}, {"bkmkstart", Word::Bkmkstart}, {"xe", Word::Xe}, {"trowd", Word::Trowd},
        {"trhdr", Word::Trhdr}, {"row", Word::Row}, {"cell", Word::Cell},
    };
    for (const auto& [w, k] : known) put(w, k);
    // Destinations whose content is not part of the text. They act only as the group's opening
    // word; elsewhere `word` ignores them.
    for (std::string_view w :
         {"tc", "do", "shp", "txe", "pict", "header", "footer", "object", "pntext", "revtbl", "ftnsep", "docvar",
          "headerl", "headerr", "headerf", "footerl", "footerr", "footerf", "shppict", "rsidtbl", "mmathPr",
          "ftnsepc", "aftnsep", "fldtype", "bkmkend", "colortbl", "listtext", "xmlnstbl", "aftnsepc", "template",
          "pgdsctbl", "pnseclvl", "themedata", "datastore", "generator", "datafield", "userprops", "nonshppict",
          "protusertbl", "latentstyles", "wgrffmtfilter", "colorschememapping"}) {
      put(w, Word::Skip);
    }
    for (std::string_view w : {"zwj", "zwnj", "sect", "page", "chftn", "chpgn", "chdate", "column", "softpage",
                               "softline"}) {
      put(w, Word::Known);
    }
  }

  // Follows the same path of slots as `put`. An empty slot ends the search: entries are never
  // removed, so a word that was stored would have been met before it.
  Word find(std::string_view name) const {
    if (name.empty()) return Word::Other;
    for (std::size_t i = hash(name);; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.size == 0) return Word::Other;
      if (s.size == name.size() && std::memcmp(s.name, name.data(), name.size()) == 0) return s.word;
    }
  }

 private:
  // Must stay a power of two for the mask to wrap the index, and well above the number of words:
  // an empty slot is what stops the search for an unknown one.
  static constexpr std::size_t kSlots = 512, kMask = kSlots - 1;
  // Keeps a pointer and not a copy; the words put in are string literals, which live as long as
  // the program. A size of 0 marks a free slot.
  struct Slot {
    const char* name = nullptr;
    std::size_t size = 0;
    Word word = Word::Other;
  };
  // Reads the first, last and middle letters, so the word must not be empty; `find` tests for that
  // first. For "b" the sum is 131 + 98 * 31 + 98 * 7 + 98 = 3953, which the mask brings to slot
  // 369.
  static std::size_t hash(std::string_view w) {
    const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(w[i])); };
    return (w.size() * 131 + at(0) * 31 + at(w.size() - 1) * 7 + at(w.size() / 2)) & kMask;
  }
  // First entry wins, as the map's insertion did.
  void put(std::string_view w, Word k) {
    for (std::size_t i = hash(w);; i = (i + 1) & kMask) {
      Slot& s = slots_[i];
      if (s.size == 0) {
        s = Slot{w.data(), w.size(), k};
        return;
      }
      if (s.size == w.size() && std::memcmp(s.name, w.data(), w.size()) == 0) return;
    }
  }
  std::array<Slot, kSlots> slots_{};
};

Word word_of(std::string_view name) {
  // Built on the first call and shared by later ones; C++ makes this initialisation happen once
  // even with several threads.
  static const WordTable table;
  return table.find(name);
}

// `\b` and `\b1` switch on, `\b0` switches off.
bool flag_on(const Token& t) { return !(t.has_param && t.param == 0); }

// ---------------------------------------------------------------------------
// Group walking shared by the destination readers

void skip_group(Parser& p) {
  // Starts at 1 because the group's own opening brace has already been read. The closing brace is
  // consumed too, so the interpreter won't see it and has to drop the frame itself through
  // `ended_by_reader`. The other group readers below count in the same way.
  std::size_t depth = 1;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      ++depth;
    } else if (t.kind == TokenKind::GroupEnd && --depth == 0) {
      return;
    }
  }
}

std::string byte_text(const Parser& p, std::uint8_t b) {
  const char c = static_cast<char>(b);
  return encoding::decode(p.enc, std::string_view(&c, 1)).text;
}

// Gathers the text of the group and of the groups inside it, up to and including the closing
// brace. If the tokens run out first, what was gathered so far is returned.
std::string group_text(Parser& p) {
  std::string out;
  std::size_t depth = 1;
  bool pending = false;
  std::optional<char16_t> high;
  Token t;
  while (p.tz.next(t)) {
    // A high surrogate pairs only with a `\u` right after its fallback.
    const bool fallback = pending && (t.kind == TokenKind::Text || t.kind == TokenKind::Byte);
    if (!fallback && !(t.kind == TokenKind::ControlWord && t.text == "u")) high.reset();
    switch (t.kind) {
      case TokenKind::GroupStart: ++depth; break;
      case TokenKind::GroupEnd:
        if (--depth == 0) return out;
        break;
      case TokenKind::Text: {
        std::string_view s = t.text;
        if (pending) {
          rtf_drop_chars(s, 1);
          pending = false;
        }
        // Real text after the fallback separates the two halves, so the waiting surrogate is given
        // up.
        if (!s.empty()) high.reset();
        out += s;
        break;
      }
      case TokenKind::Byte:
        if (pending) {
          pending = false;
        } else {
          out += byte_text(p, t.value);
        }
        break;
      case TokenKind::ControlSymbol:
        if (t.value == '~') out += ' ';
        break;
      case TokenKind::ControlWord:
        if (t.text == "u") {
          pending = true;
          if (t.has_param) {
            if (auto cp = rtf_unicode_unit(t.param, high)) rtf_append_utf8(out, *cp);
          } else {
            high.reset();
          }
        } else if (t.text == "tab" || t.text == "line") {
          out += ' ';
        }
        break;
    }
  }
  return out;
}

void read_font_table(Parser& p) {
  std::size_t depth = 1;
  std::optional<std::int32_t> font;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      ++depth;
    } else if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) return;
    } else if (t.kind == TokenKind::ControlWord) {
      if (t.text == "f") {
        if (t.has_param) {
          font = t.param;
          // A number defined again starts out as not monospaced; the words that follow it decide
          // anew.
          p.mono.erase(t.param);
        } else {
          font.reset();
        }
      } else if (t.text == "fmodern" || (t.text == "fprq" && t.has_param && t.param == 1)) {
        if (font) p.mono.insert(*font);
      }
    }
  }
}

// The outline level (0 for level 1) of a style named "Heading 1" to
// "Heading 9", in any case; none for any other name.
std::optional<std::uint8_t> heading_style_level(std::string_view name) {
  // The space is part of the constant, so the name has to be exactly nine characters: "heading 3"
  // gives 2, while "Heading 10" is refused by its length.
  constexpr std::string_view kHeading = "heading ";
  if (name.size() != kHeading.size() + 1) return std::nullopt;
  for (std::size_t i = 0; i < kHeading.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kHeading[i]) return std::nullopt;
  }
  const char d = name.back();
  if (d < '1' || d > '9') return std::nullopt;
  return static_cast<std::uint8_t>(d - '1');
}

void read_stylesheet(Parser& p) {
  std::size_t depth = 1;
  std::string name;
  std::uint32_t number = 0;
  bool paragraph_style = true;  // \s (or no number word), not \cs, \ds or \ts
  StyleInfo info;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      // A group directly inside the stylesheet is one style, so its fields start afresh here.
      // Deeper groups belong to the same style.
      if (++depth == 2) {
        name.clear();
        number = 0;
        paragraph_style = true;
        info = StyleInfo{};
      }
      continue;
    }
    if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) return;
      if (depth == 1) {
        // Style names end with a semicolon in the file: "Heading 1; " is trimmed, loses the `;`
        // and is trimmed again before it is compared.
        std::string_view n = rtf_trim(name);
        while (n.ends_with(';')) n.remove_suffix(1);
        n = rtf_trim(n);
        info.quote = n == "Quote" || n == "Intense Quote" || n == "Block Text" || n == "Quotations";
        // A paragraph style named "Heading N" is a heading of level N where
        // it states no outline level, as LibreOffice writes its headings and
        // as Word's own reading of the name makes them.
        if (!info.outline && paragraph_style) info.outline = heading_style_level(n);
        // Stored when the style's group closes, once all its words are known. A style without a
        // number word goes in under 0, and a later style with the same number replaces the earlier
        // one.
        p.styles[number] = info;
      }
      continue;
    }
    if (depth < 2) continue;
    if (t.kind == TokenKind::Text) {
      // Appended, since one name may arrive as several text and byte tokens.
      name += t.text;
    } else if (t.kind == TokenKind::Byte) {
      name += byte_text(p, t.value);
    } else if (t.kind == TokenKind::ControlWord) {
      const std::string_view w = t.text;
      if (w == "s" || w == "cs" || w == "ds" || w == "ts") {
        number = t.has_param ? static_cast<std::uint32_t>(t.param) : 0;
        paragraph_style = w == "s";
      } else if (w == "b") {
        info.bold = flag_on(t);
      } else if (w == "i") {
        info.italic = flag_on(t);
      } else if (w == "sbasedon") {
        info.based_on = t.has_param ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(t.param))
                                    : std::nullopt;
      } else if (w == "outlinelevel") {
        // Levels above 8 are kept although they make no heading. A stated level stops both the
        // guess from the name and the search up the chain, so a style can say that it is body text
        // in spite of its base.
        info.outline = t.has_param && t.param >= 0 && t.param <= 255
                           ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(t.param))
                           : std::nullopt;
      }
    }
  }
}

void read_list_table(Parser& p) {
  std::size_t depth = 1;
  std::vector<bool> levels;
  bool has_id = false;
  std::int32_t id = 0;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      ++depth;
    } else if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) return;
      if (depth == 1) {
        // Done when the list's group closes, so `\listid` may come before or after the levels. A
        // list without an id can't be referred to and is dropped.
        if (has_id) p.lists[static_cast<std::uint32_t>(id)] = levels;
        levels.clear();
        has_id = false;
      }
    } else if (t.kind == TokenKind::ControlWord) {
      if (t.text == "listlevel") {
        levels.push_back(true);
      } else if (t.text == "levelnfc") {
        // A level counts as numbered until its `\levelnfc` says 23. A list of two levels with
        // `\levelnfc0` and `\levelnfc23` is stored as true, false.
        if (!levels.empty()) levels.back() = !(t.has_param && t.param == 23);
      } else if (t.text == "listid") {
        has_id = t.has_param;
        id = t.has_param ? t.param : 0;
      }
    }
  }
}

void read_list_overrides(Parser& p) {
  std::size_t depth = 1;
  bool has_id = false;
  std::int32_t id = 0;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      ++depth;
    } else if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) return;
    } else if (t.kind == TokenKind::ControlWord) {
      if (t.text == "listid") {
        has_id = t.has_param;
        id = t.has_param ? t.param : 0;
      } else if (t.text == "ls" && t.has_param && has_id) {
        // Uses the `\listid` read last, so within an entry the id has to come before the `\ls`.
        p.overrides[static_cast<std::uint32_t>(t.param)] = static_cast<std::uint32_t>(id);
      }
    }
  }
}

// Numbered unless `\pnlvlblt` turns up anywhere in the group. Text in the group is passed over, so
// marker characters don't end up in the paragraph.
Pn read_pn(Parser& p) {
  std::size_t depth = 1;
  bool bullet = false;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      ++depth;
    } else if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) break;
    } else if (t.kind == TokenKind::ControlWord && t.text == "pnlvlblt") {
      bullet = true;
    }
  }
  return bullet ? Pn::Bullet : Pn::Numbered;
}

std::string info_date(Parser& p) {
  // Month and day start at 1 so that a date giving just the year still reads as a date.
  int yr = 0, mo = 1, dy = 1, hr = 0, mi = 0;
  std::size_t depth = 1;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupStart) {
      ++depth;
    } else if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) break;
    } else if (t.kind == TokenKind::ControlWord && t.has_param) {
      if (t.text == "yr") yr = t.param;
      if (t.text == "mo") mo = t.param;
      if (t.text == "dy") dy = t.param;
      if (t.text == "hr") hr = t.param;
      if (t.text == "min") mi = t.param;
    }
  }
  // Without a year there is no date; the empty result makes `read_info` leave the field out.
  if (yr == 0) return {};
  // Room for five ints of up to 11 characters each with the separators. `\yr2019\mo3\dy7\hr9\min5`
  // gives 2019-03-07T09:05:00.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:00", yr, mo, dy, hr, mi);
  return buf;
}

void read_info(Parser& p) {
  static constexpr std::string_view kFields[] = {"title", "author", "subject", "keywords", "doccomm",
                                                 "creatim", "revtim"};
  std::size_t depth = 1;
  Token t;
  while (p.tz.next(t)) {
    if (t.kind == TokenKind::GroupEnd) {
      if (--depth == 0) return;
      continue;
    }
    if (t.kind != TokenKind::GroupStart) continue;
    // Looks at the word that opens the inner group without taking it, to choose a reader for the
    // group.
    const Token* w = p.tz.peek();
    if (!w || w->kind != TokenKind::ControlWord) {
      // Not a field group: step inside and go on. The peeked token is still unread, and the next
      // turn of the loop handles it, even when it is another brace.
      ++depth;
      continue;
    }
    const std::string_view word = w->text;
    if (std::find(std::begin(kFields), std::end(kFields), word) == std::end(kFields)) {
      // `skip_group` consumes the inner closing brace, as the two field readers below do, so
      // `depth` must not change on these paths.
      skip_group(p);
      continue;
    }
    // Copied out before the tokenizer moves on, because `word` looks into the peeked token.
    const std::string name(word);
    Token taken;
    p.tz.next(taken);
    std::string value;
    std::string field;
    if (name == "creatim" || name == "revtim") {
      value = info_date(p);
      field = name == "creatim" ? "created" : "modified";
    } else {
      value = group_text(p);
      field = name == "doccomm" ? "description" : name;
    }
    value = text::collapse_whitespace(value);
    if (value.empty()) continue;
    p.meta.add(field, value);
    // When a field is given twice, the later value replaces the earlier one here. The RTF subject
    // goes in as the category.
    if (field == "title") p.meta.title = value;
    if (field == "author") p.meta.author = value;
    if (field == "description") p.meta.description = value;
    if (field == "subject") p.meta.category = value;
    if (field == "keywords") p.meta.add_keywords(value);
  }
}

// ---------------------------------------------------------------------------
// Paragraph assembly

using text::kSpaceClass;

// The cast matters: where `char` is signed, bytes from 0x80 up would give a negative index.
std::uint8_t space_class(char c) { return kSpaceClass[static_cast<unsigned char>(c)]; }

// Multiplying `kOnes` by a byte value repeats that byte in all eight places; `kLow7` masks off
// each byte's high bit so that additions can't carry into the next byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;

// The high bit of each zero byte of the word, exactly.
constexpr std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & kLow7) + kLow7) | w | kLow7); }

// Whether the text appends as it stands: no white space in it but single
// spaces after another character (`after_space`: the text so far ends with
// a space or is empty, where a leading space would go). Eight bytes at a
// time while they hold no control byte and no lead byte of a white space
// character past ASCII; a "no" may be wrong the safe way.
bool appends_as_is(std::string_view s, bool after_space) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // Adding 0x60 to the low seven bits sets the high bit for values from 0x20 up, and `| w`
    // covers bytes from 0x80 up, so the bit stays clear in control bytes alone. A tab gives 0x69
    // and is flagged; an "A" gives 0xA1 and is not.
    const std::uint64_t control = ~(((w & kLow7) + 0x60 * kOnes) | w) & (0x80 * kOnes);
    // Finds C2 and E0 to E3, the lead bytes that `rtf_space_len` knows and E0 besides. An "é"
    // begins with C3 and passes; a false hit costs no more than the slower loop in `append_text`.
    const std::uint64_t lead = zero_bytes(w ^ (0xC2 * kOnes)) | zero_bytes((w & (0xFC * kOnes)) ^ (0xE0 * kOnes));
    if ((control | lead) != 0) return false;
    const std::uint64_t spaces = zero_bytes(w ^ (0x20 * kOnes));
    // Shifting by one byte lays each space's mark over the character after it, so the first test
    // finds two spaces in a row and the second a space right after the previous block. This counts
    // on the first character being the lowest byte of the word, as on little-endian machines.
    if ((spaces & (spaces << 8)) != 0 || (after_space && (spaces & 0x80) != 0)) return false;
    after_space = (spaces >> 63) != 0;
  }
  for (; i < n; ++i) {
    const std::uint8_t k = space_class(s[i]);
    if (k == 2 || (k == 1 && after_space)) return false;
    after_space = k == 1;
  }
  return true;
}

void append_text(Frame& f, std::string_view s) {
  // Deleted text stops here, before it can leave text or a span in the paragraph.
  if (f.fmt.deleted) return;
  ParagraphState& para = f.current();
  std::string& out = para.text;
  // Where this piece begins, kept for the span made at the end.
  const std::size_t l0 = out.size();
  std::size_t i = 0;
  // Words and single spaces, the usual run, go in whole.
  if (appends_as_is(s, out.empty() || out.back() == ' ')) {
    out.append(s);
    i = s.size();
  }
  while (i < s.size()) {
    // Copy the run up to the next possible space at once.
    std::size_t j = i;
    while (j < s.size()) {
      const std::uint8_t k = space_class(s[j]);
      if (k == 0) {
        ++j;
        continue;
      }
      if (k == 1) {
        // One space between two other characters is kept as it is.
        const bool after_other = j > i ? s[j - 1] != ' ' : (!out.empty() && out.back() != ' ');
        if (after_other && j + 1 < s.size() && space_class(s[j + 1]) == 0) {
          ++j;
          continue;
        }
      }
      break;
    }
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= s.size()) break;
    // Tells a real white space character from another one that shares its lead byte; the latter is
    // copied as it stands.
    const std::size_t n = rtf_space_len(s.substr(i));
    if (n == 0) {
      out += s[i];
      ++i;
      continue;
    }
    // White space of any length becomes one space, and none at the paragraph's start. With an
    // empty paragraph, "a", space, tab, space, "b" gives "a b": the first space is written, and
    // the other two find a space already at the end.
    if (!out.empty() && out.back() != ' ') out += ' ';
    i += n;
  }
  // Trailing spaces stay out of the span, and a piece that adds nothing but space makes none.
  const std::size_t l1 = rtf_trimmed_end(out);
  if (l1 > l0 && (f.fmt.code || f.fmt.bold || f.fmt.italic)) {
    para.inlines.push_back(SpanInline{f.fmt.code, static_cast<std::uint32_t>(l0), static_cast<std::uint32_t>(l1)});
  }
}

// Sends what hangs on the paragraph after its block event: the anchor first, then the inlines in
// the order they were met, and the spans last, once neighbours are merged. Strings are moved out,
// so the paragraph has to be cleared afterwards, as the callers do.
void emit_inlines(Parser& p, std::vector<BlockEvent>& out, ParagraphState& para) {
  if (para.anchor) out.push_back(ev::Id{std::move(*para.anchor)});
  const std::size_t d = rtf_trimmed_end(para.text);
  std::vector<SpanInline>& spans = p.spans;
  spans.clear();
  for (PendingInline& x : para.inlines) {
    if (auto* n = std::get_if<NoteCallInline>(&x)) {
      out.push_back(ev::NoteCall{static_cast<std::uint8_t>(n->endnote ? 1 : 0), 0,
                                 std::min<std::uint32_t>(n->at, static_cast<std::uint32_t>(d)), std::move(n->id)});
    } else if (auto* i = std::get_if<IndexInline>(&x)) {
      out.push_back(ev::IndexMark{std::move(i->text)});
    } else if (auto* l = std::get_if<LinkInline>(&x)) {
      std::optional<std::string> shown;
      if (!l->result.empty()) shown = std::move(l->result);
      out.push_back(ev::Ref{static_cast<std::uint8_t>(l->local ? 1 : 0), std::move(shown), std::move(l->target)});
    } else if (auto* b = std::get_if<BookmarkInline>(&x)) {
      out.push_back(ev::Anchor{std::move(b->name)});
    } else if (auto* s = std::get_if<SpanInline>(&x)) {
      SpanInline span = *s;
      // The text may have lost its end since the span was made, through trimming or an index entry
      // taken out.
      span.end = std::min<std::uint32_t>(span.end, static_cast<std::uint32_t>(d));
      if (span.start >= span.end) continue;
      // Spans of one kind with a gap of at most one byte are joined, so a phrase typed in pieces
      // comes out as one: 0 to 3 for "New" and 4 to 8 for "York" become 0 to 8.
      if (!spans.empty() && spans.back().code == span.code &&
          (span.start == 0 || spans.back().end + 1 >= span.start)) {
        spans.back().end = std::max(spans.back().end, span.end);
      } else {
        spans.push_back(span);
      }
    }
  }
  for (const SpanInline& s : spans) {
    const std::uint32_t e =
        static_cast<std::uint32_t>(rtf_trimmed_end(std::string_view(para.text).substr(0, s.end)));
    // A span over the whole paragraph is not sent, since it sets nothing apart. With "Note" all
    // bold, start is 0 and the end 4 equals the text's length; if just "No" is bold, the span 0 to
    // 2 goes out.
    if (s.start < e && (s.start > 0 || e < d)) {
      out.push_back(ev::Span{s.start, e, s.code ? "code" : "emphasis", {}, {}});
    }
  }
}

void close_lists(Parser& p, std::size_t depth) {
  // Closes from the innermost level outwards until `depth` levels are left. A level with an open
  // item needs two closings, the item's and then the list's.
  while (p.list_stack.size() > depth) {
    if (p.list_stack.back().item_open) p.blocks.push_back(ev::Close{});
    p.blocks.push_back(ev::Close{});
    p.list_stack.pop_back();
  }
}

void close_quote(Parser& p) {
  if (p.quote_open) {
    p.blocks.push_back(ev::Close{});
    p.quote_open = false;
  }
}

void flush_table(Parser& p) {
  if (p.rows.empty()) return;
  // Lists and the quotation are closed first so that the table stands beside them and not inside.
  close_lists(p, 0);
  close_quote(p);
  ev::Table table;
  std::size_t from = 0;
  if (p.rows.front().header) {
    std::vector<std::string> header;
    for (text::Cell& c : p.rows.front().cells) header.push_back(std::move(c.text));
    table.header = std::move(header);
    from = 1;
  }
  for (std::size_t i = from; i < p.rows.size(); ++i) {
    // Rows after the first that carry the header flag are left out of the body.
    if (p.rows[i].header) continue;
    table.rows.push_back(std::move(p.rows[i].cells));
  }
  p.rows.clear();
  p.blocks.push_back(std::move(table));
}

// The outline level along a style's based-on chain, or whether the chain
// reaches a quotation style.
std::optional<std::uint8_t> chain_outline(const Parser& p, std::uint32_t style) {
  std::uint32_t at = style;
  for (std::size_t steps = 0;; ++steps) {
    auto it = p.styles.find(at);
    if (it == p.styles.end()) return std::nullopt;
    if (it->second.outline) return it->second.outline;
    // Ends the walk at a style without a base, one based on itself, or after `kMaxStyleChain`
    // styles, which also stops chains that run in a circle.
    if (!it->second.based_on || *it->second.based_on == at || steps + 1 >= kMaxStyleChain) return std::nullopt;
    at = *it->second.based_on;
  }
}

bool chain_quote(const Parser& p, std::uint32_t style) {
  std::uint32_t at = style;
  for (std::size_t steps = 0;; ++steps) {
    auto it = p.styles.find(at);
    if (it == p.styles.end()) return false;
    if (it->second.quote) return true;
    if (!it->second.based_on || *it->second.based_on == at || steps + 1 >= kMaxStyleChain) return false;
    at = *it->second.based_on;
  }
}

void end_paragraph_items(Parser& p, ParagraphState& para);

void end_paragraph(Parser& p, ParagraphState& para) {
  end_paragraph_items(p, para);
  hand_over(p, 1024);
}

void paragraph_events(Parser& p, ParagraphState& taken);

void end_paragraph_items(Parser& p, ParagraphState& para) {
  paragraph_events(p, para);
  para.clear();
}

void paragraph_events(Parser& p, ParagraphState& taken) {
  // Paragraphs in a table make no event of their own; their text waits for `\cell`. Lists,
  // headings and inlines are not looked at here.
  if (taken.in_table) {
    const std::string_view t = rtf_trim(taken.text);
    if (!p.cell_buffer.empty()) p.cell_buffer += ' ';
    p.cell_buffer += t;
    return;
  }
  // The first paragraph outside the table ends it, and the table has to go out before that
  // paragraph.
  flush_table(p);
  std::string t(rtf_trim(taken.text));
  std::optional<std::uint8_t> level = taken.outline;
  // The paragraph's own `\outlinelevel` wins over its style. Levels 0 to 8 become headings 1 to 9;
  // anything higher falls through to ordinary text.
  if (!level && taken.style) level = chain_outline(p, *taken.style);
  if (level && *level <= 8) {
    close_lists(p, 0);
    close_quote(p);
    // An empty heading sends no block, but its bookmarks and other inlines still go out below.
    if (!t.empty()) p.blocks.push_back(ev::Heading{static_cast<std::uint8_t>(*level + 1), std::move(t)});
    emit_inlines(p, p.blocks, taken);
    return;
  }
  bool is_item = false;
  std::size_t n = 0;
  std::int32_t ref = 0;
  bool ordered = false;
  if (taken.list && taken.list->override_number != 0) {
    is_item = true;
    n = taken.list->level;
    ref = taken.list->override_number;
    auto o = p.overrides.find(static_cast<std::uint32_t>(ref));
    if (o != p.overrides.end()) {
      auto l = p.lists.find(o->second);
      // Stays bulleted when the override, the list or the level is not defined.
      if (l != p.lists.end() && n < l->second.size()) ordered = l->second[n];
    }
  } else if (taken.pn != Pn::None) {
    is_item = true;
    n = 0;
    ordered = taken.pn == Pn::Numbered;
    // A marker for `\pn` lists, which have no number of their own, so that they don't run on from
    // an `\ls` list with a positive number.
    ref = -1;
  }
  if (!is_item) {
    close_lists(p, 0);
    if (taken.style && chain_quote(p, *taken.style)) {
      // Quoted paragraphs in a row share one block quote, which stays open until some other kind
      // of paragraph closes it.
      if (!p.quote_open) {
        p.blocks.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
        p.quote_open = true;
      }
      if (!t.empty()) p.blocks.push_back(ev::Text{std::move(t)});
    } else {
      close_quote(p);
      if (!t.empty()) p.blocks.push_back(ev::Paragraph{std::move(t)});
    }
    emit_inlines(p, p.blocks, taken);
    return;
  }
  close_quote(p);
  // Deeper lists go first, while the item holding them is still open; the item itself is closed
  // further down. In the other order the closings would not match their openings.
  close_lists(p, n + 1);
  if (p.list_stack.size() == n + 1 && p.list_stack[n].ref != ref) close_lists(p, n);
  // Opens the levels that are missing, all of this paragraph's kind. A first paragraph at level 1
  // opens two lists, and just the inner one gets an item; `item_open` remembers that for
  // `close_lists`.
  while (p.list_stack.size() <= n) {
    if (ordered) {
      p.blocks.push_back(ev::Open{std::nullopt, ev::OrderedList{1}});
    } else {
      p.blocks.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
    }
    p.list_stack.push_back(ListLevel{ref, false});
  }
  ListLevel& top = p.list_stack[n];
  if (top.item_open) p.blocks.push_back(ev::Close{});
  p.blocks.push_back(ev::Open{std::nullopt, ev::Item{}});
  top.item_open = true;
  if (!t.empty()) p.blocks.push_back(ev::Text{std::move(t)});
  emit_inlines(p, p.blocks, taken);
}

// The end of a paragraph inside a note body: paragraphs only.
void end_note_paragraph(Parser& p, NoteBody& note) {
  // Lists, headings and styles are not looked at in a note's own paragraphs.
  ParagraphState& taken = note.para;
  std::string t(rtf_trim(taken.text));
  if (!t.empty()) note.blocks.push_back(ev::Paragraph{std::move(t)});
  emit_inlines(p, note.blocks, taken);
  taken.clear();
}

// ---------------------------------------------------------------------------
// The group interpreter

void end_field(Frame& f) {
  std::optional<text::FieldLink> link = text::hyperlink_instruction(f.instruction_text);
  // Fields that are not hyperlinks add nothing; their result stays in the paragraph as plain text.
  if (!link) return;
  ParagraphState& para = f.current();
  std::string result;
  // A `\par` inside the field may have emptied the paragraph and left the start past its end; the
  // link then goes out without shown text.
  if (*f.field_start <= para.text.size()) result = std::string(rtf_trim(std::string_view(para.text).substr(*f.field_start)));
  para.inlines.emplace_back(std::in_place_type<LinkInline>, std::move(link->target), std::move(result), link->internal);
}

// The entry's words were added to the paragraph like any text; here they are cut off again and
// kept as an index mark.
void end_index(Frame& f) {
  ParagraphState& para = f.current();
  const std::size_t at = *f.index_start;
  if (at > para.text.size()) return;
  // After a `\par` inside the entry, the offset points into other text and may fall within a UTF-8
  // character. Cutting there would leave half of it, so the text is kept whole.
  if (at < para.text.size() && (static_cast<unsigned char>(para.text[at]) & 0xC0) == 0x80) return;
  std::string taken(rtf_trim(std::string_view(para.text).substr(at)));
  para.text.resize(at);
  if (!taken.empty()) para.inlines.push_back(IndexInline{std::move(taken)});
}

// The end processing of a group closed by its own brace.
void end_group(Parser& p, Frame& f) {
  if (f.note) {
    // A note's last paragraph usually has no `\par` of its own, so the closing brace ends it.
    end_note_paragraph(p, *f.note);
    ++p.note_counter;
    std::string id = "n" + std::to_string(p.note_counter);
    // The call goes to `f.para`, the paragraph around the note, not to `current()`, which is the
    // note's own. It is placed before any trailing space.
    f.para->inlines.push_back(
        NoteCallInline{id, static_cast<std::uint32_t>(rtf_trimmed_end(f.para->text)), f.note->endnote});
    p.notes.push_back(NoteRecord{std::move(id), std::move(f.note->blocks), f.note->endnote});
  }
  if (f.field_start) end_field(f);
  if (f.index_start) end_index(f);
}

// Runs the tokens against a stack of open groups, the innermost at the back. Opening or closing a
// group may move or destroy frames, so a `Frame&` must not be used after `push`, `pop` or
// `ended_by_reader`; the code returns right after them.
class Interpreter {
 public:
  explicit Interpreter(Parser& p) : p_(p) { frames_.reserve(64); }

  void run(ParagraphState& doc) {
    Frame top;
    // The outermost group has no parent and writes to the document's paragraph. Its brace was
    // taken off before tokenizing, so the final closing brace empties the stack and ends the loop,
    // and whatever follows it is not read.
    top.para = &doc;
    frames_.push_back(std::move(top));
    Token t;
    while (!frames_.empty()) {
      if (!p_.tz.next(t)) break;
      step(t);
    }
    // The tokens ran out: open groups lose what they collected, but a group
    // nested in a note body still gives the parser's lists back.
    while (!frames_.empty()) pop(false);
  }

 private:
  void pop(bool ended) {
    Frame& f = frames_.back();
    if (ended) end_group(p_, f);
    if (f.swapped) {
      // Exists whenever `swapped` is set, because `push` sets it just for children of a note
      // group. Events made inside the child are added to that note's body before the saved lists
      // return.
      Frame& parent = frames_[frames_.size() - 2];
      for (BlockEvent& e : p_.blocks) parent.note->blocks.push_back(std::move(e));
      p_.blocks = std::move(f.saved_blocks);
      p_.list_stack = std::move(f.saved_lists);
      --p_.swapped;
    }
    frames_.pop_back();
    // A nested group counts as content, so the parent can no longer begin a destination.
    if (!frames_.empty()) frames_.back().first = false;
  }

  void push() {
    Frame& parent = frames_.back();
    if (frames_.size() >= kMaxGroupDepth) {
      // At the depth limit no frame is made. The brace is counted, the content is read as the
      // innermost group's own, and `step` pays off the count before it closes that group.
      ++parent.transparent;
      parent.first = false;
      return;
    }
    // Made in place: a group is opened per formatted run.
    const CharFormat fmt = parent.fmt;
    // What the child needs is read before `emplace_back`, which may move the frames and leave
    // `parent` dangling.
    ParagraphState* const para = &parent.current();
    // An index and not a pointer, for the same reason. The parent itself is the innermost field if
    // it began one; otherwise its own enclosing field is passed on.
    const std::optional<std::size_t> field_frame =
        parent.field_start ? std::optional<std::size_t>(frames_.size() - 1) : parent.field_frame;
    const bool in_note = parent.note != nullptr;
    Frame& child = frames_.emplace_back();
    child.fmt = fmt;
    child.para = para;
    child.field_frame = field_frame;
    // Groups inside a note end their paragraphs through `end_paragraph`, which writes to the
    // parser's block list. An empty list takes its place meanwhile, so those events stay apart
    // from the main text.
    if (in_note) {
      child.swapped = true;
      child.saved_blocks = std::move(p_.blocks);
      child.saved_lists = std::move(p_.list_stack);
      p_.blocks = {};
      p_.list_stack = {};
      ++p_.swapped;
    }
  }

  // Where a group's instruction text goes: its field group's instruction;
  // outside any field it is collected and dropped.
  std::string& instruction_of(Frame& f) {
    if (f.field_frame) return frames_[*f.field_frame].instruction_text;
    // Emptied each time, so that instructions outside any field don't pile up.
    dropped_.clear();
    return dropped_;
  }

  void route_text(Frame& f, std::string_view s) {
    if (f.fmt.instruction) {
      instruction_of(f) += s;
    } else {
      append_text(f, s);
    }
  }

  void step(const Token& t) {
    Frame& f = frames_.back();
    switch (t.kind) {
      case TokenKind::GroupStart:
        high_.reset();
        push();
        return;
      case TokenKind::GroupEnd:
        high_.reset();
        if (f.transparent > 0) {
          --f.transparent;
          return;
        }
        pop(true);
        return;
      case TokenKind::Text: {
        std::string_view s = t.text;
        if (f.skip_remaining > 0) f.skip_remaining -= rtf_drop_chars(s, f.skip_remaining);
        f.first = false;
        if (!s.empty()) {
          high_.reset();
          route_text(f, s);
        }
        return;
      }
      case TokenKind::Byte: {
        if (f.skip_remaining > 0) {
          --f.skip_remaining;
          return;
        }
        high_.reset();
        f.first = false;
        run_.clear();
        run_ += static_cast<char>(t.value);
        // Bytes in a row are gathered before decoding, because in multi-byte encodings one
        // character may be spread over several `\'` tokens.
        while (const Token* n = p_.tz.peek()) {
          if (n->kind != TokenKind::Byte) break;
          run_ += static_cast<char>(n->value);
          Token skip;
          p_.tz.next(skip);
        }
        route_text(f, decode_run(p_.enc, run_));
        return;
      }
      case TokenKind::ControlSymbol:
        high_.reset();
        symbol(f, t);
        return;
      case TokenKind::ControlWord:
        if (t.text != "u") high_.reset();
        word(f, t);
        return;
    }
  }

  void symbol(Frame& f, const Token& t) {
    // In an instruction an escaped backslash or brace is the instruction's
    // own character (Word writes its switches as `\\l`).
    switch (t.value) {
      case '\\': route_text(f, "\\"); break;
      case '{': route_text(f, "{"); break;
      case '}': route_text(f, "}"); break;
      case '~': route_text(f, " "); break;
      case '_': route_text(f, "-"); break;
      // Returns before `first` is cleared; otherwise the word after `\*` would no longer be taken
      // as the group's destination.
      case '*': f.ignorable = true; return;
      default: break;
    }
    f.first = false;
  }

  // The group ends without its end processing: a reader or skip took the
  // rest of it.
  void ended_by_reader() { pop(false); }

  void word(Frame& f, const Token& t) {
    // Taken before it is cleared: any control word uses up the group's opening position, whether
    // or not it is a destination.
    const bool first = f.first;
    f.first = false;
    // Past the opening word, control words in an instruction are switches and go back in as text:
    // `\o` is added as a space, `\o` and a space.
    if (f.fmt.instruction && !first) {
      std::string& instruction = instruction_of(f);
      instruction += " \\";
      instruction += t.text;
      instruction += ' ';
      return;
    }
    ParagraphState& cur = f.current();
    switch (word_of(t.text)) {
      case Word::B: f.fmt.bold = flag_on(t); return;
      case Word::I: f.fmt.italic = flag_on(t); return;
      case Word::Deleted: f.fmt.deleted = flag_on(t); return;
      case Word::Plain:
        f.fmt.italic = f.fmt.bold = f.fmt.code = f.fmt.deleted = false;
        return;
      // A font outside `mono` also switches code off again.
      case Word::F: f.fmt.code = t.has_param && p_.mono.count(t.param) > 0; return;
      case Word::Cs:
        if (t.has_param) {
          auto it = p_.styles.find(static_cast<std::uint32_t>(t.param));
          if (it != p_.styles.end()) {
            // The style can switch italic and bold on but never off; `\plain`, `\i0`, `\b0` or the
            // group's end does that.
            if (it->second.italic) f.fmt.italic = true;
            if (it->second.bold) f.fmt.bold = true;
          }
        }
        return;
      case Word::Uc:
        f.fmt.skip_count = !t.has_param ? 1 : t.param > 0 ? static_cast<std::uint64_t>(t.param) : 0;
        return;
      case Word::U:
        if (!t.has_param) {
          high_.reset();
          return;
        }
        if (auto cp = rtf_unicode_unit(t.param, high_)) {
          std::string s;
          rtf_append_utf8(s, *cp);
          route_text(f, s);
        }
        // Set even when no character came out, since each half of a surrogate pair brings its own
        // fallback.
        f.skip_remaining = f.fmt.skip_count;
        return;
      case Word::Par:
        if (f.note) {
          end_note_paragraph(p_, *f.note);
        } else {
          end_paragraph(p_, cur);
        }
        return;
      case Word::Pard:
        cur.reset_properties();
        return;
      case Word::S:
        cur.style = t.has_param ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(t.param)) : std::nullopt;
        return;
      case Word::Ls:
        // `\ls` keeps the level and `\ilvl` keeps the number, so the two may come in either order.
        cur.list = ListRef{t.has_param ? t.param : 0, cur.list ? cur.list->level : std::uint8_t{0}};
        return;
      case Word::Ilvl:
        cur.list = ListRef{cur.list ? cur.list->override_number : 0,
                           static_cast<std::uint8_t>(t.has_param ? std::clamp(t.param, 0, 8) : 0)};
        return;
      case Word::Outlinelevel:
        cur.outline = t.has_param && t.param >= 0 && t.param <= 255
                          ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(t.param))
                          : std::nullopt;
        return;
      case Word::Intbl: f.para->in_table = true; return;
      case Word::Pn:
        if (!first) return;
        // Stored before the frame is dropped; `read_pn` has by then consumed the group's closing
        // brace.
        cur.pn = read_pn(p_);
        ended_by_reader();
        return;
      case Word::Space: append_text(f, " "); return;
      case Word::Bullet: append_text(f, "\xE2\x80\xA2"); return;
      case Word::Lquote: append_text(f, "\xE2\x80\x98"); return;
      case Word::Rquote: append_text(f, "\xE2\x80\x99"); return;
      case Word::Ldblquote: append_text(f, "\xE2\x80\x9C"); return;
      case Word::Rdblquote: append_text(f, "\xE2\x80\x9D"); return;
      case Word::Endash: append_text(f, "\xE2\x80\x93"); return;
      case Word::Emdash: append_text(f, "\xE2\x80\x94"); return;
      case Word::Fonttbl:
      case Word::Stylesheet:
      case Word::Listtable:
      case Word::Listoverridetable:
      case Word::Info: {
        // As anything but the opening word these mean nothing, and reading on would swallow the
        // rest of a text group.
        if (!first) return;
        const Word w = word_of(t.text);
        if (w == Word::Fonttbl) read_font_table(p_);
        if (w == Word::Stylesheet) read_stylesheet(p_);
        if (w == Word::Listtable) read_list_table(p_);
        if (w == Word::Listoverridetable) read_list_overrides(p_);
        if (w == Word::Info) read_info(p_);
        ended_by_reader();
        return;
      }
      case Word::Field:
        // Marks where the shown text will begin; `end_field` takes what was added from here on.
        if (first) f.field_start = static_cast<std::uint32_t>(cur.text.size());
        return;
      case Word::Fldinst:
        // Groups inside inherit the flag with the format, so an instruction split over several
        // groups still comes together in one string.
        if (first) f.fmt.instruction = true;
        return;
      // Nothing to do: the result's text goes into the paragraph like any other.
      case Word::Fldrslt: return;
      case Word::Footnote:
        if (first) f.note = std::make_unique<NoteBody>();
        return;
      case Word::Ftnalt:
        if (f.note) f.note->endnote = true;
        return;
      case Word::Bkmkstart: {
        if (!first) return;
        std::string name(rtf_trim(group_text(p_)));
        if (!name.empty()) {
          // Before any text the first bookmark names the paragraph itself; further ones, or one in
          // mid-text, are kept as separate inlines.
          if (!rtf_blank(cur.text) || cur.anchor) {
            cur.inlines.push_back(BookmarkInline{std::move(name)});
          } else {
            cur.anchor = std::move(name);
          }
        }
        ended_by_reader();
        return;
      }
      case Word::Xe:
        if (first) f.index_start = static_cast<std::uint32_t>(cur.text.size());
        return;
      case Word::Trowd:
        p_.row_cells.clear();
        p_.row_header = false;
        return;
      case Word::Trhdr: p_.row_header = true; return;
      case Word::Row:
        // The flag and cells are reset after the move, so a next row without `\trowd` doesn't
        // inherit them.
        p_.rows.push_back(TableRow{p_.row_header, std::move(p_.row_cells)});
        p_.row_cells.clear();
        p_.row_header = false;
        return;
      case Word::Cell: {
        ParagraphState& para = *f.para;
        std::string joined = std::move(p_.cell_buffer);
        joined += ' ';
        // Text after the cell's last `\par` has not reached `cell_buffer`, so it is added here.
        joined += rtf_trim(para.text);
        p_.cell_buffer.clear();
        para.text.clear();
        // Cells carry text alone, and the inlines' offsets would point into text that has just
        // been cleared.
        para.inlines.clear();
        para.anchor.reset();
        para.in_table = false;
        p_.row_cells.push_back(text::Cell{text::collapse_whitespace(joined), std::nullopt});
        return;
      }
      case Word::Skip:
        if (!first) return;
        skip_group(p_);
        ended_by_reader();
        return;
      case Word::Known: return;
      case Word::Other:
        // An unknown destination marked with `\*` is dropped whole, as RTF asks. Without the mark
        // the word is ignored and the group's text is read as usual.
        if (first && f.ignorable) {
          skip_group(p_);
          ended_by_reader();
        }
        return;
    }
  }

  Parser& p_;
  std::string dropped_;
  // A high surrogate's `\u` waiting for its low one.
  std::optional<char16_t> high_;
  // Addressed by index in `field_frame`, and popped from the back.
  std::vector<Frame> frames_;
  std::string run_;
};

// The whole parse; with a sink the events go to it and `Parsed::items`
// stays empty.
RtfResult<Parsed> run_parse(std::string_view bytes, bool utf8_text, text::Assembler* sink) {
  if (bytes.size() < 5 || !bytes.starts_with("{\\rtf")) return std::unexpected(RtfError{});
  // The UTF-8 reading is given up unless the whole input is valid UTF-8.
  if (utf8_text && utf8::valid_up_to(bytes) != bytes.size()) utf8_text = false;
  // Leaves out the opening brace, whose group is the frame `Interpreter::run` makes for itself.
  Parser p(bytes.substr(1), utf8_text);
  p.sink = sink;
  if (auto label = charset_label(bytes)) {
    // An unknown label, or one for the Replacement encoding, leaves Windows-1252 in place.
    if (auto e = encoding::for_label(*label); e && *e != encoding::Encoding::Replacement) p.enc = *e;
  }
  if (!sink) p.blocks.reserve(bytes.size() / 256 + 16);
  ParagraphState doc;
  Interpreter(p).run(doc);
  // Ends the last paragraph, which may lack a `\par`; what is still open is closed after it.
  end_paragraph(p, doc);
  close_lists(p, 0);
  close_quote(p);
  flush_table(p);
  // Notes follow the whole main text, each wrapped in an opening with its id and a closing.
  for (NoteRecord& n : p.notes) {
    p.blocks.push_back(ev::Open{std::nullopt, ev::Note{static_cast<std::uint8_t>(n.endnote ? 1 : 0), 0, n.id}});
    for (BlockEvent& e : n.blocks) p.blocks.push_back(std::move(e));
    p.blocks.push_back(ev::Close{});
    hand_over(p, 1024);
  }
  // By now `run` has closed each frame, so `swapped` is back to 0 and nothing holds the events
  // back.
  hand_over(p, 0);
  return Parsed{std::move(p.blocks), std::move(p.meta)};
}

// The backslashes of the input, eight bytes at a time: nearly every block
// the document makes begins at a control word, so they bound the blocks to
// reserve for, where a guess from the size alone leaves the list to grow by
// copying.
std::size_t count_backslashes(std::string_view bytes) {
  // In `{\rtf1\b x}` the first eight bytes hold two backslashes: two bytes become 1, the multiply
  // adds them up in the top byte, and the last three bytes are counted singly. A block gives 8 at
  // most, so that byte can't overflow.
  std::size_t n = 0, i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    // One per backslash in each byte's low bit, summed by the multiply.
    n += static_cast<std::size_t>(((zero_bytes(w ^ (kOnes * '\\')) >> 7) * kOnes) >> 56);
  }
  for (; i < bytes.size(); ++i) n += bytes[i] == '\\';
  return n;
}

RtfResult<text::TextModel> read_model(std::string_view bytes, bool utf8_text) {
  // The smaller of two bounds, plus some room for tiny inputs: 24000 bytes with 3000 backslashes
  // reserve for 1016. The assembler must outlive `run_parse`, which holds a pointer to it.
  text::Assembler assembler(std::min(count_backslashes(bytes), bytes.size() / 24) + 16);
  auto parsed = run_parse(bytes, utf8_text, &assembler);
  if (!parsed) return std::unexpected(parsed.error());
  text::TextModel model = std::move(assembler).finish();
  // The events have gone to the assembler, so the metadata is what is still needed from `parsed`.
  model.set_meta(std::move(parsed->meta));
  return model;
}

}  // namespace

// Without a sink the events stay in the returned `Parsed`.
RtfResult<Parsed> parse(std::string_view bytes, bool utf8_text) { return run_parse(bytes, utf8_text, nullptr); }

RtfResult<text::TextModel> read(std::string_view bytes) { return read_model(bytes, false); }

RtfResult<text::TextModel> read_decoded(std::string_view text) { return read_model(text, true); }

}  // namespace vesko::text_rtf
