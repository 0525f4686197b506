#pragma once
// Word field instructions (DOCX `w:instrText`, RTF `\fldinst` once unescaped):
// the HYPERLINK field, the one field the readers turn into a link.

#include <optional>
#include <string>
#include <string_view>

namespace vesko::text {

struct FieldLink {
  std::string target;
  bool internal = false;  // a bookmark of this document
};

// A HYPERLINK instruction: its first argument is the address; `\l` names a
// bookmark (in that address, or in this document when there is none); `\o`
// (a tip) and `\t` (a frame) take an argument that is no part of the target;
// other switches take none. Arguments are bare words or quoted, a backslash
// inside quotes taking the next quote or backslash as it is. None for another
// field or a link without a target.
std::optional<FieldLink> hyperlink_instruction(std::string_view instruction);

}  // namespace vesko::text
