#include "vesko-json/src/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/memory.hpp"
#include "vesko-json/src/full_records.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The value readers' flattening, for speed. Not under the sanitizers, where
// the flattened readers took ten minutes to compile: unflattened, the same
// code is checked all the same.
#if defined(__SANITIZE_ADDRESS__)
#define VESKO_JSON_READER_FLATTEN
#else
#define VESKO_JSON_READER_FLATTEN [[gnu::flatten]]
#endif

namespace vesko::json {

bool blank_record_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      if (!(c == ' ' || (c >= 0x09 && c <= 0x0D))) return false;
      ++i;
      continue;
    }
    const char32_t u = utf8::next(line, i);
    const bool ws = u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 ||
                    u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
    if (!ws) return false;
  }
  return true;
}

std::string ReadError::to_string() const {
  if (line == 0) return message;
  std::string out;
  if (record != 0) out = "record " + std::to_string(record) + ", line " + std::to_string(text_line) + ": ";
  return out + message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

enum class Code : std::uint8_t {
  EofValue,
  EofList,
  EofObject,
  EofString,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidCodePoint,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  ControlCharacter,
  InvalidNumber,
  NumberOutOfRange,
  KeyMustBeString,
  TrailingComma,
  TrailingCharacters,
  RecursionLimit,
  Interrupted,
};

const char* message_of(Code c) {
  switch (c) {
    case Code::EofValue: return "EOF while parsing a value";
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidCodePoint: return "invalid unicode code point";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::RecursionLimit: return "recursion limit exceeded";
    case Code::Interrupted: return interrupt::kInterruptedMessage;
  }
  return "";
}

// JSON white space only: space, tab, line feed, carriage return.
constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads up to eight leading digits of p[0..8) at once into `value` and gives
// how many there were: a number's digits are read a word at a time, not a
// byte and a branch at a time.
[[gnu::always_inline]] inline unsigned leading_digits(const char* p, std::uint64_t& value) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
  // Each byte less '0' (as a xor, so no byte borrows from the next); a digit
  // leaves 0 to 9, whose high nibble stays clear with 6 added too. A carry
  // can only come out of a byte that is no digit, into bytes after it.
  const std::uint64_t d = word ^ 0x3030303030303030ull;
  const std::uint64_t other = (d | (d + 0x0606060606060606ull)) & 0xF0F0F0F0F0F0F0F0ull;
  const unsigned n = other == 0 ? 8u : static_cast<unsigned>(std::countr_zero(other)) / 8;
  if (n == 0) return 0;
  // The digits moved to the word's end, zeros before them, then combined
  // in pairs, fours and eights.
  std::uint64_t v = d << (8 * (8 - n));
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  value = static_cast<std::uint32_t>(v);
  return n;
}

// Whether the n bytes at a and at b are the same: a key's length is mostly
// under seventeen, compared as two words that may overlap, with no call.
[[gnu::always_inline]] inline bool same_key_bytes(const char* a, const char* b, std::size_t n) {
  const auto word8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const auto word4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return ((word8(a) ^ word8(b)) | (word8(a + n - 8) ^ word8(b + n - 8))) == 0;
  }
  if (n >= 4) return ((word4(a) ^ word4(b)) | (word4(a + n - 4) ^ word4(b + n - 4))) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr std::uint64_t kDigitScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint32_t kPlaceholder = 0xFFFFFFFEu;  // parent of an element of a deferred array
constexpr int kNesting = 128;

std::uint8_t meta_of(JsonKind k, NameTag t, SlotTag s) { return record_meta(k, t, s); }

std::uint64_t pack(std::uint64_t lo, std::uint64_t hi) { return lo | (hi << 32); }

}  // namespace

// Builds documents: reads JSON text record by record, or walks a value tree.
class JsonBuilder {
 public:
  JsonBuilder(JsonDocument& doc, std::string_view text, bool adopted)
      : d_(doc), text_(text), src_(adopted ? text.data() : nullptr) {}

  // ---- whole inputs -------------------------------------------------------

  bool read_document() {
    reserve_for(text_.size());
    set_range(text_.data(), text_.data() + text_.size());
    if (d_.compact_tables_) {
      Outcome o;
      if (!compact_value(kNoNode, NameTag::Unnamed, 0, false, o)) return false;
    } else {
      if (!full_value(kNoNode, NameTag::Unnamed, 0)) return false;
    }
    return finish_line();
  }

  // Each record of a JSON Lines text (a line not blank) set as the range to
  // read and handed to `read` with its number from 0; a failing record
  // names where it stands in the whole text too. The count of records, or
  // none where one failed.
  template <class Read>
  std::optional<std::uint64_t> each_record(Read&& read) {
    std::uint64_t n = 0;
    std::uint64_t line = 0;
    const char* p = text_.data();
    const char* const end = p + text_.size();
    while (p < end) {
      ++line;
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      const char* line_end = nl ? static_cast<const char*>(nl) : end;
      const char* next = nl ? line_end + 1 : end;
      const char* stop = line_end;
      if (stop > p && stop[-1] == '\r') --stop;
      if (!blank(std::string_view(p, static_cast<std::size_t>(stop - p)))) {
        set_range(p, stop);
        if (!read(n) || !finish_line()) {
          err_.record = n + 1;
          err_.text_line = line;
          return std::nullopt;
        }
        ++n;
      }
      p = next;
    }
    return n;
  }

  bool read_lines() {
    reserve_for(text_.size());
    const std::uint32_t root = add(kNoNode, JsonKind::Array, NameTag::Unnamed, 0, SlotTag::Null, 0);
    const std::size_t kid_base = kid_stack_.size(), ent_base = ent_stack_.size();
    const std::optional<std::uint64_t> records = each_record([&](std::uint64_t i) {
      const auto n = static_cast<std::uint32_t>(i);
      if (!d_.compact_tables_) return full_value(root, NameTag::Index, n);
      Outcome o;
      if (!compact_value(root, NameTag::Index, n, false, o)) return false;
      if (o.record) kid_stack_.push_back(o.rec);
      else ent_stack_.push_back({n, o.slot});
      return true;
    });
    if (!records) return false;
    if (d_.compact_tables_) {
      close_compact(root, kid_base, ent_base);
    } else {
      d_.payload_[root] = pack(static_cast<std::uint32_t>(d_.meta_.size()), static_cast<std::uint32_t>(*records));
    }
    return true;
  }

  // As read_lines, keeping nothing: every line is checked as it would be
  // read, failing where and as read_lines fails, and the records counted.
  bool check_lines(std::uint64_t& records) {
    struct Unheard final : NameVisitor {
      Heed enter(std::string_view) override { return Heed::Skip; }
      Heed enter(std::uint32_t) override { return Heed::Skip; }
      void value(std::optional<Value>) override {}
      void leave() override {}
    } unheard;
    const std::optional<std::uint64_t> n =
        each_record([&](std::uint64_t) { return names_value(unheard, NameVisitor::Heed::Skip); });
    if (!n) return false;
    records = *n;
    return true;
  }

  ReadError take_error() { return std::move(err_); }

  static JsonDocument make(bool compact) {
    JsonDocument doc;
    if (compact) doc.compact_tables_ = std::make_unique<JsonDocument::CompactTables>();
    return doc;
  }
  // The arenas were reserved for the most records the text could hold. A
  // small document gives back what it did not use: the allocator serves it
  // from the heap, where room reserved is room held, and a graft of many
  // small files keeps every one. A large one keeps its reservation, whose
  // untouched pages cost nothing and whose copy would double the peak; so
  // does one past a few pages that is more than half full, whose copy
  // would hold it twice for less than it gives back.
  static void fit(JsonDocument& doc) {
    constexpr std::size_t kSmall = std::size_t{1} << 20;
    constexpr std::size_t kFewPages = std::size_t{1} << 16;
    const auto trim = [](auto& v) {
      const std::size_t bytes = v.capacity() * sizeof(*v.data());
      if (v.capacity() > v.size() && bytes <= kSmall && (bytes <= kFewPages || v.capacity() > 2 * v.size())) {
        v.shrink_to_fit();
      }
    };
    trim(doc.meta_);
    trim(doc.name_);
    trim(doc.payload_);
    if (JsonDocument::CompactTables* c = doc.compact_tables_.get()) {
      trim(c->parent);
      trim(c->kids);
      trim(c->extra);
      trim(c->child_ids);
      trim(c->entries);
      trim(c->lists);
    }
    trim(doc.pool_);
  }
  static void adopt(JsonDocument& doc, std::string&& text) { doc.source_ = std::move(text); }
  static FullRecords reuse_records(JsonDocument& doc) {
    FullRecords r;
    r.meta = std::move(doc.meta_);
    r.name = std::move(doc.name_);
    r.payload = std::move(doc.payload_);
    r.pool = std::move(doc.pool_);
    r.names = std::move(doc.names_);
    r.meta.clear();
    r.name.clear();
    r.payload.clear();
    r.pool.clear();
    return r;
  }
  static JsonDocument adopt_records(FullRecords&& r) {
    JsonDocument doc = make(false);
    doc.meta_ = std::move(r.meta);
    doc.name_ = std::move(r.name);
    doc.payload_ = std::move(r.payload);
    doc.pool_ = std::move(r.pool);
    doc.names_ = std::move(r.names);
    if (r.lender) lend(doc, r.lent, std::move(r.lender));
    if (!r.wide_integer.empty()) doc.note_wide_integer(r.wide_integer);
    return doc;
  }

  // ---- forests -----------------------------------------------------------------

  static JsonDocument make_forest(std::size_t records, std::size_t bytes) {
    JsonDocument doc = make(false);
    doc.meta_.reserve(records);
    doc.name_.reserve(records);
    doc.payload_.reserve(records);
    doc.pool_.reserve(bytes);
    // Names repeat from one small document to the next: a quarter will do.
    doc.names_.reserve(bytes / 4);
    return doc;
  }

  // Whether a text of that many bytes fits in the room the forest has left:
  // its records, its decoded strings and its new names are each at most
  // what the text could hold, so nothing reserved ever moves.
  static bool room_for(const JsonDocument& doc, std::size_t bytes) {
    const std::size_t records = (bytes + 1) / 2 + 2;
    const auto left = [](const auto& v) { return v.capacity() - v.size(); };
    return left(doc.meta_) >= records && left(doc.name_) >= records && left(doc.payload_) >= records &&
           left(doc.pool_) >= bytes && doc.names_.spare() >= bytes;
  }

  // One more root after the records there, read as read_document reads a
  // text; false (the error kept, the records and strings read so far taken
  // back) when it does not read.
  bool read_root() {
    const std::size_t records = d_.meta_.size(), pooled = d_.pool_.size();
    set_range(text_.data(), text_.data() + text_.size());
    if (full_value(kNoNode, NameTag::Unnamed, 0) && finish_line()) {
      d_.rare().roots.push_back(static_cast<std::uint32_t>(records));
      return true;
    }
    d_.meta_.resize(records);
    d_.name_.resize(records);
    d_.payload_.resize(records);
    d_.pool_.resize(pooled);
    return false;
  }
  static void lend(JsonDocument& doc, std::string_view text, std::shared_ptr<const void>&& owner) {
    doc.lent_ = text;
    doc.lender_ = std::move(owner);
  }

  // ---- values one at a time (JsonEventBuilder) --------------------------------

  // Values read from events come slower than the pages fill: small pages,
  // and no huge page of which a small document would touch a corner.
  void reserve(std::size_t bytes) { reserve_for(bytes, false); }

  std::uint32_t add_scalar(TreeValue& t, std::uint32_t parent, NameTag tag, std::uint32_t name) {
    const Slot s = tree_scalar(t);
    return add(parent, tree_kind(t), tag, name, s.tag, s.bits);
  }
  // A string: its bytes in the lent text (`offset`, `size`), else copied.
  std::uint32_t add_text(std::string_view text, std::uint32_t parent, NameTag tag, std::uint32_t name) {
    const std::size_t off = d_.pool_.size();
    d_.pool_.append(text);
    return add(parent, JsonKind::String, tag, name, SlotTag::PoolText, pack(off, text.size()));
  }
  std::uint32_t add_source_text(std::size_t offset, std::size_t size, std::uint32_t parent, NameTag tag,
                                std::uint32_t name) {
    return add(parent, JsonKind::String, tag, name, SlotTag::SourceText, pack(offset, size));
  }
  void adopt_pool(std::string&& pool) { d_.pool_ = std::move(pool); }
  std::uint32_t add_pool_text(std::size_t offset, std::size_t size, std::uint32_t parent, NameTag tag,
                              std::uint32_t name) {
    return add(parent, JsonKind::String, tag, name, SlotTag::PoolText, pack(offset, size));
  }
  std::uint32_t add_container(bool array, std::uint32_t parent, NameTag tag, std::uint32_t name) {
    return add(parent, array ? JsonKind::Array : JsonKind::Object, tag, name, SlotTag::Null, 0);
  }
  void close_container(std::uint32_t id, std::uint32_t count) {
    d_.payload_[id] = pack(static_cast<std::uint32_t>(d_.meta_.size()), count);
  }
  Symbol intern(std::string_view key) { return d_.names_.intern(key); }
  NameTable& names() { return d_.names_; }
  std::uint32_t records() const { return static_cast<std::uint32_t>(d_.meta_.size()); }
  std::uint32_t subtree_end(std::uint32_t rec) const {
    return is_scalar(d_.kind(rec)) ? rec + 1 : static_cast<std::uint32_t>(d_.payload_[rec]);
  }
  // Appends the records [rec, end of rec) again: the copy's top takes the new
  // parent and name, the records below keep theirs, moved by the offset.
  std::uint32_t copy_subtree(std::uint32_t rec, std::uint32_t parent, NameTag tag, std::uint32_t name) {
    const std::uint32_t end = subtree_end(rec);
    const std::uint32_t top = records();
    const std::uint32_t shift = top - rec;
    for (std::uint32_t i = rec; i < end; ++i) {
      const std::uint8_t meta = d_.meta_[i];
      const JsonKind k = d_.kind(i);
      std::uint64_t payload = d_.payload_[i];
      if (!is_scalar(k)) payload = pack(static_cast<std::uint32_t>(payload) + shift, payload >> 32);
      if (i == rec) {
        const auto slot = static_cast<SlotTag>((meta >> 5) & 7u);
        add(parent, k, tag, name, slot, payload);
      } else {
        const std::uint32_t n = d_.name_[i];
        d_.meta_.push_back(meta);
        d_.name_.push_back(n);
        d_.payload_.push_back(payload);
      }
    }
    return top;
  }

  JsonKind kind_of(std::uint32_t rec) const { return d_.kind(rec); }
  std::vector<std::uint32_t> children_of(std::uint32_t rec) const {
    std::vector<std::uint32_t> out;
    if (is_scalar(d_.kind(rec))) return out;
    for (std::uint32_t c = rec + 1, end = subtree_end(rec); c < end; c = subtree_end(c)) out.push_back(c);
    return out;
  }
  std::size_t depth_below(std::uint32_t rec) const {
    std::vector<std::uint32_t> open;  // the ends of the containers around
    std::size_t most = 0;
    for (std::uint32_t r = rec, end = subtree_end(rec); r < end; ++r) {
      while (!open.empty() && open.back() <= r) open.pop_back();
      most = std::max(most, open.size());
      if (!is_scalar(d_.kind(r))) open.push_back(subtree_end(r));
    }
    return most == 0 ? 0 : most - 1;
  }
  // See JsonEventBuilder::merge; the merged members' count.
  std::uint32_t merge(std::uint32_t value, const std::function<bool(Symbol)>& written,
                      std::vector<JsonEventBuilder::Moved>& moved) {
    const std::uint32_t total = records();
    const std::uint32_t after = subtree_end(value);
    // The runs kept, found before any record moves: they lie in document
    // order, so each moves left over records already read.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keep;
    std::unordered_set<Symbol> taken;
    const auto from = [&](std::uint32_t source) {
      for (const std::uint32_t c : children_of(source)) {
        const Symbol key = d_.name_[c];
        if (written(key) || !taken.insert(key).second) continue;
        keep.emplace_back(c, subtree_end(c));
      }
    };
    if (d_.kind(value) == JsonKind::Object) {
      from(value);
    } else {
      for (const std::uint32_t element : children_of(value)) from(element);
    }
    const auto merged = static_cast<std::uint32_t>(keep.size());
    if (after < total) keep.emplace_back(after, total);
    std::uint32_t w = value;
    for (const auto& [begin, end] : keep) {
      const std::uint32_t shift = w - begin;  // modulo 2^32: runs only move left
      for (std::uint32_t i = begin; i < end; ++i, ++w) {
        std::uint64_t payload = d_.payload_[i];
        if (!is_scalar(d_.kind(i))) payload = pack(static_cast<std::uint32_t>(payload) + shift, payload >> 32);
        d_.meta_[w] = d_.meta_[i];
        d_.name_[w] = d_.name_[i];
        d_.payload_[w] = payload;
      }
      moved.push_back({begin, w - (end - begin), end - begin});
    }
    d_.meta_.resize(w);
    d_.name_.resize(w);
    d_.payload_.resize(w);
    return merged;
  }

  // ---- value trees ---------------------------------------------------------

  void build_tree(TreeValue& t) {
    if (d_.compact_tables_) {
      tree_compact(t, kNoNode, NameTag::Unnamed, 0, true);
    } else {
      tree_full(t, kNoNode, NameTag::Unnamed, 0);
    }
  }

 private:
  struct Outcome {
    bool record = false;
    std::uint32_t rec = 0;
    Slot slot;
  };

  // ---- records -------------------------------------------------------------

  void reserve_for(std::size_t bytes, bool huge_pages = true) {
    // A value takes at least two bytes of text with its separator, so this
    // bounds the records and the arrays never grow by copying; capacity that
    // is never written costs no memory. Where the system refuses that much
    // address space, a smaller start still works, growing as needed.
    const std::size_t bound = (bytes + 1) / 2 + 2;
    for (std::size_t nodes : {bound, bound / 8 + 2, std::size_t{0}}) {
      try {
        d_.meta_.reserve(nodes);
        d_.name_.reserve(nodes);
        d_.payload_.reserve(nodes);
        if (d_.compact_tables_) {
          JsonDocument::CompactTables& c = *d_.compact_tables_;
          c.parent.reserve(nodes);
          c.kids.reserve(nodes);
          c.extra.reserve(nodes);
          c.child_ids.reserve(nodes);
          c.entries.reserve(nodes);
        }
        if (!src_) d_.pool_.reserve(nodes == bound ? bytes : 0);
        // The records are written front to back once: huge pages take a
        // fault each where small ones would take five hundred. Each list's
        // first huge page's worth stays in small pages: a list that ends
        // within it (any of them on a text of a few megabytes) would hold a
        // whole huge page for what it wrote.
        if (!huge_pages) return;
        const auto past_first = [](void* data, std::size_t size) {
          if (size > platform::kHugePage) {
            platform::advise_huge_pages(static_cast<char*>(data) + platform::kHugePage, size - platform::kHugePage);
          }
        };
        past_first(d_.meta_.data(), d_.meta_.capacity());
        past_first(d_.name_.data(), d_.name_.capacity() * sizeof(std::uint32_t));
        past_first(d_.payload_.data(), d_.payload_.capacity() * sizeof(std::uint64_t));
        if (!src_) past_first(d_.pool_.data(), d_.pool_.capacity());
        return;
      } catch (const std::bad_alloc&) {
        continue;
      }
    }
  }

  std::uint32_t add(std::uint32_t parent, JsonKind k, NameTag t, std::uint32_t name, SlotTag s,
                    std::uint64_t payload) {
    const auto id = static_cast<std::uint32_t>(d_.meta_.size());
    d_.meta_.push_back(meta_of(k, t, s));
    d_.name_.push_back(name);
    d_.payload_.push_back(payload);
    // The full layout's parents follow from its pre-order (derive_parents).
    if (d_.compact_tables_) {
      JsonDocument::CompactTables& c = *d_.compact_tables_;
      c.parent.push_back(parent);
      c.kids.push_back(0);
      c.extra.push_back(0);
    }
    return id;
  }

  // Moves the children and entries gathered since the bases into the record.
  void close_compact(std::uint32_t rec, std::size_t kid_base, std::size_t ent_base) {
    const std::size_t nk = kid_stack_.size() - kid_base, ne = ent_stack_.size() - ent_base;
    JsonDocument::CompactTables& c = *d_.compact_tables_;
    c.kids[rec] = pack(c.child_ids.size(), nk);
    c.child_ids.insert(c.child_ids.end(), kid_stack_.begin() + static_cast<std::ptrdiff_t>(kid_base), kid_stack_.end());
    c.extra[rec] = pack(c.entries.size(), ne);
    c.entries.insert(c.entries.end(), ent_stack_.begin() + static_cast<std::ptrdiff_t>(ent_base), ent_stack_.end());
    kid_stack_.resize(kid_base);
    ent_stack_.resize(ent_base);
  }

  Slot list_of_entries(std::size_t ent_base) {
    const std::size_t off = d_.compact_tables_->lists.size(), cnt = ent_stack_.size() - ent_base;
    for (std::size_t i = ent_base; i < ent_stack_.size(); ++i) d_.compact_tables_->lists.push_back(ent_stack_[i].value);
    ent_stack_.resize(ent_base);
    return {SlotTag::List, pack(off, cnt)};
  }

  // ---- errors ----------------------------------------------------------------

  void set_range(const char* b, const char* e) {
    base_ = b;
    p_ = b;
    end_ = e;
    depth_ = kNesting;
  }

  bool fail_at(Code c, std::size_t index) {
    std::uint64_t line = 1, column = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (base_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    err_ = ReadError{message_of(c), line, column};
    return false;
  }
  // At the current position (the offending byte was consumed).
  bool fail(Code c) { return fail_at(c, static_cast<std::size_t>(p_ - base_)); }
  // At the byte looked at but not consumed.
  bool fail_peek(Code c) {
    const auto len = static_cast<std::size_t>(end_ - base_);
    const auto i = static_cast<std::size_t>(p_ - base_) + 1;
    return fail_at(c, i < len ? i : len);
  }

  // ---- scanning ----------------------------------------------------------------

  void skip_ws() {
    while (p_ < end_ && is_ws(static_cast<unsigned char>(*p_))) ++p_;
  }

  bool finish_line() {
    skip_ws();
    if (p_ != end_) return fail_peek(Code::TrailingCharacters);
    return true;
  }

  static bool blank(std::string_view line) { return blank_record_line(line); }

  // Advances p_ to the first '"', '\\' or control byte (or the end).
  void scan_plain() {
    const char* p = p_;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i bslash = _mm_set1_epi8('\\');
    const __m128i ctl = _mm_set1_epi8(0x1F);
    const auto stops = [&](const char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
    };
    // Thirty-two bytes a step: most texts end within the first, so that the
    // step's one branch goes the same way whatever their lengths.
    while (end_ - p >= 32) {
      const std::uint32_t bits = stops(p) | stops(p + 16) << 16;
      if (bits != 0) {
        p_ = p + __builtin_ctz(bits);
        return;
      }
      p += 32;
    }
    if (end_ - p >= 16) {
      if (const std::uint32_t bits = stops(p)) {
        p_ = p + __builtin_ctz(bits);
        return;
      }
      p += 16;
    }
#endif
    while (p < end_) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++p;
    }
    p_ = p;
  }

  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail(Code::EofString);
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(static_cast<unsigned char>(*p_));
      ++p_;
      if (h < 0) return fail(Code::InvalidEscape);
      n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    out = n;
    return true;
  }

  bool escape(std::string& out) {
    // p_ is just past the backslash.
    if (p_ == end_) return fail(Code::EofString);
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail(Code::InvalidEscape);
    }
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(Code::LoneLeadingSurrogate);
    if (n >= 0xD800 && n <= 0xDBFF) {
      if (p_ == end_) return fail(Code::EofString);
      if (*p_ != '\\') return fail(Code::UnexpectedEndOfHexEscape);
      ++p_;
      if (p_ == end_) return fail(Code::EofString);
      if (*p_ != 'u') return fail(Code::UnexpectedEndOfHexEscape);
      ++p_;
      std::uint32_t n2 = 0;
      if (!hex4(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Code::LoneLeadingSurrogate);
      n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
      if (n > 0x10FFFF) return fail(Code::InvalidCodePoint);
    }
    utf8::append(out, static_cast<char32_t>(n));
    return true;
  }

  // Reads a string body (p_ just past the opening quote). Without escapes the
  // answer views the text; otherwise it is decoded into scratch_.
  bool string_body(std::string_view& out, bool& escaped) {
    const char* start = p_;
    scan_plain();
    if (p_ == end_) return fail(Code::EofString);
    if (*p_ == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      escaped = false;
      return true;
    }
    scratch_.assign(start, p_);
    for (;;) {
      if (p_ == end_) return fail(Code::EofString);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        break;
      }
      if (c == '\\') {
        ++p_;
        if (!escape(scratch_)) return false;
        continue;
      }
      if (c < 0x20) {
        ++p_;
        return fail(Code::ControlCharacter);
      }
      const char* s = p_;
      scan_plain();
      scratch_.append(s, p_);
    }
    out = scratch_;
    escaped = true;
    return true;
  }

  bool string_slot(Slot& slot) {
    std::string_view s;
    bool escaped;
    if (!string_body(s, escaped)) return false;
    if (!escaped && src_) {
      slot = {SlotTag::SourceText, pack(static_cast<std::uint64_t>(s.data() - src_), s.size())};
    } else {
      const std::size_t off = d_.pool_.size();
      d_.pool_.append(s);
      slot = {SlotTag::PoolText, pack(off, s.size())};
    }
    return true;
  }

  bool number(Slot& slot) {
    const char* start = p_;
    bool neg = false;
    if (*p_ == '-') {
      neg = true;
      ++p_;
      if (p_ == end_) return fail(Code::EofValue);
    }
    std::uint64_t mant = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) return fail_peek(Code::InvalidNumber);
    } else if (is_digit(static_cast<unsigned char>(*p_))) {
      // Eight digits cannot overflow; any after them go one at a time.
      if (end_ - p_ >= 8) {
        std::uint64_t v = 0;
        const unsigned n = leading_digits(p_, v);
        mant = v;
        p_ += n;
      }
      while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (mant > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else mant = mant * 10 + d;
        ++p_;
      }
    } else {
      ++p_;
      return fail(Code::InvalidNumber);
    }
    bool is_float = false;
    // The fraction's digits continue the significand while it fits, for the
    // exact reading below.
    int fraction_digits = 0;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return fail_peek(Code::EofValue);
      if (!is_digit(static_cast<unsigned char>(*p_))) return fail_peek(Code::InvalidNumber);
      // Eight more digits fit while the significand is under 10^11.
      if (!overflow && mant < 100000000000ull && end_ - p_ >= 8) {
        std::uint64_t v = 0;
        const unsigned n = leading_digits(p_, v);
        mant = mant * kDigitScale[n] + v;
        fraction_digits += static_cast<int>(n);
        p_ += n;
      }
      while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (overflow || mant > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
        } else {
          mant = mant * 10 + d;
          ++fraction_digits;
        }
        ++p_;
      }
      is_float = true;
    }
    int exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool exponent_negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exponent_negative = *p_++ == '-';
      if (p_ == end_) return fail(Code::EofValue);
      if (!is_digit(static_cast<unsigned char>(*p_))) {
        ++p_;
        return fail(Code::InvalidNumber);
      }
      while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
        if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (exponent_negative) exponent = -exponent;
      is_float = true;
    }
    if (is_float && !overflow && mant <= (std::uint64_t{1} << 53)) {
      // A significand a double holds exactly, scaled by a power of ten a
      // double holds exactly: one multiplication or division, rounded once,
      // is the correctly rounded reading the full conversion would give.
      static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      const int scale = exponent - fraction_digits;
      if (scale >= -22 && scale <= 22) {
        double v = static_cast<double>(mant);
        v = scale < 0 ? v / kTens[-scale] : v * kTens[scale];
        slot = float_slot(neg ? -v : v);
        return true;
      }
    }
    if (!is_float && !overflow) {
      if (neg) {
        if (mant <= (std::uint64_t{1} << 63)) {
          slot = {SlotTag::Int, static_cast<std::uint64_t>(0) - mant};
          return true;
        }
      } else if (mant <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        slot = {SlotTag::Int, mant};
        return true;
      }
    }
    // An integer past 64 bits is read as the nearest real, and said.
    if (!is_float) d_.note_wide_integer(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    if (!is_float && !overflow) {
      slot = float_slot(neg ? -static_cast<double>(mant) : static_cast<double>(mant));
      return true;
    }
    double v = 0;
    const auto r = std::from_chars(start, p_, v);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude_positive(start, p_)) return fail(Code::NumberOutOfRange);
      v = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return fail(Code::InvalidNumber);
    }
    slot = float_slot(v);
    return true;
  }

  static Slot float_slot(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return {SlotTag::Float, bits};
  }

  // Whether a number the float reader found out of range is too large (and
  // not too small): its decimal magnitude is above zero.
  static bool magnitude_positive(const char* s, const char* e) {
    if (*s == '-') ++s;
    std::int64_t mag = 0;
    bool seen = false;
    while (s < e && is_digit(static_cast<unsigned char>(*s))) {
      if (*s != '0' || seen) {
        seen = true;
        ++mag;
      }
      ++s;
    }
    if (s < e && *s == '.') {
      ++s;
      while (s < e && is_digit(static_cast<unsigned char>(*s))) {
        if (!seen) {
          if (*s != '0') seen = true;
          else --mag;
        }
        ++s;
      }
    }
    if (!seen) return false;
    std::int64_t exp = 0;
    bool eneg = false;
    if (s < e && (*s == 'e' || *s == 'E')) {
      ++s;
      if (*s == '+' || *s == '-') eneg = *s++ == '-';
      while (s < e) {
        if (exp < 1'000'000'000) exp = exp * 10 + (*s - '0');
        ++s;
      }
    }
    return mag + (eneg ? -exp : exp) > 0;
  }

  bool ident(const char* rest, Slot& slot, SlotTag tag, std::uint64_t bits) {
    ++p_;
    for (; *rest; ++rest) {
      if (p_ == end_) return fail(Code::EofValue);
      if (*p_++ != *rest) return fail(Code::ExpectedIdent);
    }
    slot = {tag, bits};
    return true;
  }

  // Reads a scalar starting at p_ (not a bracket); kind tells which record kind.
  bool scalar(Slot& slot, JsonKind& kind) {
    switch (*p_) {
      case '"':
        ++p_;
        kind = JsonKind::String;
        return string_slot(slot);
      case 't': kind = JsonKind::Boolean; return ident("rue", slot, SlotTag::Bool, 1);
      case 'f': kind = JsonKind::Boolean; return ident("alse", slot, SlotTag::Bool, 0);
      case 'n': kind = JsonKind::Null; return ident("ull", slot, SlotTag::Null, 0);
      default:
        if (*p_ == '-' || is_digit(static_cast<unsigned char>(*p_))) {
          kind = JsonKind::Number;
          return number(slot);
        }
        return fail_peek(Code::ExpectedValue);
    }
  }

  // ---- member names ------------------------------------------------------------

  // Records mostly repeat their keys in one order, so each key is guessed
  // from the one before it (the first from the key the object sits under)
  // and checked against the text in place: a right guess costs one compare
  // and no hash. Only keys read without escapes become guesses, so a guess
  // holds no quote, backslash or control byte, and a match followed by a
  // quote is the whole key.
  static constexpr std::uint32_t kGuessed = 1u << 16;  // symbols that keep a guess
  static constexpr Symbol kNoKey = 0xFFFFFFFFu;

  Symbol* guess_slot(std::vector<Symbol>& table, Symbol context) {
    const std::uint32_t i = context + 1;  // kNoKey wraps to 0
    if (i >= kGuessed) return nullptr;
    if (i >= table.size()) table.resize(std::min<std::size_t>(kGuessed, std::max<std::size_t>(64, 2 * (i + 1))), kNoKey);
    return &table[i];
  }

  // Reads a member's key (p_ at its opening quote), `prev` the key before it
  // in the same object or kNoKey for the first.
  bool key(Symbol prev, Symbol& sym) {
    ++p_;
    Symbol* slot = prev == kNoKey ? guess_slot(first_key_, scope_) : guess_slot(next_key_, prev);
    if (slot && *slot != kNoKey) {
      const std::string_view guess = d_.names_.text(*slot);
      const std::size_t n = guess.size();
      if (static_cast<std::size_t>(end_ - p_) > n && p_[n] == '"' && same_key_bytes(p_, guess.data(), n)) {
        p_ += n + 1;
        sym = *slot;
        return true;
      }
    }
    std::string_view s;
    bool escaped;
    if (!string_body(s, escaped)) return false;
    sym = d_.names_.intern(s);
    if (slot && !escaped) *slot = sym;
    return true;
  }

  // After a member key: white space, then the colon.
  bool colon() {
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofObject);
    if (*p_ != ':') return fail_peek(Code::ExpectedColon);
    ++p_;
    return true;
  }

  // Whether a stop was asked for, once every kPollElements elements.
  bool stop_asked() {
    until_poll_ = kPollElements;
    return interrupt::poll(kPollElements);
  }

  // After an array element: true with more = whether another element follows.
  bool array_next(bool& more) {
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofList);
    if (*p_ == ']') {
      ++p_;
      more = false;
      return true;
    }
    if (*p_ != ',') return fail_peek(Code::ExpectedListCommaOrEnd);
    if (--until_poll_ == 0 && stop_asked()) return fail(Code::Interrupted);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofValue);
    if (*p_ == ']') return fail_peek(Code::TrailingComma);
    more = true;
    return true;
  }

  // After an object member: true with more = whether another member follows
  // (p_ then at its key's quote).
  bool object_next(bool& more) {
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofObject);
    if (*p_ == '}') {
      ++p_;
      more = false;
      return true;
    }
    if (*p_ != ',') return fail_peek(Code::ExpectedObjectCommaOrEnd);
    if (--until_poll_ == 0 && stop_asked()) return fail(Code::Interrupted);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofValue);
    if (*p_ == '}') return fail_peek(Code::TrailingComma);
    if (*p_ != '"') return fail_peek(Code::KeyMustBeString);
    more = true;
    return true;
  }

  // After "[" or "{": white space, then whether the container is empty.
  bool open_body(char close, Code eof, bool& empty) {
    skip_ws();
    if (p_ == end_) return fail_peek(eof);
    if (*p_ == close) {
      ++p_;
      empty = true;
      return true;
    }
    if (close == '}' && *p_ != '"') return fail_peek(Code::KeyMustBeString);
    empty = false;
    return true;
  }

  // ---- full layout -----------------------------------------------------------

  // White space, then a value's first byte: an opening bracket is taken,
  // with the nesting counted, and `obj` says which.
  bool value_start(bool& container, bool& obj) {
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofValue);
    const char c = *p_;
    container = c == '{' || c == '[';
    if (!container) return true;
    if (--depth_ == 0) return fail_peek(Code::RecursionLimit);
    ++p_;
    obj = c == '{';
    return true;
  }

  // The value readers are flattened: the scanning helpers and the records'
  // appends are inlined into them whatever the batch this file compiles in
  // does to the inliner's choices (batched with its neighbours, it left the
  // appends and the white space skip as calls); see VESKO_JSON_READER_FLATTEN.
  VESKO_JSON_READER_FLATTEN bool full_value(std::uint32_t parent, NameTag tag, std::uint32_t name) {
    bool container = false, obj = false;
    if (!value_start(container, obj)) return false;
    if (container) {
      const std::uint32_t id =
          add(parent, obj ? JsonKind::Object : JsonKind::Array, tag, name, SlotTag::Null, 0);
      std::uint32_t count = 0;
      bool empty = false;
      if (!open_body(obj ? '}' : ']', obj ? Code::EofObject : Code::EofList, empty)) return false;
      const Symbol outer = scope_;
      if (tag == NameTag::Key) scope_ = name;
      Symbol prev = kNoKey;
      for (bool more = !empty; more; ++count) {
        if (obj) {
          Symbol s;
          if (!key(prev, s)) return false;
          prev = s;
          if (!colon() || !full_value(id, NameTag::Key, s) || !object_next(more)) return false;
        } else {
          // A number element is read here, as full_value would read it, with
          // no call of its own: long arrays are mostly of numbers.
          skip_ws();
          if (p_ != end_ && (*p_ == '-' || is_digit(static_cast<unsigned char>(*p_)))) {
            Slot slot;
            if (!number(slot)) return false;
            add(id, JsonKind::Number, NameTag::Index, count, slot.tag, slot.bits);
          } else if (!full_value(id, NameTag::Index, count)) {
            return false;
          }
          if (!array_next(more)) return false;
        }
      }
      scope_ = outer;
      d_.payload_[id] = pack(static_cast<std::uint32_t>(d_.meta_.size()), count);
      ++depth_;
      return true;
    }
    Slot slot;
    JsonKind kind = JsonKind::Null;
    if (!scalar(slot, kind)) return false;
    add(parent, kind, tag, name, slot.tag, slot.bits);
    return true;
  }

  // ---- names alone ------------------------------------------------------------

 public:
  bool walk_names(NameVisitor& v) {
    set_range(text_.data(), text_.data() + text_.size());
    if (!names_value(v, NameVisitor::Heed::Names)) return false;
    return finish_line();
  }

 private:
  // As full_value, keeping nothing: the visitor hears the names inside the
  // value or is handed the value, as `heed` says; a value it wants neither
  // way is only checked.
  VESKO_JSON_READER_FLATTEN bool names_value(NameVisitor& v, NameVisitor::Heed heed) {
    using Heed = NameVisitor::Heed;
    bool container = false, obj = false;
    if (!value_start(container, obj)) return false;
    if (container) {
      bool empty = false;
      if (!open_body(obj ? '}' : ']', obj ? Code::EofObject : Code::EofList, empty)) return false;
      // An array asked for is the list of its scalars while it holds no container.
      bool scalars = heed == Heed::Value && !obj;
      std::vector<Value> items;
      std::uint32_t count = 0;
      for (bool more = !empty; more; ++count) {
        if (obj) {
          ++p_;  // the key's quote
          std::string_view key;
          bool escaped;
          if (!string_body(key, escaped) || !colon()) return false;
          if (heed == Heed::Names) {
            if (!names_value(v, v.enter(key))) return false;
            v.leave();
          } else if (!names_value(v, Heed::Skip)) {
            return false;
          }
          if (!object_next(more)) return false;
          continue;
        }
        if (heed == Heed::Names) {
          if (!names_value(v, v.enter(count))) return false;
          v.leave();
        } else if (scalars) {
          skip_ws();
          if (p_ == end_) return fail_peek(Code::EofValue);
          if (*p_ == '{' || *p_ == '[') {
            scalars = false;
            if (!names_value(v, Heed::Skip)) return false;
          } else {
            Value item;
            if (!scalar_value(item)) return false;
            items.push_back(std::move(item));
          }
        } else if (!names_value(v, Heed::Skip)) {
          return false;
        }
        if (!array_next(more)) return false;
      }
      ++depth_;
      if (heed == Heed::Value) {
        v.value(scalars ? std::optional<Value>(value::share_list(std::move(items))) : std::nullopt);
      }
      return true;
    }
    if (heed == Heed::Value) {
      Value x;
      if (!scalar_value(x)) return false;
      v.value(std::move(x));
      return true;
    }
    if (*p_ == '"') {
      ++p_;
      std::string_view s;
      bool escaped;
      return string_body(s, escaped);
    }
    Slot slot;
    JsonKind kind = JsonKind::Null;
    return scalar(slot, kind);
  }

  // A scalar at p_ as the document's value of it.
  bool scalar_value(Value& out) {
    if (*p_ == '"') {
      ++p_;
      std::string_view s;
      bool escaped;
      if (!string_body(s, escaped)) return false;
      out = Value::of_text(s);
      return true;
    }
    Slot slot;
    JsonKind kind = JsonKind::Null;
    if (!scalar(slot, kind)) return false;
    switch (slot.tag) {
      case SlotTag::Bool: out = Value::of_bool(JsonDocument::as_bool(slot)); break;
      case SlotTag::Int: out = Value::of_int(JsonDocument::as_int(slot)); break;
      case SlotTag::Float: out = Value::of_float(JsonDocument::as_float(slot)); break;
      default: out = Value::null(); break;
    }
    return true;
  }

  // ---- compact layout ----------------------------------------------------------

  VESKO_JSON_READER_FLATTEN bool compact_value(std::uint32_t parent, NameTag tag, std::uint32_t name, bool deferral, Outcome& out) {
    skip_ws();
    if (p_ == end_) return fail_peek(Code::EofValue);
    const char c = *p_;
    if (c == '{') {
      if (--depth_ == 0) return fail_peek(Code::RecursionLimit);
      ++p_;
      const std::uint32_t id = add(parent, JsonKind::Object, tag, name, SlotTag::Null, 0);
      const std::size_t kid_base = kid_stack_.size(), ent_base = ent_stack_.size();
      bool empty = false;
      if (!open_body('}', Code::EofObject, empty)) return false;
      const Symbol outer = scope_;
      if (tag == NameTag::Key) scope_ = name;
      Symbol prev = kNoKey;
      for (bool more = !empty; more;) {
        Symbol s;
        Outcome o;
        if (!key(prev, s)) return false;
        prev = s;
        if (!colon() || !compact_value(id, NameTag::Key, s, true, o)) return false;
        if (o.record) kid_stack_.push_back(o.rec);
        else ent_stack_.push_back({Entry::member_key(s, kid_stack_.size() - kid_base), o.slot});
        if (!object_next(more)) return false;
      }
      scope_ = outer;
      close_compact(id, kid_base, ent_base);
      ++depth_;
      out.record = true;
      out.rec = id;
      return true;
    }
    if (c == '[') {
      if (--depth_ == 0) return fail_peek(Code::RecursionLimit);
      ++p_;
      const bool deferred = parent != kNoNode && deferral;
      std::uint32_t id = deferred ? kNoNode : add(parent, JsonKind::Array, tag, name, SlotTag::Null, 0);
      const std::size_t kid_base = kid_stack_.size(), ent_base = ent_stack_.size();
      bool empty = false;
      if (!open_body(']', Code::EofList, empty)) return false;
      const Symbol outer = scope_;
      if (tag == NameTag::Key) scope_ = name;
      std::uint32_t k = 0;
      for (bool more = !empty; more; ++k) {
        Outcome o;
        if (!compact_value(id == kNoNode ? kPlaceholder : id, NameTag::Index, k, false, o)) return false;
        if (o.record) {
          if (id == kNoNode) {
            // The array needs a record after all: it comes after its first
            // container element's records.
            id = add(parent, JsonKind::Array, tag, name, SlotTag::Null, 0);
            d_.compact_tables_->parent[o.rec] = id;
          }
          kid_stack_.push_back(o.rec);
        } else {
          ent_stack_.push_back({k, o.slot});
        }
        if (!array_next(more)) return false;
      }
      scope_ = outer;
      ++depth_;
      if (id == kNoNode) {
        out.record = false;
        out.slot = list_of_entries(ent_base);
        return true;
      }
      if (parent == kNoNode && kid_stack_.size() == kid_base) {
        const Slot list = list_of_entries(ent_base);
        d_.meta_[id] = meta_of(JsonKind::Array, tag, SlotTag::List);
        d_.payload_[id] = list.bits;
        close_compact(id, kid_base, ent_base);
      } else {
        close_compact(id, kid_base, ent_base);
      }
      out.record = true;
      out.rec = id;
      return true;
    }
    Slot slot;
    JsonKind kind = JsonKind::Null;
    if (!scalar(slot, kind)) return false;
    if (parent == kNoNode) {
      out.record = true;
      out.rec = add(parent, kind, tag, name, slot.tag, slot.bits);
    } else {
      out.record = false;
      out.slot = slot;
    }
    return true;
  }

  // ---- value trees -------------------------------------------------------------

  Slot tree_scalar(TreeValue& t) {
    switch (t.kind) {
      case TreeValue::Kind::Null: return {SlotTag::Null, 0};
      case TreeValue::Kind::Bool: return {SlotTag::Bool, t.b ? 1u : 0u};
      case TreeValue::Kind::Int: return {SlotTag::Int, static_cast<std::uint64_t>(t.i)};
      case TreeValue::Kind::UInt:
        if (t.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return {SlotTag::Int, t.u};
        d_.note_wide_integer(std::to_string(t.u));
        return float_slot(static_cast<double>(t.u));
      case TreeValue::Kind::Float:
        if (t.wide_integer) d_.note_wide_integer(t.s);
        return float_slot(t.f);
      case TreeValue::Kind::String: {
        const std::size_t off = d_.pool_.size();
        d_.pool_.append(t.s);
        return {SlotTag::PoolText, pack(off, t.s.size())};
      }
      default: return {};
    }
  }

  static JsonKind tree_kind(const TreeValue& t) {
    switch (t.kind) {
      case TreeValue::Kind::Null: return JsonKind::Null;
      case TreeValue::Kind::Bool: return JsonKind::Boolean;
      case TreeValue::Kind::UInt:
      case TreeValue::Kind::Int:
      case TreeValue::Kind::Float: return JsonKind::Number;
      case TreeValue::Kind::String: return JsonKind::String;
      case TreeValue::Kind::Array: return JsonKind::Array;
      case TreeValue::Kind::Object: return JsonKind::Object;
    }
    return JsonKind::Null;
  }

  static bool is_container(const TreeValue& t) {
    return t.kind == TreeValue::Kind::Array || t.kind == TreeValue::Kind::Object;
  }
  static bool holds_container(const TreeValue& t) {
    for (const auto& e : t.items)
      if (is_container(e)) return true;
    return false;
  }

  // The tree's depth is bounded by its readers, so recursion stays shallow.
  void tree_full(TreeValue& t, std::uint32_t parent, NameTag tag, std::uint32_t name) {
    const JsonKind k = tree_kind(t);
    if (!is_container(t)) {
      const Slot s = tree_scalar(t);
      add(parent, k, tag, name, s.tag, s.bits);
      return;
    }
    const std::uint32_t id = add(parent, k, tag, name, SlotTag::Null, 0);
    std::uint32_t count = 0;
    if (k == JsonKind::Array) {
      for (auto& e : t.items) tree_full(e, id, NameTag::Index, count++);
    } else {
      for (auto& [key, v] : t.members) {
        const Symbol s = d_.names_.intern(key);
        tree_full(v, id, NameTag::Key, s);
        ++count;
      }
    }
    t.items.clear();
    t.members.clear();
    d_.payload_[id] = pack(static_cast<std::uint32_t>(d_.meta_.size()), count);
  }

  Slot tree_list(TreeValue& t) {
    const std::size_t off = d_.compact_tables_->lists.size();
    for (auto& e : t.items) d_.compact_tables_->lists.push_back(tree_scalar(e));
    return {SlotTag::List, pack(off, t.items.size())};
  }

  std::uint32_t tree_compact(TreeValue& t, std::uint32_t parent, NameTag tag, std::uint32_t name, bool top) {
    const JsonKind k = tree_kind(t);
    if (!is_container(t)) {
      const Slot s = tree_scalar(t);
      return add(parent, k, tag, name, s.tag, s.bits);
    }
    const std::size_t kid_base = kid_stack_.size(), ent_base = ent_stack_.size();
    if (k == JsonKind::Array) {
      if (top && !holds_container(t)) {
        const Slot list = tree_list(t);
        const std::uint32_t id = add(parent, k, tag, name, SlotTag::List, list.bits);
        close_compact(id, kid_base, ent_base);
        return id;
      }
      const std::uint32_t id = add(parent, k, tag, name, SlotTag::Null, 0);
      std::uint32_t pos = 0;
      for (auto& e : t.items) {
        if (is_container(e)) kid_stack_.push_back(tree_compact(e, id, NameTag::Index, pos, false));
        else ent_stack_.push_back({pos, tree_scalar(e)});
        ++pos;
      }
      close_compact(id, kid_base, ent_base);
      return id;
    }
    const std::uint32_t id = add(parent, k, tag, name, SlotTag::Null, 0);
    for (auto& [key, v] : t.members) {
      const Symbol s = d_.names_.intern(key);
      if (v.kind == TreeValue::Kind::Object || (v.kind == TreeValue::Kind::Array && holds_container(v))) {
        kid_stack_.push_back(tree_compact(v, id, NameTag::Key, s, false));
      } else if (v.kind == TreeValue::Kind::Array) {
        ent_stack_.push_back({Entry::member_key(s, kid_stack_.size() - kid_base), tree_list(v)});
      } else {
        ent_stack_.push_back({Entry::member_key(s, kid_stack_.size() - kid_base), tree_scalar(v)});
      }
    }
    close_compact(id, kid_base, ent_base);
    return id;
  }

  JsonDocument& d_;
  std::string_view text_;
  const char* src_;
  const char* base_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  int depth_ = kNesting;
  static constexpr std::uint32_t kPollElements = 4096;
  std::uint32_t until_poll_ = kPollElements;
  ReadError err_;
  std::string scratch_;
  // The key nearest above the value being read, and the guessed keys: the
  // first key of an object under each key, the key after each key.
  Symbol scope_ = kNoKey;
  std::vector<Symbol> first_key_;
  std::vector<Symbol> next_key_;
  std::vector<std::uint32_t> kid_stack_;
  std::vector<Entry> ent_stack_;
};

namespace {

constexpr std::size_t kMaxInput = 0xFFFFFFF0u;

// `in_place`: strings without escapes are kept as offsets into the text,
// which the caller then hands to the document.
ReadResult<JsonDocument> run(std::string_view text, bool in_place, bool compact, bool lines) {
  if (text.size() > kMaxInput) return std::unexpected(ReadError{"input larger than 4 GiB", 0, 0});
  JsonDocument doc = JsonBuilder::make(compact);
  JsonBuilder b(doc, text, in_place);
  const bool ok = lines ? b.read_lines() : b.read_document();
  if (!ok) return std::unexpected(b.take_error());
  JsonBuilder::fit(doc);
  return doc;
}

}  // namespace

ReadResult<void> walk_json_names(std::string_view text, NameVisitor& visitor, std::string* wide) {
  if (text.size() > kMaxInput) return std::unexpected(ReadError{"input larger than 4 GiB", 0, 0});
  // The builder's scanning wants a document; nothing is written to it.
  JsonDocument unused = JsonBuilder::make(false);
  JsonBuilder b(unused, text, false);
  if (!b.walk_names(visitor)) return std::unexpected(b.take_error());
  if (wide != nullptr) *wide = unused.wide_integer();
  return {};
}

ReadResult<std::uint64_t> check_json_lines(std::string_view text, std::string* wide) {
  if (text.size() > kMaxInput) return std::unexpected(ReadError{"input larger than 4 GiB", 0, 0});
  // The builder's scanning wants a document; nothing is written to it.
  JsonDocument unused = JsonBuilder::make(false);
  JsonBuilder b(unused, text, false);
  std::uint64_t records = 0;
  if (!b.check_lines(records)) return std::unexpected(b.take_error());
  if (wide != nullptr) *wide = unused.wide_integer();
  return records;
}

JsonDocument make_forest(std::size_t records, std::size_t bytes) { return JsonBuilder::make_forest(records, bytes); }

Appended append_root(JsonDocument& forest, std::string_view text, std::uint32_t& root) {
  if (!JsonBuilder::room_for(forest, text.size())) return Appended::Full;
  root = static_cast<std::uint32_t>(forest.size());
  JsonBuilder b(forest, text, false);
  return b.read_root() ? Appended::Root : Appended::Invalid;
}

// The adopted text moves into the document after reading; texts point into it
// by offset, so the move keeps them valid.
ReadResult<JsonDocument> read_json(std::string_view text, bool compact) {
  return run(text, false, compact, false);
}

ReadResult<JsonDocument> read_json(std::string&& text, bool compact) {
  auto r = run(text, true, compact, false);
  if (r) JsonBuilder::adopt(*r, std::move(text));
  return r;
}

ReadResult<JsonDocument> read_json_lines(std::string_view text, bool compact) {
  return run(text, false, compact, true);
}

ReadResult<JsonDocument> read_json_lines(std::string&& text, bool compact) {
  auto r = run(text, true, compact, true);
  if (r) JsonBuilder::adopt(*r, std::move(text));
  return r;
}

ReadResult<JsonDocument> read_json(std::string_view text, bool compact, std::shared_ptr<const void> owner) {
  if (!owner) return read_json(text, compact);
  auto r = run(text, true, compact, false);
  if (r) JsonBuilder::lend(*r, text, std::move(owner));
  return r;
}

ReadResult<JsonDocument> read_json_lines(std::string_view text, bool compact, std::shared_ptr<const void> owner) {
  if (!owner) return read_json_lines(text, compact);
  auto r = run(text, true, compact, true);
  if (r) JsonBuilder::lend(*r, text, std::move(owner));
  return r;
}

struct JsonEventBuilder::State {
  struct Open {
    std::uint32_t id;
    std::uint32_t count;
    bool array;
  };
  JsonDocument doc = JsonBuilder::make(false);
  JsonBuilder b{doc, {}, false};
  std::vector<Open> open;

  // Where the next value goes: its parent and name.
  std::uint32_t place(Symbol key, NameTag& tag, std::uint32_t& name) {
    if (open.empty()) {
      tag = NameTag::Unnamed;
      name = 0;
      return kNoNode;
    }
    Open& o = open.back();
    if (o.array) {
      tag = NameTag::Index;
      name = o.count;
    } else {
      tag = NameTag::Key;
      name = key;
    }
    ++o.count;
    return o.id;
  }
};

JsonEventBuilder::JsonEventBuilder() : s_(std::make_unique<State>()) {}
JsonEventBuilder::~JsonEventBuilder() = default;

void JsonEventBuilder::reserve(std::size_t bytes) { s_->b.reserve(bytes); }

Symbol JsonEventBuilder::intern(std::string_view key) { return s_->b.intern(key); }

NameTable& JsonEventBuilder::names() { return s_->b.names(); }

std::uint32_t JsonEventBuilder::scalar(TreeValue& value, Symbol key) {
  NameTag tag;
  std::uint32_t name;
  const std::uint32_t parent = s_->place(key, tag, name);
  return s_->b.add_scalar(value, parent, tag, name);
}

std::uint32_t JsonEventBuilder::text(std::string_view text, Symbol key) {
  NameTag tag;
  std::uint32_t name;
  const std::uint32_t parent = s_->place(key, tag, name);
  return s_->b.add_text(text, parent, tag, name);
}

void JsonEventBuilder::lend(std::string_view text, std::shared_ptr<const void> owner) {
  JsonBuilder::lend(s_->doc, text, std::move(owner));
}

std::uint32_t JsonEventBuilder::source_text(std::size_t offset, std::size_t size, Symbol key) {
  NameTag tag;
  std::uint32_t name;
  const std::uint32_t parent = s_->place(key, tag, name);
  return s_->b.add_source_text(offset, size, parent, tag, name);
}

void JsonEventBuilder::adopt_pool(std::string&& pool) { s_->b.adopt_pool(std::move(pool)); }

std::uint32_t JsonEventBuilder::pool_text(std::size_t offset, std::size_t size, Symbol key) {
  NameTag tag;
  std::uint32_t name;
  const std::uint32_t parent = s_->place(key, tag, name);
  return s_->b.add_pool_text(offset, size, parent, tag, name);
}

std::uint32_t JsonEventBuilder::open(bool array, Symbol key) {
  NameTag tag;
  std::uint32_t name;
  const std::uint32_t parent = s_->place(key, tag, name);
  const std::uint32_t id = s_->b.add_container(array, parent, tag, name);
  s_->open.push_back(State::Open{id, 0, array});
  return id;
}

void JsonEventBuilder::close() {
  const State::Open o = s_->open.back();
  s_->open.pop_back();
  s_->b.close_container(o.id, o.count);
}

std::uint32_t JsonEventBuilder::copy(std::uint32_t rec, Symbol key) {
  NameTag tag;
  std::uint32_t name;
  const std::uint32_t parent = s_->place(key, tag, name);
  return s_->b.copy_subtree(rec, parent, tag, name);
}

std::uint32_t JsonEventBuilder::size_of(std::uint32_t rec) const { return s_->b.subtree_end(rec) - rec; }

JsonKind JsonEventBuilder::kind(std::uint32_t rec) const { return s_->b.kind_of(rec); }

std::vector<std::uint32_t> JsonEventBuilder::children(std::uint32_t rec) const { return s_->b.children_of(rec); }

std::size_t JsonEventBuilder::depth_below(std::uint32_t rec) const { return s_->b.depth_below(rec); }

std::vector<JsonEventBuilder::Moved> JsonEventBuilder::merge(std::uint32_t value,
                                                             const std::function<bool(Symbol)>& written) {
  std::vector<Moved> moved;
  const std::uint32_t merged = s_->b.merge(value, written, moved);
  // The merge value was one member; its merged members take its place.
  State::Open& o = s_->open.back();
  o.count = o.count - 1 + merged;
  return moved;
}

JsonDocument JsonEventBuilder::finish() {
  if (s_->b.records() == 0) {
    TreeValue null;
    s_->b.add_scalar(null, kNoNode, NameTag::Unnamed, 0);
  }
  // A small document (one of many kept open) gives back the room it did
  // not use; a large one keeps it, where a copy would raise the peak.
  constexpr std::uint32_t kFitUpTo = std::uint32_t{1} << 14;
  if (s_->b.records() <= kFitUpTo) JsonBuilder::fit(s_->doc);
  return std::move(s_->doc);
}

JsonDocument adopt_records(FullRecords&& records) {
  JsonDocument doc = JsonBuilder::adopt_records(std::move(records));
  // As JsonEventBuilder::finish: a small document gives back what it did
  // not use.
  constexpr std::size_t kFitUpTo = std::size_t{1} << 14;
  if (doc.size() <= kFitUpTo) JsonBuilder::fit(doc);
  return doc;
}

FullRecords reuse_records(JsonDocument&& doc) { return JsonBuilder::reuse_records(doc); }

JsonDocument build_from_tree(TreeValue&& tree, bool compact) {
  JsonDocument doc = JsonBuilder::make(compact);
  JsonBuilder b(doc, {}, false);
  b.build_tree(tree);
  tree = TreeValue{};
  return doc;
}

}  // namespace vesko::json
