// The YAML and TOML readers: key order, scalar types, dates, errors and the
// nesting bound; and the documents built from their trees.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vesko-json/src/json_adapter.hpp"
#include "vesko-json/src/yaml_toml.hpp"

using namespace vesko;
using namespace vesko::json;

namespace {

std::vector<std::string> keys(const TreeValue& t) {
  std::vector<std::string> out;
  for (const auto& [k, v] : t.members) out.push_back(k);
  return out;
}

const TreeValue& member(const TreeValue& t, std::string_view key) {
  for (const auto& [k, v] : t.members)
    if (k == key) return v;
  static const TreeValue none;
  ADD_FAILURE() << "no member " << key;
  return none;
}

}  // namespace

TEST(Yaml, KeepsKeyOrderAndTypesScalars) {
  const char* text = R"(zeta: 1
alpha: -2
mid: 18446744073709551615
hex: 0x1F
oct: 0o17
pi: 3.5
exp: 1e3
inf: -.inf
nan: .nan
yes_word: yes
t: true
n: ~
empty:
quoted: "42"
forced: !!str 7
date: 2001-12-14
list: [1, two, {x: null}]
nested:
  b: 1
  a: 2
)";
  auto r = read_yaml(text);
  ASSERT_TRUE(r) << r.error().to_string();
  const TreeValue& t = *r;
  EXPECT_EQ(keys(t), (std::vector<std::string>{"zeta", "alpha", "mid", "hex", "oct", "pi", "exp", "inf", "nan",
                                               "yes_word", "t", "n", "empty", "quoted", "forced", "date", "list",
                                               "nested"}));
  EXPECT_EQ(member(t, "zeta").kind, TreeValue::Kind::UInt);
  EXPECT_EQ(member(t, "alpha").i, -2);
  EXPECT_EQ(member(t, "mid").u, 18446744073709551615u);
  EXPECT_EQ(member(t, "hex").u, 31u);
  EXPECT_EQ(member(t, "oct").u, 15u);
  EXPECT_EQ(member(t, "pi").f, 3.5);
  EXPECT_EQ(member(t, "exp").f, 1000.0);
  EXPECT_TRUE(std::isinf(member(t, "inf").f) && member(t, "inf").f < 0);
  EXPECT_TRUE(std::isnan(member(t, "nan").f));
  EXPECT_EQ(member(t, "yes_word").s, "yes");
  EXPECT_TRUE(member(t, "t").b);
  EXPECT_EQ(member(t, "n").kind, TreeValue::Kind::Null);
  EXPECT_EQ(member(t, "empty").kind, TreeValue::Kind::Null);
  EXPECT_EQ(member(t, "quoted").s, "42");
  EXPECT_EQ(member(t, "forced").s, "7");
  EXPECT_EQ(member(t, "date").kind, TreeValue::Kind::String);
  EXPECT_EQ(member(t, "date").s, "2001-12-14");
  EXPECT_EQ(member(t, "list").items.size(), 3u);
  EXPECT_EQ(keys(member(t, "nested")), (std::vector<std::string>{"b", "a"}));

  // Through the document: the big unsigned number becomes a Float.
  const JsonAdapter a = JsonAdapter::from_value(std::move(*r), false);
  EXPECT_TRUE(a.property(0, "mid")->is_float());
  EXPECT_EQ(a.property(0, "zeta")->int_value(), 1);
  EXPECT_EQ(a.name(a.children(0)[0]).view(), "zeta");
}

TEST(Yaml, AliasesAndEmptyStreams) {
  auto r = read_yaml("base: &b {x: 1}\ncopy: *b\n");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(member(member(*r, "copy"), "x").u, 1u);
  auto empty = read_yaml("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, TreeValue::Kind::Null);
}

TEST(Yaml, MergeKeysAddWhatTheMappingDoesNotWrite) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;  // of the mapping c
    std::string values;             // c's members as k=v
  };
  const Case cases[] = {
      {"a: &a {x: 1, y: 2}\nc: {<<: *a, y: 3}\n", {"x", "y"}, "x=1 y=3"},
      // where the merge key stands; the first mapping named wins
      {"a: &a {x: 1, y: 2}\nb: &b {y: 5, z: 6}\nc: {w: 0, <<: [*a, *b], z: 7}\n", {"w", "x", "y", "z"},
       "w=0 x=1 y=2 z=7"},
      // b's own x stands for b, a's for a: a, named first, wins (PyYAML 6.0.5
      // answers 2 here, its list walked from the end keeping each key it met)
      {"a: &a {x: 1}\nb: &b {x: 2, <<: *a}\nc: {<<: [*a, *b]}\n", {"x"}, "x=1"},
      // a mapping written in place, and a merged mapping that merges itself
      {"c: {<<: {x: 1, <<: {y: 2}}, z: 3}\n", {"x", "y", "z"}, "x=1 y=2 z=3"},
      // a quoted key is only a key
      {"c: {'<<': 1}\n", {"<<"}, "<<=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool tree : {true, false}) {
      std::string values;
      std::vector<std::string> got;
      if (tree) {
        auto r = read_yaml(c.text);
        ASSERT_TRUE(r) << r.error().to_string();
        const TreeValue& m = member(*r, "c");
        got = keys(m);
        for (const auto& [k, v] : m.members) values += (values.empty() ? "" : " ") + k + "=" + std::to_string(v.u);
      } else {
        auto r = read_yaml_document(c.text);
        ASSERT_TRUE(r) << r.error().to_string();
        const JsonAdapter a(std::move(*r));
        const auto at_c = a.children_named(0, "c");
        ASSERT_EQ(at_c.size(), 1u);
        for (NodeId n : a.children(at_c[0])) {
          got.emplace_back(a.name(n).view());
          values += (values.empty() ? "" : " ") + got.back() + "=" + std::to_string(a.default_value(n)->int_value());
        }
      }
      EXPECT_EQ(got, c.keys);
      EXPECT_EQ(values, c.values);
    }
  }
}

TEST(Yaml, RefusedTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"a: 1\na: 2\n", "duplicate key 'a' at line 2 column 1"},
      {"a: 1\n---\nb: 2\n", "a YAML text of several documents: split it into one file per document; the second starts at line 2 column 1"},
      {"? [1]\n: 2\n", "mapping keys must be scalars at line 1 column 3"},
      {"x: *nowhere\n", "unknown anchor 'nowhere' at line 1 column 4"},
      {"a: [1\n", "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4"},
      {std::string(200, '[') + std::string(200, ']'), "nesting deeper than 128 levels at line 1 column 129"},
      // a merge names mappings only, and is written once
      {"p: &p 80\nq: {<<: *p}\n",
       "a merge key '<<' takes a mapping or a list of mappings, and *p is a scalar at line 2 column 9"},
      {"p: &p {x: 1}\nq:\n  <<: [*p, [1]]\n",
       "a merge key '<<' takes a mapping or a list of mappings, and item 2 of the list is a sequence at line 3 column 7"},
      {"q: {<<: 1}\n", "a merge key '<<' takes a mapping or a list of mappings, and the value is a scalar at line 1 column 9"},
      {"p: &p {x: 1}\nq: {<<: *p, <<: *p}\n", "duplicate key '<<' at line 2 column 13"},
  };
  for (const Case& c : cases) {
    auto r = read_yaml(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // A chain of aliases that doubles at every step is cut off, not expanded.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 12; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
    bomb += "]\n";
  }
  auto r = read_yaml(bomb);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("aliases expand to too many values"), std::string::npos);
}

// The YAML text read by both readers; the refusal's message, empty when it reads.
std::vector<std::string> yaml_outcomes(const std::string& text) {
  auto tree = read_yaml(text);
  auto doc = read_yaml_document(text);
  return {tree ? "" : tree.error().to_string(), doc ? "" : doc.error().to_string()};
}

TEST(Yaml, AliasBudgetGrowsWithTheText) {
  // Every item written out, each merging the same base: the expansion is in
  // proportion to the text, past the floor that a small text has.
  std::string linear = "base: &b {kind: x, tags: [a, b, c]}\nitems:\n";
  for (int i = 0; i < 200'000; ++i) linear += "  - {<<: *b, id: " + std::to_string(i) + "}\n";
  EXPECT_EQ(yaml_outcomes(linear), (std::vector<std::string>{"", ""}));
  auto doc = read_yaml_document(linear);
  ASSERT_TRUE(doc);
  const JsonAdapter a(std::move(*doc));
  const auto items = a.children_named(0, "items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(a.children(items[0]).size(), 200'000u);

  // Bombs stay refused whatever room a long text gives: a chain that grows
  // tenfold a step, alone, behind 2 MB of comment, and in a flow list.
  std::string chain = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 12; ++i) {
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) chain += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
    chain += "]\n";
  }
  const std::string padded = std::string(2 << 20, '#') + "\n" + chain;
  std::string laughs = "- &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    laughs += "- &l" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) laughs += std::string(j ? ", " : "") + "*l" + std::to_string(i - 1);
    laughs += "]\n";
  }
  for (const std::string* bomb : std::initializer_list<const std::string*>{&chain, &padded, &laughs}) {
    for (const std::string& message : yaml_outcomes(*bomb)) {
      EXPECT_NE(message.find("aliases expand to too many values"), std::string::npos) << message;
    }
  }
}

TEST(Yaml, AliasInsideItsOwnAnchorIsASelfReference) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"a: &a [1, *a]\n", "alias '*a' stands inside the value that anchor 'a' names: a self-reference at line 1 column 11"},
      {"b: &b {x: {y: *b}}\n", "alias '*b' stands inside the value that anchor 'b' names: a self-reference at line 1 column 15"},
      {"c: &c {<<: *c}\n", "alias '*c' stands inside the value that anchor 'c' names: a self-reference at line 1 column 12"},
      {"f: [*g]\n", "unknown anchor 'g' at line 1 column 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaml_outcomes(c.text), (std::vector<std::string>{c.error, c.error})) << c.text;
  }
}

TEST(Toml, KeepsDocumentOrderAndTypes) {
  const char* text = R"(title = "t"
zebra = 1
apple = 2.5
flag = true
day = 1979-05-27
when = 1979-05-27T07:32:00-08:00
at = 07:32:00
nums = [3, 1, 2]

[server]
port = 8080
host = "h"

[[item]]
name = "first"
[[item]]
name = "second"
)";
  auto r = read_toml(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(keys(*r), (std::vector<std::string>{"title", "zebra", "apple", "flag", "day", "when", "at", "nums",
                                               "server", "item"}));
  EXPECT_EQ(member(*r, "zebra").i, 1);
  EXPECT_EQ(member(*r, "apple").f, 2.5);
  EXPECT_EQ(member(*r, "day").s, "1979-05-27");
  EXPECT_EQ(member(*r, "when").s, "1979-05-27T07:32:00-08:00");
  EXPECT_EQ(member(*r, "at").s, "07:32:00");
  EXPECT_EQ(keys(member(*r, "server")), (std::vector<std::string>{"port", "host"}));
  EXPECT_EQ(member(*r, "item").items.size(), 2u);

  const JsonAdapter a = JsonAdapter::from_value(std::move(*r), true);
  EXPECT_TRUE(a.compact());
  EXPECT_EQ(a.property(0, "title")->text(), "t");
}

TEST(Toml, RefusedTexts) {
  auto dup = read_toml("a = 1\na = 2\n");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message.find(" at line 2 column"), std::string::npos) << dup.error().message;
  auto bad = read_toml("a = \n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find(" at line 1 column"), std::string::npos) << bad.error().message;
  // Deep dotted keys, headers and inline tables are refused before the TOML
  // library builds them (it would recurse as deep as the keys go).
  std::string dotted;
  for (int i = 0; i < 200000; ++i) dotted += i ? ".k" : "k";
  std::string inline_deep = "a = ";
  for (int i = 0; i < 100; ++i) inline_deep += "{b.c = ";
  for (const std::string& deep_text :
       {dotted + " = 1\n", "[" + dotted + "]\n", "[[" + dotted + "]]\n", "x = {" + dotted + " = 1}\n",
        inline_deep + "1" + std::string(100, '}') + "\n"}) {
    auto dd = read_toml(deep_text);
    ASSERT_FALSE(dd) << deep_text.substr(0, 40);
    EXPECT_NE(dd.error().message.find("nesting deeper than 128 levels"), std::string::npos) << dd.error().message;
  }
  // Dots in values, strings and comments are not nesting.
  std::string floats = "[t]\nv = [";
  for (int i = 0; i < 500; ++i) floats += (i ? ", " : "") + std::string("1.5");
  floats += "]\ns = \"" + std::string(300, '.') + "\" # ....\nm = '''\n" + std::string(300, '.') + "\n'''\n";
  floats += "w = [\n  {p.q = 1}, {},\n  {r = [0.5, 0.25]},\n]\n";
  auto ok = read_toml(floats);
  ASSERT_TRUE(ok) << ok.error().message;
  std::string deep = "a = " + std::string(150, '[') + std::string(150, ']') + "\n";
  auto d = read_toml(deep);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message.find("nesting deeper than 128 levels"), std::string::npos) << d.error().message;
}

// Every prefix of a text of each form the format has, and the text with
// each byte turned into one that ends or opens something: the readers end
// at each with a document or an error, never reading past the text, and the
// straight and the tree reading agree on which, and on the document: the
// tables that come back are moved into place as the tree holds them.
TEST(Toml, CutAndChangedTextsEndCleanly) {
  const std::string text =
      "\xEF\xBB\xBF# head\r\ntitle = \"t \\u00e9 \\U0001F600 \\\"q\\\"\"\nlit = 'a\\b'\n"
      "ml = \"\"\"\nx \\\n   y\"\"\"\"\nml2 = '''\nraw'''''\nn = [1, -2, +3, 0x1F, 0o7, 0b1, 1_000, 3.5e-2, inf, -nan]\n"
      "d = [1979-05-27, 1979-05-27T07:32:00.5Z, 1979-05-27 07:32:00-07:30, 07:32:00.999]\n"
      "t = { a.b = true, c = [ {}, { d = false } ] }\n[x.y]\n\"q k\".'l.m' = 1\n[[aot]]\nv = 1\n[aot.sub]\n"
      "[[aot]]\n[x]\nz.w = 2 # note\n[x.y.more]\n";
  const auto same_outcome = [](std::string_view t) {
    auto doc = read_toml_document(t);
    auto tree = read_toml(t);
    if (!doc || !tree) return doc.has_value() == tree.has_value();
    // As JSON texts, where a NaN reads as itself.
    const std::string from_tree = value::to_json(document_value(build_from_tree(std::move(*tree), false)));
    return value::to_json(document_value(*doc)) == from_tree;
  };
  ASSERT_TRUE(read_toml_document(text)) << read_toml_document(text).error().message;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    // Each prefix is its own allocation, so a read past its end is seen.
    const std::string cut = text.substr(0, n);
    EXPECT_TRUE(same_outcome(cut)) << n;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (const char c : {'\n', '"', '\'', '[', ']', '{', '}', '=', '.', ',', '\\', '#', '\r'}) {
      std::string changed = text;
      changed[i] = c;
      EXPECT_TRUE(same_outcome(changed)) << i << " " << c;
    }
  }
}

TEST(YamlToml, DocumentsInBothLayouts) {
  const char* yaml = "a: [1, 2]\nb: {c: x}\n";
  auto full = JsonAdapter::from_yaml(yaml, false);
  auto compact = JsonAdapter::from_yaml(yaml, true);
  ASSERT_TRUE(full && compact);
  EXPECT_EQ(full->document().size(), 6u);
  EXPECT_EQ(compact->document().size(), 2u);
  EXPECT_EQ(full->node_path(5), "/b/c");
  EXPECT_EQ(compact->property(1, "c")->text(), "x");
  EXPECT_EQ(compact->property(0, "a")->list().size(), 2u);

  auto toml = JsonAdapter::from_toml("[t]\nk = 1\n", false);
  ASSERT_TRUE(toml);
  EXPECT_EQ(toml->node_path(2), "/t/k");
  EXPECT_FALSE(JsonAdapter::from_toml("k = ", false));
  EXPECT_FALSE(JsonAdapter::from_yaml("a: [", true));
}

// A large text read in place, its owner handed to the document: each string
// and date reads as the copying reading gives it, on both roads, after the
// caller has let go of the text (the document keeps it alive).
TEST(Toml, ATextReadInPlaceReadsAsTheCopiedOne) {
  const std::string forms =
      "a = \"plain\"\nb = \"esc \\u00e9 \\\"q\\\"\"\nc = 'lit \\ x'\nd = \"\"\"\nx \\\n   y\"\"\"\"\n"
      "e = '''\r\nraw\r\nline'''\nf = 1979-05-27T07:32:00Z\ng = 1979-05-27 07:32:00.500+00:00\nh = \"\"\n"
      "i = [\"in\", 'an', \"\"\"array\"\"\"]\nj = { k = \"inline\" }\n";
  for (const bool back : {false, true}) {
    auto text = std::make_shared<std::string>("\xEF\xBB\xBF");
    for (int i = 0; text->size() < (std::size_t{1} << 17); ++i) {
      *text += "[t" + std::to_string(i) + "]\n" + forms;
      if (back && i > 0) *text += "[t" + std::to_string(i - 1) + ".back]\n" + forms;
    }
    auto copied = read_toml_document(*text);
    ASSERT_TRUE(copied) << copied.error().message;
    const std::string_view view = *text;
    auto lent = read_toml_document(view, std::shared_ptr<const void>(text));
    ASSERT_TRUE(lent) << lent.error().message;
    text.reset();
    EXPECT_TRUE(value::equals(document_value(*lent), document_value(*copied))) << back;
  }
}
