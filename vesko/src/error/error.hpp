#pragma once
// The one error record of the core. Failures travel as values
// (std::expected<T, VeskoError>); nothing is thrown across components.
//
// The module `error/` holds `VeskoError` and `ErrorKind` (here), the failure
// reporter and its quiet hook (`failure.hpp`), and the interrupt poll that long
// loops call with the host's hook behind it (`interrupt.hpp`).
//
// It may call `encoding/`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

enum class ErrorKind : std::uint8_t { Lex = 0, Parse = 1, Unsupported = 2, Expansion = 3, Refused = 4 };

// "lex error", "parse error", ... : the word that opens the display text.
std::string_view kind_word(ErrorKind kind);
// "Lex", "Parse", ... : the structural name used by the debug form.
std::string_view kind_name(ErrorKind kind);

struct VeskoError {
  ErrorKind kind = ErrorKind::Parse;
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::uint64_t> at;
  // Only another VeskoError nests here; a chain is a singly linked list.
  std::unique_ptr<VeskoError> source;

  VeskoError() = default;
  VeskoError(ErrorKind k, std::string msg) : kind(k), message(std::move(msg)) {}
  VeskoError(const VeskoError& other);
  VeskoError& operator=(const VeskoError& other);
  VeskoError(VeskoError&&) noexcept = default;
  VeskoError& operator=(VeskoError&&) noexcept = default;
  ~VeskoError();

  static VeskoError lex(std::string msg) { return {ErrorKind::Lex, std::move(msg)}; }
  static VeskoError parse(std::string msg) { return {ErrorKind::Parse, std::move(msg)}; }
  static VeskoError unsupported(std::string msg) { return {ErrorKind::Unsupported, std::move(msg)}; }
  static VeskoError expansion(std::string msg) { return {ErrorKind::Expansion, std::move(msg)}; }
  static VeskoError refused(std::string msg) { return {ErrorKind::Refused, std::move(msg)}; }

  VeskoError with_hint(std::string h) && { hint = std::move(h); return std::move(*this); }
  VeskoError with_at(std::uint64_t pos) && { at = pos; return std::move(*this); }
  VeskoError with_source(VeskoError inner) && {
    source = std::make_unique<VeskoError>(std::move(inner));
    return std::move(*this);
  }

  // The display text: kind word, ": ", message, hint, ": " + source, " (at character N)".
  void write(std::string& out) const;
  std::string to_string() const;
  // The structural form: VeskoError { kind: Parse, message: "...", hint: None, at: Some(4), source: None }.
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, VeskoError>;

inline std::unexpected<VeskoError> fail(VeskoError e) { return std::unexpected<VeskoError>(std::move(e)); }

}  // namespace vesko
