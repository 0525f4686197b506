#pragma once
// Internet messages read without a mailbox or a network: the header section
// split from the body, header fields unfolded with lower-case names, MIME
// encoded words decoded, dates read, and the charset a message declares
// sniffed from its raw bytes. The IMAP adapter shares the field reader, the
// decoding of the fields and the date reader, so that a message reads alike
// from a mailbox file and from a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::maildir {

using HeaderField = std::pair<std::string, std::string>;
using HeaderList = std::vector<HeaderField>;

struct MailMessage {
  std::string id;
  HeaderList headers;
  std::string body;
  std::optional<std::string> path;
};

// Where the header section ends: the earlier of CR LF CR LF and LF LF. The
// body starts at `body`; without either the whole text is headers.
struct Split {
  std::size_t header_end = 0;
  std::size_t body = 0;
};
Split split_message(std::string_view text);

// How a line's carriage returns go. Message text loses the CR of a CR LF only
// (a last line without LF keeps a trailing CR); a server's reply also loses
// every CR left at a line's end.
enum class CrRule : std::uint8_t { BeforeLineFeed, LineEnd };

// The fields of a header section: continuation lines joined with one space,
// names trimmed and lower-cased in ASCII, values trimmed. Lines without a
// colon are skipped. Encoded words are left as written.
HeaderList read_fields(std::string_view section, CrRule rule);

// RFC 2047 encoded words (B and Q, a language tag after "*" dropped) decoded;
// white space only between two decoded words dropped; a word that fails is
// kept as written.
std::string decode_encoded_words(std::string_view value);

// Every field's encoded words decoded, in place.
void decode_fields(HeaderList& fields);

// The whole message: fields read and decoded, the body as written.
MailMessage parse_message(std::string_view text, std::string id, std::optional<std::string> path);

struct MailDate {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int16_t offset = 0;   // minutes east of UTC as written
};

// An RFC 2822 date-time ("Tue, 1 Jan 2019 10:00:00 -0500"). Strict reading
// takes days 1 to 31 and years 0 to 9999; the loose one checks no range.
// Either fails on a count that does not fit 64 bits.
std::optional<MailDate> parse_date(std::string_view text, bool strict = true);

// The date of a message: its first "date" field, read strictly. Every road to
// a message (a mailbox file, a server) gives it the same date.
std::optional<MailDate> message_date(const HeaderList& fields);

// The charset parameter of the first Content-Type field of a message's raw
// bytes, or none.
std::optional<std::string> sniff_charset(std::string_view bytes);

}  // namespace vesko::maildir
