// Token rows from CoNLL-U tokens and segmented text, heads and enhanced
// dependencies between them, and the named-entity layer over them.

#include <algorithm>
#include <unordered_map>

#include "vesko-text/src/conllu.hpp"

namespace vesko::text {

namespace {

// CoNLL-U writes "_" for a column without a value, so it is treated like an empty one.
bool present(std::string_view s) { return !s.empty() && s != "_"; }

// Whether a row's offset is in the text of its block's parent: a sentence
// cut from a unit's text.
bool in_parent(const TextModel& m, std::uint64_t block) {
  const TextBlock* b = m.block(block);
  // All three conditions matter to row_container, which swaps the row's block for this parent when
  // the flag is set. A sentence block that isn't derived keeps offsets into its own text.
  return b && b->kind == BlockKind::Sentence && b->derived && b->parent;
}

// An absent column stays unset and takes no symbol, so readers can tell it from a column that has
// a text.
std::optional<std::uint32_t> column_symbol(TextModel& m, std::string_view s) {
  if (!present(s)) return std::nullopt;
  return m.symbols.intern(s);
}

// The first item of each id text. Short sentences are scanned; long ones get
// a map, so a sentence of many thousand tokens is not quadratic.
class IdLookup {
 public:
  // The lookup holds the span and views of the id texts, not copies, so the items must outlive it.
  // try_emplace keeps the first of two equal ids, which matches what the scan finds.
  explicit IdLookup(std::span<const std::pair<NodeId, const ConlluToken*>> items) : items_(items) {
    if (items.size() <= kScan) return;
    map_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) map_.try_emplace(items[i].second->id, i);
  }
  std::optional<std::size_t> find(std::string_view id) const {
    // Has to be the same test as in the constructor: for short lists the map was never filled.
    if (items_.size() <= kScan) {
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].second->id == id) return i;
      }
      return std::nullopt;
    }
    const auto it = map_.find(id);
    return it == map_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }

 private:
  // Up to 24 items are scanned; from 25 on the map is used.
  static constexpr std::size_t kScan = 24;
  std::span<const std::pair<NodeId, const ConlluToken*>> items_;
  std::unordered_map<std::string_view, std::size_t> map_;
};

}  // namespace

// A row from segmented text: it has no columns, and its id is the position written out, so
// position 3 gets the id "3". The offset counts in the parent's text when in_parent comes out
// true, otherwise in the block's own.
NodeId TextModel::add_plain_row(std::uint64_t block, std::string_view text, std::uint32_t position,
                                std::uint32_t offset) {
  TokenRow row;
  row.form = symbols.intern(text);
  row.cls = token_class(text);
  row.id = symbols.intern(std::to_string(position));
  row.in_parent = in_parent(*this, block);
  row.block = static_cast<std::uint32_t>(block);
  row.position = position;
  row.offset = offset;
  return push_row(block, std::move(row));
}

// Turns one CoNLL-U token into a row. Heads and enhanced links are not resolved here, since they
// may point to tokens that have no row yet; link_heads does that once the rows exist.
NodeId TextModel::add_conllu_row(std::uint64_t block, const ConlluToken& token, std::uint32_t position,
                                 std::optional<std::pair<std::string_view, std::string_view>> mwt) {
  TokenRow row;
  // FEATS and MISC pairs are read from the column texts kept below; only the
  // extra columns are stored as pairs.
  if (!token.extra_columns.empty()) {
    TokenRow::Props& props = row.more().props;
    props.reserve(token.extra_columns.size());
    for (const auto& [name, value] : token.extra_columns) {
      // The name is interned in a statement of its own. C++ leaves the order of function arguments
      // open, so two calls inside emplace_back could intern name and value in either order.
      const std::uint32_t n = symbols.intern(name);
      props.emplace_back(n, symbols.intern(value));
    }
  }
  row.form = symbols.intern(token.form);
  row.id = symbols.intern(token.id);
  // The tag takes precedence over the form: NUM gives class 1 and PUNCT class 2, whatever the word
  // looks like. Other tags leave the choice to token_class.
  row.cls = token.upos == "NUM" ? 1 : token.upos == "PUNCT" ? 2 : token_class(token.form);
  // These columns travel beside the row, and push_row stores them under the row's number; deprel
  // is kept in the row itself.
  TokenRow::Columns columns;
  columns.lemma = column_symbol(*this, token.lemma);
  columns.upos = column_symbol(*this, token.upos);
  columns.xpos = column_symbol(*this, token.xpos);
  columns.feats = column_symbol(*this, token.feats);
  columns.deps = column_symbol(*this, token.deps);
  columns.misc = column_symbol(*this, token.misc);
  row.deprel = column_symbol(*this, token.deprel);
  if (mwt) {
    // Interned first for the same reason as the names above: a fixed order.
    const std::uint32_t id = symbols.intern(mwt->first);
    row.more().mwt = std::pair{id, symbols.intern(mwt->second)};
  }
  row.empty_node = token.empty_node;
  row.position = position;
  row.in_parent = in_parent(*this, block);
  row.block = static_cast<std::uint32_t>(block);
  return push_row(block, std::move(row), columns);
}

// Resolves the id texts of heads and enhanced dependencies to row numbers, so the rows of all
// items must have been pushed before. head_index and dep_index are built from the fields written
// here and then kept, hence the call to drop_derived before anything changes.
void TextModel::link_heads(std::span<const std::pair<NodeId, const ConlluToken*>> items) {
  drop_derived();
  const IdLookup lookup(items);
  // Ids are looked up among the given items alone, so a link can't leave them. If ids 1, 2 and 3
  // stand for rows 10, 11 and 12, "3" gives 12. An unknown id, or one whose item isn't a row,
  // gives nullopt.
  const auto row_of = [&](std::string_view id) -> std::optional<std::uint32_t> {
    const auto i = lookup.find(id);
    if (!i || node_id::kind(items[*i].first) != node_id::Kind::Row) return std::nullopt;
    return node_id::row_index(items[*i].first);
  };
  for (const auto& [node, token] : items) {
    if (node_id::kind(node) != node_id::Kind::Row) continue;
    const std::uint32_t r = node_id::row_index(node);
    if (r >= token_rows.size()) continue;
    const ConlluToken& t = *token;
    // Head "0" marks the root of the sentence in CoNLL-U, so such a row gets no head. A head that
    // can't be resolved leaves the field as it was.
    if (!t.empty_node && !t.head.empty() && t.head != "_" && t.head != "0") {
      if (auto h = row_of(t.head)) token_rows[r].head = *h;
    }
    if (!present(t.deps)) continue;
    // One link per piece at most, and there is one piece more than there are bars.
    token_rows[r].dep_links.reserve(1 + static_cast<std::size_t>(std::count(t.deps.begin(), t.deps.end(), '|')));
    std::size_t start = 0;
    // The test is <= so that the last piece is read too; start then moves to one past the size and
    // ends the loop.
    while (start <= t.deps.size()) {
      std::size_t bar = t.deps.find('|', start);
      if (bar == std::string_view::npos) bar = t.deps.size();
      const std::string_view piece = t.deps.substr(start, bar - start);
      start = bar + 1;
      // Cut at the first colon, because relations may contain colons themselves: "6:conj:and" is
      // head 6 with the relation "conj:and".
      const std::size_t colon = piece.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view head = piece.substr(0, colon);
      // "0:root" links to no row and is dropped, like head 0 above.
      if (head == "0") continue;
      if (auto h = row_of(head)) token_rows[r].dep_links.emplace_back(*h, symbols.intern(piece.substr(colon + 1)));
    }
  }
}

// ---------------------------------------------------------------------------
// Entities

namespace {

// The groups of an Entity value: "(" starts one, ")" ends one, "|" separates.
void entity_groups(std::string_view value, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) bar = value.size();
    const std::string_view piece = value.substr(start, bar - start);
    start = bar + 1;
    // g is where the current group begins. "(e1-person)(e2" gives "(e1-person)" and "(e2", and
    // "e1)e2)" gives "e1)" and "e2)". No empty group is ever pushed, which add_entities relies on
    // when it reads the first and last character.
    std::size_t g = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '(') {
        if (i > g) out.push_back(piece.substr(g, i - g));
        g = i;
      } else if (piece[i] == ')') {
        out.push_back(piece.substr(g, i + 1 - g));
        g = i + 1;
      }
    }
    if (g < piece.size()) out.push_back(piece.substr(g));
  }
}

// Parts of one split mention share an id: "e5[1/2]" and "e5[2/2]" both give "e5". Without a
// bracket the whole text is returned.
std::string_view before_bracket(std::string_view s) { return s.substr(0, s.find('[')); }

}  // namespace

// Rebuilds the entity layer from nothing, so it can be run again. The "ner" tags are read first
// and the "Entity" brackets second, both into one list; the rows are numbered at the end, when the
// list is complete.
void add_entities(TextModel& m, std::optional<std::string_view> layout) {
  m.drop_derived();
  m.entities.clear();
  for (TokenRow& row : m.token_rows) row.clear_entity_numbers();
  const auto rows = static_cast<std::uint32_t>(m.token_rows.size());

  // BIOES tags in "ner".
  // The current entity (plain fields: g++ 12 misreads an optional here).
  bool current = false;
  std::size_t current_entity = 0;
  bool current_typed = false;
  std::string_view current_type;
  std::uint32_t current_sentence = 0;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto ner = m.row_property(r, "ner");
    if (!ner) {
      current = false;
      continue;
    }
    // "B-PER" splits into the tag "B" and the type "PER"; a bare "B" has no type, which is not the
    // same as an empty one.
    const std::size_t dash = ner->find('-');
    const std::string_view tag = ner->substr(0, dash);
    const std::optional<std::string_view> type =
        dash == std::string_view::npos ? std::nullopt : std::optional<std::string_view>(ner->substr(dash + 1));
    if (tag != "B" && tag != "I" && tag != "E" && tag != "S") {
      current = false;
      continue;
    }
    const std::uint32_t sentence = m.row_sentence(m.token_rows[r]);
    std::size_t e;
    const bool same_type = current_typed == type.has_value() && (!type || current_type == *type);
    if ((tag == "I" || tag == "E") && current && current_sentence == sentence && same_type) {
      e = current_entity;
      m.entities[e].nodes.push_back(node_id::row(r));
    } else {
      e = m.entities.size();
      EntitySpan span;
      span.type = type ? std::optional<std::string>(std::string(*type)) : std::nullopt;
      span.nodes.push_back(node_id::row(r));
      m.entities.push_back(std::move(span));
    }
    current = tag == "B" || tag == "I";
    current_entity = e;
    current_typed = type.has_value();
    current_type = type.value_or(std::string_view());
    current_sentence = sentence;
  }

  // Brackets in "Entity", laid out as the document says.
  std::vector<std::string_view> fields;
  {
    const std::string_view l = layout.value_or("eid-etype-head-other");
    std::size_t start = 0;
    for (;;) {
      const std::size_t dash = l.find('-', start);
      fields.push_back(l.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
  }
  std::optional<std::size_t> type_field;
  // Starts at 1 because the first field is read as the id, whatever the layout calls it.
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (fields[i] == "etype") {
      type_field = i;
      break;
    }
  }
  // Open mentions are held by index, not by reference, since entities grows while they are open
  // and may move its elements.
  std::vector<std::pair<std::string, std::size_t>> open;
  std::vector<std::string_view> groups, closing;
  // Adds the row to each open mention. One that was opened on this very row has it already, which
  // the check on the last node catches.
  const auto extend_open = [&](std::uint32_t r) {
    for (const auto& [id, e] : open) {
      auto& nodes = m.entities[e].nodes;
      if (nodes.empty() || nodes.back() != node_id::row(r)) nodes.push_back(node_id::row(r));
    }
  };
  std::vector<std::string_view> parts;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto value = m.row_property(r, "Entity");
    if (!value) {
      extend_open(r);
      continue;
    }
    entity_groups(*value, groups);
    closing.clear();
    for (std::string_view g : groups) {
      const bool opens = g.front() == '(';
      const bool closes = g.back() == ')';
      std::string_view inner = g;
      while (!inner.empty() && inner.front() == '(') inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
      if (opens) {
        parts.clear();
        std::size_t start = 0;
        // Makes at most as many parts as the layout has fields, and the last one keeps its dashes.
        // With four fields, "e1-person-1-a-b" gives "e1", "person", "1" and "a-b". A shorter value
        // gives fewer parts, but never none.
        while (parts.size() + 1 < fields.size()) {
          const std::size_t dash = inner.find('-', start);
          if (dash == std::string_view::npos) break;
          parts.push_back(inner.substr(start, dash - start));
          start = dash + 1;
        }
        parts.push_back(inner.substr(start));
        EntitySpan span;
        span.id = std::string(before_bracket(parts[0]));
        if (type_field && *type_field < parts.size() && !parts[*type_field].empty()) {
          span.type = std::string(parts[*type_field]);
        }
        span.nodes.push_back(node_id::row(r));
        const std::size_t e = m.entities.size();
        m.entities.push_back(std::move(span));
        // A mention such as "(e1)" begins and ends on one row, so it never enters the open list.
        if (!closes) open.emplace_back(*m.entities[e].id, e);
      } else if (closes) {
        closing.push_back(before_bracket(inner));
      }
    }
    // Runs before the closings are applied, so the row with the closing bracket still belongs to
    // its mention.
    extend_open(r);
    for (std::string_view id : closing) {
      // Searched from the back, so of two open mentions with the same id the later one closes
      // first. An id that isn't open changes nothing.
      for (std::size_t i = open.size(); i-- > 0;) {
        if (open[i].first == id) {
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
    }
  }

  // Numbers count from 1, and row_entity_types subtracts 1 again. Going through the list in order
  // leaves each row's numbers ascending.
  for (std::size_t n = 0; n < m.entities.size(); ++n) {
    for (std::uint64_t node : m.entities[n].nodes) {
      const std::uint32_t r = node_id::row_index(node);
      if (r < rows) m.token_rows[r].more().entity_numbers.push_back(static_cast<std::uint32_t>(n + 1));
    }
  }
}

}  // namespace vesko::text
