// Metadata, setters, anchors, web addresses and citations.

#include <algorithm>

#include "translit/translit.hpp"
#include "vesko-html/src/url.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/text_model.hpp"
#include "encoding/utf8.hpp"
#include "platform/memory.hpp"

namespace vesko::text {

// ---------------------------------------------------------------------------
// Blocks and the model

const BlockExtra& TextBlock::extra() const {
  static const BlockExtra kNone;
  const BlockExtra* x = full();
  return x ? *x : kNone;
}

RareStr& TextBlock::field_of(BlockExtra& x, RareText f) {
  return f == kOnym ? x.onym : f == kTarget ? x.target : f == kLang ? x.more_links().lang : x.title;
}

TextRef TextBlock::rare_text(RareText f) const {
  // The word read once (as `one()` and `one_field()` read it): most blocks
  // with a rare text hold that text alone, and the notes' matching reads a
  // label at every comparison of its sort.
  const std::uintptr_t w = text_word();
  if (const std::uintptr_t tag = w & kTagBits; tag && tag < kTwo) {
    return tag == f ? TextRef(reinterpret_cast<const RareEntry*>(w & ~kTagBits)) : TextRef();
  }
  if (const RareTwo* p = two()) {
    return p->field(0) == f ? TextRef(p->entry(0)) : p->field(1) == f ? TextRef(p->entry(1)) : TextRef();
  }
  const BlockExtra& x = extra();
  return f == kOnym ? x.onym : f == kTarget ? x.target : f == kLang ? x.links().lang : x.title;
}

OwnText TextBlock::take_side(RarePool* pool) {
  OwnText own;
  const bool pooled = (side_ & kSidePooled) != 0;
  void* at = nullptr;
  std::size_t size = 0;
  switch (side_form()) {
    case kSideWord: {
      SideWord* s = side_word();
      own = std::move(s->own);
      s->~SideWord();
      at = s;
      size = sizeof(SideWord);
      break;
    }
    case kSideLink: {
      SideLink* s = side_link();
      size = s->link.slotless ? kSlotlessLink : sizeof(SideLink);
      own = std::move(s->own);
      s->~SideLink();
      at = s;
      break;
    }
    case kSideFull: {
      BlockExtra* x = side_full();
      own = std::move(x->own);
      delete x;
      break;
    }
    default: return own;
  }
  // Pooled room without its pool stays with the pool, which frees it.
  if (at && pooled && pool) {
    pool->give_back(at, size);
  } else if (at && !pooled) {
    ::operator delete(at);
  }
  sided_ = false;
  ::new (static_cast<void*>(&own_)) OwnText();
  return own;
}

void TextBlock::make_side_word(std::uintptr_t w, RarePool* pool) {
  if (!has_level_ && !start_in_level_) set_ord_bits(0);
  std::uintptr_t tag = kSideWord;
  auto* s = ::new (side_room(sizeof(SideWord), pool, tag)) SideWord{take_own(), w};
  own_.~OwnText();
  side_ = reinterpret_cast<std::uintptr_t>(s) | tag;
  sided_ = true;
}

void TextBlock::set_word(std::uintptr_t w, RarePool* pool) {
  if (holds_label()) {
    // A label held in place stays there; anything else takes the usual forms.
    if ((w & kTagBits) == kOnym) {
      own_ = OwnText::holding(w & ~kTagBits);
      return;
    }
    own_ = OwnText();
  }
  const std::uintptr_t form = side_form();
  const bool ord = (w & kTagBits) == kOrd;
  if (w == 0 || (ord && (w >> 3) <= kOrdInBlock && !has_level_ && !start_in_level_)) {
    if (form == kSideWord) own_ = take_side(pool);
    if (!has_level_ && !start_in_level_) set_ord_bits(w ? (w >> 3) + 1 : 0);
    return;
  }
  if (form == kSideWord) {
    side_word()->word = w;
    return;
  }
  make_side_word(w, pool);
}

TextBlock::OneLink& TextBlock::make_one_link(RarePool* pool, bool slotless) {
  const std::uintptr_t w = word();  // none, a lone text or an ordinal
  OwnText own = sided_ ? take_side(pool) : take_own();
  if (!has_level_ && !start_in_level_) set_ord_bits(0);
  std::uintptr_t tag = kSideLink;
  // A slotless record's slot is never written: its room is not there.
  auto* s = ::new (side_room(slotless ? kSlotlessLink : sizeof(SideLink), pool, tag))
      SideLink{std::move(own), OneLink(w, OptRange(), 0, kNoLink, slotless)};
  own_.~OwnText();
  side_ = reinterpret_cast<std::uintptr_t>(s) | tag;
  sided_ = true;
  return s->link;
}

TextBlock::OneLink& TextBlock::widen_one_link(RarePool* pool) {
  const OneLink& n = side_link()->link;
  const std::uintptr_t w = n.text;
  const std::uint32_t b = n.block();
  const LinkKind k = n.link;
  OwnText own = take_side(pool);
  std::uintptr_t tag = kSideLink;
  auto* s = ::new (side_room(sizeof(SideLink), pool, tag)) SideLink{std::move(own), OneLink(w, OptRange(), b, k)};
  own_.~OwnText();
  side_ = reinterpret_cast<std::uintptr_t>(s) | tag;
  sided_ = true;
  return s->link;
}

void TextBlock::shrink_one_link(RarePool* pool) {
  OneLink* n = one_link();
  if (n && !n->aside && !n->range() && n->link == kNoLink) {
    const std::uintptr_t w = n->text;
    own_ = take_side(pool);
    set_word(w, pool);
  }
}

void TextBlock::put_rare(RareText f, const RareEntry* e, RarePool* pool) {
  // The composed text read through the title is kept as it was.
  if (text_after_title_) set_text(std::string(text()), pool);
  if (OneLink* n = one_link()) {
    // The small record keeps a lone text; a second makes it a whole one, as
    // does a text beside an ordinal.
    if ((n->text & kTagBits) == kOrd) {
      if (e) field_of(more(pool), f) = RareStr::adopt(e);
      return;
    }
    const RareEntry* o = one();
    if (o && one_field() != f) {
      if (e) field_of(more(pool), f) = RareStr::adopt(e);
      return;
    }
    if (o) RareEntry::release(o);
    n->text = e ? reinterpret_cast<std::uintptr_t>(e) | f : 0;
    return;
  }
  if (ord_alone()) {
    if (e) field_of(more(pool), f) = RareStr::adopt(e);
    return;
  }
  if (BlockExtra* x = full()) {
    field_of(*x, f) = RareStr::adopt(e);
    return;
  }
  if (RareTwo* p = two()) {
    const int i = p->field(0) == f ? 0 : p->field(1) == f ? 1 : -1;
    if (i < 0) {
      if (e) field_of(more(pool), f) = RareStr::adopt(e);
      return;
    }
    RareEntry::release(p->entry(i));
    if (e) {
      p->set(i, e, f);
      return;
    }
    // Back to the other text alone.
    const RareEntry* keep = p->entry(1 - i);
    const RareText field = p->field(1 - i);
    if (!p->pooled()) delete p;
    set_word(reinterpret_cast<std::uintptr_t>(keep) | field, pool);
    return;
  }
  const RareEntry* o = one();
  if (!o) {
    if (e) set_word(reinterpret_cast<std::uintptr_t>(e) | f, pool);
  } else if (one_field() == f) {
    RareEntry::release(o);
    set_word(e ? reinterpret_cast<std::uintptr_t>(e) | f : 0, pool);
  } else if (e) {
    RareTwo* p = pool ? ::new (pool->room(sizeof(RareTwo))) RareTwo{{4, 0}} : new RareTwo{{0, 0}};
    p->set(0, o, one_field());
    p->set(1, e, f);
    set_word(reinterpret_cast<std::uintptr_t>(p) | kTwo, pool);
  }
}

void TextBlock::set_range(OptRange r, RarePool* pool) {
  if (OneLink* n = one_link()) {
    if (n->second) {
      // The slot holds the second call: a range goes with both to the whole record.
      if (r) more(pool).range = r;
      return;
    }
    if (!n->aside) {
      if (n->slotless) {
        if (!r) {
          shrink_one_link(pool);
          return;
        }
        n = &widen_one_link(pool);
      }
      n->set_range(r);
      shrink_one_link(pool);
      return;
    }
    if (!r) return;  // none beside the composed text
    more(pool).range = r;
    return;
  }
  // A placed note call's range goes beside its label in the small record.
  if (r && bare_or_one()) {
    make_one_link(pool).set_range(r);
    return;
  }
  if (r || full()) more(pool).range = r;
}

void TextBlock::set_link(LinkKind k, OptBlock b, RarePool* pool) {
  if (OneLink* n = one_link()) {
    if (n->link == k || n->link == kNoLink) {
      if (b) {
        n->link = k;
        n->block() = static_cast<std::uint32_t>(*b);
      } else if (n->link == k) {
        n->link = kNoLink;
        shrink_one_link(pool);
      }
      return;
    }
    // Another link: both go to the whole record.
    if (!b) return;
  } else if (b && bare_or_one()) {
    // A call or a reference with no rare field but its label keeps its link
    // in the small record.
    OneLink& n = make_one_link(pool);
    n.link = k;
    n.block() = static_cast<std::uint32_t>(*b);
    return;
  }
  if (k == kLinkBody) {
    if (b || (full() && full()->links().note_body)) more(pool).more_links().note_body = b;
  } else if (b || (full() && full()->links().target_block)) {
    more(pool).more_links().target_block = b;
  }
}

bool TextBlock::hold_label(const RareEntry* e) {
  if (!e || sided_ || ord_bits() != 0 || has_level_ || start_in_level_ || text_after_title_ ||
      (!own_.holds() && (!own_.empty() || own_.carrying()))) {
    return false;
  }
  if (own_.holds()) RareEntry::release(reinterpret_cast<const RareEntry*>(own_.held()));
  own_ = OwnText::holding(reinterpret_cast<std::uintptr_t>(e));
  return true;
}

void TextBlock::add_note_call(std::uint64_t call, RarePool* pool) {
  // Most bodies have one call and their label alone: the record is made
  // without its slot, which a second call or a range widens.
  OneLink* n = one_link();
  if (!n && bare_or_one()) n = &make_one_link(pool, true);
  if (n && n->link == kNoLink) {
    n->link = kLinkCall;
    n->block() = static_cast<std::uint32_t>(call);
    return;
  }
  // A second call goes in the slot when nothing else holds it.
  if (n && n->link == kLinkCall && !n->second && !n->aside && !n->range()) {
    if (n->slotless) n = &widen_one_link(pool);
    n->ids[1] = static_cast<std::uint32_t>(call);
    n->second = true;
    return;
  }
  more(pool).more_links().note_calls.push_back(static_cast<std::uint32_t>(call));
}

std::string_view OwnText::far_view() const {
  switch (w_ & 7) {
    case kOwned: return std::string_view(heap()->data(), owned_size());
    case kOwnedWide: return std::string_view(heap()->data(), heap()->n);
    case kBoxed: return *boxed();
    case kLongLent: return std::string_view(far()->p, far()->n);
    default: return std::string_view();  // carried, or a label held
  }
}

void TextBlock::set_text_after_title(char* at) {
  const std::string_view title = *this->title();
  drop_composed();
  text_is_own_ = false;
  at = std::copy(title.begin(), title.end(), at);
  *at++ = ':';
  *at++ = ' ';
  OwnText& own = own_text();
  std::copy(own.view().begin(), own.view().end(), at);
  own.lend_always(at);
  text_after_title_ = true;
}

BlockExtra& TextBlock::more(RarePool* pool) {
  if (BlockExtra* x = full()) return *x;
  auto x = std::make_unique<BlockExtra>();
  // The same entries: views into a text stay valid.
  if (OneLink* n = one_link()) {
    x->range = n->range();
    if (n->aside) x->more_links().composed = n->take_aside();
    if (n->link == kLinkBody) x->more_links().note_body = n->block();
    if (n->link == kLinkCall) {
      x->more_links().note_calls.push_back(n->block());
      if (n->second) x->more_links().note_calls.push_back(n->ids[1]);
    }
    if (n->link == kLinkTarget) x->more_links().target_block = n->block();
    if (const RareEntry* o = one()) field_of(*x, one_field()) = RareStr::adopt(o);
    if ((n->text & kTagBits) == kOrd) x->ord = OptIndex(std::uint64_t{n->text >> 3});
  } else if (const RareEntry* o = one()) {
    field_of(*x, one_field()) = RareStr::adopt(o);
  } else if (RareTwo* p = two()) {
    for (int i = 0; i < 2; ++i) field_of(*x, p->field(i)) = RareStr::adopt(p->entry(i));
    if (!p->pooled()) delete p;
  } else if (ord_alone()) {
    x->ord = OptIndex(std::uint64_t{word() >> 3});
  }
  x->own = sided_ ? take_side(pool) : take_own();
  if (!has_level_ && !start_in_level_) set_ord_bits(0);
  own_.~OwnText();
  side_ = reinterpret_cast<std::uintptr_t>(x.release()) | kSideFull;
  sided_ = true;
  return *side_full();
}

void TextBlock::drop_extra() {
  if (const RareEntry* o = one()) {
    RareEntry::release(o);
  } else if (RareTwo* p = two()) {
    RareEntry::release(p->entry(0));
    RareEntry::release(p->entry(1));
    if (!p->pooled()) delete p;
  }
  // A whole record frees its own texts.
  if (sided_) own_ = take_side(nullptr);
  if (own_.holds()) own_ = OwnText();
  if (!has_level_ && !start_in_level_) set_ord_bits(0);
}

TextBlock::TextBlock(const TextBlock& o)
    : own_(o.own_text()), parent(o.parent), level_(o.level_),
      tabula(o.tabula), row(o.row), cell(o.cell), deixis(o.deixis), dangling(o.dangling),
      any_note_kind(o.any_note_kind), internal(o.internal), derived(o.derived), margin(o.margin),
      text_is_own_(o.text_is_own_), has_level_(o.has_level_), ord_high_(o.ord_high_),
      start_in_level_(o.start_in_level_), kind(o.kind) {
  // A copy may leave the model: it owns its texts and its records.
  if (const BlockExtra* x = o.full()) {
    auto* y = new BlockExtra(*x);
    y->own = std::move(own_);
    own_.~OwnText();
    side_ = reinterpret_cast<std::uintptr_t>(y) | kSideFull;
    sided_ = true;
  } else if (const OneLink* n = o.one_link()) {
    // The composed text is made again below.
    OneLink& q = make_one_link(nullptr);
    q.text = (n->text & kTagBits) == kOrd ? n->text : 0;
    if (const RareEntry* t = o.one()) q.text = reinterpret_cast<std::uintptr_t>(RareEntry::make(t->view())) | o.one_field();
    q.set_range(n->range());
    q.block() = n->block();
    q.link = n->link;
    if (n->second) {
      q.ids[1] = n->ids[1];
      q.second = true;
    }
  } else if (const RareEntry* t = o.one()) {
    set_word(reinterpret_cast<std::uintptr_t>(RareEntry::make(t->view())) | o.one_field(), nullptr);
  } else if (const RareTwo* p = o.two()) {
    auto* q = new RareTwo{{0, 0}};
    for (int i = 0; i < 2; ++i) q->set(i, RareEntry::make(p->entry(i)->view()), p->field(i));
    set_word(reinterpret_cast<std::uintptr_t>(q) | kTwo, nullptr);
  } else if (o.ord_alone()) {
    set_word(o.word(), nullptr);
  }
  // A copy never outlives the heap it cannot see: it owns its composed text
  // (after the rare record, which may carry it).
  if (!o.text_is_own_) set_text(std::string(o.text()));
}

TextBlock& TextBlock::operator=(const TextBlock& o) {
  if (this != &o) *this = TextBlock(o);
  return *this;
}

TextModel::TextModel() {
  blocks.emplace_back();
  kids_.grow(1);
}

std::uint64_t TextModel::add_block(BlockKind kind, std::uint64_t parent) {
  const std::uint64_t b = blocks.size();
  TextBlock& x = blocks.emplace_back();
  x.kind = kind;
  x.parent = parent;
  kids_.grow(blocks.size());
  if (!defer_lists_) kids_.append(parent, b);
  unit_flags_ = {};
  tier_blocks_.reset();
  return b;
}

std::vector<std::uint32_t>& ChildStore::edit(std::uint64_t b) {
  grow(b + 1);
  const auto key = static_cast<std::uint32_t>(b);
  if (const auto it = apart_.find(key); it != apart_.end()) return it->second;
  const ChildSpan laid = of(b);
  return apart_.emplace(key, std::vector<std::uint32_t>(laid.begin(), laid.end())).first->second;
}

void ChildStore::lay_out(std::size_t n) {
  n = std::max(n, blocks_);
  std::vector<std::uint64_t> has((n + 63) / 64, 0), next(has.size(), 0);
  std::vector<std::uint32_t> start, items;
  const auto follows = [](std::uint64_t b, const ChildSpan& list) { return list.size() == 1 && list[0] == b + 1; };
  std::size_t total = 0, parents = 0;
  for (std::size_t b = 0; b < n; ++b) {
    const ChildSpan list = of(b);
    if (follows(b, list)) continue;
    total += list.size();
    parents += !list.empty();
  }
  start.reserve(parents + 1);
  items.reserve(total);
  for (std::size_t b = 0; b < n; ++b) {
    const ChildSpan list = of(b);
    if (list.empty()) continue;
    if (follows(b, list)) {
      next[b >> 6] |= std::uint64_t{1} << (b & 63);
      continue;
    }
    has[b >> 6] |= std::uint64_t{1} << (b & 63);
    start.push_back(static_cast<std::uint32_t>(items.size()));
    items.insert(items.end(), list.begin(), list.end());
  }
  start.push_back(static_cast<std::uint32_t>(items.size()));
  apart_.clear();
  has_ = std::move(has);
  next_ = std::move(next);
  pack_starts(std::move(start));
  items_ = std::move(items);
  laid_ = blocks_ = n;
  rank_bits();
}

void ChildStore::pack_starts(std::vector<std::uint32_t>&& starts) {
  const std::size_t groups = (starts.size() + kGroup - 1) / kGroup;
  // The packed starts are written as the whole ones are read, and the pages
  // of those read go back: with every item laid out beside them, a model of
  // many small lists peaks here, and holding both whole adds six bytes a
  // parent to that peak.
  std::vector<std::uint16_t> start;
  start.reserve(starts.size());
  std::vector<std::uint32_t> base(groups), whole;
  std::vector<std::uint64_t> wide((groups + 63) / 64, 0);
  std::size_t given = 0;
  constexpr std::size_t kGivenGroups = 1024;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t from = g * kGroup, to = std::min(starts.size(), from + kGroup);
    // Starts only grow: the group's last is its widest.
    if (starts[to - 1] - starts[from] <= 0xFFFF) {
      base[g] = starts[from];
      for (std::size_t r = from; r < to; ++r) start.push_back(static_cast<std::uint16_t>(starts[r] - starts[from]));
    } else {
      wide[g >> 6] |= std::uint64_t{1} << (g & 63);
      base[g] = static_cast<std::uint32_t>(whole.size());
      whole.insert(whole.end(), starts.begin() + static_cast<std::ptrdiff_t>(from),
                   starts.begin() + static_cast<std::ptrdiff_t>(to));
      start.resize(to, 0);
    }
    if (g % kGivenGroups == kGivenGroups - 1) {
      given = platform::release_read_pages(reinterpret_cast<const char*>(starts.data()), given, to * sizeof(std::uint32_t));
    }
  }
  std::vector<std::uint32_t>().swap(starts);
  start_ = std::move(start);
  base_ = std::move(base);
  wide_ = std::move(wide);
  whole_ = std::move(whole);
}

std::size_t ChildStore::rank_bits() {
  rank_.assign(has_.size(), 0);
  std::size_t r = 0;
  for (std::size_t w = 0; w < has_.size(); ++w) {
    rank_[w] = static_cast<std::uint32_t>(r);
    r += static_cast<std::size_t>(std::popcount(has_[w]));
  }
  return r;
}

void TextModel::drop_derived() {
  drop_indexes();
  unit_flags_ = {};
  tier_blocks_.reset();
}

void TextModel::drop_indexes() {
  citation_index_.reset();
  body_calls_.reset();
  numbering_.reset();
  head_index_.reset();
  dep_index_.reset();
  sibling_ord_.clear();
  sibling_count_.clear();
}

// ---------------------------------------------------------------------------
// Metadata

std::optional<Value> TextMeta::get(std::string_view name) const {
  for (const auto& [n, values] : fields) {
    if (n != name) continue;
    if (values.size() == 1) return Value::of_text(values.front());
    return texts_value(values);
  }
  return std::nullopt;
}

void TextMeta::add(std::string_view name, std::string_view value) {
  std::string v = collapse_whitespace(value);
  if (name.empty() || v.empty()) return;
  for (auto& [n, values] : fields) {
    if (n == name) {
      values.push_back(std::move(v));
      return;
    }
  }
  fields.emplace_back(std::string(name), std::vector<std::string>{std::move(v)});
}

namespace {
}  // namespace

void TextMeta::add_distinct(std::string_view value) {
  std::string v = collapse_whitespace(value);
  if (v.empty()) return;
  for (const std::string& t : tags) {
    if (utf8::ascii_iequal(t, v)) return;
  }
  tags.push_back(std::move(v));
}

void TextMeta::add_keywords(std::string_view value) {
  std::size_t from = 0;
  while (from <= value.size()) {
    const std::size_t cut = value.find_first_of(";,", from);
    const std::size_t end = cut == std::string_view::npos ? value.size() : cut;
    add_distinct(value.substr(from, end - from));
    from = end + 1;
  }
}

std::optional<std::string> TextModel::link_title() const {
  if (meta.title) return meta.title;
  const TextBlock* r = block(root_block);
  if (!r) return std::nullopt;
  for (std::uint64_t c : child_list(root_block)) {
    const TextBlock* x = block(c);
    if (!x || x->kind != BlockKind::Section) continue;
    return x->title();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Setters

namespace {
// An absolute URL in its serialised form: http and https normalised, any
// other scheme kept as written (trimmed); none for a relative or broken text.
std::optional<std::string> absolute_url(std::string_view text) {
  const html::url::Parsed p = html::url::parse_absolute(text);
  switch (p.status) {
    case html::url::Parsed::Status::Http: return p.serialized;
    case html::url::Parsed::Status::Other: return std::string(html::trim_unicode_space(text));
    default: return std::nullopt;
  }
}
}  // namespace

void TextModel::set_meta(TextMeta m) {
  drop_derived();
  meta = std::move(m);
}
void TextModel::set_base_url(std::string_view text) {
  drop_derived();
  base_url = absolute_url(text);
}
void TextModel::set_canonical_url(std::string_view text) {
  drop_derived();
  canonical_url = absolute_url(text);
}
void TextModel::set_source(std::string_view text) {
  drop_derived();
  source = std::string(text);
}
void TextModel::set_scheme(std::string_view text) {
  drop_derived();
  scheme = std::string(text);
}
void TextModel::set_bib_aliases(std::unordered_map<std::string, std::string> aliases) {
  drop_derived();
  bib_aliases = std::move(aliases);
}
std::expected<void, std::string> TextModel::set_modernize(std::string_view table) {
  drop_derived();
  auto checked = translit::modernize("", table);
  if (!checked) return std::unexpected(std::move(checked.error()));
  modernize = std::string(table);
  return {};
}
void TextModel::omit_notes() {
  drop_derived();
  notes_mode = true;
}

std::string TextModel::modernized(std::string_view t) const {
  if (!modernize) return std::string(t);
  auto m = translit::modernize(t, *modernize);
  return m ? std::move(*m) : std::string(t);
}

std::string TextModel::lowered(std::string_view t) const { return lower_case(modernized(t)); }

// ---------------------------------------------------------------------------
// Anchors and addresses

std::optional<std::pair<std::string, bool>> TextModel::anchor(std::uint64_t b) const {
  std::optional<std::uint64_t> at = b;
  for (std::size_t steps = 0; at && *at < blocks.size() && steps <= blocks.size(); ++steps) {
    const TextBlock& x = blocks[*at];
    if (x.kind != BlockKind::Root && !x.deixis && x.onym()) return std::pair{*x.onym(), *at != b};
    at = x.parent;
  }
  return std::nullopt;
}

std::optional<std::string> TextModel::href(std::uint64_t b) const {
  const TextBlock* x = block(b);
  if (!x) return std::nullopt;
  if (x->kind == BlockKind::Root) return base_url ? base_url : source;
  return href_of(anchor(b), x->text());
}

std::optional<std::string> TextModel::href_of(const std::optional<std::pair<std::string, bool>>& a,
                                              std::string_view text) const {
  std::string base;
  if (base_url) {
    base = *base_url;
  } else if (source) {
    base = *source;
  } else {
    return std::nullopt;
  }
  const std::string_view page = std::string_view(base).substr(0, base.find_first_of("?#"));
  if (!page.ends_with('/')) {
    const std::string_view last = page.substr(page.rfind('/') == std::string_view::npos ? 0 : page.rfind('/') + 1);
    if (last.find('.') != std::string_view::npos && !last.ends_with(".html") && !last.ends_with(".htm")) {
      return base;
    }
  }
  std::string out = base;
  if (a) {
    out += '#';
    out += a->first;
    if (!a->second) return out;
  }
  const std::vector<std::string_view> words = html::split_unicode_space(text);
  if (words.empty()) return out;
  if (!a) out += '#';
  out += ":~:text=";
  if (words.size() > 12) {
    out += encode_words({words.begin(), words.begin() + 6});
    out += ',';
    out += encode_words({words.end() - 6, words.end()});
  } else {
    out += encode_words(words);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Citations

std::vector<CitationIndex::Mark> TextModel::scheme_milestones() const {
  std::optional<std::string_view> wanted;
  if (scheme) wanted = *scheme;
  std::vector<CitationIndex::Mark> out;
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    const TextBlock& x = blocks[b];
    if (x.kind != BlockKind::Milestone) continue;
    std::optional<std::string_view> s;
    for (const auto& [n, v] : x.attributes()) {
      if (n == "scheme") {
        s = v;
        break;
      }
    }
    if (!s) continue;
    if (!wanted) wanted = *s;
    if (*s != *wanted) continue;
    std::optional<std::uint64_t> host = x.parent;
    for (std::size_t steps = 0; host && *host < blocks.size() && steps <= blocks.size(); ++steps) {
      const BlockKind k = blocks[*host].kind;
      if (k != BlockKind::Span && k != BlockKind::Milestone) break;
      host = blocks[*host].parent;
    }
    if (!host || *host >= blocks.size()) continue;
    out.push_back({*host, x.range() ? x.range()->first : 0, b});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.host != b.host ? a.host < b.host : a.position < b.position;
  });
  return out;
}

OptBlock TextModel::call_body(std::uint64_t b) const {
  if (b >= blocks.size()) return std::nullopt;
  const TextBlock& x = blocks[b];
  if (!x.holds_label()) return x.note_body();
  return call_bodies.of(b);
}

std::vector<std::uint32_t> TextModel::note_calls(std::uint64_t b) const {
  if (b >= blocks.size()) return {};
  const auto listed = blocks[b].note_calls();
  std::vector<std::uint32_t> out(listed.begin(), listed.end());
  if (call_bodies.empty()) return out;
  if (!body_calls_) {
    std::vector<std::uint64_t> inverse;
    inverse.reserve(call_bodies.size());
    call_bodies.each([&](std::uint64_t call, std::uint64_t body) { inverse.push_back(body << 32 | call); });
    std::sort(inverse.begin(), inverse.end());
    body_calls_ = std::move(inverse);
  }
  const std::size_t from = out.size();
  for (auto it = std::lower_bound(body_calls_->begin(), body_calls_->end(), b << 32);
       it != body_calls_->end() && *it >> 32 == b; ++it) {
    out.push_back(static_cast<std::uint32_t>(*it & 0xFFFFFFFFu));
  }
  // Both runs are in block order (the notes are linked in one pass over
  // the blocks); a body with calls of both kinds reads them merged.
  if (from && from < out.size()) std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  return out;
}

const CitationIndex& TextModel::citation_index() const {
  if (citation_index_) return *citation_index_;
  CitationIndex index;
  for (std::uint64_t b = 0; b < blocks.size(); ++b) {
    const TextBlock& x = blocks[b];
    if (const OptBlock body = x.deixis ? call_body(b) : OptBlock(); body) index.first_call.emplace(*body, b);
  }
  index.milestones = scheme_milestones();
  citation_index_ = std::move(index);
  return *citation_index_;
}

namespace {
std::optional<std::string_view> value_attribute(const TextBlock& x) {
  for (const auto& [n, v] : x.attributes()) {
    if (n == "value") return v;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> TextModel::milestone_citation(std::uint64_t host, std::uint32_t position,
                                                          std::uint64_t b) const {
  const auto& marks = citation_index().milestones;
  auto it = std::upper_bound(marks.begin(), marks.end(), std::pair{host, position},
                             [](const std::pair<std::uint64_t, std::uint32_t>& key, const CitationIndex::Mark& m) {
                               return key.first != m.host ? key.first < m.host : key.second < m.position;
                             });
  if (it != marks.begin()) {
    if (auto v = value_attribute(blocks[std::prev(it)->milestone])) return std::string(*v);
  }
  return section_path(*this, b);
}

std::optional<std::string> TextModel::cite(std::uint64_t start) const {
  if (!valid_block(start)) return std::nullopt;
  const CitationIndex& index = citation_index();
  if (index.milestones.empty()) return section_path(*this, start);
  std::uint64_t b = start;
  // A note is cited where it is called; a call inside its own note would
  // lead back, so the hops are bounded.
  for (std::size_t hops = 0; hops <= blocks.size(); ++hops) {
    const TextBlock& x = blocks[b];
    const BlockKind k = x.kind;
    const bool structural = k == BlockKind::Root || k == BlockKind::Section ||
                            (k != BlockKind::Sentence && k != BlockKind::Span && k != BlockKind::Milestone &&
                             !child_list(b).empty() && x.text().empty() && !is_prose_unit(b));
    if (structural) {
      for (const auto& m : index.milestones) {
        std::optional<std::uint64_t> at = m.host;
        bool below = false;
        for (std::size_t steps = 0; at && *at < blocks.size() && steps <= blocks.size(); ++steps) {
          if (*at == b) {
            below = true;
            break;
          }
          at = blocks[*at].parent;
        }
        if (!below) continue;
        auto v = value_attribute(blocks[m.milestone]);
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
      }
      return std::nullopt;
    }
    // A note body, or a block inside one: cited as the body's first call.
    std::optional<std::uint64_t> body;
    {
      std::optional<std::uint64_t> at = b;
      for (std::size_t steps = 0; at && *at < blocks.size() && steps <= blocks.size(); ++steps) {
        const TextBlock& y = blocks[*at];
        if (is_note_kind(y.kind) && !y.deixis) {
          body = *at;
          break;
        }
        at = y.parent;
      }
    }
    if (body) {
      auto it = index.first_call.find(*body);
      if (it == index.first_call.end()) return std::nullopt;
      b = it->second;
      continue;
    }
    std::uint64_t host = b;
    std::uint32_t position = 0;
    if (x.deixis && x.range() && x.parent) {
      host = *x.parent;
      position = x.range()->first;
    } else if (k == BlockKind::Span || k == BlockKind::Milestone) {
      std::optional<std::uint64_t> at = x.parent;
      for (std::size_t steps = 0; at && *at < blocks.size() && steps <= blocks.size(); ++steps) {
        const BlockKind pk = blocks[*at].kind;
        if (pk != BlockKind::Span && pk != BlockKind::Milestone) break;
        at = blocks[*at].parent;
      }
      if (!at || *at >= blocks.size()) return section_path(*this, b);
      host = *at;
      position = x.range() ? x.range()->first : 0;
    } else if (k == BlockKind::Sentence && x.derived && x.parent) {
      host = *x.parent;
      if (const auto rows = rows_by_block.find(b); !rows.empty() && rows.front() < token_rows.size()) {
        position = token_rows[rows.front()].offset;
      }
    }
    return milestone_citation(host, position, b);
  }
  return std::nullopt;
}

}  // namespace vesko::text
