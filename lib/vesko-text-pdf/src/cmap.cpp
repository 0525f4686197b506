#include "vesko-text-pdf/src/cmap.hpp"

#include <algorithm>

#include "encoding/encoding.hpp"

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

// The text of each block between `begin` and `end` (the rest of the text when
// a block has no end), cut into lines at line feeds, one carriage return
// before a line feed dropped.
template <class F>
void each_block_line(std::string_view text, std::string_view begin, std::string_view end, F&& f) {
  std::size_t at = text.find(begin);
  while (at != std::string_view::npos) {
    const std::size_t from = at + begin.size();
    const std::size_t next = text.find(begin, from);
    std::string_view piece = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    if (const std::size_t stop = piece.find(end); stop != std::string_view::npos) piece = piece.substr(0, stop);
    std::size_t line_start = 0;
    for (;;) {
      const std::size_t lf = piece.find('\n', line_start);
      std::string_view line = piece.substr(line_start, lf == std::string_view::npos ? std::string_view::npos : lf - line_start);
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      f(line);
      if (lf == std::string_view::npos) break;
      line_start = lf + 1;
    }
    at = next;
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
  if (inserts_ >= kMaxInserts) return false;
  ++inserts_;
  if (code.size() <= kPacked) {
    short_.insert_or_assign(pack(code), std::move(text));
  } else {
    long_.insert_or_assign(std::string(code), std::move(text));
  }
  return true;
}

std::vector<std::string> hex_tokens(std::string_view line) {
  std::vector<std::string> out;
  std::size_t at = line.find('<');
  while (at != std::string_view::npos) {
    const std::size_t from = at + 1;
    const std::size_t next = line.find('<', from);
    std::string_view piece = line.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    if (const std::size_t close = piece.find('>'); close != std::string_view::npos) piece = piece.substr(0, close);
    if (!piece.empty()) {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < piece.size(); i += 2) {
        const int hi = hex_digit(piece[i]), lo = hex_digit(piece[i + 1]);
        if (hi >= 0 && lo >= 0) bytes.push_back(static_cast<char>(hi << 4 | lo));
      }
      out.push_back(std::move(bytes));
    }
    at = next;
  }
  return out;
}

CodeMap parse_cmap(std::string_view text) {
  CodeMap map;
  bool full = false;
  each_block_line(text, "beginbfchar", "endbfchar", [&](std::string_view line) {
    if (full) return;
    const auto tokens = hex_tokens(line);
    if (tokens.size() != 2) return;
    map.widen(tokens[0].size());
    full = !map.insert(tokens[0], utf16be(tokens[1]));
  });
  each_block_line(text, "beginbfrange", "endbfrange", [&](std::string_view line) {
    if (full) return;
    const auto tokens = hex_tokens(line);
    if (tokens.size() != 3) return;
    const std::string& low = tokens[0];
    const std::string& high = tokens[1];
    const std::string& dest = tokens[2];
    if (low.size() > 2 || high.size() != low.size()) return;
    map.widen(low.size());
    const std::uint32_t lo = big_endian(low), hi = big_endian(high);
    const std::uint32_t v = big_endian(dest.substr(0, dest.size() > 2 ? 0 : dest.size()));
    std::string code, bytes;
    for (std::uint32_t k = lo; k <= hi && !full; ++k) {
      const std::uint32_t i = k - lo;
      code.clear();
      if (low.size() == 1) {
        code.push_back(static_cast<char>(k & 0xFF));
      } else {
        code.push_back(static_cast<char>(k >> 8 & 0xFF));
        code.push_back(static_cast<char>(k & 0xFF));
      }
      if (dest.size() > 2) {
        bytes = dest;
        bytes.back() = static_cast<char>((static_cast<unsigned char>(bytes.back()) + i) & 0xFF);
      } else {
        const std::uint32_t unit = (v + i) & 0xFFFF;
        bytes.assign({static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)});
      }
      full = !map.insert(code, utf16be(bytes));
    }
  });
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

}  // namespace vesko::text_pdf
