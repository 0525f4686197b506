#pragma once
// The lenient XML token scanner every XML importer reads its input with: one
// pass over already-decoded text into a flat list of start tags, end tags and
// text runs, walked by index. It checks no well-formedness; pairing is left to
// find_close and the walkers.
//
// Tokens are views: names and raw text point into the input, which must
// outlive the token list (the list keeps them as offsets into it, 12 bytes a
// token); decoded attribute values, escaped CDATA and tokens an importer
// rewrites or inserts live in the list's own arena. A walker that streams its
// blocks on may give back the list's pages behind it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::endo {

// A token's name or text: a view whose size takes four bytes, read as a
// std::string_view. The scanners refuse a text of 2 GiB or more, so no
// token is longer.
class [[gnu::packed]] TokenName {
 public:
  TokenName() = default;
  TokenName(std::string_view s) : p_(s.data()), n_(static_cast<std::uint32_t>(s.size())) {}  // NOLINT: a view
  operator std::string_view() const { return view(); }  // NOLINT: read as one
  std::string_view view() const { return std::string_view(p_, n_); }
  const char* data() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  char front() const { return p_[0]; }
  char back() const { return p_[n_ - 1]; }
  friend bool operator==(const TokenName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TokenName& a, const TokenName& b) { return a.view() == b.view(); }

 private:
  const char* p_ = "";
  std::uint32_t n_ = 0;
};
static_assert(sizeof(TokenName) == 12);

// A start tag's attribute. A document of many short tags has about one
// attribute for each of its tokens, all alive through the import, so each
// is kept in the 24 bytes of two sized views.
struct XmlAttr {
  XmlAttr() = default;
  XmlAttr(std::string_view n, std::string_view v) : name(n), value(v) {}
  TokenName name;   // as written, prefix included ("xml:id")
  TokenName value;  // quotes removed, references decoded once
  bool operator==(const XmlAttr& o) const = default;
};
static_assert(sizeof(XmlAttr) == 24);

// A token as the list hands it out. A start tag with attributes names its
// range in the list by number; each takes five bytes of text at least
// ("<a b>"), so in a text below 2 GiB they number below 2^29.
struct XmlToken {
  enum class Kind : std::uint8_t { Open, Close, Text };
  // The element name of Open and Close; the raw text of Text (references
  // not decoded; CDATA with its "&" written "&amp;").
  TokenName name;
  std::uint32_t attr_range : 29 = 0;  // 1 + the index of its attribute range; 0: none
  Kind kind : 2 = Kind::Text;
  bool self_closing : 1 = false;

  bool is_open() const { return kind == Kind::Open; }
  bool is_close() const { return kind == Kind::Close; }
  bool is_text() const { return kind == Kind::Text; }
  bool is_open(std::string_view n) const { return kind == Kind::Open && name == n; }
  bool is_close(std::string_view n) const { return kind == Kind::Close && name == n; }
  std::string_view text() const { return name; }
};
static_assert(sizeof(XmlToken) == 16);

// Owned storage for texts the scanner or an importer makes up; the views it
// hands out stay valid while it lives (a deque never moves its items).
class Arena {
 public:
  std::string_view keep(std::string s) { return items_.emplace_back(std::move(s)); }
  // A name kept once however often it comes (a lowercased tag or attribute
  // name: an upper-case page has a few names and many tags).
  std::string_view keep_name(std::string s) { return *names_.insert(std::move(s)).first; }
  // Takes over another arena's texts; views into them stay valid (moving a
  // deque or a set keeps its items in place).
  void absorb(Arena&& other) {
    adopted_.push_back(std::move(other.items_));
    for (auto& d : other.adopted_) adopted_.push_back(std::move(d));
    adopted_names_.push_back(std::move(other.names_));
    for (auto& d : other.adopted_names_) adopted_names_.push_back(std::move(d));
  }

 private:
  std::deque<std::string> items_;
  std::deque<std::deque<std::string>> adopted_;
  std::unordered_set<std::string> names_;
  std::deque<std::unordered_set<std::string>> adopted_names_;
};

class XmlTokens {
  // 12 bytes a token as the list keeps it: a long document has a token for
  // every tag and text run, all alive through the import. A name or text in
  // the scanned text is its offset there; one made elsewhere (lowercased,
  // escaped, rewritten) is its place in a side list of views.
  struct Record {
    std::uint32_t at = 0;
    std::uint32_t size : 31 = 0;
    std::uint32_t side : 1 = 0;
    std::uint32_t attr_range : 29 = 0;
    std::uint32_t kind : 2 = 0;
    std::uint32_t self_closing : 1 = 0;
  };
  static_assert(sizeof(Record) == 12);

 public:
  XmlTokens() = default;
  // A list of tokens scanned from `text` (which must outlive it).
  explicit XmlTokens(std::string_view text) : text_(text) {}
  // Views point into the arena: a copy would point into the original's.
  XmlTokens(const XmlTokens&) = delete;
  XmlTokens& operator=(const XmlTokens&) = delete;
  XmlTokens(XmlTokens&&) noexcept = default;
  XmlTokens& operator=(XmlTokens&&) noexcept = default;

  std::size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  [[gnu::always_inline]] XmlToken operator[](std::size_t i) const { return unpack(tokens_[i]); }
  std::span<const XmlAttr> attrs(const XmlToken& t) const { return range_attrs(t.attr_range); }
  // Read from the record: the token's name is not made.
  std::span<const XmlAttr> attrs(std::size_t i) const { return range_attrs(tokens_[i].attr_range); }
  // The same, to rename them in place (their texts must outlive the list).
  std::span<XmlAttr> attrs_to_change(std::size_t i) {
    const std::uint32_t range = tokens_[i].attr_range;
    if (range == 0) return {};
    const std::size_t begin = ranges_[range - 1];
    return std::span<XmlAttr>(attrs_).subspan(begin, range_end(range) - begin);
  }
  // The tokens in order, for a range-for; each is made as it is read.
  class Range {
   public:
    class Iterator {
     public:
      Iterator(const XmlTokens* list, std::size_t i) : list_(list), i_(i) {}
      XmlToken operator*() const { return (*list_)[i_]; }
      Iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const Iterator& o) const = default;

     private:
      const XmlTokens* list_;
      std::size_t i_;
    };
    explicit Range(const XmlTokens& list) : list_(&list) {}
    Iterator begin() const { return {list_, 0}; }
    Iterator end() const { return {list_, list_->size()}; }

   private:
    const XmlTokens* list_;
  };
  Range tokens() const { return Range(*this); }
  // The text the list was scanned from, whose views it keeps small.
  std::string_view text() const { return text_; }
  std::size_t capacity() const { return tokens_.capacity(); }
  // The bytes a token takes in the list, and where the list lies.
  static constexpr std::size_t record_bytes() { return sizeof(Record); }
  const void* records() const { return tokens_.data(); }

  // Building and rewriting. Every change drops the end-tag index, which the
  // next find_close rebuilds in one pass.
  [[gnu::always_inline]] void push_text(std::string_view text) { push(plain(XmlToken::Kind::Text, text)); }
  [[gnu::always_inline]] void push_close(std::string_view name) { push(plain(XmlToken::Kind::Close, name)); }
  // An Open whose attributes are the last `count` pushed with push_attr.
  void push_open(std::string_view name, bool self_closing, std::size_t count);
  void push_attr(XmlAttr a) { attrs_.push_back(a); }
  void rename(std::size_t i, std::string_view name);
  // Appends token i of another list with its attributes (whose texts must
  // outlive this list: absorb that list's arena).
  void push_copy(const XmlTokens& from, std::size_t i);
  std::string_view keep(std::string s) { return arena_.keep(std::move(s)); }
  std::string_view keep_name(std::string s) { return arena_.keep_name(std::move(s)); }
  Arena& arena() { return arena_; }
  void reserve(std::size_t tokens, std::size_t attrs);

  // Gives back the memory of the tokens before `i` and of their attributes,
  // for a walker that hands each finished top-level block on and reads
  // nothing before `i` again (an end tag is still found for a later start
  // tag). Only whole pages go, once a good many have gathered; what went
  // reads as zeros. Texts and arena are kept.
  void release_before(std::size_t i);
  // The bytes of the lists' pages given back so far.
  std::size_t released_bytes() const { return released_bytes_; }

  // The index just past the end tag that closes the Open at `open`, when the
  // list has one (same-name tags paired innermost first; self-closing ones
  // pass).
  std::optional<std::size_t> matching_close(std::size_t open) const;

 private:
  static XmlToken plain(XmlToken::Kind kind, std::string_view name) {
    XmlToken t;
    t.kind = kind;
    t.name = name;
    return t;
  }
  // Inlined: the scanners push and the walkers read a token at every step.
  [[gnu::always_inline]] void push(const XmlToken& t) {
    tokens_.push_back(pack(t));
    indexed_ = false;
  }
  [[gnu::always_inline]] Record pack(const XmlToken& t) {
    Record r;
    r.attr_range = t.attr_range;
    r.kind = static_cast<std::uint32_t>(t.kind);
    r.self_closing = t.self_closing ? 1 : 0;
    // The scanners refuse a text of 2 GiB or more, so an offset and a size
    // fit; an empty list's text has no offsets.
    const auto at = reinterpret_cast<std::uintptr_t>(t.name.data());
    const auto base = reinterpret_cast<std::uintptr_t>(text_.data());
    if (at >= base && at + t.name.size() <= base + text_.size() && !text_.empty()) {
      r.at = static_cast<std::uint32_t>(at - base);
      r.size = static_cast<std::uint32_t>(t.name.size());
    } else {
      keep_aside(r, t.name, t.kind != XmlToken::Kind::Text);
    }
    return r;
  }
  void keep_aside(Record& r, std::string_view name, bool tag_name);
  [[gnu::always_inline]] XmlToken unpack(const Record& r) const {
    XmlToken t;
    t.name = r.side != 0 ? side_[r.at] : std::string_view(text_.data() + r.at, r.size);
    t.attr_range = r.attr_range;
    t.kind = static_cast<XmlToken::Kind>(r.kind);
    t.self_closing = r.self_closing != 0;
    return t;
  }
  // The attributes of range `range` (1 + its index; 0: none).
  std::span<const XmlAttr> range_attrs(std::uint32_t range) const {
    if (range == 0) return {};
    const std::size_t begin = ranges_[range - 1];
    return std::span<const XmlAttr>(attrs_).subspan(begin, range_end(range) - begin);
  }
  // Where range `range` ends: the next one's start, or the list's end.
  std::size_t range_end(std::uint32_t range) const { return range < ranges_.size() ? ranges_[range] : attrs_.size(); }
  void index_matches() const;

  std::string_view text_;
  std::vector<Record> tokens_;
  std::vector<std::string_view> side_;
  // Where a tag's name made elsewhere already stands in `side_`: tags are
  // many and their names few.
  std::unordered_map<const char*, std::uint32_t> side_names_;
  std::vector<XmlAttr> attrs_;
  // Where each start tag's attributes begin, of those with any; they end
  // where the next one's begin, as every attribute pushed belongs to the
  // start tag pushed after it.
  std::vector<std::uint32_t> ranges_;
  std::size_t claimed_ = 0;  // attributes some start tag holds
  Arena arena_;
  // Per start tag that is not self-closing, in order: past its end tag + 1,
  // or 0; found through a bit per token and the count before each 64.
  mutable std::vector<std::uint32_t> match_;
  mutable std::vector<std::uint64_t> open_bits_;
  mutable std::vector<std::uint32_t> open_rank_;
  mutable bool indexed_ = false;
  // Tokens before this index were given back; the end-tag index starts at it.
  std::size_t released_ = 0;
  std::size_t released_attrs_ = 0;
  std::size_t released_ranges_ = 0;
  std::size_t released_bytes_ = 0;
};

// The whole text as tokens, or the first scanning error.
Result<XmlTokens> tokenize_xml(std::string_view text);

// The attribute text of a start tag (everything after its name) as pairs in
// written order, values decoded. Only the HTML scanner lowercases names.
Result<std::vector<XmlAttr>> parse_attrs(std::string_view text, Arena& arena, bool lowercase_names = false);
// The same, appended to `out` (which a scanner reuses from tag to tag).
Result<void> parse_attrs_into(std::string_view text, Arena& arena, bool lowercase_names, std::vector<XmlAttr>& out);

// Steps both scanners share: the ">" that ends the tag opened at `lt`
// (quotes hide it), or npos; a CDATA body kept as written (its "&" escaped,
// so that no reader decodes it); the end of a start tag's name (its first
// White_Space character).
std::size_t tag_close(std::string_view text, std::size_t lt);
std::string_view cdata_text(std::string_view body, XmlTokens& out);
std::size_t tag_name_end(std::string_view body);
// How many tokens the scanners make of `text`, from one counting pass (a tag
// per "<", a text run before each "<" that no ">" precedes), with a little to
// spare: the lists are reserved at it rather than doubled past the need.
std::size_t token_estimate(std::string_view text);
// The same, with how many attributes they hold at most (an "=" each), in
// the same pass.
std::size_t token_estimate(std::string_view text, std::size_t& attrs);

// The index just past the end tag of the element whose content starts at
// `start` (the index after its start tag), or "tei import: unterminated <name>".
Result<std::size_t> find_close(const XmlTokens& tokens, std::size_t start, std::string_view name);

// The value of the first attribute of that name.
std::optional<std::string_view> attr(std::span<const XmlAttr> attrs, std::string_view name);

// Character references ("&#65;", "&#x42;") and the entities lt, gt, amp,
// quot, apos and nbsp decoded once; anything else kept as written.
std::string decode_entities(std::string_view text);
void decode_entities_into(std::string_view text, std::string& out);

// Each run of White_Space as one space; nothing trimmed.
std::string collapse_whitespace(std::string_view text);

// True when the last character is White_Space.
bool ends_with_whitespace(std::string_view text);

// An importer error: "tei import: {}" (MissingResource), "html import: {}" (Syntax).
Error tei_error(std::string_view message);
// Where token i starts in the text the list was scanned from (" at line L
// column C", the tag's "<" for a tag), for a message to end with; empty for a
// token made up elsewhere.
std::string token_position(const XmlTokens& tokens, std::size_t i);
Error html_error(std::string_view message);

// How a message shows a token: a start tag as written (<p id="x1">, <lb/>),
// an end tag (</p>), a text run (text "x"); names, values and text cut to a
// short excerpt, at most six attributes.
std::string shown_token(const XmlTokens& tokens, std::size_t i);
std::string shown_token(const XmlToken& token, std::span<const XmlAttr> attrs);
// Names of elements and attributes whose prefix is bound to the namespace
// `ns` read by their local name ("t:TEI" under xmlns:t="…tei…" as "TEI"), and
// attributes of XLink by the prefix "xlink", so that a reader that matches
// names finds them however a writer prefixed them.
void local_names_in(XmlTokens& tokens, std::string_view ns);
// The token's structure, for tests and fuzzing, never for a message:
// Open { name: "p", attrs: [("a", "b")], self_closing: false }, Close("p"),
// Text("x") (at most 4 KiB of text, then "…").
std::string debug_form(const XmlTokens& tokens, std::size_t i);
std::string debug_form(const XmlToken& token, std::span<const XmlAttr> attrs);
// A text in double quotes with debug escapes (NUL as \0, other non-printing
// characters as \u{hex}).
std::string debug_quote(std::string_view text);

// The text of an element (all descendant text, decoded, whitespace runs
// collapsed) and the index past its end tag.
struct CollectedText {
  std::string text;
  std::size_t next = 0;
};
Result<CollectedText> collect_text(const XmlTokens& tokens, std::size_t start, std::string_view name);

// The first xml:id when it is a valid onym.
std::optional<std::string> xml_id_onym(std::span<const XmlAttr> attrs);

// Adds the xml:id (else id) of every bibl and biblStruct start tag.
void collect_bibl_ids(const XmlTokens& tokens, std::set<std::string, std::less<>>& ids);

// A paragraph holding one mirrored endo sim over the inlines.
Block para_sim_onym(std::string symbol, Inlines inlines, std::optional<std::string> onym);

}  // namespace vesko::pelta::endo
