/*
 * Orders gathered lines, tests them against outline targets and answers questions about nodes from
 * the layout table. The two ordering functions work on plain values and need no table; the
 * `PdfText` methods only read the table the view was constructed with.
 */
#include "vesko-text-pdf/src/pdf_text.hpp"

#include <algorithm>
#include <cmath>

namespace vesko::text_pdf {

namespace {

// a before b in a strict weak order over all doubles: NaN after every number.
bool descending(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a > b;
}
bool ascending(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a < b;
}

}  // namespace

bool line_before(const PendingLine& a, const PendingLine& b) {
  if (a.page != b.page) return a.page < b.page;
  // Asked in both directions, so x decides only when the y values tie, two NaNs included; a plain
  // `!=` would call two NaNs different and break the order.
  if (descending(a.y, b.y)) return true;
  if (descending(b.y, a.y)) return false;
  return ascending(a.x, b.x);
}

bool at_or_after(std::uint32_t page, double y, const PageTarget& target) {
  if (!target.has_top) return page >= target.page;
  // y grows upwards, so a smaller y is further down: with a target on page 3 at top 700, y 650 is
  // after it and y 710 before.
  return page > target.page || (page == target.page && y <= target.top);
}

std::vector<NodeId> PdfText::children(NodeId node) const {
  const auto kids = table_.children(node);
  return std::vector<NodeId>(kids.begin(), kids.end());
}

std::optional<Value> PdfText::property(NodeId node, std::string_view key) const {
  const std::optional<layout::Node> n = table_.node(node);
  if (!n) return std::nullopt;
  if (key == "text") return table_.joined_text(node);
  // A section's own text, where "text" gives the joined text.
  if (key == "lemma" && n->kind == layout::Kind::Section) return Value::of_text(table_.text(node));
  return std::nullopt;
}

std::optional<Value> PdfText::metadata(NodeId node, std::string_view key) const {
  const std::optional<layout::Node> n = table_.node(node);
  if (!n) return std::nullopt;
  switch (n->kind) {
    case layout::Kind::Section:
      // For a section, `tag` holds its level.
      if (key == "level") return Value::of_int(n->tag);
      break;
    case layout::Kind::Page:
      if (key == "page") return Value::of_int(n->page);
      break;
    case layout::Kind::Line:
      if (key == "page") return Value::of_int(n->page);
      if (key == "x") return Value::of_float(n->x);
      if (key == "y") return Value::of_float(n->y);
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace vesko::text_pdf
