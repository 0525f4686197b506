#include "vesko-json/src/json_lines_pieces.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/memory.hpp"
#include "platform/system_memory.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-json/src/json_reader.hpp"
#include "value/text_equality.hpp"

namespace vesko::json {

namespace {

constexpr std::uint64_t kLocalBits = 32;

NodeId node_of(std::uint64_t piece, std::uint32_t record) {
  return record == 0 ? NodeId{0} : NodeId{((piece + 1) << kLocalBits) | record};
}
std::uint64_t piece_number(NodeId node) { return (node >> kLocalBits) - 1; }
std::uint32_t record_of(NodeId node) { return static_cast<std::uint32_t>(node); }

std::optional<std::uint64_t> position_of(std::string_view name) {
  std::uint64_t v = 0;
  if (name.empty() || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return v;
}

}  // namespace

struct JsonLinesPieces::Pieces {
  std::string_view text;
  std::shared_ptr<const void> owner;
  bool mapped = false;
  // Tells one document's pieces from another's in a thread's held pieces.
  std::uint64_t serial = 0;
  // Piece k is the text [at, next at) and its records are the whole's
  // from `first` on; a last entry marks the end.
  struct Start {
    std::size_t at = 0;
    std::uint64_t first = 0;
  };
  std::vector<Start> starts;
  // The nodes each record's document holds, as the open's quick check
  // counted them (0 where it did not, or past 254): a query's cut of a
  // piece then finds its records' nodes without counting them again.
  std::vector<std::uint8_t> record_nodes;
  std::shared_ptr<const Warnings> warnings;
  // Rows read in an order of their own (after a sort, say) go back and forth
  // over the pieces, and parsing a piece for each row would take a piece's
  // time a row. So once a read goes back past the piece before the furthest
  // one read since the last walk from the first record, the pieces read are
  // kept, up to the memory the system then has room for: a query that holds
  // every record runs only where what every piece takes fits there.
  std::mutex kept_mutex;
  std::vector<std::shared_ptr<const Piece>> kept;
  std::uint64_t kept_bytes = 0;
  std::uint64_t keep_up_to = 0;
  std::uint64_t furthest = 0;
  // What every piece parsed at once takes, scaled from the first (0 until asked).
  std::uint64_t every_piece_bytes = 0;
  std::uint64_t count() const { return starts.size() - 1; }
  std::uint64_t records() const { return starts.back().first; }
};

struct JsonLinesPieces::Piece {
  std::string_view text;
  std::uint64_t number = 0;
  std::uint64_t first = 0;
  // The records that are lines, in order (the root's children), and where
  // each line lies in the text.
  std::vector<std::uint32_t> lines;
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  std::vector<Span> spans;
  // The nodes of the piece's document, its root included.
  std::uint32_t nodes = 0;
  // Where a record stands among the lines, if it is one. A walk reads the
  // records in order: the one after the last found is tried first.
  std::optional<std::size_t> line_index(std::uint32_t record) const {
    thread_local const Piece* last_piece = nullptr;
    thread_local std::size_t last = 0;
    if (last_piece == this) {
      for (std::size_t k = last; k < last + 2 && k < lines.size(); ++k) {
        if (lines[k] == record) {
          last = k;
          return k;
        }
      }
    }
    const auto it = std::lower_bound(lines.begin(), lines.end(), record);
    if (it == lines.end() || *it != record) return std::nullopt;
    last_piece = this;
    last = static_cast<std::size_t>(it - lines.begin());
    return last;
  }
  std::optional<std::uint64_t> line_position(std::uint32_t record) const {
    const auto k = line_index(record);
    if (!k) return std::nullopt;
    return first + *k;
  }
  std::string_view line(std::size_t k) const { return text.substr(spans[k].at, spans[k].size); }
  // The piece's document, built when first asked (a read of a record's
  // plain member needs none); none where the build was stopped.
  const JsonAdapter* doc() const;

 private:
  mutable std::mutex building_;
  mutable std::atomic<const JsonAdapter*> built_{nullptr};
  mutable std::optional<JsonAdapter> doc_;
};

namespace {

// The pieces a thread reads from: the one a walk is on and the one before
// it, so that going back over a piece's edge reads nothing again.
struct HeldPiece {
  std::uint64_t serial = 0;
  std::uint64_t number = 0;
  std::uint64_t used = 0;
  std::shared_ptr<const JsonLinesPieces::Piece> piece;
};
thread_local std::array<HeldPiece, 2> t_pieces;
thread_local std::uint64_t t_uses = 0;

// A piece's text parsed as the whole reading parses a JSON Lines text. Its
// strings are read in place from the text, which the document's owner keeps
// (the piece does not, so that a thread's held piece never keeps a document's
// file after the document goes).
ReadResult<JsonAdapter> parse_piece(std::string_view text) {
  const std::shared_ptr<const void> unowned(std::shared_ptr<const void>(), text.data());
  return JsonAdapter::parse_lines_with(text, false, unowned);
}

}  // namespace

const JsonAdapter* JsonLinesPieces::Piece::doc() const {
  if (const JsonAdapter* d = built_.load(std::memory_order_acquire)) return d;
  std::lock_guard lock(building_);
  if (const JsonAdapter* d = built_.load(std::memory_order_relaxed)) return d;
  // The piece read as it was at the open: only a stop fails it.
  auto parsed = parse_piece(text);
  if (!parsed) return nullptr;
  doc_.emplace(std::move(*parsed));
  built_.store(&*doc_, std::memory_order_release);
  return &*doc_;
}

namespace {

// The scanning helpers are inlined into every loop: they run once a member.
[[gnu::always_inline]] inline bool space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

[[gnu::always_inline]] inline const char* skip_space(const char* p, const char* end) {
  while (p < end && space(*p)) ++p;
  return p;
}

// From `p` to the first quote, backslash or control byte of a string's body
// (or the end), sixteen bytes a step.
[[gnu::always_inline]] inline const char* plain_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                                   _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    if (const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(m))) return p + __builtin_ctz(bits);
    p += 16;
  }
#endif
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return p;
}


// Each record line of a text, its final CR dropped, as the reader cuts them.
template <class F>
bool each_line(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* line_end = nl ? static_cast<const char*>(nl) : end;
    const char* stop = line_end > p && line_end[-1] == '\r' ? line_end - 1 : line_end;
    const std::string_view line(p, static_cast<std::size_t>(stop - p));
    // A record's line mostly starts with its value.
    const bool record = !line.empty() && (line[0] == '{' || !blank_record_line(line));
    if (record && !f(line)) return false;
    p = nl ? line_end + 1 : end;
  }
  return true;
}

// Whether a record's text is surely one the reader reads, and holds no
// integer past 64 bits, decided quickly; false where it may not be, and
// the reader's own check then says. So it passes only the common forms:
// numbers of up to 18 integer digits and no exponent, strings without a
// \u escape, nesting well within the reader's bound.
class QuickCheck {
 public:
  // `values` is set to the values the record holds.
  static bool record(std::string_view line, std::uint32_t& values) {
    values = 0;
    const char* p = line.data();
    const char* const end = p + line.size();
    std::array<char, 64> closes;
    std::size_t depth = 0;
    p = skip_space(p, end);
    for (;;) {
      // A value at p.
      ++values;
      if (p == end) return false;
      const char c = *p;
      if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        p = skip_space(p + 1, end);
        if (p != end && *p == close) {
          ++p;
        } else {
          if (depth == closes.size()) return false;
          closes[depth++] = close;
          if (close == '}' && !key(p, end)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string(p, end)) return false;
      } else if (c == 't') {
        if (!word(p, end, "true", 4)) return false;
      } else if (c == 'f') {
        if (!word(p, end, "false", 5)) return false;
      } else if (c == 'n') {
        if (!word(p, end, "null", 4)) return false;
      } else if (!number(p, end)) {
        return false;
      }
      // After a value: the containers it closes, then a comma before the next.
      p = skip_space(p, end);
      for (;;) {
        if (depth == 0) return p == end;
        if (p == end) return false;
        if (*p == closes[depth - 1]) {
          --depth;
          p = skip_space(p + 1, end);
          continue;
        }
        if (*p != ',') return false;
        p = skip_space(p + 1, end);
        if (closes[depth - 1] == '}' && !key(p, end)) return false;
        break;
      }
    }
  }

 private:
  static bool string(const char*& p, const char* end) {
    ++p;
    for (;;) {
      p = plain_run(p, end);
      if (p == end) return false;
      if (*p == '"') {
        ++p;
        return true;
      }
      if (*p != '\\' || end - p < 2) return false;
      switch (p[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p += 2; break;
        default: return false;
      }
    }
  }
  // A member's key and its colon, then white space.
  static bool key(const char*& p, const char* end) {
    if (p == end || *p != '"' || !string(p, end)) return false;
    p = skip_space(p, end);
    if (p == end || *p != ':') return false;
    p = skip_space(p + 1, end);
    return true;
  }
  static bool word(const char*& p, const char* end, const char* w, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool number(const char*& p, const char* end) {
    if (*p == '-') ++p;
    if (p == end) return false;
    if (*p == '0') {
      ++p;
    } else if (digit(*p)) {
      const char* first = p;
      while (p < end && digit(*p)) ++p;
      if (p - first > 18) return false;
    } else {
      return false;
    }
    if (p < end && *p == '.') {
      const char* first = ++p;
      while (p < end && digit(*p)) ++p;
      if (p == first) return false;
    }
    return p == end || (*p != 'e' && *p != 'E');
  }
};

// The nodes a record's document holds, one a value: one more than its
// commas and its containers that hold anything, those inside strings not
// counted. Thirty-two bytes a step by masks, as container_end steps.
std::uint32_t record_values(std::string_view line) {
  const char* p = line.data();
  const char* const end = p + line.size();
  std::uint32_t count = 1;
  bool text = false;
  bool escape = false;
  // An opening bracket: a container, counted unless it closes at once.
  const auto opening = [&](const char* at) {
    const char* next = skip_space(at + 1, end);
    if (next == end || (*next != ']' && *next != '}')) ++count;
  };
  const auto byte = [&](const char* at) {
    const char c = *at;
    if (text) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') text = false;
    } else if (c == '"') {
      text = true;
    } else if (c == ',') {
      ++count;
    } else if (c == '{' || c == '[') {
      opening(at);
    }
  };
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i bit = _mm_set1_epi8(0x20);
  const __m128i opens = _mm_set1_epi8(0x7B);
  const auto masks = [&](const char* at, std::uint32_t& q, std::uint32_t& o, std::uint32_t& c, std::uint32_t& b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    q = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    o = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, bit), opens)));
    c = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    b = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bslash)));
  };
  while (end - p >= 32) {
    std::uint32_t q0, o0, c0, b0, q1, o1, c1, b1;
    masks(p, q0, o0, c0, b0);
    masks(p + 16, q1, o1, c1, b1);
    if ((b0 | b1) != 0 || escape) {
      for (int i = 0; i < 32; ++i) byte(p + i);
      p += 32;
      continue;
    }
    const std::uint32_t quotes = q0 | q1 << 16;
    const std::uint32_t openings = o0 | o1 << 16;
    for (std::uint32_t bits = quotes | openings | c0 | c1 << 16; bits != 0; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      const std::uint32_t one = std::uint32_t{1} << i;
      if (quotes & one) {
        text = !text;
      } else if (!text) {
        if (openings & one) opening(p + i);
        else ++count;
      }
    }
    p += 32;
  }
#endif
  for (; p < end; ++p) byte(p);
  return count;
}

// The records of a piece checked as check_json_lines checks them: quickly
// where every record passes the quick check, else by the reader.
// `nodes` gets each record's count of values, as record_nodes keeps them.
ReadResult<std::uint64_t> check_piece(std::string_view text, std::string* wide, std::vector<std::uint8_t>& nodes) {
  const std::size_t before = nodes.size();
  std::uint64_t records = 0;
  const bool quick = each_line(text, [&](std::string_view line) {
    ++records;
    std::uint32_t values = 0;
    const bool sure = QuickCheck::record(line, values);
    nodes.push_back(values < 255 ? static_cast<std::uint8_t>(values) : 0);
    return sure;
  });
  if (quick) return records;
  auto checked = check_json_lines(text, wide);
  nodes.resize(before);
  if (checked) nodes.resize(before + *checked, 0);
  return checked;
}

}  // namespace

std::optional<ReadResult<JsonLinesPieces>> JsonLinesPieces::read(std::string_view text,
                                                                 std::shared_ptr<const void> owner, bool mapped) {
  if (!owner || text.size() < platform::pieces_from()) return std::nullopt;
  static std::atomic<std::uint64_t> serials{0};
  auto pieces = std::make_shared<Pieces>();
  pieces->text = text;
  pieces->owner = std::move(owner);
  pieces->mapped = mapped;
  pieces->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t size = std::max<std::size_t>(platform::piece_bytes(), 1);
  std::size_t at = 0;
  std::uint64_t records = 0;
  std::string wide;
  while (at < text.size()) {
    // A piece ends with the line that passes its size.
    std::size_t end = text.size();
    if (text.size() - at > size) {
      const void* nl = std::memchr(text.data() + at + size - 1, '\n', text.size() - (at + size - 1));
      if (nl) end = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    }
    // Every line is checked now, so that a bad one fails the open; the
    // piece is built when a query reads it.
    std::string piece_wide;
    auto checked = check_piece(text.substr(at, end - at), wide.empty() ? &piece_wide : nullptr, pieces->record_nodes);
    if (!checked) {
      ReadError error = std::move(checked.error());
      // Where the record stands in the whole text.
      error.record += records;
      error.text_line += static_cast<std::uint64_t>(std::count(text.data(), text.data() + at, '\n'));
      return std::unexpected(std::move(error));
    }
    if (wide.empty() && !piece_wide.empty()) wide = std::move(piece_wide);
    pieces->starts.push_back({at, records});
    records += *checked;
    if (mapped) platform::release_mapped_pages(text.data(), at, end);
    at = end;
  }
  pieces->starts.push_back({text.size(), records});
  if (!wide.empty()) {
    auto w = std::make_shared<Warnings>();
    w->push(JsonAdapter::wide_integer_warning(wide));
    pieces->warnings = std::move(w);
  }
  JsonLinesPieces out;
  out.pieces_ = std::move(pieces);
  return ReadResult<JsonLinesPieces>(std::move(out));
}

JsonLinesPieces::JsonLinesPieces(JsonLinesPieces&&) noexcept = default;
JsonLinesPieces& JsonLinesPieces::operator=(JsonLinesPieces&&) noexcept = default;
JsonLinesPieces::~JsonLinesPieces() = default;

std::uint64_t JsonLinesPieces::record_count() const { return pieces_->records(); }

namespace {
// What a parsed piece takes: a record's arrays and its share of the pool,
// about 24 bytes, and the text it reads in place.
std::uint64_t piece_bytes_of(const JsonAdapter& doc, std::size_t text_bytes) {
  return std::uint64_t{24} * doc.document().size() + text_bytes;
}
}  // namespace

std::uint64_t JsonLinesPieces::every_piece_bytes() const {
  Pieces& pieces = *pieces_;
  {
    std::lock_guard lock(pieces.kept_mutex);
    if (pieces.every_piece_bytes != 0 || pieces.count() == 0) return pieces.every_piece_bytes;
  }
  const std::size_t first = pieces.starts[1].at;
  auto doc = parse_piece(pieces.text.substr(0, first));
  const double per_byte = doc && first != 0 ? static_cast<double>(piece_bytes_of(*doc, first)) / first : 3.0;
  const auto bytes = static_cast<std::uint64_t>(per_byte * static_cast<double>(pieces.text.size())) + 1;
  std::lock_guard lock(pieces.kept_mutex);
  pieces.every_piece_bytes = bytes;
  return bytes;
}
std::shared_ptr<const Warnings> JsonLinesPieces::warnings() const { return pieces_->warnings; }

namespace {
std::atomic<std::uint64_t> g_pieces_parsed{0};
}  // namespace

std::uint64_t JsonLinesPieces::pieces_parsed() { return g_pieces_parsed.load(std::memory_order_relaxed); }

std::shared_ptr<const JsonLinesPieces::Piece> JsonLinesPieces::load(std::uint64_t number) const {
  Pieces& pieces = *pieces_;
  if (number >= pieces.count()) return nullptr;
  for (HeldPiece& held : t_pieces) {
    if (held.serial == pieces.serial && held.number == number) [[likely]] {
      held.used = ++t_uses;
      return held.piece;
    }
  }
  HeldPiece& held = t_pieces[0].used <= t_pieces[1].used ? t_pieces[0] : t_pieces[1];
  if (held.serial == pieces.serial && pieces.mapped) {
    platform::release_mapped_pages(pieces.text.data(), pieces.starts[held.number].at, pieces.starts[held.number + 1].at);
  }
  held = HeldPiece{};
  std::shared_ptr<const Piece> kept;
  bool keep = false;
  {
    std::lock_guard lock(pieces.kept_mutex);
    if (number < pieces.kept.size()) kept = pieces.kept[number];
    if (!kept && pieces.keep_up_to == 0 && number + 1 < pieces.furthest) {
      pieces.keep_up_to = std::max<std::uint64_t>(platform::memory_available(), 1);
      pieces.kept.resize(pieces.count());
    }
    pieces.furthest = std::max(pieces.furthest, number + 1);
    keep = !kept && pieces.keep_up_to != 0 && pieces.kept_bytes < pieces.keep_up_to;
  }
  if (kept) {
    held.serial = pieces.serial;
    held.number = number;
    held.used = ++t_uses;
    held.piece = std::move(kept);
    return held.piece;
  }
  const std::size_t from = pieces.starts[number].at;
  const std::size_t to = pieces.starts[number + 1].at;
  // Only where each record lies and which nodes it holds: the document is
  // built if a read needs more than a record's plain member.
  auto piece = std::make_shared<Piece>();
  piece->text = pieces.text.substr(from, to - from);
  piece->number = number;
  piece->first = pieces.starts[number].first;
  const std::size_t records = pieces.starts[number + 1].first - pieces.starts[number].first;
  piece->lines.reserve(records);
  piece->spans.reserve(records);
  std::uint32_t next = 1;
  const std::uint8_t* counted = pieces.record_nodes.data() + pieces.starts[number].first;
  each_line(piece->text, [&](std::string_view line) {
    piece->lines.push_back(next);
    piece->spans.push_back({static_cast<std::uint32_t>(line.data() - piece->text.data()),
                            static_cast<std::uint32_t>(line.size())});
    const std::uint8_t known = *counted++;
    next += known != 0 ? known : record_values(line);
    return true;
  });
  piece->nodes = next;
  g_pieces_parsed.fetch_add(1, std::memory_order_relaxed);
  if (keep) {
    // As if its document were built.
    const std::uint64_t bytes = std::uint64_t{24} * piece->nodes + (to - from);
    std::lock_guard lock(pieces.kept_mutex);
    if (!pieces.kept[number]) {
      pieces.kept[number] = piece;
      pieces.kept_bytes += bytes;
    }
  }
  held.serial = pieces.serial;
  held.number = number;
  held.used = ++t_uses;
  held.piece = std::move(piece);
  return held.piece;
}

// A read of one node loads no other piece while it runs, so the piece the
// thread holds serves it without a count of its owners taken and given back.
const JsonLinesPieces::Piece* JsonLinesPieces::peek(NodeId node) const {
  if (node == 0) return nullptr;
  const std::uint64_t number = piece_number(node);
  for (HeldPiece& held : t_pieces) {
    if (held.serial == pieces_->serial && held.number == number) [[likely]] {
      held.used = ++t_uses;
      return held.piece.get();
    }
  }
  return load(number).get();
}

std::shared_ptr<const JsonLinesPieces::Piece> JsonLinesPieces::piece_of(NodeId node) const {
  if (node == 0) return nullptr;
  return load(piece_number(node));
}

std::optional<NodeId> JsonLinesPieces::record_at(std::uint64_t position) const {
  const Pieces& pieces = *pieces_;
  if (position >= pieces.records()) return std::nullopt;
  const auto next = std::upper_bound(pieces.starts.begin(), pieces.starts.end(), position,
                                     [](std::uint64_t p, const Pieces::Start& s) { return p < s.first; });
  const std::uint64_t number = static_cast<std::uint64_t>(next - pieces.starts.begin()) - 1;
  const auto piece = load(number);
  if (!piece) return std::nullopt;
  const std::uint64_t local = position - piece->first;
  if (local >= piece->lines.size()) return std::nullopt;
  return node_of(number, piece->lines[local]);
}

bool JsonLinesPieces::child_runs(NodeId node, const ChildRuns& visit) const {
  std::array<NodeId, 256> run;
  if (node != 0) {
    const auto piece = piece_of(node);
    const JsonAdapter* doc = piece ? piece->doc() : nullptr;
    if (!doc) return true;
    const std::uint64_t number = piece->number;
    return adapter::child_runs_of<256>([&](const auto& f) { doc->document().for_each_child(record_of(node), f); },
                                       [&](std::uint32_t c) { return node_of(number, c); }, visit);
  }
  {
    // A walk from the first record goes forward: going back is counted from here.
    std::lock_guard lock(pieces_->kept_mutex);
    pieces_->furthest = 0;
  }
  for (std::uint64_t number = 0; number < pieces_->count(); ++number) {
    // Held for the piece's runs, whatever the visitor reads meanwhile.
    const auto piece = load(number);
    if (!piece) return true;
    for (std::size_t k = 0; k < piece->lines.size();) {
      const std::size_t len = std::min(run.size(), piece->lines.size() - k);
      for (std::size_t j = 0; j < len; ++j) run[j] = node_of(number, piece->lines[k + j]);
      if (!visit(std::span<NodeId>(run.data(), len))) return true;
      k += len;
    }
  }
  return true;
}

std::vector<NodeId> JsonLinesPieces::children(NodeId node) const {
  std::vector<NodeId> out;
  child_runs(node, ChildRuns([&](std::span<NodeId> run) {
    out.insert(out.end(), run.begin(), run.end());
    return true;
  }));
  return out;
}

AdapterText JsonLinesPieces::name(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return {};
  if (const auto position = piece->line_position(record_of(node))) return AdapterText(std::to_string(*position));
  const JsonAdapter* doc = piece->doc();
  if (!doc) return {};
  // Owned: the piece's names go with it.
  AdapterText name = doc->name(record_of(node));
  if (!name.has_value()) return {};
  return AdapterText(std::string(name.view()));
}

std::optional<NodeId> JsonLinesPieces::parent(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  const auto up = doc->parent(record_of(node));
  if (!up) return std::nullopt;
  return node_of(piece->number, static_cast<std::uint32_t>(*up));
}

std::vector<AdapterText> JsonLinesPieces::traits(NodeId node) const {
  if (node == 0) return {AdapterText::lend(kind_word(JsonKind::Array))};
  const Piece* piece = peek(node);
  if (!piece) return {};
  const JsonAdapter* doc = piece->doc();
  if (!doc) return {};
  // The kind words it lends are the reader's own, not the piece's.
  return doc->traits(record_of(node));
}

bool JsonLinesPieces::has_trait(NodeId node, std::string_view trait) const {
  if (node == 0) return trait == kind_word(JsonKind::Array);
  const Piece* piece = peek(node);
  const JsonAdapter* doc = piece ? piece->doc() : nullptr;
  return doc && doc->has_trait(record_of(node), trait);
}

std::vector<Property> JsonLinesPieces::properties(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return {};
  const JsonAdapter* doc = piece->doc();
  if (!doc) return {};
  return doc->properties(record_of(node));
}

bool JsonLinesPieces::member_places(NodeId node, std::vector<std::uint32_t>& places) const {
  const Piece* piece = peek(node);
  if (!piece) return false;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return false;
  return doc->member_places(record_of(node), places);
}

std::vector<NodeId> JsonLinesPieces::children_named(NodeId node, std::string_view name) const {
  if (node == 0) {
    const auto position = position_of(name);
    if (!position) return {};
    const auto record = record_at(*position);
    if (!record) return {};
    return {*record};
  }
  const Piece* piece = peek(node);
  if (!piece) return {};
  const JsonAdapter* doc = piece->doc();
  if (!doc) return {};
  std::vector<NodeId> out;
  for (NodeId c : doc->children_named(record_of(node), name)) {
    out.push_back(node_of(piece->number, static_cast<std::uint32_t>(c)));
  }
  return out;
}

bool JsonLinesPieces::has_name(NodeId node, std::string_view name) const {
  const Piece* piece = peek(node);
  if (!piece) return false;
  if (const auto position = piece->line_position(record_of(node))) return std::to_string(*position) == name;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return false;
  return doc->has_name(record_of(node), name);
}

std::optional<Value> JsonLinesPieces::default_value(NodeId node) const {
  if (node == 0) return std::nullopt;
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  return doc->default_value(record_of(node));
}

std::optional<Value> JsonLinesPieces::metadata(NodeId node, std::string_view key) const {
  if (node == 0) {
    if (key == "type") return Value::of_text("array");
    if (key == "length") return Value::of_int(static_cast<std::int64_t>(record_count()));
    return std::nullopt;
  }
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  return doc->metadata(record_of(node), key);
}

// A pointer from the root: its first step is a record's position in the
// whole, the rest is read inside that record.
std::optional<NodeId> JsonLinesPieces::resolve_pointer(std::string_view pointer) const {
  if (pointer.empty()) return NodeId{0};
  if (pointer[0] != '/') return std::nullopt;
  const std::size_t slash = pointer.find('/', 1);
  const std::string_view first = pointer.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const auto position = position_of(first);
  if (!position) return std::nullopt;
  const auto record = record_at(*position);
  if (!record) return std::nullopt;
  const auto piece = piece_of(*record);
  if (!piece) return std::nullopt;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  // The same pointer inside the piece, led by the record's place there.
  std::string local = "/" + std::to_string(*position - piece->first);
  if (slash != std::string_view::npos) local.append(pointer.substr(slash));
  const auto found = doc->resolve_pointer(local);
  if (!found) return std::nullopt;
  return node_of(piece->number, static_cast<std::uint32_t>(*found));
}

std::optional<NodeId> JsonLinesPieces::resolve(NodeId node, std::string_view property,
                                               std::optional<std::string_view>) const {
  const auto piece = piece_of(node);
  if (!piece) return std::nullopt;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  const auto text = doc->member_text(record_of(node), property);
  if (!text) return std::nullopt;
  // Pointers are read from the root of the whole, as the whole reading reads them.
  const std::string_view s = *text;
  if (property == "$ref") {
    if (s.empty()) return NodeId{0};
    if (s[0] == '#') return resolve_pointer(percent_decode(s.substr(1)));
    return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  if (s[0] == '/') return resolve_pointer(s);
  if (s[0] == '#') return resolve_pointer(percent_decode(s.substr(1)));
  return std::nullopt;
}

std::optional<ExternalTarget> JsonLinesPieces::external_target(NodeId node, std::string_view property,
                                                               std::optional<std::string_view> hint) const {
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  return doc->external_target(record_of(node), property, hint);
}

std::optional<NodeId> JsonLinesPieces::resolve_fragment(NodeId, std::string_view fragment) const {
  return resolve_pointer(percent_decode(fragment));
}

AdapterText JsonLinesPieces::reference_property(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return {};
  const JsonAdapter* doc = piece->doc();
  if (!doc) return {};
  AdapterText text = doc->reference_property(record_of(node));
  if (!text.has_value()) return {};
  return AdapterText(std::string(text.view()));
}

namespace {

// The records of a piece read from their text, with no tree built: the open
// read every line, so the text is known to be JSON Lines and a scan of its
// structure finds a member without checking it again.

// Just past the string whose opening quote is at `p`; `escaped` set where
// it holds an escape.
[[gnu::always_inline]] inline const char* string_end(const char* p, const char* end, bool& escaped) {
  ++p;
  for (;;) {
    p = plain_run(p, end);
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    if (*p == '\\') {
      escaped = true;
      ++p;
    }
    ++p;
  }
}

// Just past the container that opens at `p`: its brackets counted, those
// inside strings passed over. Thirty-two bytes a step, by masks of their
// quotes and brackets; a step that holds a backslash goes byte by byte.
const char* container_end(const char* p, const char* end) {
  std::size_t depth = 0;
  bool text = false;    // inside a string
  bool escape = false;  // the byte after a backslash inside a string
  const auto byte = [&](char c) {
    if (text) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') text = false;
      return false;
    }
    if (c == '"') text = true;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && --depth == 0) return true;
    return false;
  };
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  // '[' and '{' are 0x7B with the 0x20 bit set, ']' and '}' 0x7D; no other byte is.
  const __m128i bit = _mm_set1_epi8(0x20);
  const __m128i opens = _mm_set1_epi8(0x7B);
  const __m128i closes = _mm_set1_epi8(0x7D);
  const auto masks = [&](const char* at, std::uint32_t& q, std::uint32_t& o, std::uint32_t& c, std::uint32_t& b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i folded = _mm_or_si128(v, bit);
    q = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    o = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, opens)));
    c = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, closes)));
    b = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bslash)));
  };
  while (end - p >= 32) {
    std::uint32_t q0, o0, c0, b0, q1, o1, c1, b1;
    masks(p, q0, o0, c0, b0);
    masks(p + 16, q1, o1, c1, b1);
    const std::uint32_t quotes = q0 | q1 << 16;
    const std::uint32_t openings = o0 | o1 << 16;
    const std::uint32_t closings = c0 | c1 << 16;
    if ((b0 | b1) != 0 || escape) {
      for (int i = 0; i < 32; ++i) {
        if (byte(p[i])) return p + i + 1;
      }
      p += 32;
      continue;
    }
    for (std::uint32_t bits = quotes | openings | closings; bits != 0; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      const std::uint32_t one = std::uint32_t{1} << i;
      if (quotes & one) {
        text = !text;
      } else if (!text) {
        if (openings & one) ++depth;
        else if (--depth == 0) return p + i + 1;
      }
    }
    p += 32;
  }
#endif
  for (; p < end; ++p) {
    if (byte(*p)) return p + 1;
  }
  return end;
}

// Just past the value that starts at `p`.
const char* value_end(const char* p, const char* end) {
  bool escaped = false;
  if (*p == '"') return string_end(p, end, escaped);
  if (*p == '{' || *p == '[') return container_end(p, end);
  while (p < end && *p != ',' && *p != '}' && *p != ']' && !space(*p)) ++p;
  return p;
}

// A string's text as the reader reads it: escapes decoded.
std::optional<std::string> decoded(std::string_view quoted) {
  auto doc = read_json(quoted, false);
  if (!doc || doc->size() == 0) return std::nullopt;
  const Value v = doc->slot_value(doc->value(0));
  if (!v.is_text()) return std::nullopt;
  return std::string(v.text());
}

// The text of the value of a record's first member named `key`, as the
// document's property reads the first; none where the record is no object
// or has no such member. `unsure` is set where a key before it is escaped:
// such keys are left to the document.
std::optional<std::string_view> member_text(std::string_view line, std::string_view key, bool& unsure) {
  const char* p = line.data();
  const char* const end = p + line.size();
  p = skip_space(p, end);
  if (p == end || *p != '{') return std::nullopt;
  p = skip_space(p + 1, end);
  while (p < end && *p == '"') {
    bool escaped = false;
    const char* name = p + 1;
    p = string_end(p, end, escaped);
    if (escaped) {
      unsure = true;
      return std::nullopt;
    }
    const bool named = std::string_view(name, static_cast<std::size_t>(p - 1 - name)) == key;
    p = skip_space(p, end);
    p = skip_space(p + 1, end);  // past the colon
    const char* value = p;
    p = value_end(p, end);
    if (named) return std::string_view(value, static_cast<std::size_t>(p - value));
    p = skip_space(p, end);
    if (p == end || *p != ',') break;
    p = skip_space(p + 1, end);
  }
  return std::nullopt;
}

// A number's text as the document reads it: an Int where it fits, else the
// nearest real.
std::optional<Value> number_value(std::string_view t) {
  const std::size_t sign = t[0] == '-' ? 1 : 0;
  const std::size_t digits = t.size() - sign;
  if (digits >= 1 && digits <= 18) {
    std::int64_t v = 0;
    std::size_t i = sign;
    for (; i < t.size(); ++i) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(t[i]) - '0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == t.size()) return Value::of_int(sign ? -v : v);
  }
  auto doc = read_json(t, false);
  if (!doc || doc->size() == 0) return std::nullopt;
  return doc->slot_value(doc->value(0));
}

bool number_start(char c) { return c == '-' || (c >= '0' && c <= '9'); }

bool holds_order(std::uint8_t kind, std::partial_ordering c) {
  if (c == std::partial_ordering::unordered) return false;
  switch (kind) {
    case 0: return c == 0;
    case 2: return c < 0;
    case 3: return c <= 0;
    case 4: return c > 0;
    default: return c >= 0;
  }
}

// One offered filter over a record's text: whether it holds, or none where
// the member is of a kind it leaves to the engine.
class RecordFilter {
 public:
  // None for a filter of a kind not read here.
  static std::optional<RecordFilter> of(const StepFilter& f) {
    if (f.value == nullptr || f.name_test != nullptr || f.property.empty()) return std::nullopt;
    const bool number = f.value->is_int() || f.value->is_float();
    if (f.kind == 0 && (number || f.value->is_text())) return RecordFilter(f);
    if (f.kind >= 2 && f.kind <= 5 && number) return RecordFilter(f);
    return std::nullopt;
  }

  std::optional<bool> operator()(std::string_view line) const {
    bool unsure = false;
    const auto text = member_text(line, filter_.property, unsure);
    if (unsure) return std::nullopt;
    if (!text) return false;
    const std::string_view t = *text;
    if (number_start(t[0]) && !texts_) {
      const auto v = number_value(t);
      if (!v) return std::nullopt;
      return holds_order(filter_.kind, value::compare_numbers(*v, *filter_.value));
    }
    if (t[0] == '"' && texts_) {
      bool escaped = false;
      string_end(t.data(), t.data() + t.size(), escaped);
      if (!escaped) return (*texts_)(t.substr(1, t.size() - 2));
      const auto s = decoded(t);
      if (!s) return std::nullopt;
      return (*texts_)(*s);
    }
    return std::nullopt;
  }

 private:
  explicit RecordFilter(const StepFilter& f) : filter_(f) {
    if (f.value->is_text()) texts_.emplace(f.value->text());
  }
  StepFilter filter_;
  std::optional<value::TextEquality> texts_;
};

}  // namespace

std::optional<std::uint64_t> JsonLinesPieces::count_where(std::span<const StepFilter> offered) const {
  std::vector<RecordFilter> filters;
  for (const StepFilter& f : offered) {
    auto filter = RecordFilter::of(f);
    if (!filter) return std::nullopt;
    filters.push_back(std::move(*filter));
  }
  const Pieces& pieces = *pieces_;
  std::uint64_t n = 0;
  for (std::uint64_t k = 0; k < pieces.count(); ++k) {
    const std::size_t from = pieces.starts[k].at;
    const std::size_t to = pieces.starts[k + 1].at;
    bool decided = true;
    each_line(pieces.text.substr(from, to - from), [&](std::string_view line) {
      for (const RecordFilter& f : filters) {
        const std::optional<bool> holds = f(line);
        if (!holds) return decided = false;
        if (!*holds) return true;
      }
      ++n;
      return true;
    });
    if (pieces.mapped) platform::release_mapped_pages(pieces.text.data(), from, to);
    // A stop asked is heard again on the general road.
    if (!decided || interrupt::poll(to - from)) return std::nullopt;
  }
  return n;
}

std::optional<Selection> JsonLinesPieces::first_of_order(const StepOrder& order) const {
  if (order.name_test != nullptr || order.property.empty() || order.limit == 0 || order.limit > (1u << 16)) {
    return std::nullopt;
  }
  struct Kept {
    Value key;
    std::uint64_t position = 0;
    std::uint64_t piece = 0;
    std::uint32_t local = 0;
  };
  // As the engine orders numbers: by value, then by listing order or its reverse.
  const auto before = [&](const Kept& a, const Kept& b) {
    const std::partial_ordering c = value::compare_numbers(a.key, b.key);
    if (c != 0) return order.descending ? c > 0 : c < 0;
    return order.ties_descending ? a.position > b.position : a.position < b.position;
  };
  // The last of the kept ones first.
  std::vector<Kept> kept;
  const Pieces& pieces = *pieces_;
  for (std::uint64_t k = 0; k < pieces.count(); ++k) {
    const std::size_t from = pieces.starts[k].at;
    const std::size_t to = pieces.starts[k + 1].at;
    std::uint32_t local = 0;
    bool decided = true;
    each_line(pieces.text.substr(from, to - from), [&](std::string_view line) {
      bool unsure = false;
      const auto text = member_text(line, order.property, unsure);
      // Where a record lacks the member, or it is no number, the engine orders.
      if (!text || !number_start((*text)[0])) return decided = false;
      auto key = number_value(*text);
      if (!key) return decided = false;
      Kept one{std::move(*key), pieces.starts[k].first + local, k, local};
      ++local;
      if (kept.size() < order.limit) {
        kept.push_back(std::move(one));
        std::push_heap(kept.begin(), kept.end(), before);
      } else if (before(one, kept.front())) {
        std::pop_heap(kept.begin(), kept.end(), before);
        kept.back() = std::move(one);
        std::push_heap(kept.begin(), kept.end(), before);
      }
      return true;
    });
    if (pieces.mapped) platform::release_mapped_pages(pieces.text.data(), from, to);
    if (!decided || interrupt::poll(to - from)) return std::nullopt;
  }
  // The records kept, in listing order, named as the pieces name them.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.position < b.position; });
  Selection out;
  out.nodes.reserve(kept.size());
  for (const Kept& one : kept) {
    const auto piece = load(one.piece);
    if (!piece || one.local >= piece->lines.size()) return std::nullopt;
    out.nodes.push_back({node_of(one.piece, piece->lines[one.local]), 1});
  }
  return out;
}

std::optional<std::uint64_t> JsonLinesPieces::count_children(NodeId node, const StepRequest& request) const {
  if (node != 0 || request.descendants || request.name || request.name_test || !request.conditions.empty()) {
    return std::nullopt;
  }
  if (!request.filters.empty()) return count_where(request.filters);
  return record_count();
}

std::optional<Selection> JsonLinesPieces::select_children(NodeId node, const StepRequest& request) const {
  if (node != 0 || request.order == nullptr || request.descendants || request.name || request.name_test ||
      !request.filters.empty() || !request.conditions.empty()) {
    return adapter::select_children_default(*this, node, request);
  }
  return first_of_order(*request.order);
}

bool JsonLinesPieces::contains_node(NodeId node) const {
  if (node == 0) return true;
  const std::uint64_t number = piece_number(node);
  if (number >= pieces_->count()) return false;
  const auto piece = load(number);
  return piece && record_of(node) < piece->nodes;
}

std::string JsonLinesPieces::node_path(NodeId node) const {
  const Piece* piece = peek(node);
  if (!piece) return "/";
  const JsonAdapter* doc = piece->doc();
  if (!doc) return "/";
  std::string path = doc->node_path(record_of(node));
  // The first step is the record's place in the piece: its place in the whole.
  const std::size_t slash = path.find('/', 1);
  const std::string_view first = std::string_view(path).substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const auto local = position_of(first);
  if (!local) return path;
  std::string out = "/" + std::to_string(piece->first + *local);
  if (slash != std::string::npos) out.append(path, slash);
  return out;
}

namespace {

// A record's member read from its text as the document reads it, where it
// is a number, a text without escapes, a boolean or null; none for any other.
std::optional<Value> plain_member(std::string_view t) {
  switch (t[0]) {
    case '"': {
      bool escaped = false;
      string_end(t.data(), t.data() + t.size(), escaped);
      if (escaped) return std::nullopt;
      return Value::of_text(t.substr(1, t.size() - 2));
    }
    case 't': return Value::of_bool(true);
    case 'f': return Value::of_bool(false);
    case 'n': return Value::null();
    default: return number_start(t[0]) ? number_value(t) : std::nullopt;
  }
}

}  // namespace

std::optional<Value> JsonLinesPieces::property(NodeId node, std::string_view name) const {
  const Piece* piece = peek(node);
  if (!piece) return std::nullopt;
  // A record's member read where it lies, with no document built.
  if (const auto k = piece->line_index(record_of(node))) {
    bool unsure = false;
    const auto text = member_text(piece->line(*k), name, unsure);
    if (!unsure) {
      if (!text) return std::nullopt;
      // An object member reads as nothing.
      if ((*text)[0] == '{') return std::nullopt;
      if (auto v = plain_member(*text)) return v;
    }
  }
  const JsonAdapter* doc = piece->doc();
  if (!doc) return std::nullopt;
  return doc->property(record_of(node), name);
}

}  // namespace vesko::json
