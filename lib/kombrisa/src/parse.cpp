// The `.kobr` format: abbreviations, /patterns/, comments, #!cldr and
// #!include lines; loading a list from a path.

#include <cerrno>
#include <cstring>
#include <system_error>

#include "encoding/utf8.hpp"
#include "kombrisa/src/internal.hpp"
#include "platform/regular_file.hpp"

namespace vesko::kombrisa {

namespace detail {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white(utf8::next(s, j))) break;
    i = j;
  }
  s.remove_prefix(i);
  // Backwards: step over continuation bytes to the start of each character.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t k = start;
    if (!is_white(utf8::next(s, k))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::expected<std::string, std::string> read_list_file(const std::filesystem::path& path) {
  auto read = platform::read_regular(path.string(), kMaxListBytes);
  if (!read && read.error().err == EFBIG) return std::unexpected("larger than the bound of 16 MiB on a list file");
  if (!read) return std::unexpected(read.error().reason());
  std::string text = std::move(*read);
  if (!utf8::valid(text)) return std::unexpected("not valid UTF-8 at byte " + std::to_string(utf8::valid_up_to(text)));
  return text;
}

namespace {

std::unexpected<ParseError> fail(std::size_t line, std::string message) {
  return std::unexpected(ParseError{line, std::move(message)});
}

// The words of a text split at runs of White_Space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool white = is_white(utf8::next(s, i));
    if (white && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::expected<void, ParseError> directive(std::string_view rest, std::size_t line,
                                          const std::optional<std::filesystem::path>& base, ParseContext& ctx,
                                          Bonds& bonds) {
  if (rest.substr(0, 5) == "cldr ") {
    const auto w = words(rest.substr(5));
    if (w.empty() || w.size() > 2) {
      return fail(line, "#!cldr takes a language tag and an optional release: #!cldr en 48.2");
    }
    auto list = builtin(w[0], w.size() == 2 ? std::optional<std::string_view>(w[1]) : std::nullopt, ctx);
    if (!list) return fail(line, std::move(list.error()));
    merge(bonds, std::move(*list));
    return {};
  }
  if (rest.substr(0, 8) == "include ") {
    const std::string_view written = trim_white(rest.substr(8));
    const std::string shown(written);
    if (!base) return fail(line, "#!include needs a file to resolve against; load the .kobr from a path");
    if (ctx.depth >= kMaxNesting) {
      return fail(line, "#!include " + shown + ": lists nest deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    std::error_code ec;
    const std::filesystem::path joined = *base / std::filesystem::path(std::string(written));
    const std::filesystem::path canonical = std::filesystem::canonical(joined, ec);
    if (ec) return fail(line, "#!include " + shown + ": " + ec.message());
    for (const auto& open : *ctx.includes) {
      if (open == canonical) {
        return fail(line, "#!include " + shown + ": include cycle through " + canonical.string());
      }
    }
    auto text = read_list_file(canonical);
    if (!text) return fail(line, "#!include " + shown + ": " + text.error());
    ctx.includes->push_back(canonical);
    ++ctx.depth;
    auto inner = parse(*text, canonical.parent_path(), ctx);
    --ctx.depth;
    ctx.includes->pop_back();
    if (!inner) return fail(line, "#!include " + shown + ": " + inner.error().display());
    merge(bonds, std::move(*inner));
    return {};
  }
  return fail(line, "unknown directive #!" + std::string(rest) + " (have: #!cldr TAG [VERSION], #!include PATH)");
}

std::expected<void, ParseError> pattern_line(std::string_view line, std::size_t number, Bonds& bonds) {
  std::string pattern;
  std::size_t i = 1;
  bool closed = false;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 >= line.size()) break;
      if (line[i + 1] == '/') {
        pattern += '/';
      } else {
        pattern += c;
        pattern += line[i + 1];
      }
      i += 2;
      continue;
    }
    if (c == '/') {
      closed = true;
      ++i;
      break;
    }
    pattern += c;
    ++i;
  }
  if (!closed) return fail(number, "unclosed /regex/");
  std::string flags;
  while (i < line.size() && line[i] == 'i') {
    flags += 'i';
    ++i;
  }
  const std::string_view remainder = trim_white(line.substr(i));
  if (!remainder.empty() && remainder.front() != '#') {
    return fail(number, "after the /regex/ only the flag `i` or a # comment may follow, not " + std::string(remainder));
  }
  Regex::Flags f;
  f.caseless = !flags.empty();
  auto regex = Regex::compile(pattern, f);
  if (!regex) return fail(number, "bad regex: " + regex.error());
  bonds.patterns.push_back(BondPattern{"/" + pattern + "/" + flags, std::move(*regex)});
  return {};
}

}  // namespace

std::expected<Bonds, ParseError> parse(std::string_view text, const std::optional<std::filesystem::path>& base,
                                       ParseContext& ctx) {
  Bonds bonds;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    const bool last = lf == std::string_view::npos;
    if (last) lf = text.size();
    std::string_view raw = text.substr(start, lf - start);
    start = lf + 1;
    if (last && raw.empty() && number > 0) break;  // the text ended with its last line feed
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = trim_white(raw);
    if (line.empty()) {
      if (last) break;
      continue;
    }
    if (line.starts_with("#!")) {
      if (auto d = directive(trim_white(line.substr(2)), number, base, ctx, bonds); !d) return std::unexpected(d.error());
    } else if (line.front() == '#') {
      // a comment
    } else if (line.front() == '/') {
      if (auto p = pattern_line(line, number, bonds); !p) return std::unexpected(p.error());
    } else {
      const std::size_t comment = line.find("  #");
      bonds.abbreviations.emplace_back(comment == std::string_view::npos ? line : trim_white(line.substr(0, comment)));
    }
    if (last) break;
  }
  compile(bonds);
  return bonds;
}

}  // namespace detail

std::expected<Bonds, ParseError> parse_list(std::string_view text, const std::optional<std::filesystem::path>& base,
                                            IncludeStack& stack) {
  detail::ParseContext ctx;
  ctx.includes = &stack;
  ctx.depth = stack.empty() ? 0 : stack.size() - 1;
  const std::size_t before = stack.size();
  auto out = detail::parse(text, base, ctx);
  stack.resize(before);
  return out;
}

std::expected<Bonds, std::string> load_list(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(path.string() + ": " + ec.message());
  auto text = detail::read_list_file(canonical);
  if (!text) return std::unexpected(path.string() + ": " + text.error());
  IncludeStack stack{canonical};
  auto list = parse_list(*text, canonical.parent_path(), stack);
  if (!list) return std::unexpected(path.string() + ": " + list.error().display());
  return std::move(*list);
}

std::expected<Bonds, std::string> load_lists(std::span<const std::string> paths) {
  Bonds out;
  for (const std::string& p : paths) {
    auto list = load_list(p);
    if (!list) return std::unexpected(std::move(list.error()));
    merge(out, std::move(*list));
  }
  return out;
}

}  // namespace vesko::kombrisa
