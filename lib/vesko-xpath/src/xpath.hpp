#pragma once
// XPath 1.0 expression to query text: absolute location paths, their unions
// (and a parenthesized one under positions), count(...) and sum(...) over
// them with arithmetic on the numbers, and the predicates the language can
// say.
// A pure text-to-text function; it never looks at a document.
//
// The package `vesko-xpath` is one of the three dialect translators,
// `translate(std::string_view)` returning a `Translation`. It may call the
// core: `encoding/`, `lexer/` and `unparse/`.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "unparse/translation.hpp"

namespace vesko::xpath {

// A translation failure. Syntax errors carry a character offset (Unicode
// scalar values, 0 where no position is kept); Unsupported marks valid XPath
// outside the translated subset.
struct XPathError {
  struct Syntax {
    std::string message;
    std::size_t offset = 0;
  };
  struct Unsupported {
    std::string message;
  };
  std::variant<Syntax, Unsupported> kind;

  static XPathError syntax(std::string message, std::size_t offset) {
    return {Syntax{std::move(message), offset}};
  }
  static XPathError unsupported(std::string message) { return {Unsupported{std::move(message)}}; }

  bool is_syntax() const { return std::holds_alternative<Syntax>(kind); }
  const std::string& message() const {
    return is_syntax() ? std::get<Syntax>(kind).message : std::get<Unsupported>(kind).message;
  }
  // The display text ValueError carries.
  std::string to_string() const;
};

enum class TokenKind {
  Slash,
  DoubleSlash,
  Pipe,
  LBracket,
  RBracket,
  LParen,
  RParen,
  At,
  Comma,
  Dot,
  DotDot,
  Star,
  Minus,
  Op,      // text: = != < <= > >=
  Number,  // text as written (".5" reads "0.5")
  Str,     // text: the content between the quotes
  Name,    // text; call when "(" follows directly
  Axis,    // text: the axis name, without "::"
  Plus,
};

struct XPathToken {
  TokenKind kind = TokenKind::Slash;
  std::string text;
  bool call = false;
  std::size_t offset = 0;  // first character, in scalar values

  // How the token reads in messages.
  std::string shown() const;
};

std::expected<std::vector<XPathToken>, XPathError> tokenize(std::string_view source);

std::expected<Translation, XPathError> translate(std::string_view source);

// A name of alphanumerics, "-", "." and "_" as is; any other between single quotes.
std::string bare_name(std::string_view name);
// A text between double quotes, or single quotes when it holds a double quote.
std::expected<std::string, XPathError> literal(std::string_view text);
// A backslash before each of \ ^ $ . | ? * + [ ] { }.
std::string escape_regex(std::string_view text);

}  // namespace vesko::xpath
