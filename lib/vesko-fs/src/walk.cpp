// The one walk of a directory: depth first on an explicit stack, each
// directory read whole and closed before its entries are visited (so the
// depth never holds file descriptors), entries sorted by the bytes of their
// names, hidden and ignored entries dropped before they get an id.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vesko-fs/src/fs_adapter.hpp"
#include "vesko-fs/src/ignore.hpp"

namespace vesko::fs {

namespace {

// The components of a path joined under "/", empty and "." ones dropped.
void append_components(std::string& out, std::string_view path) {
  // Leaves `out` without a trailing slash or a doubled one: "/" plus "a//./b/" gives "/a/b". A
  // ".." is kept as it stands, because folding it by text alone would name another directory when
  // the component before it is a symbolic link.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (out.size() != 1 || out[0] != '/') out += '/';
    out += part;
  }
}

// The directory part of an absolute path: "/a/b/.git" gives "/a/b", and "/.git" gives "/", since
// cutting at slash 0 would leave an empty string.
std::string parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool exists(const std::string& path) {
  // lstat also counts a dangling link as present. A ".git" of that kind still marks the top of the
  // working tree, though git_dir_of then gives an empty string for it.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The git directory of a ".git" entry: the directory itself, or the one a
// "gitdir: " file names (a linked worktree or a submodule).
std::string git_dir_of(const std::string& dot_git) {
  struct stat st {};
  // Follows links, so a ".git" that links to a directory counts as one. Each way of failing gives
  // an empty string, which set_up_ignores takes as having no info/exclude to read.
  if (::stat(dot_git.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return dot_git;
  if (!S_ISREG(st.st_mode)) return {};
  std::string text = read_ignore_text(dot_git, false);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (!line.starts_with("gitdir:")) return {};
  line.remove_prefix(7);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty()) return {};
  if (line.front() == '/') return std::string(line);
  // A relative target counts from the directory that holds the ".git" file: "gitdir: ../r" in
  // "/w/sub/.git" gives "/w/sub/../r".
  return parent_of(dot_git) + "/" + std::string(line);
}

// Where info/exclude lives: a linked worktree shares its repository's.
std::string common_dir_of(const std::string& git_dir) {
  std::string text = read_ignore_text(git_dir + "/commondir", false);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  // Without a readable "commondir" the text is empty and the git directory serves itself. A
  // relative line counts from the git directory: "../.." in "/r/.git/worktrees/w" gives
  // "/r/.git/worktrees/w/../..", which is "/r/.git".
  if (line.empty()) return git_dir;
  if (line.front() == '/') return std::string(line);
  return git_dir + "/" + std::string(line);
}

}  // namespace

std::expected<std::string, FsError> absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected(FsError{"cannot make an empty path absolute"});
  // System calls stop at the first NUL, so a path holding one would open something other than what
  // was named.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(FsError{"a path cannot hold a NUL byte"});
  }
  std::string out = "/";
  if (path.front() != '/') {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
      return std::unexpected(FsError{std::string("reading the current directory: ") + std::strerror(errno)});
    }
    append_components(out, buffer);
  }
  append_components(out, path);
  return out;
}

// Builds the adapter's record in one run, which moves fs_ out at the end, so a Walker serves once.
// Ids are handed out in visiting order, and offsets_, lengths_, parents_ and ends_ each gain one
// element per id. frames_ holds the open branch from the root down; levels_ holds the ignore files
// in force on it, outermost first.
class Walker {
 public:
  explicit Walker(const WalkOptions& options) : options_(options) {}

  std::expected<FsAdapter, FsError> run(std::string_view given) {
    auto absolute = absolute_path(given);
    if (!absolute) return std::unexpected(std::move(absolute.error()));
    const std::string& root = *absolute;
    const auto vanished = [&] {
      return std::unexpected(FsError{std::string(given) + ": the directory vanished before it was walked"});
    };
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return vanished();
    char* real = ::realpath(root.c_str(), nullptr);
    if (real == nullptr) return vanished();
    // The resolved root is kept apart from `root`: node paths go on using the spelling the caller
    // gave, even when it passes through links.
    fs_.real_root_ = real;
    std::free(real);
    // Path lengths are stored in 16 bits. A root over 65023 bytes is refused, which leaves at
    // least 512 bytes for the paths below it.
    if (root.size() > UINT16_MAX - 512) {
      return std::unexpected(FsError{std::string(given) + ": the path is too long to walk"});
    }
    if (options_.honour_ignore) set_up_ignores(root);

    // The root is node 0 and its own parent. It has to be recorded before open_directory, which
    // reads the node's path back from fs_. A root that cannot be opened fails the walk, while a
    // folder further down only gives a warning.
    fs_.offsets_.push_back(fs_.store({}, root));
    fs_.lengths_.push_back(static_cast<std::uint16_t>(root.size()));
    fs_.parents_.push_back(0);
    fs_.ends_.push_back(1);
    if (const int err = open_directory(0, true); err != 0) {
      return std::unexpected(FsError{std::string(given) + ": " + std::strerror(err), err});
    }
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next == top.entries.size()) {
        // Everything numbered since this directory lies below it, so its subtree is the id range
        // from the node up to this end. With root 0, d 1, d/x 2 and f 3, the frame of d finishes
        // when the size is 3, and ends_[1] becomes 3. Nodes without a frame keep the id + 1 they
        // were given.
        fs_.ends_[top.node] = static_cast<std::uint32_t>(fs_.size());
        // Drops the ignore files this directory added, so they do not reach its siblings. It must
        // come before pop_back, which destroys `top`.
        levels_.resize(top.levels);
        frames_.pop_back();
        continue;
      }
      const Entry entry = top.entries[top.next++];
      const std::string_view name(top.names.data() + entry.name_at, entry.name_length);
      if (!options_.include_hidden && name.front() == '.') continue;
      const std::uint32_t parent = top.node;
      const std::string_view parent_path = fs_.path_bytes(parent);
      // Keeps the 16-bit cast of the path length further down from wrapping. An entry left out
      // here, as with hidden and ignored ones, takes its whole subtree with it, because no frame
      // is opened for it.
      if (parent_path.size() + 1 + name.size() > UINT16_MAX) continue;
      const bool is_dir = entry.type == kDir;
      if (options_.honour_ignore && (!levels_.empty() || !exclude_.empty() || !global_.empty())) {
        scratch_.assign(parent_path);
        if (scratch_.size() != 1) scratch_ += '/';
        scratch_ += name;
        // An ignored directory is never opened, so a "!" pattern cannot bring back anything
        // beneath it, which is git's rule too.
        if (ignored(scratch_, is_dir)) continue;
      }
      // Ids and the ends one past them are 32-bit; stopping here keeps both from wrapping.
      if (fs_.size() >= UINT32_MAX - 1) {
        return std::unexpected(FsError{std::string(given) + ": more than " + std::to_string(UINT32_MAX - 1) +
                                       " entries; the tree is too large to open"});
      }
      const auto id = static_cast<std::uint32_t>(fs_.size());
      const std::uint64_t at = fs_.store(parent_path, name);
      fs_.offsets_.push_back(at);
      // The root directory "/" already ends in its separator: "/" and "etc" give 1 + 0 + 3 = 4,
      // "/a" and "b" give 2 + 1 + 1 = 4.
      fs_.lengths_.push_back(static_cast<std::uint16_t>(parent_path.size() + (parent_path.size() == 1 ? 0 : 1) +
                                                        name.size()));
      fs_.parents_.push_back(parent);
      fs_.ends_.push_back(id + 1);
      if (entry.type == kLink) fs_.link_nodes_.push_back(id);
      // `top` may move from here on. A folder that cannot be listed stands
      // empty, and says so.
      if (is_dir) {
        // A frame is pushed even on failure; being empty, it is closed on the next turn of the
        // loop like any other. Links have type kLink, so they never get here.
        if (const int err = open_directory(id, false); err != 0) {
          fs_.warnings_->push("directory: " + fs_.path(id) + " not read, it stands without its entries: " +
                              std::strerror(err));
          fs_.unlisted_.insert(id);
        }
      }
    }
    return std::move(fs_);
  }

 private:
  enum : std::uint8_t { kOther = 0, kDir = 1, kLink = 2 };
  struct Entry {
    // An offset rather than a pointer, since `names` reallocates while the directory is read and
    // the frame itself may move.
    std::uint32_t name_at;
    std::uint16_t name_length;
    std::uint8_t type;
  };
  struct Frame {
    std::uint32_t node;
    std::string names;
    std::vector<Entry> entries;
    std::size_t next = 0;
    // The size of levels_ before this directory added its own, to which the walk cuts back when
    // the frame ends.
    std::size_t levels = 0;
  };
  // The ignore files of one directory, matched against paths below it.
  struct Level {
    std::size_t base_length;  // the directory's path is a prefix of this length
    IgnoreFile ignore;        // ".ignore"
    IgnoreFile gitignore;     // ".gitignore"
  };

  // Skips the base and the slash after it: for base "/a" (2), "/a/b" is matched from 3 as "b". The
  // base "/" is its own slash, so the start is 1.
  static std::size_t relative_start(std::size_t base_length) { return base_length == 1 ? 1 : base_length + 1; }

  // The directories above the root up to the repository's top (or the file
  // system's root outside a repository), the repository's info/exclude and
  // the user's excludes file.
  void set_up_ignores(const std::string& root) {
    std::vector<std::size_t> prefixes;  // lengths of the root's ancestors, nearest first
    std::string top;                    // the repository's working tree, if any
    std::string git_dir;
    for (std::size_t length = root.size();;) {
      const std::string dir = root.substr(0, length);
      const std::string dot_git = (length == 1 ? std::string() : dir) + "/.git";
      if (exists(dot_git)) {
        top = dir;
        git_dir = git_dir_of(dot_git);
      }
      // The root is left out because open_directory reads its ignore files. For root "/r/a/b" with
      // "/r/.git", the lengths tried are 6, 4 and 2, and the prefixes become 4 and 2.
      if (length != root.size()) prefixes.push_back(length);
      if (!top.empty() || length == 1) break;
      const std::size_t slash = root.rfind('/', length - 1);
      length = slash == 0 ? 1 : slash;
    }
    // Goes from the farthest ancestor to the nearest, the order that `ignored` relies on when it
    // reads levels_ from the back.
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
      const std::string dir = root.substr(0, *it);
      const std::string base = *it == 1 ? std::string() : dir;
      Level level{*it, IgnoreFile::parse(read_ignore_text(base + "/.ignore", false)),
                  IgnoreFile::parse(read_ignore_text(base + "/.gitignore", false))};
      if (!level.ignore.empty() || !level.gitignore.empty()) levels_.push_back(std::move(level));
    }
    const std::string base = top.empty() ? root : top;
    excludes_base_ = base.size();
    if (!git_dir.empty()) exclude_ = IgnoreFile::parse(read_ignore_text(common_dir_of(git_dir) + "/info/exclude", true));
    const std::string global = global_excludes_path(git_dir);
    if (!global.empty()) global_ = IgnoreFile::parse(read_ignore_text(global, true));
  }

  bool ignored(std::string_view path, bool is_dir) const {
    // The first verdict wins, a re-including false as much as a true. The ".ignore" files of all
    // levels are asked before any ".gitignore", so an outer ".ignore" overrules an inner
    // ".gitignore"; within one kind the nearest directory goes first. The repository's exclude
    // file and then the user's come last.
    for (const bool dot_ignore : {true, false}) {
      for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        const IgnoreFile& file = dot_ignore ? it->ignore : it->gitignore;
        if (file.empty()) continue;
        if (auto verdict = file.match(path.substr(relative_start(it->base_length)), is_dir)) return *verdict;
      }
    }
    const std::string_view below_top = path.substr(std::min(path.size(), relative_start(excludes_base_)));
    if (auto verdict = exclude_.match(below_top, is_dir)) return *verdict;
    if (auto verdict = global_.match(below_top, is_dir)) return *verdict;
    return false;
  }

  // Reads the directory's entries into a new frame; one that cannot be read
  // leaves the node without children, and gives the system's error number.
  int open_directory(std::uint32_t node, bool follow) {
    Frame frame{node, {}, {}, 0, levels_.size()};
    const std::string path(fs_.path_bytes(node));
    // Below the root, O_NOFOLLOW makes the open fail if the directory was replaced by a link after
    // it was listed, so the walk does not leave the tree. The root itself may be a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      // Saved at once, as push_back may allocate and change errno.
      const int err = errno;
      frames_.push_back(std::move(frame));
      return err;
    }
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      frames_.push_back(std::move(frame));
      return err;
    }
    bool has_ignore = false, has_gitignore = false;
    while (const dirent* d = ::readdir(dir)) {
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      std::uint8_t type = kOther;
      unsigned char dtype = d->d_type;
      // Some file systems do not fill in the type. Here DT_REG stands for anything that is neither
      // a directory nor a link, FIFOs included, and becomes kOther.
      if (dtype == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        dtype = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (dtype == DT_DIR) type = kDir;
      if (dtype == DT_LNK) type = kLink;
      if (type == kOther && name == ".ignore") has_ignore = true;
      if (type == kOther && name == ".gitignore") has_gitignore = true;
      frame.entries.push_back(Entry{static_cast<std::uint32_t>(frame.names.size()),
                                    static_cast<std::uint16_t>(name.size()), type});
      frame.names += name;
    }
    const std::string& names = frame.names;
    // Only the entries move; their offsets into `names` stay valid. Bytes compare as unsigned, so
    // "B" comes before "a", and an unchanged tree gets the same ids on each walk.
    std::sort(frame.entries.begin(), frame.entries.end(), [&](const Entry& a, const Entry& b) {
      return std::string_view(names.data() + a.name_at, a.name_length) <
             std::string_view(names.data() + b.name_at, b.name_length);
    });
    // The level has to be in place before the frame's first entry is visited, since these patterns
    // already apply to the directory's own entries.
    if (options_.honour_ignore && (has_ignore || has_gitignore)) {
      const std::string base = path.size() == 1 ? std::string() : path;
      Level level{path.size(), {}, {}};
      if (has_ignore) level.ignore = IgnoreFile::parse(read_ignore_text(base + "/.ignore", false));
      if (has_gitignore) level.gitignore = IgnoreFile::parse(read_ignore_text(base + "/.gitignore", false));
      if (!level.ignore.empty() || !level.gitignore.empty()) levels_.push_back(std::move(level));
    }
    ::closedir(dir);
    frames_.push_back(std::move(frame));
    return 0;
  }

  WalkOptions options_;
  FsAdapter fs_;
  std::vector<Frame> frames_;
  std::vector<Level> levels_;
  IgnoreFile exclude_, global_;
  std::size_t excludes_base_ = 1;
  std::string scratch_;
};

std::expected<FsAdapter, FsError> walk(std::string_view path, const WalkOptions& options) {
  Walker walker(options);
  return walker.run(path);
}

}  // namespace vesko::fs
