#pragma once
// Quantities and durations in the library: reading and converting
// quantities, rounding one in the unit it was written in, moving between
// durations and counts of time units, and the sum and mean of a stream that
// may hold quantities or durations.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quantity/quantity.hpp"
#include "stdlib/number/number_functions.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// A Quantity topic as it is, a Text read as a quantity; none otherwise.
std::optional<Quantity> quantity_of(const Value& topic, const UnitLookup& units);

// The quantity with its written form in `unit` (the name as given); Null
// for an unknown unit or one of another dimension.
Value convert_quantity(const Quantity& q, std::string_view unit, const UnitLookup& units);

// round, floor or ceil of the written number in its written unit.
Value round_quantity(const Quantity& q, Rounding mode, std::optional<std::int64_t> digits, const UnitLookup& units);

// seconds, minutes, hours, days: a Duration topic as a count of the unit
// (`factor` seconds), a numeric topic as the Duration of that many units.
Value duration_units(const Value& topic, double factor);

// Whether a stream is a stream of quantities of one dimension.
struct QuantityStream {
  enum class Outcome : std::uint8_t { None, Mixed, Quantities };
  Outcome outcome = Outcome::None;
  std::string unit;                // the shared SI expansion
  std::vector<double> magnitudes;  // in SI base units, in stream order
  std::optional<std::string> written_unit;
  double factor = 1.0;  // SI magnitude per written unit
};
QuantityStream quantity_stream(std::span<const Value> stream, const UnitLookup& units);

// The sum and the mean (avg) of a stream: quantities of one dimension,
// durations alone, or numbers; Null for anything unsuitable.
Value sum(std::span<const Value> stream, const UnitLookup& units);
Value mean(std::span<const Value> stream, const UnitLookup& units);

}  // namespace vesko::stdlib
