#pragma once
// Shorthand tables for the tests of what reads a checked table: odd plain
// sources, and their paragraphs split into two text runs, which makes the
// check build their rows and cells as blocks instead of one record.

#include <string>
#include <string_view>
#include <vector>

#include "pelta/src/document.hpp"

namespace vesko::pelta::testing {

// velluma documents of plain shorthand tables (tabs, runs of blanks, NBSP,
// empty and short rows, no header, several paragraphs, a table in a cell).
inline std::vector<std::string> odd_plain_tables() {
  const std::string head = "@@@!velluma\n\n";
  std::string wide = "|";
  for (int i = 0; i < 40; ++i) wide += " c" + std::to_string(i) + " |";
  return {
      head + "@+\n| a  b | c\td |\n|---|---|\n|  x \t y  | |\n| z |\n+@\n",
      head + "@+\n| no | header | here |\n| short |\n|  |  |  |\n+@\n",
      head + "@+\n| h1 | h2 |\n| h1b | h2b |\n|---|---|\n| r1 |\n\n| p2 | q2 |\n|:--|--:|\n| s | t |\n\n\n| u |\n+@\n",
      head + "@+\n| a\xC2\xA0" "b |\xC2\xA0 c \xC2\xA0|\n|---|---|\n|\xC2\xA0|\n||\n+@\n",
      head + "@+\n|| x ||\n| |\n|\n  |  \n|\t a \t b|\n+@\n",
      head + "@+\na | b\n\n  \t\n c|d \n|-:|:-|\n|--|--|\n| e |  |\n+@\n",
      head + "@+\n| a | b |\n|---|---|\n+@\n\nprose | with a pipe\n\n@+\n+@\n",
      head + "@+\n@+-\n@+:\n@+\n| n  m | m |\n|--|--|\n| o |\n+@\n:+@\n@+:\nplain\n:+@\n-+@\n+@\n",
      head + "@+\n" + wide + "\n|---|\n| 1 |\n+@\n\n@+\n| x |\n+@\n",
  };
}

// Every table paragraph of one text run, split after its first byte.
inline void split_table_runs(Blocks& blocks) {
  for (Block& b : blocks) {
    ParaBlock* p = b.get<ParaBlock>();
    if (p == nullptr) continue;
    for (Block& c : p->grammata) {
      ParagraphBlock* para = c.get<ParagraphBlock>();
      if (p->symbol != "+" || para == nullptr || para->inlines.size() != 1) continue;
      const TextInline* t = para->inlines.front().get<TextInline>();
      if (t == nullptr || t->text.size() < 2) continue;
      const std::string text = t->text;
      para->inlines.clear();
      para->inlines.emplace_back(TextInline{text.substr(0, 1)});
      para->inlines.emplace_back(TextInline{text.substr(1)});
    }
    split_table_runs(p->grammata);
  }
}

}  // namespace vesko::pelta::testing
