#pragma once
// The one error record of the pelta core, its parser and its importers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::pelta {

enum class ErrorKind : std::uint8_t {
  InvalidUtf8,
  MissingDeclaration,
  UnresolvableDialektos,
  InvalidDeclaration,
  MixedSigils,
  SigilRunTooLong,
  UndefinedSim,
  UnmatchedSim,
  UnmatchedEpisim,
  EndoMimicsPara,
  MonosimWhitespace,
  InvalidOnym,
  InvalidGenos,
  AxiomaBeforeDefinition,
  DeixisUndefinedOnym,
  DeixisTargetMismatch,
  EnlexisStandaloneOnym,
  EnlexisParaInEndoContext,
  AnaphorInEndoContext,
  MissingResource,
  TransclusionCycle,
  ComponentViolation,
  TaxisInconsistent,
  SimConflict,
  InvalidLektos,
  InvalidExo,
  InvalidMorph,
  UnresolvableMorph,
  MorphUnmapped,
  MorphIncomplete,
  AmbiguousMorphRoute,
  UnresolvableExo,
  ExoUnhandled,
  ExoAmbiguous,
  Syntax,
  Io,
};

inline constexpr std::size_t kErrorKindCount = 36;

// The variant's name, as the debug form shows it ("UndefinedSim").
std::string_view kind_name(ErrorKind k);

struct Location {
  std::string file;
  std::uint64_t line = 1;
  std::uint64_t col = 1;
  bool operator==(const Location&) const = default;
};

struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  // The variant's data: the text (name, symbol, onym, message) of most
  // kinds; DeixisTargetMismatch keeps its symbol in `text` and its onym in
  // `text2`; SigilRunTooLong its count in `n1`, TaxisInconsistent
  // expected/found in `n1`/`n2`.
  std::string text;
  std::string text2;
  std::uint64_t n1 = 0;
  std::uint64_t n2 = 0;
  std::optional<Location> location;
  std::vector<std::string> inclusion_chain;

  static Error of(ErrorKind kind, std::string text = {}) {
    Error e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  static Error count(ErrorKind kind, std::uint64_t n) {
    Error e;
    e.kind = kind;
    e.n1 = n;
    return e;
  }
  Error&& at(std::string file, std::uint64_t line, std::uint64_t col = 1) && {
    location = Location{std::move(file), line, col};
    return std::move(*this);
  }

  // The kind's message alone ("undefined sim `*`").
  std::string message() const;
  // "file:line:col: message (included via B -> A)".
  std::string display() const;
  // Error { kind: UndefinedSim("*"), location: Some(Location { file: ..., line: 1, col: 1 }), inclusion_chain: [] }
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace vesko::pelta
