#include "source/source.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "encoding/utf8.hpp"

namespace vesko::source {

namespace {

bool is_xml_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Trims characters with the Unicode White_Space property from both ends.
// Malformed bytes are no whitespace and stop the trim.
std::string_view trim_unicode_whitespace(std::string_view s) {
  while (!s.empty()) {
    if (utf8::sequence_length(s, 0) == 0) break;
    std::size_t i = 0;
    const char32_t c = utf8::next(s, i);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (utf8::sequence_length(s, start) != s.size() - start) break;
    std::size_t i = start;
    const char32_t c = utf8::next(s, i);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
  const auto found = encoding::for_label(trim_unicode_whitespace(label));
  if (!found || *found == Encoding::Replacement) return std::nullopt;
  return found;
}

std::expected<DecodeOptions, DecodeError> with_declared(DecodeOptions options,
                                                        std::optional<std::string_view> label) {
  if (!label) return options;
  if (!encoding_for_label(*label)) return std::unexpected(DecodeError::unknown_label(std::string(*label)));
  options.declared = std::string(*label);
  return options;
}

Decoded decode_with(std::string_view bytes, Encoding encoding, DecodeOrigin origin) {
  auto result = encoding::decode(encoding, bytes);
  return Decoded{std::move(result.text), std::string(encoding::name(encoding)), result.replaced, origin};
}

std::optional<Decoded> decode_by_bom(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return decode_with(bytes, Encoding::Utf8, DecodeOrigin::ByteOrderMark);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    return decode_with(bytes, Encoding::Utf16Le, DecodeOrigin::ByteOrderMark);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    return decode_with(bytes, Encoding::Utf16Be, DecodeOrigin::ByteOrderMark);
  return std::nullopt;
}

std::size_t DecodeError::line_at(std::string_view bytes, std::size_t at) {
  const std::string_view before = bytes.substr(0, at);
  return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
}

std::expected<Decoded, DecodeError> decode_by_label(std::string_view bytes, std::string label, DecodeOrigin origin) {
  const auto enc = encoding_for_label(label);
  if (!enc) return std::unexpected(DecodeError::unknown_label(std::move(label)));
  return decode_with(bytes, *enc, origin);
}

std::expected<Decoded, DecodeError> decode_as_utf8(std::string_view bytes) {
  const std::size_t valid = utf8::valid_up_to(bytes);
  if (valid != bytes.size()) return std::unexpected(DecodeError::not_utf8_in(bytes, valid));
  return Decoded{std::string(bytes), "UTF-8", 0, DecodeOrigin::DefaultUtf8};
}

std::expected<Decoded, DecodeError> decode_bytes(const DecodeOptions& options, std::string_view name,
                                                 std::string_view bytes) {
  return decode_by(options.declared, bytes, [&]() -> std::optional<std::string> {
    if (!options.sniffer) return std::nullopt;
    return options.sniffer(name, bytes);
  });
}

namespace {

// Bytes labelled UTF-8 that are well formed and carry no byte-order mark are
// the text itself: they are kept, not decoded into a copy.
std::expected<Decoded, DecodeError> decode_owned_by_label(std::string&& bytes, std::string label, DecodeOrigin origin,
                                                          Utf8Prefix valid_up_to) {
  const auto enc = encoding_for_label(label);
  if (!enc) return std::unexpected(DecodeError::unknown_label(std::move(label)));
  if (*enc == Encoding::Utf8 && !bytes.starts_with("\xEF\xBB\xBF") &&
      (valid_up_to ? valid_up_to(bytes) : utf8::valid_up_to(bytes)) == bytes.size()) {
    return Decoded{std::move(bytes), std::string(encoding::name(*enc)), 0, origin};
  }
  return decode_with(bytes, *enc, origin);
}

}  // namespace

std::expected<Decoded, DecodeError> decode_owned(const DecodeOptions& options, std::string_view name,
                                                 std::string&& bytes, Utf8Prefix valid_up_to) {
  if (options.declared) {
    return decode_owned_by_label(std::move(bytes), *options.declared, DecodeOrigin::Declared, valid_up_to);
  }
  if (auto bom = decode_by_bom(bytes)) return std::move(*bom);
  if (options.sniffer) {
    if (auto label = options.sniffer(name, bytes)) {
      return decode_owned_by_label(std::move(bytes), std::move(*label), DecodeOrigin::Sniffed, valid_up_to);
    }
  }
  const std::size_t valid = valid_up_to ? valid_up_to(bytes) : utf8::valid_up_to(bytes);
  if (valid != bytes.size()) return std::unexpected(DecodeError::not_utf8_in(bytes, valid));
  return Decoded{std::move(bytes), "UTF-8", 0, DecodeOrigin::DefaultUtf8};
}

std::optional<std::string> decode_with_label(std::string_view bytes, std::string_view label) {
  const auto enc = encoding_for_label(label);
  if (!enc) return std::nullopt;
  return decode_with(bytes, *enc, DecodeOrigin::Sniffed).text;
}

std::optional<std::string> xml_declared_encoding(std::string_view bytes) {
  constexpr std::string_view kOpen = "<?xml";
  if (bytes.size() < kOpen.size() + 2 || bytes.substr(0, kOpen.size()) != kOpen) return std::nullopt;
  if (!is_xml_space(bytes[kOpen.size()])) return std::nullopt;
  const std::size_t close = bytes.find("?>", kOpen.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view body = bytes.substr(kOpen.size(), close - kOpen.size());

  constexpr std::string_view kEncoding = "encoding";
  const std::size_t key = body.find(kEncoding);
  if (key == std::string_view::npos || key + kEncoding.size() >= body.size()) return std::nullopt;
  const std::size_t eq = body.find('=', key + kEncoding.size());
  if (eq == std::string_view::npos || eq + 1 >= body.size()) return std::nullopt;
  std::size_t q = eq + 1;
  while (q < body.size() && is_xml_space(body[q])) ++q;
  if (q + 1 >= body.size()) return std::nullopt;
  const char quote = body[q];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const std::size_t end = body.find(quote, q + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = body.substr(q + 1, end - q - 1);
  if (!utf8::valid(value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace vesko::source
