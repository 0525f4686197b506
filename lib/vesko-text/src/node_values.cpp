// The adapter operations of values: default values, properties, metadata.

#include <functional>

#include "encoding/utf8.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

namespace {

// Keeps absent and empty apart: a missing string gives no value, while an empty one gives a text
// value of length zero.
std::optional<Value> text_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return Value::of_text(*s);
}

// No items give no value, one item is returned bare, and two or more become a list. Callers
// therefore see a list only when there is more than one answer.
std::optional<Value> values_or_one(std::vector<Value> items) {
  if (items.empty()) return std::nullopt;
  if (items.size() == 1) return std::move(items.front());
  return Value::of_list(std::move(items));
}

// Block texts are read in place: converting them to std::optional<std::string>
// first would copy each one twice.
std::optional<Value> text_of(TextRef s) {
  if (!s) return std::nullopt;
  return Value::of_text(*s);
}

std::optional<Value> text_of(const RareStr& s) {
  if (!s) return std::nullopt;
  return Value::of_text(*s);
}

// The property names a block answers, found by one switch on the length
// rather than a chain of comparisons; a name not listed is `Other`.
enum class BlockName : std::uint8_t {
  Other, Cite, Tags, Title, Lemma, Author, Category, Description, Modified, Published, Id, Href, Link, Onym,
  Term, Anchor, Target, Locator, Ord, Taxis, Body, Grammata, Text, Hypograph, Attribution,
};

// Matching is exact and case-sensitive. The length is switched on first, so n[0] is read only when
// the name has characters. For example "taxis" has length 5 and starts with 't', fails against
// "title" and gives Taxis, while "Taxis" gives Other. A new name needs an enumerator and an entry
// under its own length and first letter.
BlockName block_name(std::string_view n) {
  using enum BlockName;
  const auto is = [&](std::string_view w, BlockName b) { return n == w ? b : Other; };
  switch (n.size()) {
    case 2: return is("id", Id);
    case 3: return is("ord", Ord);
    case 4:
      switch (n[0]) {
        case 'c': return is("cite", Cite);
        case 't': return n == "tags" ? Tags : n == "term" ? Term : n == "text" ? Text : Other;
        case 'h': return is("href", Href);
        case 'l': return is("link", Link);
        case 'o': return is("onym", Onym);
        case 'b': return is("body", Body);
        default: return Other;
      }
    case 5:
      switch (n[0]) {
        case 't': return n == "title" ? Title : n == "taxis" ? Taxis : Other;
        case 'l': return is("lemma", Lemma);
        default: return Other;
      }
    case 6:
      switch (n[0]) {
        case 'a': return n == "author" ? Author : n == "anchor" ? Anchor : Other;
        case 't': return is("target", Target);
        default: return Other;
      }
    case 7: return is("locator", Locator);
    case 8:
      switch (n[0]) {
        case 'c': return is("category", Category);
        case 'm': return is("modified", Modified);
        case 'g': return is("grammata", Grammata);
        default: return Other;
      }
    case 9:
      switch (n[0]) {
        case 'p': return is("published", Published);
        case 'h': return is("hypograph", Hypograph);
        default: return Other;
      }
    case 11:
      switch (n[0]) {
        case 'd': return is("description", Description);
        case 'a': return is("attribution", Attribution);
        default: return Other;
      }
    default: return Other;
  }
}

std::optional<Value> int_of(std::optional<std::uint64_t> n) {
  if (!n) return std::nullopt;
  return Value::of_int(static_cast<std::int64_t>(*n));
}

}  // namespace

// Out-of-range rows, unknown tokens, cells and blocks give no value. An existing block always
// gives a text, possibly an empty one. Kinds that compute their text here must be refused by
// lend_text, which hands out stored text only.
std::optional<Value> TextModel::default_value(NodeId node) const {
  switch (node_id::kind(node)) {
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(node);
      if (r >= token_rows.size()) return std::nullopt;
      return Value::of_text(row_form(r));
    }
    case node_id::Kind::Sentence:
      return text_of(sentence_text(node_id::tier_block(node), node_id::item(node)));
    case node_id::Kind::Token: {
      const std::optional<TierToken> t = tier_token(node);
      if (!t) return std::nullopt;
      return Value::of_text(span_text(node_id::tier_block(node), t->start, t->end()));
    }
    case node_id::Kind::Cell: {
      const std::optional<CellAt> c = cell_at(node);
      if (!c) return std::nullopt;
      return Value::of_text(c->text);
    }
    case node_id::Kind::Block:
      break;
  }
  const TextBlock* x = block(node);
  if (!x) return std::nullopt;
  const auto onym_or_empty = [&] { return Value::of_text(x->onym() ? std::string_view(*x->onym()) : std::string_view()); };
  // Tested before deixis, so an index mark answers with its onym even if it also carries deixis.
  if (x->kind == BlockKind::IndexMark) return onym_or_empty();
  if (x->deixis) {
    // A call takes the text of the body it leads to. If there is no body, or its index is not
    // valid, the onym stands in.
    if (const OptBlock body = call_body(node); body && valid_block(*body)) return Value::of_text(blocks[*body].text());
    return onym_or_empty();
  }
  switch (x->kind) {
    // Falls back in steps: the reference's own text, then the target block's title, then that
    // block's text, then the target as written, then an empty text. A target block with a title of
    // "Notes" gives "Notes" even if it has a long text.
    case BlockKind::Ref: {
      if (!x->own_text().empty()) return Value::of_text(x->own_text());
      if (x->target_block() && valid_block(*x->target_block())) {
        const TextBlock& t = blocks[*x->target_block()];
        return Value::of_text(t.title() ? std::string_view(*t.title()) : t.text());
      }
      return Value::of_text(x->target() ? std::string_view(*x->target()) : std::string_view());
    }
    case BlockKind::Cit:
      return Value::of_text(x->target() ? std::string_view(*x->target()) : std::string_view());
    case BlockKind::Bib: {
      // The stored text is preferred; attribute values are joined only when there is no text.
      // Values "A" and "B" give "A. B", in stored order and without their names.
      if (!x->text().empty() || x->attributes().empty()) return Value::of_text(x->text());
      std::string joined;
      for (const auto& [n, v] : x->attributes()) {
        if (!joined.empty()) joined += ". ";
        joined += v;
      }
      return Value::of_text(joined);
    }
    case BlockKind::Anchor:
      return onym_or_empty();
    default:
      return Value::of_text(x->text());
  }
}

// Hands out the text as a view, without building a Value. No value means that default_value
// derives the text from something else, so a kind added to its special cases must be added to the
// refusals here too.
std::optional<std::string_view> TextModel::lend_text(NodeId node) const {
  if (node_id::kind(node) == node_id::Kind::Cell) {
    const std::optional<CellAt> c = cell_at(node);
    return c ? std::optional<std::string_view>(c->text) : std::nullopt;
  }
  if (node_id::kind(node) != node_id::Kind::Block) return std::nullopt;
  const TextBlock* x = block(node);
  if (!x || x->deixis) return std::nullopt;
  switch (x->kind) {
    // Their values are made from other fields, or joined.
    case BlockKind::IndexMark:
    case BlockKind::Ref:
    case BlockKind::Cit:
    case BlockKind::Bib:
    case BlockKind::Anchor: return std::nullopt;
    default: return x->text();
  }
}

// Splits a container's text into the parts between its children. With n children it appends n + 1
// pieces, one before each child and one after the last, so callers can pair them by position. Text
// "a\nb\nc" with the child "b" gives "a" and "c". If the container has no text to lend, nothing is
// appended.
void TextModel::own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
  const std::optional<std::string_view> whole = lend_text(node);
  if (!whole) return;
  const std::string_view t = *whole;
  // Composition joins a container's parts with line feeds: no part of its own text.
  const auto trimmed = [](std::string_view piece) {
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    return piece;
  };
  // The built-in < on pointers into different buffers has no specified result; std::less gives a
  // total order, which the test below relies on.
  const std::less<const char*> before_in_memory;
  std::size_t at = 0;
  for (NodeId c : children) {
    const std::optional<std::string_view> kid = lend_text(c);
    std::size_t found = std::string_view::npos;
    if (kid && !kid->empty()) {
      // A child's text laid inside the container's, else a copy of it
      // further on: texts kept apart are other buffers, ordered as addresses.
      if (!before_in_memory(kid->data(), t.data() + at) && !before_in_memory(t.data() + t.size(), kid->data() + kid->size())) {
        found = static_cast<std::size_t>(kid->data() - t.data());
      } else {
        // Searching from the current position lets equal children match successive copies. In
        // "x\nx" the first "x" is found at 0 and the second at 2.
        found = t.find(*kid, at);
      }
    }
    if (found == std::string_view::npos) {
      // An empty piece keeps the count in step with the children. The position stays where it was,
      // so text around the unmatched child ends up in a later piece.
      pieces.emplace_back();
      continue;
    }
    pieces.push_back(trimmed(t.substr(at, found - at)));
    at = found + kid->size();
  }
  pieces.push_back(trimmed(t.substr(at)));
}

// The caller must have validated b, as blocks is indexed unchecked. The order sets precedence: the
// citation, a Bib's own attributes, the root's metadata, the shared names, then the attributes of
// the kinds listed at the end. In the shared part a return ends the question, while a break leaves
// the name to the later steps.
std::optional<Value> TextModel::block_property(std::uint64_t b, std::string_view name) const {
  const TextBlock& x = blocks[b];
  const BlockKind k = x.kind;
  const auto bib_lookup = [&]() -> std::optional<Value> {
    // Only the alias lookup ignores case. Without an alias the name is kept as given and must
    // match an attribute name exactly.
    std::string lookup(name);
    if (auto it = bib_aliases.find(lower_case(name)); it != bib_aliases.end()) lookup = it->second;
    for (const auto& [n, v] : x.attributes()) {
      if (n == lookup) return Value::of_text(v);
    }
    return std::nullopt;
  };
  const BlockName word = block_name(name);
  if (word == BlockName::Cite) return text_of(cite(b));
  // Runs before the shared names, so an attribute such as "title" on a Bib wins over the block's
  // own title. Only the citation comes earlier.
  if (k == BlockKind::Bib && !x.attributes().empty()) {
    if (auto v = bib_lookup()) return v;
  }
  if (k == BlockKind::Root) {
    // For a listed name the root's answer is final even when it is absent; the other names go on
    // to the shared switch.
    switch (word) {
      case BlockName::Tags: return meta.tags.empty() ? std::nullopt : std::optional<Value>(texts_value(meta.tags));
      case BlockName::Title:
      case BlockName::Lemma: return text_of(link_title());
      case BlockName::Author: return text_of(meta.author);
      case BlockName::Category: return text_of(meta.category);
      case BlockName::Description: return text_of(meta.description);
      case BlockName::Modified: return meta.modified;
      case BlockName::Published: return meta.published;
      default: break;
    }
  }
  switch (word) {
    case BlockName::Id:
      // For other kinds "id" is left to the attribute lookups below. A sentence answers only from
      // "sent_id" and gives nothing when it has none.
      if (k != BlockKind::Sentence) break;
      for (const auto& [n, v] : x.attributes()) {
        if (n == "sent_id") return Value::of_text(v);
      }
      return std::nullopt;
    case BlockName::Href: return text_of(href(b));
    case BlockName::Link: {
      auto h = href(b);
      // Without an address there is no record at all. A missing title, by contrast, becomes a null
      // field, so the record keeps its three fields in the same order.
      if (!h) return std::nullopt;
      Record r;
      auto title = link_title();
      r.push_back(Field{"title", title ? Value::of_text(*title) : Value::null()});
      r.push_back(Field{"href", Value::of_text(*h)});
      r.push_back(Field{"text", default_value(b).value_or(Value::of_text(""))});
      return Value::of_record(std::move(r));
    }
    case BlockName::Onym: return text_of(x.onym());
    case BlockName::Term:
      if (k == BlockKind::IndexMark) return text_of(x.onym());
      break;
    case BlockName::Title:
    case BlockName::Lemma: return text_of(x.title());
    case BlockName::Anchor: {
      auto a = anchor(b);
      if (!a) return std::nullopt;
      return Value::of_text(a->first);
    }
    case BlockName::Target:
      // For kinds other than references and citations the name stays open, so an attribute called
      // "target" can still answer it. "term" and "locator" work the same way.
      if (k == BlockKind::Ref || k == BlockKind::Cit) return text_of(x.target());
      break;
    case BlockName::Locator:
      if (k == BlockKind::Cit) return text_of(x.extra().links().locator);
      break;
    default: break;
  }
  // Ends the case of Bib before the names below. "ord", "body" or "text" asked of a Bib can
  // therefore come only from its attributes, never from the block's fields.
  if (k == BlockKind::Bib) return bib_lookup();
  switch (word) {
    case BlockName::Ord:
    case BlockName::Taxis: return int_of(x.ord());
    case BlockName::Body:
    case BlockName::Grammata: {
      std::string body = body_text(b);
      // An empty body counts as absent, whereas "text" answers even when the text is empty.
      if (body.empty()) return std::nullopt;
      return Value::of_text(body);
    }
    case BlockName::Text: return Value::of_text(x.text());
    case BlockName::Hypograph:
    case BlockName::Attribution: return text_of(x.attribution());
    default: break;
  }
  switch (k) {
    case BlockKind::Character:
    case BlockKind::Place:
    case BlockKind::Paragraph:
    case BlockKind::UnorderedList:
    case BlockKind::OrderedList:
    case BlockKind::DialogueLine:
    case BlockKind::Dialogue:
    case BlockKind::Span:
    case BlockKind::Milestone:
      return pair_values(x.attributes(), name);
    case BlockKind::Sentence: {
      // The first attribute whose name matches exactly is handed to find_pair_ci together with the
      // block and the name, and the pair that comes back supplies the value.
      std::optional<std::pair<std::string, std::string>> exact;
      for (const auto& p : x.attributes()) {
        if (p.first == name) {
          exact = p;
          break;
        }
      }
      auto found = find_pair_ci(exact, x, name);
      if (!found) return std::nullopt;
      return Value::of_text(found->second);
    }
    default:
      return std::nullopt;
  }
}

// As `block_property` answers for the block of a plain cell: an item with
// its text and its column's title, nothing else of its own; what it
// inherits (section, anchor) is its list's.
std::optional<Value> TextModel::cell_property(const CellAt& c, std::string_view name) const {
  const BlockName word = block_name(name);
  const auto anchored = [&]() -> std::optional<std::pair<std::string, bool>> {
    auto a = anchor(c.list);
    // The anchor belongs to the list and not to the cell, so the flag is set to true whatever the
    // list itself reports. Both the href and the link record are built from this adjusted pair.
    if (a) a->second = true;
    return a;
  };
  switch (word) {
    case BlockName::Cite:
      // A cell is cited by the section path of its list, and only in a model without milestones.
      if (!citation_index().milestones.empty()) return std::nullopt;
      return text_of(section_path(*this, c.list));
    case BlockName::Href: return text_of(href_of(anchored(), c.text));
    case BlockName::Link: {
      auto h = href_of(anchored(), c.text);
      if (!h) return std::nullopt;
      Record r;
      auto t = link_title();
      r.push_back(Field{"title", t ? Value::of_text(*t) : Value::null()});
      r.push_back(Field{"href", Value::of_text(*h)});
      r.push_back(Field{"text", Value::of_text(c.text)});
      return Value::of_record(std::move(r));
    }
    case BlockName::Title:
    case BlockName::Lemma: return text_of(c.title);
    case BlockName::Anchor: {
      auto a = anchored();
      if (!a) return std::nullopt;
      return Value::of_text(a->first);
    }
    case BlockName::Body:
    case BlockName::Grammata: {
      std::string body = body_of(c.text, {}, {});
      if (body.empty()) return std::nullopt;
      return Value::of_text(body);
    }
    case BlockName::Text: return Value::of_text(c.text);
    default: return std::nullopt;
  }
}

// Computed names come first, then the token's own attributes, then those of the covering blocks,
// and last those of the containing block and its ancestors. The nearest source that knows the name
// wins.
std::optional<Value> TextModel::token_property(NodeId id, std::string_view name) const {
  const std::optional<TierToken> t = tier_token(id);
  if (!t) return std::nullopt;
  const std::uint64_t b = node_id::tier_block(id);
  const std::string_view text = span_text(b, t->start, t->end());
  if (name == "cite") return text_of(cite_at(b, t->start));
  if (name == "text") return Value::of_text(text);
  if (name == "lower") return Value::of_text(lowered(text));
  if (name == "modern") return Value::of_text(modernized(text));
  if (name == "class") return Value::of_text(class_word(t->cls()));
  if (name == "sentence") return text_of(sentence_text(b, tier(b)->sentence_of(node_id::item(id))));
  // These names stop here. Otherwise they would go on to the attributes of surrounding blocks, and
  // a container's value would be reported as the token's.
  for (std::string_view none : {"ord", "onym", "body", "lemma", "title", "taxis", "entity", "mention", "grammata",
                                "hypograph", "attribution"}) {
    if (name == none) return std::nullopt;
  }
  if (auto it = node_attributes.find(id); it != node_attributes.end()) {
    if (auto v = pair_values(it->second, name)) return v;
  }
  const auto covering = covering_blocks(b, t->start);
  // Walked backwards, so when several covering blocks carry the name, the one listed last answers.
  for (auto it = covering.rbegin(); it != covering.rend(); ++it) {
    if (auto v = pair_values(blocks[*it].attributes(), name)) return v;
  }
  std::optional<std::uint64_t> at = b;
  // Starts at the containing block itself and climbs until some ancestor answers. The step count
  // ends the walk if the parent links form a loop.
  for (std::size_t steps = 0; at && valid_block(*at) && steps <= blocks.size(); ++steps) {
    if (auto v = pair_values(blocks[*at].attributes(), name)) return v;
    at = blocks[*at].parent;
  }
  return std::nullopt;
}

// The row's own fields and columns answer first, then its properties and attributes, then covering
// blocks, and last one enclosing block. A named column that is empty gives no value and does not
// fall through to the later sources.
std::optional<Value> TextModel::row_value_property(std::uint32_t r, std::string_view name) const {
  if (r >= token_rows.size()) return std::nullopt;
  const TokenRow& row = token_rows[r];
  const auto sym = [&](const std::optional<std::uint32_t>& s) -> std::optional<Value> {
    if (!s) return std::nullopt;
    return Value::of_text(symbol(*s));
  };
  if (name == "id") return Value::of_text(symbol(row.id));
  if (name == "text") return Value::of_text(row_form(r));
  if (name == "lower") return Value::of_text(lowered(row_form(r)));
  if (name == "modern") return Value::of_text(modernized(row_form(r)));
  if (name == "class") return Value::of_text(class_word(row.cls));
  // The index was checked against token_rows only, so row_columns must hold an entry for each of
  // those rows.
  const TokenRow::Columns& columns = row_columns[r];
  if (name == "lemma") return sym(columns.lemma);
  if (name == "upos") return sym(columns.upos);
  if (name == "xpos") return sym(columns.xpos);
  if (name == "feats") return sym(columns.feats);
  if (name == "deprel") return sym(row.deprel);
  if (name == "deps") return sym(columns.deps);
  if (name == "misc") return sym(columns.misc);
  if (name == "mwt") return row.mwt() ? sym(row.mwt()->second) : std::nullopt;
  if (name == "cite") return text_of(row_citation(r));
  if (name == "entity") return row_entity_types(r);
  if (name == "mention") {
    std::vector<Value> mentions;
    for (std::uint32_t n : row.entity_numbers()) {
      // Entity numbers count from 1: number 1 is entities[0]. Zero and numbers past the end are
      // skipped, so a row may give fewer mentions than it has numbers.
      if (n >= 1 && n <= entities.size()) mentions.push_back(Value::of_text(surface_text(entities[n - 1].nodes)));
    }
    return values_or_one(std::move(mentions));
  }
  if (name == "sentence") {
    const TextBlock* x = block(row.block);
    return x ? std::optional<Value>(Value::of_text(x->text())) : std::nullopt;
  }
  // Shorter than the list in token_property because "lemma", "entity" and "mention" have already
  // returned above.
  for (std::string_view none : {"ord", "onym", "body", "title", "taxis", "grammata", "hypograph", "attribution"}) {
    if (name == none) return std::nullopt;
  }
  if (auto p = row_property(r, name)) return Value::of_text(*p);
  if (auto it = node_attributes.find(node_id::row(r)); it != node_attributes.end()) {
    if (auto v = pair_values(it->second, name)) return v;
  }
  const auto covering = covering_blocks(row_container(row), row.offset);
  for (auto it = covering.rbegin(); it != covering.rend(); ++it) {
    if (auto v = pair_values(blocks[*it].attributes(), name)) return v;
  }
  std::optional<std::uint64_t> at = row.block;
  for (std::size_t steps = 0; at && valid_block(*at) && steps <= blocks.size(); ++steps) {
    const TextBlock& x = blocks[*at];
    // Derived sentences are passed over in favour of their parent. The first other block gives the
    // final answer, even when it lacks the name, so its ancestors are not searched as they are for
    // tokens.
    if (x.kind == BlockKind::Sentence && x.derived) {
      at = x.parent;
      continue;
    }
    return pair_values(x.attributes(), name);
  }
  return std::nullopt;
}

std::optional<Value> TextModel::property(NodeId node, std::string_view name) const {
  switch (node_id::kind(node)) {
    case node_id::Kind::Block:
      // block_property indexes blocks directly and relies on this check.
      if (!valid_block(node)) return std::nullopt;
      return block_property(node, name);
    case node_id::Kind::Row:
      return row_value_property(node_id::row_index(node), name);
    case node_id::Kind::Cell: {
      const std::optional<CellAt> c = cell_at(node);
      if (!c) return std::nullopt;
      return cell_property(*c, name);
    }
    case node_id::Kind::Token:
      return token_property(node, name);
    case node_id::Kind::Sentence: {
      const std::uint64_t b = node_id::tier_block(node);
      const std::uint32_t i = node_id::item(node);
      if (!valid_block(b) || !has_tier(b) || i >= tier(b)->sentences().size()) return std::nullopt;
      if (name == "cite") {
        const TierView* t = tier(b);
        std::uint32_t start = 0;
        // The sentence must contain a token before that token's start can be read: its entry has
        // to be below the next one. With starts 0, 3, 3 sentence 0 is cited from token 0, while
        // sentence 1 has no tokens and is cited from offset 0. The index is widened first so that
        // adding 1 cannot wrap.
        if (std::uint64_t{i} + 1 < t->sentence_starts().size() && t->sentence_starts()[i] < t->sentence_starts()[i + 1] &&
            t->sentence_starts()[i] < t->tokens().size()) {
          start = t->tokens()[t->sentence_starts()[i]].start;
        }
        return text_of(cite_at(b, start));
      }
      if (name == "ord" || name == "taxis") return int_of(sentence_ordinal(b, i));
      if (name == "text") return text_of(sentence_text(b, i));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The caller must have validated b. On the root the document's metadata answers first, and a key
// it lacks goes on to the general cases.
std::optional<Value> TextModel::block_metadata(std::uint64_t b, std::string_view key) const {
  const TextBlock& x = blocks[b];
  if (x.kind == BlockKind::Root) {
    if (auto v = meta.get(key)) return v;
  }
  if ((key == "n" || key == "sentence") && x.kind == BlockKind::Sentence && x.ord()) return int_of(x.ord());
  if (key == "at" && x.range()) return Value::of_int(x.range()->first);
  if (key == "at" || key == "end") {
    if (x.kind != BlockKind::Sentence) return std::nullopt;
    const auto rows = rows_by_block.find(b);
    // front and back may be read only when the sentence has rows, so this test has to come first.
    if (rows.empty()) return std::nullopt;
    const std::uint32_t f = rows.front(), l = rows.back();
    if (f >= token_rows.size() || l >= token_rows.size()) return std::nullopt;
    const TokenRow& first = token_rows[f];
    const TokenRow& last = token_rows[l];
    std::uint64_t at = 0, end = 0;
    // If the rows sit in another container, the positions are counted there: a last row starting
    // at character 10 with a form of 4 characters gives an end of 14. Otherwise the sentence is
    // its own container and runs from 0 to the length of its text.
    if (const std::uint32_t container = row_container(first); container != b) {
      at = char_offset(container, first.offset);
      end = char_offset(container, last.offset) + utf8::count(row_form(l));
    } else {
      end = utf8::count(x.text());
    }
    return Value::of_int(static_cast<std::int64_t>(key == "at" ? at : end));
  }
  if (key == "lang") {
    if (x.lang()) return Value::of_text(*x.lang());
    const auto& t = x.traits();
    // A language may also be given as a trait pair, "foreign" followed by its value. Traits "x",
    // "foreign", "la" give "la". The bound i + 1 < size leaves out a final "foreign" with nothing
    // after it and also copes with an empty list.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] == "foreign") return Value::of_text(t[i + 1]);
    }
    return std::nullopt;
  }
  if (key == "form") return x.margin ? std::optional<Value>(Value::of_text("margin")) : std::nullopt;
  if (key == "level") return x.level() ? std::optional<Value>(Value::of_int(*x.level())) : std::nullopt;
  if (key == "genus") return x.kind == BlockKind::Bib ? text_of(x.genus()) : std::nullopt;
  if (key == "resolved") {
    // For a node with deixis this depends on the dangling flag; for internal references and
    // citations it depends on whether a target block is set. Other blocks, external references
    // among them, give no value instead of false.
    if (x.deixis) return Value::of_bool(!x.dangling);
    if ((x.kind == BlockKind::Ref && x.internal) || x.kind == BlockKind::Cit) {
      return Value::of_bool(x.target_block().has_value());
    }
  }
  return std::nullopt;
}

// Positions are reported in characters, while rows, tokens and sentences store byte offsets;
// char_offset converts between the two within the containing block.
std::optional<Value> TextModel::metadata(NodeId node, std::string_view key) const {
  switch (node_id::kind(node)) {
    case node_id::Kind::Cell:
      return std::nullopt;  // a plain cell has no level, language, form or range
    case node_id::Kind::Block:
      if (!valid_block(node)) return std::nullopt;
      return block_metadata(node, key);
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(node);
      if (r >= token_rows.size()) return std::nullopt;
      const TokenRow& row = token_rows[r];
      // Position 0 means the row has no number, so it is reported as absent.
      if (key == "n") return row.position ? std::optional<Value>(Value::of_int(row.position)) : std::nullopt;
      // Empty nodes have no position; for them both keys run on to the final return without a
      // value.
      if ((key == "at" || key == "end") && !row.empty_node) {
        std::uint64_t at = char_offset(row_container(row), row.offset);
        if (key == "end") at += utf8::count(row_form(r));
        return Value::of_int(static_cast<std::int64_t>(at));
      }
      if (key == "mwt") return row.mwt() ? std::optional<Value>(Value::of_text(symbol(row.mwt()->first))) : std::nullopt;
      if (key == "entity") {
        std::vector<Value> ids;
        for (std::uint32_t n : row.entity_numbers()) {
          // Only entities that exist and carry an id are listed. The "mention" key below reports
          // the raw numbers without this filter, so the two lists can differ in length.
          if (n >= 1 && n <= entities.size() && entities[n - 1].id) ids.push_back(Value::of_text(*entities[n - 1].id));
        }
        return values_or_one(std::move(ids));
      }
      if (key == "mention") {
        std::vector<Value> ns;
        for (std::uint32_t n : row.entity_numbers()) ns.push_back(Value::of_int(n));
        return values_or_one(std::move(ns));
      }
      if (key == "sentence") return Value::of_int(row_sentence(row));
      return std::nullopt;
    }
    case node_id::Kind::Token: {
      const std::optional<TierToken> t = tier_token(node);
      if (!t) return std::nullopt;
      const std::uint64_t b = node_id::tier_block(node);
      if (key == "at") return Value::of_int(static_cast<std::int64_t>(char_offset(b, t->start)));
      if (key == "end") return Value::of_int(static_cast<std::int64_t>(char_offset(b, t->end())));
      if (key == "n" || key == "sentence") {
        const auto& n = numbering();
        auto it = n.find(b);
        // Blocks that the numbering does not cover have neither a token number nor a sentence
        // number.
        if (it == n.end()) return std::nullopt;
        const std::uint32_t s = tier(b)->sentence_of(node_id::item(node));
        // The marker for a token outside any sentence must be caught before the sum below, or it
        // would be added in as if it were a sentence index.
        if (key == "sentence" && s == BlockTier::kNoSentence) return std::nullopt;
        // The pair holds the offsets to add for this block, tokens first and sentences second, and
        // the 1 makes the numbers start at one. With a token offset of 10, item 0 gets 11.
        const std::uint64_t v = key == "n" ? std::uint64_t{it->second.first} + node_id::item(node) + 1
                                           : std::uint64_t{it->second.second} + s + 1;
        return Value::of_int(static_cast<std::int64_t>(v));
      }
      return std::nullopt;
    }
    case node_id::Kind::Sentence: {
      const std::uint64_t b = node_id::tier_block(node);
      const std::uint32_t i = node_id::item(node);
      if (!valid_block(b) || !has_tier(b) || i >= tier(b)->sentences().size()) return std::nullopt;
      if (key == "n" || key == "sentence") return int_of(sentence_ordinal(b, i));
      if (key == "at" || key == "end") {
        const auto [s, e] = tier(b)->sentences()[i];
        const std::string_view text = tier_text(b);
        // Accepts the end of the text or any byte that does not continue a UTF-8 character, that
        // is, one not of the form 10xxxxxx. In a text holding the bytes C3 A9, offsets 0 and 2
        // pass and offset 1 does not. The size test comes first so that the byte is never read
        // past the end.
        const auto boundary = [&](std::size_t at) {
          return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
        };
        // Has to precede the cut: e - s would wrap if s were larger, and substr throws when s is
        // past the end.
        if (s > e || e > text.size() || !boundary(s) || !boundary(e)) return std::nullopt;
        const std::string_view span = text.substr(s, e - s);
        const std::string_view inner = html::trim_unicode_space(span);
        // The range is narrowed to exclude surrounding white space. With s = 5, e = 10 and the
        // span "  Hi ", lead is 2 and trail is 1, giving bytes 7 to 9. A blank span puts all its
        // length into lead, so both keys report e, and the address of the empty inner view is not
        // used.
        const std::size_t lead = inner.empty() ? span.size() : static_cast<std::size_t>(inner.data() - span.data());
        const std::size_t trail = inner.empty() ? 0 : span.size() - lead - inner.size();
        if (key == "at") return Value::of_int(static_cast<std::int64_t>(char_offset(b, static_cast<std::uint32_t>(s + lead))));
        return Value::of_int(static_cast<std::int64_t>(char_offset(b, static_cast<std::uint32_t>(e - trail))));
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vesko::text
