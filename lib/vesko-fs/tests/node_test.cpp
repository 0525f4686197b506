/*
 * Builds small trees on disk, walks them and checks what the adapter answers for each node: trait
 * words, metadata, content, links, provenance and estimates. A test lays out its files first and
 * walks afterwards, because the nodes are fixed by the walk. Content is still read from disk when
 * asked for, so some tests change files after the walk and ask again. Nodes are looked up by path
 * through id_of, or by number where the byte order of the names settles the ids.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-fs/tests/fs_fixture.hpp"

namespace vesko::fs {
namespace {

using test::Scratch;
using test::walked;

// Copies the words into strings, so that a whole list can be compared, order included.
std::vector<std::string> words(const FsAdapter& fs, NodeId n) {
  std::vector<std::string> out;
  for (const AdapterText& t : fs.traits(n)) out.emplace_back(t.view());
  return out;
}

// A value as its kind and display text, "none" when absent.
std::string shown(const std::optional<Value>& v) {
  // The kind is part of the text, so that a text "5" and a number 5 do not pass for each other.
  if (!v) return "none";
  return std::string(kind_name(v->kind())) + " " + value::display_text(*v);
}

NodeId id_of(const FsAdapter& fs, const Scratch& s, std::string_view rel) {
  auto id = fs.node_of(s.at(rel));
  // A failed lookup is reported without ending the test. The id returned then is the largest one,
  // which answers nothing, as IdsOutsideTheRecordAnswerNothing checks.
  EXPECT_TRUE(id) << rel;
  return id.value_or(~NodeId{0});
}

TEST(FsNodes, TraitsByExtensionTable) {
  struct Case {
    const char* entry;
    std::vector<std::string> traits;
  };
  // The kind word comes first, then the words for the last extension in any letter case, then
  // "hidden". "notes.txt.bak" goes by "bak" and gets no word, and ".bashrc" counts as having no
  // extension. A link takes its words from its own name: "lib.rs" is rust although it points to a
  // directory, and "gone.py" is python although its target is missing.
  const std::vector<Case> cases = {
      {"README.MD", {"file", "text"}},
      {"archive.tar.gz", {"file", "archive"}},
      {"main.rs", {"file", "code", "rust"}},
      {"index.mjs", {"file", "code", "javascript"}},
      {"x.H", {"file", "code", "c"}},
      {"app.cpp", {"file", "code"}},
      {"notes.txt.bak", {"file"}},
      {"Makefile", {"file"}},
      {"trailing.", {"file"}},
      {".bashrc", {"file", "hidden"}},
      {".cfg.json", {"file", "data", "hidden"}},
      {"photos.zip/", {"dir", "archive"}},
      {"lib.rs -> photos.zip", {"symlink", "code", "rust"}},
      {"gone.py -> nowhere", {"symlink", "code", "python"}},
  };
  Scratch s;
  for (const Case& c : cases) s.make(std::string("t/") + c.entry);
  // The entries starting with a dot need ids here too, or their rows could not be looked up.
  const FsAdapter fs = walked(s.at("t"), WalkOptions{true, false});
  for (const Case& c : cases) {
    std::string entry = c.entry;
    // Turns the spec into the name on disk: "lib.rs -> photos.zip" becomes "lib.rs", and
    // "photos.zip/" becomes "photos.zip".
    entry = entry.substr(0, entry.find(" -> "));
    if (entry.ends_with('/')) entry.pop_back();
    EXPECT_EQ(words(fs, id_of(fs, s, "t/" + entry)), c.traits) << c.entry;
  }
  EXPECT_EQ(words(fs, 0), std::vector<std::string>{"dir"});
}

TEST(FsNodes, HiddenRootAndExtensionRoot) {
  Scratch s;
  s.make_all({".root.json/a"});
  // The walk drops dot names only among the entries it finds in a directory, so a root with such a
  // name is still walked.
  const FsAdapter fs = walked(s.at(".root.json"));
  // The root never has "hidden"; its extension words still come from its name.
  EXPECT_EQ(words(fs, 0), (std::vector<std::string>{"dir", "data"}));
  EXPECT_FALSE(fs.name(0));
  ASSERT_EQ(fs.source_roots().size(), 1u);
  EXPECT_EQ(fs.source_roots()[0].path, s.at(".root.json") + "/");
  EXPECT_EQ(fs.source_roots()[0].node, 0u);
}

TEST(FsNodes, MetadataOfFilesDirectoriesAndLinks) {
  Scratch s;
  s.make_all({"t/d/", "t/ld -> d", "t/broken.txt -> nothing", "t/empty", "t/Data.JSON"});
  s.write("t/f.txt", "hello");
  // Scratch::make fills a file with its own name, so the empty one has to be written over.
  s.write("t/empty", "");
  const FsAdapter fs = walked(s.at("t"));
  const NodeId f = id_of(fs, s, "t/f.txt"), d = id_of(fs, s, "t/d"), ld = id_of(fs, s, "t/ld"),
               broken = id_of(fs, s, "t/broken.txt"), upper = id_of(fs, s, "t/Data.JSON");
  // The first check compares with a built value, the second pins the display text itself, so that
  // a change in how quantities are shown is noticed.
  EXPECT_EQ(shown(fs.metadata(f, "size")), shown(Value::of_quantity(Quantity{"B", 5, std::nullopt})));
  EXPECT_EQ(shown(fs.metadata(f, "size")), "Quantity 5 B");
  EXPECT_EQ(shown(fs.metadata(f, "is-file")), shown(Value::of_bool(true)));
  EXPECT_EQ(shown(fs.metadata(f, "is-dir")), shown(Value::of_bool(false)));
  EXPECT_EQ(shown(fs.metadata(f, "extension")), shown(Value::of_text("txt")));
  EXPECT_EQ(shown(fs.metadata(upper, "extension")), shown(Value::of_text("JSON")));
  EXPECT_TRUE(fs.metadata(f, "modified"));
  EXPECT_FALSE(fs.metadata(d, "extension"));
  EXPECT_EQ(shown(fs.metadata(d, "is-dir")), shown(Value::of_bool(true)));
  EXPECT_EQ(shown(fs.metadata(ld, "is-dir")), shown(Value::of_bool(true)));  // followed
  EXPECT_EQ(shown(fs.metadata(ld, "is-file")), shown(Value::of_bool(false)));
  // With its target missing, the link answers none for each key, even "extension", which its name
  // could supply. The second check asks the regular file for "mode" and "permissions", which are
  // listed among its keys yet have no value here, and in the other rounds for "owner", which is
  // not a listed key.
  for (std::string_view key : {"size", "modified", "extension", "is-dir", "is-file", "mode", "permissions"}) {
    EXPECT_FALSE(fs.metadata(broken, key)) << key;
    EXPECT_FALSE(fs.metadata(f, key == "mode" || key == "permissions" ? key : "owner")) << key;
  }
  const MetadataKeys keys = fs.metadata_keys(f);
  EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()),
            (std::vector<std::string_view>{"size", "modified", "extension", "is-dir", "is-file", "mode", "permissions"}));
  // The trait words need no target: "text" still comes from the ".txt" in the link's name.
  EXPECT_EQ(words(fs, broken), (std::vector<std::string>{"symlink", "text"}));
  EXPECT_FALSE(fs.default_value(broken));
  EXPECT_TRUE(fs.links(broken).empty());
  EXPECT_FALSE(fs.provenance(broken).instant);
}

TEST(FsNodes, TimesBeforeTheEpochAnswerNone) {
  Scratch s;
  s.make_all({"t/old", "t/new"});
  // The pair is access time, then modification time. One day before the epoch is -86400 seconds;
  // the later file gets a whole number of seconds plus 5 nanoseconds, to show that the fraction
  // survives.
  const timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.at("t/old").c_str(), times, 0), 0);
  const timespec later[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.at("t/new").c_str(), later, 0), 0);
  const FsAdapter fs = walked(s.at("t"));
  const NodeId old = id_of(fs, s, "t/old"), recent = id_of(fs, s, "t/new");
  EXPECT_FALSE(fs.metadata(old, "modified"));
  const Provenance p = fs.provenance(old);
  EXPECT_FALSE(p.instant);
  EXPECT_FALSE(p.instant_from);
  // The source is still given when the time is not.
  EXPECT_EQ(p.source, s.at("t/old"));
  // A file is its own source; where it stands in the folder is the path
  // the engine gives the node, not one the walk states.
  EXPECT_FALSE(p.path);
  const Provenance q = fs.provenance(recent);
  ASSERT_TRUE(q.instant);
  EXPECT_EQ(q.instant->seconds, 1'000'000'000);
  EXPECT_EQ(q.instant->nanos, 5u);
  EXPECT_EQ(q.instant_from, InstantFrom::Node);
  EXPECT_EQ(shown(fs.metadata(recent, "modified")), shown(Value::of_instant(*q.instant)));
}

TEST(FsNodes, ContentIsReadAfreshAndOnlyWhenUtf8) {
  Scratch s;
  s.write("t/u.txt", "caf\xC3\xA9");
  // A lone E9 byte opens a three-byte UTF-8 sequence that never comes, so this file has no text
  // value, while the empty file further down has an empty one.
  s.write("t/latin.txt", "caf\xE9");
  s.write("t/empty", "");
  s.make_all({"t/d/", "t/link.txt -> u.txt"});
  const FsAdapter fs = walked(s.at("t"));
  EXPECT_EQ(shown(fs.default_value(id_of(fs, s, "t/u.txt"))), shown(Value::of_text("caf\xC3\xA9")));
  EXPECT_FALSE(fs.default_value(id_of(fs, s, "t/latin.txt")));
  EXPECT_EQ(shown(fs.default_value(id_of(fs, s, "t/empty"))), shown(Value::of_text("")));
  EXPECT_FALSE(fs.default_value(id_of(fs, s, "t/d")));
  EXPECT_FALSE(fs.default_value(0));
  EXPECT_EQ(shown(fs.default_value(id_of(fs, s, "t/link.txt"))), shown(Value::of_text("caf\xC3\xA9")));
  // The same adapter is asked again without a new walk, so the new text shows that no earlier
  // content was kept.
  s.write("t/u.txt", "edited");
  EXPECT_EQ(shown(fs.default_value(id_of(fs, s, "t/u.txt"))), shown(Value::of_text("edited")));
  ::unlink(s.at("t/u.txt").c_str());
  // The node outlives its file: the path still finds its id, but nothing can be read.
  EXPECT_FALSE(fs.default_value(id_of(fs, s, "t/u.txt")));
  EXPECT_TRUE(fs.traits(id_of(fs, s, "t/u.txt")).size() == 1);  // "text" only: the kind word is gone
}

TEST(FsNodes, FifosAreNeverOpened) {
  Scratch s;
  // mkfifo does not create parent directories, so "t" has to exist first.
  s.make_all({"t/"});
  ASSERT_EQ(::mkfifo(s.at("t/pipe.txt").c_str(), 0600), 0);
  s.make("t/to-pipe.txt -> pipe.txt");
  const FsAdapter fs = walked(s.at("t"));
  // With no writer, an open for reading without O_NONBLOCK would wait forever.
  EXPECT_FALSE(fs.default_value(id_of(fs, s, "t/pipe.txt")));
  EXPECT_FALSE(fs.default_value(id_of(fs, s, "t/to-pipe.txt")));
  // A FIFO answers true to "is-file", so that key does not promise content that can be read.
  EXPECT_EQ(shown(fs.metadata(id_of(fs, s, "t/pipe.txt"), "is-file")), shown(Value::of_bool(true)));
}

TEST(FsNodes, LinksLeavingTheRootAnswerAsBroken) {
  Scratch s;
  s.write("secret/key", "private");
  // Three ways out of the root: a relative target, an absolute one, and one that first enters
  // "sub". The last resolves from "t/sub" up to "t", then up to the scratch directory, and so to
  // "secret/key". The targets exist and are readable, so the missing answers come from where they
  // lie.
  s.make_all({"t/key.txt -> ../secret/key", "t/abs.txt -> " + s.at("secret/key"), "t/sub/", "t/back.txt -> sub/../../secret/key"});
  const FsAdapter fs = walked(s.at("t"));
  for (const char* link : {"t/key.txt", "t/abs.txt", "t/back.txt"}) {
    const NodeId n = id_of(fs, s, link);
    EXPECT_FALSE(fs.default_value(n)) << link;
    EXPECT_FALSE(fs.metadata(n, "size")) << link;
    EXPECT_FALSE(fs.provenance(n).instant) << link;
    EXPECT_TRUE(fs.links(n).empty()) << link;
    EXPECT_EQ(words(fs, n), (std::vector<std::string>{"symlink", "text"})) << link;
  }
}

TEST(FsNodes, LinksBacklinksAndChildHost) {
  Scratch s;
  // Covers a link to a directory, an absolute target, one that climbs out of a subdirectory, a
  // link to itself, and a link to a file that the ignore rules keep out of the record.
  s.make_all({"t/d/x", "t/f", "t/ld -> d", "t/lf -> " + s.at("t/f"), "t/sub/up -> ../f", "t/self -> self",
              "t/ignored.log", "t/to-ignored -> ignored.log"});
  s.write("t/.gitignore", "*.log\n");
  const FsAdapter fs = walked(s.at("t"));
  const NodeId d = id_of(fs, s, "t/d"), f = id_of(fs, s, "t/f"), ld = id_of(fs, s, "t/ld"),
               lf = id_of(fs, s, "t/lf"), up = id_of(fs, s, "t/sub/up"), self = id_of(fs, s, "t/self");
  EXPECT_EQ(fs.links(ld), (std::vector<Link>{{"target", d}}));
  EXPECT_EQ(fs.links(lf), (std::vector<Link>{{"target", f}}));
  EXPECT_EQ(fs.links(up), (std::vector<Link>{{"target", f}}));
  EXPECT_EQ(fs.links(self), (std::vector<Link>{{"target", self}}));
  // The target is on disk but has no node, so there is nothing to link to.
  EXPECT_TRUE(fs.links(id_of(fs, s, "t/to-ignored")).empty());
  EXPECT_TRUE(fs.links(f).empty());
  // Backlinks come in id order: "lf" is visited before "sub/up".
  EXPECT_EQ(fs.backlinks(f), (std::vector<Link>{{"target", lf}, {"target", up}}));
  EXPECT_EQ(fs.backlinks(self), (std::vector<Link>{{"target", self}}));
  // A linked directory has no children of its own, which keeps each entry at one place in the
  // tree. child_host leads to the node that does have them, and gives back the node itself when it
  // is not a link.
  EXPECT_TRUE(fs.children(ld).empty());
  EXPECT_EQ(fs.child_host(ld), d);
  EXPECT_EQ(fs.child_host(d), d);
  EXPECT_EQ(fs.child_host(f), f);
  EXPECT_EQ(fs.child_host(lf), f);
}

TEST(FsNodes, IdsOutsideTheRecordAnswerNothing) {
  Scratch s;
  s.make_all({"t/a"});
  const FsAdapter fs = walked(s.at("t"));
  // The record holds ids 0 and 1, so 2 is the first one past its end. The other two do not fit in
  // the 32 bits the walk uses for ids, and would turn into other numbers if they were cut down.
  for (const NodeId bad : {NodeId{2}, NodeId{1} << 55, ~NodeId{0}}) {
    EXPECT_TRUE(fs.children(bad).empty());
    EXPECT_FALSE(fs.name(bad));
    EXPECT_FALSE(fs.parent(bad));
    EXPECT_TRUE(fs.traits(bad).empty());
    EXPECT_FALSE(fs.default_value(bad));
    EXPECT_FALSE(fs.metadata(bad, "size"));
    EXPECT_TRUE(fs.links(bad).empty());
    EXPECT_TRUE(fs.backlinks(bad).empty());
    EXPECT_EQ(fs.child_host(bad), bad);
    EXPECT_FALSE(fs.contains_node(bad));
    EXPECT_FALSE(fs.provenance(bad).source);
    EXPECT_EQ(fs.path(bad), "");
  }
  EXPECT_TRUE(fs.contains_node(0));
  EXPECT_TRUE(fs.contains_node(1));
}

TEST(FsNodes, NamesReplaceInvalidBytes) {
  Scratch s;
  s.make_all({"t/ok", std::string("t/bad\xFF")});
  const FsAdapter fs = walked(s.at("t"));
  // "bad" sorts before "ok", so it is node 1. The byte FF is not valid UTF-8 and shows as U+FFFD
  // (EF BF BD) in name and path, while path_bytes keeps the raw byte needed to reach the file.
  EXPECT_EQ(*fs.name(1), "bad\xEF\xBF\xBD");
  EXPECT_TRUE(fs.has_name(2, "ok"));
  EXPECT_FALSE(fs.has_name(0, ""));
  EXPECT_EQ(fs.path(1), s.at("t/bad\xEF\xBF\xBD"));
  EXPECT_EQ(fs.path_bytes(1), s.at("t/bad\xFF"));
}

TEST(FsNodes, EstimateForms) {
  Scratch s;
  s.make_all({"t/src/a.c", "t/src/b.c", "t/src/sub/a.c", "t/x/", "t/other/"});
  const FsAdapter fs = walked(s.at("t"));
  const std::vector<std::string> src = {"src"};
  StepRequest children;
  Estimate e = fs.estimate(src, children);
  EXPECT_TRUE(e.known);
  // The children of "src" are a.c, b.c and sub, counted exactly from the record without any
  // request.
  EXPECT_EQ(e.nodes, (Estimate::Range{3, 3}));
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  EXPECT_EQ(e.latency, Estimate::Latency::Memory);
  EXPECT_EQ(e.requests, 0u);
  StepRequest named_below;
  named_below.name = "a.c";
  named_below.descendants = true;
  e = fs.estimate(src, named_below);
  // With descendants, both "src/a.c" and "src/sub/a.c" count.
  EXPECT_EQ(e.nodes, (Estimate::Range{2, 2}));
  // Unknown: no child of that name.
  EXPECT_FALSE(fs.estimate(std::vector<std::string>{"nothing"}, children).known);
  // Capped: the count stops past the step's node cap.
  StepRequest capped;
  capped.descendants = true;
  capped.node_cap = 2;
  e = fs.estimate({}, capped);
  EXPECT_TRUE(e.known);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  // There are seven nodes below the root, but counting ends at the first one past the cap of 2. So
  // 3 is a sure lower bound and the upper one stays open.
  EXPECT_EQ(e.nodes.low, 3u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);
}

TEST(FsNodes, OpenedDirectoryBoxesTheAdapterAndItsLocator) {
  Scratch s;
  s.make_all({"t/a/b"});
  auto opened = open_directory(s.at("t"), {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->type_name, "vesko_fs::FsAdapter");
  EXPECT_EQ(opened->adapter.children(0), std::vector<NodeId>{1});
  // Ids run root 0, "a" 1, "b" 2, so the locator of 2 is the full path of the deepest entry.
  EXPECT_EQ(opened->locator(2), s.at("t/a/b"));
  // The box says the directory is a tree, so the engine walks it as one.
  EXPECT_TRUE(opened->adapter.forms_tree());
  EXPECT_FALSE(open_directory(s.at("none"), {}));
}

}  // namespace
}  // namespace vesko::fs

namespace vesko::fs {
namespace {

// The writer is a plain function with no state of its own, so the messages are gathered at
// namespace scope. The test clears them before it starts listening.
std::vector<std::string> g_diagnostics;
void keep_diagnostic(std::string message) { g_diagnostics.push_back(std::move(message)); }

TEST(FsNodes, FilesPastTheReadBoundAnswerNoneWithADiagnostic) {
  test::Scratch s;
  s.make_all({"t/small.txt"});
  // A sparse file one byte past the bound: nothing of it is read.
  const std::string big = s.at("t/big.txt");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length without writing any data, so the test needs hardly any disk space for a file
  // of over 1 GiB.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxFileRead + 1)), 0);
  ::close(fd);
  const FsAdapter fs = test::walked(s.at("t"));
  g_diagnostics.clear();
  value::set_diagnostic_writer(&keep_diagnostic);
  // "big.txt" sorts before "small.txt", so they are nodes 1 and 2. Reading both shows that only
  // the large one leaves a message.
  const auto content = fs.default_value(1);
  const auto small = fs.default_value(2);
  // Taken off before the checks, so that messages from later tests do not end up in this list.
  value::set_diagnostic_writer(nullptr);
  EXPECT_FALSE(content);
  EXPECT_TRUE(small);
  EXPECT_EQ(g_diagnostics,
            std::vector<std::string>{big + ": larger than the bound of 1 GiB on a file read whole; its content is not read"});
  // The bound applies to content alone; the size is still reported in full.
  EXPECT_EQ(fs.metadata(1, "size")->quantity().magnitude, static_cast<double>(kMaxFileRead + 1));
}

}  // namespace
}  // namespace vesko::fs
