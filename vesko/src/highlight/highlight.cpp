#include "highlight/highlight.hpp"

#include <array>
#include <unordered_set>

#include "stdlib/stdlib.hpp"
#include "encoding/utf8.hpp"

namespace vesko::highlight {

namespace {

// Matched in this order at each position; the first entry the text begins with wins.
constexpr std::array<std::string_view, 86> kOperators = {
    ".τουλάχιστον.", ".τουλαχιστον.", ".μεγαλύτερο.", ".μεγαλυτερο.", ".μικρότερο.", ".μικροτερο.",
    ".τοπολύ.", ".τοπολυ.", ".неболее.", ".неменее.", ".менее.", ".более.", ".nonmaior.", ".nonminor.",
    ".minor.", ".maior.", ".nonsup.", ".noninf.", ".inf.", ".sup.", "(())", "((_))", "(_)", "(.)", "(*.)",
    "(*-)", "(*)", "(-)", ",__", "*__", ":=:?", ":=:", "%+", "::::", ";;;", ";;-", ":::", "::;", "::", ":--",
    ":-", ":", "--:", "-:", "-;;", "-;", ";-", "(?", "(:", "(;", "(+", "<=>?", "<=>", "-->", "<--", "~>",
    "<~", "->", "<-", "--", "@|", "&&", "||", "!==", "==", "=~", "!~", "?=", ">=", "<=", "!=", "*=", "|",
    "!", "=", "<", ">", "+", "{", "}", "?", "(", ")", "[", "]", ",",
};

constexpr std::array<std::string_view, 9> kKeywords = {"def", "macro", "and", "or", "not", "et", "vel", "non", "ou"};

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Length of the character at s[i]; a malformed byte counts as one.
std::size_t char_length(std::string_view s, std::size_t i) {
  const std::size_t n = utf8::sequence_length(s, i);
  return n == 0 ? 1 : n;
}

// The names whose first table entry is per-capsa or of a kind other than
// scalar, built once: a word is looked up in one probe, not 190 comparisons.
const std::unordered_set<std::string_view>& keyword_functions() {
  static const std::unordered_set<std::string_view> names = [] {
    std::unordered_set<std::string_view> seen, keywords;
    for (const stdlib::FunctionSpec& spec : stdlib::function_table) {
      if (!seen.insert(spec.name).second) continue;
      if (spec.per_capsa != 0 || spec.kind != stdlib::kind_scalar) keywords.insert(spec.name);
    }
    return keywords;
  }();
  return names;
}

bool is_library_function(std::string_view word) { return keyword_functions().contains(word); }

// The operators grouped by first byte, each group in table order: only an
// entry that begins with the byte at the cursor can match, so the first match
// within the group is the first match of the whole table.
struct OperatorIndex {
  std::array<std::uint8_t, kOperators.size()> order{};
  std::array<std::uint8_t, 257> begin{};
};

constexpr OperatorIndex kOperatorIndex = [] {
  OperatorIndex index;
  std::array<std::uint8_t, 256> counts{};
  for (std::string_view op : kOperators) ++counts[static_cast<unsigned char>(op.front())];
  for (std::size_t b = 0; b < 256; ++b) index.begin[b + 1] = static_cast<std::uint8_t>(index.begin[b] + counts[b]);
  std::array<std::uint8_t, 256> next{};
  for (std::size_t b = 0; b < 256; ++b) next[b] = index.begin[b];
  for (std::size_t k = 0; k < kOperators.size(); ++k)
    index.order[next[static_cast<unsigned char>(kOperators[k].front())]++] = static_cast<std::uint8_t>(k);
  return index;
}();

std::size_t operator_length(std::string_view rest) {
  const auto b = static_cast<unsigned char>(rest.front());
  for (std::size_t k = kOperatorIndex.begin[b]; k < kOperatorIndex.begin[b + 1]; ++k) {
    const std::string_view op = kOperators[kOperatorIndex.order[k]];
    if (rest.starts_with(op)) return op.size();
  }
  return 0;
}

std::optional<HighlightClass> word_class(std::string_view word) {
  if (word == "__") return HighlightClass::Operator;
  if (is_library_function(word)) return HighlightClass::Keyword;
  for (std::string_view k : kKeywords)
    if (word == k) return HighlightClass::Keyword;
  return std::nullopt;
}

// One span at s[i]: its class and its end.
std::pair<std::optional<HighlightClass>, std::size_t> scan_one(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  const char c = s[i];
  if (is_space(c)) {
    std::size_t j = i + 1;
    while (j < n && is_space(s[j])) ++j;
    return {std::nullopt, j};
  }
  if (c == '"' || c == '\'') {
    std::size_t j = i + 1;
    while (j < n && s[j] != c) j += s[j] == '\\' && j + 1 < n ? 1 + char_length(s, j + 1) : char_length(s, j);
    return {HighlightClass::Quoted, j < n ? j + 1 : n};
  }
  if (is_digit(c)) {
    std::size_t j = i + 1;
    while (j < n && is_digit(s[j])) ++j;
    if (j + 1 < n && s[j] == '.' && is_digit(s[j + 1])) {
      j += 2;
      while (j < n && is_digit(s[j])) ++j;
    }
    if (j < n && is_letter(s[j])) {
      ++j;
      while (j < n && (is_letter(s[j]) || is_digit(s[j]) || s[j] == '%' || s[j] == '*' || s[j] == '-' ||
                       s[j] == '/' || s[j] == '^'))
        ++j;
    }
    return {HighlightClass::Number, j};
  }
  const std::string_view rest = s.substr(i);
  if (rest.starts_with("..//")) return {HighlightClass::Path, i + 4};
  if (rest.starts_with("../")) return {HighlightClass::Path, i + 3};
  if (rest.starts_with("//")) return {HighlightClass::Path, i + 2};
  if (c == '/') return {HighlightClass::Path, i + 1};
  if (const std::size_t op = operator_length(rest)) return {HighlightClass::Operator, i + op};
  if (c == '$' || c == '%' || c == '@') {
    std::size_t j = i + 1;
    while (j < n && (s[j] == '$' || s[j] == '*' || s[j] == '-' || s[j] == '.')) ++j;
    while (j < n && (is_word_char(s[j]) || s[j] == '-')) ++j;
    return {HighlightClass::Sigil, j};
  }
  if (c == '.' && i + 1 < n && (is_letter(s[i + 1]) || s[i + 1] == '_')) {
    std::size_t j = i + 1;
    while (j < n && (is_word_char(s[j]) || s[j] == '-')) ++j;
    return {HighlightClass::Sigil, j};
  }
  if (is_letter(c) || c == '_') {
    std::size_t j = i + 1;
    for (;;) {
      if (j < n && is_word_char(s[j])) {
        ++j;
        continue;
      }
      if (j < n && s[j] == '-') {
        // A "-" belongs to the word unless an operator starts with it: "-->",
        // "-;", "->", "-:" (but "-::" keeps the "-").
        if (j + 1 == n) {
          ++j;
          continue;
        }
        const char after = s[j + 1];
        const bool breaks = after == '-' || after == ';' || after == '>' ||
                            (after == ':' && !(j + 2 < n && s[j + 2] == ':'));
        if (!breaks) {
          ++j;
          continue;
        }
      }
      break;
    }
    return {word_class(s.substr(i, j - i)), j};
  }
  return {std::nullopt, i + char_length(s, i)};
}

std::string_view start_sequence(HighlightClass cls) {
  switch (cls) {
    case HighlightClass::Keyword: return "\x1b[1;36m";
    case HighlightClass::Quoted: return "\x1b[32m";
    case HighlightClass::Number: return "\x1b[35m";
    case HighlightClass::Operator: return "\x1b[33m";
    case HighlightClass::Path: return "\x1b[34m";
    case HighlightClass::Sigil: return "\x1b[36m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::vector<HighlightSpan> scan_highlight_spans(std::string_view query) {
  std::vector<HighlightSpan> spans;
  std::size_t i = 0;
  while (i < query.size()) {
    const auto [cls, end] = scan_one(query, i);
    spans.push_back({cls, i, end - i});
    i = end;
  }
  return spans;
}

std::string highlight_ansi(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 32);
  // Streams span by span: no span list is kept.
  std::size_t i = 0;
  while (i < query.size()) {
    const auto [cls, end] = scan_one(query, i);
    const std::string_view text = query.substr(i, end - i);
    i = end;
    if (!cls) {
      out.append(text);
      continue;
    }
    out.append(start_sequence(*cls));
    out.append(text);
    out.append(kReset);
  }
  return out;
}

}  // namespace vesko::highlight
