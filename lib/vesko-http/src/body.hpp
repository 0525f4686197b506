#pragma once
// The bounded reader of response bodies: every adapter that reads a body as
// text reads it here, so one response never takes more than the cap.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::http {

// The most bytes of one body read as text (256 MiB).
inline constexpr std::size_t kBodyCap = 268'435'456;

// A response body as the transfer delivered it: at most kBodyCap + 1 bytes
// are kept; past that the transfer stops and `over_cap` is set. A transfer
// that failed after the response head arrived keeps its failure here.
struct Body {
  std::string bytes{};
  bool over_cap = false;
  std::optional<std::string> error{};
  // The server's origin ("http://h:port/"), which the size and encoding
  // refusals name; a transfer's own failure names it already.
  std::string origin{};
};

// The body as text, or one of the reader's messages, checked in this order:
// "reading the response body: …", "ORIGIN: the response body exceeds
// 268435456 bytes", "ORIGIN: the response body is not UTF-8 at byte N". The
// body is consumed.
std::expected<std::string, std::string> read_body(Body&& body);

// The offset of the first ill-formed UTF-8 sequence, or none when `bytes` is
// valid; the SIMD validator answers the common case.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace vesko::http
