#pragma once
// Reshaping and measuring a whole stream of values: `pivot` (long to wide),
// `melt` (wide to long), `mtld` (lexical diversity), `join` and
// `skipgrams`. Each takes the stream's values in order; a refusal is a
// message that already names its function.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace vesko::stdlib {

using Reshaped = std::expected<std::vector<Value>, std::string>;

// One record per distinct row key with a field per distinct column key.
// `names` holds the row, column and value field names, or none to take
// each record's first three fields. Keys are display texts, so 1 and "1"
// are one key. A result of more than 100,000,000 fields is refused.
Reshaped pivot(std::span<const std::string> names, std::vector<Value> stream);

struct MeltNames {
  std::vector<std::string> ids;
  std::string name = "name";
  std::string value = "value";
};

// The refusal of names that would give a melted record one field twice (an
// id called as the name or value field, or those two called alike), which
// would hide the id; none when they are apart.
std::optional<std::string> melt_clash(const MeltNames& names);

// One record per non-id field of every record: the id fields, then the
// field's name and its value.
Reshaped melt(const MeltNames& names, std::vector<Value> stream);

// The result line of one record melt makes, its JSON text, written after
// `out`: the id fields (`ids[i]` the value of `names.ids[i]`, null when
// absent), then the field's name and its value.
void write_melt_line(const MeltNames& names, std::span<const Value* const> ids, std::string_view name,
                     const Value& value, std::string& out);

// The measure of textual lexical diversity at the type-token threshold
// (0 < threshold < 1): the mean of the forward and backward passes, or null
// when there are no tokens or a pass never completes a factor.
Value mtld(std::span<const Value> stream, double threshold);

// The values' display texts joined with the separator.
std::string join_texts(std::span<const Value> stream, std::string_view separator);

// How many sequences skipgrams(n; k) gives over `length` values, saturating
// just above `bound`.
std::uint64_t skipgram_count(std::size_t length, std::size_t n, std::size_t k, std::uint64_t bound);

// For every start, every run of n positions skipping at most k in all, in
// lexicographic order; each a list of the values there.
std::vector<Value> skipgrams(std::span<const Value> stream, std::size_t n, std::size_t k);

}  // namespace vesko::stdlib
