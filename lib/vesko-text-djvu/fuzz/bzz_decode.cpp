// The BZZ decoder over arbitrary bytes, whole and cut short: it must end
// with its output or an error within the bound it was given, and a stream
// that decodes must decode the same each time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesko-text-djvu/src/bzz.hpp"
#include "vesko-text-djvu/src/djvu_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::text_djvu;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BzzLimits limits;
  limits.max_output = std::uint64_t{16} << 20;
  limits.ratio_floor = std::uint64_t{1} << 20;
  for (const std::string_view input : {bytes, bytes.substr(0, size / 2)}) {
    auto a = bzz_decode(input, limits);
    if (a && a->size() > limits.max_output) std::abort();
    auto b = bzz_decode(input, limits);
    if (a.has_value() != b.has_value() || (a && *a != *b)) std::abort();
    if (a) {
      (void)decode_text_layer(*a);
      (void)read_outline(*a);
      (void)read_metadata(*a);
    }
  }
  (void)read_directory(bytes);
  return 0;
}
