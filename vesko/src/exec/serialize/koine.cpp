#include "exec/serialize/koine.hpp"

#include <unicode/uchar.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "encoding/byte_scan.hpp"
#include "encoding/utf8.hpp"
#include "exec/serialize/serialize.hpp"
#include "platform/memory.hpp"

namespace vesko::koine {

using namespace std::string_view_literals;

namespace {

constexpr std::size_t kMaxDepth = 128;

// Blocks kept as spans of one buffer, so that a walk appends every block in
// place and the join copies each byte once.
class Blocks {
 public:
  // Joined: a blank line is written before each block but the first, so the
  // buffer is the blocks' blank-line join as it grows. A joined buffer is
  // only ever taken whole, so it counts its blocks rather than keeping their
  // spans (a document's worth of them at the top).
  explicit Blocks(bool joined = false) : joined_(joined) {}
  // Room for an answer of about this size, asked for at once where it is
  // large: growing to it would copy and fault its pages more than once.
  // Room never written stays untouched address space.
  void expect(std::size_t bytes) {
    constexpr std::size_t kLarge = 1 << 20;
    if (bytes < kLarge || bytes <= buf_.capacity()) return;
    buf_.reserve(bytes);
    platform::advise_huge_pages(buf_.data(), buf_.capacity());
  }
  std::string take() && { return std::move(buf_); }
  void clear() {
    buf_.clear();
    spans_.clear();
    count_ = 0;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view at(std::size_t i) const {
    return std::string_view(buf_).substr(spans_[i].first, spans_[i].second - spans_[i].first);
  }
  void add(std::string_view text) {
    begin();
    buf_.append(text);
    end();
  }
  // Writing a block: begin(), append to text(), end().
  void begin() {
    if (joined_) {
      make_room();
      if (count_ != 0) buf_.append("\n\n"sv);
    }
    open_ = buf_.size();
  }
  std::string& text() { return buf_; }
  void end() {
    if (!joined_) spans_.emplace_back(open_, buf_.size());
    ++count_;
  }
  // The blocks joined by the separator, appended to `out`.
  void join_to(std::string& out, std::string_view sep, std::size_t from = 0) const {
    for (std::size_t i = from; i < spans_.size(); ++i) {
      if (i > from) out.append(sep);
      out.append(at(i));
    }
  }

 private:
  // A joined buffer may grow to a whole document. Past 1 MiB, once three
  // quarters full, it grows fourfold into a buffer asked for in huge pages
  // before the old one is copied in: the growth copies a third of the answer
  // rather than all of it, and faults a page per 2 MiB. A block larger than
  // the room left, or a small buffer, grows as any string does.
  void make_room() {
    constexpr std::size_t kLarge = 1 << 20;
    const std::size_t capacity = buf_.capacity();
    if (capacity < kLarge || capacity - buf_.size() >= capacity / 4) return;
    std::string grown;
    grown.reserve(4 * capacity);
    platform::advise_huge_pages(grown.data(), grown.capacity());
    grown.append(buf_);
    buf_.swap(grown);
  }

  std::string buf_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::size_t open_ = 0;
  std::size_t count_ = 0;
  bool joined_ = false;
};

struct NodeText;

struct Context {
  const Adapter& doc;
  Lender lent;  // empty where the document lends nothing
  OutputFormat form;
  unsigned pelta_sections = 0;
  std::vector<NodeId> path;  // nodes being rendered, outermost first
  std::vector<Blocks> spare;  // item buffers of finished lists, kept for the next
  // Child lists and their texts, kept for the nodes rendered next.
  std::vector<std::vector<NodeId>> spare_ids;
  std::vector<std::vector<NodeText>> spare_texts;
  std::vector<std::string_view> parts;  // own_text's, kept from call to call
};

// A list taken from the context's spares while a node is rendered and given
// back, emptied, after: a walk makes lists only as deep as it goes rather
// than one per node.
template <class T>
class Kept {
 public:
  explicit Kept(std::vector<std::vector<T>>& spares) : spares_(spares) {
    if (!spares_.empty()) {
      list_ = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    list_.clear();
    spares_.push_back(std::move(list_));
  }
  std::vector<T>& operator*() { return list_; }
  std::vector<T>* operator->() { return &list_; }

 private:
  std::vector<std::vector<T>>& spares_;
  std::vector<T> list_;
};

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const char32_t c = utf8::next(text, probe);
    if (probe != end || !white(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

// The bytes escape_xml_to replaces.
constexpr std::array<bool, 256> kMarkupSpecial = [] {
  std::array<bool, 256> t{};
  t['&'] = t['<'] = t['>'] = true;
  return t;
}();

// Whether any byte of the word may be special: '&', or '<' or '>' (one bit
// apart). Exact for "none", so plain text is passed eight bytes at a time.
constexpr bool may_hold_special(std::uint64_t w) {
  using encoding::kWordOnes;
  return encoding::word_has_byte(w, '&') || encoding::word_has_zero((w | (kWordOnes * 0x02)) ^ (kWordOnes * '>'));
}

const char* next_special(const char* p, const char* end) {
  return encoding::next_marked(p, end, kMarkupSpecial, may_hold_special);
}

// Written in slices, each with room for its worst case (every byte "&amp;"),
// straight into the string's storage: no append checks its capacity, and a
// long text reserves no more than a slice's worst case beyond its answer.
void escape_xml_to(std::string& out, std::string_view text) {
  constexpr std::size_t kSlice = 16 * 1024;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const stop = end - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : end;
    const std::size_t at = out.size();
    // Sixteen bytes past the worst case: the last block is stored whole.
    out.resize_and_overwrite(at + 5 * static_cast<std::size_t>(stop - p) + 16, [&](char* buf, std::size_t) {
      char* w = buf + at;
#if defined(__x86_64__)
      // Sixteen bytes at a time, stored whole: the room for every byte's
      // worst case covers the bytes stored past the first special one. The
      // last bytes are read from a copy padded with zeros, which are no
      // specials, so short texts take the same road.
      const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
      while (p != stop) {
        const auto left = static_cast<std::size_t>(stop - p);
        __m128i v;
        if (left >= 16) {
          v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else {
          alignas(16) char tail[16] = {};
          std::memcpy(tail, p, left);
          v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)), _mm_cmpeq_epi8(v, gt))));
        if (hits == 0) {
          const std::size_t n = left < 16 ? left : 16;
          p += n;
          w += n;
          continue;
        }
        const auto n = static_cast<unsigned>(__builtin_ctz(hits));
        p += n;
        w += n;
        // Four fixed bytes, and the ';' that "&amp;" adds.
        const char c = *p++;
        std::memcpy(w, c == '&' ? "&amp" : c == '<' ? "&lt;" : "&gt;", 4);
        w += 4;
        if (c == '&') *w++ = ';';
      }
#endif
      while (p != stop) {
        const char* const run = p;
        p = next_special(p, stop);
        std::memcpy(w, run, static_cast<std::size_t>(p - run));
        w += p - run;
        if (p == stop) break;
        const std::string_view entity = *p == '&' ? "&amp;"sv : *p == '<' ? "&lt;"sv : "&gt;"sv;
        std::memcpy(w, entity.data(), entity.size());
        w += entity.size();
        ++p;
      }
      return static_cast<std::size_t>(w - buf);
    });
  }
}

void prefix_lines_to(std::string& out, std::string_view text, std::string_view first, std::string_view rest) {
  if (text.empty()) {
    out.append(trim_end(first));
    return;
  }
  std::size_t at = 0;
  bool is_first = true;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    if (!is_first) out.push_back('\n');
    const std::size_t line_at = out.size();
    out.append(is_first ? first : rest);
    out.append(line);
    out.resize(line_at + trim_end(std::string_view(out).substr(line_at)).size());
    is_first = false;
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
}

// A text property or metadata value; `non_empty` asks for one with text.
std::optional<std::string> text_of(const std::optional<Value>& v, bool non_empty) {
  if (!v || !v->is_text()) return std::nullopt;
  if (non_empty && v->text().empty()) return std::nullopt;
  return std::string(v->text());
}

// A property's text lent from its value: empty where it is none, not a text
// or empty.
std::string_view text_in(const std::optional<Value>& v) { return v && v->is_text() ? v->text() : std::string_view(); }

std::optional<std::int64_t> int_of(const std::optional<Value>& v) {
  if (!v || !v->is_int()) return std::nullopt;
  return v->int_value();
}

std::string node_text(const Adapter& doc, NodeId node) {
  std::optional<Value> v = doc.default_value(node);
  if (!v) return {};
  if (v->is_text()) return std::string(v->text());
  std::string out;
  value::write_text(*v, out);
  return out;
}

// A node's text: lent by the document, else lent from its value where that
// is a text, else written from the value.
struct NodeText {
  std::optional<Value> value;
  std::string written;
  std::optional<std::string_view> lent;
  std::string_view view() const {
    if (lent) return *lent;
    return value && value->is_text() ? value->text() : std::string_view(written);
  }
};

NodeText node_text_of(const Adapter& doc, NodeId node) {
  NodeText t{doc.default_value(node), {}, {}};
  if (t.value && !t.value->is_text()) value::write_text(*t.value, t.written);
  return t;
}

NodeText node_text_of(const Context& ctx, NodeId node) {
  if (std::optional<std::string_view> lent = ctx.lent.text(node)) return NodeText{std::nullopt, {}, lent};
  return node_text_of(ctx.doc, node);
}

bool is_item_name(const AdapterText& name) { return name.is("ordered-item") || name.is("unordered-item"); }

// The texts of the children, in order: read once, both to find a block's own
// text and to render the children that are paragraphs.
void texts_of(const Context& ctx, const std::vector<NodeId>& kids, std::vector<NodeText>& texts) {
  texts.reserve(kids.size());
  for (NodeId k : kids) texts.push_back(node_text_of(ctx, k));
}

// The part of a block's text that is not its title, its children's texts or
// its attribution.
std::string own_text(Context& ctx, NodeId node, std::span<const NodeText> kid_texts) {
  const NodeText t = node_text_of(ctx, node);
  std::string_view v = t.view();
  if (!is_item_name(ctx.doc.name(node))) {
    const std::optional<Value> lv = ctx.doc.property(node, "lemma");
    if (const std::string_view lemma = text_in(lv); !lemma.empty() && v.starts_with(lemma)) {
      v.remove_prefix(lemma.size());
      if (!v.empty() && v.front() == '\n') v.remove_prefix(1);
    }
  }
  // The texts are read in place: only the answer is copied.
  std::vector<std::string_view>& parts = ctx.parts;
  parts.clear();
  for (const NodeText& kt : kid_texts) {
    if (!kt.view().empty()) parts.push_back(kt.view());
  }
  const std::optional<Value> hyp = ctx.doc.property(node, "hypograph");
  if (!text_in(hyp).empty()) parts.push_back(text_in(hyp));
  // Whether v ends with the parts joined by line feeds, compared piece by
  // piece from the end rather than built.
  std::size_t total = 0;
  for (std::string_view p : parts) total += p.size();
  if (!parts.empty()) total += parts.size() - 1;
  if (total > 0 && v.size() >= total) {
    std::size_t end = v.size();
    bool match = true;
    for (std::size_t i = parts.size(); i-- > 0 && match;) {
      const std::string_view p = parts[i];
      match = v.substr(end - p.size(), p.size()) == p;
      end -= p.size();
      if (match && i > 0) {
        match = v[end - 1] == '\n';
        --end;
      }
    }
    if (match) {
      const bool longer = v.size() > total;
      v.remove_suffix(total);
      if (longer && v.back() == '\n') v.remove_suffix(1);
    }
  }
  return std::string(trim_end(v));
}

// The children not already on the walk's path, into `kids`, which starts
// empty.
void kids_of(const Context& ctx, NodeId node, std::vector<NodeId>& kids) {
  if (!ctx.lent.children_to(node, kids)) kids = ctx.doc.children(node);
  std::erase_if(kids, [&](NodeId k) { return std::find(ctx.path.begin(), ctx.path.end(), k) != ctx.path.end(); });
}

// A node's children (less those on the walk's path), their texts and its
// own text, read once into lists kept from node to node.
class KidsRead {
 public:
  KidsRead(Context& ctx, NodeId node) : kids_(ctx.spare_ids), texts_(ctx.spare_texts) {
    kids_of(ctx, node, *kids_);
    texts_of(ctx, *kids_, *texts_);
    own = own_text(ctx, node, *texts_);
  }
  const std::vector<NodeId>& kids() { return *kids_; }
  const std::vector<NodeText>& texts() { return *texts_; }
  std::string own;

 private:
  Kept<NodeId> kids_;
  Kept<NodeText> texts_;
};

// `known` is the node's text where the caller has read it already.
void render_block(Context& ctx, NodeId node, int level, std::size_t depth, Blocks& out, const NodeText* known = nullptr);

void render_children(Context& ctx, NodeId node, int level, std::size_t depth, Blocks& out) {
  ctx.path.push_back(node);
  Kept<NodeId> kids(ctx.spare_ids);
  kids_of(ctx, node, *kids);
  for (NodeId k : *kids) render_block(ctx, k, level, depth + 1, out);
  ctx.path.pop_back();
}

void render_paragraph(OutputFormat form, std::string_view text, Blocks& out) {
  out.begin();
  if (form == OutputFormat::Html) {
    out.text().append("<p>"sv);
    escape_xml_to(out.text(), text);
    out.text().append("</p>"sv);
  } else {
    out.text().append(text);
  }
  out.end();
}

void render_section(Context& ctx, NodeId node, int level, std::size_t depth, Blocks& out) {
  const std::optional<Value> lv = ctx.doc.property(node, "lemma");
  const std::string_view lemma = text_in(lv);
  if (auto l = int_of(ctx.doc.metadata(node, "level"))) level = *l >= 2 ? static_cast<int>(std::min<std::int64_t>(*l, 6)) : 1;
  const int h = std::min(level, 6);
  if (ctx.form == OutputFormat::Pelta) {
    const std::string marks(++ctx.pelta_sections, '#');
    out.add(std::string("@").append(marks).append(" "sv).append(lemma));
    render_children(ctx, node, h + 1, depth, out);
    out.add(marks + "@");
    --ctx.pelta_sections;
    return;
  }
  out.begin();
  std::string& t = out.text();
  switch (ctx.form) {
    case OutputFormat::Markdown:
      t.append(static_cast<std::size_t>(h), '#');
      t.push_back(' ');
      t.append(lemma);
      break;
    case OutputFormat::Html:
      t.append("<h"sv).append(std::to_string(h)).append(">"sv);
      escape_xml_to(t, lemma);
      t.append("</h"sv).append(std::to_string(h)).append(">"sv);
      break;
    default: t.append(lemma);
  }
  out.end();
  render_children(ctx, node, h + 1, depth, out);
}

void render_verbatim(Context& ctx, NodeId node, Blocks& out) {
  const std::string t = node_text(ctx.doc, node);
  const std::string lang = text_of(ctx.doc.metadata(node, "lang"), true).value_or("");
  out.begin();
  std::string& b = out.text();
  switch (ctx.form) {
    case OutputFormat::Markdown: b.append("```"sv).append(lang).append("\n"sv).append(t).append("\n```"sv); break;
    case OutputFormat::Html:
      b.append("<pre><code"sv);
      if (!lang.empty()) {
        b.append(" class=\"language-"sv);
        for (char c : lang) {
          if (c == '"') b.append("&quot;"sv);
          else escape_xml_to(b, std::string_view(&c, 1));
        }
        b.push_back('"');
      }
      b.push_back('>');
      escape_xml_to(b, t);
      b.append("</code></pre>"sv);
      break;
    case OutputFormat::Pelta:
      b.append("@@@\"\n"sv).append(t).append("\n\"@@@"sv);
      if (!lang.empty()) b.append("."sv).append(lang);
      break;
    default: b.append(t);
  }
  out.end();
}

void render_quotation(Context& ctx, NodeId node, std::size_t depth, Blocks& out) {
  Blocks inner(ctx.form != OutputFormat::Html);
  const std::string own = std::move(KidsRead(ctx, node).own);
  if (!own.empty()) {
    if (ctx.form == OutputFormat::Html) {
      inner.begin();
      escape_xml_to(inner.text(), own);
      inner.end();
    } else {
      inner.add(own);
    }
  }
  render_children(ctx, node, 1, depth + 1, inner);
  const std::optional<std::string> hyp = text_of(ctx.doc.property(node, "hypograph"), true);
  std::string body;
  if (ctx.form != OutputFormat::Html) body = std::move(inner).take();
  out.begin();
  std::string& b = out.text();
  switch (ctx.form) {
    case OutputFormat::Markdown:
      if (hyp) {
        if (!body.empty()) body.append("\n\n"sv);
        body.append(attribution(*hyp));
      }
      prefix_lines_to(b, body, "> ", "> ");
      break;
    case OutputFormat::Html:
      b.append("<blockquote>\n"sv);
      for (std::size_t i = 0; i < inner.size(); ++i) b.append(inner.at(i)).push_back('\n');
      if (hyp) {
        b.append("<footer>"sv);
        escape_xml_to(b, *hyp);
        b.append("</footer>\n"sv);
      }
      b.append("</blockquote>"sv);
      break;
    case OutputFormat::Pelta:
      if (hyp) b.append("@\"/\n"sv).append(body).append("\n/\"@ "sv).append(*hyp);
      else b.append("@\"\n"sv).append(body).append("\n\"@"sv);
      break;
    default:
      b.append(body);
      if (hyp) {
        if (!body.empty()) b.push_back('\n');
        b.append(attribution(*hyp));
      }
  }
  out.end();
}

// ---- lists -----------------------------------------------------------------

// The item is on the walk's path already, so its children read here are the
// ones rendered.
void render_item(Context& ctx, NodeId item, std::size_t depth, Blocks& out) {
  KidsRead read(ctx, item);
  const std::vector<NodeId>& kids = read.kids();
  const std::vector<NodeText>& texts = read.texts();
  const std::string& own = read.own;
  if (!own.empty()) {
    if (ctx.form == OutputFormat::Html) {
      out.begin();
      escape_xml_to(out.text(), own);
      out.end();
    } else {
      out.add(own);
    }
  }
  ctx.path.push_back(item);
  for (std::size_t i = 0; i < kids.size(); ++i) render_block(ctx, kids[i], 1, depth + 2, out, &texts[i]);
  ctx.path.pop_back();
}

// Whether the block starts a nested marker list ("- " or digits and ". ").
bool starts_marker(std::string_view b) {
  if (b.starts_with("- ")) return true;
  std::size_t i = 0;
  while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i;
  return i > 0 && b.substr(i).starts_with(". ");
}

void join_item_blocks_to(std::string& out, const Blocks& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string_view b = blocks.at(i);
    if (i > 0) out.append(starts_marker(b) ? "\n" : "\n\n");
    out.append(b);
  }
}

std::string item_body(Context& ctx, NodeId item, std::size_t depth) {
  Blocks blocks;
  ctx.path.push_back(item);
  render_item(ctx, item, depth, blocks);
  ctx.path.pop_back();
  std::string body;
  join_item_blocks_to(body, blocks);
  return body;
}

void render_list(Context& ctx, NodeId list, bool ordered, std::size_t depth, Blocks& out) {
  ctx.path.push_back(list);
  Kept<NodeId> kept_items(ctx.spare_ids);
  const std::vector<NodeId>& items = *kept_items;
  kids_of(ctx, list, *kept_items);
  std::string block;
  switch (ctx.form) {
    case OutputFormat::Html: {
      // Written straight into the output: the items render into a buffer of
      // their own, kept from item to item, so the two never interleave.
      out.begin();
      std::string& b = out.text();
      const std::int64_t start = items.empty() ? 1 : int_of(ctx.doc.property(items.front(), "taxis")).value_or(1);
      if (ordered && start != 1) b.append("<ol start=\""sv).append(std::to_string(start)).append("\">\n"sv);
      else b.append(ordered ? "<ol>\n" : "<ul>\n");
      Blocks blocks;
      if (!ctx.spare.empty()) {
        blocks = std::move(ctx.spare.back());
        ctx.spare.pop_back();
      }
      for (NodeId item : items) {
        blocks.clear();
        KidsRead read(ctx, item);
        const std::vector<NodeId>& kids = read.kids();
        const std::vector<NodeText>& texts = read.texts();
        const std::string& own = read.own;
        if (!own.empty()) {
          blocks.begin();
          escape_xml_to(blocks.text(), own);
          blocks.end();
        }
        // The children once read, less the item itself, now on the path.
        ctx.path.push_back(item);
        for (std::size_t i = 0; i < kids.size(); ++i) {
          if (kids[i] != item) render_block(ctx, kids[i], 1, depth + 3, blocks, &texts[i]);
        }
        ctx.path.pop_back();
        b.append("<li>"sv);
        blocks.join_to(b, "\n");
        b.append("</li>\n"sv);
      }
      b.append(ordered ? "</ol>" : "</ul>");
      out.end();
      blocks.clear();
      ctx.spare.push_back(std::move(blocks));
      ctx.path.pop_back();
      return;
    }
    case OutputFormat::Pelta: {
      bool definitions = !ordered && !items.empty();
      std::vector<std::string> labels;
      for (std::size_t i = 0; i < items.size() && definitions; ++i) {
        auto label = text_of(ctx.doc.property(items[i], "lemma"), true);
        if (label) labels.push_back(std::move(*label));
        else definitions = false;
      }
      if (definitions) {
        block.append("@::;"sv);
        for (std::size_t i = 0; i < items.size(); ++i) {
          std::string body = item_body(ctx, items[i], depth + 1);
          std::string_view b(body);
          if (b.starts_with(labels[i]) && b.substr(labels[i].size()).starts_with(": ")) b.remove_prefix(labels[i].size() + 2);
          if (b.empty()) b = "\u2014";
          block.append("\n@:: "sv).append(labels[i]).append("\n@;\n"sv).append(b).append("\n;@\n::@"sv);
        }
        block.append("\n;::@"sv);
        break;
      }
      block.append(ordered ? "@.." : "@--");
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::string body = item_body(ctx, items[i], depth + 1);
        if (body.empty()) body = "\u2014";
        if (ordered) {
          const std::int64_t n = int_of(ctx.doc.property(items[i], "taxis")).value_or(static_cast<std::int64_t>(i + 1));
          block.append("\n@.-("sv).append(std::to_string(n)).append(")\n"sv).append(body).append("\n-.@"sv);
        } else {
          block.append("\n@-\n"sv).append(body).append("\n-@"sv);
        }
      }
      block.append(ordered ? "\n..@" : "\n--@");
      break;
    }
    default:
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::string marker = "- ";
        if (ordered) {
          marker = std::to_string(int_of(ctx.doc.property(items[i], "taxis")).value_or(static_cast<std::int64_t>(i + 1))) + ". ";
        }
        const std::string indent(marker.size(), ' ');
        if (i > 0) block.push_back('\n');
        prefix_lines_to(block, item_body(ctx, items[i], depth + 1), marker, indent);
      }
  }
  ctx.path.pop_back();
  out.add(block);
}

// ---- tables ----------------------------------------------------------------

// A table of the text model (an ordered list with the trait "tabula", its
// items the rows, each row's items its cells, a cell's "lemma" its
// column's title): the cells' texts by row, and the header of titles.
struct TableCells {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

void append_cells(Context& ctx, NodeId node, std::vector<NodeId>& cells) {
  Kept<NodeId> kids(ctx.spare_ids);
  kids_of(ctx, node, *kids);
  for (NodeId k : *kids) {
    const AdapterText name = ctx.doc.name(k);
    if (name.is("unordered-list") || name.is("ordered-list")) {
      Kept<NodeId> items(ctx.spare_ids);
      kids_of(ctx, k, *items);
      cells.insert(cells.end(), items->begin(), items->end());
    } else if (is_item_name(name)) {
      cells.push_back(k);
    }
  }
}

// None where no cell names its column: the table is written as its lists.
std::optional<TableCells> table_cells(Context& ctx, NodeId list) {
  TableCells t;
  bool titled = false;
  Kept<NodeId> rows(ctx.spare_ids);
  kids_of(ctx, list, *rows);
  std::vector<NodeId> cells;
  ctx.path.push_back(list);
  for (NodeId row : *rows) {
    cells.clear();
    ctx.path.push_back(row);
    append_cells(ctx, row, cells);
    ctx.path.pop_back();
    std::vector<std::string>& texts = t.rows.emplace_back();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      texts.emplace_back(trim_end(node_text_of(ctx, cells[c]).view()));
      if (t.header.size() <= c) t.header.emplace_back();
      if (t.header[c].empty()) {
        if (auto title = text_of(ctx.doc.property(cells[c], "lemma"), true)) {
          t.header[c] = std::move(*title);
          titled = true;
        }
      }
    }
  }
  ctx.path.pop_back();
  if (!titled) return std::nullopt;
  for (auto& r : t.rows) r.resize(t.header.size());
  return t;
}

// A pipe table's cell: a bar escaped, line breaks as spaces.
void append_pipe_cell(std::string& out, std::string_view text) {
  out.append("| "sv);
  for (char c : text) {
    if (c == '|') out.append("\\|"sv);
    else if (c == '\n' || c == '\r') out.push_back(' ');
    else out.push_back(c);
  }
  out.push_back(' ');
}

void render_table(const TableCells& t, OutputFormat form, Blocks& out) {
  out.begin();
  std::string& b = out.text();
  if (form == OutputFormat::Html) {
    // As pandoc writes a table with a header row.
    b.append("<table>\n<thead>\n<tr>\n"sv);
    for (const std::string& h : t.header) {
      b.append("<th>"sv);
      escape_xml_to(b, h);
      b.append("</th>\n"sv);
    }
    b.append("</tr>\n</thead>\n<tbody>\n"sv);
    for (const auto& row : t.rows) {
      b.append("<tr>\n"sv);
      for (const std::string& cell : row) {
        b.append("<td>"sv);
        escape_xml_to(b, cell);
        b.append("</td>\n"sv);
      }
      b.append("</tr>\n"sv);
    }
    b.append("</tbody>\n</table>"sv);
  } else {
    for (const std::string& h : t.header) append_pipe_cell(b, h);
    b.append("|\n"sv);
    for (std::size_t c = 0; c < t.header.size(); ++c) b.append("| --- "sv);
    b.push_back('|');
    for (const auto& row : t.rows) {
      b.push_back('\n');
      for (const std::string& cell : row) append_pipe_cell(b, cell);
      b.push_back('|');
    }
  }
  out.end();
}

void render_list_block(Context& ctx, NodeId list, bool ordered, std::size_t depth, Blocks& out) {
  if (auto caption = text_of(ctx.doc.property(list, "lemma"), true)) render_paragraph(ctx.form, *caption, out);
  // A table keeps its header row where the form has tables.
  if (ordered && (ctx.form == OutputFormat::Markdown || ctx.form == OutputFormat::Html) &&
      ctx.doc.has_trait(list, "tabula")) {
    if (std::optional<TableCells> t = table_cells(ctx, list)) {
      render_table(*t, ctx.form, out);
      return;
    }
  }
  render_list(ctx, list, ordered, depth, out);
}

enum class BlockForm : std::uint8_t { Paragraph, Token, Section, Verbatim, Quotation, OrderedList, UnorderedList, Item };

// How a block of this name renders, found by its length first: every block
// asks, and most are paragraphs, which then compare no text.
BlockForm block_form(std::string_view n) {
  using enum BlockForm;
  switch (n.size()) {
    case 5: return n == "token" ? Token : Paragraph;
    case 7: return n == "section" ? Section : Paragraph;
    case 8: return n == "verbatim" ? Verbatim : Paragraph;
    case 10: return n == "blockquote" ? Quotation : Paragraph;
    case 12: return n == "ordered-list" ? OrderedList : n == "ordered-item" ? Item : Paragraph;
    case 14: return n == "unordered-list" ? UnorderedList : n == "unordered-item" ? Item : Paragraph;
    default: return Paragraph;
  }
}

void render_block(Context& ctx, NodeId node, int level, std::size_t depth, Blocks& out, const NodeText* known) {
  if (depth > kMaxDepth) {
    const std::string t = node_text(ctx.doc, node);
    if (!t.empty()) render_paragraph(ctx.form, t, out);
    return;
  }
  const AdapterText name = ctx.doc.name(node);
  if (!name) {
    render_children(ctx, node, level, depth, out);
    return;
  }
  switch (block_form(name.view())) {
    case BlockForm::Token: return;
    case BlockForm::Section: return render_section(ctx, node, level, depth, out);
    case BlockForm::Verbatim: return render_verbatim(ctx, node, out);
    case BlockForm::Quotation: return render_quotation(ctx, node, depth, out);
    case BlockForm::OrderedList: return render_list_block(ctx, node, true, depth, out);
    case BlockForm::UnorderedList: return render_list_block(ctx, node, false, depth, out);
    case BlockForm::Item:
      ctx.path.push_back(node);
      render_item(ctx, node, depth, out);
      ctx.path.pop_back();
      return;
    case BlockForm::Paragraph: break;
  }
  NodeText read;
  const NodeText& t = known != nullptr ? *known : (read = node_text_of(ctx, node));
  if (!t.view().empty()) render_paragraph(ctx.form, t.view(), out);
}

// ---- CoNLL-U -----------------------------------------------------------------

// A column value: tabs and line breaks inside it would break the line
// structure, so they become spaces.
void column_to(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') continue;
    out.append(text, run, i - run);
    out.push_back(' ');
    run = i + 1;
  }
  out.append(text, run, std::string_view::npos);
}

void comment_to(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

void property_column(std::string& out, const Adapter& doc, NodeId token, std::string_view key) {
  if (auto v = doc.property(token, key); v && v->is_text() && !v->text().empty()) column_to(out, v->text());
  else out.push_back('_');
}

}  // namespace

std::optional<OutputFormat> output_format(std::string_view name) {
  if (name == "md" || name == "markdown") return OutputFormat::Markdown;
  if (name == "html") return OutputFormat::Html;
  if (name == "txt" || name == "text" || name == "plain") return OutputFormat::PlainText;
  if (name == "pld" || name == "pelta") return OutputFormat::Pelta;
  if (name == "conllu") return OutputFormat::Conllu;
  return std::nullopt;
}

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_xml_to(out, text);
  return out;
}

std::string attribution(std::string_view text) {
  if (text.starts_with("\u2014") || text.starts_with("\u2013") || text.starts_with("-")) return std::string(text);
  return "\u2014 " + std::string(text);
}

std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest) {
  std::string out;
  prefix_lines_to(out, text, first, rest);
  return out;
}

std::string render(const Adapter& doc, NodeId node, OutputFormat form, Lender lent) {
  if (form == OutputFormat::Conllu) return write_conllu(doc, std::span<const NodeId>(&node, 1));
  Context ctx{doc, lent, form, 0, {}, {}, {}, {}, {}};
  Blocks blocks(true);
  // A node's text holds its descendants' texts, so the answer is about its
  // size plus the markup: twice it leaves room for dense escapes and tags.
  if (const std::optional<std::string_view> all = ctx.lent.text(node)) blocks.expect(2 * all->size());
  render_block(ctx, node, 1, 0, blocks);
  if (blocks.empty()) return {};
  std::string out = std::move(blocks).take();
  if (form == OutputFormat::Pelta) out.insert(0, "@@@!velluma\n\n");
  return out;
}

std::string render_all(std::span<const Value> values, OutputFormat form) {
  std::string out;
  if (values.empty()) return out;
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text.clear();
    value::write_text(values[i], text);
    switch (form) {
      case OutputFormat::Markdown:
      case OutputFormat::Pelta:
        if (i > 0) out.append("\n\n"sv);
        out.append(text);
        break;
      case OutputFormat::Html:
        if (i > 0) out.push_back('\n');
        out.append("<p>"sv);
        escape_xml_to(out, text);
        out.append("</p>"sv);
        break;
      default:
        if (i > 0) out.push_back('\n');
        out.append(text);
    }
  }
  if (form == OutputFormat::Pelta && !out.empty()) out.insert(0, "@@@!velluma\n\n");
  out.push_back('\n');
  return out;
}

std::string write_conllu(const Adapter& doc, std::span<const NodeId> nodes) {
  std::vector<NodeId> tokens;
  for (NodeId n : nodes) serialize::collect_tokens(doc, n, tokens);
  std::string out;
  std::unordered_map<NodeId, std::size_t> position;  // within the sentence, from 1
  std::size_t at = 0;
  while (at < tokens.size()) {
    const std::optional<std::int64_t> number = int_of(doc.metadata(tokens[at], "sentence"));
    std::size_t stop = at + 1;
    while (stop < tokens.size() && int_of(doc.metadata(tokens[stop], "sentence")) == number) ++stop;
    if (!out.empty()) out.push_back('\n');
    const NodeId first = tokens[at];
    if (const std::optional<NodeId> parent = doc.parent(first); parent && doc.name(*parent).is("sentence")) {
      if (auto id = text_of(doc.property(*parent, "id"), true)) {
        out.append("# sent_id = "sv);
        comment_to(out, *id);
        out.push_back('\n');
      }
    }
    if (auto text = text_of(doc.property(first, "sentence"), true)) {
      out.append("# text = "sv);
      comment_to(out, *text);
      out.push_back('\n');
    }
    position.clear();
    for (std::size_t i = at; i < stop; ++i) position.try_emplace(tokens[i], i - at + 1);
    std::optional<std::string> range;
    for (std::size_t i = at; i < stop; ++i) {
      const NodeId token = tokens[i];
      if (auto m = text_of(doc.metadata(token, "mwt"), false)) {
        if (m != range) {
          column_to(out, *m);
          out.push_back('\t');
          if (auto form = text_of(doc.property(token, "mwt"), true)) column_to(out, *form);
          out.append("\t_\t_\t_\t_\t_\t_\t_\t_\n"sv);
          range = std::move(m);
        }
      } else {
        range.reset();
      }
      if (auto id = text_of(doc.property(token, "id"), true)) column_to(out, *id);
      else out.append(std::to_string(i - at + 1));
      out.push_back('\t');
      column_to(out, node_text_of(doc, token).view());
      for (std::string_view key : {"lemma"sv, "upos"sv, "xpos"sv, "feats"sv}) {
        out.push_back('\t');
        property_column(out, doc, token, key);
      }
      out.push_back('\t');
      std::optional<NodeId> head;
      for (const Link& link : doc.links(token)) {
        if (link.label == "head") {
          head = link.node;
          break;
        }
      }
      const std::optional<std::string> deprel = text_of(doc.property(token, "deprel"), true);
      if (head) {
        if (auto id = text_of(doc.property(*head, "id"), true)) {
          column_to(out, *id);
        } else {
          const auto found = position.find(*head);
          out.append(std::to_string(found == position.end() ? 1 : found->second));
        }
      } else {
        out.append(deprel && *deprel != "_" ? "0" : "_");
      }
      out.push_back('\t');
      if (deprel) column_to(out, *deprel);
      else out.push_back('_');
      for (std::string_view key : {"deps"sv, "misc"sv}) {
        out.push_back('\t');
        property_column(out, doc, token, key);
      }
      out.push_back('\n');
    }
    at = stop;
  }
  return out;
}

}  // namespace vesko::koine
