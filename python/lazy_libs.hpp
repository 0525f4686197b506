#pragma once
// The loader of the libraries the module loads on first use, for the readers
// that ask for theirs before calling into it.

#include <string>

#include "platform/lazy_library.hpp"

namespace vesko::python {

bool load_lazy_library(platform::LazyLibrary which, std::string& why);

}  // namespace vesko::python
