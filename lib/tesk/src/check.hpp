#pragma once
// Checks of a value text against constraint items, and the span orderings
// that ranges compare under: "..num", "..time", "..ver" and byte order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/src/anno.hpp"
#include "tesk/src/error.hpp"
#include "tesk/src/rex.hpp"

namespace vesko::tesk {

bool numeric_le(std::string_view a, std::string_view b);
bool instant_le(std::string_view a, std::string_view b);
bool version_le(std::string_view a, std::string_view b);
bool bytes_le(std::string_view a, std::string_view b);

// Seconds since 1970 (UTC) and nanoseconds of an instant text as ranges read
// it: looser than the engine's instant reader, a day past the month's end
// runs on (2023-02-31 is 2023-03-03), and a time may stand alone.
std::optional<std::pair<std::int64_t, std::uint32_t>> read_range_instant(std::string_view text);

// The span a list's ranges compare under: its first Span item, else "..lex".
std::string_view list_span(const std::vector<ConstraintItem>& items);

// Satisfied, or ConstraintViolation or CollationUnsupported (with a context
// only where a pattern passed its step budget). Patterns are compiled once
// per cache.
std::expected<void, AppErrorAt> check_item(const ConstraintItem& item, std::string_view span, std::string_view value,
                                           PatternCache& patterns);
std::expected<void, AppErrorAt> check_list_detail(const std::vector<ConstraintItem>& items, std::string_view value,
                                                  PatternCache& patterns);
bool check_list(const std::vector<ConstraintItem>& items, std::string_view value, PatternCache& patterns);

}  // namespace vesko::tesk
