#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/dialektos/library_texts.hpp"

namespace vesko::pelta::dialektos {

// The embedded definition and glossa texts, used as stored.
const Library& standard_library() {
  static const Library library{library_texts::kDefinitions, library_texts::kGlossai};
  return library;
}

}  // namespace vesko::pelta::dialektos
