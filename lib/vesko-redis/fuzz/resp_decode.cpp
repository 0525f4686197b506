// The reply decoder over arbitrary bytes, whole and cut in two: it must end
// in Done, NeedMore or Failed, never read past what it was given, and agree
// with itself on where a reply ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesko-redis/src/resp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vesko::redis::Decoder;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Decoder whole;
  whole.reset(0);
  const auto a = whole.feed(bytes);
  if (a == Decoder::Status::Done) {
    if (whole.end() > size) std::abort();
    (void)whole.reply(bytes.data()).holds_error();
  }
  Decoder split;
  split.reset(0);
  const auto b0 = split.feed(bytes.substr(0, size / 2));
  const auto b = b0 == Decoder::Status::NeedMore ? split.feed(bytes) : b0;
  if (a == Decoder::Status::Done && b == Decoder::Status::Done && whole.end() != split.end()) std::abort();
  return 0;
}
