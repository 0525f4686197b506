/*
 * Pins each stage of the SQL translator, from tokens to the parsed statement to the query text,
 * plus the SQL handed to SQLite. Small helpers flatten a result into plain text or a list, with a
 * failure turned into an entry that starts with "error: ", so one table can hold accepted and
 * refused inputs side by side. Tokens and statements are views, so the tests keep the source
 * string and the token list in named locals while they read from them. The long inputs guard
 * against recursion per nesting level, and the corpus test runs only where the environment names a
 * data directory.
 */
#include "vesko-sql/src/sql.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::sql {
namespace {

// Joins the debug forms with single blanks. A source that yields no token, such as a lone comment,
// gives the empty string, which differs from a failure because that starts with "error: ". The
// result owns its characters, so it outlives the token list that dies here.
std::string token_forms(std::string_view source) {
  auto tokens = tokenize(clean(source));
  if (!tokens) return "error: " + tokens.error().to_string();
  std::string out;
  for (const SqlToken& t : tokens->tokens) {
    if (!out.empty()) out += ' ';
    out += debug_form(t);
  }
  return out;
}

TEST(SqlTokenize, TokensAndTheirDebugForms) {
  struct Case {
    std::string_view source;
    std::string_view forms;
  };
  // Only the unbroken run of ';' at the end goes: "t; ;" loses its last one, and the blank then in
  // the way keeps the other as Sym(';'). Numbers take the longest form that fits: "1.2.3" stops at
  // the second point and gives "1.2" and ".3", while "2e" has no digits after the e and falls
  // apart into a number and a word. A point before a digit starts a number, so "x.5" holds no
  // Sym('.'), unlike "b.c". A block comment left open runs to the end without an error.
  const Case cases[] = {
      {"select * from t;", R"(Word("select") Sym('*') Word("from") Word("t"))"},
      {"SELECT * FROM t; ;", R"(Word("SELECT") Sym('*') Word("FROM") Word("t") Sym(';'))"},
      {"  a;;;  ", R"(Word("a"))"},
      {"'it''s'", R"(Str("it's"))"},
      {"''''", R"(Str("'"))"},
      {"''", R"(Str(""))"},
      {"1.2.3 1. 007", R"(Num("1.2") Num(".3") Num("1.") Num("007"))"},
      // exponents where digits follow the e, a point before digits, hexadecimal
      {"1e1 1.5E-3 .5 0x1F 2e x.5", R"(Num("1e1") Num("1.5E-3") Num(".5") Num("0x1F") Num("2") Word("e") )"
                                     R"(Word("x") Num(".5"))"},
      {"[a b] [x]", R"(Word("a b") Word("x"))"},
      {"a<>b!=c<=d>=e<f>g=h", R"(Word("a") Op2("<>") Word("b") Op2("!=") Word("c") Op2("<=") Word("d") Op2(">=") )"
                              R"(Word("e") Sym('<') Word("f") Sym('>') Word("g") Sym('=') Word("h"))"},
      // comments are blanks, as SQLite reads them; a lone '-' is a symbol
      {"--x", ""},
      {"a -- b\n- c /* d */ e /* f", R"(Word("a") Sym('-') Word("c") Word("e"))"},
      {"(a,b.c)", R"(Sym('(') Word("a") Sym(',') Word("b") Sym('.') Word("c") Sym(')'))"},
      {"\"first name\" `x\"y` \"\"", R"(Word("first name") Word("x\"y") Word(""))"},
      {"_a1 éé٣ x2y", R"(Word("_a1") Word("éé٣") Word("x2y"))"},
      {"'a\\b'", R"(Str("a\\b"))"},
      {"\"a\tb\nc\"", R"(Word("a\tb\nc"))"},
      {"\"\x01\xCC\x81\"", R"(Word("\u{1}\u{301}"))"},
      {"\xE2\x80\x83 a \xE3\x80\x80", R"(Word("a"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(token_forms(c.source), c.forms) << c.source;
}

TEST(SqlTokenize, Errors) {
  struct Case {
    std::string_view source;
    std::string_view display;
  };
  const Case cases[] = {
      {"'abc", "SQL syntax error: unterminated string"},
      {"'it''", "SQL syntax error: unterminated string"},
      {"\"abc", "SQL syntax error: unterminated quoted identifier"},
      {"`abc\"", "SQL syntax error: unterminated quoted identifier"},
      {"a = !b", "SQL syntax error: unexpected character '!'"},
      {"a ? b", "SQL syntax error: unexpected character '?'"},
      {"a \\ b", "SQL syntax error: unexpected character '\\'"},
      {"a \x01 b", "SQL syntax error: unexpected character '\\u{1}'"},
      {"a \x7f", "SQL syntax error: unexpected character '\\u{7f}'"},
      {"\xCC\x81", "SQL syntax error: unexpected character '\\u{301}'"},
  };
  for (const Case& c : cases) {
    auto tokens = tokenize(clean(c.source));
    // Has to be an ASSERT: error() may only be called on a result that holds no value, so the loop
    // must stop here if the source was accepted.
    ASSERT_FALSE(tokens) << c.source;
    EXPECT_EQ(tokens.error().kind, SqlErrorKind::Syntax);
    EXPECT_EQ(tokens.error().to_string(), c.display) << c.source;
  }
}

TEST(SqlTokenize, OptionalTokenForm) {
  // The remaining fields keep their defaults, since the form of a symbol shows only its character.
  // In the second check nullptr selects the pointer overload, which is the one that writes "None".
  SqlToken sym{SqlToken::Kind::Sym, ')', {}};
  EXPECT_EQ(debug_form(&sym), "Some(Sym(')'))");
  EXPECT_EQ(debug_form(nullptr), "None");
}

// The condition tree in prefix form; recursion is fine on the small trees here.
std::string shape(const SqlSelect& st, std::uint32_t node) {
  const SqlPredicate& p = st.nodes[node];
  switch (p.kind) {
    case PredicateKind::And: return "And(" + shape(st, p.left) + ", " + shape(st, p.right) + ")";
    case PredicateKind::Or: return "Or(" + shape(st, p.left) + ", " + shape(st, p.right) + ")";
    case PredicateKind::Not: return "Not(" + shape(st, p.left) + ")";
    default: break;
  }
  // From here `left` is an index into the leaves, whereas for And, Or and Not it was an index into
  // the nodes. The first switch must therefore have returned for those three kinds before this
  // line runs.
  const SqlLeaf& leaf = st.leaves[p.left];
  std::string value;
  // The other leaf kinds do not use `value`, so it stays empty for them. A number's sign is kept
  // apart from its digits and is put back here, which is why "-5" and "- 5" print alike.
  if (p.kind == PredicateKind::Compare || p.kind == PredicateKind::AggregateCompare) {
    switch (leaf.value.kind) {
      case SqlValue::Kind::Column: value = "col " + std::string(leaf.value.column.name); break;
      case SqlValue::Kind::Str: value = "str " + std::string(leaf.value.text); break;
      case SqlValue::Kind::Num: value = (leaf.value.negative ? "-" : "") + std::string(leaf.value.text); break;
      case SqlValue::Kind::Null: value = "null"; break;
    }
  }
  switch (p.kind) {
    case PredicateKind::Compare: return std::string(leaf.column.name) + " " + std::string(leaf.op) + " " + value;
    case PredicateKind::AggregateCompare:
      // Prints the enumerator's number, so the expected texts depend on the order of
      // AggregateKind: COUNT(*) is agg0, COUNT(x) agg1 and SUM agg2. An enumerator inserted before
      // these would change them. A missing argument prints as "(*)", also for SUM(*), which
      // parses.
      return "agg" + std::to_string(static_cast<int>(leaf.aggregate.kind)) +
             (leaf.aggregate.argument ? "(" + std::string(leaf.aggregate.argument->name) + ")" : "(*)") + " " +
             std::string(leaf.op) + " " + value;
    case PredicateKind::Like: return std::string(leaf.column.name) + " like " + std::string(leaf.pattern);
    case PredicateKind::IsNull: return std::string(leaf.column.name) + (leaf.is_null ? " is null" : " is not null");
    // Shows just the length of the list: (1, 'a', NULL) becomes "in 3", and the kinds and texts of
    // the values are not checked by this form.
    case PredicateKind::In: return std::string(leaf.column.name) + " in " + std::to_string(leaf.values.size());
    default: return "?";
  }
}

std::string where_shape(std::string_view condition) {
  // Must be a named string, because the tokens and the statement point into it until shape() has
  // built its own text. The fixed prefix supplies the WHERE, and the dereference of `where` below
  // relies on a successful parse having stored its root.
  const std::string source = "SELECT * FROM t WHERE " + std::string(condition);
  auto tokens = tokenize(clean(source));
  if (!tokens) return "error: " + tokens.error().to_string();
  auto st = parse(*tokens);
  if (!st) return "error: " + st.error().to_string();
  return shape(*st, *st->where);
}

TEST(SqlParse, ConditionTrees) {
  struct Case {
    std::string_view condition;
    std::string_view shape;
  };
  // The rows fix precedence and grouping: NOT binds tighter than AND, AND tighter than OR, and
  // equal operators group to the left. Parentheses steer the tree but leave no node, so "((a =
  // 1))" is the bare comparison. "<>" is stored as "!=". The printed form drops qualifiers, so t.b
  // shows as "col b". Among the errors, a broken statement is a syntax error, while SQL that is
  // understood but has no translation is unsupported and quotes the text concerned.
  const Case cases[] = {
      {"a = 1 OR b = 2 OR c = 3", "Or(Or(a = 1, b = 2), c = 3)"},
      {"a = 1 AND b = 2 AND c = 3", "And(And(a = 1, b = 2), c = 3)"},
      {"a = 1 OR b = 2 AND NOT c = 3", "Or(a = 1, And(b = 2, Not(c = 3)))"},
      {"NOT a = 1 AND b = 2", "And(Not(a = 1), b = 2)"},
      {"NOT (a = 1 AND b = 2)", "Not(And(a = 1, b = 2))"},
      {"(a = 1 OR b = 2) AND c = 3", "And(Or(a = 1, b = 2), c = 3)"},
      {"((a = 1))", "a = 1"},
      {"NOT NOT a = 1", "Not(Not(a = 1))"},
      {"a = 1 AND (b = 2 OR c = 3) OR d = 4", "Or(And(a = 1, Or(b = 2, c = 3)), d = 4)"},
      {"a <> 1", "a != 1"},
      {"a != 1", "a != 1"},
      {"a = -5", "a = -5"},
      {"a = - 5", "a = -5"},
      {"a = NULL", "a = null"},
      {"a = nullx", "a = col nullx"},
      {"a = t.b", "a = col b"},
      {"a IS NOT NULL", "a is not null"},
      {"a is null", "a is null"},
      {"a IN (1, 'a', NULL)", "a in 3"},
      {"a LIKE 'x%'", "a like x%"},
      {"COUNT(*) > 5", "agg0(*) > 5"},
      {"COUNT(x) > 5", "agg1(x) > 5"},
      {"SUM(*) >= 1", "agg2(*) >= 1"},
      {"a = 1 OR", "error: SQL syntax error: expected an identifier, found the end of the statement"},
      {"(a = 1", "error: SQL syntax error: expected ')'"},
      {"(a = 1 b", "error: SQL syntax error: expected ')'"},
      {"NOT", "error: SQL syntax error: expected an identifier, found the end of the statement"},
      {"a == 1", "error: unsupported SQL construct: cannot translate the operator ==: a == 1"},
      {"a NOT LIKE 'x'", "error: unsupported SQL construct: cannot translate NOT LIKE: a NOT LIKE 'x'"},
      {"a BETWEEN 1 AND 2", "error: unsupported SQL construct: cannot translate BETWEEN: a BETWEEN 1 AND 2"},
      {"a = -b", "error: unsupported SQL construct: cannot translate a negated expression: -b"},
      {"a = -", "error: SQL syntax error: expected a number after '-'"},
      {"a IS 5", "error: unsupported SQL construct: cannot translate IS with a value other than NULL: a IS 5"},
      {"a IS NOT", "error: SQL syntax error: expected NULL"},
      {"a IN ()", "error: unsupported SQL construct: cannot translate an empty IN list: a IN ()"},
      {"a IN (1, )", "error: SQL syntax error: expected a value, found )"},
      {"a IN (1, 2", "error: SQL syntax error: expected ')' after IN list"},
      {"a IN 1", "error: SQL syntax error: IN takes a parenthesized list"},
      {"a LIKE x", "error: unsupported SQL construct: cannot translate LIKE with a pattern that is no text literal: a LIKE x"},
      {"a LIKE", "error: SQL syntax error: LIKE takes a string pattern"},
      {"COUNT(x > 1", "error: SQL syntax error: expected ')' after aggregate"},
      {"1 = a", "error: unsupported SQL construct: cannot translate a condition that starts with a value: 1 = a"},
  };
  for (const Case& c : cases) EXPECT_EQ(where_shape(c.condition), c.shape) << c.condition;
}

TEST(SqlParse, StatementParts) {
  const std::string source =
      "select distinct a.x AS y FROM orders o JOIN customers AS c ON o.cust = c.id "
      "GROUP BY k HAVING n > 1 ORDER BY z desc LIMIT 7";
  auto tokens = tokenize(clean(source));
  ASSERT_TRUE(tokens);
  auto st = parse(*tokens);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_TRUE(st->distinct);
  // Guards the indexing that follows, which would read past an empty vector. The optional parts
  // below are read with value_or(""), so a part that the parse left out fails its comparison
  // instead of being dereferenced.
  ASSERT_EQ(st->items.size(), 1u);
  EXPECT_EQ(st->items[0].column.qualifier.value_or(""), "a");
  EXPECT_EQ(st->items[0].alias.value_or(""), "y");
  EXPECT_EQ(st->from, "orders");
  EXPECT_EQ(st->from_alias.value_or(""), "o");
  ASSERT_TRUE(st->join);
  EXPECT_EQ(st->join->table, "customers");
  EXPECT_EQ(st->join->alias.value_or(""), "c");
  EXPECT_EQ(st->join->on_left.name, "cust");
  EXPECT_EQ(st->join->on_right.qualifier.value_or(""), "c");
  EXPECT_EQ(st->group_by->name, "k");
  ASSERT_TRUE(st->having);
  EXPECT_TRUE(st->order_by->descending);
  EXPECT_EQ(st->limit.value_or(""), "7");
}

// An empty list means the statement translated without a note. A refusal becomes a single entry
// starting with "error: ", which cannot be mistaken for that.
std::vector<std::string> notes_of(std::string_view sql) {
  auto t = translate(sql);
  if (!t) return {"error: " + t.error().to_string()};
  return t->notes;
}

// A translation keeps SQL's meaning; the one note left says that SELECT *
// answers the row nodes, which stand for SQL's rows.
TEST(SqlTranslate, OnlySelectStarKeepsANote) {
  const std::string star = "SELECT *: the result is the row nodes (their locators print)";
  struct Case {
    std::string_view sql;
    std::vector<std::string> notes;
  };
  // "HAVING count > 1" works without an alias because COUNT(x) is answered under the name "count".
  // The LIKE patterns '%' and 'x' translate, but 'a_b' is refused for its '_' wildcard.
  const std::vector<Case> cases = {
      {"SELECT * FROM users", {star}},
      {"SELECT * FROM t WHERE a LIKE '%' AND b LIKE 'x' ORDER BY a DESC", {star}},
      {"SELECT name, age AS years FROM users WHERE age >= 18 ORDER BY name DESC LIMIT 10", {}},
      {"SELECT DISTINCT city FROM users ORDER BY city LIMIT 5", {}},
      {"SELECT COUNT(email) FROM users", {}},
      {"SELECT dept, COUNT(x) FROM emp GROUP BY dept HAVING count > 1", {}},
      {"SELECT o.id FROM orders o JOIN customers c ON o.cust = c.id WHERE c.name LIKE 'a%' OR c.name LIKE '%b'", {}},
      {"SELECT a FROM t WHERE a LIKE 'a_b'", {"error: unsupported SQL construct: LIKE pattern 'a_b' (only simple "
                                              "%x%, x%, %x forms translate)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(notes_of(c.sql), c.notes) << c.sql;
}

TEST(SqlTranslate, ErrorKindsAndDisplay) {
  auto syntax = translate("SELECT a AS 5 FROM t");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind, SqlErrorKind::Syntax);
  EXPECT_EQ(syntax.error().message, "expected an identifier, found 5");
  EXPECT_EQ(syntax.error().to_string(), "SQL syntax error: expected an identifier, found 5");

  // The FROM and JOIN tables are a and b, so z names neither of them. This counts as a syntax
  // error, whereas the DELETE below is refused as unsupported. `message` holds the bare text, and
  // to_string() puts the prefix for the kind in front.
  auto qualifier = translate("SELECT z.a FROM a JOIN b ON a.x = b.y");
  ASSERT_FALSE(qualifier);
  EXPECT_EQ(qualifier.error().kind, SqlErrorKind::Syntax);
  EXPECT_EQ(qualifier.error().message, "unknown table qualifier 'z'");

  auto unsupported = translate("DELETE FROM t");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind, SqlErrorKind::Unsupported);
  EXPECT_EQ(unsupported.error().to_string(), "unsupported SQL construct: only SELECT statements translate");
}

TEST(SqlTranslate, Helpers) {
  EXPECT_TRUE(is_register_name("count"));
  EXPECT_TRUE(is_register_name("_x1"));
  EXPECT_TRUE(is_register_name("ñé٣"));
  EXPECT_FALSE(is_register_name(""));
  EXPECT_FALSE(is_register_name("1x"));
  EXPECT_FALSE(is_register_name("n n"));
  EXPECT_FALSE(is_register_name("a-b"));
  // '%' and the blank pass through unescaped, but '/' gets a backslash along with the regex
  // operators.
  EXPECT_EQ(escape_regex(R"(\.+*?()|[]{}^$/ a%b)"), R"(\\\.\+\*\?\(\)\|\[\]\{\}\^\$\/ a%b)");
  EXPECT_EQ(render_string("a\"b$c\\d`e'f\ng"), "\"a\\\"b\\$c\\\\d\\`e'f\ng\"");
  EXPECT_EQ(render_name("first name").value_or("!"), "'first name'");
  // The keyword check is case-sensitive: "and" must be quoted, "AND" stays bare. In the same way a
  // point is allowed inside a bare name but not at its start. value_or("!") makes an unexpected
  // refusal visible as "!".
  EXPECT_EQ(render_name("and").value_or("!"), "'and'");
  EXPECT_EQ(render_name("AND").value_or("!"), "AND");
  EXPECT_EQ(render_name(".x").value_or("!"), "'.x'");
  EXPECT_EQ(render_name("a.b-c_1").value_or("!"), "a.b-c_1");
  // A '+' glued into a name reads as an operator: the name is quoted.
  EXPECT_EQ(render_name("c+d").value_or("!"), "'c+d'");
  EXPECT_EQ(render_name("").value_or("!"), "''");
  // Names are quoted with single quotes, so a name that contains one is refused with an error
  // instead of being rendered.
  EXPECT_EQ(render_name("it's").error().message, "the identifier \"it's\" (a quote inside a quoted identifier)");
  EXPECT_EQ(aggregate_output_name(AggregateKind::Avg), "mean");
}

// The module tests compare only note-free corpus lines with a SQL engine;
// the note counts they rely on are checked here, where notes are visible.
TEST(SqlTranslate, CorpusNoteCounts) {
  const char* root = std::getenv("VESKO_TEST_DATA");
  if (root == nullptr) GTEST_SKIP() << "VESKO_TEST_DATA is not set";
  std::ifstream in(std::string(root) + "/translate/sql/corpus.tsv");
  ASSERT_TRUE(in.is_open());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    // A line is the expected note count, a tab, then the statement: "1", tab, "SELECT * FROM
    // users" expects one note. The count is compared as text, so it has to be written the way
    // std::to_string writes it, without padding.
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string sql = line.substr(tab + 1);
    auto t = translate(sql);
    ASSERT_TRUE(t) << sql << ": " << t.error().to_string();
    EXPECT_EQ(std::to_string(t->notes.size()), line.substr(0, tab)) << sql;
    ++checked;
  }
  // Keeps a corpus of nothing but blank lines and '#' lines from passing with no statement
  // checked.
  EXPECT_GT(checked, 0);
}

// Nesting and length are both input-controlled: none of these may recurse
// per level.
TEST(SqlTranslate, DeepAndLongInputs) {
  constexpr int n = 200000;
  // The text that comes before the condition for table t and column a. It is compared literally,
  // so a change to how the translation checks tables or columns has to be repeated here.
  const std::string head =
      "( /(/(?i)^t$/)|/{0}[!( /(/(?i)^t$/)[(!(::::columns != null) || ((::::columns == (/(?i)^a$/) || \"${null:?no "
      "such column: a}\" = \"\")))]) && ((( !( /*/*) && !( /*<scalar>) && (!(::::table != null) || ::::table "
      "== (/(?i)^t$/))) && (!(::::columns != null) || ((::::columns == (/(?i)^a$/) || \"${null:?no such column: a}\" = "
      "\"\")))) || \"${null:?no such table: t}\" = \"\")])/*[";
  std::string chain = "SELECT * FROM \"t\" WHERE \"a\" = 0";
  // Makes 200000 comparisons, a = 0 to a = 199999. As OR groups to the left, the tree is a left
  // spine almost as deep, so the text opens with a run of parentheses, of which the first eight
  // are checked. The last value is searched for only in the final 400 bytes, to show that the end
  // of the chain was written.
  for (int i = 1; i < n; ++i) chain += " OR \"a\" = " + std::to_string(i);
  auto t = translate(chain);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->text.substr(0, head.size() + 8), head + "((((((((");
  EXPECT_NE(t->text.find("== \"199999\"", t->text.size() - 400), std::string::npos);
  EXPECT_TRUE(t->text.ends_with(")]"));

  auto single = translate("SELECT * FROM \"t\" WHERE \"a\" = 1");
  ASSERT_TRUE(single);
  const std::string equal = single->text;
  // Parentheses add no node, so 200000 pairs around one comparison must give exactly the text of
  // the bare comparison.
  std::string parens = "SELECT * FROM \"t\" WHERE " + std::string(n, '(') + "\"a\" = 1" + std::string(n, ')');
  t = translate(parens);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->text, equal);

  std::string nots = "SELECT * FROM \"t\" WHERE ";
  // The expectation below needs n to be even: 200000 NOTs cancel out. With an odd n this result
  // and the next one would change places.
  for (int i = 0; i < n; ++i) nots += "NOT ";
  nots += "\"a\" = 1";
  t = translate(nots);
  ASSERT_TRUE(t) << t.error().to_string();
  // NOT is carried to the comparison: an even chain leaves it as written,
  // an odd one negates the operator.
  EXPECT_EQ(t->text, equal);
  // Cuts the shared "SELECT ... WHERE " off `nots` and puts one more NOT in front. That makes
  // 200001, an odd number, so the text must equal that of "<>".
  t = translate("SELECT * FROM \"t\" WHERE NOT " + nots.substr(std::string_view("SELECT * FROM \"t\" WHERE ").size()));
  ASSERT_TRUE(t) << t.error().to_string();
  auto unequal = translate("SELECT * FROM \"t\" WHERE \"a\" <> 1");
  ASSERT_TRUE(unequal);
  EXPECT_EQ(t->text, unequal->text);

  std::string in = "SELECT * FROM \"t\" WHERE \"a\" IN (0";
  for (int i = 1; i < n; ++i) in += ", " + std::to_string(i);
  in += ")";
  t = translate(in);
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->text.substr(0, head.size() + 2), head + "((");
  EXPECT_NE(t->text.find("== \"199999\"", t->text.size() - 400), std::string::npos);

  auto unclosed = translate("SELECT * FROM t WHERE " + std::string(n, '(') + "a = 1");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().message, "expected ')'");
}


// What SQLite is handed: the statement's shape and names as the translation
// answers them, and no handing of a form whose rows the translation orders
// in its own way.
TEST(SqlHandover, ShapesNamesAndRefusals) {
  struct Case {
    std::string_view sql;
    bool handed;
    SqlHandover::Shape shape;
    std::vector<std::string> names;
  };
  using S = SqlHandover::Shape;
  // A Records name is the alias if there is one, else the column's or the aggregate's own name, as
  // "count" shows. A single DISTINCT column has the shape Column, and an aggregate without groups
  // has One. A join is handed over for COUNT(*) but not for its rows. The ';' in the middle is no
  // trailing one, so that statement is refused, and one that does not parse gives none as well.
  // For refused rows the shape and names are filler that is never compared.
  const Case cases[] = {
      {"SELECT w, id AS k FROM e WHERE id = 3", true, S::Records, {"w", "k"}},
      {"SELECT dept, COUNT(*) FROM e GROUP BY dept", true, S::Records, {"dept", "count"}},
      {"SELECT AVG(v) AS m, dept FROM e GROUP BY dept ORDER BY m DESC", true, S::Records, {"m", "dept"}},
      {"SELECT DISTINCT dept FROM e", true, S::Column, {}},
      {"SELECT MAX(v) FROM e WHERE dept = 'x'", true, S::One, {}},
      {"SELECT COUNT(*) FROM e JOIN d ON e.dept = d.name", true, S::One, {}},
      {"SELECT * FROM e", false, S::Records, {}},
      {"SELECT e.w, d.name FROM e JOIN d ON e.dept = d.name", false, S::Records, {}},
      {"SELECT w FROM e; DELETE FROM e", false, S::Records, {}},
      {"SELEC w FROM e", false, S::Records, {}},
  };
  for (const Case& c : cases) {
    const auto h = handover(c.sql);
    ASSERT_EQ(h.has_value(), c.handed) << c.sql;
    if (!h) continue;
    EXPECT_EQ(h->shape, c.shape) << c.sql;
    if (c.shape == S::Records) {
      EXPECT_EQ(h->names, c.names) << c.sql;
    }
  }
}

TEST(SqlHandover, TextBytesMatterWhereTheAnswerDoesNotShowThem) {
  struct Case {
    std::string_view sql;
    std::vector<bool> bytes;  // per column read, in the order written
  };
  // Equality with the ASCII 'x' leaves a's flag false, while an order against a text with é sets
  // b's. Grouping by a clears the flag when a is answered too, since the keys then show the
  // difference; counting the groups alone sets it, and so does ordering them by a under a LIMIT.
  // MAX and both join keys set it, LIKE 'x%' and SUM do not.
  const Case cases[] = {
      {"SELECT id FROM t WHERE a = 'x' AND b < 'caf\xc3\xa9'", {true, false, true}},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", {false, false}},
      {"SELECT COUNT(*) FROM t GROUP BY a", {true}},
      {"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a LIMIT 2", {true, true}},
      {"SELECT MAX(a) FROM t WHERE a LIKE 'x%'", {true, false}},
      {"SELECT SUM(a) FROM t", {false}},
      {"SELECT COUNT(*) FROM t JOIN u ON t.a = u.b", {true, true}},
  };
  for (const Case& c : cases) {
    const auto h = handover(c.sql);
    ASSERT_TRUE(h.has_value()) << c.sql;
    std::vector<bool> bytes;
    for (const auto& r : h->reads) bytes.push_back(r.bytes);
    EXPECT_EQ(bytes, c.bytes) << c.sql << "\n" << h->sql;
  }
}

// A condition as long as a statement allows is written without recursion.
TEST(SqlHandover, LongConditionChains) {
  std::string sql = "SELECT id FROM t WHERE a = 0";
  // Adds 49999 comparisons to the first, 50000 in all. Each one records its own read of a, without
  // merging repeats, and the answered id adds one more, which gives the 50001 expected below.
  for (int i = 1; i < 50000; ++i) sql += " OR a = " + std::to_string(i);
  const auto h = handover(sql);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->reads.size(), 50001u);
}

}  // namespace
}  // namespace vesko::sql
