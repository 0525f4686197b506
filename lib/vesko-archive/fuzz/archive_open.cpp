// Any bytes as an archive of each format: the first byte chooses the file's
// name (its extension takes part in detection), the rest is the file. The
// opening ends with an adapter or a message; every member text read stays
// within the limit, and nothing faults.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vesko-archive/src/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::archive;
  if (size == 0) return 0;
  static const char* const kNames[] = {"a.tar", "a.tar.gz", "a.zip", "a.mht", "a.7z", "a.rar", "a.chm", "a"};
  const std::string path = "/tmp/vesko-fuzz-" + std::to_string(::getpid()) + "-" + kNames[data[0] % 8];
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  Limits limits;
  limits.bytes = 1 << 20;
  limits.ratio_floor = 1 << 16;
  limits.max_ratio = 100;
  limits.zip_member = 1 << 18;
  auto a = open(path, DecodeOptions{}, limits);
  if (!a) {
    if (a.error().display().empty()) std::abort();
  } else {
    std::uint64_t total = 0;
    for (const auto& member : a->member_texts()) total += member.second.size();
    if (total > limits.bytes) std::abort();
  }
  ::unlink(path.c_str());
  return 0;
}
