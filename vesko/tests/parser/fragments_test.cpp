/*
 * Checks how fragments and macros are defined, called and expanded, and how interpolation holes
 * inside strings are parsed, by comparing printed results. Most tests are tables: a short query
 * runs through lexer and parser, and its printed tree must equal that of the same query written
 * out by hand, or its error text must equal a fixed message. Definition texts go through an entry
 * of their own that yields success or an error. Some tests drive the parser state directly, since
 * name lookup, depth counting and the lending of the fragment table hardly show in a query's
 * result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/quote.hpp"
#include "parser/fragments.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "parser/internal.hpp"

namespace {

using namespace vesko;

// Success and failure share one text field, so a test can compare either with a plain string. The
// braced returns in fragment_run fill the fields by position, so their order matters.
struct FragmentOutcome {
  bool ok = false;
  std::string text;  // the tree, or the error's display text
  // Means something only when ok is false: a successful run leaves Parse here too.
  ErrorKind kind = ErrorKind::Parse;
};

// Runs a whole query, with its leading definitions, through lexer and parser. The first stage that
// fails supplies both the text and the kind, so a caller can tell an unsupported feature from a
// syntax error.
FragmentOutcome fragment_run(std::string_view query) {
  auto lexed = lexer::lex(query);
  if (!lexed) return {false, lexed.error().to_string(), lexed.error().kind};
  // No spans are passed, so outcomes built here say nothing about error positions;
  // ErrorPositionIsTheCallSite hands the spans over itself.
  auto parsed = parser::parse(lexed->tokens, std::nullopt);
  if (!parsed) return {false, parsed.error().to_string(), parsed.error().kind};
  // The tree with every command written out.
  std::string text = debug_tree(*parsed);
  // Each command adds one piece after " ; ", so "/x | upper | trim" adds two and "/x" adds none.
  // Two outcomes compare equal only when the tree and this list of commands both print the same.
  for (const Command& command : parsed->pipeline) text += " ; " + debug_command(command);
  return {true, text, ErrorKind::Parse};
}

// Reduces a definitions text to "ok" or the error's display text; the parsed definitions
// themselves are dropped, so these tests can't tell what a body turned into.
// SplicesMatchTheWrittenOutQuery covers that side.
std::string defs_outcome(std::string_view text) {
  auto result = defs::parse_defs_text(text);
  return result ? "ok" : result.error().to_string();
}

// Builds nested or long queries, such as "(((" for "(" and 3. A count of zero gives an empty
// string.
std::string fragment_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every text must be accepted as a whole, the empty one included.
TEST(Definitions, FilesThatParse) {
  // The rows pin some less obvious allowances: "," and ";" both separate parameters, a parameter
  // name may be repeated, "&a" and "&a+" are two distinct names, and a "@rest" parameter may stand
  // alone or last. The comment rows cover indentation by spaces or a tab, CRLF line ends, and a
  // comment line in the middle of a statement.
  for (const char* text : {
           "",
           "def &f: /x ;",
           "def &f($a; $b): /x ;",
           "def &f($a, $b): /x ;",
           "def &f($a, $a): /x ;",
           "def &f($été): /x ;",
           "def &f: /a || /b ;",
           "def &f: ^/a ;",
           "def &f: /a <=> /b ;",
           "def &f: | .push(::x) ;",
           "def &f: @| count ;",
           "def &f($n): [::a > $n][2] ;",
           "def &f: = 1 + 2 ;",
           "def &a: /x ;\ndef &b: &a/y ;",
           "def &a: /x ; def &a+: /y ;",
           "def &f: /x ; def &g: /y ; macro &m: /z ;",
           "macro &m: /x ;",
           "macro &m($data): /x ;",
           "macro &m!: /x ;",
           "macro &m!($d; @rest): /x ;",
           "macro &m(@r): /x ;",
           "macro &m($a, $b): ^ ;",
           "# leading comment\ndef &f: /x ;",
           "   # indented comment\ndef &f: /x ;",
           "\t# tab\r\ndef &f: /x ;\r\n# trailing\r\n",
           "def &f:\n# inside a statement\n/x ;",
       }) {
    // The text is streamed into the failure message because the loop would otherwise not show
    // which row failed.
    EXPECT_EQ(defs_outcome(text), "ok") << text;
  }
}

// Each row holds a text and the exact message it must give, without the leading "parse error: ".
TEST(Definitions, FilesThatFail) {
  // Definitions and macros share one set of names, and the "!" is not part of a name: "macro &f!"
  // after "def &f" is a duplicate. A body is resolved where it is defined, so "def &f: &g ;" fails
  // at once when no &g came before it. Errors from inside a fragment body carry a second "parse
  // error: " after the "in fragment '&f' body" prefix, while the macro row with the same bad body
  // carries no such wrapping.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"def &f(): /x ;", "expected '$' before a parameter name"},
      {"def &f($a;): /x ;", "expected '$' before a parameter name"},
      {"def &f($_x): /x ;", "parameter name '$_x' collides with a capsa-scope operand"},
      {"def &f($_): /x ;", "parameter name '$_' collides with a capsa-scope operand"},
      {"def &f($ord): /x ;", "parameter name '$ord' collides with a capsa-scope operand"},
      {"def &f($ordinal): /x ;", "parameter name '$ordinal' collides with a capsa-scope operand"},
      {"def &f($a $b): /x ;", "expected ')' to close the parameter list"},
      {"def &f($'a'): /x ;", "expected a parameter name after '$'"},
      {"def &: /x ;", "expected a fragment name after 'def &'"},
      {"def &'f': /x ;", "expected a fragment name after 'def &'"},
      {"def &f /x ;", "expected ':' between the fragment name and its body"},
      {"def &f: /x", "expected ';' to end the definition"},
      {"def &f: /x /y", "expected ';' to end the definition"},
      {"def &f: | ;", "expected a command name after '|'"},
      {"def &f: [::a ;", "expected ']' to close a predicate (')' for the '(?' spelling)"},
      {"def &f: .push(x) ;",
       "fragment '&f' body looks like a pipeline command; a pipeline fragment starts with its pipe: "
       "'def &f: | .push(...) ;'"},
      {"def &f: ) ;",
       "in fragment '&f' body: parse error: a query branch needs at least one step or a projection "
       "(a pipeline fragment's body starts with its pipe: 'def &f: | ...')"},
      {"def &f: &g ;",
       "in fragment '&f' body: parse error: unknown fragment '&g' (a pipeline fragment's body starts with its "
       "pipe: 'def &f: | ...')"},
      {"def &f: /x ; def &f: /y ;", "fragment '&f' is already defined"},
      {"macro &f: /x ; def &f: /y ;", "fragment '&f' is already defined"},
      {"def &f: /x ; macro &f!: /y ;", "fragment '&f' is already defined"},
      {"macro &m: | upper ;",
       "a macro body is a query over its expansion arbor; anchor a non-navigating body at the root: "
       "'macro &m: ^ | ...;'"},
      {"macro &m: @| count ;",
       "a macro body is a query over its expansion arbor; anchor a non-navigating body at the root: "
       "'macro &m: ^ | ...;'"},
      {"macro &m!($data): /x ;", "a data-aware macro mounts the dataset as '/data'; pick another parameter name"},
      {"macro &m!(@data): /x ;", "a data-aware macro mounts the dataset as '/data'; pick another parameter name"},
      {"macro &m(@rest, $a): /x ;", "expected ')' to close the parameter list"},
      {"macro &m(a): /x ;", "expected '$name' or a trailing '@rest' parameter"},
      {"macro &m(): /x ;", "expected '$name' or a trailing '@rest' parameter"},
      {"macro &m($'a'): /x ;", "expected a parameter name after its sigil"},
      {"macro &m($_a): /x ;", "parameter name '_a' collides with a capsa-scope operand"},
      {"macro &m /x ;", "expected ':' between the macro name and its body"},
      {"macro &: /x ;", "expected a macro name after 'macro &'"},
      {"macro &m: ) ;", "a query branch needs at least one step or a projection"},
      {"macro &m: /x", "expected ';' to end the definition"},
      {"def &f: /x ; /y",
       "a definitions file holds only 'def' and 'macro' statements; unexpected '/'"},
      {"/y", "a definitions file holds only 'def' and 'macro' statements; unexpected '/'"},
      {"def f: /x ;",
       "a definitions file holds only 'def' and 'macro' statements; unexpected 'def'"},
  };
  for (const auto& [text, message] : cases) {
    // Adding the prefix here checks the error's display text in full, so an error shown with
    // another kind word fails even if its message is right.
    EXPECT_EQ(defs_outcome(text), "parse error: " + message) << text;
  }
}

TEST(Definitions, CommentLines) {
  // Only a line that starts with "#" is a comment; elsewhere "#" is lexed.
  EXPECT_NE(defs_outcome("def &f: /x ; # note"), "ok");
  // Leading blanks don't stop a line from being a comment, so this differs from the text above
  // only by the line break before the "#".
  EXPECT_EQ(defs_outcome("def &f: /x ;\n  # note\n"), "ok");
  // A lex error is the result as it is.
  auto lexed = lexer::lex("/x \"open");
  // The error is read below, which is valid only when lexing failed, so the test has to stop here
  // otherwise.
  ASSERT_FALSE(lexed);
  // The expected text is taken from the lexer rather than spelled out. It must come back without
  // the "in fragment '&f' body" wrapping that body errors get, because lexing fails before any
  // definition is parsed.
  EXPECT_EQ(defs_outcome("def &f: /x \"open ;"), lexed.error().to_string());
}

// Definitions in front of a query must not show in its printed result, whether they are called or
// not.
TEST(Definitions, PreludeLeavesNothingInTheQuery) {
  // Two definitions are consumed and both are called, so the query that remains is just the union
  // of the two bodies.
  EXPECT_EQ(fragment_run("def &a: /x ; def &b: /y ; &a || &b").text, fragment_run("/x || /y").text);
  // An unused definition leaves no trace: the outcome is that of "/z" alone.
  EXPECT_EQ(fragment_run("def &a: /x ; /z").text, fragment_run("/z").text);
  // "def" without "&" is left to the query.
  EXPECT_EQ(fragment_run("def &a: /x ; def").text,
            "parse error: expected a navigation operator before 'def' (queries are root-anchored; start with '/', "
            "or open with an expression head: '= expr')");
}

// A call expands to the same tree as the query written out.
TEST(Fragments, SplicesMatchTheWrittenOutQuery) {
  // Each row pairs a call with its expansion. A quantifier takes the whole body, so "/x/y" called
  // as "&a+" becomes "(/x/y)+", but a defined name "a+" wins over "a" with a quantifier. A union
  // stays open at the head of a branch and becomes a group once a walk goes on, as in "&u/c".
  // Commands after a correlation join the right-hand pipeline. In operand position several
  // predicates are joined by "&&", and a piped body is wrapped in parentheses.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"def &a: /x/y ; &a", "/x/y"},
      {"def &a: /x/y ; &a()", "/x/y"},
      {"def &a: /x/y ; &a/z", "/x/y/z"},
      {"def &a: /x/y ; &a//z::k", "/x/y//z::k"},
      {"def &a: /x ; /w&a/z", "/w/x/z"},
      {"def &a: /x ; /w&a&a", "/w/x/x"},
      {"def &a: /x ; /w&a", "/w/x"},
      {"def &a: /x ; &a+", "(/x)+"},
      {"def &a: /x ; &a*", "(/x)*"},
      {"def &a: /x ; &a{2;3}", "(/x){2;3}"},
      {"def &a: /x ; /w&a{2}/z", "/w(/x){2}/z"},
      {"def &a: /x ; &a()+", "(/x)+"},
      {"def &a: /x ; def &a+: /y ; &a+", "/y"},
      {"def &a: /x/y ; /w&a+", "/w(/x/y)+"},
      {"def &u: /a || /b ; &u", "/a || /b"},
      {"def &u: /a || /b ; &u || /c", "/a || /b || /c"},
      {"def &u: /a || /b ; &u/c", "(/a|/b)/c"},
      {"def &u: /a || /b ; /w&u/c", "/w(/a|/b)/c"},
      {"def &u: /a || /b ; &u{2}", "(/a|/b){2}"},
      {"def &u: /a || /b ; (/w&u|/v)", "(/w(/a|/b)|/v)"},
      {"def &p: /a::k ; &p", "/a::k"},
      {"def &p: /a::k ; /w&p", "/w/a::k"},
      {"def &p: /a::k ; /w&p || /v", "/w/a::k || /v"},
      {"def &r: ^/x ; &r", "^/x"},
      {"def &r: ^/x ; &r || /y", "^/x || /y"},
      {"def &m: /a .m /b ; /w&m", "/w/a .m /b"},
      {"def &t: /x<err> ; &t/y", "/x<err>/y"},
      {"def &c: /x <=> /y ; &c", "/x <=> /y"},
      {"def &c: /x <=> /y ; def &d: &c ; &d", "/x <=> /y"},
      {"def &c: /x | count <=> /y ; &c | upper", "/x | count <=> /y | upper"},
      {"def &c: /x | count <=> /y | lower ; &c | upper", "/x | count <=> /y | lower | upper"},
      {"def &a: /x ; def &b: &a/y ; &b/z", "/x/y/z"},
      {"def &a: /x ; def &b: /w&a+ ; &b", "/w(/x)+"},
      {"def &a: /x ; &a || &a", "/x || /x"},
      {"def &a: /x ; ^&a", "^/x"},
      {"def &q: ::k ; /w&q", "/w::k"},
      // Parameters bound to the arguments.
      {"def &f($a): /x[::k = $a] ; &f(1)", "/x[::k = 1]"},
      {"def &f($a; $b): /x[::k = $a][::j = $b] ; /w&f(1, 'z')", "/w/x[::k = 1][::j = 'z']"},
      {"def &f($a): /x[::k = ($a + 1) * $a] ; &f(2)", "/x[::k = (2 + 1) * 2]"},
      {"def &f($a): /x[::k = $a] ; /y[&f(::z)]", "/y[/x[::k = ::z]]"},
      {"def &f($a): /x | upper($a) ; &f('s')", "/x | upper('s')"},
      // Predicate fragments refine the element before them.
      {"def &r: [::year > 2000] ; /book&r/title", "/book[::year > 2000]/title"},
      {"def &r: [::year > 2000] ; /book&r[::lang = 'de']", "/book[::year > 2000][::lang = 'de']"},
      {"def &r: [::a][::b] ; (/a|/b)&r", "(/a|/b)[::a][::b]"},
      {"def &r($n): [::a > $n] ; /x&r(3)", "/x[::a > 3]"},
      {"def &r: [1] ; /x&r", "/x[1]"},
      // Pipeline position.
      {"def &p: | count ; /x | &p", "/x | count"},
      {"def &p: | upper | lower ; /x | &p | trim", "/x | upper | lower | trim"},
      {"def &p: @| count ; /x @| &p", "/x @| count"},
      {"def &f($a): | upper($a) ; /x | &f('s')", "/x | upper('s')"},
      {"def &r: [::a > 1][::b] ; /x | &r", "/x | [::a > 1] | [::b]"},
      {"def &p: /x | count ; &p", "/x | count"},
      {"def &p: /x | count ; &p | upper", "/x | count | upper"},
      {"def &p: | upper ; /x[(::k | &p) = 'A']", "/x[(::k | upper) = 'A']"},
      // Operand position.
      {"def &q: /a/b ; /x[::isbn == &q]", "/x[::isbn == /a/b]"},
      {"def &u: /a || /b ; /x[&u]", "/x[(/a|/b)]"},
      {"def &p: /a | count ; /x[&p > 1]", "/x[(/a | count) > 1]"},
      {"def &r: [::a > 1][::b][::c] ; /x[&r]", "/x[(::a > 1 && ::b && ::c)]"},
      {"def &r: [::a > 1] ; = &r", "= (::a > 1)"},
      {"def &q: /a::k ; = &q", "= /a::k"},
      {"def &r: /a<--x ; = &r", "= /a<--x"},
  };
  // Both sides run through the same parser and printer, so a change in how trees are printed needs
  // no edit of the table.
  for (const auto& [query, written] : cases) {
    const FragmentOutcome spliced = fragment_run(query);
    const FragmentOutcome expected = fragment_run(written);
    // The written-out query has to parse first. If both sides failed with the same error, the text
    // comparison below would pass without showing anything about splicing. ASSERT ends the whole
    // test here, so later rows don't run.
    ASSERT_TRUE(expected.ok) << written << ": " << expected.text;
    EXPECT_TRUE(spliced.ok) << query << ": " << spliced.text;
    // With the expected side known to have parsed, equal text means the splice gave the same
    // printed tree and the same printed commands.
    EXPECT_EQ(spliced.text, expected.text) << query;
  }
}

// Covers calls the parser must refuse, with the exact wording, because the advice given depends on
// where the call stands: branch head, walk, group, pipe or operand.
TEST(Fragments, CallRefusals) {
  // The same fragment can be fine in one place and refused in another: "^/x" may start a branch
  // but not continue "/a". "\xE2\x80\x94" is a dash in UTF-8. A hex escape runs on over following
  // hex digits, so keep the space after it, or a next word starting with a letter from a to f
  // would be swallowed. In the argument counts, "1+" stands for one required parameter plus a rest
  // parameter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&nope", "unknown fragment '&nope'"},
      {"/a&nope", "unknown fragment '&nope'"},
      {"(/a|&nope)", "unknown fragment '&nope'"},
      {"&", "expected a fragment name after '&'"},
      {"def &a: /x ; &'a'", "expected a fragment name after '&'"},
      {"def &a: /x ; &a+x", "unknown fragment '&a+x'"},
      {"def &d: /x ; &d!", "'!' marks data-aware macros; '&d' is pure \xE2\x80\x94 invoke it without the '!'"},
      {"def &d: /x ; /a&d!", "'!' marks data-aware macros; '&d' is pure \xE2\x80\x94 invoke it without the '!'"},
      {"macro &m!: /x ; &m",
       "macro '&m' is data-aware (its expansion reads the dataset); invoke it as '&m!(...)'"},
      {"macro &m: /x ; &m!", "'!' marks data-aware macros; '&m' is pure \xE2\x80\x94 invoke it without the '!'"},
      {"macro &n($a, @r): /x ; &n", "macro '&n' takes 1+ argument(s), got 0"},
      {"macro &n($a): /x ; /w&n", "macro '&n' takes 1 argument(s), got 0"},
      {"macro &m!: /x ; /w&m!",
       "macro '&m!' is data-aware: its expansion reads the dataset, so it needs an input (it cannot expand from "
       "query text alone)"},
      {"def &a($x): /x ; &a", "fragment '&a' takes 1 argument(s), got 0"},
      {"def &a($x): /x ; /w&a()", "fragment '&a' takes 1 argument(s), got 0"},
      {"def &r: ^/x ; &r+",
       "fragment '&r' carries a pipeline, a correlation, or an anchor; a quantifier cannot ride it \xE2\x80\x94 "
       "quantify plain navigation"},
      {"def &c: /x <=> /y ; &c*",
       "fragment '&c' carries a pipeline, a correlation, or an anchor; a quantifier cannot ride it \xE2\x80\x94 "
       "quantify plain navigation"},
      {"def &r: ^/x ; /a&r",
       "fragment '&r' re-anchors; mid-path splicing continues the walk \xE2\x80\x94 invoke it at branch head"},
      {"def &r: /x || ^/y ; (/a&r|/b)",
       "fragment '&r' re-anchors; mid-path splicing continues the walk \xE2\x80\x94 invoke it at branch head"},
      {"def &c: /x <=> /y ; /a&c", "fragment '&c' carries a correlation; a chain splices at driver position only"},
      {"def &c: /x <=> /y ; /z || &c", "a fragment carrying a pipeline or a correlation must stand alone, not in a union"},
      {"def &c: /x <=> /y ; &c || /z", "a fragment carrying a pipeline or a correlation must stand alone, not in a union"},
      {"def &r: ^/x ; &r[1]",
       "a fragment carrying a pipeline, a correlation, or an anchor does not take trailing predicates; refine it "
       "with a pipeline filter: '&name | [cond]'"},
      {"def &r: ^/x ; &r::k",
       "a fragment carrying a pipeline, a correlation, or an anchor does not take a trailing projection; project "
       "it through the pipe: '&name | ::key'"},
      {"def &r: ^/x ; &r<t>",
       "a fragment does not take a trailing trait selector; put the trait inside a definition: "
       "'def &errs: /entry<error> ;'"},
      {"def &a: /x ; &a<t>",
       "a fragment does not take a trailing trait selector; put the trait inside a definition: "
       "'def &errs: /entry<error> ;'"},
      {"def &a: /x ; /w&a<t>",
       "a fragment does not take a trailing trait selector; put the trait inside a definition: "
       "'def &errs: /entry<error> ;'"},
      {"def &p: /a::k ; &p/b",
       "fragment '&p' ends in a projection; navigation cannot continue past it \xE2\x80\x94 invoke it where the "
       "branch ends"},
      {"def &p: /a::k ; /w&p::j",
       "fragment '&p' ends in a projection; navigation cannot continue past it \xE2\x80\x94 invoke it where the "
       "branch ends"},
      {"def &p: /a::k ; &p&p",
       "fragment '&p' ends in a projection; navigation cannot continue past it \xE2\x80\x94 invoke it where the "
       "branch ends"},
      {"def &p: /a::k ; &p+",
       "fragment '&p' ends in a projection; refinement cannot follow it \xE2\x80\x94 refine through the pipe "
       "instead"},
      {"def &p: /a::k ; /w&p{2}",
       "fragment '&p' ends in a projection; refinement cannot follow it \xE2\x80\x94 refine through the pipe "
       "instead"},
      {"def &p: /a::k ; (/w&p[1]|/v)",
       "fragment '&p' ends in a projection; refinement cannot follow it \xE2\x80\x94 refine through the pipe "
       "instead"},
      {"def &p: /a::k ; (/w&p|/v)",
       "fragment '&p' ends in a projection; a group alternative walks on \xE2\x80\x94 invoke it where the branch "
       "ends"},
      {"def &p: /a::k ; (/w&p+|/v)",
       "fragment '&p' ends in a projection; a group alternative walks on \xE2\x80\x94 invoke it where the branch "
       "ends"},
      {"def &u: /a::k || /b ; /w&u",
       "fragment '&u' is a projected union; it splices whole at branch head, not inside a walk"},
      {"def &u: /a::k || /b ; &u/c", "unexpected trailing input at '/'"},
      {"def &a: /x ; &a{3;2}", "quantifier {3,2} has max below min"},
      {"def &a: /x ; &a(1)", "fragment '&a' takes 0 argument(s), got 1"},
      {"def &a($x): /x ; &a(1; 2)", "fragment '&a' takes 1 argument(s), got 2"},
      {"def &a($x): /x ; &a(1", "expected ')' to close fragment arguments"},
      // Predicate fragments in a walk.
      {"def &r: [1] ; (/a|/b)&r",
       "a group takes expression predicates only (positional selection has no order across repetition tiers)"},
      {"def &r: [::y] ; (/a|/b)&r[2]",
       "a group takes expression predicates only (positional selection has no order across repetition tiers)"},
      {"def &r: [::y] ; /a .m&r",
       "the predicate fragment '&r' refines a hop or a group; a mark or a push takes no predicates"},
      {"def &r: [::y] ; (&r|/b)",
       "the predicate fragment '&r' refines the step before it; nothing precedes it here \xE2\x80\x94 walk first "
       "('/div&r')"},
      {"def &r: [::y] ; &r",
       "the predicate fragment '&r' refines the step before it; nothing precedes it here \xE2\x80\x94 walk first "
       "('/div&r')"},
      {"def &r: [::y] ; /a&r+", "the predicate fragment '&r' refines what precedes it; a quantifier cannot ride it"},
      {"def &r: [::y] ; &r+",
       "'&r' is a predicate fragment; it refines the step before it ('/div&r') or reads as a condition ('[&r]')"},
      // Pipeline fragments.
      {"def &p: | count ; &p", "'&p' is a pipeline fragment; invoke it after a pipe"},
      {"def &p: | count ; /x[&p]", "'&p' is a pipeline fragment; invoke it after a pipe"},
      {"def &p: | count ; /a&p",
       "fragment '&p' carries a pipeline; a pipe leaves navigation \xE2\x80\x94 invoke it at branch head or as a "
       "pipeline command, not inside a walk"},
      {"def &p: /x | count ; /a&p",
       "fragment '&p' carries a pipeline; a pipe leaves navigation \xE2\x80\x94 invoke it at branch head or as a "
       "pipeline command, not inside a walk"},
      {"def &p: /x | count ; /y || &p", "a fragment carrying a pipeline or a correlation must stand alone, not in a union"},
      {"def &p: @| count ; /x | &p", "fragment '&p' begins with '@|' but was invoked with '|'"},
      {"def &p: | count ; /x @| &p", "fragment '&p' begins with '|' but was invoked with '@|'"},
      {"def &p: | count ; /x | &p+", "a quantifier doesn't ride the pipe; quantify '&p' at path position"},
      {"def &q: /a ; /x | &q", "'&q' is a query fragment; invoke it at path position"},
      {"def &r: [2] ; /x | &r",
       "the predicate fragment '&r' holds a positional predicate; select positionally with '@| [n]'"},
      {"def &r: [::a] ; /x @| &r",
       "'@|' aggregates the whole context; the predicate fragment '&r' filters per capsa \xE2\x80\x94 invoke it "
       "with '|'"},
      {"def &p: | .tag ; /x[(::k | &p)]",
       "a fragment spliced inside an expression pipe may not push or navigate (pushes belong to real capsae; use "
       "it as a pipeline command instead)"},
      // Operand position.
      {"def &u: /a::x || /b ; /x[&u]",
       "fragment '&u' is a projected or anchored union; in operand position a union body must be plain navigation "
       "from the current node"},
      {"def &u: ^/a || /b ; /x[&u]",
       "fragment '&u' is a projected or anchored union; in operand position a union body must be plain navigation "
       "from the current node"},
      {"def &p: /a | .tag ; /x[&p]",
       "fragment '&p' carries a pipeline that pushes or navigates; an operand pipe transforms a value (pushes "
       "belong to real capsae)"},
      {"def &r: [2] ; /x[&r]",
       "the predicate fragment '&r' holds a positional predicate; a condition operand needs an expression"},
      {"def &f: /x ; /y[&f+]",
       "a quantifier doesn't ride '&f' in operand position; put the quantified group inside the definition"},
      {"def &r: /a<--x ; /x[&r]",
       "fragment '&r' walks reverse resolution '<--', which is not allowed inside a predicate (it would scan the "
       "whole arbor per node); rewrite as a descending path or an incoming edge '<-'"},
      {"def &c: /a <=> /b ; /x[&c]", "fragment '&c' carries a correlation; a chain splices at driver position only"},
      {"def &d: /x ; /y[&d!]", "'!' marks data-aware macros; '&d' is pure \xE2\x80\x94 invoke it without the '!'"},
      {"/y[&nope]", "unknown fragment '&nope'"},
  };
  for (const auto& [query, message] : cases) {
    const FragmentOutcome out = fragment_run(query);
    EXPECT_FALSE(out.ok) << query;
    // The prefix also separates these refusals from those in MacroCallsAreRefusedByName, whose
    // kind is Unsupported rather than Parse.
    EXPECT_EQ(out.text, "parse error: " + message) << query;
  }
}

// A correctly formed macro call is recognised and then refused as unsupported, while a malformed
// one, such as a wrong argument count, is a parse error in CallRefusals.
TEST(Fragments, MacroCallsAreRefusedByName) {
  // One call for each position: branch head, walk, group alternative, operand and pipe, and then
  // an operand call with arguments for a rest parameter.
  for (const char* query : {"macro &m: /x ; &m", "macro &m: /x ; /a&m",
                            "macro &m: /x ; (/a&m|/b)", "macro &m: /x ; /y[&m]", "macro &m: /x ; /y | &m",
                            "macro &m(@r): /x ; /y[&m(1, 2)]"}) {
    const FragmentOutcome out = fragment_run(query);
    EXPECT_FALSE(out.ok) << query;
    // The kind is checked apart from the text, since callers may branch on it without reading the
    // message.
    EXPECT_EQ(out.kind, ErrorKind::Unsupported) << query;
    // Only the macro's name is required in the text, so the rest of the wording may change freely.
    EXPECT_NE(out.text.find("macro '&m'"), std::string::npos) << out.text;
  }
}

// Checks the reported position, which the text-based tables can't see.
TEST(Fragments, ErrorPositionIsTheCallSite) {
  auto lexed = lexer::lex("def &a: /x ; /w&a/z&nope/q");
  ASSERT_TRUE(lexed);
  // The span only refers to the vector inside `lexed`, so `lexed` has to stay alive for the whole
  // parse.
  auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "unknown fragment '&nope'");
  // Offsets count from the start of the full text, definitions included: the "&" of "&nope" is at
  // 19, its name fills 20 to 23, and the "/" before "q" is at 24. The earlier splice of "&a" must
  // not shift the position.
  EXPECT_EQ(parsed.error().at, 24u);  // the token after the call, where the cursor stands
}

TEST(Fragments, NestingBound) {
  // A body is parsed where it is defined, under the shared counter.
  const auto body = [](int groups) { return "def &f: " + fragment_repeat("(", groups) + "/x" + fragment_repeat(")", groups) + " ;"; };
  // With 63 groups the body still fits; one more group, tried next, is refused.
  EXPECT_EQ(defs_outcome(body(63)), "ok");
  EXPECT_EQ(defs_outcome(body(64)),
            "parse error: in fragment '&f' body: parse error: query nested more than 64 levels deep (a pipeline "
            "fragment's body starts with its pipe: 'def &f: | ...')");
  // A splice copies the parsed body: the call adds no level of its own.
  const std::string deep = body(40) + " " + fragment_repeat("(/a", 23) + "&f" + fragment_repeat(")", 23);
  EXPECT_TRUE(fragment_run(deep).ok) << fragment_run(deep).text;
  // Here the 64 groups around the call are too many by themselves, whatever the body holds. The
  // error has no "in fragment" prefix, as it arises in the query and not in a definition.
  const std::string too_deep = body(40) + " " + fragment_repeat("(/a", 64) + "&f" + fragment_repeat(")", 64);
  EXPECT_EQ(fragment_run(too_deep).text, "parse error: query nested more than 64 levels deep");
  // A long chain of fragments, each calling the one before, expands without recursion.
  std::string chain = "def &f0: /x ;";
  // Each body adds one step to the one before: &f1 is "/x/y", &f2 is "/x/y/y". The 200 definitions
  // run from &f0 to &f199, far more than the 64 nesting levels, so a depth charge for each link
  // would make this fail.
  for (int i = 1; i < 200; ++i) chain += " def &f" + std::to_string(i) + ": &f" + std::to_string(i - 1) + "/y ;";
  chain += " &f199";
  const FragmentOutcome long_chain = fragment_run(chain);
  EXPECT_TRUE(long_chain.ok) << long_chain.text;
  // &f199 holds the "/x" of &f0 and one "/y" for each of the 199 later definitions.
  EXPECT_EQ(long_chain.text, fragment_run("/x" + fragment_repeat("/y", 199)).text);
}

// Looks names up while the fragment table is replaced, shortened and extended behind the lookup's
// back, to show that no stale answer survives.
TEST(Fragments, LookupFollowsTheTable) {
  auto lexed = lexer::lex("def &a: /x ; def &a+: /y ; /z");
  ASSERT_TRUE(lexed);
  parser::ParserState state;
  // The fragments come from parsing a real query: parse_query reads the leading definitions into
  // the state and leaves them there for the lookups.
  state.tokens = lexed->tokens;
  ASSERT_TRUE(parser::parse_query(state));
  // The result is dereferenced on the next line, so a null must stop the test. The "+" belongs to
  // the name, and the entry for "a" must not be returned instead.
  ASSERT_NE(parser::find_fragment(state, "a+"), nullptr);
  EXPECT_EQ(parser::find_fragment(state, "a+")->name, "a+");
  EXPECT_EQ(parser::find_fragment(state, "b"), nullptr);
  // A table handed in afresh is indexed afresh; a table that grows is followed.
  auto other = parser::parse_definitions_file(*lexer::lex_tokens("def &b: /y ; def &b2: /w ;"));
  ASSERT_TRUE(other);
  // The old table and the new one both hold two entries, so an index that is checked by entry
  // count alone would miss this swap and still find "a".
  state.fragments = std::move(*other);
  EXPECT_EQ(parser::find_fragment(state, "a"), nullptr);
  ASSERT_NE(parser::find_fragment(state, "b2"), nullptr);
  // Drops "b2" and keeps "b". A lookup that still used the old index would point past the end of
  // the table.
  state.fragments.resize(1);
  EXPECT_EQ(parser::find_fragment(state, "b2"), nullptr);
  auto more = parser::parse_definitions_file(*lexer::lex_tokens("def &c: /y ;"));
  ASSERT_TRUE(more);
  // The table grows back to two entries, now "b" and "c". Both lookups below must work: the new
  // entry has to be found and the one that stayed must not be lost.
  state.fragments.push_back(std::move(more->front()));
  EXPECT_NE(parser::find_fragment(state, "c"), nullptr);
  EXPECT_NE(parser::find_fragment(state, "b"), nullptr);
}

// Calls the stage parser on its own, so its messages are seen without a surrounding query.
TEST(Fragments, PipelinePosition) {
  // The pipe parser calls this entry after "|" and "@|".
  auto lexed = lexer::lex("def &a: /x ; def &a+: /y ; /z");
  ASSERT_TRUE(lexed);
  parser::ParserState state;
  state.tokens = lexed->tokens;
  // Run for its effect on the state: the table now holds "a" and "a+", and the loop below reuses
  // it for every call.
  ASSERT_TRUE(parser::parse_query(state));
  // "&a+" is a defined name, so it is refused as a query fragment. No "a*" exists, so "&a*" is
  // read as "&a" with a quantifier and gets a different message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&a", "'&a' is a query fragment; invoke it at path position"},
      {"&a+", "'&a+' is a query fragment; invoke it at path position"},
      {"&a*", "a quantifier doesn't ride the pipe; quantify '&a' at path position"},
      {"&nope", "unknown fragment '&nope'"},
      {"&a!", "'!' marks data-aware macros; '&a' is pure \xE2\x80\x94 invoke it without the '!'"},
  };
  for (const auto& [call, message] : cases) {
    auto tokens = lexer::lex_tokens(call);
    ASSERT_TRUE(tokens);
    // Only the tokens are swapped, so the fragments from the first parse stay available. The new
    // tokens live until the end of this round, which covers the call below.
    state.tokens = *tokens;
    // The earlier parse moved the cursor, and so does each round; without the reset, reading would
    // start past the beginning of the new tokens.
    state.cursor = 0;
    auto stage = parser::detail::parse_fragment_stage(state, "|");
    ASSERT_FALSE(stage) << call;
    // This compares the bare message, so the table rows need no "parse error: " in front.
    EXPECT_EQ(stage.error().message, message) << call;
  }
}

}  // namespace

namespace {

// A state holding the fragments of `prelude`, for calling the hole parser.
struct HoleFixture {
  // Declared before the state so that it is destroyed after it: the tokens handed to the state
  // then last as long as the state does.
  lexer::Lexed prelude_tokens;
  parser::ParserState state;

  explicit HoleFixture(std::string_view prelude) {
    // The added "/z" gives the parser a query after the definitions. With an empty prelude it is
    // the whole query, and the state ends up without fragments.
    prelude_tokens = *lexer::lex(std::string(prelude) + " /z");
    state.tokens = prelude_tokens.tokens;
    // A fatal ASSERT isn't possible here, as it returns from the function in a way a constructor
    // doesn't allow; a bad prelude is recorded as a failure and the fixture is still built.
    EXPECT_TRUE(parser::parse_query(state));
  }

  // The hole's form and operands, or the error's display text.
  std::string hole(std::string_view text) {
    // The state is shared between calls, so one fixture can parse many holes in a row. This works
    // only if each call leaves the depth and the fragment table as it found them, which
    // NestingBound checks.
    auto part = parser::detail::parse_hole(state, text);
    if (!part) return part.error().to_string();
    if (const auto* hole = std::get_if<InterpPart::Hole>(&part->form)) return "hole " + debug_tree(*hole->value);
    if (const auto* fallback = std::get_if<InterpPart::Default>(&part->form)) {
      return "default " + debug_tree(*fallback->value) + " / " + debug_tree(*fallback->fallback);
    }
    // The last form is taken without a test. If the part holds yet another alternative, std::get
    // throws and the running test fails instead of printing something misleading.
    const auto& strict = std::get<InterpPart::Strict>(part->form);
    // A message is printed in quotes and a missing one as bare none, so a message that reads
    // "none" can't be mistaken for no message.
    return "strict " + debug_tree(*strict.value) + " / " + (strict.message ? "'" + *strict.message + "'" : "none");
  }

  // The written-out operand, read by the operand parser.
  std::string operand(std::string_view text) {
    // The tokens are stored in the fixture before the reader gets them. When the outer vector
    // grows, the inner vectors are moved and keep their buffers, so earlier tokens stay where they
    // are.
    lexed_operands.push_back(*lexer::lex_tokens(text));
    // A fresh state without fragments, so the text passed in has to be fully written out; a call
    // such as "&up" would be unknown here.
    parser::ParserState reader;
    reader.tokens = lexed_operands.back();
    auto value = parser::detail::parse_operand(reader);
    EXPECT_TRUE(value) << text;
    // After a failed parse the empty string lets the test go on; the failure is already recorded
    // above.
    return value ? debug_tree(**value) : "";
  }
  std::vector<std::vector<Token>> lexed_operands;
};

// A hole has three forms: a plain value, a value with a fallback after ":-", and a strict value
// with an optional message after ":?".
TEST(Holes, FormsMatchTheWrittenOutOperands) {
  HoleFixture f("def &up: | upper ; def &both: | upper | lower ; def &agg: @| count ;");
  // The first operator outside quotes and brackets decides the form: "::x:?a:-b" is strict with
  // the message "a:-b". What follows ":?" is plain text with blanks trimmed from both ends, and
  // blanks alone count as no message. What follows ":-" is parsed as an operand, so a quoted ":?"
  // there is just a string. A pipe tail gives the same tree as the parenthesized pipe.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"::x", "hole " + f.operand("::x")},
      {" ::x ", "hole " + f.operand("::x")},
      {"::x | upper", "hole " + f.operand("(::x | upper)")},
      {"::x | upper @| count", "hole " + f.operand("(::x | upper @| count)")},
      {"::x | &up", "hole " + f.operand("(::x | upper)")},
      {"::x | &both", "hole " + f.operand("(::x | upper | lower)")},
      {"::x @| &agg", "hole " + f.operand("(::x @| count)")},
      {"::x:-'none'", "default " + f.operand("::x") + " / " + f.operand("'none'")},
      {":::k:-0", "default " + f.operand(":::k") + " / " + f.operand("0")},
      {"(::x | upper):-::y", "default " + f.operand("(::x | upper)") + " / " + f.operand("::y")},
      {"::x:-':?'", "default " + f.operand("::x") + " / " + f.operand("':?'")},
      {"::x:?missing value", "strict " + f.operand("::x") + " / 'missing value'"},
      {"::x:? \t padded \t", "strict " + f.operand("::x") + " / 'padded'"},
      {"::x:?  ", "strict " + f.operand("::x") + " / none"},
      {"::x:?", "strict " + f.operand("::x") + " / none"},
      {"::x:?a:-b", "strict " + f.operand("::x") + " / 'a:-b'"},
      // Operators inside quotes or brackets are not operators.
      {"':-'", "hole " + f.operand("':-'")},
      {"\":?\"", "hole " + f.operand("\":?\"")},
      {"(::a | upper)", "hole " + f.operand("(::a | upper)")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(f.hole(text), expected) << text;
}

TEST(Holes, Errors) {
  // One fragment that pushes and one that is a query, since neither may stand in a hole's pipe.
  HoleFixture f("def &tag: | .tag ; def &q: /a ;");
  // Three rows end in this message, so it is written once.
  const std::string one_value =
      "an interpolation hole holds one value expression (with an optional pipe tail or glued ':?' / ':-')";
  // An operator must directly follow its expression, so a space before it, or nothing at all, is
  // refused; "\xE2\x80\x83" is a wide Unicode space and counts as well. That check comes before
  // the one on mixing operators with pipes: "::x | upper :- ::y" gets the glue message, and only
  // without the spaces the mixing one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"::x :-'none'", "in '${::x :-'none'}': ':-' glues to its expression (`${expr:-...}`)"},
      {":-::y", "in '${:-::y}': ':-' glues to its expression (`${expr:-...}`)"},
      {"::x\xE2\x80\x83:?m", "in '${::x\xE2\x80\x83:?m}': ':?' glues to its expression (`${expr:?...}`)"},
      {"::x | upper :- ::y", "in '${::x | upper :- ::y}': ':-' glues to its expression (`${expr:-...}`)"},
      {"::x | upper:-::y",
       "in '${::x | upper:-::y}': a bash operator and a pipe tail are one or the other in a hole (parenthesize the "
       "piped expression)"},
      {"::x:-::y | upper",
       "in '${::x:-::y | upper}': a bash operator and a pipe tail are one or the other in a hole (parenthesize the "
       "piped expression)"},
      {"::x:-::y ::z", "in '${::x:-::y ::z}': each side of ':?' / ':-' holds one value expression"},
      {"::x ::y:-0", "in '${::x ::y:-0}': each side of ':?' / ':-' holds one value expression"},
      {"::x ::y", "in '${::x ::y}': " + one_value},
      {"::x $| upper", "in '${::x $| upper}': " + one_value},
      {"::x | .tag",
       "in '${::x | .tag}': parse error: a pipe inside an expression transforms a value; pushes belong to real "
       "capsae (use a command)"},
      {"::x | &tag",
       "in '${::x | &tag}': parse error: a fragment spliced inside an expression pipe may not push or navigate "
       "(pushes belong to real capsae; use it as a pipeline command instead)"},
      {"::x | &q", "in '${::x | &q}': parse error: '&q' is a query fragment; invoke it at path position"},
      {"::x | &nope", "in '${::x | &nope}': parse error: unknown fragment '&nope'"},
      {"::x | nope", "in '${::x | nope}': parse error: unknown pipeline command 'nope'"},
      {"", "in '${}': parse error: expected a value or path in a predicate, found the end of the query"},
  };
  // Each message quotes the hole's text as it was written, inner spaces included, behind the outer
  // "parse error: ".
  for (const auto& [text, message] : cases) EXPECT_EQ(f.hole(text), "parse error: " + message) << text;

  // Inner errors keep their own display, kind word included.
  auto lexed = lexer::lex_tokens("\"open");
  // Taken from the lexer so that its wording isn't repeated here; the error is read just below,
  // hence the ASSERT.
  ASSERT_FALSE(lexed);
  EXPECT_EQ(f.hole("\"open"), "parse error: in '${\"open}': " + lexed.error().to_string());
  // The fallback is lexed on its own after the split at ":-", yet the message still quotes the
  // whole hole and not just that side.
  EXPECT_EQ(f.hole("::x:-\"open"), "parse error: in '${::x:-\"open}': " + lexed.error().to_string());
  // The inner error is of the unsupported kind and keeps its "not yet supported: " words, although
  // the outer error is shown as a parse error.
  EXPECT_EQ(f.hole("::x | window"),
            "parse error: in '${::x | window}': not yet supported: pipeline command 'window' ('window' uses '@|')");
}

// Reaches the hole parser through strings in real queries. In the second check "$a" is bound to
// "::j" by the call and "&up" is expanded inside the hole, so both the parameters and the fragment
// table have to reach the nested parse.
TEST(Holes, ThroughTheQueryParser) {
  // A "(,...)" hole is named with the "${...}" spelling.
  EXPECT_EQ(fragment_run("= \"(,::x ::y)\"").text,
            "parse error: in '${::x ::y}': an interpolation hole holds one value expression (with an optional pipe "
            "tail or glued ':?' / ':-')");
  // Holes see the fragments and the parameters of the body they stand in.
  EXPECT_EQ(fragment_run("def &up: | upper ; def &f($a): /x[::k = \"${$a | &up}\"] ; &f(::j)").text,
            fragment_run("/x[::k = \"${::j | upper}\"]").text);
}

TEST(Holes, NestingBound) {
  // The empty prelude matters further down, where the table must still be empty after the calls.
  HoleFixture f("");
  // Ten levels are well within the limit, so brackets in a hole are parsed just as they are in a
  // plain operand.
  EXPECT_EQ(f.hole(fragment_repeat("(", 10) + "::x" + fragment_repeat(")", 10)), "hole " + f.operand(fragment_repeat("(", 10) + "::x" + fragment_repeat(")", 10)));
  // The expected text goes through the same excerpt helper instead of quoting the 403 characters
  // of the hole by hand.
  EXPECT_EQ(f.hole(fragment_repeat("(", 200) + "::x" + fragment_repeat(")", 200)),
            "parse error: in '${" + excerpt(fragment_repeat("(", 200) + "::x" + fragment_repeat(")", 200)) +
                "}': parse error: query nested more than 64 levels deep");
  // The hole itself is one level: at the limit it is refused before it is read.
  f.state.depth = 64;
  // The message has no "in '${...}'" part, unlike the one above, because the hole is refused
  // before its text is looked at.
  EXPECT_EQ(f.hole("::x"), "parse error: query nested more than 64 levels deep");
  // Two levels below the limit leave room for the hole's own level.
  f.state.depth = 62;
  EXPECT_EQ(f.hole("::x"), "hole " + f.operand("::x"));
  // The depth must return to its starting value; a level left behind would add up over the holes
  // of a long string until harmless ones were refused.
  EXPECT_EQ(f.state.depth, 62u);
  // The fragments lent to the nested state come back.
  EXPECT_TRUE(f.state.fragments.empty());
  HoleFixture g("def &up: | upper ;");
  EXPECT_EQ(g.hole("::x | &up"), g.hole("::x | upper"));
  // The same check again on purpose: if the first call had kept the borrowed table, "&up" would be
  // unknown the second time.
  EXPECT_EQ(g.hole("::x | &up"), g.hole("::x | upper"));
  // Exactly one entry is left, so the table was neither lost nor doubled by the calls above.
  EXPECT_EQ(g.state.fragments.size(), 1u);
}

}  // namespace
