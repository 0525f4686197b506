// The IFF chunk walk, the plain text layer and the metadata texts.

#include <algorithm>
#include <cctype>

#include "vesko-text-djvu/src/djvu_text.hpp"

#include "encoding/quote.hpp"

namespace vesko::text_djvu {

namespace {

// Splits the bytes of a DjVu file into a tree of chunks, decodes a text layer into nested zones,
// and reads metadata pairs from s-expressions. read_iff checks the outer form and leaves the
// recursion to read_chunks; decode_text_layer takes off the text and hands the rest to ZoneReader;
// read_metadata parses with SexpReader, and order_metadata puts such pairs into a fixed order. All
// three recursions stop at a depth limit, since the nesting comes from the data.
std::uint32_t be32(std::string_view s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The chunks in `iff[from, to)`; `depth` FORMs are open around them.
std::expected<std::vector<IffChunk>, std::string> read_chunks(std::string_view iff, std::size_t from, std::size_t to,
                                                              int depth) {
  std::vector<IffChunk> out;
  std::size_t at = from;
  while (true) {
    // Nested calls keep using offsets of the whole stream, so evenness means the same at all
    // depths. A 1-byte chunk at 12 has its data at 20 and ends at 21; the next header is at 22.
    if (at % 2 != 0) ++at;  // chunks start at even offsets of the stream
    if (at + 8 > to) break;
    IffChunk chunk;
    chunk.id.assign(iff.substr(at, 4));
    // A size past the enclosing chunk is cut to what is there, and the
    // chunk is not whole.
    chunk.declared = be32(iff, at + 4);
    const std::size_t size = std::min<std::size_t>(chunk.declared, to - (at + 8));
    chunk.whole = size == chunk.declared;
    const std::size_t begin = at + 8;
    const std::size_t end = begin + size;
    // A FORM too small for its 4-byte type is kept as a plain chunk. Children are read up to end,
    // which lies within to, so a child cannot reach past its parent.
    if (chunk.id == "FORM" && size >= 4) {
      if (depth + 1 > kMaxIffDepth) {
        return std::unexpected("chunks nest deeper than " + std::to_string(kMaxIffDepth) + " levels");
      }
      chunk.form.assign(iff.substr(begin, 4));
      chunk.data = iff.substr(begin + 4, size - 4);
      auto inner = read_chunks(iff, begin + 4, end, depth + 1);
      if (!inner) return std::unexpected(std::move(inner.error()));
      chunk.children = std::move(*inner);
    } else {
      chunk.data = iff.substr(begin, size);
    }
    out.push_back(std::move(chunk));
    at = end;
  }
  return out;
}

struct ZoneReader {
  std::string_view data;
  std::size_t at = 0;
  std::string_view text;
  // Zones the counts read so far promise and that are still to come: each
  // takes 17 bytes of what remains, so the lists reserved for them never
  // hold more zones than the data can.
  std::size_t promised = 0;

  bool have(std::size_t n) const { return at + n <= data.size(); }
  std::uint32_t u8() { return static_cast<unsigned char>(data[at++]); }
  std::uint32_t u16() {
    // The bytes are read in separate statements because the operands of | have no fixed order of
    // evaluation and u8() advances the offset.
    const std::uint32_t v = (u8() << 8);
    return v | u8();
  }
  std::uint32_t u24() {
    const std::uint32_t v = (u8() << 16);
    const std::uint32_t w = (u8() << 8);
    return v | w | u8();
  }

  // One zone and its children; coordinates are stored as offsets from the
  // previous sibling or, for a first child, from the parent.
  bool zone(TextZone& z, const TextZone* prev, const TextZone* parent, std::int64_t& text_start, int depth) {
    // The fixed part of a zone is 17 bytes: 1 for the kind, 5 fields of 2, and 3 each for text
    // length and child count. This check covers the unchecked reads below.
    if (depth > kMaxZoneDepth || !have(17)) return false;
    z.kind = static_cast<std::uint8_t>(u8());
    // The 16-bit fields are stored 0x8000 too high: 0x8064 is 100 and 0x7fff is -1.
    std::int64_t x = static_cast<std::int64_t>(u16()) - 0x8000;
    std::int64_t y = static_cast<std::int64_t>(u16()) - 0x8000;
    const std::int64_t w = static_cast<std::int64_t>(u16()) - 0x8000;
    const std::int64_t h = static_cast<std::int64_t>(u16()) - 0x8000;
    std::int64_t start = static_cast<std::int64_t>(u16()) - 0x8000;
    const std::int64_t length = u24();
    if (prev) {
      // These kinds stack downwards, with y growing upwards: after a sibling at y 700, a stored 60
      // and a height of 40 give 700 - (60 + 40) = 600.
      if (z.kind == 1 || z.kind == 4 || z.kind == 5) {
        x += prev->x;
        y = prev->y - (y + h);
      } else {
        // Other kinds run to the right: after a word at 100 of width 200, a stored 20 gives 320.
        x += prev->x + prev->width;
        y += prev->y;
      }
      start += text_start;
    } else if (parent) {
      x += parent->x;
      // A first child is measured from the parent's top: in a page 800 high, a stored 120 and a
      // height of 100 give 800 - 220 = 580.
      y = parent->y + parent->height - (y + h);
      start += text_start;
    }
    z.x = x;
    z.y = y;
    z.width = w;
    z.height = h;
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    // A span outside the text is clamped, not refused: a start of -5 with length 3 gives an empty
    // text.
    const std::int64_t from = std::clamp<std::int64_t>(start, 0, size);
    const std::int64_t until = std::clamp<std::int64_t>(start + length, from, size);
    z.text = text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(until - from));
    std::uint32_t count = u24();
    // Every zone takes 17 bytes, shared with the zones the outer counts
    // promise: a count past what is left of the rest is cut short.
    if (std::size_t{count} + promised > (data.size() - at) / 17) return false;
    promised += count;
    // The vector gets its full size before the loop, because the children are read through
    // references and pointers into it that a reallocation would break.
    z.children.resize(count);
    // Begins at this zone's own text start, and each child moves it to that child's end: after a
    // child over bytes 0 to 5, a stored 1 means 6.
    std::int64_t child_start = start;
    for (std::uint32_t i = 0; i < count; ++i) {
      // This child's own 17 bytes are read next, so it no longer counts as still to come.
      --promised;
      if (!zone(z.children[i], i > 0 ? &z.children[i - 1] : nullptr, &z, child_start, depth + 1)) return false;
    }
    // The next sibling's text offset counts from the end of this one's text.
    text_start = start + length;
    return true;
  }
};

// An s-expression, as far as metadata needs one.
struct Sexp {
  bool list = false;
  bool string = false;
  std::string atom;
  std::vector<Sexp> items;
};

class SexpReader {
 public:
  explicit SexpReader(std::string_view text) : text_(text) {}

  // The top-level expressions; reading stops at the first malformed one.
  std::vector<Sexp> all() {
    std::vector<Sexp> out;
    while (true) {
      skip();
      if (at_ >= text_.size()) break;
      Sexp e;
      // A failed expression is dropped whole, so an unclosed list gives nothing, while the
      // expressions before it stay.
      if (!read(e, 0)) break;
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  void skip() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ';') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++at_;
      } else {
        break;
      }
    }
  }

  // Takes one list, quoted string or bare atom at the current position. Failure does not restore
  // the position, so both callers stop at a false.
  bool read(Sexp& e, int depth) {
    if (depth > kMaxZoneDepth) return false;
    skip();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      e.list = true;
      while (true) {
        skip();
        if (at_ >= text_.size()) return false;
        if (text_[at_] == ')') {
          ++at_;
          return true;
        }
        Sexp item;
        if (!read(item, depth + 1)) return false;
        e.items.push_back(std::move(item));
      }
    }
    if (c == ')') return false;
    if (c == '"') {
      ++at_;
      e.string = true;
      while (at_ < text_.size() && text_[at_] != '"') {
        char d = text_[at_++];
        if (d == '\\' && at_ < text_.size()) {
          d = text_[at_++];
          switch (d) {
            case 'n': d = '\n'; break;
            case 't': d = '\t'; break;
            case 'r': d = '\r'; break;
            case 'b': d = '\b'; break;
            case 'f': d = '\f'; break;
            case 'v': d = '\v'; break;
            case 'a': d = '\a'; break;
            default:
              if (d >= '0' && d <= '7') {
                int v = d - '0';
                // Up to two more octal digits join the first: \101 goes 1, 8, 65, which is an A.
                for (int k = 0; k < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++k) {
                  v = v * 8 + (text_[at_++] - '0');
                }
                d = static_cast<char>(v);
              }
          }
        }
        e.atom.push_back(d);
      }
      if (at_ >= text_.size()) return false;
      ++at_;
      return true;
    }
    // Brackets, quotes and spaces were dealt with above, so an atom takes at least one character
    // and the callers' loops move on.
    while (at_ < text_.size()) {
      const char d = text_[at_];
      if (d == '(' || d == ')' || d == '"' || std::isspace(static_cast<unsigned char>(d))) break;
      e.atom.push_back(d);
      ++at_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void take_pairs(const std::vector<Sexp>& items, std::size_t from, std::vector<std::pair<std::string, std::string>>& out) {
  for (std::size_t i = from; i < items.size(); ++i) {
    const Sexp& p = items[i];
    // A pair is a bare word followed by a quoted string. Items after those two are ignored, and an
    // entry such as (odd 3) is skipped.
    if (!p.list || p.items.size() < 2 || p.items[0].list || p.items[0].string || !p.items[1].string) continue;
    out.emplace_back(p.items[0].atom, p.items[1].atom);
  }
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for most negative values, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::expected<IffChunk, std::string> read_iff(std::string_view bytes, bool component) {
  if (bytes.starts_with("AT&T")) bytes.remove_prefix(4);
  // The id, the size and the form type take 12 bytes, which the substr calls rely on.
  if (bytes.size() < 12 || bytes.substr(0, 4) != "FORM") return std::unexpected("not a DjVu file: no FORM chunk");
  const std::string_view form = bytes.substr(8, 4);
  if (form != "DJVU" && form != "DJVM" && !(component && (form == "DJVI" || form == "THUM"))) {
    return std::unexpected("not a DjVu file: found form type " + debug_escaped(form));
  }
  auto chunks = read_chunks(bytes, 0, bytes.size(), 0);
  if (!chunks) return std::unexpected("not a DjVu file: " + chunks.error());
  if (chunks->empty()) return std::unexpected("not a DjVu file: no FORM chunk");
  // Chunks behind the first are dropped here, but they were walked, so nesting too deep in one of
  // them also fails the read.
  return std::move(chunks->front());
}

std::optional<TextLayer> decode_text_layer(std::string_view data) {
  ZoneReader r{data, 0, {}};
  if (!r.have(3)) return std::nullopt;
  const std::uint32_t length = r.u24();
  if (!r.have(length)) return std::nullopt;
  TextLayer layer;
  layer.text = data.substr(r.at, length);
  r.at += length;
  // Zone texts are cut from this view, so it has to be set before zone() runs.
  r.text = layer.text;
  if (!r.have(1)) return layer;  // a text without zones
  r.u8();                        // the version
  if (!r.have(1)) return layer;
  layer.zones.resize(1);
  std::int64_t start = 0;
  // One unreadable zone discards the whole layer, its text included.
  if (!r.zone(layer.zones[0], nullptr, nullptr, start, 1)) return std::nullopt;
  return layer;
}

std::vector<std::pair<std::string, std::string>> read_metadata(std::string_view text) {
  SexpReader reader(text);
  const std::vector<Sexp> top = reader.all();
  std::vector<std::pair<std::string, std::string>> out;
  bool any_list = false;
  for (const Sexp& e : top) {
    if (e.list && !e.items.empty() && !e.items[0].list && !e.items[0].string && e.items[0].atom == "metadata") {
      // Set even when the list holds no pairs: loose top-level pairs count just where there is no
      // metadata list at all.
      any_list = true;
      take_pairs(e.items, 1, out);
    }
  }
  if (!any_list) take_pairs(top, 0, out);
  return out;
}

std::vector<std::pair<std::string, std::string>> order_metadata(std::vector<std::pair<std::string, std::string>> pairs) {
  static constexpr std::string_view kNamed[] = {"title", "author", "subject", "publisher", "year", "keywords"};
  std::optional<std::string> named[6];
  std::vector<std::pair<std::string, std::string>> others;
  for (auto& [key, value] : pairs) {
    std::string k = lower_ascii(key);
    // Aliases are compared after lowering, so DATE fills the year slot. A key without a slot keeps
    // its own spelling.
    if (k == "description") k = "subject";
    if (k == "date") k = "year";
    if (k == "keyword") k = "keywords";
    const auto slot = std::find(std::begin(kNamed), std::end(kNamed), k);
    if (slot == std::end(kNamed)) {
      others.emplace_back(std::move(key), std::move(value));
      continue;
    }
    auto& v = named[slot - std::begin(kNamed)];
    // The first value for a slot wins: a description ahead of a subject stays.
    if (!v) v = std::move(value);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < 6; ++i) {
    if (named[i]) out.emplace_back(std::string(kNamed[i]), std::move(*named[i]));
  }
  for (auto& p : others) out.push_back(std::move(p));
  return out;
}

}  // namespace vesko::text_djvu
