#pragma once
// The items of a literal list argument as query text, for the list form of
// the table reading '| #(...)': bare words as they are, anything else quoted.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace vesko::unparse {

// The text unchanged when it is a bare word (not empty, not starting with
// ".", only letters, digits, "+", "-", "." and "_"), else a quoted string.
std::string write_word(std::string_view text);

// Each item's text form written as a word.
std::vector<std::string> literal_list_items(std::span<const Value> items);

}  // namespace vesko::unparse
