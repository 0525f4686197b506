#pragma once
// The effective constraints of one union candidate as schema text: its type
// name and, in parentheses, every item its definition chain carries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/src/anno.hpp"
#include "tesk/src/error.hpp"
#include "tesk/src/resolve.hpp"

namespace vesko::tesk {

// A definition chain is followed at most this deep (a Base costs two levels,
// a TypeRef one); deeper, or a cycle, fails.
inline constexpr unsigned kMaxSchemaDepth = 32;
// Definitions that name several others multiply at every level: one schema
// visits at most this many items, and fails past it.
inline constexpr std::size_t kMaxSchemaItems = 1 << 16;

Result<std::string> alternative_schema(std::string_view name, const std::vector<ConstraintItem>& items,
                                       ResolutionContext& context, const RegistryPairs& pairs);

// The unpadded base64url length of that many bytes, or none when the text is
// no such number or the length would pass 64 bits (from 3 * 2^62 bytes on).
std::optional<std::string> b64_encoded_length(std::string_view text);

}  // namespace vesko::tesk
