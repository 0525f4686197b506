// The bounded sink every reader writes a member through, and the budget of
// one archive.

#include "vesko-archive/src/archive.hpp"

#include <algorithm>

namespace vesko::archive {

bool BoundedSink::write(std::string_view bytes) {
  if (exceeded_ || bytes.size() > limit_ || bytes_.size() > limit_ - bytes.size()) {
    exceeded_ = true;
    return false;
  }
  bytes_.append(bytes);
  return true;
}

void BoundedSink::reserve(std::uint64_t n) { bytes_.reserve(static_cast<std::size_t>(std::min(n, limit_))); }

bool Budget::ratio_passed(std::uint64_t produced, std::uint64_t consumed) const {
  return produced > limits.ratio_floor &&
         static_cast<unsigned __int128>(produced) >
             static_cast<unsigned __int128>(limits.max_ratio) * std::max<std::uint64_t>(consumed, 1);
}

}  // namespace vesko::archive
