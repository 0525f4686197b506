// Member texts are validated by simdjson's vector UTF-8 check: a whole member
// of valid text in one pass; only invalid input takes the core's scalar walk,
// which finds where the valid prefix ends.

#include <simdjson.h>

#include "encoding/utf8.hpp"
#include "vesko-archive/src/archive.hpp"

namespace vesko::archive {

std::size_t utf8_valid_prefix(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return bytes.size();
  return utf8::valid_up_to(bytes);
}

}  // namespace vesko::archive
