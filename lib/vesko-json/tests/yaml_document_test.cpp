// The YAML document read straight into records (no value tree), from the
// whole text or in pieces, is the one built from the reader's value tree:
// record for record, and the same refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <random>
#include <string>
#include <vector>

#include "support/resident_peak.hpp"
#include "value/value.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-json/src/yaml_toml.hpp"

using namespace vesko;
using namespace vesko::json;

namespace {

// Each record as one line: parent, kind, name and value.
std::vector<std::string> records(const JsonAdapter& a) {
  const JsonDocument& d = a.document();
  std::vector<std::string> out;
  for (std::uint32_t n = 0; n < d.size(); ++n) {
    const auto p = d.parent(n);
    std::string line = (p ? std::to_string(*p) : "-") + " " + std::string(kind_word(d.kind(n))) + " " +
                       d.name_text(n).value_or("(root)");
    if (is_scalar(d.kind(n))) {
      if (auto v = a.default_value(n)) line += " = " + value::display_text(*v);
    }
    line += " / " + std::to_string(d.child_count(n));
    out.push_back(std::move(line));
  }
  return out;
}

// A flow mapping of keys k0, k1, ...; then `again` once more when given.
// With `nest`, every value is a mapping of the same keys one level down.
std::string long_mapping(int keys, const std::string& again, int nest = 0) {
  std::string out = "{";
  for (int i = 0; i < keys; ++i) {
    out += (i ? ", k" : "k") + std::to_string(i) + ": ";
    out += nest > 0 ? long_mapping(keys, "", nest - 1) : std::to_string(i);
  }
  if (!again.empty()) out += ", " + again + ": x";
  return out + "}";
}

// The text handed over in pieces of 1 to 7 bytes: none where the reading
// needs the whole text.
std::optional<ReadResult<JsonAdapter>> in_pieces(const std::string& text, unsigned seed) {
  std::mt19937 rng(seed);
  std::size_t at = 0;
  const TextPieces pieces = [&](char* out, std::size_t size) -> std::optional<std::size_t> {
    const std::size_t n = std::min({size, text.size() - at, std::size_t{1} + rng() % 7});
    std::copy_n(text.data() + at, n, out);
    at += n;
    return n;
  };
  return JsonAdapter::from_yaml_pieces(pieces, text.size());
}

// Read straight into records, in pieces, and through the value tree, a text
// gives the same document or the same refusal.
void same_both_ways(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 400));
  auto direct = JsonAdapter::from_yaml(text, false);
  auto tree = read_yaml(text);
  auto pieces = in_pieces(text, static_cast<unsigned>(text.size()));
  if (!pieces) pieces = JsonAdapter::from_yaml(text, false);
  ASSERT_EQ(static_cast<bool>(direct), static_cast<bool>(tree)) << (direct ? tree.error().to_string() : direct.error().to_string());
  ASSERT_EQ(static_cast<bool>(*pieces), static_cast<bool>(tree));
  if (!tree) {
    EXPECT_EQ(direct.error().to_string(), tree.error().to_string());
    EXPECT_EQ(pieces->error().to_string(), tree.error().to_string());
    return;
  }
  const JsonAdapter via_tree = JsonAdapter::from_value(std::move(*tree), false);
  EXPECT_EQ(records(*direct), records(via_tree));
  EXPECT_EQ(records(**pieces), records(via_tree));
}

TEST(YamlDocument, RecordsMatchTheValueTree) {
  const std::string inputs[] = {
      "",
      "plain",
      "[1, -2, 3.5, .inf, 0x1f, 0o17, ~, true, 'q', !!str 12, 18446744073709551615]",
      "a: &x {b: [1, 2, {c: 3}], d: text}\ne: *x\nf: [*x, *x, &s scal, *s]\n",
      "k:\n  - - - deep\n  - {}\n  - []\n",
      "a: &a [1, [2, [3]]]\nb: &a {c: *a}\nc: *a\n",
      "? x\n: 1\n'y': 2\n\"z\": [3]\n",
      long_mapping(40, ""),
      // The same keys in a mapping and in the mappings inside it.
      long_mapping(20, "", 1),
      long_mapping(5, "", 2),
  };
  for (const std::string& text : inputs) {
    ASSERT_TRUE(read_yaml(text)) << text;
    same_both_ways(text);
  }
}

// A text of anchored mappings and mappings that merge them: aliases, lists
// of aliases and of mappings written in place, merges of merged mappings,
// keys beside a merge before and after it, anchors inside and after a merge
// value (used later, or not), in block and flow style.
std::string merge_document(std::mt19937& rng) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> anchors;
  int serial = 0;
  const auto scalar = [&] {
    switch (pick(4)) {
      case 0: return std::to_string(pick(100) - 5);
      case 1: return "w" + std::to_string(pick(10));
      case 2: return std::string("\"q\"");
      default: return std::string("null");
    }
  };
  const auto key = [&] { return "k" + std::to_string(pick(6)); };
  std::function<std::string(int)> mapping;
  const auto value = [&](int depth) -> std::string {
    const int form = pick(10);
    if (form < 2 && !anchors.empty()) return "*" + anchors[rng() % anchors.size()];
    if (form < 4 && depth < 3) return mapping(depth + 1);
    if (form < 5) {
      const std::string name = "s" + std::to_string(serial++);
      anchors.push_back(name);
      return "&" + name + " " + scalar();
    }
    return scalar();
  };
  const auto merge_value = [&](int depth) -> std::string {
    const int form = pick(10);
    if (form < 4 && !anchors.empty()) return "*" + anchors[rng() % anchors.size()];
    if (form < 7 && !anchors.empty()) {
      std::string list = "[";
      for (int i = 0, n = 1 + pick(3); i < n; ++i) {
        list += (i ? ", " : "") + (pick(4) == 0 ? mapping(depth + 1) : "*" + anchors[rng() % anchors.size()]);
      }
      return list + "]";
    }
    if (form < 8) {
      const std::string name = "m" + std::to_string(serial++);
      const std::string m = mapping(depth + 1);
      anchors.push_back(name);
      return "&" + name + " " + m;
    }
    return mapping(depth + 1);
  };
  mapping = [&](int depth) {
    std::vector<std::string> keys;
    std::vector<std::string> members;
    for (int i = 0, n = pick(4); i < n; ++i) {
      std::string k = key();
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
      keys.push_back(k);
      members.push_back(k + ": " + value(depth));
    }
    if (pick(5) != 0) members.insert(members.begin() + pick(static_cast<int>(members.size()) + 1), "<<: " + merge_value(depth));
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + members[i];
    std::string name = "a" + std::to_string(serial++);
    anchors.push_back(name);
    return "&" + name + " " + out + "}";
  };
  std::string text;
  for (int i = 0, n = 2 + pick(5); i < n; ++i) {
    if (pick(3) == 0) {
      // Block style, the merge key among the written ones.
      text += "b" + std::to_string(i) + ":\n";
      std::vector<std::string> keys;
      for (int j = 0, m = 1 + pick(3); j < m; ++j) {
        std::string k = key();
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
        keys.push_back(k);
        text += "  " + k + ": " + value(1) + "\n";
        if (j == 0) text += "  <<: " + merge_value(1) + "\n";
      }
    } else {
      text += "t" + std::to_string(i) + ": " + mapping(0) + "\n";
    }
  }
  return text;
}

TEST(YamlDocument, MergesAsTheValueTree) {
  const std::string inputs[] = {
      "a: &a {x: 1, y: 2}\nb: {<<: *a, y: 3}\nc: {y: 4, <<: *a}\n",
      "a: &a {x: 1}\nb: &b {x: 2, z: 3}\nc: {<<: [*a, *b], w: 0}\n",
      // The merge value written in place, as a list in place, merged again.
      "a: {<<: {x: 1, y: {z: 2}}, y: 0}\nb: {<<: [{x: 1}, {x: 2, q: 3}]}\n",
      "a: &a {p: 1}\nb: &b {<<: *a, q: 2}\nc: {<<: *b}\nd: *b\n",
      // Anchors after the merge move with their records; anchors of what
      // the merge takes apart or drops are still there to copy.
      "a: &a {x: 1}\nb: {<<: *a, y: &y [1, {v: 2}], z: &z 5}\nc: [*y, *z]\n",
      "b: {<<: &m {x: 1, y: &n 2}, x: 0}\nc: *m\nd: *n\n",
      "b: {<<: [&m {x: 1}, {y: &n 2}]}\nc: [*m, *n]\n",
      "a: &a {x: 1}\nb: {<<: *a, <<: *a}\n",
      "a: &a {x: 1}\nb: {'<<': 1, <<: *a}\n",
      "a: &a {x: 1}\nb: {!!merge k: *a}\n",
      "a: &a {x: 1}\nb:\n  <<: *a\n  c:\n    <<: *a\n    x: 2\n",
      "a: {<<: 5}\n",
      "a: {<<: }\n",
      "a: &a [1]\nb: {<<: *a}\n",
      "a: &a 1\nb: {<<: *a}\n",
      "a: &a {x: 1}\nb: {<<: [*a, [1]]}\n",
      "a: &a {x: [[[[1]]]]}\nb: &b {<<: *a}\nc: " + std::string(123, '[') + "*b" + std::string(123, ']') + "\n",
  };
  for (const std::string& text : inputs) same_both_ways(text);
  std::mt19937 rng(156);
  for (int round = 0; round < 1500; ++round) same_both_ways(merge_document(rng));
}

// Records that merge a shared mapping are read straight into the records
// too: no value tree of the whole document beside them (which took 30
// times the text; the records, each with its merged copy, under three).
TEST(YamlDocument, MergedRecordsNeedNoValueTree) {
  std::string text = "base: &b {kind: w1, rate: 2.5, owner: w2 w3}\nrecords:\n";
  std::size_t records_written = 0;
  for (; text.size() < (std::size_t{4} << 20); ++records_written) {
    text += "- <<: *b\n  id: " + std::to_string(records_written) + "\n  name: w" +
            std::to_string(records_written % 97) + "\n";
  }
  std::optional<JsonAdapter> doc;
  const auto peak = test::resident_peak_of([&] {
    auto read = JsonAdapter::from_yaml(text, false);
    if (read) doc.emplace(std::move(*read));
  });
  ASSERT_TRUE(doc);
  // The root, base and its three, records, and each record with its five.
  EXPECT_EQ(doc->document().size(), 6 + records_written * 6);
  if (!peak) GTEST_SKIP() << "no resident figure here";
  EXPECT_LT(*peak, 4 * text.size()) << *peak << " bytes for " << text.size();
}

TEST(YamlDocument, RefusesAsTheTreeReaderDoes) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const std::string deep_alias = "a: &a [1]\nb: " + std::string(127, '[') + "*a" + std::string(127, ']');
  std::string laughs = "a: &a [1,2,3,4,5,6,7,8,9,10]\n";
  for (char c = 'b'; c <= 'g'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ",*" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  const std::string inputs[] = {"a: 1\na: 2", "[*nope]", "{[1]: 2}", "---\na\n---\nb", "? *a\n", "[1", deep,
                                deep_alias, laughs, long_mapping(40, "k3"), long_mapping(40, "k39"),
                                long_mapping(10, "k9"), "{x: " + long_mapping(30, "") + ", x: 1}",
                                long_mapping(20, "k0", 1), long_mapping(5, "k4", 1)};
  for (const std::string& text : inputs) {
    SCOPED_TRACE(text.substr(0, 60));
    auto direct = JsonAdapter::from_yaml(text, false);
    auto tree = read_yaml(text);
    auto pieces = in_pieces(text, 1);
    ASSERT_FALSE(tree);
    ASSERT_FALSE(direct);
    ASSERT_TRUE(pieces && !*pieces);
    EXPECT_EQ(direct.error().to_string(), tree.error().to_string());
    EXPECT_EQ(pieces->error().to_string(), tree.error().to_string());
  }
}

}  // namespace
