// Member paths, the member tree, and the node interface over it.

#include "archive_fixture.hpp"

namespace vesko::archive {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(NormalisePath, DropsEmptyAndDotSegmentsAndClimbsWithinTheTop) {
  const std::pair<std::string, std::string> cases[] = {
      {"a//b/./c", "a/b/c"}, {"/a/b/c", "a/b/c"}, {"x/../a/b/c", "a/b/c"}, {"../x", "x"},
      {"../../x", "x"},      {"/", ""},           {".", ""},              {"..", ""},
      {"a\\b.txt", "a\\b.txt"}, {"C:/pages/x.htm", "C:/pages/x.htm"}, {"a/b/..", "a"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_path(in), out) << in;
}

struct Entry {
  bool dir;
  std::string path;
};

struct Node {
  std::string path;
  std::string trait;
  std::string parent;
  friend bool operator==(const Node&, const Node&) = default;
};

std::vector<Node> tree_of(const std::vector<Entry>& entries) {
  Assembly assembly;
  for (const Entry& e : entries) {
    if (e.dir) {
      assembly.tree.ensure_dir(e.path);
    } else {
      assembly.add_text(e.path, source::Decoded{"t", "UTF-8", 0, source::DecodeOrigin::DefaultUtf8}, 1);
    }
  }
  ArchiveAdapter a = assembly.finish().value();
  std::vector<Node> out;
  for (NodeId n = 1; n < a.nodes().size(); ++n) {
    const auto traits = a.traits(n);
    const auto parent = a.parent(n);
    EXPECT_TRUE(parent.has_value());
    EXPECT_LT(*parent, n);
    const auto& siblings = a.nodes()[*parent].children;
    EXPECT_EQ(std::count(siblings.begin(), siblings.end(), n), 1);
    out.push_back({a.node_path(n), std::string(traits.at(0).view()), a.node_path(*parent)});
  }
  return out;
}

TEST(MemberTree, EntriesInOrderGiveNodePathsTraitsAndParents) {
  EXPECT_EQ(tree_of({{false, "a//b/./c"}, {false, "/a/b/c"}, {false, "x/../a/b/c"}}),
            (std::vector<Node>{{"/a", "dir", "/"}, {"/a/b", "dir", "/a"}, {"/a/b/c", "file", "/a/b"},
                               {"/a/b/c", "file", "/a/b"}, {"/a/b/c", "file", "/a/b"}}));
  // A directory entry after its member creates nothing new.
  EXPECT_EQ(tree_of({{false, "a/b"}, {true, "a/"}}),
            (std::vector<Node>{{"/a", "dir", "/"}, {"/a/b", "file", "/a"}}));
  // A file with children: a member a, then a/b below it.
  EXPECT_EQ(tree_of({{false, "a"}, {false, "a/b"}}),
            (std::vector<Node>{{"/a", "file", "/"}, {"/a/b", "file", "/a"}}));
  // a/b, then a: two children named a; a later a/c attaches to the file.
  EXPECT_EQ(tree_of({{false, "a/b"}, {false, "a"}, {false, "a/c"}}),
            (std::vector<Node>{{"/a", "dir", "/"}, {"/a/b", "file", "/a"}, {"/a", "file", "/"}, {"/a/c", "file", "/a"}}));
  // A member path twice: two sibling nodes; below it, the second.
  const auto dup = tree_of({{false, "d/x"}, {false, "d/x"}, {false, "d/x/y"}});
  ASSERT_EQ(dup.size(), 4u);
  EXPECT_EQ(dup[3], (Node{"/d/x/y", "file", "/d/x"}));
  // Names that normalise to nothing: nameless members under the root.
  EXPECT_EQ(tree_of({{false, "/"}, {false, "."}, {false, ".."}}),
            (std::vector<Node>{{"/", "file", "/"}, {"/", "file", "/"}, {"/", "file", "/"}}));
  EXPECT_EQ(tree_of({{false, "a\\b.txt"}}), (std::vector<Node>{{"/a\\b.txt", "file", "/"}}));
}

TEST(MemberTree, ADuplicateIsASecondNodeAndTheLaterChildAttachesToIt) {
  Assembly assembly;
  assembly.add_text("d/x", source::Decoded{"1", "UTF-8", 0, {}}, 1);
  assembly.add_text("d/x", source::Decoded{"2", "UTF-8", 0, {}}, 1);
  assembly.add_text("d/x/y", source::Decoded{"3", "UTF-8", 0, {}}, 1);
  ArchiveAdapter a = assembly.finish().value();
  // root, d, x (1), x (2), y
  ASSERT_EQ(a.nodes().size(), 5u);
  EXPECT_EQ(a.children(1), (std::vector<NodeId>{2, 3}));
  EXPECT_EQ(a.parent(4), std::optional<NodeId>(3));
}

ArchiveAdapter tar_of(const TempDir& dir, const std::string& body, const DecodeOptions& options = {}) {
  const std::string path = dir.file("t.tar", body);
  auto a = open(path, options, kDefaultLimit);
  EXPECT_TRUE(a) << (a ? "" : a.error().display());
  return std::move(*a);
}

TEST(ArchiveAdapter, AnswersNamesTraitsValuesAndMetadata) {
  TempDir dir;
  const std::string zip = test::write_zip(dir, "t.zip", {{"a/x.txt", "hello"}, {"b.txt", "world"}});
  auto opened = open(zip, {}, kDefaultLimit);
  ASSERT_TRUE(opened) << opened.error().display();
  const ArchiveAdapter& a = *opened;
  EXPECT_EQ(test::paths(a), (std::vector<std::string>{"/a", "/a/x.txt", "/b.txt"}));
  EXPECT_FALSE(a.name(0).has_value());
  EXPECT_TRUE(a.traits(0).empty());
  EXPECT_EQ(a.traits(1).at(0).view(), "dir");
  EXPECT_EQ(a.traits(3).at(0).view(), "file");
  EXPECT_FALSE(a.default_value(1).has_value());
  EXPECT_FALSE(a.default_value(0).has_value());
  EXPECT_EQ(a.metadata(0, "n-entries")->int_value(), 3);
  EXPECT_FALSE(a.metadata(1, "n-entries").has_value());
  EXPECT_FALSE(a.metadata(1, "size").has_value());
  // Asking the encoding reads the member (once) and fills its text.
  EXPECT_EQ(a.metadata(3, "encoding")->text(), "UTF-8");
  EXPECT_EQ(a.metadata(3, "replaced")->int_value(), 0);
  EXPECT_EQ(a.default_value(3)->text(), "world");
  EXPECT_EQ(a.metadata(2, "size")->quantity().magnitude, 5.0);
  EXPECT_TRUE(a.metadata(2, "compressed").has_value());
  EXPECT_FALSE(a.metadata(2, "unknown").has_value());
  EXPECT_EQ(a.node_path(0), "/");
  // Ids past the nodes answer none or empty.
  EXPECT_TRUE(a.children(99).empty());
  EXPECT_FALSE(a.name(99).has_value());
  EXPECT_FALSE(a.parent(99).has_value());
  EXPECT_TRUE(a.traits(99).empty());
  EXPECT_FALSE(a.default_value(99).has_value());
  EXPECT_FALSE(a.metadata(99, "size").has_value());
  EXPECT_EQ(a.node_path(99), "");
  EXPECT_FALSE(a.read_member(99).has_value());
  EXPECT_TRUE(a.walks_for_references());
  EXPECT_FALSE(a.defines_references());
  EXPECT_EQ(a.member_texts(),
            (std::vector<std::pair<std::string, std::string>>{{"a/x.txt", "hello"}, {"b.txt", "world"}}));
  EXPECT_TRUE(a.unreadable_members().empty());
}

TEST(ArchiveAdapter, TarMembersHaveTheirSizeAndNoCompressedSize) {
  TempDir dir;
  const ArchiveAdapter a = tar_of(dir, test::tar_entry("d/", "", '5') + test::tar_entry("d/x.txt", "abc") +
                                           test::tar_entry("link", "", '2') + test::tar_end());
  EXPECT_EQ(test::paths(a), (std::vector<std::string>{"/d", "/d/x.txt"}));
  EXPECT_EQ(a.metadata(2, "size")->quantity().magnitude, 3.0);
  EXPECT_FALSE(a.metadata(2, "compressed").has_value());
  EXPECT_EQ(test::text_at(a, "/d/x.txt"), std::optional<std::string>("abc"));
}

TEST(ArchiveAdapter, AMemberThatDoesNotDecodeStaysListedWithoutText) {
  TempDir dir;
  const ArchiveAdapter a = tar_of(dir, test::tar_entry("bad.txt", "\xFF\xFE\xFD" "abc\xC3") +
                                           test::tar_entry("ok.txt", "ok") + test::tar_end());
  // FF FE is a UTF-16LE byte order mark: it decodes.
  EXPECT_EQ(a.metadata(1, "encoding")->text(), "UTF-16LE");
  const ArchiveAdapter b = tar_of(dir, test::tar_entry("bad.txt", "ab\xC3") + test::tar_end());
  EXPECT_FALSE(b.default_value(1).has_value());
  EXPECT_FALSE(b.metadata(1, "encoding").has_value());
  EXPECT_EQ(b.metadata(1, "size")->quantity().magnitude, 3.0);
  EXPECT_EQ(b.unreadable_members(), std::vector<std::string>{"bad.txt"});
  // With a label every member decodes.
  DecodeOptions cp1251;
  cp1251.declared = "windows-1251";
  const ArchiveAdapter c = tar_of(dir, test::tar_entry("bad.txt", "\xCF\xF0\xE8") + test::tar_end(), cp1251);
  EXPECT_EQ(test::text_at(c, "/bad.txt"), std::optional<std::string>("При"));
  EXPECT_EQ(c.metadata(1, "encoding")->text(), "windows-1251");
}

StepRequest step(bool descendants, std::optional<std::string_view> name = std::nullopt) {
  StepRequest r;
  r.descendants = descendants;
  r.name = name;
  return r;
}

TEST(ArchiveAdapter, EstimatesFromDeclaredSizes) {
  Assembly assembly;
  for (int i = 0; i < 10; ++i) {
    assembly.add_text("d/m" + std::to_string(i), source::Decoded{"", "UTF-8", 0, {}}, 500);
  }
  assembly.add_text("a/x", source::Decoded{"", "UTF-8", 0, {}}, 1);
  assembly.add_text("a", source::Decoded{"", "UTF-8", 0, {}}, 1);
  assembly.tree.ensure_dir("a/y");
  ArchiveAdapter a = assembly.finish().value();
  const std::string d[] = {"d"};
  Estimate e = a.estimate(d, step(false));
  EXPECT_TRUE(e.known);
  EXPECT_EQ(e.nodes, (Estimate::Range{10, 10}));
  EXPECT_EQ(e.bytes, (Estimate::Range{0, 5000}));
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  EXPECT_EQ(e.requests, std::optional<std::uint32_t>(0));
  // Two children named a: unknown.
  const std::string ab[] = {"a", "y"};
  EXPECT_FALSE(a.estimate(ab, step(false)).known);
  // A node cap stops the walk early: a bound.
  StepRequest capped = step(true);
  capped.node_cap = 3;
  e = a.estimate({}, capped);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);
  e = a.estimate({}, step(true, "m3"));
  EXPECT_EQ(e.nodes, (Estimate::Range{1, 1}));
}

TEST(ArchiveAdapter, ADescendantEstimateStopsAtTwoMillionNodes) {
  Assembly assembly;
  for (std::uint64_t i = 0; i < 2'000'100; ++i) assembly.tree.add_member("m", i, 2, std::nullopt);
  ArchiveAdapter a = assembly.finish().value();
  const Estimate e = a.estimate({}, step(true));
  EXPECT_EQ(e.nodes.low, 2'000'000u);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  EXPECT_EQ(e.bytes, (Estimate::Range{4'000'000, Estimate::kUnbounded}));
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);
}

}  // namespace
}  // namespace vesko::archive
