#include "vesko-text-pdf/src/words.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <unordered_map>

#include "encoding/utf8.hpp"
#include "stdlib/text/text_kernels.hpp"

namespace vesko::text_pdf {

namespace {

// A glyph this far behind the pen starts a piece of its own: what is drawn
// over text already shown is read in its place along the line.
constexpr double kBack = 0.25;
// The most pieces a run of raised or lowered text may have to join a line.
constexpr std::size_t kRaisedPieces = 64;
// The smallest raised or lowered text may be, against the line it joins
// (script sizes are half the text's or more): smaller text beside a huge
// letter is no script of it.
constexpr double kSmallest = 0.45;
// A gap this many font sizes wide parts a line's text into runs of columns.
constexpr double kColumnGap = 1.5;
// A line ending this many font sizes short of its block's right edge is
// ragged there.
constexpr double kRagged = 4;
// Where a page draws the spaces between words of Arabic script, a gap
// narrower than this many font sizes between two of its letters is no space.
constexpr double kDrawnGap = 0.5;
// How far a letter of a word set along a sloping baseline (Nastaliq) may lie
// above or below the one it joins, in font sizes.
constexpr double kSlope = 0.8;
// The most a baseline turns from one glyph to the next, in half degrees, for
// the glyphs to be read as one word set along a curve.
constexpr int kBend = 30;

// The lines of one direction by their baselines, and their largest font size.
struct Baselines {
  std::multimap<double, std::uint32_t> lines;
  double largest = 0;
};

// A gutter is at least this many font sizes wide, and parts at least this
// many fragments on each side; gutters inside gutters go so deep at most.
constexpr double kGutter = 0.8;
// Lines are cut into fragments at gaps this many font sizes wide.
constexpr double kFragmentGap = 0.7;
constexpr std::size_t kGutterLines = 3;
// The text right of a gutter narrower than a column's gap that parts the
// words of a line starts at a column's edge: at least kGutterLines of its
// fragments start within this many font sizes of each other. Words a
// stretched space parts from the rest of a justified line start anywhere,
// and make no column; a listing with its lines indented by steps may stand
// beside a wider gutter, or a narrow one that parts no line.
constexpr double kColumnEdge = 0.2;
// How far right of a gutter the edge of the column beside it may lie.
constexpr double kEdgeReach = 4;
constexpr std::size_t kMaxBlockDepth = 32;

// The most lines looked at for one piece or line: a page of many lines
// within one font size of each other (labels under a huge letter) costs no
// more than this each.
constexpr int kNearest = 64;

// The lines whose baselines lie from `below` under `base` to `above` over
// it, nearest first, until `f` says it has found one.
template <class F>
void nearest_first(const std::multimap<double, std::uint32_t>& map, double base, double below, double above, F&& f) {
  auto up = map.lower_bound(base);
  auto down = up;
  for (int n = 0; n < kNearest; ++n) {
    const bool can_up = up != map.end() && up->first - base <= above;
    const bool can_down = down != map.begin() && base - std::prev(down)->first <= below;
    if (!can_up && !can_down) return;
    if (can_up && (!can_down || up->first - base <= base - std::prev(down)->first)) {
      if (f(up->first, up->second)) return;
      ++up;
    } else {
      --down;
      if (f(down->first, down->second)) return;
    }
  }
}

// Whether a baseline turns from one direction to the next by no more than
// text set along a curve turns from one glyph to the next.
bool bends(std::uint16_t from, std::uint16_t to) {
  if (from == kNoDirection || to == kNoDirection) return false;
  const int d = std::abs(static_cast<int>(from) - static_cast<int>(to));
  return std::min(d, 720 - d) <= kBend;
}

// Whether a gap between glyphs of this font size is a space: wider than a
// tenth of the size, by more than the rounding of the arithmetic that
// placed them (a gap of exactly a tenth is none).
bool space_gap(double gap, double size) { return !(gap <= kWordGap * size * (1 + 1e-9)); }

// The unit vector along a baseline that runs a direction; exact for the
// quarter turns.
std::pair<double, double> unit_along(std::uint16_t direction) {
  switch (direction) {
    case 0: return {1, 0};
    case 180: return {0, 1};
    case 360: return {-1, 0};
    case 540: return {0, -1};
    default: {
      const double a = direction * std::numbers::pi / 360;
      return {std::cos(a), std::sin(a)};
    }
  }
}

bool ends_in_space(std::string_view text) { return !text.empty() && stdlib::trim(text, false, true).size() != text.size(); }
bool starts_with_space(std::string_view text) {
  return !text.empty() && stdlib::trim(text, true, false).size() != text.size();
}

// Marks that sit below the letter: a dotless i keeps its form under them.
bool below(char32_t mark) { return mark == 0x0327 || mark == 0x0328; }

// Where the last character of a text starts.
std::size_t last_start(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
  }
  return at;
}

// The letter with the mark over or under it, composed where Unicode has the
// composed character.
std::string with_mark(std::string_view letter, char32_t mark) {
  std::size_t at = 0;
  char32_t c = utf8::next(letter, at);
  if (!below(mark) && (c == 0x0131 || c == 0x0237)) c = c == 0x0131 ? U'i' : U'j';
  std::string out;
  utf8::append(out, c);
  out.append(letter.substr(at));
  utf8::append(out, mark);
  return stdlib::nfc(out);
}

bool letter_at(std::string_view text, std::size_t at) {
  const char32_t c = utf8::next(text, at);
  return u_isalpha(static_cast<UChar32>(c));
}

// How a character reads in a line of mixed directions.
enum class Bidi : std::uint8_t { Left, Right, Number, Mark, Neutral };

Bidi bidi_of(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT: return Bidi::Left;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC: return Bidi::Right;
    case U_EUROPEAN_NUMBER:
    case U_ARABIC_NUMBER: return Bidi::Number;
    case U_DIR_NON_SPACING_MARK: return Bidi::Mark;
    default: return Bidi::Neutral;
  }
}

// Whether a character separates the digits of one number ("1,234.5", "12:30").
bool number_separator(char32_t c) {
  const auto d = u_charDirection(static_cast<UChar32>(c));
  return d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_SEPARATOR;
}

// The first bytes of the UTF-8 forms of right-to-left scripts' blocks:
// Hebrew to NKo (U+0590 to U+07FF), U+0800 to U+08FF, the presentation forms
// (U+FB1D to U+FDFF, U+FE70 to U+FEFF), and the scripts past U+10800.
bool may_hold_right_to_left(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0xD6) continue;
    if (b <= 0xDF || b == 0xF0) return true;
    if (b == 0xE0 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0xA3) return true;
    if (b == 0xEF && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0xAC && n <= 0xBB) return true;
    }
  }
  return false;
}

// Whether a text begins with a letter of Arabic script.
bool arabic_script(std::string_view text) {
  if (text.empty() || !may_hold_right_to_left(text)) return false;
  std::size_t at = 0;
  const char32_t c = utf8::next(text, at);
  return (c >= 0x0620 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Whether a text is combining marks of right-to-left scripts alone.
bool right_to_left_marks(std::string_view text) {
  if (text.empty() || !may_hold_right_to_left(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next(text, at);
    const bool right_to_left_block =
        (c >= 0x0591 && c < 0x0900) || (c >= 0xFB1E && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) || c >= 0x10800;
    if (u_charDirection(static_cast<UChar32>(c)) != U_DIR_NON_SPACING_MARK || !right_to_left_block) return false;
  }
  return true;
}

}  // namespace

std::string_view ligature_letters(std::string_view text, std::string& scratch) {
  // U+FB00 to U+FB06 are EF AC 80 to EF AC 86 in UTF-8.
  static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "\u017Ft", "st"};
  std::size_t at = text.find("\xEF\xAC");
  while (at != std::string_view::npos &&
         !(at + 2 < text.size() && static_cast<unsigned char>(text[at + 2]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 2]) <= 0x86)) {
    at = text.find("\xEF\xAC", at + 1);
  }
  if (at == std::string_view::npos) return text;
  scratch.clear();
  std::size_t from = 0;
  for (; at + 2 < text.size(); ++at) {
    if (text[at] != '\xEF' || text[at + 1] != '\xAC') continue;
    const auto last = static_cast<unsigned char>(text[at + 2]);
    if (last < 0x80 || last > 0x86) continue;
    scratch.append(text.substr(from, at - from));
    scratch.append(kLetters[last - 0x80]);
    from = at + 3;
    at += 2;
  }
  scratch.append(text.substr(from));
  return scratch;
}

std::string logical_order(std::string_view visual, const Reading& reading, BracketPairs* pairs) {
  if (!may_hold_right_to_left(visual)) return std::string(visual);
  // The text as units that keep their inner order: a character with the
  // combining marks after it, a number with its separators, or a range the
  // reading names (one glyph's letters).
  struct Unit {
    std::size_t begin, end;
    Bidi bidi;
  };
  std::vector<Unit> units;
  std::ptrdiff_t balance = 0;  // right-to-left letters less left-to-right ones
  std::size_t next_kept = 0;
  for (std::size_t at = 0; at < visual.size();) {
    while (next_kept < reading.units.size() && reading.units[next_kept].first < at) ++next_kept;
    if (next_kept < reading.units.size() && reading.units[next_kept].first == at &&
        reading.units[next_kept].second <= visual.size()) {
      // The unit reads the way of its strong letters.
      const std::size_t end = reading.units[next_kept].second;
      Bidi b = Bidi::Neutral;
      for (std::size_t k = at; k < end;) {
        const Bidi c = bidi_of(utf8::next(visual, k));
        if (c == Bidi::Right || (c == Bidi::Left && b != Bidi::Right)) b = c;
      }
      if (b == Bidi::Left) ++balance;
      if (b == Bidi::Right) --balance;
      units.push_back({at, end, b});
      at = end;
      continue;
    }
    const std::size_t begin = at;
    const char32_t c = utf8::next(visual, at);
    const Bidi b = bidi_of(c);
    if (b == Bidi::Mark && !units.empty()) {
      units.back().end = at;
      continue;
    }
    if (b == Bidi::Left) ++balance;
    if (b == Bidi::Right) --balance;
    if (b == Bidi::Number && !units.empty() && units.back().bidi == Bidi::Number) {
      units.back().end = at;
      continue;
    }
    // A separator between two digits belongs to their number.
    if (b == Bidi::Number && units.size() >= 2 && units[units.size() - 2].bidi == Bidi::Number) {
      std::size_t sep = units.back().begin;
      if (units.back().end - sep <= 4) {
        const char32_t s = utf8::next(visual, sep);
        if (sep == units.back().end && number_separator(s)) {
          units.pop_back();
          units.back().end = at;
          continue;
        }
      }
    }
    units.push_back({begin, at, b == Bidi::Mark ? Bidi::Neutral : b});
  }
  const bool right_first = reading.base != 0 ? reading.base > 0 : balance < 0;
  // The runs kept in their order on a line read from the right, and those
  // read backwards on a line read from the left: from a unit of the run's
  // direction to the last one before a unit of the other direction. On a
  // line read from the right a number after a left-to-right run, spaces
  // alone or signs alone between, ends the run ("PDF 1.7", "MPEG-4"); one
  // a space and a sign part from it stands apart ("Name .1" is "1. Name").
  const Bidi own = right_first ? Bidi::Left : Bidi::Right;
  const Bidi other = right_first ? Bidi::Right : Bidi::Left;
  struct Block {
    std::size_t first, last;  // units, inclusive
    bool run = false;
  };
  std::vector<Block> blocks;
  auto text_of = [&](const Unit& u) { return visual.substr(u.begin, u.end - u.begin); };
  // Whether a unit is a sign that joins a number to a word ("MPEG-4").
  auto joining = [&](const Unit& u) {
    std::size_t at = u.begin;
    const char32_t c = utf8::next(visual, at);
    return at == u.end && (number_separator(c) || u_charDirection(static_cast<UChar32>(c)) == U_EUROPEAN_NUMBER_TERMINATOR);
  };
  for (std::size_t i = 0; i < units.size();) {
    bool starts = units[i].bidi == own;
    // A number right before a left-to-right word, signs alone between,
    // reads with it ("1.0A").
    if (!starts && right_first && units[i].bidi == Bidi::Number) {
      std::size_t j = i + 1;
      while (j < units.size() && joining(units[j])) ++j;
      starts = j < units.size() && units[j].bidi == own;
    }
    if (!starts) {
      blocks.push_back({i, i, false});
      ++i;
      continue;
    }
    std::size_t last = i;
    // Since the last unit of the run: spaces alone, signs alone.
    bool spaces = true, signs = true;
    for (std::size_t j = i + 1; j < units.size() && units[j].bidi != other; ++j) {
      if (units[j].bidi == own || (right_first && (spaces || signs) && units[j].bidi == Bidi::Number)) {
        last = j;
        spaces = signs = true;
      } else {
        spaces = spaces && stdlib::trim(text_of(units[j]), true, true).empty();
        signs = signs && joining(units[j]);
      }
    }
    blocks.push_back({i, last, true});
    i = last + 1;
  }
  std::string out;
  out.reserve(visual.size());
  auto write = [&](const Unit& u) { out.append(visual.substr(u.begin, u.end - u.begin)); };
  // The brackets read backwards, in the order they are written, to count
  // the pairs they close.
  std::vector<char32_t> brackets;
  // A character read backwards: a bracket is the character given, or its
  // mirror when the reading says the map names the shapes drawn.
  auto write_back = [&](const Unit& u) {
    std::size_t at = u.begin;
    const char32_t c = utf8::next(visual, at);
    const UChar32 m = u_charMirror(static_cast<UChar32>(c));
    if (m == static_cast<UChar32>(c) || u.bidi == Bidi::Number || at != u.end) {
      write(u);
      return;
    }
    auto told = std::lower_bound(reading.shapes.begin(), reading.shapes.end(),
                                 std::pair{static_cast<std::uint32_t>(u.begin), std::int8_t{-128}});
    if (told != reading.shapes.end() && told->first == u.begin) {
      utf8::append(out, told->second > 0 ? static_cast<char32_t>(m) : c);
      return;
    }
    if (pairs) brackets.push_back(c);
    utf8::append(out, reading.mirror ? static_cast<char32_t>(m) : c);
  };
  if (right_first) {
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
      if (b->run) {
        for (std::size_t k = b->first; k <= b->last; ++k) write(units[k]);
      } else {
        write_back(units[b->first]);
      }
    }
  } else {
    for (const Block& b : blocks) {
      if (!b.run) {
        write(units[b.first]);
      } else {
        for (std::size_t k = b.last + 1; k-- > b.first;) write_back(units[k]);
      }
    }
  }
  if (pairs && !brackets.empty()) {
    // Pairs closed: an opening bracket matched by the closing one after it.
    auto closed = [&](bool mirrored) {
      std::vector<char32_t> open;
      std::uint32_t n = 0;
      for (char32_t c : brackets) {
        if (mirrored) c = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c)));
        const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE);
        if (type == U_BPT_OPEN) {
          open.push_back(static_cast<char32_t>(u_getBidiPairedBracket(static_cast<UChar32>(c))));
        } else if (type == U_BPT_CLOSE && !open.empty() && open.back() == c) {
          open.pop_back();
          ++n;
        }
      }
      return n;
    };
    pairs->brackets += static_cast<std::uint32_t>(brackets.size());
    pairs->given += closed(false);
    pairs->mirrored += closed(true);
  }
  return out;
}

char32_t accent_mark(std::string_view text) {
  if (text.empty() || text.size() > 4) return 0;
  if (text.size() == 1) {
    switch (text[0]) {
      case '`': return 0x0300;
      case '^': return 0x0302;
      case '~': return 0x0303;
      default: return 0;
    }
  }
  std::size_t at = 0;
  const char32_t c = utf8::next(text, at);
  if (at != text.size()) return 0;
  if (c >= 0x0300 && c <= 0x036F) return c;
  switch (c) {
    case U'`': case 0x02CB: return 0x0300;
    case 0x00B4: case 0x02CA: return 0x0301;
    case U'^': case 0x02C6: return 0x0302;
    case U'~': case 0x02DC: return 0x0303;
    case 0x00AF: case 0x02C9: return 0x0304;
    case 0x02D8: return 0x0306;
    case 0x02D9: return 0x0307;
    case 0x00A8: return 0x0308;
    case 0x02DA: return 0x030A;
    case 0x02DD: return 0x030B;
    case 0x02C7: return 0x030C;
    case 0x00B8: return 0x0327;
    case 0x02DB: return 0x0328;
    default: return 0;
  }
}

bool PageWords::take(std::size_t bytes) {
  if (full_) return false;
  if (bytes + 1 > kMaxText - text_bytes_) {
    full_ = true;
    return false;
  }
  text_bytes_ += bytes;
  return true;
}

// The piece's place is that of its first glyph.
void PageWords::place(Piece& p, const Glyph& g) {
  p.x = p.last_x = g.x;
  p.y = p.last_y = g.y;
  p.start = p.last_start = g.along;
  p.stop = p.first_end = p.last_end = g.along + g.width;
  p.base = p.last_base = g.across;
  p.size = g.size;
  p.direction = p.last_direction = g.direction;
}

std::uint32_t PageWords::start_piece(const Glyph& g, bool accent) {
  Piece p;
  p.begin = p.end = p.last_begin = static_cast<std::uint32_t>(text_.size());
  place(p, g);
  p.accent = accent;
  pieces_.push_back(p);
  // Room for the space that may come before it in its line.
  ++text_bytes_;
  return static_cast<std::uint32_t>(pieces_.size() - 1);
}

void PageWords::glyph(const Glyph& drawn, std::string_view text) {
  if (full_) return;
  // A letter of Arabic script raised or lowered by the text rise is set so
  // to join the letter before it (Nastaliq as pango sets it): it stands on
  // the baseline it was drawn from.
  Glyph g = drawn;
  if (g.unrisen != g.across && (text.empty() || arabic_script(text))) g.across = g.unrisen;
  std::string letters;
  text = ligature_letters(text, letters);
  // A TAB or any other white space drawn between words is a space.
  if (!text.empty() && text != " " && stdlib::trim(text, true, true).empty()) text = " ";
  if (right_to_left_marks(text)) {
    // Marks drawn one after another over one letter wait together.
    if (mark_.set && std::abs(g.along - mark_.g.along) <= kWordGap * g.size &&
        std::abs(g.across - mark_.g.across) <= g.size) {
      mark_.starts.push_back(static_cast<std::uint32_t>(mark_.text.size()));
      mark_.text.append(text);
      return;
    }
    settle_mark(nullptr);
    mark_.g = g;
    mark_.text.assign(text);
    mark_.starts.assign(1, 0);
    mark_.set = true;
    return;
  }
  if (!mark_.set || text.empty()) {
    add_glyph(g, text);
    return;
  }
  const std::string marks = settle_mark(&g);
  if (marks.empty()) {
    add_glyph(g, text);
    return;
  }
  add_glyph(g, std::string(text).append(marks));
}

std::string PageWords::settle_mark(const Glyph* next) {
  if (!mark_.set) return {};
  mark_.set = false;
  const Glyph& m = mark_.g;
  auto near = [&](double along, double across) {
    return std::abs(along - m.along) <= 2 * m.size && std::abs(across - m.across) <= m.size;
  };
  const bool before = last_.piece != kNone && near(last_.along, last_.across);
  // The glyph after the mark is its letter when the line is shown from the
  // left: it lies right of the glyph before the mark.
  if (next && near(next->along, next->across) && next->direction == m.direction &&
      (!before || next->along >= last_.along)) {
    // Marks shown from the left come in the reverse of the order they are
    // read, each glyph's text in its own order.
    std::string out;
    std::size_t end = mark_.text.size();
    for (std::size_t k = mark_.starts.size(); k-- > 0;) {
      out.append(mark_.text, mark_.starts[k], end - mark_.starts[k]);
      end = mark_.starts[k];
    }
    return out;
  }
  // Otherwise the glyph before it, when its text is the last text given.
  if (before && last_.end == text_.size() && take(mark_.text.size())) {
    text_.append(mark_.text);
    Piece& p = pieces_[last_.piece];
    if (p.end == last_.end) p.end = static_cast<std::uint32_t>(text_.size());
    last_.end = static_cast<std::uint32_t>(text_.size());
    unit(last_.begin);
    return {};
  }
  const std::string text = std::move(mark_.text);
  mark_.text.clear();
  add_glyph(m, text);
  return {};
}

void PageWords::unit(std::uint32_t begin) {
  const auto end = static_cast<std::uint32_t>(text_.size());
  if (!units_.empty() && units_.back().first == begin) {
    units_.back().second = end;
  } else {
    units_.emplace_back(begin, end);
  }
}

namespace {

// The cell of a tenth of the font size a point lies in, for glyphs of one
// size running one way.
std::uint64_t drawn_cell(double size, std::uint16_t direction, std::int64_t along, std::int64_t across) {
  std::uint64_t h = std::bit_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ULL;
  h ^= (static_cast<std::uint64_t>(along) + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
  h = (h << 29 | h >> 35) ^ (static_cast<std::uint64_t>(across) * 0x165667B19E3779F9ULL);
  return h ^ (static_cast<std::uint64_t>(direction) << 48);
}

}  // namespace

bool PageWords::drawn_again(const Glyph& g, std::string_view text) const {
  if (drawn_seq_ == drawn_base_ || !(g.size > 0) || !(g.width > 0)) return false;
  const double cell = kWordGap * g.size;
  const double reach = std::min(kWordGap * g.size, 0.5 * g.width);
  const double a = std::floor(g.along / cell), c = std::floor(g.across / cell);
  if (!(std::abs(a) < 1e15 && std::abs(c) < 1e15)) return false;
  // Every place from `oldest` on is still in the ring: it grows before a
  // page's glyphs outnumber it, and past kDrawnWindow the oldest is dropped.
  const std::uint64_t oldest = std::max(drawn_base_ + 1, drawn_seq_ > kDrawnWindow ? drawn_seq_ - kDrawnWindow + 1 : 1);
  const std::uint64_t mask = drawn_.size() - 1;
  for (int da = -1; da <= 1; ++da) {
    for (int dc = -1; dc <= 1; ++dc) {
      const std::uint64_t key =
          drawn_cell(g.size, g.direction, static_cast<std::int64_t>(a) + da, static_cast<std::int64_t>(c) + dc);
      for (std::uint64_t seq = drawn_heads_[drawn_chain(key)]; seq >= oldest && seq != 0;) {
        const Drawn& d = drawn_[seq & mask];
        // The last glyph of the piece being drawn: place_glyph takes that
        // one as the same letter itself.
        const bool last_of_open = open_ != kNone && d.piece == open_ && d.begin == pieces_[open_].last_begin;
        if (d.key == key && !last_of_open && std::hypot(g.along - d.along, g.across - d.across) <= reach &&
            std::string_view(text_).substr(d.begin, d.end - d.begin) == text) {
          return true;
        }
        if (d.back == 0) break;
        seq -= d.back;
      }
    }
  }
  return false;
}

void PageWords::grow_drawn() {
  const std::size_t size = drawn_.empty() ? kDrawnFirst : 2 * drawn_.size();
  std::vector<Drawn> ring(size);
  std::vector<std::uint64_t> heads(size, 0);
  const std::uint64_t old_mask = drawn_.size() - 1;
  drawn_heads_.swap(heads);
  // The page's glyphs so far, oldest first, each chained again by the new
  // ring's chains; those of earlier pages are no longer looked at.
  for (std::uint64_t seq = drawn_base_ + 1; seq <= drawn_seq_ && !drawn_.empty(); ++seq) {
    Drawn d = drawn_[seq & old_mask];
    std::uint64_t& head = drawn_heads_[drawn_chain(d.key)];
    d.back = head != 0 ? static_cast<std::uint32_t>(seq - head) : 0;
    head = seq;
    ring[seq & (size - 1)] = d;
  }
  drawn_.swap(ring);
}

void PageWords::note_drawn(const Glyph& g, std::uint32_t begin, std::uint32_t end, std::uint32_t piece) {
  if (!(g.size > 0)) return;
  const double cell = kWordGap * g.size;
  const double a = std::floor(g.along / cell), c = std::floor(g.across / cell);
  if (!(std::abs(a) < 1e15 && std::abs(c) < 1e15)) return;
  if (drawn_.empty() || (drawn_seq_ - drawn_base_ >= drawn_.size() && drawn_.size() < kDrawnWindow)) grow_drawn();
  const std::uint64_t seq = ++drawn_seq_;
  Drawn& d = drawn_[seq & (drawn_.size() - 1)];
  d.key = drawn_cell(g.size, g.direction, static_cast<std::int64_t>(a), static_cast<std::int64_t>(c));
  std::uint64_t& head = drawn_heads_[drawn_chain(d.key)];
  // A chain's older glyph past the ring's reach (or of an earlier page) ends it.
  d.back = head > drawn_base_ && seq - head < drawn_.size() ? static_cast<std::uint32_t>(seq - head) : 0;
  head = seq;
  d.along = static_cast<float>(g.along);
  d.across = static_cast<float>(g.across);
  d.begin = begin;
  d.end = end;
  d.piece = piece;
}

void PageWords::add_glyph(const Glyph& g, std::string_view text) {
  // A glyph drawn again over one a little before it, with the same text,
  // is that letter: overstruck bold, or a shadow drawn under its text.
  if (!text.empty() && drawn_again(g, text)) return;
  const std::size_t before = text_.size();
  place_glyph(g, text);
  if (text_.size() != before + text.size() || text.empty()) return;
  note_drawn(g, static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(text_.size()),
             open_ != kNone ? open_ : static_cast<std::uint32_t>(pieces_.size() - 1));
  last_ = {g.along, g.across, g.size, open_ != kNone ? open_ : static_cast<std::uint32_t>(pieces_.size() - 1),
           static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(text_.size())};
  if (g.shape != 0) shapes_.emplace_back(static_cast<std::uint32_t>(before), g.shape);
  if (g.unread) ++unread_brackets_;
  const bool arabic = arabic_script(text);
  if (arabic) {
    ++arabic_letters_;
  } else if (text == " " && arabic_after_) {
    ++arabic_spaces_;
  }
  arabic_after_ = arabic;
  // More than one character from one glyph reads as one where the line is
  // reordered.
  std::size_t at = 0;
  utf8::next(text, at);
  if (at < text.size() && may_hold_right_to_left(text)) unit(static_cast<std::uint32_t>(before));
}

void PageWords::place_glyph(const Glyph& g, std::string_view text) {
  const bool accent = accent_mark(text) != 0;
  // Where the glyph ends, in device space, reading along its baseline.
  const double ahead = g.along + g.width - (g.x * g.ux + g.y * g.uy);
  const double end_x = g.x + ahead * g.ux, end_y = g.y + ahead * g.uy;
  if (open_ != kNone && !accent) {
    Piece& p = pieces_[open_];
    const double gap = g.along - p.stop;
    const bool same_size = std::abs(g.size - p.size) <= 0.001 * g.size;
    // The glyph's text at the end of the piece; false when no room is left.
    auto append = [&] {
      if (!take(text.size())) return false;
      p.last_begin = static_cast<std::uint32_t>(text_.size());
      text_.append(text);
      p.end = static_cast<std::uint32_t>(text_.size());
      p.last_x = g.x;
      p.last_y = g.y;
      return true;
    };
    // The glyph just shown drawn again over itself (letters made bold by
    // overprinting, a typewriter's letter struck twice, turned a little) is
    // one letter.
    if (same_size && !text.empty() && g.width > 0 &&
        std::hypot(g.x - p.last_x, g.y - p.last_y) <= std::min(kWordGap * g.size, 0.5 * g.width) &&
        std::string_view(text_).substr(p.last_begin, p.end - p.last_begin) == text) {
      // Of a letter drawn turned and then upright, the upright one gives the
      // baseline of the word it begins.
      if (p.last_begin == p.begin && !p.bent && g.direction != p.direction && g.direction % 180 == 0) {
        place(p, g);
        p.end_x = end_x;
        p.end_y = end_y;
      }
      return;
    }
    // Nastaliq sets the letters of a word along a baseline that slopes,
    // each joined to the one before a little higher or lower and reaching
    // back over it: a glyph that follows a letter of Arabic script so
    // (one that gives no text, or such a letter) goes on with its word,
    // whose baseline is that of its lowest letter, the one the word hangs
    // from.
    // A letter's text on a glyph of no width where a dot of it lies, and
    // the glyph after such a one, go on with the word too.
    const bool dot = g.width == 0 && !text.empty();
    const bool sloping =
        !p.bent && p.direction == g.direction && same_size && std::abs(g.across - p.last_base) <= kSlope * g.size &&
        (text.empty() || arabic_script(text)) && arabic_script(std::string_view(text_).substr(p.last_begin, p.end - p.last_begin)) &&
        ((!space_gap(gap, g.size) && gap >= -std::max(kBack * g.size, p.last_end - p.last_start)) ||
         (dot && std::abs(gap) <= g.size) ||
         (p.dotted && g.width > 0 && g.along + g.width >= p.last_start - kBack * g.size && gap <= kWordGap * g.size));
    if (sloping || (!p.bent && p.direction == g.direction && std::abs(g.across - p.base) <= 0.01 * g.size && same_size &&
                    !space_gap(gap, g.size) && gap >= -kBack * g.size)) {
      // A glyph without text (a dot drawn apart from its letter) says
      // nothing of where the baseline runs.
      if (sloping && !text.empty() && !dot) {
        p.base = p.dotted ? g.across : std::min(p.base, g.across);
        p.start = p.dotted ? g.along : std::min(p.start, g.along);
      }
      if (!text.empty()) {
        if (!append()) return;
        if (!dot) {
          p.last_start = g.along;
          p.last_end = g.along + g.width;
          p.last_base = g.across;
          p.dotted = false;
        }
      }
      if (!dot) p.stop = p.dotted ? g.along + g.width : std::max(p.stop, g.along + g.width);
      p.end_x = end_x;
      p.end_y = end_y;
      p.last_direction = g.direction;
      return;
    }
    // Text set along a curve: each glyph turned a little from the one
    // before and drawn where it ends. Its length along the piece is the
    // length of the curve.
    if (same_size && (p.bent || p.direction != g.direction) && bends(p.last_direction, g.direction) &&
        !space_gap(std::hypot(g.x - p.end_x, g.y - p.end_y), g.size)) {
      p.bent = true;
      if (!text.empty() && !append()) return;
      p.last_start = p.stop;
      p.stop += g.width;
      p.last_end = p.stop;
      p.end_x = end_x;
      p.end_y = end_y;
      p.last_direction = g.direction;
      return;
    }
  }
  if (text.empty()) return;
  if (text.size() + 1 > kMaxText - text_bytes_) {
    full_ = true;
    return;
  }
  // A letter of Arabic script drawn right before the last one, right to
  // left as it is read, a little higher or lower, goes on with its word
  // too: a piece of its own, hung from the word's baseline.
  std::uint32_t hangs = kNone;
  if (open_ != kNone && !accent && arabic_script(text)) {
    const Piece& p = pieces_[open_];
    if (!p.bent && p.direction == g.direction && std::abs(g.size - p.size) <= 0.001 * g.size &&
        std::abs(g.across - p.last_base) <= kSlope * g.size &&
        arabic_script(std::string_view(text_).substr(p.last_begin, p.end - p.last_begin)) &&
        std::abs(p.last_start - (g.along + g.width)) <= kWordGap * g.size) {
      hangs = open_;
    }
  }
  const std::uint32_t k = start_piece(g, accent);
  pieces_[k].hangs = hangs;
  pieces_[k].dotted = g.width == 0 && arabic_script(text);
  take(text.size());
  text_.append(text);
  pieces_[k].end = static_cast<std::uint32_t>(text_.size());
  pieces_[k].end_x = end_x;
  pieces_[k].end_y = end_y;
  // An accent stands alone, to be combined with the letter it is drawn over.
  open_ = accent ? kNone : k;
}

void PageWords::empty(const Glyph& g) {
  if (full_) return;
  settle_mark(nullptr);
  if (1 > kMaxText - text_bytes_) {
    full_ = true;
    return;
  }
  start_piece(g, false);
  open_ = kNone;
}

// Pieces into lines by their baselines, in content order: each goes to the
// nearest line running its way whose baseline is within the tolerance of
// the larger font size; a piece without a direction stands alone.
void PageWords::group(std::vector<Line>& lines) const {
  std::unordered_map<std::uint16_t, Baselines> bases;
  for (std::uint32_t k = 0; k < pieces_.size(); ++k) {
    const Piece& p = pieces_[k];
    std::uint32_t found = kNone;
    const bool placed = p.direction != kNoDirection && !std::isnan(p.base);
    if (placed) {
      Baselines& b = bases[p.direction];
      const double reach = kSameLine * std::max(p.size, b.largest);
      nearest_first(b.lines, p.base, reach, reach, [&](double base, std::uint32_t k) {
        if (std::abs(base - p.base) > kSameLine * std::max(p.size, lines[k].size)) return false;
        found = k;
        return true;
      });
    }
    if (found == kNone) {
      Line l;
      l.base = p.base;
      l.size = p.size;
      l.first = k;
      l.direction = p.direction;
      found = static_cast<std::uint32_t>(lines.size());
      lines.push_back(std::move(l));
      if (placed) {
        Baselines& b = bases[p.direction];
        b.lines.emplace(p.base, found);
        b.largest = std::max(b.largest, p.size);
      }
    }
    Line& l = lines[found];
    l.pieces.push_back(k);
    l.size = std::max(l.size, p.size);
  }
}

void PageWords::hang_words() {
  // Each piece's word: the first piece of its chain, and the lowest
  // baseline of that chain's pieces.
  std::vector<std::uint32_t> word(pieces_.size());
  std::unordered_map<std::uint32_t, double> lowest;
  for (std::uint32_t k = 0; k < pieces_.size(); ++k) {
    const std::uint32_t h = pieces_[k].hangs;
    word[k] = h == kNone ? k : word[h];
    if (h == kNone) continue;
    auto it = lowest.try_emplace(word[k], pieces_[word[k]].base).first;
    it->second = std::min(it->second, pieces_[k].base);
  }
  if (lowest.empty()) return;
  for (std::uint32_t k = 0; k < pieces_.size(); ++k) {
    if (auto it = lowest.find(word[k]); it != lowest.end()) pieces_[k].base = it->second;
  }
}

void PageWords::order(Line& line) const {
  auto key = [&](std::uint32_t k) {
    const double s = pieces_[k].start;
    return std::isnan(s) ? std::numeric_limits<double>::infinity() : s;
  };
  std::stable_sort(line.pieces.begin(), line.pieces.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

// A short run of text raised or lowered inside a taller line's height, each
// of its pieces beside or over one of that line's, is part of it:
// superscripts and subscripts, the raised and lowered letters of a logo, an
// accent set high over a capital. A run is a whole line, or the part of one
// that a gap as wide as a column's apart keeps from the rest (a lowered
// letter whose baseline happens to be that of a line in the next column).
// Lines are ordered already; the grown ones are ordered again.
void PageWords::join_raised(std::vector<Line>& lines) const {
  struct Run {
    std::uint32_t line;
    std::vector<std::uint32_t> pieces;
    double base, size;
    bool whole = false;  // the whole line
  };
  std::unordered_map<std::uint16_t, Baselines> bases;
  std::vector<Run> runs;
  for (std::uint32_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    if (l.direction == kNoDirection || std::isnan(l.base)) continue;
    Baselines& b = bases[l.direction];
    b.lines.emplace(l.base, k);
    b.largest = std::max(b.largest, l.size);
    // The line's runs, between gaps as wide as a column's.
    std::size_t from = 0;
    double reach = pieces_[l.pieces[0]].stop;
    for (std::size_t i = 1; i <= l.pieces.size(); ++i) {
      const bool cut = i == l.pieces.size() || pieces_[l.pieces[i]].start - reach > kColumnGap * l.size;
      if (i < l.pieces.size()) reach = std::max(reach, pieces_[l.pieces[i]].stop);
      if (!cut) continue;
      if (i - from == l.pieces.size() && i <= kRaisedPieces) {
        runs.push_back({k, l.pieces, l.base, l.size, true});
      } else if (i - from <= kRaisedPieces) {
        Run r{k, {l.pieces.begin() + static_cast<std::ptrdiff_t>(from), l.pieces.begin() + static_cast<std::ptrdiff_t>(i)},
              pieces_[l.pieces[from]].base, 0};
        for (std::uint32_t pk : r.pieces) r.size = std::max(r.size, pieces_[pk].size);
        runs.push_back(std::move(r));
      }
      from = i;
    }
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.pieces.size() < b.pieces.size(); });
  // Whether a piece lies beside or over one of the line's pieces that is
  // no smaller than it: text is raised or lowered beside text of its size
  // or larger, not the other way round.
  auto touches = [&](const Piece& m, const Line& l) {
    const double reach = kWordGap * std::max(m.size, l.size);
    auto it = std::upper_bound(l.pieces.begin(), l.pieces.end(), m.stop + reach,
                               [&](double v, std::uint32_t k) { return v < pieces_[k].start; });
    for (int n = 0; n < 4 && it != l.pieces.begin(); ++n) {
      --it;
      const Piece& p = pieces_[*it];
      if (p.stop + reach >= m.start && m.size <= 1.05 * p.size) return true;
    }
    return false;
  };
  for (const Run& r : runs) {
    Line& m = lines[r.line];
    // A whole line that took in raised text stays: it is what the text
    // was raised over. A run of a line past a column's gap is apart from
    // what the rest of its line took in.
    if (!m.alive || (m.grew && r.whole)) continue;
    const double big = bases[m.direction].largest;
    std::uint32_t best = kNone;
    nearest_first(bases[m.direction].lines, r.base, kRaised * big, kLowered * big, [&](double, std::uint32_t k) {
      if (k == r.line) return false;
      const Line& l = lines[k];
      const double d = r.base - l.base;
      if (!l.alive || l.pieces.size() < r.pieces.size() || r.size > 1.05 * l.size || r.size < kSmallest * l.size ||
          d > kRaised * l.size ||
          d < -kLowered * l.size) {
        return false;
      }
      for (std::uint32_t pk : r.pieces) {
        if (!touches(pieces_[pk], l)) return false;
      }
      best = k;
      return true;
    });
    if (best == kNone) continue;
    Line& l = lines[best];
    l.pieces.insert(l.pieces.end(), r.pieces.begin(), r.pieces.end());
    l.size = std::max(l.size, r.size);
    l.grew = true;
    order(l);
    // What stays of the line keeps its order; its first piece in content
    // order founds it now.
    std::erase_if(m.pieces, [&](std::uint32_t k) { return std::find(r.pieces.begin(), r.pieces.end(), k) != r.pieces.end(); });
    if (m.pieces.empty()) {
      m.alive = false;
      continue;
    }
    m.first = *std::min_element(m.pieces.begin(), m.pieces.end());
    m.size = 0;
    for (std::uint32_t pk : m.pieces) m.size = std::max(m.size, pieces_[pk].size);
  }
}

// Each horizontal line's parts between gaps at least kFragmentGap font
// sizes wide.
void PageWords::fragments(const std::vector<Line>& lines, std::vector<Fragment>& out) const {
  for (std::uint32_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    if (!l.alive || l.pieces.empty() || l.direction != along_ || std::isnan(l.base)) continue;
    std::uint32_t from = 0;
    double left = pieces_[l.pieces[0]].start, reach = pieces_[l.pieces[0]].stop;
    const auto n = static_cast<std::uint32_t>(l.pieces.size());
    for (std::uint32_t i = 1; i <= n; ++i) {
      const Piece* p = i < n ? &pieces_[l.pieces[i]] : nullptr;
      if (p && p->begin == p->end) continue;
      if (p && !(p->start - reach >= kFragmentGap * l.size)) {
        reach = std::max(reach, p->stop);
        continue;
      }
      out.push_back({k, from, i, left, reach, l.base, l.size});
      if (!p) break;
      from = i;
      left = p->start;
      reach = p->stop;
    }
  }
}

// The blocks of a set of fragments in reading order. A gutter is a band at
// least kGutter font sizes wide with at least kGutterLines fragments on each
// side that hardly any fragment crosses: the set reads left of it, then
// right of it (the other way round on a page in a right-to-left script);
// the fragments that cross it part the set into stretches
// down the page, each read so in turn. A set without a gutter is one block.
void PageWords::read_blocks(std::vector<Fragment*> set, std::size_t depth,
                            std::vector<std::vector<Fragment*>>& blocks) const {
  if (set.size() < 2 * kGutterLines || depth > kMaxBlockDepth) {
    blocks.push_back(std::move(set));
    return;
  }
  // How many fragments cover each stretch of x: edges in order.
  std::vector<std::pair<double, int>> edges;
  edges.reserve(2 * set.size());
  std::vector<double> sizes, lefts, rights;
  for (const Fragment* f : set) {
    edges.emplace_back(f->left, 1);
    edges.emplace_back(f->right, -1);
    sizes.push_back(f->size);
    lefts.push_back(f->left);
    rights.push_back(f->right);
  }
  std::sort(edges.begin(), edges.end());
  std::sort(lefts.begin(), lefts.end());
  std::sort(rights.begin(), rights.end());
  auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
  std::nth_element(sizes.begin(), middle, sizes.end());
  const double wide = kGutter * *middle;
  // How far a fragment may reach into the band and still lie beside it: the
  // lines of a justified column end a rounding apart.
  const double slack = 0.05 * *middle;
  // From each fragment on in the order of their left ends, the first that
  // starts a column's edge: kGutterLines or more that start together.
  const double aligned = kColumnEdge * *middle;
  const double edge_reach = kEdgeReach * *middle;
  const double column_gap = kColumnGap * *middle;
  std::vector<std::size_t> edge_at(set.size() + 1, set.size());
  for (std::size_t j = set.size(), upto = set.size(); j-- > 0;) {
    while (upto > j + 1 && lefts[upto - 1] > lefts[j] + aligned) --upto;
    edge_at[j] = upto - j >= kGutterLines ? j : edge_at[j + 1];
  }
  // The gaps between fragments of one line, by their starts, with the
  // furthest end of any gap that starts no later: whether a band lies in
  // some line's gap.
  std::vector<std::pair<double, double>> gaps;
  {
    std::vector<const Fragment*> by_line(set.begin(), set.end());
    std::sort(by_line.begin(), by_line.end(), [](const Fragment* a, const Fragment* b) {
      return a->line != b->line ? a->line < b->line : a->left < b->left;
    });
    for (std::size_t i = 1; i < by_line.size(); ++i) {
      if (by_line[i]->line == by_line[i - 1]->line) gaps.emplace_back(by_line[i - 1]->right, by_line[i]->left);
    }
    std::sort(gaps.begin(), gaps.end());
    for (std::size_t i = 1; i < gaps.size(); ++i) gaps[i].second = std::max(gaps[i].second, gaps[i - 1].second);
  }
  auto cuts_a_line = [&](double left, double right) {
    auto it = std::upper_bound(gaps.begin(), gaps.end(), std::pair{left + slack, std::numeric_limits<double>::infinity()});
    return it != gaps.begin() && std::prev(it)->second >= right - slack;
  };
  const int allowed = std::max(4, static_cast<int>(set.size() / 16));
  // The best band: a run of stretches of x that few fragments cover (a page
  // number cuts a gutter into three such stretches), with the fewest
  // fragments across it, then the widest.
  const std::size_t n = set.size();
  double best_left = 0, best_right = 0;
  std::size_t best_cover = static_cast<std::size_t>(allowed) + 1;
  auto consider = [&](double left, double right) {
    if (right - left < wide) return;
    // Enough text on both sides.
    const auto on_left =
        static_cast<std::size_t>(std::upper_bound(rights.begin(), rights.end(), left + slack) - rights.begin());
    const auto on_right =
        static_cast<std::size_t>(lefts.end() - std::lower_bound(lefts.begin(), lefts.end(), right - slack));
    if (on_left < kGutterLines || on_right < kGutterLines || on_left + on_right > n) return;
    // A narrow band through the gaps of lines has a column's edge near it
    // (headings or hanging lines of an index may stand a little apart).
    const std::size_t first = n - on_right;
    if (right - left < column_gap && (edge_at[first] == n || lefts[edge_at[first]] - lefts[first] > edge_reach) &&
        cuts_a_line(left, right)) {
      return;
    }
    const std::size_t across = n - on_left - on_right;
    if (across < best_cover || (across == best_cover && right - left > best_right - best_left)) {
      best_cover = across;
      best_left = left;
      best_right = right;
    }
  };
  int cover = 0;
  bool in_run = false;
  double run_left = 0;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    cover += edges[i].second;
    if (!(edges[i + 1].first > edges[i].first)) continue;
    if (cover > allowed) {
      in_run = false;
      continue;
    }
    if (!in_run) {
      in_run = true;
      run_left = edges[i].first;
    }
    // The stretch alone, and the run up to it, may be the band.
    consider(edges[i].first, edges[i + 1].first);
    consider(run_left, edges[i + 1].first);
  }
  if (best_cover > static_cast<std::size_t>(allowed)) {
    blocks.push_back(std::move(set));
    return;
  }
  std::stable_sort(set.begin(), set.end(), [](const Fragment* a, const Fragment* b) { return a->base > b->base; });
  // Stretches between the fragments across the band, each read left then
  // right, or right then left.
  std::vector<Fragment*> left, right;
  auto flush_stretch = [&] {
    if (!left.empty() && !right.empty()) {
      read_blocks(std::move(right_first_ ? right : left), depth + 1, blocks);
      read_blocks(std::move(right_first_ ? left : right), depth + 1, blocks);
    } else if (!left.empty() || !right.empty()) {
      read_blocks(left.empty() ? std::move(right) : std::move(left), depth + 1, blocks);
    }
    left.clear();
    right.clear();
  };
  for (Fragment* f : set) {
    if (f->right <= best_left + slack) {
      left.push_back(f);
    } else if (f->left >= best_right - slack) {
      right.push_back(f);
    } else {
      flush_stretch();
      blocks.push_back({f});
    }
  }
  flush_stretch();
}

// A spacing accent whose box overlaps the box of the letter beside it by
// more than half the narrower of the two becomes that letter with the
// accent's combining mark: the accent piece takes the letter (and its box),
// and the letter's piece gives it up.
void PageWords::combine_accents(Line& line) {
  auto text_of = [&](const Piece& p) { return std::string_view(text_).substr(p.begin, p.end - p.begin); };
  auto overlap = [](double a0, double a1, double b0, double b1) {
    const double wa = a1 - a0, wb = b1 - b0;
    if (!(wa > 0) || !(wb > 0)) return 0.0;
    const double o = std::min(a1, b1) - std::max(a0, b0);
    return o / std::min(wa, wb);
  };
  const std::size_t n = line.pieces.size();
  for (std::size_t i = 0; i < n; ++i) {
    Piece& a = pieces_[line.pieces[i]];
    if (!a.accent) continue;
    const char32_t mark = accent_mark(text_of(a));
    // The nearest pieces with text on either side.
    std::size_t next = i + 1, prev = i;
    while (next < n && pieces_[line.pieces[next]].begin == pieces_[line.pieces[next]].end) ++next;
    while (prev > 0 && pieces_[line.pieces[prev - 1]].begin == pieces_[line.pieces[prev - 1]].end) --prev;
    // The letter over which the accent lies: the first glyph of the piece
    // after it, or the last or (a hair to its left) the first of the piece
    // before it.
    enum class Over : std::uint8_t { NextFirst, PrevLast, PrevFirst };
    Over over = Over::NextFirst;
    double best = 0.5;
    auto consider = [&](std::size_t at, Over which) {
      const Piece& l = pieces_[line.pieces[at]];
      const std::string_view t = text_of(l);
      if (l.accent) return;
      const bool first = which != Over::PrevLast;
      if (!letter_at(t, first ? 0 : last_start(t))) return;
      const double o = first ? overlap(a.start, a.first_end, l.start, l.first_end)
                             : overlap(a.start, a.first_end, l.last_start, l.last_end);
      if (o > best) {
        best = o;
        over = which;
      }
    };
    if (next < n) consider(next, Over::NextFirst);
    if (prev > 0) {
      consider(prev - 1, Over::PrevLast);
      consider(prev - 1, Over::PrevFirst);
    }
    if (best <= 0.5) continue;
    const std::size_t at = over == Over::NextFirst ? next : prev - 1;
    Piece& l = pieces_[line.pieces[at]];
    const std::string_view t = text_of(l);
    std::size_t cut = 0;
    if (over == Over::PrevLast) {
      cut = last_start(t);
    } else {
      utf8::next(t, cut);
    }
    const std::string composed = with_mark(over == Over::PrevLast ? t.substr(cut) : t.substr(0, cut), mark);
    if (!take(composed.size())) return;
    if (over == Over::PrevLast) {
      a.start = a.last_start = l.last_start;
      a.first_end = a.last_end = a.stop = l.last_end;
      l.end = l.begin + static_cast<std::uint32_t>(cut);
    } else {
      a.start = a.last_start = l.start;
      a.first_end = a.last_end = a.stop = l.first_end;
      a.x = l.x;
      a.y = l.y;
      l.begin += static_cast<std::uint32_t>(cut);
      // The letter read before the rest of its piece.
      if (over == Over::PrevFirst) std::swap(line.pieces[i], line.pieces[at]);
    }
    a.begin = static_cast<std::uint32_t>(text_.size());
    text_ += composed;
    a.end = static_cast<std::uint32_t>(text_.size());
    a.accent = false;
  }
}

// The letter spacing of a line set letter by letter: when most of its
// pieces are single letters, at least four, and the usual gap between two
// of them is wider than a space but under half the font size, that gap; 0
// for any other line. Words of such a line are apart by more than it.
double PageWords::letter_spacing(const Line& line) const {
  if (line.pieces.size() < 4) return 0;
  std::size_t letters = 0, others = 0;
  std::vector<double> gaps;
  const Piece* before = nullptr;
  for (std::uint32_t k : line.pieces) {
    const Piece& p = pieces_[k];
    const std::string_view text = std::string_view(text_).substr(p.begin, p.end - p.begin);
    if (stdlib::trim(text, true, true).empty()) {
      before = nullptr;
      continue;
    }
    std::size_t at = 0;
    const char32_t c = utf8::next(text, at);
    const bool letter = at == text.size() && u_isalpha(static_cast<UChar32>(c));
    if (!letter) {
      ++others;
      before = nullptr;
      continue;
    }
    ++letters;
    if (before) gaps.push_back(p.start - before->stop);
    before = &p;
  }
  if (letters < 4 || letters < 3 * others || gaps.empty()) return 0;
  auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
  std::nth_element(gaps.begin(), middle, gaps.end());
  const double usual = *middle;
  return space_gap(usual, line.size) && usual < 0.5 * line.size ? usual : 0;
}

void PageWords::units_in(std::uint32_t begin, std::uint32_t end, std::ptrdiff_t shift,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const {
  auto it = std::lower_bound(units_.begin(), units_.end(), std::pair{begin, std::uint32_t{0}});
  for (; it != units_.end() && it->first < end; ++it) {
    if (it->second <= end) {
      out.emplace_back(static_cast<std::uint32_t>(it->first + shift), static_cast<std::uint32_t>(it->second + shift));
    }
  }
}

std::string PageWords::visual_text(const Line& line, std::vector<std::pair<std::uint32_t, std::uint32_t>>& units,
                                   std::vector<std::pair<std::uint32_t, std::int8_t>>& shapes) const {
  const double spacing = line.direction == kNoDirection ? 0 : letter_spacing(line);
  units.clear();
  shapes.clear();
  std::string out;
  bool have = false;
  double reach = 0, size = 0;
  for (std::uint32_t k : line.pieces) {
    const Piece& p = pieces_[k];
    if (p.begin == p.end) continue;
    const std::string_view text = std::string_view(text_).substr(p.begin, p.end - p.begin);
    if (have) {
      const double gap = p.start - reach - spacing;
      // A gap that cannot be measured is a space too.
      bool space = line.direction == kNoDirection || space_gap(gap, std::max(size, p.size));
      // Where the page draws the spaces between words of Arabic script,
      // a narrow gap between two of its letters is none: the parts of a
      // word that do not join (Nastaliq sets them apart) stay one word.
      if (space && spaces_drawn_ && gap < kDrawnGap * std::max(size, p.size) && arabic_script(text) &&
          arabic_script(std::string_view(out).substr(last_start(out)))) {
        space = false;
      }
      if (space && !ends_in_space(out) && !starts_with_space(text)) out.push_back(' ');
      reach = std::max(reach, p.stop);
    } else {
      reach = p.stop;
    }
    if (!units_.empty()) {
      units_in(p.begin, p.end, static_cast<std::ptrdiff_t>(out.size()) - static_cast<std::ptrdiff_t>(p.begin), units);
    }
    for (auto it = std::lower_bound(shapes_.begin(), shapes_.end(), std::pair{p.begin, std::int8_t{-128}});
         it != shapes_.end() && it->first < p.end; ++it) {
      shapes.emplace_back(static_cast<std::uint32_t>(it->first - p.begin + out.size()), it->second);
    }
    out += text;
    size = p.size;
    have = true;
  }
  const std::string_view trimmed = stdlib::trim(out, true, true);
  if (trimmed.size() != out.size()) {
    const auto lead = static_cast<std::uint32_t>(trimmed.data() - out.data());
    std::erase_if(units, [&](const auto& u) { return u.first < lead || u.second > lead + trimmed.size(); });
    for (auto& u : units) {
      u.first -= lead;
      u.second -= lead;
    }
    std::erase_if(shapes, [&](const auto& b) { return b.first < lead || b.first >= lead + trimmed.size(); });
    for (auto& b : shapes) b.first -= lead;
    out = std::string(trimmed);
  }
  return out;
}

void PageWords::turn(std::int64_t degrees) {
  // Only quarter turns turn a page; the text upright as shown runs as far
  // counterclockwise as the page is turned clockwise.
  const std::int64_t quarter = degrees % 90 == 0 ? ((degrees / 90) % 4 + 4) % 4 : 0;
  upright_ = static_cast<std::uint16_t>(quarter * 180);
}

std::uint16_t PageWords::reading_direction() const {
  std::unordered_map<std::uint16_t, std::uint64_t> text_by;
  for (const Piece& p : pieces_) {
    if (p.direction != kNoDirection && !std::isnan(p.base)) text_by[p.direction] += p.end - p.begin;
  }
  std::uint16_t best = upright_;
  std::uint64_t most = 0;
  if (auto it = text_by.find(upright_); it != text_by.end()) most = it->second;
  for (const auto& [direction, bytes] : text_by) {
    if (bytes > most || (bytes == most && direction != upright_ && direction < best && best != upright_)) {
      best = direction;
      most = bytes;
    }
  }
  return best;
}

bool PageWords::right_to_left_page() const {
  if (!may_hold_right_to_left(text_)) return false;
  std::ptrdiff_t balance = 0;
  for (std::size_t at = 0; at < text_.size();) {
    const Bidi b = bidi_of(utf8::next(text_, at));
    if (b == Bidi::Right) ++balance;
    if (b == Bidi::Left) --balance;
  }
  return balance > 0;
}

void PageWords::flush(layout::Builder& builder, std::uint32_t page) {
  settle_mark(nullptr);
  // A page in a right-to-left script reads its columns from the right, and
  // its lines that hold right-to-left letters from the right.
  right_first_ = right_to_left_page();
  spaces_drawn_ = arabic_spaces_ > 0 && arabic_spaces_ * 16 >= arabic_letters_;
  arabic_letters_ = arabic_spaces_ = 0;
  arabic_after_ = false;
  // A page turned, as shown or by its matrices, reads as its text stands:
  // its lines of the way most text runs make its blocks and columns.
  along_ = reading_direction();
  const auto [ux, uy] = unit_along(along_);
  // Where a point lies on the page turned so that its text stands upright.
  auto shown = [&](double x, double y) { return std::pair{x * ux + y * uy, y * ux - x * uy}; };
  std::vector<Line> lines;
  hang_words();
  group(lines);
  for (Line& l : lines) order(l);
  join_raised(lines);
  // The horizontal lines in blocks, when the page has gutters: each block's
  // parts of one line are a line of their own.
  std::vector<Fragment> parts;
  fragments(lines, parts);
  std::vector<std::vector<Fragment*>> blocks;
  {
    std::vector<Fragment*> all;
    all.reserve(parts.size());
    for (Fragment& f : parts) all.push_back(&f);
    read_blocks(std::move(all), 0, blocks);
  }
  // Lines in the order they are read, and where each block's lines start
  // (one block when the page has no gutter).
  std::vector<Line> read;
  std::vector<std::size_t> block_starts;
  if (blocks.size() > 1) {
    for (const std::vector<Fragment*>& b : blocks) {
      block_starts.push_back(read.size());
      // The block's parts of each line, in the line's order.
      std::vector<Fragment*> in = b;
      std::stable_sort(in.begin(), in.end(), [](const Fragment* x, const Fragment* y) {
        return x->line != y->line ? x->line < y->line : x->from < y->from;
      });
      for (std::size_t i = 0; i < in.size();) {
        const Line& whole = lines[in[i]->line];
        Line part;
        part.base = in[i]->base;
        part.direction = whole.direction;
        part.grew = whole.grew;
        for (; i < in.size() && &lines[in[i]->line] == &whole; ++i) {
          part.pieces.insert(part.pieces.end(), whole.pieces.begin() + in[i]->from, whole.pieces.begin() + in[i]->to);
        }
        part.first = *std::min_element(part.pieces.begin(), part.pieces.end());
        for (std::uint32_t pk : part.pieces) part.size = std::max(part.size, pieces_[pk].size);
        read.push_back(std::move(part));
      }
    }
    // Lines along other baselines come after the blocks.
    block_starts.push_back(read.size());
    for (Line& l : lines) {
      if (l.alive && !l.pieces.empty() && (l.direction != along_ || std::isnan(l.base))) read.push_back(std::move(l));
    }
  } else {
    block_starts.push_back(0);
    read = std::move(lines);
  }
  block_starts.push_back(read.size());
  std::vector<PendingLine> out;
  // Each line's place as the page stands upright (its x and y stay those
  // of the page's default space).
  std::vector<PendingLine> keys;
  // The same as the page is shown, and which lines run upright as shown.
  const auto [sx_unit, sy_unit] = unit_along(upright_);
  auto upright_at = [&](double x, double y) {
    return std::pair{x * sx_unit + y * sy_unit, y * sx_unit - x * sy_unit};
  };
  std::vector<PendingLine> shown_keys;
  std::vector<bool> upright_line;
  std::vector<std::size_t> out_starts;
  std::size_t next_block = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> units;
  std::vector<std::pair<std::uint32_t, std::int8_t>> shapes;
  // Brackets whose fonts do not tell what their texts name (a font without
  // an outline to look at): when those of the page read backwards pair
  // only mirrored, their maps name the shapes drawn (a bracket drawn for a
  // right-to-left run is its mirror).
  struct Bracketed {
    std::size_t line;
    std::string visual;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> units;
    std::vector<std::pair<std::uint32_t, std::int8_t>> shapes;
    int base;
  };
  std::vector<Bracketed> bracketed;
  BracketPairs pairs;
  std::uint32_t backwards = 0;
  // Where a horizontal line starts and ends along its baseline.
  auto extent = [&](const Line& l) {
    double right = -std::numeric_limits<double>::infinity();
    for (std::uint32_t pk : l.pieces) right = std::max(right, pieces_[pk].stop);
    return std::pair{pieces_[l.pieces.front()].start, right};
  };
  auto horizontal = [&](const Line& l) { return l.alive && !l.pieces.empty() && l.direction == along_; };
  // Where each block's horizontal lines start and end, and whether some of
  // them are set from the right and ragged on the left (paragraphs of a
  // right-to-left script). In such a block a line of a right-to-left page
  // set from the left and ragged on the right reads from the side whose
  // script has more of its letters (a left-to-right paragraph); every other
  // line of the page that holds right-to-left letters reads from the right.
  struct Edges {
    double left = std::numeric_limits<double>::infinity(), right = -std::numeric_limits<double>::infinity();
    bool set_right = false;
  };
  std::vector<Edges> edges;
  auto set_from = [&](const Line& l, const Edges& e, bool from_left) {
    const auto [left, right] = extent(l);
    const double near = from_left ? left - e.left : e.right - right, far = from_left ? e.right - right : left - e.left;
    return near <= l.size && far >= kRagged * l.size;
  };
  if (right_first_) {
    edges.resize(block_starts.size());
    for (std::size_t b = 0; b + 1 < block_starts.size(); ++b) {
      for (std::size_t k = block_starts[b]; k < block_starts[b + 1]; ++k) {
        if (!horizontal(read[k])) continue;
        const auto [left, right] = extent(read[k]);
        edges[b].left = std::min(edges[b].left, left);
        edges[b].right = std::max(edges[b].right, right);
      }
      for (std::size_t k = block_starts[b]; k < block_starts[b + 1] && !edges[b].set_right; ++k) {
        edges[b].set_right = horizontal(read[k]) && set_from(read[k], edges[b], false);
      }
    }
  }
  for (std::size_t k = 0; k < read.size(); ++k) {
    while (next_block < block_starts.size() && block_starts[next_block] <= k) {
      out_starts.push_back(out.size());
      ++next_block;
    }
    Line& l = read[k];
    if (!l.alive || l.pieces.empty()) continue;
    int base = right_first_ ? 1 : 0;
    if (right_first_ && horizontal(l) && next_block - 1 < edges.size() && edges[next_block - 1].set_right &&
        set_from(l, edges[next_block - 1], true)) {
      base = 0;
    }
    combine_accents(l);
    const Piece& founder = pieces_[l.first];
    const Piece& leftmost = pieces_[l.pieces.front()];
    std::string visual = visual_text(l, units, shapes);
    BracketPairs line_pairs;
    const Reading reading{units, base, false, shapes};
    PendingLine pl{logical_order(visual, reading, &line_pairs), founder.y, leftmost.x, page};
    backwards += line_pairs.brackets;
    if (line_pairs.brackets) {
      pairs.given += line_pairs.given;
      pairs.mirrored += line_pairs.mirrored;
      bracketed.push_back({out.size(), std::move(visual), units, shapes, base});
    }
    // Across any other baseline than a horizontal one the line starts at its
    // first piece.
    if (l.direction != kLeftToRight) pl.y = leftmost.y;
    const Piece& top = l.direction == along_ ? founder : leftmost;
    keys.push_back({{}, shown(top.x, top.y).second, shown(leftmost.x, leftmost.y).first, page});
    // Where the line stands on the page as it is shown: its top and left.
    PendingLine as_shown{{}, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), page};
    for (std::uint32_t pk : l.pieces) {
      const Piece& p = pieces_[pk];
      for (const auto& [px, py] : {std::pair{p.x, p.y}, std::pair{p.end_x, p.end_y}}) {
        const auto [sx, sy] = upright_at(px, py);
        if (sy > as_shown.y) as_shown.y = sy;
        if (sx < as_shown.x) as_shown.x = sx;
      }
    }
    shown_keys.push_back(as_shown);
    upright_line.push_back(l.direction == upright_ && !std::isnan(l.base));
    out.push_back(std::move(pl));
  }
  out_starts.push_back(out.size());
  if (pairs.mirrored > pairs.given) {
    for (const Bracketed& b : bracketed) {
      out[b.line].text = logical_order(b.visual, Reading{b.units, b.base, true, b.shapes});
    }
  }
  guessed_brackets_ = unread_brackets_ > 0 && backwards > 0;
  unread_brackets_ = 0;
  pieces_.clear();
  text_.clear();
  drawn_base_ = drawn_seq_;
  units_.clear();
  shapes_.clear();
  last_ = {};
  open_ = kNone;
  if (out.empty()) return;
  // Each block's lines from the top down, as the page stands upright.
  std::vector<std::uint32_t> in_order(out.size());
  for (std::uint32_t k = 0; k < in_order.size(); ++k) in_order[k] = k;
  for (std::size_t b = 0; b + 1 < out_starts.size(); ++b) {
    std::stable_sort(in_order.begin() + static_cast<std::ptrdiff_t>(out_starts[b]),
                     in_order.begin() + static_cast<std::ptrdiff_t>(out_starts[b + 1]),
                     [&](std::uint32_t x, std::uint32_t y) { return line_before(keys[x], keys[y]); });
  }
  // A page read turned that holds lines upright as it is shown (an upright
  // heading above a turned block) reads each run in its own frame: the
  // upright lines top first as the page is shown, the turned ones, in the
  // order just found, as one block where the block stands.
  if (along_ != upright_ && std::find(upright_line.begin(), upright_line.end(), true) != upright_line.end() &&
      std::find(upright_line.begin(), upright_line.end(), false) != upright_line.end()) {
    std::vector<std::uint32_t> upright, turned;
    PendingLine block{{}, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), page};
    for (std::uint32_t k : in_order) {
      if (upright_line[k]) {
        upright.push_back(k);
        continue;
      }
      turned.push_back(k);
      if (shown_keys[k].y > block.y) block.y = shown_keys[k].y;
      if (shown_keys[k].x < block.x) block.x = shown_keys[k].x;
    }
    std::stable_sort(upright.begin(), upright.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return line_before(shown_keys[x], shown_keys[y]); });
    in_order.clear();
    bool placed = false;
    for (std::uint32_t k : upright) {
      if (!placed && !line_before(shown_keys[k], block)) {
        in_order.insert(in_order.end(), turned.begin(), turned.end());
        placed = true;
      }
      in_order.push_back(k);
    }
    if (!placed) in_order.insert(in_order.end(), turned.begin(), turned.end());
  }
  const NodeId page_node = builder.add_page(0, page);
  for (std::uint32_t k : in_order) builder.add_line(page_node, out[k].text, out[k].x, out[k].y, out[k].page);
}

}  // namespace vesko::text_pdf
