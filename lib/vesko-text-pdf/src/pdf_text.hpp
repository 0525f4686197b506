#pragma once
// The text view of a PDF file (`PdfText`, family "text"): its lines, made
// from where the glyphs lie on each page, under one page node per page, or
// under the sections of its outline when it has a usable one.
//
// Files: `open.cpp` (the open), `pdf_text.cpp` (the operations),
// `page_text.cpp` (each page's content through the graphics and text state
// into glyphs, and the fonts' decoders and widths), `words.cpp` (glyphs into
// pieces, lines and words), `outline.cpp` (the outline walk, destinations and
// the index of named destinations), `cmap.cpp` (ToUnicode maps and string
// decoding), `encodings.cpp` (simple fonts' encodings, the standard fonts'
// widths), `cff.cpp` (the built-in encoding of compact font programs),
// `truetype.cpp` (TrueType programs' character maps and which way a
// bracket's outline faces). The
// node table and the section-stack builder are the fixed-layout views' shared
// `layout::Table` (`adapter/layout_table.hpp`); qpdf is reached through
// `lib/vesko-pdf/src/reader.hpp`, by the open and the files it calls only, so
// that the operations can be linked without qpdf.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/layout_table.hpp"
#include "adapter/warnings.hpp"

namespace vesko::text_pdf {

// A line of a page as it goes into the table: its words, the baseline it was
// gathered on, and where its first piece starts.
struct PendingLine {
  std::string text;
  double y = 0;
  double x = 0;
  std::uint32_t page = 0;
};

// Page, then y from the top down, then x from the left; a NaN y or x comes
// after every number, and lines that tie keep their order of creation.
bool line_before(const PendingLine& a, const PendingLine& b);

// Where an outline entry starts.
struct PageTarget {
  std::uint32_t page = 0;
  bool has_top = false;
  double top = 0;
};

// Whether a line (its page and y) lies at or after a target: a later page,
// or the target's page with y at most the top (when the target has one). A y
// that cannot be compared with the top lies before it.
bool at_or_after(std::uint32_t page, double y, const PageTarget& target);

class PdfText final : public AdapterBase<PdfText> {
 public:
  static constexpr std::string_view type_name = "vesko_text_pdf::PdfText";
  static constexpr bool kChildrenFormTree = true;
  static constexpr bool kNodesCarryNoTraits = true;

  static std::expected<PdfText, PdfTextError> open(std::string_view bytes);
  // The same view read from an open regular file in small pieces, so that
  // the file is never in memory whole; `fd` stays the caller's, and must not
  // be read by anyone else during the open.
  static std::expected<PdfText, PdfTextError> open_file(int fd);
  explicit PdfText(layout::Table table) : table_(std::move(table)) {}

  const layout::Table& table() const { return table_; }
  std::string locator(NodeId node) const { return table_.locator(node); }

  template <class F>
  void each_child(NodeId node, F&& f) const {
    table_.each_child(node, std::forward<F>(f));
  }

  // Said again for the box the module keeps the view in, which asks this
  // rather than the constant: a walk over a tree need not note every node
  // it meets to count each once.
  bool forms_tree() const { return true; }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override { return table_.name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return table_.parent(node); }
  std::optional<Value> property(NodeId node, std::string_view key) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return false; }
  std::optional<Value> default_value(NodeId node) const override { return table_.joined_text(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

  // What the text of a page may have wrong, named with its page: brackets
  // whose way was guessed.
  const std::shared_ptr<Warnings>& warnings() const { return warnings_; }

 private:
  layout::Table table_;
  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
};

}  // namespace vesko::text_pdf
