/*
 * Turns error values into text in two forms, a printed one and a debug one. Codes index constant
 * tables of names and words, and the overloads for the general error pick the alternative it holds
 * and pass it to the matching specific overload. The quoting functions build on one another: the
 * escaper works on a whole text, the line quoter cuts the text first, and the message form takes
 * the quoted line and strips its quotes again.
 */
#include "tesk/src/error.hpp"

#include <array>

#include <fmt/format.h>

#include "encoding/utf8.hpp"

namespace vesko::tesk {

namespace {

struct Names {
  std::string_view name;
  std::string_view word;
};

// Rows stand in the order of the LexCode enumerators, because a code's numeric value is its index
// here. A surplus row fails to compile, but a missing one would leave an empty last entry without
// any diagnostic.
constexpr std::array<Names, kLexCodeCount> kLex = {{
    {"Bom", "BOM_ERROR"},
    {"InvalidUtf8", "INVALID_UTF8_ERROR"},
    {"InvalidCharacter", "INVALID_CHARACTER_ERROR"},
    {"MissingFinalEol", "MISSING_FINAL_EOL_ERROR"},
    {"InvalidVersion", "INVALID_VERSION_ERROR"},
    {"UnsupportedVersion", "UNSUPPORTED_VERSION_ERROR"},
    {"FormatKind", "FORMAT_KIND_ERROR"},
    {"EmptyKey", "EMPTY_KEY_ERROR"},
    {"MissingOperator", "MISSING_OPERATOR_ERROR"},
    {"InvalidKey", "INVALID_KEY_ERROR"},
    {"InvalidDirective", "INVALID_DIRECTIVE_ERROR"},
    {"InvalidConstraint", "INVALID_CONSTRAINT_ERROR"},
}};

// The same order rule holds here for AppCode. FormatKind has the same name and word as in the lex
// table, so only the debug form, with its Lex or App wrapper, tells the two apart.
constexpr std::array<Names, kAppCodeCount> kApp = {{
    {"MetadataWithoutTarget", "MetadataWithoutTargetError"},
    {"UndefinedReference", "UndefinedReferenceError"},
    {"VariableContext", "VariableContextError"},
    {"VerbatimContext", "VerbatimContextError"},
    {"DelimiterCollision", "DelimiterCollisionError"},
    {"SchemaDuplicateKey", "SchemaDuplicateKeyError"},
    {"SchemaInheritanceCycle", "SchemaInheritanceCycleError"},
    {"SchemaDelegation", "SchemaDelegationError"},
    {"DelegationSchema", "DelegationSchemaError"},
    {"SchemaOptionalWithoutDefault", "SchemaOptionalWithoutDefaultError"},
    {"SchemaResolution", "SchemaResolutionError"},
    {"RegistryStrict", "RegistryStrictError"},
    {"RequiredFieldSchema", "RequiredFieldSchemaError"},
    {"DuplicateKeySchema", "DuplicateKeySchemaError"},
    {"UndefinedFieldStrictSchema", "UndefinedFieldStrictSchemaError"},
    {"ProvenanceSchema", "ProvenanceSchemaError"},
    {"FormatKind", "FORMAT_KIND_ERROR"},
    {"TypeMismatch", "TypeMismatchError"},
    {"UnitConversion", "UnitConversionError"},
    {"ConstraintViolation", "ConstraintViolationError"},
    {"UniquenessViolation", "UniquenessViolationError"},
    {"IncompleteMapping", "IncompleteMappingError"},
    {"ReferentialIntegrity", "ReferentialIntegrityError"},
    {"CardinalityViolation", "CardinalityViolationError"},
    {"CollationUnsupported", "CollationUnsupportedError"},
}};

}  // namespace

std::string_view code_name(LexCode code) { return kLex[static_cast<std::size_t>(code)].name; }
std::string_view code_word(LexCode code) { return kLex[static_cast<std::size_t>(code)].word; }
std::string_view code_name(AppCode code) { return kApp[static_cast<std::size_t>(code)].name; }
std::string_view code_word(AppCode code) { return kApp[static_cast<std::size_t>(code)].word; }

std::string printed(const LexErrorAt& e) {
  std::string out(code_word(e.error));
  if (e.line != 0) out += fmt::format(" (line {})", e.line);
  return out;
}

std::string printed(const AppErrorAt& e) {
  std::string out(code_word(e.error));
  if (!e.context.empty()) out += fmt::format(": {}", e.context);
  if (e.line != 0) out += fmt::format(" (line {})", e.line);
  return out;
}

std::string printed(const TeskError& e) {
  if (const auto* l = std::get_if<LexErrorAt>(&e.v)) return printed(*l);
  if (const auto* a = std::get_if<AppErrorAt>(&e.v)) return printed(*a);
  return std::get<OtherError>(e.v).message;
}

std::string debug(const LexErrorAt& e) {
  return fmt::format("LexErrorAt {{ error: {}, line: {} }}", code_name(e.error), e.line);
}

std::string debug(const AppErrorAt& e) {
  return fmt::format("AppErrorAt {{ error: {}, line: {}, context: {} }}", code_name(e.error), e.line,
                     debug_quoted(e.context));
}

std::string debug(const TeskError& e) {
  if (const auto* l = std::get_if<LexErrorAt>(&e.v)) return "Lex(" + debug(*l) + ")";
  if (const auto* a = std::get_if<AppErrorAt>(&e.v)) return "App(" + debug(*a) + ")";
  return "Other(" + debug_quoted(std::get<OtherError>(e.v).message) + ")";
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
          if (b < 0x20 || b == 0x7f) out += fmt::format("\\u{{{:x}}}", b);
          else out.push_back(static_cast<char>(b));
      }
      continue;
    }
    const std::size_t len = utf8::sequence_length(text, i);
    // A length of 0 marks a byte that starts no valid sequence. Just that byte is escaped, and the
    // scan resumes at the next one, so valid text after it is still kept.
    if (len == 0) {
      out += fmt::format("\\x{{{:x}}}", b);
      ++i;
      continue;
    }
    // Decoding gets its own copy of the position, since i must still mark the start of the
    // sequence for the append and the step below.
    std::size_t j = i;
    const char32_t c = utf8::next(text, j);
    if (c >= 0x80 && c < 0xa0) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out.append(text.substr(i, len));
    i += len;
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string quoted_line(std::string_view line) {
  std::size_t i = 0;
  std::size_t chars = 0;
  // Counts characters of the source, an invalid byte as one, so the cut never splits a valid
  // sequence. Escapes are added afterwards and can make the result longer than the limit.
  while (i < line.size() && chars < kQuotedLineLimit) {
    const std::size_t len = utf8::sequence_length(line, i);
    i += len == 0 ? 1 : len;
    ++chars;
  }
  std::string out = debug_quoted(line.substr(0, i));
  // The dots go outside the closing quote. A text that itself ends in dots still ends in a quote
  // when uncut, which is how message_text recognises a cut.
  if (i < line.size()) out += "...";
  return out;
}

std::string message_text(std::string_view text) {
  std::string quoted = quoted_line(text);
  // Without the surrounding quotes, and with quotes and backslashes as written.
  std::string out;
  const bool cut = quoted.ends_with("...");
  // Five characters are the two quotes and three dots, two are the quotes alone: `"ab"...` has
  // length 7 and leaves the 2 of `ab`.
  const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - (cut ? 5 : 2));
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // Skips the backslash and copies the character after it in the same pass, so the second of two
    // backslashes can't start another escape. Other escapes, such as the one for a tab, stay as
    // they are, which keeps control characters out of the message.
    if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\')) ++i;
    out.push_back(inner[i]);
  }
  if (cut) out += "...";
  return out;
}

}  // namespace vesko::tesk
