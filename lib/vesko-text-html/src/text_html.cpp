#include "vesko-text-html/src/text_html.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "value/temporal.hpp"
#include "vesko-html/src/url.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-json/src/json_reader.hpp"

namespace vesko::text_html {

namespace {

using html::HtmlDocument;
using html::NodeIndex;
using html::kNoNode;
using text::BlockEvent;
namespace ev = text::ev;

constexpr std::uint8_t kAside = 2;
constexpr std::uint8_t kUnstated = 255;

std::string_view name_of(const HtmlDocument& doc, NodeIndex n) { return doc.name(n).value_or(std::string_view()); }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_token(std::optional<std::string_view> value, std::string_view token) {
  if (!value) return false;
  for (std::string_view t : html::split_unicode_space(*value)) {
    if (t == token) return true;
  }
  return false;
}

// An element's content one piece at a time: the text before each child (the
// gaps between the children's slices of the element's own text), the child,
// the text after the last. A walk keeps one of these a level, never a list
// of every child of an element that may have millions.
struct ChildCursor {
  NodeIndex next = kNoNode;  // the next child
  std::uint32_t at = 0;      // where the text not yet given starts
  // The end of the element's text: the cursor reads the element's record
  // once, so a walk may give back the records it has passed.
  std::uint32_t end = 0;

  static ChildCursor of(const HtmlDocument& doc, NodeIndex n) {
    const html::HtmlNode& rec = doc.record(n);
    return {doc.first_child(n), rec.text_begin, rec.text_end};
  }
  // The next piece: a text, or a child (`child` set); false after the last.
  bool step(const HtmlDocument& doc, std::string_view& text, NodeIndex& child) {
    text = {};
    child = kNoNode;
    if (next != kNoNode) {
      const html::HtmlNode& c = doc.record(next);
      if (c.text_begin > at) {
        text = doc.text_between(at, c.text_begin);
        at = c.text_begin;
        return true;
      }
      child = next;
      at = std::max(at, c.text_end);
      next = doc.next_sibling(next);
      return true;
    }
    if (end <= at) return false;
    text = doc.text_between(at, end);
    at = end;
    return true;
  }
};

NodeIndex child_element_named(const HtmlDocument& doc, NodeIndex n, std::string_view name) {
  for (NodeIndex c = doc.first_child(n); c != kNoNode; c = doc.next_sibling(c)) {
    if (name_of(doc, c) == name) return c;
  }
  return kNoNode;
}

// ---------------------------------------------------------------------------
// Notes and left-out elements

struct NoteRole {
  enum class Kind : std::uint8_t { None, Reference, Note } kind = Kind::None;
  std::string_view text;  // the reference's target, or the note's label
  std::uint8_t note_kind = 0;
};

NoteRole note_role(const HtmlDocument& doc, NodeIndex n) {
  // Most elements carry no attribute: no name lookups for them.
  if (doc.attribute_count(n) == 0) return {};
  const auto epub = doc.attribute(n, "epub:type");
  const auto role = doc.attribute(n, "role");
  if (!epub && !role) return {};
  if (has_token(epub, "noteref") || has_token(role, "doc-noteref")) {
    std::string_view target;
    if (const auto href = doc.attribute(n, "href")) {
      const std::size_t hash = href->find('#');
      if (hash != std::string_view::npos) {
        target = href->substr(hash + 1);
        target = target.substr(0, target.find('#'));
      }
    }
    return {NoteRole::Kind::Reference, target, 0};
  }
  const bool marginalia = has_token(epub, "marginalia");
  const bool rear = has_token(epub, "rearnote") || has_token(epub, "endnote");
  if (marginalia || rear || has_token(epub, "footnote") || has_token(role, "doc-endnote") ||
      has_token(role, "doc-footnote")) {
    const std::uint8_t kind = marginalia ? kAside : (rear || has_token(role, "doc-endnote")) ? 1 : 0;
    return {NoteRole::Kind::Note, doc.attribute(n, "id").value_or(std::string_view()), kind};
  }
  return {};
}

constexpr std::array<std::string_view, 27> kLeftOut{
    "nav",      "svg",    "img",      "head",    "form",   "math",   "style",  "aside",  "input",
    "label",    "script", "header",   "footer",  "button", "select", "iframe", "noscript", "template",
    "textarea", "picture", "video",   "audio",   "canvas", "object", "map",    "colgroup", "col"};

// A note's link back to its call (doc-backlink, pandoc's "↩︎") is a way
// around the book, not the note's words.
constexpr std::array<std::string_view, 11> kHiddenRoles{"menu",    "none",       "banner",      "search",
                                                        "menubar", "toolbar",    "navigation",  "contentinfo",
                                                        "presentation", "complementary", "doc-backlink"};

bool is_hidden(const HtmlDocument& doc, NodeIndex n) {
  if (doc.attribute_count(n) == 0) return false;
  if (doc.attribute(n, "aria-hidden") == std::optional<std::string_view>("true")) return true;
  if (const auto role = doc.attribute(n, "role")) {
    for (std::string_view r : kHiddenRoles) {
      if (*role == r) return true;
    }
  }
  return false;
}

bool left_out(const HtmlDocument& doc, NodeIndex n) {
  const std::string_view name = name_of(doc, n);
  for (std::string_view l : kLeftOut) {
    if (name == l) return true;
  }
  return is_hidden(doc, n);
}

// ---------------------------------------------------------------------------
// Inline content

struct InlineRun {
  enum class Kind : std::uint8_t { NoteRef, Note, Link, Anchor } kind;
  std::string a;  // target, label or id
  std::string b;  // note body or link text
  std::uint8_t note_kind = 0;
};

struct Inline {
  std::string text;
  std::vector<InlineRun> runs;
};

// One pass over the element's content: the text of a link or a note is the
// stretch its content wrote, taken when its end comes off the stack, so no
// element is read twice.
Inline read_inline(const HtmlDocument& doc, NodeIndex element) {
  struct Step {
    enum class Kind : std::uint8_t { Children, EndLink, EndNote } kind;
    ChildCursor children;
    std::size_t run = 0;    // the run to finish; SIZE_MAX when none
    std::size_t start = 0;  // a link's start in the text being written
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  Inline out;
  std::vector<std::string> bodies;  // note bodies being written, innermost last
  std::size_t quiet = 0;            // notes open: their runs are dropped
  std::vector<Step> stack;
  const auto writing = [&]() -> std::string& { return bodies.empty() ? out.text : bodies.back(); };
  const auto push_children = [&](NodeIndex n) { stack.push_back({Step::Kind::Children, ChildCursor::of(doc, n)}); };
  push_children(element);
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    NodeIndex n = kNoNode;
    switch (step.kind) {
      case Step::Kind::Children: {
        std::string_view text;
        if (!step.children.step(doc, text, n)) continue;
        // The rest of this element's content comes after the piece's own.
        stack.push_back(step);
        if (n == kNoNode) {
          writing().append(text);
          continue;
        }
        break;
      }
      case Step::Kind::EndLink:
        if (step.run != kNone) {
          const std::string& w = writing();
          out.runs[step.run].b = w.substr(std::min(step.start, w.size()));
        }
        continue;
      case Step::Kind::EndNote: {
        std::string body = std::move(bodies.back());
        bodies.pop_back();
        --quiet;
        if (step.run != kNone) out.runs[step.run].b = std::move(body);
        continue;
      }
    }
    const NoteRole role = note_role(doc, n);
    if (role.kind == NoteRole::Kind::Reference) {
      if (quiet == 0) out.runs.push_back({InlineRun::Kind::NoteRef, std::string(role.text), {}, 0});
      continue;
    }
    if (role.kind == NoteRole::Kind::Note) {
      std::size_t run = kNone;
      if (quiet == 0) {
        run = out.runs.size();
        out.runs.push_back({InlineRun::Kind::Note, std::string(role.text), {}, role.note_kind});
      }
      stack.push_back({Step::Kind::EndNote, {}, run});
      bodies.emplace_back();
      ++quiet;
      push_children(n);
      continue;
    }
    if (left_out(doc, n)) continue;
    // A line break ends a line: the words on either side stay apart.
    if (name_of(doc, n) == "br") writing().push_back('\n');
    if (doc.attribute_count(n) == 0) {
      push_children(n);
      continue;
    }
    if (const auto id = doc.attribute(n, "id")) {
      const std::string_view trimmed = html::trim_unicode_space(*id);
      if (!trimmed.empty() && quiet == 0) out.runs.push_back({InlineRun::Kind::Anchor, std::string(trimmed), {}, 0});
    }
    if (name_of(doc, n) == "a") {
      if (const auto href = doc.attribute(n, "href")) {
        const std::string_view target = html::trim_unicode_space(*href);
        if (!target.empty()) {
          std::size_t run = kNone;
          if (quiet == 0) {
            run = out.runs.size();
            out.runs.push_back({InlineRun::Kind::Link, std::string(target), {}, 0});
          }
          stack.push_back({Step::Kind::EndLink, {}, run, writing().size()});
        }
      }
    }
    push_children(n);
  }
  return out;
}

std::string element_text(const HtmlDocument& doc, NodeIndex n) { return text::collapse_owned(read_inline(doc, n).text); }

void runs_to_items(std::vector<InlineRun>& runs, std::vector<BlockEvent>& out, std::uint64_t& counter) {
  for (InlineRun& run : runs) {
    switch (run.kind) {
      case InlineRun::Kind::NoteRef:
        out.push_back(ev::NoteCall{kUnstated, 0, std::nullopt, std::move(run.a)});
        break;
      case InlineRun::Kind::Note: {
        if (run.note_kind == kAside) {
          if (run.a.empty()) run.a = "m" + std::to_string(++counter);
          out.push_back(ev::NoteCall{kAside, 0, std::nullopt, run.a});
        }
        out.push_back(ev::Open{std::nullopt, ev::Note{run.note_kind, 0, std::move(run.a)}});
        std::string body = text::collapse_owned(std::move(run.b));
        if (!body.empty()) out.push_back(ev::Text{std::move(body)});
        out.push_back(ev::Close{});
        break;
      }
      case InlineRun::Kind::Link: {
        std::string shown = text::collapse_owned(std::move(run.b));
        const bool internal = run.a.starts_with('#');
        out.push_back(ev::Ref{static_cast<std::uint8_t>(internal),
                              shown.empty() ? std::nullopt : std::optional<std::string>(std::move(shown)),
                              std::move(run.a)});
        break;
      }
      case InlineRun::Kind::Anchor:
        out.push_back(ev::Anchor{std::move(run.a)});
        break;
    }
  }
}

void push_id_anchor(const HtmlDocument& doc, NodeIndex n, std::vector<BlockEvent>& out) {
  if (doc.attribute_count(n) == 0) return;
  if (const auto id = doc.attribute(n, "id")) {
    const std::string_view trimmed = html::trim_unicode_space(*id);
    if (!trimmed.empty()) out.push_back(ev::Id{std::string(trimmed)});
  }
}

// ---------------------------------------------------------------------------
// Tables

ev::Table read_table(const HtmlDocument& doc, NodeIndex table) {
  struct Candidate {
    NodeIndex row;
    bool head;
  };
  ev::Table out;
  std::vector<Candidate> candidates;
  for (NodeIndex c = doc.first_child(table); c != kNoNode; c = doc.next_sibling(c)) {
    const std::string_view name = name_of(doc, c);
    if (name == "tr") {
      candidates.push_back({c, false});
    } else if (name == "thead" || name == "tbody" || name == "tfoot") {
      for (NodeIndex r = doc.first_child(c); r != kNoNode; r = doc.next_sibling(r)) {
        if (name_of(doc, r) == "tr") candidates.push_back({r, name == "thead"});
      }
    } else if (name == "caption") {
      out.caption = element_text(doc, c);
    }
  }
  struct CellText {
    bool header;
    std::string text;
  };
  bool first_row = true;
  std::vector<CellText> cells;
  const auto plain_row = [&] {
    std::vector<text::Cell> row;
    row.reserve(cells.size());
    for (CellText& c : cells) row.push_back({std::move(c.text), std::nullopt});
    out.rows.push_back(std::move(row));
  };
  const auto texts = [&] {
    std::vector<std::string> t;
    t.reserve(cells.size());
    for (CellText& c : cells) t.push_back(std::move(c.text));
    return t;
  };
  for (const Candidate& cand : candidates) {
    cells.clear();
    for (NodeIndex c = doc.first_child(cand.row); c != kNoNode; c = doc.next_sibling(c)) {
      const std::string_view name = name_of(doc, c);
      if (name == "th" || name == "td") cells.push_back({name == "th", element_text(doc, c)});
    }
    if (cells.empty()) continue;
    bool all_header = true;
    bool header_after_first = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      all_header = all_header && cells[i].header;
      if (i > 0 && cells[i].header) header_after_first = true;
    }
    const bool was_first = first_row;
    first_row = false;
    if (all_header && was_first && cells.size() == 1) {
      if (!out.caption) {
        out.caption = std::move(cells[0].text);
      } else {
        plain_row();
      }
    } else if (all_header && cells.size() >= 2 && !out.header && out.rows.empty()) {
      out.header = texts();
    } else if (cand.head && !out.header && out.rows.empty()) {
      out.header = texts();
    } else if (cells.size() == 1 || !cells[0].header || header_after_first) {
      plain_row();
    } else {
      // A heading cell labels the data that follows it.
      const std::string& h = cells[0].text;
      std::vector<text::Cell> row;
      row.reserve(cells.size() - 1);
      for (std::size_t i = 1; i < cells.size(); ++i) {
        if (i == 1 && !h.empty()) {
          if (!cells[i].text.empty()) {
            row.push_back({std::move(cells[i].text), h});
          } else {
            row.push_back({h, std::nullopt});
          }
        } else {
          row.push_back({std::move(cells[i].text), std::nullopt});
        }
      }
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The body walk

std::optional<std::string> code_language(const HtmlDocument& doc, NodeIndex pre) {
  const auto from = [&](NodeIndex n) -> std::optional<std::string> {
    if (const auto cls = doc.attribute(n, "class")) {
      for (std::string_view token : html::split_unicode_space(*cls)) {
        if (token.size() > 9 && token.starts_with("language-")) return std::string(token.substr(9));
      }
    }
    return std::nullopt;
  };
  if (auto lang = from(pre)) return lang;
  for (NodeIndex c = doc.first_child(pre); c != kNoNode; c = doc.next_sibling(c)) {
    if (auto lang = from(c)) return lang;
  }
  return std::nullopt;
}

std::uint64_t list_start(std::optional<std::string_view> attr) {
  // Signed decimal only; the model numbers items from zero up, so a negative
  // start counts from 1 like a missing one.
  if (!attr || attr->empty()) return 1;
  std::string_view s = *attr;
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || (s.front() == '-' && attr->front() == '+')) return 1;
  if (value < 0) return 1;
  return static_cast<std::uint64_t>(value);
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool is_paragraph_like(std::string_view name) {
  return name == "p" || name == "dt" || name == "dd" || name == "caption" || name == "figcaption" ||
         name == "summary" || name == "legend";
}

bool is_transparent(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kNames{
      "html",    "body",   "div",     "main",     "section", "article", "hgroup", "details", "dialog",
      "address", "fieldset", "center", "thead",   "tbody",   "tfoot",   "tr",     "td",      "th"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

class BodyWalk {
 public:
  // With a sink, each step's events go to it as they are made, and the walk
  // keeps none: a list of them all, growing, held each twice over.
  explicit BodyWalk(const HtmlDocument& doc, const EventSink* sink = nullptr) : doc_(doc), sink_(sink) {}
  // The same walk over a document read nowhere else after it: the records
  // and the text it has passed are given back as it goes.
  BodyWalk(HtmlDocument& doc, const EventSink* sink, bool let_go) : BodyWalk(doc, sink) {
    if (let_go) letting_go_ = &doc;
  }

  std::vector<BlockEvent> run() {
    if (!sink_) out_.reserve(doc_.size() / 4 + 4);
    if (doc_.size() > 1) stack_.push_back({Kind::Visit, 1});
    std::size_t steps = 0;
    while (!stack_.empty()) {
      drain();
      // Now and then, and never more often than the stack's size, so the
      // look over the stack stays a constant share of the walk.
      if (letting_go_ && ++steps >= std::max<std::size_t>(kLetGoEvery, stack_.size())) {
        steps = 0;
        let_go();
      }
      Step step = std::move(stack_.back());
      stack_.pop_back();
      switch (step.kind) {
        case Kind::Visit:
          visit(step.node);
          break;
        case Kind::Children: {
          std::string_view text;
          NodeIndex child = kNoNode;
          if (!step.children.step(doc_, text, child)) break;
          // The rest of the element's content comes after the piece's own.
          const NodeIndex except = step.node;
          stack_.push_back(std::move(step));
          if (child == kNoNode) {
            pending_.append(text);
          } else if (child != except) {
            visit(child);
          }
          break;
        }
        case Kind::Flush:
          flush();
          break;
        case Kind::OpenItem:
          flush();
          out_.push_back(ev::Open{std::move(step.label), ev::Item{}});
          break;
        case Kind::Close:
          flush();
          out_.push_back(ev::Close{std::move(step.label)});
          break;
      }
    }
    flush();
    drain();
    return std::move(out_);
  }

 private:
  enum class Kind : std::uint8_t { Visit, Children, Flush, OpenItem, Close };
  struct Step {
    Kind kind;
    NodeIndex node = kNoNode;  // the element to visit; of children, the one to pass over
    ChildCursor children;
    std::optional<std::string> label;  // an item's title or a close's attribution
    Step(Kind k, NodeIndex n = kNoNode, std::optional<std::string> l = std::nullopt)
        : kind(k), node(n), label(std::move(l)) {}
    Step(ChildCursor c, NodeIndex except) : kind(Kind::Children), node(except), children(c) {}
  };

  void flush() {
    // Moved, not copied: a page's text may be one run of megabytes.
    if (!html::trim_unicode_space(pending_).empty()) out_.push_back(ev::Text{std::move(pending_)});
    pending_.clear();
  }

  void drain() {
    if (!sink_) return;
    for (BlockEvent& e : out_) (*sink_)(std::move(e));
    out_.clear();
  }

  // Items in document order, pushed so they come off in that order.
  void push_all(std::vector<Step>& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack_.push_back(std::move(*it));
    items.clear();
  }

  // The element's content, read a piece at a time as the walk comes to it.
  void push_children(NodeIndex n, NodeIndex except = kNoNode) { stack_.emplace_back(ChildCursor::of(doc_, n), except); }

  // The last footer or cite child is the attribution; the rest is the body.
  std::pair<std::optional<std::string>, NodeIndex> quote_parts(NodeIndex quote) {
    NodeIndex last = kNoNode;
    for (NodeIndex c = doc_.first_child(quote); c != kNoNode; c = doc_.next_sibling(c)) {
      const std::string_view name = name_of(doc_, c);
      if (name == "footer" || name == "cite") last = c;
    }
    if (last == kNoNode) return {std::nullopt, kNoNode};
    return {element_text(doc_, last), last};
  }

  // Whether every item of the list is a note, and it has some.
  bool only_notes(NodeIndex list) const {
    bool any = false;
    for (NodeIndex c = doc_.first_child(list); c != kNoNode; c = doc_.next_sibling(c)) {
      if (name_of(doc_, c) != "li") continue;
      if (note_role(doc_, c).kind != NoteRole::Kind::Note) return false;
      any = true;
    }
    return any;
  }

  void block_with_inline(NodeIndex n, std::string_view name) {
    flush();
    Inline in = read_inline(doc_, n);
    std::string text = text::collapse_owned(std::move(in.text));
    if (is_heading(name)) {
      out_.push_back(ev::Heading{static_cast<std::uint8_t>(name[1] - '0'), std::move(text)});
    } else {
      out_.push_back(ev::Paragraph{std::move(text)});
    }
    push_id_anchor(doc_, n, out_);
    runs_to_items(in.runs, out_, counter_);
  }

  void visit(NodeIndex n) {
    const NoteRole role = note_role(doc_, n);
    if (role.kind == NoteRole::Kind::Reference) {
      flush();
      out_.push_back(ev::NoteCall{kUnstated, 0, std::nullopt, std::string(role.text)});
      return;
    }
    if (role.kind == NoteRole::Kind::Note) {
      flush();
      std::string label(role.text);
      if (role.note_kind == kAside) {
        if (label.empty()) label = "m" + std::to_string(++counter_);
        out_.push_back(ev::NoteCall{kAside, 0, std::nullopt, label});
      }
      out_.push_back(ev::Open{std::nullopt, ev::Note{role.note_kind, 0, std::move(label)}});
      stack_.push_back({Kind::Close});
      push_children(n);
      return;
    }
    if (left_out(doc_, n)) return;
    const std::string_view name = name_of(doc_, n);
    if (is_heading(name) || is_paragraph_like(name)) return block_with_inline(n, name);
    if (name == "ul" || name == "ol" || name == "li") {
      flush();
      if (name != "li" && only_notes(n)) {
        // A list that only holds the notes (pandoc's footnotes section) is
        // no list of the text: its notes are read, nothing is left behind.
        push_children(n);
        return;
      }
      if (name == "li") {
        out_.push_back(ev::Open{std::nullopt, ev::Item{}});
      } else if (name == "ul") {
        out_.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
      } else {
        out_.push_back(ev::Open{std::nullopt, ev::OrderedList{list_start(doc_.attribute(n, "start"))}});
      }
      stack_.push_back({Kind::Close});
      push_children(n);
      return;
    }
    if (name == "dl") return definition_list(n);
    if (name == "pre") {
      flush();
      out_.push_back(ev::Verbatim{code_language(doc_, n), read_inline(doc_, n).text});
      push_id_anchor(doc_, n, out_);
      return;
    }
    if (name == "blockquote") {
      flush();
      out_.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
      push_id_anchor(doc_, n, out_);
      auto [attribution, except] = quote_parts(n);
      stack_.push_back({Kind::Close, kNoNode, std::move(attribution)});
      push_children(n, except);
      return;
    }
    if (name == "figure") {
      flush();
      const NodeIndex quote = child_element_named(doc_, n, "blockquote");
      const NodeIndex caption = child_element_named(doc_, n, "figcaption");
      if (quote != kNoNode && caption != kNoNode) {
        out_.push_back(ev::Open{std::nullopt, ev::Blockquote{}});
        auto [attribution, except] = quote_parts(quote);
        if (!attribution) attribution = element_text(doc_, caption);
        stack_.push_back({Kind::Close, kNoNode, std::move(attribution)});
        push_children(quote, except);
      } else {
        stack_.push_back({Kind::Flush});
        push_children(n);
      }
      return;
    }
    if (name == "table") {
      flush();
      out_.push_back(read_table(doc_, n));
      return;
    }
    if (name == "hr") return flush();
    if (name == "br") {
      pending_.push_back('\n');
      return;
    }
    if (is_transparent(name)) {
      stack_.push_back({Kind::Flush});
      push_children(n);
      return;
    }
    Inline in = read_inline(doc_, n);
    if (pending_.empty()) {
      pending_ = std::move(in.text);
    } else {
      pending_.append(in.text);
    }
  }

  void definition_list(NodeIndex dl) {
    flush();
    out_.push_back(ev::Open{std::nullopt, ev::UnorderedList{}});
    stack_.push_back({Kind::Close});
    struct Entry {
      std::optional<std::string> term;  // none for definitions before any term
      std::vector<NodeIndex> definitions;
    };
    std::vector<Entry> entries;
    std::vector<std::string> terms;
    const auto take = [&](NodeIndex c) {
      const std::string_view name = name_of(doc_, c);
      if (name == "dt") {
        terms.push_back(element_text(doc_, c));
      } else if (name == "dd") {
        if (!terms.empty()) {
          entries.push_back({join(terms), {}});
          terms.clear();
        }
        if (entries.empty()) entries.push_back({std::nullopt, {}});
        entries.back().definitions.push_back(c);
      }
    };
    for (NodeIndex c = doc_.first_child(dl); c != kNoNode; c = doc_.next_sibling(c)) {
      if (name_of(doc_, c) == "div") {
        for (NodeIndex g = doc_.first_child(c); g != kNoNode; g = doc_.next_sibling(g)) take(g);
      } else {
        take(c);
      }
    }
    if (!terms.empty()) entries.push_back({join(terms), {}});
    std::vector<Step> items;
    for (Entry& e : entries) {
      items.push_back({Kind::OpenItem, kNoNode, std::move(e.term)});
      for (NodeIndex dd : e.definitions) {
        items.push_back({Kind::Flush});
        items.emplace_back(ChildCursor::of(doc_, dd), kNoNode);
      }
      items.push_back({Kind::Close});
    }
    push_all(items);
  }

  static std::string join(const std::vector<std::string>& terms) {
    std::string out;
    for (const std::string& t : terms) {
      if (!out.empty()) out += ", ";
      out += t;
    }
    return out;
  }

  // What the steps still to come read is at or after the least element
  // and text position they name (an element's content follows it in the
  // record order and in the text); all before goes back.
  void let_go() {
    NodeIndex low = kNoNode;
    std::uint32_t text_low = 0xFFFFFFFFu;
    for (const Step& s : stack_) {
      if (s.kind == Kind::Visit && s.node != kNoNode) {
        low = std::min(low, s.node);
        text_low = std::min(text_low, doc_.record(s.node).text_begin);
      } else if (s.kind == Kind::Children) {
        if (s.children.next != kNoNode) low = std::min(low, s.children.next);
        if (s.node != kNoNode) low = std::min(low, s.node);
        text_low = std::min(text_low, s.children.at);
      }
    }
    letting_go_->let_go_before(low, text_low);
  }

  static constexpr std::size_t kLetGoEvery = 4096;
  const HtmlDocument& doc_;
  const EventSink* sink_;
  HtmlDocument* letting_go_ = nullptr;
  std::vector<BlockEvent> out_;
  std::string pending_;
  std::uint64_t counter_ = 0;
  std::vector<Step> stack_;
};

// ---------------------------------------------------------------------------
// Head metadata

void add_json_value(text::TextMeta& meta, const json::JsonDocument& jd, std::uint32_t node, std::string name) {
  // Arrays nest without bound in the text; the walk keeps its own stack.
  std::vector<std::pair<std::uint32_t, std::string>> stack{{node, std::move(name)}};
  const auto scalar = [&](std::uint32_t n) -> std::optional<std::string> {
    const json::Slot s = jd.value(n);
    switch (jd.kind(n)) {
      case json::JsonKind::String:
        return std::string(jd.text(s));
      case json::JsonKind::Boolean:
        return std::string(json::JsonDocument::as_bool(s) ? "true" : "false");
      case json::JsonKind::Number:
        if (s.tag == json::SlotTag::Int) return std::to_string(json::JsonDocument::as_int(s));
        return fmt::format("{}", json::JsonDocument::as_float(s));
      default:
        return std::nullopt;
    }
  };
  while (!stack.empty()) {
    auto [n, field] = std::move(stack.back());
    stack.pop_back();
    const json::JsonKind kind = jd.kind(n);
    if (kind == json::JsonKind::Array) {
      std::vector<std::uint32_t> items = jd.children(n);
      for (auto it = items.rbegin(); it != items.rend(); ++it) stack.emplace_back(*it, field);
    } else if (kind == json::JsonKind::Object) {
      jd.for_each_child(n, [&](std::uint32_t c) {
        if (auto v = scalar(c)) meta.add(field + "." + jd.name_text(c).value_or(""), *v);
        return true;
      });
    } else if (auto v = scalar(n)) {
      meta.add(field, *v);
    }
  }
}

void read_json_ld(text::TextMeta& meta, std::string_view source) {
  auto parsed = json::read_json(source, false);
  if (!parsed) return;
  const json::JsonDocument& jd = *parsed;
  if (jd.size() == 0) return;
  std::vector<std::uint32_t> objects;
  if (jd.kind(0) == json::JsonKind::Array) {
    objects = jd.children(0);
  } else {
    objects.push_back(0);
  }
  for (std::uint32_t o : objects) {
    if (jd.kind(o) != json::JsonKind::Object) continue;
    jd.for_each_child(o, [&](std::uint32_t c) {
      const std::string member = jd.name_text(c).value_or("");
      if (member != "@context") add_json_value(meta, jd, c, "schema:" + member);
      return true;
    });
  }
}

const std::vector<std::string>* field_ci(const text::TextMeta& meta, std::string_view name) {
  for (const auto& [n, values] : meta.fields) {
    if (ascii_iequal(n, name) && !values.empty()) return &values;
  }
  return nullptr;
}

std::optional<std::string> derive(const text::TextMeta& meta, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (const auto* values = field_ci(meta, name)) return values->front();
  }
  return std::nullopt;
}

std::optional<Value> derive_instant(const text::TextMeta& meta, std::initializer_list<std::string_view> names) {
  const auto first = derive(meta, names);
  if (!first) return std::nullopt;
  if (auto t = temporal::parse_instant(html::trim_unicode_space(*first))) return Value::of_instant(*t);
  return std::nullopt;
}

// The elements named `name` inside the `head` elements (their children
// alone when `children_only`), in document order: read down from the few
// heads rather than up through a table of every element's parent.
std::vector<NodeIndex> in_heads(const HtmlDocument& doc, std::string_view name, bool children_only) {
  std::vector<NodeIndex> out, stack;
  for (NodeIndex n = 1; n < doc.size(); ++n) {
    if (name_of(doc, n) != "head") continue;
    for (NodeIndex c = doc.first_child(n); c != kNoNode; c = doc.next_sibling(c)) stack.push_back(c);
    while (!stack.empty()) {
      const NodeIndex c = stack.back();
      stack.pop_back();
      if (name_of(doc, c) == name) out.push_back(c);
      if (children_only) continue;
      for (NodeIndex g = doc.first_child(c); g != kNoNode; g = doc.next_sibling(g)) stack.push_back(g);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<BlockEvent> read_blocks(const HtmlDocument& doc) { return BodyWalk(doc).run(); }

std::optional<std::string> base_href(const HtmlDocument& doc) {
  for (const NodeIndex n : in_heads(doc, "base", false)) {
    const auto href = doc.attribute(n, "href");
    if (!href) continue;
    const std::string_view trimmed = html::trim_unicode_space(*href);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

text::TextMeta read_metadata(const HtmlDocument& doc) {
  text::TextMeta meta;
  // The fixed selectors as one pass of predicates over the arena.
  NodeIndex title = kNoNode, canonical = kNoNode;
  std::vector<NodeIndex> metas, tags, scripts;
  for (NodeIndex n = 1; n < doc.size(); ++n) {
    const std::string_view name = name_of(doc, n);
    if (name == "link") {
      if (canonical == kNoNode && doc.attribute(n, "href")) {
        const auto rel = doc.attribute(n, "rel");
        if (rel && ascii_iequal(*rel, "canonical")) canonical = n;
      }
    } else if (name == "meta") {
      if (doc.attribute(n, "content")) metas.push_back(n);
    } else if (name == "a") {
      if (has_token(doc.attribute(n, "rel"), "tag")) tags.push_back(n);
    } else if (name == "script") {
      const auto type = doc.attribute(n, "type");
      if (type && ascii_iequal(*type, "application/ld+json")) scripts.push_back(n);
    }
  }
  // The first title whose parent is a head.
  if (const std::vector<NodeIndex> titles = in_heads(doc, "title", true); !titles.empty()) title = titles.front();
  if (title != kNoNode) {
    std::string t = text::collapse_whitespace(doc.text(title));
    if (!t.empty()) {
      meta.add("title", t);
      meta.title = std::move(t);
    }
  }
  if (doc.size() > 1) {
    if (const auto lang = doc.attribute(1, "lang")) meta.add("lang", *lang);
  }
  if (canonical != kNoNode) meta.add("canonical", *doc.attribute(canonical, "href"));
  for (NodeIndex n : metas) {
    auto key = doc.attribute(n, "name");
    if (!key) key = doc.attribute(n, "property");
    if (!key) continue;
    meta.add(*key, *doc.attribute(n, "content"));
  }
  for (NodeIndex n : tags) meta.add("rel:tag", text::collapse_whitespace(doc.text(n)));
  for (NodeIndex n : scripts) read_json_ld(meta, doc.text(n));

  std::vector<std::string> pieces;
  const auto split_field = [&](std::string_view name) {
    for (const auto& [n, values] : meta.fields) {
      if (!ascii_iequal(n, name)) continue;
      for (const std::string& v : values) {
        std::size_t at = 0;
        while (true) {
          const std::size_t comma = v.find(',', at);
          pieces.push_back(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
      }
    }
  };
  const auto whole_field = [&](std::string_view name) {
    for (const auto& [n, values] : meta.fields) {
      if (ascii_iequal(n, name)) pieces.insert(pieces.end(), values.begin(), values.end());
    }
  };
  split_field("keywords");
  split_field("schema:keywords");
  whole_field("article:tag");
  whole_field("rel:tag");
  for (const std::string& p : pieces) meta.add_distinct(p);

  meta.category = derive(meta, {"article:section", "schema:articleSection"});
  meta.description = derive(meta, {"description", "og:description", "schema:description"});
  meta.author =
      derive(meta, {"author", "DC.creator", "dc.creator", "article:author", "schema:author.name", "schema:author"});
  meta.published = derive_instant(meta, {"article:published_time", "DC.date", "dc.date", "schema:datePublished"});
  meta.modified = derive_instant(meta, {"article:modified_time", "schema:dateModified"});
  if (!meta.title) meta.title = derive(meta, {"og:title", "schema:headline", "schema:name"});
  return meta;
}

std::expected<std::vector<BlockEvent>, std::string> read_fragment(std::string_view html) {
  auto doc = HtmlDocument::parse(html, true);
  if (!doc) return std::unexpected(doc.error().message);
  return read_blocks(*doc);
}

std::expected<void, std::string> read_fragment(std::string_view html, const EventSink& sink) {
  auto doc = HtmlDocument::parse(html, true);
  if (!doc) return std::unexpected(doc.error().message);
  BodyWalk(*doc, &sink).run();
  return {};
}

namespace {

// The model of a parsed page. The page goes once its blocks and metadata are
// read, before the model's texts are composed.
text::TextModel read_document(std::optional<HtmlDocument> doc, bool plain_cells = false) {
  // An element makes a block at most, a table row two (its item and its
  // list), a cell kept plain none: the rows and cells are counted by their
  // tags, so the room reserved is what the model may take (outgrowing it
  // would hold the old and new lists both).
  const std::size_t nodes = doc->size();
  std::size_t rows = 0, cells = 0;
  {
    const auto sym = [&](std::string_view n) { return doc->names().lookup(n); };
    const auto tr = sym("tr"), td = sym("td"), th = sym("th");
    for (NodeIndex n = 1; n < nodes; ++n) {
      const auto name = doc->record(n).name;
      rows += tr && name == *tr;
      cells += (td && name == *td) || (th && name == *th);
    }
  }
  text::Assembler assembler(nodes + rows - (plain_cells ? cells : 0) + 1);
  assembler.gather_texts();
  if (plain_cells) assembler.keep_plain_cells(rows, cells);
  // The head is read first: the walk then gives back what it has passed.
  text::TextMeta meta = read_metadata(*doc);
  const std::optional<std::string> base = base_href(*doc);
  const EventSink sink = [&](BlockEvent&& e) { assembler.add(std::move(e)); };
  BodyWalk(*doc, &sink, true).run();
  doc.reset();
  text::TextModel model = std::move(assembler).finish();
  // The canonical link is the document's own URL only when it is the one
  // value of its field.
  std::optional<std::string> canonical;
  for (const auto& [n, values] : meta.fields) {
    if (n == "canonical") {
      if (values.size() == 1) canonical = values.front();
      break;
    }
  }
  if (canonical) model.set_base_url(*canonical);
  if (base) {
    std::string resolved = *base;
    if (canonical) {
      const html::url::Parsed doc_url = html::url::parse_absolute(*canonical);
      if (doc_url.status == html::url::Parsed::Status::Http) {
        const html::url::Parsed joined = html::url::parse_with_base(*base, doc_url.serialized);
        if (joined.status == html::url::Parsed::Status::Http) resolved = joined.serialized;
      }
    }
    model.set_canonical_url(resolved);
  }
  model.set_meta(std::move(meta));
  return model;
}

}  // namespace

std::expected<text::TextModel, std::string> read(std::string_view html) {
  auto doc = HtmlDocument::parse(html, true);
  if (!doc) return std::unexpected(doc.error().message);
  return read_document(std::move(*doc));
}

std::expected<text::TextModel, std::string> read_owned(std::string html, bool plain_cells) {
  auto doc = HtmlDocument::parse_owned(std::move(html), true);
  if (!doc) return std::unexpected(doc.error().message);
  return read_document(std::move(*doc), plain_cells);
}

}  // namespace vesko::text_html
