#pragma once
// The package's one error value: a lex error (code and line), an application
// error (code, line and context) or a bare message; with the printed form a
// user sees and the debug form that messages embed.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vesko::tesk {

enum class LexCode : std::uint8_t {
  Bom,
  InvalidUtf8,
  InvalidCharacter,
  MissingFinalEol,
  InvalidVersion,
  UnsupportedVersion,
  FormatKind,
  EmptyKey,
  MissingOperator,
  InvalidKey,
  InvalidDirective,
  InvalidConstraint,
};
inline constexpr int kLexCodeCount = 12;

enum class AppCode : std::uint8_t {
  MetadataWithoutTarget,
  UndefinedReference,
  VariableContext,
  VerbatimContext,
  DelimiterCollision,
  SchemaDuplicateKey,
  SchemaInheritanceCycle,
  SchemaDelegation,
  DelegationSchema,
  SchemaOptionalWithoutDefault,
  SchemaResolution,
  RegistryStrict,
  RequiredFieldSchema,
  DuplicateKeySchema,
  UndefinedFieldStrictSchema,
  ProvenanceSchema,
  FormatKind,
  TypeMismatch,
  UnitConversion,
  ConstraintViolation,
  UniquenessViolation,
  IncompleteMapping,
  ReferentialIntegrity,
  CardinalityViolation,
  CollationUnsupported,
};
inline constexpr int kAppCodeCount = 25;

// The name of a code (debug form) and its printed word.
std::string_view code_name(LexCode code);
std::string_view code_word(LexCode code);
std::string_view code_name(AppCode code);
std::string_view code_word(AppCode code);

struct LexErrorAt {
  LexCode error = LexCode::Bom;
  std::uint64_t line = 0;  // 0: the text as a whole
  friend bool operator==(const LexErrorAt&, const LexErrorAt&) = default;
};

struct AppErrorAt {
  AppCode error = AppCode::MetadataWithoutTarget;
  std::uint64_t line = 0;
  std::string context;
  friend bool operator==(const AppErrorAt&, const AppErrorAt&) = default;
};

struct OtherError {
  std::string message;
  friend bool operator==(const OtherError&, const OtherError&) = default;
};

struct TeskError {
  std::variant<LexErrorAt, AppErrorAt, OtherError> v;

  TeskError(LexErrorAt e) : v(e) {}            // NOLINT: a lex error is a TeskError
  TeskError(AppErrorAt e) : v(std::move(e)) {}  // NOLINT
  TeskError(OtherError e) : v(std::move(e)) {}  // NOLINT
  friend bool operator==(const TeskError&, const TeskError&) = default;
};

template <class T>
using Result = std::expected<T, TeskError>;

inline TeskError other_error(std::string message) { return TeskError(OtherError{std::move(message)}); }
inline TeskError app_error(AppCode code, std::string context = {}, std::uint64_t line = 0) {
  return TeskError(AppErrorAt{code, line, std::move(context)});
}

// Printed forms: "INVALID_KEY_ERROR (line 3)", "SchemaResolutionError",
// "TypeMismatchError: x (line 2)", an Other error's message alone.
std::string printed(const LexErrorAt& e);
std::string printed(const AppErrorAt& e);
std::string printed(const TeskError& e);

// Debug forms: `LexErrorAt { error: InvalidKey, line: 3 }`, `Lex(...)`.
std::string debug(const LexErrorAt& e);
std::string debug(const AppErrorAt& e);
std::string debug(const TeskError& e);

// A text in double quotes for a debug form: backslash before `"` and `\`,
// `\t`, `\r`, `\n`, and every other control character (C0, DEL, C1) as
// `\u{hex}`. Invalid UTF-8 bytes are written as `\x{hex}`.
std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// A line quoted for a loader's message: its first 200 characters, quoted.
inline constexpr std::size_t kQuotedLineLimit = 200;
std::string quoted_line(std::string_view line);
// Text for a message: control characters escaped as in the debug form,
// without surrounding quotes, cut at 200 characters.
std::string message_text(std::string_view text);

}  // namespace vesko::tesk
