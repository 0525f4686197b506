#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error/failure.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "reflect/names.hpp"
#include "reflect/reflect.hpp"
#include "reflect/tree.hpp"
#include "reflect/xml.hpp"
#include "support/parsed_query.hpp"

namespace {

using namespace vesko;
using reflect::ReflectTree;

std::string reflect_shown(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return v.bool_value() ? "true" : "false";
    case ValueKind::Int:
      return std::to_string(v.int_value());
    case ValueKind::Text:
      return '"' + std::string(v.text()) + '"';
    case ValueKind::List: {
      std::string out = "[";
      for (const Value& item : v.list()) out += (out.size() > 1 ? "," : "") + reflect_shown(item);
      return out + "]";
    }
    default:
      return std::string(kind_name(v.kind()));
  }
}

// One line per node below the root: its path, then its properties in order.
std::string rows(const ReflectTree& tree) {
  std::string out;
  const auto paths = reflect::node_paths(tree);
  for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
    out += paths[i];
    for (const auto& [name, value] : tree.nodes[i].properties) out += ' ' + name + '=' + reflect_shown(value);
    out += '\n';
  }
  return out;
}

std::string rows(std::string_view text) {
  auto tree = reflect::parse_query_tree(text);
  if (!tree) return "error: " + tree.error().message + '\n';
  return rows(*tree);
}

struct ReflectCase {
  const char* query;
  const char* rows;  // the nodes below the query's "branch" of /a, when it has one
};

// The rows of a query minus the common head "/query", "/query/branch" and its
// step /a, so each case shows what it is about.
std::string tail_rows(std::string_view text) {
  std::string all = rows(text);
  std::string out;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    at = end + 1;
    if (line == "/query" || line == "/query/branch" ||
        line == R"(/query/branch/step axis="/" matcher="a" matcher-kind="name" leaf=false)" ||
        line == R"(/query/branch/step[1] axis="/" matcher="a" matcher-kind="name" leaf=false)") {
      continue;
    }
    out += line + '\n';
  }
  return out;
}

TEST(ReflectTree, QueriesAndStages) {
  const std::vector<ReflectCase> cases = {
      {"/a | upper", "/query/pipeline\n/query/pipeline/cmd name=\"upper\"\n"},
      {"/a | lib:name(2; \"t\") | upper",
       "/query/pipeline\n"
       "/query/pipeline/cmd[1] lib=\"lib\" name=\"name\"\n"
       "/query/pipeline/cmd[1]/literal[1] value=2 type=\"int\"\n"
       "/query/pipeline/cmd[1]/literal[2] value=\"t\" type=\"text\"\n"
       "/query/pipeline/cmd[2] name=\"upper\"\n"},
      {"/a <=> /b <=>? /c | .n",
       "/query/query[1] role=\"correlation\"\n"
       "/query/query[1]/branch\n"
       "/query/query[1]/branch/step axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/query[2] role=\"correlation\" outer=true\n"
       "/query/query[2]/branch\n"
       "/query/query[2]/branch/step axis=\"/\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/pipeline\n"
       "/query/pipeline/push name=\"n\"\n"},
      {"/a || ^/b",
       "/query/branch[1]\n"
       "/query/branch[1]/step axis=\"/\" matcher=\"a\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[2] anchored=true\n"
       "/query/branch[2]/step axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"},
      {"/a | .(/c) | .b(/c) | .(1 + 2) | .e($_) @| .f(count) @| %(a = 1) @| %%(b = 2)",
       "/query/pipeline\n"
       "/query/pipeline/subcontext[1]\n"
       "/query/pipeline/subcontext[1]/query\n"
       "/query/pipeline/subcontext[1]/query/branch\n"
       "/query/pipeline/subcontext[1]/query/branch/step axis=\"/\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/pipeline/subcontext[2] name=\"b\"\n"
       "/query/pipeline/subcontext[2]/query\n"
       "/query/pipeline/subcontext[2]/query/branch\n"
       "/query/pipeline/subcontext[2]/query/branch/step axis=\"/\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/pipeline/expr-push[1]\n"
       "/query/pipeline/expr-push[1]/arith op=\"+\"\n"
       "/query/pipeline/expr-push[1]/arith/literal[1] value=1 type=\"int\"\n"
       "/query/pipeline/expr-push[1]/arith/literal[2] value=2 type=\"int\"\n"
       "/query/pipeline/expr-push[2] name=\"e\"\n"
       "/query/pipeline/expr-push[2]/topic\n"
       "/query/pipeline/agg-push name=\"f\"\n"
       "/query/pipeline/agg-push/piped\n"
       "/query/pipeline/agg-push/piped/seed\n"
       "/query/pipeline/agg-push/piped/cmd name=\"count\"\n"
       "/query/pipeline/agg-record[1]\n"
       "/query/pipeline/agg-record[1]/literal[1] value=\"a\" type=\"text\"\n"
       "/query/pipeline/agg-record[1]/literal[2] value=1 type=\"int\"\n"
       "/query/pipeline/agg-record[2] enriched=true\n"
       "/query/pipeline/agg-record[2]/literal[1] value=\"b\" type=\"text\"\n"
       "/query/pipeline/agg-record[2]/literal[2] value=2 type=\"int\"\n"},
      {"/a @| $.n | $. | $.3 | %%(c = 3) | .r%(d = 4) | .s%%(e = 5) | ... | ...? | .% | %. | %%. | @.",
       "/query/pipeline\n"
       "/query/pipeline/agg-recall ref=\"$.n\"\n"
       "/query/pipeline/expr[1]\n"
       "/query/pipeline/expr[1]/recall ref=\"$.\"\n"
       "/query/pipeline/expr[2]\n"
       "/query/pipeline/expr[2]/recall ref=\"$.3\"\n"
       "/query/pipeline/record-with\n"
       "/query/pipeline/record-with/literal[1] value=\"c\" type=\"text\"\n"
       "/query/pipeline/record-with/literal[2] value=3 type=\"int\"\n"
       "/query/pipeline/record-push[1] name=\"r\"\n"
       "/query/pipeline/record-push[1]/literal[1] value=\"d\" type=\"text\"\n"
       "/query/pipeline/record-push[1]/literal[2] value=4 type=\"int\"\n"
       "/query/pipeline/record-push[2] name=\"s\" enriched=true\n"
       "/query/pipeline/record-push[2]/literal[1] value=\"e\" type=\"text\"\n"
       "/query/pipeline/record-push[2]/literal[2] value=5 type=\"int\"\n"
       "/query/pipeline/spread[1]\n"
       "/query/pipeline/spread[2] outer=true\n"
       "/query/pipeline/fields-push\n"
       "/query/pipeline/recall[1] ref=\"%.\"\n"
       "/query/pipeline/recall[2] ref=\"%%.\"\n"
       "/query/pipeline/recall[3] ref=\"@.\"\n"},
      {"/a | upper +|! lower | upper +|! %(a = 1; b = 2) | upper $| lower",
       "/query/pipeline\n"
       "/query/pipeline/cmd[1] name=\"upper\"\n"
       "/query/pipeline/append[1] overwrite=true\n"
       "/query/pipeline/append[1]/cmd name=\"lower\"\n"
       "/query/pipeline/cmd[2] name=\"upper\"\n"
       "/query/pipeline/append[2] overwrite=true\n"
       "/query/pipeline/append[2]/literal[1] value=1 type=\"int\"\n"
       "/query/pipeline/append[2]/literal[2] value=2 type=\"int\"\n"
       "/query/pipeline/cmd[3] name=\"upper\"\n"
       "/query/pipeline/map\n"
       "/query/pipeline/map/cmd name=\"lower\"\n"},
      {"/a @| [3] @| [2..] @| [..]",
       "/query/pipeline\n"
       "/query/pipeline/select[1]\n"
       "/query/pipeline/select[1]/predicate kind=\"index\" value=3\n"
       "/query/pipeline/select[2]\n"
       "/query/pipeline/select[2]/predicate kind=\"range\" from=2\n"
       "/query/pipeline/select[3]\n"
       "/query/pipeline/select[3]/predicate kind=\"range\"\n"},
  };
  for (const ReflectCase& c : cases) EXPECT_EQ(tail_rows(c.query), c.rows) << c.query;
}

TEST(ReflectTree, ExpressionsAndConditions) {
  const std::vector<ReflectCase> cases = {
      {"/a | (%+) | ($ord) | ($1) | .n(/b[_::x]) | ($-::p) | (@*:::k) | (now()) | (::x ?? 1) | (@-)",
       "/query/pipeline\n"
       "/query/pipeline/expr[1]\n/query/pipeline/expr[1]/captures\n"
       "/query/pipeline/expr[2]\n/query/pipeline/expr[2]/ordinal\n"
       "/query/pipeline/expr[3]\n/query/pipeline/expr[3]/capture group=1\n"
       "/query/pipeline/subcontext name=\"n\"\n/query/pipeline/subcontext/query\n"
       "/query/pipeline/subcontext/query/branch\n"
       "/query/pipeline/subcontext/query/branch/step axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/pipeline/subcontext/query/branch/step/predicate kind=\"expr\"\n"
       "/query/pipeline/subcontext/query/branch/step/predicate/outer\n"
       "/query/pipeline/subcontext/query/branch/step/predicate/outer/path\n"
       "/query/pipeline/subcontext/query/branch/step/predicate/outer/path/projection kind=\"property\" key=\"x\"\n"
       "/query/pipeline/expr[4]\n/query/pipeline/expr[4]/edge\n"
       "/query/pipeline/expr[4]/edge/projection kind=\"property\" key=\"p\"\n"
       "/query/pipeline/expr[5]\n/query/pipeline/expr[5]/capsae\n"
       "/query/pipeline/expr[5]/capsae/projection kind=\"core\" key=\"k\"\n"
       "/query/pipeline/expr[6]\n/query/pipeline/expr[6]/now\n"
       "/query/pipeline/expr[7]\n/query/pipeline/expr[7]/coalesce\n/query/pipeline/expr[7]/coalesce/path\n"
       "/query/pipeline/expr[7]/coalesce/path/projection kind=\"property\" key=\"x\"\n"
       "/query/pipeline/expr[7]/coalesce/literal value=1 type=\"int\"\n"
       "/query/pipeline/expr[8]\n/query/pipeline/expr[8]/edges\n"},
      {"/a | [::x = 1 || !(::z < 3)] | [::a *= \"x\"] | [$.x]",
       "/query/pipeline\n"
       "/query/pipeline/filter[1]\n/query/pipeline/filter[1]/or\n"
       "/query/pipeline/filter[1]/or/compare op=\"=\"\n/query/pipeline/filter[1]/or/compare/path\n"
       "/query/pipeline/filter[1]/or/compare/path/projection kind=\"property\" key=\"x\"\n"
       "/query/pipeline/filter[1]/or/compare/literal value=1 type=\"int\"\n"
       "/query/pipeline/filter[1]/or/not\n/query/pipeline/filter[1]/or/not/parens\n"
       "/query/pipeline/filter[1]/or/not/parens/compare op=\"<\"\n"
       "/query/pipeline/filter[1]/or/not/parens/compare/path\n"
       "/query/pipeline/filter[1]/or/not/parens/compare/path/projection kind=\"property\" key=\"z\"\n"
       "/query/pipeline/filter[1]/or/not/parens/compare/literal value=3 type=\"int\"\n"
       "/query/pipeline/filter[2]\n/query/pipeline/filter[2]/compare op=\"*=\"\n"
       "/query/pipeline/filter[2]/compare/path\n"
       "/query/pipeline/filter[2]/compare/path/projection kind=\"property\" key=\"a\"\n"
       "/query/pipeline/filter[2]/compare/literal value=\"x\" type=\"text\"\n"
       "/query/pipeline/filter[3]\n/query/pipeline/filter[3]/recall ref=\"$.x\"\n"},
      {"/a | (1 + 2 - 3) | (2 x 3) | (4 idiv 2)",
       "/query/pipeline\n"
       "/query/pipeline/expr[1]\n/query/pipeline/expr[1]/arith op=\"-\"\n"
       "/query/pipeline/expr[1]/arith/arith op=\"+\"\n"
       "/query/pipeline/expr[1]/arith/arith/literal[1] value=1 type=\"int\"\n"
       "/query/pipeline/expr[1]/arith/arith/literal[2] value=2 type=\"int\"\n"
       "/query/pipeline/expr[1]/arith/literal value=3 type=\"int\"\n"
       "/query/pipeline/expr[2]\n/query/pipeline/expr[2]/arith op=\"x\"\n"
       "/query/pipeline/expr[2]/arith/literal[1] value=2 type=\"int\"\n"
       "/query/pipeline/expr[2]/arith/literal[2] value=3 type=\"int\"\n"
       "/query/pipeline/expr[3]\n/query/pipeline/expr[3]/arith op=\"idiv\"\n"
       "/query/pipeline/expr[3]/arith/literal[1] value=4 type=\"int\"\n"
       "/query/pipeline/expr[3]/arith/literal[2] value=2 type=\"int\"\n"},
      {"$$.m/a || $$.2/b || $$./c || ((@))/d || ((@n))/e || ((!42))/f || ((!::x))/g",
       "/query/branch[1] mark=\"m\"\n"
       "/query/branch[1]/step axis=\"/\" matcher=\"a\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[2] mark-index=2\n"
       "/query/branch[2]/step axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[3] mark-top=true\n"
       "/query/branch[3]/step axis=\"/\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[4] marks-all=true\n"
       "/query/branch[4]/step axis=\"/\" matcher=\"d\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[5] marks-name=\"n\"\n"
       "/query/branch[5]/step axis=\"/\" matcher=\"e\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[6] node-id=42\n"
       "/query/branch[6]/step axis=\"/\" matcher=\"f\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[7] node-id=\"::x\"\n"
       "/query/branch[7]/step axis=\"/\" matcher=\"g\" matcher-kind=\"name\" leaf=false\n"},
      {"/a:::k || /a::",
       "/query/branch[1]\n"
       "/query/branch[1]/step axis=\"/\" matcher=\"a\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[1]/projection kind=\"core\" key=\"k\"\n"
       "/query/branch[2]\n"
       "/query/branch[2]/step axis=\"/\" matcher=\"a\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch[2]/projection kind=\"property\"\n"},
  };
  for (const ReflectCase& c : cases) EXPECT_EQ(tail_rows(c.query), c.rows) << c.query;
}

TEST(ReflectTree, Steps) {
  const std::vector<ReflectCase> cases = {
      {"/a//?b//!c\\\\f>>?i",
       "/query/branch/step[2] axis=\"//?\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[3] axis=\"//!\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[4] axis=\"\\\\\" matcher=\"f\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[5] axis=\">>?\" matcher=\"i\" matcher-kind=\"name\" leaf=false\n"},
      {"/a/*/b*/(/^x/)$",
       "/query/branch/step[2] axis=\"/\" matcher=\"*\" matcher-kind=\"any\" leaf=false\n"
       "/query/branch/step[3] axis=\"/\" matcher=\"b*\" matcher-kind=\"glob\" leaf=false\n"
       "/query/branch/step[4] axis=\"/\" matcher=\"^x\" matcher-kind=\"regex\" leaf=true\n"},
      {"/a::p-->lab/b-->",
       "/query/branch/step[2] axis=\"-->\" matcher=\"*\" matcher-kind=\"any\" leaf=false property=\"p\" label=\"lab\"\n"
       "/query/branch/step[3] axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[4] axis=\"-->\" matcher=\"*\" matcher-kind=\"any\" leaf=false\n"},
      {"/a<--lab(/s/*::*)/b<--/c<--(::q)",
       "/query/branch/step[2] axis=\"<--\" matcher=\"*\" matcher-kind=\"any\" leaf=false property=\"*\" "
       "label=\"lab\" scope=\"/s/*\"\n"
       "/query/branch/step[3] axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[4] axis=\"<--\" matcher=\"*\" matcher-kind=\"any\" leaf=false\n"
       "/query/branch/step[5] axis=\"/\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[6] axis=\"<--\" matcher=\"*\" matcher-kind=\"any\" leaf=false property=\"q\"\n"},
      {"/a::x=>(/scope/*::b)",
       "/query/branch/step[2] axis=\"=>\" matcher=\"*\" matcher-kind=\"any\" leaf=false property=\"x\" "
       "target=\"b\" scope=\"/scope/*\"\n"},
      {"/a<x || y><(p || q) && r>[1][2..][::x = 2]",
       "/query/branch/step/trait[1] alts=[\"x\",\"y\"]\n"
       "/query/branch/step/trait[2] alts=[\"p\",\"q\"]\n"
       "/query/branch/step/trait[3] alts=[\"r\"]\n"
       "/query/branch/step/predicate[1] kind=\"index\" value=1\n"
       "/query/branch/step/predicate[2] kind=\"range\" from=2\n"
       "/query/branch/step/predicate[3] kind=\"expr\"\n"
       "/query/branch/step/predicate[3]/compare op=\"=\"\n"
       "/query/branch/step/predicate[3]/compare/path\n"
       "/query/branch/step/predicate[3]/compare/path/projection kind=\"property\" key=\"x\"\n"
       "/query/branch/step/predicate[3]/compare/literal value=2 type=\"int\"\n"},
      {"/a(/b|/c/d){1;3}[::x > 0]/e(/f){2;}/g(/h)*?",
       "/query/branch/group[1] min=1 max=3\n"
       "/query/branch/group[1]/alt[1]\n"
       "/query/branch/group[1]/alt[1]/step axis=\"/\" matcher=\"b\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/group[1]/alt[2]\n"
       "/query/branch/group[1]/alt[2]/step[1] axis=\"/\" matcher=\"c\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/group[1]/alt[2]/step[2] axis=\"/\" matcher=\"d\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/group[1]/predicate kind=\"expr\"\n"
       "/query/branch/group[1]/predicate/compare op=\">\"\n"
       "/query/branch/group[1]/predicate/compare/path\n"
       "/query/branch/group[1]/predicate/compare/path/projection kind=\"property\" key=\"x\"\n"
       "/query/branch/group[1]/predicate/compare/literal value=0 type=\"int\"\n"
       "/query/branch/step[2] axis=\"/\" matcher=\"e\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/group[2] min=2\n"
       "/query/branch/group[2]/alt\n"
       "/query/branch/group[2]/alt/step axis=\"/\" matcher=\"f\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/step[3] axis=\"/\" matcher=\"g\" matcher-kind=\"name\" leaf=false\n"
       "/query/branch/group[3] min=0 reach=\"?\"\n"
       "/query/branch/group[3]/alt\n"
       "/query/branch/group[3]/alt/step axis=\"/\" matcher=\"h\" matcher-kind=\"name\" leaf=false\n"},
  };
  for (const ReflectCase& c : cases) EXPECT_EQ(tail_rows(c.query), c.rows) << c.query;
}

TEST(ReflectTree, ParseEntryTrimsAndReportsErrorsUnchanged) {
  auto tree = reflect::parse_query_tree("\n\n  /a | upper \n\u2003\n");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->source, "/a | upper");
  auto bad = reflect::parse_query_tree("  /a | ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Parse);
  auto lexed = lexer::lex("/a | ");
  ASSERT_TRUE(lexed);
  auto direct = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  ASSERT_FALSE(direct);
  EXPECT_EQ(bad.error().debug(), direct.error().debug());  // positions count from the trimmed text
  auto lex = reflect::parse_query_tree(" /a | \"open");
  ASSERT_FALSE(lex);
  EXPECT_EQ(lex.error().kind, ErrorKind::Lex);
}

TEST(ReflectTree, NodePathsOneByOneAndInBulkAgree) {
  auto tree = reflect::parse_query_tree("/a <=> /b | upper | lower @| count");
  ASSERT_TRUE(tree);
  const auto paths = reflect::node_paths(*tree);
  ASSERT_EQ(paths.size(), tree->size());
  for (std::size_t i = 0; i < tree->size(); ++i) EXPECT_EQ(reflect::node_path(*tree, i), paths[i]) << i;
  EXPECT_EQ(reflect::node_path(*tree, 0), "/");
  EXPECT_EQ(reflect::node_path(*tree, tree->size()), "/");
  EXPECT_EQ(paths[1], "/query");
  EXPECT_EQ(paths[2], "/query/query");
  EXPECT_EQ(paths.back(), "/query/pipeline/agg");
  EXPECT_EQ(paths[paths.size() - 2], "/query/pipeline/cmd[2]");
}

TEST(ReflectTree, BadIndicesAreInternalFaults) {
  // Silent for this test only: the reporter it replaces is put back, so
  // later tests still see faults reported.
  failure::Reporter previous;
  failure::wrap_reporter([&](failure::Reporter p) {
    previous = std::move(p);
    return failure::Reporter([](const failure::FailureInfo&) {});
  });
  ReflectTree tree;
  EXPECT_THROW(reflect::add_node(tree, "x", {}, 1), failure::InternalFault);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_THROW(reflect::same_name_siblings(tree, 5), failure::InternalFault);
  EXPECT_THROW(reflect::enclosing_query(tree, 1), failure::InternalFault);
  EXPECT_THROW(reflect::query_branches(tree, 1), failure::InternalFault);
  EXPECT_THROW(reflect::visible_pushes(tree, {3}, 0), failure::InternalFault);
  EXPECT_THROW(reflect::last_push_named(tree, {3}, 9, "a"), failure::InternalFault);
  failure::set_reporter(std::move(previous));
}

std::vector<std::string> words(const ReflectTree& tree, const std::vector<std::size_t>& indices) {
  std::vector<std::string> out;
  const auto paths = reflect::node_paths(tree);
  for (std::size_t i : indices) out.push_back(paths[i]);
  return out;
}

TEST(ReflectTree, BranchesPushesAndEnclosingQueries) {
  auto tree = reflect::parse_query_tree("/a || /b <=> /c | .p | .q(/d | .r) | .s(1)");
  ASSERT_TRUE(tree);
  const auto paths = reflect::node_paths(*tree);
  auto at = [&](std::string_view path) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == path) return i;
    }
    ADD_FAILURE() << path;
    return std::size_t{0};
  };
  const std::size_t query = at("/query");
  // Joined parts are added before the branches, so their branches come first.
  EXPECT_EQ(words(*tree, reflect::query_branches(*tree, query)),
            (std::vector<std::string>{"/query/query/branch", "/query/branch[1]", "/query/branch[2]"}));
  const std::size_t inner = at("/query/pipeline/subcontext/query");
  EXPECT_EQ(reflect::enclosing_query(*tree, at("/query/pipeline/subcontext/query/pipeline/push")), inner);
  EXPECT_EQ(reflect::enclosing_query(*tree, inner), query);
  EXPECT_EQ(reflect::enclosing_query(*tree, query), std::nullopt);
  EXPECT_EQ(words(*tree, reflect::chain_branches(*tree, {query, inner})),
            (std::vector<std::string>{"/query/query/branch", "/query/branch[1]", "/query/branch[2]",
                                      "/query/pipeline/subcontext/query/branch"}));
  // The query alone sees all its own pushes, whatever the position, and not
  // the push inside the sub-query.
  const std::vector<std::string> own = {"/query/pipeline/push", "/query/pipeline/subcontext",
                                        "/query/pipeline/expr-push"};
  EXPECT_EQ(words(*tree, reflect::visible_pushes(*tree, {query}, 0)), own);
  // From inside the sub-query: the outer pushes before the position, then all inner ones.
  const std::size_t position = at("/query/pipeline/subcontext/query/pipeline/push");
  EXPECT_EQ(words(*tree, reflect::visible_pushes(*tree, {query, inner}, position)),
            (std::vector<std::string>{"/query/pipeline/push", "/query/pipeline/subcontext",
                                      "/query/pipeline/subcontext/query/pipeline/push"}));
  const auto all = reflect::visible_pushes(*tree, {query}, 0);
  EXPECT_EQ(reflect::last_push_named(*tree, all, 0, "p"), std::nullopt);
  EXPECT_EQ(reflect::last_push_named(*tree, all, tree->size(), "p"), at("/query/pipeline/push"));
  EXPECT_EQ(reflect::last_push_named(*tree, all, tree->size(), "zz"), std::nullopt);
  EXPECT_EQ(reflect::same_name_siblings(*tree, at("/query/branch[2]")),
            (std::vector<std::size_t>{at("/query/branch[1]"), at("/query/branch[2]")}));
}

TEST(ReflectTree, LastPushNamedPrefersTheLatestCandidate) {
  ReflectTree tree;
  const std::size_t a = reflect::add_node(tree, "push", {{"name", Value::of_text("x")}}, 0);
  const std::size_t b = reflect::add_node(tree, "push", {{"name", Value::of_text("x")}}, 0);
  const std::size_t c = reflect::add_node(tree, "push", {{"name", Value::of_int(1)}}, 0);
  EXPECT_EQ(reflect::last_push_named(tree, {a, b, c}, 10, "x"), b);
  EXPECT_EQ(reflect::last_push_named(tree, {a, b, c}, b, "x"), a);
  EXPECT_EQ(reflect::last_push_named(tree, {a, b, c}, 10, "1"), std::nullopt);
}

Operand operand_of(std::string_view text) {
  Query q = test::parse_query("/a | (" + std::string(text) + ")");
  if (q.pipeline.empty()) return {};
  const auto* expr = std::get_if<Command::Expr>(&q.pipeline.front().stage);
  return expr && expr->value ? *expr->value : Operand{};
}

TEST(ReflectNames, RegistersAndVocabulary) {
  using reflect::NameSet;
  EXPECT_EQ(reflect::query_register_names(test::parse_query("/a | .a | .b(1) | [$.a > 1] | ($.) | ($.3) | (@.)")),
            (NameSet{"3", "a", "b"}));
  EXPECT_EQ(reflect::expression_vocabulary(operand_of(R"("x" + 5 + /item::k)")), (NameSet{"item", "x"}));
  const Query q = test::parse_query("/a | .n | upper");
  EXPECT_EQ(reflect::commands_register_names(q.pipeline), (NameSet{"n"}));
  EXPECT_EQ(reflect::expression_register_names(operand_of("$.t + 1")), (NameSet{"t"}));
  // A "name" property that is not a text counts for nothing, and only the first is read.
  ReflectTree tree;
  reflect::add_node(tree, "push", {{"name", Value::of_int(1)}, {"name", Value::of_text("late")}}, 0);
  reflect::add_node(tree, "recall", {{"ref", Value::of_text("$.")}}, 0);
  EXPECT_TRUE(reflect::register_names(tree).empty());
}

TEST(ReflectNames, MacroArguments) {
  std::vector<reflect::MacroArgument> items;
  items.push_back({"width", Operand{Operand::Literal{Value::of_int(3)}}});
  items.push_back({"cols", std::vector<Operand>{operand_of("::a"), operand_of("2 + 1")}});
  const ReflectTree tree = reflect::reflect_macro_arguments(items);
  EXPECT_EQ(rows(tree),
            "/width form=\"3\"\n"
            "/width/literal value=3 type=\"int\" form=\"3\"\n"
            "/cols\n"
            "/cols/path form=\"::a\"\n"
            "/cols/path/projection kind=\"property\" key=\"a\"\n"
            "/cols/arith op=\"+\" form=\"2 + 1\"\n"
            "/cols/arith/literal[1] value=2 type=\"int\"\n"
            "/cols/arith/literal[2] value=1 type=\"int\"\n");
}

TEST(ReflectXml, ElementNamesAndNamelessNodes) {
  EXPECT_EQ(serialize::xml_name_or_item("expr-push"), "expr-push");
  EXPECT_EQ(serialize::xml_name_or_item("_a.b:c"), "_a.b:c");
  EXPECT_EQ(serialize::xml_name_or_item("\u0436\u0661"), "\u0436\u0661");
  for (std::string_view bad : {"", "1a", "-a", "a b", "a/b"}) EXPECT_EQ(serialize::xml_name_or_item(bad), "item");
  auto tree = reflect::parse_query_tree("/a | upper");
  ASSERT_TRUE(tree);
  auto writer = [](std::string& out, std::size_t index, std::string_view name) {
    out += '<' + std::string(name) + ' ' + std::to_string(index) + "/>";
  };
  EXPECT_EQ(serialize::xml_of_children(*tree, tree->nodes[0].children, writer), "<query 1/>");
  const std::vector<std::size_t> odd = {0, 99};
  EXPECT_EQ(serialize::xml_of_children(*tree, odd, writer), "<item 0/><item 99/>");
  EXPECT_EQ(serialize::xml_of_children(*tree, {}, writer), "");
}

// Long chains nest on their left side; the walk keeps them off the call stack.
TEST(ReflectTree, LongChainsReflect) {
  constexpr int kTerms = 100000;
  std::string ors = "/a | [";
  std::string sums = "/a | (";
  std::string fields = "/a | ($_";
  for (int i = 0; i < kTerms; ++i) {
    ors += i == 0 ? "::x = 1" : " || ::x = 1";
    sums += i == 0 ? "1" : " + 1";
    fields += ":f";
  }
  for (const std::string& text : {ors + "]", sums + ")", fields + ")"}) {
    auto tree = reflect::parse_query_tree(text);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_GT(tree->size(), static_cast<std::size_t>(kTerms));
    // The deepest node's path walks the whole chain.
    std::vector<std::size_t> depth(tree->size(), 0);
    std::size_t deepest = 0;
    for (std::size_t i = 1; i < tree->size(); ++i) {
      depth[i] = depth[*tree->nodes[i].parent] + 1;
      if (depth[i] > depth[deepest]) deepest = i;
    }
    EXPECT_GT(depth[deepest], static_cast<std::size_t>(kTerms) - 2);
    EXPECT_GT(reflect::node_path(*tree, deepest).size(), static_cast<std::size_t>(kTerms));
  }
}

}  // namespace
