#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-compose/src/compose_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-archive/tests/archive_fixture.hpp"
#include "vesko-fs/tests/fs_fixture.hpp"

namespace vesko::compose {
namespace {

using fs::test::Scratch;

ComposeAdapter<fs::FsAdapter> grafted(const Scratch& s) {
  return over_directory(fs::test::walked(s.dir()), source::DecodeOptions{}, CsvOptions{});
}

std::optional<NodeId> child_named(const Adapter& a, NodeId node, std::string_view name) {
  for (NodeId c : a.children(node)) {
    if (a.name(c).is(name)) return c;
  }
  return std::nullopt;
}

TEST(GraftNames, TableOfNames) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"a.json", true}, {"DATA.JSON", true}, {"notes.Md", true}, {"x.yaml", true}, {"t.TSV", true},
      {"Makefile", true}, {"a.bin", false}, {"a.", false}, {"x.txt", false}, {"x.rs", true}, {"x.py", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_graftable_name(name), want) << name;
  // The prose side reads plain text besides.
  const std::vector<std::pair<const char*, bool>> prose = {
      {"x.txt", true}, {"X.TXT", true}, {"a.json", true}, {"Makefile", true}, {"txt", true}, {"a.bin", false},
      {"a.", false},
  };
  for (const auto& [name, want] : prose) EXPECT_EQ(is_prose_name(name), want) << name;
  EXPECT_TRUE(is_archive_name("x.zip"));
  EXPECT_TRUE(is_archive_name("x.tar.GZ"));
  EXPECT_TRUE(is_archive_name("zip"));
  EXPECT_FALSE(is_archive_name("x.json"));
}

TEST(ParseLeaf, ByExtensionThenContent) {
  struct Case {
    const char* name;
    const char* text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"a.json", "{\"x\": 1}", true},     {"a.json", "{bad", false},          {"a.json", "", false},
      {"Makefile", "   [1, 2]", true},    {"Makefile", "<?xml version=\"1.0\"?><r/>", true},
      {"Makefile", "plain prose", false}, {"Makefile", "", false},            {"a.csv", "a,b\n1,2\n", true},
      {"a.yml", "x: 1\n", true},          {"a.toml", "x = 1\n", true},        {"a.toml", "x = = 1\n", false},
      {"a.xml", "<r><c/></r>", true},     {"a.xml", "<r>", false},            {"n.md", "# hi\n", true},
      {"a.jsonl", "{\"a\":1}\n{\"a\":2}\n", true}, {"json", "{}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_leaf(c.name, c.text, {}).has_value(), c.parses) << c.name << " " << c.text;
}

TEST(Compose, LeafStandsForItsDocumentRoot) {
  Scratch s;
  s.write("a.json", R"({"x": [1, 2], "y": {"z": true}})");
  s.write("b.json", "{not json");
  s.write("x.bin", "{}");
  s.make("d/");
  auto c = grafted(s);
  const NodeId a = *child_named(c, c.root(), "a.json");
  // Name, parent, value and metadata keys decide nothing.
  (void)c.name(a);
  (void)c.parent(a);
  (void)c.default_value(a);
  (void)c.metadata_keys(a);
  EXPECT_EQ(c.leaves_grafted(), 0u);
  EXPECT_TRUE(c.non_tree_nodes().empty());
  EXPECT_FALSE(c.defines_references());
  const auto kids = c.children(a);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(c.leaves_grafted(), 1u);
  EXPECT_TRUE(c.defines_references());
  EXPECT_NE(kids[0] & kGraftBit, 0u);
  EXPECT_NE(kids[1] & kGraftBit, 0u);
  EXPECT_NE(kids[0], kids[1]);
  EXPECT_TRUE(c.name(kids[0]).is("x"));
  EXPECT_EQ(c.parent(kids[0]), a);
  EXPECT_EQ(c.children(a), kids);  // same ids, nothing read again
  EXPECT_EQ(c.leaves_grafted(), 1u);
  EXPECT_EQ(c.children_named(a, "y"), std::vector<NodeId>{kids[1]});
  // Locators: the file's path, "!", the path inside.
  EXPECT_EQ(c.locator(a), s.at("a.json"));
  EXPECT_EQ(c.locator(kids[0]), s.at("a.json") + "!" + "/x");
  // A failed leaf stays a file node and is never read again, even rewritten.
  const NodeId b = *child_named(c, c.root(), "b.json");
  EXPECT_TRUE(c.children(b).empty());
  s.write("b.json", R"({"ok": 1})");
  EXPECT_TRUE(c.children(b).empty());
  EXPECT_TRUE(c.children(*child_named(c, c.root(), "x.bin")).empty());
  EXPECT_EQ(c.leaves_grafted(), 1u);
  // The directory itself keeps its base children.
  EXPECT_TRUE(c.children(*child_named(c, c.root(), "d")).empty());
  // Ids past a leaf's nodes, or past the leaves, go to the base;
  // contains_node is false for them.
  for (const NodeId past : {kGraftBit | 1000, kids[1] + 1000, kGraftBit | NodeId{5} << 32 | 1, kGraftBit | NodeId{1000}
                                                                                                   << 40}) {
    EXPECT_FALSE(c.contains_node(past)) << past;
    EXPECT_FALSE(c.name(past)) << past;
    EXPECT_TRUE(c.children(past).empty()) << past;
  }
  EXPECT_TRUE(c.contains_node(kids[1]));
}

TEST(Compose, WhichOperationsParse) {
  struct Case {
    const char* op;
    std::function<void(const Adapter&, NodeId)> call;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"name", [](const Adapter& a, NodeId n) { (void)a.name(n); }, false},
      {"parent", [](const Adapter& a, NodeId n) { (void)a.parent(n); }, false},
      {"default_value", [](const Adapter& a, NodeId n) { (void)a.default_value(n); }, false},
      {"has_name", [](const Adapter& a, NodeId n) { (void)a.has_name(n, "x"); }, false},
      {"properties", [](const Adapter& a, NodeId n) { (void)a.properties(n); }, false},
      {"field_names", [](const Adapter& a, NodeId n) { (void)a.field_names(n); }, false},
      {"metadata_keys", [](const Adapter& a, NodeId n) { (void)a.metadata_keys(n); }, false},
      {"provenance", [](const Adapter& a, NodeId n) { (void)a.provenance(n); }, false},
      {"metadata size", [](const Adapter& a, NodeId n) { (void)a.metadata(n, "size"); }, false},
      {"children", [](const Adapter& a, NodeId n) { (void)a.children(n); }, true},
      {"traits", [](const Adapter& a, NodeId n) { (void)a.traits(n); }, true},
      {"property", [](const Adapter& a, NodeId n) { (void)a.property(n, "p"); }, true},
      {"has_trait", [](const Adapter& a, NodeId n) { (void)a.has_trait(n, "nothing"); }, true},
      {"metadata other", [](const Adapter& a, NodeId n) { (void)a.metadata(n, "encoding"); }, true},
      {"children_named", [](const Adapter& a, NodeId n) { (void)a.children_named(n, "x"); }, true},
      {"resolve_fragment", [](const Adapter& a, NodeId n) { (void)a.resolve_fragment(n, "/x"); }, true},
  };
  for (const Case& k : cases) {
    Scratch s;
    s.write("a.json", R"({"x": 1})");
    auto c = grafted(s);
    const NodeId a = *child_named(c.base(), c.root(), "a.json");
    k.call(c, a);
    EXPECT_EQ(c.leaves_grafted(), k.parses ? 1u : 0u) << k.op;
  }
}

TEST(Compose, TraitsMergedOnceAndMetadataOfTheDecoding) {
  Scratch s;
  s.write("a.json", R"({"x": 1})");
  s.write("l.csv", "a,b\n1,2\n");
  auto c = grafted(s);
  const NodeId a = *child_named(c, c.root(), "a.json");
  const auto base = c.base().traits(a);
  const auto all = c.traits(a);
  ASSERT_GE(all.size(), base.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i].view(), all[j].view());
  }
  for (std::size_t i = 0; i < base.size(); ++i) EXPECT_EQ(all[i].view(), base[i].view());
  const auto encoding = c.metadata(a, "encoding");
  const auto replaced = c.metadata(a, "replaced");
  ASSERT_TRUE(encoding && replaced);
  EXPECT_TRUE(value::equals(*encoding, Value::of_text("UTF-8")));
  EXPECT_TRUE(value::equals(*replaced, Value::of_int(0)));
  const NodeId l = *child_named(c, c.root(), "l.csv");
  EXPECT_FALSE(c.children(l).empty());
}

TEST(Compose, ReferencesProvenanceAndFragments) {
  Scratch s;
  s.write("a.json", R"({"p": {"$ref": "#/defs/x"}, "defs": {"x": 5}})");
  auto c = grafted(s);
  const NodeId a = *child_named(c, c.root(), "a.json");
  // resolve_fragment grafts the leaf on first use.
  const auto x = c.resolve_fragment(a, "/defs/x");
  ASSERT_TRUE(x);
  EXPECT_TRUE(c.name(*x).is("x"));
  EXPECT_FALSE(c.resolve_fragment(c.root(), "/defs/x"));
  const NodeId p = *child_named(c, a, "p");
  const auto prop = c.reference_property(p);
  ASSERT_TRUE(prop);
  EXPECT_EQ(c.resolve(p, prop.view(), std::nullopt), x);
  const Provenance leaf = c.provenance(a);
  const Provenance inner = c.provenance(*x);
  EXPECT_EQ(leaf.source, s.at("a.json"));
  EXPECT_EQ(inner.source, leaf.source);
  EXPECT_EQ(inner.path, "/defs/x");
  ASSERT_TRUE(inner.instant);
  EXPECT_EQ(inner.instant_from, InstantFrom::Source);
  EXPECT_EQ(c.provenance_chain(*x).entries.size(), 1u);
  EXPECT_EQ(c.locator(*x), s.at("a.json") + "!/defs/x");
}

TEST(Compose, FifoNamedLikeALeafIsNeverOpened) {
  Scratch s;
  ASSERT_EQ(::mkfifo(s.at("x.json").c_str(), 0600), 0);
  auto c = grafted(s);
  auto n = child_named(c, c.root(), "x.json");
  ASSERT_TRUE(n);
  EXPECT_TRUE(c.children(*n).empty());  // returns: a blocking open would hang here
  EXPECT_EQ(c.leaves_grafted(), 0u);
}

TEST(Compose, LeafPastTheBoundStaysUngraftedWithOneDiagnostic) {
  Scratch s;
  // A sparse file: its size passes the bound without its bytes on disk.
  const std::string big = s.at("big.json");
  {
    std::ofstream(big) << "{";
  }
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxLeafBytes + 1)), 0);
  auto c = grafted(s);
  const NodeId n = *child_named(c, c.root(), "big.json");
  EXPECT_TRUE(c.children(n).empty());
  EXPECT_TRUE(c.traits(n).size() == c.base().traits(n).size());
  ASSERT_EQ(c.diagnostics().size(), 1u);
  EXPECT_NE(c.diagnostics()[0].find("big.json"), std::string::npos);
  EXPECT_NE(c.diagnostics()[0].find(std::to_string(kMaxLeafBytes)), std::string::npos);
}

TEST(Compose, LinkLeavingTheRootIsNotFollowed) {
  Scratch outside;
  outside.write("o.json", R"({"secret": 1})");
  Scratch s;
  s.make("in.json -> " + outside.at("o.json"));
  s.write("t.json", R"({"k": 1})");
  s.make("inside.json -> t.json");
  auto c = grafted(s);
  EXPECT_TRUE(c.children(*child_named(c, c.root(), "in.json")).empty());
  EXPECT_EQ(c.children(*child_named(c, c.root(), "inside.json")).size(), 1u);
}

TEST(Compose, BoxSaysItFormsATreeOnlyWhenEveryLeafIsOne) {
  Scratch s;
  s.write("a.json", R"({"x": [1, {"y": 2}]})");
  s.write("d/b.json", R"([3])");
  // A text route's reader may give any document.
  const ProseLeafReader prose = [](std::string_view, std::string_view) { return std::optional<LeafDocument>{}; };
  struct Case {
    const char* form;
    ComposeAdapter<fs::FsAdapter> adapter;
    bool tree;
  };
  Case cases[] = {
      {"extension table", grafted(s), true},
      {"prose leaves", over_prose_directory(fs::test::walked(s.dir()), {}, {}, ProseReading{prose, {}, {}, {}}), false},
  };
  for (Case& c : cases) EXPECT_EQ(BoxedAdapter::of(std::move(c.adapter)).forms_tree(), c.tree) << c.form;
}

// The nodes below `node` bearing `name`, with their depths, by the plain
// walk over children the engine would make.
std::vector<DepthPair> walked_named(const Adapter& a, NodeId node, std::string_view name, std::uint64_t depth = 0) {
  std::vector<DepthPair> out;
  for (NodeId c : a.children(node)) {
    if (a.has_name(c, name)) out.push_back(DepthPair{c, depth + 1});
    for (const DepthPair& p : walked_named(a, c, name, depth + 1)) out.push_back(p);
  }
  return out;
}

// Every node below `node` with its depth, in pre-order.
std::vector<DepthPair> walked_all(const Adapter& a, NodeId node, std::uint64_t depth = 0) {
  std::vector<DepthPair> out;
  for (NodeId c : a.children(node)) {
    out.push_back(DepthPair{c, depth + 1});
    for (const DepthPair& p : walked_all(a, c, depth + 1)) out.push_back(p);
  }
  return out;
}

TEST(Compose, NamedStepBelowAnswersAsTheWalkAcrossLeaves) {
  Scratch s;
  s.write("a.json", R"({"x": [1, {"x": 2}], "y": {"x": {"z": 3}}})");
  s.write("d/b.json", R"([{"x": 4}, 5])");
  s.write("d/e/c.json", R"({"w": {"x": null}})");
  s.write("d/x", "not json");
  s.write("d/bad.json", "{broken");
  s.write("t.csv", "x,y\n1,2\n");
  for (const char* name : {"x", "y", "z", "nothing"}) {
    for (const char* from : {"", "d"}) {
      // Asked first, before any leaf is decided; the walk then meets the
      // same ids.
      auto c = grafted(s);
      const NodeId start = *from ? *child_named(c, c.root(), from) : c.root();
      StepRequest request;
      request.name = name;
      request.descendants = true;
      const auto answer = c.select_children(start, request);
      const auto count = c.count_children(start, request);
      ASSERT_TRUE(answer.has_value()) << name;
      const auto want = walked_named(c, start, name);
      if (!*from) {
        EXPECT_EQ(want.empty(), std::string_view(name) == "nothing") << name;
      }
      ASSERT_EQ(answer->nodes.size(), want.size()) << name << " from " << from;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(answer->nodes[i].node, want[i].node) << name << " " << i;
        EXPECT_EQ(answer->nodes[i].depth, want[i].depth) << name << " " << i;
      }
      EXPECT_EQ(count, want.size()) << name << " from " << from;
    }
  }
}

// Each node below `node` in pre-order: its path below `node`, traits and
// value; `locate` turns a node into that path.
std::vector<std::string> dumped(const Adapter& a, NodeId node, const std::function<std::string(NodeId)>& locate) {
  std::vector<std::string> out;
  for (NodeId c : a.children(node)) {
    std::string line = locate(c) + " [";
    for (const AdapterText& t : a.traits(c)) line += std::string(t.view()) + " ";
    const auto v = a.default_value(c);
    line += "] " + (v ? value::to_literal(*v) : std::string("none"));
    out.push_back(line);
    for (std::string& below : dumped(a, c, locate)) out.push_back(std::move(below));
  }
  return out;
}

// Many small JSON leaves, some of them broken, beside a large one, decided
// out of order: each answers as its text read alone would, its references
// and fragments resolved within itself.
TEST(Compose, SmallJsonLeavesAnswerAsTheirOwnDocuments) {
  Scratch s;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 60; ++i) {
    std::string text = "{\"id\": " + std::to_string(i) + ", \"name\": \"n" + std::to_string(i) + "\", \"k" +
                       std::to_string(i % 7) + "\": [" + std::to_string(i) + ", {\"$ref\": \"#/id\"}]}";
    if (i % 11 == 5) text = "{\"id\": " + std::to_string(i);  // broken
    if (i == 30) text = "[" + std::string(3000, ' ') + "1, \"" + std::string(2000, 'x') + "\"]";  // past the small ones
    if (i == 41) text = "  [\"no extension\", {\"$ref\": \"\"}]";
    const std::string name = i == 41 ? "d/plain" : "d/f" + std::to_string(i) + ".json";
    s.write(name, text);
    files.emplace_back(name, text);
  }
  auto c = grafted(s);
  const NodeId d = *child_named(c, c.root(), "d");
  for (const char* first : {"f33.json", "plain", "f2.json"}) (void)c.children(*child_named(c, d, first));
  for (const auto& [name, text] : files) {
    const std::string leaf_name = name.substr(2);
    const NodeId leaf = *child_named(c, d, leaf_name);
    const std::string prefix = s.at(name) + "!";
    const auto in_graft = dumped(c, leaf, [&](NodeId n) { return c.locator(n).substr(prefix.size()); });
    auto alone = parse_leaf(leaf_name, text, {});
    if (!alone) {
      EXPECT_TRUE(in_graft.empty()) << name;
      continue;
    }
    const auto want = dumped(alone->doc, alone->doc.root(), alone->node_path);
    EXPECT_EQ(in_graft, want) << name;
    EXPECT_FALSE(want.empty()) << name;
    // "$ref" members point at the leaf's own "id", or at the leaf itself.
    for (NodeId n : c.children(leaf)) {
      for (NodeId m : c.children(n)) {
        if (!c.reference_property(m)) continue;
        const auto target = c.resolve(m, "$ref", std::nullopt);
        ASSERT_TRUE(target) << name;
        const auto id = c.children_named(leaf, "id");
        EXPECT_EQ(*target, id.empty() ? leaf : id.at(0)) << name;
        EXPECT_EQ(c.resolve_fragment(leaf, id.empty() ? "" : "/id"), *target) << name;
      }
    }
  }
}

// An archive lets go of a small member's text once the member's document
// has copied it, and reads it again when its value is asked; a member that
// does not parse, and a large one lent to its document, keep theirs.
TEST(Compose, ArchiveLetsGoOfTheTextsItsDocumentsCopied) {
  archive::test::TempDir dir;
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 20; ++i) {
    members.emplace_back("d/m" + std::to_string(i) + ".json", "{\"id\": " + std::to_string(i) + ", \"price\": 3}");
  }
  members.emplace_back("d/bad.json", "{broken");
  members.emplace_back("d/big.json", "[\"" + std::string(5000, 'x') + "\", {\"price\": 4}]");
  members.emplace_back("d/note.txt", "not grafted");
  // The text bound holds each member once: a member read again is not
  // counted again.
  archive::Limits limits;
  limits.bytes = 0;
  for (const auto& [name, text] : members) limits.bytes += text.size();
  auto arc = archive::open(archive::test::write_zip(dir, "m.zip", members), {}, limits);
  ASSERT_TRUE(arc);
  auto c = over_archive(std::move(*arc), {}, {});
  const auto& held = dynamic_cast<const SharedAdapter<archive::ArchiveAdapter>&>(
                         static_cast<const BoxedAdapter&>(c.base()).held())
                         .adapter();
  StepRequest request;
  request.name = "price";
  request.descendants = true;
  EXPECT_EQ(c.count_children(c.root(), request), 21u);
  EXPECT_EQ(c.leaves_grafted(), 21u);
  EXPECT_EQ(held.texts_kept(), 2u);  // bad.json and big.json
  const NodeId d = *child_named(c, c.root(), "d");
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, text] : members) {
      const auto v = c.default_value(*child_named(c, d, name.substr(2)));
      ASSERT_TRUE(v) << name;
      EXPECT_EQ(v->text(), text) << name;
    }
    EXPECT_EQ(held.texts_kept(), members.size());
  }
  // The grafted documents answer as before.
  EXPECT_EQ(c.count_children(c.root(), request), 21u);
}

// A box over a graft hands over a JSON leaf's children and every node below
// in runs, and its nodes' reads to the leaf's document: the same ids and
// depths as the child lists, the same answers as the graft's own, for small
// leaves (the forest), large ones (a document each) and leaves of other
// kinds, which hand over nothing.
TEST(Compose, BoxHandsJsonLeavesOverAsTheGraftAnswers) {
  archive::test::TempDir dir;
  // Past the size at which a member owns its document.
  std::string pad;
  for (int i = 0; pad.size() < 6000; ++i) pad += std::to_string(i * 7919 % 10007) + " ";
  const std::string big = "{\"pad\": \"" + pad + "\", \"items\": [{\"price\": 1}, {\"price\": \"2\"}]}";
  auto arc = archive::open(archive::test::write_zip(dir, "m.zip",
                                                    {{"d/small.json", R"({"price": [3, {"price": 4}], "n": {}})"},
                                                     {"d/big.json", big},
                                                     {"d/r.xml", "<r><price>5</price></r>"},
                                                     {"d/bad.json", "{broken"}}),
                           {}, archive::Limits{});
  ASSERT_TRUE(arc);
  auto shared = SharedAdapter<ComposeAdapter<archive::ArchiveAdapter>>::make(over_archive(std::move(*arc), {}, {}));
  const BoxedAdapter box = shared.box();
  const ComposeCore& c = shared.adapter();
  ASSERT_TRUE(box.lends_child_runs());
  ASSERT_TRUE(c.warnings()->kept().empty()) << c.warnings()->kept().front();
  const auto literal = [](const std::optional<Value>& v) { return v ? value::to_literal(*v) : std::string("none"); };
  std::size_t handed = 0;
  std::size_t runs = 0;
  std::size_t walks = 0;
  std::vector<NodeId> todo{box.root()};
  while (!todo.empty()) {
    const NodeId n = todo.back();
    todo.pop_back();
    const std::vector<NodeId> kids = c.children(n);
    std::vector<NodeId> lent;
    if (box.child_runs(n, ChildRuns([&](std::span<NodeId> run) {
          lent.insert(lent.end(), run.begin(), run.end());
          return true;
        }))) {
      EXPECT_EQ(lent, kids) << c.locator(n);
      ++runs;
    }
    std::vector<DepthPair> below;
    if (box.below_runs(n, BelowRuns([&](std::span<const DepthPair> run) {
          below.insert(below.end(), run.begin(), run.end());
          return true;
        }))) {
      const auto want = walked_all(c, n);
      EXPECT_EQ(below, want) << c.locator(n);
      ++walks;
    }
    NodeId inner = 0;
    if (const json::JsonAdapter* part = box.json_part(n, inner)) {
      ++handed;
      EXPECT_EQ(part->name(inner).view(), c.name(n).view()) << c.locator(n);
      EXPECT_EQ(literal(part->property(inner, "price")), literal(c.property(n, "price"))) << c.locator(n);
      EXPECT_EQ(literal(part->default_value(inner)), literal(c.default_value(n))) << c.locator(n);
      EXPECT_EQ(part->children(inner).size(), kids.size()) << c.locator(n);
    } else {
      // Only the archive's own nodes, the leaves' roots and the XML leaf's
      // nodes are read by the graft itself.
      const std::string at = c.locator(n);
      EXPECT_TRUE(at.find('!') == std::string::npos || at.find("r.xml!") != std::string::npos) << at;
    }
    todo.insert(todo.end(), kids.rbegin(), kids.rend());
  }
  // small: price, 3, {price}, 4, n; big: pad, items, two items, their prices.
  EXPECT_EQ(handed, 5u + 6u);
  EXPECT_EQ(runs, handed);
  EXPECT_EQ(walks, handed + 2);  // and from the two JSON leaves' roots
}

// Archives within archives graft every level to the bound; the level past
// it stays a member, and a warning names it.
TEST(Compose, ArchivesWithinArchivesGraftToTheBound) {
  archive::test::TempDir dir;
  std::string inner = archive::test::read_file(archive::test::write_zip(dir, "l9.zip", {{"deep.json", "{\"price\": 9}"}}));
  for (int level = 8; level >= 1; --level) {
    const std::string name = "l" + std::to_string(level) + ".zip";
    const std::string next = "l" + std::to_string(level + 1) + ".zip";
    inner = archive::test::read_file(archive::test::write_zip(
        dir, name, {{"p.json", "{\"price\": " + std::to_string(level) + "}"}, {next, inner}}));
  }
  archive::Limits limits;
  limits.keeps_bytes = keeps_archive_bytes;
  auto arc = archive::open((dir.path() / "l1.zip").string(), {}, limits);
  ASSERT_TRUE(arc) << arc.error().display();
  auto c = over_archive(std::move(*arc), {}, {});
  StepRequest request;
  request.name = "price";
  request.descendants = true;
  // l1 to l8 are read; l9, inside the eighth, is past the bound.
  EXPECT_EQ(c.count_children(c.root(), request), 8u);
  const auto warned = c.warnings()->kept();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].ends_with("l8.zip: l9.zip not read, it stands ungrafted: archives within archives pass 8 levels"))
      << warned[0];
}

}  // namespace
}  // namespace vesko::compose
