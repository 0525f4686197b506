#include "vesko-text-pdf/src/cff.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "vesko-text-pdf/src/cff_tables.inc"

namespace vesko::text_pdf {

namespace {

// Big-endian unsigned numbers of one to four bytes, none where they would
// run past the end.
class CffBytes {
 public:
  explicit CffBytes(std::string_view data) : data_(data) {}
  std::size_t size() const { return data_.size(); }
  std::string_view data() const { return data_; }
  std::optional<std::uint32_t> card(std::size_t at, std::size_t size) const {
    if (size == 0 || size > 4 || at > data_.size() || data_.size() - at < size) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < size; ++k) v = v << 8 | static_cast<unsigned char>(data_[at + k]);
    return v;
  }

 private:
  std::string_view data_;
};

// An INDEX: a count, then count + 1 offsets, which count from the byte
// before the data.
struct CffIndex {
  std::size_t count = 0;
  std::size_t off_size = 0;
  std::size_t offsets = 0;
  std::size_t base = 0;
  std::size_t end = 0;  // the first byte after it
};

std::optional<CffIndex> read_index(const CffBytes& b, std::size_t at) {
  auto count = b.card(at, 2);
  if (!count) return std::nullopt;
  CffIndex x;
  x.count = *count;
  if (x.count == 0) {
    x.end = at + 2;
    return x;
  }
  auto off_size = b.card(at + 2, 1);
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  x.off_size = *off_size;
  x.offsets = at + 3;
  const std::size_t table = (x.count + 1) * x.off_size;
  if (x.offsets > b.size() || b.size() - x.offsets < table) return std::nullopt;
  x.base = x.offsets + table - 1;
  auto last = b.card(x.offsets + x.count * x.off_size, x.off_size);
  if (!last || *last < 1 || *last > b.size() - x.base) return std::nullopt;
  x.end = x.base + *last;
  return x;
}

std::optional<std::string_view> index_item(const CffBytes& b, const CffIndex& x, std::size_t i) {
  if (i >= x.count) return std::nullopt;
  auto from = b.card(x.offsets + i * x.off_size, x.off_size);
  auto to = b.card(x.offsets + (i + 1) * x.off_size, x.off_size);
  if (!from || !to || *from < 1 || *from > *to || x.base + *to > x.end) return std::nullopt;
  return b.data().substr(x.base + *from, *to - *from);
}

// What the top DICT says of where the glyphs' names and codes are.
struct CffTop {
  std::int64_t charset = 0;       // 0, 1, 2: a predefined charset; else an offset
  std::int64_t encoding = 0;      // 0, 1: a predefined encoding; else an offset
  std::int64_t charstrings = -1;  // the offset of the glyph programs' INDEX
  bool cid = false;               // keyed by CID (its ROS operator)
};

std::optional<CffTop> read_top(std::string_view dict) {
  // The format allows at most this many operands before an operator.
  constexpr std::size_t kMaxOperands = 48;
  CffTop top;
  std::int64_t last = 0;
  bool integer = false;  // the last operand is an integer
  std::size_t operands = 0;
  const CffBytes b(dict);
  for (std::size_t at = 0; at < dict.size();) {
    const std::uint32_t b0 = *b.card(at, 1);
    ++at;
    if (b0 <= 21) {
      std::uint32_t op = b0;
      if (b0 == 12) {
        auto b1 = b.card(at, 1);
        if (!b1) return std::nullopt;
        op = 1200 + *b1;
        ++at;
      }
      if (op == 15 || op == 16 || op == 17) {
        if (operands == 0 || !integer || last < 0) return std::nullopt;
        (op == 15 ? top.charset : op == 16 ? top.encoding : top.charstrings) = last;
      } else if (op == 1230) {
        top.cid = true;
      }
      operands = 0;
      continue;
    }
    if (operands == kMaxOperands) return std::nullopt;
    ++operands;
    integer = true;
    if (b0 >= 32 && b0 <= 246) {
      last = static_cast<std::int64_t>(b0) - 139;
    } else if (b0 >= 247 && b0 <= 254) {
      auto b1 = b.card(at, 1);
      if (!b1) return std::nullopt;
      ++at;
      const std::int64_t v = (static_cast<std::int64_t>(b0 >= 251 ? b0 - 251 : b0 - 247) << 8) + *b1 + 108;
      last = b0 >= 251 ? -v : v;
    } else if (b0 == 28) {
      auto v = b.card(at, 2);
      if (!v) return std::nullopt;
      at += 2;
      last = static_cast<std::int16_t>(*v);
    } else if (b0 == 29) {
      auto v = b.card(at, 4);
      if (!v) return std::nullopt;
      at += 4;
      last = static_cast<std::int32_t>(*v);
    } else if (b0 == 30) {
      // A real, nibble by nibble up to the nibble 15 that ends it; no
      // offset is ever one.
      integer = false;
      for (;;) {
        auto v = b.card(at++, 1);
        if (!v) return std::nullopt;
        if ((*v & 0x0F) == 0x0F || (*v & 0xF0) == 0xF0) break;
      }
    } else {
      return std::nullopt;  // a reserved byte
    }
  }
  return top;
}

// Glyph id to string id over `glyphs` glyphs (glyph 0 is .notdef); none
// when the charset does not fit.
std::optional<std::vector<std::uint16_t>> read_charset(const CffBytes& b, std::int64_t offset, std::size_t glyphs) {
  std::vector<std::uint16_t> sids(glyphs, 0);
  auto predefined = [&](const std::uint16_t* table, std::size_t size) {
    for (std::size_t g = 0; g < glyphs && g < size; ++g) sids[g] = table[g];
    return sids;
  };
  if (offset == 0) {
    // ISOAdobe: glyph g is string g, up to the last Latin glyph.
    for (std::size_t g = 0; g < glyphs && g <= 228; ++g) sids[g] = static_cast<std::uint16_t>(g);
    return sids;
  }
  if (offset == 1) return predefined(cff_tables::kExpertCharset, std::size(cff_tables::kExpertCharset));
  if (offset == 2) return predefined(cff_tables::kExpertSubsetCharset, std::size(cff_tables::kExpertSubsetCharset));
  const auto at = static_cast<std::size_t>(offset);
  auto format = b.card(at, 1);
  if (!format || *format > 2) return std::nullopt;
  std::size_t pos = at + 1;
  std::size_t g = 1;
  if (*format == 0) {
    for (; g < glyphs; ++g, pos += 2) {
      auto sid = b.card(pos, 2);
      if (!sid) return std::nullopt;
      sids[g] = static_cast<std::uint16_t>(*sid);
    }
    return sids;
  }
  // Ranges: a first string id and how many follow it; each range names at
  // least one glyph, so there are no more ranges than glyphs.
  const std::size_t left_size = *format == 1 ? 1 : 2;
  while (g < glyphs) {
    auto first = b.card(pos, 2);
    auto left = b.card(pos + 2, left_size);
    if (!first || !left) return std::nullopt;
    pos += 2 + left_size;
    for (std::uint32_t k = 0; k <= *left && g < glyphs; ++k, ++g) {
      sids[g] = static_cast<std::uint16_t>(std::min<std::uint32_t>(*first + k, 0xFFFF));
    }
  }
  return sids;
}

}  // namespace

std::optional<BuiltinEncoding> cff_encoding(std::string_view program) {
  const CffBytes b(program);
  auto major = b.card(0, 1);
  auto header = b.card(2, 1);
  if (!major || *major != 1 || !header || *header < 4) return std::nullopt;
  auto names = read_index(b, *header);
  if (!names) return std::nullopt;
  auto tops = read_index(b, names->end);
  if (!tops) return std::nullopt;
  auto top_dict = index_item(b, *tops, 0);
  if (!top_dict) return std::nullopt;
  auto top = read_top(*top_dict);
  if (!top || top->cid) return std::nullopt;
  auto strings = read_index(b, tops->end);
  if (!strings) return std::nullopt;

  BuiltinEncoding out;
  if (top->encoding == 0) {
    out.standard = true;
    return out;
  }
  if (top->encoding == 1) {
    for (std::size_t code = 0; code < 256; ++code) {
      if (const std::uint16_t sid = cff_tables::kExpertEncoding[code]; sid != 0) {
        out.names.emplace_back(static_cast<std::uint8_t>(code), std::string(cff_tables::kStrings[sid]));
      }
    }
    return out;
  }

  // The program's own encoding gives glyph ids codes; the charset names them.
  if (top->charstrings < 0) return std::nullopt;
  auto glyphs = read_index(b, static_cast<std::size_t>(top->charstrings));
  if (!glyphs || glyphs->count == 0) return std::nullopt;
  auto sids = read_charset(b, top->charset, glyphs->count);
  if (!sids) return std::nullopt;
  auto name = [&](std::uint32_t sid) -> std::optional<std::string_view> {
    if (sid < std::size(cff_tables::kStrings)) return cff_tables::kStrings[sid];
    return index_item(b, *strings, sid - std::size(cff_tables::kStrings));
  };
  auto give = [&](std::uint32_t code, std::uint32_t sid) {
    if (auto n = name(sid)) out.names.emplace_back(static_cast<std::uint8_t>(code), std::string(*n));
  };
  const auto at = static_cast<std::size_t>(top->encoding);
  auto format = b.card(at, 1);
  if (!format) return std::nullopt;
  std::size_t pos = at + 1;
  std::size_t gid = 1;
  if ((*format & 0x7F) == 0) {
    auto count = b.card(pos++, 1);
    if (!count) return std::nullopt;
    for (std::uint32_t k = 0; k < *count; ++k, ++gid) {
      auto code = b.card(pos++, 1);
      if (!code) return std::nullopt;
      if (gid < sids->size()) give(*code, (*sids)[gid]);
    }
  } else if ((*format & 0x7F) == 1) {
    auto ranges = b.card(pos++, 1);
    if (!ranges) return std::nullopt;
    for (std::uint32_t r = 0; r < *ranges; ++r) {
      auto first = b.card(pos, 1);
      auto left = b.card(pos + 1, 1);
      if (!first || !left) return std::nullopt;
      pos += 2;
      for (std::uint32_t k = 0; k <= *left; ++k, ++gid) {
        if (*first + k < 256 && gid < sids->size()) give(*first + k, (*sids)[gid]);
      }
    }
  } else {
    return std::nullopt;
  }
  if (*format & 0x80) {
    // Supplements: further codes, each for the glyph of a string id.
    auto count = b.card(pos++, 1);
    if (!count) return std::nullopt;
    for (std::uint32_t k = 0; k < *count; ++k, pos += 3) {
      auto code = b.card(pos, 1);
      auto sid = b.card(pos + 1, 2);
      if (!code || !sid) return std::nullopt;
      give(*code, *sid);
    }
  }
  return out;
}

std::optional<std::string_view> opentype_cff(std::string_view font) {
  const CffBytes b(font);
  auto tables = b.card(4, 2);
  if (!tables) return std::nullopt;
  for (std::size_t k = 0; k < *tables; ++k) {
    const std::size_t record = 12 + 16 * k;
    if (record > font.size() || font.size() - record < 16) return std::nullopt;
    if (font.substr(record, 4) != "CFF ") continue;
    const std::uint32_t offset = *b.card(record + 8, 4);
    const std::uint32_t length = *b.card(record + 12, 4);
    if (offset > font.size() || length > font.size() - offset) return std::nullopt;
    return font.substr(offset, length);
  }
  return std::nullopt;
}

}  // namespace vesko::text_pdf
