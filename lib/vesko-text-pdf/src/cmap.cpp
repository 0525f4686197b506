#include "vesko-text-pdf/src/cmap.hpp"

#include <algorithm>
#include <vector>

#include "encoding/encoding.hpp"
#include "vesko-text-pdf/src/encodings.hpp"

namespace vesko::text_pdf {

namespace {

constexpr std::size_t kPacked = 7;

std::uint64_t pack(std::string_view code) {
  std::uint64_t key = static_cast<std::uint64_t>(code.size()) << 56;
  for (std::size_t i = 0; i < code.size(); ++i) {
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(code[i])) << (8 * (code.size() - 1 - i));
  }
  return key;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Big-endian UTF-16: a last odd byte ignored, surrogate pairs joined, any
// unit that cannot be read as U+FFFD.
std::string utf16be(std::string_view bytes) {
  return encoding::decode_utf16_raw(bytes, /*big_endian=*/true, /*keep_bom=*/true, /*drop_odd_byte=*/true).text;
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t v = 0;
  for (char c : bytes) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

// A ToUnicode stream read as the PostScript it is: a stream of tokens,
// whatever its layout. Comments are skipped; a hexadecimal string may run
// over several lines, white space inside it ignored.
class CMapTokens {
 public:
  enum class Kind : std::uint8_t { String, Name, Keyword, ArrayOpen, ArrayClose, Other, End };
  struct Token {
    Kind kind = Kind::End;
    std::string bytes;     // a string's bytes, a name without its slash, a keyword
    bool has_text = true;  // false for a hexadecimal string with nothing between its brackets
  };

  explicit CMapTokens(std::string_view text) : text_(text) {}

  Token next() {
    Token t;
    skip_space();
    if (at_ >= text_.size()) return t;
    const char c = text_[at_];
    if (c == '<') {
      if (at_ + 1 < text_.size() && text_[at_ + 1] == '<') {
        at_ += 2;
        t.kind = Kind::Other;
        return t;
      }
      ++at_;
      hex(t);
      return t;
    }
    if (c == '(') {
      ++at_;
      literal(t);
      return t;
    }
    ++at_;
    switch (c) {
      case '[': t.kind = Kind::ArrayOpen; return t;
      case ']': t.kind = Kind::ArrayClose; return t;
      case '>':
        if (at_ < text_.size() && text_[at_] == '>') ++at_;
        t.kind = Kind::Other;
        return t;
      case '{': case '}': case ')': t.kind = Kind::Other; return t;
      case '/': t.kind = Kind::Name; break;
      default:
        t.kind = Kind::Keyword;
        t.bytes.push_back(c);
        break;
    }
    while (at_ < text_.size() && !space(text_[at_]) && !delimiter(text_[at_])) t.bytes.push_back(text_[at_++]);
    return t;
  }

 private:
  static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
  static bool delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
  }
  void skip_space() {
    while (at_ < text_.size()) {
      if (text_[at_] == '%') {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
      } else if (space(text_[at_])) {
        ++at_;
      } else {
        return;
      }
    }
  }
  // The digits up to ">" (or a "<", or the end), read two at a time: a pair
  // that is no byte, and a last single digit, are skipped.
  void hex(Token& t) {
    t.kind = Kind::String;
    std::string digits;
    while (at_ < text_.size() && text_[at_] != '>' && text_[at_] != '<') {
      if (!space(text_[at_])) digits.push_back(text_[at_]);
      ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '>') ++at_;
    t.has_text = !digits.empty();
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
      const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
      if (hi >= 0 && lo >= 0) t.bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
  }
  // A literal string: balanced parentheses, backslash escapes.
  void literal(Token& t) {
    t.kind = Kind::String;
    int depth = 1;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '\\' && at_ < text_.size()) {
        c = text_[at_++];
        switch (c) {
          case 'n': t.bytes.push_back('\n'); break;
          case 'r': t.bytes.push_back('\r'); break;
          case 't': t.bytes.push_back('\t'); break;
          case 'b': t.bytes.push_back('\b'); break;
          case 'f': t.bytes.push_back('\f'); break;
          case '\r':
            if (at_ < text_.size() && text_[at_] == '\n') ++at_;
            break;
          case '\n': break;
          default:
            if (c >= '0' && c <= '7') {
              int v = c - '0';
              for (int k = 0; k < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++k) {
                v = v * 8 + (text_[at_++] - '0');
              }
              t.bytes.push_back(static_cast<char>(v & 0xFF));
            } else {
              t.bytes.push_back(c);
            }
        }
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return;
      t.bytes.push_back(c);
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

using Kind = CMapTokens::Kind;

// A destination's text: a string as UTF-16 big-endian, a name as the glyph
// it names.
std::string destination(const CMapTokens::Token& t) {
  return t.kind == Kind::Name ? glyph_text(t.bytes) : utf16be(t.bytes);
}

bool is_destination(const CMapTokens::Token& t) { return t.kind == Kind::String || t.kind == Kind::Name; }

// The codes `low` to `high` (both of the same length, one or two bytes),
// each with its offset from low.
template <class F>
void each_range_code(const std::string& low, const std::string& high, F&& f) {
  const std::uint32_t lo = big_endian(low), hi = big_endian(high);
  std::string code;
  for (std::uint32_t k = lo; k <= hi; ++k) {
    code.clear();
    if (low.size() == 1) {
      code.push_back(static_cast<char>(k & 0xFF));
    } else {
      code.push_back(static_cast<char>(k >> 8 & 0xFF));
      code.push_back(static_cast<char>(k & 0xFF));
    }
    if (!f(code, k - lo)) return;
  }
}

// The entries of every bfchar block (`ranges` false) or every bfrange block
// into the map. A block ends at its end keyword or at the next block's
// begin; tokens that do not fit its form are passed over.
void read_blocks(std::string_view text, bool ranges, CodeMap& map, bool& full) {
  const std::string_view begin = ranges ? "beginbfrange" : "beginbfchar";
  const std::string_view end = ranges ? "endbfrange" : "endbfchar";
  CMapTokens tokens(text);
  bool inside = false;
  // The tokens of the entry being read.
  std::vector<CMapTokens::Token> entry;
  for (CMapTokens::Token t = tokens.next(); t.kind != Kind::End && !full; t = tokens.next()) {
    // Any other block begun ends this one.
    if (t.kind == Kind::Keyword && t.bytes.starts_with("begin") && t.bytes != "begincmap") {
      inside = t.bytes == begin;
      entry.clear();
      continue;
    }
    if (!inside) continue;
    if (t.kind == Kind::Keyword && t.bytes == end) {
      inside = false;
      entry.clear();
      continue;
    }
    if (!ranges) {
      // A code, then its destination.
      if (entry.empty()) {
        if (t.kind == Kind::String) entry.push_back(std::move(t));
        continue;
      }
      // A code with no byte is no entry, but its pair is read past.
      if (is_destination(t) && !entry[0].bytes.empty()) {
        map.widen(entry[0].bytes.size());
        full = !map.insert(entry[0].bytes, t.has_text ? destination(t) : std::string());
      }
      entry.clear();
      continue;
    }
    // Low, high, then a destination that counts up or an array of one
    // destination a code.
    if (entry.size() < 2) {
      if (t.kind == Kind::String) {
        entry.push_back(std::move(t));
      } else {
        entry.clear();
      }
      continue;
    }
    const std::string low = std::move(entry[0].bytes), high = std::move(entry[1].bytes);
    entry.clear();
    const bool usable = !low.empty() && low.size() <= 2 && high.size() == low.size();
    if (t.kind == Kind::ArrayOpen) {
      std::vector<std::string> texts;
      for (CMapTokens::Token e = tokens.next(); e.kind != Kind::End && e.kind != Kind::ArrayClose; e = tokens.next()) {
        // A bound on what is kept: no range has more codes than two bytes give.
        if (is_destination(e) && texts.size() < 65536) texts.push_back(destination(e));
      }
      if (!usable) continue;
      map.widen(low.size());
      each_range_code(low, high, [&](const std::string& code, std::uint32_t i) {
        if (i >= texts.size()) return false;
        full = !map.insert(code, texts[i]);
        return !full;
      });
      continue;
    }
    if (t.kind != Kind::String || !usable) continue;
    map.widen(low.size());
    const std::string& dest = t.bytes;
    const std::uint32_t v = big_endian(dest.substr(0, dest.size() > 2 ? 0 : dest.size()));
    std::string bytes;
    each_range_code(low, high, [&](const std::string& code, std::uint32_t i) {
      if (dest.size() > 2) {
        bytes = dest;
        bytes.back() = static_cast<char>((static_cast<unsigned char>(bytes.back()) + i) & 0xFF);
      } else {
        const std::uint32_t unit = (v + i) & 0xFFFF;
        bytes.assign({static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)});
      }
      full = !map.insert(code, utf16be(bytes));
      return !full;
    });
  }
}

}  // namespace

const std::string* CodeMap::find(std::string_view code) const {
  if (code.size() <= kPacked) {
    auto it = short_.find(pack(code));
    return it == short_.end() ? nullptr : &it->second;
  }
  auto it = long_.find(std::string(code));
  return it == long_.end() ? nullptr : &it->second;
}

bool CodeMap::insert(std::string_view code, std::string text) {
  if (inserts_ >= kMaxInserts || text.size() > kMaxTextBytes - text_bytes_) {
    full_ = true;
    return false;
  }
  ++inserts_;
  text_bytes_ += text.size();
  if (code.size() <= kPacked) {
    short_.insert_or_assign(pack(code), std::move(text));
  } else {
    long_.insert_or_assign(std::string(code), std::move(text));
  }
  return true;
}

CodeMap parse_cmap(std::string_view text) {
  CodeMap map;
  bool full = false;
  read_blocks(text, /*ranges=*/false, map, full);
  read_blocks(text, /*ranges=*/true, map, full);
  return map;
}

std::optional<std::string> decode_string(const FontDecoder& decoder, std::string_view bytes) {
  if (decoder.mode == FontDecoder::Mode::Unmapped) return std::nullopt;
  std::string out;
  each_code(decoder, bytes, [&](std::string_view, std::string_view text) { out += text; });
  return out;
}

double GlyphWidths::width(std::string_view code) const {
  if (!composite) return code.empty() ? 0 : simple[static_cast<unsigned char>(code[0])];
  if (!identity) return default_width;
  const std::uint32_t cid = big_endian(code.substr(0, 4));
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cid, [](std::uint32_t c, const Range& r) { return c < r.first; });
  if (it == ranges.begin()) return default_width;
  --it;
  return cid <= it->last ? it->width : default_width;
}

std::int8_t FontDecoder::shape(std::string_view code) const {
  if (!shapes || code.empty() || code.size() > 4) return 0;
  std::uint32_t value = 0;
  for (char c : code) value = value << 8 | static_cast<unsigned char>(c);
  auto it = std::lower_bound(shapes->begin(), shapes->end(), std::pair{value, std::int8_t{-128}});
  return it != shapes->end() && it->first == value ? it->second : 0;
}

bool FontDecoder::unread(std::string_view code) const {
  if (!shapes || code.empty() || code.size() > 4) return false;
  std::uint32_t value = 0;
  for (char c : code) value = value << 8 | static_cast<unsigned char>(c);
  auto it = std::lower_bound(shapes->begin(), shapes->end(), std::pair{value, std::int8_t{-128}});
  return it != shapes->end() && it->first == value && it->second == 0;
}

}  // namespace vesko::text_pdf
