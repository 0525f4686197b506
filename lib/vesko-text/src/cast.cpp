// Cast tables and the persons and places layers.
//
// A mention is looked for at every word token: its window is the token and
// the next ones of its sentence, and the entries are tried in table order,
// each on its longest window first. The literal rules are found through an
// index (a whole first word, or a stem by its length) and compared as texts;
// only "pattern" entries run a regular expression, under the match limits.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "encoding/utf8.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/layers.hpp"

namespace vesko::text {

namespace {

std::string_view trimmed(std::string_view s) { return html::trim_unicode_space(s); }

// Where the first white-space character of `s` starts; npos without one.
std::size_t first_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) return i;
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (html::is_unicode_space(utf8::next(s, i))) return at;
  }
  return std::string_view::npos;
}

std::uint64_t word_count(std::string_view s) {
  return std::max<std::uint64_t>(1, html::split_unicode_space(s).size());
}

struct Word {
  std::string_view text;
  NodeId node;
  std::uint64_t group;  // the token's sentence (tiers) or its row's block
};

// The word tokens in document order, handed over in runs that no window
// crosses: a tier block's words, or the rows of one block.
template <class F>
void each_word_run(const TextModel& m, F&& f) {
  std::vector<Word> run;
  if (m.tier_mode) {
    for (std::uint64_t b : m.tier_blocks()) {
      const TierView* t = m.tier(b);
      if (!t) continue;
      const std::string_view text = m.tier_text(b);
      run.clear();
      for (std::size_t k = 0; k < t->tokens().size(); ++k) {
        const TierToken tok = t->tokens()[k];
        if (tok.cls() != 0 || tok.end() > text.size()) continue;
        run.push_back({text.substr(tok.start, tok.end() - tok.start), node_id::token(b, k),
                       node_id::sentence(b, t->sentence_of(k))});
      }
      if (!run.empty()) f(std::span<const Word>(run));
    }
    return;
  }
  for (std::uint32_t r = 0; r < m.token_rows.size(); ++r) {
    const TokenRow& row = m.token_rows[r];
    if (row.cls != 0 || row.empty_node) continue;
    if (!run.empty() && run.back().group != row.block) {
      f(std::span<const Word>(run));
      run.clear();
    }
    run.push_back({m.row_form(r), node_id::row(r), row.block});
  }
  if (!run.empty()) f(std::span<const Word>(run));
}

// The entries with a matcher, indexed for the windows of word tokens.
class Mentions {
 public:
  explicit Mentions(std::span<const CastEntry> entries) : entries_(entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const CastEntry& e = entries[i];
      if (e.matcher.kind == CastMatcher::Kind::None) continue;
      const auto p = static_cast<std::uint32_t>(order_.size());
      order_.push_back(i);
      span_ = std::max<std::uint64_t>(span_, std::max<std::uint64_t>(1, e.span));
      const std::string_view v = e.matcher.literal;
      switch (e.matcher.kind) {
        case CastMatcher::Kind::Pattern:
          patterns_.push_back(p);
          break;
        case CastMatcher::Kind::Prefix:
          // A stem of one word is a prefix of the token itself; a longer one
          // needs the token to be its first word.
          if (first_space(v) == std::string_view::npos) {
            stems_[v].push_back(p);
            stem_lengths_.push_back(v.size());
            break;
          }
          [[fallthrough]];
        case CastMatcher::Kind::Exact:
          first_word_[v.substr(0, std::min(first_space(v), v.size()))].push_back(p);
          break;
        case CastMatcher::Kind::None:
          break;
      }
    }
    // One alternation of the patterns tells at once whether any of them can
    // match a window; only then are they searched one by one.
    std::vector<RegexUnionPart> parts;
    for (std::uint32_t p : patterns_) parts.push_back({entries_[order_[p]].matcher.pattern->pattern(), false});
    RegexUnion joined = compile_union(parts);
    any_pattern_ = std::move(joined.regex);
    in_union_.assign(order_.size(), false);
    for (std::size_t j = 0; j < patterns_.size(); ++j) in_union_[patterns_[j]] = joined.members[j];
    std::sort(stem_lengths_.begin(), stem_lengths_.end());
    stem_lengths_.erase(std::unique(stem_lengths_.begin(), stem_lengths_.end()), stem_lengths_.end());
  }

  bool empty() const { return order_.empty(); }
  // The largest span: no window is longer.
  std::uint64_t span() const { return span_; }

  // The entry (its index in the table) that the window of words[0] names:
  // the first in table order that matches, each tried on its longest window
  // first.
  std::expected<std::optional<std::size_t>, std::string> first(std::span<const Word> window) {
    const std::string_view t = window.front().text;
    window_ = window;
    built_ = 0;
    joined_.clear();
    ends_.clear();
    may_.assign(window.size(), kUnknown);
    // A token with white space inside (a given word or form) may start any
    // literal: every entry is tried.
    if (first_space(t) != std::string_view::npos) {
      for (std::uint32_t p = 0; p < order_.size(); ++p) {
        auto hit = matches(p, t);
        if (!hit) return std::unexpected(std::move(hit.error()));
        if (*hit) return order_[p];
      }
      return std::nullopt;
    }
    hits_.clear();
    if (auto it = first_word_.find(t); it != first_word_.end()) hits_.insert(hits_.end(), it->second.begin(), it->second.end());
    for (std::size_t len : stem_lengths_) {
      if (len > t.size()) break;
      if (auto it = stems_.find(t.substr(0, len)); it != stems_.end()) {
        hits_.insert(hits_.end(), it->second.begin(), it->second.end());
      }
    }
    std::sort(hits_.begin(), hits_.end());
    // Literal hits and patterns, merged in table order.
    std::size_t a = 0, b = 0;
    while (a < hits_.size() || b < patterns_.size()) {
      std::uint32_t p;
      if (b == patterns_.size() || (a < hits_.size() && hits_[a] < patterns_[b])) {
        p = hits_[a++];
      } else {
        p = patterns_[b++];
      }
      auto hit = matches(p, t);
      if (!hit) return std::unexpected(std::move(hit.error()));
      if (*hit) return order_[p];
    }
    return std::nullopt;
  }

  // The entry that a whole text (a dialogue's title) names.
  std::expected<std::optional<std::size_t>, std::string> first_in(std::string_view text) const {
    for (std::size_t i : order_) {
      const CastEntry& e = entries_[i];
      switch (e.matcher.kind) {
        case CastMatcher::Kind::Prefix:
          if (text.starts_with(e.matcher.literal)) return i;
          break;
        case CastMatcher::Kind::Exact:
          if (text == e.matcher.literal) return i;
          break;
        case CastMatcher::Kind::Pattern: {
          auto hit = search(e, text);
          if (!hit) return std::unexpected(std::move(hit.error()));
          if (*hit) return i;
          break;
        }
        case CastMatcher::Kind::None:
          break;
      }
    }
    return std::nullopt;
  }

 private:
  static std::expected<bool, std::string> search(const CastEntry& e, std::string_view text) {
    switch (e.matcher.pattern->search(text)) {
      case Regex::Outcome::Match:
        return true;
      case Regex::Outcome::LimitExceeded:
        return std::unexpected(e.matcher.pattern->limit_diagnostic("cast pattern for " + e.id));
      default:
        return false;
    }
  }

  // The window's first k words joined by one space.
  std::string_view joined(std::size_t k) {
    for (; built_ < k; ++built_) {
      if (built_) joined_ += ' ';
      joined_ += window_[built_].text;
      ends_.push_back(joined_.size());
    }
    return std::string_view(joined_).substr(0, ends_[k - 1]);
  }

  std::expected<bool, std::string> matches(std::uint32_t p, std::string_view t) {
    const CastEntry& e = entries_[order_[p]];
    const std::size_t longest = static_cast<std::size_t>(
        std::min<std::uint64_t>(window_.size(), std::max<std::uint64_t>(1, e.span)));
    const std::string_view v = e.matcher.literal;
    switch (e.matcher.kind) {
      case CastMatcher::Kind::Prefix:
        // Every window starts with the token, and each is a prefix of the
        // longest: that one alone decides.
        if (v.size() <= t.size()) return t.starts_with(v);
        return joined(longest).starts_with(v);
      case CastMatcher::Kind::Exact:
        if (v.size() == t.size()) return t == v;
        if (v.size() < t.size()) return false;
        for (std::size_t k = longest; k >= 2; --k) {
          const std::string_view w = joined(k);
          if (w.size() == v.size()) return w == v;
          if (w.size() < v.size()) return false;
        }
        return false;
      case CastMatcher::Kind::Pattern:
        for (std::size_t k = longest; k >= 1; --k) {
          if (in_union_[p] && !any_may_match(k)) continue;
          auto hit = search(e, joined(k));
          if (!hit || *hit) return hit;
        }
        return false;
      case CastMatcher::Kind::None:
        break;
    }
    return false;
  }

  // Whether some pattern of the alternation matches the first k words; a
  // search past a limit says maybe, and the patterns are searched alone.
  bool any_may_match(std::size_t k) {
    std::uint8_t& known = may_[k - 1];
    if (known == kUnknown) {
      known = any_pattern_->search(joined(k)) == Regex::Outcome::NoMatch ? kNo : kMaybe;
    }
    return known == kMaybe;
  }

  static constexpr std::uint8_t kUnknown = 0, kNo = 1, kMaybe = 2;

  std::span<const CastEntry> entries_;
  std::vector<std::size_t> order_;       // table indexes of the entries with a matcher
  std::vector<std::uint32_t> patterns_;  // positions in order_
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> first_word_, stems_;
  std::vector<std::size_t> stem_lengths_;
  std::optional<Regex> any_pattern_;
  std::vector<bool> in_union_;  // by position in order_
  std::uint64_t span_ = 0;
  // Per window.
  std::span<const Word> window_;
  std::size_t built_ = 0;
  std::string joined_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint32_t> hits_;
  std::vector<std::uint8_t> may_;
};

// Steps shared by both layers: a block per entry, then the token mentions.
std::expected<void, std::string> blocks_and_mentions(TextModel& m, std::span<const CastEntry> entries, BlockKind kind,
                                                     std::string_view name, Mentions& mentions) {
  m.drop_derived();
  std::unordered_set<std::string> present;
  for (const TextBlock& x : m.blocks) {
    if (x.kind == kind && x.onym()) present.insert(*x.onym());
  }
  for (const CastEntry& e : entries) {
    if (!present.insert(e.id).second) continue;
    const std::uint64_t b = m.add_block(kind, m.root_block);
    TextBlock& x = m.blocks[b];
    x.set_title(e.label);
    x.set_onym(e.id);
    x.more().attributes = e.attributes;
  }
  if (mentions.empty()) return {};
  // Texts are read after every block is added: the words are views into them.
  const std::size_t width = static_cast<std::size_t>(mentions.span());
  std::optional<std::string> failure;
  each_word_run(m, [&](std::span<const Word> run) {
    for (std::size_t i = 0; i < run.size() && !failure; ++i) {
      const Word& w = run[i];
      if (m.has_attribute(w.node, name)) continue;
      std::size_t end = i + 1;
      while (end < run.size() && end - i < width && run[end].group == w.group) ++end;
      auto hit = mentions.first(run.subspan(i, end - i));
      if (!hit) {
        failure = std::move(hit.error());
      } else if (*hit) {
        m.add_attribute(w.node, name, entries[**hit].id);
      }
    }
  });
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// The first value of a pair named `name`.
std::optional<std::string_view> first_value(const PairList& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs) {
    if (n == name) return v;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<CastEntry>, std::string> read_cast_table(std::string_view csv) {
  auto table = csv::CsvAdapter::read_records(csv, ',', false);
  if (!table) return std::unexpected(table.error().to_string());
  const std::vector<std::string>& columns = table->columns();
  const auto id_column = table->column_index("id");
  if (!id_column) {
    std::string found;
    for (const std::string& c : columns) {
      if (!found.empty()) found += ", ";
      found += c;
    }
    return std::unexpected("a cast table needs an id column (found: " + found + ")");
  }
  struct Rule {
    std::string_view column;
    CastMatcher::Kind kind;
  };
  static constexpr Rule kRules[] = {{"pattern", CastMatcher::Kind::Pattern},
                                    {"stem", CastMatcher::Kind::Prefix},
                                    {"prefix", CastMatcher::Kind::Prefix},
                                    {"mention", CastMatcher::Kind::Exact},
                                    {"form", CastMatcher::Kind::Exact}};
  std::optional<std::size_t> rule_columns[std::size(kRules)];
  for (std::size_t r = 0; r < std::size(kRules); ++r) rule_columns[r] = table->column_index(kRules[r].column);
  const auto name_column = table->column_index("name");

  std::vector<CastEntry> entries;
  entries.reserve(table->row_count());
  for (std::uint64_t k = 1; k <= table->row_count(); ++k) {
    const std::string_view id = trimmed(table->field(k, *id_column));
    if (id.empty()) continue;
    CastEntry e;
    e.id = std::string(id);
    for (std::size_t r = 0; r < std::size(kRules); ++r) {
      if (!rule_columns[r]) continue;
      const std::string_view value = trimmed(table->field(k, *rule_columns[r]));
      if (value.empty()) continue;
      e.matcher.kind = kRules[r].kind;
      if (kRules[r].kind == CastMatcher::Kind::Pattern) {
        auto compiled = Regex::compile(value);
        if (!compiled) return std::unexpected("cast pattern for " + e.id + ": " + compiled.error());
        e.matcher.pattern = std::move(*compiled);
      } else {
        e.matcher.literal = std::string(value);
      }
      e.span = word_count(value);
      break;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] == "id") continue;
      const std::string_view value = trimmed(table->field(k, c));
      if (!value.empty()) e.attributes.emplace_back(columns[c], std::string(value));
    }
    const std::string_view name = name_column ? trimmed(table->field(k, *name_column)) : std::string_view();
    e.label = name.empty() ? e.id : std::string(name);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::expected<void, std::string> prosopon_layer(TextModel& m, std::span<const CastEntry> entries) {
  static constexpr std::string_view kName = "prosopon";
  Mentions mentions(entries);
  if (auto done = blocks_and_mentions(m, entries, BlockKind::Character, kName, mentions); !done) return done;
  // Coreference entities an entry claims by its first "chain" or "cluster".
  std::unordered_map<std::string_view, std::size_t> claimed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const auto& [n, v] : entries[i].attributes) {
      if (n == "chain" || n == "cluster") {
        claimed.try_emplace(v, i);
        break;
      }
    }
  }
  if (!claimed.empty()) {
    for (const EntitySpan& entity : m.entities) {
      if (!entity.id || entity.nodes.empty()) continue;
      if (auto it = claimed.find(*entity.id); it != claimed.end()) {
        m.add_attribute(entity.nodes.front(), kName, entries[it->second].id);
      }
    }
  }
  // Dialogue blocks named by their title.
  if (!mentions.empty()) {
    for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
      const TextBlock& x = m.blocks[b];
      if (x.kind != BlockKind::Dialogue || !x.title() || m.has_attribute(b, kName)) continue;
      auto hit = mentions.first_in(*x.title());
      if (!hit) return std::unexpected(std::move(hit.error()));
      if (*hit) m.add_attribute(b, kName, entries[**hit].id);
    }
  }
  m.link_speakers();
  return {};
}

std::expected<void, std::string> chora_layer(TextModel& m, std::span<const CastEntry> entries) {
  static constexpr std::string_view kName = "chora";
  Mentions mentions(entries);
  if (auto done = blocks_and_mentions(m, entries, BlockKind::Place, kName, mentions); !done) return done;
  // The place links, rebuilt from the attributes.
  m.drop_derived();
  std::unordered_map<std::string, std::uint64_t> places;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    if (x.kind == BlockKind::Place && x.onym()) places.try_emplace(*x.onym(), b);
  }
  for (TextBlock& x : m.blocks) {
    if (x.kind == BlockKind::Place && !x.extra().links().mentions.empty()) x.more().more_links().mentions.clear();
  }
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    TextBlock& x = m.blocks[b];
    if (x.kind == BlockKind::Place) continue;
    x.set_place(std::nullopt);
    const std::optional<std::string_view> value = first_value(x.attributes(), kName);
    if (!value) continue;
    if (auto it = places.find(std::string(*value)); it != places.end()) {
      x.set_place(it->second);
      m.blocks[it->second].more().more_links().mentions.push_back(b);
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> links;
  for (const auto& [node, pairs] : m.node_attributes) {
    if (auto link = attribute_link(node, pairs, kName, places)) links.push_back(*link);
  }
  std::sort(links.begin(), links.end());
  m.node_places.clear();
  for (const auto& [node, place] : links) {
    m.node_places.emplace(node, place);
    m.blocks[place].more().more_links().mentions.push_back(node);
  }
  return {};
}

}  // namespace vesko::text
