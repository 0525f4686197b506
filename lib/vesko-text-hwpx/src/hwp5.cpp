// The HWP 5 file: an OLE2 compound file whose DocInfo stream holds the
// paragraph shapes and numberings and whose "/BodyText/SectionN" streams hold
// the paragraphs as tagged records, each stream raw-deflated when the file
// header says so. Sections are inflated and parsed one at a time; records
// borrow the inflated bytes; nested scopes are index ranges.

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "adapter/compound_file.hpp"
#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "vesko-text-hwpx/src/hwp.hpp"
#include "vesko-text-hwpx/src/hwp5_parts.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::hwp5 {

namespace {

using hwp::HwpParagraph;
using hwp::HwpRun;
using hwp::HwpxError;

constexpr std::string_view kSignature = "HWP Document File";
constexpr std::string_view kSectionPrefix = "/BodyText/Section";

std::uint16_t u16_at(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(d, at)) | (static_cast<std::uint32_t>(u16_at(d, at + 2)) << 16);
}

// The end of the run of records after `from` deeper than `level`.
std::size_t scope_end(const std::vector<Record>& records, std::size_t from, std::size_t end, std::uint16_t level) {
  std::size_t j = from;
  while (j < end && records[j].level > level) ++j;
  return j;
}

std::string control_id(std::string_view data) {
  if (data.size() < 4) return {};
  return {data[3], data[2], data[1], data[0]};
}

// The texts of the PARA_TEXT records of a range, joined by spaces: what a
// note or table past the nesting bound leaves in the paragraph around it.
void join_texts(const std::vector<Record>& records, std::size_t from, std::size_t to, std::string& text) {
  std::vector<FieldSpan> spans;
  for (std::size_t k = from; k < to; ++k) {
    if (records[k].tag != kParaText) continue;
    std::string piece;
    decode_para_text(records[k].data, piece, spans);
    const std::string_view t = hwp::trim_space(piece);
    if (t.empty()) continue;
    if (!text.empty() && !hwp::trim_space(text).empty()) text += ' ';
    text += t;
  }
}

// The paragraphs of every PARA_HEADER in a range, in order.
void parse_range(const std::vector<Record>& records, std::size_t from, std::size_t to, ParseContext& context,
                 std::vector<HwpParagraph>& out, std::size_t depth) {
  std::size_t s = from;
  while (s < to) {
    if (records[s].tag == kParaHeader) {
      s = std::max(s + 1, parse_paragraph(records, s, to, context, out, depth));
    } else {
      ++s;
    }
  }
}

std::optional<hwp::DecodedTable> read_table(const std::vector<Record>& records, std::size_t from, std::size_t to,
                                      ParseContext& context, std::size_t depth) {
  const std::uint16_t c = from < to ? records[from].level : 0;
  hwp::TableRows rows;
  std::size_t k = from;
  while (k < to && !(records[k].tag == kListHeader && records[k].level == c)) ++k;
  while (k < to) {
    const std::string_view d = records[k].data;
    hwp::TableRows::GivenCell cell;
    std::size_t row = 0;
    if (d.size() >= 6) {
      cell.header = (static_cast<unsigned char>(d[2]) & 0x80) != 0;
      if (d.size() >= 10) row = u16_at(d, 8);
      if (d.size() >= 12) cell.span = std::max<std::uint16_t>(u16_at(d, 10), 1);
    }
    std::size_t next = k + 1;
    while (next < to && !(records[next].tag == kListHeader && records[next].level == c)) ++next;
    std::vector<HwpParagraph> inner;
    parse_range(records, k + 1, next, context, inner, depth);
    for (std::string_view t : hwp::nonempty_trimmed(inner)) {
      if (!cell.text.empty()) cell.text += ' ';
      cell.text += t;
    }
    rows.add_at(row, std::move(cell));
    k = next;
  }
  return std::move(rows).table();
}

}  // namespace

std::expected<std::vector<Record>, std::string> parse_records(std::string_view bytes) {
  std::vector<Record> out;
  if (auto parsed = parse_records(bytes, out); !parsed) return std::unexpected(std::move(parsed.error()));
  return out;
}

std::expected<void, std::string> parse_records(std::string_view bytes, std::vector<Record>& out) {
  out.clear();
  // Body records run to some tens of bytes each.
  out.reserve(bytes.size() / 32);
  std::uint64_t pos = 0;
  const std::uint64_t n = bytes.size();
  while (n - pos >= 4) {
    // Each header is found from the one before, so the memory ahead is asked
    // for before the chain reaches it.
    if (n - pos > 1024) __builtin_prefetch(bytes.data() + pos + 1024);
    const std::uint32_t header = u32_at(bytes, static_cast<std::size_t>(pos));
    std::uint64_t size = header >> 20;
    std::uint64_t start = pos + 4;
    if (size == 0xFFF) {
      if (n - start < 4) return std::unexpected("the record at byte " + std::to_string(pos) + " is cut short");
      size = u32_at(bytes, static_cast<std::size_t>(start));
      start += 4;
    }
    // A record that claims more than the stream holds would swallow what follows.
    if (size > n - start) {
      return std::unexpected("the record at byte " + std::to_string(pos) + " declares " + std::to_string(size) +
                             " bytes, past the stream's end at byte " + std::to_string(n));
    }
    out.push_back(Record{static_cast<std::uint16_t>(header & 0x3FF), static_cast<std::uint16_t>((header >> 10) & 0x3FF),
                         bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size))});
    pos = start + size;
    if (header == 0) break;
  }
  return {};
}

namespace {

#if defined(__x86_64__)
// For each pair of four-bit lane masks (two bytes or more, three bytes) of
// four units in 32-bit lanes, each holding its UTF-8 bytes from the lane's
// start: the shuffle that packs the bytes together, and their count.
struct PackTable {
  std::uint8_t shuffle[256][16];
  std::uint8_t length[256];
};

constexpr PackTable make_pack_table() {
  PackTable t{};
  for (int code = 0; code < 256; ++code) {
    int w = 0;
    for (int lane = 0; lane < 4; ++lane) {
      const int len = 1 + ((code >> lane) & 1) + ((code >> (lane + 4)) & 1);
      for (int b = 0; b < len; ++b) t.shuffle[code][w++] = static_cast<std::uint8_t>(lane * 4 + b);
    }
    t.length[code] = static_cast<std::uint8_t>(w);
    for (; w < 16; ++w) t.shuffle[code][w] = 0x80;
  }
  return t;
}

alignas(16) constexpr PackTable kPack = make_pack_table();

// Four units (32-bit lanes, each at least 32 and no surrogate) as UTF-8 at
// p[w], sixteen bytes stored; the index after them.
__attribute__((target("ssse3"))) inline std::size_t put_four(__m128i c, char* p, std::size_t w) {
  const __m128i low6 = _mm_and_si128(c, _mm_set1_epi32(0x3F));
  const __m128i mid6 = _mm_and_si128(_mm_srli_epi32(c, 6), _mm_set1_epi32(0x3F));
  const __m128i tail = _mm_or_si128(low6, _mm_set1_epi32(0x80));
  const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 6), _mm_set1_epi32(0xC0)), _mm_slli_epi32(tail, 8));
  const __m128i three =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(c, 12), _mm_set1_epi32(0xE0)),
                   _mm_or_si128(_mm_slli_epi32(_mm_or_si128(mid6, _mm_set1_epi32(0x80)), 8), _mm_slli_epi32(tail, 16)));
  const __m128i is_two = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7F));
  const __m128i is_three = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7FF));
  __m128i word = _mm_or_si128(_mm_and_si128(is_two, two), _mm_andnot_si128(is_two, c));
  word = _mm_or_si128(_mm_and_si128(is_three, three), _mm_andnot_si128(is_three, word));
  const int code = _mm_movemask_ps(_mm_castsi128_ps(is_two)) | (_mm_movemask_ps(_mm_castsi128_ps(is_three)) << 4);
  const __m128i packed =
      _mm_shuffle_epi8(word, _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[code])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + w), packed);
  return w + kPack.length[code];
}

// Eight units at a time while a block holds no control unit and no
// surrogate; `i` and `w` are left at the first block that does (or the last
// few units). Sixteen bytes of slack past the output are written over.
__attribute__((target("ssse3"))) void put_blocks(const unsigned char* b, std::size_t& i, std::size_t n, char* p,
                                                 std::size_t& w) {
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
    const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(31)), zero);
    const __m128i surrogate =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                        _mm_set1_epi16(static_cast<short>(0xD800)));
    if (_mm_movemask_epi8(_mm_or_si128(control, surrogate)) != 0) return;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero)) ==
        0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + w), _mm_packus_epi16(v, v));
      w += 8;
      continue;
    }
    w = put_four(_mm_unpacklo_epi16(v, zero), p, w);
    w = put_four(_mm_unpackhi_epi16(v, zero), p, w);
  }
}

const bool kBlocks = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

// The text units from `i` until a control unit (below 32) or the end, read
// straight from the record's bytes as UTF-8 into `out` (unpaired surrogates
// as U+FFFD); the index after them.
std::size_t append_text_units(std::string& out, std::string_view data, std::size_t i, std::size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  const auto unit = [b](std::size_t k) -> char32_t { return b[2 * k] | (static_cast<char32_t>(b[2 * k + 1]) << 8); };
  const std::size_t base = out.size();
  // At most three bytes a unit (a pair gives four for two), written in place
  // a word or a block at a time (sixteen bytes of slack for the last).
  out.resize_and_overwrite(base + 3 * (n - i) + 16, [&](char* p, std::size_t) {
    std::size_t w = base;
    for (;;) {
      // Hangul and Latin mix word by word, which no branch predicts: blocks
      // of eight units go through vector registers, and the units of a block
      // they cannot take (a control or a surrogate) one by one.
      std::size_t stop = n;
#if defined(__x86_64__)
      if (kBlocks) {
        put_blocks(b, i, n, p, w);
        stop = std::min(n, i + 8);
      }
#endif
      bool ended = i >= n;
      for (; i < stop; ++i) {
        char32_t c = unit(i);
        if (c >= 32 && (c < 0xD800 || c > 0xDFFF)) {
          // One to three bytes chosen without a branch.
          const bool two = c >= 0x80, three = c >= 0x800;
          const std::uint32_t b0 = three ? (0xE0 | (c >> 12)) : two ? (0xC0 | (c >> 6)) : c;
          const std::uint32_t b1 = 0x80 | ((three ? c >> 6 : c) & 0x3F);
          const std::uint32_t b2 = 0x80 | (c & 0x3F);
          const std::uint32_t word = b0 | (b1 << 8) | (b2 << 16);
          std::memcpy(p + w, &word, 4);
          w += 1 + static_cast<std::size_t>(two) + static_cast<std::size_t>(three);
          continue;
        }
        if (c < 32) {
          ended = true;
          break;
        }
        {
          const char32_t d = c <= 0xDBFF && i + 1 < n ? unit(i + 1) : 0;
          if (d >= 0xDC00 && d <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            ++i;
          } else {
            c = 0xFFFD;
          }
        }
        w = hwp::put_multibyte(p, w, c);
      }
      if (ended || i >= n) break;
    }
    return w;
  });
  return i;
}

}  // namespace

void decode_para_text(std::string_view data, std::string& text, std::vector<FieldSpan>& spans) {
  // Decoded into room kept from record to record and appended at once, so
  // the paragraph's text is allocated once at its size.
  thread_local std::string room;
  room.clear();
  const std::size_t base = text.size();
  const auto at = [&] { return base + room.size(); };
  const std::size_t n = data.size() / 2;
  std::size_t i = 0;
  while (i < n) {
    const std::uint16_t u = u16_at(data, 2 * i);
    if (u >= 32) {
      i = append_text_units(room, data, i, n);
      continue;
    }
    switch (u) {
      case 3:
        spans.push_back(FieldSpan{at(), std::nullopt});
        i += 8;
        break;
      case 4:
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
          if (!it->end) {
            it->end = at();
            break;
          }
        }
        i += 8;
        break;
      case 9:
        room += '\t';
        i += 8;
        break;
      case 10:
      case 31:
        room += ' ';
        ++i;
        break;
      case 24:
        room += '-';
        ++i;
        break;
      case 30:
        room += "\xC2\xA0";
        ++i;
        break;
      case 0:
      case 13:
      case 25:
      case 26:
      case 27:
      case 28:
      case 29:
        ++i;
        break;
      default:  // 1, 2, 5-8, 11, 12, 14-23: extended and inline controls
        i += 8;
        break;
    }
  }
  text.append(room);
}

std::optional<std::string> counted_utf16(std::string_view data, std::size_t pos) {
  if (pos > data.size() || data.size() - pos < 2) return std::nullopt;
  const std::size_t count = u16_at(data, pos);
  if ((data.size() - pos - 2) / 2 < count) return std::nullopt;
  std::vector<std::uint16_t> units = hwp::utf16_units(data.substr(pos + 2, 2 * count));
  return hwp::utf16_text(units);
}

std::size_t parse_paragraph(const std::vector<Record>& records, std::size_t index, std::size_t end,
                            ParseContext& context, std::vector<HwpParagraph>& out, std::size_t depth) {
  const Record& head = records[index];
  const std::uint16_t level = head.level;
  HwpParagraph p;
  const std::uint16_t shape = head.data.size() >= 10 ? u16_at(head.data, 8) : 0;
  if (shape < context.styles.indexed_shapes.size()) {
    const hwp::ParaShapeInfo& info = context.styles.indexed_shapes[shape];
    p.list_id = info.list_id;
    p.level = info.level;
    p.kind = info.kind;
  }
  std::vector<FieldSpan> spans;
  std::size_t field_index = 0;
  std::vector<HwpParagraph> carriers;
  const std::size_t scope = scope_end(records, index + 1, end, level);
  const bool nested_ok = depth + 1 <= hwp::kMaxNesting;
  std::size_t k = index + 1;
  while (k < scope) {
    const Record& r = records[k];
    if (r.level != level + 1) {
      ++k;
      continue;
    }
    if (r.tag == kParaText) {
      decode_para_text(r.data, p.text, spans);
      ++k;
      continue;
    }
    if (r.tag != kCtrlHeader) {
      ++k;
      continue;
    }
    const std::size_t sub_from = k + 1;
    const std::size_t sub_to = scope_end(records, sub_from, scope, static_cast<std::uint16_t>(level + 1));
    const std::string id = control_id(r.data);
    if (id == "tbl ") {
      if (nested_ok) {
        if (auto table = read_table(records, sub_from, sub_to, context, depth + 1)) {
          carriers.push_back(hwp::table_carrier(std::move(*table)));
        }
      } else {
        join_texts(records, sub_from, sub_to, p.text);
      }
    } else if (id == "fn  " || id == "en  ") {
      if (nested_ok) {
        const std::string note_id = "n" + std::to_string(++context.note_counter);
        std::vector<HwpParagraph> body;
        parse_range(records, sub_from, sub_to, context, body, depth + 1);
        const auto kind = static_cast<std::uint8_t>(id == "en  ");
        HwpRun run;
        run.kind = HwpRun::Kind::Note;
        run.note = hwp::NoteMark{note_id, hwp::trimmed_end_length(p.text), kind};
        p.runs.push_back(std::move(run));
        context.notes.push_back(HwpNote{note_id, kind, std::move(body)});
      } else {
        join_texts(records, sub_from, sub_to, p.text);
      }
    } else if (id == "%hlk") {
      const std::string command = counted_utf16(r.data, 9).value_or(std::string());
      const std::string target(hwp::trim_space(std::string_view(command).substr(0, command.find(';'))));
      if (!target.empty()) {
        std::string link_text;
        if (field_index < spans.size()) {
          const FieldSpan& s = spans[field_index];
          const std::size_t stop = s.end.value_or(p.text.size());
          if (s.start <= stop && stop <= p.text.size() && utf8::on_boundary(p.text, s.start) &&
              utf8::on_boundary(p.text, stop)) {
            link_text = std::string(hwp::trim_space(std::string_view(p.text).substr(s.start, stop - s.start)));
          }
        }
        HwpRun run;
        run.kind = HwpRun::Kind::Link;
        run.link = hwp::LinkMark{target, std::move(link_text), target.starts_with('#')};
        p.runs.push_back(std::move(run));
      }
      ++field_index;
    } else if (id == "bokm") {
      for (std::size_t b = sub_from; b < sub_to; ++b) {
        const std::string_view d = records[b].data;
        if (d.size() < 8) continue;
        std::optional<std::string> name;
        for (std::size_t at : {6u, 8u, 10u, 12u, 14u}) {
          if (at + 4 > d.size() || u16_at(d, at) != 1) continue;
          const std::size_t units = u16_at(d, at + 2);
          if (units == 0 || at + 4 + 2 * units > d.size()) continue;
          name = counted_utf16(d, at + 2);
          break;
        }
        if (name) {
          HwpRun run;
          run.kind = HwpRun::Kind::Bookmark;
          run.bookmark.name = std::move(*name);
          p.runs.push_back(std::move(run));
          break;
        }
      }
    } else if (!id.empty() && id.front() == '%') {
      ++field_index;
    }
    k = sub_to;
  }
  // Units 1 to 3 are controls, never text: only the runs can hold marks.
  hwp::strip_run_marks(p);
  out.push_back(std::move(p));
  for (HwpParagraph& c : carriers) out.push_back(std::move(c));
  return scope;
}

namespace {

constexpr std::size_t kInflateChunk = std::size_t{1} << 20;

// Room for one more chunk of output: a text's usual ratio is reserved at the
// start (a reserve touches no page); past it the buffer grows with the output.
void room_for_chunk(std::string& out) {
  const std::size_t have = out.size();
  if (out.capacity() - have < kInflateChunk) out.reserve(std::max(have * 2, have + kInflateChunk));
}

bool past_limits(std::uint64_t produced, std::uint64_t taken, std::uint64_t bound, const hwp::InflateLimits& limits) {
  return produced > bound ||
         (produced > limits.ratio_floor && static_cast<unsigned __int128>(produced) >
                                               static_cast<unsigned __int128>(limits.max_ratio) *
                                                   std::max<std::uint64_t>(taken, 1));
}

using zip::FastInflate;

struct InflateGuard {
  z_stream z{};
  bool live = false;
  InflateGuard() = default;
  InflateGuard(const InflateGuard&) = delete;
  InflateGuard& operator=(const InflateGuard&) = delete;
  ~InflateGuard() {
    if (live) inflateEnd(&z);
  }
};

// ISA-L's inflate a chunk at a time under the same bounds. A stream it does
// not finish cleanly within them (corrupt, cut short or past a bound) is
// Unfinished: zlib inflates it again and its verdict, with its message, stands.
FastInflate inflate_fast(std::string_view in, std::string& out, std::uint64_t bound,
                         const hwp::InflateLimits& limits) {
  std::size_t fed = 0;
  zip::FastInflateSteps steps;
  steps.feed = [&](std::string_view& piece, bool& last) {
    piece = in.substr(fed, kInflateChunk);
    fed += piece.size();
    last = fed == in.size();
    return true;
  };
  steps.room = [](std::string& o) {
    room_for_chunk(o);
    return kInflateChunk;
  };
  steps.past_limits = [&](std::uint64_t produced, std::uint64_t taken) {
    return past_limits(produced, taken, bound, limits);
  };
  return zip::inflate_fast(out, steps);
}

}  // namespace

namespace {

// The raw-deflated bytes inflated to their end within the limits; with
// `stored_if_unreadable`, bytes that never inflated at all set `take_stored`
// instead of failing.
hwp::HwpResult<std::string> inflate_bytes(std::string_view stored, std::string_view name,
                                          const hwp::InflateLimits& limits, std::uint64_t& used,
                                          bool stored_if_unreadable, bool& take_stored, std::string room) {
  const std::uint64_t left = limits.total - std::min(used, limits.total);
  const std::uint64_t bound = std::min(limits.member, left);
  const auto failed = [&](std::string why) {
    return std::unexpected(HwpxError::hwp5("stream " + std::string(name) + " " + why));
  };
  // Inflated a chunk at a time: the bounds and the ratio to the compressed
  // bytes taken so far are checked as the bytes come out, so a bomb stops
  // where its ratio shows. The buffer is the caller's room when it has one.
  constexpr std::size_t kChunk = kInflateChunk;
  std::string out = std::move(room);
  out.clear();
  const std::uint64_t usual = std::min<std::uint64_t>(bound, std::uint64_t{4} * stored.size() + kChunk);
  if (out.capacity() < usual) out.reserve(static_cast<std::size_t>(usual));
  switch (inflate_fast(stored, out, bound, limits)) {
    case FastInflate::Done: used += out.size(); return out;
    case FastInflate::Interrupted: return failed(interrupt::kInterruptedMessage);
    case FastInflate::Unfinished: out.clear(); break;
  }
  // zlib's running out of memory is the caller's MemoryError, never a stream
  // read as corrupt (nor its bytes taken as stored). The guard frees the
  // decoder on every way out, a throw from the output's growth among them.
  InflateGuard guard;
  z_stream& z = guard.z;
  const int started = inflateInit2(&z, -15);
  if (started == Z_MEM_ERROR) throw std::bad_alloc();
  if (started != Z_OK) return failed("cannot be inflated: the decoder does not start");
  guard.live = true;
  std::size_t fed = 0;
  int rc = Z_OK;
  std::string refusal;
  for (;;) {
    if (z.avail_in == 0 && fed < stored.size()) {
      const std::size_t chunk = std::min<std::size_t>(stored.size() - fed, kChunk);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data() + fed));
      z.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    room_for_chunk(out);
    const std::size_t have = out.size();
    std::size_t got = 0;
    out.resize_and_overwrite(have + kChunk, [&](char* p, std::size_t) {
      z.next_out = reinterpret_cast<Bytef*>(p + have);
      z.avail_out = static_cast<uInt>(kChunk);
      rc = inflate(&z, Z_NO_FLUSH);
      got = kChunk - z.avail_out;
      return have + got;
    });
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    const std::uint64_t produced = out.size();
    const std::uint64_t taken = fed - z.avail_in;
    if (produced > bound) {
      refusal = left < limits.member
                    ? "inflates past the document's bound of " + std::to_string(limits.total) + " bytes"
                    : "inflates past the bound of " + std::to_string(limits.member) + " bytes";
      break;
    }
    if (produced > limits.ratio_floor &&
        static_cast<unsigned __int128>(produced) >
            static_cast<unsigned __int128>(limits.max_ratio) * std::max<std::uint64_t>(taken, 1)) {
      refusal = "inflates past " + std::to_string(limits.max_ratio) + " times its compressed size";
      break;
    }
    if (interrupt::poll(got + 1)) {
      refusal = interrupt::kInterruptedMessage;
      break;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == stored.size()) {
      refusal = "is cut short: its deflate data ends before the stream's end";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      refusal = std::string("is corrupt: ") + (z.msg ? z.msg : "invalid deflate data");
      break;
    }
  }
  if (!refusal.empty()) {
    // Bytes that never inflated at all, where the header announced deflate,
    // are taken as stored where the caller allows it.
    if (stored_if_unreadable && z.total_out == 0 && rc != Z_STREAM_END && rc != Z_OK) {
      take_stored = true;
      return std::string();
    }
    return failed(std::move(refusal));
  }
  used += out.size();
  return out;
}

}  // namespace

hwp::HwpResult<std::string> inflate_stream(std::string stored, bool compressed, std::string_view name,
                                           const hwp::InflateLimits& limits, std::uint64_t& used,
                                           bool stored_if_unreadable, std::string room) {
  if (!compressed) return stored;
  bool take_stored = false;
  auto out = inflate_bytes(stored, name, limits, used, stored_if_unreadable, take_stored, std::move(room));
  if (take_stored) return stored;
  return out;
}

hwp::HwpResult<std::string> inflate_section(std::string_view stored, std::string_view name,
                                            const hwp::InflateLimits& limits, std::uint64_t& used, std::string room) {
  bool take_stored = false;
  return inflate_bytes(stored, name, limits, used, false, take_stored, std::move(room));
}

hwp::HwpStyles read_doc_info(const std::vector<Record>& records) {
  hwp::HwpStyles styles;
  std::uint32_t numbering = 0;
  for (const Record& r : records) {
    if (r.tag == kNumbering) {
      styles.numberings[++numbering] = 1;
    } else if (r.tag == kParaShape) {
      hwp::ParaShapeInfo info{0, 0, 0};
      if (r.data.size() >= 4) {
        const std::uint32_t prop = u32_at(r.data, 0);
        info.kind = static_cast<std::uint8_t>((prop >> 23) & 3);
        info.level = static_cast<std::uint8_t>((prop >> 25) & 7);
        if (r.data.size() >= 32) info.list_id = u16_at(r.data, 30);
      }
      styles.indexed_shapes.push_back(info);
    }
  }
  return styles;
}

std::vector<std::pair<std::string, std::string>> read_summary(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  if (s.size() < 48) return out;
  const std::uint64_t n = s.size();
  // Offsets are summed in 64 bits: a 32-bit sum near 2^32 would wrap inside.
  auto fits = [n](std::uint64_t at, std::uint64_t len) { return at <= n && n - at >= len; };
  const std::uint64_t o = u32_at(s, 44);
  const std::uint64_t count = fits(o + 4, 4) ? u32_at(s, static_cast<std::size_t>(o + 4)) : 0;
  static constexpr std::string_view kNames[] = {"title", "subject", "creator", "keyword", "description"};
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, 64); ++i) {
    const std::uint64_t at = o + 8 + 8 * i;
    if (!fits(at, 8)) break;
    const std::uint32_t id = u32_at(s, static_cast<std::size_t>(at));
    const std::uint64_t p = u32_at(s, static_cast<std::size_t>(at + 4));
    if (id < 2 || id > 6) continue;
    const std::uint64_t value = o + p;
    const std::uint32_t type = fits(value, 4) ? u32_at(s, static_cast<std::size_t>(value)) : 0;
    const std::uint64_t len = fits(value + 4, 4) ? u32_at(s, static_cast<std::size_t>(value + 4)) : 0;
    const std::uint64_t from = std::min(value + 8, n);
    std::string text;
    if (type == 30) {
      std::string_view bytes = s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(std::min(len, n - from)));
      bytes = bytes.substr(0, bytes.find('\0'));
      text = encoding::decode(encoding::Encoding::Utf8, bytes).text;
    } else if (type == 31) {
      const std::string_view bytes =
          s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(std::min(2 * len, n - from)));
      text = hwp::utf16_text(hwp::utf16_until_nul(bytes));
    } else {
      continue;
    }
    const std::string_view t = hwp::trim_space(text);
    if (t.empty()) continue;
    out.emplace_back(std::string(kNames[id - 2]), std::string(t));
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::string>> section_paths(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const std::string& path : paths) {
    if (!std::string_view(path).starts_with(kSectionPrefix)) continue;
    auto n = hwp::parse_unsigned(std::string_view(path).substr(kSectionPrefix.size()), 0xFFFFFFFFu);
    if (n) out.emplace_back(static_cast<std::uint32_t>(*n), path);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

hwp::HwpResult<text::TextModel> read_hwp5_with(std::string_view bytes, const hwp::InflateLimits& limits,
                                                std::vector<std::string>* warnings) {
  auto file = cfb::CompoundFile::open(bytes);
  if (!file) {
    const std::string& why = file.error();
    return std::unexpected(
        HwpxError::hwp5(std::string_view(why).starts_with("not a compound file") ? why : "not a compound file: " + why));
  }
  auto header = file->read_path("/FileHeader");
  if (!header) return std::unexpected(HwpxError::hwp5("no FileHeader stream"));
  if (!std::string_view(*header).starts_with(kSignature)) {
    return std::unexpected(HwpxError::hwp5("FileHeader carries no HWP signature"));
  }
  const unsigned flags = header->size() >= 40 ? static_cast<unsigned char>((*header)[36]) : 0;
  if (flags & 2) return std::unexpected(HwpxError::hwp5("the document is password-protected (its streams are encrypted)"));
  const bool compressed = (flags & 1) != 0;
  std::uint64_t used = 0;

  hwp::HwpStyles styles;
  {
    auto info = file->read_path("/DocInfo");
    auto inflated =
        inflate_stream(info ? std::move(*info) : std::string(), compressed, "/DocInfo", limits, used, true);
    if (!inflated) return std::unexpected(std::move(inflated.error()));
    auto records = parse_records(*inflated);
    if (!records) return std::unexpected(HwpxError::hwp5("stream /DocInfo: " + records.error()));
    styles = read_doc_info(*records);
  }
  const auto sections = section_paths(file->stream_paths());
  // A header and no body reads as an empty document, which it may not be.
  if (sections.empty() && warnings) warnings->push_back("the document has no body text (no BodyText section stream)");
  std::vector<std::pair<std::string, std::string>> meta;
  if (auto summary = file->read_path("/\x05HwpSummaryInformation")) meta = read_summary(*summary);

  // Blocks reserved once from the input: a paragraph takes some tens of
  // compressed bytes at the least.
  text::Assembler assembler(std::min<std::size_t>(bytes.size() / 48, std::size_t{1} << 24));
  assembler.gather_texts();
  std::vector<text::BlockEvent> events;
  hwp::ParaEmitter emitter(styles, events);
  std::vector<HwpNote> notes;
  std::uint32_t note_counter = 0;
  ParseContext context{styles, notes, note_counter};
  std::vector<HwpParagraph> paragraphs;
  // One inflated section at a time, each in the room the one before left,
  // its records in the list the one before left: fresh pages are touched
  // once, not once a section.
  std::string room, stored;
  std::vector<Record> records;
  for (const auto& [number, path] : sections) {
    // The section is listed: a stream that does not read is no empty section.
    if (auto read = file->read_path(path, stored); !read) {
      return std::unexpected(HwpxError::hwp5("stream " + path + " cannot be read: " + read.error()));
    }
    auto stream = compressed ? inflate_section(stored, path, limits, used, std::move(room))
                             : hwp::HwpResult<std::string>(std::move(stored));
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (auto parsed = parse_records(*stream, records); !parsed) {
      return std::unexpected(HwpxError::hwp5("stream " + path + ": " + parsed.error()));
    }
    std::size_t k = 0;
    while (k < records.size()) {
      if (records[k].tag != kParaHeader) {
        ++k;
        continue;
      }
      k = std::max(k + 1, parse_paragraph(records, k, records.size(), context, paragraphs));
      for (HwpParagraph& p : paragraphs) emitter.emit_paragraph(std::move(p));
      paragraphs.clear();
      // Handed over paragraph by paragraph: the event list stays a few
      // entries long.
      for (auto& e : events) assembler.add(std::move(e));
      events.clear();
    }
    records.clear();
    room = std::move(*stream);
  }
  // The section buffers are let go before the model is finished, which is
  // where the document's memory peaks.
  room = std::string();
  stored = std::string();
  records = std::vector<Record>();
  emitter.close_all_lists();
  for (HwpNote& note : notes) {
    hwp::emit_note(events, note.id, note.kind, std::move(note.paragraphs));
    for (auto& e : events) assembler.add(std::move(e));
    events.clear();
  }
  for (auto& e : events) assembler.add(std::move(e));
  events.clear();
  text::TextModel model = std::move(assembler).finish();
  model.set_meta(hwp::build_meta(meta));
  return model;
}

}  // namespace vesko::hwp5

namespace vesko::text_hwpx {

hwp::HwpResult<text::TextModel> read_hwp5(std::string_view bytes, const std::optional<std::string>&,
                                          std::vector<std::string>* warnings) {
  return hwp5::read_hwp5_with(bytes, hwp::InflateLimits{}, warnings);
}

bool sniff_hwp5(std::string_view bytes) {
  if (!cfb::CompoundFile::has_signature(bytes)) return false;
  auto file = cfb::CompoundFile::open(bytes);
  if (!file) return false;
  auto header = file->read_path("/FileHeader");
  return header && std::string_view(*header).starts_with(hwp5::kSignature);
}

}  // namespace vesko::text_hwpx
