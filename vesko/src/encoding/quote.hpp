#pragma once
// The quoted form used wherever a message or a debug text shows a text or a
// character: double (or single) quotes, a backslash before the quote and the
// backslash, \t \r \n \0, and \u{hex} for characters that are not printable.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesko {

// "text" with escapes; single quotes stand as they are.
std::string debug_quote(std::string_view utf8_text);
void debug_quote_to(std::string& out, std::string_view utf8_text);

// The escapes of the quoted form without the quotes, for the short fixed
// identifiers (chunk ids, form types, tags read from a file) that messages
// show bare.
std::string debug_escaped(std::string_view text);

// The text as it is, but each byte that is no part of a UTF-8 character
// shown as its value (\x{ff}), as the quoted form shows it: what a message
// holds when a reader or a server put raw bytes into it.
std::string with_invalid_bytes_shown(std::string_view text);

// 'c' with escapes; double quotes stand as they are.
std::string debug_quote_char(char32_t c);

// An input quoted inside a message: text of at most kExcerptBytes as it is;
// longer text cut at a character boundary, then "… (N characters)" with its
// full length, so that a message never repeats a whole large input.
inline constexpr std::size_t kExcerptBytes = 300;
std::string excerpt(std::string_view utf8_text);

// A server's own text inside a message (an error reply, a reason): control
// and format characters and bytes that are not UTF-8 escaped as the quoted
// form writes them, the rest as it is; past kServerTextBytes of that it is
// cut at a character boundary and ends "… (cut from N bytes)", so that a
// broken or hostile server neither floods a message nor writes into the
// terminal that shows it.
inline constexpr std::size_t kServerTextBytes = 500;
std::string server_text(std::string_view text);

// Where a byte offset of a text stands, as messages end: " at line L column
// C", both counted from 1, the column in bytes (an offset past the end is
// the end).
std::string text_position(std::string_view text, std::size_t offset);

// Whether c shows as itself in the quoted form (not a control, format,
// unassigned, surrogate, private-use or separator other than the space, and
// not a combining mark).
bool is_printable(char32_t c);

}  // namespace vesko
