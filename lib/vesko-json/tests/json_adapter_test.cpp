// JsonAdapter: the adapter operations of both layouts, references, pointers
// and the estimate walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include "adapter/roster.hpp"
#include "adapter/estimate_walk.hpp"
#include "vesko-json/src/json_adapter.hpp"

using namespace vesko;
using namespace vesko::json;

namespace {

// The text and the parse error go into the failure message, so a test that feeds many inputs shows
// which one was refused. The adapter is moved out of the result, so each caller owns its document.
JsonAdapter doc(std::string_view text, bool compact = false) {
  auto r = JsonAdapter::parse_with(text, compact);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return std::move(*r);
}

// Copies each view into a string of its own, so the returned list stays valid after the
// AdapterText values are gone.
std::vector<std::string> texts(const std::vector<AdapterText>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.emplace_back(t.view());
  return out;
}

// The checks run left to right: the value must be present, then be an integer, before its number
// is read. A float that equals `i` does not match.
bool is_int(const std::optional<Value>& v, std::int64_t i) { return v && v->is_int() && v->int_value() == i; }

// The size is compared before the loop, so indexing by `want` stays inside the list. An empty
// `want` matches a value that is an empty list, but not an absent value.
bool is_ints(const std::optional<Value>& v, std::vector<std::int64_t> want) {
  if (!v || !v->is_list() || v->list().size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!v->list()[i].is_int() || v->list()[i].int_value() != want[i]) return false;
  return true;
}

}  // namespace

TEST(JsonAdapter, FullLayoutNamesTraitsAndPaths) {
  // Nodes are numbered in document order: 0 is the array, 1 the number 1, 2 the object and 3 its
  // member "a". The ids below rest on this count.
  const JsonAdapter a = doc(R"([1, {"a": 2}])");
  EXPECT_EQ(a.root(), 0u);
  EXPECT_FALSE(a.name(0));
  // An array element's name is its position written as text, so the object in second place is "1"
  // and its member's path is "/1/a".
  EXPECT_EQ(a.name(2).view(), "1");
  EXPECT_EQ(a.name(3).view(), "a");
  EXPECT_EQ(a.node_path(3), "/1/a");
  EXPECT_EQ(a.node_path(0), "/");
  EXPECT_EQ(texts(a.traits(1)), (std::vector<std::string>{"number", "scalar"}));
  EXPECT_EQ(texts(a.traits(2)), (std::vector<std::string>{"object"}));
  EXPECT_EQ(a.parent(3), NodeId{2});
  EXPECT_EQ(a.parent(0), std::nullopt);
  EXPECT_EQ(a.children(0), (std::vector<NodeId>{1, 2}));
  EXPECT_TRUE(a.properties(2).empty());
  EXPECT_TRUE(a.walks_for_references());
  EXPECT_TRUE(a.defines_references());
  EXPECT_EQ(a.may_refer_to(1, 2), true);
  EXPECT_TRUE(a.has_name(3, "a"));
  EXPECT_EQ(a.children_named(0, "1"), (std::vector<NodeId>{2}));
  // A position matches just in its plain decimal form: "01" finds nothing although "1" finds node
  // 2.
  EXPECT_TRUE(a.children_named(0, "01").empty());
  EXPECT_TRUE(a.children_named(0, "").empty());
  EXPECT_EQ(a.children_named(2, "a"), (std::vector<NodeId>{3}));
  // The root has no name at all, which differs from having an empty one, so even "" does not match
  // it.
  EXPECT_FALSE(a.has_name(0, ""));
  EXPECT_TRUE(a.has_name(1, "0"));
}

// A trait asked of one node is one of the node's traits, for every kind of
// value in both layouts, and no word that is not among them.
TEST(JsonAdapter, HasTraitIsAmongTheTraits) {
  // Holds each kind of JSON value, with empty containers, an empty string, a fraction and a
  // negative zero, both inside an array and as members.
  const std::string text = R"({"o": {"k": 1}, "a": [1.5, "s", true, false, null, [], {}], "e": "", "n": -0})";
  // After the seven real traits come near misses: the empty word, a different case, a word one
  // letter too long, one that names no trait, and a prefix of "null".
  const std::vector<std::string> words = {"object", "array", "string", "number", "boolean", "null", "scalar",
                                          "", "Object", "scalars", "element", "nul"};
  for (bool compact : {false, true}) {
    const JsonAdapter a = doc(text, compact);
    // The bound is the document's own record count, because the compact layout holds fewer records
    // than the full one for the same text.
    for (NodeId n = 0; n < a.document().size(); ++n) {
      const std::vector<std::string> have = texts(a.traits(n));
      for (const std::string& w : words) {
        EXPECT_EQ(a.has_trait(n, w), std::ranges::find(have, w) != have.end())
            << "layout " << compact << " node " << n << " trait '" << w << "'";
      }
    }
  }
}

// A named child step's answer is the children whose names equal the name:
// checked against that definition on every container, in both layouts and
// from YAML, for positions at the edges (first, last, past the end, deep
// enough to jump through an array's table) and for names no element has.
TEST(JsonAdapter, ChildrenNamedEqualsTheChildrenWithThatName) {
  // A position with i % 7 == 3 holds a bare number, the others an object with a nested array. So
  // elements 3, 1025 and 2999 (the last) are scalars, which have no record in the compact layout,
  // and positions and records drift apart there.
  std::string wide = "{\"items\": [";
  for (int i = 0; i < 3000; ++i) {
    if (i) wide += ',';
    wide += i % 7 == 3 ? std::to_string(i) : "{\"p\": " + std::to_string(i) + ", \"t\": [" + std::to_string(i) + "]}";
  }
  // After the long array come a member whose key looks like a position and a key written twice, so
  // names are also looked up on an object.
  wide += "], \"0\": \"key zero\", \"dup\": 1, \"dup\": 2}";
  const std::vector<std::string> inputs = {
      R"([1, {"a": 2}, [3, [4]], "s"])", R"([])", R"({})", R"({"a": [], "b": {}, "0": [0], "a": 5})",
      R"([[1], 2, [3]])", R"("scalar")", wide};
  // Besides real keys and positions, these are spellings that a loose number parser would accept
  // (sign, leading zero, spaces, fraction). 4294967296 is 2^32, which would turn into position 0
  // if it were cut to 32 bits.
  std::vector<std::string> names = {"0", "1", "2", "3", "4", "00", "01", "-1", "+1", "1.0", " 1", "1 ", "",
                                    "a", "b", "p", "t", "dup", "items", "1023", "1024", "1025", "2997", "2998",
                                    "2999", "3000", "3001", "4294967295", "4294967296", "99999999999"};
  for (const std::string& text : inputs) {
    std::vector<JsonAdapter> docs;
    docs.push_back(doc(text, false));
    docs.push_back(doc(text, true));
    // YAML refuses a repeated key; every other input reads there too.
    auto yaml = JsonAdapter::from_yaml(text, false);
    // The equality works both ways: the two inputs with a repeated key ("dup" twice, "a" twice)
    // must be refused, and the other five must be read.
    ASSERT_EQ(static_cast<bool>(yaml), text.find("\"dup\"") == std::string::npos && text.find("\"a\": 5") == std::string::npos) << text;
    if (yaml) docs.push_back(std::move(*yaml));
    // The index shown on failure is 0 for the full layout, 1 for the compact one and 2 for YAML,
    // where it was read.
    for (std::size_t d = 0; d < docs.size(); ++d) {
      const JsonAdapter& a = docs[d];
      for (NodeId n = 0; n < a.document().size(); ++n) {
        for (int round = 0; round < 2; ++round) {  // the second asks again, past any table made
          for (const std::string& name : names) {
            // The expected list is built from children() and has_name(), in child order, so the
            // comparison checks the order of the answers as well as their members.
            std::vector<NodeId> want;
            for (NodeId c : a.children(n))
              if (a.has_name(c, name)) want.push_back(c);
            ASSERT_EQ(a.children_named(n, name), want)
                << "layout " << d << " node " << n << " name '" << name << "' in " << text.substr(0, 60);
          }
        }
      }
    }
  }
}

// A position over all children: the child a list of them would give at
// that place, from the first at 1 or from the last at -1, in both layouts.
TEST(JsonAdapter, ChildAtIsThePlaceInTheChildList) {
  std::string wide = "[";
  // Every third element, from the first on, is an array of one number and the others are objects:
  // [0], {"p": 1}, {"p": 1}, [3] and so on.
  for (int i = 0; i < 2500; ++i) wide += std::string(i ? "," : "") + (i % 3 ? "{\"p\": 1}" : "[" + std::to_string(i) + "]");
  wide += "]";
  const std::vector<std::string> inputs = {R"([1, {"a": 2}, [3, [4]], "s"])", R"([])", R"({})",
                                           R"({"a": [], "b": {}, "0": [0], "c": 5})", R"("scalar")", wide};
  for (const std::string& text : inputs) {
    for (bool compact : {false, true}) {
      const JsonAdapter a = doc(text, compact);
      for (NodeId n = 0; n < a.document().size(); ++n) {
        // child_at() counts children, not element positions. In the compact layout the first child
        // of [1, {"a": 2}, ...] is the object, although its name is "1".
        const std::vector<NodeId> kids = a.children(n);
        const auto len = static_cast<std::int64_t>(kids.size());
        // The places tried are 0, which never names a child, both ends and one step past each, two
        // places deep in the wide array, and the extreme integers, where careless arithmetic on
        // the index would overflow.
        for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{-1}, std::int64_t{-2},
                               len, len + 1, -len, -len - 1, std::int64_t{1025}, std::int64_t{-1025},
                               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
          std::optional<NodeId> want;
          // Places count from 1, so with three children k = 1 is kids[0] and k = 3 is kids[2],
          // while 0 and 4 give none.
          if (k >= 1 && k <= len) want = kids[static_cast<std::size_t>(k - 1)];
          // With three children k = -1 is kids[2], k = -3 is kids[0] and k = -4 gives none.
          // Testing k < 0 first matters: adding the largest integer to `len` would overflow, while
          // adding the smallest cannot.
          if (k < 0 && len + k >= 0) want = kids[static_cast<std::size_t>(len + k)];
          ASSERT_EQ(a.child_at(n, k), want) << "compact " << compact << " node " << n << " at " << k;
        }
      }
    }
  }
}

TEST(JsonAdapter, ChildrenNamedFindsPositionsAndKeysAtTheEdges) {
  // Both adapters read the same text, so any difference in the answers comes from the layout
  // alone.
  const JsonAdapter a = doc(R"({"items": [{"p": 1}, 7, {"p": 3}], "0": "key", "empty": [], "k": 1, "k": 2})");
  const JsonAdapter c = doc(R"({"items": [{"p": 1}, 7, {"p": 3}], "0": "key", "empty": [], "k": 1, "k": 2})", true);
  // The id is looked up in each adapter by itself, since one node can have different ids in the
  // two layouts. at() throws on an empty answer instead of reading past it.
  const NodeId items = a.children_named(0, "items").at(0);
  const NodeId citems = c.children_named(0, "items").at(0);
  struct Case {
    std::string_view name;
    std::vector<std::string> full;     // node paths in the full layout
    std::vector<std::string> compact;  // the compact one keeps no record for a scalar element
  };
  // "1" is the number 7, found just where scalars have records. "p" is a member of the elements,
  // one level too deep for a child step, so it finds nothing.
  const std::vector<Case> cases = {
      {"0", {"/items/0"}, {"/items/0"}},   {"1", {"/items/1"}, {}},   {"2", {"/items/2"}, {"/items/2"}},
      {"3", {}, {}},                       {"-1", {}, {}},            {"00", {}, {}},
      {"p", {}, {}},                       {"4294967296", {}, {}},
  };
  // Ids become paths because a path is the same in both layouts, while an id depends on how many
  // records come before it.
  const auto paths = [](const JsonAdapter& d, const std::vector<NodeId>& ids) {
    std::vector<std::string> out;
    for (NodeId id : ids) out.push_back(d.node_path(id));
    return out;
  };
  for (const Case& k : cases) {
    EXPECT_EQ(paths(a, a.children_named(items, k.name)), k.full) << k.name;
    EXPECT_EQ(paths(c, c.children_named(citems, k.name)), k.compact) << k.name;
  }
  // On an object a digit name is a key; a repeated key answers each member.
  EXPECT_EQ(paths(a, a.children_named(0, "0")), (std::vector<std::string>{"/0"}));
  EXPECT_EQ(a.children_named(0, "k").size(), 2u);
  // The compact layout keeps no record for a scalar member or an empty array.
  EXPECT_TRUE(c.children_named(0, "k").empty());
  EXPECT_TRUE(c.children_named(0, "empty").empty());
  // An empty array has a record in the full layout, but no first element.
  EXPECT_TRUE(a.children_named(a.children_named(0, "empty").at(0), "0").empty());
  EXPECT_TRUE(a.children_named(0, "nope").empty());
}

TEST(JsonAdapter, CompactLayoutPropertiesAndDefaultValues) {
  // In this layout the object is node 1, not 2: the number before it has no record and is kept as
  // a property of the array, named by its position "0".
  const JsonAdapter a = doc(R"([1, {"a": 2}])", true);
  const auto root_props = a.properties(0);
  ASSERT_EQ(root_props.size(), 1u);
  EXPECT_EQ(root_props[0].name, "0");
  EXPECT_TRUE(is_int(root_props[0].value, 1));
  const auto obj_props = a.properties(1);
  ASSERT_EQ(obj_props.size(), 1u);
  EXPECT_EQ(obj_props[0].name, "a");
  EXPECT_TRUE(is_int(a.property(1, "a"), 2));
  // The default value of an array gathers its own scalar items, so the object is left out and the
  // list is just {1}.
  EXPECT_TRUE(is_ints(a.default_value(0), {1}));
  EXPECT_EQ(a.field_names(1), (std::vector<std::string>{"a"}));

  // An array of nothing but scalars has neither properties nor children here. Its "length" is
  // therefore 0 though it holds three numbers, which are reached through default_value(). The full
  // layout answers the other way round: length 3 and no default value.
  const JsonAdapter flat = doc("[1, 2, 3]", true);
  EXPECT_TRUE(flat.properties(0).empty());
  EXPECT_TRUE(flat.children(0).empty());
  EXPECT_TRUE(is_int(flat.metadata(0, "length"), 0));
  EXPECT_TRUE(is_ints(flat.default_value(0), {1, 2, 3}));
  const JsonAdapter flat_full = doc("[1, 2, 3]");
  EXPECT_TRUE(is_int(flat_full.metadata(0, "length"), 3));
  EXPECT_FALSE(flat_full.default_value(0));
}

TEST(JsonAdapter, PropertyRules) {
  // Where a key is repeated, property() answers with the first member, while children_named()
  // gives them all.
  const JsonAdapter dup = doc(R"({"a": 1, "a": 2})");
  EXPECT_TRUE(is_int(dup.property(0, "a"), 1));

  for (bool compact : {false, true}) {
    // The same four rules hold in both layouts: an array of scalars reads as a list, an array with
    // an object in it and an object give no value, and an empty array gives an empty list, which
    // is not the same as no value.
    const JsonAdapter a = doc(R"({"m": [1, 2], "k": [1, {"x": 1}], "o": {"x": 1}, "e": []})", compact);
    EXPECT_TRUE(is_ints(a.property(0, "m"), {1, 2})) << compact;
    EXPECT_FALSE(a.property(0, "k")) << compact;
    EXPECT_FALSE(a.property(0, "o")) << compact;
    EXPECT_TRUE(is_ints(a.property(0, "e"), {})) << compact;
    EXPECT_FALSE(a.property(0, "nowhere")) << compact;
  }
  const JsonAdapter arr = doc(R"([{"a": 1}, 5])");
  // property() does not look through an array into its elements, so the "a" inside the first one
  // is not found. Node 3 is the number 5, which has no members.
  EXPECT_FALSE(arr.property(0, "a"));
  EXPECT_FALSE(arr.property(3, "a"));
}

// One adapter answers whichever names come, in any order and from several
// readers at once: a name read last never stands in for another, nor for a
// name that shares its first letters.
TEST(JsonAdapter, PropertyNamesInTurn) {
  // "pri" is a prefix of "price", and the first object has both. The third has just "price", so an
  // answer for "pri" there would come from a mere prefix match.
  const std::string text = R"([{"price": 1, "pri": 2, "s": "a"}, {"pri": 3, "s": "b"}, {"price": 4}])";
  for (bool compact : {false, true}) {
    // A name is read before the adapter is moved, so the moved-to adapter is also checked after an
    // earlier read. The ids in `items` are plain values and stay usable across the move.
    JsonAdapter moved = doc(text, compact);
    const std::vector<NodeId> items = moved.children(0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(is_int(moved.property(items[0], "price"), 1)) << compact;
    const JsonAdapter a = std::move(moved);
    struct Read {
      std::size_t item;
      std::string_view name;
      std::optional<std::int64_t> want;
    };
    // The order switches between names and items, so that an answer kept from the read before
    // would show up as wrong. "pric" and "prices" sit just beside a real key and must find
    // nothing.
    const std::vector<Read> reads = {
        {0, "price", 1}, {1, "price", std::nullopt}, {2, "price", 4}, {0, "pri", 2}, {1, "pri", 3},
        {2, "pri", std::nullopt}, {0, "pric", std::nullopt}, {0, "price", 1}, {0, "prices", std::nullopt},
        {2, "price", 4}, {1, "s", std::nullopt}, {1, "pri", 3},
    };
    for (const Read& r : reads) {
      const auto v = a.property(items[r.item], r.name);
      // For "s" the expected value is text, so this branch does the checking and the row's `want`
      // is not used.
      if (r.name == "s") {
        EXPECT_EQ(a.member_text(items[r.item], "s"), "b") << compact;
        EXPECT_TRUE(v && v->is_text() && v->text() == "b") << compact;
      } else if (r.want) {
        EXPECT_TRUE(is_int(v, *r.want)) << compact << " " << r.name << " of " << r.item;
      } else {
        EXPECT_FALSE(v) << compact << " " << r.name << " of " << r.item;
      }
    }
    // Each thread counts in its own slot, so the counters need no lock, and they are compared
    // after both threads have ended.
    std::array<int, 2> wrong{};
    std::array<std::thread, 2> readers;
    for (std::size_t t = 0; t < readers.size(); ++t) {
      // `t` is captured by copy because the loop changes it while the thread runs. The rest is
      // captured by reference and outlives the joins below.
      readers[t] = std::thread([&, t] {
        const std::string_view name = t == 0 ? "price" : "pri";
        const std::int64_t want = t == 0 ? 1 : 2;
        for (int i = 0; i < 20000; ++i)
          if (!is_int(a.property(items[0], name), want)) ++wrong[t];
      });
    }
    // Joining comes before the counts are read, and before the array of threads goes out of scope:
    // destroying a thread that is still joinable ends the program.
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(wrong, (std::array<int, 2>{0, 0})) << compact;
  }
}

TEST(JsonAdapter, DefaultValueAndMetadata) {
  const JsonAdapter a = doc(R"({"n": null, "s": "héllo", "x": 4.5, "b": false})");
  // A JSON null is a value that is present and null. The object at node 0, by contrast, has no
  // default value at all.
  const auto null_value = a.default_value(1);
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->is_null());
  EXPECT_FALSE(a.default_value(0));
  EXPECT_EQ(a.default_value(2)->text(), "héllo");
  EXPECT_EQ(a.default_value(3)->float_value(), 4.5);
  EXPECT_EQ(a.metadata(1, "type")->text(), "null");
  EXPECT_EQ(a.metadata(0, "type")->text(), "object");
  // The length of a text counts characters, not bytes: "héllo" is 5 long although it takes 6 bytes
  // in UTF-8.
  EXPECT_TRUE(is_int(a.metadata(2, "length"), 5));
  EXPECT_TRUE(is_int(a.metadata(0, "length"), 4));
  // A number has no length, and "size" is not a known key. Both give no value rather than 0.
  EXPECT_FALSE(a.metadata(3, "length"));
  EXPECT_FALSE(a.metadata(0, "size"));

  const JsonAdapter c = doc(R"({"a": 1, "o": {}, "l": [[1], 2]})", true);
  // props a, child o, child l.
  EXPECT_TRUE(is_int(c.metadata(0, "length"), 3));
  EXPECT_FALSE(c.default_value(0));
  // l has a record (it holds an array), so its scalar is an item.
  const NodeId l = c.children_named(0, "l").at(0);
  EXPECT_TRUE(is_ints(c.default_value(l), {2}));
  // The two elements of "l" are counted together, whether a scalar item or not, though the default
  // value lists just the scalar.
  EXPECT_TRUE(is_int(c.metadata(l, "length"), 2));
}

TEST(JsonAdapter, ContainsNodeAndOutOfRangeHandles) {
  const JsonAdapter a = doc("[1]");
  EXPECT_TRUE(a.contains_node(0));
  EXPECT_TRUE(a.contains_node(1));
  EXPECT_FALSE(a.contains_node(2));
  // The id with all bits set is the extreme case: a bounds check that adds to the id before
  // comparing would wrap round.
  EXPECT_FALSE(a.contains_node(~NodeId{0}));
}

TEST(JsonAdapter, JsonLinesAndValueTrees) {
  // Each line becomes an element of one root array. The records are 0 the root, 1 the first
  // object, 2 its "a", 3 the second line's array and 4 the number 2, whose path is "/1/0".
  auto lines = JsonAdapter::parse_lines("{\"a\":1}\n[2]\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->name(1).view(), "0");
  EXPECT_EQ(lines->node_path(4), "/1/0");

  TreeValue t = TreeValue::object();
  // 2^64 - 1 does not fit a signed 64-bit integer, so it comes back as a float. 2^63 - 1 is the
  // largest that fits and stays an integer.
  t.members.emplace_back("big", TreeValue::uint(18446744073709551615u));
  t.members.emplace_back("max", TreeValue::uint(9223372036854775807u));
  t.members.emplace_back("neg", TreeValue::integer(-3));
  const JsonAdapter a = JsonAdapter::from_value(std::move(t), false);
  EXPECT_TRUE(a.property(0, "big")->is_float());
  EXPECT_TRUE(is_int(a.property(0, "max"), INT64_MAX));
  EXPECT_TRUE(is_int(a.property(0, "neg"), -3));
  EXPECT_FALSE(a.compact());
}

// ---- references ---------------------------------------------------------------

TEST(JsonReferences, RefResolvesAsPointer) {
  for (bool compact : {false, true}) {
    const JsonAdapter a = doc(R"({"d": {"x": {"y": 1}}, "$ref": "#/d/x"})", compact);
    EXPECT_EQ(a.reference_property(0).view(), "$ref");
    const auto target = a.resolve(0, "$ref", std::nullopt);
    // The target is checked with an assertion that ends the test, because the next line
    // dereferences it.
    ASSERT_TRUE(target);
    EXPECT_EQ(a.node_path(*target), "/d/x");
    EXPECT_FALSE(a.external_target(0, "$ref", std::nullopt));
  }
}

TEST(JsonReferences, RefTargetsAndOtherProperties) {
  // A row has either `resolved` or `document`, never both: a reference inside the document has no
  // external target, and one to another document resolves to no node here.
  struct Case {
    const char* ref;
    std::optional<std::string> resolved;  // path of the target
    std::optional<std::string> document;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"", "/", std::nullopt, std::nullopt},
      {"#", "/", std::nullopt, std::nullopt},
      // A fragment is decoded before it is cut at "/", so "%2F" cuts and "~1"
      // is the member named "a/b", whose path quotes the name.
      {"#/a%2Fb", "/a/b", std::nullopt, std::nullopt},
      {"#/a~1b", "/\"a/b\"", std::nullopt, std::nullopt},
      {"other.json#/a", std::nullopt, "other.json", "/a"},
      {"other.json", std::nullopt, "other.json", std::nullopt},
      {"other.json#", std::nullopt, "other.json", std::nullopt},
  };
  for (const Case& c : cases) {
    // The reference is put into the JSON text as it stands, which works because no row holds a
    // quote or a backslash.
    const std::string text =
        std::string(R"({"a": {"b": 1}, "a/b": 2, "$ref": ")") + c.ref + "\"}";
    const JsonAdapter a = doc(text);
    const auto r = a.resolve(0, "$ref", std::nullopt);
    if (c.resolved) {
      ASSERT_TRUE(r) << c.ref;
      EXPECT_EQ(a.node_path(*r), *c.resolved) << c.ref;
    } else {
      EXPECT_FALSE(r) << c.ref;
    }
    const auto ext = a.external_target(0, "$ref", std::nullopt);
    if (c.document) {
      ASSERT_TRUE(ext) << c.ref;
      EXPECT_EQ(ext->location, *c.document);
      // An absent fragment compares equal to an absent one, so "other.json#" is held to giving no
      // fragment rather than an empty one.
      EXPECT_EQ(ext->fragment, c.fragment) << c.ref;
    } else {
      EXPECT_FALSE(ext) << c.ref;
    }
  }
  // A "$ref" whose value is not text is an ordinary member and refers to nothing.
  const JsonAdapter num = doc(R"({"$ref": 5})");
  EXPECT_FALSE(num.reference_property(0));
  EXPECT_FALSE(num.resolve(0, "$ref", std::nullopt));
  EXPECT_FALSE(num.external_target(0, "$ref", std::nullopt));

  const JsonAdapter other = doc(R"({"d": {"x": 1}, "p": "/d/x", "q": "d/x", "r": "/d%2Fx"})");
  // Under any other name the text is a plain pointer: it must begin with "/", so "d/x" does not
  // resolve.
  EXPECT_EQ(other.node_path(*other.resolve(0, "p", std::nullopt)), "/d/x");
  EXPECT_FALSE(other.resolve(0, "q", std::nullopt));
  EXPECT_FALSE(other.resolve(0, "r", std::nullopt));  // no percent-decoding outside "$ref"
  EXPECT_FALSE(other.external_target(0, "p", std::nullopt));
}

TEST(JsonReferences, PointerTokensAndFragments) {
  const JsonAdapter full = doc(R"({"m": [10, 20, 30], "~1": "tilde-one", "/": "slash", "": {"": 7}})");
  EXPECT_EQ(full.node_path(*full.resolve_fragment(0, "/m/1")), "/m/1");
  EXPECT_EQ(full.default_value(*full.resolve_fragment(0, "/m/1"))->int_value(), 20);
  // Array tokens are plain decimal positions. A leading zero is refused, and "-", which in JSON
  // Pointer means the place after the last element, names no existing node.
  EXPECT_FALSE(full.resolve_fragment(0, "/m/01"));
  EXPECT_FALSE(full.resolve_fragment(0, "/m/-"));
  EXPECT_EQ(full.resolve_fragment(0, ""), NodeId{0});
  EXPECT_FALSE(full.resolve_fragment(0, "m"));
  // The token "~01" becomes "~1", not "/": the "~1" escape has to be undone before "~0". In the
  // other order this would find the member "slash".
  EXPECT_EQ(full.default_value(*full.resolve_pointer("/~01"))->text(), "tilde-one");
  EXPECT_EQ(full.default_value(*full.resolve_pointer("/~1"))->text(), "slash");
  // Two slashes are two empty tokens, so this goes to the member named "" and then to the one
  // named "" inside it, which holds 7.
  EXPECT_EQ(full.default_value(*full.resolve_pointer("//"))->int_value(), 7);

  const JsonAdapter compact = doc(R"({"m": [10, 20, 30]})", true);
  // The pointer is valid, but the compact layout has no record for the number it names, so there
  // is no node to return.
  EXPECT_FALSE(compact.resolve_fragment(0, "/m/1"));
}

TEST(JsonReferences, PercentDecoding) {
  EXPECT_EQ(percent_decode("%41"), "A");
  // An escape that is cut short or has no hex digits stays as written.
  EXPECT_EQ(percent_decode("a%4"), "a%4");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
  EXPECT_EQ(percent_decode("%"), "%");
  // The two escaped bytes together form one UTF-8 character. The lone byte FF can never be valid
  // UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

// ---- estimate -------------------------------------------------------------------

TEST(JsonEstimate, ChildStepsAndPaths) {
  const JsonAdapter a = doc(R"({"a": 1, "a": 2, "b": {"c": [1, 2]}})");
  StepRequest req;
  req.name = "a";
  // The empty path puts the step at the root, where two members are named "a", so both ends of the
  // range are 2.
  Estimate e = a.estimate({}, req);
  ASSERT_TRUE(e.known);
  EXPECT_EQ(e.nodes.low, 2u);
  EXPECT_EQ(e.nodes.high, 2u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  EXPECT_EQ(e.requests, 0u);
  EXPECT_EQ(e.latency, Estimate::Latency::Memory);
  EXPECT_FALSE(e.bytes);

  // The filter holds a pointer to `v` and the request a span over `f`, so both must live until the
  // estimate is done.
  const Value v = Value::of_int(1);
  const StepFilter f{0, "x", &v};
  req.filters = std::span<const StepFilter>(&f, 1);
  e = a.estimate({}, req);
  // With a filter the estimate does not say how many of the two nodes pass: the range opens to 0
  // through 2 and is a bound, not an exact count.
  EXPECT_EQ(e.nodes.low, 0u);
  EXPECT_EQ(e.nodes.high, 2u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);

  StepRequest any;
  // A path must lead to one node. "a" matches two members and "zz" none, so both are unknown,
  // while "b", "c" leads to the array with two elements.
  const std::vector<std::string> dup{"a"}, path{"b", "c"}, none{"zz"};
  EXPECT_FALSE(a.estimate(dup, any).known);
  EXPECT_FALSE(a.estimate(none, any).known);
  e = a.estimate(path, any);
  ASSERT_TRUE(e.known);
  EXPECT_EQ(e.nodes.high, 2u);
}

TEST(JsonEstimate, PlainChildStepsAreCountedAsAWalkWouldCountThem) {
  for (bool compact : {false, true}) {
    const JsonAdapter a = doc(R"({"l": [{}, {}, {}, {}, {}], "s": 7})", compact);
    const std::vector<std::string> list{"l"}, scalar{"s"};
    struct Case {
      std::optional<std::uint64_t> cap;
      std::uint64_t low, high;
      Estimate::Confidence confidence;
    };
    // Counting stops at the first node past the cap: with five elements, a cap of 3 gives at least
    // 4 and a cap of 0 at least 1, both with no upper limit. A cap of exactly 5 is not passed, so
    // the count stays exact.
    const Case cases[] = {
        {std::nullopt, 5, 5, Estimate::Confidence::Exact},
        {5, 5, 5, Estimate::Confidence::Exact},
        {3, 4, Estimate::kUnbounded, Estimate::Confidence::Bound},
        {0, 1, Estimate::kUnbounded, Estimate::Confidence::Bound},
    };
    for (const Case& c : cases) {
      StepRequest any;
      any.node_cap = c.cap;
      const Estimate e = a.estimate(list, any);
      ASSERT_TRUE(e.known) << compact;
      EXPECT_EQ(e.nodes, (Estimate::Range{c.low, c.high})) << compact;
      EXPECT_EQ(e.confidence, c.confidence) << compact;
    }
    // The compact layout has no record for the member "s", so this path is checked in the full
    // layout alone.
    if (!compact) {
      EXPECT_EQ(a.estimate(scalar, StepRequest{}).nodes, (Estimate::Range{0, 0}));  // a scalar has no children
    }
  }
}

TEST(JsonEstimate, DescendantWalksCountRecordsAndStopAtCaps) {
  std::string text = "[";
  // Gives 100 objects with one "a" each, so a walk for that name has exactly 100 matches among its
  // records.
  for (int i = 0; i < 100; ++i) text += std::string(i ? "," : "") + "{\"a\":" + std::to_string(i) + "}";
  text += "]";
  const JsonAdapter a = doc(text);
  StepRequest req;
  req.name = "a";
  req.descendants = true;
  Estimate e = a.estimate({}, req);
  EXPECT_EQ(e.nodes.low, 100u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  req.node_cap = 5;
  e = a.estimate({}, req);
  // The walk ends on the sixth match, the first one above the cap of 5.
  EXPECT_EQ(e.nodes.low, 6u);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);

  StepRequest all;
  all.descendants = true;
  // The walk counts records: the two scalar members have none in the compact layout and one each
  // in the full layout.
  EXPECT_EQ(doc(R"({"a": 1, "b": 2})", true).estimate({}, all).nodes.high, 0u);
  EXPECT_EQ(doc(R"({"a": 1, "b": 2})", false).estimate({}, all).nodes.high, 2u);
}

TEST(JsonEstimate, DescendantWalkIsBoundedAtTwoMillionVisits) {
  std::string text = "[";
  // The text is 3,000,000 digits, 2,999,999 commas and two brackets, 6,000,001 bytes, so the
  // reserved space holds it without growing.
  text.reserve(6'000'010);
  for (int i = 0; i < 3'000'000; ++i) text += i ? ",0" : "0";
  text += "]";
  const JsonAdapter a = doc(text);
  StepRequest all;
  all.descendants = true;
  const Estimate e = a.estimate({}, all);
  // The request sets no cap, yet the walk stops by itself after 2,000,000 records and reports that
  // as the low end, with no upper limit.
  EXPECT_EQ(e.nodes.low, 2'000'000u);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);
}

TEST(JsonAdapter, AnswersThroughASharedHandle) {
  auto shared = SharedAdapter<JsonAdapter>::make(doc(R"({"a": [1, 2]})"));
  BoxedAdapter boxed = shared.box();
  // Asks through the base interface, so the calls go through the shared handle and not straight to
  // JsonAdapter.
  const Adapter& a = shared;
  EXPECT_EQ(a.children(0), (std::vector<NodeId>{1}));
  EXPECT_EQ(a.name(1).view(), "a");
  EXPECT_TRUE(is_ints(a.property(0, "a"), {1, 2}));
  EXPECT_EQ(shared.adapter().node_path(2), "/a/0");
  // The handle and the box made from it share one adapter, which makes two owners.
  EXPECT_EQ(shared.use_count(), 2u);
}

TEST(JsonEstimate, ByteSizesAndByteCapThroughTheSharedWalk) {
  const JsonAdapter a = doc(R"({"a": "xx", "b": "yyyy", "c": {"d": "z"}})");
  // A size per string node: its text length.
  const ByteSize size = [&](NodeId n) -> std::optional<std::uint64_t> {
    // A node that is not text, such as the object "c", reports no size, which is different from a
    // size of 0.
    const auto v = a.default_value(n);
    if (v && v->is_text()) return v->text().size();
    return std::nullopt;
  };
  StepRequest all;
  all.descendants = true;
  Estimate e = estimate_walk(a, {}, all, Estimate::Latency::Local, &size);
  ASSERT_TRUE(e.bytes);
  EXPECT_EQ(e.bytes->low, 0u);
  // The texts add up to 2 + 4 + 1 = 7 bytes. The node count is 4 because the object "c" is counted
  // too, though it has no size.
  EXPECT_EQ(e.bytes->high, 7u);
  EXPECT_EQ(e.nodes.high, 4u);
  EXPECT_EQ(e.latency, Estimate::Latency::Local);
  all.byte_cap = 3;
  e = estimate_walk(a, {}, all, Estimate::Latency::Local, &size);
  ASSERT_TRUE(e.bytes);
  // In document order the sizes add up to 2 and then 6, which passes the cap of 3. Passing the
  // byte cap also leaves the node count without an upper limit.
  EXPECT_GT(e.bytes->low, 3u);
  EXPECT_EQ(e.bytes->high, Estimate::kUnbounded);
  EXPECT_EQ(e.nodes.high, Estimate::kUnbounded);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Bound);
}

TEST(JsonAdapter, TypeNameAndCapabilitiesMatchItsRosterRow) {
  const RosterEntry* row = roster_entry(JsonAdapter::type_name);
  // The row is dereferenced below, so a type missing from the roster must end the test here.
  ASSERT_NE(row, nullptr);
  const JsonAdapter a = doc("{}");
  EXPECT_EQ(row->walks_for_references == RosterFlag::Yes, a.walks_for_references());
  EXPECT_EQ(row->defines_references == RosterFlag::Yes, a.defines_references());
}

// The paths of many nodes in one go, and the records below a node walked in
// document order, agree with the one-node answers on documents of both
// layouts: nested and empty containers, wide arrays, scalars at the top.
TEST(JsonAdapter, ManyPathsAndTheWalkBelowAgreeWithOneNodeAnswers) {
  // The key "k/l" has to be quoted in a path, and the empty key and the lone scalar are edge cases
  // of their own.
  const std::vector<std::string_view> texts_in = {
      R"({"a": [1, {"b": [], "c": {"d": [2, 3, {"e": null}]}}, []], "f": {}, "g": "x"})",
      R"([[[]], [[1], [2, [3]]], {"k/l": {"": 4}}, 5])",
      R"({"items": [{"p": 1}, {"p": 2, "q": {"p": 3}}, {"p": 4}]})",
      R"(7)",
      R"([])",
  };
  for (std::string_view text : texts_in) {
    for (const bool compact : {false, true}) {
      const JsonAdapter a = doc(text, compact);
      const JsonDocument& d = a.document();
      std::vector<std::uint32_t> all;
      for (std::uint32_t n = 0; n < d.size(); ++n) all.push_back(n);
      // Ascending, every other one, and descending.
      std::vector<std::uint32_t> odd;
      // For a document with a single record this list is empty, and node_paths() must then make no
      // calls.
      for (std::uint32_t n = 1; n < d.size(); n += 2) odd.push_back(n);
      const std::vector<std::uint32_t> down(all.rbegin(), all.rend());
      const std::array<const std::vector<std::uint32_t>*, 3> orders = {&all, &odd, &down};
      for (const std::vector<std::uint32_t>* ids : orders) {
        std::vector<std::string> paths;
        // Each path is copied into a string, because the comparison runs after the callback has
        // returned.
        a.node_paths(*ids, [&](std::string_view p) { paths.emplace_back(p); });
        ASSERT_EQ(paths.size(), ids->size()) << text;
        for (std::size_t i = 0; i < ids->size(); ++i) {
          EXPECT_EQ(paths[i], a.node_path((*ids)[i])) << text << " #" << (*ids)[i];
        }
      }
      // The walk below each node against a depth-first walk of the children.
      for (std::uint32_t n = 0; n < d.size(); ++n) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
        std::vector<std::pair<NodeId, std::uint32_t>> stack;
        // Children are pushed in reverse so that the first is popped first, which gives document
        // order. Direct children have depth 1: in the "items" input, the full layout starts with
        // the array at 1, its first object at 2 and that object's "p" at 3.
        for (NodeId c : a.children(n) | std::views::reverse) stack.emplace_back(c, 1);
        while (!stack.empty()) {
          // The pair is copied before pop_back(), since a reference to the top entry would dangle
          // after it.
          const auto [c, depth] = stack.back();
          stack.pop_back();
          want.emplace_back(static_cast<std::uint32_t>(c), depth);
          for (NodeId g : a.children(c) | std::views::reverse) stack.emplace_back(g, depth + 1);
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        // The callback returns true for each record to let the walk run to its end.
        d.for_each_below(n, [&](std::uint32_t r, std::uint32_t depth) {
          got.emplace_back(r, depth);
          return true;
        });
        EXPECT_EQ(got, want) << text << " below " << n << (compact ? " compact" : "");
      }
    }
  }
}

// In a forest each root is a document of its own: pointers, fragments and
// the empty "$ref" resolve within the root that holds the node asked.
TEST(JsonReferences, ForestRootsResolveWithinThemselves) {
  JsonAdapter forest = JsonAdapter::forest(1024, 4096);
  std::uint32_t roots[3] = {};
  // The first two texts have the same members in a different order, so "b" lies at a different
  // distance from its root in each. An answer worked out from the wrong root would show.
  const char* const texts[] = {
      R"({"a": {"$ref": "#/b"}, "b": 1, "c": {"$ref": ""}, "p": "/b"})",
      R"({"b": 2, "a": {"$ref": "#/b"}, "c": {"$ref": ""}, "p": "/b"})",
      R"([{"$ref": "#/1"}, 3])",
  };
  // append_root() writes the id of the new root into `roots`, which the checks below use as the
  // starting node.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(forest.append_root(texts[i], roots[i]), Appended::Root);
  const auto member = [&](std::uint32_t root, std::string_view name) {
    return forest.children_named(root, name).at(0);
  };
  for (int i = 0; i < 2; ++i) {
    const NodeId b = member(roots[i], "b");
    EXPECT_EQ(forest.resolve(member(roots[i], "a"), "$ref", std::nullopt), b) << i;
    // An empty "$ref" leads to the root above the node asked, so for the second text the answer is
    // roots[1] and not node 0.
    EXPECT_EQ(forest.resolve(member(roots[i], "c"), "$ref", std::nullopt), NodeId{roots[i]}) << i;
    EXPECT_EQ(forest.resolve(roots[i], "p", std::nullopt), b) << i;
    EXPECT_EQ(forest.resolve_fragment(roots[i], "/b"), b) << i;
    EXPECT_EQ(forest.resolve_fragment(member(roots[i], "a"), ""), NodeId{roots[i]}) << i;
    // Paths start at the node's own root, so "b" has the same path in both documents and a path
    // alone does not tell the roots apart.
    EXPECT_EQ(forest.node_path(b), "/b");
    EXPECT_EQ(forest.parent(roots[i]), std::nullopt);
  }
  const NodeId three = forest.children(roots[2]).at(1);
  // "#/1" is the second element of this root's own array, the number 3.
  EXPECT_EQ(forest.resolve(forest.children(roots[2]).at(0), "$ref", std::nullopt), three);
  EXPECT_EQ(forest.default_value(three)->int_value(), 3);
  // The other two roots have a member "b", but the search does not leave the third one.
  EXPECT_FALSE(forest.resolve_fragment(roots[2], "/b"));
}
