#pragma once
// Text-view fixtures: a document of pages with exactly the content streams
// given, three fonts on every page, and any further objects the case needs.
//
// Object numbers: 1 catalog, 2 page tree, 3 font F1 (Helvetica, with neither
// ToUnicode nor Encoding: the standard encoding), 4 font F2 (ToUnicode 5: <01> A, <02> B, <0102> C), 6 font
// F3 (Type0 without ToUnicode), then one page object per page, then the
// content streams, then the extra objects (`extra_base()` is the first).

#include <string>
#include <vector>

#include "adapter/layout_table.hpp"
#include "value/value.hpp"
#include "vesko-pdf/tests/pdf_writer.hpp"
#include "vesko-text-pdf/src/pdf_text.hpp"

namespace vesko::text_pdf::test {

struct TextDoc {
  std::vector<std::string> pages;  // content streams
  std::string catalog;             // more catalog entries
  std::vector<std::string> extra;  // further objects
  std::string resources = "<< /Font << /F1 3 0 R /F2 4 0 R /F3 6 0 R >> >>";

  int page_number(std::size_t k) const { return 7 + static_cast<int>(k); }
  std::string page_ref(std::size_t k) const { return std::to_string(page_number(k)) + " 0 R"; }
  int extra_base() const { return 7 + 2 * static_cast<int>(pages.size()); }
  std::string extra_ref(std::size_t k) const { return std::to_string(extra_base() + static_cast<int>(k)) + " 0 R"; }

  std::string bytes() const {
    pdf::test::PdfFile f;
    std::string kids;
    for (std::size_t k = 0; k < pages.size(); ++k) kids += page_ref(k) + " ";
    f.objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    f.objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    f.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    f.objects.push_back("<< /Type /Font /Subtype /TrueType /ToUnicode 5 0 R >>");
    f.objects.push_back(pdf::test::stream(
        "", "/CIDInit /ProcSet findresource begin\n3 beginbfchar\n<01> <0041>\n<02> <0042>\n<0102> <0043>\n"
            "endbfchar\nendcmap\n"));
    f.objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /X >>");
    for (std::size_t k = 0; k < pages.size(); ++k) {
      f.objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                          " /Contents " + std::to_string(page_number(k) + static_cast<int>(pages.size())) + " 0 R >>");
    }
    for (const std::string& content : pages) f.objects.push_back(pdf::test::stream("", content));
    for (const std::string& o : extra) f.objects.push_back(o);
    return f.bytes();
  }
};

// The view's tree, one node a line: "page 3", "section 'T' 2", and lines as
// their locator, x and text: "p1:y700 x72 'Hello'".
inline std::string dump(const PdfText& view, NodeId node = 0, int depth = 0) {
  std::string out;
  if (node != 0) {
    out.assign(static_cast<std::size_t>(depth - 1) * 2, ' ');
    const std::optional<layout::Node> n = view.table().node(node);
    if (n->kind == layout::Kind::Line) {
      out += view.locator(node) + " x" + value::float_text(n->x) + " '" + std::string(view.table().text(node)) + "'";
    } else if (n->kind == layout::Kind::Section) {
      out += view.locator(node) + " " + std::to_string(n->tag);
    } else {
      out += view.locator(node);
    }
    out += "\n";
  }
  for (NodeId c : view.children(node)) out += dump(view, c, depth + 1);
  return out;
}

inline std::string open_dump(const TextDoc& doc) {
  auto view = PdfText::open(doc.bytes());
  if (!view) return "error: " + view.error().display();
  return dump(*view);
}

}  // namespace vesko::text_pdf::test
