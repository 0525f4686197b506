/*
 * Turns what a simple font says about its codes into UTF-8 text, and gives the widths of the
 * standard fonts. Cleartext cut from a Type 1 program is split into tokens to read its own
 * encoding, whose glyph names become text through a sorted name table or the hexadecimal forms of
 * a name. The builder at the end layers such names over a base table of code points. The remaining
 * functions are lookups in constant tables, so apart from a tokenizer's position and a builder's
 * texts no state is kept between calls.
 */
#include "vesko-text-pdf/src/encodings.hpp"

#include <algorithm>
#include <charconv>

#include "encoding/utf8.hpp"

#include "vesko-text-pdf/src/encoding_tables.inc"
#include "vesko-text-pdf/src/base14_widths.inc"

namespace vesko::text_pdf {

namespace {

// Upper-case hexadecimal digits only, as glyph names write them.
int upper_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates are left out because UTF-8 has no encoding for them; D800 to DFFF name no character
// on their own.
bool scalar(std::uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// There is no overflow check, as callers pass four to six digits, at most 24 bits. One character
// that is no upper-case digit rejects the whole run.
std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    const int d = upper_hex(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Appends to what earlier components gave, and appends nothing for a name it can't resolve. The
// table must be sorted by name in the order of string_view's operator<, or the binary search
// misses entries. It is asked first, so a listed name that begins with "u" is never read as
// hexadecimal.
void component_text(std::string_view c, std::string& out) {
  const auto* end = std::end(tables::kGlyphNames);
  const auto* it = std::lower_bound(std::begin(tables::kGlyphNames), end, c,
                                    [](const tables::GlyphName& g, std::string_view n) { return g.name() < n; });
  if (it != end && it->name() == c) {
    out += it->text();
    return;
  }
  if (c.size() >= 7 && c.substr(0, 3) == "uni" && (c.size() - 3) % 4 == 0) {
    // Collected apart from the output so that one bad group drops the whole component:
    // "uni00410042" gives "AB", while "uni0041D800" gives nothing rather than "A".
    std::string text;
    for (std::size_t at = 3; at < c.size(); at += 4) {
      auto v = hex_value(c.substr(at, 4));
      if (!v || !scalar(*v)) return;
      utf8::append(text, static_cast<char32_t>(*v));
    }
    out += text;
    return;
  }
  if (c.size() >= 5 && c.size() <= 7 && c[0] == 'u') {
    auto v = hex_value(c.substr(1));
    if (v && scalar(*v)) utf8::append(out, static_cast<char32_t>(*v));
  }
}

bool delimiter(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '\f': case '\0':
    case '/': case '[': case ']': case '{': case '}': case '(': case ')': case '<': case '>': case '%':
      return true;
    default: return false;
  }
}

// PostScript tokens of the cleartext, a name keeping its slash; comments and
// the insides of strings are passed over.
class Tokens {
 public:
  // Tokens are views into this text, not copies, so it must outlive them.
  explicit Tokens(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    for (;;) {
      while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
                                    text_[at_] == '\n' || text_[at_] == '\f' || text_[at_] == '\0')) {
        ++at_;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char c = text_[at_];
      if (c == '%') {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
        continue;
      }
      // A string comes out as one token with its parentheses, so a "/Encoding" or "def" inside it
      // is never taken for the real one. Nested parentheses are counted and the character after a
      // backslash is skipped; an unclosed string runs to the end of the text.
      if (c == '(') {
        int depth = 0;
        const std::size_t from = at_;
        for (; at_ < text_.size(); ++at_) {
          if (text_[at_] == '\\') {
            ++at_;
          } else if (text_[at_] == '(') {
            ++depth;
          } else if (text_[at_] == ')' && --depth == 0) {
            ++at_;
            break;
          }
        }
        return text_.substr(from, at_ - from);
      }
      const std::size_t from = at_;
      // The slash is itself a delimiter, so it is stepped over before the scan for the name's end.
      // A lone slash gives the token "/". Every path moves forward by at least one character, so
      // the caller's loop ends.
      if (c == '/') {
        ++at_;
      } else if (delimiter(c)) {
        ++at_;
        return text_.substr(from, 1);
      }
      while (at_ < text_.size() && !delimiter(text_[at_])) ++at_;
      return text_.substr(from, at_ - from);
    }
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// For example, "f_i.alt" loses ".alt" and gives "fi". ".notdef" is cut to an empty name and so
// gives no text.
std::string glyph_text(std::string_view name) {
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out;
  while (!name.empty()) {
    const std::size_t cut = name.find('_');
    component_text(name.substr(0, cut), out);
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return out;
}

const std::uint16_t* named_encoding(std::string_view name) {
  if (name == "StandardEncoding") return tables::kStandard;
  if (name == "WinAnsiEncoding") return tables::kWinAnsi;
  if (name == "MacRomanEncoding") return tables::kMacRoman;
  if (name == "PDFDocEncoding") return tables::kPdfDoc;
  return nullptr;
}

std::string_view type1_cleartext(std::string_view program, std::int64_t length1) {
  // The segment header is 0x80, a type byte of 1 and a little-endian length: 2C 01 00 00 means 300
  // bytes. The top byte is widened to unsigned before its shift, which could otherwise reach an
  // int's sign bit. A length past the end is cut to what is there.
  if (program.size() >= 6 && static_cast<unsigned char>(program[0]) == 0x80 && program[1] == 1) {
    const std::uint32_t n = static_cast<unsigned char>(program[2]) | static_cast<unsigned char>(program[3]) << 8 |
                            static_cast<unsigned char>(program[4]) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(program[5])) << 24;
    program.remove_prefix(6);
    return program.substr(0, std::min<std::size_t>(n, program.size()));
  }
  if (length1 > 0 && static_cast<std::uint64_t>(length1) <= program.size()) {
    return program.substr(0, static_cast<std::size_t>(length1));
  }
  const std::size_t eexec = program.find("eexec");
  return eexec == std::string_view::npos ? program : program.substr(0, eexec);
}

std::optional<BuiltinEncoding> type1_encoding(std::string_view cleartext) {
  Tokens tokens(cleartext);
  // Find the /Encoding key, then read its value up to the "def" that ends it.
  for (;;) {
    auto t = tokens.next();
    if (!t) return std::nullopt;
    if (*t == "/Encoding") break;
  }
  BuiltinEncoding out;
  auto first = tokens.next();
  if (!first) return std::nullopt;
  if (*first == "StandardEncoding") {
    out.standard = true;
    return out;
  }
  // "dup code /name put", as many as the array has; the loop that fills it
  // with .notdef beforehand has no "dup code" before its name.
  std::string_view window[4];
  std::size_t seen = 0;
  // The window slides one token at a time: "dup 65 /A put" fills it and adds 65 with "A". A name
  // such as "/def" keeps its slash and doesn't end the loop. Text that runs out before "def" still
  // returns the entries found.
  for (auto t = tokens.next(); t && *t != "def"; t = tokens.next()) {
    window[0] = window[1];
    window[1] = window[2];
    window[2] = window[3];
    window[3] = *t;
    if (++seen < 4 || window[0] != "dup" || window[3] != "put" || window[2].size() < 2 || window[2][0] != '/') continue;
    int code = -1;
    const auto r = std::from_chars(window[1].data(), window[1].data() + window[1].size(), code);
    // The number must take up the whole token: "8#101" parses as 8 and stops at "#", so it is
    // skipped rather than stored under a wrong code.
    if (r.ec != std::errc() || r.ptr != window[1].data() + window[1].size() || code < 0 || code > 255) continue;
    out.names.emplace_back(static_cast<std::uint8_t>(code), std::string(window[2].substr(1)));
  }
  return out;
}

std::optional<StandardFont> standard_font(std::string_view name) {
  // A subset's prefix is six characters and a plus sign, as in "ABCDEF+Helvetica". Left on, it
  // would defeat the prefix tests below.
  if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
  const bool bold = name.find("Bold") != std::string_view::npos;
  const bool italic = name.find("Italic") != std::string_view::npos || name.find("Oblique") != std::string_view::npos;
  if (name.starts_with("Courier")) return StandardFont::Courier;
  // Windows names a style after a comma ("Symbol,Bold").
  const std::string_view family = name.substr(0, name.find(','));
  if (family == "Symbol") return StandardFont::Symbol;
  if (family == "ZapfDingbats") return StandardFont::ZapfDingbats;
  if (name.starts_with("Helvetica") || name.starts_with("Arial")) {
    return bold ? StandardFont::HelveticaBold : StandardFont::Helvetica;
  }
  if (name.starts_with("Times")) {
    if (bold) return italic ? StandardFont::TimesBoldItalic : StandardFont::TimesBold;
    return italic ? StandardFont::TimesItalic : StandardFont::TimesRoman;
  }
  return std::nullopt;
}

const std::uint16_t* standard_font_encoding(StandardFont font) {
  if (font == StandardFont::Symbol) return tables::kSymbolEncoding;
  if (font == StandardFont::ZapfDingbats) return tables::kZapfDingbatsEncoding;
  return nullptr;
}

std::optional<double> standard_width(StandardFont font, std::uint8_t code, std::string_view text) {
  auto by_code = [&](const std::uint16_t* widths) -> std::optional<double> {
    if (widths[code] == 0) return std::nullopt;
    return widths[code];
  };
  // Only a text of exactly one character can be measured: the "fi" of a glyph named "f_i" leaves a
  // second character unread and gives none. The tables must be sorted by code point for the
  // search.
  auto by_text = [&](const auto& table) -> std::optional<double> {
    std::size_t at = 0;
    if (text.empty()) return std::nullopt;
    const char32_t c = utf8::next(text, at);
    if (at != text.size()) return std::nullopt;
    const auto* end = std::end(table);
    const auto* it = std::lower_bound(std::begin(table), end, c,
                                      [](const tables::CharWidth& w, char32_t v) { return w.cp < v; });
    if (it == end || it->cp != c) return std::nullopt;
    return it->width;
  };
  switch (font) {
    case StandardFont::Helvetica: return by_text(tables::kHelvetica);
    case StandardFont::HelveticaBold: return by_text(tables::kHelveticaBold);
    case StandardFont::TimesRoman: return by_text(tables::kTimesRoman);
    case StandardFont::TimesBold: return by_text(tables::kTimesBold);
    case StandardFont::TimesItalic: return by_text(tables::kTimesItalic);
    case StandardFont::TimesBoldItalic: return by_text(tables::kTimesBoldItalic);
    case StandardFont::Courier: return 600.0;
    case StandardFont::Symbol: return by_code(tables::kSymbol);
    case StandardFont::ZapfDingbats: return by_code(tables::kZapfDingbats);
  }
  return std::nullopt;
}

void CodeTextsBuilder::base(const std::uint16_t* code_points) {
  for (std::size_t code = 0; code < 256; ++code) {
    // Appending needs an empty text to start from. This also wipes names set earlier, so the base
    // has to come before them.
    texts_[code].clear();
    if (code_points[code] != 0) utf8::append(texts_[code], code_points[code]);
  }
}

// A name that stands for nothing empties the base's text for that code instead of keeping it.
void CodeTextsBuilder::glyph(std::uint8_t code, std::string_view name) { texts_[code] = glyph_text(name); }

CodeTexts CodeTextsBuilder::finish(bool ascii) && {
  for (std::size_t code = 32; ascii && code <= 126; ++code) {
    if (texts_[code].empty()) texts_[code].assign(1, static_cast<char>(code));
  }
  // The explicit move is needed because a member is not moved on return by itself; without it all
  // 256 strings would be copied. The builder is spent afterwards.
  return std::move(texts_);
}

}  // namespace vesko::text_pdf
