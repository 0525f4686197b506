#pragma once
// What the dialect translators (SQL, XPath, jq) hand back: the query text and,
// in order, every place where the translated query's meaning differs from the
// source language's.

#include <string>
#include <vector>

namespace vesko {

struct Translation {
  std::string text;                // the query text, no trailing line feed
  std::vector<std::string> notes;  // in the order the translator met them
};

}  // namespace vesko
