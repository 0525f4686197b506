#pragma once
// C libraries that a host loads on first use rather than at its start (the
// Python module does, to keep its import small). A reader asks for its
// library before its first call into it: the host loads it, again on each
// ask after a failed load (the failure may have been a passing shortage of
// descriptors or address space), and says why it cannot. Without a host's
// loader the library is linked in and always there.
//
// Part of `platform/`; it calls nothing of ours.

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace vesko::platform {

enum class LazyLibrary : std::uint8_t { Pcre2, Cmark, Yaml, Sqlite, Archive };

// Loads the library if it is not loaded; false with `why` set to what kept
// it from loading (the library's name and the loader's reason).
using LibraryLoader = bool (*)(LazyLibrary which, std::string& why);

void install_library_loader(LibraryLoader loader);

// None once the library is there; else what keeps it from loading.
std::optional<std::string> library_missing(LazyLibrary which);

// For a reader with no error of its own to answer with (one that never
// fails otherwise): unwinds as memory running out does, through the same
// clean-ups, and the host raises it as the failed load it names.
class LibraryMissing : public std::bad_alloc {
 public:
  explicit LibraryMissing(std::string why) : why_(std::move(why)) {}
  const char* what() const noexcept override { return why_.c_str(); }

 private:
  std::string why_;
};

}  // namespace vesko::platform
