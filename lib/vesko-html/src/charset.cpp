// The encoding that the bytes of an HTML file declare about themselves.

#include <string>
#include <utility>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-html/src/whitespace.hpp"

namespace vesko::html {
namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view skip_unicode_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_unicode_space(utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

// UTF-8 with malformed sequences replaced by U+FFFD.
std::string lossy(std::string_view s) {
  if (utf8::valid(s)) return std::string(s);
  return utf8::encode(utf8::decode(s));
}

std::optional<std::string> from_xml_declaration(std::string_view bytes) {
  if (bytes.size() < 6 || !bytes.starts_with("<?xml") || !is_space(bytes[5])) return std::nullopt;
  const std::size_t close = bytes.find("?>", 5);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view decl = bytes.substr(5, close - 5);
  if (!utf8::valid(decl)) return std::nullopt;
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = skip_unicode_space(decl.substr(at + 8));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = skip_unicode_space(rest.substr(1));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
  const char quote = rest.front();
  rest.remove_prefix(1);
  const std::size_t end = rest.find(quote);
  const std::string_view value = trim_unicode_space(end == std::string_view::npos ? rest : rest.substr(0, end));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

Attrs read_attributes(std::string_view s) {
  Attrs out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    while (i < n && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= n) break;
    const std::size_t name_start = i;
    while (i < n && !is_space(s[i]) && s[i] != '/' && s[i] != '=') ++i;
    if (i == name_start) break;  // an '=' where a name should begin
    const std::string_view name = s.substr(name_start, i - name_start);
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || s[i] != '=') {
      out.emplace_back(lossy(name), std::string());
      continue;
    }
    ++i;
    while (i < n && is_space(s[i])) ++i;
    std::string value;
    if (i < n && (s[i] == '"' || s[i] == '\'')) {
      const char q = s[i];
      const std::size_t start = i + 1;
      std::size_t end = s.find(q, start);
      if (end == std::string_view::npos) end = n;
      value = std::string(trim_unicode_space(lossy(s.substr(start, end - start))));
      i = end < n ? end + 1 : n;
    } else {
      const std::size_t start = i;
      while (i < n && !is_space(s[i])) ++i;
      value = lossy(s.substr(start, i - start));
    }
    out.emplace_back(lossy(name), std::move(value));
  }
  return out;
}

const std::string* first_named(const Attrs& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::optional<std::string> from_meta(std::string_view bytes) {
  std::string copy(bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024)));
  for (char& c : copy) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view text = copy;
  std::size_t pos = 0;
  while (true) {
    if (text.size() - pos < 5) return std::nullopt;
    const std::size_t meta = text.find("<meta", pos);
    if (meta == std::string_view::npos) return std::nullopt;
    const std::size_t content_start = meta + 5;
    std::size_t gt = text.find('>', content_start);
    if (gt == std::string_view::npos) gt = text.size();
    const Attrs attrs = read_attributes(text.substr(content_start, gt - content_start));
    if (const std::string* charset = first_named(attrs, "charset"); charset && !charset->empty()) return *charset;
    if (const std::string* equiv = first_named(attrs, "http-equiv"); equiv && *equiv == "content-type") {
      if (const std::string* content = first_named(attrs, "content")) {
        const std::size_t at = content->find("charset=");
        if (at != std::string::npos) {
          std::string_view v = std::string_view(*content).substr(at + 8);
          auto trimmed = [](char c) { return is_space(c) || c == '"' || c == '\''; };
          while (!v.empty() && trimmed(v.front())) v.remove_prefix(1);
          while (!v.empty() && trimmed(v.back())) v.remove_suffix(1);
          const std::size_t cut = v.find_first_of(" \"';");
          if (cut != std::string_view::npos) v = v.substr(0, cut);
          if (!v.empty()) return std::string(v);
        }
      }
    }
    pos = gt;
  }
}

}  // namespace

std::optional<std::string> HtmlAdapter::sniff_charset(std::string_view bytes) {
  if (auto label = from_xml_declaration(bytes)) return label;
  return from_meta(bytes);
}

}  // namespace vesko::html
