#pragma once
// The TEI importer: a TEI P5 edition read into a velluma document (its
// bibliography as citora entries), a dictionary into a dictora document.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pelta/src/document.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::parser {
class BlockSink;
}

namespace vesko::pelta::endo {

// Readers nest one level per element they read; deeper input is refused.
inline constexpr unsigned kMaxTeiDepth = 256;

struct TeiContext {
  std::set<std::string, std::less<>> cite_keys;
  std::uint64_t note_counter = 0;
  // Running number of the sentences that carry no identifier of their own.
  std::uint64_t sentence_counter = 0;
  unsigned depth = 0;
  // While a bare paragraph is read from a copy of its run: the document's
  // list and the run's start there, so refusals quote text before the run.
  const XmlTokens* run_outer = nullptr;
  std::size_t run_start = 0;
};

struct InlineRun {
  Inlines inlines;
  Blocks side_blocks;
  std::size_t next = 0;
};

// The whole import. `unit` names the reference milestones inserted after
// numbered verse lines (none when absent).
Result<Document> import_tei(std::string_view text, std::optional<std::string_view> unit = std::nullopt);
// The same (without a unit) handed to `sink` a block of the document's level
// or its body's at a time, so that the imported document is never whole;
// `read_to` learns how far the text is read through: nothing before that
// offset is read again.
Result<void> import_tei(std::string_view text, parser::BlockSink& sink,
                        const std::function<void(std::size_t)>& read_to = {});

// A text holding any entry, read as a dictionary into a dictora document.
Result<Document> import_tei_dictionary(const XmlTokens& tokens);

// The inline walk: the content from `start` up to the end tag `close_name`.
Result<InlineRun> import_tei_body(const XmlTokens& tokens, std::size_t start, std::string_view close_name,
                                  TeiContext& ctx);
// The lemma readings of an app (from the index after its start tag); the
// other readings are passed over.
Result<InlineRun> read_app(const XmlTokens& tokens, std::size_t start, TeiContext& ctx);
// A person list: its headings, entries and nested lists.
Result<std::pair<Blocks, std::size_t>> tei_person_list(const XmlTokens& tokens, std::size_t start, TeiContext& ctx);
// The block walk over the content of a container.
Result<std::pair<Blocks, std::size_t>> read_tei_blocks(const XmlTokens& tokens, std::size_t start,
                                                       std::string_view container, unsigned level, TeiContext& ctx);
// The header's title, author, editor and correspondence blocks, appended to `out`.
Result<std::size_t> tei_header(const XmlTokens& tokens, std::size_t start, Blocks& out, TeiContext& ctx);

// Attribute services.
struct NameAnnotation {
  std::string genos;
  Inlines monosims;
};
std::optional<NameAnnotation> tei_name_annotation(std::string_view name, std::span<const XmlAttr> attrs);
Inlines tei_who_ana(std::span<const XmlAttr> attrs);
Genoses tei_said_genoses(std::span<const XmlAttr> attrs);
std::optional<Inline> tei_milestone(std::string_view n, std::span<const XmlAttr> attrs);
std::optional<std::string> tei_type_genos(std::string_view value);
// Non-empty, no White_Space, parentheses balanced.
bool usable_parameter(std::string_view value);

}  // namespace vesko::pelta::endo
