/*
 * Resolves unit expressions to a factor and a canonical expansion in base names, and parses texts
 * such as "5 km" with the result. resolve_unit splits an expression into symbols, lookup_symbol
 * finds the factor and expansion of each, add_expansion sums their powers in a PowerMap, and
 * expansion_text writes the map out, so that "N" and "kg*m/s^2" end as the same string. The map
 * holds views, so base names are first interned in a list shared by the process under a mutex.
 * parse takes its resolver as a UnitLookup, so a document's own units can replace the built-in
 * ones.
 */
#include "quantity/quantity.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "value/temporal.hpp"
#include "encoding/utf8.hpp"

namespace vesko {

// No object is bound: the lambda captures nothing, becomes a plain function pointer and ignores
// its first argument.
UnitLookup::UnitLookup() noexcept
    : obj_(nullptr), call_([](const void*, std::string_view unit) { return quantity::resolve_unit(unit); }) {}

namespace quantity {

namespace {

// One `symbol` equals `factor` times `expansion`, so 1 L is 0.001 m^3. In an expansion each "/"
// divides only the term right after it: "kg/m/s^2" has m to the power -1 and s to -2.
struct Entry {
  std::string_view symbol;
  double factor;
  std::string_view expansion;
};

constexpr Entry kTable[] = {
    {"A", 1, "A"},
    {"B", 1, "B"},
    {"C", 1, "A*s"},
    {"F", 1, "A^2*s^4/kg/m^2"},
    {"H", 1, "kg*m^2/A^2/s^2"},
    {"J", 1, "kg*m^2/s^2"},
    {"K", 1, "K"},
    {"L", 0.001, "m^3"},
    {"N", 1, "kg*m/s^2"},
    {"S", 1, "A^2*s^3/kg/m^2"},
    {"T", 1, "kg/A/s^2"},
    {"V", 1, "kg*m^2/A/s^3"},
    {"W", 1, "kg*m^2/s^3"},
    {"Pa", 1, "kg/m/s^2"},
    {"Wb", 1, "kg*m^2/A/s^2"},
    {"mol", 1, "mol"},
    {"ohm", 1, "kg*m^2/A^2/s^3"},
    {"kat", 1, "mol/s"},
    {"min", 60, "s"},
    {"nmi", 1852, "m"},
    {"gal", 0.003785411784, "m^3"},
    {"KiB", 1024, "B"},
    {"MiB", 1048576, "B"},
    {"d", 86400, "s"},
    {"g", 0.001, "kg"},
    {"h", 3600, "s"},
    {"m", 1, "m"},
    {"s", 1, "s"},
    {"t", 1000, "kg"},
    {"b", 0.125, "B"},
    {"kg", 1, "kg"},
    {"cd", 1, "cd"},
    {"lm", 1, "cd"},
    {"lx", 1, "cd/m^2"},
    {"Hz", 1, "1/s"},
    {"Bq", 1, "1/s"},
    {"Gy", 1, "m^2/s^2"},
    {"Sv", 1, "m^2/s^2"},
    {"in", 0.0254, "m"},
    {"ft", 0.3048, "m"},
    {"yd", 0.9144, "m"},
    {"mi", 1609.344, "m"},
    {"lb", 0.45359237, "kg"},
    {"oz", 0.028349523125, "kg"},
    {"GiB", 1073741824.0, "B"},
    {"TiB", 1099511627776.0, "B"},
    {"PiB", 1125899906842624.0, "B"},
    {"EiB", 1152921504606846976.0, "B"},
};

// `power` is a power of ten, so "k" with 3 multiplies by 1000.
struct Prefix {
  std::string_view text;
  int power;
};

constexpr Prefix kPrefixes[] = {
    {"da", 1},  {"Y", 24},  {"Z", 21},  {"E", 18},  {"P", 15},  {"T", 12},  {"G", 9},
    {"M", 6},   {"k", 3},   {"h", 2},   {"d", -1},  {"c", -2},  {"m", -3},  {"u", -6},
    {"n", -9},  {"p", -12}, {"f", -15}, {"a", -18}, {"z", -21}, {"y", -24},
};

// Each name here must also stand in kTable, because lookup_symbol uses what exact returns for it
// without a null check. "B" and "b" are left out since they have a rule of their own there; "min",
// "ft" or "kg" are left out too, so "kmin" is unknown.
constexpr std::string_view kPrefixable[] = {"A",   "C",   "F",  "H",  "J",  "K",  "L",  "N",  "S",
                                            "T",   "V",   "W",  "g",  "m",  "s",  "mol", "ohm", "kat",
                                            "cd",  "Hz",  "Pa", "Wb", "lm", "lx", "Bq", "Gy", "Sv"};

const Entry* exact(std::string_view symbol) {
  for (const Entry& e : kTable)
    if (e.symbol == symbol) return &e;
  return nullptr;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Base names other than the eight built-in ones (only from a document's own
// unit table): interned once so that equal names share one spelling. The
// list lives as long as the process, so it is capped: past kMaxInternedNames
// a new name is refused and its unit is unknown.
std::optional<std::string_view> intern_name(std::string_view name) {
  // The built-in names are answered from static text, without the lock and without counting
  // towards the cap.
  static constexpr std::string_view kBase[] = {"A", "B", "K", "cd", "kg", "m", "mol", "s"};
  for (auto b : kBase)
    if (b == name) return b;
  static std::mutex mu;
  // Elements of a std::set do not move when others are added, and nothing is erased here, so the
  // returned views stay valid after the lock is released. Erasing a name would leave dangling keys
  // in any PowerMap that uses it.
  static std::set<std::string, std::less<>> names;
  std::lock_guard lock(mu);
  auto it = names.find(name);
  if (it == names.end()) {
    if (names.size() >= kMaxInternedNames) return std::nullopt;
    it = names.emplace(name).first;
  }
  return std::string_view(*it);
}

// Adds the terms of an expansion, each exponent times e, to the map; false
// when a base name cannot be interned.
bool add_expansion(PowerMap& exps, std::string_view expansion, long e) {
  std::size_t i = 0;
  bool divide = false;
  // With e = 2, "kg*m/s^2" adds 2 to kg, 2 to m and -4 to s. The loop ends through the break after
  // the last term.
  while (i <= expansion.size()) {
    std::size_t j = i;
    while (j < expansion.size() && expansion[j] != '*' && expansion[j] != '/') ++j;
    std::string_view term = expansion.substr(i, j - i);
    std::size_t caret = term.find('^');
    std::string_view name = term.substr(0, caret);
    long power = 1;
    if (caret != std::string_view::npos) {
      std::string_view num = term.substr(caret + 1);
      long p = 0;
      auto r = std::from_chars(num.data(), num.data() + num.size(), p);
      // An exponent that cannot be read leaves the power at 1, and one outside -32 to 32 is
      // clamped.
      if (r.ec == std::errc()) power = std::clamp(p, -32L, 32L);
    }
    // The "1" that opens an expansion such as "1/s" only holds the place of a numerator and adds
    // no base name.
    if (!name.empty() && name != "1") {
      const std::optional<std::string_view> base = intern_name(name);
      if (!base) return false;
      exps[*base] += (divide ? -power : power) * e;
    }
    if (j >= expansion.size()) break;
    divide = expansion[j] == '/';
    i = j + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> intern_base_name(std::string_view name) { return intern_name(name); }

std::vector<std::string> numerator_terms(const PowerMap& powers) {
  std::vector<std::string> out;
  for (const auto& [name, p] : powers) {
    // Powers that cancelled to zero stay in the map but are skipped here and in denominator_terms,
    // so "m/m" is written as "1".
    if (p < 1) continue;
    out.push_back(p == 1 ? std::string(name) : fmt::format("{}^{}", name, p));
  }
  return out;
}

std::vector<std::string> denominator_terms(const PowerMap& powers) {
  std::vector<std::string> out;
  for (const auto& [name, p] : powers) {
    if (p > -1) continue;
    // Negated in 128 bits, so the smallest power is written without overflow.
    out.push_back(p == -1 ? std::string(name) : fmt::format("{}^{}", name, -static_cast<__int128>(p)));
  }
  return out;
}

std::string expansion_text(const PowerMap& powers) {
  std::string out;
  for (const std::string& term : numerator_terms(powers)) {
    if (!out.empty()) out.push_back('*');
    out.append(term);
  }
  if (out.empty()) out.push_back('1');
  for (const std::string& term : denominator_terms(powers)) {
    out.push_back('/');
    out.append(term);
  }
  return out;
}

std::optional<UnitDef> lookup_symbol(std::string_view symbol) {
  if (const Entry* e = exact(symbol)) return UnitDef{e->factor, std::string(e->expansion)};
  for (const Prefix& p : kPrefixes) {
    // The symbol must be longer than the prefix, so that something is left to look up.
    if (symbol.size() <= p.text.size() || symbol.substr(0, p.text.size()) != p.text) continue;
    std::string_view rest = symbol.substr(p.text.size());
    if (rest == "B" || rest == "b") {
      // Bytes and bits take only prefixes that enlarge them: "kb" gives 0.125 * 1000 = 125 B,
      // while "mB" is unknown.
      if (p.power < 0) return std::nullopt;
      const Entry* e = exact(rest);
      return UnitDef{e->factor * std::pow(10.0, p.power), std::string(e->expansion)};
    }
    // If the rest cannot take a prefix, the search goes on with the next one instead of failing.
    if (std::find(std::begin(kPrefixable), std::end(kPrefixable), rest) != std::end(kPrefixable)) {
      const Entry* e = exact(rest);
      return UnitDef{e->factor * std::pow(10.0, p.power), std::string(e->expansion)};
    }
  }
  return std::nullopt;
}

// In "km/h", "km" gives the factor 1000 and m to the power 1, then "h" with e = -1 multiplies by
// 1/3600 and adds -1 to s. The result is about 0.2778 and "m/s".
std::optional<UnitDef> resolve_unit(std::string_view unit) {
  if (unit.empty()) return std::nullopt;
  double factor = 1.0;
  PowerMap exps;
  std::size_t i = 0;
  bool divide = false;
  while (true) {
    std::size_t start = i;
    bool placeholder = false;
    // A "1" stands where a symbol would, as in "1/s", and changes neither factor nor powers. In
    // "10" the "0" is then no operator, so the unit is refused.
    if (i < unit.size() && unit[i] == '1') {
      placeholder = true;
      ++i;
    } else {
      while (i < unit.size() && is_ascii_letter(unit[i])) ++i;
      if (i == start) return std::nullopt;
    }
    std::string_view symbol = unit.substr(start, i - start);
    long e = 1;
    if (i < unit.size() && unit[i] == '^') {
      ++i;
      bool neg = false;
      if (i < unit.size() && unit[i] == '-') {
        neg = true;
        ++i;
      }
      std::size_t ds = i;
      long v = 0;
      while (i < unit.size() && is_digit(unit[i])) {
        v = v * 10 + (unit[i] - '0');
        // Tested at each digit, so a long run of digits is refused before v can overflow.
        if (v > 32) return std::nullopt;
        ++i;
      }
      if (i == ds) return std::nullopt;
      e = neg ? -v : v;
    }
    // The sign of the exponent and the division combine: "/s^-2" counts as s^2.
    if (divide) e = -e;
    if (!placeholder) {
      auto def = lookup_symbol(symbol);
      if (!def) return std::nullopt;
      factor *= std::pow(def->factor, static_cast<double>(e));
      if (!add_expansion(exps, def->expansion, e)) return std::nullopt;
    }
    if (i == unit.size()) break;
    if (unit[i] != '*' && unit[i] != '/') return std::nullopt;
    divide = unit[i] == '/';
    ++i;
    if (i == unit.size()) return std::nullopt;
  }
  // Canonical expansion: names in ascending byte order, positives joined by
  // "*" (or "1"), then each negative after "/".
  std::string out = expansion_text(exps);
  // "min" and "h" reduce to plain seconds and are refused, while "m/s" passes. A pure number such
  // as "m/m" still resolves, to "1", and is left to parse to refuse.
  if (out == "s") return std::nullopt;
  return UnitDef{factor, std::move(out)};
}

// "5 km" gives the number 5 and the unit "km", which resolves to 1000 and "m", so the magnitude is
// 5000 in "m" and the written form keeps 5 and "km".
std::optional<Quantity> parse(std::string_view text, const UnitLookup& units) {
  std::string_view s = trim_white(text);
  std::size_t i = 0;
  // The sign is stepped over because from_chars accepts no "+"; a minus is applied once the digits
  // are read.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t num_start = i;
  while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
  if (i == num_start) return std::nullopt;
  // There is no exponent form: in "1e3 m" the number ends at "1", and the blank inside the
  // remaining "e3 m" is refused below.
  std::string_view num = s.substr(num_start, i - num_start);
  if (num == "." || std::count(num.begin(), num.end(), '.') > 1) return std::nullopt;
  double number = 0.0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), number);
  if (r.ptr != num.data() + num.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
    return std::nullopt;
  if (s[0] == '-') number = -number;
  std::string_view unit = trim_white(s.substr(i));
  if (unit.empty()) return std::nullopt;
  std::size_t k = 0;
  // The unit must begin with a letter, so "5 1/s" gives none although resolve_unit accepts "1/s"
  // by itself. Letters and digits of any script pass here, and the resolver decides whether they
  // name a unit.
  bool first = true;
  while (k < unit.size()) {
    char32_t c = utf8::next(unit, k);
    bool letter = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
    bool numeric = u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER ||
                   u_charType(static_cast<UChar32>(c)) == U_LETTER_NUMBER ||
                   u_charType(static_cast<UChar32>(c)) == U_OTHER_NUMBER;
    if (first && !letter) return std::nullopt;
    if (!letter && !numeric && c != '*' && c != '/' && c != '^') return std::nullopt;
    first = false;
  }
  auto def = units(unit);
  // Tested again for seconds because `units` may be a resolver other than the built-in one, which
  // need not refuse them.
  if (!def || def->expansion == "s" || def->expansion == "1") return std::nullopt;
  return Quantity{def->expansion, number * def->factor, WrittenForm{number, std::string(unit)}};
}

}  // namespace quantity

}  // namespace vesko
