// One page's content through the graphics and text state: the
// transformation matrix and the text state with their saved copies, the text
// and text line matrices; every glyph shown decoded by its font and placed
// where it is drawn, its pen advance taken from the font's widths with the
// character and word spacing, the horizontal scaling and the rise. Form
// XObjects that the content draws are read the same way, inside the matrix
// and with the resources they bring.

#include <qpdf/QPDFTokenizer.hh>
#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <numbers>
#include <tuple>
#include <unordered_set>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "vesko-pdf/src/key_order.hpp"
#include "vesko-text-pdf/src/cff.hpp"
#include "vesko-text-pdf/src/reading.hpp"
#include "vesko-text-pdf/src/truetype.hpp"

namespace vesko::text_pdf {

namespace {

using TT = QPDFTokenizer::token_type_e;

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m × current, as PDF composes a new matrix onto the current one.
Matrix times(const Matrix& m, const Matrix& t) {
  return Matrix{m.a * t.a + m.b * t.c,       m.a * t.b + m.b * t.d,       m.c * t.a + m.d * t.c,
                m.c * t.b + m.d * t.d,       m.e * t.a + m.f * t.c + t.e, m.e * t.b + m.f * t.d + t.f};
}

// One operand as the operators read it. A first operand that is an array
// keeps its own strings and numbers, in order, for TJ to show: the font
// cannot change before the operator that takes it, and only the first
// operand's array is ever shown.
struct Operand {
  enum class Kind : std::uint8_t { Number, String, Name, Array, Other };
  struct Element {
    double number = 0;
    std::uint32_t begin = 0, end = 0;  // a string's bytes in `bytes`
    bool string = false;
  };
  Kind kind = Kind::Other;
  double number = 0;
  // A string's bytes, a name as qpdf writes it ("/F1"), an array's strings,
  // a dictionary's /ActualText string.
  std::string bytes;
  std::vector<Element> elements;
  bool actual_text = false;  // a dictionary that has an /ActualText string
};

using FontTable = std::unordered_map<std::string, FontDecoder>;

FontTable resource_fonts(QPDFObjectHandle resources, OpenState& state);

// A stream's data after its filters, its first `max` bytes when given; none
// when it cannot be decoded, and none with the document refused by name when
// it passes a decoding bound: what it would have shown is never dropped
// without a word.
std::optional<std::string> decoded(QPDFObjectHandle stream, OpenState& state, std::string_view what,
                                   std::uint64_t max = 0) {
  const bool last_share = state.budget.left < state.budget.per_stream;
  auto data = max > 0 ? pdf::decoded_prefix(stream, state.budget, max) : pdf::decoded_stream(stream, state.budget);
  if (data) return std::move(*data);
  if (data.error() == pdf::DecodeFailure::PastBound && state.refusal.empty()) {
    state.refusal = pdf::past_bound(what, stream.getObjGen(), last_share);
  }
  return std::nullopt;
}

// A form XObject as one page draws it: read once per page however often it
// is drawn.
struct Form {
  bool usable = false;
  QPDFObjGen id;
  std::string content;
  Matrix matrix;
  QPDFObjectHandle resources;  // uninitialised: the drawing content's
  FontTable fonts;
};

// Marked content with an /ActualText: the text given in place of the glyphs
// it encloses, at the first of them that has a width (a letter, not the
// mark over it, which may be drawn first and raised), else at the first of
// them when it ends; the glyphs after it give none.
struct ActualText {
  bool active = false;
  bool placed = false;
  std::string text;
  bool held = false;  // `first` is the first glyph, none placed yet
  Glyph first;
};

// What the readers of one page share: the page number, its forms, and the
// actual text in force, which a form drawn inside it is in too.
struct PageScope {
  std::uint32_t page = 0;
  std::unordered_map<QPDFObjGen, std::unique_ptr<Form>> forms;
  ActualText actual;
};

// A PDF text string as UTF-8: UTF-16 big-endian after its byte order mark,
// UTF-8 after its own, else PDFDocEncoding (a code it has no character for
// gives none).
std::string text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    return encoding::decode_utf16_raw(bytes.substr(2), /*big_endian=*/true, /*keep_bom=*/true,
                                      /*drop_odd_byte=*/true).text;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) return pdf::lossy_utf8(bytes.substr(3));
  const std::uint16_t* doc = named_encoding("PDFDocEncoding");
  std::string out;
  for (char c : bytes) {
    const std::uint16_t cp = doc[static_cast<unsigned char>(c)];
    if (cp != 0) utf8::append(out, cp);
  }
  return out;
}

// The text state, which q and Q save and restore with the matrix.
struct TextState {
  const FontDecoder* font = nullptr;
  const std::string* font_name = nullptr;  // its resource name, as qpdf writes it
  double size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double scale = 1;  // horizontal scaling, as a factor
  double leading = 0;
  double rise = 0;
};

// Text space as one showing operator sees it, in device space: the matrix
// (text matrix times the transformation), the unit vectors along and across
// the baseline, how long a unit of text space is along it, and the font size.
struct ShowFrame {
  Matrix m;
  double ux = 1, uy = 0, vx = 0, vy = 1;
  double unit = 1;
  double size = 0;
  std::uint16_t direction = kLeftToRight;
  bool mirrored = false;
};

class PageReader {
 public:
  // Forms inside forms deeper than this, and more content tokens than this
  // in the forms drawn again in one document all together, refuse the
  // document: each drawing again of a form reads its content again.
  static constexpr std::size_t kMaxFormDepth = 32;
  static constexpr std::uint64_t kMaxFormTokens = std::uint64_t{1} << 23;

  // `again`: the content was drawn before, by this page or another.
  PageReader(PageScope& scope, const FontTable& fonts, QPDFObjectHandle resources, OpenState& state,
             bool again = false)
      : scope_(scope), page_(scope.page), fonts_(fonts), resources_(resources), state_(state), again_(again) {}
  // Marked content left open at the end of a content stream ends with it.
  ~PageReader() {
    if (std::find(marked_.begin(), marked_.end(), true) != marked_.end()) end_actual();
  }

  void run(std::string_view content);
  // Whether the content read so far holds anything that may give text:
  // a text operator, a form that shows text, marked content with an actual
  // text.
  bool may_show_text() const { return may_show_text_; }
  void set_again(bool again) { again_ = again; }

 private:
  // The first few operands (as many as any operator reads by position) and
  // the last one; a longer run is counted, never kept.
  static constexpr std::size_t kKept = 6;
  // Saved states past this depth are counted, so each Q still meets its q.
  static constexpr std::size_t kMaxSaved = 4096;

  // Each operand is kept once: among the first few, or as the last past them.
  void push(Operand op) {
    if (count_ < kKept) {
      operands_[count_] = std::move(op);
    } else {
      last_ = std::move(op);
    }
    ++count_;
  }
  const Operand* at(std::size_t k) const { return k < count_ && k < kKept ? &operands_[k] : nullptr; }
  const Operand* last() const {
    if (count_ == 0) return nullptr;
    return count_ <= kKept ? &operands_[count_ - 1] : &last_;
  }
  double number_or(std::size_t k, double fallback) const {
    const Operand* op = at(k);
    return op && op->kind == Operand::Kind::Number ? op->number : fallback;
  }
  Matrix six() const {
    return Matrix{number_or(0, 1), number_or(1, 0), number_or(2, 0), number_or(3, 1), number_or(4, 0), number_or(5, 0)};
  }
  void clear() { count_ = 0; }

  void execute(std::string_view op);
  // Td and its kin move the text line matrix; the text matrix starts there.
  void move_line(double tx, double ty) {
    tlm_.e += tlm_.a * tx + tlm_.c * ty;
    tlm_.f += tlm_.b * tx + tlm_.d * ty;
    tm_ = tlm_;
  }
  ShowFrame frame() const;
  // The glyphs of one string from the pen on, which they move; false when
  // none had text.
  bool show_codes(const ShowFrame& f, std::string_view bytes, double& pen);
  // Charges the text a code gives (an actual text when `actual`) beyond what
  // the code's bytes pay for; false, with the document refused, once that
  // passes the file's bound.
  bool charge(std::string_view code, std::string_view text, bool actual);
  // The glyph at the pen, in device space.
  void glyph_at(const ShowFrame& f, double pen, Glyph& g) const {
    g.x = pen * f.m.a + ts_.rise * f.m.c + f.m.e;
    g.y = pen * f.m.b + ts_.rise * f.m.d + f.m.f;
    g.along = g.x * f.ux + g.y * f.uy;
    g.across = g.x * f.vx + g.y * f.vy;
    g.unrisen = ts_.rise == 0 ? g.across : (pen * f.m.a + f.m.e) * f.vx + (pen * f.m.b + f.m.f) * f.vy;
    g.size = f.size;
    g.direction = f.direction;
    g.ux = f.ux;
    g.uy = f.uy;
  }
  // The text matrix moved past what an operator showed.
  void end_show(const ShowFrame& f, double pen);
  void show(const Operand* operand);
  void show_array(const Operand& array);
  // Array reading, for the first operand: its own strings and numbers.
  void array_element(const QPDFTokenizer::Token& t);
  void draw(const Operand* name);
  Form* form(QPDFObjectHandle xobject);
  // BMC and BDC open marked content, EMC closes it.
  void begin_marked(const Operand* properties);
  void end_marked();
  // The actual text in force ends: placed at its first glyph when none of
  // its glyphs had a width.
  void end_actual();
  void refuse(std::string why) {
    if (state_.refusal.empty()) state_.refusal = "page " + std::to_string(page_) + ": " + std::move(why);
  }

  PageScope& scope_;
  std::uint32_t page_;
  const FontTable& fonts_;
  QPDFObjectHandle resources_;
  OpenState& state_;
  std::size_t depth_ = 0;  // forms around this content
  std::size_t containers_ = 0;  // open arrays and dictionaries, across the streams of one page
  bool may_show_text_ = false;
  // A form without resources of its own names what its drawer's give, which
  // another drawing may give otherwise.
  bool borrowed_resources_ = false;
  bool again_ = false;     // inside content or a form drawn before
  bool again_form_ = false;  // and it is a form that was
  Matrix ctm_, tm_, tlm_;
  TextState ts_;
  std::vector<std::pair<Matrix, TextState>> saved_;
  std::size_t saved_over_ = 0;
  // The marked content open in this content, each whether it began the
  // actual text in force; past the depth kept, counted.
  std::vector<bool> marked_;
  std::size_t marked_over_ = 0;
  // Of the dictionary being read as an operand: whether its last key at its
  // own level was /ActualText.
  bool actual_key_ = false;
  Operand operands_[kKept];
  Operand last_;
  std::size_t count_ = 0;
  // The array being read as the first operand, when it is.
  Operand* array_ = nullptr;
  Operand array_op_;
};

double integer_number(const std::string& text) {
  double d = 0;
  const char* b = text.data();
  if (!text.empty() && text[0] == '+') ++b;
  std::from_chars(b, text.data() + text.size(), d);
  return d;
}

void PageReader::array_element(const QPDFTokenizer::Token& t) {
  Operand::Element e;
  switch (t.getType()) {
    case TT::tt_integer: e.number = integer_number(t.getValue()); break;
    case TT::tt_real: e.number = pdf::real_value(t.getValue()); break;
    case TT::tt_string:
      e.string = true;
      e.begin = static_cast<std::uint32_t>(array_op_.bytes.size());
      array_op_.bytes += t.getValue();
      e.end = static_cast<std::uint32_t>(array_op_.bytes.size());
      break;
    default: return;
  }
  array_op_.elements.push_back(e);
}

ShowFrame PageReader::frame() const {
  ShowFrame f;
  f.m = times(tm_, ctm_);
  const double along = std::hypot(f.m.a, f.m.b);
  f.unit = along;
  const double up = std::hypot(f.m.c, f.m.d);
  f.size = ts_.size * ts_.font->em * up;
  if (!(along > 0) || !std::isfinite(along)) {
    f.direction = kNoDirection;
    return f;
  }
  f.ux = f.m.a / along;
  f.uy = f.m.b / along;
  // Glyphs mirrored left to right (a reflected logo letter) stand upright
  // on the baseline their up side gives, their advance running back along
  // it. Glyphs mirrored top to bottom read along their advance: a bitmap
  // font draws its glyphs upside down for a text matrix that turns them up.
  if ((f.m.a * f.m.d - f.m.b * f.m.c < 0) != ts_.font->mirrors && up > 0 && std::isfinite(up) &&
      f.m.d / up > f.ux) {
    f.mirrored = true;
    f.ux = f.m.d / up;
    f.uy = -f.m.c / up;
  }
  f.vx = -f.uy;
  f.vy = f.ux;
  // Half degrees, a baseline within a degree of an axis taken as on it.
  double half_degrees = std::atan2(f.uy, f.ux) * 360 / std::numbers::pi;
  if (half_degrees < 0) half_degrees += 720;
  const double axis = std::round(half_degrees / 180) * 180;
  if (std::abs(half_degrees - axis) <= 2) half_degrees = axis;
  f.direction = static_cast<std::uint16_t>(static_cast<int>(std::lround(half_degrees)) % 720);
  return f;
}

bool PageReader::show_codes(const ShowFrame& f, std::string_view bytes, double& pen) {
  const FontDecoder& font = *ts_.font;
  const GlyphWidths* widths = font.widths.get();
  const double size = ts_.size, scale = ts_.scale;
  bool any = false;
  Glyph g;
  ActualText& actual = scope_.actual;
  each_code(font, bytes, [&](std::string_view code, std::string_view text) {
    const double w = widths ? widths->width(code) * widths->scale : 0;
    const bool space = code.size() == 1 && code[0] == ' ';
    glyph_at(f, pen, g);
    g.width = w * size * scale * f.unit;
    // An actual text is the text as it was typed.
    g.shape = actual.active ? -1 : font.shapes ? font.shape(code) : 0;
    g.unread = g.shape == 0 && font.shapes && font.unread(code);
    // A mirrored glyph lies behind its origin.
    if (f.mirrored) g.along -= g.width;
    bool placing = false;
    if (actual.active) {
      text = std::string_view();
      if (!actual.placed && (g.width != 0 || !widths)) {
        text = actual.text;
        actual.placed = true;
        placing = true;
      } else if (!actual.placed && !actual.held) {
        actual.first = g;
        actual.held = true;
      }
    }
    if (!text.empty() && !charge(code, text, placing)) text = {};
    state_.lines.glyph(g, text);
    any = any || !text.empty();
    pen += (w * size + ts_.char_spacing + (space ? ts_.word_spacing : 0)) * scale;
  });
  return any;
}

bool PageReader::charge(std::string_view code, std::string_view text, bool actual) {
  if (!state_.refusal.empty()) return false;
  const std::size_t free = again_ ? 0 : AddedText::kFreePerCodeByte * code.size();
  if (text.size() <= free || state_.added.spend(text.size() - free)) return true;
  std::string last;
  if (again_) {
    last = again_form_ ? "a form drawn again" : "a content stream drawn again";
  } else if (actual) {
    last = "an actual text of " + std::to_string(text.size()) + " bytes";
  } else {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (char c : code) {
      hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      hex.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
    last = "font " + (ts_.font_name ? *ts_.font_name : std::string("?")) + "'s code <" + hex + ">, " +
           std::to_string(text.size()) + " bytes";
  }
  refuse("ToUnicode entries, actual texts, and forms and content streams drawn again add more than " + std::to_string(state_.added.bound) +
         " bytes of text to a file of " + std::to_string(state_.added.file_bytes) +
         " bytes, beyond a character a byte of code shown (the last: " + last + ")");
  return false;
}

void PageReader::end_show(const ShowFrame& f, double pen) {
  // The text matrix moves on by what was shown.
  tm_.e += pen * tm_.a;
  tm_.f += pen * tm_.b;
  if (f.direction == kNoDirection) state_.lines.cut();
}

void PageReader::show(const Operand* operand) {
  if (!ts_.font || !operand || operand->kind != Operand::Kind::String) return;
  const ShowFrame f = frame();
  double pen = 0;
  // A string that gives no text still makes its line, unless its font
  // gives none at all or an actual text stands for it.
  if (!show_codes(f, operand->bytes, pen) && ts_.font->mode != FontDecoder::Mode::Unmapped && !scope_.actual.active) {
    Glyph g;
    glyph_at(f, 0, g);
    state_.lines.empty(g);
  }
  end_show(f, pen);
}

void PageReader::show_array(const Operand& array) {
  const ShowFrame f = frame();
  double pen = 0;
  const std::string_view bytes = array.bytes;
  for (const Operand::Element& e : array.elements) {
    if (e.string) {
      show_codes(f, bytes.substr(e.begin, e.end - e.begin), pen);
    } else {
      // A number moves the pen back by thousandths of the font size.
      pen -= e.number / 1000 * ts_.size * ts_.scale;
    }
  }
  end_show(f, pen);
}

// An operator of one or two characters as one number, to switch on.
constexpr unsigned op_code(const char* op) {
  return static_cast<unsigned char>(op[0]) << 8 | (op[0] == 0 ? 0 : static_cast<unsigned char>(op[1]));
}

void PageReader::execute(std::string_view op) {
  if (op.size() == 3) {
    // The marked-content operators, the only ones of three letters read.
    if (op == "BMC") begin_marked(nullptr);
    if (op == "BDC") {
      const Operand* p = at(1);
      // An actual text may name its properties, which a later drawing
      // reads the same: any BDC with a name or an actual text counts.
      if (p && (p->actual_text || p->kind == Operand::Kind::Name)) may_show_text_ = true;
      begin_marked(p);
    }
    if (op == "EMC") end_marked();
    return;
  }
  if (op.empty() || op.size() > 2) return;
  const unsigned code = static_cast<unsigned char>(op[0]) << 8 | (op.size() == 2 ? static_cast<unsigned char>(op[1]) : 0);
  if (code == op_code("Tj") || code == op_code("TJ") || code == op_code("'") || code == op_code("\"")) {
    may_show_text_ = true;
  }
  switch (code) {
    case op_code("Do"):
      if (borrowed_resources_) may_show_text_ = true;
      draw(at(0));
      break;
    case op_code("q"):
      if (saved_.size() < kMaxSaved) {
        saved_.emplace_back(ctm_, ts_);
      } else {
        ++saved_over_;
      }
      break;
    case op_code("Q"):
      // The reset comes first, so a Q with nothing saved leaves the identity. A
      // Q that meets a q past the depth kept restores the deepest one kept.
      ctm_ = Matrix{};
      if (saved_over_ > 0) {
        --saved_over_;
        if (!saved_.empty()) std::tie(ctm_, ts_) = saved_.back();
      } else if (!saved_.empty()) {
        std::tie(ctm_, ts_) = saved_.back();
        saved_.pop_back();
      }
      break;
    case op_code("cm"):
      if (count_ == 6) ctm_ = times(six(), ctm_);
      break;
    case op_code("BT"): tm_ = tlm_ = Matrix{}; break;
    case op_code("Tm"):
      if (count_ == 6) tm_ = tlm_ = six();
      break;
    case op_code("Td"): move_line(number_or(0, 0), number_or(1, 0)); break;
    case op_code("TD"):
      ts_.leading = -number_or(1, 0);
      move_line(number_or(0, 0), number_or(1, 0));
      break;
    case op_code("TL"): ts_.leading = number_or(0, 0); break;
    case op_code("T*"): move_line(0, -ts_.leading); break;
    case op_code("Tc"): ts_.char_spacing = number_or(0, 0); break;
    case op_code("Tw"): ts_.word_spacing = number_or(0, 0); break;
    case op_code("Tz"): ts_.scale = number_or(0, 100) / 100; break;
    case op_code("Ts"): ts_.rise = number_or(0, 0); break;
    case op_code("Tf"): {
      const Operand* name = at(0);
      if (name && name->kind == Operand::Kind::Name) {
        auto it = fonts_.find(name->bytes);
        ts_.font = it == fonts_.end() ? nullptr : &it->second;
        ts_.font_name = it == fonts_.end() ? nullptr : &it->first;
        ts_.size = number_or(1, ts_.size);
      }
      break;
    }
    case op_code("Tj"): show(last()); break;
    case op_code("'"):
      move_line(0, -ts_.leading);
      show(last());
      break;
    case op_code("\""):
      if (count_ == 3) {
        ts_.word_spacing = number_or(0, ts_.word_spacing);
        ts_.char_spacing = number_or(1, ts_.char_spacing);
      }
      move_line(0, -ts_.leading);
      show(last());
      break;
    case op_code("TJ"): {
      const Operand* array = at(0);
      if (ts_.font && array && array->kind == Operand::Kind::Array) show_array(*array);
      break;
    }
    default: break;
  }
}

void PageReader::run(std::string_view content) {
  auto source = pdf::bytes_source(content);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::size_t& depth = containers_;
  for (;;) {
    QPDFTokenizer::Token t = tokenizer.readToken(source, "", /*allow_bad=*/true);
    const TT type = t.getType();
    if (type == TT::tt_eof) break;
    // A form's first drawing is paid for by its bytes; each drawing again
    // reads them again.
    if (depth_ > 0 && again_ && ++state_.form_tokens > kMaxFormTokens) {
      refuse("form XObjects hold more than " + std::to_string(kMaxFormTokens) +
             " operators and operands in all, counted each time a form is drawn again");
      return;
    }
    if (type == TT::tt_array_open || type == TT::tt_dict_open) {
      if (depth == 0) {
        array_op_ = Operand{};
        array_op_.kind = type == TT::tt_array_open ? Operand::Kind::Array : Operand::Kind::Other;
        // Only the first operand's array is shown; any other is read past.
        array_ = type == TT::tt_array_open && count_ == 0 ? &array_op_ : nullptr;
        actual_key_ = false;
      }
      ++depth;
      continue;
    }
    if (type == TT::tt_array_close || type == TT::tt_dict_close) {
      if (depth == 0) continue;
      if (--depth == 0) {
        array_ = nullptr;
        push(std::move(array_op_));
      }
      continue;
    }
    if (depth > 0) {
      // Inside a container only the first operand's array's own elements
      // count, and a dictionary's /ActualText string.
      if (array_ && depth == 1) array_element(t);
      if (!array_ && depth == 1 && array_op_.kind == Operand::Kind::Other) {
        if (actual_key_ && type == TT::tt_string) {
          array_op_.bytes = t.getValue();
          array_op_.actual_text = true;
        }
        actual_key_ = type == TT::tt_name && t.getValue() == "/ActualText";
      }
      continue;
    }
    Operand op;
    switch (type) {
      case TT::tt_integer:
        op.kind = Operand::Kind::Number;
        op.number = integer_number(t.getValue());
        push(std::move(op));
        break;
      case TT::tt_real:
        op.kind = Operand::Kind::Number;
        op.number = pdf::real_value(t.getValue());
        push(std::move(op));
        break;
      case TT::tt_string:
        op.kind = Operand::Kind::String;
        op.bytes = t.getValue();
        push(std::move(op));
        break;
      case TT::tt_name:
        op.kind = Operand::Kind::Name;
        op.bytes = t.getValue();
        push(std::move(op));
        break;
      case TT::tt_word:
        execute(t.getValue());
        clear();
        // The bytes of an inline image are no tokens.
        if (t.getValue() == "ID") tokenizer.expectInlineImage(source);
        break;
      default:
        push(std::move(op));
        break;
    }
    if (state_.lines.full() || !state_.refusal.empty()) return;
  }
}

// The form XObject behind a resource name, read once per page; null when it
// is no form (an image, say) or cannot be read.
Form* PageReader::form(QPDFObjectHandle xobject) {
  // Streams are indirect objects, so each has its identifier.
  if (!xobject.isStream() || !xobject.isIndirect()) return nullptr;
  if (state_.textless.contains(xobject.getObjGen())) return nullptr;
  std::unique_ptr<Form>& slot = scope_.forms[xobject.getObjGen()];
  if (slot) return slot->usable ? slot.get() : nullptr;
  slot = std::make_unique<Form>();
  Form& f = *slot;
  QPDFObjectHandle dict = xobject.getDict();
  QPDFObjectHandle subtype = dict.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Form") return nullptr;
  f.id = xobject.getObjGen();
  auto data = decoded(xobject, state_, "form XObject");
  if (!data) return nullptr;
  f.content = std::move(*data);
  QPDFObjectHandle matrix = dict.getKey("/Matrix");
  if (matrix.isArray() && matrix.getArrayNItems() == 6) {
    double m[6] = {1, 0, 0, 1, 0, 0};
    for (int k = 0; k < 6; ++k) {
      QPDFObjectHandle item = matrix.getArrayItem(k);
      if (auto v = pdf::number(item)) m[k] = *v;
    }
    f.matrix = Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
  }
  QPDFObjectHandle resources = dict.getKey("/Resources");
  if (resources.isDictionary()) {
    f.resources = resources;
    f.fonts = resource_fonts(resources, state_);
  }
  f.usable = true;
  return &f;
}

// Do: a form's content read inside its matrix, with the text state in force,
// under its own resources when it has them.
void PageReader::draw(const Operand* name) {
  if (!name || name->kind != Operand::Kind::Name || !resources_.isInitialized()) return;
  QPDFObjectHandle xobjects = as_dictionary(resources_.getKey("/XObject"));
  if (!xobjects.isInitialized()) return;
  Form* f = form(xobjects.getKey(name->bytes));
  if (!f) return;
  if (depth_ + 1 > kMaxFormDepth) {
    refuse("form XObjects drawn inside one another more than " + std::to_string(kMaxFormDepth) + " deep");
    return;
  }
  const bool own = f->resources.isInitialized();
  PageReader inner(scope_, own ? f->fonts : fonts_, own ? f->resources : resources_, state_);
  inner.depth_ = depth_ + 1;
  inner.borrowed_resources_ = !own;
  // A form's first drawing is paid for by its content's bytes; each later
  // one, on this page or another, shows the same again.
  const bool repeated = !state_.drawn.first(f->id);
  if (repeated && !state_.again.spend(f->content.size())) {
    refuse(state_.again.refusal("form " + f->id.unparse(' ')));
    return;
  }
  inner.again_ = again_ || repeated;
  inner.again_form_ = again_ ? again_form_ : repeated;
  inner.ctm_ = times(f->matrix, ctm_);
  // The text state set before the drawing (the font among it) stays in
  // force until the form sets its own.
  inner.ts_ = ts_;
  inner.run(f->content);
  // A form read whole that gives no text is passed over from now on, on
  // every page: a vector mark drawn everywhere costs one scan.
  if (state_.refusal.empty() && !state_.lines.full() && !inner.may_show_text()) {
    state_.textless.insert(f->id);
  } else if (inner.may_show_text()) {
    may_show_text_ = true;
  }
}

// Marked content: a property list (in place, or named in the resources'
// /Properties) with an /ActualText string begins the actual text, unless
// one is in force already, which the outer one keeps.
void PageReader::begin_marked(const Operand* properties) {
  static constexpr std::size_t kMaxMarked = 4096;
  if (marked_.size() >= kMaxMarked) {
    ++marked_over_;
    return;
  }
  std::optional<std::string> text;
  if (properties && properties->kind == Operand::Kind::Other && properties->actual_text) {
    text = properties->bytes;
  } else if (properties && properties->kind == Operand::Kind::Name && resources_.isInitialized()) {
    QPDFObjectHandle named = as_dictionary(resources_.getKey("/Properties"));
    if (named.isInitialized()) named = as_dictionary(named.getKey(properties->bytes));
    if (named.isInitialized()) {
      QPDFObjectHandle actual = named.getKey("/ActualText");
      if (actual.isString()) text = actual.getStringValue();
    }
  }
  const bool begins = text && !scope_.actual.active;
  if (begins) scope_.actual = ActualText{true, false, text_string(*text), false, Glyph{}};
  marked_.push_back(begins);
}

void PageReader::end_marked() {
  if (marked_over_ > 0) {
    --marked_over_;
    return;
  }
  if (marked_.empty()) return;
  if (marked_.back()) end_actual();
  marked_.pop_back();
}

void PageReader::end_actual() {
  ActualText& actual = scope_.actual;
  actual.active = false;
  if (!actual.placed && actual.held && charge({}, actual.text, true)) state_.lines.glyph(actual.first, actual.text);
  actual.placed = true;
}

// The page's resources: its own, else those of its nearest ancestor that has
// any (in place or by reference), as a page inherits them; those of farther
// ancestors are not merged in. Uninitialised when there are none, or when
// the nearest are no dictionary. The node each ancestor inherits from is
// kept for the open, so pages under one deep tree walk it once in all.
QPDFObjectHandle page_resources(QPDFObjectHandle page, OpenState& state) {
  std::unordered_set<QPDFObjGen> seen;
  std::vector<QPDFObjGen> walked;  // ancestors, to learn where they inherit from
  QPDFObjectHandle node = page;
  QPDFObjectHandle found;
  QPDFObjGen holder;  // none
  while (node.isDictionary()) {
    if (node.isIndirect()) {
      const QPDFObjGen og = node.getObjGen();
      if (!seen.insert(og).second) break;
      if (node.getObjGen() != page.getObjGen()) {
        if (auto it = state.inherited.find(og); it != state.inherited.end()) {
          holder = it->second;
          if (holder.isIndirect()) found = node.getOwningQPDF()->getObject(holder).getKey("/Resources");
          break;
        }
        walked.push_back(og);
      }
    }
    QPDFObjectHandle r = node.getKey("/Resources");
    if (!r.isNull()) {
      found = r;
      // Where a node in place holds them, the nodes below it learn nothing.
      if (node.isIndirect()) {
        holder = node.getObjGen();
      } else {
        walked.clear();
      }
      break;
    }
    node = node.getKey("/Parent");
  }
  for (const QPDFObjGen& og : walked) state.inherited.emplace(og, holder);
  return found.isInitialized() && found.isDictionary() ? found : QPDFObjectHandle();
}

// The page's /Rotate, its own or inherited from the nearest ancestor that
// has one; 0 when none does or it is no integer.
std::int64_t page_rotation(QPDFObjectHandle page) {
  std::unordered_set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  for (int hops = 0; hops < 4096 && node.isDictionary(); ++hops) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    QPDFObjectHandle r = node.getKey("/Rotate");
    if (!r.isNull()) return r.isInteger() ? r.getIntValue() : 0;
    node = node.getKey("/Parent");
  }
  return 0;
}

bool symbolic(QPDFObjectHandle font) {
  QPDFObjectHandle base = font.getKey("/BaseFont");
  if (base.isName()) {
    std::string name = base.getName().substr(1);
    // A subset's name begins with six capitals and a plus sign.
    if (name.size() > 7 && name[6] == '+') name.erase(0, 7);
    if (name == "Symbol" || name == "ZapfDingbats") return true;
  }
  QPDFObjectHandle descriptor = as_dictionary(font.getKey("/FontDescriptor"));
  if (!descriptor.isInitialized()) return false;
  QPDFObjectHandle flags = descriptor.getKey("/Flags");
  return flags.isInteger() && (flags.getIntValue() & 4) != 0 && (flags.getIntValue() & 32) == 0;
}

// The encoding built into an embedded font program: a Type 1 program's,
// from its cleartext part, or a compact one's, bare or in an OpenType font.
std::optional<BuiltinEncoding> embedded_encoding(QPDFObjectHandle font, OpenState& state) {
  QPDFObjectHandle descriptor = as_dictionary(font.getKey("/FontDescriptor"));
  if (!descriptor.isInitialized()) return std::nullopt;
  QPDFObjectHandle program = descriptor.getKey("/FontFile");
  if (program.isStream()) {
    // The cleartext part is small; the encrypted rest is never needed.
    auto data = decoded(program, state, "font program", std::uint64_t{1} << 20);
    if (!data) return std::nullopt;
    QPDFObjectHandle length1 = program.getDict().getKey("/Length1");
    return type1_encoding(type1_cleartext(*data, length1.isInteger() ? length1.getIntValue() : 0));
  }
  program = descriptor.getKey("/FontFile3");
  if (!program.isStream()) return std::nullopt;
  QPDFObjectHandle subtype = program.getDict().getKey("/Subtype");
  if (!subtype.isName() || (subtype.getName() != "/Type1C" && subtype.getName() != "/OpenType")) return std::nullopt;
  // The encoding and charset come before the glyph programs, near the
  // start; a simple font's program is far smaller than this anyway.
  auto data = decoded(program, state, "font program", std::uint64_t{16} << 20);
  if (!data) return std::nullopt;
  if (subtype.getName() == "/Type1C") return cff_encoding(*data);
  auto cff = opentype_cff(*data);
  return cff ? cff_encoding(*cff) : std::nullopt;
}

// Whether the font brings a program of its own.
bool embedded(QPDFObjectHandle font) {
  QPDFObjectHandle descriptor = as_dictionary(font.getKey("/FontDescriptor"));
  if (!descriptor.isInitialized()) return false;
  for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
    if (descriptor.getKey(key).isStream()) return true;
  }
  return false;
}

// The built-in encoding of Symbol or ZapfDingbats for a font that names one
// of them without a program of its own, as readers draw it with their copy.
const std::uint16_t* standard_symbols(QPDFObjectHandle font) {
  QPDFObjectHandle base = font.getKey("/BaseFont");
  if (!base.isName() || embedded(font)) return nullptr;
  auto standard = standard_font(base.getName().substr(1));
  return standard ? standard_font_encoding(*standard) : nullptr;
}

// The code texts of a simple font without a ToUnicode map: a named base
// encoding, else the font program's own, else the built-in one of a
// standard symbol font, else the standard one for a font that is not
// symbolic; the /Differences over it. Null when nothing says what its codes
// are: its printable ASCII bytes are then all it shows. A font with a
// ToUnicode map (`mapped`) keeps no ASCII byte for a code that its encoding
// gives no text: the map says what its codes are.
std::shared_ptr<const CodeTexts> simple_codes(QPDFObjectHandle font, OpenState& state, bool mapped) {
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  const std::uint16_t* base = nullptr;
  QPDFObjectHandle differences;
  if (encoding.isName()) {
    base = named_encoding(encoding.getName().substr(1));
  } else if (QPDFObjectHandle dict = as_dictionary(encoding); dict.isInitialized()) {
    QPDFObjectHandle named = dict.getKey("/BaseEncoding");
    if (named.isName()) base = named_encoding(named.getName().substr(1));
    differences = dict.getKey("/Differences");
  }
  CodeTextsBuilder builder;
  bool known = true;
  if (base) {
    builder.base(base);
  } else if (auto builtin = embedded_encoding(font, state)) {
    if (builtin->standard) builder.base(named_encoding("StandardEncoding"));
    for (const auto& [code, name] : builtin->names) builder.glyph(code, name);
  } else if (const std::uint16_t* symbols = standard_symbols(font)) {
    builder.base(symbols);
  } else if (!symbolic(font)) {
    builder.base(named_encoding("StandardEncoding"));
  } else {
    known = false;
  }
  if (differences.isArray()) {
    known = true;
    std::int64_t code = 256;
    for (QPDFObjectHandle item : differences.aitems()) {
      if (item.isInteger()) {
        code = item.getIntValue();
      } else if (item.isName()) {
        if (code >= 0 && code < 256) builder.glyph(static_cast<std::uint8_t>(code), item.getName().substr(1));
        if (code < 256) ++code;
      }
    }
  }
  if (!known) return nullptr;
  return std::make_shared<const CodeTexts>(std::move(builder).finish(/*ascii=*/!mapped));
}

// The font's ToUnicode map, parsed once per stream; null when it has none.
std::shared_ptr<const CodeMap> to_unicode(QPDFObjectHandle font, OpenState& state) {
  QPDFObjectHandle stream = font.getKey("/ToUnicode");
  if (!stream.isStream()) return nullptr;
  const QPDFObjGen id = stream.getObjGen();
  auto it = state.cmaps.find(id);
  if (it == state.cmaps.end()) {
    // A map's text is a few bytes an entry: past this it holds more entries
    // or text than a map may, and is not decoded further.
    constexpr std::uint64_t kMaxStream = std::uint64_t{64} << 20;
    auto data = decoded(stream, state, "ToUnicode map", kMaxStream + 1);
    const bool long_stream = data && data->size() > kMaxStream;
    auto map = std::make_shared<CodeMap>(data && !long_stream ? parse_cmap(pdf::lossy_utf8(*data)) : CodeMap());
    if ((long_stream || map->full()) && state.refusal.empty()) {
      state.refusal = "the ToUnicode map of object " + std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) +
                      (long_stream ? " is longer than " + std::to_string(kMaxStream) + " bytes"
                                   : " holds more than " + std::to_string(CodeMap::kMaxInserts) + " entries or " +
                                         std::to_string(CodeMap::kMaxTextBytes) + " bytes of text");
    }
    it = state.cmaps.emplace(id, std::move(map)).first;
  }
  return it->second;
}

std::optional<double> number_of(QPDFObjectHandle object) { return pdf::number(object); }

// A simple font's widths: /Widths from /FirstChar, the descriptor's
// /MissingWidth for the codes outside them, and for a standard font that
// gives no /Widths, the standard font's own; a Type 3 font's widths are in
// its own glyph space.
std::shared_ptr<const GlyphWidths> simple_widths(QPDFObjectHandle font, const FontDecoder& decoder, bool type3) {
  auto w = std::make_shared<GlyphWidths>();
  if (type3) {
    QPDFObjectHandle matrix = font.getKey("/FontMatrix");
    if (matrix.isArray() && matrix.getArrayNItems() == 6) {
      if (auto a = number_of(matrix.getArrayItem(0)); a && std::isfinite(*a)) w->scale = *a;
    }
  }
  double missing = 0;
  if (QPDFObjectHandle descriptor = as_dictionary(font.getKey("/FontDescriptor")); descriptor.isInitialized()) {
    if (auto m = number_of(descriptor.getKey("/MissingWidth"))) missing = *m;
  }
  std::array<bool, 256> given{};
  QPDFObjectHandle widths = font.getKey("/Widths");
  QPDFObjectHandle first = font.getKey("/FirstChar");
  if (widths.isArray() && first.isInteger()) {
    const std::int64_t from = first.getIntValue();
    const int n = widths.getArrayNItems();
    for (int i = 0; i < n && from + i < 256; ++i) {
      if (from + i < 0) continue;
      if (auto v = number_of(widths.getArrayItem(i))) {
        w->simple[static_cast<std::size_t>(from + i)] = static_cast<float>(*v);
        given[static_cast<std::size_t>(from + i)] = true;
      }
    }
  }
  std::optional<StandardFont> standard;
  if (!widths.isArray()) {
    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (base.isName()) standard = standard_font(base.getName().substr(1));
  }
  for (std::size_t code = 0; code < 256; ++code) {
    if (given[code]) continue;
    double v = missing;
    if (standard) {
      const char byte = static_cast<char>(code);
      std::string_view text;
      each_code(decoder, std::string_view(&byte, 1), [&](std::string_view, std::string_view t) { text = t; });
      v = standard_width(*standard, static_cast<std::uint8_t>(code), text).value_or(missing);
    }
    w->simple[code] = static_cast<float>(v);
  }
  return w;
}

// A composite font's widths: its descendant's /DW and /W, read by CID when
// its encoding is an identity one.
std::shared_ptr<const GlyphWidths> composite_widths(QPDFObjectHandle font) {
  // A /W array holds at most this many widths that are kept.
  constexpr std::size_t kMaxRanges = std::size_t{1} << 18;
  auto w = std::make_shared<GlyphWidths>();
  w->composite = true;
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  w->identity = encoding.isName() && (encoding.getName() == "/Identity-H" || encoding.getName() == "/Identity-V");
  QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() < 1) return w;
  QPDFObjectHandle cid_font = as_dictionary(descendants.getArrayItem(0));
  if (!cid_font.isInitialized()) return w;
  if (auto dw = number_of(cid_font.getKey("/DW"))) w->default_width = static_cast<float>(*dw);
  QPDFObjectHandle list = cid_font.getKey("/W");
  if (!list.isArray()) return w;
  const int n = list.getArrayNItems();
  for (int i = 0; i + 1 < n && w->ranges.size() < kMaxRanges;) {
    QPDFObjectHandle c = list.getArrayItem(i);
    QPDFObjectHandle next = list.getArrayItem(i + 1);
    if (!c.isInteger() || c.getIntValue() < 0 || c.getIntValue() > 0xFFFFFFFFLL) break;
    const auto from = static_cast<std::uint32_t>(c.getIntValue());
    if (next.isArray()) {
      // c [w1 w2 ...]: widths of c, c + 1, ...
      const int m = next.getArrayNItems();
      for (int k = 0; k < m && w->ranges.size() < kMaxRanges; ++k) {
        if (auto v = number_of(next.getArrayItem(k))) {
          w->ranges.push_back({from + static_cast<std::uint32_t>(k), from + static_cast<std::uint32_t>(k),
                               static_cast<float>(*v)});
        }
      }
      i += 2;
    } else if (next.isInteger() && i + 2 < n) {
      // c_first c_last w: one width for the range.
      auto v = number_of(list.getArrayItem(i + 2));
      if (v && next.getIntValue() >= c.getIntValue() && next.getIntValue() <= 0xFFFFFFFFLL) {
        w->ranges.push_back({from, static_cast<std::uint32_t>(next.getIntValue()), static_cast<float>(*v)});
      }
      i += 3;
    } else {
      break;
    }
  }
  // The first width given a CID holds.
  std::stable_sort(w->ranges.begin(), w->ranges.end(),
                   [](const GlyphWidths::Range& a, const GlyphWidths::Range& b) { return a.first < b.first; });
  std::vector<GlyphWidths::Range> kept;
  kept.reserve(w->ranges.size());
  for (const GlyphWidths::Range& r : w->ranges) {
    if (!kept.empty() && r.first <= kept.back().last) continue;
    kept.push_back(r);
  }
  w->ranges = std::move(kept);
  return w;
}

// A Type 3 font's em and whether its matrix mirrors. Its glyphs are drawn in
// a space of its own that its matrix scales, so the font size alone does not
// say how tall its letters are: a letter's usual width is about half an em,
// so the em is twice its usual glyph width; its bounding box's height when
// it gives no widths (a box is often the whole glyph space, or made tall by
// one large glyph).
void type3_size(QPDFObjectHandle font, const GlyphWidths& widths, FontDecoder& decoder) {
  double m[6] = {0.001, 0, 0, 0.001, 0, 0};
  QPDFObjectHandle matrix = font.getKey("/FontMatrix");
  if (matrix.isArray() && matrix.getArrayNItems() == 6) {
    for (int k = 0; k < 6; ++k) {
      if (auto v = number_of(matrix.getArrayItem(k)); v && std::isfinite(*v)) m[k] = *v;
    }
  }
  decoder.mirrors = m[0] * m[3] - m[1] * m[2] < 0;
  std::vector<float> nonzero;
  for (float w : widths.simple) {
    if (w > 0 && std::isfinite(w)) nonzero.push_back(w);
  }
  double usual = 0;
  if (!nonzero.empty()) {
    auto middle = nonzero.begin() + static_cast<std::ptrdiff_t>(nonzero.size() / 2);
    std::nth_element(nonzero.begin(), middle, nonzero.end());
    usual = 2 * *middle;
  }
  double height = 0;
  QPDFObjectHandle box = font.getKey("/FontBBox");
  if (box.isArray() && box.getArrayNItems() == 4) {
    auto low = number_of(box.getArrayItem(1)), high = number_of(box.getArrayItem(3));
    if (low && high && std::isfinite(*high - *low)) height = std::abs(*high - *low);
  }
  const double em = usual > 0 ? usual : height;
  const double scale = std::hypot(m[2], m[3]);
  if (em > 0 && scale > 0 && std::isfinite(em * scale)) decoder.em = em * scale;
}

// Whether a character is a bracket whose mirror a right-to-left line draws
// in its place, and the one of its pair that opens to the right ("(").
std::optional<char32_t> bracket_opening(char32_t c) {
  const auto m = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c)));
  if (m == c) return std::nullopt;
  const bool paired = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
  const bool angle = c == U'<' || c == U'>' || c == 0xAB || c == 0xBB || c == 0x2039 || c == 0x203A;
  if (!paired && !angle) return std::nullopt;
  return std::min(c, m);
}

// What the font's TrueType program draws for each code whose text is one
// bracket (FontDecoder::shapes), found from the outline of its glyph: a
// composite font's CIDs through its CIDToGIDMap, a simple font's codes
// through the program's own character maps.
std::shared_ptr<const std::vector<std::pair<std::uint32_t, std::int8_t>>> bracket_shapes(
    QPDFObjectHandle font, const FontDecoder& decoder, OpenState& state) {
  QPDFObjectHandle described = font;
  QPDFObjectHandle gid_map;
  if (decoder.composite) {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() < 1) return nullptr;
    described = as_dictionary(descendants.getArrayItem(0));
    if (!described.isInitialized() || !decoder.widths || !decoder.widths->identity) return nullptr;
    gid_map = described.getKey("/CIDToGIDMap");
  }
  // The codes to look at: those whose text is one bracket.
  std::vector<std::pair<std::uint32_t, char32_t>> codes;
  auto consider = [&](std::uint32_t code, std::string_view text) {
    std::size_t at = 0;
    if (text.empty()) return;
    const char32_t c = utf8::next(text, at);
    if (at == text.size() && bracket_opening(c)) codes.emplace_back(code, c);
  };
  if (decoder.mode == FontDecoder::Mode::CMap && decoder.map) {
    decoder.map->each_short_code([&](std::uint32_t code, std::size_t, const std::string& text) { consider(code, text); });
  } else if (decoder.mode == FontDecoder::Mode::Simple && decoder.codes) {
    for (std::uint32_t code = 0; code < 256; ++code) consider(code, (*decoder.codes)[static_cast<unsigned char>(code)]);
  }
  if (codes.empty()) return nullptr;
  QPDFObjectHandle descriptor = as_dictionary(described.getKey("/FontDescriptor"));
  if (!descriptor.isInitialized()) return nullptr;
  QPDFObjectHandle program = descriptor.getKey("/FontFile2");
  if (!program.isStream()) program = descriptor.getKey("/FontFile3");
  if (!program.isStream()) return nullptr;
  auto data = pdf::decoded_prefix(program, state.budget, std::uint64_t{64} << 20);
  if (!data) return nullptr;
  const std::optional<TrueType> tt = TrueType::parse(*data);
  if (!tt) return nullptr;
  std::string gids;
  if (gid_map.isStream()) {
    auto bytes = pdf::decoded_prefix(gid_map, state.budget, std::uint64_t{2} << 20);
    if (!bytes) return nullptr;
    gids = std::move(*bytes);
  }
  auto shapes = std::make_shared<std::vector<std::pair<std::uint32_t, std::int8_t>>>();
  // Many codes may draw one glyph: each glyph's outline is read once, and
  // all of them together within one font's budget of points.
  std::unordered_map<std::uint16_t, int> facings;
  std::size_t spent = 0;
  for (const auto& [code, c] : codes) {
    std::optional<std::uint16_t> glyph;
    if (decoder.composite) {
      if (!gid_map.isStream()) {
        if (code < tt->glyphs()) glyph = static_cast<std::uint16_t>(code);
      } else if (2 * std::size_t{code} + 1 < gids.size()) {
        glyph = static_cast<std::uint16_t>(static_cast<unsigned char>(gids[2 * code]) << 8 |
                                           static_cast<unsigned char>(gids[2 * code + 1]));
      }
    } else {
      // A symbolic font's codes under 0xF000, or as they are; a Macintosh
      // map's by the code; a Unicode map's by the bracket (its code in
      // every standard encoding).
      glyph = tt->glyph(3, 0, 0xF000 + code);
      if (!glyph) glyph = tt->glyph(3, 0, code);
      if (!glyph) glyph = tt->glyph(1, 0, code);
      if (!glyph) glyph = tt->glyph(3, 1, c);
    }
    if (!glyph) continue;
    // 2: the outline was not read (damaged, or past the points read).
    const auto [known, fresh] = facings.try_emplace(*glyph, 0);
    if (fresh) {
      bool unread = false;
      known->second = tt->facing(*glyph, spent, &unread);
      if (unread) known->second = 2;
    }
    const int facing = known->second;
    if (facing == 2) shapes->emplace_back(code, std::int8_t{0});
    if (facing == 0 || facing == 2) continue;
    const char32_t opening = *bracket_opening(c);
    const bool drawn = (facing < 0) == (c == opening);
    shapes->emplace_back(code, drawn ? std::int8_t{1} : std::int8_t{-1});
  }
  if (shapes->empty()) return nullptr;
  std::sort(shapes->begin(), shapes->end());
  return shapes;
}

FontDecoder make_decoder(QPDFObjectHandle font, OpenState& state) {
  FontDecoder decoder;
  QPDFObjectHandle subtype = font.getKey("/Subtype");
  std::shared_ptr<const CodeMap> map = to_unicode(font, state);
  if (subtype.isName() && subtype.getName() == "/Type0") {
    decoder.composite = true;
    decoder.map = map;
    decoder.mode = map && !map->empty() ? FontDecoder::Mode::CMap : FontDecoder::Mode::Unmapped;
    decoder.widths = composite_widths(font);
    decoder.shapes = bracket_shapes(font, decoder, state);
    return decoder;
  }
  // A simple font's codes are single bytes, whatever its map writes them
  // as; the map gives the text of the codes it has, the encoding the rest.
  const bool mapped = map && !map->empty();
  decoder.codes = simple_codes(font, state, mapped);
  if (mapped) {
    // A code that neither the map nor the encoding gives text shows nothing.
    CodeTextsBuilder builder;
    if (decoder.codes) builder.texts(*decoder.codes);
    map->each_byte_code([&](std::uint8_t code, const std::string& text) { builder.text(code, text); });
    decoder.codes = std::make_shared<const CodeTexts>(std::move(builder).finish(/*ascii=*/false));
  }
  decoder.mode = decoder.codes ? FontDecoder::Mode::Simple : FontDecoder::Mode::Ascii;
  const bool type3 = subtype.isName() && subtype.getName() == "/Type3";
  decoder.widths = simple_widths(font, decoder, type3);
  if (type3) type3_size(font, *decoder.widths, decoder);
  if (subtype.isName() && subtype.getName() == "/TrueType") decoder.shapes = bracket_shapes(font, decoder, state);
  return decoder;
}

// Each font is worked out once, by its object.
FontDecoder font_decoder(QPDFObjectHandle font, OpenState& state) {
  if (!font.isIndirect()) return make_decoder(font, state);
  auto it = state.fonts.find(font.getObjGen());
  if (it == state.fonts.end()) it = state.fonts.emplace(font.getObjGen(), make_decoder(font, state)).first;
  return it->second;
}

FontTable resource_fonts(QPDFObjectHandle resources, OpenState& state) {
  FontTable fonts;
  if (!resources.isInitialized() || !resources.isDictionary()) return fonts;
  QPDFObjectHandle font_dict = as_dictionary(resources.getKey("/Font"));
  if (!font_dict.isInitialized()) return fonts;
  for (auto [name, value] : font_dict.ditems()) {
    try {
      QPDFObjectHandle font = as_dictionary(value);
      if (!font.isInitialized()) continue;
      fonts.insert_or_assign(name, font_decoder(font, state));
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
    }
  }
  return fonts;
}

}  // namespace

QPDFObjectHandle as_dictionary(QPDFObjectHandle object) {
  if (object.isDictionary()) return object;
  if (object.isStream()) return object.getDict();
  return QPDFObjectHandle();
}

void read_page(QPDFObjectHandle page, std::uint32_t number, OpenState& state) {
  try {
    // The content: one stream, or an array of them read one after another.
    QPDFObjectHandle contents = page.getKey("/Contents");
    // Each stream is decoded once however often the page lists it, and each
    // listing is read from that copy; a listing again, like a stream that
    // pages share, shows text its bytes paid for once, and is read again.
    struct Part {
      const std::string* data;
      bool again;
    };
    std::unordered_map<QPDFObjGen, std::string> held;
    std::vector<Part> parts;
    const auto read = [&](QPDFObjectHandle part) {
      if (!part.isStream()) return false;
      const QPDFObjGen id = part.getObjGen();
      if (auto it = held.find(id); it != held.end()) {
        if (!state.again.spend(it->second.size())) {
          state.refusal = "page " + std::to_string(number) + ": " + state.again.refusal("content stream " + id.unparse(' '));
          return false;
        }
        parts.push_back(Part{&it->second, true});
        return true;
      }
      auto data = decoded(part, state, "content stream");
      if (!data) {
        if (!state.refusal.empty()) state.refusal = "page " + std::to_string(number) + ": " + state.refusal;
        return false;
      }
      const bool again = !state.drawn.first(id);
      parts.push_back(Part{&held.emplace(id, std::move(*data)).first->second, again});
      return true;
    };
    if (contents.isStream()) {
      if (!read(contents)) return;
    } else if (contents.isArray()) {
      for (QPDFObjectHandle part : contents.aitems()) {
        if (!read(part)) return;
      }
    } else {
      return;
    }
    state.lines.turn(page_rotation(page));
    PageScope scope;
    scope.page = number;
    QPDFObjectHandle resources = page_resources(page, state);
    const FontTable fonts = resource_fonts(resources, state);
    if (!state.refusal.empty()) return;
    PageReader reader(scope, fonts, resources, state);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      reader.set_again(parts[i].again);
      // The streams are one content: a line feed stands between them.
      if (i > 0) reader.run("\n");
      reader.run(*parts[i].data);
      if (state.lines.full() || !state.refusal.empty()) break;
    }
  } catch (const std::bad_alloc&) {
    throw;  // memory running out is no damage in the file
  } catch (const std::exception&) {
    // A page that cannot be read keeps what it had shown.
  }
}

}  // namespace vesko::text_pdf
