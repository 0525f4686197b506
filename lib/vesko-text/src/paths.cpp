// Node paths, the plan estimate, and word lookups through the token index.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <unicode/uchar.h>

#include "adapter/estimate_walk.hpp"
#include "encoding/utf8.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

// Climbs from the block to the root, one word per level, then joins the words from the top down. A
// word gets a number when its parent has two or more children that share it: the second of three
// same-kind children ends in "[2]", a sole one has no brackets. The numbers come from two tables
// kept between calls, which are rebuilt when their size differs from the number of blocks.
std::string TextModel::block_path(std::uint64_t b) const {
  if (sibling_ord_.size() != blocks.size()) {
    // One pass over every child list: the ordinals of all blocks at once,
    // so a path costs its depth, not the width of the levels it crosses.
    sibling_ord_.assign(blocks.size(), 0);
    sibling_count_.assign(blocks.size(), 0);
    std::array<std::uint32_t, 256> counts{};
    // A named span is counted among the spans of its own name, as a name
    // test finds it.
    std::unordered_map<std::string_view, std::uint32_t> span_counts;
    const auto span_word = [&](std::uint64_t c) -> std::optional<std::string_view> {
      if (blocks[c].kind != BlockKind::Span || !blocks[c].span_name()) return std::nullopt;
      return std::string_view(*blocks[c].span_name());
    };
    for (std::uint64_t p = 0; p < blocks.size(); ++p) {
      counts.fill(0);
      span_counts.clear();
      const ChildSpan kids = child_list(p);
      for (std::uint64_t c : kids) {
        // A child number past the end of blocks is passed over in both loops; it would index
        // outside the tables.
        if (c >= blocks.size()) continue;
        if (auto word = span_word(c)) sibling_ord_[c] = ++span_counts[*word];
        else sibling_ord_[c] = ++counts[static_cast<std::uint8_t>(blocks[c].kind)];
      }
      // The totals are known only after the first loop has seen each child, so a second loop
      // copies them out. With three children of one kind, all three get count 3 and ordinals 1, 2
      // and 3.
      for (std::uint64_t c : kids) {
        if (c >= blocks.size()) continue;
        if (auto word = span_word(c)) sibling_count_[c] = span_counts[*word];
        else sibling_count_[c] = counts[static_cast<std::uint8_t>(blocks[c].kind)];
      }
    }
  }
  std::vector<std::string> segments;
  std::optional<std::uint64_t> at = b;
  // The step limit ends the climb even if the parent links form a ring.
  for (std::size_t steps = 0; at && valid_block(*at) && steps <= blocks.size(); ++steps) {
    const TextBlock& x = blocks[*at];
    if (x.kind != BlockKind::Root) {
      std::string word = x.kind != BlockKind::Span ? std::string(*kind_word(static_cast<std::uint8_t>(x.kind)))
                         : x.span_name()         ? std::string(*x.span_name())
                                                 : std::string("span");
      // A block without a parent was in no child list that its own link confirms, so it stays
      // unnumbered. Ordinals start at 1 because the counter is raised before it is stored.
      if (x.parent && sibling_count_[*at] >= 2) word += "[" + std::to_string(sibling_ord_[*at]) + "]";
      segments.push_back(std::move(word));
    }
    at = x.parent;
  }
  std::string out;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    out += '/';
    out += *it;
  }
  // No segments are left for the root itself, nor for a number that is no valid block; both read
  // "/".
  return out.empty() ? "/" : out;
}

namespace {

// A segment below a block's path: the root's path is "/" already, so its
// own sentences and tokens read "/sentence", not "//sentence".
std::string below(std::string parent, std::string_view segment) {
  if (parent != "/") parent += '/';
  parent += segment;
  return parent;
}

}  // namespace

// Each kind of id finds its block first and puts its own segment below that block's path. An id
// that names no node gives the empty string, except that a token id whose block is valid but whose
// token is not found falls back to the block's path.
std::string TextModel::node_path(NodeId id) const {
  // The sentence index counts from 0 and the path from 1, so index 1 of three sentences reads
  // "sentence[2]". With one sentence, or no tier to count in, the word stands alone.
  const auto sentence_segment = [&](std::uint64_t b, std::uint32_t s) {
    const TierView* t = tier(b);
    if (!t || t->sentences().size() <= 1) return std::string("sentence");
    return "sentence[" + std::to_string(s + 1) + "]";
  };
  switch (node_id::kind(id)) {
    case node_id::Kind::Block:
      if (!valid_block(id)) return {};
      return block_path(id);
    case node_id::Kind::Cell: {
      const std::optional<CellAt> c = cell_at(id);
      if (!c) return {};
      std::string p = below(block_path(c->list), *kind_word(static_cast<std::uint8_t>(BlockKind::UnorderedItem)));
      // As with sentences, k counts from 0 and the number is shown from two cells up.
      if (c->count >= 2) p += "[" + std::to_string(c->k + 1) + "]";
      return p;
    }
    case node_id::Kind::Sentence: {
      const std::uint64_t b = node_id::tier_block(id);
      if (!valid_block(b)) return {};
      return below(block_path(b), sentence_segment(b, node_id::item(id)));
    }
    case node_id::Kind::Token: {
      const std::uint64_t b = node_id::tier_block(id);
      if (!valid_block(b)) return {};
      const TierView* t = has_tier(b) ? tier(b) : nullptr;
      const std::uint32_t n = node_id::item(id);
      if (!t || n >= t->tokens().size()) return block_path(b);
      const std::uint32_t s = t->sentence_of(n);
      // A token that belongs to no sentence has no sentence segment to hang from, so it gets the
      // path of its block.
      if (s == BlockTier::kNoSentence) return block_path(b);
      std::string token = "token";
      // A sentence's tokens run from its own start to the next entry of sentence_starts, so that
      // entry has to exist. With starts 0, 5, 9, token 6 is in sentence 1, whose first token is 5:
      // it has four tokens and this one is "token[2]". The index is widened before the addition so
      // that it can't wrap.
      if (std::uint64_t{s} + 1 < t->sentence_starts().size()) {
        const std::uint32_t first = t->sentence_starts()[s];
        if (t->sentence_starts()[s + 1] >= first + 2 && n >= first) token += "[" + std::to_string(n - first + 1) + "]";
      }
      return below(block_path(b), sentence_segment(b, s)) + "/" + token;
    }
    case node_id::Kind::Row: {
      const std::uint32_t r = node_id::row_index(id);
      if (r >= token_rows.size()) return {};
      const std::uint32_t b = token_rows[r].block;
      // With an invalid block the parent path is empty, and below() then gives "/token", the same
      // as for a row right under the root.
      const std::string p = valid_block(b) ? block_path(b) : std::string();
      const auto rows = rows_by_block.find(b);
      if (rows.size() <= 1) return below(p, "token");
      const auto it = std::find(rows.begin(), rows.end(), r);
      // The position is the row's place among the rows of its block, from 1; a row missing from
      // that list is given 1.
      const std::size_t pos = it == rows.end() ? 1 : static_cast<std::size_t>(it - rows.begin()) + 1;
      return below(p, "token[" + std::to_string(pos) + "]");
    }
  }
  return {};
}

// The walk itself is shared code; the model lends it three callbacks: one to go through a node's
// children, one to test a node's name, and one that offers no number for any node.
Estimate TextModel::estimate(std::span<const std::string> path, const StepRequest& request) const {
  return json::estimate_walk_visiting(
      root(), path, request, Estimate::Latency::Memory, nullptr,
      [&](NodeId n, auto&& f) { adapter::for_each_child(*this, n, f); },
      [&](NodeId n, std::string_view text) { return name(n).is(text); },
      [](NodeId) { return std::optional<std::uint64_t>(); });
}

// Maps each lowered word form to the ids of its tokens, in the order they are added. It is built
// on the first call and then kept, so tokens added later show up only after token_index_ has been
// cleared.
const TextModel::TokenIndex& TextModel::token_index() const {
  if (token_index_) return *token_index_;
  TokenIndex index;
  std::string key;
  std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> lowered_forms;
  const auto add = [&](std::string_view form, NodeId id) {
    // ASCII without a spelling table is lowered in place; the rest through
    // the model's own rule.
    bool ascii = !modernize, upper = false;
    // Stops at the first byte outside ASCII. What upper holds by then doesn't matter, since it is
    // read only when the whole form was ASCII.
    for (std::size_t i = 0; ascii && i < form.size(); ++i) {
      const auto c = static_cast<unsigned char>(form[i]);
      ascii = c < 0x80;
      upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (ascii && !upper) {
      // Already its own key: most words of running text.
      auto it = index.find(form);
      if (it == index.end()) it = index.emplace(std::string(form), std::vector<NodeId>()).first;
      it->second.push_back(id);
      return;
    }
    // Plain ASCII with a capital: "The" is copied into the reused key buffer and becomes "the".
    if (ascii) {
      key.assign(form);
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    } else {
      // Words repeat: each distinct form is lowered once.
      auto known = lowered_forms.find(form);
      if (known == lowered_forms.end()) known = lowered_forms.emplace(std::string(form), lowered(form)).first;
      key = known->second;
    }
    auto it = index.find(std::string_view(key));
    if (it == index.end()) it = index.emplace(key, std::vector<NodeId>()).first;
    it->second.push_back(id);
  };
  if (tier_mode) {
    for (std::uint64_t b : tier_blocks()) {
      const TierView* t = tier(b);
      if (!t) continue;
      const std::string_view text = tier_text(b);
      // A token's number has to fit the item field of a node id, so numbers above kItemMask are
      // not indexed.
      const std::size_t n = std::min<std::size_t>(t->tokens().size(), node_id::kItemMask + 1);
      for (std::size_t k = 0; k < n; ++k) {
        const TierToken tok = t->tokens()[k];
        // Tokens without a class, and those whose offsets don't fit the text, are left out. The
        // others keep their own index k, so the ids still match the tier.
        if (tok.cls() == TierToken::kNone || tok.start > tok.end() || tok.end() > text.size()) continue;
        add(span_text(b, tok.start, tok.end()), node_id::token(b, k));
      }
    }
  } else {
    for (std::uint32_t r = 0; r < token_rows.size(); ++r) add(row_form(r), node_id::row(r));
  }
  token_index_ = std::move(index);
  return *token_index_;
}

// Answers one kind of query from the index: tokens whose "lower" equals a word. The two empty
// answers differ: nullopt says the query can't be answered here, an empty vector says that no
// token matches. The word is looked up as given, without lowering it first.
std::optional<std::vector<DepthPair>> TextModel::descendants_where(NodeId scope, std::string_view trait,
                                                                   std::string_view property,
                                                                   const Value& value) const {
  if (trait != "token" || property != "lower" || !value.is_text()) return std::nullopt;
  const std::string_view word = value.text();
  if (word.empty() || !utf8::valid(word)) return std::nullopt;
  std::size_t i = 0;
  // Letters, hyphens and both apostrophes may appear in the word; a form such as "3rd" is declined
  // at its digit. The validity test above comes first because the loop decodes the word as UTF-8.
  while (i < word.size()) {
    const char32_t c = utf8::next(word, i);
    if (c != '-' && c != '\'' && c != 0x2019 && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      return std::nullopt;
    }
  }
  if (node_id::kind(scope) != node_id::Kind::Block || !valid_block(scope)) return std::nullopt;
  std::vector<DepthPair> out;
  const auto& index = token_index();
  auto it = index.find(word);
  if (it == index.end()) return out;
  for (NodeId id : it->second) {
    // Climbs from each match until it meets the scope; the number of steps is the depth reported.
    // A token two levels below the scope gives 2. Matches elsewhere run out of parents and are
    // dropped.
    std::optional<NodeId> at = parent(id);
    // Tokens sit under a sentence, a sentence under a block; blocks below.
    for (std::uint64_t steps = 1; at && steps <= blocks.size() + 2; ++steps) {
      if (*at == scope) {
        out.push_back({id, steps});
        break;
      }
      at = parent(*at);
    }
  }
  return out;
}

// Counts token or sentence descendants from the tiers, without visiting them as nodes. Each early
// nullopt marks a request this count can't cover, so the caller must not read it as zero.
std::optional<std::uint64_t> TextModel::count_children(NodeId node, const StepRequest& request) const {
  if (!tier_mode || !request.descendants || !request.name) return std::nullopt;
  const bool tokens = *request.name == "token";
  if (!tokens && *request.name != "sentence") return std::nullopt;
  // Token rows would be tokens outside the tiers, so a model that has any is not counted here.
  if (!token_rows.empty() || node_id::kind(node) != node_id::Kind::Block || !valid_block(node)) return std::nullopt;
  if (request.filters.size() > 1 || (!tokens && !request.filters.empty())) return std::nullopt;
  // A span a reader named so is one of them to the walk too.
  for (const TextBlock& x : blocks) {
    if (x.kind == BlockKind::Span && x.span_name() == std::optional<std::string>(*request.name)) return std::nullopt;
  }
  if (request.filters.size() == 1) {
    const StepFilter& f = request.filters.front();
    if (f.kind != 0 || f.value == nullptr) return std::nullopt;
    const auto found = descendants_where(node, "token", f.property, *f.value);
    if (!found) return std::nullopt;
    // The search reports an id at most once, as it stops climbing when it reaches the scope, so
    // the size of the result is the count.
    return found->size();
  }
  // True for the node itself too. Its own tier therefore counts, while the loop over sentence
  // blocks has to exclude the node by hand.
  const auto inside = [&](std::uint64_t b) {
    std::optional<std::uint64_t> at = b;
    for (std::size_t steps = 0; at && valid_block(*at) && steps <= blocks.size(); ++steps) {
      if (*at == node) return true;
      at = blocks[*at].parent;
    }
    return false;
  };
  std::uint64_t n = 0;
  if (!tokens) {
    // Sentence blocks a reader gave are sentences below too.
    for (std::uint64_t b = 0; b < blocks.size(); ++b) {
      if (b != node && blocks[b].kind == BlockKind::Sentence && inside(b)) ++n;
    }
  }
  for (std::uint64_t b : tier_blocks()) {
    if (!inside(b)) continue;
    const TierView* t = tier(b);
    if (!t) continue;
    if (!tokens) {
      // Capped at the number of items a node id can tell apart.
      n += std::min<std::size_t>(t->sentences().size(), node_id::kItemMask + 1);
      continue;
    }
    // The comparison adds 1 or 0: tokens without a class are not counted, just as the index leaves
    // them out.
    for (const TierToken& k : t->tokens()) n += k.cls() != TierToken::kNone;
  }
  return n;
}

}  // namespace vesko::text
