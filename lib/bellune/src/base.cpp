/*
 * Validates a binary collation table up front so that later lookups can read it without bounds
 * checks, and supplies the UTF-8 stepping and error texts used around it. The embedded bytes are
 * parsed on first use, and the outcome, table or error, is kept for all later callers. A parsed
 * table copies no element data: it holds offsets and views into the given bytes, which must
 * outlive it. One strict decoder stands behind validation and both stepping directions, so they
 * agree on which bytes are malformed.
 */
#include "bellune/src/base.hpp"

#include <mutex>

#include <unicode/uchar.h>

namespace vesko::bellune {

std::string_view tier_word(Tier tier) {
  switch (tier) {
    case Tier::Perfect: return "perfect";
    case Tier::Deliberate: return "deliberate";
    case Tier::Approximate: return "approximate";
    case Tier::Unsupported: return "unsupported";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw byte; it reads as
  // the lowest tier.
  return "unsupported";
}

// ---------------------------------------------------------------------------
// UTF-8

namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one well-formed sequence at pos; 0 bytes when it is not one.
std::size_t well_formed_at(std::string_view t, std::size_t pos, char32_t& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t n = t.size();
  // pos must be less than the size, as this byte is read unchecked.
  unsigned char b0 = s[pos];
  if (b0 < 0x80) { out = b0; return 1; }
  std::size_t len;
  char32_t cp;
  // lo and hi bound the second byte only. Some lead bytes narrow them, which is enough to shut out
  // overlong forms, surrogates and values above 0x10FFFF without testing cp afterwards.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which take one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F;
    // E0 9F BF would give 0x7FF, which fits in two bytes, so the second byte must start at A0.
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 80 would give 0xD800, the first surrogate.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07;
    // Below F0 90 the value would fit in three bytes; from F4 90 on it would pass 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed. This test must precede the loop, which
  // reads the remaining bytes.
  if (pos + len > n) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = s[pos + i];
    if (i == 1 ? (b < lo || b > hi) : !is_cont(b)) return 0;
    // Six bits are added per byte: C3 A4 starts with 3 and becomes 3 << 6 | 0x24 = 0xE4, "ä".
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

}  // namespace

// Empty text is valid.
bool is_valid_utf8(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = well_formed_at(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t decode_forward_slow(std::string_view text, std::size_t& pos) {
  char32_t cp = 0;
  std::size_t len = well_formed_at(text, pos, cp);
  // Moving one byte, not past the whole broken sequence, guarantees progress and lets the next
  // call pick up at the first sound byte: E2 82 41 reads as U+FFFD, U+FFFD, "A".
  if (len == 0) { ++pos; return 0xFFFD; }
  pos += len;
  return cp;
}

// Walks back over at most three continuation bytes to a possible lead byte, then lets the forward
// decoder judge the sequence. end must be at least 1.
char32_t decode_backward_slow(std::string_view text, std::size_t& end) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t q = end - 1;
  for (int k = 0; k < 3 && q > 0 && is_cont(s[q]); ++k) --q;
  char32_t cp = 0;
  // The sequence has to finish exactly at end. For C3 A4 A4 the walk reaches C3, but the decoder
  // takes two bytes, not three, so the last A4 alone becomes U+FFFD and the next call reads "ä",
  // the same two code points as going forward.
  if (!is_cont(s[q]) && well_formed_at(text, q, cp) == end - q) {
    end = q;
    return cp;
  }
  --end;
  return 0xFFFD;
}

// Expects a code point that is neither a surrogate nor above 0x10FFFF; append_escaped writes those
// in hex and never passes them here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ---------------------------------------------------------------------------
// Errors

TailoringError TailoringError::duplicate(std::uint64_t line, char32_t entry, std::uint64_t first) {
  // The factories set only the fields their kind uses and leave the rest at their defaults, so the
  // defaulted operator== compares equal errors as equal.
  TailoringError e;
  e.kind = Kind::Duplicate;
  e.line = line;
  e.cp = entry;
  e.first = first;
  return e;
}
TailoringError TailoringError::unknown_directive(std::uint64_t line, std::string name) {
  TailoringError e;
  e.kind = Kind::UnknownDirective;
  e.line = line;
  e.text = std::move(name);
  return e;
}
TailoringError TailoringError::unknown_reorder_group(std::string name) {
  TailoringError e;
  e.kind = Kind::UnknownReorderGroup;
  e.text = std::move(name);
  return e;
}
TailoringError TailoringError::unsupported_reorder_group(std::string name) {
  TailoringError e;
  e.kind = Kind::UnsupportedReorderGroup;
  e.text = std::move(name);
  return e;
}
TailoringError TailoringError::unanchored_insertion() {
  TailoringError e;
  e.kind = Kind::UnanchoredInsertion;
  return e;
}
TailoringError TailoringError::primary_gap_exhausted(std::uint32_t count) {
  TailoringError e;
  e.kind = Kind::PrimaryGapExhausted;
  // number is shared by three kinds, and display prints it under a different label for each.
  e.number = count;
  return e;
}
TailoringError TailoringError::anchor_too_deep(std::uint64_t bucket) {
  TailoringError e;
  e.kind = Kind::AnchorTooDeep;
  e.number = bucket;
  return e;
}
TailoringError TailoringError::secondary_gap_exhausted(std::uint16_t anchor) {
  TailoringError e;
  e.kind = Kind::SecondaryGapExhausted;
  e.number = anchor;
  return e;
}
TailoringError TailoringError::ambiguous_digraphs(char32_t cp) {
  TailoringError e;
  e.kind = Kind::AmbiguousDigraphs;
  e.cp = cp;
  return e;
}
TailoringError TailoringError::malformed(std::string message) {
  TailoringError e;
  e.kind = Kind::Malformed;
  e.text = std::move(message);
  return e;
}

namespace {

bool needs_hex_escape(char32_t cp) {
  // The plain space is also a space separator, so it has to be let through before the category
  // test; U+00A0 is still escaped.
  if (cp == 0x20) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    // A combining mark printed as it is would attach to the quote or letter before it.
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, char32_t cp, char quote) {
  // The short escapes come first because tab, return, newline and NUL are control characters and
  // would otherwise be written in hex.
  switch (cp) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  // Only the quote in use is escaped, so an apostrophe inside double quotes stays bare.
  if (cp == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  // The range test comes first so that ICU is asked only about real code points.
  if (cp > 0x10FFFF || needs_hex_escape(cp)) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits;
    char32_t v = cp;
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += "\\u{";
    out += digits;
    out += "}";
    return;
  }
  append_utf8(out, cp);
}

}  // namespace

// Malformed bytes pass through decode_forward as U+FFFD, so the result is valid UTF-8 whatever the
// input.
std::string quote_text(std::string_view utf8) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < utf8.size()) append_escaped(out, decode_forward(utf8, pos), '"');
  out += "\"";
  return out;
}

std::string quote_char(char32_t cp) {
  std::string out = "'";
  append_escaped(out, cp, '\'');
  out += "'";
  return out;
}

std::string TailoringError::display() const {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  switch (kind) {
    case Kind::Io: return "Io(" + text + ")";
    case Kind::EmptyBucket: return "EmptyBucket { line: " + n(line) + " }";
    case Kind::Duplicate:
      return "Duplicate { line: " + n(line) + ", entry: " + quote_char(cp) + ", first: " + n(first) + " }";
    case Kind::UnknownDirective:
      return "UnknownDirective { line: " + n(line) + ", name: " + quote_text(text) + " }";
    case Kind::UnknownReorderGroup: return "UnknownReorderGroup { name: " + quote_text(text) + " }";
    case Kind::UnsupportedReorderGroup: return "UnsupportedReorderGroup { name: " + quote_text(text) + " }";
    case Kind::UnanchoredInsertion: return "UnanchoredInsertion";
    case Kind::PrimaryGapExhausted: return "PrimaryGapExhausted { count: " + n(number) + " }";
    case Kind::AnchorTooDeep: return "AnchorTooDeep { bucket: " + n(number) + " }";
    case Kind::SecondaryGapExhausted: return "SecondaryGapExhausted { anchor: " + n(number) + " }";
    case Kind::AmbiguousDigraphs: return "AmbiguousDigraphs { cp: " + quote_char(cp) + " }";
    case Kind::Malformed: return "Malformed(" + quote_text(text) + ")";
  }
  return "Malformed(\"\")";
}

CollatorError CollatorError::data(std::string message) {
  CollatorError e;
  e.kind = Kind::Data;
  e.message = std::move(message);
  return e;
}

CollatorError CollatorError::internal(std::string message) {
  CollatorError e;
  e.kind = Kind::Internal;
  e.message = std::move(message);
  return e;
}

std::string CollatorError::display() const {
  switch (kind) {
    case Kind::UnknownLocale: return "unknown locale " + quote_text(locale);
    case Kind::Unsupported: return "collation of locale " + quote_text(locale) + " is not supported";
    case Kind::ApproximateRequiresOptIn:
      return "collation of locale " + quote_text(locale) + " is approximate; allow approximate locales to use it";
    case Kind::StrictRequiresPerfect:
      return "collation of locale " + quote_text(locale) + " is " + std::string(tier_word(tier)) + ", not perfect";
    case Kind::Tailoring: return "tailoring: " + tailoring.display();
    // The message goes out bare because parse has already put "base table: " in front of it.
    case Kind::Data: return message;
    case Kind::Io: return "io: " + message;
    case Kind::Internal: return "internal fault: " + message;
  }
  return message;
}

// ---------------------------------------------------------------------------
// base.bin

std::expected<BaseTable, CollatorError> BaseTable::parse(std::span<const unsigned char> bytes) {
  auto fail = [](std::string_view why) {
    return std::unexpected(CollatorError::data("base table: " + std::string(why)));
  };
  // The size is tested first, since memcmp and the header loads below rely on kHeader bytes being
  // there.
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), "BLNB", 4) != 0) return fail("bad magic or truncated header");
  const unsigned char* p = bytes.data();
  if (load_u32(p + 4) != 1) return fail("unsupported version");
  BaseTable t;
  t.bytes_ = bytes;
  t.blocks_ = load_u32(p + 20);
  t.elements_ = load_u32(p + 24);
  t.supplementary_ = load_u32(p + 28);
  std::uint32_t groups = load_u32(p + 32);
  t.first_implicit_ = load_u32(p + 36);
  // Computed in 64 bits: in 32 bits, 2^24 blocks of 256 bytes would wrap to zero and pass the size
  // test.
  std::uint64_t body = kHeader + 256ull * t.blocks_ + 8ull * t.elements_ + 8ull * t.supplementary_;
  if (bytes.size() < body) return fail("truncated body");
  t.element_offset_ = kHeader + 256ull * t.blocks_;
  t.supplementary_offset_ = t.element_offset_ + 8ull * t.elements_;
  std::size_t off = static_cast<std::size_t>(body);
  t.groups_.reserve(groups);
  for (std::uint32_t g = 0; g < groups; ++g) {
    // off never exceeds the file size, so the subtraction can't wrap. A record is four bytes of
    // primary, a flag, a length byte and the name; a five-byte name makes 11 bytes.
    if (bytes.size() - off < 6) return fail("truncated groups section");
    std::uint32_t first = load_u32(p + off);
    bool flag = p[off + 4] != 0;
    std::size_t n = p[off + 5];
    if (bytes.size() - off < 6 + n) return fail("truncated group name");
    // The name is a view into the file bytes, not a copy.
    std::string_view name(reinterpret_cast<const char*>(p + off + 6), n);
    if (!is_valid_utf8(name)) return fail("group name is not UTF-8");
    t.groups_.push_back({name, first, flag});
    off += 6 + n;
  }
  // Every read a lookup makes must stay inside the file: check the block
  // index, each entry's element range and the order of the supplementary
  // pairs once here instead of on every lookup.
  auto entry_ok = [&](std::uint32_t e) {
    // All ones means that the code point has no entry, so there is no range to check.
    if (e == 0xFFFFFFFFu) return true;
    // The upper 27 bits hold the index of the first element and the low five the count. 0x65 means
    // five elements from index 3, so the table needs at least eight.
    return std::uint64_t{e >> 5} + (e & 0x1F) <= t.elements_;
  };
  // The 4096 two-byte slots start at offset 48 and end exactly at kHeader, 8240. At 64 code points
  // per slot they cover everything up to 0x3FFFF, the limit lookup tests.
  for (std::size_t k = 0; k < 4096; ++k) {
    std::uint16_t b = load_u16(p + 48 + 2 * k);
    if (b != 0xFFFF && b >= t.blocks_) return fail("block index points outside the blocks");
  }
  for (std::size_t i = 0; i < 64ull * t.blocks_; ++i)
    if (!entry_ok(load_u32(p + kHeader + 4 * i))) return fail("entry points outside the element table");
  for (std::uint32_t i = 0; i < t.supplementary_; ++i) {
    const unsigned char* q = p + t.supplementary_offset_ + 8ull * i;
    if (!entry_ok(load_u32(q + 4))) return fail("entry points outside the element table");
    // Strictly ascending keys are what the binary search in lookup_supplementary depends on; an
    // equal pair is refused too.
    if (i > 0 && load_u32(q - 8) >= load_u32(q)) return fail("supplementary entries are not ascending");
  }
  return t;
}

// Searches the half-open range lo to hi, so an empty table skips the loop. A key that is found can
// still yield nothing, if its entry is the all-ones marker.
std::optional<ElementSlice> BaseTable::lookup_supplementary(char32_t c) const {
  const unsigned char* p = bytes_.data();
  std::uint32_t lo = 0, hi = supplementary_;
  const unsigned char* s = p + supplementary_offset_;
  while (lo < hi) {
    std::uint32_t mid = (lo + hi) / 2;
    std::uint32_t key = load_u32(s + 8ull * mid);
    if (key == c) return from_entry(load_u32(s + 8ull * mid + 4));
    if (key < c) lo = mid + 1; else hi = mid;
  }
  return std::nullopt;
}

std::string_view BaseTable::fingerprint() const {
  return {reinterpret_cast<const char*>(bytes_.data() + 8), 12};
}

std::expected<const BaseTable*, CollatorError> base_table() {
  static std::once_flag once;
  // The placeholder error is replaced inside call_once, before any caller gets to read it.
  static std::expected<BaseTable, CollatorError> table = std::unexpected(CollatorError{});
  // Threads that arrive during the first parse wait here until it has finished.
  std::call_once(once, [] {
    auto parsed = BaseTable::parse(embedded_base_bytes());
    if (parsed) table = std::move(parsed);
    else table = std::unexpected(CollatorError::internal("embedded base.bin is invalid: " + parsed.error().message));
  });
  if (!table) return std::unexpected(table.error());
  // Points into the static object, so callers may keep it and must not free it.
  return &*table;
}

}  // namespace vesko::bellune
