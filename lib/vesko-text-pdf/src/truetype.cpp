/*
 * Reads a TrueType font program's tables, maps character codes to glyph numbers, and judges from a
 * glyph's outline which way a bracket faces. `parse` comes first: it finds the tables and takes
 * from them the offset width and glyph count that the other two methods rely on. `glyph` looks a
 * code up in one character map; `facing` takes a glyph number, has `Outline` gather its contours,
 * components included, and compares where they lie. Offsets and counts come from the file, so a
 * read that would leave its table ends in no result.
 */
#include "vesko-text-pdf/src/truetype.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesko::text_pdf {

namespace {

// Big-endian, without a bounds check: the caller has to establish with `has` that the bytes are
// there. More than 4 bytes would shift the first ones out.
std::uint32_t be(std::string_view d, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v = v << 8 | static_cast<unsigned char>(d[at + k]);
  return v;
}
// Compares by subtraction, since `at + n` could wrap round for a huge offset; the first test keeps
// the subtraction from wrapping.
bool has(std::string_view d, std::size_t at, std::size_t n) { return at <= d.size() && n <= d.size() - at; }
std::optional<std::uint32_t> u16(std::string_view d, std::size_t at) {
  if (!has(d, at, 2)) return std::nullopt;
  return be(d, at, 2);
}
std::optional<std::uint32_t> u32(std::string_view d, std::size_t at) {
  if (!has(d, at, 4)) return std::nullopt;
  return be(d, at, 4);
}
// Reads the low 16 bits as signed: 0xFFFE gives -2.
double s16(std::uint32_t v) { return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v))); }

struct Point {
  double x, y;
};
// A glyph's contours, each its points in order (on and off the curve).
using Contours = std::vector<std::vector<Point>>;

// Composite glyphs inside composite glyphs deeper than this, and more
// points and components than this in one glyph, give no outline.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxPoints = 1 << 16;

}  // namespace

std::optional<TrueType> TrueType::parse(std::string_view program) {
  const auto version = u32(program, 0);
  if (!version || (*version != 0x00010000 && *version != 0x74727565)) return std::nullopt;
  const auto tables = u16(program, 4);
  if (!tables) return std::nullopt;
  TrueType t;
  std::string_view head, maxp;
  for (std::uint32_t k = 0; k < *tables; ++k) {
    // Table records are 16 bytes each after a 12-byte header, so record 2 starts at 44. A
    // directory cut short fails the whole parse.
    const std::size_t at = 12 + 16 * static_cast<std::size_t>(k);
    if (!has(program, at, 16)) return std::nullopt;
    const std::string_view tag = program.substr(at, 4);
    const std::uint32_t offset = be(program, at + 8, 4), length = be(program, at + 12, 4);
    // A table reaching past the end is treated as absent, which fails the parse only if it is one
    // of those required below. When a tag is repeated, the last usable table wins.
    if (!has(program, offset, length)) continue;
    const std::string_view table = program.substr(offset, length);
    if (tag == "cmap") t.cmap_ = table;
    if (tag == "loca") t.loca_ = table;
    if (tag == "glyf") t.glyf_ = table;
    if (tag == "head") head = table;
    if (tag == "maxp") maxp = table;
  }
  const auto format = u16(head, 50);
  const auto glyphs = u16(maxp, 4);
  // The character map is not required: without one `glyph` finds nothing, but `facing` can still
  // read outlines.
  if (!format || !glyphs || t.glyf_.empty() || t.loca_.empty()) return std::nullopt;
  t.long_offsets_ = *format == 1;
  t.glyphs_ = *glyphs;
  return t;
}

// The first record with this platform and encoding decides. If its subtable is damaged, has a
// format not handled here or lacks the code, the result is empty and later records are not tried.
std::optional<std::uint16_t> TrueType::glyph(std::uint16_t platform, std::uint16_t encoding, std::uint32_t code) const {
  const auto count = u16(cmap_, 2);
  if (!count) return std::nullopt;
  for (std::uint32_t k = 0; k < *count; ++k) {
    const std::size_t rec = 4 + 8 * static_cast<std::size_t>(k);
    if (!has(cmap_, rec, 8) || be(cmap_, rec, 2) != platform || be(cmap_, rec + 2, 2) != encoding) continue;
    const std::size_t at = be(cmap_, rec + 4, 4);
    const auto format = u16(cmap_, at);
    if (!format) return std::nullopt;
    std::optional<std::uint32_t> g;
    switch (*format) {
      case 0:
        if (code < 256 && has(cmap_, at + 6 + code, 1)) g = be(cmap_, at + 6 + code, 1);
        break;
      case 4: {
        const auto pairs = u16(cmap_, at + 6);
        if (!pairs || code > 0xFFFF) break;
        const std::size_t segs = *pairs / 2;
        // Four parallel arrays of 2-byte values, with 2 bytes of padding after the first. For 2
        // segments they start at 14, 20, 24 and 28 from the subtable's start.
        const std::size_t ends = at + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                          ranges = deltas + 2 * segs;
        // One check covers all four arrays and the padding, which the unchecked `be` reads in the
        // loop depend on.
        if (!has(cmap_, ends, 8 * segs + 2)) break;
        for (std::size_t s = 0; s < segs; ++s) {
          // Segments are sorted by end code, so the first one ending at or after the code is the
          // only candidate; if it starts later, the code falls in a gap.
          if (be(cmap_, ends + 2 * s, 2) < code) continue;
          const std::uint32_t start = be(cmap_, starts + 2 * s, 2);
          if (start > code) break;
          const std::uint32_t delta = be(cmap_, deltas + 2 * s, 2), range = be(cmap_, ranges + 2 * s, 2);
          if (range == 0) {
            // The sum is taken modulo 65536, which lets a delta act as negative: code 0x41 with
            // delta 0xFFE0 gives glyph 0x21.
            g = (code + delta) & 0xFFFF;
          } else {
            // The range offset counts from its own place in the array, hence `ranges + 2 * s`. For
            // segment 1, offset 4 and the code 3 after the start, the entry lies at `ranges` + 12.
            // A zero entry means no glyph and must not have the delta added.
            const std::size_t pos = ranges + 2 * s + range + 2 * (code - start);
            if (auto v = u16(cmap_, pos); v && *v != 0) g = (*v + delta) & 0xFFFF;
          }
          break;
        }
        break;
      }
      case 6: {
        const auto first = u16(cmap_, at + 6), n = u16(cmap_, at + 8);
        // `code >= *first` is tested before the subtraction, which would otherwise wrap. With
        // first 32, code 65 reads entry 33, at 76 from the subtable's start.
        if (first && n && code >= *first && code - *first < *n) g = u16(cmap_, at + 10 + 2 * (code - *first));
        break;
      }
      case 12: {
        const auto groups = u32(cmap_, at + 12);
        if (!groups || !has(cmap_, at + 16, 12 * static_cast<std::size_t>(*groups))) break;
        for (std::uint32_t k2 = 0; k2 < *groups; ++k2) {
          const std::size_t grp = at + 16 + 12 * static_cast<std::size_t>(k2);
          const std::uint32_t lo = be(cmap_, grp, 4), hi = be(cmap_, grp + 4, 4);
          if (code >= lo && code <= hi) {
            // Codes in a group map to consecutive glyphs: a group from 0x4E00 starting at glyph
            // 500 gives 503 for 0x4E03.
            g = be(cmap_, grp + 8, 4) + (code - lo);
            break;
          }
        }
        break;
      }
      default: break;
    }
    // Glyph 0 stands for a missing character, so it counts as not found. The count was read from
    // 16 bits, so a number below it fits the cast.
    if (g && *g != 0 && *g < glyphs_) return static_cast<std::uint16_t>(*g);
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

struct Outline {
  std::string_view glyf, loca;
  bool long_offsets;
  std::uint32_t glyphs;

  // The data runs from the glyph's offset to the next one's, so the last glyph needs one entry
  // more than there are glyphs. Short offsets are stored halved: 100 and 130 mean bytes 200 to
  // 260.
  std::optional<std::string_view> glyph(std::uint32_t g) const {
    if (g >= glyphs) return std::nullopt;
    const auto from = long_offsets ? u32(loca, 4 * g) : u16(loca, 2 * g);
    const auto to = long_offsets ? u32(loca, 4 * (g + 1)) : u16(loca, 2 * (g + 1));
    if (!from || !to) return std::nullopt;
    const std::size_t a = long_offsets ? *from : 2 * std::size_t{*from}, b = long_offsets ? *to : 2 * std::size_t{*to};
    if (b < a || !has(glyf, a, b - a)) return std::nullopt;
    return glyf.substr(a, b - a);
  }

  // The glyph's contours, mapped by (a, b, c, d, dx, dy), appended to `out`.
  bool contours(std::uint32_t g, const double m[6], int depth, Contours& out, std::size_t& points) const {
    // `points` runs on through the whole recursion, so the limit holds for a glyph with all its
    // components. On false, `out` may already hold some contours and is not to be used.
    const auto data = glyph(g);
    if (!data) return false;
    const std::string_view d = *data;
    // A glyph without data, such as a space, is valid and draws nothing.
    if (d.empty()) return true;
    const auto n = u16(d, 0);
    if (!n) return false;
    auto place = [&](double x, double y) {
      return Point{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
    };
    const auto count = static_cast<std::int16_t>(*n);
    // A negative count marks a composite glyph.
    if (count >= 0) {
      std::vector<std::uint32_t> ends(static_cast<std::size_t>(count));
      for (std::size_t k = 0; k < ends.size(); ++k) {
        const auto e = u16(d, 10 + 2 * k);
        if (!e) return false;
        ends[k] = *e;
      }
      if (ends.empty()) return true;
      // Each end is the index of a contour's last point, so ends 3 and 7 mean 8 points. The limit
      // is tested before anything is sized by this total.
      const std::size_t total = ends.back() + std::size_t{1};
      points += total;
      if (points > kMaxPoints) return false;
      std::size_t at = 10 + 2 * ends.size();
      const auto instructions = u16(d, at);
      if (!instructions) return false;
      at += 2 + *instructions;
      std::vector<std::uint8_t> flags;
      flags.reserve(total);
      while (flags.size() < total) {
        if (!has(d, at, 1)) return false;
        const auto f = static_cast<std::uint8_t>(d[at++]);
        std::size_t repeat = 1;
        if (f & 8) {
          if (!has(d, at, 1)) return false;
          // The byte after a repeated flag counts the extra copies: 3 makes 4 points. Copies
          // beyond the total are dropped.
          repeat += static_cast<unsigned char>(d[at++]);
        }
        for (std::size_t r = 0; r < repeat && flags.size() < total; ++r) flags.push_back(f);
      }
      std::vector<double> xs(total), ys(total);
      for (int axis = 0; axis < 2; ++axis) {
        // All x steps are stored before the y steps, each relative to the previous point. For a
        // one-byte step `same_bit` gives the sign, set for plus; otherwise a set bit means the
        // coordinate is unchanged and no bytes are stored, and a clear one a signed 2-byte step.
        const std::uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        std::vector<double>& v = axis == 0 ? xs : ys;
        double pos = 0;
        for (std::size_t k = 0; k < total; ++k) {
          if (flags[k] & short_bit) {
            if (!has(d, at, 1)) return false;
            const double step = static_cast<unsigned char>(d[at++]);
            pos += flags[k] & same_bit ? step : -step;
          } else if (!(flags[k] & same_bit)) {
            const auto step = u16(d, at);
            if (!step) return false;
            at += 2;
            pos += s16(*step);
          }
          v[k] = pos;
        }
      }
      std::size_t first = 0;
      for (std::uint32_t e : ends) {
        // The total came from the last end alone, so earlier ends are checked here: ends 5 and 3
        // give a total of 4, and 5 is refused. Ends must also rise, which gives each contour at
        // least one point.
        if (e < first || e >= total) return false;
        std::vector<Point>& c = out.emplace_back();
        for (std::size_t k = first; k <= e; ++k) c.push_back(place(xs[k], ys[k]));
        first = e + 1;
      }
      return true;
    }
    // A composite: its components, each under its own matrix.
    if (depth >= kMaxDepth) return false;
    std::size_t at = 10;
    for (;;) {
      const auto flags = u16(d, at), component = u16(d, at + 2);
      if (!flags || !component) return false;
      // Each component costs as a point does: components of components
      // that draw nothing still take time.
      if (++points > kMaxPoints) return false;
      at += 4;
      double dx = 0, dy = 0;
      if (*flags & 1) {
        const auto x = u16(d, at), y = u16(d, at + 2);
        if (!x || !y) return false;
        dx = s16(*x);
        dy = s16(*y);
        at += 4;
      } else {
        if (!has(d, at, 2)) return false;
        dx = static_cast<std::int8_t>(d[at]);
        dy = static_cast<std::int8_t>(d[at + 1]);
        at += 2;
      }
      // Arguments that name points to match place nothing we can follow.
      if (!(*flags & 2)) dx = dy = 0;
      double a = 1, b = 0, c = 0, e = 1;
      // Fixed point with 14 fraction bits: 0x6000 gives 1.5. It dereferences `u16` unchecked, so
      // each branch calls `has` first.
      auto f2dot14 = [&](std::size_t pos) { return s16(*u16(d, pos)) / 16384; };
      if (*flags & 8) {
        if (!has(d, at, 2)) return false;
        a = e = f2dot14(at);
        at += 2;
      } else if (*flags & 0x40) {
        if (!has(d, at, 4)) return false;
        a = f2dot14(at);
        e = f2dot14(at + 2);
        at += 4;
      } else if (*flags & 0x80) {
        if (!has(d, at, 8)) return false;
        a = f2dot14(at);
        b = f2dot14(at + 2);
        c = f2dot14(at + 4);
        e = f2dot14(at + 6);
        at += 8;
      }
      // The component's matrix, then the glyph's.
      const double inner[6] = {a * m[0] + b * m[2], a * m[1] + b * m[3], c * m[0] + e * m[2],
                               c * m[1] + e * m[3], dx * m[0] + dy * m[2] + m[4], dx * m[1] + dy * m[3] + m[5]};
      if (!contours(*component, inner, depth + 1, out, points)) return false;
      if (!(*flags & 0x20)) return true;
    }
  }
};

}  // namespace

// Gives -1 for a shape like "(", whose ends lie right of its middle, 1 for one like ")", and 0
// when undecided. `spent` adds up across calls; once it reaches `kFontPoints` nothing more is
// read. `unread` tells a 0 from an outline not read apart from a 0 for a shape without a clear
// side.
int TrueType::facing(std::uint16_t glyph, std::size_t& spent, bool* unread) const {
  if (unread) *unread = false;
  if (spent >= kFontPoints) {
    if (unread) *unread = true;
    return 0;
  }
  const Outline outline{glyf_, loca_, long_offsets_, glyphs_};
  Contours contours;
  std::size_t points = 0;
  static constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
  const bool read = outline.contours(glyph, kIdentity, 0, contours, points);
  // Charged before the result is looked at, so failed reads use up the allowance too.
  spent += points;
  if (!read) {
    if (unread) *unread = true;
    return 0;
  }
  double low = INFINITY, high = -INFINITY;
  for (const auto& c : contours) {
    for (const Point& p : c) {
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
  }
  const double height = high - low;
  // Written as a negation so that an outline without points, whose height is minus infinity, ends
  // here along with a flat one.
  if (!(height > 0)) return 0;
  // Where the outline crosses its middle height, against where its points
  // near its top and bottom lie: "(" "[" "{" "<" reach their ends out to
  // the right of their middle. The polygon through every point, off the
  // curve too, crosses where the curve does, near enough for that.
  const double middle = low + height / 2, band = 0.15 * height;
  double mid_sum = 0, end_sum = 0;
  std::size_t mids = 0, ends = 0;
  for (const auto& c : contours) {
    for (std::size_t k = 0; k < c.size(); ++k) {
      const Point& p = c[k];
      // The last point pairs with the first, closing the contour.
      const Point& q = c[(k + 1) % c.size()];
      // A point exactly on the middle counts as above it, so a line passing through it is counted
      // once. The test also guarantees that the two y values differ, which the division needs.
      if ((p.y < middle) != (q.y < middle)) {
        mid_sum += p.x + (middle - p.y) * (q.x - p.x) / (q.y - p.y);
        ++mids;
      }
      if (p.y >= high - band || p.y <= low + band) {
        end_sum += p.x;
        ++ends;
      }
    }
  }
  if (mids == 0 || ends == 0) return 0;
  const double lean = end_sum / static_cast<double>(ends) - mid_sum / static_cast<double>(mids);
  // A lean under 3% of the height is too small to tell: at height 1000, 20 gives 0, while ends
  // averaging 300 against a middle of 120 lean 180 and give -1.
  if (std::abs(lean) < 0.03 * height) return 0;
  return lean > 0 ? -1 : 1;
}

}  // namespace vesko::text_pdf
