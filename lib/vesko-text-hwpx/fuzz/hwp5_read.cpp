// Any bytes as an HWP 5 document, as one deflated section inside a compound
// file's worth of records, and as records: each reads or fails with a
// message, within the inflate bounds, and nothing faults.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesko-text-hwpx/src/hwp.hpp"
#include "vesko-text-hwpx/src/hwp5_parts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const hwp::InflateLimits limits{1 << 20, 2 << 20, 1 << 16, 100};
  auto model = hwp5::read_hwp5_with(bytes, limits);
  if (!model && model.error().message.empty()) std::abort();
  std::uint64_t used = 0;
  auto inflated = hwp5::inflate_stream(std::string(bytes), true, "/BodyText/Section0", limits, used, false);
  if (inflated) {
    if (inflated->size() > limits.member) std::abort();
    (void)hwp5::parse_records(*inflated);
  } else if (inflated.error().message.empty()) {
    std::abort();
  }
  auto records = hwp5::parse_records(bytes);
  if (records) {
    for (const auto& r : *records) {
      if (r.data.data() < bytes.data() || r.data.data() + r.data.size() > bytes.data() + bytes.size()) std::abort();
    }
  }
  return 0;
}
