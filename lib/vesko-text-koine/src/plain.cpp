// Plain texts, sim names, the front matter's metadata and bibliography
// records.

#include <algorithm>
#include <span>

#include "encoding/utf8.hpp"
#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"
#include "vesko-text-koine/src/koine.hpp"

namespace vesko::koine {

using namespace vesko::pelta;
using pelta::dialektos::Dialektos;

namespace {

// Appends to `out`, so nested endo, diaphane and axioma inlines build one string in document
// order. An inline kind without a branch adds nothing, and a mono gives its param, not its symbol.
void inline_plain(const Inlines& inlines, std::string& out) {
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) {
      out += t->text;
    } else if (const auto* v = i.get<VerbatimInline>()) {
      out += v->text;
    } else if (const auto* m = i.get<MonoInline>()) {
      out += m->param;
    } else if (const auto* e = i.get<EndoInline>()) {
      inline_plain(e->grammata, out);
    } else if (const auto* d = i.get<DiaphaneInline>()) {
      inline_plain(d->inlines, out);
    } else if (const auto* a = i.get<AxiomaInline>()) {
      inline_plain(a->inlines, out);
    }
  }
}

// Takes a span rather than `Inlines` so that the tail of a diaphane can be walked without copying
// it.
void inline_shown(std::span<const Inline> inlines, std::string& out) {
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) {
      out += t->text;
    } else if (const auto* v = i.get<VerbatimInline>()) {
      out += v->text;
    } else if (const auto* m = i.get<MonoInline>()) {
      // Monos marked with a leading `?` or `!` are left out here, while `inline_plain` keeps their
      // param.
      if (!m->symbol.starts_with('?') && !m->symbol.starts_with('!')) out += m->param;
    } else if (const auto* e = i.get<EndoInline>()) {
      inline_shown(e->grammata, out);
    } else if (const auto* d = i.get<DiaphaneInline>()) {
      // Keys lead a diaphane; with words after them, the words are its text.
      std::size_t k = 0;
      while (k < d->inlines.size() && d->inlines[k].get<MonoInline>()) ++k;
      // With inlines mono, mono, text, `k` stops at 2 and the text alone is shown. With two monos
      // and nothing else, `k` reaches the size, and the reset to 0 walks the keys themselves
      // instead of showing nothing.
      if (k == d->inlines.size()) k = 0;
      inline_shown(std::span<const Inline>(d->inlines).subspan(k), out);
    } else if (const auto* a = i.get<AxiomaInline>()) {
      inline_shown(a->inlines, out);
    }
  }
}

// An empty part brings no separator: joining "a", "" and "b" with a newline gives two lines, not
// three.
void join_part(std::string& out, std::string_view part, std::string_view sep) {
  if (part.empty()) return;
  if (!out.empty()) out += sep;
  out += part;
}

const pelta::dialektos::Vocabulary* vocabulary(const Dialektos& d, std::string_view name) { return d.vocabularies.find(name); }

// A dialektos without the vocabulary leaves the word as written, so callers may pass the lookup
// result on unchecked.
std::string canonical(const pelta::dialektos::Vocabulary* v, std::string word) {
  if (!v) return word;
  return std::string(pelta::dialektos::canonical_term(*v, word));
}

}  // namespace

std::string inline_plain_text(const Inlines& inlines) {
  std::string out;
  inline_plain(inlines, out);
  return out;
}

std::string inline_shown_text(const Inlines& inlines) {
  std::string out;
  inline_shown(inlines, out);
  return out;
}

// Recursive for paras, in the order lemma, child blocks, table cells, hypograph. A block kind not
// handled here gives an empty string, which `join_part` then drops.
std::string block_plain_text(const Block& block) {
  if (const auto* p = block.get<ParagraphBlock>()) return koine::inline_plain_text(p->inlines);
  if (const auto* p = block.get<ParaBlock>()) {
    std::string out;
    join_part(out, koine::inline_plain_text(p->lemma), "\n");
    for (const Block& b : p->grammata) join_part(out, block_plain_text(b), "\n");
    if (p->plain) {
      // Each row's cells, as the row and cell paras would give them.
      const PlainTable& t = *p->plain;
      // Cells are joined by the same newline as rows, and empty cells vanish, so the result does
      // not show where a row ends: rows (a, b) and (c, empty) give a, b, c on three lines.
      std::string row;
      for (std::size_t r = 0; r < t.row_count(); ++r) {
        row.clear();
        for (std::size_t k = t.row_begin(r); k < t.row_end(r); ++k) join_part(row, t.cell_text(k), "\n");
        join_part(out, row, "\n");
      }
    }
    join_part(out, koine::inline_plain_text(p->hypograph), "\n");
    return out;
  }
  if (const auto* s = block.get<StichoiBlock>()) {
    std::string out;
    for (std::size_t k = 0; k < s->strophes.size(); ++k) {
      // Separators go by index, not through `join_part`, so an empty verse line or strophe keeps
      // its place. Strophes (a, b) and (c) give a, b, a blank line, c.
      if (k != 0) out += "\n\n";
      for (std::size_t j = 0; j < s->strophes[k].size(); ++j) {
        if (j != 0) out += "\n";
        out += koine::inline_plain_text(s->strophes[k][j]);
      }
    }
    return out;
  }
  if (const auto* v = block.get<VerbatimBlock>()) return v->text;
  return {};
}

// An unknown symbol stands for itself, so a symbol spelled "title" with no sim behind it still
// passes the name tests in `lower_metadata_block`.
std::string sim_name(const Dialektos& d, std::string_view symbol) {
  if (const auto* s = d.sim_by_symbol(symbol)) return s->name;
  return std::string(symbol);
}

bool is_separator_line(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return false;
  for (char32_t c : utf8::decode(t)) {
    if (c != U'-' && !is_white_space(c) && !(c >= 9 && c <= 13) && c != U' ') return false;
  }
  return true;
}

// These symbols start with `!`, so `inline_shown` drops a mono that carries one of them.
bool is_parsing_symbol(std::string_view s) {
  return s == "!=" || s == "!/" || s == "!%" || s == "!&" || s == "!>" || s == "!-";
}

std::optional<DictoraField> dictora_field(std::string_view sim) {
  static constexpr std::pair<std::string_view, DictoraField> kFields[] = {
      {"variant", {"variant", "kind"}},
      {"pronunciation", {"pronunciation", "kind"}},
      {"syllabification", {"syllabification", ""}},
      {"grammar", {"grammar", ""}},
      {"grammar-label", {"grammar-label", ""}},
      {"etymology", {"etymology", ""}},
      {"equivalent", {"equivalent", "lang"}},
      {"citation", {"citation", ""}},
      {"inflection", {"inflection", "kind"}},
      {"languages", {"languages", ""}},
      {"usage-label", {"label", "kind"}},
  };
  for (const auto& [name, field] : kFields) {
    if (name == sim) return field;
  }
  return std::nullopt;
}

// One top-level block's metadata; false once the front matter is over.
bool lower_metadata_block(const Block& b, const Dialektos& d, text::TextMeta& meta) {
  // The first value wins the single slot, while `meta.add` beside it records repeats too: with two
  // titles both are added and `meta.title` keeps the first.
  auto slot = [](std::optional<std::string>& s, std::string_view value) {
    if (!s) s = text::collapse_whitespace(value);
  };
  if (const auto* p = b.get<ParagraphBlock>()) {
    // A paragraph that is not exactly one inline is passed over without ending the front matter.
    if (p->inlines.size() != 1) return true;
    const auto* e = p->inlines.front().get<EndoInline>();
    if (!e) return true;
    const std::string name = sim_name(d, e->symbol);
    const std::string value = koine::inline_plain_text(e->grammata);
    if (name == "title") {
      meta.add("title", value);
      slot(meta.title, value);
    } else if (name == "author") {
      meta.add("author", value);
      slot(meta.author, value);
    } else if (name == "abstract") {
      meta.add("description", value);
      slot(meta.description, value);
    } else if (name == "languages") {
      std::string piece;
      // Does nothing on an empty piece, so adjoining separators make no blank entries. For "grc,
      // lat" the comma adds "grc", the space adds nothing, and the call after the loop adds "lat".
      auto flush = [&] {
        if (!piece.empty()) meta.add("languages", piece);
        piece.clear();
      };
      for (char32_t c : utf8::decode(value)) {
        if (c == U',' || is_white_space(c)) {
          flush();
        } else {
          utf8::append(piece, c);
        }
      }
      flush();
    }
    return true;
  }
  if (const auto* p = b.get<ParaBlock>()) {
    // A para other than an abstract ends the front matter, so a title paragraph after it is not
    // read as metadata.
    if (sim_name(d, p->symbol) != "abstract") return false;
    std::string joined;
    bool first = true;
    Blocks made;
    for (const Block& c : grammata_of(*p, made)) {
      const auto* para = c.get<ParagraphBlock>();
      if (!para) continue;
      // The flag, not the emptiness of `joined`, decides on the space: an empty first paragraph
      // followed by "x" gives " x".
      if (!first) joined += ' ';
      first = false;
      joined += koine::inline_plain_text(para->inlines);
    }
    meta.add("description", joined);
    // Unlike `slot`, a blank abstract leaves the description unset, so a later one can still fill
    // it.
    if (!meta.description && !trim(joined).empty()) meta.description = text::collapse_whitespace(joined);
    return true;
  }
  if (b.get<StichoiBlock>()) return false;
  return true;
}

// `NativeStream` applies the same stop rule block by block through its own flag, so both must
// change together if the meaning of the returned bool does.
text::TextMeta lower_metadata(const Blocks& blocks, const Dialektos& d) {
  text::TextMeta meta;
  for (const Block& b : blocks) {
    if (!lower_metadata_block(b, d, meta)) break;
  }
  return meta;
}

std::optional<text::ev::Bib> bibliography_entry(const Block& block, const Dialektos& d) {
  const auto* p = block.get<ParaBlock>();
  if (!p) return std::nullopt;
  std::string key = koine::inline_plain_text(p->lemma);
  // The trim is just a test: the key is stored with its surrounding white space.
  if (trim(key).empty()) return std::nullopt;
  text::ev::Bib bib;
  bib.key = std::move(key);
  // Further genoses are ignored, and without any the genus stays as `Bib` initialises it.
  if (!p->genoses.empty()) bib.genus = canonical(vocabulary(d, "genera"), p->genoses.front());
  const pelta::dialektos::Vocabulary* campi = vocabulary(d, "campi");
  for (const Block& c : p->grammata) {
    const auto* field = c.get<ParaBlock>();
    if (!field) continue;
    std::string value;
    Blocks made;
    const Blocks& parts = grammata_of(*field, made);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k != 0) value += ' ';
      value += block_plain_text(parts[k]);
    }
    // Fields keep document order and repeats, and one with an empty lemma is still added.
    bib.fields.emplace_back(canonical(campi, koine::inline_plain_text(field->lemma)), std::move(value));
  }
  return bib;
}

std::unordered_map<std::string, std::string> bibliography_fields(const Dialektos& d) {
  std::unordered_map<std::string, std::string> table;
  for (std::string_view name : {"campi", "genera"}) {
    const pelta::dialektos::Vocabulary* v = vocabulary(d, name);
    if (!v) continue;
    // Both maps are kept in byte order, so terms and aliases come sorted.
    for (const auto& [term, aliases] : *v) {
      // One table serves both vocabularies and later writes win, so an alias found in both "campi"
      // and "genera" ends at the genera term. Aliases are keyed in lower case; a term is not a key
      // unless it is also listed as an alias.
      for (const std::string& alias : aliases) table[text::lower_case(alias)] = term;
    }
  }
  return table;
}

void attach_bibliography(text::TextModel& model) {
  auto citora = pelta::dialektos::resolve(".", "citora");
  // Failure to resolve citora is not reported; the model just goes without aliases.
  // `import_bibtex` sets its aliases itself and does report it.
  if (!citora) return;
  model.set_bib_aliases(bibliography_fields(*citora));
}

}  // namespace vesko::koine
