#pragma once
// The HTML grid of table results: one row per item, cells classed by their
// variant with the class names the module's TABLE_CSS styles.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace vesko::value {

// '"' '&' '\'' '<' '>' as entities, everything else as it is.
std::string html_escape(std::string_view text);
void html_escape_to(std::string& out, std::string_view text);

// The given names when there are any; else the field names of the record
// items in order of first appearance, a name as many times as one record
// holds it, then "value" when some item other than null is no record or no
// name was found.
std::vector<std::string> html_table_columns(const std::vector<Value>& items,
                                            const std::optional<std::vector<std::string>>& columns);

// The item's cells under the columns: a record's k-th field of a name under
// that name's k-th column (null without one); any other item under "value",
// null elsewhere.
std::vector<Value> row_cells_by_name(const Value& item, const std::vector<std::string>& columns);

using CellFormatter = std::function<std::string(const Value&)>;
// A text cell's text unchanged, any other cell its cell text.
std::string table_cell_text(const Value& cell);

std::string html_table(const std::vector<Value>& items, const std::optional<std::vector<std::string>>& columns,
                       const CellFormatter& format);

}  // namespace vesko::value
