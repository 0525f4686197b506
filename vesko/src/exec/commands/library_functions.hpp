#pragma once
// The scalar dispatcher's second table: counting, cutting and comparing
// texts, numbers, corpus measures, quantities and durations, encodings,
// decoding, and the pass-through functions. Arguments are read here; the
// bodies live in stdlib/ by family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "number/number.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Whether the name is one of the functions below.
bool library_function_built(std::string_view name);

// Whether the function reads the topic's text form; the number, quantity and
// pass-through functions read the value alone, so the caller need not write it.
bool library_function_reads_text(std::string_view name);

// The function's values over the topic and its text form; none for a name
// this table does not hold.
std::optional<std::vector<Value>> dispatch_library_function(const NamedCall& call, Value& topic,
                                                            std::string_view text);

// One function of this table over one value, its literal arguments read once
// for a stage: the counts and encodings of a text, and the number functions
// of one number. It answers what the dispatch answers for a topic it takes,
// and never records a diagnostic.
struct ValueKernel {
  enum class Op : std::uint8_t {
    // of a text
    Chars, Bytes, Words, Lines, Sha256, Base64, Base64Url, Base32, Crockford32, Hex,
    // of an Int or a Float
    Log, Log2, Log10, Exp, Sqrt, Abs, Round, Floor, Ceil, Pow,
    // of an Int, a Float or a text
    Number
  };
  Op op = Op::Chars;
  std::optional<std::int64_t> digits;                  // round(n)
  std::optional<double> base;                          // log(b)
  Value exponent;                                      // pow(e)
  number::DecimalMark mark = number::DecimalMark::Point;  // number(locale)
};
// None for a call no kernel covers, whose arguments are not literals, or whose
// arguments the function would refuse (it then runs, and reports, as usual).
std::optional<ValueKernel> value_kernel(const NamedCall& call);
// For a call a kernel covers whose one argument is read per capsa: the
// kernel, its argument (round's digits, log's base, pow's exponent, number's
// locale) left for `bind_kernel_argument`.
std::optional<ValueKernel> bound_value_kernel(const NamedCall& call);
// Sets the kernel's argument; false, with the kernel unchanged, for an
// argument the function would refuse or answer null for every topic.
bool bind_kernel_argument(ValueKernel& kernel, const Value& argument);
// Whether the kernel takes the topic: a text, or a number, by its kind.
bool kernel_takes(const ValueKernel& kernel, const Value& topic);
// Whether the kernel is one of those that take texts.
inline bool kernel_takes_text(const ValueKernel& kernel) { return kernel.op < ValueKernel::Op::Log; }
// The function's one value over a topic the kernel takes; the encoders write
// over `buffer`, reused between calls.
Value apply_value_kernel(const ValueKernel& kernel, const Value& topic, std::string& buffer);
// The same over a text, for a kernel that takes texts.
Value apply_text_value_kernel(const ValueKernel& kernel, std::string_view text, std::string& buffer);

}  // namespace vesko::stdlib
