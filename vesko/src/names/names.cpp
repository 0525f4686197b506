#include "names/names.hpp"

#include <cstring>

namespace vesko {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::uint64_t next_seed() {
  // Per-table seed: a counter stirred with the address of a thread-local, so
  // tables differ from each other and from run to run.
  thread_local std::uint64_t counter = 0;
  return mix(reinterpret_cast<std::uintptr_t>(&counter) + 0x9e3779b97f4a7c15ULL * ++counter);
}

}  // namespace

// The slots are made on the first intern, and small: a document of a few
// names (one of many grafted) pays for what it holds.
NameTable::NameTable() : offsets_{0}, seed_(next_seed()) {}

std::uint32_t NameTable::hash(std::string_view text) const {
  std::uint64_t h = seed_ ^ (text.size() * 0x9e3779b97f4a7c15ULL);
  const char* p = text.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w);
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return static_cast<std::uint32_t>(mix(h ^ w ^ (static_cast<std::uint64_t>(n) << 56)) >> 32);
}

std::optional<Symbol> NameTable::lookup(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t h = hash(text);
  const std::size_t n = slots_.size();
  for (std::size_t i = home(h);; i = i + 1 == n ? 0 : i + 1) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if (slot >> 32 == h && this->text(static_cast<Symbol>(slot) - 1) == text) return static_cast<Symbol>(slot) - 1;
  }
}

Symbol NameTable::intern(std::string_view text) {
  if (slots_.empty()) slots_.assign(8, 0);
  const std::uint32_t h = hash(text);
  const std::size_t n = slots_.size();
  std::size_t i = home(h);
  for (;; i = i + 1 == n ? 0 : i + 1) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) break;
    if (slot >> 32 == h && this->text(static_cast<Symbol>(slot) - 1) == text) return static_cast<Symbol>(slot) - 1;
  }
  const auto sym = static_cast<Symbol>(size());
  chars_.append(text);
  offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
  slots_[i] = static_cast<std::uint64_t>(h) << 32 | (sym + 1);
  // Filled to seven eighths at most, grown by half: eight-byte slots then
  // cost no more than four-byte ones at half full did, and the hashes keep
  // the longer runs to a compare of integers in a line or two of cache.
  if ((size() + 1) * 8 > n * 7) grow();
  return sym;
}

void NameTable::grow() {
  std::vector<std::uint64_t> old(slots_.size() + slots_.size() / 2, 0);
  old.swap(slots_);
  const std::size_t n = slots_.size();
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = home(static_cast<std::uint32_t>(slot >> 32));
    while (slots_[i] != 0) i = i + 1 == n ? 0 : i + 1;
    slots_[i] = slot;
  }
}

}  // namespace vesko
