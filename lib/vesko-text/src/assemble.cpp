// Block assembly: one pass over a reader's events with two index stacks,
// then the finishing passes (note calls, identifiers and references, text
// composition) and the speaker links.

#include <algorithm>
#include <unordered_map>

#include "vesko-text/src/text_model.hpp"
#include "vesko-text/src/conllu.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "encoding/utf8.hpp"
#include "platform/memory.hpp"

#if defined(__unix__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesko::text {

namespace {

std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> collapsed_opt(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return present(collapse_whitespace(*s));
}

std::string rtrim_space(std::string_view s);

}  // namespace

namespace {

// Own texts laid end to end in large mapped pieces while a streaming reader
// builds the model. Composition lays the text heap in block order and gives
// each piece back to the system once it has passed the last block whose text
// the piece holds, so the texts are never whole twice, and no freed small
// strings stay resident beside the heap.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena() { release(); }

  const char* put(std::string_view t) {
    if (left_ < t.size()) next(t.size());
    char* at = cur_;
    std::copy(t.begin(), t.end(), at);
    cur_ += t.size();
    left_ -= t.size();
    return at;
  }
  // Notes, for each piece, the last block whose own text it holds, in the
  // order composition will pass them, and how many blocks' texts it holds;
  // a piece no block refers to goes now.
  void plan(const std::vector<TextBlock>& blocks) {
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return std::less<char*>{}(a.p, b.p); });
    for (Piece& x : pieces_) x.last = x.held = 0;  // last: 0 none, else block + 1
    for (std::uint64_t i = 0; i < blocks.size(); ++i) {
      const OwnText& t = blocks[i].own_text();
      if (!t.lent()) continue;
      if (const std::size_t k = find(t.data()); k < pieces_.size()) {
        pieces_[k].last = i + 1;
        ++pieces_[k].held;
      }
    }
    order_.resize(pieces_.size());
    for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = k;
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return pieces_[a].last < pieces_[b].last; });
    gone_ = 0;
    passed(0);
  }
  // Every block before `block` holds no text here any more.
  void passed(std::uint64_t block) {
    for (; gone_ < order_.size() && pieces_[order_[gone_]].last <= block; ++gone_) drop(order_[gone_]);
  }
  // A block's own text at `p` was copied out ahead of the block's turn (a
  // parent laying its children's texts): its piece goes once it holds no
  // block's text, so a root of many paragraphs does not hold every one of
  // them in both the heap and the arena when its text is laid.
  void left(const char* p) {
    const std::size_t k = find(p);
    if (k < pieces_.size() && pieces_[k].held > 0 && --pieces_[k].held == 0) drop(k);
  }
  void release() {
    for (std::size_t k = 0; k < pieces_.size(); ++k) drop(k);
    pieces_.clear();
    order_.clear();
    cur_ = nullptr;
    left_ = 0;
    gone_ = 0;
  }

 private:
  struct Piece {
    char* p;
    std::size_t n;
    std::uint64_t last;
    std::size_t held;
    bool gone;
  };
  // A piece goes only once every text in it is copied out, so a text of a
  // few pieces would hold most of itself twice while it is laid: pieces are
  // small enough that at most one is whole beside the heap at a time.
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  // The piece holding `p`, the pieces being in address order.
  std::size_t find(const char* p) const {
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), p, [](const char* q, const Piece& x) {
      return std::less<const char*>{}(q, x.p);
    });
    if (after == pieces_.begin()) return pieces_.size();
    const Piece& x = *(after - 1);
    return std::less<const char*>{}(p, x.p + x.n) ? static_cast<std::size_t>(after - 1 - pieces_.begin()) : pieces_.size();
  }
  void drop(std::size_t k) {
    if (pieces_[k].gone) return;
    unmap(pieces_[k].p, pieces_[k].n);
    pieces_[k].gone = true;
  }
  void next(std::size_t n) {
    const std::size_t size = std::max(kPiece, (n + 4095) & ~std::size_t{4095});
    // Room first, so that a mapping is never left unlisted; grown by
    // doubling, as a long text takes many pieces.
    if (pieces_.size() == pieces_.capacity()) pieces_.reserve(std::max<std::size_t>(16, 2 * pieces_.size()));
    char* p = map(size);
    pieces_.push_back(Piece{p, size, 0, 0, false});
    cur_ = p;
    left_ = size;
  }
  static char* map(std::size_t n) {
#if defined(__unix__)
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(p);
#else
    return static_cast<char*>(::operator new(n));
#endif
  }
  static void unmap(char* p, [[maybe_unused]] std::size_t n) {
#if defined(__unix__)
    ::munmap(p, n);
#else
    ::operator delete(p);
#endif
  }
  std::vector<Piece> pieces_;  // in address order once planned
  std::vector<std::size_t> order_;  // the pieces by their last block, once planned
  char* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t gone_ = 0;  // the first of `order_` not yet passed
};

}  // namespace

class Assembler::Builder {
 public:
  // The note calls' labels until the notes are resolved: a call that finds
  // its body then lends the body's label, and these go before the model is
  // composed, rather than a second copy of every label staying with it.
  // Declared first, so that a model left unfinished goes before them.
  RarePool call_labels;
  // A call that keeps its label and link in a record of its own has come.
  bool linked_calls_ = false;
  TextModel model;
  // Set by `gather_texts`: none for readers that lower a whole source, whose
  // freed blocks leave holes in the heap that texts moved in one by one fill,
  // where arena pages would sit beside those holes at the peak.
  std::optional<TextArena> arena;
  // The children are listed once, from the parents, when the walk ends; the
  // walk keeps the little it reads of them itself (spans to nest in, items
  // counted).
  Builder() { model.defer_child_lists(); }
  void end_walk() {
    std::vector<SpanTail>().swap(span_tail_);
    std::vector<std::uint32_t>().swap(prev_span_);
    // Nothing is interned after the walk.
    std::vector<const RareEntry*>().swap(slots_);
    interned_ = 0;
    table_.reset();
  }
  // After the walk's state and the notes' working lists have gone.
  void lay_out_children() {
#if defined(__GLIBC__)
    // What the walk freed (the reader's working texts and trees) lies in
    // holes among the blocks, and the child lists laid out next would
    // otherwise come on top of it: a model of many small blocks peaks here.
    if (model.blocks.size() >= kTrimAfterBlocks) ::malloc_trim(0);
#endif
    model.lay_out_child_lists();
  }

  static constexpr std::size_t kTrimAfterBlocks = std::size_t{1} << 16;

  // A block's own text; a long one is kept as given, never copied.
  void put_text(TextBlock& b, std::string&& t) {
    if (arena && !OwnText::in_place(t.size()) && t.size() < 4096) {
      b.own_text().borrow(arena->put(t), t.size());
    } else {
      b.own_text() = std::move(t);
    }
  }
  // Character blocks made: without any, linking speakers finds nothing to
  // link and its passes over every block are spared.
  std::size_t characters = 0;
  // Set by `keep_plain_cells`.
  bool plain_cells = false;

  void add(BlockEvent& e) {
    // Rows continue a table only straight after it.
    if (table_ && !std::holds_alternative<ev::Table>(e)) table_.reset();
    std::visit([&](auto& x) { on(x); }, e);
  }

 private:
  std::vector<std::uint64_t> sections_;
  std::vector<std::uint64_t> containers_;
  // The ordered items made so far under each open container (an ordered
  // item's parent is always the innermost one), beside `containers_`.
  std::vector<std::uint64_t> ordered_items_;
  std::optional<std::uint64_t> last_;
  // Readers give the positions of a block's marks in the text as they wrote
  // it; the block keeps its white space collapsed, so the positions of the
  // last block whose text shrank go through the runs it kept.
  struct KeptRun {
    std::uint32_t from, to, at;  // written [from, to) is kept at `at`
  };
  std::vector<KeptRun> kept_;
  std::optional<std::uint64_t> kept_block_;
  std::size_t kept_written_ = 0;

  std::string collapse_noting(std::string text, std::uint64_t block) {
    kept_block_.reset();
    // Most readers give it collapsed: moved through, not copied.
    if (collapsed_already(text)) return text;
    std::string out = collapse_whitespace(text);
    if (out.size() == text.size()) return out;
    kept_.clear();
    std::uint32_t at = 0;
    for (std::string_view piece : html::split_unicode_space(text)) {
      if (at) ++at;
      const auto from = static_cast<std::uint32_t>(piece.data() - text.data());
      kept_.push_back(KeptRun{from, static_cast<std::uint32_t>(from + piece.size()), at});
      at += static_cast<std::uint32_t>(piece.size());
    }
    kept_block_ = block;
    kept_written_ = text.size();
    return out;
  }
  // A written position in `block`'s text as it is kept; a position inside a
  // run of white space falls where that run's one space stands.
  std::uint32_t kept_at(std::uint64_t block, std::uint32_t p) const {
    // A position off the written text stays off the kept one.
    if (kept_block_ != block || p > kept_written_) return p;
    auto it = std::upper_bound(kept_.begin(), kept_.end(), p, [](std::uint32_t v, const KeptRun& r) { return v < r.from; });
    if (it == kept_.begin()) return 0;
    --it;
    return it->at + (std::min(p, it->to) - it->from);
  }
  void kept_range(std::uint64_t block, std::string_view text, std::uint32_t& start, std::uint32_t& end) const {
    if (kept_block_ != block) return;
    start = kept_at(block, start);
    end = kept_at(block, end);
    if (start < end && start < text.size() && text[start] == ' ') ++start;
    end = std::max(start, end);
  }
  std::optional<std::uint64_t> target_;
  std::size_t absorbed_ = 0;  // opens past the depth bound whose closes are ignored

  // The pool's texts that may repeat (titles, languages, targets, span
  // names), found by text while the model is built: each is kept once.
  std::vector<const RareEntry*> slots_;
  std::size_t interned_ = 0;

  const RareEntry* intern(std::string_view text) {
    const auto hash = [](std::string_view t) { return std::hash<std::string_view>{}(t); };
    if ((interned_ + 1) * 4 > slots_.size() * 3) {
      std::vector<const RareEntry*> grown(std::max<std::size_t>(16, slots_.size() * 2), nullptr);
      const std::size_t mask = grown.size() - 1;
      for (const RareEntry* e : slots_) {
        if (!e) continue;
        std::size_t i = hash(e->view()) & mask;
        while (grown[i]) i = (i + 1) & mask;
        grown[i] = e;
      }
      slots_.swap(grown);
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(text) & mask;
    for (; slots_[i]; i = (i + 1) & mask) {
      if (slots_[i]->view() == text) return slots_[i];
    }
    ++interned_;
    return slots_[i] = model.rare_texts.add(text);
  }
  // A text that seldom repeats (a name), placed in the pool as it is.
  const RareEntry* place(std::string_view text) { return model.rare_texts.add(text); }
  void lend(TextBlock& b, TextBlock::RareText f, const RareEntry* e) { b.lend_text(f, e, model.rare_texts); }
  void lend(TextBlock& b, TextBlock::RareText f, const std::optional<std::string>& t) {
    lend(b, f, t ? (f == TextBlock::kOnym ? place(*t) : intern(*t)) : nullptr);
  }
  static RareStr lent(const RareEntry* e) { return RareStr::adopt(e); }

  TextBlock& at(std::uint64_t b) { return model.blocks[b]; }
  std::uint64_t add(BlockKind k, std::uint64_t parent) { return model.add_block(k, parent); }
  std::uint64_t current_parent() const {
    if (!containers_.empty()) return containers_.back();
    if (!sections_.empty()) return sections_.back();
    return 0;
  }
  std::uint64_t attach_point() const { return last_.value_or(0); }

  void on(ev::Heading& e) {
    std::string text = collapse_whitespace(e.text);
    if (!containers_.empty()) {
      if (!text.empty()) put_text(at(add(BlockKind::Paragraph, containers_.back())), std::move(text));
      return;
    }
    while (!sections_.empty() && at(sections_.back()).level().value_or(0) >= e.level) sections_.pop_back();
    const std::uint64_t b = add(BlockKind::Section, sections_.empty() ? 0 : sections_.back());
    lend(at(b), TextBlock::kTitle, intern(text));
    at(b).set_level(e.level);
    sections_.push_back(b);
    last_ = target_ = b;
  }

  void on(ev::Paragraph& e) {
    const std::uint64_t next = model.blocks.size();
    std::string text = collapse_noting(std::move(e.text), next);
    if (text.empty()) return;
    // Readers build the text by appending; the block keeps it for the
    // document's life, without much growth slack.
    if (text.capacity() - text.size() > text.size() / 4) text.shrink_to_fit();
    const std::uint64_t b = add(BlockKind::Paragraph, current_parent());
    put_text(at(b), std::move(text));
    last_ = target_ = b;
  }

  void on(ev::Speech& e) {
    std::string text = collapse_noting(std::move(e.text), model.blocks.size());
    if (text.empty()) return;
    const std::uint64_t b = add(e.dialogue ? BlockKind::Dialogue : BlockKind::Paragraph, current_parent());
    put_text(at(b), std::move(text));
    lend(at(b), TextBlock::kTitle, present(collapse_whitespace(e.speaker)));
    last_ = target_ = b;
  }

  void on(ev::DialogueLine& e) {
    std::string text = collapse_noting(std::move(e.text), model.blocks.size());
    if (text.empty()) return;
    const std::uint64_t b = add(BlockKind::DialogueLine, current_parent());
    put_text(at(b), std::move(text));
    if (!e.traits.empty()) at(b).more().traits = std::move(e.traits);
    if (!e.attributes.empty()) at(b).more().attributes = std::move(e.attributes);
    last_ = target_ = b;
  }

  // The host of a span: an entry or sense still without a block of its own
  // (its title is the text), else the most recent block.
  std::optional<std::pair<std::uint64_t, std::string_view>> span_host() {
    if (!containers_.empty()) {
      const std::uint64_t c = containers_.back();
      const BlockKind k = at(c).kind;
      if ((k == BlockKind::Entry || k == BlockKind::Sense) && (!last_ || *last_ < c)) {
        const auto& title = at(c).title();
        return std::pair{c, title ? std::string_view(*title) : std::string_view()};
      }
    }
    if (!last_) return std::nullopt;
    return std::pair{*last_, std::string_view(at(*last_).own_text())};
  }

  // From the host down: the innermost ranged span that strictly contains the
  // range, searched from each node's last span child back.
  // Per block, the largest end among its ranged span children (a range that
  // ends past it has no container there, so spans given in text order, the
  // usual case, skip the search through their many siblings) and the last
  // of them; per span, the one before it under the same parent.
  struct SpanTail {
    std::uint32_t end = 0;
    std::uint32_t last = kNoSpan;
  };
  static constexpr std::uint32_t kNoSpan = 0xFFFFFFFFu;
  std::vector<SpanTail> span_tail_;
  std::vector<std::uint32_t> prev_span_;

  void note_span(std::uint64_t parent, std::uint64_t span, std::uint32_t end) {
    if (span_tail_.size() <= parent) span_tail_.resize(model.blocks.size());
    if (prev_span_.size() <= span) prev_span_.resize(model.blocks.size(), kNoSpan);
    SpanTail& t = span_tail_[parent];
    t.end = std::max(t.end, end);
    prev_span_[span] = t.last;
    t.last = static_cast<std::uint32_t>(span);
  }

  std::uint64_t nest(std::uint64_t host, std::uint32_t start, std::uint32_t end) {
    std::uint64_t node = host;
    for (std::size_t depth = 0; depth < kMaxSpanDepth; ++depth) {
      if (node >= span_tail_.size() || span_tail_[node].end < end) break;
      std::optional<std::uint64_t> entered;
      for (std::uint32_t k = span_tail_[node].last; k != kNoSpan; k = prev_span_[k]) {
        const auto [s, e] = *at(k).range();
        if (s <= start && end <= e && !(s == start && e == end)) {
          entered = k;
          break;
        }
      }
      if (!entered) break;
      node = *entered;
    }
    return node;
  }

  void on(ev::Span& e) {
    auto host = span_host();
    if (!host) return;
    const std::string_view text = host->second;
    kept_range(host->first, text, e.start, e.end);
    std::string span_text;
    if (e.start < e.end && e.end <= text.size() && utf8::on_boundary(text, e.start) && utf8::on_boundary(text, e.end)) {
      span_text = std::string(text.substr(e.start, e.end - e.start));
    }
    const std::uint64_t parent = nest(host->first, e.start, e.end);
    const std::uint64_t b = add(BlockKind::Span, parent);
    note_span(parent, b, e.end);
    TextBlock& s = at(b);
    put_text(s, std::move(span_text));
    // The whole record at once: a range alone would take a small one first.
    BlockExtra& x = s.more(&model.rare_texts);
    x.range = std::pair{e.start, e.end};
    x.span_name = lent(intern(e.name));
    x.traits = std::move(e.traits);
    x.attributes = std::move(e.attributes);
  }

  void on(ev::HiddenSpan& e) {
    auto host = span_host();
    if (!host) return;
    const auto p = static_cast<std::uint32_t>(std::min<std::size_t>(host->second.size(), 0xFFFFFFFFu));
    const std::uint64_t b = add(BlockKind::Span, host->first);
    note_span(host->first, b, p);
    TextBlock& s = at(b);
    put_text(s, collapse_whitespace(e.text));
    BlockExtra& x = s.more(&model.rare_texts);
    x.range = std::pair{p, p};
    x.span_name = lent(intern(e.name));
    x.attributes = std::move(e.attributes);
    x.traits = std::move(e.traits);
    if (std::find(x.traits.begin(), x.traits.end(), "hidden") == x.traits.end()) x.traits.emplace_back("hidden");
  }

  void on(ev::Milestone& e) {
    if (!last_) return;
    std::uint32_t p = kept_at(*last_, e.at);
    if (p == 0xFFFFFFFFu) p = static_cast<std::uint32_t>(std::min<std::size_t>(at(*last_).own_text().size(), 0xFFFFFFFFu));
    const std::uint64_t parent = nest(*last_, p, p);
    const std::uint64_t b = add(BlockKind::Milestone, parent);
    BlockExtra& x = at(b).more();
    x.range = std::pair{p, p};
    x.attributes = {{"scheme", std::move(e.scheme)}, {"value", std::move(e.value)}};
  }

  void on(ev::Attributes& e) {
    if (!target_) return;
    auto& a = at(*target_).more().attributes;
    for (auto& p : e.pairs) a.push_back(std::move(p));
  }

  void on(ev::Word& e) {
    if (!last_) return;
    at(*last_).more().more_links().given_words.push_back(GivenWord{std::move(e.analyses), std::move(e.id), e.start, e.end});
  }

  void on(ev::Sentence& e) {
    if (!last_) return;
    at(*last_).more().more_links().given_sentences.push_back(GivenSentence{e.start, e.end, std::move(e.id)});
  }

  void on(ev::Character& e) {
    ++characters;
    const std::uint64_t b = add(BlockKind::Character, current_parent());
    TextBlock& c = at(b);
    lend(c, TextBlock::kOnym, place(e.id));
    lend(c, TextBlock::kTitle, present(collapse_whitespace(e.name)));
    put_text(c, collapse_whitespace(e.description));
    if (!e.traits.empty()) c.more().traits = std::move(e.traits);
    target_ = b;
  }

  void on(ev::Traits& e) {
    if (!target_) return;
    auto& traits = at(*target_).more().traits;
    for (auto& t : e.traits) {
      if (std::find(traits.begin(), traits.end(), t) == traits.end()) traits.push_back(std::move(t));
    }
  }

  void append_text(std::string text) {
    if (text.empty()) return;
    kept_block_.reset();
    if (!containers_.empty()) {
      TextBlock& into = at(containers_.back());
      if (!into.own_text().empty()) {
        std::string joined;
        joined.reserve(into.own_text().size() + 1 + text.size());
        joined.append(into.own_text().view()).append(1, ' ').append(text);
        text = std::move(joined);
      }
      put_text(into, std::move(text));
      last_ = containers_.back();
      return;
    }
    const std::uint64_t b = add(BlockKind::Paragraph, sections_.empty() ? 0 : sections_.back());
    put_text(at(b), std::move(text));
    last_ = b;
  }

  void on(ev::Text& e) { append_text(collapse_owned(std::move(e.text))); }

  void on(ev::Open& e) {
    if (containers_.size() >= kMaxOpenContainers) {
      // Past the bound the container is not made: its title reads as text of
      // the innermost one and its close is ignored.
      ++absorbed_;
      if (e.title) append_text(collapse_whitespace(*e.title));
      return;
    }
    if (const auto* note = std::get_if<ev::Note>(&e.container)) {
      const std::uint8_t k = note->kind <= 2 ? note->kind : 0;
      const std::uint64_t b = add(static_cast<BlockKind>(11 + k), 0);
      // A body called from outside the text keeps no link (the model holds
      // it, see `TextModel::note_calls`), so it reserves none: its label
      // takes the smaller record. Where calls keep records of their own (a
      // reader that places them, whose bodies follow them), the body will
      // list its calls: its record is made with room for the link now,
      // rather than grown from the smaller one, which would be left unused.
      if (std::string label = trim_space(note->label); !label.empty()) {
        if (linked_calls_) at(b).reserve_link(&model.rare_texts);
        lend(at(b), TextBlock::kOnym, place(label));
      }
      at(b).margin = note->margin;
      containers_.push_back(b);
      ordered_items_.push_back(0);
      last_ = b;
      return;
    }
    const std::uint64_t parent = current_parent();
    BlockKind kind = BlockKind::Blockquote;
    std::optional<std::uint64_t> ord;
    std::optional<std::string> lemma;
    std::uint64_t list_start = 1;
    switch (e.container.index()) {
      case 0: kind = BlockKind::Blockquote; break;
      case 1: kind = BlockKind::UnorderedList; break;
      case 2:
        kind = BlockKind::OrderedList;
        list_start = std::get<ev::OrderedList>(e.container).start;
        break;
      case 3:
        kind = at(parent).kind == BlockKind::OrderedList ? BlockKind::OrderedItem : BlockKind::UnorderedItem;
        break;
      case 5: {
        kind = BlockKind::Entry;
        auto& entry = std::get<ev::Entry>(e.container);
        ord = entry.taxis;
        lemma = collapsed_opt(entry.lemma);
        break;
      }
      case 6:
        kind = BlockKind::Sense;
        ord = std::get<ev::Sense>(e.container).taxis;
        break;
      default: break;  // notes are handled above
    }
    const std::uint64_t b = add(kind, parent);
    TextBlock& c = at(b);
    lend(c, TextBlock::kTitle, collapsed_opt(e.title));
    if (list_start != 1) c.set_list_start(list_start);
    c.set_ord(ord, &model.rare_texts);
    if (kind == BlockKind::OrderedItem) {
      const std::uint64_t items = ++ordered_items_.back();
      at(b).set_ord(at(parent).list_start() + items - 1, &model.rare_texts);
    }
    if (kind == BlockKind::Entry) {
      if (lemma) {
        lend(at(b), TextBlock::kOnym, place(*lemma));
      } else if (const TextRef title = at(b).title()) {
        lend(at(b), TextBlock::kOnym, intern(*title));  // the title's own entry
      }
    }
    containers_.push_back(b);
    ordered_items_.push_back(0);
    target_ = b;
  }

  void on(ev::Close& e) {
    if (absorbed_ > 0) {
      --absorbed_;
      return;
    }
    if (containers_.empty()) return;
    const std::uint64_t b = containers_.back();
    containers_.pop_back();
    ordered_items_.pop_back();
    if (auto a = collapsed_opt(e.attribution)) {
      at(b).more().more_links().attribution = lent(intern(*a));
    } else if (at(b).attribution()) {
      at(b).more().more_links().attribution.reset();
    }
  }

  void on(ev::Verbatim& e) {
    const std::uint64_t b = add(BlockKind::Verbatim, current_parent());
    if (e.lang && !e.lang->empty()) lend(at(b), TextBlock::kLang, intern(*e.lang));
    put_text(at(b), std::move(e.text));
    target_ = b;
  }

  void on(ev::NoteCall& e) {
    const std::uint8_t k = e.kind == 255 || e.kind > 2 ? 0 : e.kind;
    const std::uint64_t b = add(static_cast<BlockKind>(11 + k), attach_point());
    TextBlock& c = at(b);
    c.deixis = true;
    c.any_note_kind = e.kind == 255;
    c.margin = e.margin;
    if (e.at) {
      const std::uint32_t p = kept_at(attach_point(), *e.at);
      c.set_range(std::pair{p, p}, &model.rare_texts);
    }
    if (std::string label = trim_space(e.label); !label.empty()) {
      // A call not placed in its parent's text has no text and no range:
      // it holds its label in place, its body's link going to the model.
      const RareEntry* l = call_labels.add(label);
      if (!c.hold_label(l)) {
        c.reserve_link(&model.rare_texts);
        lend(c, TextBlock::kOnym, l);
        linked_calls_ = true;
      }
    }
  }

  void on(ev::IndexMark& e) {
    const std::uint64_t b = add(BlockKind::IndexMark, attach_point());
    const std::string_view term = std::string_view(e.term).substr(0, std::string_view(e.term).find('|'));
    if (std::string t = collapse_whitespace(term); !t.empty()) lend(at(b), TextBlock::kOnym, place(t));
  }

  void on(ev::Ref& e) {
    const std::uint64_t b = add(BlockKind::Ref, attach_point());
    TextBlock& r = at(b);
    r.internal = e.internal != 0;
    if (std::string t = trim_space(e.target); !t.empty()) lend(r, TextBlock::kTarget, intern(t));
    if (e.text) put_text(r, collapse_whitespace(*e.text));
  }

  void on(ev::Anchor& e) {
    const std::uint64_t b = add(BlockKind::Anchor, attach_point());
    if (std::string n = trim_space(e.name); !n.empty()) lend(at(b), TextBlock::kOnym, place(n));
  }

  void on(ev::Cit& e) {
    const std::uint64_t b = add(BlockKind::Cit, attach_point());
    TextBlock& c = at(b);
    c.internal = true;
    if (std::string t = trim_space(e.target); !t.empty()) lend(c, TextBlock::kTarget, intern(t));
    if (e.locator) {
      if (std::string l = trim_space(*e.locator); !l.empty()) c.more().more_links().locator = lent(intern(l));
    }
  }

  void on(ev::Bib& e) {
    const std::uint64_t b = add(BlockKind::Bib, current_parent());
    TextBlock& c = at(b);
    if (std::string k = trim_space(e.key); !k.empty()) lend(c, TextBlock::kOnym, place(k));
    put_text(c, collapse_whitespace(e.text));
    // The fields kept are gathered in the event's own list, then stored in
    // one record of their size.
    Pairs& fields = e.fields;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string n = trim_space(fields[i].first);
      std::string v = collapse_owned(std::move(fields[i].second));
      if (n.empty() || v.empty()) continue;
      fields[kept].first = std::move(n);
      fields[kept].second = std::move(v);
      ++kept;
    }
    fields.resize(kept);
    if (!fields.empty()) c.more().attributes = fields;
    if (e.genus) {
      if (std::string g = trim_space(*e.genus); !g.empty()) c.more().attributes.set_genus(lent(intern(g)));
    }
    target_ = b;
  }

  void on(ev::Id& e) {
    std::string name = trim_space(e.name);
    if (name.empty()) return;
    if (target_ && !at(*target_).onym()) {
      lend(at(*target_), TextBlock::kOnym, place(name));
      return;
    }
    const std::uint64_t b = add(BlockKind::Anchor, attach_point());
    lend(at(b), TextBlock::kOnym, place(name));
  }

  void on(ev::Verse& e) {
    const std::uint64_t v = add(BlockKind::Verse, current_parent());
    lend(at(v), TextBlock::kTitle, collapsed_opt(e.title));
    if (auto a = collapsed_opt(e.attribution)) at(v).more().more_links().attribution = lent(intern(*a));
    std::uint64_t line_no = 0;
    std::uint64_t strophe_no = 0;
    for (auto& strophe : e.strophes) {
      const std::uint64_t s = add(BlockKind::Strophe, v);
      at(s).set_ord(++strophe_no, &model.rare_texts);
      for (auto& line : strophe) {
        std::string l = rtrim_space(line);
        if (trim_space(l).empty()) continue;
        const std::uint64_t st = add(BlockKind::Stichos, s);
        put_text(at(st), std::move(l));
        at(st).set_ord(++line_no, &model.rare_texts);
      }
    }
    last_ = target_ = v;
  }

  // A row of label-less cells, none empty, kept in the model's plain cells:
  // its list's own text is its cells' texts alone, one a line, each cell's
  // end the end of its text there. False, and nothing kept, for any other
  // row: an empty cell is a block, since a list's text leaves it out.
  bool plain_row(const std::optional<std::vector<std::string>>& header, std::vector<Cell>& row, std::uint64_t list,
                 std::optional<std::uint32_t>& titles_at) {
    std::vector<std::string> texts;
    texts.reserve(row.size());
    for (const Cell& c : row) {
      if (c.label) return false;
      texts.push_back(collapse_whitespace(c.text));
      if (texts.back().empty()) return false;
    }
    if (texts.empty()) return true;  // no cell: an empty list, as the blocks would make
    if (list > 0xFFFFFFFFu || texts.size() > node_id::kItemMask + 1) return false;
    PlainCells& cells = model.plain_cells;
    if (!titles_at) titles_at = cells.titles_size();
    while (cells.titles_size() - *titles_at < texts.size()) {
      const std::size_t c = cells.titles_size() - *titles_at;
      const std::optional<std::string> title = header && c < header->size() ? collapsed_opt((*header)[c]) : std::nullopt;
      cells.add_title(title ? intern(*title) : nullptr);
    }
    std::uint64_t size = texts.size() - 1;
    for (const std::string& t : texts) size += t.size();
    if (size > 0xFFFFFFFFu) return false;
    std::string all;
    cells.add_run(static_cast<std::uint32_t>(list), *titles_at);
    std::uint64_t end = 0;
    for (std::size_t c = 0; c < texts.size(); ++c) {
      if (c) {
        all += '\n';
        ++end;
      }
      all += texts[c];
      end += texts[c].size();
      cells.add_end(static_cast<std::uint32_t>(end));
    }
    put_text(at(list), std::move(all));
    return true;
  }

  void on(ev::Table& e) {
    const std::uint64_t t = add(BlockKind::OrderedList, current_parent());
    at(t).tabula = true;
    lend(at(t), TextBlock::kTitle, collapsed_opt(e.caption));
    // The header's names are the table's own text, once, one a line: its
    // cells name their columns as their titles only.
    if (e.header) {
      std::string names;
      for (const std::string& h : *e.header) {
        std::string name = collapse_whitespace(h);
        if (name.empty()) continue;
        if (!names.empty()) names += '\n';
        names += name;
      }
      if (!names.empty()) put_text(at(t), std::move(names));
    }
    table_ = OpenTable{t, 0, std::nullopt, std::move(e.header), {}, {}};
    add_rows(e.rows);
  }

 public:
  // More rows of the table the last `Table` event made, as if they had
  // come with it: a reader hands a long table over a part at a time.
  void more_rows(std::vector<std::vector<Cell>>& rows) {
    if (table_) add_rows(rows);
  }

 private:
  // The table rows go to: its block, the rows made, its column titles among
  // the plain cells' and its header.
  struct OpenTable {
    std::uint64_t block = 0;
    std::uint64_t rows = 0;
    std::optional<std::uint32_t> titles_at;
    std::optional<std::vector<std::string>> header;
    // The header's titles as cells lend them, made once a column.
    std::vector<const RareEntry*> titles;
    std::vector<bool> titled;
  };
  std::optional<OpenTable> table_;

  const RareEntry* column_title(OpenTable& tb, std::size_t c) {
    if (tb.titled.size() <= c) {
      tb.titled.resize(c + 1, false);
      tb.titles.resize(c + 1, nullptr);
    }
    if (!tb.titled[c]) {
      const std::optional<std::string> t = collapsed_opt((*tb.header)[c]);
      tb.titles[c] = t ? intern(*t) : nullptr;
      tb.titled[c] = true;
    }
    return tb.titles[c];
  }

  void add_rows(std::vector<std::vector<Cell>>& rows) {
    OpenTable& tb = *table_;
    const std::optional<std::vector<std::string>>& header = tb.header;
    for (auto& row : rows) {
      const std::uint64_t item = add(BlockKind::OrderedItem, tb.block);
      at(item).row = true;
      at(item).set_ord(++tb.rows, &model.rare_texts);
      const std::uint64_t list = add(BlockKind::UnorderedList, item);
      // Every cell is kept, an empty one too, and a row short of the header
      // gets its missing cells as empty ones: a cell stands under its column.
      if (header && row.size() < header->size()) row.resize(header->size());
      if (plain_cells && plain_row(header, row, list, tb.titles_at)) continue;
      for (std::size_t c = 0; c < row.size(); ++c) {
        std::string text = collapse_whitespace(row[c].text);
        const std::uint64_t cell = add(BlockKind::UnorderedItem, list);
        at(cell).cell = true;
        put_text(at(cell), std::move(text));
        if (row[c].label) {
          lend(at(cell), TextBlock::kTitle, collapsed_opt(row[c].label));
        } else if (header && c < header->size()) {
          lend(at(cell), TextBlock::kTitle, column_title(tb, c));
        }
      }
    }
  }
};

namespace {

std::string rtrim_space(std::string_view s) {
  // Trailing white space only; leading spaces of a line are kept.
  const std::string trimmed = trim_space(s);
  if (trimmed.empty()) return {};
  const std::size_t begin = s.find(trimmed);
  return std::string(s.substr(0, begin + trimmed.size()));
}

void resolve_notes(TextModel& m) {
  // The bodies by kind and label, sorted, the first written first among
  // its equals: a block's index each, where a tree of the labels would
  // cost a node of several words a note beside the whole model. The bodies
  // are counted first, so the list does not grow by copying, and sorted in
  // place; the calls are found again in the blocks rather than listed: the
  // model is whole here, and a text of notes peaks.
  std::size_t body_count = 0, held = 0;
  for (const TextBlock& x : m.blocks) {
    body_count += is_note_kind(x.kind) && !x.deixis && x.onym();
    held += is_note_kind(x.kind) && x.deixis && x.holds_label();
  }
  m.call_bodies.clear();
  if (held) m.call_bodies.reserve(m.blocks.size(), held);
  std::vector<std::uint32_t> bodies;  // a model holds fewer than 2^32 blocks (`OptBlock`)
  bodies.reserve(body_count);
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    if (is_note_kind(x.kind) && !x.deixis && x.onym()) bodies.push_back(static_cast<std::uint32_t>(b));
  }
  using Key = std::pair<std::uint8_t, std::string_view>;
  const auto key_of = [&](std::uint64_t b) {
    return Key{static_cast<std::uint8_t>(m.blocks[b].kind), std::string_view(*m.blocks[b].onym())};
  };
  std::sort(bodies.begin(), bodies.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Key x = key_of(a), y = key_of(b);
    return x != y ? x < y : a < b;
  });
  const auto body_of = [&](const Key& key) -> std::optional<std::uint64_t> {
    const auto it = std::lower_bound(bodies.begin(), bodies.end(), key,
                                     [&](std::uint32_t b, const Key& k) { return key_of(b) < k; });
    if (it == bodies.end() || key_of(*it) != key) return std::nullopt;
    return *it;
  };
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    TextBlock& call = m.blocks[b];
    if (!is_note_kind(call.kind) || !call.deixis) continue;
    if (!call.onym()) {
      call.dangling = true;
      continue;
    }
    std::optional<std::uint64_t> found;
    const std::string_view label = *call.onym();
    if (call.any_note_kind) {
      for (std::uint8_t k = 11; k <= 13 && !found; ++k) {
        if ((found = body_of({k, label}))) call.kind = static_cast<BlockKind>(k);
      }
    } else {
      found = body_of({static_cast<std::uint8_t>(call.kind), label});
    }
    if (!found) {
      call.dangling = true;
      // Its label is kept in the model's pool.
      call.lend_text(TextBlock::kOnym, m.rare_texts.add(label), m.rare_texts);
      continue;
    }
    // The same text: the call's own copy may go (see `Builder::call_labels`).
    const RareEntry* shared = m.blocks[*found].onym().entry();
    if (call.holds_label()) {
      // Both ways in the model: the body lists no such call.
      m.call_bodies.add(b, static_cast<std::uint32_t>(*found));  // in the calls' order
      call.hold_label(shared);
    } else {
      call.set_note_body(*found, &m.rare_texts);
      call.lend_text(TextBlock::kOnym, shared, m.rare_texts);
      m.blocks[*found].add_note_call(b, &m.rare_texts);
    }
  }
  m.drop_derived();
}

void resolve_references(TextModel& m) {
  std::unordered_map<std::string, std::uint64_t> bib;
  // The references, found in the same pass as their targets.
  std::vector<std::uint64_t> references;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    if ((x.kind == BlockKind::Ref && x.internal) || x.kind == BlockKind::Cit) references.push_back(b);
    if (x.deixis || !x.onym()) continue;
    const auto k = static_cast<std::uint8_t>(x.kind);
    if (x.kind == BlockKind::Bib) {
      bib.emplace(*x.onym(), b);
    } else if (k < 11 || k > 16) {
      m.ids.add(m.blocks, b);
    }
  }
  for (const std::uint64_t b : references) {
    TextBlock& r = m.blocks[b];
    std::optional<std::uint64_t> found;
    if (r.kind == BlockKind::Ref && r.internal) {
      if (const auto& t = r.target()) {
        std::string_view key = *t;
        while (key.starts_with('#')) key.remove_prefix(1);
        found = m.find_id(key);
      }
    } else if (r.kind == BlockKind::Cit) {
      if (const auto& t = r.target()) {
        if (auto it = bib.find(*t); it != bib.end()) found = it->second;
      }
    } else {
      continue;
    }
    if (!found) {
      r.dangling = true;
      continue;
    }
    r.set_target_block(*found, &m.rare_texts);
    m.blocks[*found].more().more_links().referrers.push_back(b);
  }
}

bool left_out_of_parent(BlockKind k) {
  return k == BlockKind::Ref || k == BlockKind::Cit || k == BlockKind::Anchor || k == BlockKind::Span ||
         k == BlockKind::Milestone;
}

// A piece of a composed text: a literal (the block's own fields) or a child's
// text; children joined by a glue other than the line break are a run.
struct Piece {
  std::string_view text;
  std::uint64_t child = ~std::uint64_t{0};
  bool own = false;        // the block's own text
  bool run_start = false;  // the first child of a joined run
  bool in_run = false;
};

// The pieces of block `i`'s text in order, as they are joined, each handed
// to `put` as made (a root's pieces are as many as its children): an
// optional label and ": ", then the parts one line apart. `child_size(c)` is
// the size of an already composed later child. `put` returns false to stop.
// Returns the label.
bool is_item(const TextBlock& b) { return b.kind == BlockKind::UnorderedItem || b.kind == BlockKind::OrderedItem; }

// An item's title, which leads its text; a table cell's title is its
// column's name, no part of its text.
std::optional<std::string_view> label_of(const TextBlock& b) {
  if (!is_item(b) || b.cell || !b.title() || b.title()->empty()) return std::nullopt;
  return std::string_view(*b.title());
}

template <class Size, class Put>
std::optional<std::string_view> each_piece(const TextModel& m, std::uint64_t i, Size&& child_size, Put&& put) {
  const TextBlock& b = m.blocks[i];
  const std::optional<std::string_view> label = label_of(b);
  if (!is_item(b) && b.title() && !b.title()->empty() && b.kind != BlockKind::Paragraph &&
      b.kind != BlockKind::Dialogue) {
    if (!put(Piece{*b.title()})) return label;
  }
  if (!b.own_text().empty() && !put(Piece{b.own_text(), ~std::uint64_t{0}, true})) return label;
  // Only a paragraph's children are read for sentences.
  const ChildSpan kids = m.child_list(i);
  bool all_sentences = b.kind == BlockKind::Paragraph && !kids.empty();
  for (std::uint64_t c : kids) {
    if (!all_sentences) break;
    if (c >= m.blocks.size() || m.blocks[c].kind != BlockKind::Sentence) all_sentences = false;
  }
  const bool joined_children = all_sentences || b.kind == BlockKind::Verse;
  bool any = false;
  for (std::uint64_t c : kids) {
    if (c <= i || c >= m.blocks.size()) continue;  // only later blocks are composed already
    if (left_out_of_parent(m.blocks[c].kind) || child_size(c) == 0) continue;
    Piece p;
    p.child = c;
    p.in_run = joined_children;
    p.run_start = joined_children && !any;
    if (!put(p)) return label;
    any = true;
  }
  const auto& attribution = b.attribution();
  if (attribution && !attribution->empty()) put(Piece{*attribution});
  return label;
}

template <class Size>
std::optional<std::string_view> text_pieces(const TextModel& m, std::uint64_t i, Size&& child_size,
                                            std::vector<Piece>& parts) {
  parts.clear();
  return each_piece(m, i, child_size, [&](const Piece& p) {
    parts.push_back(p);
    return true;
  });
}

// The own text alone (or nothing): no composed text of its own.
bool text_is_own(const std::optional<std::string_view>& label, const std::vector<Piece>& parts) {
  return !label && (parts.empty() || (parts.size() == 1 && parts[0].own));
}

// Each container's text copied whole, children before parents: blocks are
// made in reading order, so every child has a larger index than its parent
// and one backward pass suffices. Kept for a hand-built model that lists one
// child under two parents, whose text no single heap can hold once.
void compose_copying(TextModel& m) {
  std::vector<Piece> parts;
  const auto child_text = [&](std::uint64_t c) { return m.blocks[c].text(); };
  const auto piece_text = [&](const Piece& x) { return x.child != ~std::uint64_t{0} ? child_text(x.child) : x.text; };
  for (std::uint64_t i = m.blocks.size(); i-- > 0;) {
    const auto label = text_pieces(m, i, [&](std::uint64_t c) { return child_text(c).size(); }, parts);
    TextBlock& b = m.blocks[i];
    if (text_is_own(label, parts)) {
      b.set_text_to_own();  // the own text, or nothing at all
      continue;
    }
    const std::string_view glue = b.kind == BlockKind::Verse ? "\n\n" : " ";
    // A part after the first starts a line, but a run's later children
    // follow their glue.
    const auto separator = [&](std::size_t p) -> std::string_view {
      if (p == 0) return {};
      return parts[p].in_run && !parts[p].run_start ? glue : "\n";
    };
    std::size_t size = label ? label->size() + (parts.empty() ? 0 : 2) : 0;
    for (std::size_t p = 0; p < parts.size(); ++p) size += separator(p).size() + piece_text(parts[p]).size();
    std::string text;
    text.reserve(size);
    if (label) {
      text += *label;
      if (!parts.empty()) text += ": ";
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
      text += separator(p);
      text += piece_text(parts[p]);
    }
    b.set_text(std::move(text), &m.rare_texts);
  }
}

// The copying composition, once the arena's texts are the blocks' own.
void copying(TextModel& m, TextArena* arena) {
  if (arena) {
    for (TextBlock& b : m.blocks) b.own_text().own();
    arena->release();
  }
  compose_copying(m);
  m.text_heap.reset();
}

// Every container's text laid once into one heap: a parent's text holds its
// children's texts whole, so a child's text is the view of its place inside
// the parent's. Sizes first, children before parents; then the texts,
// parents before children, each child placed where its parent puts it.
void compose(TextModel& m, bool lent_stay = false, TextArena* arena = nullptr) {
  const std::size_t n = m.blocks.size();
  // Own texts lent into the heap of an earlier composition are taken back
  // before that heap goes (a builder's own texts stay where it keeps them).
  if (!lent_stay) {
    for (TextBlock& b : m.blocks) b.own_text().own();
  }
  // A child placed inside its parent notes the separator that precedes it,
  // which it writes when it is laid itself: the parent writing them all at
  // once would touch every page of a large text's heap before its texts.
  // kTitled: an item whose text is its title, ": " and its own text (a
  // labelled item), laid out with no size noted on the block, which would
  // make it take a rare record.
  enum : std::uint8_t { kOwn = 1, kInside = 2, kAfterLine = 4, kAfterSpace = 8, kAfterBlank = 16, kTitled = 32 };
  // Sizes are noted on the blocks themselves until the texts are laid out.
  std::vector<std::uint8_t> state(n, 0);
  const auto size = [&](std::uint64_t i) { return m.blocks[i].noted_size(); };
  const auto titled_size = [&](std::uint64_t i) -> std::uint64_t {
    return m.blocks[i].title()->size() + 2 + m.blocks[i].own_text().size();
  };
  const auto child_size = [&](std::uint64_t c) -> std::uint64_t {
    if (state[c] & kOwn) return m.blocks[c].own_text().size();
    return (state[c] & kTitled) ? titled_size(c) : size(c);
  };
  const auto glue = [&](std::uint64_t i) -> std::string_view {
    return m.blocks[i].kind == BlockKind::Verse ? "\n\n" : " ";
  };
  std::uint64_t heap = 0;
  // Whether every child comes after its parent, as a builder's blocks do:
  // the states of the blocks passed are then not read again.
  bool forward = true;
  for (std::uint64_t i = n; i-- > 0;) {
    // Pieces are counted as they come: an own text alone is no composition.
    std::size_t count = 0;
    bool first_own = false, twice = false;
    std::uint64_t total = 0;
    const auto label = each_piece(m, i, child_size, [&](const Piece& x) {
      if (count == 0) first_own = x.own;
      if (count && !(x.in_run && !x.run_start)) total += 1;
      if (x.in_run && !x.run_start) total += glue(i).size();
      ++count;
      if (x.child == ~std::uint64_t{0}) {
        total += x.text.size();
        return true;
      }
      if (state[x.child] & kInside) {
        twice = true;  // a child under two parents (or listed twice)
        return false;
      }
      forward = forward && x.child > i;
      state[x.child] |= kInside;
      total += child_size(x.child);
      return true;
    });
    if (twice) {
      copying(m, arena);
      return;
    }
    if (!label && (count == 0 || (count == 1 && first_own))) {
      state[i] |= kOwn;
      continue;
    }
    if (label) total += label->size() + (count ? 2 : 0);
    if (label && count == 1 && first_own && total <= 0xFFFFFFFFu) {
      state[i] |= kTitled;
      continue;
    }
    if (total > 0xFFFFFFFFu) {
      copying(m, arena);
      return;
    }
    m.blocks[i].note_size(static_cast<std::uint32_t>(total), &m.rare_texts);
  }
  // An own text that no parent's text holds, still in the arena (a link's
  // text beside its paragraph's), is laid in the heap too: a copy of its
  // own would cost a record more.
  const auto unhoused = [&](std::uint64_t i) {
    return arena && (state[i] & (kOwn | kInside)) == kOwn && m.blocks[i].own_text().lent();
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!(state[i] & (kOwn | kInside))) {
      heap += (state[i] & kTitled) ? titled_size(i) : size(i);
    } else if (unhoused(i)) {
      heap += m.blocks[i].own_text().size();
    }
  }
  auto texts = std::make_shared<std::string>();
  // Not cleared first: its pages are touched as the texts are laid, while
  // the arena's pieces go.
  texts->resize_and_overwrite(heap, [](char*, std::size_t k) { return k; });
  char* const base = texts->data();
  if (arena) arena->plan(m.blocks);
  // Block `i`'s own text, still in the arena when composition has not lent
  // it into the heap, becomes the block's; then no block up to `i` refers to
  // the arena.
  // The states' pages go back as the blocks are passed: the text heap is
  // whole only at the end, and the states beside it would add a byte a
  // block to the model's peak.
  std::size_t state_kept = 0;
  constexpr std::uint64_t kStatePages = std::uint64_t{1} << 16;
  const auto passed = [&](std::uint64_t i) {
    if (forward && (i + 1) % kStatePages == 0) {
      state_kept = platform::release_read_pages(reinterpret_cast<const char*>(state.data()), state_kept, i + 1);
    }
    if (!arena) return;
    OwnText& own = m.blocks[i].own_text();
    if (own.lent() && (std::less<const char*>{}(own.data(), base) || !std::less<const char*>{}(own.data(), base + heap))) {
      own.own();
    }
    arena->passed(i + 1);
  };
  // The separator before block `i`'s text at `at`, which its parent noted.
  const auto write_separator = [&](std::uint64_t i, char* at) {
    if (state[i] & (kAfterLine | kAfterSpace | kAfterBlank)) {
      const std::string_view before = (state[i] & kAfterLine) ? "\n" : (state[i] & kAfterSpace) ? " " : "\n\n";
      std::copy(before.begin(), before.end(), at - before.size());
    }
  };
  std::uint64_t next = 0;
  // A parent's own-text children are copied in at their own turns, with
  // their separators, when its text is this long: the arena's pieces then
  // go as the heap fills, where a root of many paragraphs copying them all
  // at once would hold its whole text in both. Here, the child and its
  // place in the heap, the lowest child first (a heap ordered by
  // `std::greater`), its room reserved for each parent's children at once:
  // grown by doubling, a root of many paragraphs would hold the list twice
  // over while it moves.
  constexpr std::size_t kOwnAtTurnFrom = std::size_t{1} << 20;
  // Both within 32 bits (a heap past them copies each child with its parent).
  using Later = std::pair<std::uint32_t, std::uint32_t>;
  std::vector<Later> own_later;
  // The list's room past its entries goes back as it empties (the root's
  // is a list of all its paragraphs, empty once the last is passed): room
  // given back is written again before it is read.
  std::size_t later_room = 0;
  constexpr std::size_t kLaterPages = std::size_t{1} << 13;
  for (std::uint64_t i = 0; i < n; passed(i), ++i) {
    TextBlock& b = m.blocks[i];
    if (state[i] & kOwn) {
      if (!own_later.empty() && own_later.front().first == i) {
        char* const to = base + own_later.front().second;
        std::pop_heap(own_later.begin(), own_later.end(), std::greater<>{});
        own_later.pop_back();
        if (own_later.size() + kLaterPages <= later_room) {
          platform::release_read_pages(reinterpret_cast<const char*>(own_later.data()),
                                       own_later.size() * sizeof(Later), later_room * sizeof(Later));
          later_room = own_later.size();
        }
        write_separator(i, to);
        std::copy(b.own_text().view().begin(), b.own_text().view().end(), to);
        b.own_text().lend(to);
      } else if (unhoused(i)) {
        const std::string_view own = b.own_text();
        std::copy(own.begin(), own.end(), base + next);
        b.own_text().lend_always(base + next);
        next += own.size();
      }
      b.set_text_to_own();
      continue;
    }
    if (state[i] & kTitled) {
      // Inside a parent, it was written with the parent's text.
      if (!(state[i] & kInside)) {
        const std::uint64_t size = titled_size(i);
        b.set_text_after_title(base + next);
        next += size;
      }
      continue;
    }
    if (!(state[i] & kInside)) {
      const std::uint32_t own_size = size(i);
      b.set_text_view(base + next, own_size, &m.rare_texts);
      next += own_size;
    }
    if (b.text().empty()) {
      b.set_text_view(nullptr, 0, &m.rare_texts);
      continue;
    }
    // A block inside its parent was placed when the parent was written.
    char* at = const_cast<char*>(b.text().data());
    const auto put = [&](std::string_view t) {
      std::copy(t.begin(), t.end(), at);
      at += t.size();
    };
    write_separator(i, at);
    // Every piece is at least a byte long: pieces follow the label when the
    // text is longer than it.
    if (const auto label = label_of(b)) {
      const bool pieces = b.text().size() > label->size();
      put(*label);
      if (pieces) put(": ");
    }
    std::size_t p = 0;
    bool own_at_turn = b.text().size() >= kOwnAtTurnFrom && heap <= 0xFFFFFFFFu;
    if (own_at_turn) {
      // Children of a few bytes each cost more in the list (an entry, and
      // the arena's pieces each keeps until its turn) than their texts held
      // twice for a while: those are copied now. The bar is two entries.
      std::size_t later = 0, own_bytes = 0;
      each_piece(m, i, child_size, [&](const Piece& x) {
        if (x.child != ~std::uint64_t{0} && (state[x.child] & kOwn)) {
          ++later;
          own_bytes += m.blocks[x.child].own_text().size();
        }
        return true;
      });
      own_at_turn = own_bytes > later * 2 * sizeof(Later);
      if (own_at_turn) {
        own_later.reserve(own_later.size() + later);
        later_room = own_later.capacity();
      }
    }
    each_piece(m, i, child_size, [&](const Piece& x) {
      const std::string_view before = (x.in_run && !x.run_start) ? glue(i) : p ? "\n" : "";
      ++p;
      const bool own_now = x.child != ~std::uint64_t{0} && (state[x.child] & kOwn) && !own_at_turn;
      // A titled child is written here whole, its separator with it.
      if (x.child != ~std::uint64_t{0} && !(state[x.child] & kTitled) && !own_now) {
        if (!before.empty()) state[x.child] |= before == "\n" ? kAfterLine : before == " " ? kAfterSpace : kAfterBlank;
        at += before.size();
      } else {
        put(before);
      }
      if (x.child == ~std::uint64_t{0}) {
        put(x.text);
      } else if (own_now) {
        // The parent's text holds the child's own text whole: one copy.
        OwnText& own = m.blocks[x.child].own_text();
        const char* const was = arena && own.lent() ? own.data() : nullptr;
        char* const from = at;
        put(own);
        own.lend(from);
        if (was) arena->left(was);
      } else if (state[x.child] & kOwn) {
        own_later.emplace_back(static_cast<std::uint32_t>(x.child), static_cast<std::uint32_t>(at - base));
        std::push_heap(own_later.begin(), own_later.end(), std::greater<>{});
        at += m.blocks[x.child].own_text().size();
      } else if (state[x.child] & kTitled) {
        const std::uint64_t child = titled_size(x.child);
        m.blocks[x.child].set_text_after_title(at);
        at += child;
      } else {
        const std::uint32_t child = size(x.child);
        m.blocks[x.child].set_text_view(at, child, &m.rare_texts);
        at += child;
      }
      return true;
    });
  }
  m.text_heap = std::move(texts);
  if (arena) arena->release();
}

}  // namespace

void compose_texts(TextModel& model) { compose(model); }

void compose_lent_texts(TextModel& model) {
  compose(model, true);
  const std::string* heap = model.text_heap.get();
  const auto in_heap = [&](const char* p) {
    return heap && !std::less<const char*>{}(p, heap->data()) && std::less<const char*>{}(p, heap->data() + heap->size());
  };
  for (TextBlock& b : model.blocks) {
    OwnText& own = b.own_text();
    if (own.lent() && !in_heap(own.data())) own.own();
  }
}

namespace {
// A block's identifier as the index reads it; a block that lost its name
// since the index was made matches nothing.
std::optional<std::string_view> id_of(const std::vector<TextBlock>& blocks, std::uint64_t b) {
  if (b >= blocks.size()) return std::nullopt;
  const auto name = blocks[b].onym();
  if (!name) return std::nullopt;
  return std::string_view(*name);
}
}  // namespace

void IdIndex::add(const std::vector<TextBlock>& blocks, std::uint64_t b) {
  if ((count_ + 1) * 4 > slots_.size() * 3) {
    std::vector<std::uint32_t> before(std::max<std::size_t>(16, slots_.size() * 2), 0);
    before.swap(slots_);  // the table doubled; `before` holds the old one
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t s : before) {
      if (!s) continue;
      std::size_t i = std::hash<std::string_view>{}(id_of(blocks, s - 1).value_or("")) & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  const std::string_view name = id_of(blocks, b).value_or("");
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(name) & mask;
  for (; slots_[i]; i = (i + 1) & mask) {
    if (id_of(blocks, slots_[i] - 1) == name) return;
  }
  slots_[i] = static_cast<std::uint32_t>(b + 1);
  ++count_;
}

std::optional<std::uint64_t> IdIndex::find(const std::vector<TextBlock>& blocks, std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name) & mask; slots_[i]; i = (i + 1) & mask) {
    const std::uint64_t b = slots_[i] - 1;
    if (id_of(blocks, b) == name) return b;
  }
  return std::nullopt;
}

void relink_references(TextModel& m) {
  m.drop_derived();
  m.ids.clear();
  for (TextBlock& x : m.blocks) {
    if (!x.extra().links().referrers.empty()) x.more().more_links().referrers.clear();
    // A reference that no longer resolves keeps no target from before.
    if (x.kind == BlockKind::Cit || (x.kind == BlockKind::Ref && x.internal)) {
      x.set_target_block(std::nullopt);
      x.dangling = false;
    }
  }
  resolve_references(m);
}

Assembler::Assembler(std::size_t expected_blocks) : builder_(std::make_unique<Builder>()) {
  builder_->model.blocks.reserve(expected_blocks + 1);
}
Assembler::~Assembler() = default;

void Assembler::add(BlockEvent event) { builder_->add(event); }

void Assembler::add_rows(std::vector<std::vector<Cell>> rows) { builder_->more_rows(rows); }

void Assembler::reserve(std::size_t blocks) { builder_->model.blocks.reserve(blocks + 1); }

void Assembler::gather_texts() {
  if (!builder_->arena) builder_->arena.emplace();
}

void Assembler::keep_plain_cells(std::size_t rows, std::size_t cells) {
  builder_->plain_cells = true;
  builder_->model.plain_cells.reserve(rows, cells);
}

TextModel Assembler::finish() && {
  TextModel& m = builder_->model;
  builder_->end_walk();
#if defined(__GLIBC__)
  // The walk's freed working memory (the reader's trees, its pieces' texts)
  // goes back before the links and lists are made beside the blocks.
  if (m.blocks.size() >= Builder::kTrimAfterBlocks) ::malloc_trim(0);
#endif
  // The notes are matched before the child lists are laid out, which they
  // do not read: the calls' labels and the bodies' list go first.
  resolve_notes(m);
  builder_->call_labels = RarePool();
  builder_->lay_out_children();
  resolve_references(m);
#if defined(__GLIBC__)
  // What the walk and the passes since freed (span state, the reader's
  // working texts, the identifiers' smaller tables) lies in holes between
  // the pool's chunks and the lists, which would keep it resident for the
  // model's life. A small model leaves it to be reused.
  if (m.blocks.size() >= Builder::kTrimAfterBlocks) ::malloc_trim(0);
#endif
  compose(m, true, builder_->arena ? &*builder_->arena : nullptr);
  // A fresh model links no speaker without a character block.
  if (builder_->characters > 0) {
    m.link_speakers();
  } else {
    m.drop_derived();
  }
#if defined(__GLIBC__)
  // And what composition and the links freed, under the text heap.
  if (m.blocks.size() >= Builder::kTrimAfterBlocks) ::malloc_trim(0);
#endif
  return std::move(m);
}

TextModel assemble_blocks(std::vector<BlockEvent> events) {
  // Most events make one block; reserving for them spares the copies of growth.
  Assembler assembler(events.size());
  for (BlockEvent& e : events) assembler.add(std::move(e));
  events.clear();
  events.shrink_to_fit();
  return std::move(assembler).finish();
}

void TextModel::link_speakers() {
  drop_derived();
  std::unordered_map<std::string_view, std::uint64_t> characters;
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    const TextBlock& x = blocks[b];
    if (x.kind == BlockKind::Character && x.onym()) characters.emplace(*x.onym(), b);
  }
  for (TextBlock& x : blocks) {
    if (!x.extra().links().mentions.empty()) x.more().more_links().mentions.clear();
  }
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    TextBlock& x = blocks[b];
    if (x.kind == BlockKind::Character) continue;
    x.set_character(std::nullopt);
    for (const auto& [name, value] : x.attributes()) {
      if (name != "prosopon") continue;
      if (auto it = characters.find(value); it != characters.end()) {
        x.set_character(it->second);
        blocks[it->second].more().more_links().mentions.push_back(b);
      }
      break;
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> speakers;
  for (const auto& [node, attributes] : node_attributes) {
    for (const auto& [name, value] : attributes) {
      if (name != "prosopon") continue;
      if (auto it = characters.find(value); it != characters.end()) speakers.emplace_back(node, it->second);
      break;
    }
  }
  std::sort(speakers.begin(), speakers.end());
  node_characters.clear();
  for (const auto& [node, character] : speakers) {
    node_characters.emplace(node, character);
    blocks[character].more().more_links().mentions.push_back(node);
  }
}

}  // namespace vesko::text
