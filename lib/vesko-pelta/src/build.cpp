// Opening a pelta document as an arbor: parse, resolve its dialektos, check
// its canonical form, then one depth-first traversal that numbers the nodes
// in pre-order and writes every text once into the arena.

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/src/parse.hpp"
#include "pelta/src/text.hpp"
#include "platform/memory.hpp"
#include "vesko-pelta/src/pelta_adapter.hpp"

namespace vesko::pelta {

using dialektos::Dialektos;

std::string PeltaAdapterError::display() const {
  if (kind == Kind::NotADocument) return "input is a pelta dialektos definition, not a document";
  return error.display();
}

namespace {

constexpr std::uint64_t kMaxArena = 0xFFFFFFFEu;

// Lookups by a view, so a name is not copied to be found.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

Error too_large(std::string_view what) {
  return Error::of(ErrorKind::Syntax, fmt::format("pelta document too large to view: its {} pass 4 GiB", what));
}

}  // namespace

class TableBuilder {
 public:
  TableBuilder(PeltaAdapter& a, dialektos::Resolver& resolver) : a_(a), resolver_(resolver) {}

  Result<void> build(Document& doc, const Dialektos& d) {
    begin();
    for (Block& b : doc.blocks) take(b, d);
    return finish();
  }

  // The document node; then each top-level block in order, then finish.
  void begin() {
    a_.designs_.assign(1, PeltaDesign{});
    a_.nodes_.push_back(PeltaNode{});
    root_start_ = a_.text_.size();
  }
  void take(Block& b, const Dialektos& d) {
    block(b, 0, d, root_join_, 1);
    // A block's tree goes as soon as its nodes are made.
    Block gone = std::move(b);
  }
  Result<void> finish() {
    if (failed_) return fail(std::move(*failed_));
    a_.nodes_[0].text = span_from(root_start_);
    a_.nodes_[0].end = static_cast<std::uint32_t>(a_.nodes_.size());
    copy_strophes();
    if (failed_) return fail(std::move(*failed_));
    resolve_references();
    number_siblings();
    return {};
  }

 private:
  // The line-feed join of a list of parts, empty parts skipped.
  struct Joiner {
    bool any = false;
  };
  struct Sim {
    std::uint32_t name = kNoIndex, symbol = kNoIndex, facts = kNoIndex;
    // The mono keywords that make a reference: 1 "onym", 2 "key", else 0.
    std::uint8_t keyword = 0;
  };

  // ---- storage -------------------------------------------------------------

  bool check_arena(std::uint64_t size, std::string_view what) {
    if (size <= kMaxArena) return true;
    if (!failed_) failed_ = too_large(what);
    return false;
  }
  void put_text(std::string_view s) {
    if (s.empty() || !check_arena(a_.text_.size() + s.size(), "texts")) return;
    a_.text_.insert(a_.text_.end(), s.begin(), s.end());
  }
  Span span_from(std::uint64_t start) const {
    return Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(a_.text_.size() - start)};
  }
  Span put_string(std::string_view s) {
    if (!check_arena(a_.strings_.size() + s.size(), "names")) return Span{0, 0};
    Span sp{static_cast<std::uint32_t>(a_.strings_.size()), static_cast<std::uint32_t>(s.size())};
    a_.strings_.insert(a_.strings_.end(), s.begin(), s.end());
    return sp;
  }
  std::uint32_t pooled(std::string_view s) {
    auto it = pool_ids_.find(s);
    if (it != pool_ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(a_.pool_.size());
    a_.pool_.emplace_back(s);
    pool_ids_.emplace(std::string(s), id);
    return id;
  }
  // Extras are made in node order (an owner's before its descendants'), so
  // the owners stay sorted and a node's entry is found by halving.
  PeltaExtra& extra(std::uint32_t id) {
    auto& owners = a_.extra_owners_;
    auto at = std::lower_bound(owners.begin(), owners.end(), id);
    const auto i = static_cast<std::size_t>(at - owners.begin());
    if (at == owners.end() || *at != id) {
      a_.nodes_[id].packed |= PeltaNode::kHasExtra;
      owners.insert(i, id);
      a_.extras_.insert(i, PeltaExtra{});
    }
    return a_.extras_[i];
  }
  PeltaRare& rare(std::uint32_t id) {
    PeltaExtra& x = extra(id);
    if (x.rare == kNoIndex) {
      x.rare = static_cast<std::uint32_t>(a_.rares_.size());
      a_.rares_.emplace_back();
    }
    return a_.rares_[x.rare];
  }
  void set_genoses(std::uint32_t id, const Genoses& g) {
    if (g.empty()) return;
    extra(id).genoses = static_cast<std::uint32_t>(a_.genoses_.size());
    a_.genoses_.push_back(g);
  }
  void set_onym_text(std::uint32_t id, std::string_view onym) {
    extra(id).onym = put_string(onym);
    a_.onym_index_.add(id, onym, [this](std::uint32_t n) { return a_.str(a_.extra(n)->onym); });
  }
  void set_onym(std::uint32_t id, const std::optional<std::string>& onym) {
    if (onym) set_onym_text(id, *onym);
  }
  void set_reference(std::uint32_t id, std::string_view key, std::uint32_t label, bool may_dangle) {
    PeltaExtra& x = extra(id);
    x.param = put_string(key);
    x.ref = RefState::Unresolved;
    x.label = label;
    x.may_dangle = may_dangle;
  }

  // A fresh node under the parent; its id. The parent's `end` is set when
  // its last descendant is in.
  // A node whose name its kind gives; its design is made once per kind.
  std::uint32_t add(PeltaNodeKind kind, std::uint32_t parent, std::string_view sim) {
    std::uint32_t& design = kind_designs_[static_cast<std::size_t>(kind)];
    if (design == kNoIndex) design = new_design(PeltaDesign{pooled(sim), kNoIndex, kind});
    return add_designed(parent, design);
  }
  std::uint32_t new_design(const PeltaDesign& d) {
    a_.designs_.push_back(d);
    return static_cast<std::uint32_t>(a_.designs_.size() - 1);
  }
  std::uint32_t add_designed(std::uint32_t parent, std::uint32_t design) {
    if (a_.nodes_.size() >= kMaxNodes) {
      if (!failed_) failed_ = too_large("nodes");
      return kNoIndex;
    }
    const auto id = static_cast<std::uint32_t>(a_.nodes_.size());
    PeltaNode n;
    n.parent = parent;
    if (design < PeltaNode::kDesignsPacked) {
      n.packed = design;
    } else {
      n.packed = PeltaNode::kDesignsPacked;
      a_.designs_apart_.emplace_back(id, design);
    }
    a_.nodes_.push_back(n);
    return id;
  }
  std::uint32_t add_sim(PeltaNodeKind kind, std::uint32_t parent, const Dialektos& d, std::string_view symbol,
                        Sim* out = nullptr) {
    const Sim s = sim_of(d, symbol);
    if (out) *out = s;
    // A sim's facts go with one kind of node or a few: designs per pair.
    const std::size_t slot = std::size_t{s.facts} * kKinds + static_cast<std::size_t>(kind);
    if (slot >= sim_designs_.size()) sim_designs_.resize(std::size_t{s.facts + 1} * kKinds, kNoIndex);
    std::uint32_t& design = sim_designs_[slot];
    if (design == kNoIndex) design = new_design(PeltaDesign{s.name, s.facts, kind});
    return add_designed(parent, design);
  }
  void close(std::uint32_t id, std::uint64_t text_start) {
    if (id == kNoIndex) return;
    a_.nodes_[id].text = span_from(text_start);
    a_.nodes_[id].end = static_cast<std::uint32_t>(a_.nodes_.size());
  }

  // The declaration a symbol names in the dialektos in force, once per pair.
  Sim sim_of(const Dialektos& d, std::string_view symbol) {
    if (&d != last_d_) {
      last_d_ = &d;
      last_sims_ = &sims_[&d];
      recent_keys_.fill(std::string_view());
    }
    // A text uses a handful of symbols over and over: the last few found
    // are compared before the table is hashed.
    for (std::size_t k = 0; k < recent_keys_.size(); ++k) {
      if (recent_keys_[k].data() != nullptr && recent_keys_[k] == symbol) return recent_sims_[k];
    }
    auto& per = *last_sims_;
    auto it = per.find(symbol);
    if (it != per.end()) {
      remember(it->first, it->second);
      return it->second;
    }
    Sim s;
    s.symbol = pooled(symbol);
    SimFacts f;
    f.symbol = s.symbol;
    const dialektos::Sim* decl = d.sim_by_symbol(symbol);
    if (decl) {
      s.name = pooled(decl->name);
      f.short_desc = decl->short_description;
      f.long_desc = decl->long_description;
      f.bracket_matching = decl->episim_mirrored;
      if (const auto* m = decl->monosim()) {
        f.keyword = m->parameter;
        f.form = "mono";
      } else if (decl->is_endo()) {
        f.form = "endo";
      } else if (const auto* p = decl->para()) {
        f.form = p->content == dialektos::ContentKind::Stichos ? "stichoi" : "para";
        f.autonym = p->autonym;
      }
    } else {
      s.name = s.symbol;
    }
    s.facts = static_cast<std::uint32_t>(a_.facts_.size());
    a_.facts_.push_back(std::move(f));
    if (const auto& k = a_.facts_.back().keyword) s.keyword = *k == "onym" ? 1 : *k == "key" ? 2 : 0;
    auto [at, added] = per.emplace(std::string(symbol), s);
    remember(at->first, s);
    return s;
  }
  void remember(std::string_view key, const Sim& s) {
    recent_keys_[recent_next_] = key;
    recent_sims_[recent_next_] = s;
    recent_next_ = (recent_next_ + 1) % recent_keys_.size();
  }

  bool deep(std::uint32_t depth) {
    if (depth <= kMaxViewNesting) return false;
    if (!failed_) {
      failed_ = Error::of(ErrorKind::Syntax, fmt::format("nesting exceeds {} levels", kMaxViewNesting));
    }
    return true;
  }

  // ---- blocks --------------------------------------------------------------

  // One part of a joined list: a line feed before it when an earlier part
  // wrote text, taken back when this one writes none.
  template <class F>
  void part(Joiner& join, F&& write) {
    const std::size_t mark = a_.text_.size();
    if (join.any) put_text("\n");
    const std::size_t start = a_.text_.size();
    write();
    if (a_.text_.size() == start) {
      a_.text_.resize(mark);
    } else {
      join.any = true;
    }
  }

  void blocks(Blocks& list, std::uint32_t parent, const Dialektos& d, Joiner& join, std::uint32_t depth) {
    for (Block& b : list) block(b, parent, d, join, depth);
  }

  void block(Block& b, std::uint32_t parent, const Dialektos& d, Joiner& join, std::uint32_t depth) {
    if (failed_ || deep(depth)) return;
    part(join, [&] { block_node(b, parent, d, depth); });
  }

  void lemma_part(PeltaNodeKind kind, std::string_view sim, const Inlines& ins, std::uint32_t owner,
                  const Dialektos& d, Joiner& join, std::uint32_t depth) {
    part(join, [&] {
      if (ins.empty()) return;
      const std::uint64_t start = a_.text_.size();
      const std::uint32_t id = add(kind, owner, sim);
      inlines(ins, id, d, depth + 1);
      close(id, start);
      const Span sp = span_from(start);
      if (sp.len != 0) (kind == PeltaNodeKind::Lemma ? rare(owner).lemma : rare(owner).hypograph) = sp;
    });
  }

  // The owner of a lemma or hypograph gets its extra before its descendants
  // get theirs.
  void own_parts(std::uint32_t id, const Inlines& lemma, const Inlines& hypograph) {
    if (!lemma.empty() || !hypograph.empty()) extra(id);
  }

  void set_taxis(std::uint32_t id, const Taxis& t) {
    if (t.kind != Taxis::Kind::Number) return;
    PeltaRare& x = rare(id);
    x.ord = t.value;
    x.has_ord = true;
  }

  void block_node(Block& b, std::uint32_t parent, const Dialektos& d, std::uint32_t depth) {
    const std::uint64_t start = a_.text_.size();
    std::uint32_t id = kNoIndex;
    if (const auto* p = b.get<ParagraphBlock>()) {
      id = add(PeltaNodeKind::Paragraph, parent, "paragraph");
      if (id == kNoIndex) return;
      inlines(p->inlines, id, d, depth + 1);
    } else if (auto* p = b.get<ParaBlock>()) {
      id = add_sim(PeltaNodeKind::Para, parent, d, p->symbol);
      if (id == kNoIndex) return;
      set_onym(id, p->onym);
      set_genoses(id, p->genoses);
      set_taxis(id, p->taxis);
      own_parts(id, p->lemma, p->hypograph);
      Joiner inner;
      lemma_part(PeltaNodeKind::Lemma, "lemma", p->lemma, id, d, inner, depth);
      if (p->plain) {
        plain_rows(*p->plain, id, d, inner, depth + 1);
      } else {
        blocks(p->grammata, id, d, inner, depth + 1);
      }
      lemma_part(PeltaNodeKind::Hypograph, "hypograph", p->hypograph, id, d, inner, depth);
    } else if (auto* s = b.get<StichoiBlock>()) {
      if (s->symbol) {
        id = add_sim(PeltaNodeKind::Stichoi, parent, d, *s->symbol);
      } else {
        id = add(PeltaNodeKind::Stichoi, parent, "stichoi");
      }
      if (id == kNoIndex) return;
      set_onym(id, s->onym);
      set_genoses(id, s->genoses);
      set_taxis(id, s->taxis);
      own_parts(id, s->lemma, s->hypograph);
      Joiner inner;
      lemma_part(PeltaNodeKind::Lemma, "lemma", s->lemma, id, d, inner, depth);
      for (const Strophe& strophe : s->strophes) this->strophe(strophe, id, d, inner, depth + 1);
      lemma_part(PeltaNodeKind::Hypograph, "hypograph", s->hypograph, id, d, inner, depth);
    } else if (auto* x = b.get<DiaphaneBlock>()) {
      id = add(PeltaNodeKind::Diaphane, parent, "diaphane");
      if (id == kNoIndex) return;
      set_onym(id, x->onym);
      set_genoses(id, x->genoses);
      Joiner inner;
      blocks(x->blocks, id, d, inner, depth + 1);
    } else if (const auto* v = b.get<VerbatimBlock>()) {
      id = add(PeltaNodeKind::Verbatim, parent, "verbatim");
      if (id == kNoIndex) return;
      set_genoses(id, v->genoses);
      set_onym(id, v->onym);
      put_text(v->text);
    } else if (auto* e = b.get<EnglossisBlock>()) {
      id = add(PeltaNodeKind::Englossis, parent, "englossis");
      if (id == kNoIndex) return;
      extra(id).param = put_string(e->dialektos);
      set_onym(id, e->onym);
      set_genoses(id, e->genoses);
      const Dialektos* inner_d = &d;
      if (e->dialektos != d.name) {
        if (auto r = resolver_.get(e->dialektos)) {
          held_.push_back(*r);
          inner_d = held_.back().get();
        }
      }
      Joiner inner;
      blocks(e->blocks, id, *inner_d, inner, depth + 1);
      if (e->dialektos == "citora") index_bibliography(id);
    } else if (const auto* m = b.get<EnmediaBlock>()) {
      id = add(PeltaNodeKind::Enmedia, parent, "enmedia");
      if (id == kNoIndex) return;
      extra(id).param = put_string(m->param);
    } else if (const auto* m = b.get<EnmediaValueBlock>()) {
      id = add(PeltaNodeKind::Enmedia, parent, "enmedia");
      if (id == kNoIndex) return;
      const Span value = put_string(m->value);
      rare(id).value = value;
    } else if (const auto* an = b.get<AnaphorBlock>()) {
      id = anaphor(an->path, parent);
    } else if (const auto* an = b.get<AnaphorEnlexisBlock>()) {
      id = anaphor(an->path, parent);
    } else if (auto* ax = b.get<AxiomaBlock>()) {
      id = add(PeltaNodeKind::Axioma, parent, "axioma");
      if (id == kNoIndex) return;
      set_onym_text(id, ax->onym);
      axioma_index_.try_emplace(ax->onym, id);
      Joiner inner;
      blocks(ax->blocks, id, d, inner, depth + 1);
    } else if (const auto* r = b.get<AxiomaRefBlock>()) {
      id = add(PeltaNodeKind::AxiomaRef, parent, "axioma-ref");
      if (id == kNoIndex) return;
      set_reference(id, r->onym, pooled("axioma"), true);
    }
    close(id, start);
  }

  // A plain table's rows read from its record: the nodes and texts `blocks`
  // makes of the row and cell paras it stands for, none of which has a
  // lemma, hypograph, onym, genos or taxis.
  void plain_rows(const PlainTable& t, std::uint32_t parent, const Dialektos& d, Joiner& join, std::uint32_t depth) {
    for (std::size_t r = 0; r < t.row_count(); ++r) {
      if (failed_ || deep(depth)) return;
      part(join, [&] {
        const std::uint64_t start = a_.text_.size();
        const std::uint32_t row = add_sim(PeltaNodeKind::Para, parent, d, (t.is_header(r) ? t.header_row : t.row).symbol);
        if (row == kNoIndex) return;
        Joiner cells;
        const std::size_t first = t.row_begin(r), given = t.row_end(r) - first;
        const std::size_t n = std::max<std::size_t>(t.width, given);
        for (std::size_t k = 0; k < n; ++k) {
          if (failed_ || deep(depth + 1)) break;
          part(cells, [&] {
            const std::uint64_t cell_start = a_.text_.size();
            const std::uint32_t cell = add_sim(PeltaNodeKind::Para, row, d, t.cell.symbol);
            if (cell == kNoIndex) return;
            const std::string_view text = k < given ? t.cell_text(first + k) : std::string_view();
            if (!text.empty() && !failed_ && !deep(depth + 2)) {
              const std::uint64_t para_start = a_.text_.size();
              const std::uint32_t para = add(PeltaNodeKind::Paragraph, cell, "paragraph");
              if (para != kNoIndex) {
                if (!failed_ && !deep(depth + 3)) put_text(text);
                close(para, para_start);
              }
            }
            close(cell, cell_start);
          });
        }
        close(row, start);
      });
    }
  }

  std::uint32_t anaphor(std::string_view path, std::uint32_t parent) {
    const std::uint32_t id = add(PeltaNodeKind::Anaphor, parent, "anaphor");
    if (id != kNoIndex) set_reference(id, path, pooled("anaphor"), false);
    return id;
  }

  void strophe(const Strophe& lines, std::uint32_t parent, const Dialektos& d, Joiner& join, std::uint32_t depth) {
    if (failed_ || deep(depth)) return;
    const std::uint32_t id = add(PeltaNodeKind::Strophe, parent, "strophe");
    if (id == kNoIndex) return;
    const std::uint64_t start = a_.text_.size() + (join.any ? 1 : 0);
    bool gap = false;
    for (const Stichos& line : lines) {
      part(join, [&] {
        const std::uint64_t ls = a_.text_.size();
        const std::uint32_t sid = add(PeltaNodeKind::Stichos, id, "stichos");
        if (sid == kNoIndex) return;
        inlines(line, sid, d, depth + 1);
        close(sid, ls);
        if (a_.text_.size() == ls) gap = true;
      });
    }
    a_.nodes_[id].end = static_cast<std::uint32_t>(a_.nodes_.size());
    // The strophe keeps an empty line's place, the stichoi does not: such a
    // strophe's text is composed apart once the flow is written.
    if (gap && lines.size() > 1) {
      strophes_.push_back(id);
    } else if (a_.text_.size() >= start) {
      a_.nodes_[id].text = span_from(start);
    } else {
      a_.nodes_[id].text = Span{0, 0};
    }
  }

  void copy_strophes() {
    std::uint64_t need = a_.text_.size();
    for (std::uint32_t id : strophes_) {
      for (std::uint32_t c = id + 1; c < a_.nodes_[id].end; c = a_.nodes_[c].end) need += a_.nodes_[c].text.len + 1;
    }
    if (!check_arena(need, "texts")) return;
    a_.text_.reserve(need);
    for (std::uint32_t id : strophes_) {
      const std::uint64_t start = a_.text_.size();
      bool first = true;
      for (std::uint32_t c = id + 1; c < a_.nodes_[id].end; c = a_.nodes_[c].end) {
        if (!first) a_.text_.push_back('\n');
        first = false;
        const Span s = a_.nodes_[c].text;
        if (s.len == 0) continue;
        const std::size_t at = a_.text_.size();
        a_.text_.resize(at + s.len);  // within the reserve: the source stays put
        std::memcpy(a_.text_.data() + at, a_.text_.data() + s.off, s.len);
      }
      a_.nodes_[id].text = span_from(start);
    }
  }

  void index_bibliography(std::uint32_t englossis) {
    const auto end = static_cast<std::uint32_t>(a_.nodes_.size());
    for (std::uint32_t c = englossis + 1; c < end; c = a_.nodes_[c].end) {
      const PeltaExtra* x = a_.extra(c);
      if (a_.kind(a_.nodes_[c]) == PeltaNodeKind::Para && x && a_.rare(*x).lemma.present()) {
        const Span l = a_.rare(*x).lemma;
        citation_index_.try_emplace(std::string(trim(std::string_view(a_.text_.data() + l.off, l.len))), c);
      }
    }
  }

  // ---- inlines -------------------------------------------------------------

  void inlines(const Inlines& list, std::uint32_t parent, const Dialektos& d, std::uint32_t depth) {
    for (const Inline& i : list) inline_node(i, parent, d, depth);
  }

  void inline_node(const Inline& i, std::uint32_t parent, const Dialektos& d, std::uint32_t depth) {
    if (failed_ || deep(depth)) return;
    if (const auto* t = i.get<TextInline>()) {
      put_text(t->text);
      return;
    }
    const std::uint64_t start = a_.text_.size();
    std::uint32_t id = kNoIndex;
    if (const auto* e = i.get<EndoInline>()) {
      id = add_sim(PeltaNodeKind::Endo, parent, d, e->symbol);
      if (id == kNoIndex) return;
      set_onym(id, e->onym);
      set_genoses(id, e->genoses);
      inlines(e->grammata, id, d, depth + 1);
    } else if (const auto* v = i.get<VerbatimInline>()) {
      id = add(PeltaNodeKind::Verbatim, parent, "verbatim");
      if (id == kNoIndex) return;
      set_genoses(id, v->genoses);
      set_onym(id, v->onym);
      put_text(v->text);
    } else if (const auto* x = i.get<DiaphaneInline>()) {
      id = add(PeltaNodeKind::Diaphane, parent, "diaphane");
      if (id == kNoIndex) return;
      set_genoses(id, x->genoses);
      set_onym(id, x->onym);
      inlines(x->inlines, id, d, depth + 1);
    } else if (const auto* m = i.get<MonoInline>()) {
      Sim s;
      id = add_sim(PeltaNodeKind::Mono, parent, d, m->symbol, &s);
      if (id == kNoIndex) return;
      set_genoses(id, m->genoses);
      set_onym(id, m->onym);
      const std::string_view label = a_.pool_[s.name];
      if (s.keyword == 1) {
        set_reference(id, m->param, pooled(label), true);
      } else if (s.keyword == 2) {
        set_reference(id, m->param, pooled(label), false);
      } else if (a_.by_onym(m->param) != kNoIndex) {
        set_reference(id, m->param, pooled(label), false);
      } else {
        extra(id).param = put_string(m->param);
      }
    } else if (const auto* an = i.get<AnchorInline>()) {
      id = add(PeltaNodeKind::Anchor, parent, "anchor");
      if (id == kNoIndex) return;
      set_onym_text(id, an->onym);
    } else if (const auto* ms = i.get<MilestoneInline>()) {
      id = add(PeltaNodeKind::Milestone, parent, "milestone");
      if (id == kNoIndex) return;
      const Span scheme = put_string(ms->scheme), value = put_string(ms->value);
      PeltaRare& x = rare(id);
      x.scheme = scheme;
      x.value = value;
      set_genoses(id, ms->genoses);
      set_onym(id, ms->onym);
    } else if (const auto* dx = i.get<DeixisInline>()) {
      Sim s;
      id = add_sim(PeltaNodeKind::Deixis, parent, d, dx->symbol, &s);
      if (id == kNoIndex) return;
      set_genoses(id, dx->genoses);
      set_reference(id, dx->target, s.name, true);
    } else if (const auto* ax = i.get<AxiomaInline>()) {
      id = add(PeltaNodeKind::Axioma, parent, "axioma");
      if (id == kNoIndex) return;
      set_onym_text(id, ax->onym);
      axioma_index_.try_emplace(ax->onym, id);
      inlines(ax->inlines, id, d, depth + 1);
    } else if (const auto* r = i.get<AxiomaRefInline>()) {
      id = add(PeltaNodeKind::AxiomaRef, parent, "axioma-ref");
      if (id == kNoIndex) return;
      set_reference(id, r->onym, pooled("axioma"), true);
    }
    close(id, start);
  }

  // ---- after the traversal -------------------------------------------------

  void resolve_references() {
    std::size_t resolved = 0;
    for (std::size_t e = 0; e < a_.extras_.size(); ++e) {
      const std::uint32_t id = a_.extra_owners_[e];
      const PeltaNode& n = a_.nodes_[id];
      PeltaExtra& x = a_.extras_[e];
      const PeltaNodeKind kind = a_.kind(n);
      if (x.ref == RefState::None || kind == PeltaNodeKind::Anaphor) continue;
      const std::string_view key = a_.str(x.param);
      const std::unordered_map<std::string, std::uint32_t>* map = nullptr;
      if (kind == PeltaNodeKind::AxiomaRef) {
        map = &axioma_index_;
      } else if (a_.facts(n) != kNoIndex && a_.facts_[a_.facts(n)].keyword == "key") {
        map = &citation_index_;
      }
      std::uint32_t target = kNoIndex;
      if (map == nullptr) {
        target = a_.by_onym(key);
      } else if (auto it = map->find(std::string(key)); it != map->end()) {
        target = it->second;
      }
      if (target == kNoIndex) continue;
      x.ref = RefState::Resolved;
      x.target = target;
      ++resolved;
      // A target is found by its onym, so it has an extra already: marking
      // it adds none, and the entries stay where they are.
      if (kind == PeltaNodeKind::Deixis) {
        if (PeltaExtra* t = existing_extra(target)) t->note_target = true;
      }
    }
    // A flat table at its size, sorted by target, then referrer: a target's
    // referrers in document order. Sorted in place, as a stable sort would
    // take a buffer of the table's size.
    a_.backlinks_.reserve(resolved);
    for (std::size_t e = 0; e < a_.extras_.size(); ++e) {
      const PeltaExtra& x = a_.extras_[e];
      if (x.ref == RefState::Resolved) a_.backlinks_.push_back(PeltaBacklink{x.target, x.label, a_.extra_owners_[e]});
    }
    std::sort(a_.backlinks_.begin(), a_.backlinks_.end(), [](const PeltaBacklink& a, const PeltaBacklink& b) {
      return a.target != b.target ? a.target < b.target : a.referrer < b.referrer;
    });
  }
  PeltaExtra* existing_extra(std::uint32_t id) {
    auto& owners = a_.extra_owners_;
    auto at = std::lower_bound(owners.begin(), owners.end(), id);
    return at == owners.end() || *at != id ? nullptr : &a_.extras_[static_cast<std::size_t>(at - owners.begin())];
  }

  void number_siblings() {
    // Names are pool ids, few and dense: counted in two arrays, and only the
    // slots a parent's children touched are cleared after it.
    std::vector<std::uint32_t> counts(a_.pool_.size(), 0), seen(a_.pool_.size(), 0);
    for (std::uint32_t p = 0; p < a_.nodes_.size(); ++p) {
      const std::uint32_t end = a_.nodes_[p].end;
      if (p + 1 >= end) continue;
      for (std::uint32_t c = p + 1; c < end; c = a_.nodes_[c].end) ++counts[a_.sim(a_.nodes_[c])];
      for (std::uint32_t c = p + 1; c < end; c = a_.nodes_[c].end) {
        PeltaNode& n = a_.nodes_[c];
        const std::uint32_t s = a_.sim(n);
        if (counts[s] < 2) continue;
        const std::uint32_t place = ++seen[s];
        if (place < PeltaNode::kPlacesPacked) {
          n.packed |= place << PeltaNode::kDesignBits;
        } else {
          n.packed |= PeltaNode::kPlacesPacked << PeltaNode::kDesignBits;
          a_.places_apart_.emplace_back(c, place);
        }
      }
      for (std::uint32_t c = p + 1; c < end; c = a_.nodes_[c].end) {
        const std::uint32_t s = a_.sim(a_.nodes_[c]);
        counts[s] = seen[s] = 0;
      }
    }
    // Parents are taken in id order, their children after them: a later
    // parent's children may come before an earlier one's last.
    std::sort(a_.places_apart_.begin(), a_.places_apart_.end());
  }

  PeltaAdapter& a_;
  dialektos::Resolver& resolver_;
  Joiner root_join_;
  static constexpr std::size_t kKinds = static_cast<std::size_t>(PeltaNodeKind::Hypograph) + 1;
  std::array<std::uint32_t, 32> kind_designs_ = filled_names();
  std::vector<std::uint32_t> sim_designs_;  // by a sim's facts and a kind
  static std::array<std::uint32_t, 32> filled_names() {
    std::array<std::uint32_t, 32> a;
    a.fill(kNoIndex);
    return a;
  }
  std::uint64_t root_start_ = 0;
  std::optional<Error> failed_;
  TextMap<std::uint32_t> pool_ids_;
  std::unordered_map<const Dialektos*, TextMap<Sim>> sims_;
  const Dialektos* last_d_ = nullptr;
  TextMap<Sim>* last_sims_ = nullptr;
  // Keys view the strings in `sims_`, which stay put as the map grows.
  std::array<std::string_view, 4> recent_keys_;
  std::array<Sim, 4> recent_sims_;
  std::size_t recent_next_ = 0;
  std::unordered_map<std::string, std::uint32_t> axioma_index_, citation_index_;
  std::vector<std::uint32_t> strophes_;
  std::vector<std::shared_ptr<const Dialektos>> held_;
};

std::expected<PeltaAdapter, PeltaAdapterError> PeltaAdapter::from_document(Document document,
                                                                           std::string_view base_directory,
                                                                           std::size_t text_hint) {
  const std::string base = base_directory.empty() ? std::string(".") : std::string(base_directory);
  auto pelta_error = [](Error e) {
    return std::unexpected(PeltaAdapterError{PeltaAdapterError::Kind::Pelta, std::move(e)});
  };
  dialektos::Resolver resolver(base);
  auto d = resolver.get(document.dialektos);
  if (!d) return pelta_error(std::move(d.error()));
  if (auto checked = kanonizo::check(document, **d, base); !checked) return pelta_error(std::move(checked.error()));
  PeltaAdapter a;
  a.dialektos_ = document.dialektos;
  a.dialektos_version_ = document.version;
  a.text_.reserve(std::min<std::size_t>(text_hint, kMaxArena));
  TableBuilder builder(a, resolver);
  if (auto built = builder.build(document, **d); !built) return pelta_error(std::move(built.error()));
  a.nodes_.shrink_to_fit();
  a.text_.shrink_to_fit();
  // The parsed tree was many small blocks, now free: hand their pages back
  // rather than keep several times the table in a heap nothing reuses.
  ::malloc_trim(0);
  return a;
}

// Checks and builds from each top-level block as the parser hands it over,
// so the parsed tree is never whole beside the table. The errors keep the
// order of parse, then the canonical checks, then the build.
class StreamingBuild final : public parser::BlockSink {
  static constexpr std::size_t kStringsRoomFrom = std::size_t{1} << 16;

 public:
  StreamingBuild(PeltaAdapter& a, const std::string& base, std::size_t text_hint, char* owned = nullptr)
      : a_(a), base_(base), text_hint_(text_hint), owned_(owned), resolver_(base) {}

  void begin(std::string_view dialektos, const std::optional<std::string>& version) override {
    a_.dialektos_ = std::string(dialektos);
    a_.dialektos_version_ = version;
    auto d = resolver_.get(dialektos);
    if (!d) {
      error_ = std::move(d.error());
      return;
    }
    d_ = *d;
    a_.text_.reserve(std::min<std::size_t>(text_hint_, kMaxArena));
    // The onyms and params are words of the text: room for as much keeps
    // their list from growing by doubling, each outgrown copy left free
    // beside the table. Room never written costs nothing where it is mapped
    // apart, as a large text's is; a small one's would sit in the heap.
    if (text_hint_ >= kStringsRoomFrom) a_.strings_.reserve(std::min<std::size_t>(text_hint_, kMaxArena));
    checker_.emplace(*d_, base_);
    builder_.emplace(a_, resolver_);
    builder_->begin();
  }
  void block(Block&& b) override {
    if (!checker_) return;
    if (checker_->take(b)) {
      if (!stopped_) builder_->take(b, *d_);
    } else {
      // The document fails: what is built so far goes.
      stopped_ = true;
    }
    Block gone = std::move(b);
  }
  void read_through(const char* end) override {
    if (owned_ == nullptr || std::less<const char*>{}(end, owned_) || std::less<const char*>{}(owned_ + text_hint_, end)) {
      return;
    }
    released_ = platform::release_read_pages(owned_, released_, static_cast<std::size_t>(end - owned_));
  }
  Result<void> finish() {
    if (error_) return fail(std::move(*error_));
    if (!checker_) return {};
    if (auto checked = checker_->finish(); !checked) return checked;
    return builder_->finish();
  }

 private:
  PeltaAdapter& a_;
  std::string base_;
  std::size_t text_hint_;
  // The caller's text when it is read through, and how much of it is given back.
  char* owned_;
  std::size_t released_ = 0;
  dialektos::Resolver resolver_;
  std::optional<Error> error_;
  std::shared_ptr<const Dialektos> d_;
  std::optional<kanonizo::Checker> checker_;
  std::optional<TableBuilder> builder_;
  bool stopped_ = false;
};

std::expected<PeltaAdapter, PeltaAdapterError> PeltaAdapter::open_text(std::string_view text,
                                                                       std::string_view base_directory,
                                                                       std::string_view origin_file, char* owned) {
  const std::string base = base_directory.empty() ? std::string(".") : std::string(base_directory);
  const std::string origin =
      origin_file.empty() ? (std::filesystem::path(base) / "<memory>.pld").string() : std::string(origin_file);
  auto pelta_error = [](Error e) {
    return std::unexpected(PeltaAdapterError{PeltaAdapterError::Kind::Pelta, std::move(e)});
  };
  if (auto document = check_document_source(text, origin); !document) return pelta_error(std::move(document.error()));
  PeltaAdapter a;
  {
    StreamingBuild stream(a, base, text.size(), owned);
    auto p = parse_document(text, origin, stream);
    if (!p) return pelta_error(std::move(p.error()));
    if (!std::holds_alternative<Document>(*p)) {
      return std::unexpected(PeltaAdapterError{PeltaAdapterError::Kind::NotADocument, {}});
    }
    if (auto built = stream.finish(); !built) return pelta_error(std::move(built.error()));
  }
  // The texts keep their reserve: its untouched pages cost nothing, and
  // shrinking would copy them once more.
  a.nodes_.shrink_to_fit();
  ::malloc_trim(0);
  return a;
}

std::expected<PeltaAdapter, PeltaAdapterError> PeltaAdapter::open(std::string_view text,
                                                                  std::string_view base_directory,
                                                                  std::string_view origin) {
  return open_text(text, base_directory, origin, nullptr);
}

std::expected<PeltaAdapter, PeltaAdapterError> PeltaAdapter::open_read_through(std::string& text,
                                                                               std::string_view base_directory,
                                                                               std::string_view origin) {
  return open_text(text, base_directory, origin, text.data());
}

}  // namespace vesko::pelta
