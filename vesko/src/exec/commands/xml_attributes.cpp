#include "exec/commands/xml_attributes.hpp"

#include <string>
#include <unordered_set>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::encoding {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ends_name(char c) { return is_space(c) || c == '=' || c == '"' || c == '\'' || c == '<' || c == '>'; }

std::string utf8_text(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  return decode(Encoding::Utf8, bytes).text;
}

// Duplicate names: a linear scan while the tag is small, a set beyond that.
class SeenNames {
 public:
  bool insert(std::string_view name) {
    if (set_.empty()) {
      for (std::string_view n : names_) {
        if (n == name) return false;
      }
      names_.push_back(name);
      if (names_.size() > 16) set_.insert(names_.begin(), names_.end());
      return true;
    }
    return set_.insert(name).second;
  }

 private:
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> set_;
};

}  // namespace

Record xml_attribute_fields(std::string_view tag, std::size_t name_length) {
  Record out;
  if (name_length >= tag.size()) return out;
  const std::string_view s = tag.substr(name_length);
  const std::size_t n = s.size();
  SeenNames seen;
  std::size_t i = 0;
  while (true) {
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    const char c = s[i];
    if (c == '/' || c == '>') break;  // the tag's own end
    if (c == '"' || c == '\'') {
      // A value with no name: step over it whole, or stop if it never closes.
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (c == '=' || c == '<') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < n && !ends_name(s[i]) && s[i] != '/') ++i;
    const std::string_view name = s.substr(name_start, i - name_start);
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || s[i] != '=') continue;  // no '=': skipped, the next name follows
    ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    const char q = s[i];
    if (q != '"' && q != '\'') {
      // An unquoted value: skipped up to the next space.
      while (i < n && !is_space(s[i])) ++i;
      continue;
    }
    const std::size_t close = s.find(q, i + 1);
    if (close == std::string_view::npos) break;  // cannot go on
    const std::string_view raw = s.substr(i + 1, close - i - 1);
    i = close + 1;
    if (!seen.insert(name)) continue;
    std::string value;
    if (!utf8::valid(raw) || !xml::unescape_value(raw, 0, value)) value.clear();
    out.push_back(Field{"@" + utf8_text(name), Value::of_text(std::move(value))});
  }
  return out;
}

}  // namespace vesko::encoding
