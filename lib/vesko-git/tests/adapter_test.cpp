// The adapter over small repositories made here with the real git, and over
// a fake git placed first on the search path that hangs, prints bytes that
// are not UTF-8, or dies in the middle of a batch.

#include "vesko-git/src/git_adapter.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "value/value.hpp"

namespace vesko::git {
namespace {

// The diagnostic writer is set as a plain function pointer, so what it collects has to live in a
// global. Tests clear it before they install keep and take the writer out again before they check.
std::vector<std::string> g_diagnostics;
void keep(std::string message) { g_diagnostics.push_back(std::move(message)); }

// Owns one directory under /tmp for the length of a test. If it cannot be made the path stays
// empty, and the destructor then removes nothing.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/vesko-git-XXXXXX";
    path_ = ::mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell script in `dir` with fixed names and dates; true on success.
bool sh(const std::string& dir, const std::string& script) {
  // HOME and GIT_CONFIG_NOSYSTEM keep the settings of the machine's user and system out, so the
  // commits come out alike everywhere. The brackets make the redirection cover the whole script,
  // not just its last command.
  const std::string command = "cd '" + dir +
                              "' && export HOME='" + dir +
                              "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Ann GIT_AUTHOR_EMAIL=ann@example.org "
                              "GIT_COMMITTER_NAME=Cid GIT_COMMITTER_EMAIL=cid@example.org "
                              "GIT_AUTHOR_DATE='2024-05-06T07:08:09+02:00' GIT_COMMITTER_DATE='2024-05-06T07:08:09+02:00' && (" +
                              script + ") >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

void write_file(const std::string& path, const std::string& text, bool executable = false) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its mode is changed or it is run.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// Three commits on main: a, then src/lib.rs and srcx, then a change to src/lib.rs.
struct Repo {
  // Must be declared before `made`, whose initialiser already runs the script in this directory.
  TempDir dir;
  // The tag v1 points at the second commit, and the third changes only src/lib.rs; the checks on
  // tags and "changed" traits rest on both.
  bool made = sh(dir.path(),
                 "git init -q -b main repo && cd repo && echo a > a && git add a && git commit -qm one && "
                 "mkdir src && echo 'fn main() {}' > src/lib.rs && echo x > srcx && git add . && git commit -qm two && "
                 "echo 'fn main() { run(); }' > src/lib.rs && git commit -qam three && git tag v1 HEAD~1");
  std::string path() const { return dir.path() + "/repo"; }
};

std::string name_of(const GitAdapter& a, NodeId n) { return std::string(a.name(n).view()); }

std::vector<std::string> names(const GitAdapter& a, const std::vector<NodeId>& ids) {
  std::vector<std::string> out;
  for (NodeId n : ids) out.push_back(name_of(a, n));
  return out;
}

NodeId child(const GitAdapter& a, NodeId node, std::string_view name) {
  auto kids = a.children_named(node, name);
  // A name that is missing or found twice gives the highest NodeId in place of a real one, so a
  // wrong lookup shows in the checks that follow.
  return kids.size() == 1 ? kids[0] : ~NodeId{0};
}

std::vector<std::string> trait_words(const GitAdapter& a, NodeId n) {
  std::vector<std::string> out;
  for (const AdapterText& t : a.traits(n)) out.emplace_back(t.view());
  return out;
}

// Signal 0 only asks whether the process exists. One that was killed but not reaped still does, so
// this also checks that the adapter waited for its children.
bool process_gone(int pid) { return ::kill(pid, 0) != 0; }

TEST(GitAdapterTest, WalksRefsCommitsAndTrees) {
  Repo repo;
  ASSERT_TRUE(repo.made);
  auto opened = GitAdapter::open(repo.path(), {});
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  const GitAdapter& a = *opened;
  EXPECT_EQ(names(a, a.children(0)), (std::vector<std::string>{"branches", "tags", "commits", "HEAD"}));
  const NodeId main = child(a, GitAdapter::kBranches, "main");
  EXPECT_EQ(trait_words(a, main), std::vector<std::string>{"branch"});
  EXPECT_EQ(names(a, a.children(main)), (std::vector<std::string>{"a", "src", "srcx"}));
  const NodeId src = child(a, main, "src");
  const NodeId lib = child(a, src, "lib.rs");
  // Only whole path segments count: srcx is not below src.
  EXPECT_EQ(trait_words(a, src), (std::vector<std::string>{"tree", "changed"}));
  EXPECT_EQ(trait_words(a, lib), (std::vector<std::string>{"blob", "changed"}));
  EXPECT_EQ(trait_words(a, child(a, main, "srcx")), std::vector<std::string>{"blob"});
  EXPECT_EQ(a.locator(lib), "/branches/main/src/lib.rs");
  EXPECT_EQ(a.default_value(lib)->text(), "fn main() { run(); }\n");
  // 20 characters and the line feed that echo adds.
  EXPECT_EQ(a.metadata(lib, "size")->quantity().magnitude, 21);

  // Listing the commits twice is one listing; names under "commits" resolve through git.
  const auto commits = a.children(GitAdapter::kCommits);
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(a.children(GitAdapter::kCommits), commits);
  // The newest commit comes first, so HEAD~2, the first one made, is at index 2 and v1, on HEAD~1,
  // at index 1.
  EXPECT_EQ(a.children_named(GitAdapter::kCommits, "HEAD~2"), std::vector<NodeId>{commits[2]});
  EXPECT_EQ(a.children_named(GitAdapter::kCommits, "v1"), std::vector<NodeId>{commits[1]});
  EXPECT_EQ(a.children_named(GitAdapter::kCommits, name_of(a, commits[0]).substr(0, 7)), std::vector<NodeId>{commits[0]});
  // Words that look like options must be looked up as names and find nothing, not change what git
  // does.
  for (const char* nothing : {"nosuch", "-h", "--all", "--git-dir", ""}) {
    EXPECT_TRUE(a.children_named(GitAdapter::kCommits, nothing).empty()) << nothing;
  }
  EXPECT_EQ(a.locator(commits[0]), "/commits/" + name_of(a, commits[0]).substr(0, 7));
  const auto tags = a.metadata(commits[1], "tags");
  ASSERT_TRUE(tags && tags->is_list() && tags->list().size() == 1);
  EXPECT_EQ(tags->list()[0].text(), "v1");
}

TEST(GitAdapterTest, OpeningFailsWithGitsMessage) {
  TempDir dir;
  auto opened = GitAdapter::open(dir.path(), {});
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().display().starts_with("git: fatal: not a git repository")) << opened.error().display();

  const char* old_path = std::getenv("PATH");
  // Copied, because setenv may make the pointer from getenv stale. The search path is then a
  // directory with no git in it.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  auto missing = GitAdapter::open(dir.path(), {});
  ::setenv("PATH", saved.c_str(), 1);
  // PATH is already restored here: a failed ASSERT leaves the function, and later tests would run
  // without git.
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().display().starts_with("git: running git: ")) << missing.error().display();
}

TEST(GitAdapterTest, BatchChildrenAnswerMissingObjectsAndEndWithTheAdapter) {
  Repo repo;
  ASSERT_TRUE(repo.made);
  // Declared outside the block so that the ids outlast the adapter, whose destruction must end
  // both children.
  std::vector<int> pids;
  {
    auto a = GitAdapter::open(repo.path(), {});
    ASSERT_TRUE(a.has_value());
    const NodeId head = a->children(0).back();
    const NodeId file = child(*a, head, "a");
    const std::string oid(a->metadata(file, "hash")->text());
    // As long as a real id, so it passes the form check and the "missing" answer comes from git's
    // child itself.
    const std::string absent(oid.size(), '0');
    EXPECT_EQ(a->object_size(absent), std::nullopt);
    EXPECT_EQ(a->object_size(oid), 2u);
    auto gone = a->read_blob(absent);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().error.display(), "git: blob " + absent + ": missing");
    pids = a->batch_pids();
    // One child came from object_size, the other from read_blob; each is started by the first call
    // that needs it.
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(a->read_blob(oid).value(), "a\n");
    // The same two children answered everything.
    EXPECT_EQ(a->batch_pids(), pids);
  }
  for (int pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST(GitAdapterTest, LimitsOnBlobsAndTheCommitList) {
  Repo repo;
  ASSERT_TRUE(repo.made);
  GitLimits limits;
  // Between the sizes of the two files read below: "a\n" has 2 bytes and passes, src/lib.rs has 21
  // and does not. The commit limit of 2 likewise cuts the three commits.
  limits.blob_cap = 10;
  limits.max_commits = 2;
  auto a = GitAdapter::open(repo.path(), {}, limits);
  ASSERT_TRUE(a.has_value());
  g_diagnostics.clear();
  value::set_diagnostic_writer(&keep);
  EXPECT_EQ(a->children(GitAdapter::kCommits).size(), 2u);
  const NodeId head = a->children(0).back();
  const NodeId lib = child(*a, child(*a, head, "src"), "lib.rs");
  EXPECT_EQ(a->default_value(lib), std::nullopt);
  EXPECT_EQ(a->default_value(child(*a, head, "a"))->text(), "a\n");
  value::set_diagnostic_writer(nullptr);
  // Exactly two, in the order of the calls: the cut listing first, then the large blob. The small
  // blob must add none.
  ASSERT_EQ(g_diagnostics.size(), 2u);
  EXPECT_EQ(g_diagnostics[0], "git: the commit list stops at 2 commits; the repository has more");
  EXPECT_TRUE(g_diagnostics[1].find("21 bytes, more than the 10 bytes") != std::string::npos) << g_diagnostics[1];
}

// Commit objects written as given (any message, any date), each the parent
// of the next, with main at the last; the ids in order, empty on failure.
std::vector<std::string> write_commits(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& commits) {
  if (!sh(dir, "git init -q -b main repo")) return {};
  const std::string repo = dir + "/repo";
  std::vector<std::string> ids;
  for (const auto& [date, message] : commits) {
    std::string object = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
    if (!ids.empty()) object += "parent " + ids.back() + "\n";
    // The committer date is fixed, so only the author date varies from case to case. The message
    // ends the object as given, with no line feed added.
    object += "author Ann <ann@example.org> " + date + "\ncommitter Cid <cid@example.org> 1700000000 +0000\n\n" + message;
    // Passing the object through a file keeps quotes and control bytes in the messages away from
    // the shell.
    write_file(dir + "/object", object);
    // --literally lets git store commits whose dates it would otherwise refuse, such as
    // "1700000000 x".
    if (!sh(repo, "git hash-object -t commit -w --literally --stdin < ../object > ../id")) return {};
    std::ifstream in(dir + "/id");
    std::string id;
    in >> id;
    ids.push_back(id);
  }
  if (!sh(repo, "git mktree < /dev/null && git update-ref refs/heads/main " + ids.back())) return {};
  return ids;
}

// Lists the commits with one adapter and reads each alone with another:
// the records must read the same.
void expect_listed_as_alone(const std::vector<std::pair<std::string, std::string>>& cases) {
  TempDir dir;
  const std::vector<std::string> ids = write_commits(dir.path(), cases);
  ASSERT_EQ(ids.size(), cases.size());
  // Two adapters, because one that has listed the commits would no longer read each of them on its
  // own.
  auto listed = GitAdapter::open(dir.path() + "/repo", {});
  auto alone = GitAdapter::open(dir.path() + "/repo", {});
  ASSERT_TRUE(listed && alone);
  const auto commits = listed->children(GitAdapter::kCommits);
  ASSERT_EQ(commits.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // rev-list lists the newest first.
    const std::size_t made = ids.size() - 1 - i;
    SCOPED_TRACE(cases[made].first + " / " + cases[made].second);
    const std::string& id = ids[made];
    EXPECT_EQ(name_of(*listed, commits[i]), id);
    const auto a = listed->commit(id);
    const auto b = alone->commit(id);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) continue;
    EXPECT_EQ(a->author, b->author);
    EXPECT_EQ(a->email, b->email);
    EXPECT_EQ(a->committer, b->committer);
    EXPECT_EQ(a->subject, b->subject);
    EXPECT_EQ(a->body, b->body);
    EXPECT_EQ(a->tree, b->tree);
    EXPECT_EQ(a->parents, b->parents);
    EXPECT_EQ(a->time, b->time);
    EXPECT_EQ(a->offset, b->offset);
  }
}

// Messages and dates of every shape the listing reads in its own format.
const std::vector<std::pair<std::string, std::string>> kListedCommits = {
    {"1700000000 +0100", "plain"},
    {"1714972089 +0200", "s\n\nbody\n\n"},
    {"1 +0000", "\n\n  \n\t\ns1\ns2\n\nbody"},
    {"5 -0000", "  lead  \ntrail \t\r\n\n"},
    {"86400 -1200", "a\r\nb\r\n\r\nc"},
    {"3600 -0100", "a\x0b\nb\x0c\n\x0b\nc"},
    {"1700000000 +1260", "a\n \x0c \nb"},
    {"1700000000 -0959", "one\ntwo\nthree"},
    {"0007 +0000", "tab\there\t"},
    {"1700000000 +99999999999", "\t\n"},
    {"99999999999999999999 +0200", " \n \n"},
    {"1700000000", "caf\xe9 \n\xe2\x82 \nz"},
    {"1700000000 x", "last no lf  "},
    {"1700000000 +0530", "a \n b \n\nc"},
    {"1700000000 +0000", "\r\rx\r\n\ry\r"},
    {"1700000000 +0000", ""},
    {"36028797018963967 -0000", "just within the margin"},
    {"1700000000 +0000", "a record separator \x1e in the message"},
};

TEST(GitAdapterTest, TheListingReadsEveryCommitAsItsOwnRecordDoes) {
  expect_listed_as_alone(kListedCommits);
}

// Dates whose calendar form git cannot make: the listing asks again in the
// commit's own format, and still reads each commit as its record does.
TEST(GitAdapterTest, DatesPastTheCalendarAreListedAsTheirRecordsRead) {
  for (const char* date : {"36028797018963968 +0000", "99999999999999999 +0100", "67767976233316799 -0100"}) {
    SCOPED_TRACE(date);
    auto cases = kListedCommits;
    // At index 3 the odd date has ordinary commits on both sides, so the records before and after
    // it are checked too.
    cases.insert(cases.begin() + 3, {date, "far ahead"});
    expect_listed_as_alone(cases);
  }
}

// A date git cannot form a calendar date of makes the listing fail, as it
// does when git is asked for the calendar date.
TEST(GitAdapterTest, AListingGitCannotFormStaysEmpty) {
  TempDir dir;
  const std::vector<std::string> ids = write_commits(dir.path(), {{"1700000000 +0000", "first"}, {"0 -0100", "before 1970 there"}});
  ASSERT_EQ(ids.size(), 2u);
  auto a = GitAdapter::open(dir.path() + "/repo", {});
  ASSERT_TRUE(a.has_value());
  // One such date empties the whole listing, the good commit included; read alone, that one still
  // gives its subject.
  EXPECT_TRUE(a->children(GitAdapter::kCommits).empty());
  EXPECT_FALSE(a->commit(ids[1]).has_value());
  EXPECT_EQ(a->commit(ids[0])->subject, "first");
}

// A fake git first on the search path: VESKO_FAKE_GIT chooses its fault, and
// every command it does not fake goes to the real git.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(repo_.made);
    // An absolute path, since a bare "git" would find the fake again through PATH.
    const char* real = "/usr/bin/git";
    // The first matching pattern wins, so a command with --git-dir gets through under every fault.
    // exec keeps the process id, so the id logged at the top is also that of the sleep or the real
    // git that follows. "die" matches both batch modes and exits after one request; "short"
    // matches only --batch, announces 100 bytes and sends 3.
    write_file(bin_.path() + "/git",
               "#!/bin/sh\n"
               "echo $$ >> '" + bin_.path() + "/pids'\n"
               "case \"$VESKO_FAKE_GIT:$*\" in\n"
               "  *--git-dir*) exec " + real + " \"$@\" ;;\n"
               "  hang:*) exec sleep 30 ;;\n"
               "  latin:*for-each-ref*) printf 'caf\\351\\000abc\\000\\n' ;;\n"
               "  die:*cat-file\\ --batch*) read line; exit 1 ;;\n"
               "  short:*cat-file\\ --batch) read line; printf '%s blob 100\\nabc' \"$line\"; exit 0 ;;\n"
               "  *) exec " + real + " \"$@\" ;;\n"
               "esac\n",
               true);
    const char* old_path = std::getenv("PATH");
    saved_path_ = old_path ? old_path : "";
    ::setenv("PATH", (bin_.path() + ":" + saved_path_).c_str(), 1);
  }
  // Runs after a failed assertion too, so neither the path nor the fault reaches the next test.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("VESKO_FAKE_GIT");
  }
  std::vector<int> fake_pids() const {
    std::vector<int> out;
    std::ifstream in(bin_.path() + "/pids");
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }

  // Built when the fixture is constructed, before SetUp changes PATH, so the fake has no part in
  // it.
  Repo repo_;
  TempDir bin_;
  std::string saved_path_;
};

TEST_F(FakeGit, AHangingGitIsKilledAndReapedAndGivesNoValue) {
  ::setenv("VESKO_FAKE_GIT", "hang", 1);
  // A second, not less: the commands git does answer (the open's, through the
  // fake's shell) must finish within it on a loaded machine.
  GitLimits limits;
  limits.command_wall = std::chrono::milliseconds(1000);
  limits.request_wall = std::chrono::milliseconds(1000);
  auto a = GitAdapter::open(repo_.path(), {}, limits);
  ASSERT_TRUE(a.has_value());
  g_diagnostics.clear();
  value::set_diagnostic_writer(&keep);
  // HEAD is left out because the rev-parse that would resolve it hangs; the other three are listed
  // without an answer from git.
  EXPECT_EQ(names(*a, a->children(0)), (std::vector<std::string>{"branches", "tags", "commits"}));
  EXPECT_TRUE(a->children(GitAdapter::kBranches).empty());
  // Well formed, so both the child and the one-shot command are tried, and both run into the time
  // limit.
  EXPECT_EQ(a->object_size(std::string(40, 'a')), std::nullopt);
  value::set_diagnostic_writer(nullptr);
  ASSERT_FALSE(g_diagnostics.empty());
  EXPECT_EQ(g_diagnostics[0], "git: git rev-parse: no answer within 1 s");
  // Covers each command started so far, the hung sleeps among them.
  for (int pid : fake_pids()) EXPECT_TRUE(process_gone(pid)) << pid;
  // A listing cut short by a limit is not kept: once git answers, it is read.
  ::unsetenv("VESKO_FAKE_GIT");
  EXPECT_EQ(names(*a, a->children(GitAdapter::kBranches)), std::vector<std::string>{"main"});
}

TEST_F(FakeGit, OutputThatIsNotUtf8GivesAnEmptyListing) {
  ::setenv("VESKO_FAKE_GIT", "latin", 1);
  auto a = GitAdapter::open(repo_.path(), {});
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->children(GitAdapter::kBranches).empty());
  // The fake lists a ref at exactly this id, so an empty answer shows that the whole output was
  // refused, not merely the odd name.
  EXPECT_TRUE(a->tags_of("abc").empty());
  // Everything else still reads.
  EXPECT_EQ(a->children(GitAdapter::kCommits).size(), 3u);
}

TEST_F(FakeGit, ABatchChildThatDiesLeavesTheAnswerToTheOneShotCommand) {
  for (const char* fault : {"die", "short"}) {
    SCOPED_TRACE(fault);
    ::setenv("VESKO_FAKE_GIT", fault, 1);
    auto a = GitAdapter::open(repo_.path(), {});
    ASSERT_TRUE(a.has_value());
    const NodeId head = a->children(0).back();
    const NodeId file = child(*a, head, "a");
    EXPECT_EQ(a->default_value(file)->text(), "a\n");
    EXPECT_EQ(a->metadata(file, "size")->quantity().magnitude, 2);
    EXPECT_EQ(a->default_value(child(*a, head, "srcx"))->text(), "x\n");
    // Under "die" both children fail and are dropped. Under "short" the --batch-check child is the
    // real git and may still run.
    EXPECT_TRUE(a->batch_pids().empty() || std::string(fault) == "short");
  }
}

}  // namespace
}  // namespace vesko::git
