/*
 * Turns the bytes of an EPUB into one list of text blocks. read_package opens the zip, follows
 * container.xml to the package document, collects its manifest and spine, and passes each spine
 * document through the HTML reader. rebase_blocks has to run on a document's blocks before they
 * join the book, since an id unique in one document may recur in the next. Failures travel up as
 * message strings that name the member where one is involved.
 */
#include "vesko-text-epub/src/text_epub.hpp"

#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "adapter/errors.hpp"
#include "encoding/utf8.hpp"
#include "vesko-text-html/src/text_html.hpp"
#include "vesko-xml/src/pull_reader.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::text_epub {

namespace {

namespace ev = text::ev;

constexpr std::string_view kContainer = "META-INF/container.xml";

// Any kind other than an unknown label is reported as invalid UTF-8, with the offset and line
// where the valid text ended.
std::string decode_message(const source::DecodeError& e) {
  if (e.kind == source::DecodeError::Kind::UnknownLabel) {
    return encoding::TextDecodeError::unknown_label(e.label).display();
  }
  return encoding::TextDecodeError::not_utf8(e.valid_up_to, e.line).display();
}

std::string member_error(std::string_view name, std::string_view message) {
  return fmt::format("member {}: {}", name, message);
}

// The member's text; none when it is absent or cannot be opened; a failure
// when it is there but its bytes cannot be read within the bounds or decoded.
std::expected<std::optional<std::string>, std::string> read_member(const zip::ZipArchive& archive,
                                                                  std::string_view name,
                                                                  const source::DecodeOptions& decoding) {
  const auto index = archive.find(name);
  // The order matters: the index may be dereferenced only once find has given one. Callers read
  // the empty result in two ways: for the container and the package it is an error, for a spine
  // document a skip.
  if (!index || !archive.check_local_header(*index) || archive.entries()[*index].encrypted()) return std::nullopt;
  auto bytes = archive.read(*index);
  if (!bytes) {
    const zip::ReadFailure& f = bytes.error();
    switch (f.kind) {
      // A refused member counts as one that cannot be opened, so it gives the empty result and no
      // message.
      case zip::ReadFailure::Kind::Refused:
        return std::nullopt;
      // The bound means different things by kind: a number of bytes here, a multiple of the
      // compressed size in the next case.
      case zip::ReadFailure::Kind::TooLarge:
        return std::unexpected(member_error(name, fmt::format("more than {} bytes decompressed", f.bound)));
      case zip::ReadFailure::Kind::Ratio:
        return std::unexpected(
            member_error(name, fmt::format("decompresses to more than {} times its compressed size", f.bound)));
      case zip::ReadFailure::Kind::Failed:
        return std::unexpected(member_error(name, f.message));
    }
  }
  // raw only views the bytes, so bytes has to stay alive until decode_by has produced its own
  // text.
  const std::string_view raw = *bytes;
  auto decoded = source::decode_by(decoding.declared, raw, [&] { return source::xml_declared_encoding(raw); });
  if (!decoded) return std::unexpected(member_error(name, decode_message(decoded.error())));
  return std::move(decoded->text);
}

// Cuts a namespace prefix, so opf:item and item compare equal. The prefix is not resolved to its
// namespace.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The wanted name is compared in full, prefix included, and the first match decides. A tag whose
// attributes cannot be read, a missing attribute and a value that does not unescape all give
// nullopt. The caller lends scratch so that one vector serves many tags.
std::optional<std::string> attribute(xml::PullReader& reader, const xml::Event& tag, std::string_view wanted,
                                     std::vector<xml::Attribute>& scratch) {
  if (!reader.attributes(tag, scratch)) return std::nullopt;
  for (const xml::Attribute& a : scratch) {
    if (a.name != wanted) continue;
    std::string out;
    if (!xml::unescape_value(a.raw_value, a.value_offset, out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Keeps the closing slash: OEBPS/content.opf gives OEBPS/, and a bare content.opf gives an empty
// string.
std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters is_hex accepts. Setting bit 0x20 lowers a letter, so F becomes f and gives 5
// + 10 = 15.
int hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

std::string clean_href(std::string_view href) {
  const std::string_view path = href.substr(0, href.find('#'));
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must be inside the path: in "a%2" the sign is at 1 and 1 + 2 is not below the
    // size 3, so it is copied as it stands.
    if (path[i] == '%' && i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2])) {
      out.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  // All or nothing: if the decoded bytes are not UTF-8, the path goes back with every escape still
  // in it. The fragment stays off either way.
  if (!utf8::valid(out)) return std::string(path);
  return out;
}

std::string resolve_path(std::string_view directory, std::string_view path) {
  // These are views into both arguments, copied into out before the function returns.
  std::vector<std::string_view> kept;
  const auto pieces = [](std::string_view s, auto&& f) {
    std::size_t at = 0;
    // The bound includes the size itself, so an empty string or a closing slash yields one last
    // empty piece. Both callbacks below drop empty pieces.
    while (at <= s.size()) {
      const std::size_t slash = s.find('/', at);
      const std::string_view piece = s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
      f(piece);
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
  };
  // The directory's pieces are taken as they are, so a ".." in it stays: A/../B/ with x gives
  // A/../B/x.
  pieces(directory, [&](std::string_view p) {
    if (!p.empty()) kept.push_back(p);
  });
  pieces(path, [&](std::string_view p) {
    if (p.empty() || p == ".") return;
    if (p == "..") {
      // With nothing left to drop, ".." is ignored: OEBPS/ with ../../cover.xhtml gives
      // cover.xhtml.
      if (!kept.empty()) kept.pop_back();
      return;
    }
    kept.push_back(p);
  });
  std::string out;
  for (std::string_view p : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

// Prefixes are compared by exact case, and an empty target counts as relative.
bool is_relative_target(std::string_view target) {
  return target.find("://") == std::string_view::npos && !target.starts_with("mailto:") && !target.starts_with('/');
}

void rebase_blocks(std::vector<text::BlockEvent>& blocks, std::string_view name, std::string_view directory) {
  // Only anchors, ids and references are rewritten. Other events, note calls among them, pass
  // through with their labels unchanged.
  for (text::BlockEvent& e : blocks) {
    if (auto* a = std::get_if<ev::Anchor>(&e)) {
      a->name = fmt::format("{}#{}", name, a->name);
    } else if (auto* id = std::get_if<ev::Id>(&e)) {
      id->name = fmt::format("{}#{}", name, id->name);
    } else if (auto* ref = std::get_if<ev::Ref>(&e)) {
      // Read before the target is rewritten, because it decides both whether the target is
      // resolved and what the flag becomes.
      const bool internal = ref->internal != 0;
      if (ref->target.starts_with('#')) {
        ref->target = fmt::format("{}#{}", name, std::string_view(ref->target).substr(1));
      } else if (!internal && !is_relative_target(ref->target)) {
        continue;
      } else {
        // The fragment is set aside first because clean_href would drop it. In Text/, ch2.xhtml#a
        // is resolved as Text/ch2.xhtml and then gets #a back.
        const std::size_t hash = ref->target.find('#');
        const std::string path = resolve_path(directory, clean_href(std::string_view(ref->target).substr(0, hash)));
        ref->target = hash == std::string::npos
                          ? path
                          : fmt::format("{}#{}", path, std::string_view(ref->target).substr(hash + 1));
      }
      // A relative link that came in as external turns internal here, as its target is now a path
      // within the book.
      ref->internal = static_cast<std::uint8_t>(internal || is_relative_target(ref->target));
    }
  }
}

std::expected<std::vector<text::BlockEvent>, std::string> read_package(std::string_view bytes,
                                                                      const source::DecodeOptions& decoding) {
  auto archive = zip::ZipArchive::lending(bytes);
  if (!archive) return std::unexpected("not an epub (zip) container: " + archive.error());

  auto container = read_member(*archive, kContainer, decoding);
  // The result has two layers: the outer one fails when the member is there but unreadable, the
  // inner one is empty when there is no member to read.
  if (!container) return std::unexpected(std::move(container.error()));
  if (!*container) return std::unexpected(std::string("META-INF/container.xml is missing \xE2\x80\x94 not an EPUB"));

  std::vector<xml::Attribute> scratch;
  std::optional<std::string> package_path;
  {
    xml::PullReader reader(**container);
    // The first rootfile with a readable full-path wins, and one without it is passed over. A
    // parse error ends the search just as the end of the text does.
    while (!package_path) {
      auto event = reader.next();
      if (!event || event->kind == xml::EventKind::Eof) break;
      if (event->kind != xml::EventKind::Start && event->kind != xml::EventKind::Empty) continue;
      if (local_name(event->name) != "rootfile") continue;
      package_path = attribute(reader, *event, "full-path", scratch);
    }
  }
  if (!package_path) return std::unexpected(std::string("container.xml names no package rootfile"));

  auto package = read_member(*archive, *package_path, decoding);
  if (!package) return std::unexpected(std::move(package.error()));
  if (!*package) return std::unexpected(fmt::format("the package ({}) is missing from the archive", *package_path));
  const std::string base = directory_of(*package_path);

  // Both lists are filled in one pass and matched only afterwards, so the package may put its
  // spine before its manifest.
  std::vector<std::string> spine;
  std::unordered_map<std::string, std::string> manifest;
  {
    xml::PullReader reader(**package);
    while (true) {
      auto event = reader.next();
      if (!event || event->kind == xml::EventKind::Eof) break;  // what came before an error still counts
      if (event->kind != xml::EventKind::Start && event->kind != xml::EventKind::Empty) continue;
      const std::string_view name = local_name(event->name);
      if (name == "itemref") {
        // Only the value "no" skips an entry. A missing attribute gives nullopt, which differs
        // from "no", so the entry is read.
        if (attribute(reader, *event, "linear", scratch) == std::optional<std::string>("no")) continue;
        if (auto idref = attribute(reader, *event, "idref", scratch)) spine.push_back(std::move(*idref));
      } else if (name == "item") {
        auto id = attribute(reader, *event, "id", scratch);
        auto href = attribute(reader, *event, "href", scratch);
        // When an id occurs twice, the later item replaces the earlier one.
        if (id && href) manifest.insert_or_assign(std::move(*id), std::move(*href));
      }
    }
  }

  std::vector<text::BlockEvent> book;
  // A first guess of one block per 64 bytes of archive: 6400 bytes reserve room for 104. The
  // vector still grows when that is too little.
  book.reserve(bytes.size() / 64 + 4);
  // A document is read once, however many spine items name it (with
  // fragments or not): a book that names one file for each of its parts
  // would otherwise give that file's text once a part.
  std::unordered_set<std::string> read_before;
  for (const std::string& idref : spine) {
    const auto item = manifest.find(idref);
    if (item == manifest.end()) continue;
    const std::string href = clean_href(item->second);
    const std::string member = resolve_path(base, href);
    // The key is the resolved path, so ch1.xhtml#a and ch1.xhtml#b are one document. It is entered
    // before the read, so a member that turns out to be absent is not looked up again.
    if (!read_before.insert(member).second) continue;
    auto text = read_member(*archive, member, decoding);
    if (!text) return std::unexpected(std::move(text.error()));
    // An absent document is left out and the book goes on, whereas one that fails to read or parse
    // ends the whole read.
    if (!*text) continue;
    auto blocks = text_html::read_fragment(**text);
    if (!blocks) return std::unexpected(member_error(member, blocks.error()));
    // Names are built from href, relative to the package, and not from member. Links are resolved
    // against the same root, so an anchor Text/ch1.xhtml#x and a link to it from Text/ch2.xhtml
    // come out alike.
    rebase_blocks(*blocks, href, directory_of(href));
    book.insert(book.end(), std::make_move_iterator(blocks->begin()), std::make_move_iterator(blocks->end()));
  }
  return book;
}

std::expected<text::TextModel, std::string> read(std::string_view bytes, const source::DecodeOptions& decoding) {
  auto blocks = read_package(bytes, decoding);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return text::assemble_blocks(std::move(*blocks));
}

}  // namespace vesko::text_epub
