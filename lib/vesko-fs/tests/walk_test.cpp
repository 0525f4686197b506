#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vesko-fs/tests/fs_fixture.hpp"

namespace vesko::fs {
namespace {

using test::relative_paths;
using test::Scratch;
using test::walked;

struct WalkCase {
  const char* what;
  std::vector<std::string> tree;
  std::vector<std::pair<std::string, std::string>> contents;  // files written with this text
  WalkOptions options;
  std::string root;  // relative to the scratch directory
  std::vector<std::string> expected;  // relative to the walked root, in id order
};

TEST(FsWalk, TableOfTrees) {
  const WalkOptions all{true, false};
  const WalkOptions hidden{true, true};
  const WalkOptions plain{false, true};
  const std::vector<WalkCase> cases = {
      {"byte order of names, case and prefixes", {"t/b", "t/B", "t/a.txt", "t/A.txt", "t/a/x", "t/a/A"}, {}, plain, "t",
       {"", "A.txt", "B", "a", "a/A", "a/x", "a.txt", "b"}},
      {"an empty directory is the root alone", {"t/"}, {}, plain, "t", {""}},
      {"depth first, each directory before its contents", {"t/d/e/f", "t/d/g", "t/z"}, {}, plain, "t",
       {"", "d", "d/e", "d/e/f", "d/g", "z"}},
      {"hidden entries left out", {"t/.env", "t/.git/config", "t/keep", "t/sub/.hid/x"}, {}, plain, "t",
       {"", "keep", "sub"}},
      {"hidden entries kept when asked", {"t/.env", "t/.git/config", "t/keep"}, {}, hidden, "t",
       {"", ".env", ".git", ".git/config", "keep"}},
      {"a root whose own name is hidden is walked", {".t/a", ".t/.b"}, {}, plain, ".t", {"", "a"}},
      {"ignored files left out, not a repository", {"t/a.log", "t/b.txt", "t/d/c.log"}, {{"t/.gitignore", "*.log\n"}}, plain, "t",
       {"", "b.txt", "d"}},
      {"ignore files not honoured when asked", {"t/a.log", "t/b.txt"}, {{"t/.gitignore", "*.log\n"}}, WalkOptions{false, false}, "t",
       {"", "a.log", "b.txt"}},
      {"a root its parent's ignore file names is walked", {"p/t/a", "p/t/b.log"}, {{"p/.gitignore", "t\n*.log\n"}}, plain, "p/t",
       {"", "a"}},
      {"links are entries, never descended", {"t/d/f", "t/ld -> d", "t/lf -> d/f", "t/out -> /etc", "t/broken -> nope"}, {},
       all, "t", {"", "broken", "d", "d/f", "ld", "lf", "out"}},
      {"a root given as a link is walked through it", {"real/a", "real/b/c", "t -> real"}, {}, plain, "t",
       {"", "a", "b", "b/c"}},
  };
  for (const WalkCase& c : cases) {
    Scratch s;
    s.make_all(c.tree);
    for (const auto& [file, text] : c.contents) s.write(file, text);
    const FsAdapter fs = walked(s.at(c.root), c.options);
    EXPECT_EQ(relative_paths(fs, s.at(c.root)), c.expected) << c.what;
    // Parents and children agree, ids grow downwards, names ascend.
    for (NodeId n = 0; n < fs.size(); ++n) {
      std::string_view previous;
      for (NodeId child : fs.children(n)) {
        EXPECT_EQ(fs.parent(child), n) << c.what;
        EXPECT_GT(child, n) << c.what;
        EXPECT_LT(previous, *fs.name(child)) << c.what;
        previous = fs.path_bytes(child).substr(fs.path_bytes(child).rfind('/') + 1);
      }
    }
    EXPECT_FALSE(fs.parent(0)) << c.what;
  }
}

TEST(FsWalk, RootPathIsMadeAbsoluteLexically) {
  Scratch s;
  s.make_all({"t/a"});
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(s.dir().c_str()), 0);
  auto relative = walk("./t/./", {});
  auto doubled = walk("t//.", {});
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(relative && doubled);
  EXPECT_EQ(relative->path_bytes(0), s.at("t"));
  EXPECT_EQ(doubled->path_bytes(1), s.at("t/a"));
  EXPECT_EQ(absolute_path("").error().message, "cannot make an empty path absolute");
  EXPECT_EQ(*absolute_path("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(*absolute_path("/a/../b"), "/a/../b");  // no link is resolved, so ".." stays
}

TEST(FsWalk, VanishedRootFailsTheOpen) {
  Scratch s;
  auto gone = walk(s.at("nothing-here"), {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, s.at("nothing-here") + ": the directory vanished before it was walked");
  s.make("file");
  EXPECT_FALSE(walk(s.at("file"), {}));
}

TEST(FsWalk, TwoWalksOfOneTreeAgree) {
  Scratch s;
  s.make_all({"t/x/y", "t/b", "t/a/c"});
  const FsAdapter one = walked(s.at("t"));
  const FsAdapter two = walked(s.at("t"));
  EXPECT_EQ(relative_paths(one, s.dir()), relative_paths(two, s.dir()));
}

TEST(FsWalk, UnreadableDirectoryIsAChildlessNode) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  Scratch s;
  s.make_all({"t/locked/inside", "t/z"});
  ::chmod(s.at("t/locked").c_str(), 0);
  const FsAdapter fs = walked(s.at("t"));
  ::chmod(s.at("t/locked").c_str(), 0700);
  EXPECT_EQ(relative_paths(fs, s.at("t")), (std::vector<std::string>{"", "locked", "z"}));
}

TEST(FsWalk, IgnoreSourcesAndTheirPrecedence) {
  Scratch s;
  s.make_all({"home/", "r/.git/info/", "r/t/keep.txt", "r/t/a.tmp", "r/t/b.bak", "r/t/c.excl", "r/t/d.glob",
              "r/t/sub/e.tmp", "r/t/sub/f.log", "r/t/sub/g.log", "r/t/h.log", "r/t/i.ign"});
  s.write("r/.gitignore", "*.bak\n");                  // above the root, inside the repository
  s.write("r/.git/info/exclude", "*.excl\n");          // the repository's own
  s.write("home/git/ignore", "*.glob\n");              // the user's excludes file
  s.write("r/t/.gitignore", "*.tmp\n*.log\n!g.log\n*.ign\n");
  s.write("r/t/sub/.gitignore", "!e.tmp\n");           // the deeper file wins
  s.write("r/t/.ignore", "!i.ign\n");                  // .ignore outranks .gitignore
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", s.at("home").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  const FsAdapter fs = walked(s.at("r/t"));
  if (saved) ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(relative_paths(fs, s.at("r/t")),
            (std::vector<std::string>{"", "i.ign", "keep.txt", "sub", "sub/e.tmp", "sub/g.log"}));
}

TEST(FsWalk, IgnoredDirectoryIsNotEntered) {
  Scratch s;
  s.make_all({"t/build/out.o", "t/build/keep.c", "t/src/build", "t/src/main.c"});
  s.write("t/.gitignore", "build/\n!keep.c\n");
  const FsAdapter fs = walked(s.at("t"));
  // "build/" names directories only: the file src/build stays.
  EXPECT_EQ(relative_paths(fs, s.at("t")), (std::vector<std::string>{"", "src", "src/build", "src/main.c"}));
}

}  // namespace
}  // namespace vesko::fs

namespace vesko::fs {
namespace {

TEST(FsWalk, IgnoreFilesAreReadOnlyAsRegularFiles) {
  test::Scratch s;
  s.make_all({"t/fifo/a.log", "t/linked/a.log", "rules", "t/plain/a.log"});
  s.write("rules", "*.log\n");
  // A FIFO named .gitignore would block a plain open for reading forever.
  ASSERT_EQ(::mkfifo(s.at("t/fifo/.gitignore").c_str(), 0600), 0);
  // An ignore file inside the tree is never taken through a link.
  s.make("t/linked/.gitignore -> ../../rules");
  s.write("t/plain/.gitignore", "*.log\n");
  const FsAdapter fs = test::walked(s.at("t"));
  EXPECT_EQ(test::relative_paths(fs, s.at("t")),
            (std::vector<std::string>{"", "fifo", "fifo/a.log", "linked", "linked/a.log", "plain"}));
}

}  // namespace
}  // namespace vesko::fs

namespace vesko::fs {
namespace {

// A directory that cannot be opened even by root: its path is past the
// platform's length limit. It stays a childless node.
TEST(FsWalk, DirectoryPastThePathLimitIsAChildlessNode) {
  test::Scratch s;
  s.make_all({"t/"});
  const std::string name(200, 'n');
  constexpr int kLevels = 24;  // about 4,800 bytes of path below the root
  std::vector<int> fds{::open(s.at("t").c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < kLevels && fds.back() >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0700), 0);
    fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  ASSERT_GE(fds.back(), 0);
  const int leaf = ::openat(fds.back(), "leaf", O_WRONLY | O_CREAT, 0600);
  ::close(leaf);
  const FsAdapter fs = test::walked(s.at("t"));
  // Each level whose path fits is walked; the first that does not is childless.
  const std::size_t fits = (PATH_MAX - 1 - s.at("t").size()) / (name.size() + 1);
  EXPECT_EQ(fs.size(), 1 + fits + 1);
  EXPECT_TRUE(fs.children(fs.size() - 1).empty());
  // The tree goes level by level from the bottom: its paths are too long for remove_all.
  ::unlinkat(fds.back(), "leaf", 0);
  for (int i = kLevels; i > 0; --i) {
    ::close(fds[static_cast<std::size_t>(i)]);
    ::unlinkat(fds[static_cast<std::size_t>(i) - 1], name.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

}  // namespace
}  // namespace vesko::fs
