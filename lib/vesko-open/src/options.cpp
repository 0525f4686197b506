// The option suffixes of a source text: a plain path's (encoding=,
// delimiter=, decimal=) and a prefixed reading's (encoding=, references=).
// Options go into the open's context and the path comes back alone, so no
// route ever joins the two again.

#include <array>

#include <sys/stat.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "source/source.hpp"
#include "target/target.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-open/src/open.hpp"

namespace vesko::open {

namespace {

// stat follows links and accepts a folder or device as well as a file; any failure, a refused
// permission included, counts as not there. The copy supplies the terminating zero stat needs.
bool exists(std::string_view path) {
  const std::string name(path);
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// A letter, digit, '+', '-' or '.' before the first ':', which is not the
// first byte: a prefix or a scheme (and a drive letter).
bool is_prefixed(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // One other byte before the colon settles it: "koine:a" is prefixed, "./a:b" is not, because of
  // its slash.
  for (char c : text.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Calls f(piece) for each non-empty piece of an option list split at '&';
// stops at the first failure.
template <class F>
OpenResult<void> each_piece(std::string_view list, F&& f) {
  while (!list.empty()) {
    const std::size_t amp = list.find('&');
    const std::string_view piece = list.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the last piece would repeat forever.
    list = amp == std::string_view::npos ? std::string_view() : list.substr(amp + 1);
    // Doubled or trailing separators are harmless: "a=1&&b=2&" gives f just "a=1" and "b=2".
    if (piece.empty()) continue;
    if (auto r = f(piece); !r) return r;
  }
  return {};
}

bool usable_label(std::string_view label) { return source::encoding_for_label(label).has_value(); }

}  // namespace

OpenResult<std::string> parse_source_options(std::string_view source, OpenContext& context) {
  // Cleared before the early returns, so a path returned whole carries no option left from an
  // earlier parse.
  context.encoding.reset();
  context.csv_delimiter.reset();
  context.csv_decimal_comma = false;
  if (!utf8::valid(source)) return std::string(source);
  const bool prefixed = is_prefixed(source);
  // Must come before the split: an existing file whose name holds a "?" is opened under that full
  // name, with no options read.
  if (exists(source)) return std::string(source);
  const std::size_t q = source.rfind('?');
  // A prefixed source keeps its "?" and what follows, since those options have other keys and are
  // parsed by its own route.
  if (q == std::string_view::npos || prefixed) return std::string(source);
  const std::string_view path = source.substr(0, q);
  // Carried across the pieces: in "delimiter=;&decimal=," the decimal is applied to a dialect that
  // already has the semicolon.
  csv::CsvDialect dialect;
  auto applied = each_piece(source.substr(q + 1), [&](std::string_view piece) -> OpenResult<void> {
    // A bare word has no "=", so the whole piece becomes the key and every test below rejects it;
    // "encoding=" passes them with an empty value.
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (eq != std::string_view::npos && key == "delimiter") {
      auto d = csv::CsvDialect::with_delimiter(dialect, value);
      if (!d) return std::unexpected(OpenError::message(d.error().to_string()));
      dialect = *d;
      context.csv_delimiter = dialect.delimiter;
      return {};
    }
    if (eq != std::string_view::npos && key == "decimal") {
      auto d = csv::CsvDialect::with_decimal(dialect, value);
      if (!d) return std::unexpected(OpenError::message(d.error().to_string()));
      dialect = *d;
      context.csv_decimal_comma = dialect.decimal_comma;
      return {};
    }
    if (eq != std::string_view::npos && key == "encoding") {
      // Checked here so that a bad label fails before any of the file is read.
      if (!usable_label(value)) {
        return std::unexpected(OpenError::message(shown(source) + ": unknown encoding label " + debug_quote(value)));
      }
      context.set_encoding(value);
      return {};
    }
    // A missing "notes?.txt" ends here too: its path is "notes" and ".txt" is an unknown option,
    // so the failure is not one of a missing file.
    return std::unexpected(OpenError::message("unknown option " + debug_quote(target::redact_target(piece)) + " on " + shown(path) +
                                              " \xE2\x80\x94 a file or folder takes encoding=, delimiter=, decimal="));
  });
  if (!applied) return std::unexpected(std::move(applied.error()));
  return std::string(path);
}

OpenResult<void> apply_references_option(std::string_view value, OpenContext& context) {
  static constexpr std::array<std::string_view, 4> kStyles{"gost", "gb7714", "cmos", "ams"};
  for (std::string_view s : kStyles) {
    // The match is exact, so "GOST" is refused.
    if (s == value) {
      context.set_references(std::string(value));
      return {};
    }
  }
  return std::unexpected(
      OpenError::message("references=" + std::string(value) + " \xE2\x80\x94 references= takes gost, gb7714, cmos, ams"));
}

OpenResult<std::string> parse_reader_options(std::string_view text, OpenContext& context) {
  // Only the style is cleared; an encoding already in the context stays unless encoding= replaces
  // it.
  context.set_references(std::nullopt);
  if (exists(text)) return std::string(text);
  const std::size_t q = text.rfind('?');
  if (q == std::string_view::npos) return std::string(text);
  const std::string_view path = text.substr(0, q);
  // Pieces take effect as they are met: a repeated key keeps its last value, and a failure leaves
  // the earlier pieces' values in the context.
  auto applied = each_piece(text.substr(q + 1), [&](std::string_view piece) -> OpenResult<void> {
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (eq != std::string_view::npos && key == "encoding") {
      if (!usable_label(value)) return std::unexpected(OpenError::message("unknown encoding label " + debug_quote(value)));
      context.set_encoding(value);
      return {};
    }
    if (eq != std::string_view::npos && key == "references") return apply_references_option(value, context);
    return std::unexpected(OpenError::message("unknown option " + debug_quote(target::redact_target(piece)) + " on " + shown(path) +
                                              " \xE2\x80\x94 this reader takes encoding=, references="));
  });
  if (!applied) return std::unexpected(std::move(applied.error()));
  return std::string(path);
}

}  // namespace vesko::open
