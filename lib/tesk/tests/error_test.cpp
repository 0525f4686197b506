/*
 * Pins the exact text that the error types turn into: the short name, the word shown to users, the
 * printed message and the debug form. The first test walks both code enums by number and compares
 * each value with a table row, the second covers the wrapped error with its optional context and
 * line, and the third covers how foreign text is quoted, escaped and cut. Other tests in this
 * directory compare whole messages, so a change in wording here breaks them too.
 */
#include <gtest/gtest.h>

#include <string>

#include "tesk/src/error.hpp"

namespace vesko::tesk {
namespace {

TEST(TeskErrors, EveryCodeHasItsNameAndWord) {
  // Rows are found by the numeric value of LexCode, so they must stand in enumerator order. The
  // loop runs to kLexCodeCount, so a new code needs a new row at its own position; without it the
  // loop would read past the end of the table.
  const std::pair<const char*, const char*> lex[] = {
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
  };
  for (int i = 0; i < kLexCodeCount; ++i) {
    const auto code = static_cast<LexCode>(i);
    EXPECT_EQ(code_name(code), lex[i].first);
    EXPECT_EQ(code_word(code), lex[i].second);
    EXPECT_EQ(printed(LexErrorAt{code, 0}), lex[i].second);
    EXPECT_EQ(printed(LexErrorAt{code, 7}), std::string(lex[i].second) + " (line 7)");
    EXPECT_EQ(debug(TeskError(LexErrorAt{code, 3})),
              "Lex(LexErrorAt { error: " + std::string(lex[i].first) + ", line: 3 })");
  }
  // Indexed by AppCode in the same way. FormatKind is the one row whose word is in capitals,
  // because it shares its word with the lex code of that name.
  const std::pair<const char*, const char*> app[] = {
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
  };
  for (int i = 0; i < kAppCodeCount; ++i) {
    const auto code = static_cast<AppCode>(i);
    EXPECT_EQ(code_name(code), app[i].first);
    EXPECT_EQ(code_word(code), app[i].second);
    EXPECT_EQ(printed(AppErrorAt{code, 0, ""}), app[i].second);
    // The debug form keeps all three fields, even those the printed form leaves out when they are
    // empty or 0.
    EXPECT_EQ(debug(AppErrorAt{code, 2, "x"}),
              "AppErrorAt { error: " + std::string(app[i].first) + ", line: 2, context: \"x\" }");
  }
}

TEST(TeskErrors, PrintedForms) {
  EXPECT_EQ(printed(TeskError(LexErrorAt{LexCode::InvalidKey, 3})), "INVALID_KEY_ERROR (line 3)");
  EXPECT_EQ(printed(TeskError(LexErrorAt{LexCode::MissingFinalEol, 0})), "MISSING_FINAL_EOL_ERROR");
  EXPECT_EQ(printed(app_error(AppCode::SchemaResolution)), "SchemaResolutionError");
  // Context comes after a colon and before the line. Each part is dropped on its own, so an empty
  // context leaves no stray colon, as the next case shows.
  EXPECT_EQ(printed(app_error(AppCode::TypeMismatch, "!int", 4)), "TypeMismatchError: !int (line 4)");
  EXPECT_EQ(printed(app_error(AppCode::TypeMismatch, "", 4)), "TypeMismatchError (line 4)");
  EXPECT_EQ(printed(other_error("plain words")), "plain words");
  EXPECT_EQ(debug(TeskError(LexErrorAt{LexCode::InvalidKey, 3})), "Lex(LexErrorAt { error: InvalidKey, line: 3 })");
  EXPECT_EQ(debug(other_error("a \"b\"")), "Other(\"a \\\"b\\\"\")");
}

TEST(TeskErrors, DebugQuotingEscapesEveryControlCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {"\v\f\x1b", "\"\\u{b}\\u{c}\\u{1b}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},      // NEL, a C1 control
      {"\xc2\xa0é", "\"\xc2\xa0é\""},  // printable non-ASCII as written
      {"\xff", "\"\\x{ff}\""},          // not UTF-8
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quoted(text), quoted);
  const std::string long_line(300, 'x');
  // The cut comes after 200 characters and the dots stand outside the closing quote, so they can't
  // be mistaken for part of the line.
  EXPECT_EQ(quoted_line(long_line), "\"" + std::string(200, 'x') + "\"...");
  // Unquoted message text: quotes and backslashes as written, controls escaped.
  EXPECT_EQ(message_text("a\"b\\c\x1b"), "a\"b\\c\\u{1b}");
  // Dots that belong to a short text are left alone; only the 300-character line below gains them
  // from the cut.
  EXPECT_EQ(message_text("ends..."), "ends...");
  EXPECT_EQ(message_text(long_line), std::string(200, 'x') + "...");
}

}  // namespace
}  // namespace vesko::tesk
