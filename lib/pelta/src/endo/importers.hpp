#pragma once
// The importers of tagged and bibliographic sources and what they share:
//
// - `html.cpp`: HTML into pe-html (its own scanner into `XmlTokens`, names
//   lowercased; blocks, tables, inlines, verse divisions);
// - `docbook.cpp`: DocBook into pe-docbook over the XML token scanner; the
//   element text reader the JATS importer also calls;
// - `jats.cpp`: JATS articles into velluma, the reference list as a citora
//   englossis;
// - `bibtex.cpp`: BibTeX into citora;
// - `fb2.cpp`: FictionBook 2 e-books into velluma (sections, poems, notes as
//   footnotes, links), over the XML token scanner.
//
// Each is a pure function of the whole text. The recursive walks count on
// the shared per-thread nesting guard (`endo::Nesting`), except the
// FictionBook walks, which count in their import's own context.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/src/document.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::parser {
class BlockSink;
}

namespace vesko::pelta::endo {

Result<Document> import_html(std::string_view text);
// The same, each top-level block handed to `sink` (after its `begin`) as it
// is made; the blocks handed before an error stand.
Result<void> import_html(std::string_view text, parser::BlockSink& sink);
Result<Document> import_docbook(std::string_view text);
// The same, each top-level block handed to `sink` (after its `begin`) as its
// root's walk makes it.
Result<void> import_docbook(std::string_view text, parser::BlockSink& sink);
Result<Document> import_jats(std::string_view text);
// The same, each top-level block handed to `sink` (after its `begin`) as it
// is made; a reference list that no body follows comes as several citora
// regions, the one region's entries in their order, a lot at a time.
Result<void> import_jats(std::string_view text, parser::BlockSink& sink);
Result<Document> import_bibtex(std::string_view text);
// One BibTeX entry as read: type and field names lowercased, values with
// their spaces collapsed, in input order.
struct BibEntry {
  std::string type, key;
  std::vector<std::pair<std::string, std::string>> fields;
};
// The entries one at a time, for a caller that builds its own records
// rather than the citora document; the sink may take the entry's texts.
// Fails as `import_bibtex` does, after the entries before the fault.
Result<void> read_bibtex(std::string_view text, const std::function<void(BibEntry&)>& sink);
Result<Document> import_fb2(std::string_view text);
// The same, each top-level block handed to `sink` (after its `begin`) once
// nothing later in the text can put a block before it; `read_to`, when
// given, learns each offset before which the text is read no more.
Result<void> import_fb2(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to = {});

// Whether a block of the list itself (not a nested one) is a velluma division
// sim (section to subsubsubsection, part, chapter, container, theorem-like
// blocks, act, scene).
bool has_division(const Blocks& blocks);

// Digits with at most one leading "+", nothing else, fitting 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text);

// Text of an input as document text: U+0000 (which no document holds)
// becomes U+FFFD.
void replace_nul(std::string& text);

// A text token of running text (DocBook, JATS) appended as a text run:
// decoded, each white-space run as one space; nothing when it comes out empty.
void push_running_text(std::string_view raw, Inlines& out);

// The text of an element that may hold no markup, entity-decoded, line
// feeds trimmed at both ends, and the index past its end tag. Errors carry
// the DocBook prefix whichever importer calls it.
struct ElementText {
  std::string text;
  std::size_t next = 0;
};
Result<ElementText> docbook_text(const XmlTokens& tokens, std::size_t start, std::string_view stop);

// The anchor whose start tag is at `at`, and the index after it (past its
// own end tag when that follows at once).
struct AnchorAt {
  Inline anchor;
  std::size_t next = 0;
};
Result<AnchorAt> docbook_anchor(const XmlTokens& tokens, std::size_t at);

}  // namespace vesko::pelta::endo
