// The bibliography layer: paragraphs and items that read as references
// under a citation standard become `bib` blocks keyed by their label, their
// item number or author and year; the citations of the running text become
// `cit` blocks aimed at them; the references are then resolved again.

#include <algorithm>

#include <unicode/uchar.h>

#include "bibref/bibref.hpp"
#include "encoding/utf8.hpp"
#include "vesko-text/src/layers.hpp"

namespace vesko::text {

namespace {

bool is_item(BlockKind k) { return k == BlockKind::UnorderedItem || k == BlockKind::OrderedItem; }


bool inside_live_note(const TextModel& m, const TextBlock& x) {
  std::optional<std::uint64_t> at = x.parent;
  for (std::size_t steps = 0; at && *at < m.blocks.size() && steps <= m.blocks.size(); ++steps) {
    const TextBlock& up = m.blocks[*at];
    if (live_note(up)) return true;
    at = up.parent;
  }
  return false;
}

// Letters enough to be worth parsing: ASCII letters, and alphabetic
// characters from U+00AA up.
bool has_letters(std::string_view text, std::size_t wanted) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < wanted;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      n += (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
      ++i;
      continue;
    }
    const char32_t c = utf8::next(text, i);
    n += c >= 0xAA && c != utf8::kReplacement && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
  }
  return n >= wanted;
}

bool is_candidate(const TextModel& m, const TextBlock& x) {
  if (x.deixis) return false;
  if (x.kind == BlockKind::Paragraph) {
    if (x.parent && *x.parent < m.blocks.size() && is_item(m.blocks[*x.parent].kind)) return false;
  } else if (!is_item(x.kind)) {
    return false;
  }
  return !inside_live_note(m, x);
}

std::string_view up_to_comma_or_space(std::string_view s) { return s.substr(0, std::min(s.find_first_of(", "), s.size())); }

}  // namespace

std::expected<std::size_t, std::string> bibliography_fields(TextModel& m, std::string_view standard) {
  m.drop_derived();
  if (std::find(std::begin(bibref::kStandards), std::end(bibref::kStandards), standard) ==
      std::end(bibref::kStandards)) {
    std::string names;
    for (std::string_view s : bibref::kStandards) {
      if (!names.empty()) names += ", ";
      names += s;
    }
    return std::unexpected("unknown standard " + std::string(standard) + " for references= \xE2\x80\x94 this build reads " +
                           names);
  }
  // Recognise.
  std::vector<std::pair<std::uint64_t, bibref::Reference>> references;
  for (std::uint64_t b = 0; b < m.blocks.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    if (!is_candidate(m, x) || !has_letters(x.text(), 8)) continue;
    auto parsed = bibref::parse_reference(standard, x.text());
    if (!parsed || !*parsed) continue;
    bibref::Reference& r = **parsed;
    if (!bibref::field_value(r, "title") ||
        (!bibref::field_value(r, "year") && !bibref::field_value(r, "author"))) {
      continue;
    }
    references.emplace_back(b, std::move(r));
  }
  // The entries.
  std::vector<bibref::BibliographyEntry> index;
  index.reserve(references.size());
  std::vector<bool> is_reference(m.blocks.size(), false);
  for (auto& [b, r] : references) {
    const auto author = bibref::field_value(r, "author");
    const auto year = bibref::field_value(r, "year");
    TextBlock& x = m.blocks[b];
    std::string key;
    if (r.label) {
      key = *r.label;
    } else if (x.kind == BlockKind::OrderedItem && x.parent && *x.parent < m.blocks.size()) {
      const TextBlock& list = m.blocks[*x.parent];
      const ChildSpan kids = m.child_list(*x.parent);
      const auto at = static_cast<std::uint64_t>(std::find(kids.begin(), kids.end(), b) - kids.begin());
      key = std::to_string(at + list.list_start());
    } else {
      key = std::string(author ? up_to_comma_or_space(*author) : std::string_view()) +
            std::string(year ? *year : std::string_view());
    }
    std::string text(x.text());
    x.kind = BlockKind::Bib;
    BlockExtra& extra = x.more();
    extra.onym = key;
    extra.attributes.clear();
    for (const auto& [name, value] : r.fields) extra.attributes.emplace_back(name, value);
    extra.attributes.set_genus(r.genus ? RareStr(*r.genus) : RareStr());
    x.own_text() = std::move(text);
    index.push_back({std::move(key), author ? std::optional<std::string>(*author) : std::nullopt,
                     year ? std::optional<std::string>(*year) : std::nullopt});
    is_reference[b] = true;
  }
  // The citations of the running text.
  struct Found {
    std::uint64_t block;
    std::string target;
    std::optional<std::string> locator;
  };
  std::vector<Found> found;
  for (std::uint64_t b = 0; b < is_reference.size(); ++b) {
    const TextBlock& x = m.blocks[b];
    if (is_reference[b] || x.deixis || x.text().empty()) continue;
    const BlockKind k = x.kind;
    if (k != BlockKind::Paragraph && !is_item(k) && k != BlockKind::Footnote && k != BlockKind::Endnote) continue;
    for (bibref::Citation& c : bibref::find_citations(x.text())) {
      if (auto* key = std::get_if<bibref::Numeric>(&c.item)) {
        found.push_back({b, std::move(key->key), std::move(c.locator)});
      } else if (auto* ay = std::get_if<bibref::AuthorYear>(&c.item)) {
        if (auto target = bibref::resolve_citation(ay->author, ay->year, index)) {
          found.push_back({b, std::move(*target), std::move(c.locator)});
        }
      }
    }
  }
  for (Found& f : found) {
    const std::uint64_t c = m.add_block(BlockKind::Cit, f.block);
    TextBlock& cit = m.blocks[c];
    cit.internal = true;
    cit.set_target(std::move(f.target));
    if (f.locator) {
      cit.more().more_links().locator = std::move(f.locator);
    } else if (cit.extra().links().locator) {
      cit.more().more_links().locator.reset();
    }
  }
  relink_references(m);
  if (m.bib_aliases.empty()) {
    for (const auto& [latin, name] : bibref::latin_field_map()) m.bib_aliases.emplace(latin, name);
  }
  return references.size();
}

}  // namespace vesko::text
