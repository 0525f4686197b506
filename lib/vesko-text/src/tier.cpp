// Prose units and their reading order, the lazy sentence and token tiers,
// sentence segmentation (tier mode or materialized blocks and rows), span
// members and the word tokens of a document.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

#include "encoding/breaks.hpp"
#include "encoding/utf8.hpp"
#include "kombrisa/src/kombrisa.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

namespace {

constexpr std::uint8_t kUnit = 1, kHeading = 2, kInNote = 4, kHasUnit = 8;
// Only while the flags are made: a block already reached.
constexpr std::uint8_t kSeen = 16;
constexpr std::uint32_t kNoNote = 0xFFFFFFFFu;

bool all_white(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      if (byte != ' ' && (byte < 0x09 || byte > 0x0D)) return false;
      ++i;
      continue;
    }
    const char32_t c = utf8::next(s, i);
    if (!html::is_unicode_space(c)) return false;
  }
  return true;
}


// The unit test of one block, for every kind but the notes (whose answer
// needs their subtree).
bool plain_unit(const TextModel& m, std::uint64_t b) {
  const TextBlock& x = m.blocks[b];
  switch (x.kind) {
    case BlockKind::Paragraph:
      for (std::uint64_t c : m.child_list(b)) {
        const TextBlock* k = m.block(c);
        if (k && k->kind == BlockKind::Sentence && !k->derived) return false;
      }
      return !x.text().empty();
    case BlockKind::UnorderedItem:
    case BlockKind::OrderedItem:
    case BlockKind::Stichos:
    case BlockKind::DialogueLine:
    case BlockKind::Dialogue:
      return !x.text().empty();
    case BlockKind::Sentence:
      return !x.derived && !x.text().empty();
    default:
      return false;
  }
}

std::string cut_message(const TextModel& m, std::uint64_t b) {
  return "the text of " + m.node_path(b) + " passes what one tier can number (" + std::to_string(kTierItemLimit) +
         " sentences or tokens, in a text below 2 GiB); the rest of it has no sentences or tokens";
}

}  // namespace

// ---------------------------------------------------------------------------
// Prose units

const TextModel::UnitFlags& TextModel::unit_flags() const {
  if (unit_flags_.bits.size() == blocks.size() && !blocks.empty()) return unit_flags_;
  const std::size_t n = blocks.size();
  UnitFlags f;
  f.bits.assign(n, 0);
  // The note above each block is kept only when there is a live note: else
  // it would be a word a block, each saying none.
  const bool any_note = std::any_of(blocks.begin(), blocks.end(), [](const TextBlock& x) { return live_note(x); });
  if (any_note) f.note.assign(n, kNoNote);
  // Pre-order from every block without a valid parent (and then any block a
  // loop kept out of reach), each block once: the note above is known on
  // the way down; children come after their parent in `order`. A block seen
  // is marked in its own flags (cleared on the way up), and the order is
  // kept in 32-bit words when the blocks allow: it is a word a block.
  const auto fill = [&](auto width) {
    using Index = decltype(width);
    std::vector<Index> order;
    order.reserve(n);
    std::vector<Index> stack;
    const auto walk_from = [&](std::uint64_t start) {
      stack.push_back(static_cast<Index>(start));
      f.bits[start] |= kSeen;
      while (!stack.empty()) {
        const std::uint64_t b = stack.back();
        stack.pop_back();
        order.push_back(static_cast<Index>(b));
        const TextBlock& x = blocks[b];
        if (any_note) {
          std::uint32_t above = kNoNote;
          if (x.parent && *x.parent < n) above = f.note[*x.parent];
          f.note[b] = live_note(x) ? static_cast<std::uint32_t>(b) : above;
          if (f.note[b] != kNoNote) f.bits[b] |= kInNote;
        }
        const ChildSpan kids = child_list(b);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
          if (*it < n && !(f.bits[*it] & kSeen)) {
            f.bits[*it] |= kSeen;
            stack.push_back(static_cast<Index>(*it));
          }
        }
      }
    };
    for (std::uint64_t b = 0; b < n; ++b) {
      if (!(f.bits[b] & kSeen) && (!blocks[b].parent || *blocks[b].parent >= n)) walk_from(b);
    }
    for (std::uint64_t b = 0; b < n; ++b) {
      if (!(f.bits[b] & kSeen)) walk_from(b);
    }
    // Children before parents: a note is a unit only when nothing below it is.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const std::uint64_t b = *it;
      f.bits[b] &= static_cast<std::uint8_t>(~kSeen);
      const TextBlock& x = blocks[b];
      bool below = false;
      for (std::uint64_t c : child_list(b)) below = below || (c < n && (f.bits[c] & kHasUnit) && c != b);
      bool unit = false;
      if (is_note_kind(x.kind)) {
        unit = !x.deixis && !below && !x.text().empty();
      } else {
        unit = plain_unit(*this, b);
      }
      if (unit) f.bits[b] |= kUnit;
      if (unit || below) f.bits[b] |= kHasUnit;
      if ((x.kind == BlockKind::Section && x.title() && !x.title()->empty()) ||
          (x.kind == BlockKind::Root && meta.title && !meta.title->empty())) {
        f.bits[b] |= kHeading;
      }
    }
  };
  if (n <= std::numeric_limits<std::uint32_t>::max()) {
    fill(std::uint32_t{});
  } else {
    fill(std::uint64_t{});
  }
  unit_flags_ = std::move(f);
  return unit_flags_;
}

bool TextModel::is_prose_unit(std::uint64_t b) const { return b < blocks.size() && (unit_flags().bits[b] & kUnit); }

bool TextModel::has_prose_unit(std::uint64_t b) const {
  return b < blocks.size() && (unit_flags().bits[b] & kHasUnit);
}

bool TextModel::is_heading(std::uint64_t b) const { return b < blocks.size() && (unit_flags().bits[b] & kHeading); }

std::vector<std::uint64_t> prose_units(const TextModel& m) {
  const auto& f = m.unit_flags();
  const std::size_t n = m.blocks.size();
  std::vector<std::uint64_t> main;
  // The units inside notes as (note, unit), grouped by note in block order,
  // each note's in block order: a few words a unit, where maps of lists took
  // a node and a list a note.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
  for (std::uint64_t b = 0; b < n; ++b) {
    if (!(f.bits[b] & kUnit)) continue;
    if (!f.note.empty() && f.note[b] != kNoNote) {
      held.emplace_back(f.note[b], static_cast<std::uint32_t>(b));
    } else {
      main.push_back(b);
    }
  }
  if (held.empty() || m.notes_mode) return main;
  std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each note's units in `held`, notes in block order.
  struct Note {
    std::uint32_t block;
    std::size_t from, to;
  };
  std::vector<Note> notes;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (notes.empty() || notes.back().block != held[i].first) notes.push_back({held[i].first, i, i});
    notes.back().to = i + 1;
  }
  // A note goes after the unit its first call stands in (as (unit, note),
  // by unit, each unit's notes in note order), else at the end.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attached;
  std::vector<std::uint32_t> trailing;
  for (std::uint32_t k = 0; k < notes.size(); ++k) {
    const TextBlock& x = m.blocks[notes[k].block];
    const std::vector<std::uint32_t> calls = m.note_calls(notes[k].block);
    if (x.kind == BlockKind::Endnote || calls.empty()) {
      trailing.push_back(k);
      continue;
    }
    std::optional<std::uint64_t> at = calls.front();
    bool placed = false;
    for (std::size_t steps = 0; at && *at < n && steps <= n; ++steps) {
      if (f.bits[*at] & kUnit) {
        attached.emplace_back(static_cast<std::uint32_t>(*at), k);
        placed = true;
        break;
      }
      at = m.blocks[*at].parent;
    }
    if (!placed) trailing.push_back(k);
  }
  std::stable_sort(attached.begin(), attached.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint64_t> out;
  out.reserve(main.size() + held.size());
  std::vector<bool> emitted(notes.size(), false);
  // Writes the main units or a note's and, after each unit, the notes
  // attached to it; a frame per open list instead of recursion.
  constexpr std::uint32_t kMain = 0xFFFFFFFFu;
  struct Frame {
    std::uint32_t note;  // kMain: the main units
    std::size_t at, end;
    std::size_t next_note, notes_end;  // the notes attached to the unit just written, in `attached`
  };
  const auto write = [&](std::uint32_t note) {
    std::vector<Frame> frames{
        note == kMain ? Frame{kMain, 0, main.size(), 0, 0} : Frame{note, notes[note].from, notes[note].to, 0, 0}};
    while (!frames.empty()) {
      Frame& fr = frames.back();
      if (fr.next_note < fr.notes_end) {
        const std::uint32_t k = attached[fr.next_note++].second;
        if (emitted[k]) continue;
        emitted[k] = true;
        frames.push_back({k, notes[k].from, notes[k].to, 0, 0});
        continue;
      }
      if (fr.at >= fr.end) {
        frames.pop_back();
        continue;
      }
      const std::uint64_t u = fr.note == kMain ? main[fr.at] : held[fr.at].second;
      ++fr.at;
      out.push_back(u);
      const auto range = std::equal_range(attached.begin(), attached.end(), std::pair{static_cast<std::uint32_t>(u), 0u},
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
      fr.next_note = static_cast<std::size_t>(range.first - attached.begin());
      fr.notes_end = static_cast<std::size_t>(range.second - attached.begin());
    }
  };
  write(kMain);
  for (std::uint32_t k : trailing) {
    if (emitted[k]) continue;
    emitted[k] = true;
    write(k);
  }
  for (std::uint32_t k = 0; k < notes.size(); ++k) {
    if (emitted[k]) continue;
    emitted[k] = true;
    write(k);
  }
  return out;
}

std::string prose_text(const TextModel& m) {
  std::string out;
  for (std::uint64_t u : prose_units(m)) {
    if (!out.empty()) out += "\n\n";
    out += m.blocks[u].text();
  }
  return out;
}

// ---------------------------------------------------------------------------
// Tiers

bool TextModel::has_tier(std::uint64_t b) const {
  if (!tier_mode || b >= blocks.size()) return false;
  const std::uint8_t bits = unit_flags().bits[b];
  if (!(bits & (kUnit | kHeading))) return false;
  return !(notes_mode && (bits & kInNote));
}

const std::vector<std::uint64_t>& TextModel::tier_blocks() const {
  static const std::vector<std::uint64_t> kNoBlocks;
  if (!tier_mode) return kNoBlocks;  // nothing kept: a model may enter tier mode later
  if (tier_blocks_) return *tier_blocks_;
  std::vector<std::uint64_t> out;
  {
    std::vector<std::uint64_t> headings;
    for (std::uint64_t b = 0; b < blocks.size(); ++b) {
      if (is_heading(b) && has_tier(b)) headings.push_back(b);
    }
    const auto units = prose_units(*this);
    out.reserve(units.size() + headings.size());
    std::size_t h = 0;
    for (std::uint64_t u : units) {
      while (h < headings.size() && headings[h] < u) out.push_back(headings[h++]);
      if (has_tier(u)) out.push_back(u);
    }
    while (h < headings.size()) out.push_back(headings[h++]);
  }
  tier_blocks_ = std::move(out);
  return *tier_blocks_;
}

std::pair<std::byte*, std::uint32_t> TierCache::room(std::size_t n) {
  // A chunk's pages are touched only as tiers fill it. A tier larger than a
  // chunk's quarter has one of its own, so the open chunk's tail is not
  // wasted on it. Past the chunks a place can number (some sixteen
  // gigabytes of tiers), a tier is kept apart, unnamed (place 0), and made
  // again when read again.
  constexpr std::size_t kPlaces = std::size_t{1} << (32 - kPlaceBits);
  const auto chunk = [&](std::size_t bytes) -> std::pair<std::byte*, std::uint32_t> {
    if (chunks_.size() + 1 >= kPlaces) {
      apart_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      return {apart_.back().get(), 0};
    }
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    return {chunks_.back().get(), static_cast<std::uint32_t>((chunks_.size() - 1) << kPlaceBits) + 1};
  };
  // Chunks grow with the tiers made, from a page: a model of a few tiers
  // keeps little.
  const std::size_t size = std::min(kChunk, std::size_t{4096} << std::min<std::size_t>(chunks_.size(), 6));
  if (n > size / 4) return chunk(n);
  if (n > left_) {
    const auto [at, place] = chunk(size);
    if (!place) return {at, 0};
    at_ = at;
    open_ = place - 1;
    left_ = size;
  }
  std::byte* p = at_;
  const auto place = static_cast<std::uint32_t>(open_ + static_cast<std::size_t>(p - chunks_[open_ >> kPlaceBits].get()) / 4) + 1;
  at_ += n;
  left_ -= n;
  return {p, place};
}

const TierView* TierCache::set(std::uint64_t b, const BlockTier& t, std::size_t blocks) {

  using Span = TierView::Span;
  static_assert(std::is_trivially_destructible_v<TierView> && sizeof(TierView) % alignof(Span) == 0 &&
                alignof(Span) == alignof(std::uint32_t) && alignof(TierToken) == alignof(std::uint32_t));
  const bool narrow = std::all_of(t.tokens.begin(), t.tokens.end(), TierTokens::fits_narrow);
  const std::size_t bytes = sizeof(TierView) + t.sentences.size() * sizeof(Span) +
                            t.tokens.size() * (narrow ? sizeof(std::uint32_t) : sizeof(TierToken)) +
                            t.sentence_starts.size() * sizeof(std::uint32_t);
  static_assert(sizeof(TierView) % 4 == 0 && sizeof(Span) % 4 == 0 && sizeof(TierToken) % 4 == 0 &&
                alignof(TierView) <= 4);
  const auto [blob, place] = room(bytes);
  auto* view = ::new (blob) TierView;
  view->sentence_count = static_cast<std::uint32_t>(t.sentences.size());
  view->token_count = static_cast<std::uint32_t>(t.tokens.size());
  view->start_count = static_cast<std::uint32_t>(t.sentence_starts.size());
  view->narrow = narrow;
  view->cut = t.cut;
  // Laid out as the record's accessors read them.
  std::byte* at = blob + sizeof(TierView);
  std::uninitialized_copy(t.sentences.begin(), t.sentences.end(), reinterpret_cast<Span*>(at));
  at += t.sentences.size() * sizeof(Span);
  if (narrow) {
    auto* words = reinterpret_cast<std::uint32_t*>(at);
    for (std::size_t k = 0; k < t.tokens.size(); ++k) words[k] = TierTokens::narrow(t.tokens[k]);
    at += t.tokens.size() * sizeof(std::uint32_t);
  } else {
    std::uninitialized_copy(t.tokens.begin(), t.tokens.end(), reinterpret_cast<TierToken*>(at));
    at += t.tokens.size() * sizeof(TierToken);
  }
  std::uninitialized_copy(t.sentence_starts.begin(), t.sentence_starts.end(), reinterpret_cast<std::uint32_t*>(at));
  if (b >= slots_.size()) slots_.resize(std::max<std::size_t>(b + 1, blocks), 0);
  if (!place) return view;
  if (!slots_[b]) ++count_;
  slots_[b] = place;
  return view;
}

BlockTier build_tier(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>> spans) {
  BlockTier t;
  if (spans.empty()) spans.emplace_back(0, static_cast<std::uint32_t>(text.size()));
  if (spans.size() > kTierItemLimit) {
    spans.resize(kTierItemLimit);
    t.cut = true;
  }
  t.sentences = std::move(spans);
  // Past the last kept sentence no token is made when sentences were cut.
  const std::size_t stop = t.cut ? t.sentences.back().second : text.size();
  std::uint32_t cursor = 0;
  const auto last = static_cast<std::uint32_t>(t.sentences.size() - 1);
  t.sentence_starts.assign(t.sentences.size() + 1, kTierItemLimit + 1);
  bool full = false;  // no more tokens: the item limit, or a word too long to keep
  const bool walked = encoding::for_each_break(encoding::BreakUnit::Word, text, [&](std::size_t s, std::size_t e) {
    if (s >= stop || full) return;
    const std::string_view segment = text.substr(s, e - s);
    if (all_white(segment)) return;
    if (t.tokens.size() == kTierItemLimit || e - s > TierToken::kMaxLength) {
      t.cut = true;
      full = true;
      return;
    }
    while (cursor < last && s >= t.sentences[cursor].second) ++cursor;
    // Tokens come in sentence order: the first one seen starts its sentence.
    if (t.sentence_starts[cursor] > kTierItemLimit) t.sentence_starts[cursor] = static_cast<std::uint32_t>(t.tokens.size());
    t.tokens.emplace_back(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e), token_class(segment));
  });
  if (!walked && !text.empty()) t.cut = true;  // past the segmenter's reach
  // A sentence without tokens starts where the next one does.
  t.sentence_starts.back() = static_cast<std::uint32_t>(t.tokens.size());
  for (std::size_t s = t.sentences.size(); s-- > 0;) {
    t.sentence_starts[s] = std::min(t.sentence_starts[s], t.sentence_starts[s + 1]);
  }
  return t;
}

std::shared_ptr<const TierView> TextModel::shared_tier(std::uint64_t b) const {
  // The model holds its tiers until the sentences are cut again: the
  // pointer handed out owns nothing.
  const auto lent = [](const TierView* t) { return std::shared_ptr<const TierView>(std::shared_ptr<const TierView>(), t); };
  if (const TierView* known = tiers.find(b)) {
    if (known->cut) value::record_diagnostic(cut_message(*this, b));
    return lent(known);
  }
  if (!has_tier(b)) return nullptr;
  const std::string_view text = tier_text(b);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  const auto add = [&](std::size_t s, std::size_t e) {
    if (!all_white(text.substr(s, e - s))) spans.emplace_back(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e));
  };
  bool cut = false;
  if (auto given = given_spans.find(b); given != given_spans.end()) {
    spans = given->second;
  } else if (is_heading(b)) {
    const std::string_view inner = html::trim_unicode_space(text);
    const auto s = static_cast<std::uint32_t>(inner.empty() ? text.size() : inner.data() - text.data());
    spans.emplace_back(s, static_cast<std::uint32_t>(s + inner.size()));
  } else if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    cut = true;
  } else if (bonds) {
    for (const auto& [start, piece] : kombrisa::split_sentences(*bonds, text)) add(start, start + piece.size());
  } else {
    encoding::for_each_break(encoding::BreakUnit::Sentence, text, add);
  }
  // A text past the segmenter's 32-bit offsets gets one empty sentence and
  // no tokens, and says so.
  BlockTier built = build_tier(cut ? std::string_view() : text, std::move(spans));
  built.cut = built.cut || cut;
  const TierView* stored = tiers.set(b, built, blocks.size());
  if (stored->cut) value::record_diagnostic(cut_message(*this, b));
  return lent(stored);
}

const TierView* TextModel::tier(std::uint64_t b) const {
  // The cached tier without a reference taken: most reads land here.
  if (const TierView* known = tiers.find(b); known && !known->cut) return known;
  return shared_tier(b).get();
}

void TextModel::set_tier(std::uint64_t b, BlockTier t) {
  numbering_.reset();
  token_index_.reset();
  tiers.set(b, t, blocks.size());
}

void TextModel::segment_default() {
  drop_derived();
  segment_sentences(*this, nullptr);
}

// ---------------------------------------------------------------------------
// Materialized segmentation

std::uint64_t TextModel::add_sentence_block(std::uint64_t unit, std::string_view text, std::uint32_t number) {
  drop_derived();
  const std::uint64_t b = add_block(BlockKind::Sentence, unit);
  TextBlock& x = blocks[b];
  x.own_text() = std::string(html::trim_unicode_space(text));
  x.set_text_to_own();
  x.set_ord(number);
  x.derived = true;
  return b;
}

void TextModel::heading_sentence(std::uint64_t unit, std::uint32_t& tokens, std::uint32_t& sentences) {
  const TextBlock* x = block(unit);
  if (!x) return;
  std::string heading;
  if (x->kind == BlockKind::Section && x->title()) heading = *x->title();
  if (x->kind == BlockKind::Root && meta.title) heading = *meta.title;
  if (heading.empty()) return;
  const std::uint32_t number = ++sentences;
  const std::uint64_t s = add_sentence_block(unit, heading, number);
  // First among the unit's children, as the heading leads its text.
  std::vector<std::uint32_t>& children = edit_children(unit);
  std::rotate(children.begin(), children.end() - 1, children.end());
  encoding::for_each_break(encoding::BreakUnit::Word, heading, [&](std::size_t a, std::size_t e) {
    const std::string_view segment = std::string_view(heading).substr(a, e - a);
    if (all_white(segment)) return;
    add_plain_row(s, segment, ++tokens, static_cast<std::uint32_t>(a));
  });
}

namespace {

// The row of a given word: its first analysis in the row's columns, the
// rest as "alt" properties.
void push_given_row(TextModel& m, std::uint64_t sentence_block, const GivenWord& w, std::string_view form,
                    std::uint32_t position, std::uint32_t offset) {
  const auto present = [](const std::optional<std::string>& s) { return s && !s->empty() && *s != "_"; };
  TokenRow row;
  TokenRow::Columns columns;
  const WordAnalysis none;
  const WordAnalysis& a = w.analyses.empty() ? none : w.analyses.front();
  row.form = m.symbols.intern(form);
  if (present(a.lemma)) columns.lemma = m.symbols.intern(*a.lemma);
  std::optional<std::string_view> upos;
  if (present(a.pos)) {
    const std::string_view pos = *a.pos;
    const std::size_t slash = pos.find('/');
    upos = pos.substr(0, slash);
    if (!upos->empty() && *upos != "_") {
      columns.upos = m.symbols.intern(*upos);
    } else {
      upos.reset();
    }
    if (slash != std::string_view::npos) {
      const std::string_view xpos = pos.substr(slash + 1);
      if (!xpos.empty() && xpos != "_") columns.xpos = m.symbols.intern(xpos);
    }
  }
  if (present(a.features)) columns.feats = m.symbols.intern(*a.features);
  if (present(a.relation)) row.deprel = m.symbols.intern(*a.relation);
  row.cls = upos == "NUM" ? 1 : upos == "PUNCT" ? 2 : token_class(form);
  row.id = m.symbols.intern(w.id ? *w.id : std::to_string(position));
  // Feature pairs: pieces between "|" or ",", each name=value; one piece
  // without "=" leaves none (the text stays the row's feats).
  row.feats_stored = true;
  if (columns.feats) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    bool all = true;
    std::string_view rest = *a.features;
    while (all) {
      const std::size_t cut = rest.find_first_of("|,");
      const std::string_view piece = rest.substr(0, cut);
      if (!piece.empty()) {
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) all = false;
        pairs.emplace_back(piece.substr(0, eq), eq == std::string_view::npos ? "" : piece.substr(eq + 1));
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    if (all) {
      for (const auto& [n, v] : pairs) row.more().props.emplace_back(m.symbols.intern(n), m.symbols.intern(v));
    }
  }
  if (a.semantic) row.more().props.emplace_back(m.symbols.intern("sem"), m.symbols.intern(*a.semantic));
  for (std::size_t i = 1; i < w.analyses.size(); ++i) {
    const WordAnalysis& alt = w.analyses[i];
    std::string text = alt.lemma ? *alt.lemma : std::string();
    if (alt.pos) text += " " + *alt.pos;
    if (alt.features) text += " " + *alt.features;
    row.more().props.emplace_back(m.symbols.intern("alt"), m.symbols.intern(html::trim_unicode_space(text)));
  }
  const TextBlock* sb = m.block(sentence_block);
  row.in_parent = sb && sb->parent;
  row.block = static_cast<std::uint32_t>(sentence_block);
  row.position = position;
  row.offset = offset;
  m.push_row(sentence_block, std::move(row), columns);
}

struct Range {
  std::uint32_t start, end, number;
  std::uint64_t block;
};

void materialize_unit(TextModel& m, std::uint64_t unit, const kombrisa::Bonds* bonds, std::uint32_t& tokens,
                      std::uint32_t& sentences) {
  std::vector<GivenWord> words;
  std::vector<GivenSentence> given;
  if (m.blocks[unit].extra().links().given_words.size() || m.blocks[unit].extra().links().given_sentences.size()) {
    words = m.blocks[unit].more().more_links().given_words.take();
    given = m.blocks[unit].more().more_links().given_sentences.take();
  }
  std::stable_sort(words.begin(), words.end(), [](const GivenWord& a, const GivenWord& b) { return a.start < b.start; });
  // The unit's text is copied: adding sentence blocks may move the blocks.
  const std::string text(m.blocks[unit].text());
  const auto len = text.size();
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::vector<const GivenSentence*> sources;
  if (!given.empty()) {
    for (const GivenSentence& g : given) {
      // Offsets off character boundaries are not used.
      if (g.start < g.end && g.end <= len && utf8::on_boundary(text, g.start) && utf8::on_boundary(text, g.end)) {
        pieces.emplace_back(g.start, g.end);
        sources.push_back(&g);
      }
    }
  } else {
    const auto add = [&](std::size_t s, std::size_t e) {
      if (!html::trim_unicode_space(std::string_view(text).substr(s, e - s)).empty()) {
        pieces.emplace_back(s, e);
        sources.push_back(nullptr);
      }
    };
    if (bonds) {
      for (const auto& [start, piece] : kombrisa::split_sentences(*bonds, text)) add(start, start + piece.size());
    } else {
      encoding::for_each_break(encoding::BreakUnit::Sentence, text, add);
    }
  }
  if (pieces.empty()) {
    pieces.emplace_back(0, len);
    sources.push_back(nullptr);
  }
  std::vector<Range> ranges;
  ranges.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [s, e] = pieces[i];
    const std::uint32_t number = ++sentences;
    const std::uint64_t sb = m.add_sentence_block(unit, std::string_view(text).substr(s, e - s), number);
    if (sources[i] && sources[i]->id) m.blocks[sb].more().attributes.emplace_back("sent_id", *sources[i]->id);
    ranges.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e), number, sb});
  }
  const auto range_of = [&](std::size_t at) -> const Range& {
    for (const Range& r : ranges) {
      if (r.start <= at && at < r.end) return r;
    }
    return ranges.back();
  };
  std::vector<std::pair<std::string_view, std::uint32_t>> ids;         // id text, row
  std::vector<std::pair<std::uint32_t, std::string_view>> heads;       // row, head text
  std::size_t skip = 0, cursor = 0;
  encoding::for_each_break(encoding::BreakUnit::Word, text, [&](std::size_t at, std::size_t e) {
    if (at < skip) return;
    while (cursor < words.size() && words[cursor].start < at) ++cursor;
    if (cursor < words.size() && words[cursor].start == at && at < words[cursor].end && words[cursor].end <= len &&
        utf8::on_boundary(text, words[cursor].end)) {
      const GivenWord& w = words[cursor++];
      const Range& r = range_of(at);
      const auto row = static_cast<std::uint32_t>(m.token_rows.size());
      push_given_row(m, r.block, w, std::string_view(text).substr(at, w.end - at), ++tokens,
                     static_cast<std::uint32_t>(at));
      if (w.id) ids.emplace_back(*w.id, row);
      if (!w.analyses.empty() && w.analyses.front().head) heads.emplace_back(row, *w.analyses.front().head);
      skip = w.end;
      return;
    }
    const std::string_view segment = std::string_view(text).substr(at, e - at);
    if (all_white(segment)) return;
    const Range& r = range_of(at);
    m.add_plain_row(r.block, segment, ++tokens, static_cast<std::uint32_t>(at));
  });
  // Heads resolve among the ids of this unit only; the first equal id wins.
  if (!heads.empty()) {
    std::unordered_map<std::string_view, std::uint32_t> first;
    for (const auto& [id, row] : ids) first.emplace(id, row);
    for (const auto& [row, head] : heads) {
      if (auto it = first.find(head); it != first.end()) m.token_rows[row].head = it->second;
    }
  }
}

}  // namespace

void segment_sentences(TextModel& m, std::shared_ptr<const kombrisa::Bonds> bonds) {
  m.drop_derived();
  m.token_index_.reset();
  // Whether a reader gave words or sentences in any unit (those of the
  // notes left out when notes are omitted): their order is needed only to
  // lay sentence blocks out.
  bool given = false;
  {
    const auto& f = m.unit_flags();
    for (std::uint64_t b = 0; b < m.blocks.size() && !given; ++b) {
      if (!(f.bits[b] & kUnit) || (m.notes_mode && (f.bits[b] & kInNote))) continue;
      const BlockExtra::Links& e = m.blocks[b].extra().links();
      given = !e.given_words.empty() || !e.given_sentences.empty();
    }
  }
  if (!given && !m.tier_mode && m.token_rows.empty()) {
    m.tier_mode = true;
    m.bonds = std::move(bonds);
    m.tiers.clear();
    m.refresh_span_members();
    return;
  }
  const auto units = prose_units(m);
  // Headings before the first unit that follows them, the rest at the end.
  std::vector<std::uint64_t> headings;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    if (m.is_heading(b)) headings.push_back(b);
  }
  std::uint32_t tokens = 0, sentences = 0;
  std::size_t h = 0;
  for (std::uint64_t u : units) {
    while (h < headings.size() && headings[h] < u) m.heading_sentence(headings[h++], tokens, sentences);
    materialize_unit(m, u, bonds.get(), tokens, sentences);
  }
  while (h < headings.size()) m.heading_sentence(headings[h++], tokens, sentences);
  m.refresh_span_members();
}

std::expected<void, std::string> segment_with_lists(TextModel& m, std::span<const std::string> kobr_paths) {
  if (kobr_paths.empty()) {
    segment_sentences(m, nullptr);
    return {};
  }
  auto bonds = kombrisa::load_lists(kobr_paths);
  if (!bonds) return std::unexpected(std::move(bonds.error()));
  segment_sentences(m, std::make_shared<const kombrisa::Bonds>(std::move(*bonds)));
  return {};
}

// ---------------------------------------------------------------------------
// A given segmentation

namespace {

// The next character of `s` from `at` that is not white space; `at` moves
// past it. None at the end.
std::optional<char32_t> next_dark(std::string_view s, std::size_t& at) {
  while (at < s.size()) {
    const char32_t c = utf8::next(s, at);
    if (!html::is_unicode_space(c)) return c;
  }
  return std::nullopt;
}

// The first 24 characters of a text.
std::string_view excerpt(std::string_view s) {
  std::size_t at = 0;
  for (int n = 0; n < 24 && at < s.size(); ++n) utf8::next(s, at);
  return s.substr(0, at);
}

std::size_t skip_white(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    std::size_t k = at;
    if (!html::is_unicode_space(utf8::next(s, k))) break;
    at = k;
  }
  return at;
}

}  // namespace

std::optional<std::size_t> match_sentence_line(std::string_view t, std::size_t start, std::string_view line) {
  std::size_t i = start, j = 0, end = start;
  while (const auto want = next_dark(line, j)) {
    const auto got = next_dark(t, i);
    if (got != want) return std::nullopt;
    end = i;
  }
  return end;
}

std::expected<void, std::string> apply_sentences_file(TextModel& m, std::string_view text) {
  if (!m.tier_mode && !m.token_rows.empty()) return std::unexpected(std::string("the document is already tokenized"));
  // The kept lines, each with its number among all lines.
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  std::size_t number = 0;
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view raw = text.substr(from, lf - from);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++number;
    if (const std::string_view line = html::trim_unicode_space(raw); !line.empty()) lines.emplace_back(number, line);
    if (lf == text.size()) break;
    from = lf + 1;
  }
  // Every line is matched before the model changes: a failure leaves it as
  // it was. The tier blocks are those of tier mode.
  const bool was_tiered = m.tier_mode;
  m.tier_mode = true;
  m.drop_derived();
  const std::vector<std::uint64_t> blocks = m.tier_blocks();
  const auto undo = [&](std::string message) -> std::expected<void, std::string> {
    m.tier_mode = was_tiered;
    m.drop_derived();
    return std::unexpected(std::move(message));
  };
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> spans;
  std::size_t next = 0;
  for (std::uint64_t b : blocks) {
    const std::string_view t = m.tier_text(b);
    // Spans hold 32-bit offsets: a larger block is refused, never wrapped.
    if (t.size() > UINT32_MAX) return undo("the sentences file cannot cover " + m.node_path(b) + ": past 4 GiB");
    auto& list = spans[b];
    for (std::size_t offset = skip_white(t, 0); offset < t.size(); offset = skip_white(t, offset)) {
      if (next == lines.size()) {
        return undo("the sentences file ends before " + m.node_path(b) + " is covered (at " +
                    std::string(excerpt(t.substr(offset))) + ")");
      }
      const auto [line_number, line] = lines[next];
      const auto end = match_sentence_line(t, offset, line);
      if (!end) {
        return undo("sentences line " + std::to_string(line_number) + " does not match the text at " +
                    m.node_path(b) + " (" + std::string(excerpt(line)) + "): the text reads " +
                    std::string(excerpt(t.substr(offset))));
      }
      list.emplace_back(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(*end));
      offset = *end;
      ++next;
    }
  }
  if (next < lines.size()) {
    return undo("sentences line " + std::to_string(lines[next].first) + " (" + std::string(excerpt(lines[next].second)) +
                ") has no text left to match");
  }
  m.bonds = nullptr;
  m.given_spans = std::move(spans);
  m.tiers.clear();
  m.token_index_.reset();
  m.refresh_span_members();
  return {};
}

// ---------------------------------------------------------------------------
// Span members and word tokens

void TextModel::refresh_span_members() {
  // Members change no block's kind, text or list: the prose units stand
  // (each segmentation has just found them).
  drop_indexes();
  std::vector<std::uint64_t> spans;
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].kind == BlockKind::Span && blocks[b].range()) spans.push_back(b);
  }
  if (spans.empty()) return;
  const auto host_of = [&](std::uint64_t b) {
    for (std::size_t steps = 0; steps <= blocks.size(); ++steps) {
      const TextBlock& x = blocks[b];
      if (x.kind != BlockKind::Span || !x.parent || *x.parent >= blocks.size()) return b;
      b = *x.parent;
    }
    return b;
  };
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> rows_by_host;
  if (!tier_mode) {
    for (std::uint32_t r = 0; r < token_rows.size(); ++r) rows_by_host[row_container(token_rows[r])].push_back(r);
  }
  for (std::uint64_t sp : spans) {
    const auto [from, to] = *blocks[sp].range();
    const std::uint64_t host = host_of(sp);
    PackedList<std::uint64_t> members;
    if (tier_mode) {
      if (!has_tier(host)) continue;
      const auto t = shared_tier(host);
      if (!t) continue;
      // Tokens are in text order: the members are one run of them.
      std::size_t lo = 0, hi = t->tokens().size();
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (t->tokens()[mid].start < from) lo = mid + 1;
        else hi = mid;
      }
      for (std::size_t k = lo; k < t->tokens().size() && t->tokens()[k].start < to; ++k) {
        members.push_back(node_id::token(host, k));
      }
    } else if (auto rows = rows_by_host.find(host); rows != rows_by_host.end()) {
      for (std::uint32_t r : rows->second) {
        if (token_rows[r].offset >= from && token_rows[r].offset < to) members.push_back(node_id::row(r));
      }
    }
    if (!members.empty() || !blocks[sp].extra().members.empty()) blocks[sp].more().members = std::move(members);
  }
}

std::vector<WordToken> TextModel::word_tokens() const {
  std::vector<WordToken> out;
  if (tier_mode) {
    for (std::uint64_t b : tier_blocks()) {
      const auto t = shared_tier(b);
      if (!t) continue;
      for (std::size_t k = 0; k < t->tokens().size(); ++k) {
        const TierToken tok = t->tokens()[k];
        if (tok.cls() != 0) continue;
        out.push_back({std::string(span_text(b, tok.start, tok.end())), node_id::token(b, k), node_id::sentence(b, t->sentence_of(k))});
      }
    }
    return out;
  }
  for (std::uint32_t r = 0; r < token_rows.size(); ++r) {
    const TokenRow& row = token_rows[r];
    if (row.cls != 0 || row.empty_node) continue;
    out.push_back({std::string(row_form(r)), node_id::row(r), row.block});
  }
  return out;
}

}  // namespace vesko::text
