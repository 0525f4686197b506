/*
 * Splits XML text into events on demand, holding either the whole text or a moving window over a
 * feed. next() looks at the byte at pos_ and hands over to a reader for text, markup, tags and so
 * on. Each of these moves pos_ and changes open_ only once its token is complete, so a token cut
 * off by the window's end can be read again after refill(). Names and contents come out raw;
 * callers expand them with attributes(), unescape_value(), char_reference() and
 * append_normalized(). End of input is reported even while elements are open, so a caller that
 * cares must look at depth().
 */
#include "vesko-xml/src/pull_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::xml {
namespace {

constexpr std::string_view kSyntax = "syntax error: ";
constexpr std::string_view kIllFormed = "ill-formed document: ";
constexpr std::string_view kAttr = "error while parsing attribute: ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

ReadError error(std::string_view prefix, std::string_view detail, std::size_t offset) {
  std::string m;
  m.reserve(prefix.size() + detail.size());
  m += prefix;
  m += detail;
  return ReadError{std::move(m), offset};
}

std::unexpected<ReadError> fail_at(std::string_view prefix, std::string_view detail, std::size_t offset) {
  return std::unexpected(error(prefix, detail, offset));
}

// The bound check comes first because `s.size() - from` would wrap for a start past the end.
std::size_t find(std::string_view s, char c, std::size_t from) {
  if (from >= s.size()) return std::string_view::npos;
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// `at` must not exceed `s.size()`, or the subtraction wraps. Only ASCII letters of the input are
// folded, so `upper` has to be given in upper case.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view upper) {
  if (s.size() - at < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = s[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Lives on the heap so that moving the reader leaves both strings where they are: input_ and the
// copied names in open_ view into them, and a short string kept inline would otherwise change
// address.
struct PullReader::Pieces {
  // Not owned.
  Feed* feed = nullptr;
  std::size_t piece = 0;
  // input_ views this, so it must be set again after anything that changes the buffer.
  std::string buffer;
  // The outermost `homed_` open names, copied out of the buffer in order.
  std::string names;
  bool started = false;
};

// The mark is skipped but still counted: in a text that starts with one, the first event has
// offset 3.
PullReader::PullReader(std::string_view input) : input_(input) {
  if (input_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// input_ starts empty with more_ set, so the first next() starves and fills the buffer. A piece of
// 0 is raised to 1 because refill() would otherwise ask for nothing, leave more_ set and be called
// again without end.
PullReader::PullReader(Feed& feed, std::size_t piece) : more_(true), pieces_(std::make_unique<Pieces>()) {
  pieces_->feed = &feed;
  pieces_->piece = std::max<std::size_t>(piece, 1);
}

// The moves and the destructor are defined here because unique_ptr needs the complete Pieces type,
// which the header only declares.
PullReader::PullReader(PullReader&&) noexcept = default;
PullReader& PullReader::operator=(PullReader&&) noexcept = default;
PullReader::~PullReader() = default;

ReadResult<Event> PullReader::next() {
  if (pieces_) return next_piecewise();
  return next_event();
}

// After the end each further call gives Eof again, since pos_ stays put. A failed read leaves pos_
// and open_ unchanged too, so calling again repeats the same error instead of skipping ahead.
ReadResult<Event> PullReader::next_event() {
  if (pos_ >= input_.size()) {
    if (more_) return starve();
    return Event{EventKind::Eof, {}, {}, input_.size()};
  }
  if (input_[pos_] == '<') return read_markup();
  return read_text();
}

// The flag is tested before the result because starve() returns an empty error that must not reach
// the caller. The loop ends because a refill either adds bytes or clears more_, and the readers
// starve only while more_ is set. Readers work with offsets inside the window; base_ turns them
// into offsets in the whole input, for events and errors alike.
ReadResult<Event> PullReader::next_piecewise() {
  for (;;) {
    auto e = next_event();
    if (starved_) {
      starved_ = false;
      refill();
      continue;
    }
    if (e) {
      e->offset += base_;
    } else {
      e.error().offset += base_;
    }
    return e;
  }
}

void PullReader::refill() {
  Pieces& p = *pieces_;
  // The open names still in the buffer join the copied ones; the copy grows
  // by doubling, its views moved with it, so each name is copied about once.
  std::size_t need = p.names.size();
  for (std::size_t i = homed_; i < open_.size(); ++i) need += open_[i].size();
  // All the room is made before any name is appended below. A reallocation in the middle of the
  // appends would leave the views already pointing into `names` dangling.
  if (need > p.names.capacity()) {
    std::string grown;
    grown.reserve(std::max(need, p.names.capacity() * 2));
    for (std::size_t i = 0; i < homed_; ++i) {
      const std::size_t at = grown.size();
      grown.append(open_[i]);
      open_[i] = std::string_view(grown.data() + at, open_[i].size());
    }
    // A moved string keeps its heap buffer (its room is past the inline one).
    p.names = std::move(grown);
  }
  // This has to come before the erase, as these views still point into the buffer.
  for (std::size_t i = homed_; i < open_.size(); ++i) {
    const std::size_t at = p.names.size();
    p.names.append(open_[i]);
    open_[i] = std::string_view(p.names.data() + at, open_[i].size());
  }
  homed_ = open_.size();
  // What was read goes; the token being read stays and more follows it, at
  // least as much again as is held so that a long token is read again only
  // a few times.
  p.buffer.erase(0, pos_);
  // With 160 bytes held and pos_ at 100, the last 60 bytes move to the front and base_ grows by
  // 100, so a token at 100 now stands at 0 and is still reported at 100.
  base_ += pos_;
  pos_ = 0;
  // With a piece of 4 and a token that stays unfinished, the held length goes 4, 8, 16, 32, which
  // keeps the total rereading proportional to the token's length.
  const std::size_t want = std::max(p.piece, p.buffer.size());
  std::size_t got = 0;
  while (got < want) {
    const std::size_t n = p.feed->more(p.buffer, want - got);
    if (n == 0) {
      more_ = false;
      break;
    }
    got += n;
  }
  input_ = p.buffer;
  // A byte order mark is looked for once three bytes are held (nothing is
  // read past before that: a text run waits for its end).
  if (!p.started && (base_ != 0 || input_.size() >= 3 || !more_)) {
    p.started = true;
    // The base_ test matters when fewer than three bytes were held at first: in "a<" the text "a"
    // is already complete, and the same three bytes met later are content, not a mark.
    if (base_ == 0 && input_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }
}

// "a&amp;b" comes out as Text "a", Reference "amp", Text "b". A character reference keeps its "#"
// in the name ("#65"), which the caller strips before char_reference().
ReadResult<Event> PullReader::read_text() {
  const std::size_t start = pos_;
  if (input_[start] == '&') {
    // A reference must be closed before the next markup.
    std::size_t semi = start + 1;
    while (semi < input_.size() && input_[semi] != ';' && input_[semi] != '<') ++semi;
    if (semi >= input_.size() && more_) return starve();
    if (semi >= input_.size() || input_[semi] != ';') {
      return fail_at(kIllFormed, "entity or character reference not closed: `;` not found before end of input", start);
    }
    pos_ = semi + 1;
    return Event{EventKind::Reference, input_.substr(start + 1, semi - start - 1), {}, start};
  }
  std::size_t end = start;
  const char* p = input_.data() + start;
  const char* e = input_.data() + input_.size();
  while (p < e && *p != '<' && *p != '&') ++p;
  // A run is never split at a window's end, so a CR LF pair or a multi-byte character always lies
  // within one Text event.
  if (p == e && more_) return starve();
  end = static_cast<std::size_t>(p - input_.data());
  pos_ = end;
  return Event{EventKind::Text, {}, input_.substr(start, end - start), start};
}

ReadResult<Event> PullReader::read_markup() {
  const std::size_t lt = pos_;
  // A "<" that is the last byte held says nothing about the kind of markup. At the real end of
  // input it falls through to read_start_tag(), which reports the unclosed tag.
  if (lt + 1 >= input_.size() && more_) return starve();
  if (lt + 1 < input_.size()) {
    const char c = input_[lt + 1];
    if (c == '!') return read_bang(lt);
    if (c == '?') return read_question(lt);
    if (c == '/') return read_end_tag(lt);
  }
  return read_start_tag(lt);
}

ReadResult<Event> PullReader::read_bang(std::size_t lt) {
  // Seven is the length of both "[CDATA[" and "DOCTYPE", the longest openings to compare.
  const std::size_t body = lt + 2;
  // Enough to tell a comment, CDATA and DOCTYPE apart.
  if (input_.size() - body < 7 && more_) return starve();
  std::string_view rest = input_.substr(body);
  if (rest.starts_with("--")) {
    const std::size_t from = body + 2;
    // The search starts after the opening dashes, so they cannot serve as part of the close:
    // "<!-->" is still an open comment.
    const std::size_t close = input_.find("-->", from);
    if (close == std::string_view::npos) {
      if (more_) return starve();
      return fail_at(kSyntax, "comment not closed: `-->` not found before end of input", lt);
    }
    pos_ = close + 3;
    return Event{EventKind::Comment, {}, input_.substr(from, close - from), lt};
  }
  if (rest.starts_with("[CDATA[")) {
    const std::size_t from = body + 7;
    const std::size_t close = input_.find("]]>", from);
    if (close == std::string_view::npos) {
      if (more_) return starve();
      return fail_at(kSyntax, "CDATA not closed: `]]>` not found before end of input", lt);
    }
    pos_ = close + 3;
    return Event{EventKind::CData, {}, input_.substr(from, close - from), lt};
  }
  if (starts_with_ci(input_, body, "DOCTYPE")) {
    const std::size_t from = body + 7;
    // The internal subset may hold '>' inside brackets, quotes and comments.
    std::size_t i = from;
    // In `<!DOCTYPE r [<!ENTITY a ">">]>` the first ">" is inside quotes, the second is at depth
    // 1, and "]" brings the depth back to 0, so the last ">" ends the declaration.
    int depth = 0;
    char quote = 0;
    for (; i < input_.size(); ++i) {
      const char c = input_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        if (depth > 0) --depth;
      } else if (c == '<' && depth > 0 && input_.substr(i).starts_with("<!--")) {
        // Comments are jumped over whole, because an apostrophe in one, as in "don't", would
        // otherwise open a quote and hide the real end.
        const std::size_t close = input_.find("-->", i + 4);
        if (close == std::string_view::npos) {
          i = input_.size();
          break;
        }
        // This is the ">" of the comment's close; the loop's own increment steps past it.
        i = close + 2;
      } else if (c == '>' && depth == 0) {
        break;
      }
    }
    if (i >= input_.size()) {
      if (more_) return starve();
      return fail_at(kSyntax, "DOCTYPE not closed: `>` not found before end of input", lt);
    }
    std::string_view content = input_.substr(from, i - from);
    std::string_view trimmed = content;
    while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
    // Trimming serves this test alone; the event's content keeps its white space.
    if (trim_end(trimmed).empty()) {
      return fail_at(kIllFormed, "`<!DOCTYPE>` declaration does not contain a name of a document type", lt);
    }
    pos_ = i + 1;
    return Event{EventKind::DocType, {}, content, lt};
  }
  return fail_at(kSyntax, "unknown or missed symbol in markup", lt);
}

ReadResult<Event> PullReader::read_question(std::size_t lt) {
  const std::size_t from = lt + 2;
  // The byte after "xml" decides: "<?xml version" is a declaration, while "<?xml-stylesheet" is an
  // ordinary instruction. It must be held before the choice is made.
  if (from + 3 >= input_.size() && more_) return starve();
  const bool decl = input_.substr(from).starts_with("xml") &&
                    (from + 3 >= input_.size() || is_space(input_[from + 3]) || input_[from + 3] == '?');
  const std::size_t close = input_.find("?>", from);
  if (close == std::string_view::npos) {
    if (more_) return starve();
    return fail_at(kSyntax,
                   decl ? "XML declaration not closed: `?>` not found before end of input"
                        : "processing instruction not closed: `?>` not found before end of input",
                   lt);
  }
  pos_ = close + 2;
  if (decl) return Event{EventKind::Declaration, {}, input_.substr(from + 3, close - from - 3), lt};
  return Event{EventKind::Instruction, {}, input_.substr(from, close - from), lt};
}

ReadResult<Event> PullReader::read_end_tag(std::size_t lt) {
  const std::size_t from = lt + 2;
  const std::size_t gt = find(input_, '>', from);
  if (gt == std::string_view::npos) {
    if (more_) return starve();
    return fail_at(kSyntax, "tag not closed: `>` not found before end of input", lt);
  }
  // White space after the name is allowed.
  const std::string_view name = trim_end(input_.substr(from, gt - from));
  if (open_.empty()) {
    return std::unexpected(ReadError{
        fmt::format("{}close tag `</{}>` does not match any open tag", kIllFormed, excerpt(name)), lt});
  }
  // Names are compared byte for byte with their prefixes, so "</b:x>" does not close "<a:x>" even
  // if both prefixes stand for the same namespace.
  if (open_.back() != name) {
    return std::unexpected(ReadError{
        fmt::format("{}expected `</{}>`, but `</{}>` was found", kIllFormed, excerpt(open_.back()), excerpt(name)),
        lt});
  }
  open_.pop_back();
  // homed_ must never exceed the number of open names, as refill() treats the names below it as
  // already copied.
  if (open_.size() < homed_) {
    // The innermost copied name closed: its copy goes.
    homed_ = open_.size();
    Pieces& p = *pieces_;
    // With "root" and "item" copied as "rootitem", closing item cuts the string to 4 bytes.
    // Shrinking does not reallocate, so the views of the outer names stay valid.
    p.names.resize(homed_ == 0 ? 0 : static_cast<std::size_t>(open_.back().data() + open_.back().size() - p.names.data()));
  }
  pos_ = gt + 1;
  // The name comes from the tag just read, not from the popped view, whose copy may have been cut
  // off above.
  return Event{EventKind::End, name, {}, lt};
}

// For `<a t="x>y"/>` the quoted ">" is passed over, the body is `a t="x>y"/`, the trailing slash
// makes it Empty, and the name is "a" with the content ` t="x>y"`. Attribute syntax is not looked
// at until attributes() is called.
ReadResult<Event> PullReader::read_start_tag(std::size_t lt) {
  const std::size_t from = lt + 1;
  // Find the closing '>' outside quoted attribute values.
  const char* p = input_.data() + from;
  const char* e = input_.data() + input_.size();
  char quote = 0;
  for (; p < e; ++p) {
    const char c = *p;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '>') {
      break;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  if (p >= e) {
    if (more_) return starve();
    if (quote == '"') return fail_at(kSyntax, "attribute value not closed: `\"` not found before end of input", lt);
    if (quote == '\'') return fail_at(kSyntax, "attribute value not closed: `'` not found before end of input", lt);
    return fail_at(kSyntax, "tag not closed: `>` not found before end of input", lt);
  }
  const std::size_t gt = static_cast<std::size_t>(p - input_.data());
  std::string_view body = input_.substr(from, gt - from);
  const bool empty = !body.empty() && body.back() == '/';
  if (empty) body.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
  Event ev{empty ? EventKind::Empty : EventKind::Start, body.substr(0, name_end), body.substr(name_end), lt};
  // An Empty element is not pushed, and no End event follows it.
  if (!empty) open_.push_back(ev.name);
  pos_ = gt + 1;
  return ev;
}

// With a feed, call this before the next next(), since the tag's content views the window. On
// failure `out` keeps the attributes read before the bad one.
ReadResult<void> PullReader::attributes(const Event& tag, std::vector<Attribute>& out) {
  out.clear();
  const std::string_view s = tag.content;
  // The content's place in the window plus base_ gives offsets in the whole input. For `<a k="v">`
  // at the start, the content begins at 2, so the name is at 3 and the value at 6.
  const std::size_t base = base_ + static_cast<std::size_t>(s.data() - input_.data());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    const std::size_t key_start = i;
    while (i < n && !is_space(s[i]) && s[i] != '=') ++i;
    const std::string_view key = s.substr(key_start, i - key_start);
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || s[i] != '=') {
      return std::unexpected(ReadError{
          fmt::format("{}position {}: attribute key must be directly followed by `=` or space", kAttr, base + i),
          base + i});
    }
    ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) {
      return std::unexpected(
          ReadError{fmt::format("{}position {}: `=` must be followed by an attribute value", kAttr, base + i), base + i});
    }
    const char q = s[i];
    if (q != '"' && q != '\'') {
      return std::unexpected(ReadError{
          fmt::format("{}position {}: attribute value must be enclosed in `\"` or `'`", kAttr, base + i), base + i});
    }
    const std::size_t value_start = i + 1;
    const std::size_t close = find(s, q, value_start);
    if (close == std::string_view::npos) {
      return std::unexpected(ReadError{
          fmt::format("{}position {}: missing closing quote `{}` in attribute value", kAttr, base + i, q), base + i});
    }
    // Duplicates: a linear scan while the tag is small, a map beyond that.
    std::size_t previous = std::string_view::npos;
    if (out.size() < 16) {
      for (const Attribute& a : out) {
        if (a.name == key) {
          previous = a.name_offset;
          break;
        }
      }
    } else {
      // Reached once per tag, at the seventeenth attribute. The clear is needed because the map
      // may hold views from an earlier tag.
      if (out.size() == 16) {
        dup_map_.clear();
        for (const Attribute& a : out) dup_map_.emplace(a.name, a.name_offset);
      }
      auto [it, inserted] = dup_map_.emplace(key, base + key_start);
      if (!inserted) previous = it->second;
    }
    if (previous != std::string_view::npos) {
      return std::unexpected(ReadError{
          fmt::format("{}position {}: duplicated attribute, previous declaration at position {}", kAttr,
                      base + key_start, previous),
          base + key_start});
    }
    out.push_back(Attribute{key, s.substr(value_start, close - value_start), base + key_start, base + value_start});
    i = close + 1;
  }
  return {};
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return std::nullopt;
}

// "x41" gives 4, then 4 * 16 + 1 = 65, which is "A". Only a lower-case "x" selects hexadecimal.
ReadResult<char32_t> char_reference(std::string_view digits, std::size_t offset) {
  auto bad = [&](std::string_view detail) {
    return std::unexpected(ReadError{fmt::format("invalid character reference: {}", detail), offset});
  };
  unsigned radix = 10;
  if (!digits.empty() && digits.front() == 'x') {
    radix = 16;
    digits.remove_prefix(1);
  }
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return bad("unexpected number sign");
  if (digits.empty()) return bad("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return bad("invalid digit found in string");
    }
    if (d >= radix) return bad("invalid digit found in string");
    value = value * radix + d;
    // Checked after each digit, so the 64-bit value cannot wrap however many digits follow.
    if (value > 0xFFFFFFFFull) return bad("number too large to fit in target type");
  }
  const bool is_char = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value != 0xFFFE && value != 0xFFFF);
  if (!is_char) return bad(fmt::format("0x{:x} character is not permitted in XML", value));
  // Surrogates and values past the last code point get through the test above, which has no upper
  // bound, and are refused here.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return bad(fmt::format("`{}` is not a valid codepoint", value));
  }
  return static_cast<char32_t>(value);
}

namespace {

// Literal text of an attribute value as XML normalizes it: a tab, a line
// feed, a carriage return and a CR LF pair each become one space (a
// character reference to one of them stays itself).
void append_normalized(std::string& out, std::string_view text) {
  // Only literal text between references comes here, which is how "&#10;" keeps its line feed
  // while a typed one becomes a space. "a", CR, LF, "b" gives "a b".
  std::size_t from = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c != '\t' && c != '\n' && c != '\r') continue;
    out.append(text.substr(from, k - from));
    out.push_back(' ');
    if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
    from = k + 1;
  }
  out.append(text.substr(from));
}

}  // namespace

// Appends without clearing `out`, and on failure leaves there what was expanded so far. Expanded
// characters are not scanned again: "&amp;lt;" gives "&lt;", since the search resumes after the
// first ";". With `out` as the first argument, append_normalized() is the overload that writes
// spaces, not the one that writes line feeds.
ReadResult<void> unescape_value(std::string_view raw, std::size_t offset, std::string& out) {
  std::size_t i = 0;
  while (true) {
    const std::size_t amp = find(raw, '&', i);
    if (amp == std::string_view::npos) {
      append_normalized(out, raw.substr(i));
      return {};
    }
    append_normalized(out, raw.substr(i, amp - i));
    // The next '&' or ';' must be a ';'.
    std::size_t j = amp + 1;
    while (j < raw.size() && raw[j] != ';' && raw[j] != '&') ++j;
    if (j >= raw.size() || raw[j] != ';') {
      return std::unexpected(ReadError{
          fmt::format("Error while escaping character at range {}..{}: Cannot find ';' after '&'", offset + amp,
                      offset + raw.size()),
          offset + amp});
    }
    const std::string_view name = raw.substr(amp + 1, j - amp - 1);
    if (!name.empty() && name.front() == '#') {
      auto c = char_reference(name.substr(1), offset + amp);
      if (!c) return std::unexpected(std::move(c.error()));
      utf8::append(out, *c);
    } else if (auto c = predefined_entity(name)) {
      out.push_back(*c);
    } else {
      return std::unexpected(ReadError{
          fmt::format("at {}..{}: unrecognized entity `{}`", offset + amp + 1, offset + j, excerpt(name)), offset + amp});
    }
    i = j + 1;
  }
}

std::size_t first_forbidden_char(std::string_view input) {
  // Eight bytes at a time: a word passes when no byte is below 0x20 and none
  // is 0xEF (the lead byte of U+FFFE and U+FFFF); line ends and tabs, and any
  // other 0xEF character, take the byte-wise look.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Sets the high bit of a byte lower than `n`. 0x0A - 0x20 wraps to 0xEA and is flagged, while
  // 0x41 - 0x20 = 0x21 is not, and `~x` rules out bytes from 0x80 up. A borrow can only disturb a
  // word that already holds a match, so a zero result is exact.
  const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHigh; };
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((below(w, 0x20) | below(w ^ (kOnes * 0xEF), 1)) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t end = std::min(n, i + 8);
    for (; i < end; ++i) {
      const unsigned char c = p[i];
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      // The look-ahead is bounded by `n`, not `end`, so a character that straddles two blocks is
      // still found.
      if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) return i;
    }
  }
  return std::string_view::npos;
}

ReadError forbidden_char_error(std::string_view input, std::size_t offset) {
  // Offset 0 is set apart because `offset - 1` would wrap and search the whole text. When no line
  // feed precedes, rfind gives npos and adding 1 wraps to 0, the start of the text.
  const std::size_t line_start = offset == 0 ? 0 : input.rfind('\n', offset - 1) + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(input.begin(), input.begin() + offset, '\n'));
  std::size_t column = 1;
  for (std::size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) ++column;
  }
  std::size_t at = offset;
  const char32_t c = utf8::next(input, at);
  return error(kIllFormed,
               fmt::format("0x{:x} character is not permitted in XML (line {}, column {})",
                           static_cast<std::uint32_t>(c), line, column),
               offset);
}

// U+0085 is C2 85 and U+2028 is E2 80 A8, so the scan stops at their lead bytes as well as at CR.
// Each call stands alone: a CR ending one run and an LF starting the next would give two line
// feeds.
void append_normalized(std::string_view run, std::string& out) {
  const char* p = run.data();
  const char* e = p + run.size();
  while (p < e) {
    const char* q = p;
    while (q < e && *q != '\r' && *q != '\xC2' && *q != '\xE2') ++q;
    out.append(p, q);
    if (q >= e) break;
    if (*q == '\r') {
      out.push_back('\n');
      ++q;
      if (q < e && *q == '\n') {
        ++q;
      } else if (e - q >= 2 && q[0] == '\xC2' && q[1] == '\x85') {
        q += 2;
      }
    } else if (*q == '\xC2' && e - q >= 2 && q[1] == '\x85') {
      out.push_back('\n');
      q += 2;
    } else if (*q == '\xE2' && e - q >= 3 && q[1] == '\x80' && q[2] == '\xA8') {
      out.push_back('\n');
      q += 3;
    } else {
      // A lead byte of some other character is copied by itself, and its remaining bytes follow
      // with the next stretch.
      out.push_back(*q);
      ++q;
    }
    p = q;
  }
}

}  // namespace vesko::xml
