#include "value/index_key.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "number/number.hpp"

namespace vesko::value {

namespace {

void append_number_key(double f, std::string& out) {
  out += "n:";
  if (f == std::trunc(f) && std::fabs(f) < 9.2e18) {
    // Whole floats (and -0.0) read as the integer they hold.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(f));
    out.append(buf, r.ptr);
    return;
  }
  // NaN equals nothing, so any text serves it; the shortest text of any
  // other float is unique to it.
  write_float(f, out);
}

double float_reading(const Value& n) {
  return n.is_int() ? static_cast<double>(n.int_value()) : n.float_value();
}

}  // namespace

bool append_index_key(const Value& v, std::string& out) {
  switch (v.kind()) {
    case ValueKind::Null: out += "0:"; return true;
    case ValueKind::Bool: out += v.bool_value() ? "b:true" : "b:false"; return true;
    case ValueKind::Int:
    case ValueKind::Float: append_number_key(float_reading(v), out); return true;
    case ValueKind::Text:
      if (auto n = number::parse_number(v.text())) {
        append_number_key(float_reading(*n), out);
        return true;
      }
      out += "s:";
      out.append(v.text());
      return true;
    default: return false;
  }
}

std::optional<std::string> index_key(const Value& v) {
  std::string out;
  if (!append_index_key(v, out)) return std::nullopt;
  return out;
}

}  // namespace vesko::value
