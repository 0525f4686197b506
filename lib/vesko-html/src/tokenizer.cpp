/*
 * Splits HTML text into tokens with a state machine in the manner of the HTML standard, one token
 * for each call of next. The machine resumes in the state kept from the last call and stops when a
 * token is ready; text gathered before a tag, comment or document type goes out first, while the
 * other token waits for the following call. Token fields are views into the input or into buffers
 * that later tokens reuse, so they must be used before reading goes on. A caller that wants an
 * element's content read as raw text must call switch_to after its start tag and before the next
 * token.
 */
#include "vesko-html/src/tokenizer.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesko::html {
namespace {

// One row of the table of named references that the include below defines: the name without its
// '&', but with its ';' where it has one, and the text that replaces it. The rows must be sorted
// by name in byte order, since tok_longest_ref narrows ranges of them by binary search.
struct TokNamedRef {
  std::string_view name;
  std::string_view value;
};

#include "vesko-html/src/named_references.inc"

// U+FFFD in UTF-8. It replaces numeric references to no valid character, and NUL bytes everywhere
// but in data and CDATA text, which keep theirs and raise a flag.
constexpr std::string_view kTokFffd = "\xEF\xBF\xBD";

// Character classes of the states that read runs of plain characters: a set
// bit stops the run.
enum : std::uint8_t {
  kTokWs = 1,         // tab, LF, FF, CR (a newline once normalised), space
  kTokTagStop = 2,    // tag name
  kTokAttrStop = 4,   // attribute name
  kTokUqStop = 8,     // unquoted attribute value
  kTokUpper = 16,     // A-Z
  kTokAlpha = 32,     // A-Z a-z
  kTokAlnum = 64,     // A-Z a-z 0-9
};

// Upper-case letters stop tag and attribute names so that name_cur can lower them, but they do not
// stop unquoted values, which keep their case. NUL stops all three kinds of run because it must be
// replaced, '&' stops only values because names hold no references, and '=' stops only attribute
// names.
constexpr std::array<std::uint8_t, 256> tok_make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : std::string_view("\t\n\f\r ")) t[c] |= kTokWs | kTokTagStop | kTokAttrStop | kTokUqStop;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kTokUpper | kTokAlpha | kTokAlnum | kTokTagStop | kTokAttrStop;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kTokAlpha | kTokAlnum;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kTokAlnum;
  t[0] |= kTokTagStop | kTokAttrStop | kTokUqStop;
  t['/'] |= kTokTagStop | kTokAttrStop;
  t['>'] |= kTokTagStop | kTokAttrStop | kTokUqStop;
  t['='] |= kTokAttrStop;
  t['&'] |= kTokUqStop;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTokClass = tok_make_classes();

// The cast is needed because char may be signed: a byte from 0x80 up would otherwise index before
// the table.
inline bool tok_is(char c, std::uint8_t cls) { return (kTokClass[static_cast<unsigned char>(c)] & cls) != 0; }
inline char tok_lower(char c) { return tok_is(c, kTokUpper) ? static_cast<char>(c + 32) : c; }

// The first of four bytes at or after p, or end: text is scanned sixteen
// bytes at a time since most of it holds none of them.
[[gnu::always_inline]] inline const char* tok_find4(const char* p, const char* end, char a, char b, char c, char d) {
#if defined(__SSE2__)
  // Equal bytes become 0xFF, and movemask packs the top bit of each byte into a mask whose lowest
  // set bit is the first match. With matches at byte 3 of x and byte 1 of y the mask is 0x20008,
  // and counting its trailing zeros gives 3.
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  const __m128i vd = _mm_set1_epi8(d);
  // Blocks are loaded only while a whole one remains, so no load reaches past the end and the
  // input needs no padding.
  while (end - p >= 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i mx = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                    _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    const __m128i my = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(y, va), _mm_cmpeq_epi8(y, vb)),
                                    _mm_or_si128(_mm_cmpeq_epi8(y, vc), _mm_cmpeq_epi8(y, vd)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(mx)) |
                          (static_cast<unsigned>(_mm_movemask_epi8(my)) << 16);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i mx = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                    _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(mx));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  // Takes the last bytes, fewer than sixteen, or the whole text where SSE2 is not there. A caller
  // that seeks fewer than four bytes repeats one of them.
  for (; p < end; ++p) {
    const char x = *p;
    if (x == a || x == b || x == c || x == d) return p;
  }
  return end;
}

// Only the first argument is folded, so the second must already be in lower case: a capital letter
// in it would never match.
inline bool tok_iequals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (tok_lower(text[i]) != lower[i]) return false;
  return true;
}

inline bool tok_istarts(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && tok_iequals(text.substr(0, prefix.size()), prefix);
}

// Writes up to four bytes and does not check the code point: numeric_ref rules out surrogates and
// values above 0x10FFFF before it calls. U+20AC comes out as E2 82 AC.
std::size_t tok_utf8(std::uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// What numeric references to 0x80-0x9F mean: the windows-1252 characters
// that pages written in it intended (0 where the code point is kept).
constexpr std::uint16_t kTokC1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

inline bool tok_hex_digit(char c, std::uint32_t& v) {
  if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
  else return false;
  return true;
}

// The 32-bit FNV-1a hash. It builds the reference index at compile time and probes it at run time,
// and it also serves the attribute names of large tags.
constexpr std::uint32_t tok_hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The names ended by ';' by hash (open addressing; 0 is an empty slot,
// otherwise the index plus one).
constexpr std::size_t kTokRefSlots = 4096;
// A collision goes on to the next slot, round the end of the table. Both this loop and the lookup
// stop only at an empty slot, so there must be more slots than names ended by ';', and an index
// plus one must fit in sixteen bits.
constexpr std::array<std::uint16_t, kTokRefSlots> tok_make_ref_index() {
  std::array<std::uint16_t, kTokRefSlots> t{};
  for (std::size_t i = 0; i < kTokNamedRefCount; ++i) {
    const std::string_view name = kTokNamedRefs[i].name;
    // Names without ';' stay out of the index; the range search of tok_longest_ref finds those.
    if (name.back() != ';') continue;
    std::size_t h = tok_hash(name) & (kTokRefSlots - 1);
    while (t[h] != 0) h = (h + 1) & (kTokRefSlots - 1);
    t[h] = static_cast<std::uint16_t>(i + 1);
  }
  return t;
}
constexpr std::array<std::uint16_t, kTokRefSlots> kTokRefIndex = tok_make_ref_index();

// Where the names of each first byte start in the table.
constexpr std::array<std::uint16_t, 257> tok_make_ref_starts() {
  // Entry c is the index of the first name whose first byte is at least c, so the names that start
  // with c lie from t[c] up to t[c + 1]. The 257th entry gives byte 255 an end too.
  std::array<std::uint16_t, 257> t{};
  std::size_t i = 0;
  for (std::size_t c = 0; c <= 256; ++c) {
    while (i < kTokNamedRefCount && static_cast<unsigned char>(kTokNamedRefs[i].name[0]) < c) ++i;
    t[c] = static_cast<std::uint16_t>(i);
  }
  return t;
}
constexpr std::array<std::uint16_t, 257> kTokRefStarts = tok_make_ref_starts();

// The longest name of the table that the text starts with (its first byte
// an ASCII letter or digit).
const TokNamedRef* tok_longest_ref(std::string_view text) {
  // The text must not be empty: char_ref has already checked that a letter or digit is there.
  const auto c0 = static_cast<unsigned char>(text[0]);
  const TokNamedRef* lo = kTokNamedRefs + kTokRefStarts[c0];
  const TokNamedRef* hi = kTokNamedRefs + kTokRefStarts[c0 + 1u];
  if (lo == hi) return nullptr;
  // Nearly every reference is a whole name ended by ';': no longer name can
  // match then, so one search settles it.
  const std::size_t limit = std::min(text.size(), kTokNamedRefMaxLen);
  std::size_t e = 1;
  while (e < limit && tok_is(text[e], kTokAlnum)) ++e;
  // A miss here does not settle it, as a shorter name may still start the text: with "notit;" the
  // search below can still find "not", if the table has it without ';'.
  if (e < limit && text[e] == ';') {
    const std::string_view key(text.data(), e + 1);
    for (std::size_t h = tok_hash(key) & (kTokRefSlots - 1); kTokRefIndex[h] != 0; h = (h + 1) & (kTokRefSlots - 1)) {
      const TokNamedRef* r = kTokNamedRefs + (kTokRefIndex[h] - 1);
      if (r->name == key) return r;
    }
  }
  // Otherwise narrow the range of names sharing the prefix read so far one
  // character at a time, keeping the last whole name met.
  const TokNamedRef* best = nullptr;
  // At the start of each round the names from lo up to hi all share the first k bytes of the text;
  // the round cuts the range down to those that also agree on byte k.
  for (std::size_t k = 1; k < limit; ++k) {
    const auto ch = static_cast<unsigned char>(text[k]);
    // The one name exactly k long, if any, sorts first in the range.
    if (lo < hi && lo->name.size() == k) ++lo;
    // Reading byte k of a name is in bounds because the line above has passed over the name of
    // exactly k bytes, and the others in the range are longer.
    lo = std::lower_bound(lo, hi, ch, [k](const TokNamedRef& r, unsigned char c) {
      return static_cast<unsigned char>(r.name[k]) < c;
    });
    hi = std::upper_bound(lo, hi, ch, [k](unsigned char c, const TokNamedRef& r) {
      return c < static_cast<unsigned char>(r.name[k]);
    });
    if (lo == hi) break;
    // The shortest name of a range sorts first, so a whole match can only stand at lo. Each later
    // match is longer and takes the place of the one before.
    if (lo->name.size() == k + 1) best = lo;
  }
  return best;
}

// A field of a token being built: a slice of the input while it is one, or
// a slice of a buffer once something had to change (a newline, a decoded
// reference, a replaced NUL, a lowered letter). Fields of one buffer are
// built one after the other, so the field being built ends the buffer.
struct TokField {
  // An offset into the input or into the buffer, as in_buf says. Offsets stay good when the buffer
  // grows and moves, or when extend puts another view in place of the input, where pointers would
  // not.
  std::size_t start = 0;
  std::size_t len = 0;
  bool in_buf = false;

  void clear() {
    start = 0;
    len = 0;
    in_buf = false;
  }
  // Copies what the field holds so far, perhaps nothing, to the end of the buffer. The length
  // stays as it is, and fields already in the buffer keep their offsets.
  void to_buf(std::string_view in, std::string& buf) {
    const std::size_t s = buf.size();
    buf.append(in.data() + start, len);
    start = s;
    in_buf = true;
  }
  [[gnu::always_inline]] void add(std::string_view in, std::string& buf, std::size_t from, std::size_t to) {
    // Without this return, an empty range elsewhere in the input would look like a gap and force a
    // needless copy.
    if (from == to) return;
    if (!in_buf) {
      // An empty field becomes the range itself, and a range that starts where the slice ends just
      // lengthens it. Only a gap forces the copy: in "a<![CDATA[b" the text "a" ends at 1 and "b"
      // starts at 10, so both go into the buffer as "ab".
      if (len == 0) {
        start = from;
        len = to - from;
        return;
      }
      if (start + len == from) {
        len += to - from;
        return;
      }
      to_buf(in, buf);
    }
    buf.append(in.data() + from, to - from);
    len += to - from;
  }
  void put(std::string_view in, std::string& buf, std::string_view s) {
    // What is put here does not stand in the input in this form, so the field must leave the input
    // first, even when it is still empty.
    if (!in_buf) to_buf(in, buf);
    buf.append(s);
    len += s.size();
  }
  void put(std::string_view in, std::string& buf, char c) {
    if (!in_buf) to_buf(in, buf);
    buf.push_back(c);
    ++len;
  }
  [[gnu::always_inline]] std::string_view view(std::string_view in, const std::string& buf) const {
    // The view goes stale once the buffer grows or is cleared, so the views of a token are made
    // when it is complete, or used at once while a name is compared.
    return std::string_view((in_buf ? buf.data() : in.data()) + start, len);
  }
};

// An attribute kept for the tag being built. Its hash is 0 until the tag has enough attributes for
// a hash table; hash_rebuild then fills it in.
struct TokAttrRec {
  TokField name;
  TokField value;
  std::uint32_t hash;
};


// The places where the machine can stand between two steps. Character references, the end tags of
// raw text and the word "script" have no states of their own: helpers look ahead for them and
// consume the whole in one step.
enum class TokSt : std::uint8_t {
  kData, kRcdata, kRawtext, kScript, kPlaintext, kCdata,
  kTagOpen, kEndTagOpen, kTagName,
  kScriptEscapeStart, kScriptEscapeStartDash,
  kScriptEscaped, kScriptEscapedDash, kScriptEscapedDashDash,
  kScriptDoubleEscaped, kScriptDoubleEscapedDash, kScriptDoubleEscapedDashDash, kScriptDoubleEscapedLt,
  kBeforeAttrName, kAttrName, kAfterAttrName, kBeforeAttrValue,
  kAttrValueDq, kAttrValueSq, kAttrValueUq, kAfterAttrValueQuoted, kSelfClosing,
  kBogusComment, kMarkupDecl,
  kCommentStart, kCommentStartDash, kComment, kCommentLt, kCommentLtBang, kCommentLtBangDash,
  kCommentLtBangDashDash, kCommentEndDash, kCommentEnd, kCommentEndBang,
  kDoctype, kBeforeDoctypeName, kDoctypeName, kAfterDoctypeName,
  kAfterDoctypePublicKw, kBeforeDoctypePublicId, kDoctypePublicIdDq, kDoctypePublicIdSq, kAfterDoctypePublicId,
  kBetweenDoctypeIds, kAfterDoctypeSystemKw, kBeforeDoctypeSystemId, kDoctypeSystemIdDq, kDoctypeSystemIdSq,
  kAfterDoctypeSystemId, kBogusDoctype,
  kEof,
};

}  // namespace

// What the machine keeps from one call to the next. The input is only viewed, so the caller's text
// must live as long as the tokenizer and the tokens that point into it.
struct Tokenizer::State {
  std::string_view in;
  std::size_t n = 0;
  std::size_t pos = 0;
  // Copied from the tokenizer before each run. While it is false, "<![CDATA[" is read as a bogus
  // comment.
  bool cdata_allowed = false;
  bool more = false;  // the input goes on past `n`
  TokSt st = TokSt::kData;

  // One token object for each kind, tags sharing one, is filled again and again. A text token can
  // be handed out while the token behind it already stands complete in its own object.
  Token text_tok, tag_tok, comment_tok, doctype_tok, eof_tok;
  // The token that waits behind a text token just handed out, or null. The next call returns it
  // without running the machine.
  Token* pending = nullptr;

  // The run of text not yet emitted.
  TokField text;
  std::string text_buf;
  // Set when a NUL was left in the text, which happens only in the data and CDATA states. The
  // token passes it on so that its reader knows to look.
  bool text_nul = false;

  // Tag name, comment data, document type fields (one token at a time).
  std::string name_buf;
  TokField name;
  bool tag_end = false;
  bool self_closing = false;

  // Attributes of the tag being built; `cur_*` is the one being read.
  std::string attr_buf;
  std::vector<TokAttrRec> attrs;
  std::vector<TokenAttr> out_attrs;
  TokField cur_name, cur_val;
  // Whether an attribute is being read, and whether its name was a duplicate. The value of a
  // duplicate is still read, to find where it ends, but attr_finish does not store it.
  bool cur_open = false;
  bool cur_dropped = false;
  // Names already seen, once a tag has many attributes: the hash in the high
  // half (compared first, so a probe rarely touches the attribute), the
  // index plus one in the low half, 0 for an empty slot.
  std::vector<std::uint64_t> slots;
  // Whether the slots describe the tag being built. While it is false they are all empty or not
  // yet made.
  bool hashed = false;

  // These share the buffer of the document type's name. That works because name, public identifier
  // and system identifier are read in this order, each finished before the next begins.
  TokField dt_pub, dt_sys;
  // The two has flags tell an empty identifier from a missing one, which doctype_quirks_mode
  // treats differently.
  bool dt_fq = false, dt_has_pub = false, dt_has_sys = false;

  // The name of the last start tag, which closes raw text.
  std::string end_tag;
  // The bytes of the last numeric reference. numeric_ref returns a view of them, so its caller
  // must copy them before the next reference is read, as both users do by putting them into a
  // buffer.
  char num_buf[4];

  explicit State(std::string_view input) : in(input), n(input.size()) {
    text_tok.kind = TokenKind::kText;
    tag_tok.kind = TokenKind::kStartTag;
    comment_tok.kind = TokenKind::kComment;
    doctype_tok.kind = TokenKind::kDoctype;
    eof_tok.kind = TokenKind::kEof;
  }

  // ---- emitting ----

  const Token* out = nullptr;

  // Waiting text goes out first and the given token becomes pending; a null token means the text
  // goes out alone. The text is not cleared here, because the token just made still views it: next
  // does that on the following call.
  void emit(Token* t) {
    if (text.len != 0) {
      text_tok.text = text.view(in, text_buf);
      text_tok.has_nul = text_nul;
      out = &text_tok;
      pending = t;
    } else {
      out = t;
    }
  }
  void text_reset() {
    text.clear();
    text_buf.clear();
    text_nul = false;
  }
  void emit_eof() {
    // The state stays at the end, so every further call gives the end token again.
    st = TokSt::kEof;
    emit(&eof_tok);
  }
  void emit_tag() {
    // The value of the last attribute still stands in cur_val and must be stored before the views
    // are made.
    attr_finish();
    tag_tok.kind = tag_end ? TokenKind::kEndTag : TokenKind::kStartTag;
    tag_tok.name = name.view(in, name_buf);
    tag_tok.self_closing = self_closing;
    // The views are made now that the buffers no longer grow.
    const std::size_t count = tag_end ? 0 : attrs.size();
    // The array only grows, so that its room serves later tags, and the span covers just the first
    // count entries. An end tag reports no attributes, though they were read.
    if (out_attrs.size() < count) out_attrs.resize(count);
    TokenAttr* o = out_attrs.data();
    for (std::size_t i = 0; i < count; ++i) {
      o[i].name = attrs[i].name.view(in, attr_buf);
      o[i].value = attrs[i].value.view(in, attr_buf);
    }
    tag_tok.attrs = std::span<const TokenAttr>(o, count);
    // Reading goes on as ordinary data unless the caller calls switch_to before asking for the
    // next token.
    st = TokSt::kData;
    emit(&tag_tok);
  }
  void emit_comment() {
    // The callers choose the next state before they come here, since a comment may end at a '>' or
    // at the end of the input.
    comment_tok.text = name.view(in, name_buf);
    emit(&comment_tok);
  }
  void emit_doctype() {
    doctype_tok.name = name.view(in, name_buf);
    doctype_tok.force_quirks = dt_fq;
    doctype_tok.has_public_id = dt_has_pub;
    doctype_tok.has_system_id = dt_has_sys;
    doctype_tok.public_id = dt_pub.view(in, name_buf);
    doctype_tok.system_id = dt_sys.view(in, name_buf);
    emit(&doctype_tok);
  }
  void emit_doctype_quirks() {
    dt_fq = true;
    emit_doctype();
  }

  // ---- building ----

  [[gnu::always_inline]] void text_in(std::size_t from, std::size_t to) { text.add(in, text_buf, from, to); }
  void text_put(std::string_view s) { text.put(in, text_buf, s); }
  // A CR (alone or before LF) in text: one LF.
  void text_cr() {
    text.put(in, text_buf, '\n');
    // CR LF moves by two and a lone CR by one, so "a\r\nb\rc" becomes "a\nb\nc".
    pos += (pos + 1 < n && in[pos + 1] == '\n') ? 2 : 1;
  }
  // The current character into the text: a CR as LF, a NUL as U+FFFD.
  void text_cur() {
    if (in[pos] == '\r') {
      text_cr();
    } else if (in[pos] == '\0') {
      text_put(kTokFffd);
      ++pos;
    } else {
      text_in(pos, pos + 1);
      ++pos;
    }
  }
  // The current character into a field, a CR as LF.
  void field_cur(TokField& f, std::string& buf) {
    // Unlike name_cur this keeps the case of letters, as attribute values, comments and
    // identifiers must.
    if (in[pos] == '\r') {
      f.put(in, buf, '\n');
      pos += (pos + 1 < n && in[pos + 1] == '\n') ? 2 : 1;
    } else if (in[pos] == '\0') {
      f.put(in, buf, kTokFffd);
      ++pos;
    } else {
      f.add(in, buf, pos, pos + 1);
      ++pos;
    }
  }
  // The current character into a name field: lowered, NUL replaced.
  void name_cur(TokField& f, std::string& buf) {
    // The first capital moves the name into the buffer: for "Div", 'd' is put there and "iv" is
    // appended after it. A CR never comes here, because the callers take white space first.
    const char c = in[pos];
    if (tok_is(c, kTokUpper)) f.put(in, buf, static_cast<char>(c + 32));
    else if (c == '\0') f.put(in, buf, kTokFffd);
    else f.add(in, buf, pos, pos + 1);
    ++pos;
  }

  void begin_tag(bool end) {
    // The gathered text is left alone, as it must still go out before this tag. The name and
    // attribute buffers are cleared, which ends the views of the tag token before.
    tag_end = end;
    self_closing = false;
    name.clear();
    name_buf.clear();
    attrs.clear();
    attr_buf.clear();
    cur_open = false;
    // Wiping costs time for every slot, so it is done only when the last tag used them; otherwise
    // each small tag after a huge one would pay for it.
    if (hashed) {
      std::fill(slots.begin(), slots.end(), 0u);
      hashed = false;
    }
  }
  void begin_comment() {
    name.clear();
    name_buf.clear();
  }
  void begin_doctype() {
    name.clear();
    name_buf.clear();
    dt_pub.clear();
    dt_sys.clear();
    dt_fq = dt_has_pub = dt_has_sys = false;
  }

  void attr_start() {
    // The earlier attribute is stored first, because its value lies in cur_val, which is cleared
    // next.
    attr_finish();
    cur_name.clear();
    cur_val.clear();
    cur_open = true;
    cur_dropped = false;
  }
  void attr_finish() {
    // attr_name_done pushed this attribute with an empty value, so it is the last record. A
    // dropped attribute has no record, and storing its value would overwrite that of the attribute
    // before it.
    if (cur_open && !cur_dropped) attrs.back().value = cur_val;
    cur_open = false;
  }
  std::string_view attr_name_at(std::size_t i) const { return attrs[i].name.view(in, attr_buf); }
  void hash_insert(std::size_t index) {
    // The number of slots is a power of two, so the mask picks the low bits of the hash and wraps
    // the probe round the end.
    const std::size_t mask = slots.size() - 1;
    const std::uint32_t h = attrs[index].hash;
    std::size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    // An attribute at index 2 with hash 0xABCD is kept as 0x0000ABCD00000003.
    slots[i] = (static_cast<std::uint64_t>(h) << 32) | (index + 1);
  }
  void hash_rebuild() {
    // Gives at least four slots for each attribute: twelve attributes get 64, and the 33rd, which
    // passes half of those, brings 256. The table is thus never more than half full, and a probe
    // always meets an empty slot.
    std::size_t size = 64;
    while (size < attrs.size() * 4) size *= 2;
    slots.assign(size, 0u);
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      // Attributes taken in while names were compared pairwise carry no hash yet, so each one is
      // computed here.
      attrs[i].hash = tok_hash(attr_name_at(i));
      hash_insert(i);
    }
    hashed = true;
  }
  // Leaving the attribute name: a name the tag already has drops the
  // attribute. Pairwise compares up to a few names, a hash table beyond, so
  // that a tag with very many attributes stays linear.
  void attr_name_done() {
    const std::string_view nm = cur_name.view(in, attr_buf);
    constexpr std::size_t kTokLinearAttrs = 12;
    if (!hashed && attrs.size() < kTokLinearAttrs) {
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        const std::string_view other = attr_name_at(i);
        if (other.size() == nm.size() && (nm.empty() || other[0] == nm[0]) && other == nm) {
          cur_dropped = true;
          return;
        }
      }
      attrs.push_back(TokAttrRec{cur_name, TokField{}, 0});
      return;
    }
    // Comes first when twelve attributes are already kept, that is, at the name after the twelfth
    // different one.
    if (!hashed) hash_rebuild();
    const std::uint32_t h = tok_hash(nm);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask; slots[i] != 0; i = (i + 1) & mask) {
      if (static_cast<std::uint32_t>(slots[i] >> 32) != h) continue;
      // Takes the low half, which is the index plus one, back to the index. Equal hashes do not
      // prove equal names, so the names are compared as well.
      const std::size_t k = static_cast<std::uint32_t>(slots[i]) - 1;
      if (attr_name_at(k) == nm) {
        cur_dropped = true;
        return;
      }
    }
    attrs.push_back(TokAttrRec{cur_name, TokField{}, h});
    // A rebuild enters every attribute, the one just pushed included, so exactly one of the two
    // calls must be made.
    if (attrs.size() * 2 > slots.size()) hash_rebuild();
    else hash_insert(attrs.size() - 1);
  }

  // ---- character references ----

  // The reference after the '&' at `pos`: its replacement, with `pos` moved
  // past it, or an empty view when the '&' is a plain character.
  std::string_view char_ref(bool in_attr) {
    const std::size_t p = pos + 1;
    // Each return of an empty view leaves pos at the '&', and the callers count on that: they then
    // add the '&' themselves and read on behind it.
    if (p >= n) return {};
    const char c = in[p];
    if (c == '#') return numeric_ref(p + 1);
    if (!tok_is(c, kTokAlnum)) return {};
    const TokNamedRef* r = tok_longest_ref(std::string_view(in.data() + p, n - p));
    if (r == nullptr) return {};
    const std::size_t end = p + r->name.size();
    // In an attribute, a name without ';' that runs on into '=' or a letter or digit is left as
    // written, so a query such as "?a=1&copy=2" stays whole. In text the same name would be
    // replaced.
    if (r->name.back() != ';' && in_attr && end < n && (in[end] == '=' || tok_is(in[end], kTokAlnum))) return {};
    pos = end;
    return r->value;
  }
  // Starts after the '#'. With no digits it gives an empty view and leaves pos alone, so "&#;" and
  // "&#x;" stay in the text as written.
  std::string_view numeric_ref(std::size_t q) {
    bool hex = false;
    if (q < n && (in[q] == 'x' || in[q] == 'X')) {
      hex = true;
      ++q;
    }
    std::uint32_t cp = 0;
    const std::size_t digits = q;
    std::uint32_t d = 0;
    while (q < n) {
      if (hex) {
        if (!tok_hex_digit(in[q], d)) break;
        // The value is at most 0x110000 before each digit, so neither this step nor the decimal
        // one can overflow 32 bits.
        cp = cp * 16 + d;
      } else {
        if (in[q] < '0' || in[q] > '9') break;
        cp = cp * 10 + static_cast<std::uint32_t>(in[q] - '0');
      }
      // Saturate: every larger number means the same replacement.
      if (cp > 0x10FFFF) cp = 0x110000;
      ++q;
    }
    if (q == digits) return {};
    // The ';' is optional: "&#65 " gives "A" and keeps the space.
    if (q < n && in[q] == ';') ++q;
    pos = q;
    // These cases are settled before the table is asked and before tok_utf8, which would encode a
    // surrogate without complaint.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kTokFffd;
    // "&#128;" becomes U+20AC, while "&#129;" has a 0 in the table and stays U+0081.
    if (cp >= 0x80 && cp <= 0x9F && kTokC1[cp - 0x80] != 0) cp = kTokC1[cp - 0x80];
    return std::string_view(num_buf, tok_utf8(cp, num_buf));
  }
  void text_ref() {
    const std::string_view v = char_ref(false);
    // Empty means that nothing was consumed. Only the '&' is taken as text here, and the
    // characters behind it are read in the usual way.
    if (v.empty()) {
      text_in(pos, pos + 1);
      ++pos;
    } else {
      text_put(v);
    }
  }
  void value_ref() {
    const std::string_view v = char_ref(true);
    if (v.empty()) {
      cur_val.add(in, attr_buf, pos, pos + 1);
      ++pos;
    } else {
      cur_val.put(in, attr_buf, v);
    }
  }

  // ---- raw text ----

  // At a '<' in RCDATA, RAWTEXT or script data: an end tag when it names the
  // last start tag and is followed by what can follow a tag name (then the
  // machine goes on in the tag name state), otherwise text.
  bool raw_lt() {
    const std::size_t q = pos + 1;
    if (q < n && in[q] == '/') {
      const std::size_t s = q + 1;
      std::size_t e = s;
      while (e < n && tok_is(in[e], kTokAlpha)) ++e;
      // The whole name must match and something must follow it. In a title, "</title>" ends the
      // text, but "</b>" is text, and so is a "</title" cut off by the end of the input.
      if (e > s && e < n && (tok_is(in[e], kTokWs) || in[e] == '/' || in[e] == '>') &&
          tok_iequals(in.substr(s, e - s), end_tag)) {
        begin_tag(true);
        // name_cur reads the character at pos and moves on, so pos is set anew for each letter and
        // then placed behind the name. The tag name state goes on from the delimiter there.
        for (std::size_t i = s; i < e; ++i) {
          pos = i;
          name_cur(name, name_buf);
        }
        pos = e;
        st = TokSt::kTagName;
        return true;
      }
      // Stops at the first character that is no letter and does not consume it, since it may be
      // the '<' of the real end tag.
      text_in(pos, e);
      pos = e;
      return false;
    }
    text_in(pos, q);
    pos = q;
    return false;
  }
  // A run of letters at `pos` into the text; whether it is "script" ended
  // by what can end a tag name (the double-escape switch of script data).
  bool script_word() {
    const std::size_t s = pos;
    std::size_t e = s;
    while (e < n && tok_is(in[e], kTokAlpha)) ++e;
    // The letters are text whatever the answer is. The character that ends the word stays at pos
    // for the state that follows.
    text_in(s, e);
    pos = e;
    return e < n && (tok_is(in[e], kTokWs) || in[e] == '/' || in[e] == '>') && tok_iequals(in.substr(s, e - s), "script");
  }

  void run();
};

// The machine: each state reads what it can in a tight loop and returns once
// a token is ready. The common paths through a tag jump from state to state
// directly rather than through the switch.
#define TOK_GOTO(state, label) \
  do {                         \
    st = TokSt::state;         \
    goto label;                \
  } while (false)

// In the states below a return means that a token stands ready in out, a break leaves only the
// inner loop, and a continue goes back to the switch with the state just set. Each path must
// consume input, change the state or return, or the machine would turn for ever.
void Tokenizer::State::run() {
  const char* const base = in.data();
  const char* const end = base + n;
  for (;;) {
    switch (st) {
      case TokSt::kData:
        for (;;) {
          // The search gives the end when nothing is found, so p is then n and the test below sees
          // the end of the input.
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, '<', '&', '\r', '\0') - base);
          text_in(pos, p);
          pos = p;
          if (pos >= n) {
            // With more input to come, the text so far goes out without an end token. The state
            // and pos stay, so reading can go on here once extend has brought a longer input.
            if (more && text.len != 0) return emit(nullptr);
            return emit_eof();
          }
          const char c = in[pos];
          if (c == '<') {
            ++pos;
            TOK_GOTO(kTagOpen, tok_l_tag_open);
          }
          if (c == '&') text_ref();
          else if (c == '\r') text_cr();
          else {
            // Data keeps the NUL itself and only raises the flag; RCDATA, raw text and script data
            // replace it on the spot.
            text_nul = true;
            text_in(pos, pos + 1);
            ++pos;
          }
        }
        continue;

      case TokSt::kRcdata:
        for (;;) {
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, '<', '&', '\r', '\0') - base);
          text_in(pos, p);
          pos = p;
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (c == '<') {
            // When this is true the state is already the tag name's, and leaving the loop takes
            // the machine there. Otherwise the '<' has become text and the loop goes on.
            if (raw_lt()) break;
          } else if (c == '&') {
            text_ref();
          } else if (c == '\r') {
            text_cr();
          } else {
            text_put(kTokFffd);
            ++pos;
          }
        }
        continue;

      case TokSt::kRawtext:
      case TokSt::kScript:
        for (;;) {
          // References mean nothing in raw text and scripts, so '&' is not sought and NUL fills
          // the fourth place.
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, '<', '\r', '\0', '\0') - base);
          text_in(pos, p);
          pos = p;
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (c == '<') {
            // In a script "<!" may open an escape, in which a nested script element does not end
            // the outer one. RAWTEXT has no such rule, hence the test of the state.
            if (st == TokSt::kScript && pos + 1 < n && in[pos + 1] == '!') {
              text_in(pos, pos + 2);
              pos += 2;
              st = TokSt::kScriptEscapeStart;
              break;
            }
            if (raw_lt()) break;
          } else if (c == '\r') {
            text_cr();
          } else {
            text_put(kTokFffd);
            ++pos;
          }
        }
        continue;

      case TokSt::kPlaintext:
        for (;;) {
          // Nothing but the end of the input ends this state: a '<' is text here, even that of an
          // end tag.
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, '\r', '\0', '\r', '\0') - base);
          text_in(pos, p);
          pos = p;
          if (pos >= n) return emit_eof();
          if (in[pos] == '\r') {
            text_cr();
          } else {
            text_put(kTokFffd);
            ++pos;
          }
        }

      case TokSt::kCdata:
        for (;;) {
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, ']', '\r', '\0', '\0') - base);
          text_in(pos, p);
          pos = p;
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (c == ']') {
            // Otherwise a single ']' is taken as text and the next one tried, so "]]]>" gives "]"
            // and then closes. No token is made at the close: the section's text runs on with the
            // text around it.
            if (pos + 2 < n && in[pos + 1] == ']' && in[pos + 2] == '>') {
              pos += 3;
              st = TokSt::kData;
              break;
            }
            text_in(pos, pos + 1);
            ++pos;
          } else if (c == '\r') {
            text_cr();
          } else {
            // As in the data state: the tree builder replaces it.
            text_nul = true;
            text_in(pos, pos + 1);
            ++pos;
          }
        }
        continue;

      // ---- script data escapes ----

      case TokSt::kScriptEscapeStart:
        // Any other character is left for the script state to read. "<!--" passes through both
        // start states into the one after two dashes, so that "<!-->" closes the escape at once.
        if (pos < n && in[pos] == '-') {
          text_in(pos, pos + 1);
          ++pos;
          st = TokSt::kScriptEscapeStartDash;
        } else {
          st = TokSt::kScript;
        }
        continue;

      case TokSt::kScriptEscapeStartDash:
        if (pos < n && in[pos] == '-') {
          text_in(pos, pos + 1);
          ++pos;
          st = TokSt::kScriptEscapedDashDash;
        } else {
          st = TokSt::kScript;
        }
        continue;

      case TokSt::kScriptEscaped:
      case TokSt::kScriptEscapedDash:
      case TokSt::kScriptEscapedDashDash: {
        // The escaped states differ only in what a '-' or '>' does after
        // dashes.
        for (;;) {
          // Only the plain escaped state may run ahead. After a dash the very next character must
          // be looked at, because a '>' after two dashes ends the escape.
          if (st == TokSt::kScriptEscaped) {
            const std::size_t p =
                static_cast<std::size_t>(tok_find4(base + pos, end, '-', '<', '\r', '\0') - base);
            text_in(pos, p);
            pos = p;
          }
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (c == '-') {
            text_in(pos, pos + 1);
            ++pos;
            // Further dashes stay in the state after two, so "--->" ends the escape as "-->" does.
            st = st == TokSt::kScriptEscaped ? TokSt::kScriptEscapedDash : TokSt::kScriptEscapedDashDash;
          } else if (c == '<') {
            st = TokSt::kScriptEscaped;
            if (pos + 1 < n && tok_is(in[pos + 1], kTokAlpha)) {
              text_in(pos, pos + 1);
              ++pos;
              // Within an escape, "<script" and a delimiter start a double escape, in which
              // "</script>" leads back to the single escape instead of ending the element. Any
              // other word is plain text and the loop goes on.
              if (script_word()) {
                st = TokSt::kScriptDoubleEscaped;
                break;
              }
            } else if (raw_lt()) {
              break;
            }
          } else if (c == '>' && st == TokSt::kScriptEscapedDashDash) {
            text_in(pos, pos + 1);
            ++pos;
            st = TokSt::kScript;
            break;
          } else {
            // Any other character breaks the run of dashes, so counting starts again.
            st = TokSt::kScriptEscaped;
            text_cur();
          }
        }
        continue;
      }

      case TokSt::kScriptDoubleEscaped:
      case TokSt::kScriptDoubleEscapedDash:
      case TokSt::kScriptDoubleEscapedDashDash:
        for (;;) {
          // As in the single escape, only the state without dashes may run ahead.
          if (st == TokSt::kScriptDoubleEscaped) {
            const std::size_t p =
                static_cast<std::size_t>(tok_find4(base + pos, end, '-', '<', '\r', '\0') - base);
            text_in(pos, p);
            pos = p;
          }
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (c == '-') {
            text_in(pos, pos + 1);
            ++pos;
            st = st == TokSt::kScriptDoubleEscaped ? TokSt::kScriptDoubleEscapedDash
                                                   : TokSt::kScriptDoubleEscapedDashDash;
          } else if (c == '<') {
            // raw_lt is not asked here, so no end tag is recognised; the next state looks only for
            // "/script".
            text_in(pos, pos + 1);
            ++pos;
            st = TokSt::kScriptDoubleEscapedLt;
            break;
          } else if (c == '>' && st == TokSt::kScriptDoubleEscapedDashDash) {
            text_in(pos, pos + 1);
            ++pos;
            // "-->" ends both levels of escape at once and goes back to plain script data.
            st = TokSt::kScript;
            break;
          } else {
            st = TokSt::kScriptDoubleEscaped;
            text_cur();
          }
        }
        continue;

      case TokSt::kScriptDoubleEscapedLt:
        // Back to the double escape is the rule, and "/script" with a delimiter is the one
        // exception. A character other than '/' is not consumed and is read by the state returned
        // to.
        st = TokSt::kScriptDoubleEscaped;
        if (pos < n && in[pos] == '/') {
          text_in(pos, pos + 1);
          ++pos;
          if (script_word()) st = TokSt::kScriptEscaped;
        }
        continue;

      // ---- tags ----

      case TokSt::kTagOpen:
      tok_l_tag_open: {
        if (pos >= n) {
          // The '<' was consumed before this state was entered. Where no tag follows, it is given
          // back to the text from pos - 1.
          text_in(pos - 1, pos);
          return emit_eof();
        }
        const char c = in[pos];
        if (tok_is(c, kTokAlpha)) {
          // The letter stays at pos, because it is the first of the name.
          begin_tag(false);
          TOK_GOTO(kTagName, tok_l_tag_name);
        }
        if (c == '!') {
          ++pos;
          st = TokSt::kMarkupDecl;
        } else if (c == '/') {
          ++pos;
          st = TokSt::kEndTagOpen;
        } else if (c == '?') {
          // The '?' is not consumed and so becomes part of the comment: "<?xml ?>" gives a comment
          // with the data "?xml ?".
          begin_comment();
          st = TokSt::kBogusComment;
        } else {
          // The character after the '<' is read again as data, so "<<p>" gives the text "<" and
          // then a tag.
          text_in(pos - 1, pos);
          st = TokSt::kData;
        }
        continue;
      }

      case TokSt::kEndTagOpen: {
        if (pos >= n) {
          text_in(pos - 2, pos);
          return emit_eof();
        }
        const char c = in[pos];
        if (tok_is(c, kTokAlpha)) {
          begin_tag(true);
          TOK_GOTO(kTagName, tok_l_tag_name);
        }
        if (c == '>') {
          // "</>" vanishes without a token, and the text before and after it becomes one run.
          ++pos;
          st = TokSt::kData;
        } else {
          // Anything else after "</" makes a comment that starts with this very character: "</3>"
          // gives "3".
          begin_comment();
          st = TokSt::kBogusComment;
        }
        continue;
      }

      case TokSt::kTagName:
      tok_l_tag_name:
        for (;;) {
          const std::size_t s = pos;
          while (pos < n && !tok_is(in[pos], kTokTagStop)) ++pos;
          name.add(in, name_buf, s, pos);
          // A tag cut off by the end of the input is dropped with its attributes; only the text
          // before it still goes out.
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (tok_is(c, kTokWs)) {
            ++pos;
            TOK_GOTO(kBeforeAttrName, tok_l_before_attr_name);
          }
          if (c == '/') {
            ++pos;
            TOK_GOTO(kSelfClosing, tok_l_self_closing);
          }
          if (c == '>') {
            ++pos;
            return emit_tag();
          }
          // Only a capital or a NUL gets this far, since the other bytes that stop the run were
          // handled above.
          name_cur(name, name_buf);
        }

      case TokSt::kBeforeAttrName:
      tok_l_before_attr_name: {
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n || in[pos] == '/' || in[pos] == '>') TOK_GOTO(kAfterAttrName, tok_l_after_attr_name);
        attr_start();
        // A '=' where a name should start belongs to the name: "<a =b>" has an attribute named
        // "=b" with an empty value.
        if (in[pos] == '=') {
          cur_name.add(in, attr_buf, pos, pos + 1);
          ++pos;
        }
        TOK_GOTO(kAttrName, tok_l_attr_name);
      }

      case TokSt::kAttrName:
      tok_l_attr_name:
        for (;;) {
          const std::size_t s = pos;
          while (pos < n && !tok_is(in[pos], kTokAttrStop)) ++pos;
          cur_name.add(in, attr_buf, s, pos);
          if (pos >= n) {
            // The name is checked against the earlier ones as soon as it ends and before any value
            // is read, so that the record exists when attr_finish stores the value.
            attr_name_done();
            TOK_GOTO(kAfterAttrName, tok_l_after_attr_name);
          }
          const char c = in[pos];
          if (c == '=') {
            attr_name_done();
            ++pos;
            TOK_GOTO(kBeforeAttrValue, tok_l_before_attr_value);
          }
          if (tok_is(c, kTokWs) || c == '/' || c == '>') {
            attr_name_done();
            TOK_GOTO(kAfterAttrName, tok_l_after_attr_name);
          }
          name_cur(cur_name, attr_buf);
        }

      case TokSt::kAfterAttrName:
      tok_l_after_attr_name: {
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n) return emit_eof();
        const char c = in[pos];
        if (c == '/') {
          ++pos;
          TOK_GOTO(kSelfClosing, tok_l_self_closing);
        }
        // Allows white space before the '=', as in "a = b". An attribute is open here, because the
        // state before attribute names passes on only '/', '>' or the end of the input.
        if (c == '=') {
          ++pos;
          TOK_GOTO(kBeforeAttrValue, tok_l_before_attr_value);
        }
        if (c == '>') {
          ++pos;
          return emit_tag();
        }
        // Another name begins, so the attribute before it is stored with an empty value, as in
        // "<input disabled checked>".
        attr_start();
        TOK_GOTO(kAttrName, tok_l_attr_name);
      }

      case TokSt::kBeforeAttrValue:
      tok_l_before_attr_value: {
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos < n) {
          const char c = in[pos];
          if (c == '"') {
            ++pos;
            TOK_GOTO(kAttrValueDq, tok_l_attr_value_quoted);
          }
          if (c == '\'') {
            ++pos;
            TOK_GOTO(kAttrValueSq, tok_l_attr_value_quoted);
          }
          // "<a b=>" ends the tag and leaves the value empty.
          if (c == '>') {
            ++pos;
            return emit_tag();
          }
        }
        TOK_GOTO(kAttrValueUq, tok_l_attr_value_unquoted);
      }

      case TokSt::kAttrValueDq:
      case TokSt::kAttrValueSq:
      tok_l_attr_value_quoted: {
        // Both kinds of quote share this code, and the other kind is plain data within the value.
        const char quote = st == TokSt::kAttrValueDq ? '"' : '\'';
        for (;;) {
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, quote, '&', '\r', '\0') - base);
          cur_val.add(in, attr_buf, pos, p);
          pos = p;
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (c == quote) {
            ++pos;
            TOK_GOTO(kAfterAttrValueQuoted, tok_l_after_attr_value_quoted);
          }
          if (c == '&') value_ref();
          else field_cur(cur_val, attr_buf);
        }
      }

      case TokSt::kAttrValueUq:
      tok_l_attr_value_unquoted:
        for (;;) {
          const std::size_t s = pos;
          while (pos < n && !tok_is(in[pos], kTokUqStop)) ++pos;
          // A '/' does not stop an unquoted value, so "<a href=x/>" has the value "x/" and is not
          // self-closing.
          cur_val.add(in, attr_buf, s, pos);
          if (pos >= n) return emit_eof();
          const char c = in[pos];
          if (tok_is(c, kTokWs)) {
            ++pos;
            TOK_GOTO(kBeforeAttrName, tok_l_before_attr_name);
          }
          if (c == '>') {
            ++pos;
            return emit_tag();
          }
          if (c == '&') value_ref();
          else field_cur(cur_val, attr_buf);
        }

      case TokSt::kAfterAttrValueQuoted:
      tok_l_after_attr_value_quoted: {
        if (pos >= n) return emit_eof();
        const char c = in[pos];
        if (tok_is(c, kTokWs)) {
          ++pos;
          TOK_GOTO(kBeforeAttrName, tok_l_before_attr_name);
        }
        if (c == '/') {
          ++pos;
          TOK_GOTO(kSelfClosing, tok_l_self_closing);
        }
        if (c == '>') {
          ++pos;
          return emit_tag();
        }
        // Nothing is consumed: the character already starts the next attribute, so a="1"b="2"
        // gives two attributes although no space parts them.
        TOK_GOTO(kBeforeAttrName, tok_l_before_attr_name);
      }

      case TokSt::kSelfClosing:
      tok_l_self_closing:
        if (pos >= n) return emit_eof();
        if (in[pos] == '>') {
          ++pos;
          self_closing = true;
          return emit_tag();
        }
        // A '/' that is not followed by '>' counts as a separator: "<a/b>" has an attribute "b".
        TOK_GOTO(kBeforeAttrName, tok_l_before_attr_name);

      // ---- comments ----

      case TokSt::kMarkupDecl:
        // Near the end of the input substr gives a shorter view, which then fails to match.
        // "doctype" matches in any case, but "[CDATA[" only as written, and a bogus comment keeps
        // everything after the "<!".
        if (in.substr(pos, 2) == "--") {
          pos += 2;
          begin_comment();
          st = TokSt::kCommentStart;
        } else if (tok_iequals(in.substr(pos, 7), "doctype")) {
          pos += 7;
          st = TokSt::kDoctype;
        } else if (cdata_allowed && in.substr(pos, 7) == "[CDATA[") {
          pos += 7;
          st = TokSt::kCdata;
        } else {
          begin_comment();
          st = TokSt::kBogusComment;
        }
        continue;

      case TokSt::kBogusComment:
        for (;;) {
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, '>', '\r', '\0', '\0') - base);
          // Dashes mean nothing in a bogus comment and the first '>' ends it, so "<!a-->" gives
          // "a--".
          name.add(in, name_buf, pos, p);
          pos = p;
          if (pos >= n) {
            // A comment left open still gives a token. The state is set to the end first, so the
            // call after it gives the end token.
            st = TokSt::kEof;
            return emit_comment();
          }
          if (in[pos] == '>') {
            ++pos;
            st = TokSt::kData;
            return emit_comment();
          }
          field_cur(name, name_buf);
        }

      case TokSt::kCommentStart:
        if (pos < n && in[pos] == '-') {
          ++pos;
          st = TokSt::kCommentStartDash;
        } else if (pos < n && in[pos] == '>') {
          // "<!-->" is a complete, empty comment, and the next state accepts "<!--->" in the same
          // way.
          ++pos;
          st = TokSt::kData;
          return emit_comment();
        } else {
          st = TokSt::kComment;
        }
        continue;

      case TokSt::kCommentStartDash:
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_comment();
        }
        if (in[pos] == '-') {
          ++pos;
          st = TokSt::kCommentEnd;
        } else if (in[pos] == '>') {
          ++pos;
          st = TokSt::kData;
          return emit_comment();
        } else {
          // The dash consumed before this state turns out to be data and is added from the input.
          name.add(in, name_buf, pos - 1, pos);
          st = TokSt::kComment;
        }
        continue;

      case TokSt::kComment:
        for (;;) {
          const std::size_t p = static_cast<std::size_t>(tok_find4(base + pos, end, '<', '-', '\r', '\0') - base);
          name.add(in, name_buf, pos, p);
          pos = p;
          if (pos >= n) {
            st = TokSt::kEof;
            return emit_comment();
          }
          const char c = in[pos];
          if (c == '<') {
            name.add(in, name_buf, pos, pos + 1);
            ++pos;
            st = TokSt::kCommentLt;
            break;
          }
          if (c == '-') {
            // The dash is consumed but held back from the data, since it may belong to the closing
            // "-->". If it does not, a later state adds it from the positions just before pos.
            ++pos;
            st = TokSt::kCommentEndDash;
            break;
          }
          field_cur(name, name_buf);
        }
        continue;

      case TokSt::kCommentLt:
        if (pos < n && in[pos] == '!') {
          name.add(in, name_buf, pos, pos + 1);
          ++pos;
          st = TokSt::kCommentLtBang;
        } else if (pos < n && in[pos] == '<') {
          // The state stays as it is, so after "<<" the last '<' may still begin "<!--".
          name.add(in, name_buf, pos, pos + 1);
          ++pos;
        } else {
          st = TokSt::kComment;
        }
        continue;

      case TokSt::kCommentLtBang:
        if (pos < n && in[pos] == '-') {
          ++pos;
          st = TokSt::kCommentLtBangDash;
        } else {
          st = TokSt::kComment;
        }
        continue;

      case TokSt::kCommentLtBangDash:
        if (pos < n && in[pos] == '-') {
          ++pos;
          st = TokSt::kCommentLtBangDashDash;
        } else {
          // One dash is held back at this point, which is just what the state after a single dash
          // expects.
          st = TokSt::kCommentEndDash;
        }
        continue;

      case TokSt::kCommentLtBangDashDash:
        // Two dashes are held back, as the end state expects, and no character is consumed. "<!--
        // a <!-->" thus closes with the data " a <!".
        st = TokSt::kCommentEnd;
        continue;

      case TokSt::kCommentEndDash:
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_comment();
        }
        if (in[pos] == '-') {
          ++pos;
          st = TokSt::kCommentEnd;
        } else {
          // A lone dash was data after all. The current character is not consumed, as the comment
          // state must look at it itself.
          name.add(in, name_buf, pos - 1, pos);
          st = TokSt::kComment;
        }
        continue;

      case TokSt::kCommentEnd:
        // The two dashes before `pos` are not yet data.
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_comment();
        }
        if (in[pos] == '>') {
          ++pos;
          st = TokSt::kData;
          return emit_comment();
        }
        if (in[pos] == '!') {
          ++pos;
          st = TokSt::kCommentEndBang;
        } else if (in[pos] == '-') {
          // With a third dash the first becomes data and the last two stay held back, so
          // "<!--a--->" gives "a-".
          name.add(in, name_buf, pos - 2, pos - 1);
          ++pos;
        } else {
          name.add(in, name_buf, pos - 2, pos);
          st = TokSt::kComment;
        }
        continue;

      case TokSt::kCommentEndBang:
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_comment();
        }
        if (in[pos] == '-') {
          // The held "--!" becomes data, and the new dash is held back in its place as the
          // possible start of another close.
          name.add(in, name_buf, pos - 3, pos);
          ++pos;
          st = TokSt::kCommentEndDash;
        } else if (in[pos] == '>') {
          // "--!>" closes a comment too, and the three held characters are dropped.
          ++pos;
          st = TokSt::kData;
          return emit_comment();
        } else {
          name.add(in, name_buf, pos - 3, pos);
          st = TokSt::kComment;
        }
        continue;

      // ---- document types ----

      case TokSt::kDoctype:
        // The fields are cleared before the first return, so that a document type cut off here
        // does not carry the values of an earlier one.
        begin_doctype();
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_doctype_quirks();
        }
        if (tok_is(in[pos], kTokWs)) ++pos;
        st = TokSt::kBeforeDoctypeName;
        continue;

      case TokSt::kBeforeDoctypeName:
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_doctype_quirks();
        }
        if (in[pos] == '>') {
          ++pos;
          st = TokSt::kData;
          // "<!DOCTYPE>" has no name, and the flag alone puts the document in quirks mode.
          return emit_doctype_quirks();
        }
        // Any other character begins the name, and a capital is lowered, so "HTML" and "html" give
        // the same token.
        name_cur(name, name_buf);
        st = TokSt::kDoctypeName;
        continue;

      case TokSt::kDoctypeName:
        for (;;) {
          if (pos >= n) {
            st = TokSt::kEof;
            return emit_doctype_quirks();
          }
          const char c = in[pos];
          if (tok_is(c, kTokWs)) {
            ++pos;
            st = TokSt::kAfterDoctypeName;
            break;
          }
          if (c == '>') {
            ++pos;
            st = TokSt::kData;
            return emit_doctype();
          }
          name_cur(name, name_buf);
        }
        continue;

      case TokSt::kAfterDoctypeName:
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_doctype_quirks();
        }
        if (in[pos] == '>') {
          ++pos;
          st = TokSt::kData;
          return emit_doctype();
        }
        if (tok_iequals(in.substr(pos, 6), "public")) {
          pos += 6;
          st = TokSt::kAfterDoctypePublicKw;
        } else if (tok_iequals(in.substr(pos, 6), "system")) {
          pos += 6;
          st = TokSt::kAfterDoctypeSystemKw;
        } else {
          // An unknown word after the name forces quirks mode, and the rest up to the '>' is
          // skipped.
          dt_fq = true;
          st = TokSt::kBogusDoctype;
        }
        continue;

      case TokSt::kAfterDoctypePublicKw:
      case TokSt::kBeforeDoctypePublicId:
      case TokSt::kAfterDoctypeSystemKw:
      case TokSt::kBeforeDoctypeSystemId: {
        // After the keyword the whitespace may be missing (a parse error
        // with the same outcome).
        const bool pub = st == TokSt::kAfterDoctypePublicKw || st == TokSt::kBeforeDoctypePublicId;
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_doctype_quirks();
        }
        const char c = in[pos];
        if (c == '"' || c == '\'') {
          ++pos;
          if (pub) {
            // Set when the quote opens, so an identifier given as "" counts as present though
            // empty.
            dt_has_pub = true;
            st = c == '"' ? TokSt::kDoctypePublicIdDq : TokSt::kDoctypePublicIdSq;
          } else {
            dt_has_sys = true;
            st = c == '"' ? TokSt::kDoctypeSystemIdDq : TokSt::kDoctypeSystemIdSq;
          }
        } else if (c == '>') {
          ++pos;
          st = TokSt::kData;
          return emit_doctype_quirks();
        } else {
          dt_fq = true;
          st = TokSt::kBogusDoctype;
        }
        continue;
      }

      case TokSt::kDoctypePublicIdDq:
      case TokSt::kDoctypePublicIdSq:
      case TokSt::kDoctypeSystemIdDq:
      case TokSt::kDoctypeSystemIdSq: {
        const bool pub = st == TokSt::kDoctypePublicIdDq || st == TokSt::kDoctypePublicIdSq;
        const char quote = (st == TokSt::kDoctypePublicIdDq || st == TokSt::kDoctypeSystemIdDq) ? '"' : '\'';
        TokField& f = pub ? dt_pub : dt_sys;
        for (;;) {
          if (pos >= n) {
            st = TokSt::kEof;
            return emit_doctype_quirks();
          }
          const char c = in[pos];
          if (c == quote) {
            ++pos;
            st = pub ? TokSt::kAfterDoctypePublicId : TokSt::kAfterDoctypeSystemId;
            break;
          }
          // A '>' ends the document type even inside the quotes. What was read of the identifier
          // is kept, but quirks mode is forced.
          if (c == '>') {
            ++pos;
            st = TokSt::kData;
            return emit_doctype_quirks();
          }
          field_cur(f, name_buf);
        }
        continue;
      }

      case TokSt::kAfterDoctypePublicId:
      case TokSt::kBetweenDoctypeIds: {
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_doctype_quirks();
        }
        const char c = in[pos];
        if (c == '>') {
          ++pos;
          st = TokSt::kData;
          return emit_doctype();
        }
        // A second quoted string is the system identifier, with no keyword before it and no white
        // space needed.
        if (c == '"' || c == '\'') {
          ++pos;
          dt_has_sys = true;
          st = c == '"' ? TokSt::kDoctypeSystemIdDq : TokSt::kDoctypeSystemIdSq;
        } else {
          dt_fq = true;
          st = TokSt::kBogusDoctype;
        }
        continue;
      }

      case TokSt::kAfterDoctypeSystemId:
        while (pos < n && tok_is(in[pos], kTokWs)) ++pos;
        if (pos >= n) {
          st = TokSt::kEof;
          return emit_doctype_quirks();
        }
        if (in[pos] == '>') {
          ++pos;
          st = TokSt::kData;
          return emit_doctype();
        }
        // Unlike the other bogus cases, this one keeps the mode.
        st = TokSt::kBogusDoctype;
        continue;

      case TokSt::kBogusDoctype: {
        // Finds the first '>', in quotes or not, and drops what stands before it. The quirks flag
        // stays as the earlier state left it, hence the plain emit_doctype.
        const void* gt = std::memchr(base + pos, '>', n - pos);
        if (gt == nullptr) {
          pos = n;
          st = TokSt::kEof;
          return emit_doctype();
        }
        pos = static_cast<std::size_t>(static_cast<const char*>(gt) - base) + 1;
        st = TokSt::kData;
        return emit_doctype();
      }

      case TokSt::kEof:
        return emit_eof();
    }
  }
}

#undef TOK_GOTO

// Keeps only a view of the text. The state is owned here and released by the destructor.
Tokenizer::Tokenizer(std::string_view input) : input_(input), state_(new State(input)) {}

Tokenizer::~Tokenizer() { delete state_; }

const Token& Tokenizer::next() {
  State& s = *state_;
  // Clearing the text ends the views of a text token returned by the last call. A pending token is
  // not touched, since its fields lie in the other buffers or in the input.
  s.text_reset();
  if (s.pending != nullptr) {
    const Token* t = s.pending;
    s.pending = nullptr;
    return *t;
  }
  // Taken over only when the machine runs, so a change made by the caller does not affect a
  // pending token, which has already been read.
  s.cdata_allowed = cdata_allowed_;
  s.run();
  // When the call returns text with a token waiting behind it, this position already lies past
  // that token too, and the call that hands out the waiting one leaves it unchanged.
  pos_ = s.pos;
  return *s.out;
}

void Tokenizer::set_more(bool more) { state_->more = more; }

// The new text must begin with all that was read of the old: pos and the unfinished fields are
// offsets that now count in the new view. Tokens handed out before still point into the old
// storage.
void Tokenizer::extend(std::string_view input) {
  input_ = input;
  state_->in = input;
  state_->n = input.size();
}

void Tokenizer::switch_to(TextState state) {
  State& s = *state_;
  // The name is copied because the next tag clears its buffer, while raw_lt needs it until the
  // matching end tag. After an end tag the earlier name is kept.
  if (s.tag_tok.kind == TokenKind::kStartTag) s.end_tag.assign(s.tag_tok.name);
  switch (state) {
    case TextState::kData: s.st = TokSt::kData; break;
    case TextState::kRcdata: s.st = TokSt::kRcdata; break;
    case TextState::kRawtext: s.st = TokSt::kRawtext; break;
    case TextState::kScriptData: s.st = TokSt::kScript; break;
    case TextState::kPlaintext: s.st = TokSt::kPlaintext; break;
  }
}

namespace {

// Public identifiers that put a document in quirks mode by their start.
constexpr std::string_view kTokQuirksPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

}  // namespace

// Sorts a document type into one of three modes. The order matters: the tests that give full
// quirks come before those for the limited mode, and whatever matches nothing gets no quirks.
QuirksMode doctype_quirks_mode(const Token& doctype) {
  // The tokenizer has lowered the name, so a plain comparison is enough here; the identifiers keep
  // their case and are compared without regard to it.
  if (doctype.force_quirks || doctype.name != "html") return QuirksMode::kQuirks;
  const std::string_view pub = doctype.public_id;
  const bool has_pub = doctype.has_public_id;
  if (doctype.has_system_id &&
      tok_iequals(doctype.system_id, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
    return QuirksMode::kQuirks;
  // "<!DOCTYPE html>" ends here, with no quirks.
  if (!has_pub) return QuirksMode::kNoQuirks;
  // These three must match as a whole. As a prefix, the bare "html" would catch longer identifiers
  // that are not meant.
  if (tok_iequals(pub, "-//w3o//dtd w3 html strict 3.0//en//") ||
      tok_iequals(pub, "-/w3c/dtd html 4.0 transitional/en") || tok_iequals(pub, "html"))
    return QuirksMode::kQuirks;
  // The prefixes stop before the language code, so an identifier matches whatever language it
  // names. They are written in lower case, as tok_istarts needs.
  for (const std::string_view prefix : kTokQuirksPrefixes)
    if (tok_istarts(pub, prefix)) return QuirksMode::kQuirks;
  const bool html401 = tok_istarts(pub, "-//w3c//dtd html 4.01 frameset//") ||
                       tok_istarts(pub, "-//w3c//dtd html 4.01 transitional//");
  // For these two the system identifier decides: with one the mode is limited quirks, without one
  // full quirks. The XHTML pair below gets limited quirks either way.
  if (html401) return doctype.has_system_id ? QuirksMode::kLimitedQuirks : QuirksMode::kQuirks;
  if (tok_istarts(pub, "-//w3c//dtd xhtml 1.0 frameset//") || tok_istarts(pub, "-//w3c//dtd xhtml 1.0 transitional//"))
    return QuirksMode::kLimitedQuirks;
  return QuirksMode::kNoQuirks;
}

}  // namespace vesko::html
