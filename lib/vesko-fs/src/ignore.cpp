/*
 * Decides which paths ignore patterns leave out and finds where the user's global excludes file
 * lies. IgnoreFile::parse feeds lines to add, which numbers each pattern in file order and puts it
 * in a lookup map when it is a plain name, a plain path or a simple suffix, and otherwise compiles
 * it to a Glob. IgnoreFile::match then takes the highest number among the patterns that fit, so
 * the later line wins. Glob runs its tokens as a set of states moved one byte at a time, so no
 * input makes it backtrack. global_excludes_path reads git configuration texts through the same
 * bounded reader that serves ignore files.
 */
#include "vesko-fs/src/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/regular_file.hpp"

namespace vesko::fs {

namespace {

// Takes an unsigned char because the ctype functions are undefined for negative values other than
// EOF. An unknown name gives false for every byte, just as a class without that byte would, so
// compile asks known_posix_class first. A name added here must be added there too.
bool is_posix_class(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return c >= '0' && c <= '9';
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return c >= 'a' && c <= 'z';
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return c >= 'A' && c <= 'Z';
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

bool known_posix_class(std::string_view name) {
  static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                "lower", "print", "punct", "space", "upper", "xdigit"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// A set of NFA states: one word for the usual short pattern, more past it.
class StateSet {
 public:
  // Rounds up to whole words: 64 states take one word, 65 take two.
  explicit StateSet(std::size_t states) : words_((states + 63) / 64, 0) {}
  void clear() { std::fill(words_.begin(), words_.end(), 0); }
  void set(std::size_t i) { words_[i >> 6] |= std::uint64_t{1} << (i & 63); }
  bool has(std::size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1u; }
  bool any() const {
    for (std::uint64_t w : words_) {
      if (w) return true;
    }
    return false;
  }
  template <class F>
  void each(F&& f) const {
    // Visits members in ascending order. Each word is copied first and its lowest set bit cleared
    // per turn, so the cost follows the members present, not the capacity.
    for (std::size_t w = 0; w < words_.size(); ++w) {
      std::uint64_t bits = words_[w];
      while (bits) {
        const unsigned b = static_cast<unsigned>(__builtin_ctzll(bits));
        bits &= bits - 1;
        f(w * 64 + b);
      }
    }
  }
  void swap(StateSet& other) { words_.swap(other.words_); }

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace

// Turns a pattern into tokens, or gives nullopt when it ends in a lone backslash, leaves a bracket
// open or names an unknown POSIX class. Token i is also state i of the matcher, and the state
// after the last token means accepted.
std::optional<Glob> Glob::compile(std::string_view p) {
  Glob g;
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n;) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 == n) return std::nullopt;
      g.tokens_.push_back({Kind::Byte, static_cast<std::uint8_t>(p[i + 1])});
      i += 2;
    } else if (c == '?') {
      g.tokens_.push_back({Kind::AnyByte});
      ++i;
    } else if (c == '*') {
      std::size_t end = i;
      while (end < n && p[end] == '*') ++end;
      const bool whole = end - i >= 2 && (i == 0 || p[i - 1] == '/') && (end == n || p[end] == '/');
      if (whole && end == n) {
        g.tokens_.push_back({Kind::DoubleStar});
        i = end;
      } else if (whole) {
        // "**/": any number of whole directories, none included.
        g.tokens_.push_back({Kind::Fork});
        g.tokens_.push_back({Kind::DoubleStar});
        g.tokens_.push_back({Kind::Byte, '/'});
        i = end + 1;
      } else {
        g.tokens_.push_back({Kind::Star});
        i = end;
      }
    } else if (c == '[') {
      std::size_t j = i + 1;
      bool negate = false;
      if (j < n && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
      }
      ByteClass cls;
      bool closed = false;
      bool first = true;
      while (j < n) {
        unsigned char lo = static_cast<unsigned char>(p[j]);
        // A "]" directly after the opening, or after the negation sign, is an ordinary member, so
        // "[]a]" holds "]" and "a".
        if (lo == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        if (lo == '[' && j + 1 < n && p[j + 1] == ':') {
          // Without a closing ":]" the "[" falls through and is taken as a literal member.
          const std::size_t close = p.find(":]", j + 2);
          if (close != std::string_view::npos) {
            const std::string_view name = p.substr(j + 2, close - j - 2);
            if (!known_posix_class(name)) return std::nullopt;
            for (unsigned b = 0; b < 256; ++b) {
              if (is_posix_class(name, static_cast<unsigned char>(b))) cls.add(static_cast<unsigned char>(b));
            }
            j = close + 2;
            continue;
          }
        }
        if (lo == '\\') {
          if (j + 1 >= n) return std::nullopt;
          lo = static_cast<unsigned char>(p[++j]);
        }
        ++j;
        // A "-" right before "]" makes no range: "[a-]" adds "a" here and "-" on the next turn.
        if (j + 1 < n && p[j] == '-' && p[j + 1] != ']') {
          unsigned char hi = static_cast<unsigned char>(p[j + 1]);
          j += 2;
          if (hi == '\\') {
            if (j >= n) return std::nullopt;
            hi = static_cast<unsigned char>(p[j++]);
          }
          // The counter is wider than a byte so that a range ending at 255 terminates. A range
          // whose low end is above its high end adds nothing.
          for (unsigned b = lo; b <= hi; ++b) cls.add(static_cast<unsigned char>(b));
        } else {
          cls.add(lo);
        }
      }
      if (!closed) return std::nullopt;
      if (negate) {
        // Flipping also sets the bit of "/", which is harmless because both matchers refuse a
        // slash before they consult a class.
        for (auto& w : cls.bits) w = ~w;
      }
      g.tokens_.push_back({Kind::Class, 0, static_cast<std::uint32_t>(g.classes_.size())});
      g.classes_.push_back(cls);
      i = j;
    } else {
      g.tokens_.push_back({Kind::Byte, static_cast<std::uint8_t>(c)});
      ++i;
    }
  }
  return g;
}

// True only when the whole text is consumed and the accepting state is reached. Time is bounded by
// the text length times the number of states, however many stars the pattern has.
bool Glob::matches(std::string_view text) const {
  const std::size_t m = tokens_.size();
  if (m < 64) return matches_short(text);
  // There are m + 1 states, the extra one being acceptance. Two sets are needed so that a state
  // reached by this byte does not consume the same byte again.
  StateSet now(m + 1), next(m + 1);
  // The states reached without reading a byte: a star may match nothing.
  const auto close = [&](StateSet& s) {
    // One ascending pass is enough because every added state lies above the one that adds it. The
    // comparison relies on Star, DoubleStar and Fork coming after the byte-reading kinds in the
    // enumeration.
    for (std::size_t i = 0; i < m; ++i) {
      if (!s.has(i) || tokens_[i].kind < Kind::Star) continue;
      s.set(i + 1);
      if (tokens_[i].kind == Kind::Fork) s.set(i + 3);
    }
  };
  now.set(0);
  close(now);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    next.clear();
    now.each([&](std::size_t i) {
      // The accepting state has no token to index and reads nothing, so it drops out when more
      // text follows.
      if (i == m) return;
      const Token& t = tokens_[i];
      switch (t.kind) {
        case Kind::Byte:
          if (c == t.byte) next.set(i + 1);
          break;
        case Kind::AnyByte:
          if (c != '/') next.set(i + 1);
          break;
        case Kind::Class:
          if (c != '/' && classes_[t.class_index].has(c)) next.set(i + 1);
          break;
        case Kind::Star:
          if (c != '/') next.set(i);
          break;
        case Kind::DoubleStar: next.set(i); break;
        case Kind::Fork: break;
      }
    });
    if (!next.any()) return false;
    close(next);
    now.swap(next);
  }
  return now.has(m);
}

// The same simulation with the states in one word, for patterns of fewer
// than 64 tokens (nearly all), allocating nothing.
bool Glob::matches_short(std::string_view text) const {
  // At most 63 tokens means the accepting bit is at most bit 63, which still fits the word.
  const std::size_t m = tokens_.size();
  const auto close = [&](std::uint64_t s) {
    for (std::size_t i = 0; i < m; ++i) {
      if (!((s >> i) & 1u) || tokens_[i].kind < Kind::Star) continue;
      s |= std::uint64_t{1} << (i + 1);
      if (tokens_[i].kind == Kind::Fork) s |= std::uint64_t{1} << (i + 3);
    }
    return s;
  };
  std::uint64_t now = close(1);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    std::uint64_t next = 0;
    // Masking out bit m keeps the accepting state from being used as a token index.
    for (std::uint64_t bits = now & ~(std::uint64_t{1} << m); bits; bits &= bits - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(bits));
      const Token& t = tokens_[i];
      const std::uint64_t here = std::uint64_t{1} << i, on = here << 1;
      switch (t.kind) {
        case Kind::Byte: if (c == t.byte) next |= on; break;
        case Kind::AnyByte: if (c != '/') next |= on; break;
        case Kind::Class: if (c != '/' && classes_[t.class_index].has(c)) next |= on; break;
        case Kind::Star: if (c != '/') next |= here; break;
        case Kind::DoubleStar: next |= here; break;
        case Kind::Fork: break;
      }
    }
    if (next == 0) return false;
    now = close(next);
  }
  return (now >> m) & 1u;
}

// Plain assignment keeps the latest line, since add passes ascending numbers. Directory-only
// patterns are held apart from the rest, so that "build/" does not displace an earlier "build"
// that also covers files.
void IgnoreFile::note(Map& map, std::string_view key, std::int32_t index, bool dir_only) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), Latest{}).first;
  (dir_only ? it->second.dir : it->second.any) = index;
}

IgnoreFile IgnoreFile::parse(std::string_view text) {
  IgnoreFile file;
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    file.add(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return file;
}

// Nothing kept refers to the line afterwards: keys are copied into strings and globs into tokens.
void IgnoreFile::add(std::string_view line) {
  if (line.empty() || line.front() == '#') return;
  // Trailing spaces go unless a backslash quotes them.
  std::size_t keep = line.size();
  {
    std::optional<std::size_t> last_space;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ' ') {
        if (!last_space) last_space = i;
      } else {
        last_space.reset();
        if (line[i] == '\\') ++i;
      }
    }
    if (last_space) keep = *last_space;
  }
  std::string_view p = line.substr(0, keep);
  bool negated = false;
  if (!p.empty() && p.front() == '!') {
    negated = true;
    p.remove_prefix(1);
  }
  bool dir_only = false;
  // The final slash has to go before the test for anchoring: "build/" then matches at any depth,
  // whereas "/build" and "src/build" are tied to the full relative path.
  if (!p.empty() && p.back() == '/') {
    dir_only = true;
    p.remove_suffix(1);
  }
  if (p.empty()) return;
  const bool anchored = p.find('/') != std::string_view::npos;
  if (anchored && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return;

  // The number is taken before the glob is compiled, and the sign is stored with it, so negated_
  // stays aligned with the numbers even when compile fails and the pattern is dropped.
  const std::int32_t index = count_++;
  negated_.push_back(negated);
  // A backslash counts as wild because the maps compare raw bytes; only Glob::compile removes the
  // quoting, as in "\#notes".
  const bool wild = p.find_first_of("*?[\\") != std::string_view::npos;
  if (!wild) {
    note(anchored ? paths_ : names_, p, index, dir_only);
    return;
  }
  // "*.tar.gz" is stored under ".tar.gz", which spares a glob run for the commonest kind of
  // wildcard.
  if (!anchored && p.size() >= 2 && p[0] == '*' && p[1] == '.' &&
      p.substr(1).find_first_of("*?[\\") == std::string_view::npos) {
    note(suffixes_, p.substr(1), index, dir_only);
    return;
  }
  if (auto glob = Glob::compile(p)) globs_.push_back(GlobPattern{std::move(*glob), index, dir_only, anchored});
}

// Gives true for ignored, false for kept by a "!" pattern, and none when no pattern fits. With
// "*.log" then "!keep.log", "keep.log" finds numbers 0 and 1 and gives false, while "x.log" finds
// only 0 and gives true.
std::optional<bool> IgnoreFile::match(std::string_view relative, bool is_dir) const {
  if (count_ == 0) return std::nullopt;
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  std::int32_t best = -1;
  const auto look = [&](const Map& map, std::string_view key) {
    if (map.empty()) return;
    auto it = map.find(key);
    if (it != map.end()) best = std::max(best, it->second.for_entry(is_dir));
  };
  look(names_, name);
  look(paths_, relative);
  if (!suffixes_.empty()) {
    // Tries the suffix at each dot, so "a.tar.gz" looks up ".tar.gz" and then ".gz".
    for (std::size_t at = name.find('.'); at != std::string_view::npos; at = name.find('.', at + 1)) {
      look(suffixes_, name.substr(at));
    }
  }
  // Globs are stored in ascending order, so going backwards the first fit is the latest, and the
  // search can stop once the numbers fall to the best one already found.
  for (auto it = globs_.rbegin(); it != globs_.rend() && it->index > best; ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->glob.matches(it->anchored ? relative : name)) {
      best = it->index;
      break;
    }
  }
  if (best < 0) return std::nullopt;
  return !negated_[static_cast<std::size_t>(best)];
}

// A file that cannot be read gives the empty text, which parses to no patterns and sets no
// configuration. The limit is 16 MiB.
std::string read_ignore_text(const std::string& path, bool follow) {
  constexpr std::size_t kMaxIgnoreFile = std::size_t{16} << 20;
  auto text = platform::read_regular(path, kMaxIgnoreFile, follow ? 0 : O_NOFOLLOW);
  return text ? std::move(*text) : std::string();
}

namespace {

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of core.excludesFile in one configuration text, if set there.
std::optional<std::string> excludes_setting(std::string_view text) {
  std::optional<std::string> found;
  bool in_core = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The rest is advanced before any continue below, so each turn makes progress.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // With no closing bracket the section name is empty, which switches in_core off. For
      // "[core]" the bracket is at 5 and the four characters after the first are taken.
      const std::string_view section = trim(line.substr(1, close == std::string_view::npos ? 0 : close - 1));
      in_core = iequals(section, "core");
      // Text after the bracket is still examined, so "[core] excludesFile = x" on one line works.
      line = close == std::string_view::npos ? std::string_view() : trim(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !iequals(trim(line.substr(0, eq)), "excludesfile")) continue;
    std::string value;
    bool quoted = false;
    for (std::size_t i = eq + 1; i < line.size(); ++i) {
      const char c = line[i];
      // Quotes are dropped from the value but protect "#" and ";", which otherwise start a
      // comment.
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        value += e == 't' ? '\t' : e == 'n' ? '\n' : e;
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else {
        value += c;
      }
    }
    // Later settings overwrite earlier ones. An empty value still counts as set, unlike a missing
    // key.
    found = std::string(trim(value));
  }
  return found;
}

}  // namespace

// Gives an empty string when no location can be worked out; whether the file exists is not
// checked.
std::string global_excludes_path(const std::string& git_dir) {
  const std::string home = env("HOME");
  const std::string xdg = env("XDG_CONFIG_HOME");
  std::vector<std::string> configs;
  const std::string nosystem = env("GIT_CONFIG_NOSYSTEM");
  if (nosystem.empty() || nosystem == "0" || nosystem == "false") configs.emplace_back("/etc/gitconfig");
  if (!xdg.empty()) {
    configs.push_back(xdg + "/git/config");
  } else if (!home.empty()) {
    configs.push_back(home + "/.config/git/config");
  }
  if (!home.empty()) configs.push_back(home + "/.gitconfig");
  if (!git_dir.empty()) configs.push_back(git_dir + "/config");
  std::optional<std::string> setting;
  // The list runs from the system file to the repository's own, so the last one that has the
  // setting wins.
  for (const std::string& config : configs) {
    if (auto v = excludes_setting(read_ignore_text(config, true))) setting = std::move(v);
  }
  if (setting) {
    if (setting->starts_with("~/")) {
      if (home.empty()) return {};
      // Only the "~" is dropped: "~/x" with a home of "/h" becomes "/h/x".
      return home + setting->substr(1);
    }
    return *setting;
  }
  // These default locations apply only when no configuration has the key, so an empty setting
  // turns them off.
  if (!xdg.empty()) return xdg + "/git/ignore";
  if (!home.empty()) return home + "/.config/git/ignore";
  return {};
}

}  // namespace vesko::fs
