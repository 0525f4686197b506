#include "names/names.hpp"

#include <algorithm>
#include <bit>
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

// A table of a few names is looked through and has no slots: a document of
// a few names (one of many kept open or grafted) pays for their texts alone.
// The slots are made once it holds more.
constexpr std::size_t kFewNames = 8;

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
  if (slots_.empty()) {
    for (Symbol s = 0; s < size(); ++s) {
      if (this->text(s) == text) return s;
    }
    return std::nullopt;
  }
  const std::uint32_t h = hash(text), t = tag(h), mask = symbol_mask();
  const std::size_t n = slots_.size();
  for (std::size_t i = home(h);; i = i + 1 == n ? 0 : i + 1) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return std::nullopt;
    if ((slot & ~mask) == t && this->text((slot & mask) - 1) == text) return (slot & mask) - 1;
  }
}

Symbol NameTable::intern(std::string_view text) {
  if (slots_.empty()) {
    if (const std::optional<Symbol> known = lookup(text)) return *known;
    const auto sym = static_cast<Symbol>(size());
    chars_.append(text);
    offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
    if (size() > kFewNames) grow();
    return sym;
  }
  const std::uint32_t h = hash(text), t = tag(h), mask = symbol_mask();
  const std::size_t n = slots_.size();
  std::size_t i = home(h);
  for (;; i = i + 1 == n ? 0 : i + 1) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) break;
    if ((slot & ~mask) == t && this->text((slot & mask) - 1) == text) return (slot & mask) - 1;
  }
  const auto sym = static_cast<Symbol>(size());
  chars_.append(text);
  offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
  slots_[i] = t | (sym + 1);
  // Filled to seven eighths at most, then doubled: sixteen slots a line
  // of cache keep a new name's probe within a line or two, the slots cost
  // five to nine bytes a name, and each name is placed again about once
  // over all the grows.
  if ((size() + 1) * 8 > n * 7) grow();
  return sym;
}

void NameTable::place(Symbol s, std::uint32_t h) {
  const std::size_t n = slots_.size();
  std::size_t i = home(h);
  while (slots_[i] != 0) i = i + 1 == n ? 0 : i + 1;
  slots_[i] = tag(h) | (s + 1);
}

void NameTable::grow() {
  // The first slots take the few names looked through so far, as many as a
  // table that had slots from its first name would have by then.
  const std::size_t n = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<std::uint32_t>().swap(slots_);
  slots_.assign(n, 0);
  // A batch's hashes first, each home asked of memory as it is found, then
  // the batch placed: the slots' cache misses overlap rather than wait on
  // each other.
  constexpr Symbol kBatch = 32;
  std::uint32_t hashes[kBatch];
  const auto count = static_cast<Symbol>(size());
  for (Symbol from = 0; from < count; from += kBatch) {
    const Symbol batch = std::min(kBatch, count - from);
    for (Symbol k = 0; k < batch; ++k) {
      hashes[k] = hash(text(from + k));
      __builtin_prefetch(&slots_[home(hashes[k])], 1);
    }
    for (Symbol k = 0; k < batch; ++k) place(from + k, hashes[k]);
  }
}

}  // namespace vesko
