#pragma once
// The label of a hop. A path makes an edge for every row it walks, and the
// labels are few (the four structural ones, reference properties, link
// labels), so an edge holds a view of a label that lives as long as the
// process: a literal, or a text interned once. Making an edge never
// allocates; only the first sight of a new label does.

#include <cstddef>
#include <functional>
#include <string_view>

namespace vesko {

class EdgeLabel {
 public:
  constexpr EdgeLabel() = default;
  // A literal lives as long as the process.
  template <std::size_t N>
  consteval EdgeLabel(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: a literal reads as a label

  // The label of that text, interned on first sight.
  static EdgeLabel intern(std::string_view text);

  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT: read where a text is asked for

  friend bool operator==(EdgeLabel a, EdgeLabel b) { return a.text_ == b.text_; }
  friend bool operator==(EdgeLabel a, std::string_view b) { return a.text_ == b; }

 private:
  std::string_view text_;
};

}  // namespace vesko

template <>
struct std::hash<vesko::EdgeLabel> {
  std::size_t operator()(vesko::EdgeLabel l) const noexcept { return std::hash<std::string_view>{}(l.view()); }
};
