/*
 * Sorts a source into a kind by matching the extension of its path, ASCII case folded, against
 * fixed word lists. Where the name settles nothing, the archive and SQLite tests read a few
 * leading bytes from disk, while the XML, HTML and pelta tests look at text the caller already
 * holds. The tests on a path cut the extension themselves; those on an extension expect it already
 * cut, without its dot. Nothing is remembered between calls, so they can run in any order.
 */
#include "vesko-open/src/kinds.hpp"

#include "vesko-archive/src/archive.hpp"

#include <array>
#include <cerrno>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "vesko-html/src/markup_kind.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-tree-sitter/src/syntax_tree.hpp"

namespace vesko::open {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool one_of(std::string_view ext, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (ascii_iequals(ext, w)) return true;
  }
  return false;
}

// A path without an extension matches no list, so a bare name like README answers false here.
bool path_ext_one_of(std::string_view path, std::initializer_list<std::string_view> words) {
  const auto ext = extension(path);
  return ext && one_of(*ext, words);
}

// Up to `n` leading bytes of a regular file, read without ever blocking on
// the open: a FIFO, device or socket answers nothing. `exact` reads until n
// bytes or the end; otherwise one read is made.
std::optional<std::string> probe(std::string_view path, std::size_t n, bool exact) {
  // O_NOCTTY keeps a terminal named by the path from becoming the controlling terminal of the
  // process.
  auto file = platform::RegularFile::open(std::string(path), O_NOCTTY);
  if (!file) return std::nullopt;
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(file->fd(), out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here, and the bytes gathered so far are still
    // returned, so a short result does not tell one from the other.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
    if (!exact) break;
  }
  // Drops the zero padding past what was read; an empty file gives an empty string, not nullopt.
  out.resize(got);
  return out;
}

std::string_view skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // The range from tab to carriage return also covers line feed, vertical tab and form feed.
      if (c != ' ' && (c < '\t' || c > '\r')) break;
      ++i;
      continue;
    }
    // The decoder advances j, and i follows only after a space, so the first character that is not
    // one stays whole in the result.
    std::size_t j = i;
    if (!html::is_unicode_space(utf8::next(text, j))) break;
    i = j;
  }
  return text.substr(i);
}

}  // namespace

std::optional<std::string_view> extension(std::string_view path) {
  // The last component, trailing separators ignored as the platform's path
  // rules do ("a/b.json/" names b.json).
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  // "a.tar.gz" gives "gz" and ".bashrc" gives none, but "name." gives an extension that is present
  // and empty.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (!utf8::valid(ext)) return std::nullopt;
  // A view into the caller's path, valid only as long as that buffer.
  return ext;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string lower_extension(std::string_view path) {
  const auto ext = extension(path);
  if (!ext) return {};
  std::string out(*ext);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_pdf_file(std::string_view ext) { return one_of(ext, {"pdf"}); }
bool is_cbor_file(std::string_view ext) { return one_of(ext, {"cbor"}); }
bool is_pelta_file(std::string_view ext) { return one_of(ext, {"pld", "plk"}); }
bool is_bib_file(std::string_view ext) { return one_of(ext, {"bib"}); }
// The grammars of the syntax-tree layer, asked with the extension lower-cased.
bool is_code_file(std::string_view ext) {
  std::string lower(ext);
  for (char& c : lower) c = ascii_lower(c);
  return tree_sitter::has_grammar(lower);
}

bool is_ofd_file(std::string_view path) { return path_ext_one_of(path, {"ofd"}); }
bool is_djvu_file(std::string_view path) { return path_ext_one_of(path, {"djv", "djvu"}); }
bool is_mbox_file(std::string_view path) { return path_ext_one_of(path, {"mbox"}); }

bool is_mail_message_file(std::string_view path) { return path_ext_one_of(path, {"eml"}); }
bool is_query_file(std::string_view path) { return path_ext_one_of(path, {"vesko"}); }

std::optional<std::uint8_t> csv_delimiter(std::string_view path) {
  const auto ext = extension(path);
  if (!ext) return std::nullopt;
  if (ascii_iequals(*ext, "csv")) return std::uint8_t{','};
  if (ascii_iequals(*ext, "tsv")) return std::uint8_t{'\t'};
  return std::nullopt;
}

bool is_known_text_file(std::string_view path) {
  return path_ext_one_of(path, {"md",   "markdown", "csv",  "tsv",     "yml",     "yaml", "toml", "json", "jsonl",
                                "ndjson", "xml",    "xhtml", "svg",    "fb2",     "htm",  "html", "txt",  "conllu",
                                "conllup", "tesk",  "besk", "wesk",    "vesko",   "pld",  "plk"});
}

// The archive reader's own lists.
bool is_archive_extension(std::string_view ext) { return archive::is_archive_extension(ext); }
bool is_container_extension(std::string_view ext) { return archive::is_container_extension(ext); }

bool is_archive_file(std::string_view path) {
  if (const auto ext = extension(path); ext && (is_archive_extension(*ext) || is_container_extension(*ext))) {
    return true;
  }
  // Comes before the probe, so a .csv whose text happens to begin with "PK" stays text.
  if (is_known_text_file(path)) return false;
  const auto head = probe(path, 2, false);
  if (!head || head->size() != 2) return false;
  // The two-byte starts of gzip and of zip.
  return *head == "\x1F\x8B" || *head == "PK";
}

bool is_sqlite_file(std::string_view path) {
  if (path_ext_one_of(path, {"sqlite3", "sqlite", "db"})) return true;
  if (is_known_text_file(path)) return false;
  const auto head = probe(path, 16, true);
  // The explicit length keeps the final NUL, which belongs to the signature; a file shorter than
  // 16 bytes compares unequal.
  return head && *head == std::string_view("SQLite format 3\0", 16);
}

bool is_xml_file(std::optional<std::string_view> path, std::string_view text) {
  if (path && path_ext_one_of(*path, {"xml", "svg", "fb2", "xhtml"})) return true;
  if (path && path_ext_one_of(*path, {"htm", "html"})) return false;
  return html::markup_is_xml(skip_leading_space(text));
}

bool is_html_file(std::optional<std::string_view> path, std::string_view text) {
  if (path && path_ext_one_of(*path, {"htm", "html"})) return true;
  // XML text begins with '<' too, so this and is_xml_file can both say yes, and the order in which
  // a caller asks them matters.
  return skip_leading_space(text).starts_with('<');
}

bool has_pelta_header(std::string_view text) {
  const auto line_at = [&](std::size_t from) {
    if (from > text.size()) return std::string_view();
    std::string_view rest = text.substr(from);
    std::string_view line = rest.substr(0, rest.find('\n'));
    // A carriage return goes only when a line feed follows; one that ends the text stays in the
    // line.
    if (line.size() < rest.size() && line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::string_view line = line_at(0);
  // A "#!" line is skipped once and the header looked for on the second line; a text that is
  // nothing but that line has no header.
  if (line.size() >= 2 && line.starts_with("#!")) {
    const std::size_t lf = text.find('\n');
    line = lf == std::string_view::npos ? std::string_view() : line_at(lf + 1);
  }
  line = skip_leading_space(line);
  // The second literal is three backslashes and an exclamation mark once its escapes are read.
  return line.size() >= 4 && (line.starts_with("@@@!") || line.starts_with("\\\\\\!"));
}

std::optional<std::string> regular_file_head(std::string_view path, std::size_t n) { return probe(path, n, true); }

bool is_postgres_target(std::string_view text) {
  // "host=" is the start of a libpq keyword and value string; the match is case-sensitive and
  // allows no leading space.
  return text.starts_with("postgres://") || text.starts_with("postgresql://") || text.starts_with("host=");
}

}  // namespace vesko::open
