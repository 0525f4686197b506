#pragma once
// Unicode white space (the White_Space property) over UTF-8 text.

#include <string_view>
#include <vector>

namespace vesko::html {

bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view s);
// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_unicode_space(std::string_view s);

}  // namespace vesko::html
