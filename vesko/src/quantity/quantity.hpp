#pragma once
// Quantities: a magnitude kept in SI base units with the unit expanded to
// base names, plus the number and unit as written, and the built-in unit table.
//
// The module `quantity/` holds quantities and units, with the expansion text of
// a power map and the capped list of interned base names. It is one unit with
// `value/` and `number/`, and may call them and `encoding/`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesko {

// What a unit resolves to: the factor to SI base units and the canonical
// expansion in base names ("m", "kg*m/s^2", "1/s").
struct UnitDef {
  double factor = 1.0;
  std::string expansion;
};

// A non-owning reference to a unit resolver (the document's `unit`
// operation, or the built-in table). It must not outlive what it refers to.
class UnitLookup {
 public:
  // The built-in table.
  UnitLookup() noexcept;

  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, UnitLookup> &&
             std::is_invocable_r_v<std::optional<UnitDef>, const F&, std::string_view>)
  UnitLookup(const F& f) noexcept  // NOLINT: implicit by design, like a function reference
      : obj_(&f), call_([](const void* o, std::string_view unit) -> std::optional<UnitDef> {
          return (*static_cast<const F*>(o))(unit);
        }) {}

  std::optional<UnitDef> operator()(std::string_view unit) const { return call_(obj_, unit); }

 private:
  const void* obj_;
  std::optional<UnitDef> (*call_)(const void*, std::string_view);
};

struct WrittenForm {
  double number = 0.0;
  std::string unit;
};

struct Quantity {
  std::string unit;        // expansion in SI base units
  double magnitude = 0.0;  // in those base units
  std::optional<WrittenForm> written;
};

namespace quantity {

// A unit's signed power of each base name, in byte order of the names. The
// names are views: they must outlive the map.
using PowerMap = std::map<std::string_view, std::int64_t>;

// The process-wide list of base names outside the eight built-in ones holds
// at most this many; a unit that needs a further new name is unknown.
inline constexpr std::size_t kMaxInternedNames = 4096;
// The shared spelling of a base name; none once the list is full.
std::optional<std::string_view> intern_base_name(std::string_view name);

// The terms of the positive powers ("m", "s^2") and of the negative ones,
// written with their power made positive, in map order.
std::vector<std::string> numerator_terms(const PowerMap& powers);
std::vector<std::string> denominator_terms(const PowerMap& powers);
// The numerator terms joined by "*" ("1" without any), then "/" and each
// denominator term: "kg*m/s^2", "1/s".
std::string expansion_text(const PowerMap& powers);

// One symbol: the exact table first, then the decimal prefixes.
std::optional<UnitDef> lookup_symbol(std::string_view symbol);
// A unit expression of symbols joined by "*" and "/", with "^" exponents.
std::optional<UnitDef> resolve_unit(std::string_view unit);
// The built-in resolver under the name the value layer's neighbours use.
inline std::optional<UnitDef> unit_lookup(std::string_view unit) { return resolve_unit(unit); }
// "5 km", "12.5 kg*m/s^2": none when the text is not a quantity, when the
// unit is unknown, or when it reduces to plain seconds or to a pure number.
std::optional<Quantity> parse(std::string_view text, const UnitLookup& units);

}  // namespace quantity

}  // namespace vesko
