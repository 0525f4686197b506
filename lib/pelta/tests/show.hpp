/*
 * Turns document nodes into short strings by asking each node, through get, for one type after
 * another and writing a tag, the bracketed content and then, for most types, the shared suffix.
 * The forms for a single node and for a list call each other, so nested content is rendered by
 * recursion. Nothing is kept between calls; the result depends on the argument alone. Some node
 * types share a first letter, and what follows the tag tells them apart.
 */
#pragma once
// A compact one-line form of a document's blocks, so tests can state the
// shape they expect as a string.

#include <string>

#include "pelta/src/document.hpp"

namespace vesko::pelta::testing {

// Newlines become a backslash and an n, so the result stays on one line. Other characters are
// copied as they are, quotes and backslashes included.
inline std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// The onym comes first, then the genoses in list order: onym n with genoses a and b gives (n).a.b,
// and neither gives an empty string.
inline std::string suffix(const Genoses& g, const std::optional<std::string>& onym) {
  std::string out;
  if (onym) out += "(" + *onym + ")";
  for (const std::string& x : g) out += "." + x;
  return out;
}

// Declared ahead because the single-node forms call them for nested content before their
// definitions appear.
std::string show(const Inlines& list);
std::string show(const Blocks& list);

inline std::string show(const Inline& i) {
  if (const auto* t = i.get<TextInline>()) return quote(t->text);
  if (const auto* e = i.get<EndoInline>()) {
    // The tilde marks a node whose episim_mirrored is false: symbol * around the text a gives
    // E*{"a"} when it is true and E*~{"a"} when it is not.
    return "E" + e->symbol + (e->episim_mirrored ? "" : "~") + "{" + show(e->grammata) + "}" + suffix(e->genoses, e->onym);
  }
  if (const auto* v = i.get<VerbatimInline>()) return "V" + quote(v->text) + suffix(v->genoses, v->onym);
  if (const auto* d = i.get<DiaphaneInline>()) return "D{" + show(d->inlines) + "}" + suffix(d->genoses, d->onym);
  if (const auto* m = i.get<MonoInline>()) return "M" + m->symbol + "[" + m->param + "]" + suffix(m->genoses, m->onym);
  if (const auto* a = i.get<AnchorInline>()) return "A[" + a->onym + "]";
  if (const auto* m = i.get<MilestoneInline>()) return "MS[" + m->scheme + ":" + m->value + "]" + suffix(m->genoses, m->onym);
  if (const auto* x = i.get<DeixisInline>()) return "X" + x->symbol + "[" + x->target + "]" + suffix(x->genoses, x->onym);
  if (const auto* a = i.get<AxiomaInline>()) return "AX[" + a->onym + "]{" + show(a->inlines) + "}";
  // The last type is not tested for: whatever failed the checks above is taken to be this one. A
  // new inline type needs its own check before this line, or a null pointer is read here.
  const auto* r = i.get<AxiomaRefInline>();
  return std::string(r->enlexis ? "ARE[" : "AR[") + r->onym + "]";
}

inline std::string show(const Inlines& list) {
  std::string out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) out += " ";
    out += show(list[k]);
  }
  return out;
}

inline std::string taxis(const Taxis& t) {
  // Auto gives (), Number with value 3 gives (3), and any other kind leaves no trace in the
  // string.
  if (t.kind == Taxis::Kind::Auto) return "()";
  if (t.kind == Taxis::Kind::Number) return "(" + std::to_string(t.value) + ")";
  return "";
}

inline std::string show(const Block& b) {
  if (const auto* p = b.get<ParagraphBlock>()) return "P{" + show(p->inlines) + "}";
  if (const auto* p = b.get<ParaBlock>()) {
    std::string out = "S" + p->symbol + (p->episim_mirrored ? "" : "~") + taxis(p->taxis);
    if (!p->lemma.empty()) out += "L{" + show(p->lemma) + "}";
    // Handed to grammata_of and kept in scope until show has read the result.
    Blocks made;
    out += "[" + show(grammata_of(*p, made)) + "]";
    if (!p->hypograph.empty()) out += "H{" + show(p->hypograph) + "}";
    return out + suffix(p->genoses, p->onym);
  }
  if (const auto* s = b.get<StichoiBlock>()) {
    std::string out = "V" + s->symbol.value_or("") + taxis(s->taxis);
    if (!s->lemma.empty()) out += "L{" + show(s->lemma) + "}";
    out += "[";
    // Strophes are parted by a bar and the lines in them by a slash: lines a and b, then a strophe
    // with c alone, give ["a" / "b" | "c"].
    for (std::size_t k = 0; k < s->strophes.size(); ++k) {
      if (k) out += " | ";
      for (std::size_t j = 0; j < s->strophes[k].size(); ++j) {
        if (j) out += " / ";
        out += show(s->strophes[k][j]);
      }
    }
    out += "]";
    if (!s->hypograph.empty()) out += "H{" + show(s->hypograph) + "}";
    return out + suffix(s->genoses, s->onym);
  }
  if (const auto* d = b.get<DiaphaneBlock>()) return "D[" + show(d->blocks) + "]" + suffix(d->genoses, d->onym);
  if (const auto* v = b.get<VerbatimBlock>()) return "V" + quote(v->text) + suffix(v->genoses, v->onym);
  if (const auto* e = b.get<EnglossisBlock>()) return "G:" + e->dialektos + "[" + show(e->blocks) + "]" + suffix(e->genoses, e->onym);
  if (const auto* m = b.get<EnmediaBlock>()) return "MEDIA[" + m->param + "]";
  if (const auto* m = b.get<EnmediaValueBlock>()) return "MEDIAV[" + m->value + "]";
  if (const auto* a = b.get<AnaphorBlock>()) return "ANA[" + a->path + "]";
  if (const auto* a = b.get<AnaphorEnlexisBlock>()) return "ANAE[" + a->path + "]";
  if (const auto* a = b.get<AxiomaBlock>()) return "AX[" + a->onym + "][" + show(a->blocks) + "]";
  // As with inlines, the last type is assumed, so a new block type must be checked for above.
  const auto* r = b.get<AxiomaRefBlock>();
  return std::string(r->enlexis ? "ARE[" : "AR[") + r->onym + "]";
}

inline std::string show(const Blocks& list) {
  std::string out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) out += " ";
    out += show(list[k]);
  }
  return out;
}

}  // namespace vesko::pelta::testing
