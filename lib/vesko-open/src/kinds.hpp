#pragma once
// What a source is, from its name, a few leading bytes of a regular file, or
// the start of its text. No test fails: every I/O problem answers no.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::open {

// The extension of a path's last component (after its last dot; none without
// a dot or when the only dot leads the name); none when it is not UTF-8.
std::optional<std::string_view> extension(std::string_view path);
// ASCII case-insensitive equality: only A to Z fold, lengths must match.
bool ascii_iequals(std::string_view a, std::string_view b);
// The extension lower-cased in ASCII, or empty when there is none.
std::string lower_extension(std::string_view path);

// On an extension text.
bool is_pdf_file(std::string_view ext);
bool is_cbor_file(std::string_view ext);
bool is_pelta_file(std::string_view ext);
bool is_bib_file(std::string_view ext);
bool is_code_file(std::string_view ext);

// On a path (the extension taken inside).
bool is_ofd_file(std::string_view path);
bool is_djvu_file(std::string_view path);
// A mailbox file, which opens through "mail:" only.
bool is_mbox_file(std::string_view path);
// A file of one mail message (.eml), which opens through "mail:" only.
bool is_mail_message_file(std::string_view path);
bool is_query_file(std::string_view path);
// ',' for csv, '\t' for tsv, none otherwise.
std::optional<std::uint8_t> csv_delimiter(std::string_view path);
bool is_known_text_file(std::string_view path);
bool is_archive_extension(std::string_view ext);
bool is_container_extension(std::string_view ext);

// Magic bytes, read only when the extension decides nothing, and only from a
// regular file: the probe opens without blocking and answers no for a FIFO,
// a device or a socket.
bool is_archive_file(std::string_view path);
bool is_sqlite_file(std::string_view path);
// Up to `n` leading bytes of a regular file (none for anything else, or when
// it cannot be opened); reads until n bytes or the end.
std::optional<std::string> regular_file_head(std::string_view path, std::size_t n);

// On the text (with an optional path whose extension may decide first).
bool is_xml_file(std::optional<std::string_view> path, std::string_view text);
bool is_html_file(std::optional<std::string_view> path, std::string_view text);
bool has_pelta_header(std::string_view text);

// On a target text.
bool is_postgres_target(std::string_view text);

}  // namespace vesko::open
