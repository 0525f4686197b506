// Block and attribute services, tier reads, token rows and the derived
// indexes built from them.

#include <algorithm>

#include "encoding/utf8.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

// ---------------------------------------------------------------------------
// Attributes

bool TextModel::has_attribute(NodeId node, std::string_view name) const {
  const auto named = [&](const auto& p) { return p.first == name; };
  // Blocks carry their own attributes; those of other nodes are kept in a map by node id.
  if (node_id::kind(node) == node_id::Kind::Block) {
    const TextBlock* b = block(node);
    return b && std::any_of(b->attributes().begin(), b->attributes().end(), named);
  }
  auto it = node_attributes.find(node);
  return it != node_attributes.end() && std::any_of(it->second.begin(), it->second.end(), named);
}

// The first value wins: a name the node already has keeps its value, and the new one is dropped. A
// block id that isn't valid is ignored.
void TextModel::add_attribute(NodeId node, std::string_view name, std::string_view value) {
  Pairs* pairs = nullptr;
  if (node_id::kind(node) == node_id::Kind::Block) {
    if (!valid_block(node)) return;
    if (!has_attribute(node, name)) blocks[node].more().attributes.emplace_back(name, value);
    return;
  }
  // The subscript creates an empty list the first time a node is given an attribute.
  pairs = &node_attributes[node];
  for (const auto& p : *pairs) {
    if (p.first == name) return;
  }
  pairs->emplace_back(std::string(name), std::string(value));
}

// ---------------------------------------------------------------------------
// Block services

std::vector<std::uint64_t> TextModel::covering_blocks(std::uint64_t b, std::uint32_t pos) const {
  // Collects the spans below b whose range holds pos, with outer spans before the ones inside
  // them. The block b itself is not among them.
  std::vector<std::uint64_t> out;
  const TextBlock* x = block(b);
  if (!x) return out;
  const ChildSpan top = child_list(b);
  // The stack hands out its last entry first, so children are pushed in reverse to be visited in
  // their own order.
  std::vector<std::uint64_t> stack(top.rbegin(), top.rend());
  // Caps the visits at the number of blocks, so child lists that form a ring can't keep the loop
  // going.
  std::size_t visits = 0;
  while (!stack.empty() && ++visits <= blocks.size()) {
    const std::uint64_t c = stack.back();
    stack.pop_back();
    const TextBlock* k = block(c);
    // A child that isn't a span is skipped with everything below it. A span that lacks a range, or
    // misses pos, is still searched for spans inside it.
    if (!k || k->kind != BlockKind::Span) continue;
    // The end is exclusive: a range of 3 to 7 covers 3 and 6 but not 7.
    if (k->range() && k->range()->first <= pos && pos < k->range()->second) out.push_back(c);
    const ChildSpan kids = child_list(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Picks one of three sources. A model without milestones cites by section path; a place inside a
// note is cited by where the note is first called; anything else goes by the milestones.
std::optional<std::string> TextModel::cite_at(std::uint64_t b, std::uint32_t pos) const {
  if (!valid_block(b)) return std::nullopt;
  const CitationIndex& index = citation_index();
  if (index.milestones.empty()) return section_path(*this, b);
  std::optional<std::uint64_t> at = b;
  for (std::size_t steps = 0; at && *at < blocks.size() && steps <= blocks.size(); ++steps) {
    const TextBlock& y = blocks[*at];
    // Climbs to the nearest note without deixis, b itself included. Such a note that has no
    // recorded call gets no citation, rather than one from the milestones around it.
    if (is_note_kind(y.kind) && !y.deixis) {
      auto it = index.first_call.find(*at);
      if (it == index.first_call.end()) return std::nullopt;
      return cite(it->second);
    }
    at = y.parent;
  }
  return milestone_citation(b, pos, b);
}

std::optional<std::string> TextModel::row_citation(std::uint32_t row) const {
  if (row >= token_rows.size()) return std::nullopt;
  // A row's offset counts in the text of its container, which may be the parent of its block.
  // Passing row.block with this offset would look up the wrong place.
  return cite_at(row_container(token_rows[row]), token_rows[row].offset);
}

// The block's text without its title in front and its attribution at the end; body_of does the
// cutting and a missing part is passed as empty.
std::string TextModel::body_text(std::uint64_t b) const {
  const TextBlock* x = block(b);
  if (!x) return {};
  const auto& a = x->attribution();
  // A cell's title names its column and leads no text.
  return body_of(x->text(), x->title() && !x->cell ? std::string_view(*x->title()) : std::string_view(),
                 a ? std::string_view(*a) : std::string_view());
}

// Takes the title off with the ": " or the line break after it, then the attribution with the line
// break before it. The text "Note: see below\nAnon" with title "Note" and attribution "Anon"
// leaves "see below".
std::string TextModel::body_of(std::string_view t, std::string_view title, std::string_view a) {
  if (!title.empty() && t.starts_with(title)) {
    t.remove_prefix(title.size());
    if (t.starts_with(": ")) {
      t.remove_prefix(2);
    } else if (t.starts_with('\n')) {
      t.remove_prefix(1);
    }
  }
  if (!a.empty() && t.ends_with(a)) {
    const bool whole = t.size() == a.size();
    t.remove_suffix(a.size());
    if (!whole && t.ends_with('\n')) t.remove_suffix(1);
  }
  // Trailing white space goes; leading white space stays.
  const std::string_view trimmed = html::trim_unicode_space(t);
  if (trimmed.empty()) return {};
  // trimmed is a view into t, so the distance between their starts is the leading white space.
  // Adding the trimmed length gives the end to keep: "  a " has 2 + 1 = 3 and leaves "  a".
  return std::string(t.substr(0, static_cast<std::size_t>(trimmed.data() - t.data()) + trimmed.size()));
}

// Finds the entry for a label in the first list marked with kind "abbreviations" and returns the
// entry's block. A title may hold several forms: the label "conf." matches the title "cf., conf.".
std::optional<std::uint64_t> TextModel::abbreviation(std::string_view label) const {
  const std::string_view needle = html::trim_unicode_space(label);
  // An empty label would match the empty piece between two commas.
  if (needle.empty()) return std::nullopt;
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    const TextBlock& x = blocks[b];
    if (x.kind != BlockKind::UnorderedList && x.kind != BlockKind::OrderedList) continue;
    const auto& attrs = x.attributes();
    if (std::none_of(attrs.begin(), attrs.end(),
                     [](const auto& p) { return p.first == "kind" && p.second == "abbreviations"; })) {
      continue;
    }
    for (std::uint64_t c : child_list(b)) {
      const TextBlock* k = block(c);
      if (!k || !k->title()) continue;
      std::string_view title = *k->title();
      while (true) {
        // Without a comma the piece is the whole rest of the title; it is compared before the loop
        // ends, so the last form counts too.
        const std::size_t comma = title.find(',');
        if (html::trim_unicode_space(title.substr(0, comma)) == needle) return c;
        if (comma == std::string_view::npos) break;
        title.remove_prefix(comma + 1);
      }
    }
    return std::nullopt;  // only the first such list
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Tiers

std::string_view TextModel::tier_text(std::uint64_t b) const {
  // The text that tier offsets count in: the title for a section that has one, the document title
  // for the root, the block's own text otherwise. Code that turns such offsets into text has to
  // start from here, as the methods below and token_index do.
  const TextBlock* x = block(b);
  if (!x) return {};
  if (x->kind == BlockKind::Section && x->title() && !x->title()->empty()) return *x->title();
  if (x->kind == BlockKind::Root && meta.title && !meta.title->empty()) return *meta.title;
  return x->text();
}

std::optional<std::string> TextModel::sentence_text(std::uint64_t b, std::uint32_t i) const {
  const TierView* t = tier(b);
  if (!t || i >= t->sentences().size()) return std::nullopt;
  const auto [s, e] = t->sentences()[i];
  const std::string_view text = tier_text(b);
  if (e < s || e > text.size()) return std::nullopt;
  // Both ends must fall between characters, or the cut would split one. If s is the end of the
  // text, e equals it after the check above, and the result is the empty string.
  if (s != text.size() && (!utf8::on_boundary(text, s) || !utf8::on_boundary(text, e))) return std::nullopt;
  return std::string(html::trim_unicode_space(text.substr(s, e - s)));
}

// Returns a view, not a copy, so it is good only as long as the text behind it. Offsets that don't
// fit, or that split a character, give an empty view.
std::string_view TextModel::span_text(std::uint64_t b, std::uint32_t start, std::uint32_t end) const {
  const std::string_view text = tier_text(b);
  if (start > end || end > text.size() || !utf8::on_boundary(text, start) || !utf8::on_boundary(text, end)) return {};
  return text.substr(start, end - start);
}

// Turns a byte offset into a character offset. In "né" the second letter takes two bytes, so
// offset 3 gives 2, while offset 2 lies inside that letter and gives 0, as an offset past the end
// does.
std::uint64_t TextModel::char_offset(std::uint64_t b, std::uint32_t n) const {
  const std::string_view text = tier_text(b);
  if (n > text.size() || !utf8::on_boundary(text, n)) return 0;
  return utf8::count(text.substr(0, n));
}

// For each tier block, how many tokens and sentences come before it in the document. Built on the
// first call and then kept.
const std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& TextModel::numbering() const {
  if (numbering_) return *numbering_;
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> n;
  std::uint32_t tokens = 0, sentences = 0;
  for (std::uint64_t b : tier_blocks()) {
    const TierView* t = tier(b);
    // Stored before the block's own counts are added: with 3 sentences in the first block and 2 in
    // the second, they get 0 and 3.
    n.emplace(b, std::pair{tokens, sentences});
    tokens += static_cast<std::uint32_t>(t->tokens().size());
    sentences += static_cast<std::uint32_t>(t->sentences().size());
  }
  numbering_ = std::move(n);
  return *numbering_;
}

std::optional<std::uint64_t> TextModel::sentence_ordinal(std::uint64_t b, std::uint32_t i) const {
  const auto& n = numbering();
  auto it = n.find(b);
  if (it == n.end()) return std::nullopt;
  // Both numbers count from 0 and the ordinal from 1. In the example of three sentences before
  // this block, i = 1 gives 3 + 1 + 1 = 5. A block outside the numbering has no ordinal.
  return std::uint64_t{it->second.second} + i + 1;
}

// ---------------------------------------------------------------------------
// Token rows

NodeId TextModel::push_row(std::uint64_t block, TokenRow row, const TokenRow::Columns& columns) {
  // The row's number is its index in token_rows, and its columns and its entry in rows_by_block go
  // under the same number. Adding a row any other way would put the three out of step.
  const auto r = static_cast<std::uint32_t>(token_rows.size());
  token_rows.push_back(std::move(row));
  row_columns.set(r, columns);
  rows_by_block.add(block, r);
  return node_id::row(r);
}

// The block whose text the row's offset counts in: the parent for a row marked in_parent, its own
// block otherwise or when there is no parent.
std::uint32_t TextModel::row_container(const TokenRow& row) const {
  if (!row.in_parent) return row.block;
  const TextBlock* b = block(row.block);
  return b && b->parent ? static_cast<std::uint32_t>(*b->parent) : row.block;
}

// The ordinal of the row's block, or 0 when the block is missing or has none. add_entities
// compares these to keep a tagged entity within one sentence.
std::uint32_t TextModel::row_sentence(const TokenRow& row) const {
  const TextBlock* b = block(row.block);
  const OptIndex n = b ? b->ord() : OptIndex();
  return n ? static_cast<std::uint32_t>(*n) : 0;
}

namespace {

// The pairs of a FEATS or MISC text: pieces between "|", empty ones
// dropped, each cut at its first "=" (no "=": the empty value).
template <class F>
bool each_pair(std::string_view column, F&& f) {
  std::size_t start = 0;
  while (start <= column.size()) {
    std::size_t bar = column.find('|', start);
    if (bar == std::string_view::npos) bar = column.size();
    const std::string_view piece = column.substr(start, bar - start);
    start = bar + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // "Case=Nom|Foo" gives the pairs "Case", "Nom" and "Foo", "", and "A=b=c" gives "A", "b=c". A
    // true result from f ends the reading and is passed on to the caller.
    if (f(piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1))) return true;
  }
  return false;
}

}  // namespace

// A row's properties in order: the FEATS pairs and the MISC pairs, read from
// the column texts the row keeps (so a treebank stores them once per distinct
// text, not once per row), then the stored pairs (extra columns).
template <class F>
bool TextModel::each_row_prop(std::uint32_t r, F&& f) const {
  const TokenRow& row = token_rows[r];
  const TokenRow::Columns& c = row_columns[r];
  // With feats_stored set, the FEATS text is passed over and reading goes on with MISC.
  if (c.feats && !row.feats_stored && each_pair(symbol(*c.feats), f)) return true;
  if (c.misc && each_pair(symbol(*c.misc), f)) return true;
  for (const auto& [n, v] : row.props()) {
    if (f(symbol(n), symbol(v))) return true;
  }
  return false;
}

// Looks for the exact name through all properties before it tries again without regard to ASCII
// case. With "ner=x" ahead of "NER=y", asking for "NER" gives "y". Within one pass the first match
// wins, so FEATS comes before MISC and MISC before the extra columns.
std::optional<std::string_view> TextModel::row_property(std::uint32_t r, std::string_view name) const {
  if (r >= token_rows.size()) return std::nullopt;
  std::optional<std::string_view> found;
  each_row_prop(r, [&](std::string_view n, std::string_view v) {
    if (n != name) return false;
    found = v;
    return true;
  });
  if (found) return found;
  each_row_prop(r, [&](std::string_view n, std::string_view v) {
    if (!utf8::ascii_iequal(n, name)) return false;
    found = v;
    return true;
  });
  return found;
}

std::string_view TextModel::row_form(std::uint32_t r) const {
  return r < token_rows.size() ? symbol(token_rows[r].form) : std::string_view();
}

// Joins the forms of the rows, with a space before a form unless the row listed before it has
// SpaceAfter=No. If "Hello" has that mark, the rows "Hello", "," and "world" read "Hello, world".
// Nodes that aren't rows add nothing.
std::string TextModel::surface_text(const std::vector<std::uint64_t>& nodes) const {
  std::string out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (node_id::kind(nodes[i]) != node_id::Kind::Row) continue;
    const std::uint32_t r = node_id::row_index(nodes[i]);
    if (r >= token_rows.size()) continue;
    const bool space = i > 0 && node_id::kind(nodes[i - 1]) == node_id::Kind::Row &&
                       row_property(node_id::row_index(nodes[i - 1]), "SpaceAfter") != std::optional<std::string_view>("No");
    if (space) out += ' ';
    out += row_form(r);
  }
  return out;
}

std::optional<Value> TextModel::row_entity_types(std::uint32_t r) const {
  if (r >= token_rows.size()) return std::nullopt;
  std::vector<std::string> types;
  // Entity numbers count from 1, hence the n - 1. Entities without a type are passed over; one
  // type is returned as a plain text, several as a value made of all of them.
  for (std::uint32_t n : token_rows[r].entity_numbers()) {
    if (n >= 1 && n <= entities.size() && entities[n - 1].type) types.push_back(*entities[n - 1].type);
  }
  if (types.empty()) return std::nullopt;
  if (types.size() == 1) return Value::of_text(types.front());
  return texts_value(types);
}

// The reverse of the head field: for each head, the rows that depend on it, in ascending order. If
// rows 1 and 3 have head 2, the entry for 2 is 1, 3. Rows without dependents have no entry.
const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& TextModel::head_index() const {
  if (head_index_) return *head_index_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> index;
  for (std::uint32_t r = 0; r < token_rows.size(); ++r) {
    if (token_rows[r].head) index[*token_rows[r].head].push_back(r);
  }
  head_index_ = std::move(index);
  return *head_index_;
}

// The same for enhanced dependencies, where a row may have several heads. Each entry pairs the
// dependent row with the symbol of the relation, so a row linked twice to one head is listed
// twice.
const std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>&
TextModel::dep_index() const {
  if (dep_index_) return *dep_index_;
  std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> index;
  for (std::uint32_t r = 0; r < token_rows.size(); ++r) {
    for (const auto& [h, rel] : token_rows[r].dep_links) index[h].emplace_back(r, rel);
  }
  dep_index_ = std::move(index);
  return *dep_index_;
}

}  // namespace vesko::text
