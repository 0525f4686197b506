#pragma once
// The words of one page from where its glyphs lie, not from where the
// content's strings start and stop: glyphs that follow one another on a
// baseline without a gap are one piece; pieces whose baselines are about the
// same are a line, and a piece raised or lowered inside a line's height
// beside one of its pieces (a superscript, the logo of LaTeX, an accent over
// a capital) joins it; a line reads its pieces along the baseline, a spacing
// accent drawn over a letter combined with it, with a space where the gap
// between two pieces is wider than a tenth of the font size. Right-to-left
// text reads back in logical order (`logical_order`): a page in such a
// script reads its columns and its lines from the right, a combining mark
// drawn on its own goes with its letter, one glyph's letters stay together;
// a bracket drawn for a right-to-left run reads as it was typed. A page
// turned, by its /Rotate or by its matrices, reads as its text stands; one
// read turned that holds lines upright as shown reads those top first as
// the page is shown, its turned lines as a block where it stands. A glyph
// drawn again over itself with the same text (overstruck bold, a shadow)
// reads once. Nastaliq reads a line a paragraph however its producer joins
// the letters: along a sloping baseline (Chromium, LibreOffice, cairo), by
// the text rise (WeasyPrint), or with each letter's text on a glyph of no
// width where its dot lies (typst).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko-text-pdf/src/pdf_text.hpp"

namespace vesko::text_pdf {

// Fractions of the font size.
inline constexpr double kWordGap = 0.1;    // a wider gap between glyphs is a space
inline constexpr double kSameLine = 0.1;   // baselines nearer than this are one line
inline constexpr double kRaised = 0.55;    // a piece this far above a line's baseline
inline constexpr double kLowered = 0.4;    // or this far below may still be in it

// Which way a baseline runs: its angle counterclockwise from left to right in
// half degrees (0 to 719); kNoDirection for a baseline that has none (text
// scaled to nothing).
inline constexpr std::uint16_t kNoDirection = 0xFFFF;
inline constexpr std::uint16_t kLeftToRight = 0;

// One glyph as shown, in device space: its origin, and along and across its
// baseline, which runs its `direction`. Its width is
// its own: the character and word spacing after it are gap, as a word space
// made of them is.
struct Glyph {
  double x = 0, y = 0;
  double along = 0, across = 0;
  double unrisen = 0;     // across, less the text rise it was drawn with
  double ux = 1, uy = 0;  // the unit vector along the baseline
  double width = 0;
  double size = 0;  // the font size
  std::uint16_t direction = kLeftToRight;
  // Of a bracket: 1 where its text names the shape drawn, so that read
  // backwards it stands for its mirror; -1 where its text is what was
  // typed; 0 where the font does not tell (FontDecoder::shapes).
  std::int8_t shape = 0;
  // Of a bracket whose outline in its font's program, which tells its
  // shape, did not read.
  bool unread = false;
};

// The lines of one page under construction.
class PageWords {
 public:
  // All line text of the document together stays under this bound: the
  // page that would pass it refuses the document.
  static constexpr std::uint64_t kMaxText = std::uint64_t{1} << 30;

  // A glyph and its text (empty for a glyph that has none: it still moves
  // the pen of the piece it continues). Text of more than one character
  // from one glyph (a ligature, an actual text) reads as one character
  // wherever a line is reordered; a glyph of white space alone reads as one
  // space.
  void glyph(const Glyph& g, std::string_view text);
  // A shown string that gave no text at all: a piece without text, so that
  // the line it would be in exists.
  void empty(const Glyph& g);
  // The next glyph starts a piece of its own.
  void cut() {
    settle_mark(nullptr);
    open_ = kNone;
  }

  bool full() const { return full_; }
  std::uint64_t text_left() const { return kMaxText - text_bytes_; }
  std::size_t size() const { return pieces_.size(); }
  std::size_t text_size() const { return text_.size(); }
  // How the page read next is turned as it is shown (its /Rotate, degrees
  // clockwise). A page reads its lines along the way most of its text
  // runs, top first as that text stands; of ways that hold as much, the one
  // upright as the page is shown.
  void turn(std::int64_t degrees);
  // The page's lines in reading order (`line_before`), under a page node of
  // the builder when there are any; none are pending afterwards.
  void flush(layout::Builder& builder, std::uint32_t page);
  // Whether the page last flushed read brackets backwards where some were
  // drawn by a font whose outlines did not read: which way they face was
  // guessed.
  bool guessed_brackets() const { return guessed_brackets_; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  struct Piece {
    std::uint32_t begin = 0, end = 0;  // its text in text_
    double x = 0, y = 0;               // device origin of its first glyph
    double start = 0, stop = 0;        // along: its first glyph's start, its last glyph's end
    double base = 0;                   // across: its baseline
    double last_base = 0;              // across: its last glyph's baseline
    // The piece of its word drawn right before it, when it was drawn right
    // to left along a sloping baseline (a letter of Nastaliq).
    std::uint32_t hangs = ~std::uint32_t{0};
    double size = 0;
    double first_end = 0;               // along: where its first glyph's own width ends
    double last_start = 0, last_end = 0;  // along: its last glyph's box
    double end_x = 0, end_y = 0;          // device space: where its last glyph ends
    double last_x = 0, last_y = 0;        // device space: its last glyph's origin
    std::uint32_t last_begin = 0;         // its last glyph's text in text_
    std::uint16_t direction = kLeftToRight;
    std::uint16_t last_direction = kLeftToRight;  // its last glyph's, on a curve
    bool accent = false;  // a spacing accent alone
    bool bent = false;    // set along a curve
    // Placed so far by glyphs of no width alone: a letter's text drawn
    // where a dot of it lies, which says nothing of the baseline.
    bool dotted = false;
  };
  struct Line {
    std::vector<std::uint32_t> pieces;
    double base = 0;  // its first piece's baseline
    double size = 0;  // its largest font size
    std::uint32_t first = 0;  // its first piece in content order
    std::uint16_t direction = kLeftToRight;
    bool alive = true;
    bool grew = false;  // took in pieces raised or lowered
  };

  // Part of a horizontal line between gaps as wide as a gutter's.
  struct Fragment {
    std::uint32_t line;
    std::uint32_t from, to;  // its pieces in the line
    double left, right, base, size;
  };

  // A combining mark of a right-to-left script, drawn as a glyph of its
  // own, waiting for the glyph after it: of a line shown from the left
  // (the glyphs in the order they lie) a mark comes before its letter, of
  // one shown from the right (the order they are read) after it.
  struct Mark {
    Glyph g;
    std::string text;
    std::vector<std::uint32_t> starts;  // each glyph's text in `text`
    bool set = false;
  };
  // The last glyph that gave text: where it lies, its piece and its text.
  struct LastGlyph {
    double along = 0, across = 0, size = 0;
    std::uint32_t piece = ~std::uint32_t{0};
    std::uint32_t begin = 0, end = 0;
  };

  static void place(Piece& p, const Glyph& g);
  void add_glyph(const Glyph& g, std::string_view text);
  void place_glyph(const Glyph& g, std::string_view text);
  // The waiting mark joins the glyph `next` (its text then first), or the
  // glyph before it, or stands alone; `next` null: no glyph follows it.
  std::string settle_mark(const Glyph* next);
  // The text of text_ from `begin` on is one character.
  void unit(std::uint32_t begin);
  // The units of a line's text: ranges of text_ from `begin` to `end`,
  // moved by `shift`.
  void units_in(std::uint32_t begin, std::uint32_t end, std::ptrdiff_t shift,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const;
  void fragments(const std::vector<Line>& lines, std::vector<Fragment>& out) const;
  void read_blocks(std::vector<Fragment*> set, std::size_t depth, std::vector<std::vector<Fragment*>>& blocks) const;
  std::uint32_t start_piece(const Glyph& g, bool accent);
  bool take(std::size_t bytes);
  // Pieces of one word set along a sloping baseline take the baseline it
  // hangs from: the lowest of theirs.
  void hang_words();
  void group(std::vector<Line>& lines) const;
  void join_raised(std::vector<Line>& lines) const;
  void order(Line& line) const;
  void combine_accents(Line& line);
  double letter_spacing(const Line& line) const;
  // A line's text as it lies, left to right, its units and its brackets'
  // shapes.
  std::string visual_text(const Line& line, std::vector<std::pair<std::uint32_t, std::uint32_t>>& units,
                          std::vector<std::pair<std::uint32_t, std::int8_t>>& shapes) const;
  // Whether the page's letters are mostly of right-to-left scripts.
  bool right_to_left_page() const;
  // The way most of the page's text runs.
  std::uint16_t reading_direction() const;

  // The glyphs with text placed last on the page, found by where they lie,
  // so that one drawn again over itself with the same text (overstruck bold,
  // a shadow under its text) reads once: a ring of the last kDrawnWindow,
  // chained by cell of a tenth of the font size. The ring starts small and
  // doubles while a page has more glyphs than it holds, so that a short page
  // does not pay for the whole window.
  static constexpr std::uint32_t kDrawnWindow = 8192;
  static constexpr std::uint32_t kDrawnFirst = 256;
  struct Drawn {
    std::uint64_t key = 0;
    std::uint32_t back = 0;      // how far before it the one before it in its chain lies, or 0
    float along = 0, across = 0;
    std::uint32_t begin = 0, end = 0;  // its text in text_
    std::uint32_t piece = 0;
  };
  bool drawn_again(const Glyph& g, std::string_view text) const;
  void note_drawn(const Glyph& g, std::uint32_t begin, std::uint32_t end, std::uint32_t piece);
  void grow_drawn();
  std::size_t drawn_chain(std::uint64_t key) const { return (key ^ key >> 29) & (drawn_heads_.size() - 1); }
  // A glyph's place among the document's glyphs, from 1, is its slot in the
  // ring modulo the ring's size; per chain the newest place, or 0.
  std::vector<Drawn> drawn_;
  std::vector<std::uint64_t> drawn_heads_;
  std::uint64_t drawn_seq_ = 0;
  std::uint64_t drawn_base_ = 0;  // the last of earlier pages
  std::uint32_t unread_brackets_ = 0;  // drawn on the page being read
  bool guessed_brackets_ = false;

  std::vector<Piece> pieces_;
  std::string text_;
  // Ranges of text_ that read as one character, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> units_;
  // Offsets in text_ of brackets whose fonts tell what their texts name.
  std::vector<std::pair<std::uint32_t, std::int8_t>> shapes_;
  Mark mark_;
  LastGlyph last_;
  bool right_first_ = false;  // the page being flushed reads from the right
  std::uint16_t upright_ = kLeftToRight;  // the way text upright as shown runs
  std::uint16_t along_ = kLeftToRight;    // the way the page being flushed reads
  // Letters of Arabic script and spaces drawn after them on the page, and
  // whether the last glyph drawn was such a letter; whether the page being
  // flushed draws its spaces between such words.
  std::uint32_t arabic_letters_ = 0, arabic_spaces_ = 0;
  bool arabic_after_ = false;
  bool spaces_drawn_ = false;
  std::uint32_t open_ = kNone;
  std::uint64_t text_bytes_ = 0;
  bool full_ = false;
};

// Text whose ligatures U+FB00 to U+FB06 are written as their letters ("fi"
// for U+FB01, a long s and t for U+FB05); `scratch` holds the result when
// the text changes.
std::string_view ligature_letters(std::string_view text, std::string& scratch);

// How a line's text is read into logical order.
struct Reading {
  // Byte ranges of the text that are one character each (a ligature's
  // letters, a letter with its marks, an actual text), in order.
  std::span<const std::pair<std::uint32_t, std::uint32_t>> units;
  // 1: the line reads from the right; -1: from the left; 0: from the side
  // whose script has more of its letters.
  int base = 0;
  // Brackets read backwards are the mirrors of those drawn: the font's
  // map names the shapes drawn, not the characters meant.
  bool mirror = false;
  // Where a bracket's font tells what its text names (Glyph::shape): byte
  // offsets of the text, in order. Such a bracket reads by that alone.
  std::span<const std::pair<std::uint32_t, std::int8_t>> shapes;
};

// The brackets a reading read backwards whose fonts do not tell what their
// texts name, and the pairs they close as given and as mirrored.
struct BracketPairs {
  std::uint32_t brackets = 0, given = 0, mirrored = 0;
};

// A line's text, read left to right as it lies on the page, in logical
// order: runs of right-to-left script (each from its first right-to-left
// letter to its last, with the spaces, signs and numbers between) read
// backwards, a letter keeping its combining marks after it and a number its
// digits in their order. A line read from the right reads so as a whole,
// its left-to-right runs (from a left-to-right letter to the last one
// before a right-to-left letter) in their own order. Text without
// right-to-left letters is unchanged. `pairs`, when given, counts the
// brackets read backwards.
std::string logical_order(std::string_view visual, const Reading& reading = {}, BracketPairs* pairs = nullptr);

// The combining mark a spacing accent stands for (U+0300 for a grave
// accent, and so on; a combining mark for itself), or 0 when the text is no
// accent alone.
char32_t accent_mark(std::string_view text);

}  // namespace vesko::text_pdf
