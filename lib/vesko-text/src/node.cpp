// The adapter operations of structure: children, parents, names, traits.
// Every id is checked: an unknown block, row, sentence or token answers none,
// false or an empty list, never a fault.

#include <algorithm>
#include <array>

#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

// The shared gate for token ids: parent(), name() and traits() go through it. The checks run in a
// needed order, since tier(b) is dereferenced unchecked and relies on the block and tier tests
// before it. A slot of class kNone counts as no token even though its index is in range.
std::optional<TierToken> TextModel::tier_token(NodeId id) const {
  if (node_id::kind(id) != node_id::Kind::Token) return std::nullopt;
  const std::uint64_t b = node_id::tier_block(id);
  if (!valid_block(b) || !has_tier(b)) return std::nullopt;
  const TierView* t = tier(b);
  const std::uint32_t n = node_id::item(id);
  if (n >= t->tokens().size()) return std::nullopt;
  const TierToken k = t->tokens()[n];
  if (k.cls() == TierToken::kNone) return std::nullopt;
  return k;
}

std::optional<TextModel::CellAt> TextModel::cell_at(NodeId id) const {
  if (node_id::kind(id) != node_id::Kind::Cell || plain_cells.empty()) return std::nullopt;
  const std::uint64_t list = node_id::cell_list(id);
  // The lookup runs only for a valid block, so a non-null run also proves that blocks[list] below
  // may be indexed.
  const PlainCells::Run* run = valid_block(list) ? plain_cells.find(list) : nullptr;
  const std::uint32_t k = node_id::item(id);
  if (!run || k >= plain_cells.count(*run)) return std::nullopt;
  const std::string_view all = blocks[list].text();
  const std::uint32_t from = plain_cells.start(*run, k), to = plain_cells.end(*run, k);
  // Both bounds are tested before the cut, so substr cannot throw and the length cannot wrap below
  // zero. With a text of 10 bytes, a cell from 4 to 9 gives 5 bytes, while one from 4 to 12
  // answers none.
  if (from > to || to > all.size()) return std::nullopt;
  return CellAt{list, k, plain_cells.count(*run), all.substr(from, to - from), TextRef(plain_cells.title(*run, k))};
}

// Rows, tokens and cells are leaves. A sentence lists its tokens. A block gathers up to four
// groups, always in a fixed order: child blocks before plain cells, and rows last; only the place
// of the sentences varies.
std::vector<NodeId> TextModel::children(NodeId node) const {
  std::vector<NodeId> out;
  switch (node_id::kind(node)) {
    case node_id::Kind::Row:
    case node_id::Kind::Token:
    case node_id::Kind::Cell:
      return out;
    case node_id::Kind::Sentence: {
      const std::uint64_t b = node_id::tier_block(node);
      if (!valid_block(b) || !has_tier(b)) return out;
      const TierView* t = tier(b);
      const std::uint32_t i = node_id::item(node);
      // The starts need one more entry after this sentence's, which serves as its end. With starts
      // 0, 4, 9, sentence 1 covers tokens 4 to 8 and item 2 is refused. Widening to 64 bits keeps
      // the addition from wrapping at the largest item.
      if (std::uint64_t{i} + 1 >= t->sentence_starts().size()) return out;
      // A tier from elsewhere is not trusted: only tokens that exist and say
      // they belong to this sentence are its children.
      const std::uint32_t from = t->sentence_starts()[i];
      // The end is capped by the token count and by what the item part of an id can hold. If the
      // starts run backwards, from is not below to and the loop does nothing.
      const std::uint64_t to = std::min<std::uint64_t>({t->sentence_starts()[i + 1], node_id::kItemMask + 1, t->tokens().size()});
      for (std::uint64_t k = from; k < to; ++k) {
        // parent() asks the same sentence_of, so both directions follow one source.
        if (t->tokens()[k].cls() != TierToken::kNone && t->sentence_of(k) == i) out.push_back(node_id::token(b, k));
      }
      return out;
    }
    case node_id::Kind::Block:
      break;
  }
  const TextBlock* x = block(node);
  if (!x) return out;
  std::vector<NodeId> sentences;
  if (has_tier(node)) {
    // Sentences past the item mask are left out, because their number would not fit in an id.
    const std::size_t n = std::min<std::size_t>(tier(node)->sentences().size(), node_id::kItemMask + 1);
    sentences.reserve(n);
    for (std::size_t s = 0; s < n; ++s) sentences.push_back(node_id::sentence(node, s));
  }
  // Decides where the sentences go. A titled section with two sentences, three child blocks and
  // one row lists sentences, blocks, row; without a title it lists blocks, sentences, row.
  const bool heading = (x->kind == BlockKind::Section && x->title() && !x->title()->empty()) ||
                       (x->kind == BlockKind::Root && meta.title && !meta.title->empty());
  // Most documents have no rows: no lookup for them.
  const RowsByBlock::Rows rows = rows_by_block.find(node);
  const ChildSpan kids = child_list(node);
  // Plain cells are not counted here, so the list may still grow when there are some.
  out.reserve(kids.size() + sentences.size() + rows.size());
  if (heading) out.insert(out.end(), sentences.begin(), sentences.end());
  out.insert(out.end(), kids.begin(), kids.end());
  if (!plain_cells.empty()) {
    if (const PlainCells::Run* run = plain_cells.find(node)) {
      for (std::uint32_t k = 0, n = plain_cells.count(*run); k < n; ++k) out.push_back(node_id::cell(node, k));
    }
  }
  if (!heading) out.insert(out.end(), sentences.begin(), sentences.end());
  for (std::uint32_t r : rows) out.push_back(node_id::row(r));
  return out;
}

// Checks the stored child and row lists, not the parent fields. A block or row that no list names
// does not make the answer false.
bool TextModel::forms_tree() const {
  std::vector<bool> listed(blocks.size(), false);
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    for (std::uint64_t c : child_list(b)) {
      // A child must have a higher index than its parent, which rules out cycles, and may be
      // listed once only. Block 3 listing 2 fails, and so does block 5 listed under both 1 and 3.
      if (c <= b || c >= blocks.size() || listed[c]) return false;
      listed[c] = true;
    }
  }
  std::vector<bool> rows(token_rows.size(), false);
  bool tree = true;
  // A return inside the callback would leave only the callback, so failures are gathered in a
  // flag.
  rows_by_block.each([&](std::uint64_t block, const RowsByBlock::Rows& list) {
    if (block >= blocks.size()) tree = false;
    for (std::uint32_t r : list) {
      if (r >= rows.size() || rows[r]) tree = false;
      // The range is tested again because a bad row number does not stop the loop, and the write
      // must not pass the end.
      if (r < rows.size()) rows[r] = true;
    }
  });
  return tree;
}

std::optional<NodeId> TextModel::parent(NodeId node) const {
  switch (node_id::kind(node)) {
    case node_id::Kind::Block: {
      const TextBlock* x = block(node);
      if (!x || !x->parent || !valid_block(*x->parent)) return std::nullopt;
      return *x->parent;
    }
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(node);
      if (r >= token_rows.size()) return std::nullopt;
      return token_rows[r].block;
    }
    case node_id::Kind::Sentence: {
      const std::uint64_t b = node_id::tier_block(node);
      if (!valid_block(b) || !has_tier(b)) return std::nullopt;
      return b;
    }
    case node_id::Kind::Token: {
      const std::optional<TierToken> t = tier_token(node);
      const std::uint64_t b = node_id::tier_block(node);
      if (!t) return std::nullopt;
      // A token found by tier_token has already proved that block and tier exist, so tier(b) needs
      // no new check.
      const std::uint32_t s = tier(b)->sentence_of(node_id::item(node));
      if (s >= tier(b)->sentences().size()) return std::nullopt;
      return node_id::sentence(b, s);
    }
    case node_id::Kind::Cell: {
      const std::optional<CellAt> c = cell_at(node);
      if (!c) return std::nullopt;
      return c->list;
    }
  }
  return std::nullopt;
}

AdapterText TextModel::name(NodeId node) const {
  switch (node_id::kind(node)) {
    case node_id::Kind::Row:
      if (node_id::row_index(node) >= token_rows.size()) return {};
      return AdapterText::lend("token");
    case node_id::Kind::Token:
      if (!tier_token(node)) return {};
      return AdapterText::lend("token");
    case node_id::Kind::Sentence: {
      const std::uint64_t b = node_id::tier_block(node);
      if (!valid_block(b) || !has_tier(b) || node_id::item(node) >= tier(b)->sentences().size()) return {};
      return AdapterText::lend("sentence");
    }
    case node_id::Kind::Cell:
      if (!cell_at(node)) return {};
      // A plain cell takes the word for an unordered item. The result is dereferenced untested, so
      // kind_word must keep an entry for that kind.
      return AdapterText::lend(*kind_word(static_cast<std::uint8_t>(BlockKind::UnorderedItem)));
    case node_id::Kind::Block:
      break;
  }
  const TextBlock* x = block(node);
  if (!x) return {};
  // A span answers with its own name, and with an empty text if it has none; it does not fall back
  // to the word for its kind.
  if (x->kind == BlockKind::Span) {
    const auto& n = x->span_name();
    return n ? AdapterText::lend(*n) : AdapterText();
  }
  const auto w = kind_word(static_cast<std::uint8_t>(x->kind));
  return w ? AdapterText::lend(*w) : AdapterText();
}

namespace {

bool has(const std::vector<AdapterText>& list, std::string_view w) {
  return std::any_of(list.begin(), list.end(), [&](const AdapterText& t) { return t.is(w); });
}

}  // namespace

std::vector<AdapterText> TextModel::traits(NodeId node) const {
  std::vector<AdapterText> out;
  switch (node_id::kind(node)) {
    case node_id::Kind::Sentence:
      // name() does the range checks, so an empty name means there is no such sentence.
      if (name(node)) out.push_back(AdapterText::lend("derived"));
      return out;
    case node_id::Kind::Token: {
      const std::optional<TierToken> t = tier_token(node);
      if (!t) return out;
      out.push_back(AdapterText::lend(class_word(t->cls())));
      if (t->cls() == 2 && is_quote_marks(span_text(node_id::tier_block(node), t->start, t->end()))) {
        out.push_back(AdapterText::lend("quote"));
      }
      return out;
    }
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(node);
      if (r >= token_rows.size()) return out;
      const TokenRow& row = token_rows[r];
      // An empty node gets this one trait; its class is not consulted.
      if (row.empty_node) {
        out.push_back(AdapterText::lend("empty"));
        return out;
      }
      out.push_back(AdapterText::lend(class_word(row.cls)));
      if (row.cls == 2 && is_quote_marks(row_form(r))) out.push_back(AdapterText::lend("quote"));
      return out;
    }
    case node_id::Kind::Cell:
      // As a cell's block: an item, and a cell.
      if (cell_at(node)) {
        out.push_back(AdapterText::lend("block"));
        out.push_back(AdapterText::lend("cell"));
      }
      return out;
    case node_id::Kind::Block:
      break;
  }
  const TextBlock* x = block(node);
  if (!x) return out;
  const auto k = static_cast<std::uint8_t>(x->kind);
  // Keeps the first occurrence and its place in the list. Two tags with the same slug give one
  // trait.
  const auto add_unique = [&](AdapterText w) {
    if (!has(out, w.view())) out.push_back(std::move(w));
  };
  if (x->kind == BlockKind::Root) {
    const auto label = [&](std::string_view prefix, const std::string& value) {
      const std::string s = slug(value);
      // The word is composed here, so it is handed over as a string of its own, not lent. The
      // prefix keeps groups apart: a tag and a category that both slug to news stay tag:news and
      // category:news.
      if (!s.empty()) add_unique(AdapterText(std::string(prefix) + ":" + s));
    };
    for (const std::string& tag : meta.tags) label("tag", tag);
    if (meta.category) label("category", *meta.category);
  } else {
    // These are numeric BlockKind values, as are the ones in the target test below, so renumbering
    // the enum means updating both. Kind 14 never gets the block trait here; kind 4 does unless it
    // is deixis or derived.
    static constexpr std::array<std::uint8_t, 10> kNoBlock{2, 3, 14, 15, 16, 18, 20, 21, 25, 26};
    if (!x->deixis && !x->derived && std::find(kNoBlock.begin(), kNoBlock.end(), k) == kNoBlock.end()) {
      out.push_back(AdapterText::lend("block"));
    }
  }
  for (const std::string& t : x->traits()) add_unique(AdapterText::lend(t));
  if (x->derived) out.push_back(AdapterText::lend("derived"));
  if ((x->kind == BlockKind::Ref || x->kind == BlockKind::Cit) && x->dangling) out.push_back(AdapterText::lend("dangling"));
  if (x->kind == BlockKind::Bib && x->genus()) out.push_back(AdapterText::lend(*x->genus()));
  // An anchor is a target even without an onym. Others need an onym, no deixis and a kind outside
  // the excluded numbers: with an onym, 17 is refused and 18 accepted.
  if (x->kind == BlockKind::Anchor || (x->onym() && !x->deixis && !(k >= 11 && k <= 17) && k != 25 && k != 26)) {
    out.push_back(AdapterText::lend("target"));
  }
  if (x->kind == BlockKind::Cit && x->extra().links().locator) out.push_back(AdapterText::lend("locator"));
  if (is_note_kind(x->kind)) {
    // Deixis takes precedence over note, and an aside without deixis gets neither word.
    if (x->deixis) {
      out.push_back(AdapterText::lend("deixis"));
    } else if (x->kind != BlockKind::Aside) {
      out.push_back(AdapterText::lend("note"));
    }
    if (x->dangling) out.push_back(AdapterText::lend("dangling"));
  }
  if (x->tabula) out.push_back(AdapterText::lend("tabula"));
  if (x->row) out.push_back(AdapterText::lend("row"));
  if (x->cell) out.push_back(AdapterText::lend("cell"));
  return out;
}

MetadataKeys TextModel::metadata_keys(NodeId) const {
  // Every node gets the same keys, known or not. The array is static, so it outlives the call.
  static constexpr std::array<std::string_view, 4> kKeys{"level", "lang", "form", "n"};
  return kKeys;
}

}  // namespace vesko::text
