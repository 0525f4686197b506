#include "vesko-html/src/html_document.hpp"

#include <string>

#include <fmt/format.h>

#include "encoding/utf8.hpp"
#include "vesko-html/src/tree_builder.hpp"

namespace vesko::html {

namespace {

// The text with each malformed sequence replaced by U+FFFD, as a decoder
// reading it would; the tokenizer reads only well-formed UTF-8.
std::string repaired_utf8(std::string_view text, std::size_t valid_prefix) {
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, valid_prefix));
  for (std::size_t i = valid_prefix; i < text.size();) {
    const std::size_t run = utf8::valid_up_to(text.substr(i));
    out.append(text.substr(i, run));
    i += run;
    if (i < text.size()) utf8::append(out, utf8::next(text, i));
  }
  return out;
}

}  // namespace

std::expected<HtmlDocument, HtmlError> HtmlDocument::parse(std::string_view input) {
  if (input.size() >= (std::size_t{1} << 32)) {
    return std::unexpected(
        HtmlError{fmt::format("input too large: {} bytes (HTML texts must be smaller than 4 GiB)", input.size())});
  }
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::string repaired;
  if (const std::size_t valid = utf8::valid_up_to(input); valid < input.size()) {
    repaired = repaired_utf8(input, valid);
    if (repaired.size() >= (std::size_t{1} << 32)) {
      return std::unexpected(HtmlError{
          fmt::format("input too large: {} bytes once its malformed UTF-8 is replaced (HTML texts must be smaller "
                      "than 4 GiB)",
                      repaired.size())});
    }
    input = repaired;
  }
  auto d = std::make_unique<Data>();
  if (auto built = build_tree(input, *d); !built) return std::unexpected(built.error());
  if (const auto id = d->names.lookup("id")) d->id_names.push_back(*id);
  d->first_id_only = true;
  return HtmlDocument(std::move(d));
}

}  // namespace vesko::html
