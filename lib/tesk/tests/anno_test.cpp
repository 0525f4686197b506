/*
 * Feeds annotation, constraint-list, provenance-instant and table-specification texts to the tesk
 * parsers and compares the parsed fields, or checks that the text is refused. Parsed constraint
 * items are variants, so the tests flatten them to strings through `rendered` and read a variant
 * directly where that string would hide a detail. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/src/anno.hpp"
#include "tesk/src/table.hpp"

namespace vesko::tesk {
namespace {

// A base item shows up as its type name alone, so its nested constraints stay invisible here and a
// test that cares must open `annotation` itself. `annotation` is dereferenced unchecked, so a base
// item must carry one.
std::vector<std::string> rendered(const std::vector<ConstraintItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    if (const auto* b = std::get_if<BaseItem>(&i)) out.push_back("!" + b->annotation->type_name);
    else if (const auto* t = std::get_if<TypeRefItem>(&i)) out.push_back("&" + t->name);
    else out.push_back(render_item(i));
  }
  return out;
}

TEST(TeskAnnotations, RefusedTexts) {
  // The "'" is refused even inside a pattern, as in "!str/a'b/": in a stream line that character
  // ends the annotation and starts the path.
  for (const char* text : {"!", "!:", "!:zz*", "!int ", "!int ..num", "!int'", "!int[1,2,3]", "!int[1 2]",
                           "!int[12]", "!str{}", "!str/a'b/", "!str re#a'b#", "!str(x)", "!str(/a/", "!:m?p q",
                           "int", "!|a", "!str#x", "!map<>", "!map<int"})
    EXPECT_FALSE(parse_annotation(text)) << text;
}

TEST(TeskAnnotations, ParsesTypesItemsUnitsAndProvenance) {
  auto unit_only = parse_annotation("!:km/h?src-1");
  ASSERT_TRUE(unit_only);
  EXPECT_EQ(unit_only->type_name, "");
  EXPECT_EQ(unit_only->unit, "km/h");
  EXPECT_EQ(unit_only->provenance, "src-1");

  auto builtin = parse_annotation("!int/^a$/");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->type_name, "int");
  EXPECT_EQ(rendered(builtin->constraints), (std::vector<std::string>{"/^a$/"}));

  // The name ends at "eur" because the next "/" is followed by "^", which cannot continue a name,
  // so the rest is read as a pattern.
  auto named = parse_annotation("!lib/money/eur/^x/");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->type_name, "lib/money/eur");
  EXPECT_EQ(rendered(named->constraints), (std::vector<std::string>{"/^x/"}));
  // A "/" and a name character extend the name: the pattern then never closes.
  EXPECT_FALSE(parse_annotation("!lib/money/eur/x/"));

  const std::pair<const char*, std::vector<std::string>> one_item[] = {
      {"!int[0,10]", {"[0,10]"}},        {"!str{a,b}", {"{a,b}"}},        {"!str#[1,5]", {"#[1,5]"}},
      {"!float(..num)", {"..num"}},      {"!str(..lex[de])", {"..lex[de]"}}, {"!int[,]", {"[,]"}},
      {"!str{a,}", {"{a,}"}},           {"!str re#a/b#", {"/a\\/b/"}},   {"!str re#a\\#", {"/a\\/"}},
      {"!str re%x% re;y; ", {"/x/", "/y/"}},
  };
  for (const auto& [text, items] : one_item) {
    auto a = parse_annotation(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(rendered(a->constraints), items) << text;
  }
  // Reading the member vector proves that the trailing comma adds an empty member, which the
  // rendered text cannot show.
  auto e = parse_annotation("!str{a,}");
  EXPECT_EQ(std::get<EnumItem>(e->constraints[0]).members, (std::vector<std::string>{"a", ""}));

  auto map = parse_annotation("!map<int>");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->type_name, "map");
  EXPECT_EQ(map->map_value_type, "int");
}

TEST(TeskAnnotations, UnionsAndProvenanceOwnership) {
  auto u = parse_annotation("!float[0,]:m|std/num/inf{inf}:s?p:km");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->type_name, "float");
  EXPECT_EQ(rendered(u->constraints), (std::vector<std::string>{"[0,]"}));
  EXPECT_EQ(u->unit, "m");
  // The first union branch lives in the annotation itself, so two branches give one alternative.
  ASSERT_EQ(u->alternatives.size(), 1u);
  EXPECT_EQ(u->alternatives[0].type_name, "std/num/inf");
  EXPECT_EQ(rendered(u->alternatives[0].constraints), (std::vector<std::string>{"{inf}"}));
  EXPECT_EQ(u->alternatives[0].unit, "s");
  // The provenance swallows a following ":" and unit text.
  EXPECT_EQ(u->provenance, "p:km");
}

TEST(TeskAnnotations, ConstraintLists) {
  auto items = parse_constraints("/^-?[0-9]+$/ ..num [0,65535]");
  ASSERT_TRUE(items);
  EXPECT_EQ(rendered(*items), (std::vector<std::string>{"/^-?[0-9]+$/", "..num", "[0,65535]"}));
  auto base = parse_constraints("!b64(/x y/) &ref #{1,2} re@a@");
  ASSERT_TRUE(base);
  EXPECT_EQ(rendered(*base), (std::vector<std::string>{"!b64", "&ref", "#{1,2}", "/a/"}));
  EXPECT_EQ(rendered(std::get<BaseItem>((*base)[0]).annotation->constraints), (std::vector<std::string>{"/x y/"}));
  EXPECT_TRUE(parse_constraints("  ")->empty());
  for (const char* bad : {"!int?src", "#x", "&", "x", "/a", "[1,2", "{a", "a re#x#", "re#x#a", ".x"})
    EXPECT_FALSE(parse_constraints(bad)) << bad;
}

TEST(TeskAnnotations, ProvenanceInstants) {
  EXPECT_TRUE(is_provenance_instant("20260703T210000Z"));
  // Digits are checked for shape, not for calendar range, so month 13 passes.
  EXPECT_TRUE(is_provenance_instant("2026-13-03T21:00:00Z"));
  EXPECT_FALSE(is_provenance_instant("2026-07-03T21:00:00"));
  EXPECT_FALSE(is_provenance_instant("20260703T21000Z"));
  EXPECT_EQ(normalize_instant("20260703T210000Z"), "2026-07-03T21:00:00Z");
  EXPECT_EQ(normalize_instant("2026-07-03T21:00:00Z"), "2026-07-03T21:00:00Z");
  EXPECT_EQ(normalize_instant("2026x"), "2026x");
}

TEST(TeskTables, SplittersAndTableSpecifications) {
  EXPECT_EQ(split_outside_quotes("", ','), (std::vector<std::string_view>{""}));
  // Separators within quotes do not split, pieces keep their quotes, and a trailing separator
  // yields a last empty piece.
  EXPECT_EQ(split_outside_quotes("a,\"b,c\",", ','), (std::vector<std::string_view>{"a", "\"b,c\"", ""}));
  EXPECT_TRUE(split_words(" \t ").empty());
  EXPECT_EQ(split_words(" a \"b c\"  d"), (std::vector<std::string_view>{"a", "\"b c\"", "d"}));
  EXPECT_EQ(unquote("\"a\"\"b\""), "a\"b");

  // A repeated limit overwrites the earlier one, so min ends as 3. Each remaining argument becomes
  // one group, with "|" separating the constraints inside it.
  auto spec = read_table_spec({"min=1", "max=20", "min=3", "id=!", "a=!,\"b c\"=!|owner=/people/@p/*::id"});
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->min, 3u);
  EXPECT_EQ(spec->max, 20u);
  ASSERT_EQ(spec->groups.size(), 2u);
  EXPECT_EQ(std::get<UniqueKey>(spec->groups[1][0]).columns, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(std::get<ColumnReference>(spec->groups[1][1]),
            (ColumnReference{"owner", "/people/@p", "id"}));
  auto quoted = read_table_spec({"\"x|y=z\"=!"});
  ASSERT_TRUE(quoted);
  EXPECT_EQ(std::get<UniqueKey>(quoted->groups[0][0]).columns, (std::vector<std::string>{"x|y=z"}));
  for (std::vector<std::string_view> bad :
       {std::vector<std::string_view>{"min="}, {"min=-1"}, {"min=99999999999999999999"}, {"=!"}, {"min=!"},
        {"c=/people/p/*::id"}, {"c=/@p/q/*::id"}, {"c=/people/@p"}, {"c=people/@p/*::id"}, {"a b=!"}})
    EXPECT_FALSE(read_table_spec(bad)) << bad[0];
  // "max" is a limit only left of the "="; as the referenced column it is an ordinary name.
  EXPECT_TRUE(read_table_spec({"c=/@p/*::max"}));
}

}  // namespace
}  // namespace vesko::tesk
