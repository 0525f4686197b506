/*
 * Takes an archive member from compressed bytes to decoded text, and supplies the helpers used
 * while walking its XML events. read_member looks the name up, inflates the member and hands the
 * bytes to decode_member; a failure at either step comes back as message text tied to the member's
 * name. PartReader keeps state between calls to next() so that it can drop alternate branches,
 * while the attribute lookups rescan a tag's raw content on every call. Nested tables are folded
 * outward by close_nested_table, and table_event then empties the outermost frame.
 */
#include "vesko-text-docx/src/package.hpp"

#include <simdjson.h>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "source/source.hpp"

namespace vesko::office {

namespace {

// XML's own four white-space characters. std::isspace would depend on the locale and is undefined
// for negative char values, which non-ASCII bytes can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The bound is a byte count for TooLarge but a multiple for Ratio, so each needs its own wording.
std::string read_failure_text(const zip::ReadFailure& f) {
  switch (f.kind) {
    case zip::ReadFailure::Kind::TooLarge:
      return "inflates past the bound of " + std::to_string(f.bound) + " bytes";
    case zip::ReadFailure::Kind::Ratio:
      return "inflates past " + std::to_string(f.bound) + " times its compressed size";
    default:
      return f.message;
  }
}

namespace {

// The raw value of the first well-formed attribute whose name `matches`.
template <class Match>
std::optional<std::string_view> find_raw_attribute(const xml::Event& tag, Match matches) {
  const std::string_view s = tag.content;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    while (i < n && (is_space(s[i]) || s[i] == '/')) ++i;
    const std::size_t start = i;
    while (i < n && !is_space(s[i]) && s[i] != '=') ++i;
    const std::string_view found = s.substr(start, i - start);
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    // A word with no '=' is passed over, and the character reached here starts the next name: in a
    // b="1" the scan drops a and finds b. The loop cannot stall, since a name is empty only when
    // it stands right at an '='.
    if (s[i] != '=') continue;
    ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    const char quote = s[i];
    // An unquoted value is skipped up to white space, so in a=1 b="2" the lookup of b still
    // succeeds.
    if (quote != '"' && quote != '\'') {
      while (i < n && !is_space(s[i])) ++i;
      continue;
    }
    const std::size_t close = s.find(quote, i + 1);
    // Without a closing quote nothing shows where the next attribute would begin, so the search
    // ends.
    if (close == std::string_view::npos) break;
    const std::string_view raw = s.substr(i + 1, close - i - 1);
    i = close + 1;
    // Names are compared only after the whole value has been passed, so text inside another
    // attribute's quotes never matches.
    if (matches(found)) return raw;
  }
  return std::nullopt;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return bytes.size();
  // The prefix length is also the zero-based offset of the first bad byte: "ab" followed by 0xFF
  // gives 2.
  return utf8::valid_up_to(bytes);
}

std::expected<std::string, std::string> decode_member(std::string bytes, const std::optional<std::string>& label) {
  source::DecodeOptions options;
  options.declared = label;
  options.sniffer = [](std::string_view, std::string_view b) { return source::xml_declared_encoding(b); };
  auto decoded = source::decode_owned(options, {}, std::move(bytes), utf8_valid_prefix);
  if (decoded) return std::move(decoded->text);
  const source::DecodeError& e = decoded.error();
  if (e.kind == source::DecodeError::Kind::UnknownLabel) {
    return std::unexpected("unknown encoding label " + debug_quote(e.label) +
                           " (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, \u2026)");
  }
  return std::unexpected("not valid UTF-8 at byte " + std::to_string(e.valid_up_to) +
                         " (no byte-order mark, no declaration); say its encoding with ?encoding=LABEL");
}

std::expected<std::optional<std::string>, MemberError> read_member(const zip::ZipArchive& archive,
                                                                  std::string_view name,
                                                                  const std::optional<std::string>& label) {
  auto index = archive.find(name);
  // An absent member is a success holding an empty optional, which keeps it distinct from one that
  // exists but fails.
  if (!index) return std::optional<std::string>();
  auto bytes = archive.read(*index);
  if (!bytes) return std::unexpected(MemberError{std::string(name), read_failure_text(bytes.error())});
  auto text = decode_member(std::move(*bytes), label);
  if (!text) return std::unexpected(MemberError{std::string(name), std::move(text.error())});
  return std::optional<std::string>(std::move(*text));
}

std::vector<std::string_view> member_names(const zip::ZipArchive& archive) {
  // The views copy no text, so they must not outlive the storage of the archive's entry names.
  std::vector<std::string_view> names;
  names.reserve(archive.size());
  for (const zip::ZipEntry& entry : archive.entries()) names.push_back(entry.name);
  return names;
}

std::optional<std::string> attribute(const xml::Event& tag, std::string_view name) {
  auto raw = find_raw_attribute(tag, [name](std::string_view found) { return found == name; });
  if (!raw) return std::nullopt;
  std::string out;
  if (!xml::unescape_value(*raw, 0, out)) return std::nullopt;
  return out;
}

// The result is a view into the tag's content and lasts only as long as that does. With two
// prefixes on the same local name, the first written wins.
std::optional<std::string_view> raw_attribute_local(const xml::Event& tag, std::string_view local) {
  return find_raw_attribute(tag, [local](std::string_view found) { return xml::local_name(found) == local; });
}

std::optional<std::string> resolve_entity(std::string_view name) {
  // The name comes without '&' and ';': "#65" gives "A" and "amp" gives "&".
  if (name.starts_with('#')) {
    auto c = xml::char_reference(name.substr(1), 0);
    if (!c) return std::nullopt;
    std::string out;
    utf8::append(out, *c);
    return out;
  }
  if (auto c = xml::predefined_entity(name)) return std::string(1, *c);
  return std::nullopt;
}

xml::ReadResult<xml::Event> PartReader::next() {
  for (;;) {
    auto e = raw_next();
    // Errors and the end of input are returned even while a branch is being skipped.
    if (!e || e->kind == xml::EventKind::Eof) return e;
    const bool start = e->kind == xml::EventKind::Start;
    // This test comes before the alternate-content ones, so an mc:AlternateContent inside a
    // skipped branch never touches alternates_. The branch's own end tag brings the count from 1
    // to 0 and is swallowed too.
    if (skip_) {
      if (start) {
        ++skip_;
      } else if (e->kind == xml::EventKind::End) {
        --skip_;
      }
      continue;
    }
    const std::string_view n = e->name;
    if (start && n == "mc:AlternateContent") {
      alternates_.push_back(false);
    } else if (e->kind == xml::EventKind::End && n == "mc:AlternateContent" && !alternates_.empty()) {
      alternates_.pop_back();
    } else if ((start || e->kind == xml::EventKind::Empty) && (n == "mc:Choice" || n == "mc:Fallback") &&
               !alternates_.empty()) {
      if (alternates_.back()) {
        // An empty branch element has no end tag to wait for, so it is dropped without starting a
        // skip.
        if (start) skip_ = 1;
        continue;
      }
      alternates_.back() = true;
    }
    return e;
  }
}

xml::ReadResult<xml::Event> PartReader::raw_next() {
  auto e = reader_.next();
  // reader_.depth() also counts elements inside skipped branches, so a main part cut off there is
  // reported as well.
  if (e && e->kind == xml::EventKind::Eof && main_ && reader_.depth() > 0) {
    return std::unexpected(xml::ReadError{"ill-formed document: the input ends with " +
                                              std::to_string(reader_.depth()) + " element(s) still open",
                                          e->offset});
  }
  return e;
}

// Needs at least two frames. An open row is flushed here but an open cell is not, so the cell must
// already be in its row. Cells "a", "" and "b" inside an enclosing cell "x" leave "x a b ".
void close_nested_table(std::vector<TableFrame>& frames) {
  TableFrame& inner = frames.back();
  if (inner.row) inner.rows.push_back(std::move(*inner.row));
  std::string text;
  for (const TableRow& r : inner.rows) {
    for (const text::Cell& c : r.cells) {
      if (c.text.empty()) continue;
      if (!text.empty()) text += ' ';
      text += c.text;
    }
  }
  // This destroys the frame that inner refers to, which is why the text is gathered first.
  frames.pop_back();
  if (auto& cell = frames.back().cell; cell && !text.empty()) {
    if (!cell->empty()) *cell += ' ';
    *cell += text;
    // The table ends a block as a paragraph does: a paragraph after it in the
    // same cell starts a new word (the cell is collapsed when it closes).
    *cell += ' ';
  }
}

// Moves the cells out, so the frame is spent afterwards. A row still open in frame.row is not
// included.
std::optional<text::ev::Table> table_event(TableFrame& frame) {
  std::optional<std::vector<std::string>> header;
  std::size_t first = 0;
  // Only the first row can become the header; later rows marked so stay body rows. A lone header
  // row gives a table with no body rows.
  if (!frame.rows.empty() && frame.rows.front().header) {
    header.emplace();
    for (text::Cell& c : frame.rows.front().cells) header->push_back(std::move(c.text));
    first = 1;
  }
  if (!header && frame.rows.empty()) return std::nullopt;
  text::ev::Table table{std::nullopt, std::move(header), {}};
  table.rows.reserve(frame.rows.size() - first);
  for (std::size_t i = first; i < frame.rows.size(); ++i) table.rows.push_back(std::move(frame.rows[i].cells));
  return table;
}

}  // namespace vesko::office
