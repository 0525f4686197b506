/*
 * Turns XML text into a flat list of start tags, end tags and text runs, and supplies the routines
 * that walk it. `tokenize_xml` scans once, reserving room through `token_estimate`, and pushes
 * attributes ahead of the tag that claims them. Names and values stay views into the document
 * where possible; changed text is kept by the list or its arena, so document and list must outlive
 * them. `find_close` and `collect_text` start just after a start tag and report the position just
 * after its end tag. `local_names_in` rewrites prefixed names in place, so it belongs before any
 * lookup by local name.
 */
#include "pelta/src/endo/xml.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "pelta/src/text.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::pelta::endo {

namespace {

// The position of the first White_Space character of s, or s.size().
std::size_t find_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return i;
      ++i;
      continue;
    }
    // `utf8::next` moves `i` past the whole character, so the start is saved first: the caller
    // cuts the string there and must not land inside a character.
    const std::size_t at = i;
    if (is_white_space(utf8::next(s, i))) return at;
  }
  return s.size();
}

// The position of the first White_Space character or "=".
std::size_t find_space_or_eq(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '=' || c == ' ' || (c >= 0x09 && c <= 0x0D)) return i;
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (is_white_space(utf8::next(s, i))) return at;
  }
  return s.size();
}

// `from` may lie past the end, as when a search starts a fixed distance after a "<" near the end
// of the text; that counts as not found.
std::size_t find_from(std::string_view s, std::string_view what, std::size_t from) {
  if (from > s.size()) return std::string_view::npos;
  return s.find(what, from);
}

// The character a reference names, when it is one this scanner knows.
std::optional<char32_t> reference(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "nbsp") return U'\u00A0';
  // The size test also guards `digits[0]` below: for "&#;" the name is just "#", which is no
  // reference.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'X') {
    // The strict reader knows only the lower-case hex marker.
    std::string lower = "x";
    // "#X41" has the digits "X41", which become "x41" and then give "A".
    lower.append(digits.substr(1));
    auto c = xml::char_reference(lower, 0);
    return c ? std::optional<char32_t>(*c) : std::nullopt;
  }
  auto c = xml::char_reference(digits, 0);
  return c ? std::optional<char32_t>(*c) : std::nullopt;
}

// Decides what the debug and message forms show as is. The plain space passes through the ASCII
// test, while other space separators, such as U+00A0, count as not printing, so they appear as
// codes and can be told from a space.
bool is_printing(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  if (c < 0x20 || c == 0x7F) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

// The text cut to at most `limit` bytes at a character boundary.
std::string_view cut(std::string_view s, std::size_t limit, bool& cut_off) {
  // `s[n]` below is in range because `s` is longer than `limit`. If a two-byte character fills
  // bytes 63 and 64 and the limit is 64, `s[64]` is a continuation byte, so `n` drops to 63 and
  // the whole character is left out.
  cut_off = s.size() > limit;
  if (!cut_off) return s;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Gives the whole pages of bytes [from, to) of an array at `data` back to the
// system; the bytes read as zeros after. Returns how many went.
std::size_t give_back(const void* data, std::size_t from, std::size_t to) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  // The first page may hold the allocator's header or another object.
  const std::uintptr_t first = (base + page - 1) & ~(page - 1);
  // `from` is rounded down because the page it falls in was only partly finished at the previous
  // call and was held back then. `to` is rounded down too, since its page may hold entries still
  // in use. With 4096-byte pages, base 0x10010, from 0 and to 0x3000, the range is 0x11000 to
  // 0x13000.
  const std::uintptr_t begin = std::max(first, (base + from) & ~(page - 1));
  const std::uintptr_t end = (base + to) & ~(page - 1);
  if (end <= begin) return 0;
  // NOLINTNEXTLINE: the pages are this list's own, never read again
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) return 0;
  return end - begin;
}

// Pages are given back in batches of at least this many bytes of tokens, so
// a walk of many small blocks makes few calls.
constexpr std::size_t kReleaseBatch = std::size_t{64} << 10;

}  // namespace

// ---- Token list -------------------------------------------------------------

void XmlTokens::push_open(std::string_view name, bool self_closing, std::size_t count) {
  XmlToken t;
  t.kind = XmlToken::Kind::Open;
  t.self_closing = self_closing;
  t.name = name;
  // Attributes pushed and not given to this tag belong to none: they go,
  // so that each range ends where the next begins.
  if (attrs_.size() - count > claimed_) {
    // With `claimed_` at 5, nine attributes in the list and a `count` of 2, entries 5 and 6 are
    // erased and the tag gets the last two, now at 5 and 6.
    attrs_.erase(attrs_.begin() + static_cast<std::ptrdiff_t>(claimed_),
                 attrs_.end() - static_cast<std::ptrdiff_t>(count));
  }
  if (count > 0) {
    // `ranges_` stores only where a range starts, and only for tags that have attributes.
    // `attr_range` is taken after the push, so it is the range's index plus one, and 0 is left to
    // mean no attributes.
    ranges_.push_back(static_cast<std::uint32_t>(attrs_.size() - count));
    t.attr_range = static_cast<std::uint32_t>(ranges_.size());
  }
  claimed_ = attrs_.size();
  push(t);
}

// Stores a name in the side list and makes the record refer to it by index. Tag names are shared:
// the same start address and length mean the same text, so a repeat reuses the earlier entry. If
// only the address matches, the name gets a new entry and the map moves on to that one.
void XmlTokens::keep_aside(Record& r, std::string_view name, bool tag_name) {
  r.side = 1;
  if (tag_name) {
    const auto [it, added] = side_names_.try_emplace(name.data(), static_cast<std::uint32_t>(side_.size()));
    if (!added && side_[it->second].size() == name.size()) {
      r.at = it->second;
      return;
    }
    it->second = static_cast<std::uint32_t>(side_.size());
  }
  r.at = static_cast<std::uint32_t>(side_.size());
  side_.push_back(name);
}

void XmlTokens::rename(std::size_t i, std::string_view name) {
  XmlToken t = unpack(tokens_[i]);
  t.name = name;
  tokens_[i] = pack(t);
  // Tags are paired by name, so a new name can change which end tag belongs to which start tag;
  // the next query has to rebuild the index.
  indexed_ = false;
}

void XmlTokens::push_copy(const XmlTokens& from, std::size_t i) {
  const XmlToken t = from[i];
  if (!t.is_open()) {
    push(t);
    return;
  }
  // The attributes go in first because `push_open` claims the last `count` entries of the list.
  for (const XmlAttr& a : from.attrs(t)) attrs_.push_back(a);
  push_open(t.name, t.self_closing, from.attrs(t).size());
}

void XmlTokens::reserve(std::size_t tokens, std::size_t attrs) {
  tokens_.reserve(tokens);
  attrs_.reserve(attrs);
  // A range is stored only for a tag with at least one attribute, so there can be no more ranges
  // than attributes.
  ranges_.reserve(attrs);
}

// Gives back the memory of tokens before `i`, with the attributes and ranges that belong to them.
// Positions do not shift and the lists keep their size, but the caller must not read an earlier
// token again, since its bytes may be zeros. A call that moves back, or covers less than a batch
// since the last release, does nothing.
void XmlTokens::release_before(std::size_t i) {
  i = std::min(i, tokens_.size());
  if (i <= released_ || (i - released_) * sizeof(Record) < kReleaseBatch) return;
  // The attributes before i are those of the last start tag with any.
  std::size_t attrs_end = released_attrs_;
  std::size_t ranges_end = released_ranges_;
  // Tokens without attributes say nothing about how far the attribute list has been used, so the
  // walk goes back to the nearest one that has some. If there is none since the last release, both
  // ends stay put and nothing of those two lists is given back.
  for (std::size_t k = i; k > released_; --k) {
    const Record& t = tokens_[k - 1];
    if (t.attr_range == 0) continue;
    attrs_end = range_end(t.attr_range);
    ranges_end = t.attr_range;
    break;
  }
  released_bytes_ += give_back(tokens_.data(), released_ * sizeof(Record), i * sizeof(Record));
  released_bytes_ += give_back(attrs_.data(), released_attrs_ * sizeof(XmlAttr), attrs_end * sizeof(XmlAttr));
  released_bytes_ +=
      give_back(ranges_.data(), released_ranges_ * sizeof(std::uint32_t), ranges_end * sizeof(std::uint32_t));
  released_ = i;
  released_attrs_ = attrs_end;
  released_ranges_ = ranges_end;
}

// Builds the pairing that `matching_close` reads. For the tokens <a>, <b/>, <c>, </c>, </a> the
// ranked start tags are a (0) and c (1). The end tag at 3 stores 5 for c, and the one at 4 stores
// 6 for a.
void XmlTokens::index_matches() const {
  // Only start tags that are not self-closing have an end tag to find: each
  // is found by its rank among them, from a bit per token and a count per
  // 64 tokens, so the index takes about a byte a token rather than four.
  const std::size_t n = tokens_.size();
  open_bits_.assign((n + 63) / 64, 0);
  open_rank_.assign((n + 63) / 64, 0);
  // Tokens given back are never asked about; leaving out their start tags
  // pairs every later one as before, since those sit above them on a stack.
  std::uint32_t opens = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The count is stored at the start of each block of 64, for released blocks too, so that the
    // ranks of later blocks come out right.
    if (i % 64 == 0) open_rank_[i / 64] = opens;
    if (i < released_) continue;
    const XmlToken t = unpack(tokens_[i]);
    if (t.kind == XmlToken::Kind::Open && !t.self_closing) {
      open_bits_[i / 64] |= std::uint64_t{1} << (i % 64);
      ++opens;
    }
  }
  match_.assign(opens, 0);
  // One stack of open start tags per element name, by rank.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> open;
  std::uint32_t rank = 0;
  for (std::size_t i = released_; i < n; ++i) {
    const XmlToken t = unpack(tokens_[i]);
    if (t.kind == XmlToken::Kind::Open && !t.self_closing) {
      // Ranks are handed out in the same order, and under the same test, as the bits set above.
      // The two loops must stay in step, or lookups would read another tag's entry.
      open[t.name].push_back(rank++);
    } else if (t.kind == XmlToken::Kind::Close) {
      auto it = open.find(t.name);
      // An end tag with no open start tag of its name is passed over and disturbs no other pair.
      if (it == open.end() || it->second.empty()) continue;
      // The stored value is the position after the end tag plus one, which keeps 0 free to mean
      // that no end tag was found.
      match_[it->second.back()] = static_cast<std::uint32_t>(i + 2);
      it->second.pop_back();
    }
  }
  indexed_ = true;
}

// Returns the position just after the end tag that closes the start tag at `open`, or nothing for
// text, end tags, self-closing tags and unclosed ones. The index is built on the first query after
// a change, so this const method can write to the list.
std::optional<std::size_t> XmlTokens::matching_close(std::size_t open) const {
  if (!indexed_) index_matches();
  if (open >= tokens_.size()) return std::nullopt;
  const std::uint64_t bit = std::uint64_t{1} << (open % 64);
  const std::uint64_t word = open_bits_[open / 64];
  if ((word & bit) == 0) return std::nullopt;
  // The rank is the count before the block plus the set bits below this one. For token 70 that is
  // `open_rank_[1]` plus the bits set among 64 to 69.
  const std::uint32_t past = match_[open_rank_[open / 64] + static_cast<std::uint32_t>(std::popcount(word & (bit - 1)))];
  if (past == 0) return std::nullopt;
  return past - 1;
}

// ---- Attributes ---------------------------------------------------------------

Result<void> parse_attrs_into(std::string_view text, Arena& arena, bool lowercase, std::vector<XmlAttr>& out) {
  // Appends to `out` without clearing it, and on failure leaves there what was read so far. ` a =
  // "x&amp;y" b` gives a with the value x&y and b with an empty value, since a name without "=" is
  // accepted. Views point into `text` or `arena`.
  std::string_view rest = trim(text);
  while (!rest.empty()) {
    const std::size_t name_end = find_space_or_eq(rest);
    std::string_view name = rest.substr(0, name_end);
    if (lowercase) {
      bool upper = false;
      // Only ASCII letters are lowered, and a name without capitals stays a view into the text, so
      // the usual case allocates nothing.
      for (char c : name) upper = upper || (c >= 'A' && c <= 'Z');
      if (upper) {
        std::string low(name);
        for (char& c : low) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        name = arena.keep_name(std::move(low));
      }
    }
    rest = trim_start(rest.substr(name_end));
    std::string_view value;
    if (!rest.empty() && rest.front() == '=') {
      rest = trim_start(rest.substr(1));
      if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
        return fail(html_error("unquoted attribute value after `" + std::string(name) + "`"));
      }
      // The search starts at 1 to step over the opening quote and looks for the same kind, so the
      // other kind may stand inside the value.
      const std::size_t close = rest.find(rest.front(), 1);
      if (close == std::string_view::npos) {
        return fail(html_error("unterminated attribute `" + std::string(name) + "`"));
      }
      value = rest.substr(1, close - 1);
      if (value.find('&') != std::string_view::npos) value = arena.keep(decode_entities(value));
      rest = trim_start(rest.substr(close + 1));
    }
    // A stray "=" yields an empty name; its quoted value has been consumed by now, and the pair is
    // dropped.
    if (!name.empty()) out.push_back(XmlAttr{name, value});
  }
  return {};
}

Result<std::vector<XmlAttr>> parse_attrs(std::string_view text, Arena& arena, bool lowercase_names) {
  std::vector<XmlAttr> out;
  if (auto r = parse_attrs_into(text, arena, lowercase_names, out); !r) return fail(std::move(r.error()));
  return out;
}

// ---- Scanner ------------------------------------------------------------------

Result<XmlTokens> tokenize_xml(std::string_view text) {
  // The list holds on to the document text so that `token_position` can later turn a name's
  // address back into a place in it.
  XmlTokens out(text);
  // Token and attribute positions are 32-bit.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return fail(tei_error("document too large"));
  // An "=" in text counts high, which costs only address space; the
  // attributes are never copied to a doubled list.
  std::size_t attr_bound = 0;
  const std::size_t tokens = token_estimate(text, attr_bound);
  out.reserve(tokens, attr_bound);
  std::vector<XmlAttr> attrs;
  const char* base = text.data();
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(base + pos, '<', n - pos);
    if (hit == nullptr) {
      out.push_text(text.substr(pos));
      break;
    }
    const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (lt > pos) out.push_text(text.substr(pos, lt - pos));
    const std::string_view r = text.substr(lt);
    if (r.starts_with("<!--")) {
      // The search starts at the opening's own dashes, so "<!-->" counts as a complete comment.
      const std::size_t end = find_from(text, "-->", lt + 2);
      if (end == std::string_view::npos) return fail(tei_error("unterminated comment" + text_position(text, lt)));
      pos = end + 3;
      continue;
    }
    if (r.starts_with("<![CDATA[")) {
      const std::size_t end = find_from(text, "]]>", lt + 9);
      if (end == std::string_view::npos) return fail(tei_error("unterminated CDATA section" + text_position(text, lt)));
      // Text tokens are decoded when read, so CDATA content goes through `cdata_text` first, which
      // makes its "&" survive that decoding.
      out.push_text(cdata_text(text.substr(lt + 9, end - lt - 9), out));
      pos = end + 3;
      continue;
    }
    if (r.starts_with("<?") || r.starts_with("<!")) {
      const std::size_t gt = text.find('>', lt);
      if (gt == std::string_view::npos) return fail(tei_error("unterminated declaration" + text_position(text, lt)));
      // A "[" before the first ">" means a declaration with an internal subset, whose own
      // declarations contain ">". In `<!DOCTYPE a [<!ELEMENT a ANY>]>` the first ">" is an inner
      // one, so the end is sought at "]>" instead.
      const void* br = std::memchr(base + lt, '[', gt - lt);
      if (br != nullptr) {
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(br) - base);
        const std::size_t end = find_from(text, "]>", open);
        if (end == std::string_view::npos) return fail(tei_error("unterminated declaration" + text_position(text, lt)));
        pos = end + 2;
      } else {
        pos = gt + 1;
      }
      continue;
    }
    const std::size_t i = tag_close(text, lt);
    if (i == std::string_view::npos) return fail(tei_error("unterminated tag" + text_position(text, lt)));
    std::string_view body = text.substr(lt + 1, i - lt - 1);
    // `pos` moves on before the body is looked at, so that the end tag branch can simply continue.
    pos = i + 1;
    if (body.empty()) return fail(tei_error("empty tag" + text_position(text, lt)));
    if (body.front() == '/') {
      out.push_close(trim(body.substr(1)));
      continue;
    }
    bool self_closing = false;
    // The slash has to go before attributes are parsed, or it would be read as part of a name.
    if (body.back() == '/') {
      self_closing = true;
      body.remove_suffix(1);
    }
    body = trim(body);
    const std::size_t name_end = tag_name_end(body);
    const std::string_view name = body.substr(0, name_end);
    if (name.empty()) return fail(tei_error("empty tag" + text_position(text, lt)));
    attrs.clear();
    if (name_end < body.size()) {
      if (auto a = parse_attrs_into(body.substr(name_end), out.arena(), false, attrs); !a) {
        Error e = std::move(a.error());
        // `parse_attrs_into` sees only the tag's body and cannot know where it stands in the
        // document, so the position is added here.
        e.text += text_position(text, lt);
        return fail(std::move(e));
      }
    }
    for (const XmlAttr& a : attrs) out.push_attr(a);
    out.push_open(name, self_closing, attrs.size());
  }
  return out;
}

std::size_t token_estimate(std::string_view text) {
  std::size_t attrs = 0;
  return token_estimate(text, attrs);
}

// Gives upper guesses for `reserve` in one pass. Each "<" counts as a tag, and as a text run too
// when the character before it is not ">". For `<a>x</a>` that is 2 tags and 1 run, plus 1 for
// text at the end, so 4 tokens, and 20 with the spare.
std::size_t token_estimate(std::string_view text, std::size_t& attrs) {
  // "<" in comments, CDATA or values and tags with nothing between them count
  // high, which costs only address space (capacity never written is never
  // resident); a ">" in text just before a tag or a CDATA section counts low,
  // which the spare covers.
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t tags = 0;
  std::size_t runs = 0;
  std::size_t equals = 0;
  // The first character has none before it, so it is counted here and the loop can look at `p[i -
  // 1]`.
  if (n > 0 && p[0] == '<') ++tags;
  for (std::size_t i = 1; i < n; ++i) {
    const bool lt = p[i] == '<';
    tags += lt ? 1 : 0;
    runs += (lt && p[i - 1] != '>') ? 1 : 0;
    equals += p[i] == '=' ? 1 : 0;
  }
  attrs = equals + 4;
  const std::size_t tokens = tags + runs + 1;
  return tokens + tokens / 64 + 16;
}

// Finds the ">" that ends the tag, passing over any inside quotes: in `<a t="x>y">` it returns the
// last one. An unclosed quote runs to the end of the text and gives npos.
std::size_t tag_close(std::string_view text, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '>') {
      return i;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  return std::string_view::npos;
}

// Escapes "&" so that the later decoding gives back the original: `a&lt;b` in CDATA is stored as
// `a&amp;lt;b` and reads again as `a&lt;b`. A "<" needs no escape, because the list's text is not
// scanned for tags again. Content without "&" stays a view.
std::string_view cdata_text(std::string_view body, XmlTokens& out) {
  if (body.find('&') == std::string_view::npos) return body;
  std::string esc;
  esc.reserve(body.size() + 16);
  for (char c : body) {
    if (c == '&') {
      esc += "&amp;";
    } else {
      esc.push_back(c);
    }
  }
  return out.keep(std::move(esc));
}

std::size_t tag_name_end(std::string_view body) { return find_space(body); }

// `start` is the position after the start tag, and the result is the position after the matching
// end tag. In the usual case the index answers without a walk.
Result<std::size_t> find_close(const XmlTokens& tokens, std::size_t start, std::string_view name) {
  const std::size_t n = tokens.size();
  if (start < n) {
    if (start > 0 && tokens[start - 1].is_open(name) && !tokens[start - 1].self_closing) {
      if (auto m = tokens.matching_close(start - 1)) return *m;
      return fail(tei_error("unterminated <" + std::string(name) + ">" + token_position(tokens, start - 1)));
    }
    // A start that does not follow the element's own tag: count by hand.
    std::size_t depth = 1;
    for (std::size_t i = start; i < n; ++i) {
      const XmlToken& t = tokens[i];
      if (t.kind == XmlToken::Kind::Open && !t.self_closing && t.name == name) {
        ++depth;
      } else if (t.kind == XmlToken::Kind::Close && t.name == name && --depth == 0) {
        return i + 1;
      }
    }
  }
  return fail(tei_error("unterminated <" + std::string(name) + ">" + (start > 0 ? token_position(tokens, start - 1) : "")));
}

std::optional<std::string_view> attr(std::span<const XmlAttr> attrs, std::string_view name) {
  // With duplicate names the first one wins.
  for (const XmlAttr& a : attrs) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

// ---- Text routines -------------------------------------------------------------

void decode_entities_into(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, amp - i));
    // A name of at most 31 characters before its ";".
    const std::string_view window = text.substr(amp + 1, 32);
    const std::size_t semi = window.find(';');
    if (semi != std::string_view::npos) {
      if (auto c = reference(window.substr(0, semi))) {
        utf8::append(out, *c);
        // `semi` counts from the character after "&", hence the 2: for "&lt;" at 0 it is 2 and
        // reading goes on at 4. Decoded characters are not read again, so "&amp;lt;" gives "&lt;".
        i = amp + semi + 2;
        continue;
      }
    }
    // An unknown reference stays as written. Only the "&" is consumed, so in "&x&lt;" the second
    // reference is still found and decoded.
    out.push_back('&');
    i = amp + 1;
  }
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  decode_entities_into(text, out);
  return out;
}

// Turns each stretch of white space into one plain space, at the ends too: " a \n b " becomes " a
// b ". Nothing is trimmed, so callers can still tell that a blank stood at either end.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  // Text between blanks is copied as whole runs; only the lead bytes that
  // can begin a non-ASCII White_Space character are decoded.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t next = i + 1;
    bool space = false;
    if (c < 0x80) {
      space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    } else if (c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3) {
      next = i;
      space = is_white_space(utf8::next(text, next));
    } else {
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    }
    if (space) {
      out.append(text.substr(run, i - run));
      if (!in_space) out.push_back(' ');
      in_space = true;
      // The next run starts after the blank, so the blank's own bytes are never copied.
      run = next;
    } else {
      in_space = false;
    }
    i = next;
  }
  out.append(text.substr(run));
  return out;
}

// Steps back over continuation bytes to the start of the last character, so a multi-byte space is
// recognised as well.
bool ends_with_whitespace(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  return is_white_space(utf8::next(text, i));
}

std::string token_position(const XmlTokens& tokens, std::size_t i) {
  if (i >= tokens.size()) return {};
  const std::string_view text = tokens.text();
  const char* at = tokens[i].name.data();
  // A name or text kept outside the document, such as escaped CDATA, has no offset there, so the
  // message goes without a position.
  if (text.empty() || at < text.data() || at > text.data() + text.size()) return {};
  // A tag's name follows its "<" (and the "/" of an end tag).
  std::size_t offset = static_cast<std::size_t>(at - text.data());
  if (!tokens[i].is_text()) {
    // The tag's "<" stands before its name, or before the prefix a reader
    // took off it.
    const std::size_t floor = offset > 256 ? offset - 256 : 0;
    std::size_t lt = offset;
    while (lt > floor && text[lt - 1] != '<') --lt;
    offset = lt > 0 && text[lt - 1] == '<' ? lt - 1 : offset;
  }
  return text_position(text, offset);
}

Error tei_error(std::string_view message) {
  return Error::of(ErrorKind::MissingResource, "tei import: " + std::string(message));
}

Error html_error(std::string_view message) {
  return Error::of(ErrorKind::Syntax, "html import: " + std::string(message));
}

// ---- Debug form ------------------------------------------------------------------

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (is_printing(c)) {
      out.append(text.substr(at, i - at));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_form(const XmlToken& token, std::span<const XmlAttr> attrs) {
  switch (token.kind) {
    case XmlToken::Kind::Close: return "Close(" + debug_quote(token.name) + ")";
    case XmlToken::Kind::Text: {
      bool cut_off = false;
      const std::string_view shown = cut(token.name, 4096, cut_off);
      std::string q = debug_quote(shown);
      // The mark goes after the closing quote, so it cannot be taken for part of the text.
      if (cut_off) q += "…";
      return "Text(" + q + ")";
    }
    case XmlToken::Kind::Open: break;
  }
  std::string out = "Open { name: " + debug_quote(token.name) + ", attrs: [";
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + debug_quote(attrs[i].name) + ", " + debug_quote(attrs[i].value) + ")";
  }
  out += "], self_closing: ";
  out += token.self_closing ? "true" : "false";
  out += " }";
  return out;
}

std::string debug_form(const XmlTokens& tokens, std::size_t i) { return debug_form(tokens[i], tokens.attrs(i)); }

namespace {

// The name, value and text limits are in bytes of the source, measured before escaping, so the
// shown form can be longer.
constexpr std::size_t kShownNameLimit = 64;
constexpr std::size_t kShownValueLimit = 60;
constexpr std::size_t kShownAttrs = 6;
constexpr std::size_t kShownTextLimit = 80;

// A name or value as a tag writes it: the markup characters and anything that
// does not print as character references.
void append_as_written(std::string& out, std::string_view s, std::size_t limit) {
  bool cut_off = false;
  const std::string_view shown = cut(s, limit, cut_off);
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(shown, i);
    switch (c) {
      case U'"': out += "&quot;"; continue;
      case U'&': out += "&amp;"; continue;
      case U'<': out += "&lt;"; continue;
      default: break;
    }
    if (is_printing(c)) {
      out.append(shown.substr(at, i - at));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(c));
      out += buf;
    }
  }
  if (cut_off) out += "…";
}

}  // namespace

std::string shown_token(const XmlToken& token, std::span<const XmlAttr> attrs) {
  std::string out;
  switch (token.kind) {
    case XmlToken::Kind::Close:
      out = "</";
      append_as_written(out, token.name, kShownNameLimit);
      out += ">";
      return out;
    case XmlToken::Kind::Text: {
      bool cut_off = false;
      const std::string_view shown = cut(token.name, kShownTextLimit, cut_off);
      out = "text " + debug_quote(shown);
      if (cut_off) out += "…";
      return out;
    }
    case XmlToken::Kind::Open: break;
  }
  out = "<";
  append_as_written(out, token.name, kShownNameLimit);
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    // Six attributes are shown; a seventh is replaced by the mark and ends the list.
    if (i == kShownAttrs) {
      out += " …";
      break;
    }
    out += " ";
    append_as_written(out, attrs[i].name, kShownNameLimit);
    out += "=\"";
    append_as_written(out, attrs[i].value, kShownValueLimit);
    out += "\"";
  }
  out += token.self_closing ? "/>" : ">";
  return out;
}

std::string shown_token(const XmlTokens& tokens, std::size_t i) { return shown_token(tokens[i], tokens.attrs(i)); }

// Strips prefixes bound to `ns` from element and attribute names, so later code can compare plain
// local names whatever prefix a document chose. With t bound to `ns`, `<t:p>` becomes p. Start and
// end tags are both renamed, which keeps them pairing.
void local_names_in(XmlTokens& tokens, std::string_view ns) {
  if (tokens.text().find("xmlns:") == std::string_view::npos) return;
  constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
    std::size_t depth = 0;
  };
  std::vector<Binding> scope;
  std::size_t depth = 0;
  // The namespace the innermost binding of a name's prefix gives, or none.
  const auto uri_of = [&](std::string_view name) -> std::optional<std::string_view> {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view prefix = name.substr(0, colon);
    // The search runs from the newest binding back, so an inner declaration of the same prefix
    // hides an outer one.
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    return std::nullopt;
  };
  // The name without its prefix when that prefix is bound to `ns`.
  const auto local = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto uri = uri_of(name);
    if (!uri || *uri != ns) return std::nullopt;
    return name.substr(name.find(':') + 1);
  };
  const auto leave = [&](std::size_t level) {
    while (!scope.empty() && scope.back().depth >= level) scope.pop_back();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const XmlToken t = tokens[i];
    if (t.is_text()) continue;
    if (t.is_open()) {
      const std::size_t level = depth + 1;
      // Bindings are collected before any name is resolved, because a declaration also holds for
      // the element that carries it and for attributes written ahead of it.
      for (const XmlAttr& a : tokens.attrs(i)) {
        if (a.name.starts_with("xmlns:")) scope.push_back({a.name.substr(6), a.value, level});
      }
      if (auto name = local(t.name)) tokens.rename(i, *name);
      for (XmlAttr& a : tokens.attrs_to_change(i)) {
        // Declarations keep their names, and so do "xml:" attributes, which `xml_id_onym` and
        // `collect_bibl_ids` look up with the prefix.
        if (a.name.starts_with("xmlns:") || a.name.starts_with("xml:")) continue;
        const auto uri = uri_of(a.name);
        if (!uri) continue;
        const std::string_view rest = a.name.substr(a.name.find(':') + 1);
        if (*uri == ns) {
          a.name = rest;
        } else if (*uri == kXlink && !a.name.starts_with("xlink:")) {
          // Gives XLink attributes one spelling: `xl:href` becomes `xlink:href`. That text does
          // not exist in the document, so the list has to keep it.
          a.name = tokens.keep_name("xlink:" + std::string(rest));
        }
      }
      if (t.self_closing) {
        // A self-closing tag has no end tag to close its scope, so its bindings go at once and
        // `depth` stays as it was.
        leave(level);
      } else {
        depth = level;
      }
      continue;
    }
    // The name is resolved before the scope is left, since the prefix may be bound on this very
    // element.
    if (auto name = local(t.name)) tokens.rename(i, *name);
    // A surplus end tag at depth 0 must not wrap the unsigned counter.
    if (depth > 0) {
      leave(depth);
      --depth;
    }
  }
}

// ---- Services --------------------------------------------------------------------

Result<CollectedText> collect_text(const XmlTokens& tokens, std::size_t start, std::string_view name) {
  // Gathers the text of the element and of all elements inside it. Blanks are collapsed once at
  // the end, so a blank split over two tokens or written as a reference still becomes a single
  // space.
  std::string buf;
  std::size_t depth = 0;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    const XmlToken& t = tokens[i];
    switch (t.kind) {
      case XmlToken::Kind::Open:
        if (!t.self_closing) ++depth;
        break;
      case XmlToken::Kind::Close:
        // Depth counts nested elements of every name, so an end tag of this name closes the
        // element only when nothing inside is still open.
        if (depth == 0 && t.name == name) return CollectedText{collapse_whitespace(buf), i + 1};
        if (depth > 0) --depth;
        break;
      case XmlToken::Kind::Text: decode_entities_into(t.name, buf); break;
    }
  }
  return fail(tei_error("unterminated <" + std::string(name) + ">" + (start > 0 ? token_position(tokens, start - 1) : "")));
}

std::optional<std::string> xml_id_onym(std::span<const XmlAttr> attrs) {
  const auto id = attr(attrs, "xml:id");
  // An id that is not a valid onym is treated like a missing one, not as an error.
  if (!id || !is_onym(*id)) return std::nullopt;
  return std::string(*id);
}

void collect_bibl_ids(const XmlTokens& tokens, std::set<std::string, std::less<>>& ids) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const XmlToken t = tokens[i];
    if (!t.is_open("bibl") && !t.is_open("biblStruct")) continue;
    const auto a = tokens.attrs(t);
    auto id = attr(a, "xml:id");
    // The plain `id` is used only when `xml:id` is absent. The set drops repeats silently.
    if (!id) id = attr(a, "id");
    if (id) ids.emplace(*id);
  }
}

Block para_sim_onym(std::string symbol, Inlines inlines, std::optional<std::string> onym) {
  // The inline becomes the paragraph's only content; all three arguments are moved into it, and
  // `onym` may be empty.
  EndoInline e{std::move(symbol), std::move(inlines), {}, std::move(onym), true};
  return ParagraphBlock{{Inline(std::move(e))}};
}

}  // namespace vesko::pelta::endo
