#pragma once
// jq filter to query text: a small subset of jq (paths, select, map, length,
// keys and a few array functions) is written as a query; everything else is
// refused with a message that names the construct.
//
// The package `vesko-jq` is one of the three dialect translators,
// `translate(std::string_view)` returning a `Translation`. It may call the
// core: `encoding/`, `lexer/` and `unparse/`.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unparse/translation.hpp"

namespace vesko::jq {

// A translation failure. Syntax errors carry a character offset into the
// filter (0 where no position is kept); Unsupported marks valid jq outside the
// translated subset. to_string() is the display text ValueError carries.
struct JqError {
  enum class Kind { Syntax, Unsupported };
  Kind kind = Kind::Syntax;
  std::string message;
  std::size_t offset = 0;

  static JqError syntax(std::string message, std::size_t offset) {
    return {Kind::Syntax, std::move(message), offset};
  }
  static JqError unsupported(std::string message) { return {Kind::Unsupported, std::move(message), 0}; }

  std::string to_string() const;
  bool operator==(const JqError&) const = default;
};

enum class TokenKind {
  Dot, DotDot, Pipe, LBracket, RBracket, LParen, RParen, Colon, Comma, Question, Minus,
  Op, And, Or, Not, Number, Str, Name, Var,
};

struct JqToken {
  TokenKind kind;
  std::string text;     // Op, Number, Str (content after escapes), Name, Var (without "$")
  bool call = false;    // a Name directly followed by "("
  std::size_t offset;   // in Unicode scalar values

  // The token as messages show it.
  std::string to_string() const;
};

// What the last stage of a pipeline left.
enum class StageKind { Nodes, Slice, Mapped, Computed };

std::expected<Translation, JqError> translate(std::string_view source);
std::expected<std::vector<JqToken>, JqError> tokenize(std::string_view source);

// A key as a step name: bare when the query lexer reads it back as that one
// name, quoted otherwise.
std::string bare_name(std::string_view key);
// A text as a query literal.
std::expected<std::string, JqError> literal(std::string_view text);
// The command written for a jq array function, if it has one.
std::optional<std::string_view> command_name(std::string_view jq_name);

}  // namespace vesko::jq
