#include "vesko-jq/src/jq.hpp"

namespace vesko::jq {

std::expected<Translation, JqError> translate(std::string_view) {
  return std::unexpected(JqError{"not yet supported: translating jq"});
}

}  // namespace vesko::jq
