/*
 * Runs .tesk text through `compile` into a .wesk stream and .wesk text through `denormalize` into
 * .besk. The first stage settles types, sections, array indexes and "$." variables but leaves
 * field references such as "$a::b" in the values; the second replaces those with field values and
 * turns "$$" into "$". The path and key helpers and the project configuration reader are checked
 * alongside. Compile cases are lists of lines compared with a single string that holds either the
 * stream or a printed error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/src/compiler.hpp"

namespace vesko::tesk {
namespace {

// The body of a .tesk text (lines joined, each ended) compiled; the result
// is the wesk text without its ".!wesk" line, or the error's printed form.
std::string compiled(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  ResolutionContext context;
  auto out = compile(text, context);
  if (!out) return "error: " + printed(out.error());
  EXPECT_TRUE(out->starts_with(".!wesk\n")) << *out;
  // ".!wesk" and its line break are 7 bytes, which is why the head is checked first.
  return out->substr(7);
}

struct Case {
  std::vector<std::string> tesk;
  std::string wesk;
};

// One running index serves both append forms, so two "@tags+=" and one "@tags;=a;b" give 0 to 3,
// and each "[@items]" header starts the next element. A "()" inside "[@b]" leaves the outer "(/a)"
// open, so after "[]" the field y still lands in /a.
TEST(TeskCompile, AssignmentForms) {
  // Variables vanish from the output, while "$$" stays escaped for the second stage. A reference
  // written inside a section is completed with that section's path, "$a::b" becoming "$@s/0/a::b".
  // A union takes its first listed type that fits the value: for "!int|float", 2.5 gives float and
  // 2 gives int. An annotation also carries across a section header to the first assignment after
  // it.
  const std::vector<Case> cases = {
      {{}, ""},
      {{".!tesk"}, ""},
      {{".!tesk", ".!types std/net", "(/srv schema:S)", "!int", "port=80"}, ".!schema:/srv S\n!int'/srv::port=80\n"},
      {{"!int", "x=5"}, "!int'::x=5\n"},
      {{"x=5"}, "!str'::x=5\n"},
      {{"[@items]", "name=a", "[@items]", "name=b"}, "!str'/@items/0::name=a\n!str'/@items/1::name=b\n"},
      {{"@tags+=a", "@tags+=a", "@tags;=a;b"},
       "!str'/@tags::0=a\n!str'/@tags::1=a\n!str'/@tags::2=a\n!str'/@tags::3=b\n"},
      {{".v=x$$y", "f=$.v", ".w=$.v!", "g=$.w"}, "!str'::f=x$$y\n!str'::g=x$$y!\n"},
      {{"/.t:=a=1|b=2", "[@s]", "$/.t"}, "!str'/@s/0::a=1\n!str'/@s/0::b=2\n"},
      {{"/.t:=a=1|b=2", "/x:=$/.t"}, "!str'/x::a=1\n!str'/x::b=2\n"},
      {{"@.acc+=1", "@.acc;=2;3", "@n+=$@.acc"}, "!str'/@n::0=1\n!str'/@n::1=2\n!str'/@n::2=3\n"},
      {{"[@s]", "f=$a::b"}, "!str'/@s/0::f=$@s/0/a::b\n"},
      {{"f=$a::b", "g=$x/", "h=cost $$5"}, "!str'::f=$a::b\n!str'::g=$x/\n!str'::h=cost $$5\n"},
      {{"!map<int>", "m=a:1;b:2", "!map<int>", "n={}"}, "!int'/m::a=1\n!int'/m::b=2\n"},
      {{"/r:=@list;=x;y|k=v"}, "!str'/r/@list::0=x\n!str'/r/@list::1=y\n!str'/r::k=v\n"},
      {{"@r+:=a=1", "@r+:=a=2"}, "!str'/@r/0::a=1\n!str'/@r/1::a=2\n"},
      {{".!verbatim", "f=$anything"}, ".!verbatim\n!str'::f=$anything\n"},
      {{"!int[0,10]", "n=5", "!str#[1,5]", "s=abc"}, "!int[0,10]'::n=5\n!str#[1,5]'::s=abc\n"},
      {{"!int[1,]/^[0-9]+$/", "n=5"}, "!int/^[0-9]+$/[1,]'::n=5\n"},
      {{"?src@20240102T030405Z#p1", "x=1"}, "!str?src@2024-01-02T03:04:05Z#p1'::x=1\n"},
      {{"?a;+3", "x=1"}, "!str?a;+3'::x=1\n"},
      {{"!int|float", "x=2.5", "!int|float", "y=2"}, "!float'::x=2.5\n!int'::y=2\n"},
      {{"!float:km/h", "v=3"}, "!float:km/h'::v=3\n"},
      {{".!types std/net", "&port [1,]", "p=80"}, "!std/net/port[1,]'::p=80\n"},
      {{"&int", "p=80"}, "!int'::p=80\n"},
      {{"(/a)", "[@b]", "x=1", "()", "[]", "y=2"}, "!str'/a/@b/0::x=1\n!str'/a::y=2\n"},
      {{"!int", "[@s]", "x=1"}, "!int'/@s/0::x=1\n"},
      {{".!registry lib=/x", ".!units lib2", "x=1"}, ".!registry lib=/x\n.!units lib2\n!str'::x=1\n"},
      {{"/r:=a-b=1"}, "!str'/r::\"a-b\"=1\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& l : c.tesk) joined += l + " | ";
    EXPECT_EQ(compiled(c.tesk), c.wesk) << joined;
  }
}

TEST(TeskCompile, ErrorsByCode) {
  // Metadata must reach an assignment before a blank line, a second annotation of its kind or the
  // end of the text. "$/.t" fails here since it stands outside a section; inside "[@s]" the same
  // line is accepted. ".!verbatim" must come before the first assignment and then rules out
  // variables.
  const std::vector<Case> cases = {
      {{"!int", ""}, "error: MetadataWithoutTargetError"},
      {{"!int"}, "error: MetadataWithoutTargetError"},
      {{"!int", "!str", "x=1"}, "error: MetadataWithoutTargetError"},
      {{"?a", "?b", "x=1"}, "error: MetadataWithoutTargetError"},
      {{"f=$.nope"}, "error: UndefinedReferenceError"},
      {{".u=$a"}, "error: field references are not allowed in a variable definition: $a"},
      {{"f=$"}, "error: UndefinedReferenceError"},
      {{"f=$@.acc"}, "error: VariableContextError"},
      {{"/.t:=a=1", "$/.t"}, "error: VariableContextError"},
      {{"/x:=a"}, "error: DelimiterCollisionError"},
      {{"!map<int>", "m=a"}, "error: DelimiterCollisionError"},
      {{"!map<int>", "m=:1"}, "error: INVALID_KEY_ERROR (line 2)"},
      {{"!map<int>:kg", "m=a:1"}, "error: a map annotation admits neither a unit nor inline constraints"},
      {{"x=1", ".!verbatim"}, "error: VerbatimContextError"},
      {{".!verbatim", ".v=1"}, "error: VerbatimContextError"},
      {{".!wesk"}, "error: FORMAT_KIND_ERROR (line 1)"},
      {{".!pesk std/x"}, "error: FORMAT_KIND_ERROR (line 1)"},
      {{"(/a schema:S schema:T)"}, "error: SchemaDelegationError"},
      {{"&port", "p=1"}, "error: SchemaResolutionError"},
      {{"&int ..num", "p=1"}, "error: span constraints are not valid in a data annotation: &int ..num"},
      {{"?+3", "x=1"}, "error: invalid provenance annotation: ?+3"},
      {{"?a;+x", "x=1"}, "error: invalid provenance annotation: ?a;+x"},
      {{"?a@2024-01-02", "x=1"}, "error: invalid provenance annotation: ?a@2024-01-02"},
      {{"!float:zz", "x=1"}, "error: unknown unit 'zz' (not built-in, not defined by any .!units import)"},
      {{"!int|bool", "x=abc"}, "error: TypeMismatchError"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& l : c.tesk) joined += l + " | ";
    EXPECT_EQ(compiled(c.tesk), c.wesk) << joined;
  }
}

TEST(TeskCompile, PathsAndNames) {
  // Empty segments are dropped and quotes are kept only where the name needs them: "x y" stays
  // quoted, "id" does not. An unquoted "::" is refused.
  EXPECT_EQ(*path_segments("/a//b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*path_segments("a/\"x y\""), (std::vector<std::string>{"a", "\"x y\""}));
  EXPECT_EQ(*path_segments("\"id\"/c"), (std::vector<std::string>{"id", "c"}));
  EXPECT_FALSE(path_segments("a::b"));
  EXPECT_EQ(*path_segments("\"a::b\""), (std::vector<std::string>{"\"a::b\""}));
  EXPECT_EQ(split_key("ns/x::f"), (std::pair<std::vector<std::string>, std::string>{{"ns", "x"}, "f"}));
  EXPECT_EQ(split_key("/ns::\"f\""), (std::pair<std::vector<std::string>, std::string>{{"ns"}, "f"}));
  // The split is at the last "::", so earlier ones stay in the path, where `path_segments` would
  // refuse them.
  EXPECT_EQ(split_key("a::b::c"), (std::pair<std::vector<std::string>, std::string>{{"a::b"}, "c"}));
  EXPECT_EQ(split_key("f"), (std::pair<std::vector<std::string>, std::string>{{}, "f"}));
  EXPECT_EQ(canonical_field("@\"tags\""), "@tags");
  EXPECT_EQ(canonical_field("\"a b\""), "\"a b\"");
  // Takes bare or already quoted names: quotes are added for a-b and for an empty name, removed
  // from "ok", and doubled where they stand inside a name.
  EXPECT_EQ(quoted_field("a-b"), "\"a-b\"");
  EXPECT_EQ(quoted_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(quoted_field("\"ok\""), "ok");
  EXPECT_EQ(quoted_field("x1"), "x1");
  EXPECT_EQ(quoted_field(""), "\"\"");
}

// Each rule of the denormaliser: the stream's lines after ".!wesk", and the
// besk lines after ".!besk" (or the error).
TEST(TeskDenormalize, ReferenceRules) {
  // In the first row "from $base$$" becomes "from 10$"; the later reference copies that result
  // without reading its "$" again. References start at the root with or without a leading "/", so
  // "$price" does not find the one under /shop/item. A "/" joins the name only if more name
  // follows: "$a/" gives 1/, but "$a/x" looks for another path and fails. The "\r" of a line
  // ending is kept out of the value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# prices\n!int'::base=10\n!str'/shop::label=from $base$$\n!str'/shop/item::ref=$shop::label\n!:kg\n",
       "# prices\n!int'::base=10\n!str'/shop::label=from 10$\n!str'/shop/item::ref=from 10$\n!float:kg\n"},
      {"'::a=1\n!int'::b=x$a\n", "'::a=1\n!int'::b=x1\n"},
      {"'/shop/item::price=5\n'::p=$shop/item::price\n'::q=$/shop/item::price\n",
       "'/shop/item::price=5\n'::p=5\n'::q=5\n"},
      {"'/shop/item::price=5\n'::p=$price\n", "error: UndefinedReferenceError"},
      {"'::c=$$5\n", "'::c=$5\n"},
      {"'::d=5 $\n", "error: UndefinedReferenceError"},
      {"'::e=$.v\n", "error: unresolved variable in .wesk: $.v"},
      {"'::a=1\n'::g=$a.\n'::h=$a/\n", "'::a=1\n'::g=1.\n'::h=1/\n"},
      {"'::a=1\n'::f=$a/x\n", "error: UndefinedReferenceError"},
      {".!verbatim\n'::i=$a\n", "'::i=$a\n"},
      {"'::a=1\n.!verbatim\n", "error: VerbatimContextError"},
      {".!verbatim on\n", "error: VerbatimContextError"},
      {".!verbatim\n.!verbatim\n", "error: VerbatimContextError"},
      {"!:kg'::w=5\n", "!:kg'::w=5\n"},
      {"'::a=1\r\n'::b=$a\r\n", "'::a=1\r\n'::b=1\r\n"},
      {"'/@l::0=x\n'::r=$@l::0\n", "'/@l::0=x\n'::r=x\n"},
      // A quoted name may hold "=" and "$": the key ends at the "=" after it.
      {"'::a=1\n'/s::\"k=$a\"=$a\n", "'::a=1\n'/s::\"k=$a\"=1\n"},
  };
  for (const auto& [in, want] : cases) {
    auto out = denormalize(".!wesk\n" + in);
    const std::string got = out ? (out->starts_with(".!besk\n") ? out->substr(7) : *out) : "error: " + printed(out.error());
    EXPECT_EQ(got, want) << in;
  }
  EXPECT_EQ(*denormalize("  .!wesk 1\n"), ".!besk\n");
  EXPECT_EQ(*denormalize("#!/usr/bin/env run\n.!wesk\n"), "#!/usr/bin/env run\n.!besk\n");
  EXPECT_EQ(printed(denormalize(".!besk\n").error()), "FORMAT_KIND_ERROR (line 1)");
}

// Values that double per line stop at the output limit with a message
// naming it, in the compiler and in the denormaliser alike.
TEST(TeskCompile, GrowthStopsAtTheLimit) {
  // Each of the 30 lines names its predecessor twice, so from the 2 bytes of v0 the length
  // doubles: v25 alone would be 2^26 = 67108864 bytes, the limit itself, and v30 would be 2 GiB.
  // The run must stop while values grow, not after.
  auto doubling = [](std::string first, std::string next) {
    std::string text = first + "\n";
    for (int i = 1; i <= 30; ++i) {
      std::string line = next;
      for (std::string::size_type at; (at = line.find("{p}")) != std::string::npos;) {
        line.replace(at, 3, "v" + std::to_string(i - 1));
      }
      for (std::string::size_type at; (at = line.find("{n}")) != std::string::npos;) {
        line.replace(at, 3, "v" + std::to_string(i));
      }
      text += line + "\n";
    }
    return text;
  };
  ResolutionContext context;
  const auto variables = compile(doubling(".v0=ab", ".{n}=$.{p}$.{p}") + "x=$.v30\n", context);
  ASSERT_FALSE(variables);
  EXPECT_TRUE(printed(variables.error()).starts_with("tesk output passes its limit of 67108864 bytes"))
      << printed(variables.error());
  // Appending the accumulator to itself doubles what it holds, so growth by elements meets the
  // same limit as growth by long values.
  std::string acc = "@.a+=x\n";
  for (int i = 0; i < 30; ++i) acc += "@.a+=$@.a\n";
  const auto accumulated = compile(acc, context);
  ASSERT_FALSE(accumulated);
  EXPECT_TRUE(printed(accumulated.error()).starts_with("tesk output passes its limit"));
  const auto stream = denormalize(".!wesk\n" + doubling("'::v0=ab", "'::{n}=${p}${p}"));
  ASSERT_FALSE(stream);
  EXPECT_TRUE(printed(stream.error()).starts_with("tesk output passes its limit"));
  // Below the limit the same shape goes through.
  EXPECT_TRUE(compile(".a=ab\n.b=$.a$.a\nx=$.b\n", context));
}

TEST(TeskProjectConfig, ReadsRegistries) {
  // Four registry lines leave three entries, since the later "lib" replaces the earlier one.
  // Quoted keys are stored without their quotes, and the "lib" under /other is not picked up.
  auto config = read_project_config(
      ".!tesk\n(/registries)\nlib=/x\nlib=/y\n\"a-b\"=/z\n\"c=d\"=/w\n()\n(/other)\nlib=/no\n", "/proj");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->base_directory, std::filesystem::path("/proj"));
  EXPECT_EQ(config->registry.size(), 3u);
  EXPECT_EQ(config->registry.at("c=d"), "/w");
  EXPECT_EQ(config->registry.at("lib"), "/y");
  EXPECT_EQ(config->registry.at("a-b"), "/z");
  // A document without the section is valid and gives an empty registry; the annotation with no
  // target below fails as it does in `compile`.
  auto empty = read_project_config(".!tesk\nx=1\n", "/p");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->registry.empty());
  EXPECT_FALSE(read_project_config(".!tesk\n!int\n", "/p"));
}

}  // namespace
}  // namespace vesko::tesk
