// The YAML document read straight into records (no value tree) is the one
// built from the reader's value tree: record for record, and the same
// refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    SCOPED_TRACE(text.substr(0, 60));
    auto direct = JsonAdapter::from_yaml(text, false);
    auto tree = read_yaml(text);
    ASSERT_TRUE(direct) << direct.error().to_string();
    ASSERT_TRUE(tree);
    const JsonAdapter via_tree = JsonAdapter::from_value(std::move(*tree), false);
    EXPECT_EQ(records(*direct), records(via_tree));
  }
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
    ASSERT_FALSE(tree);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().to_string(), tree.error().to_string());
  }
}

}  // namespace
