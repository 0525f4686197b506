#pragma once
// Whether the memory has room for the tree a large file would be read into.

#include <string_view>

#include "vesko-open/src/open.hpp"

namespace vesko::open {

// A tree is built in memory of its own, at least about its text's size: a
// file of `map_input_from()` bytes or more past the memory the system has
// room for fails as out of memory, naming it and its size, before it is
// read, rather than being met by the system ending the process.
OpenResult<void> room_for_tree(std::string_view path);

}  // namespace vesko::open
