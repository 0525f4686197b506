#include "pattern/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unordered_map>

#include "encoding/utf8.hpp"
#include "platform/lazy_library.hpp"

namespace vesko {

struct Regex::Code {
  pcre2_code* code = nullptr;
  std::string pattern;
  bool full = false;
  std::uint32_t match_options = 0;
  std::uint32_t groups = 0;
  std::optional<FixedText> fixed;
  // A caseless k or s in the fixed text: U+212A and U+017F match it too.
  bool fixed_unicode_folds = false;
  ~Code() { pcre2_code_free(code); }
};

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The fixed text a pattern spells, read from its source: option settings
// "(?i)", "(?-i)" (also with s, which no dot here reads), "^", then plain
// ASCII characters, escaped punctuation and classes of one letter in both
// cases ("[Ee]"), then "$", "\z" or "\Z" last. Anything else, and the
// multiline and extended modes, which change what those characters mean,
// is no fixed text.
std::optional<Regex::FixedText> read_fixed_text(std::string_view p, const Regex::Flags& flags) {
  if (flags.multiline || flags.extended) return std::nullopt;
  bool caseless = flags.caseless;
  bool started = false;
  Regex::FixedText out;
  const auto add = [&](char c, bool either_case) {
    const bool fold = either_case && is_ascii_letter(c);
    out.bytes += fold ? ascii_lower(c) : c;
    out.fold += fold ? '\x20' : '\0';
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '(') {
      // An option setting; a group of any other kind is no fixed text.
      if (i + 1 >= p.size() || p[i + 1] != '?') return std::nullopt;
      bool on = true;
      std::size_t j = i + 2;
      for (; j < p.size() && p[j] != ')'; ++j) {
        if (p[j] == '-' && on) {
          on = false;
        } else if (p[j] == 'i') {
          caseless = on;
        } else if (p[j] != 's') {
          return std::nullopt;
        }
      }
      if (j >= p.size() || j == i + 2) return std::nullopt;
      i = j + 1;
      continue;
    }
    if (!started) {
      if (c != '^') return std::nullopt;
      started = true;
      ++i;
      continue;
    }
    if (c == '$') {
      if (i + 1 != p.size()) return std::nullopt;
      out.final_newline = !flags.full;
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      const char e = p[i + 1];
      if ((e == 'z' || e == 'Z') && i + 2 == p.size()) {
        out.final_newline = e == 'Z' && !flags.full;
        return out;
      }
      // A backslash before punctuation stands for that character.
      if (e < 0x21 || e > 0x7E || is_ascii_alnum(e)) return std::nullopt;
      add(e, false);
      i += 2;
      continue;
    }
    if (c == '[') {
      if (i + 3 >= p.size() || p[i + 3] != ']') return std::nullopt;
      const char a = p[i + 1];
      const char b = p[i + 2];
      if (!is_ascii_letter(a) || a == b || ascii_lower(a) != ascii_lower(b)) return std::nullopt;
      add(a, true);
      i += 4;
      continue;
    }
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    static constexpr std::string_view kMeta = ".|)?*+{}]^";
    if (kMeta.find(c) != std::string_view::npos) return std::nullopt;
    add(c, caseless);
    ++i;
  }
  return std::nullopt;  // no end anchor
}

// A search of a fixed text from the subject's start, decided without the
// engine; none where a subject beyond ASCII might match through a Unicode
// case fold.
std::optional<bool> fixed_text_found(const Regex::FixedText& f, bool unicode_folds, std::string_view subject) {
  const std::size_t n = f.bytes.size();
  if (unicode_folds) {
    for (char c : subject) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
  }
  if (subject.size() != n && !(f.final_newline && subject.size() == n + 1 && subject[n] == '\n')) return false;
  // A byte beyond ASCII stays beyond it under "| 0x20", so it matches nothing.
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<char>(subject[i] | f.fold[i]) != f.bytes[i]) return false;
  }
  return true;
}

// One match context (with the limits) and one growable match-data block per
// thread, so a search allocates nothing once warmed up.
struct ThreadMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_match_data* data = nullptr;
  // The compiled form's default stack (32 KiB) overflows after about a
  // thousand backtracking points; this one grows as a match needs it.
  pcre2_jit_stack* jit_stack = nullptr;
  std::uint32_t pairs = 0;
  // The error code of the last search that stopped at a limit.
  int last_limit = 0;
  ThreadMatchState() { open_context(); }
  // Again on a later search when it failed (the library not loaded yet).
  void open_context() {
    context = pcre2_match_context_create(nullptr);
    if (context) {
      pcre2_set_match_limit(context, kRegexMatchLimit);
      pcre2_set_depth_limit(context, kRegexDepthLimit);
      pcre2_set_heap_limit(context, kRegexHeapLimitKiB);
      jit_stack = pcre2_jit_stack_create(32 * 1024, kRegexJitStackMax, nullptr);
      if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
  }
  pcre2_match_data* data_for(std::uint32_t needed) {
    if (!data || pairs < needed) {
      pcre2_match_data_free(data);
      pairs = needed < 16 ? 16 : needed;
      data = pcre2_match_data_create(pairs, nullptr);
      if (!data) pairs = 0;
    }
    return data;
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

namespace {

std::string cache_key(std::string_view pattern, const Regex::Flags& f) {
  std::string key;
  key.reserve(pattern.size() + 1);
  key += static_cast<char>('@' + (f.caseless ? 1 : 0) + (f.anchored ? 2 : 0) + (f.full ? 4 : 0) +
                           (f.multiline ? 8 : 0) + (f.dotall ? 16 : 0) + (f.extended ? 32 : 0));
  key += pattern;
  return key;
}

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, Flags flags) {
  // The short patterns this thread compiled last, by flags and text: a query
  // parsed again (a translated statement names each column in a few
  // regexes) takes each compiled form as it stands, since a compiled form
  // never changes once made. Bounded: a full cache starts over.
  constexpr std::size_t kEntries = 512;
  constexpr std::size_t kLongest = 256;
  thread_local std::unordered_map<std::string, std::shared_ptr<const Code>> cache;
  std::string key;
  if (pattern.size() <= kLongest) {
    key = cache_key(pattern, flags);
    if (const auto found = cache.find(key); found != cache.end()) return Regex(found->second);
  }
  auto made = compile_new(pattern, flags);
  if (made && !key.empty()) {
    if (cache.size() >= kEntries) cache.clear();
    cache.emplace(std::move(key), made->code_);
  }
  return made;
}

std::expected<Regex, std::string> Regex::compile_new(std::string_view pattern, Flags flags) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags.caseless) options |= PCRE2_CASELESS;
  if (flags.multiline) options |= PCRE2_MULTILINE;
  if (flags.dotall) options |= PCRE2_DOTALL;
  if (flags.extended) options |= PCRE2_EXTENDED;
  if (!utf8::valid(pattern)) return std::unexpected(std::string("the pattern is not valid UTF-8"));
  if (auto missing = platform::library_missing(platform::LazyLibrary::Pcre2)) return std::unexpected(std::move(*missing));
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &errcode,
                                   &erroffset, nullptr);
  if (!code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(errcode, buffer, sizeof buffer);
    std::string message = n > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n))
                                : std::string("invalid pattern");
    message += " at offset " + std::to_string(erroffset);
    return std::unexpected(std::move(message));
  }
  // JIT is an optimisation only: when it is unavailable the interpreter runs.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto c = std::make_shared<Code>();
  c->code = code;
  c->pattern = std::string(pattern);
  c->full = flags.full;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &c->groups);
  c->fixed = read_fixed_text(pattern, flags);
  if (c->fixed) {
    for (std::size_t i = 0; i < c->fixed->bytes.size(); ++i) {
      const char b = c->fixed->bytes[i];
      c->fixed_unicode_folds |= c->fixed->fold[i] != 0 && (b == 'k' || b == 's');
    }
  }
  if (flags.anchored || flags.full) c->match_options |= PCRE2_ANCHORED;
  if (flags.full) c->match_options |= PCRE2_ENDANCHORED;
  return Regex(std::move(c));
}

Regex::Outcome Regex::search(std::string_view subject, std::size_t start, Groups* groups) const {
  if (!utf8::valid(subject)) return Outcome::BadSubject;
  return search_trusted(subject, start, groups);
}

Regex::Outcome Regex::search_trusted(std::string_view subject, std::size_t start, Groups* groups) const {
  if (start > subject.size()) return Outcome::NoMatch;
  if (start == 0) {
    if (const auto found = fixed_found(subject)) {
      if (!*found) return Outcome::NoMatch;
      if (groups) groups->assign(1, Span{0, code_->fixed->bytes.size()});
      return Outcome::Match;
    }
  }
  ThreadMatchState& st = thread_state();
  if (!st.context) st.open_context();
  pcre2_match_data* md = st.data_for(static_cast<std::uint32_t>(group_count() + 1));
  if (!md || !st.context) {
    st.last_limit = PCRE2_ERROR_NOMEMORY;
    return Outcome::LimitExceeded;
  }
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             code_->match_options | PCRE2_NO_UTF_CHECK, md, st.context);
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
  if (rc == PCRE2_ERROR_BADUTFOFFSET) return Outcome::BadSubject;
  if (rc < 0) {
    st.last_limit = rc;
    return Outcome::LimitExceeded;
  }
  if (groups) {
    const std::size_t n = group_count() + 1;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    groups->assign(n, std::nullopt);
    for (std::size_t i = 0; i < n && i < static_cast<std::size_t>(rc); ++i) {
      if (ov[2 * i] != PCRE2_UNSET) (*groups)[i] = Span{ov[2 * i], ov[2 * i + 1]};
    }
  }
  return Outcome::Match;
}

std::size_t Regex::group_count() const { return code_->groups; }

const Regex::FixedText* Regex::fixed_text() const { return code_->fixed ? &*code_->fixed : nullptr; }

std::optional<bool> Regex::fixed_found(std::string_view subject) const {
  if (!code_->fixed) return std::nullopt;
  return fixed_text_found(*code_->fixed, code_->fixed_unicode_folds, subject);
}

std::vector<std::optional<std::string>> Regex::group_names() const {
  std::vector<std::optional<std::string>> names(group_count() + 1);
  std::uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code_->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    const std::size_t index = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    if (index < names.size()) names[index] = std::string(reinterpret_cast<const char*>(entry + 2));
  }
  return names;
}

const std::string& Regex::pattern() const { return code_->pattern; }

std::string Regex::limit_diagnostic(std::string_view where) const {
  std::string limit;
  switch (thread_state().last_limit) {
    case PCRE2_ERROR_MATCHLIMIT:
      limit = "the match limit (" + std::to_string(kRegexMatchLimit) + " steps)";
      break;
    case PCRE2_ERROR_DEPTHLIMIT:
      limit = "the depth limit (" + std::to_string(kRegexDepthLimit) + " nested backtracking points)";
      break;
    case PCRE2_ERROR_HEAPLIMIT:
      limit = "the memory limit (" + std::to_string(kRegexHeapLimitKiB) + " KiB)";
      break;
    case PCRE2_ERROR_JIT_STACKLIMIT:
      limit = "the stack limit (" + std::to_string(kRegexJitStackMax / 1024) + " KiB)";
      break;
    default: {
      PCRE2_UCHAR buffer[256];
      const int n = pcre2_get_error_message(thread_state().last_limit, buffer, sizeof buffer);
      limit = n > 0 ? "a limit (" + std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n)) + ")"
                    : std::string("a limit");
    }
  }
  return std::string(where) + ": the pattern /" + code_->pattern + "/ reached " + limit +
         " before it could decide; simplify the pattern or anchor it";
}

namespace {

bool stands_in_alternation(std::string_view p) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == '\\') {
      const char n = p[i + 1];
      if ((n >= '0' && n <= '9') || n == 'g' || n == 'k' || n == 'Q' || n == 'K') return false;
      ++i;
      continue;
    }
    if (p[i] == '(' && p[i + 1] == '*') return false;  // start-of-pattern verbs
    if (p[i] == '(' && p[i + 1] == '?' && i + 2 < p.size()) {
      const char n = p[i + 2];
      if (n == 'P' || n == '&' || n == 'R' || n == '(' || n == '|' || n == '+' || n == '-' ||
          (n >= '0' && n <= '9')) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

RegexUnion compile_union(const std::vector<RegexUnionPart>& parts) {
  RegexUnion out;
  out.members.assign(parts.size(), false);
  std::string combined;
  bool any = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!stands_in_alternation(parts[i].pattern)) continue;
    if (any) combined += '|';
    combined += parts[i].caseless ? "(?:(?i)" : "(?:";
    combined += parts[i].pattern;
    combined += ')';
    out.members[i] = true;
    any = true;
  }
  if (any) {
    if (auto regex = Regex::compile(combined)) out.regex = std::move(*regex);
  }
  if (!out.regex) out.members.assign(parts.size(), false);
  return out;
}

}  // namespace vesko
