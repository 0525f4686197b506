#include "vesko-csv/src/csv_document.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "number/number.hpp"
#include "adapter/estimate_walk.hpp"
#include "value/temporal.hpp"
#include "value/text_equality.hpp"
#include "encoding/quote.hpp"
#include "encoding/byte_scan.hpp"
#include "encoding/utf8.hpp"
#include "platform/memory.hpp"
#include "platform/system_memory.hpp"

namespace vesko::csv {

// ---------------------------------------------------------------- errors

std::string CsvError::to_string() const {
  switch (kind) {
    case Kind::Csv:
      return text;
    case Kind::Delimiter:
      return "the header has no " + debug_quote_char(decided) + " but " + debug_quote_char(found) +
             " throughout; say the delimiter with ?delimiter=" + std::string(name);
    case Kind::DelimiterLabel:
      return "unknown delimiter " + debug_quote(text) + " (a character, or comma, semicolon, tab, pipe)";
    case Kind::DecimalLabel:
      return "unknown decimal convention " + debug_quote(text) + " (point or comma)";
  }
  return text;
}

std::string CsvError::debug() const {
  switch (kind) {
    case Kind::Csv:
      return "Csv(" + debug_quote(text) + ")";
    case Kind::Delimiter:
      return "Delimiter { decided: " + debug_quote_char(decided) + ", found: " + debug_quote_char(found) +
             ", name: " + debug_quote(name) + " }";
    case Kind::DelimiterLabel:
      return "DelimiterLabel(" + debug_quote(text) + ")";
    case Kind::DecimalLabel:
      return "DecimalLabel(" + debug_quote(text) + ")";
  }
  return {};
}

// ---------------------------------------------------------------- dialect

CsvResult<std::uint8_t> CsvDialect::delimiter_from_label(std::string_view label) {
  if (label == "tab") return std::uint8_t{'\t'};
  if (label == "pipe") return std::uint8_t{'|'};
  if (label == "comma") return std::uint8_t{','};
  if (label == "semicolon") return std::uint8_t{';'};
  if (label.size() == 1) {
    const auto c = static_cast<unsigned char>(label[0]);
    if (c < 128 && c != '\n' && c != '"') return std::uint8_t{c};
  }
  return std::unexpected(CsvError{CsvError::Kind::DelimiterLabel, std::string(label), 0, 0, {}});
}

CsvResult<CsvDialect> CsvDialect::with_delimiter(CsvDialect dialect, std::string_view label) {
  auto d = delimiter_from_label(label);
  if (!d) return std::unexpected(std::move(d.error()));
  dialect.has_delimiter = true;
  dialect.delimiter = *d;
  return dialect;
}

CsvResult<CsvDialect> CsvDialect::with_decimal(CsvDialect dialect, std::string_view label) {
  if (const auto mark = number::decimal_mark_from_name(label)) {
    dialect.decimal_comma = *mark == number::DecimalMark::Comma;
    return dialect;
  }
  return std::unexpected(CsvError{CsvError::Kind::DecimalLabel, std::string(label), 0, 0, {}});
}

// ---------------------------------------------------------------- reader

void FieldEnds::widen(Width to) {
  const auto move_into = [](auto& from, auto& into) {
    into.reserve(std::max(from.capacity(), from.size() + 1));
    into.assign(from.begin(), from.end());
    std::remove_reference_t<decltype(from)>().swap(from);
  };
  if (!wider_) wider_ = std::make_unique<Wider>();
  if (width_ == Width::Byte) {
    if (to == Width::Narrow) move_into(byte_ends_, wider_->narrow);
    else move_into(byte_ends_, wider_->wide);
  } else if (width_ == Width::Narrow) {
    move_into(wider_->narrow, wider_->wide);
  }
  width_ = to;
}

namespace {

enum : std::uint8_t { kPlain = 0, kDelimiter = 1, kCarriageReturn = 2, kLineFeed = 3 };


// Line ends inside a quoted span: "\n", "\r\n" and a lone "\r" count one each.
// `readable`: how far the text goes on past `end` (a last short step may
// look at bytes beyond `end` there).
std::uint64_t count_line_ends(const char* p, const char* end, const char* readable) {
  std::uint64_t n = 0;
  const auto count = [&](const char* q, const char* stop) {
    for (; q < stop; ++q) {
      if (*q == '\n') ++n;
      else if (*q == '\r' && (q + 1 == end || q[1] != '\n')) ++n;
    }
  };
#if defined(__SSE2__)
  // Most quoted fields hold no line end: sixteen bytes a step past them.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))) != 0) count(p, p + 16);
  }
  // A short field, as most are: one step over the text that holds it.
  if (p < end && readable - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if ((hits & ((1u << (end - p)) - 1)) == 0) return n;
  }
#endif
  count(p, end);
  return n;
}

std::string at_line(std::uint64_t line) { return "line " + std::to_string(line); }

#if !defined(__SSE2__)
// Without SSE2, eight bytes at a time: byte i of the word is the i-th byte in the text.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The high bit of each byte of the word that equals b, and no other bit (no
// carry crosses a byte, so there are no false hits).
std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t b) {
  const std::uint64_t x = w ^ (kOnes * b);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}
#endif

// The line feeds in [p, end), which size the indexes before the rows are read.
std::size_t count_line_feeds(const char* p, const char* end) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    // Each byte lane counts up to 255 hits before the lanes are summed.
    const std::size_t blocks = std::min<std::size_t>(255, static_cast<std::size_t>(end - p) / 16);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#else
  // Each hit is one high bit: moved to the low bit, the multiply sums the eight bytes into the top one.
  for (; end - p >= 8; p += 8) n += static_cast<std::size_t>(((bytes_equal(load_word(p), '\n') >> 7) * kOnes) >> 56);
#endif
  for (; p < end; ++p) n += *p == '\n';
  return n;
}

// One bit per byte of a 64-byte block (bit i for byte i): the bytes the
// plain-line road looks for, and those beyond ASCII.
struct BlockBits {
  std::uint64_t delimiter = 0, line_feed = 0, quote = 0, carriage_return = 0, high = 0;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline BlockBits block_bits(const char* p, std::uint8_t delimiter) {
  const __m128i d = _mm_set1_epi8(static_cast<char>(delimiter));
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  const auto gather = [&](auto&& hits) {
    const auto at = [&](__m128i v, int shift) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hits(v)))) << shift;
    };
    return at(v0, 0) | at(v1, 16) | at(v2, 32) | at(v3, 48);
  };
  BlockBits bits;
  bits.delimiter = gather([&](__m128i v) { return _mm_cmpeq_epi8(v, d); });
  bits.line_feed = gather([&](__m128i v) { return _mm_cmpeq_epi8(v, lf); });
  bits.quote = gather([&](__m128i v) { return _mm_cmpeq_epi8(v, quote); });
  bits.carriage_return = gather([&](__m128i v) { return _mm_cmpeq_epi8(v, cr); });
  bits.high = gather([](__m128i v) { return v; });
  return bits;
}

#if defined(__x86_64__)
// The same bits from two 32-byte loads, where the processor has them; its
// one caller is built for AVX2 and takes it inline.
[[gnu::always_inline, gnu::target("avx2")]] inline std::uint64_t gather_avx2(__m256i lo, __m256i hi) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

[[gnu::target("avx2")]] inline BlockBits block_bits_avx2(const char* p, std::uint8_t delimiter) {
  const __m256i d = _mm256_set1_epi8(static_cast<char>(delimiter));
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  BlockBits bits;
  bits.delimiter = gather_avx2(_mm256_cmpeq_epi8(v0, d), _mm256_cmpeq_epi8(v1, d));
  bits.line_feed = gather_avx2(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
  bits.quote = gather_avx2(_mm256_cmpeq_epi8(v0, quote), _mm256_cmpeq_epi8(v1, quote));
  bits.carriage_return = gather_avx2(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr));
  bits.high = gather_avx2(v0, v1);
  return bits;
}

// The same bits from one 64-byte load, where the processor has it.
[[gnu::target("avx2,avx512f,avx512bw")]] inline BlockBits block_bits_avx512(const char* p, std::uint8_t delimiter) {
  const __m512i v = _mm512_loadu_si512(p);
  BlockBits bits;
  bits.delimiter = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(delimiter)));
  bits.line_feed = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
  bits.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  bits.carriage_return = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  bits.high = _mm512_movepi8_mask(v);
  return bits;
}

// The quotes' running parity (prefix_xor) as one carry-less product by all
// ones, where the wide road runs (its caller, built for it, takes it inline).
[[gnu::target("pclmul")]] inline std::uint64_t prefix_xor_clmul(std::uint64_t x) {
  const __m128i v = _mm_set_epi64x(0, static_cast<long long>(x));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(v, _mm_set1_epi8(-1), 0)));
}

bool cpu_has_wide_scan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
}
const bool kHasAvx2 = cpu_has_wide_scan();
// The road a reading takes; a test turns the wide one off to read the other.
std::atomic<bool> g_wide_scan{kHasAvx2};
// Whether plain blocks of short lines are each read whole by 64-byte
// vectors (their line starts gathered, their field counts checked at
// once), where the processor has them; a test turns it off to read the
// 32-byte road.
bool cpu_has_widest_scan() {
  __builtin_cpu_init();
  return kHasAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("bmi2");
}
const bool kHasAvx512 = cpu_has_widest_scan();
std::atomic<bool> g_widest_scan{kHasAvx512};
#endif
#else
// The high bits of a word's bytes gathered into its low eight bits.
std::uint64_t gather_high_bits(std::uint64_t m) { return (((m & kHigh) >> 7) * 0x0102040810204080ull) >> 56; }

BlockBits block_bits(const char* p, std::uint8_t delimiter) {
  BlockBits bits;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t w = load_word(p + 8 * k);
    const int at = 8 * k;
    bits.delimiter |= gather_high_bits(bytes_equal(w, delimiter)) << at;
    bits.line_feed |= gather_high_bits(bytes_equal(w, '\n')) << at;
    bits.quote |= gather_high_bits(bytes_equal(w, '"')) << at;
    bits.carriage_return |= gather_high_bits(bytes_equal(w, '\r')) << at;
    bits.high |= gather_high_bits(w) << at;
  }
  return bits;
}
#endif

// Bit i set where an odd number of the quotes at or before bit i are set.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The end of a run of plain bytes from `p`: the first delimiter, carriage
// return or line feed (the bytes `cls` marks), sixteen bytes a step.
[[gnu::always_inline]] inline const char* plain_run_end(const char* p, const char* end, const std::uint8_t* cls,
                                                        std::uint8_t delimiter) {
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi8(static_cast<char>(delimiter));
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && cls[static_cast<unsigned char>(*p)] == kPlain) ++p;
  return p;
}

}  // namespace

// Where the pieces of a text read in pieces begin: each at a record, with
// the row number of its first record and the line it starts on; the last
// entry marks the text's end. A piece read again reads the same records,
// as it starts where the reading of the whole found one.
struct CsvAdapter::Pieces {
  struct Start {
    std::size_t at = 0;
    std::uint64_t first_row = 1;
    std::uint64_t line = 1;
  };
  std::string_view text;
  std::vector<Start> starts;
  bool mapped = false;
  // Tells the pieces of one document from another's in a thread's cache.
  std::uint64_t serial = 0;
  // Bytes of the row index held whole: its row starts and field ends.
  std::uint64_t index_bytes = 0;
  std::uint64_t count = 0;  // pieces
  // A walk that goes back to earlier pieces again and again (rows in an
  // order of their own) has the index of every row read once instead, when
  // the memory has room for it.
  mutable std::atomic<std::uint64_t> returns{0};
  mutable std::once_flag whole_once;
  mutable std::unique_ptr<CsvAdapter> whole;
  mutable std::atomic<const CsvAdapter*> whole_ready{nullptr};
};

// The unescaped copies of a column's fields holding a doubled quote, made
// at the first read of one, under the lock, and from then on read without
// it. A copy lives as long as the document, as the fields it lends do.
struct CsvAdapter::Unescaped {
  struct Column {
    // Where row k's copy starts in `text`, at k-1 (for the rows holding
    // one): its size in two bytes, then its bytes.
    std::unique_ptr<std::uint32_t[]> at;
    std::unique_ptr<char[]> text;
    std::string_view field(std::uint64_t k) const {
      const char* const copy = text.get() + at[k - 1];
      std::uint16_t size = 0;
      std::memcpy(&size, copy, 2);
      return {copy + 2, size};
    }
  };
  explicit Unescaped(std::size_t columns) : columns(std::make_unique<std::atomic<const Column*>[]>(columns)) {}
  std::mutex lock;
  std::unique_ptr<std::atomic<const Column*>[]> columns;
  std::vector<std::unique_ptr<Column>> made;
};

// One reading of a text into a document: plain lines found a block at a
// time, every other record (or every record, when the dialect or the caller
// asks) field by field.
class CsvAdapter::Reader {
 public:
  Reader(CsvAdapter& doc, std::string_view text, bool in_place)
      : doc_(doc), text_(text.data()), size_(text.size()), in_place_(in_place) {
    cls_[static_cast<unsigned char>('\r')] = kCarriageReturn;
    cls_[static_cast<unsigned char>('\n')] = kLineFeed;
    cls_[doc.delimiter_] = kDelimiter;  // the delimiter wins over a line end it equals
    // Without the text kept, every row is copied; the buffer is then needed at once.
    if (!in_place_) own_buffer();
    else doc.in_place_ = text_;
    // Offsets into either text, with the flag bit free.
    doc.narrow_rows_ = size_ < (std::size_t{1} << 31) - 1;
    doc.split_on_read_ = in_place_ && doc.narrow_rows_;
    doc.in_place_end_ = in_place_ ? text_ + size_ : nullptr;
  }

  // The caller vouches for the text's UTF-8.
  void known_utf8() { text_valid_ = true; }

  // Reads from `from` to the end: plain lines on the block road when `quick`.
  CsvResult<void> read(std::size_t from, bool quick) {
    if (quick) return read_lines(from);
    std::size_t p = from;
    while (p < size_) {
      auto next = read_by_fields(p);
      if (!next) return std::unexpected(std::move(next.error()));
      p = *next;
      at_record(p);
    }
    return {};
  }

  // The whole text read to find its pieces: the rows of each are let go
  // once it is read, and with a mapped text its pages too.
  void find_pieces(Pieces& pieces) {
    pieces_ = &pieces;
    piece_bytes_ = std::max<std::size_t>(platform::piece_bytes(), 1);
  }
  // After the reading: the last piece, and the end.
  void end_pieces() {
    if (have_header_) flush(size_);
    pieces_->starts.push_back({size_, first_row_, line_});
    if (pieces_->mapped) platform::release_mapped_pages(text_, dropped_to_, size_);
  }
  std::uint64_t rows_in_pieces() const { return first_row_ - 1; }
  std::uint64_t most_rows_in_a_piece() const { return most_rows_; }

  // A piece read again: past the header, whose columns the document has,
  // and from the line it starts on. Its text was found UTF-8 when first read.
  void resume(std::size_t n_columns, std::uint64_t line, std::uint64_t rows) {
    have_header_ = true;
    n_columns_ = n_columns;
    line_ = line;
    text_valid_ = true;
    if (doc_.narrow_rows_) doc_.row_at_.reserve(rows);
    else doc_.row_begin_.reserve(rows);
    doc_.field_end_.reserve(rows * n_columns);
  }

 private:
  FieldEnds& ends() { return have_header_ ? doc_.field_end_ : header_ends_; }

  // A record ended at `at`: the piece closes there once it is big enough.
  [[gnu::always_inline]] void at_record(std::size_t at) {
    if (piece_bytes_ != 0 && at - piece_from_ >= piece_bytes_ && have_header_) [[unlikely]] flush(at);
  }
  // The piece up to `at` is noted and its rows let go.
  [[gnu::noinline]] void flush(std::size_t at) {
    const std::uint64_t rows = doc_.narrow_rows_ ? doc_.row_at_.size() : doc_.row_begin_.size();
    pieces_->starts.push_back({piece_from_, first_row_, piece_line_});
    first_row_ += rows;
    most_rows_ = std::max(most_rows_, rows);
    doc_.row_at_.clear();
    doc_.row_begin_.clear();
    doc_.own_at_.clear();
    doc_.quoted_rows_.clear();
    doc_.quoted_marks_rows_ = 0;
    doc_.field_end_.truncate(0);
    out_ = out_base_;
    piece_from_ = at;
    piece_line_ = line_;
    if (pieces_->mapped && at - dropped_to_ >= piece_bytes_ * 4) {
      platform::release_mapped_pages(text_, dropped_to_, at);
      dropped_to_ = at;
    }
  }

  // Row `row` into the document's rows: in the text read, or `own`, in the
  // document's buffer.
  [[gnu::always_inline]] void add_row(const char* row, bool own) {
    if (doc_.split_on_read_ && own) {
      doc_.row_at_.push_back(static_cast<std::uint32_t>(doc_.own_at_.size()) | CsvAdapter::kOwnRow);
      doc_.own_at_.push_back(static_cast<std::uint32_t>(row - out_base_));
    } else if (doc_.narrow_rows_) [[likely]] {
      doc_.row_at_.push_back(own ? static_cast<std::uint32_t>(row - out_base_) | CsvAdapter::kOwnRow
                                 : static_cast<std::uint32_t>(row - text_));
    } else {
      doc_.row_begin_.push_back(row);
    }
  }

  // The row about to be added is one of quoted fields left in place, with
  // `marks` (a RecordMarks word): its first columns' ends and escaped columns.
  [[gnu::always_inline]] void mark_quoted_row(std::uint64_t marks) {
    const std::size_t i = doc_.row_at_.size();
    auto& bits = doc_.quoted_rows_;
    if ((i >> 6) >= bits.size() || i >= doc_.quoted_marks_rows_) [[unlikely]] grow_quoted_rows(i);
    bits[i >> 6] |= std::uint64_t{1} << (i & 63);
    // All eight bytes, as one store: the room runs on past the last row's.
    if constexpr (std::endian::native == std::endian::big) marks = __builtin_bswap64(marks);
    std::memcpy(doc_.quoted_marks_.get() + i * doc_.quoted_stride_, &marks, sizeof marks);
  }
  // Room for the rows reserved at once (the bits of rows never added stay
  // clear, their marks unwritten).
  [[gnu::noinline]] void grow_quoted_rows(std::size_t i) {
    const std::size_t rows = std::max(i + 1, std::max(doc_.row_at_.capacity(), 2 * doc_.quoted_marks_rows_));
    if ((i >> 6) >= doc_.quoted_rows_.size()) doc_.quoted_rows_.resize(rows / 64 + 1, 0);
    if (i >= doc_.quoted_marks_rows_) {
      const std::size_t stride = doc_.quoted_stride_ = std::min(n_columns_, CsvAdapter::kMarkedColumns) + 1;
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(rows * stride + CsvAdapter::kMarkedColumns + 1);
      if (doc_.quoted_marks_rows_ != 0) {
        std::memcpy(grown.get(), doc_.quoted_marks_.get(), doc_.quoted_marks_rows_ * stride);
      }
      doc_.quoted_marks_ = std::move(grown);
      doc_.quoted_marks_rows_ = rows;
    }
  }
  // The marks of a quoted record as its blocks are read: the ends of its
  // first columns, from the delimiters outside quotes at `base` bytes into
  // the record, and the columns of its doubled quotes. Byte c of `word` is
  // column c's end, byte `marked` the escaped columns' bits (held in a
  // register, stored as the row's bytes at its end).
  struct RecordMarks {
    std::uint64_t word = 0;
    [[gnu::always_inline]] void ends(std::uint64_t delims_out, std::size_t base, std::size_t delims_before,
                                     std::size_t marked) {
      for (std::size_t c = delims_before; delims_out != 0 && c < marked; delims_out &= delims_out - 1, ++c) {
        set(c, end_byte(base + static_cast<unsigned>(std::countr_zero(delims_out))));
      }
    }
    [[gnu::always_inline]] void escaped(std::uint64_t kept, std::uint64_t delims_out, std::size_t delims_before,
                                        std::size_t marked) {
      for (; kept != 0; kept &= kept - 1) {
        const std::uint64_t before = delims_out & ((kept & (0 - kept)) - 1);
        const std::size_t column = delims_before + static_cast<unsigned>(std::popcount(before));
        word |= std::uint64_t{1} << (8 * marked + std::min(column, marked - 1));
      }
    }
    // The same as `escaped`, with no loop where every doubled quote of the
    // part lies in one field (as is usual), found by its first and last.
    [[gnu::always_inline]] void escaped_fields(std::uint64_t kept, std::uint64_t delims_out, std::size_t delims_before,
                                               std::size_t marked) {
      const std::uint64_t low = kept & (0 - kept);
      const std::uint64_t high = std::uint64_t{1} << (63 - std::countl_zero(kept | 1));
      const auto low_column = static_cast<std::size_t>(std::popcount(delims_out & (low - 1)));
      const auto high_column = static_cast<std::size_t>(std::popcount(delims_out & (high - 1)));
      if ((kept != 0) & (low_column != high_column)) [[unlikely]] {
        escaped(kept, delims_out, delims_before, marked);
        return;
      }
      const std::size_t column = std::min(delims_before + high_column, marked - 1);
      word |= kept != 0 ? std::uint64_t{1} << (8 * marked + column) : 0;
    }
    // Byte c, not yet set.
    [[gnu::always_inline]] void set(std::size_t c, std::uint8_t b) { word |= std::uint64_t{b} << (8 * c); }
    static std::uint8_t end_byte(std::size_t at) {
      return at < CsvAdapter::kFarEnd ? static_cast<std::uint8_t>(at) : CsvAdapter::kFarEnd;
    }
  };

  // Each stored field is followed by one separator byte, so a row takes no
  // more than its input; one buffer of the input's size (plus the last
  // line's separator), written front to back, holds every row stored, and
  // its untouched pages stay unmapped. Huge pages are asked for past its
  // first 2 MiB, as a buffer filled row by row otherwise takes a fault
  // every 4 KiB: only a buffer already filled that far maps one.
  char* own_buffer() {
    if (out_base_ == nullptr) {
      doc_.text_ = std::make_unique_for_overwrite<char[]>(size_ + 1);
      out_base_ = out_ = doc_.text_.get();
      if (size_ + 1 > 2 * platform::kHugePage) {
        platform::advise_huge_pages(out_base_ + platform::kHugePage, size_ + 1 - platform::kHugePage);
      }
    }
    return out_;
  }

  // The plain-line road. A line holds no quote and no carriage return but
  // the one of a closing "\r\n": its delimiters are its field ends, and the
  // row is its line in place (or one copy of it). Any other line is read
  // field by field, and the blocks go on after it.
  CsvResult<void> read_lines(std::size_t line) {
#if defined(__x86_64__) && defined(__SSE2__)
    if (g_wide_scan.load(std::memory_order_relaxed)) return read_lines_avx2(line);
#endif
    return read_lines_as<false>(line);
  }
#if defined(__x86_64__) && defined(__SSE2__)
  // Flattened: the block scan and the count of bits come inline only into a
  // caller built for them.
  [[gnu::target("avx2,popcnt"), gnu::flatten]] CsvResult<void> read_lines_avx2(std::size_t line) {
    return read_lines_as<true>(line);
  }
#endif

  template <bool kAvx2>
  [[gnu::always_inline]] static BlockBits bits_of(const char* p, std::uint8_t delimiter) {
#if defined(__x86_64__) && defined(__SSE2__)
    if constexpr (kAvx2) return block_bits_avx2(p, delimiter);
#endif
    return block_bits(p, delimiter);
  }
  // The set bits of a word: one instruction where the processor has it,
  // else a loop, as the words hold few.
  template <bool kAvx2>
  [[gnu::always_inline]] static unsigned count_bits(std::uint64_t x) {
    if constexpr (kAvx2) return static_cast<unsigned>(__builtin_popcountll(x));
    return few_bits(x);
  }
  // The quotes' running parity: one product where the processor has it.
  template <bool kAvx2>
  [[gnu::always_inline]] static std::uint64_t parity_of(std::uint64_t q) {
#if defined(__x86_64__) && defined(__SSE2__)
    if constexpr (kAvx2) return prefix_xor_clmul(q);
#endif
    return prefix_xor(q);
  }

  // Plain blocks past the header of a text read in place, whose rows are
  // counted, not split: each line of a block with no quote and no lone
  // "\r" is only its line feed and the delimiters before it. From the block
  // at `b` (the line at `line` begun before it with `delims` and `high`) up
  // to the first block holding either, or the last few bytes; that block's
  // bits are left in `bits`. In a function of its own, so that the loop
  // holds its state in registers.
  template <bool kAvx2>
  CsvResult<void> plain_blocks(std::size_t& b, std::size_t& line, std::size_t& delims, bool& high, BlockBits& bits,
                               bool& have_bits) {
#if defined(__x86_64__) && defined(__SSE2__)
    if constexpr (kAvx2) {
      if (g_widest_scan.load(std::memory_order_relaxed)) return plain_blocks_avx512(b, line, delims, high, bits, have_bits);
      return plain_blocks_avx2(b, line, delims, high, bits, have_bits);
    }
#endif
    return plain_blocks_plain(b, line, delims, high, bits, have_bits);
  }
#if defined(__x86_64__) && defined(__SSE2__)
  [[gnu::noinline, gnu::target("avx2,popcnt")]] CsvResult<void> plain_blocks_avx2(
      std::size_t& b, std::size_t& line, std::size_t& delims, bool& high, BlockBits& bits, bool& have_bits) {
    return plain_blocks_as<true>(b, line, delims, high, bits, have_bits);
  }
  // GCC 12 takes the intrinsics' undefined lanes for uninitialized ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  // Flattened: the whole block's reading comes inline only into a caller built for it.
  [[gnu::noinline, gnu::flatten, gnu::target("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi2,avx512vpopcntdq")]]
  CsvResult<void> plain_blocks_avx512(std::size_t& b, std::size_t& line, std::size_t& delims, bool& high,
                                      BlockBits& bits, bool& have_bits) {
    return plain_blocks_as<true, true>(b, line, delims, high, bits, have_bits);
  }
  // A block of two to sixteen lines ending in it (`lf`, the first from
  // `line` with `delims` delimiters before the block), every one with the
  // header's field count: their starts written to `starts` (room for
  // sixteen) at once, true. False where any line has another count (an
  // empty line among them), for the line by line reading.
  [[gnu::target("avx2,popcnt,bmi,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi2,avx512vpopcntdq")]]
  bool whole_lines_avx512(std::size_t b, std::size_t line, std::size_t delims, std::uint64_t lf, std::uint64_t dl,
                          unsigned n, std::uint32_t* starts) {
    alignas(64) static constexpr std::uint8_t kIota[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    // The line feeds' places, in order.
    const __m128i at8 = _mm512_castsi512_si128(_mm512_maskz_compress_epi8(lf, _mm512_load_si512(kIota)));
    // The delimiters before each line feed: a count of bits under a mask a lane.
    const __m512i dv = _mm512_set1_epi64(static_cast<long long>(dl));
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i lo = _mm512_cvtepu8_epi64(at8), hi = _mm512_cvtepu8_epi64(_mm_srli_si128(at8, 8));
    const __m256i upto_lo = _mm512_cvtepi64_epi32(
        _mm512_popcnt_epi64(_mm512_and_si512(dv, _mm512_sub_epi64(_mm512_sllv_epi64(one, lo), one))));
    const __m256i upto_hi = _mm512_cvtepi64_epi32(
        _mm512_popcnt_epi64(_mm512_and_si512(dv, _mm512_sub_epi64(_mm512_sllv_epi64(one, hi), one))));
    const __m512i upto = _mm512_inserti64x4(_mm512_castsi256_si512(upto_lo), upto_hi, 1);
    // Each line's own: the count up to its line feed less the count up to
    // the one before; the first line's began before the block.
    const __m512i zero = _mm512_setzero_si512();
    __m512i own = _mm512_sub_epi32(upto, _mm512_alignr_epi32(upto, zero, 15));
    own = _mm512_mask_add_epi32(own, 1, own, _mm512_set1_epi32(static_cast<int>(delims)));
    const auto lines = static_cast<__mmask16>(_bzhi_u32(0xFFFF, n));
    if (_mm512_mask_cmpneq_epi32_mask(lines, own, _mm512_set1_epi32(static_cast<int>(n_columns_ - 1))) != 0) {
      return false;
    }
    // Their starts: this line's, then one past each line feed but the last.
    const __m512i past = _mm512_add_epi32(_mm512_cvtepu8_epi32(at8), _mm512_set1_epi32(static_cast<int>(b + 1)));
    _mm512_storeu_si512(starts, _mm512_alignr_epi32(past, _mm512_set1_epi32(static_cast<int>(line)), 15));
    return true;
  }
#pragma GCC diagnostic pop
#endif
  [[gnu::noinline]] CsvResult<void> plain_blocks_plain(std::size_t& b, std::size_t& line, std::size_t& delims,
                                                       bool& high, BlockBits& bits, bool& have_bits) {
    return plain_blocks_as<false>(b, line, delims, high, bits, have_bits);
  }

  template <bool kAvx2, bool kAvx512 = false>
  [[gnu::always_inline]] CsvResult<void> plain_blocks_as(std::size_t& b_at, std::size_t& line_at,
                                                         std::size_t& delims_at, bool& high_at, BlockBits& bits,
                                                         bool& have_bits) {
    const std::uint8_t delimiter = doc_.delimiter_;
    const std::size_t fields = n_columns_;
    // Whether the text is known UTF-8, so that a line's bytes beyond ASCII
    // (most lines of some texts, few of others) take no branch of their own.
    const bool known_valid = text_valid_.value_or(false);
    // Whole blocks of lines need two fields or more (an empty line, no
    // record, then never passes as one) and no pieces to close.
    [[maybe_unused]] const bool whole_blocks = fields >= 2 && piece_bytes_ == 0;
    // The starts of whole blocks' lines, added as rows a few blocks at a
    // time (before any row added otherwise, and before the blocks end).
    constexpr std::size_t kHeldRoom = 256;
    struct HeldStarts {
      std::uint32_t at[kHeldRoom + 16];
      std::size_t n = 0;
    };
    [[maybe_unused]] HeldStarts held;
    const auto add_held = [&] {
      if constexpr (kAvx512) {
        if (held.n != 0) {
          doc_.row_at_.insert(doc_.row_at_.end(), held.at, held.at + held.n);
          held.n = 0;
        }
      }
    };
    std::size_t b = b_at, line = line_at, delims = delims_at;
    bool high = high_at;
    CsvResult<void> result;
    while (size_ - b >= 64 && b + 64 - line <= UINT32_MAX) {
#if defined(__x86_64__) && defined(__SSE2__)
      if constexpr (kAvx512) bits = block_bits_avx512(text_ + b, delimiter);
      else bits = bits_of<kAvx2>(text_ + b, delimiter);
#else
      bits = bits_of<kAvx2>(text_ + b, delimiter);
#endif
      std::uint64_t lf = bits.line_feed;
      std::uint64_t crlf = bits.carriage_return & (lf >> 1);
      if (size_ - b > 64 && text_[b + 64] == '\n') crlf |= bits.carriage_return & (std::uint64_t{1} << 63);
      if ((bits.quote | (bits.carriage_return & ~crlf)) != 0) {
        have_bits = true;
        break;
      }
      std::uint64_t dl = bits.delimiter, hi = bits.high;
#if defined(__x86_64__) && defined(__SSE2__)
      if constexpr (kAvx512) {
        // A block ending one line (long lines) is read faster line by line.
        const auto n = static_cast<unsigned>(__builtin_popcountll(lf));
        if (whole_blocks && n - 2 < 15 && (known_valid || (hi == 0 && !high) || text_valid()) &&
            whole_lines_avx512(b, line, delims, lf, dl, n, held.at + held.n)) {
          held.n += n;
          if (held.n >= kHeldRoom) add_held();
          // What follows the last line feed begins the next line.
          const auto after = static_cast<unsigned>(63 - std::countl_zero(lf)) + 1;
          line_ += n;
          line = b + after;
          delims = after < 64 ? count_bits<kAvx2>(dl >> after) : 0;
          high = after < 64 && (hi >> after) != 0;
          b += 64;
          continue;
        }
        add_held();
      }
#endif
      for (; lf != 0; lf &= lf - 1) {
        const std::uint64_t upto = (lf & (0 - lf)) - 1;
        delims += count_bits<kAvx2>(dl & upto);
        high |= (hi & upto) != 0;
        dl &= ~upto;
        hi &= ~upto;
        const std::size_t nl = b + static_cast<unsigned>(std::countr_zero(lf));
        std::size_t line_end = nl;
        if (line_end > line && text_[line_end - 1] == '\r') --line_end;
        const std::uint64_t record_line = line_++;
        // A zero-length line is no record.
        if (line_end != line) {
          if (delims + 1 == fields && ((known_valid | !high) || text_valid())) [[likely]] {
            add_row(text_ + line, false);
          } else if (auto done = finish_plain_apart(line, line_end - line, high, record_line, nl + 1, delims); !done) {
            result = std::move(done);
            line = nl + 1;
            b_at = b;
            line_at = line;
            return result;
          }
        }
        line = nl + 1;
        at_record(line);
        high = false;
        delims = 0;
      }
      // The rest of the block begins a line that goes on.
      delims += count_bits<kAvx2>(dl);
      high |= hi != 0;
      b += 64;
    }
    add_held();
    b_at = b;
    line_at = line;
    delims_at = delims;
    high_at = high;
    return result;
  }
  // A plain line whose field count or text the checks must look at.
  [[gnu::noinline]] CsvResult<void> finish_plain_apart(std::size_t at, std::size_t len, bool high,
                                                       std::uint64_t record_line, std::size_t after, std::size_t delims) {
    return finish_plain(at, len, ends().size(), high, record_line, after, delims);
  }

  template <bool kAvx2>
  [[gnu::always_inline]] CsvResult<void> read_lines_as(std::size_t line) {
    const std::uint8_t delimiter = doc_.delimiter_;
    // Rows of a text read in place past the header are counted, not split:
    // a block of them with no quote or lone "\r" is only its line feeds and
    // the delimiters between them.
    const bool counted = doc_.split_on_read_ && delimiter != '\n' && delimiter != '\r' && delimiter != '"';
    std::size_t ends_before = ends().size();
    bool high = false;  // whether the line so far holds bytes beyond ASCII
    // The delimiters of a data line whose fields are found when read.
    std::size_t delims = 0;
    std::size_t b = line;
    std::size_t plain_misses = 0, plain_again = 0;
    while (b < size_) {
      BlockBits bits;
      bool have_bits = false;
      if (counted && have_header_ && b >= plain_again) [[likely]] {
        const std::size_t from = b;
        auto done = plain_blocks<kAvx2>(b, line, delims, high, bits, have_bits);
        if (!done) return done;
        ends_before = ends().size();
        if (b >= size_) break;
        // Where every block holds quotes, the plain blocks are asked again
        // only further and further on.
        if (b == from) {
          plain_misses = std::min<std::size_t>(2 * plain_misses + 1, 64);
          plain_again = b + 64 * plain_misses;
        } else {
          plain_misses = 0;
        }
      }
      const std::size_t avail = size_ - b;
      if (have_bits) {
        // The block that stopped the plain blocks, as they found it.
      } else if (avail >= 64) {
        bits = bits_of<kAvx2>(text_ + b, delimiter);
      } else {
        char tail[64] = {};
        std::memcpy(tail, text_ + b, avail);
        bits = bits_of<kAvx2>(tail, delimiter);
        const std::uint64_t valid = (std::uint64_t{1} << avail) - 1;
        bits.delimiter &= valid;
        bits.line_feed &= valid;
        bits.quote &= valid;
        bits.carriage_return &= valid;
        bits.high &= valid;
      }
      std::uint64_t lf = bits.line_feed, dl = bits.delimiter, hi = bits.high;
      std::uint64_t crlf = bits.carriage_return & (lf >> 1);
      if (avail > 64 && text_[b + 64] == '\n') crlf |= bits.carriage_return & (std::uint64_t{1} << 63);
      std::uint64_t stop = bits.quote | (bits.carriage_return & ~crlf);
      const auto drop_below = [&](std::uint64_t done) {
        lf &= ~done;
        dl &= ~done;
        hi &= ~done;
        stop &= ~done;
      };
      bool moved = false;
      for (;;) {
        // The bits of this line within the block: those before its line feed.
        const std::uint64_t upto = lf != 0 ? (lf & (0 - lf)) - 1 : ~std::uint64_t{0};
        // A line past 4 GiB may still hold shorter records (a lone "\r" ends
        // one); the field-by-field reading decides, as for a quote.
        if ((stop & upto) != 0 || b + 64 - line > UINT32_MAX) [[unlikely]] {
          ends().truncate(ends_before);
          // A block that starts at the record (as after a record with quotes) is the record's first.
          auto next = doc_.split_on_read_ && have_header_
                          ? quoted_in_place_road<kAvx2>(line, line >= b ? &bits : nullptr, b)
                          : read_quoted_row(line, b == line ? &bits : nullptr);
          if (!next) return std::unexpected(std::move(next.error()));
          line = *next;
          at_record(line);
          ends_before = ends().size();
          high = false;
          delims = 0;
          if (line < b || line >= b + 64) {
            b = line;
            moved = true;
            break;
          }
          drop_below((std::uint64_t{1} << (line - b)) - 1);
          continue;
        }
        high |= (hi & upto) != 0;
        FieldEnds& row_ends = ends();
        if (std::uint64_t d = dl & upto; d != 0) {
          // Offsets below 64 KiB within the row need no width check.
          if (doc_.split_on_read_ && have_header_) [[likely]] {
            delims += count_bits<kAvx2>(d);
          } else if (!row_ends.wide() && b + 64 - line <= 65536) {
            for (; d != 0; d &= d - 1) {
              row_ends.push_narrow(static_cast<std::uint16_t>(b - line + static_cast<unsigned>(std::countr_zero(d))));
            }
          } else {
            for (; d != 0; d &= d - 1) {
              row_ends.push_back(static_cast<std::uint32_t>(b - line + static_cast<unsigned>(std::countr_zero(d))));
            }
          }
        }
        if (lf == 0) break;  // the line goes on into the next block
        const std::size_t nl = b + static_cast<unsigned>(std::countr_zero(lf));
        drop_below(upto | (lf & (0 - lf)));
        std::size_t line_end = nl;
        if (line_end > line && text_[line_end - 1] == '\r') --line_end;
        const std::uint64_t record_line = line_++;
        // A zero-length line is no record (its ends were none).
        if (line_end != line) {
          auto done = finish_plain(line, line_end - line, ends_before, high, record_line, nl + 1, delims);
          if (!done) return done;
        }
        line = nl + 1;
        at_record(line);
        ends_before = ends().size();
        high = false;
        delims = 0;
      }
      if (!moved) b += 64;
    }
    if (line < size_) return finish_plain(line, size_ - line, ends_before, high, line_, size_, delims);
    return {};
  }

  // A plain line of `len` bytes at `at` whose delimiters are in the ends.
  [[gnu::always_inline]] CsvResult<void> finish_plain(std::size_t at, std::size_t len, std::size_t ends_before, bool high,
                               std::uint64_t record_line, std::size_t after, std::size_t delims) {
    if (doc_.split_on_read_ && have_header_) [[likely]] {
      // Counted, not listed: a row with the header's field count, its text
      // UTF-8, needs no other check.
      if (delims + 1 == n_columns_ && (!high || text_valid())) [[likely]] {
        add_row(text_ + at, false);
        return {};
      }
      // The checks' messages name fields: its ends, for them alone.
      const auto d = static_cast<char>(doc_.delimiter_);
      for (std::size_t i = 0; i < len; ++i) {
        if (text_[at + i] == d) doc_.field_end_.push_back(static_cast<std::uint32_t>(i));
      }
      doc_.field_end_.push_back(static_cast<std::uint32_t>(len));
      auto done = finish(text_ + at, false, ends_before, high, record_line, after);
      doc_.field_end_.truncate(ends_before);
      return done;
    }
    FieldEnds& row_ends = ends();
    if (len <= UINT16_MAX) row_ends.push_narrow(static_cast<std::uint16_t>(len));
    else row_ends.push_back(static_cast<std::uint32_t>(len));
    const char* row = text_ + at;
    if (!in_place_) {
      char* out = own_buffer();
      std::memcpy(out, row, len);
      out[len] = '\n';
      out_ = out + len + 1;
      row = out;
    }
    // A data row of ASCII with the header's field count needs no other check.
    if (have_header_ && !high && doc_.field_end_.size() - ends_before == n_columns_) [[likely]] {
      add_row(row, !in_place_);
      return {};
    }
    return finish(row, !in_place_, ends_before, high, record_line, after);
  }

  // The set bits of a word that has few.
  static unsigned few_bits(std::uint64_t x) {
    unsigned n = 0;
    for (; x != 0; x &= x - 1) ++n;
    return n;
  }

  // n bytes from s to out, answering the end: a short run as one 16-byte
  // move, as the buffer never runs ahead of the text.
  [[gnu::always_inline]] static char* copy_run(char* out, const char* s, std::size_t n, const char* text_end) {
    if (n <= 16 && text_end - s >= 16) std::memcpy(out, s, 16);
    else std::memcpy(out, s, n);
    return out + n;
  }

  // One block of a quoted record's reading, from `b` (the record from `at`):
  // the bits of its bytes within the text and the masks both readings take
  // of them, given whether the byte before it is inside quotes and whether it
  // ends a field. `first`: the bits of the 64 bytes from `at`, when known.
  struct QuotedBlock {
    BlockBits bits;
    std::size_t avail = 0;
    std::uint64_t in = 0, open = 0, close = 0, lf_out = 0, within = 0, delim_out = 0, last = 0, lf_next = 0,
                  edge_before = 0, cr_out = 0;
  };
  [[gnu::always_inline]] QuotedBlock quoted_block(std::size_t at, std::size_t b, const BlockBits* first,
                                                  std::uint8_t delimiter, bool inside, bool after_edge) const {
    QuotedBlock k;
    k.avail = size_ - b;
    BlockBits& bits = k.bits;
    std::uint64_t valid = ~std::uint64_t{0};
    bool next_is_lf = false;
    if (k.avail > 64) {
      bits = b == at && first != nullptr ? *first : block_bits(text_ + b, delimiter);
      next_is_lf = text_[b + 64] == '\n';
    } else {
      char tail[64] = {};
      std::memcpy(tail, text_ + b, k.avail);
      bits = block_bits(tail, delimiter);
      if (k.avail < 64) valid = (std::uint64_t{1} << k.avail) - 1;
      bits.delimiter &= valid;
      bits.line_feed &= valid;
      bits.quote &= valid;
      bits.carriage_return &= valid;
    }
    const std::uint64_t top = std::uint64_t{1} << 63;
    const std::uint64_t q = bits.quote;
    k.in = prefix_xor(q) ^ (inside ? ~std::uint64_t{0} : 0);
    k.open = q & k.in;
    k.close = q & ~k.in;
    k.lf_out = bits.line_feed & ~k.in;
    k.within = k.lf_out != 0 ? (k.lf_out & (0 - k.lf_out)) - 1 : valid;
    k.delim_out = bits.delimiter & ~k.in & k.within;
    k.last = k.avail >= 64 ? top : std::uint64_t{1} << (k.avail - 1);  // the text's last byte
    // Where the next byte is a line feed (for the block's last, the byte past it).
    k.lf_next = (bits.line_feed >> 1) | (next_is_lf ? top : 0);
    k.edge_before = ((bits.delimiter & ~k.in) << 1) | (k.close << 1) | (after_edge ? 1 : 0);
    k.cr_out = bits.carriage_return & ~k.in & k.within & ~k.lf_next;
    return k;
  }

  // A record holding quotes, read 64 bytes at a time: the quotes' running
  // parity marks the bytes inside quoted spans, whose delimiters and line
  // ends are text. The row is copied without its enclosing quotes, one of
  // each doubled pair kept, its delimiters left as the separators. Any
  // record this cannot read as the field-by-field reading would (a quote
  // opening no field, a lone carriage return outside quotes, a quote
  // left open, a record past 64 KiB) is read field by field.
  // `first`: the bits of the 64 bytes from `at`, when the caller has them.
  [[gnu::noinline]] CsvResult<std::size_t> read_quoted_row(std::size_t at, const BlockBits* first) {
    const char c0 = text_[at];
    if (c0 == '\n' || c0 == '\r') return read_by_fields(at);
    const std::uint8_t delimiter = doc_.delimiter_;
    // Held here, as the row's stores may alias the reader's own fields.
    const char* const text_end = text_ + size_;
    FieldEnds& ends = this->ends();
    const std::size_t ends_before = ends.size();
    const std::uint64_t record_line = line_;
    std::uint64_t lines_inside = 0;
    char* out = own_buffer();
    char* const row_begin = out;
    bool inside = false;       // the byte before the block is inside quotes
    bool after_edge = true;    // ... is the record's start, a delimiter outside quotes or a closing quote
    bool after_close = false;  // ... is a closing quote
    const auto fall_back = [&]() {
      ends.truncate(ends_before);
      return read_by_fields(at);
    };
    // Each block but the text's last goes on to another.
    for (std::size_t b = at;; b += 64) {
      if (b + 64 - at > UINT16_MAX) return fall_back();
      const QuotedBlock blk = quoted_block(at, b, first, delimiter, inside, after_edge);
      const std::size_t avail = blk.avail;
      const BlockBits& bits = blk.bits;
      const std::uint64_t top = std::uint64_t{1} << 63, q = bits.quote, in = blk.in, open = blk.open, close = blk.close;
      const std::uint64_t lf_out = blk.lf_out, within = blk.within, delim_out = blk.delim_out, last = blk.last;
      const std::uint64_t lf_next = blk.lf_next, edge_before = blk.edge_before, cr_out = blk.cr_out;
      // Bytes after a closing quote are kept up to the field's end, as the
      // parity reads them unless a quote follows: that opens no field there.
      if (((open & ~edge_before) | cr_out) & within) return fall_back();
      // Of a doubled quote, the second is kept.
      const std::uint64_t kept = open & ((close << 1) | (after_close ? 1 : 0));
      const std::uint64_t removed = q & within & ~kept;
      lines_inside += few_bits(bits.line_feed & in & within) + few_bits(bits.carriage_return & in & within & ~lf_next);
      // The block's bytes up to the record's end, less the quotes left out;
      // each delimiter copied is its field's separator.
      const std::size_t stop = lf_out != 0 ? static_cast<unsigned>(std::countr_zero(lf_out)) : std::min<std::size_t>(avail, 64);
      const char* src = text_ + b;
      std::size_t from = 0;
      for (std::uint64_t e = removed | delim_out; e != 0; e &= e - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(e));
        out = copy_run(out, src + from, i - from, text_end);
        if ((delim_out >> i) & 1) {
          ends.push_narrow(static_cast<std::uint16_t>(out - row_begin));
          *out++ = static_cast<char>(delimiter);
        }
        from = i + 1;
      }
      out = copy_run(out, src + from, stop - from, text_end);
      if (lf_out != 0) {
        // A "\r" before the line feed closes the line, not the last field.
        const std::size_t nl = b + stop;
        if (nl > at && text_[nl - 1] == '\r') --out;
        return finish_quoted(row_begin, out, ends_before, record_line, lines_inside, nl + 1, true);
      }
      if (avail <= 64) {
        // A quote left open: the field-by-field reading says where.
        if ((in & last) != 0) return fall_back();
        return finish_quoted(row_begin, out, ends_before, record_line, lines_inside, size_, false);
      }
      inside = (in & top) != 0;
      after_edge = ((delim_out | close) & top) != 0;
      after_close = (close & top) != 0;
    }
  }

  // The end of a record read by read_quoted_row: its last field's end and
  // separator, the lines it took, then the checks of every record.
  CsvResult<std::size_t> finish_quoted(char* row_begin, char* out, std::size_t ends_before, std::uint64_t record_line,
                                       std::uint64_t lines_inside, std::size_t after, bool line_end) {
    FieldEnds& ends = this->ends();
    ends.push_narrow(static_cast<std::uint16_t>(out - row_begin));
    *out++ = '\n';
    out_ = out;
    line_ += lines_inside + (line_end ? 1 : 0);
    auto done = finish(row_begin, true, ends_before, true, record_line, after);
    if (!done) return std::unexpected(std::move(done.error()));
    return after;
  }

  // A record holding quotes in a text read in place past the header, read
  // 64 bytes at a time as read_quoted_row reads it, but left where it lies:
  // only its delimiters outside quotes are counted, and a field's read finds
  // its span again. A record with text after a closing quote (a field not
  // one span of the text) is copied whole by read_quoted_row; any it cannot
  // read, field by field.
  [[gnu::noinline, gnu::flatten]] CsvResult<std::size_t> read_quoted_in_place(std::size_t at, const BlockBits* first) {
    const char c0 = text_[at];
    if (c0 == '\n' || c0 == '\r') return read_by_fields(at);
    const std::uint8_t delimiter = doc_.delimiter_;
    const std::uint64_t record_line = line_;
    std::uint64_t lines_inside = 0;
    std::size_t delims = 0;
    bool quoted = false, escaped = false;
    RecordMarks marks;
    const std::size_t marked = std::min(n_columns_, CsvAdapter::kMarkedColumns);
    bool inside = false;       // the byte before the block is inside quotes
    bool after_edge = true;    // ... is the record's start, a delimiter outside quotes or a closing quote
    bool after_close = false;  // ... is a closing quote
    for (std::size_t b = at;; b += 64) {
      if (b + 64 - at > UINT16_MAX) return read_by_fields(at);
      const QuotedBlock blk = quoted_block(at, b, first, delimiter, inside, after_edge);
      const std::size_t avail = blk.avail;
      const BlockBits& bits = blk.bits;
      const std::uint64_t top = std::uint64_t{1} << 63, q = bits.quote, in = blk.in, open = blk.open, close = blk.close;
      const std::uint64_t lf_out = blk.lf_out, within = blk.within, delim_out = blk.delim_out, last = blk.last;
      const std::uint64_t lf_next = blk.lf_next, edge_before = blk.edge_before, cr_out = blk.cr_out;
      if (((open & ~edge_before) | cr_out) & within) return read_by_fields(at);
      const std::uint64_t after_closing = (close << 1) | (after_close ? 1 : 0);
      if (after_closing & within & ~(bits.delimiter | q | bits.line_feed | bits.carriage_return)) {
        return read_quoted_row(at, first);
      }
      // A quote opening a field makes the row quoted; the second of a
      // doubled pair, escaped.
      quoted |= (open & ~after_closing & within) != 0;
      const std::uint64_t kept = open & after_closing & within;
      escaped |= kept != 0;
      lines_inside += few_bits(bits.line_feed & in & within) + few_bits(bits.carriage_return & in & within & ~lf_next);
      marks.ends(delim_out, b - at, delims, marked);
      marks.escaped(kept, delim_out, delims, marked);
      delims += few_bits(delim_out);
      if (lf_out != 0) {
        // A "\r" before the line feed closes the line, not the last field.
        const std::size_t nl = b + static_cast<unsigned>(std::countr_zero(lf_out));
        const std::size_t end = nl > at && text_[nl - 1] == '\r' ? nl - 1 : nl;
        line_ += lines_inside + 1;
        return finish_in_place(at, end - at, delims, quoted, escaped, record_line, nl + 1, marks);
      }
      if (avail <= 64) {
        if ((in & last) != 0) return read_by_fields(at);
        line_ += lines_inside;
        return finish_in_place(at, size_ - at, delims, quoted, escaped, record_line, size_, marks);
      }
      inside = (in & top) != 0;
      after_edge = ((delim_out | close) & top) != 0;
      after_close = (close & top) != 0;
    }
  }

  // Records holding quotes in a text read in place past the header, from
  // the one at `at` on, read as read_quoted_in_place reads one but a block
  // at a time across them: each block's bits are found once, the quotes'
  // parity running on from record to record (a record starts outside
  // quotes, after a line feed outside them). Reads on while the block holds
  // a quote or a carriage return past the record just read; answers where
  // the next record starts. A record the blocks cannot take is read by
  // read_quoted_in_place (or field by field), and the reading stops after it.
  // `block`: the bits of the 64 bytes from `block_at` (at or before `at`,
  // within them), when the caller has them.
  template <bool kAvx2>
  CsvResult<std::size_t> quoted_in_place_road(std::size_t at, const BlockBits* block, std::size_t block_at) {
#if defined(__x86_64__) && defined(__SSE2__)
    if constexpr (kAvx2) return quoted_in_place_avx2(at, block, block_at);
#endif
    return quoted_in_place(at, block, block_at);
  }
#if defined(__x86_64__) && defined(__SSE2__)
  // The blocks' bits from 32-byte loads and counted by one instruction,
  // where the processor has them.
  [[gnu::noinline, gnu::flatten, gnu::target("avx2,popcnt,pclmul")]] CsvResult<std::size_t> quoted_in_place_avx2(
      std::size_t at, const BlockBits* block, std::size_t block_at) {
    return quoted_in_place_as<true>(at, block, block_at);
  }
#endif
  [[gnu::noinline, gnu::flatten]] CsvResult<std::size_t> quoted_in_place(std::size_t at, const BlockBits* block,
                                                                         std::size_t block_at) {
    return quoted_in_place_as<false>(at, block, block_at);
  }
  template <bool kAvx2>
  [[gnu::always_inline]] CsvResult<std::size_t> quoted_in_place_as(std::size_t at, const BlockBits* block,
                                                                   std::size_t block_at) {
    const std::uint8_t delimiter = doc_.delimiter_;
    // Held here: the rows' stores may alias the reader's own fields.
    const char* const text = text_;
    const std::size_t size = size_;
    const std::uint64_t top = std::uint64_t{1} << 63;
    // The record being read: where it starts, and its state so far.
    std::uint64_t record_line = line_;
    std::uint64_t lines_inside = 0;
    std::size_t delims = 0;
    bool quoted = false, escaped = false;
    RecordMarks marks;
    const std::size_t marked = std::min(n_columns_, CsvAdapter::kMarkedColumns);
    const std::size_t columns = n_columns_;
    // Whether the text is known UTF-8 (else each record's check finds out).
    const bool known_valid = text_valid_.value_or(false);
    // The bit of the block the record starts at (none when it began before).
    std::uint64_t start = block != nullptr ? std::uint64_t{1} << (at - block_at) : 1;
    bool inside = false, after_edge = true, after_close = false;  // of the byte before the block
    const auto retry = [&](std::size_t from) -> CsvResult<std::size_t> { return read_quoted_in_place(from, nullptr); };
    for (std::size_t b = block != nullptr ? block_at : at;; b += 64) {
      if (b + 64 - at > UINT16_MAX) return retry(at);
      const std::size_t avail = size - b;
      BlockBits bits;
      std::uint64_t valid = ~std::uint64_t{0};
      bool next_is_lf = false;
      if (avail > 64) next_is_lf = text[b + 64] == '\n';
      else if (avail < 64) valid = (std::uint64_t{1} << avail) - 1;
      if (block != nullptr && b == block_at) {
        const std::uint64_t from = ~(start - 1);  // the bytes before the record are none of its own
        bits = *block;
        bits.delimiter &= from;
        bits.line_feed &= from;
        bits.quote &= from;
        bits.carriage_return &= from;
      } else if (avail >= 64) {
        bits = bits_of<kAvx2>(text + b, delimiter);
      } else {
        char tail[64] = {};
        std::memcpy(tail, text + b, avail);
        bits = bits_of<kAvx2>(tail, delimiter);
        bits.delimiter &= valid;
        bits.line_feed &= valid;
        bits.quote &= valid;
        bits.carriage_return &= valid;
      }
      const std::uint64_t q = bits.quote;
      const std::uint64_t in = parity_of<kAvx2>(q) ^ (inside ? ~std::uint64_t{0} : 0);
      const std::uint64_t open = q & in;
      const std::uint64_t close = q & ~in;
      const std::uint64_t lf_out = bits.line_feed & ~in;
      const std::uint64_t delim_out = bits.delimiter & ~in;
      const std::uint64_t lf_next = (bits.line_feed >> 1) | (next_is_lf ? top : 0);
      // Each record's first byte follows a line feed outside quotes.
      const std::uint64_t edge_before = (delim_out << 1) | (close << 1) | (lf_out << 1) | (after_edge ? start : 0);
      const std::uint64_t after_closing = (close << 1) | (after_close ? start : 0);
      const std::uint64_t bad = (open & ~edge_before) | (bits.carriage_return & ~in & ~lf_next);
      const std::uint64_t copied = after_closing & ~(bits.delimiter | q | bits.line_feed | bits.carriage_return);
      const std::uint64_t kept = open & after_closing;
      const std::uint64_t opening = open & ~after_closing;
      const std::uint64_t inner_lines = (bits.line_feed & in) | (bits.carriage_return & in & ~lf_next);
      // Records ending in the block, then the one going on past it.
      std::uint64_t lfs = lf_out;
      std::uint64_t from_bit = start;  // the record's first bit in this block
      for (;;) {
        const std::uint64_t lf_bit = lfs & (0 - lfs);
        const std::uint64_t range = (lf_bit != 0 ? lf_bit - 1 : valid) & ~(from_bit - 1);
        if (((bad | copied) & range) != 0) return retry(at);
        lines_inside += count_bits<kAvx2>(inner_lines & range);
        const std::uint64_t delims_in = delim_out & range, kept_in = kept & range;
        marks.ends(delims_in, b - at, delims, marked);
        if (kept_in) marks.escaped_fields(kept_in, delims_in, delims, marked);
        escaped |= kept_in != 0;
        delims += count_bits<kAvx2>(delims_in);
        quoted |= (opening & range) != 0;
        std::size_t next = 0;
        if (lf_bit != 0) {
          const std::size_t nl = b + static_cast<unsigned>(std::countr_zero(lf_bit));
          const std::size_t end = nl > at && text[nl - 1] == '\r' ? nl - 1 : nl;
          if (end == at) {
            // A zero-length line is no record.
            ++line_;
          } else {
            line_ += lines_inside + 1;
            if (known_valid && delims + 1 == columns) [[likely]] {
              // finish_in_place's work for a row that passes its checks,
              // with no result to build and test.
              if (quoted) {
                if (delims < marked) marks.set(delims, RecordMarks::end_byte(end - at));
                mark_quoted_row(marks.word);
                if (!doc_.unescaped_ && escaped) [[unlikely]] {
                  doc_.unescaped_ = std::make_shared<CsvAdapter::Unescaped>(columns);
                }
              }
              add_row(text + at, false);
            } else if (auto done = finish_in_place(at, end - at, delims, quoted, escaped, record_line, nl + 1, marks);
                       !done) {
              return std::unexpected(std::move(done.error()));
            }
          }
          next = nl + 1;
        } else if (avail <= 64) {
          // The text's end closes the record, unless a quote is left open.
          if ((in & (avail >= 64 ? top : std::uint64_t{1} << (avail - 1))) != 0) return retry(at);
          line_ += lines_inside;
          auto done = finish_in_place(at, size - at, delims, quoted, escaped, record_line, size, marks);
          if (!done) return std::unexpected(std::move(done.error()));
          return size;
        } else {
          break;  // the record goes on into the next block
        }
        if (next >= size) return next;
        // The next record: read here unless the 64 bytes from it hold no
        // quote and no carriage return, where the plain lines' road is the
        // faster (a record going on into the next block would otherwise
        // have its first block read twice); one starting the next block is
        // the caller's.
        if (next >= b + 64) return next;
        lfs &= lfs - 1;
        from_bit = std::uint64_t{1} << (next - b);
        if (((q | (bits.carriage_return & ~lf_next)) & ~(from_bit - 1)) == 0 && plain_ahead<kAvx2>(next)) {
          return next;
        }
        at_record(next);
        at = next;
        record_line = line_;
        lines_inside = 0;
        delims = 0;
        quoted = escaped = false;
        marks = {};
      }
      inside = (in & top) != 0;
      after_edge = ((delim_out | close | lf_out) & top) != 0;
      after_close = (close & top) != 0;
      start = 1;
    }
  }


  // Whether the 64 bytes from `at` hold no quote and no carriage return
  // (false near the text's end, which the quoted road reads).
  template <bool kAvx2>
  [[gnu::always_inline]] bool plain_ahead(std::size_t at) const {
    if (size_ - at < 64) return false;
    const BlockBits ahead = bits_of<kAvx2>(text_ + at, doc_.delimiter_);
    return (ahead.quote | ahead.carriage_return) == 0;
  }

  // The record of `len` bytes at `at` read by read_quoted_in_place, with
  // `delims` delimiters outside quotes: the checks of every row, then the
  // row, marked quoted where a field is.
  CsvResult<std::size_t> finish_in_place(std::size_t at, std::size_t len, std::size_t delims, bool quoted,
                                         bool escaped, std::uint64_t record_line, std::size_t after,
                                         RecordMarks& marks) {
    const char* const row = text_ + at;
    if (!text_valid() && !encoding::is_ascii(std::string_view(row, len))) {
      for (std::size_t f = 0; f <= delims; ++f) {
        const CsvAdapter::RawField field = doc_.quoted_raw_field(row, f);
        if (!utf8::valid(std::string_view(field.at, field.size))) {
          return std::unexpected(CsvError::reader(at_line(record_line) + ", field " + std::to_string(f + 1) +
                                                  ": not valid UTF-8"));
        }
      }
    }
    if (delims + 1 != n_columns_) return count_error(delims + 1, record_line);
    if (quoted) {
      if (delims < std::min(n_columns_, CsvAdapter::kMarkedColumns)) marks.set(delims, RecordMarks::end_byte(len));
      mark_quoted_row(marks.word);
      if (!doc_.unescaped_ && escaped) [[unlikely]] doc_.unescaped_ = std::make_shared<CsvAdapter::Unescaped>(n_columns_);
    }
    add_row(row, false);
    return after;
  }

  // One record at p read field by field (or one zero-length line skipped):
  // an optional quoted part per field, then plain bytes up to the delimiter
  // or the line end (text after a closing quote is kept as is). Answers
  // where the next line begins.
  [[gnu::noinline]] CsvResult<std::size_t> read_by_fields(std::size_t at) {
    const char* p = text_ + at;
    const char* const end = text_ + size_;
    // A zero-length line is no record: RFC 4180 has no empty records, and
    // skipping it keeps a blank line from failing the field count.
    const std::uint8_t first = cls_[static_cast<unsigned char>(*p)];
    if (first == kLineFeed) {
      ++line_;
      return at + 1;
    }
    if (first == kCarriageReturn) {
      ++p;
      if (p < end && *p == '\n' && cls_['\n'] == kLineFeed) ++p;
      ++line_;
      return static_cast<std::size_t>(p - text_);
    }
    // A double quote as delimiter cannot also open quoted fields.
    const bool quoting = doc_.delimiter_ != '"';
    const std::uint64_t record_line = line_;
    char* out = own_buffer();
    char* const row_begin = out;
    FieldEnds& ends = this->ends();
    const std::size_t ends_before = ends.size();
    for (;;) {
      if (quoting && p < end && *p == '"') {
        const std::uint64_t opened_at = line_;
        ++p;
        for (;;) {
          const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
          if (q == nullptr) {
            return std::unexpected(CsvError::reader(
                at_line(opened_at) + ": a quoted field is not closed before the end of the text"));
          }
          const auto n = static_cast<std::size_t>(q - p);
          // (As for a plain part below.)
          if (n <= 16 && end - p >= 16) std::memcpy(out, p, 16);
          else std::memcpy(out, p, n);
          out += n;
          line_ += count_line_ends(p, q, end);
          p = q + 1;
          if (p < end && *p == '"') {
            *out++ = '"';
            ++p;
            continue;
          }
          break;
        }
      }
      const char* s = p;
      p = plain_run_end(p, end, cls_.data(), doc_.delimiter_);
      const auto n = static_cast<std::size_t>(p - s);
      // A short field is copied as one 16-byte move: the buffer never runs
      // ahead of the text (a row takes no more than its input), so 16 bytes
      // left in the text are 16 left in the buffer.
      if (n <= 16 && end - s >= 16) std::memcpy(out, s, 16);
      else std::memcpy(out, s, n);
      out += n;

      const auto field_len = static_cast<std::uint64_t>(out - row_begin);
      if (field_len > UINT32_MAX) {
        return std::unexpected(CsvError::reader(at_line(record_line) + ": the record is longer than 4 GiB"));
      }
      // Most records are short: their ends take the inlined narrow push.
      if (field_len <= UINT16_MAX) ends.push_narrow(static_cast<std::uint16_t>(field_len));
      else ends.push_back(static_cast<std::uint32_t>(field_len));
      *out++ = '\n';

      if (p == end) break;
      const std::uint8_t c = cls_[static_cast<unsigned char>(*p)];
      ++p;
      if (c == kDelimiter) continue;
      if (c == kCarriageReturn && p < end && *p == '\n' && cls_['\n'] == kLineFeed) ++p;
      ++line_;
      break;
    }
    out_ = out;
    const auto after = static_cast<std::size_t>(p - text_);
    auto done = finish(row_begin, true, ends_before, true, record_line, after);
    if (!done) return std::unexpected(std::move(done.error()));
    return after;
  }

  // The checks of a record read whole, then the header or the row it is;
  // `after` is where the next line begins.
  [[gnu::noinline]] CsvResult<void> finish(const char* row, bool own, std::size_t ends_before, bool maybe_wide, std::uint64_t record_line,
                         std::size_t after) {
    FieldEnds& ends = this->ends();
    const std::size_t n_fields = ends.size() - ends_before;
    if (maybe_wide) {
      if (auto valid = check_utf8(row, ends_before, record_line); !valid) return valid;
    }
    if (!have_header_) {
      n_columns_ = n_fields;
      doc_.columns_.reserve(n_columns_);
      std::uint32_t from = 0;
      for (std::size_t f = 0; f < n_columns_; ++f) {
        const std::uint32_t to = header_ends_[f];
        doc_.columns_.emplace_back(row + from, to - from);
        from = to + 1;
      }
      auto first = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
      for (std::size_t i = 0; i < doc_.columns_.size(); ++i) first->try_emplace(doc_.columns_[i], i);
      doc_.first_column_ = std::move(first);
      out_ = out_base_;  // the header is not kept in the buffer
      have_header_ = true;
      // Size the indexes once, instead of growing them, from the lines of a
      // sample at the front: lines are rarely much shorter further on, and
      // room reserved but never written costs no memory. A text no longer
      // than the sample is counted exactly.
      const std::size_t rest = size_ - after;
      const std::size_t sample = std::min(rest, kSampleBytes);
      std::size_t lines = count_line_feeds(text_ + after, text_ + after + sample) + 1;
      if (sample < rest) {
        const double scaled = static_cast<double>(lines) * static_cast<double>(rest) / static_cast<double>(sample);
        // A record is at least one byte and its line feed.
        const std::size_t most = rest / 2 + 1;
        lines = std::min(most, static_cast<std::size_t>(scaled * 1.125) + 64);
      }
      if (piece_bytes_ != 0) {
        // Only a piece's rows are held at once.
        piece_from_ = after;
        piece_line_ = line_;
        if (rest > piece_bytes_) lines = lines / (rest / piece_bytes_) + 64;
      }
      const std::size_t bound = rest + lines;
      if (doc_.narrow_rows_) doc_.row_at_.reserve(lines);
      else doc_.row_begin_.reserve(lines);
      if (doc_.split_on_read_) doc_.own_at_.reserve(lines);
      // Filled front to back as the rows are read: a fault per huge page
      // rather than per small one, and no more than one huge page past the
      // end written.
      const auto huge = [](auto& list) {
        platform::advise_huge_pages(list.data(), list.capacity() * sizeof(list[0]));
      };
      huge(doc_.row_at_);
      huge(doc_.own_at_);
      doc_.field_end_.reserve(std::min(lines * std::max<std::size_t>(n_columns_, 1), bound));
      return {};
    }
    if (n_fields != n_columns_) return count_error(n_fields, record_line);
    add_row(row, own);
    return {};
  }

  // Each field of the record at `row` UTF-8, unless the whole text is.
  CsvResult<void> check_utf8(const char* row, std::size_t ends_before, std::uint64_t record_line) {
    FieldEnds& ends = this->ends();
    const std::size_t n_fields = ends.size() - ends_before;
    if (!text_valid() && !encoding::is_ascii(std::string_view(row, ends[ends_before + n_fields - 1]))) {
      std::uint32_t from = 0;
      for (std::size_t f = 0; f < n_fields; ++f) {
        const std::uint32_t to = ends[ends_before + f];
        if (!utf8::valid(std::string_view(row + from, to - from))) {
          return std::unexpected(CsvError::reader(at_line(record_line) + ", field " + std::to_string(f + 1) +
                                                  ": not valid UTF-8"));
        }
        from = to + 1;
      }
    }
    return {};
  }

  std::unexpected<CsvError> count_error(std::size_t n_fields, std::uint64_t record_line) const {
    return std::unexpected(CsvError::reader(at_line(record_line) + ": the record has " + std::to_string(n_fields) +
                                            (n_fields == 1 ? " field" : " fields") + " but the header has " +
                                            std::to_string(n_columns_)));
  }

  // The front of the data the indexes are sized from.
  static constexpr std::size_t kSampleBytes = std::size_t{1} << 20;

  CsvAdapter& doc_;
  // Whether the whole text is UTF-8, asked once at the first row beyond
  // ASCII: then so is every field (each a run of it between ASCII bytes,
  // its quotes taken out), and no row is checked again.
  bool text_valid() {
    if (!text_valid_) text_valid_ = doc_.delimiter_ < 0x80 && utf8::valid(std::string_view(text_, size_));
    return *text_valid_;
  }
  std::optional<bool> text_valid_;

  const char* text_;
  std::size_t size_;
  bool in_place_;
  std::array<std::uint8_t, 256> cls_{};
  char* out_base_ = nullptr;
  char* out_ = nullptr;
  bool have_header_ = false;
  std::size_t n_columns_ = 0;
  FieldEnds header_ends_;
  std::uint64_t line_ = 1;
  // Finding the pieces: where the current one began, its first row and line.
  Pieces* pieces_ = nullptr;
  std::size_t piece_bytes_ = 0;
  std::size_t piece_from_ = 0;
  std::uint64_t first_row_ = 1;
  std::uint64_t piece_line_ = 1;
  std::uint64_t most_rows_ = 0;
  std::size_t dropped_to_ = 0;
};

CsvResult<CsvAdapter> CsvAdapter::read(std::string_view text, std::uint8_t delimiter, bool decimal_comma,
                                       std::shared_ptr<const void> owner, bool quick, HeldKind held) {
  CsvAdapter doc;
  doc.delimiter_ = delimiter;
  doc.decimal_comma_ = decimal_comma;
  // The block road splits lines at "\n" and knows quotes only as stops.
  quick = quick && delimiter != '"' && delimiter != '\r' && delimiter != '\n';
  const bool in_place = quick && owner != nullptr;
  if (in_place) doc.owner_ = std::move(owner);
  std::size_t from = 0;
  if (text.starts_with("\xEF\xBB\xBF")) from = 3;  // a UTF-8 byte order mark is not part of the header
  std::shared_ptr<Pieces> pieces;
  if (in_place && !held.whole && text.size() >= platform::pieces_from()) {
    static std::atomic<std::uint64_t> serials{0};
    pieces = std::make_shared<Pieces>();
    pieces->text = text;
    pieces->mapped = held.mapped;
    pieces->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  Reader reader(doc, text, in_place);
  if (held.utf8) reader.known_utf8();
  if (pieces) reader.find_pieces(*pieces);
  if (auto done = reader.read(from, quick); !done) return std::unexpected(std::move(done.error()));
  if (pieces) {
    reader.end_pieces();
    doc.piece_rows_ = reader.rows_in_pieces();
    // What holding every row's index would take, as the whole reading holds it.
    const std::uint64_t row_bytes = text.size() < (std::size_t{1} << 31) - 1 ? 4 : 8;
    pieces->index_bytes = doc.piece_rows_ * (row_bytes + doc.columns_.size());
    doc.row_at_ = {};
    doc.row_begin_ = {};
    doc.own_at_ = {};
    doc.quoted_rows_ = {};
    doc.quoted_marks_.reset();
    doc.quoted_marks_rows_ = 0;
    doc.unescaped_.reset();
    doc.field_end_ = {};
    doc.text_.reset();
    pieces->count = pieces->starts.size() - 1;
    doc.pieces_ = std::move(pieces);
  }
  doc.long_lines_ = text.size() >= 64 * (doc.row_count() + 1);
  return doc;
}

CsvResult<CsvAdapter> CsvAdapter::read_records(std::string_view text, std::uint8_t delimiter, bool decimal_comma,
                                                std::shared_ptr<const void> owner, HeldKind held) {
  return read(text, delimiter, decimal_comma, std::move(owner), true, held);
}

std::uint64_t CsvAdapter::whole_index_bytes() const {
  if (pieces_) return pieces_->index_bytes;
  const std::uint64_t rows = row_count();
  return rows * ((narrow_rows_ ? 4 : 8) + columns_.size());
}

namespace {

// The pieces a thread reads rows from: the one a walk is on and the one
// before it, so that a walk reading a row again near a piece's edge does
// not read a piece again.
struct HeldPiece {
  std::uint64_t serial = 0;
  std::uint64_t first = 0;  // the rows [first, end) are the piece's 1..
  std::uint64_t end = 0;
  std::size_t from = 0;     // its bytes in the text
  std::size_t to = 0;
  std::uint64_t used = 0;
  CsvAdapter doc;
};
thread_local std::array<HeldPiece, 2> t_pieces;
thread_local std::uint64_t t_uses = 0;

}  // namespace

std::string_view CsvAdapter::piece_field(std::uint64_t k, std::size_t column) const {
  const Pieces& pieces = *pieces_;
  if (const CsvAdapter* whole = pieces.whole_ready.load(std::memory_order_acquire)) return whole->field_of_row(k, column);
  for (HeldPiece& held : t_pieces) {
    if (held.serial == pieces.serial && k >= held.first && k < held.end) [[likely]] {
      held.used = ++t_uses;
      return held.doc.field_of_row(k - held.first + 1, column);
    }
  }
  // The piece whose first row is the last at or before k.
  const auto next = std::upper_bound(pieces.starts.begin(), pieces.starts.end(), k,
                                     [](std::uint64_t row, const Pieces::Start& s) { return row < s.first_row; });
  if (next == pieces.starts.begin() || next == pieces.starts.end()) return {};
  const Pieces::Start& start = *(next - 1);
  // Going back to a piece before the last one read: a few walks over every
  // row each start over once, a walk in an order of its own (or row by row
  // of one group after another) goes back all the time.
  const HeldPiece& last = t_pieces[0].used >= t_pieces[1].used ? t_pieces[0] : t_pieces[1];
  if (last.serial == pieces.serial && start.first_row < last.first &&
      pieces.returns.fetch_add(1, std::memory_order_relaxed) + 1 == 16) {
    std::call_once(pieces.whole_once, [&] {
      // Only where the memory there is now can hold it.
      if (pieces.index_bytes > platform::memory_available()) return;
      HeldKind whole_kind;
      whole_kind.whole = true;
      whole_kind.utf8 = true;  // as found when the pieces were
      auto whole = read(pieces.text, delimiter_, decimal_comma_, owner_, true, whole_kind);
      if (!whole) return;
      pieces.whole = std::make_unique<CsvAdapter>(std::move(*whole));
      pieces.whole_ready.store(pieces.whole.get(), std::memory_order_release);
    });
    if (const CsvAdapter* whole = pieces.whole_ready.load(std::memory_order_acquire)) {
      return whole->field_of_row(k, column);
    }
  }
  HeldPiece& held = t_pieces[0].used <= t_pieces[1].used ? t_pieces[0] : t_pieces[1];
  // The piece let go: its pages of a mapped text too, unless it is this document's and
  // its neighbour is the one read now.
  if (held.serial == pieces.serial && pieces.mapped) platform::release_mapped_pages(pieces.text.data(), held.from, held.to);
  held.serial = 0;
  held.doc = CsvAdapter();
  CsvAdapter& doc = held.doc;
  doc.delimiter_ = delimiter_;
  doc.decimal_comma_ = decimal_comma_;
  doc.long_lines_ = long_lines_;
  doc.columns_ = columns_;
  const std::string_view text = pieces.text.substr(start.at, next->at - start.at);
  Reader reader(doc, text, true);
  reader.resume(columns_.size(), start.line, next->first_row - start.first_row);
  // The piece read as it was when the whole was: it cannot fail now.
  if (!reader.read(0, true)) return {};
  held.serial = pieces.serial;
  held.first = start.first_row;
  held.end = next->first_row;
  held.from = start.at;
  held.to = next->at;
  held.used = ++t_uses;
  return doc.field_of_row(k - held.first + 1, column);
}

CsvResult<CsvAdapter> CsvAdapter::read_records_by_fields(std::string_view text, std::uint8_t delimiter,
                                                          bool decimal_comma) {
  return read(text, delimiter, decimal_comma, {}, false);
}

// ---------------------------------------------------------------- checked and lenient opens

namespace {

struct Candidate {
  std::uint8_t byte;
  std::string_view name;
};
constexpr Candidate kCandidates[] = {{',', "comma"}, {';', "semicolon"}, {'\t', "tab"}, {'|', "pipe"}};

bool is_blank(std::string_view line) { return trim_white(line).empty(); }

// Where the line at `pos` ends (its line end excluded), and where the next
// one starts: a line ends at "\n", "\r\n" or a lone "\r", as records do.
std::pair<std::size_t, std::size_t> line_at(std::string_view text, std::size_t pos) {
  const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
  if (end == text.size()) return {end, end};
  const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
  return {end, end + (crlf ? 2 : 1)};
}

// Whether every non-blank line holds the byte; quoting is not considered.
bool in_every_line(std::string_view text, char byte) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [end, next] = line_at(text, pos);
    const std::string_view line = text.substr(pos, end - pos);
    if (line.find(byte) == std::string_view::npos && !is_blank(line)) return false;
    pos = next;
  }
  return true;
}

}  // namespace

CsvResult<CsvAdapter> sniff_csv_dialect(std::string_view text, std::uint8_t default_delimiter,
                                        CsvDialect dialect, std::shared_ptr<const void> owner, HeldKind held) {
  // A first line "sep=X" names the delimiter and is not part of the table.
  if (text.size() > 4 && text.starts_with("sep=")) {
    const std::size_t len = utf8::sequence_length(text, 4);
    if (len != 0) {
      std::size_t i = 4;
      const char32_t c = utf8::next(text, i);
      std::size_t line_end = 0;
      if (text.substr(i).starts_with("\r\n")) line_end = 2;
      else if (text.substr(i).starts_with("\n") || text.substr(i).starts_with("\r")) line_end = 1;
      if (line_end != 0 && c < 128 && c != '\n' && c != '\r') {
        default_delimiter = static_cast<std::uint8_t>(c);
        text.remove_prefix(i + line_end);
      }
    }
  }
  const std::uint8_t decided = dialect.has_delimiter ? dialect.delimiter : default_delimiter;

  const std::string_view header = text.substr(0, line_at(text, 0).first);

  if (header.find(static_cast<char>(decided)) == std::string_view::npos) {
    for (const auto& cand : kCandidates) {
      if (cand.byte == decided) continue;
      if (header.find(static_cast<char>(cand.byte)) == std::string_view::npos) continue;
      if (!in_every_line(text, static_cast<char>(cand.byte))) continue;
      return std::unexpected(CsvError{CsvError::Kind::Delimiter, {}, decided, cand.byte, cand.name});
    }
  }
  return CsvAdapter::read_records(text, decided, dialect.decimal_comma, std::move(owner), held);
}

CsvResult<CsvAdapter> CsvAdapter::parse(std::string_view text, std::uint8_t default_delimiter,
                                        std::shared_ptr<const void> owner, HeldKind held) {
  auto doc = sniff_csv_dialect(text, default_delimiter, CsvDialect{}, owner, held);
  if (doc || doc.error().kind == CsvError::Kind::Csv) return doc;
  return read_records(text, default_delimiter, false, std::move(owner), held);
}

// ---------------------------------------------------------------- access

std::string_view CsvAdapter::field(std::uint64_t k, std::size_t column) const {
  if (!has_row(k) || column >= columns_.size()) return {};
  return field_of_row(k, column);
}

namespace {

// The text in [p, stop) with each doubled quote kept once, to out; every
// quote there is the first of a pair. Sixteen bytes a step while the text
// has them, each step storing 16 bytes: `out` has room for that past the end.
char* unescape_quotes(char* out, const char* p, const char* stop, const char* text_end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  while (p < stop && text_end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const auto left = static_cast<std::size_t>(stop - p);
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    if (left < 16) hits &= (1u << left) - 1;
    if (hits == 0) {
      const std::size_t n = std::min<std::size_t>(left, 16);
      out += n;
      p += n;
      continue;
    }
    const auto i = static_cast<unsigned>(std::countr_zero(hits));
    out += i + 1;
    p += i + 2;
  }
#endif
  while (p < stop) {
    const char c = *p++;
    *out++ = c;
    if (c == '"') ++p;
  }
  return out;
}

// The raw span of field `column` of the quoted record at `row`, in a text
// ending at `end`, and how many quotes it holds. The record was read whole
// at the open, so its quotes pair up, each quoted field is one span, and it
// has a field of every column.
struct RawSpan {
  const char* at = nullptr;
  std::size_t size = 0;
  unsigned quotes = 0;
};
template <bool kAvx2>
[[gnu::always_inline]] inline RawSpan raw_span_as(const char* row, const char* end, std::uint8_t delimiter,
                                                  std::size_t column) {
  const auto bits_in = [](std::uint64_t x) {
    if constexpr (kAvx2) return static_cast<unsigned>(__builtin_popcountll(x));
    unsigned n = 0;
    for (; x != 0; x &= x - 1) ++n;
    return n;
  };
  const auto block_of = [&](const char* p) {
#if defined(__x86_64__) && defined(__SSE2__)
    if constexpr (kAvx2) return block_bits_avx2(p, delimiter);
#endif
    return block_bits(p, delimiter);
  };
  std::size_t left = column;  // delimiters outside quotes still to pass
  const char* from = column == 0 ? row : nullptr;
  std::uint64_t inside = 0;   // all ones where the byte before the block is inside quotes
  unsigned quotes = 0;        // in the field so far
  for (const char* p = row;; p += 64) {
    const auto avail = static_cast<std::size_t>(end - p);
    BlockBits bits;
    std::uint64_t valid = ~std::uint64_t{0};
    if (avail >= 64) {
      bits = block_of(p);
    } else {
      char tail[64] = {};
      std::memcpy(tail, p, avail);
      bits = block_of(tail);
      valid = (std::uint64_t{1} << avail) - 1;
    }
    const std::uint64_t q = bits.quote & valid;
    const std::uint64_t in = prefix_xor(q) ^ inside;
    const std::uint64_t delim_out = bits.delimiter & ~in & valid;
    std::uint64_t here = valid;  // the field's bytes within the block
    if (from == nullptr) {
      std::uint64_t m = delim_out;
      const std::size_t n = bits_in(m);
      if (n < left) {
        if (avail <= 64) return {};
        left -= n;
        inside = (in >> 63) != 0 ? ~std::uint64_t{0} : 0;
        continue;
      }
      for (; left > 1; --left) m &= m - 1;
      const auto i = static_cast<unsigned>(std::countr_zero(m));
      from = p + i + 1;
      here &= ~((std::uint64_t{2} << i) - 1);
    }
    const std::uint64_t stops = (delim_out | (bits.line_feed & ~in & valid)) & here;
    if (stops != 0) {
      const auto i = static_cast<unsigned>(std::countr_zero(stops));
      quotes += bits_in(q & here & ((std::uint64_t{1} << i) - 1));
      const char* e = p + i;
      // A "\r" before the line feed closes the line, not the last field.
      if (((bits.line_feed >> i) & 1) != 0 && e > from && e[-1] == '\r') --e;
      return {from, static_cast<std::size_t>(e - from), quotes};
    }
    quotes += bits_in(q & here);
    if (avail <= 64) return {from, static_cast<std::size_t>(end - from), quotes};
    inside = (in >> 63) != 0 ? ~std::uint64_t{0} : 0;
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
[[gnu::noinline, gnu::target("avx2,popcnt"), gnu::flatten]] RawSpan raw_span_avx2(const char* row, const char* end,
                                                                                   std::uint8_t delimiter,
                                                                                   std::size_t column) {
  return raw_span_as<true>(row, end, delimiter, column);
}
#endif

RawSpan raw_span(const char* row, const char* end, std::uint8_t delimiter, std::size_t column) {
#if defined(__x86_64__) && defined(__SSE2__)
  if (g_wide_scan.load(std::memory_order_relaxed)) return raw_span_avx2(row, end, delimiter, column);
#endif
  return raw_span_as<false>(row, end, delimiter, column);
}

}  // namespace

namespace {

// Whether the n bytes at p hold a quote: up to 32 of them (most fields),
// with 32 bytes left before the text's end, in two loads rather than a call.
bool holds_quote(const char* p, std::size_t n, const char* text_end) {
#if defined(__SSE2__)
  if (n <= 32 && text_end - p >= 32) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const std::uint64_t hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, quote))) |
                               static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, quote))) << 16;
    return (hits & ((std::uint64_t{1} << n) - 1)) != 0;
  }
#endif
  return std::memchr(p, '"', n) != nullptr;
}

}  // namespace

CsvAdapter::RawField CsvAdapter::quoted_raw_field(const char* row, std::size_t column) const {
  const RawSpan span = raw_span(row, in_place_end_, delimiter_, column);
  // A quoted field holds its two quotes and two for each doubled one.
  return {span.at, span.size, span.quotes > 2};
}

CsvAdapter::RawField CsvAdapter::quoted_row_field(std::uint64_t k, const char* row, std::size_t column) const {
  const std::size_t marked = quoted_stride_ - 1;
  if (column < marked) {
    // The field's ends as the open marked them, unless one lies far in.
    const std::uint8_t* const marks = quoted_marks_.get() + (k - 1) * quoted_stride_;
    const unsigned to = marks[column];
    const unsigned before = column == 0 ? 0 : marks[column - 1];
    if (to != kFarEnd && before != kFarEnd) {
      const unsigned from = column == 0 ? 0 : before + 1;
      const char* const f = row + from;
      const std::size_t n = to - from;
      const bool escaped = n >= 2 && *f == '"' && ((marks[marked] >> std::min(column, marked - 1)) & 1) != 0 &&
                           holds_quote(f + 1, n - 2, in_place_end_);
      return {f, n, escaped};
    }
  }
  return quoted_raw_field(row, column);
}

std::string_view CsvAdapter::quoted_field(std::uint64_t k, const char* row, std::size_t column) const {
  const RawField f = quoted_row_field(k, row, column);
  if (f.size < 2 || *f.at != '"') return {f.at, f.size};
  if (f.escaped) [[unlikely]] return unescaped_field(k, column);
  return {f.at + 1, f.size - 2};
}

std::string_view CsvAdapter::unescaped_field(std::uint64_t k, std::size_t column) const {
  Unescaped& held = *unescaped_;
  const Unescaped::Column* copy = held.columns[column].load(std::memory_order_acquire);
  if (copy == nullptr) {
    const std::lock_guard<std::mutex> guard(held.lock);
    copy = held.columns[column].load(std::memory_order_relaxed);
    if (copy == nullptr) {
      auto made = std::make_unique<Unescaped::Column>();
      const std::size_t rows = row_at_.size();
      made->at = std::make_unique_for_overwrite<std::uint32_t[]>(rows);
      // Room for the fields as they lie: a copy and its size take no more
      // (its quotes are at least three bytes), and pages never written are
      // never taken; sixteen more, as a step of the copy stores 16 bytes.
      const std::size_t room = static_cast<std::size_t>(in_place_end_ - in_place_) + 16;
      made->text = std::make_unique_for_overwrite<char[]>(room);
      // Both are written front to back across millions of rows: huge pages
      // take a fault every 2 MiB rather than every 4 KiB (the copy's pages
      // past what it writes are still never taken).
      if (rows * sizeof(std::uint32_t) > 2 * platform::kHugePage) {
        platform::advise_huge_pages(made->at.get(), rows * sizeof(std::uint32_t));
      }
      if (room > 2 * platform::kHugePage) platform::advise_huge_pages(made->text.get(), room);
      char* const text = made->text.get();
      char* out = text;
      for (std::size_t i = 0; i < rows; ++i) {
        if ((i >> 6) >= quoted_rows_.size()) break;
        if (((quoted_rows_[i >> 6] >> (i & 63)) & 1) == 0) continue;
        const RawField f = quoted_row_field(i + 1, in_place_ + row_at_[i], column);
        if (!f.escaped) continue;
        made->at[i] = static_cast<std::uint32_t>(out - text);
        char* const first = out + 2;
        // Each doubled quote kept once, between the enclosing ones.
        out = unescape_quotes(first, f.at + 1, f.at + f.size - 1, in_place_end_);
        const auto size = static_cast<std::uint16_t>(out - first);
        std::memcpy(first - 2, &size, 2);
      }
      copy = made.get();
      held.made.push_back(std::move(made));
      held.columns[column].store(copy, std::memory_order_release);
    }
  }
  return copy->field(k);
}

#if defined(__x86_64__) && defined(__SSE2__)
namespace {

// The field of a plain line as plain_field finds it, 32 bytes a step: one
// load finds both ends of most fields of a short line. Lines longer than a
// cache line (`long_lines`) are mostly read from lines of the cache no
// neighbour brought in: there no load spans two (the first starts at the
// line, or where that would span two, at the aligned bytes before it
// within the text; the next ones aligned), so that a field is read from one
// line of the cache, not two. Within the last 32 bytes of the text, the
// rest is read a byte at a time.
[[gnu::target("avx2,popcnt")]] std::string_view plain_field_wide(const char* p, const char* begin, const char* end,
                                                                 char d, std::size_t column, bool long_lines) {
  std::size_t left = column;
  const char* from = p;
  const __m256i dv = _mm256_set1_epi8(d);
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const auto aligned = [](const char* at) {
    return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t{31});
  };
  const char* q = p;
  std::uint32_t keep = ~std::uint32_t{0};  // the bytes of the step not read before (and not before p)
  if (long_lines && (reinterpret_cast<std::uintptr_t>(p) & 63) > 32 && aligned(p) >= begin) {
    q = aligned(p);
    keep <<= static_cast<unsigned>(p - q);
  }
  // The next step, aligned, and the bytes of it this one read.
  const auto step = [&] {
    const char* const next = long_lines ? aligned(q + 32) : q + 32;
    keep = ~std::uint32_t{0} << static_cast<unsigned>(q + 32 - next);
    q = next;
  };
  while (end - q >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const auto delims = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, dv))) & keep;
    unsigned past = 0;  // where in the block the field may end
    if (left != 0) {
      const auto n = static_cast<std::size_t>(__builtin_popcount(delims));
      if (n < left) {
        left -= n;
        step();
        continue;
      }
      std::uint32_t m = delims;
      for (; left > 1; --left) m &= m - 1;
      left = 0;
      past = static_cast<unsigned>(std::countr_zero(m)) + 1;
      from = q + past;
    }
    const auto line_ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                               _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)))) & keep;
    if (const std::uint64_t stops = std::uint64_t{delims | line_ends} >> past; stops != 0) {
      return {from, static_cast<std::size_t>(q + past + std::countr_zero(stops) - from)};
    }
    step();
  }
  // Past the bytes read (a step read before p only before its first).
  p = std::max(p, q + (32 - std::popcount(keep)));
  if (left != 0) {
    for (; left != 0; ++p) left -= *p == d;
    from = p;
  }
  while (p < end && *p != d && *p != '\n' && *p != '\r') ++p;
  return {from, static_cast<std::size_t>(p - from)};
}

}  // namespace
#endif

std::string_view CsvAdapter::plain_field(const char* p, std::size_t column) const {
  const char* const end = in_place_end_;
  const char d = static_cast<char>(delimiter_);
#if defined(__x86_64__) && defined(__SSE2__)
  // Rows are mostly read in order: short lines a kilobyte on are asked
  // for now, as the next field's bytes are otherwise waited for (the
  // processor's own fetching ahead keeps up with long ones).
  if (!long_lines_) __builtin_prefetch(p + 1024);
  if (g_wide_scan.load(std::memory_order_relaxed)) return plain_field_wide(p, in_place_, end, d, column, long_lines_);
#endif
  // The row has a delimiter before its line end for each column after the
  // first: the field starts past the column-th, within the row, and ends at
  // the next delimiter or at the line's end ("\r" only closes a plain line).
  std::size_t left = column;
  const char* from = p;
#if defined(__SSE2__)
  const __m128i dv = _mm_set1_epi8(d);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // One load of 16 bytes finds both ends of a short field.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto delims = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dv)));
    unsigned past = 0;  // where in the block the field may end
    if (left != 0) {
      // Bit by bit: a block holds few delimiters, and a count of bits is a
      // call where the target has no instruction for it.
      unsigned m = delims;
      for (; m != 0 && left > 1; m &= m - 1) --left;
      if (m == 0) {
        p += 16;
        continue;
      }
      left = 0;
      past = static_cast<unsigned>(std::countr_zero(m)) + 1;
      from = p + past;
    }
    const auto line_ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    if (const unsigned stops = (delims | line_ends) >> past; stops != 0) {
      return {from, static_cast<std::size_t>(p + past + std::countr_zero(stops) - from)};
    }
    p += 16;
  }
#endif
  if (left != 0) {
    for (; left != 0; ++p) left -= *p == d;
    from = p;
  }
  while (p < end && *p != d && *p != '\n' && *p != '\r') ++p;
  return {from, static_cast<std::size_t>(p - from)};
}

std::optional<std::size_t> CsvAdapter::hashed_column_index(std::string_view name) const {
  if (!first_column_) return std::nullopt;
  const auto it = first_column_->find(name);
  if (it == first_column_->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> CsvAdapter::value_text_at(std::uint64_t k, std::size_t column) const {
  if (!has_row(k) || column >= columns_.size()) return std::nullopt;
  const std::string_view f = field(k, column);
  // An empty field is the empty text of its column, as any other field is its text.
  if (decimal_comma_ && !f.empty()) {
    if (auto canonical = number::normalize_number(trim_white(f), number::DecimalMark::Comma)) return canonical;
  }
  return std::string(f);
}

std::optional<std::string> CsvAdapter::value_text(std::uint64_t k, std::string_view column_name) const {
  const auto column = column_index(column_name);
  if (!column) return std::nullopt;
  return value_text_at(k, *column);
}

std::string CsvAdapter::node_path(std::uint64_t node) {
  if (node == 0) return "/";
  return "/row[" + std::to_string(node) + "]";
}

// ---------------------------------------------------------------- adapter operations

std::vector<NodeId> CsvAdapter::children(NodeId node) const {
  std::vector<NodeId> rows;
  if (node != 0) return rows;
  // Written once each, not zeroed first: the list is a table's millions of rows.
  const std::size_t n = row_count();
  rows.reserve(n);
  for (std::size_t k = 1; k <= n; ++k) rows.push_back(k);
  return rows;
}

AdapterText CsvAdapter::name(NodeId node) const {
  if (node == 0) return {};
  return AdapterText::lend("row");
}

std::optional<NodeId> CsvAdapter::parent(NodeId node) const {
  if (node == 0) return std::nullopt;
  return NodeId{0};
}

std::optional<Value> CsvAdapter::property(NodeId node, std::string_view name) const {
  const std::size_t column = column_position(name);
  if (column == kNoColumn || !has_row(node)) return std::nullopt;
  // The field is read in place; only the decimal comma rewrites it.
  if (!decimal_comma_) return Value::of_text(field_of_row(node, column));
  auto text = value_text_at(node, column);
  if (!text) return std::nullopt;
  return Value::of_text(*text);
}

std::vector<Property> CsvAdapter::properties(NodeId node) const {
  std::vector<Property> out;
  if (!has_row(node)) return out;
  out.reserve(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // Each column gives its own field, a repeated name and an empty field
    // too: `property` reads the first such column, but the row holds them all.
    out.push_back(Property{columns_[c], Value::of_text(*value_text_at(node, c))});
  }
  return out;
}

bool CsvAdapter::whole_properties(NodeId node, std::vector<Property>& out) const {
  if (!has_row(node)) return false;
  out.reserve(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    out.push_back(Property{columns_[c], Value::of_text(*value_text_at(node, c))});
  }
  return true;
}

std::optional<Value> CsvAdapter::metadata(NodeId node, std::string_view key) const {
  if (node == 0) {
    if (key == "n-rows") return Value::of_int(static_cast<std::int64_t>(row_count()));
    if (key == "columns") {
      std::vector<Value> names;
      names.reserve(columns_.size());
      for (const auto& c : columns_) names.push_back(Value::of_text(c));
      return value::share_list(std::move(names));
    }
    if (key == "delimiter") return Value::of_text(utf8::encode(static_cast<char32_t>(delimiter_)));
    if (key == "decimal") return Value::of_text(decimal_comma_ ? "comma" : "point");
    if (key == "table" && table_) return Value::of_text(*table_);
    return std::nullopt;
  }
  if (key == "n-fields") {
    if (!has_row(node)) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(field_count(node)));
  }
  // Every column holds text, as sqlite3 imports the file: SQL translated
  // over the rows converts by it.
  if (key == "affinity") {
    if (!has_row(node)) return std::nullopt;
    return Value::of_text("TEXT");
  }
  return property(node, key);
}

namespace {

// `::column OP number` as the engine's order decides it for a field: the
// field's text read as a number (a non-finite one is no number), compared by
// exact value (an integer against a real too), NaN unordered; a text that is
// no number is unordered against a number.
class NumberOrder {
 public:
  // Codes 2 "<", 3 "<=", 4 ">", 5 ">=".
  NumberOrder(std::uint8_t code, const Value& literal)
      : code_(code), literal_(value::as_number(literal).value_or(Value::of_float(std::nan("")))) {}

  bool operator()(std::string_view field) const {
    std::partial_ordering c = std::partial_ordering::unordered;
    if (std::optional<std::int64_t> a = plain_integer(field)) {
      // Most fields of a number column are plain integers: read here, with
      // no value made, and ordered as the number reader's Int would be.
      c = literal_.is_int() ? std::partial_ordering(*a <=> literal_.int_value())
                            : value::compare_int_float(*a, literal_.float_value());
    } else {
      const std::optional<Value> n = number::parse_number(field);
      if (!n || (n->is_float() && !std::isfinite(n->float_value()))) return false;
      c = value::compare_numbers(*n, literal_);
    }
    if (c == std::partial_ordering::unordered) return false;
    return holds(c < 0 ? -1 : (c > 0 ? 1 : 0));
  }

 private:
  // An optional sign and 1 to 18 digits, nothing else: the integer it reads
  // as (18 digits always fit 64 bits).
  static std::optional<std::int64_t> plain_integer(std::string_view t) {
    const std::size_t sign = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    const std::size_t digits = t.size() - sign;
    if (digits == 0 || digits > 18) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = sign; i < t.size(); ++i) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(t[i]) - '0');
      if (d > 9) return std::nullopt;
      v = v * 10 + d;
    }
    return t[0] == '-' ? -v : v;
  }

  bool holds(int order) const {
    switch (code_) {
      case 2: return order < 0;
      case 3: return order <= 0;
      case 4: return order > 0;
      default: return order >= 0;
    }
  }

  std::uint8_t code_;
  Value literal_;  // Int or Float
};

}  // namespace

std::optional<std::uint64_t> CsvAdapter::count_children(NodeId node, const StepRequest& request) const {
  if (request.filters.size() > 1) return std::nullopt;
  if (node != 0) return 0;
  if (request.name && *request.name != "row") return 0;
  if (request.filters.empty()) return row_count();
  // Every field is a text, an empty one the empty text.
  const StepFilter& filter = request.filters.front();
  if (filter.value == nullptr) return std::nullopt;
  const auto count_where = [&](std::size_t column, const auto& holds) -> std::uint64_t {
    std::uint64_t n = 0;
    const std::size_t rows = row_count();
    for (std::size_t k = 1; k <= rows; ++k) {
      if (!decimal_comma_) {
        n += holds(field(k, column));
      } else if (const auto text = value_text_at(k, column)) {
        n += holds(std::string_view(*text));
      }
    }
    return n;
  };
  // `::column = "text"`, compared as the engine's "=" compares two texts.
  if (filter.kind == 0 && filter.value->is_text()) {
    const auto column = column_index(filter.property);
    if (!column) return 0;
    const value::TextEquality equals(filter.value->text());
    return count_where(*column, equals);
  }
  // `::column OP number` with an order operator.
  if (filter.kind >= 2 && filter.kind <= 5 && (filter.value->is_int() || filter.value->is_float())) {
    const auto column = column_index(filter.property);
    if (!column) return 0;
    return count_where(*column, NumberOrder(filter.kind, *filter.value));
  }
  return std::nullopt;
}

Estimate CsvAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  return estimate_walk(path, request, Estimate::Latency::Memory);
}

Estimate CsvAdapter::estimate_walk(std::span<const std::string> path, const StepRequest& request,
                                   Estimate::Latency latency) const {
  // The one walk of the in-memory documents, over this document's children and names.
  return json::estimate_walk(*this, path, request, latency);
}

bool set_widest_scan(bool on) {
#if defined(__x86_64__) && defined(__SSE2__)
  return g_widest_scan.exchange(on && kHasAvx512);
#else
  (void)on;
  return false;
#endif
}

bool set_wide_scan(bool on) {
#if defined(__x86_64__) && defined(__SSE2__)
  return g_wide_scan.exchange(on && kHasAvx2);
#else
  (void)on;
  return false;
#endif
}

}  // namespace vesko::csv
