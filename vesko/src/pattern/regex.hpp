#pragma once
// Compiled regular expressions over PCRE2, shared by every component that
// matches patterns. Patterns come from queries and documents, so every match
// runs with match, depth and heap limits: a pathological pattern fails the
// match instead of hanging the interpreter. Reaching a limit is never a quiet
// "no match": callers turn LimitExceeded into a diagnostic (limit_diagnostic).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

class Regex {
 public:
  struct Flags {
    bool caseless = false;
    bool anchored = false;   // match only at the start offset
    bool full = false;       // the whole subject must match (anchored at both ends)
    bool multiline = false;
    bool dotall = false;
    bool extended = false;
  };

  // A matched group: byte offsets into the subject, or absent when the group took no part.
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  using Groups = std::vector<std::optional<Span>>;

  enum class Outcome : std::uint8_t { Match, NoMatch, LimitExceeded, BadSubject };

  // Compiles with UTF and Unicode properties on. The error text is PCRE2's
  // message with the offset it gives, e.g. "missing closing parenthesis at offset 3".
  static std::expected<Regex, std::string> compile(std::string_view pattern, Flags flags);
  static std::expected<Regex, std::string> compile(std::string_view pattern) { return compile(pattern, Flags{}); }

  // Searches subject from byte offset start. On a match, groups (when given)
  // receives group 0 and every capture group.
  Outcome search(std::string_view subject, std::size_t start = 0, Groups* groups = nullptr) const;
  // As search, for a subject the caller has already checked to be valid UTF-8
  // (loops over one subject check it once, not per call).
  Outcome search_trusted(std::string_view subject, std::size_t start = 0, Groups* groups = nullptr) const;
  bool found(std::string_view subject) const { return search(subject) == Outcome::Match; }

  // Number of capture groups (group 0 not counted).
  std::size_t group_count() const;
  // Name of each capture group by index (index 0 is the whole match and has none).
  std::vector<std::optional<std::string>> group_names() const;

  const std::string& pattern() const;

  // What a pattern that matches one fixed ASCII text as a whole spells:
  // "^emp$", "(?i)^emp$", "^[Ee][Mm][Pp]$". A subject byte b stands for the
  // byte at its position when (b | fold) equals it: `fold` holds 0x20 where
  // a letter matches in either case (its byte then in lower case), else 0.
  // `final_newline`: the end is "$" or "\Z", which also match before a final
  // line feed. A search of such a pattern over an ASCII subject compares
  // bytes and never runs the engine.
  struct FixedText {
    std::string bytes;
    std::string fold;
    bool final_newline = false;
  };
  // The fixed text, when the pattern is one.
  const FixedText* fixed_text() const;
  // Whether a search from the start finds the fixed text, decided by bytes
  // alone; none when the pattern is no fixed text or the subject might match
  // through a Unicode case fold (then search decides).
  std::optional<bool> fixed_found(std::string_view subject) const;

  // After a search on this thread returned LimitExceeded: the message naming
  // the pattern and the limit it reached, led by `where` ("a name test").
  std::string limit_diagnostic(std::string_view where) const;

 private:
  struct Code;
  static std::expected<Regex, std::string> compile_new(std::string_view pattern, Flags flags);
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// Several patterns joined into one alternation, to learn with one search
// whether any of them occurs in a subject (a "no" spares searching each). A
// pattern whose meaning would change inside an alternation (numbered
// back-references, recursion, start-of-pattern verbs, \Q quoting, \K) stays
// out; `members` tells which went in. No regex when none could, or when the
// engine refuses the whole (its size limits, a group name used twice).
struct RegexUnionPart {
  std::string_view pattern;
  bool caseless = false;
};
struct RegexUnion {
  std::optional<Regex> regex;
  std::vector<bool> members;
};
RegexUnion compile_union(const std::vector<RegexUnionPart>& parts);

// Limits applied to every match. They leave room for an ordinary pattern
// (one backtracking point per character, such as "^(a|b)*$") over a
// 10,000-character subject, while a runaway pattern still stops within
// about a second. The compiled form gets a stack of its own, grown up to
// kRegexJitStackMax bytes per thread.
inline constexpr std::uint32_t kRegexMatchLimit = 10'000'000;
inline constexpr std::uint32_t kRegexDepthLimit = 250'000;
inline constexpr std::uint32_t kRegexHeapLimitKiB = 256 * 1024;
inline constexpr std::size_t kRegexJitStackMax = std::size_t{16} << 20;

}  // namespace vesko
