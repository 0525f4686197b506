#pragma once
// Ignore files in git's pattern language (.gitignore, .ignore, the
// repository's info/exclude, the user's excludes file), compiled once per
// file. Literal names, literal anchored paths and "*.suffix" patterns are
// found in hash maps; only the other patterns run the glob matcher, whose
// cost is linear in the text times the pattern's length (no backtracking).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::fs {

// A compiled glob: `*` and `?` stop at "/", `**` as a whole component crosses
// directories, bracket classes with ranges, negation and POSIX names,
// backslash escapes. Matching is byte-wise and case-sensitive.
class Glob {
 public:
  // None when the pattern can never match (an unclosed class, a trailing
  // lone backslash).
  static std::optional<Glob> compile(std::string_view pattern);
  bool matches(std::string_view text) const;

 private:
  // Fork reads no byte: it goes on at the next token or three tokens on
  // ("**/" is Fork, DoubleStar, "/": any whole directories, or none).
  enum class Kind : std::uint8_t { Byte, AnyByte, Class, Star, DoubleStar, Fork };
  struct Token {
    Kind kind;
    std::uint8_t byte = 0;
    std::uint32_t class_index = 0;
  };
  struct ByteClass {
    std::uint64_t bits[4] = {0, 0, 0, 0};
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1u; }
    void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  };
  bool matches_short(std::string_view text) const;

  std::vector<Token> tokens_;
  std::vector<ByteClass> classes_;
};

// One ignore file, compiled. `match` answers for a path relative to the
// file's directory (components joined by "/") whether the file's last
// matching pattern ignores it (true), re-includes it with "!" (false), or
// says nothing (none).
class IgnoreFile {
 public:
  static IgnoreFile parse(std::string_view text);
  bool empty() const { return count_ == 0; }
  std::optional<bool> match(std::string_view relative, bool is_dir) const;

 private:
  // The latest pattern line for a key: one for patterns that match any
  // entry, one for those that match directories only; -1 for none.
  struct Latest {
    std::int32_t any = -1;
    std::int32_t dir = -1;
    std::int32_t for_entry(bool is_dir) const { return is_dir && dir > any ? dir : any; }
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Latest, Hash, std::equal_to<>>;
  struct GlobPattern {
    Glob glob;
    std::int32_t index;
    bool dir_only;
    bool anchored;
  };

  void add(std::string_view line);
  static void note(Map& map, std::string_view key, std::int32_t index, bool dir_only);

  Map names_;     // literal patterns without a slash: the entry's name
  Map suffixes_;  // "*.ext" without a slash: a suffix of the name that starts at a "."
  Map paths_;     // literal anchored patterns: the whole relative path
  std::vector<GlobPattern> globs_;  // in line order
  std::vector<bool> negated_;       // per pattern index
  std::int32_t count_ = 0;
};

// Reads an ignore file whole (regular files only, at most 16 MiB, never a
// FIFO or device); empty when it cannot be read. `follow` allows the last
// component to be a symbolic link (the user's excludes file may be one;
// ignore files inside a tree are taken only as regular files).
std::string read_ignore_text(const std::string& path, bool follow);

// The user's global excludes file: `core.excludesFile` from the git
// configuration files (system, XDG, home, then the repository's own, the
// last setting winning), else $XDG_CONFIG_HOME/git/ignore, else
// $HOME/.config/git/ignore. Empty when none can be named.
std::string global_excludes_path(const std::string& git_dir);

}  // namespace vesko::fs
