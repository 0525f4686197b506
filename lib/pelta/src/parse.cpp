/*
 * Turns source text into either a document or a dialektos definition, the first declaration line
 * deciding which. Text from a file is read whole and checked as UTF-8, then joins the road of text
 * handed in directly; both meet in `parse_any`, which drops a byte-order mark, looks at the
 * declaration and calls the definition reader or the document parser. Each reader gets the text in
 * Form C, as a view that may rest on a local buffer, so that buffer has to outlive the parse. A
 * separate check serves callers that accept documents only.
 */
#include "pelta/src/parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/src/text.hpp"
#include "translit/bodies.hpp"

namespace vesko::pelta {

namespace {

// The size limit passed is the largest 64-bit value, so length alone refuses no file. Each
// refusal, whatever its cause, comes back as MissingResource with the path and a reason.
Result<std::string> read_whole(const std::string& path) {
  auto text = platform::read_regular(path, UINT64_MAX);
  if (!text) {
    const platform::FileRefusal& refusal = text.error();
    const std::string reason = refusal.is_directory() ? std::strerror(EISDIR) : refusal.reason();
    return fail(Error::of(ErrorKind::MissingResource, fmt::format("{}: {}", path, reason)));
  }
  return std::move(*text);
}

}  // namespace

Result<Parsed> parse_file(std::string_view path, const dialektos::Library& library) {
  auto bytes = read_whole(std::string(path));
  if (!bytes) return fail(std::move(bytes.error()));
  // The parsers step through the text by UTF-8 lead bytes, so a file that is not well-formed is
  // refused before either of them sees it.
  if (!utf8::valid(*bytes)) return fail(Error::of(ErrorKind::InvalidUtf8));
  return parse_document(*bytes, path, library);
}

namespace {

// The line that starts at `from`, without the carriage return of a CR LF
// break; `from` moves past the line feed (to npos when there is none).
std::string_view take_line(std::string_view text, std::size_t& from) {
  // `from` must not be past the end here: a `substr` from npos would throw, which is why the
  // caller tests it before asking for a second line.
  const std::size_t lf = text.find('\n', from);
  std::string_view line = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  from = lf == std::string_view::npos ? std::string_view::npos : lf + 1;
  return line;
}

}  // namespace

bool is_definition_source(std::string_view text) {
  // Only the first line or two are read, however long the text.
  std::size_t at = 0;
  std::string_view line = text.empty() ? std::string_view() : take_line(text, at);
  if (line.size() >= 2 && line.starts_with("#!")) {
    // A text that is nothing but a "#!" line leaves an empty line here, which then fails the
    // declaration test.
    line = at == std::string_view::npos || at >= text.size() ? std::string_view() : take_line(text, at);
  }
  line = trim(line);
  if (!line.starts_with("@@@!") && !line.starts_with("\\\\\\!")) return false;
  line.remove_prefix(4);
  return line.substr(0, line.find('@')) == "pelta";
}

Result<dialektos::Dialektos> parse_definition_source(std::string_view text, std::string_view origin,
                                                     const dialektos::Library& library) {
  const std::filesystem::path path{std::string(origin)};
  std::string name = path.stem().string();
  // The stem comes from a path, whose bytes need not be UTF-8; decoding and encoding it again
  // gives a name that is.
  if (!utf8::valid(name)) name = utf8::encode(utf8::decode(name));
  const std::filesystem::path parent = path.parent_path();
  const std::string dir = parent.empty() ? std::string(".") : parent.string();
  std::string storage;
  // The result may view `storage` instead of `text`, so `storage` stays in scope until the
  // definition is parsed.
  const std::string_view nfc = translit::detail::to_nfc(text, storage);
  const dialektos::DirLoader loader(dir);
  dialektos::LoadContext ctx;
  ctx.library = &library;
  ctx.stack.assign(1, name);
  return dialektos::parse_definition(nfc, origin, name, loader, ctx);
}

Result<void> check_document_source(std::string_view text, std::string_view origin) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!is_definition_source(text)) return {};
  // A definition that reads is named as one by the caller; one that does
  // not is most often a document written under the wrong declaration. The
  // document parser names the meta-dialektos before it reads a block.
  if (parse_definition_source(text, origin)) return {};
  // Running the document parser gets its own error with its location. Should it raise none, the
  // line below refuses the text all the same.
  if (auto refused = parser::parse_source(text, origin); !refused) return fail(std::move(refused.error()));
  return fail(Error::of(ErrorKind::InvalidDeclaration,
                        "`pelta` declares a dialektos definition file, not a document; process it as a definition"));
}

namespace {

Result<Parsed> parse_any(std::string_view text, std::string_view origin, const dialektos::Library& library,
                         parser::BlockSink* sink) {
  // The mark has to go first, since `is_definition_source` looks for the declaration at the very
  // start of the line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A definition goes back whole as the result; the sink is not told of it.
  if (is_definition_source(text)) {
    auto d = parse_definition_source(text, origin, library);
    if (!d) return fail(std::move(d.error()));
    return Parsed(std::move(*d));
  }
  std::string storage;
  const std::string_view nfc = translit::detail::to_nfc(text, storage);
  auto doc = parser::parse_source(nfc, origin, library, sink);
  if (!doc) return fail(std::move(doc.error()));
  return Parsed(std::move(*doc));
}

}  // namespace

Result<Parsed> parse_document(std::string_view text, std::string_view origin, const dialektos::Library& library) {
  return parse_any(text, origin, library, nullptr);
}

Result<Parsed> parse_document(std::string_view text, std::string_view origin, parser::BlockSink& sink,
                              const dialektos::Library& library) {
  return parse_any(text, origin, library, &sink);
}

}  // namespace vesko::pelta
