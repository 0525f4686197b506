#pragma once
// The key under which lookup indexes file a value (the join candidate index,
// the value-match index). Keys only narrow: two values that `=` holds equal
// always share a key, or one of them has none and is tried against all.

#include <optional>
#include <string>

#include "value/value.hpp"

namespace vesko::value {

// "0:" for null, "b:true"/"b:false", "n:…" for numbers and numeric texts,
// "s:…" for other texts; none for lists, records, tables, temporal values,
// quantities and library values, which equal values of other kinds.
//
// A number is keyed by its exact value, as Int/Float pairs compare: a real
// that is a whole number keys as that integer, and 9007199254740993 keys
// apart from 9007199254740992.0, which it does not equal.
std::optional<std::string> index_key(const Value& v);

// The same, appended to `out`; false (and `out` unchanged) when none.
bool append_index_key(const Value& v, std::string& out);

}  // namespace vesko::value
