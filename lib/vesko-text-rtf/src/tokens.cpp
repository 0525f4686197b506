// The RTF tokenizer and the charset label of a file's head.

#include <array>
#include <charconv>

#include "vesko-text-rtf/src/text_rtf.hpp"

namespace vesko::text_rtf {

namespace {

bool tok_is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool tok_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int tok_hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the UTF-8 sequence a lead byte starts, clamped to `left`.
std::size_t tok_char_len(unsigned char c, std::size_t left) {
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return n < left ? n : left;
}

// The bytes that end a text run: braces, backslashes and line ends, and in
// raw input every byte past ASCII (a byte token of its own).
constexpr std::array<bool, 256> run_stops(bool utf8_text) {
  std::array<bool, 256> t{};
  t['{'] = t['}'] = t['\\'] = t['\r'] = t['\n'] = true;
  if (!utf8_text) {
    for (std::size_t c = 0x80; c < 256; ++c) t[c] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kRawStops = run_stops(false);
constexpr std::array<bool, 256> kTextStops = run_stops(true);

}  // namespace

bool Tokenizer::next(Token& out) {
  if (has_peeked_) {
    has_peeked_ = false;
    out = peeked_;
    return peek_ok_;
  }
  return scan(out);
}

const Token* Tokenizer::peek() {
  if (!has_peeked_) {
    peek_ok_ = scan(peeked_);
    has_peeked_ = true;
  }
  return peek_ok_ ? &peeked_ : nullptr;
}

bool Tokenizer::scan(Token& out) {
  const std::size_t n = in_.size();
  while (pos_ < n) {
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '\r' || c == '\n') {
      ++pos_;
      continue;
    }
    if (c == '{' || c == '}') {
      ++pos_;
      out = Token{c == '{' ? TokenKind::GroupStart : TokenKind::GroupEnd, false, 0, 0, {}};
      return true;
    }
    if (c == '\\') {
      if (pos_ + 1 >= n) {
        pos_ = n;
        return false;
      }
      const unsigned char d = static_cast<unsigned char>(in_[pos_ + 1]);
      if (d == '\'') {
        // Two hex digits (a '+' may lead, as the number syntax allows); a
        // truncated or malformed escape is dropped.
        const std::size_t at = pos_ + 2;
        pos_ = at + 2 < n ? at + 2 : n;
        if (at + 2 > n) continue;
        const unsigned char h = static_cast<unsigned char>(in_[at]);
        const int lo = tok_hex(static_cast<unsigned char>(in_[at + 1]));
        int value = -1;
        if (h == '+' && lo >= 0) {
          value = lo;
        } else if (tok_hex(h) >= 0 && lo >= 0) {
          value = tok_hex(h) * 16 + lo;
        }
        if (value < 0) continue;
        out = Token{TokenKind::Byte, false, static_cast<std::uint8_t>(value), 0, {}};
        return true;
      }
      if (!tok_is_letter(d)) {
        std::size_t len = 1;
        if (utf8_text_ && d >= 0x80) len = tok_char_len(d, n - pos_ - 1);
        out = Token{TokenKind::ControlSymbol, false, d, 0, in_.substr(pos_ + 1, len)};
        pos_ += 1 + len;
        return true;
      }
      std::size_t end = pos_ + 1;
      while (end < n && tok_is_letter(static_cast<unsigned char>(in_[end]))) ++end;
      Token word{TokenKind::ControlWord, false, 0, 0, in_.substr(pos_ + 1, end - pos_ - 1)};
      if (end < n && (in_[end] == '-' || tok_is_digit(static_cast<unsigned char>(in_[end])))) {
        std::size_t stop = end + 1;
        while (stop < n && tok_is_digit(static_cast<unsigned char>(in_[stop]))) ++stop;
        std::int32_t v = 0;
        const char* first = in_.data() + end;
        const char* last = in_.data() + stop;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && ptr == last) {
          word.has_param = true;
          word.param = v;
        }
        end = stop;
      }
      if (end < n && in_[end] == ' ') ++end;
      pos_ = end;
      // Binary data: the next N raw bytes are data, whatever braces or
      // backslashes they hold.
      if (word.has_param && word.param > 0 && word.text == "bin") {
        const std::size_t skip = static_cast<std::size_t>(word.param);
        pos_ = skip < n - pos_ ? pos_ + skip : n;
      }
      out = word;
      return true;
    }
    if (c >= 0x80 && !utf8_text_) {
      ++pos_;
      out = Token{TokenKind::Byte, false, c, 0, {}};
      return true;
    }
    // A text run, up to the next special byte; line ends split it into
    // several runs, which reads the same as one.
    const std::array<bool, 256>& stops = utf8_text_ ? kTextStops : kRawStops;
    std::size_t end = pos_ + 1;
    while (end < n && !stops[static_cast<unsigned char>(in_[end])]) ++end;
    out = Token{TokenKind::Text, false, 0, 0, in_.substr(pos_, end - pos_)};
    pos_ = end;
    return true;
  }
  return false;
}

std::vector<Token> tokenize(std::string_view input) {
  std::vector<Token> out;
  Tokenizer t(input);
  Token tok;
  while (t.next(tok)) out.push_back(tok);
  return out;
}

std::optional<std::string> charset_label(std::string_view bytes) {
  // Only ASCII is searched, and lossy UTF-8 decoding never makes or moves an
  // ASCII byte, so the raw head serves.
  const std::string_view head = bytes.substr(0, 512);
  const std::size_t at = head.find("\\ansicpg");
  if (at != std::string_view::npos) {
    std::size_t p = at + 8;
    const std::size_t from = p;
    while (p < head.size() && tok_is_digit(static_cast<unsigned char>(head[p]))) ++p;
    std::uint32_t cp = 0;
    auto [ptr, ec] = std::from_chars(head.data() + from, head.data() + p, cp);
    if (p > from && ec == std::errc() && ptr == head.data() + p) {
      switch (cp) {
        case 1200: return "utf-16";
        case 1201: return "utf-16be";  // code page 1201 is big-endian
        case 10000: return "macintosh";
        case 65001: return "utf-8";
        case 932: return "shift_jis";
        case 936: return "gbk";
        case 949: return "euc-kr";
        case 950: return "big5";
        case 20866: return "koi8-r";
        case 21866: return "koi8-u";
        default: break;
      }
      if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
      if (cp >= 28591 && cp <= 28606) return "iso-8859-" + std::to_string(cp - 28590);
      return "windows-1252";
    }
  }
  if (head.find("\\mac") != std::string_view::npos) return "macintosh";
  if (head.find("\\ansi") != std::string_view::npos || head.find("\\pc") != std::string_view::npos) {
    return "windows-1252";
  }
  return std::nullopt;
}

}  // namespace vesko::text_rtf
