#pragma once
// Unicode white space (the White_Space property) over UTF-8 text.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vesko::html {

bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view s);
// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view s);
// The same pieces joined by one space, written to `out` (room for
// `collapsed_size(s)` bytes; it may be `s.data()` itself, the text only
// shrinking): the bytes written. No list of the pieces is made.
std::size_t collapse_unicode_space(std::string_view s, char* out);
std::size_t collapsed_size(std::string_view s);

}  // namespace vesko::html
