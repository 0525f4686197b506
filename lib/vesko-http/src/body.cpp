#include "vesko-http/src/body.hpp"

#include <simdjson.h>

#include "encoding/utf8.hpp"

namespace vesko::http {

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
  // Only a bad body pays for the scalar walk that finds the offset.
  return utf8::valid_up_to(bytes);
}

std::expected<std::string, std::string> read_body(Body&& body) {
  Body taken = std::move(body);
  if (taken.error) return std::unexpected("reading the response body: " + *taken.error);
  const std::string where = taken.origin.empty() ? std::string() : taken.origin + ": ";
  if (taken.over_cap || taken.bytes.size() > kBodyCap) {
    return std::unexpected(where + "the response body exceeds " + std::to_string(kBodyCap) + " bytes");
  }
  if (auto bad = first_invalid_utf8(taken.bytes)) {
    return std::unexpected(where + "the response body is not UTF-8 at byte " + std::to_string(*bad));
  }
  return std::move(taken.bytes);
}

}  // namespace vesko::http
