// One page's content through the text state: the transformation matrix and
// its saved copies, the text matrix, the leading and the current font; every
// shown string decoded by its font and added at the text line's position.
// Form XObjects that the content draws are read the same way, inside the
// matrix and with the resources they bring.

#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "stdlib/text/text_kernels.hpp"
#include "vesko-pdf/src/key_order.hpp"
#include "vesko-text-pdf/src/cff.hpp"
#include "vesko-text-pdf/src/reading.hpp"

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

// One operand as the operators read it. A first operand that is an array is
// kept as the text that showing it would give (its strings decoded with the
// font in force, its large negative gaps as spaces), worked out while it is
// read: the font cannot change before the operator that takes it, and only
// the first operand's array is ever shown.
struct Operand {
  enum class Kind : std::uint8_t { Number, String, Name, Array, Other };
  Kind kind = Kind::Other;
  double number = 0;
  std::string bytes;  // a string's bytes, a name as qpdf writes it ("/F1")
  std::string shown;  // a first array operand: its text
};

using FontTable = std::unordered_map<std::string, FontDecoder>;

FontTable resource_fonts(QPDFObjectHandle resources, OpenState& state);

// A form XObject as one page draws it: read once per page however often it
// is drawn.
struct Form {
  bool usable = false;
  std::string content;
  Matrix matrix;
  QPDFObjectHandle resources;  // uninitialised: the drawing content's
  FontTable fonts;
};

// What the readers of one page share: the page number and its forms.
struct PageScope {
  std::uint32_t page = 0;
  std::unordered_map<QPDFObjGen, std::unique_ptr<Form>> forms;
};

class PageReader {
 public:
  // Forms inside forms deeper than this, and more content tokens than this
  // in the forms of one document all together, refuse the document: each
  // drawing of a form reads its content again.
  static constexpr std::size_t kMaxFormDepth = 32;
  static constexpr std::uint64_t kMaxFormTokens = std::uint64_t{1} << 23;

  PageReader(PageScope& scope, const FontTable& fonts, QPDFObjectHandle resources, OpenState& state)
      : scope_(scope), page_(scope.page), fonts_(fonts), resources_(resources), state_(state) {}

  void run(std::string_view content);

 private:
  // The first few operands (as many as any operator reads by position) and
  // the last one; a longer run is counted, never kept.
  static constexpr std::size_t kKept = 6;
  // Saved matrices past this depth are counted, so each Q still meets its q.
  static constexpr std::size_t kMaxSaved = 4096;

  void push(Operand op) {
    if (count_ < kKept) operands_[count_] = op;
    last_ = std::move(op);
    ++count_;
  }
  const Operand* at(std::size_t k) const { return k < count_ && k < kKept ? &operands_[k] : nullptr; }
  const Operand* last() const { return count_ > 0 ? &last_ : nullptr; }
  double number_or(std::size_t k, double fallback) const {
    const Operand* op = at(k);
    return op && op->kind == Operand::Kind::Number ? op->number : fallback;
  }
  Matrix six() const {
    return Matrix{number_or(0, 1), number_or(1, 0), number_or(2, 0), number_or(3, 1), number_or(4, 0), number_or(5, 0)};
  }
  void clear() { count_ = 0; }

  void execute(std::string_view op);
  void move_line(double tx, double ty) {
    tm_.e += tm_.a * tx + tm_.c * ty;
    tm_.f += tm_.b * tx + tm_.d * ty;
  }
  void show(const Operand* operand);
  void add(std::string_view text) {
    const double x = ctm_.a * tm_.e + ctm_.c * tm_.f + ctm_.e;
    const double y = ctm_.b * tm_.e + ctm_.d * tm_.f + ctm_.f;
    state_.lines.add_fragment(page_, x, y, text);
  }
  // Array reading, for the first operand: the text it would show.
  void array_element(const QPDFTokenizer::Token& t);
  void draw(const Operand* name);
  const Form* form(QPDFObjectHandle xobject);
  void refuse(std::string why) {
    if (state_.refusal.empty()) state_.refusal = "page " + std::to_string(page_) + ": " + std::move(why);
  }

  PageScope& scope_;
  std::uint32_t page_;
  const FontTable& fonts_;
  QPDFObjectHandle resources_;
  OpenState& state_;
  std::size_t depth_ = 0;  // forms around this content
  // A gap wide enough to be a space, waiting for the text after it.
  bool gap_ = false;
  Matrix ctm_, tm_;
  std::vector<Matrix> saved_;
  std::size_t saved_over_ = 0;
  double leading_ = 0;
  const FontDecoder* font_ = nullptr;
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
  std::string& buffer = array_op_.shown;
  switch (t.getType()) {
    case TT::tt_integer:
    case TT::tt_real: {
      const double n = t.getType() == TT::tt_integer ? integer_number(t.getValue()) : pdf::real_value(t.getValue());
      if (n <= -180) gap_ = true;
      return;
    }
    case TT::tt_string: {
      if (!font_) return;
      auto text = decode_string(*font_, t.getValue());
      if (!text || text->empty() || buffer.size() + text->size() + 1 > state_.lines.text_left()) return;
      // A gap is a space only between two texts that have none of their own.
      if (gap_ && !buffer.empty() && stdlib::trim(buffer, false, true).size() == buffer.size() &&
          stdlib::trim(*text, true, false).size() == text->size()) {
        buffer.push_back(' ');
      }
      gap_ = false;
      buffer += *text;
      return;
    }
    default: return;
  }
}

void PageReader::show(const Operand* operand) {
  if (!font_ || !operand || operand->kind != Operand::Kind::String) return;
  auto text = decode_string(*font_, operand->bytes);
  if (text) add(*text);
}

void PageReader::execute(std::string_view op) {
  if (op.size() > 2) return;
  if (op == "Do") {
    draw(at(0));
    return;
  }
  if (op == "q") {
    if (saved_.size() < kMaxSaved) {
      saved_.push_back(ctm_);
    } else {
      ++saved_over_;
    }
  } else if (op == "Q") {
    // The reset comes first, so a Q with nothing saved leaves the identity. A
    // Q that meets a q past the depth kept restores the deepest one kept.
    ctm_ = Matrix{};
    if (saved_over_ > 0) {
      --saved_over_;
      if (!saved_.empty()) ctm_ = saved_.back();
    } else if (!saved_.empty()) {
      ctm_ = saved_.back();
      saved_.pop_back();
    }
  } else if (op == "cm") {
    if (count_ == 6) ctm_ = times(six(), ctm_);
  } else if (op == "BT") {
    tm_ = Matrix{};
  } else if (op == "Tm") {
    if (count_ == 6) tm_ = six();
  } else if (op == "Td") {
    move_line(number_or(0, 0), number_or(1, 0));
  } else if (op == "TD") {
    leading_ = -number_or(1, 0);
    move_line(number_or(0, 0), number_or(1, 0));
  } else if (op == "TL") {
    leading_ = number_or(0, 0);
  } else if (op == "T*") {
    move_line(0, -leading_);
  } else if (op == "Tf") {
    const Operand* name = at(0);
    if (name && name->kind == Operand::Kind::Name) {
      auto it = fonts_.find(name->bytes);
      font_ = it == fonts_.end() ? nullptr : &it->second;
    }
  } else if (op == "Tj") {
    show(last());
  } else if (op == "'" || op == "\"") {
    move_line(0, -leading_);
    show(last());
  } else if (op == "TJ") {
    const Operand* array = at(0);
    if (!font_ || !array || array->kind != Operand::Kind::Array) return;
    const std::string_view trimmed = stdlib::trim(array->shown, true, true);
    if (!trimmed.empty()) add(trimmed);
  }
}

void PageReader::run(std::string_view content) {
  auto source = pdf::bytes_source(content);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::size_t depth = 0;  // open arrays and dictionaries
  for (;;) {
    QPDFTokenizer::Token t = tokenizer.readToken(source, "", /*allow_bad=*/true);
    const TT type = t.getType();
    if (type == TT::tt_eof) break;
    if (depth_ > 0 && ++state_.form_tokens > kMaxFormTokens) {
      refuse("form XObjects hold more than " + std::to_string(kMaxFormTokens) +
             " operators and operands in all, counted each time a form is drawn");
      return;
    }
    if (type == TT::tt_array_open || type == TT::tt_dict_open) {
      if (depth == 0) {
        array_op_ = Operand{};
        array_op_.kind = type == TT::tt_array_open ? Operand::Kind::Array : Operand::Kind::Other;
        // Only the first operand's array is shown; any other is read past.
        array_ = type == TT::tt_array_open && count_ == 0 ? &array_op_ : nullptr;
        gap_ = false;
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
      // Inside a container only the first operand's array's own elements count.
      if (array_ && depth == 1) array_element(t);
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
const Form* PageReader::form(QPDFObjectHandle xobject) {
  // Streams are indirect objects, so each has its identifier.
  if (!xobject.isStream() || !xobject.isIndirect()) return nullptr;
  std::unique_ptr<Form>& slot = scope_.forms[xobject.getObjGen()];
  if (slot) return slot->usable ? slot.get() : nullptr;
  slot = std::make_unique<Form>();
  Form& f = *slot;
  QPDFObjectHandle dict = xobject.getDict();
  QPDFObjectHandle subtype = dict.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Form") return nullptr;
  auto data = pdf::decoded_stream(xobject, state_.budget);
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
  const Form* f = form(xobjects.getKey(name->bytes));
  if (!f) return;
  if (depth_ + 1 > kMaxFormDepth) {
    refuse("form XObjects drawn inside one another more than " + std::to_string(kMaxFormDepth) + " deep");
    return;
  }
  const bool own = f->resources.isInitialized();
  PageReader inner(scope_, own ? f->fonts : fonts_, own ? f->resources : resources_, state_);
  inner.depth_ = depth_ + 1;
  inner.ctm_ = times(f->matrix, ctm_);
  inner.leading_ = leading_;
  // A font set before the drawing stays in force until the form sets its own.
  inner.font_ = font_;
  inner.run(f->content);
}

// The page's resources: its own inline Resources, else the nearest Resources
// that it or an ancestor names by reference; those of farther ancestors are
// not merged in. Uninitialised when there are none.
QPDFObjectHandle page_resources(QPDFObjectHandle page) {
  QPDFObjectHandle resources;
  QPDFObjectHandle own = page.getKey("/Resources");
  if (!own.isIndirect() && own.isDictionary()) return own;
  std::unordered_set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  for (int hops = 0; hops < 4096 && node.isDictionary(); ++hops) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    QPDFObjectHandle r = node.getKey("/Resources");
    if (r.isIndirect()) {
      if (r.isDictionary()) resources = r;
      break;
    }
    node = node.getKey("/Parent");
  }
  return resources;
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
    auto data = pdf::decoded_prefix(program, state.budget, std::uint64_t{1} << 20);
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
  auto data = pdf::decoded_prefix(program, state.budget, std::uint64_t{16} << 20);
  if (!data) return std::nullopt;
  if (subtype.getName() == "/Type1C") return cff_encoding(*data);
  auto cff = opentype_cff(*data);
  return cff ? cff_encoding(*cff) : std::nullopt;
}

// The code texts of a simple font without a ToUnicode map: a named base
// encoding, else the font program's own, else the standard one for a font
// that is not symbolic; the /Differences over it. Null when nothing says
// what its codes are: its printable ASCII bytes are then all it shows.
std::shared_ptr<const CodeTexts> simple_codes(QPDFObjectHandle font, OpenState& state) {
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
  return std::make_shared<const CodeTexts>(std::move(builder).finish());
}

FontDecoder font_decoder(QPDFObjectHandle font, OpenState& state) {
  FontDecoder decoder;
  QPDFObjectHandle to_unicode = font.getKey("/ToUnicode");
  if (to_unicode.isStream()) {
    const QPDFObjGen id = to_unicode.getObjGen();
    auto it = state.cmaps.find(id);
    if (it == state.cmaps.end()) {
      auto data = pdf::decoded_stream(to_unicode, state.budget);
      auto map = std::make_shared<CodeMap>(data ? parse_cmap(pdf::lossy_utf8(*data)) : CodeMap());
      it = state.cmaps.emplace(id, std::move(map)).first;
    }
    decoder.map = it->second;
    decoder.mode = decoder.map->empty() ? FontDecoder::Mode::Unmapped : FontDecoder::Mode::CMap;
    return decoder;
  }
  QPDFObjectHandle subtype = font.getKey("/Subtype");
  if (subtype.isName() && subtype.getName() == "/Type0") {
    decoder.mode = FontDecoder::Mode::Unmapped;
    return decoder;
  }
  if (font.isIndirect()) {
    auto [it, fresh] = state.simple.try_emplace(font.getObjGen());
    if (fresh) it->second = simple_codes(font, state);
    decoder.codes = it->second;
  } else {
    decoder.codes = simple_codes(font, state);
  }
  decoder.mode = decoder.codes ? FontDecoder::Mode::Simple : FontDecoder::Mode::Ascii;
  return decoder;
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
    // The content: one stream, or an array of them joined by line feeds.
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::string content;
    if (contents.isStream()) {
      auto data = pdf::decoded_stream(contents, state.budget);
      if (!data) return;
      content = std::move(*data);
    } else if (contents.isArray()) {
      for (QPDFObjectHandle part : contents.aitems()) {
        if (!part.isStream()) return;
        auto data = pdf::decoded_stream(part, state.budget);
        if (!data) return;
        if (!content.empty()) content.push_back('\n');
        content += *data;
      }
    } else {
      return;
    }
    PageScope scope;
    scope.page = number;
    QPDFObjectHandle resources = page_resources(page);
    const FontTable fonts = resource_fonts(resources, state);
    PageReader reader(scope, fonts, resources, state);
    reader.run(content);
  } catch (const std::exception&) {
    // A page that cannot be read keeps what it had shown.
  }
}

void PendingLines::add_fragment(std::uint32_t page, double x, double y, std::string_view text) {
  if (full_) return;
  if (text.size() + 1 > kMaxText - text_bytes_) {
    full_ = true;
    return;
  }
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof y);
  std::memcpy(&bits, &y, sizeof y);
  auto [it, fresh] = index_.try_emplace(Key{page, bits}, static_cast<std::uint32_t>(lines_.size()));
  if (fresh) lines_.push_back(PendingLine{std::string(), y, x, page});
  PendingLine& line = lines_[it->second];
  if (!line.text.empty()) {
    line.text.push_back(' ');
    ++text_bytes_;
    ++page_text_;
  }
  line.text.append(text);
  text_bytes_ += text.size();
  page_text_ += text.size();
}

void PendingLines::flush(layout::Builder& builder) {
  index_.clear();
  page_text_ = 0;
  if (lines_.empty()) return;
  std::stable_sort(lines_.begin(), lines_.end(), line_before);
  // A page's lines all carry its number.
  const NodeId page_node = builder.add_page(0, lines_.front().page);
  for (const PendingLine& l : lines_) builder.add_line(page_node, l.text, l.x, l.y, l.page);
  lines_.clear();
}

}  // namespace vesko::text_pdf
