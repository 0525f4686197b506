#pragma once
// Query results written as Markdown, HTML, plain text, pelta (velluma) or
// CoNLL-U. A node renders from its own document through the adapter, reading
// the text model's names and keys (sections, paragraphs, code blocks,
// quotations, lists, tokens); any other adapter's nodes become paragraphs of
// their text. A value renders from its text form.
//
// Every walk is bounded: blocks below depth 128 collapse into one paragraph,
// tokens are gathered at most 129 levels down, and a child already on the
// walk's path is not entered again, so a looping child relation ends.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "value/value.hpp"

namespace vesko::koine {

enum class OutputFormat : std::uint8_t { Markdown, Html, PlainText, Pelta, Conllu };

// The form of a renderer name (exact, case-sensitive); none for another name.
std::optional<OutputFormat> output_format(std::string_view name);

// The node's text in the form, without a trailing line break. What the
// document lends (`lent`, answering as `doc` does) is read in place: texts
// rather than copies in default values, child lists into lists kept.
std::string render(const Adapter& doc, NodeId node, OutputFormat form, Lender lent = {});
// The values' text forms in the form, ending with a line break unless empty.
std::string render_all(std::span<const Value> values, OutputFormat form);
// The CoNLL-U text of every token under the nodes, in order.
std::string write_conllu(const Adapter& doc, std::span<const NodeId> nodes);

// Pieces the renderers share, exposed for their tests.
std::string escape_xml(std::string_view text);
std::string attribution(std::string_view text);
std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest);

}  // namespace vesko::koine
