// The vocabulary pass (genoses and bound lemmas to their canonical terms) and
// the onym rule.

#include "encoding/utf8.hpp"
#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"
#include "stdlib/text/text_kernels.hpp"

namespace vesko::pelta::dialektos {

// A term is matched as written, an alias against the lowercased text; unmatched text comes back
// unchanged. Terms are tried in byte order, so an alias listed under two goes to the first. The
// view points into v or text and lives no longer than they do.
std::string_view canonical_term(const Vocabulary& v, std::string_view text) {
  if (v.contains(text)) return text;
  const std::string lowered = stdlib::lower(text);
  for (const auto& [term, aliases] : v) {
    if (aliases.contains(lowered)) return term;
  }
  return text;
}

void canonicalize_genoses(const Dialektos& d, std::string_view symbol, Genoses& genoses) {
  if (genoses.empty()) return;
  const Sim* sim = d.sims.find(symbol);
  if (sim == nullptr || !sim->genos_vocabulary) return;
  const Vocabulary* v = d.vocabularies.find(*sim->genos_vocabulary);
  if (v == nullptr) return;
  // The result can be a view of g itself, so a new string is made before g is replaced.
  for (std::string& g : genoses) g = std::string(canonical_term(*v, g));
}

namespace {

// Rewrites just a lemma that is one text run; with several inlines or another kind it stays as
// written. The stored text is trimmed even when no term matches.
void canonicalize_lemma(const Dialektos& d, std::string_view symbol, Inlines& lemma) {
  // Most blocks have no lemma: the sim is looked up only for one.
  if (lemma.size() != 1) return;
  const Sim* sim = d.sims.find(symbol);
  if (sim == nullptr || !sim->lemma_vocabulary) return;
  const Vocabulary* v = d.vocabularies.find(*sim->lemma_vocabulary);
  if (v == nullptr) return;
  auto* t = lemma[0].get<TextInline>();
  if (t == nullptr) return;
  t->text = std::string(canonical_term(*v, trim(t->text)));
}

void walk_blocks(std::span<Block> blocks, const Dialektos& d, Resolver& resolver,
                 const std::unordered_set<const ParaBlock*>* settled) {
  for (Block& b : blocks) {
    if (auto* p = b.get<ParagraphBlock>()) {
      canonicalize_inlines(p->inlines, d);
    } else if (auto* para = b.get<ParaBlock>()) {
      canonicalize_genoses(d, para->symbol, para->genoses);
      canonicalize_lemma(d, para->symbol, para->lemma);
      canonicalize_inlines(para->lemma, d);
      // A settled para still gets its genoses, lemma and hypograph done; just its grammata is
      // skipped. A plain table's grammata is empty, and its cells hold bare text this pass would
      // not change.
      if (settled == nullptr || !settled->contains(para)) walk_blocks(para->grammata, d, resolver, settled);
      canonicalize_inlines(para->hypograph, d);
    } else if (auto* st = b.get<StichoiBlock>()) {
      // Without a symbol there is no sim to name a vocabulary, but the inlines below are still
      // walked.
      if (st->symbol) {
        canonicalize_genoses(d, *st->symbol, st->genoses);
        canonicalize_lemma(d, *st->symbol, st->lemma);
      }
      canonicalize_inlines(st->lemma, d);
      for (Strophe& strophe : st->strophes) {
        for (Stichos& line : strophe) canonicalize_inlines(line, d);
      }
      canonicalize_inlines(st->hypograph, d);
    } else if (auto* di = b.get<DiaphaneBlock>()) {
      walk_blocks(di->blocks, d, resolver, settled);
    } else if (auto* en = b.get<EnglossisBlock>()) {
      if (en->dialektos == d.name) {
        walk_blocks(en->blocks, d, resolver, settled);
        continue;
      }
      // Nested blocks follow the named dialektos, which becomes d for deeper levels. If it can't
      // be resolved, the surrounding one is used.
      auto other = resolver.get(en->dialektos);
      if (other) {
        walk_blocks(en->blocks, **other, resolver, settled);
      } else {
        walk_blocks(en->blocks, d, resolver, settled);
      }
    }
  }
}

}  // namespace

void canonicalize_inlines(Inlines& inlines, const Dialektos& d) {
  for (Inline& i : inlines) {
    if (auto* e = i.get<EndoInline>()) {
      canonicalize_genoses(d, e->symbol, e->genoses);
      canonicalize_inlines(e->grammata, d);
    } else if (auto* di = i.get<DiaphaneInline>()) {
      canonicalize_inlines(di->inlines, d);
    } else if (auto* m = i.get<MonoInline>()) {
      canonicalize_genoses(d, m->symbol, m->genoses);
    } else if (auto* x = i.get<DeixisInline>()) {
      canonicalize_genoses(d, x->symbol, x->genoses);
    }
  }
}

// Makes a resolver for this one call and skips no para's grammata; the overload below shares the
// caller's resolver across calls.
void canonicalize_blocks(Blocks& blocks, const Dialektos& d, std::string_view base_dir) {
  Resolver resolver{std::string(base_dir)};
  walk_blocks(blocks, d, resolver, nullptr);
}

void canonicalize_blocks(std::span<Block> blocks, const Dialektos& d, Resolver& resolver,
                         const std::unordered_set<const ParaBlock*>* settled) {
  walk_blocks(blocks, d, resolver, settled);
}

}  // namespace vesko::pelta::dialektos

namespace vesko::pelta {

// Example: " Hello, World! " with taxis number 3 gives "Hello-World-3". Letter case is kept.
std::optional<std::string> derive_onym(const Inlines& lemma, const Taxis& taxis) {
  std::string raw;
  inline_text(lemma, raw);
  const std::string_view t = trim(raw);
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(t, i);
    if (is_alnum(c)) {
      // The dash waits for the next alphanumeric, so a run of other characters gives one dash, and
      // none leads or trails.
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.append(t, at, i - at);
    } else {
      gap = true;
    }
  }
  // Auto and None add nothing. With an empty lemma the number stands alone, without a dash.
  if (taxis.kind == Taxis::Kind::Number) {
    if (!out.empty()) out.push_back('-');
    out += std::to_string(taxis.value);
  }
  if (!is_valid_onym(out)) return std::nullopt;
  return out;
}

}  // namespace vesko::pelta
