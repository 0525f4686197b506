#pragma once
// The lexer: query text (also definitions files and fragments) to tokens and
// the parallel list of character spans. It folds alternative spellings into
// one kind, expands parenthesised shorthands, enforces operator spacing and
// refuses retired spellings. The first fault ends the call.
//
// The module `lexer/` holds this lexer and the `Token` kinds (`token.hpp`). It
// may call `encoding/` and `error/`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "lexer/token.hpp"

namespace vesko::lexer {

struct Lexed {
  std::vector<Token> tokens;
  std::vector<Span> spans;  // spans[i] locates tokens[i]
};

// Lexes the whole text. Malformed UTF-8 sequences read as U+FFFD, each one
// character. Errors have kind Lex (Unsupported for a character that starts no
// lexeme) and carry no position.
Result<Lexed> lex(std::string_view text);
// The same, without the spans.
Result<std::vector<Token>> lex_tokens(std::string_view text);

// "-" then a letter, then letters, digits, "-" and "_" ("-v", "-name").
bool is_option_name(std::string_view text);

// Character classes of the language.
bool is_whitespace(char32_t c);    // Unicode White_Space
bool is_letter(char32_t c);        // ASCII letter or Unicode Alphabetic
bool is_alphanumeric(char32_t c);  // letter, ASCII digit, or general category Nd, Nl, No
// Whether c may continue a name: alphanumeric or one of "*", "+", "-", ".", "_".
bool is_name_char(char32_t c);
inline bool is_name_char_not_bang(char32_t c) { return is_name_char(c); }

// Whether some character is not a word character (alphanumeric or "_"); false
// for the empty text.
bool has_non_word_char(std::u32string_view chars);
bool has_non_word_char(std::string_view utf8_text);
inline bool has_non_identifier_char(std::string_view utf8_text) { return has_non_word_char(utf8_text); }

// Skips whitespace, reads ASCII digits, skips whitespace. None when there were
// no digits or the value does not fit 64 bits; pos is advanced past all that
// was read in every case.
std::optional<std::uint64_t> read_count(std::u32string_view chars, std::size_t& pos);

// Whether the name, written bare after a step operator ("/name"), reads back
// as a name test of exactly that name: "_" (the served node), "a--b" (an edge
// step) and ".." (the parent) do not, and need quotes.
bool reads_as_step_name(std::string_view name);
// Appends a node's name as the step text that finds that node again, the
// form result paths are printed in: bare when it reads back as exactly that
// name test ("items", "0", "a-b"), else in double quotes ("dc:creator",
// "a b", "a*"), with a backslash before a double quote, a backslash, and the
// "$" of "${" or the "(" of "(," that would open a hole.
void append_step_name(std::string& out, std::string_view name);
// Whether append_step_name writes the name bare.
bool bare_step_name(std::string_view name);

// The Name token the lexer makes for a name inside a rewritten form: unquoted, glued.
Token glued_name(std::string_view text);
inline Token make_glued_name(std::string_view text) { return glued_name(text); }

}  // namespace vesko::lexer
