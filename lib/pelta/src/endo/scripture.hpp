#pragma once
// Scripture in USFM, USX and OSIS, imported into one pe-usfm shape: a "#"
// book sim per book; chapters ("##") and verses ("|") as monosims, so text
// and paragraphs flow across them; typed blocks "_" and phrases "," whose
// genos is the USFM marker; poetry as "~" lined blocks; notes "^"; speakers
// ("?:") and reference targets ("?>") as hidden monosims. Also the
// citation-scheme pass and the USFM-to-OSIS reference conversion.
//
// Each importer is one forward pass over views of its input. The recursive
// readers count on the shared per-thread nesting guard.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pelta/src/document.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::parser {
class BlockSink;
}

namespace vesko::pelta::endo {

Result<Document> import_usfm(std::string_view text);
Result<Document> import_usx(std::string_view text);
Result<Document> import_osis(std::string_view text);
// The same, each book handed to `sink` (after its `begin`) once it is read,
// so the document is never whole; the books handed before an error stand.
// USFM's `read_to(end)`, when given, is told once the text before `end` is
// read through (at each book after the first).
Result<void> import_usfm(std::string_view text, parser::BlockSink& sink,
                         const std::function<void(std::size_t)>& read_to = {});
Result<void> import_usx(std::string_view text, parser::BlockSink& sink);
Result<void> import_osis(std::string_view text, parser::BlockSink& sink);

// The inlines of one piece of USFM running text (character markers, notes,
// verses in mid-line).
Result<Inlines> parse_usfm_inlines(std::string_view text);

// "JHN 3:16" as "John.3.16"; ranges name the book at both ends. None when
// the book code is unknown or the chapter is not a number.
std::optional<std::string> usfm_ref_to_osis(std::string_view reference);

// Chapter and verse monosims become milestones of the scheme valued
// "book.chapter[.verse]" (the book through the pe-usfm books vocabulary);
// page and section milestones are relabelled as the scheme's unless the
// document already holds milestones of it. Never fails.
void apply_scheme(Document& document, std::string_view scheme);

// The first attribute of that name, the name compared without ASCII case.
std::optional<std::string_view> scripture_attr(std::span<const XmlAttr> attrs, std::string_view name);

}  // namespace vesko::pelta::endo
