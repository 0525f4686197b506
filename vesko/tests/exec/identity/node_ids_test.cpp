/*
 * Checks how node ids are gathered, filtered and used as query starts, how source locators match
 * their roots, and how a node's provenance and properties are read. The tests use a small tree
 * built on the spot or a fixed four-node document with metadata, a two-entry chain and a node
 * whose containment check throws. Provenance reads happen under a live frame guard, because the
 * clock and the elision of instants come from the running frame, not from an argument. The last
 * test sends whole queries through parsing and execution, where the id rules checked earlier work
 * together.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "exec/identity/identity.hpp"
#include "exec/identity/node_ids.hpp"
#include "exec/prov/chain.hpp"
#include "exec/steps/steps.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"
#include "value/value.hpp"

namespace vesko {
namespace {

using test::TreeAdapter;

// Fields are appended in the given order and repeated names are kept, which the case with two "id"
// fields relies on.
Value rec(std::vector<std::pair<std::string, Value>> fields) {
  Record r;
  for (auto& [n, v] : fields) r.push_back(Field{n, std::move(v)});
  return Value::of_record(std::move(r));
}
Value list(std::vector<Value> items) { return Value::of_list(std::move(items)); }
Value num(std::int64_t n) { return Value::of_int(n); }

// root(0) / tok(1) / leaf(2); node 3 is named "bad": its adapter fails when
// asked whether it holds it. The token declares the metadata keys "lang" and
// "level" and carries a property "name"; its chain has two sources.
class MetaAdapter final : public AdapterBase<MetaAdapter> {
 public:
  std::vector<NodeId> children(NodeId node) const override {
    if (node == 0) return {1, 3};
    if (node == 1) return {2};
    return {};
  }
  AdapterText name(NodeId node) const override {
    // The array is static so that the strings still exist after the call returns; a local array
    // would leave a lent text dangling.
    static const std::string names[] = {"", "tok", "leaf", "bad"};
    // The root and ids past 3 have no name; this test also keeps the index inside the array.
    if (node == 0 || node > 3) return {};
    return AdapterText::lend(names[node]);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    if (node == 1 || node == 3) return 0;
    if (node == 2) return 1;
    return std::nullopt;
  }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    if (node == 1 && name == "form") return Value::of_text("P");
    if (node == 1 && name == "name") return Value::of_text("own");
    return std::nullopt;
  }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override {
    // Counted before the key is looked at, so a miss counts as well as a hit. NodeProperty uses
    // the number to tell whether a read went to the metadata at all.
    ++metadata_calls;
    if (node == 1 && key == "lang") return Value::of_text("ru");
    if (node == 1 && key == "level") return Value::of_int(2);
    return std::nullopt;
  }
  // Only the token declares keys. A plain property read consults this list first, so a key missing
  // here, such as "lan", must not lead to a metadata call.
  MetadataKeys metadata_keys(NodeId node) const override {
    static constexpr std::string_view keys[] = {"lang", "level"};
    if (node == 1) return MetadataKeys(keys);
    return {};
  }
  bool contains_node(NodeId node) const override {
    // The throw stands for a source that can't answer. Callers are expected to take it as "not
    // contained" and go on with the remaining ids.
    if (node == 3) throw std::runtime_error("source gone");
    return node <= 3;
  }
  // Both entries hold the same second and nanosecond and differ in offset and in where the instant
  // came from. That makes the tie between equal instants, and the elision by origin, visible in
  // the results. The first entry has no path, so a read of "path" has to fill it in.
  ProvenanceChain provenance_chain(NodeId node) const override {
    ProvenanceChain chain;
    if (node != 1) return chain;
    Provenance a;
    a.source = "a.json";
    a.instant = Temporal{100, 5, 1, 0};
    a.instant_from = InstantFrom::Source;
    Provenance b;
    b.source = "b.json";
    b.path = "/x";
    b.dpid = "d1";
    b.instant = Temporal{100, 5, 1, 60};
    b.instant_from = InstantFrom::Node;
    chain.entries = {a, b};
    chain.elided = 3;
    return chain;
  }

  // Mutable because the counting method is const and the tests hold the adapter as const; a test
  // resets it before each read it measures.
  mutable int metadata_calls = 0;
};

TEST(NodeIds, DedupKeepsFirstOccurrences) {
  const std::vector<std::pair<std::vector<NodeId>, std::vector<NodeId>>> cases = {
      {{5, 3, 5, 7, 3}, {5, 3, 7}}, {{7, 3, 7, 7, 5, 3}, {7, 3, 5}}, {{}, {}}, {{1, 2}, {1, 2}}};
  // The pair is copied, since the call edits its vector in place and the table is const. For {5,
  // 3, 5, 7, 3} the second 5 and the second 3 go, leaving {5, 3, 7} in arrival order, not sorted.
  for (auto [in, want] : cases) {
    identity::dedup_node_ids(in);
    EXPECT_EQ(in, want);
  }
}

// The last argument picks the end: 1 keeps the nodes with the lowest score, 2 those with the
// greatest, 0 keeps them all. Ties stay together in input order, so the lowest score 1 gives both
// 11 and 12.
TEST(NodeIds, ExtremeScores) {
  const std::vector<std::pair<NodeId, std::uint64_t>> scored = {{10, 2}, {11, 1}, {12, 1}, {13, 4}};
  EXPECT_EQ(identity::nodes_at_extreme_score(scored, 1), (std::vector<NodeId>{11, 12}));
  EXPECT_EQ(identity::nodes_at_extreme_score(scored, 2), (std::vector<NodeId>{13}));
  EXPECT_EQ(identity::nodes_at_extreme_score(scored, 0), (std::vector<NodeId>{10, 11, 12, 13}));
  EXPECT_TRUE(identity::nodes_at_extreme_score({}, 1).empty());
  // Scores compare unsigned: the top bit is the greatest.
  EXPECT_EQ(identity::nodes_at_extreme_score({{1, ~0ull}, {2, 0}}, 2), (std::vector<NodeId>{1}));
}

// Non-negative integers are ids; texts, floats and negative numbers are passed over without an
// error. A record contributes its first field named exactly "id", which may itself be a record,
// and lists are walked depth first. The first case therefore yields 4, then 9 from the record,
// skips "12" and -1, and ends with 6 from the inner list.
TEST(NodeIds, IdsFromValues) {
  struct Case {
    Value value;
    std::vector<NodeId> want;
  };
  const std::vector<Case> cases = {
      {list({num(4), rec({{"id", num(9)}}), Value::of_text("12"), list({num(-1), num(6)})}), {4, 9, 6}},
      {rec({{"id", num(1)}, {"id", num(2)}}), {1}},
      {rec({{"id", rec({{"id", num(3)}})}}), {3}},
      {rec({{"command", num(0)}, {"id", num(8)}}), {8}},
      {rec({{"ID", num(8)}}), {}},
      {Value::of_float(2.0), {}},
      {num(-5), {}},
      {list({list({list({num(1)}), num(2)}), num(3)}), {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<NodeId> out;
    identity::node_ids_from_value(c.value, out);
    EXPECT_EQ(out, c.want) << value::to_json(c.value);
  }
}

TEST(NodeIds, NamedNodesAreDistinctAndContained) {
  const MetaAdapter doc;
  // 3's adapter fails: not contained; 9 is no node; repeats go.
  const std::vector<Value> values = {list({num(2), num(1), num(2)}), num(3), num(9), num(0), num(1)};
  // The order of first mention is kept: 2 and 1 come from the list, the throwing 3 and the unknown
  // 9 drop out, 0 is added, and the final 1 is a repeat.
  EXPECT_EQ(identity::nodes_named_by(doc, std::span<const Value>(values)), (std::vector<NodeId>{2, 1, 0}));
  TreeAdapter tree;
  const NodeId a = tree.add(0, "a");
  // Values hold signed integers, so the id is cast before it is wrapped. 42 is not a node of this
  // tree and is dropped.
  const std::vector<Value> more = {num(static_cast<std::int64_t>(a)), num(42)};
  EXPECT_EQ(identity::nodes_named_by(tree, std::span<const Value>(more)), (std::vector<NodeId>{a}));
}

// Dot segments and doubled slashes are resolved in rooted paths, and a climb above the top stays
// at "/". A closing ".." leaves a directory, hence "/srv/" with its slash. The fragment is cut
// from a URL or URN, while a drive path keeps its "#x" and a relative path is returned as written.
TEST(Locators, CanonicalForms) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/srv/docs/../x", "/srv/x"},
      {"/srv//docs/./a", "/srv/docs/a"},
      {"/srv/docs/", "/srv/docs/"},
      {"/srv/docs/..", "/srv/"},
      {"/..", "/"},
      {"https://ex.org/a/b#frag", "https://ex.org/a/b"},
      {"urn:isbn:1#x", "urn:isbn:1"},
      {"c:/data#x", "c:/data#x"},
      {"rel/../x", "rel/../x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(identity::canonical_locator(in), want) << in;
}

TEST(Locators, PrefixRoots) {
  // Reduces the roots to their paths, since the expected lists compare paths alone.
  const auto paths = [](const std::vector<SourceRoot>& roots) {
    std::vector<std::string> out;
    for (const SourceRoot& r : roots) out.push_back(r.path);
    return out;
  };
  // Both sides are compared in canonical form and the canonical path is returned: "/srv/./docs/"
  // comes back as a second "/srv/docs/", after the first because list order is kept. "/srv/doc"
  // must not claim files under "/srv/docs/", and the empty root matches nothing.
  const std::vector<SourceRoot> roots = {{"/srv/docs/", 1}, {"/srv/doc", 2}, {"", 3}, {"https://ex.org/a/#", 4}, {"https://ex.org/b/#top", 7},
                                         {"/srv/./docs/", 5}, {"/srv/docsé", 6}};
  struct Case {
    std::string_view locator;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"/srv/docs/a.json", {"/srv/docs/", "/srv/docs/"}},
      // climbing out of the root is not inside it
      {"/srv/docs/../x", {}},
      {"/srv/docs/sub/../b.json", {"/srv/docs/", "/srv/docs/"}},
      {"https://ex.org/a/b.json#frag", {"https://ex.org/a/"}},
      {"/srv/docsé/x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths(identity::prefix_roots(roots, c.locator)), c.want) << c.locator;
}

// ---- Provenance attributes --------------------------------------------------------

std::string attr(const Adapter& doc, NodeId node, std::string_view key) {
  // Keeps two outcomes apart: "absent" means the key is no built-in attribute, while "null" means
  // it is one without a value here.
  const auto v = identity::builtin_attribute(doc, node, key);
  return v ? value::to_json(*v) : "absent";
}

// Without a source chain the path still comes from the node names and the elided count is 0. Keys
// match exactly, so a capital letter or a trailing space makes them unknown.
TEST(ProvenanceAttributes, WithoutProvenanceOfTheSource) {
  TreeAdapter doc;
  const NodeId b = doc.add_path(0, {"a", "b"});
  run::FrameGuard frame(run::RunOptions{});
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"path", "\"/a/b\""},
      {"source", "null"},
      {"dpid", "null"},
      {"elided", "0"},
      {"instant", "null"},
      {"provenance", "null"},
      {"%provenance", R"({"source": null, "path": "/a/b", "instant": null, "instant-from": null, "dpid": null})"},
      {"@provenance", R"([{"source": null, "path": "/a/b", "instant": null, "instant-from": null, "dpid": null}])"},
      {"Path", "absent"},
      {"provenance ", "absent"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(attr(doc, b, key), want) << key;
}

TEST(ProvenanceAttributes, TheRunsClock) {
  TreeAdapter doc;
  const NodeId a = doc.add(0, "a");
  run::RunOptions options;
  // One day and 500 nanoseconds after the epoch. The full instant keeps the fraction as .0000005,
  // while the short provenance text stops at whole seconds.
  options.now = run::Instant{86400, 500};
  {
    // The block ends this frame before the options change, so the second half runs under a frame
    // of its own.
    run::FrameGuard frame(options);
    EXPECT_EQ(attr(doc, a, "instant"), "\"1970-01-02T00:00:00.0000005Z\"");
    EXPECT_EQ(attr(doc, a, "provenance"), "\"?@1970-01-02T00:00:00Z\"");
    EXPECT_EQ(attr(doc, a, "%provenance"),
              R"({"source": null, "path": "/a", "instant": "1970-01-02T00:00:00.0000005Z", "instant-from": "access", "dpid": null})");
  }
  options.elide_instants = true;
  run::FrameGuard frame(options);
  EXPECT_EQ(attr(doc, a, "instant"), "null");
  // With the instant elided and no source known, nothing is left to write, so the whole text is
  // null rather than a bare "?".
  EXPECT_EQ(attr(doc, a, "provenance"), "null");
}

TEST(ProvenanceAttributes, FromTheSourcesChain) {
  const MetaAdapter doc;
  run::RunOptions options;
  // Set to a time unlike the chain's, so an answer taken from the run's clock would show. The
  // chain's 100 seconds give 00:01:40, and its 60 minute offset shifts the second entry to
  // 01:01:40+01:00.
  options.now = run::Instant{5, 0};
  run::FrameGuard frame(options);
  // The first entry answers source, path (filled with the name path) and dpid.
  EXPECT_EQ(attr(doc, 1, "source"), "\"a.json\"");
  EXPECT_EQ(attr(doc, 1, "path"), "\"/tok\"");
  EXPECT_EQ(attr(doc, 1, "dpid"), "null");
  EXPECT_EQ(attr(doc, 1, "elided"), "3");
  // Equal instants: the later entry wins, with its offset.
  EXPECT_EQ(attr(doc, 1, "instant"), "\"1970-01-01T01:01:40.000000005+01:00\"");
  EXPECT_EQ(attr(doc, 1, "provenance"), "\"?a.json@1970-01-01T00:01:40Z;b.json@1970-01-01T01:01:40+01:00#d1;+3\"");
  // The last "path" key in the list must be the one holding "/x", so the second entry keeps its
  // own path instead of the name path.
  EXPECT_EQ(attr(doc, 1, "@provenance").find("\"path\": \"/x\""), attr(doc, 1, "@provenance").rfind("\"path\""));
  options.elide_instants = true;
  // Opened while the earlier frame is still alive; the innermost frame's options are the ones
  // read.
  run::FrameGuard elided(options);
  // Only the instant read from a node stays.
  EXPECT_EQ(attr(doc, 1, "provenance"), "\"?a.json;b.json@1970-01-01T01:01:40+01:00#d1;+3\"");
}

TEST(ProvenanceChain, TextsDropRepeatsAndLeadingMarks) {
  ProvenanceChain chain;
  Provenance a;
  a.source = "??a.json";
  Provenance b;
  b.source = "a.json";
  Provenance path_only;
  path_only.path = "/p";
  chain.entries = {a, path_only, b};
  EXPECT_EQ(prov::chain_text(chain), "?a.json");
  chain.elided = 2;
  EXPECT_EQ(prov::chain_text(chain), "?a.json;+2");
  EXPECT_EQ(prov::chain_text(ProvenanceChain{{path_only}, 7}), std::nullopt);
  EXPECT_EQ(prov::first_entry(ProvenanceChain{}).source, std::nullopt);
}

// ---- Node property reads ------------------------------------------------------------

TEST(NodeProperty, EachWrittenFormReadsItsOwnSource) {
  const MetaAdapter doc;
  struct Case {
    ProjectionKind kind;
    // Empty for the bare "::" form, which names no key and reads as null.
    std::optional<std::string> key;
    std::string want;
    int metadata_calls;
  };
  // A property read asks the adapter's properties first and turns to metadata just for a declared
  // key, so "form" costs no metadata call and "lang" costs one. An explicit metadata read always
  // makes its call, even for the undeclared "form".
  const std::vector<Case> cases = {
      {ProjectionKind::Property, "form", "\"P\"", 0},
      {ProjectionKind::Property, "lang", "\"ru\"", 1},   // a declared key
      {ProjectionKind::Property, "Lang", "null", 0},     // keys are exact
      {ProjectionKind::Property, "lan", "null", 0},      // and never prefixes
      {ProjectionKind::Property, "id", "null", 0},      // never a core attribute
      {ProjectionKind::Property, "name", "\"own\"", 0},
      {ProjectionKind::CoreMeta, "name", "\"tok\"", 0},  // never shadowed by a property
      {ProjectionKind::CoreMeta, "lang", "null", 0},
      {ProjectionKind::AdapterMeta, "level", "2", 1},
      {ProjectionKind::AdapterMeta, "form", "null", 1},
      {ProjectionKind::Property, std::nullopt, "null", 0},
  };
  for (const Case& c : cases) {
    // The document is shared by the cases, so the count starts again before each read.
    doc.metadata_calls = 0;
    Projection p;
    p.kind = c.kind;
    p.key = c.key;
    EXPECT_EQ(value::to_json(steps::node_property(doc, 1, p)), c.want) << c.key.value_or("::");
    EXPECT_EQ(doc.metadata_calls, c.metadata_calls) << c.key.value_or("::");
  }
}

// ---- Node-id starts over the whole road -----------------------------------------------

std::string run_lines(const Adapter& doc, std::string_view text) {
  auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
  // Errors are returned as text instead of failing here, so the caller's comparison prints them
  // beside the query.
  if (!parsed) return parsed.error().to_string();
  auto outcome = run::run_query(*parsed, doc, run::RunOptions{});
  if (!outcome) return outcome.error().to_string();
  std::string out;
  // Null when the results are values; nodes are written as name paths. Each row ends with ";", so
  // a single null row reads ";" and stays distinct from no rows.
  if (const auto* ids = outcome->results.nodes()) {
    for (NodeId n : *ids) out += identity::name_path(doc, n) + ";";
  } else {
    for (const Value& v : *outcome->results.values()) out += value::display_text(v) + ";";
  }
  return out;
}

TEST(NodeIdStarts, Road) {
  const MetaAdapter doc;
  // In the third query the second 2 is a repeat, -1 and 9 name no node and the text "1" is not an
  // id, which leaves the leaf and then the token. The last query starts from the leaf's parent id,
  // 1, and so reads the token's "lang".
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"((!/tok:::id))/leaf", "/tok/leaf;"},
      {"((!/*:::%origin))", "/tok;"},
      {"((!@(2; 1; 2; -1; 9; \"1\")))", "/tok/leaf;/tok;"},
      // the failing adapter answers as not holding the node
      {"((!@(3; 1)))", "/tok;"},
      {"((!/tok/leaf:::id))::::lang", ";"},
      {"((!/tok/leaf:::parent-id))::lang", "ru;"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(run_lines(doc, query), want) << query;
}

}  // namespace
}  // namespace vesko
