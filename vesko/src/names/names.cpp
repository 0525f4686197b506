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

std::uint64_t NameTable::hash(std::string_view text) const {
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
  return mix(h ^ w ^ (static_cast<std::uint64_t>(n) << 56));
}

std::optional<Symbol> NameTable::lookup(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(text) & mask;; i = (i + 1) & mask) {
    std::uint32_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if (this->text(slot - 1) == text) return slot - 1;
  }
}

Symbol NameTable::intern(std::string_view text) {
  if (slots_.empty()) slots_.assign(8, 0);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash(text) & mask;
  for (;; i = (i + 1) & mask) {
    std::uint32_t slot = slots_[i];
    if (slot == 0) break;
    if (this->text(slot - 1) == text) return slot - 1;
  }
  const auto sym = static_cast<Symbol>(size());
  chars_.append(text);
  offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
  slots_[i] = sym + 1;
  if ((size() + 1) * 2 > slots_.size()) grow();
  return sym;
}

void NameTable::grow() {
  std::vector<std::uint32_t> next(slots_.size() * 2, 0);
  const std::size_t mask = next.size() - 1;
  for (Symbol s = 0; s < size(); ++s) {
    std::size_t i = hash(text(s)) & mask;
    while (next[i] != 0) i = (i + 1) & mask;
    next[i] = s + 1;
  }
  slots_ = std::move(next);
}

}  // namespace vesko
