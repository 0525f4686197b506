#pragma once
// A model's block tree as indented text, for tests that compare whole trees:
// one line per block in preorder, "kind" (a span "span:NAME"), then the
// block's text in quotes when not empty and the fields set on it.

#include <string>

#include "vesko-text/src/text_model.hpp"

namespace vesko::text::test {

// A value as its literal, or "none".
inline std::string lit(const std::optional<Value>& v) { return v ? value::to_literal(*v) : "none"; }

inline std::string dump(const TextModel& m) {
  std::string out;
  std::vector<std::pair<std::uint64_t, int>> stack{{0, 0}};
  while (!stack.empty()) {
    auto [b, depth] = stack.back();
    stack.pop_back();
    const TextBlock& x = m.blocks[b];
    if (b != 0) {
      out.append(static_cast<std::size_t>(depth - 1) * 2, ' ');
      if (x.kind == BlockKind::Span) {
        out += "span:" + x.span_name().value_or("");
      } else {
        out += std::string(*kind_word(static_cast<std::uint8_t>(x.kind)));
      }
      if (!x.text().empty()) out += " \"" + std::string(x.text()) + "\"";
      if (x.title()) out += " title=" + *x.title();
      if (x.onym()) out += " onym=" + *x.onym();
      if (x.target()) out += " target=" + *x.target();
      if (x.attribution()) out += " by=" + *x.attribution();
      if (x.ord()) out += " ord=" + std::to_string(*x.ord());
      if (x.range()) out += " @" + std::to_string(x.range()->first) + "-" + std::to_string(x.range()->second);
      if (x.level()) out += " level=" + std::to_string(*x.level());
      if (const OptBlock body = m.call_body(b)) out += " body=" + std::to_string(*body);
      if (x.target_block()) out += " to=" + std::to_string(*x.target_block());
      for (const auto& [n, v] : x.attributes()) out += " " + n + ":" + v;
      for (const auto& t : x.traits()) out += " #" + t;
      if (x.deixis) out += " deixis";
      if (x.dangling) out += " dangling";
      if (x.tabula) out += " tabula";
      if (x.row) out += " row";
      if (x.cell) out += " cell";
      out += "\n";
    }
    const auto kids = m.child_list(b);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  return out;
}

}  // namespace vesko::text::test
