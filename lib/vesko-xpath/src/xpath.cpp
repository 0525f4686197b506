#include "vesko-xpath/src/xpath.hpp"

namespace vesko::xpath {

std::expected<Translation, XpathError> translate(std::string_view) {
  return std::unexpected(XpathError{"not yet supported: translating xpath"});
}

}  // namespace vesko::xpath
