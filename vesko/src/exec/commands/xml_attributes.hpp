// The attributes of one XML start tag as record fields.
#pragma once

#include <cstddef>
#include <string_view>

#include "value/value.hpp"

namespace vesko::encoding {

// `tag` holds the start tag from the element name on (no '<'); `name_length`
// is the name's length. One field per well-formed attribute in document order,
// named "@" + the name as written; values are texts with references resolved
// (an unresolvable value is the empty text). Malformed and repeated attributes
// are skipped; nothing is ever reported.
Record xml_attribute_fields(std::string_view tag, std::size_t name_length);

}  // namespace vesko::encoding
