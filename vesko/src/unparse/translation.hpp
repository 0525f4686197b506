#pragma once
// What the dialect translators (SQL, XPath, jq) hand back: the query text and,
// in order, every place where the translated query's meaning differs from the
// source language's.

#include <string>
#include <string_view>
#include <vector>

namespace vesko {

// A comparison operator with its two sides exchanged: "<" for ">", "<=" for
// ">="; the others read the same both ways. The translators put a path on
// the left of a comparison written with a literal there.
inline std::string_view mirrored_comparison(std::string_view op) {
  if (op == "<") return ">";
  if (op == ">") return "<";
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  return op;
}

struct Translation {
  std::string text;                // the query text, no trailing line feed
  std::vector<std::string> notes;  // in the order the translator met them
};

}  // namespace vesko
