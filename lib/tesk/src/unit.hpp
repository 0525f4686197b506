#pragma once
// Unit expressions of tesk values: their parsed form and canonical text, the
// built-in units (bit-based data sizes), SI prefixes, and the resolution of an
// expression into a factor and a dimension through a document's unit table.
// Everything here only decides: a failure is an absent result, and the
// callers word the message.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quantity/quantity.hpp"

namespace vesko::tesk {

// Atom (or base name) to signed exponent, in byte order of the names.
using UnitExpr = std::map<std::string, std::int64_t, std::less<>>;
using DimensionMap = UnitExpr;

struct UnitDefinition {
  std::string expression;              // "$" for a base unit
  std::optional<std::string> factor;   // "a" or "a/b"; absent for a base unit
  std::optional<std::string> alias_of; // the direct target of an alias
  friend bool operator==(const UnitDefinition&, const UnitDefinition&) = default;
};

using UnitTable = std::map<std::string, UnitDefinition, std::less<>>;
using UnitNames = std::set<std::string, std::less<>>;

struct DimensionLine {
  std::string expression;
  std::optional<std::string> factor;
  friend bool operator==(const DimensionLine&, const DimensionLine&) = default;
};

struct ResolvedUnit {
  double factor = 1.0;
  DimensionMap dimension;
};

struct BuiltinUnit {
  double factor = 1.0;
  DimensionMap dimension;
};

struct DataSizeUnit {
  std::uint64_t binary_multiplier = 1;  // 1 for the decimal forms
  int power_of_ten = 0;                 // 0 for the binary forms
  char base = 'b';                      // 'b' or 'B'
};

// Unit resolution follows at most this many nested table definitions, and
// at most this many alias links per table entry.
inline constexpr int kMaxUnitDepth = 8;
inline constexpr int kMaxAliasLinks = 8;
// Definitions that each name several others multiply the work at every
// level: one resolution looks up at most this many atoms, and fails past it.
inline constexpr std::size_t kMaxUnitLookups = 1 << 16;

std::string_view normalize_unit_alias(std::string_view text);
std::optional<UnitExpr> parse_unit_expr(std::string_view text);
std::string unit_text(const UnitExpr& map);
std::optional<std::string> canonical_unit(std::string_view text);
bool is_builtin_unit(std::string_view atom);
std::optional<BuiltinUnit> builtin_unit(std::string_view atom);
std::optional<DataSizeUnit> data_size_unit(std::string_view atom);
// `names` may be null: no unit names besides the built-in ones.
bool is_known_unit(std::string_view text, const UnitNames* names);
std::optional<ResolvedUnit> resolve_unit(std::string_view text, const UnitTable& table, int depth = 0);

struct QuantityUnit {
  double factor = 1.0;
  std::string dimension;  // canonical text of the dimension
};
std::optional<QuantityUnit> parse_quantity(std::string_view text, const UnitTable& table);

std::optional<std::string> rename_unit_atoms(std::string_view text,
                                             const std::map<std::string, std::string, std::less<>>& names);
bool is_unit_name(std::string_view text);
std::optional<DimensionLine> parse_dimension_line(std::string_view text);
bool is_decimal_number(std::string_view text);

// The engine keeps data sizes in bytes and radians and steradians as plain
// numbers, where tesk's base is the bit: a resolved tesk unit in the engine's
// own bases (`b` becomes `B` at 1/8), so 1 KiB read from tesk equals the
// engine's 1 KiB.
UnitDef engine_unit(const ResolvedUnit& unit);

}  // namespace vesko::tesk
