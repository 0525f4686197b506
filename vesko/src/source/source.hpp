#pragma once
// Turning a source's bytes into text, with one order of evidence: the label the
// user declared, else a byte order mark, else what a format's sniffer finds in
// the content, else strict UTF-8. The result says which encoding was used, why,
// and how many malformed sequences were replaced.
//
// The module `source/` holds this reading of a source's bytes into one text
// with its origin and encoding.
//
// It may call `encoding/`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"

namespace vesko::source {

using encoding::Encoding;

enum class DecodeOrigin : std::uint8_t { Declared = 0, ByteOrderMark = 1, Sniffed = 2, DefaultUtf8 = 3 };

// Takes the source's name and its bytes; returns an encoding label found in
// the content, or none.
using Sniffer = std::function<std::optional<std::string>(std::string_view name, std::string_view bytes)>;

struct DecodeOptions {
  // The label the user gave; set it through with_declared, which checks it.
  std::optional<std::string> declared;
  Sniffer sniffer;
};

struct Decoded {
  std::string text;
  std::string encoding;  // canonical name of the encoding used
  std::uint64_t replaced = 0;
  DecodeOrigin origin = DecodeOrigin::DefaultUtf8;
};

struct DecodeError {
  enum class Kind : std::uint8_t { UnknownLabel, NotUtf8 };
  Kind kind = Kind::NotUtf8;
  // UnknownLabel: the declared or sniffed label as given (not trimmed).
  std::string label;
  // NotUtf8: byte length of the longest valid UTF-8 prefix, and the line
  // (from 1) of the first invalid byte; 0 where the line is not known.
  std::size_t valid_up_to = 0;
  std::size_t line = 0;

  static DecodeError unknown_label(std::string l) { return {Kind::UnknownLabel, std::move(l), 0, 0}; }
  static DecodeError not_utf8(std::size_t valid, std::size_t line = 0) { return {Kind::NotUtf8, {}, valid, line}; }
  // The first invalid byte at `valid` of the bytes, with its line.
  static DecodeError not_utf8_in(std::string_view bytes, std::size_t valid) {
    return not_utf8(valid, line_at(bytes, valid));
  }
  // The line (from 1) of byte `at`: one more than the line feeds before it.
  static std::size_t line_at(std::string_view bytes, std::size_t at);
};

// The checked setter of the declared label. Without a label the options come
// back unchanged; a label that names no encoding (or the replacement encoding)
// gives UnknownLabel and the options are dropped; else the label is stored,
// replacing an earlier one.
std::expected<DecodeOptions, DecodeError> with_declared(DecodeOptions options,
                                                        std::optional<std::string_view> label);

// Unicode whitespace trimmed, then the standard's label lookup; the replacement
// encoding counts as none.
std::optional<Encoding> encoding_for_label(std::string_view label);

std::expected<Decoded, DecodeError> decode_bytes(const DecodeOptions& options, std::string_view name,
                                                 std::string_view bytes);

// `decode_bytes` over bytes the caller gives up: valid UTF-8 without a byte
// order mark, unlabelled or labelled UTF-8, becomes the text without a copy.
// `valid_up_to` may name a faster validator than the core's own (same answer:
// the length of the longest valid UTF-8 prefix).
using Utf8Prefix = std::size_t (*)(std::string_view);
std::expected<Decoded, DecodeError> decode_owned(const DecodeOptions& options, std::string_view name,
                                                 std::string&& bytes, Utf8Prefix valid_up_to = nullptr);

// The steps of `decode_bytes` with the third piece of evidence given by a
// provider of an optional label, evaluated at most once and only when neither
// the options' label nor a byte order mark decided. `decode_bytes` is this
// with the sniffer as the provider; the archive readers pass a part's
// declared charset or a container's code page.
template <class Provider>
std::expected<Decoded, DecodeError> decode_by(const std::optional<std::string>& label, std::string_view bytes,
                                              Provider&& declared);

// A byte order mark's decoding (EF BB BF, FF FE, FE FF), or none.
std::optional<Decoded> decode_by_bom(std::string_view bytes);
// The label's decoding, or UnknownLabel carrying it as given.
std::expected<Decoded, DecodeError> decode_by_label(std::string_view bytes, std::string label, DecodeOrigin origin);
// The bytes as they are when they are valid UTF-8, else NotUtf8.
std::expected<Decoded, DecodeError> decode_as_utf8(std::string_view bytes);

template <class Provider>
std::expected<Decoded, DecodeError> decode_by(const std::optional<std::string>& label, std::string_view bytes,
                                              Provider&& declared) {
  if (label) return decode_by_label(bytes, *label, DecodeOrigin::Declared);
  if (auto bom = decode_by_bom(bytes)) return std::move(*bom);
  if (std::optional<std::string> found = declared()) {
    return decode_by_label(bytes, std::move(*found), DecodeOrigin::Sniffed);
  }
  return decode_as_utf8(bytes);
}

// Decodes with the given encoding, removing only that encoding's own byte order
// mark; malformed sequences become U+FFFD and are counted. Never fails.
Decoded decode_with(std::string_view bytes, Encoding encoding, DecodeOrigin origin);

// The decoded text when the label names an encoding, else none.
std::optional<std::string> decode_with_label(std::string_view bytes, std::string_view label);

// The label written in a leading XML declaration ("<?xml ... encoding='...'?>"),
// or none.
std::optional<std::string> xml_declared_encoding(std::string_view bytes);

}  // namespace vesko::source
