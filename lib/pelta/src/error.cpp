#include "pelta/src/error.hpp"

#include <fmt/format.h>

#include <array>

#include "encoding/quote.hpp"

namespace vesko::pelta {

namespace {

constexpr std::array<std::string_view, kErrorKindCount> kNames = {
    "InvalidUtf8",
    "MissingDeclaration",
    "UnresolvableDialektos",
    "InvalidDeclaration",
    "MixedSigils",
    "SigilRunTooLong",
    "UndefinedSim",
    "UnmatchedSim",
    "UnmatchedEpisim",
    "EndoMimicsPara",
    "MonosimWhitespace",
    "InvalidOnym",
    "InvalidGenos",
    "AxiomaBeforeDefinition",
    "DeixisUndefinedOnym",
    "DeixisTargetMismatch",
    "EnlexisStandaloneOnym",
    "EnlexisParaInEndoContext",
    "AnaphorInEndoContext",
    "MissingResource",
    "TransclusionCycle",
    "ComponentViolation",
    "TaxisInconsistent",
    "SimConflict",
    "InvalidLektos",
    "InvalidExo",
    "InvalidMorph",
    "UnresolvableMorph",
    "MorphUnmapped",
    "MorphIncomplete",
    "AmbiguousMorphRoute",
    "UnresolvableExo",
    "ExoUnhandled",
    "ExoAmbiguous",
    "Syntax",
    "Io",
};

// Kinds whose message carries no data.
bool dataless(ErrorKind k) {
  switch (k) {
    case ErrorKind::InvalidUtf8:
    case ErrorKind::MissingDeclaration:
    case ErrorKind::MixedSigils:
    case ErrorKind::EndoMimicsPara:
    case ErrorKind::AnaphorInEndoContext:
      return true;
    default:
      return false;
  }
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string_view kind_name(ErrorKind k) { return kNames[static_cast<std::size_t>(k)]; }

std::string Error::message() const {
  // A name taken from the input is quoted as an excerpt; composed texts
  // (syntax, resources, components) bound their own quotes.
  const std::string t = excerpt(text);
  const std::string t2 = excerpt(text2);
  switch (kind) {
    case ErrorKind::InvalidUtf8: return "input is not valid UTF-8";
    case ErrorKind::MissingDeclaration: return "missing dialektos declaration on the first content line";
    case ErrorKind::UnresolvableDialektos: return fmt::format("cannot resolve dialektos `{}`: no local .lektos/.dia file", t);
    case ErrorKind::InvalidDeclaration: return fmt::format("invalid dialektos declaration: {}", t);
    case ErrorKind::MixedSigils: return "mixed sigils in one document";
    case ErrorKind::SigilRunTooLong: return fmt::format("sigil run of {} characters (maximum is four)", n1);
    case ErrorKind::UndefinedSim: return fmt::format("undefined sim `{}`", t);
    case ErrorKind::UnmatchedSim: return fmt::format("unmatched sim `{}` (episim not found)", t);
    case ErrorKind::UnmatchedEpisim: return fmt::format("unmatched episim `{}`", t);
    case ErrorKind::EndoMimicsPara: return "endo-simmere formatted to mimic a para-simmere";
    case ErrorKind::MonosimWhitespace: return fmt::format("monosim parameter contains whitespace: `{}`", t);
    case ErrorKind::InvalidOnym: return fmt::format("invalid onym identifier `{}`", t);
    case ErrorKind::InvalidGenos: return fmt::format("invalid genos identifier `{}`", t);
    case ErrorKind::AxiomaBeforeDefinition:
      return fmt::format("axioma reference `{}` precedes its definition (or is never defined)", t);
    case ErrorKind::DeixisUndefinedOnym: return fmt::format("deixis reference `{}` is not a declared onym", t);
    case ErrorKind::DeixisTargetMismatch:
      return fmt::format("deixis `@{}({})` does not point at a `@{}` simmere", t, t2, t);
    case ErrorKind::EnlexisStandaloneOnym:
      return fmt::format("axioma-enlexis reference `{}` targets a standalone onym anchor", t);
    case ErrorKind::EnlexisParaInEndoContext:
      return fmt::format("axioma-enlexis reference `{}` would include a para-simmere in endo-context", t);
    case ErrorKind::AnaphorInEndoContext: return "anaphor (file transclusion) form in endo-context";
    case ErrorKind::MissingResource: return fmt::format("missing or unreadable resource: {}", text);
    case ErrorKind::TransclusionCycle: return fmt::format("transclusion cycle through {}", t);
    case ErrorKind::ComponentViolation: return text;
    case ErrorKind::TaxisInconsistent: return fmt::format("inconsistent taxis: expected {}, found {}", n1, n2);
    case ErrorKind::SimConflict: return fmt::format("conflicting definitions for sim symbol `{}`", t);
    case ErrorKind::InvalidLektos: return fmt::format("invalid dialektos definition: {}", t);
    case ErrorKind::InvalidExo: return fmt::format("invalid exomorphosis definition: {}", t);
    case ErrorKind::InvalidMorph: return fmt::format("invalid morphism definition: {}", t);
    case ErrorKind::UnresolvableMorph:
      return fmt::format("cannot resolve morphism `{}`: no .hom/.iso file and no derivable embedding", t);
    case ErrorKind::MorphUnmapped: return fmt::format("sims with no mapping under the morphism: {}", t);
    case ErrorKind::MorphIncomplete:
      return fmt::format(
          "morphism is not total over its source dialektos; unaccounted sims (map, group, or drop explicitly with "
          "@--): {}",
          t);
    case ErrorKind::AmbiguousMorphRoute:
      return fmt::format(
          "ambiguous morphism route; add a direct morphism or morph explicitly through an intermediate: {}", t);
    case ErrorKind::UnresolvableExo: return fmt::format("cannot resolve exomorphosis `{}`: no local or standard .exo file", t);
    case ErrorKind::ExoUnhandled: return fmt::format("no exomorphosis rule matches `{}` (and no default)", t);
    case ErrorKind::ExoAmbiguous: return fmt::format("ambiguous exomorphosis rules of equal specificity for `{}`", t);
    case ErrorKind::Syntax: return text;
    case ErrorKind::Io: return fmt::format("I/O error: {}", text);
  }
  return text;
}

std::string Error::display() const {
  std::string out;
  if (location) out = fmt::format("{}:{}:{}: ", location->file, location->line, location->col);
  out += message();
  if (!inclusion_chain.empty()) {
    out += " (included via ";
    for (std::size_t i = inclusion_chain.size(); i-- > 0;) {
      out += inclusion_chain[i];
      if (i != 0) out += " -> ";
    }
    out += ")";
  }
  return out;
}

std::string Error::debug() const {
  std::string k(kind_name(kind));
  if (kind == ErrorKind::DeixisTargetMismatch) {
    k += fmt::format(" {{ symbol: {}, onym: {} }}", debug_quoted(text), debug_quoted(text2));
  } else if (kind == ErrorKind::TaxisInconsistent) {
    k += fmt::format(" {{ expected: {}, found: {} }}", n1, n2);
  } else if (kind == ErrorKind::SigilRunTooLong) {
    k += fmt::format("({})", n1);
  } else if (!dataless(kind)) {
    k += "(" + debug_quoted(text) + ")";
  }
  std::string loc = "None";
  if (location) {
    loc = fmt::format("Some(Location {{ file: {}, line: {}, col: {} }})", debug_quoted(location->file), location->line,
                      location->col);
  }
  std::string chain = "[";
  for (std::size_t i = 0; i < inclusion_chain.size(); ++i) {
    if (i) chain += ", ";
    chain += debug_quoted(inclusion_chain[i]);
  }
  chain += "]";
  return fmt::format("Error {{ kind: {}, location: {}, inclusion_chain: {} }}", k, loc, chain);
}

}  // namespace vesko::pelta
