#include <algorithm>
#include <exception>
#include <string>

#include <malloc.h>

#include <qpdf/QPDFExc.hh>

#include "vesko-text-pdf/src/reading.hpp"

namespace vesko::text_pdf {

namespace {

layout::Table build_table(std::vector<PendingLine> lines, const std::vector<OutlineEntry>& outline) {
  layout::Builder builder;
  std::size_t text = 0;
  for (const PendingLine& l : lines) text += l.text.size();
  for (const OutlineEntry& e : outline) text += e.title.size();
  builder.reserve(1 + lines.size() * 2 + outline.size(), text);
  if (outline.empty()) {
    // One page node per page that has lines, its lines below it.
    NodeId page_node = 0;
    std::uint32_t page = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      PendingLine& l = lines[i];
      if (i == 0 || l.page != page) {
        page = l.page;
        page_node = builder.add_page(0, page);
      }
      builder.add_line(page_node, l.text, l.x, l.y, l.page);
      std::string().swap(l.text);  // copied: the table and the lines are never both whole
    }
    return std::move(builder).finish();
  }
  std::vector<layout::SectionEntry> entries;
  entries.reserve(outline.size());
  for (const OutlineEntry& e : outline) entries.push_back(layout::SectionEntry{e.title, e.level});
  layout::hang_sections(
      builder, entries, lines.size(), [&](std::size_t line, std::size_t entry) {
        return at_or_after(lines[line], outline[entry].target);
      },
      [&](std::size_t line, NodeId parent) {
        PendingLine& l = lines[line];
        builder.add_line(parent, l.text, l.x, l.y, l.page);
        std::string().swap(l.text);
      });
  return std::move(builder).finish();
}

// qpdf reads an object nested past its depth as null and says so only in a
// warning, so the text such an object holds would be lost without a word.
// The warnings since the last look, and the first such object among them.
std::optional<std::string> too_deep(QPDF& q) {
  std::optional<std::string> found;
  for (const QPDFExc& w : q.getWarnings()) {
    if (found || w.getMessageDetail().find("excessively deeply nested") == std::string::npos) continue;
    found = w.getObject().empty() ? std::string("an object") : w.getObject();
  }
  return found;
}

std::unexpected<PdfTextError> refused(std::string why) {
  return std::unexpected(PdfTextError::parse(ForeignError{std::move(why)}));
}

std::string nested_too_deeply(const std::string& object) {
  return object + " nests arrays or dictionaries too deeply to be read";
}

}  // namespace

std::expected<PdfText, PdfTextError> PdfText::open(std::string_view bytes) {
  auto doc = pdf::load(bytes);
  if (!doc) return std::unexpected(PdfTextError::parse(ForeignError{std::move(doc.error())}));
  QPDF& q = **doc;
  OpenState state;
  auto streams = pdf::object_streams(q, q.getXRefTable(), state.budget, /*keep=*/false);
  if (!streams) return std::unexpected(PdfTextError::parse(ForeignError{std::move(streams.error())}));

  std::vector<QPDFObjectHandle> pages;
  try {
    pages = q.getAllPages();
  } catch (const std::exception&) {
    pages.clear();
  }
  PageMap page_numbers;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].isIndirect()) page_numbers.try_emplace(pages[i].getObjGen(), static_cast<std::uint32_t>(i + 1));
  }
  if (auto deep = too_deep(q)) {
    // Most often a page itself, which the page list then holds as null.
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!pages[i].isIndirect()) continue;
      const QPDFObjGen og = pages[i].getObjGen();
      if (*deep == "object " + std::to_string(og.getObj()) + " " + std::to_string(og.getGen())) {
        return refused("page " + std::to_string(i + 1) + ": " + nested_too_deeply(*deep));
      }
    }
    return refused(nested_too_deeply(*deep));
  }
  for (std::size_t i = 0; i < pages.size() && !state.lines.full(); ++i) {
    read_page(pages[i], static_cast<std::uint32_t>(i + 1), state);
    if (!state.refusal.empty()) return refused(std::move(state.refusal));
    if (auto deep = too_deep(q)) return refused("page " + std::to_string(i + 1) + ": " + nested_too_deeply(*deep));
  }
  std::vector<OutlineEntry> outline = read_outline(q, page_numbers);
  if (auto deep = too_deep(q)) return refused("outline: " + nested_too_deeply(*deep));
  std::vector<PendingLine> lines = std::move(state.lines).take();
  // The parsed file is done with: let it go before the table is built.
  pages.clear();
  page_numbers.clear();
  doc->reset();
  // Its objects were many small blocks, now free: hand their pages back
  // rather than keep them beside the table about to be built.
  ::malloc_trim(0);
  std::stable_sort(lines.begin(), lines.end(), line_before);
  return PdfText(build_table(std::move(lines), outline));
}

}  // namespace vesko::text_pdf
