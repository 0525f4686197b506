/*
 * Keeps the host's loader in one atomic pointer and, once set, calls it for each query, caching no
 * answer.
 */
#include "platform/lazy_library.hpp"

#include <atomic>

namespace vesko::platform {

namespace {
std::atomic<LibraryLoader> installed{nullptr};
}  // namespace

void install_library_loader(LibraryLoader loader) { installed.store(loader, std::memory_order_release); }

std::optional<std::string> library_missing(LazyLibrary which) {
  // Pairs with the release store, so a thread that sees the loader also sees what was written
  // before installing it.
  const LibraryLoader loader = installed.load(std::memory_order_acquire);
  if (loader == nullptr) return std::nullopt;
  std::string why;
  if (loader(which, why)) return std::nullopt;
  return why;
}

}  // namespace vesko::platform
