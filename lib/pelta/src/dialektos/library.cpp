#include "pelta/src/dialektos/dialektos.hpp"

namespace vesko::pelta::dialektos {

// The embedded definition and glossa texts; empty until the built-in
// dialektoi are written.
const Library& standard_library() {
  static const Library library{};
  return library;
}

}  // namespace vesko::pelta::dialektos
