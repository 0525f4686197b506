/*
 * Pins down what the jq translator gives for a filter: the exact query text, the notes on where
 * the answer can differ from jq, and the message of each refusal. Most tests are a table of inputs
 * with expected results and a loop that runs translate() over it. Two helpers rebuild the long
 * fragments for sorting and for arrays, so the tables stay readable and a change in either form is
 * made once here. Further tests call tokenize, bare_name, literal and command_name directly, and
 * the last two press on long and deeply nested conditions. The tests share only constants and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-jq/src/jq.hpp"

namespace vesko::jq {
namespace {

// The note that goes with sort, unique, min and max. Both note tables below compare with it word
// for word, so a change of wording in the translator has to be repeated here. first, last and
// reverse go by position and compare no values, so their cases expect no such note.
const std::string ORDER =
    "sort, unique, min and max: arrays and objects among the values are ordered by their JSON text, where jq "
    "compares them element by element";
// jq's order of the values at an element's tail, as the sorting stages write it.
std::string order_keys(const std::string& t) {
  // The JSON text of the value, the last of the sort keys. With an empty tail nothing would stand
  // before the pipe, so the element itself is named as /{0}. A tail that reaches no node counts as
  // the text null.
  const std::string json = t.empty() ? "(( /{0} | json) ?? \"null\")" : "(( " + t + " | json) ?? \"null\")";
  // Four keys, separated by ";". The first ranks the type in jq's order: null 0, false 1, true 2,
  // number 3, string 4, array 5, object 6. The others order values of equal rank: the number
  // itself or 0, the string with an x in front or "", and the JSON with an x in front. The number
  // 7 gives 3, 7, "" and x7; the string "10" gives 4, 0, x10 and x"10". An element without the
  // tail's member gets rank 0, as null does.
  return "((( " + t + "::::type ?? \"null\") ?= \"null\" ? 0 : \"boolean\" ? ( " + t +
         ":: = true ? 2 : 1) : \"number\" ? 3 : \"string\" ? 4 : \"array\" ? 5 : 6); ( " + t +
         "::::type == \"number\" ? " + t + ":: : 0); ( " + t + "::::type == \"string\" ? ( " + t +
         ":: | s/^/x/) : \"\"); ( " + json + " | s/^/x/))";
}
std::string array_of(const std::string& stream) {
  return "(( " + stream + " @| join(\", \")) ?? \"\" | s/^/[/ | s/$/]/)";
}

using Notes = std::vector<std::string>;

// The forms each filter is written in; the differential run against jq
// (tests/test_translate_jq.py) checks their answers.
TEST(JqTranslate, TextsAndNotes) {
  struct Case { std::string jq, text; Notes notes; };
  // The length of .a: the absolute value for a number, otherwise the length or 0. Two cases use
  // it. In ".a | length | length" the second length always meets a number, so it only adds "| abs"
  // around this text.
  const std::string values = "( /a::::type == \"number\" ? ( /a:: | abs) : ( /a::::length ?? 0))";
  // jq's slices count from 0 and leave out the end, the query's ranges count from 1 and include
  // it: .[2:4] means items 2 and 3, written 3..4, and .[1:0] is empty, so constants are written.
  // Comparisons spell out jq's order of types: "> 3" also takes strings, arrays and objects, and
  // "007 < ." is turned round to "> 7". In .a < "10" a missing .a passes because null sorts below
  // text, and both sides get an x in front, so neither looks like a number.
  const Case cases[] = {
      // each value as its JSON; a key or index that reaches no node is null
      {".", "^ | json", {}},
      {". | .", "^ | json", {}},
      {" \t.a\n", "^ | (( /a | json) ?? \"null\")", {}},
      {".a.b", "^ | (( /a/b | json) ?? \"null\")", {}},
      {".a b", "^ | (( /a/b | json) ?? \"null\")", {}},
      {".items[0]", "^ | (( /items/0 | json) ?? \"null\")", {}},
      {".a[-1]", "^ | (( /a/*[-1] | json) ?? \"null\")", {}},
      {".[]", "/* | json", {}},
      {".a[].b", "/a/* | (( /b | json) ?? \"null\")", {}},
      {".[] | .name", "/* | (( /name | json) ?? \"null\")", {}},
      {".\"x y\"", "^ | (( /'x y' | json) ?? \"null\")", {}},
      {".[\"\"]", "^ | (( /'' | json) ?? \"null\")", {}},
      {".[-0]", "^ | (( /0 | json) ?? \"null\")", {}},
      // "?" keeps the inputs that have the type the segment reads
      {".a?", "/{0}[::::type == \"object\" || ::::type == \"null\"] | (( /a | json) ?? \"null\")", {}},
      {".[]?", "/{0}[::::type == \"array\" || ::::type == \"object\"]/* | json", {}},
      {".a[0]?", "/{0}[!( /a) || /a[::::type == \"array\" || ::::type == \"null\"]] | (( /a/0 | json) ?? \"null\")", {}},
      // slices: one array, or a text, or null
      {".[2:4]", "^ | ( ::::type == \"string\" ? ( :: | substr(3..4) | json) : ( ::::type == \"array\" ? " +
                     array_of("/*[3..4] | json") + " : \"null\"))", {}},
      {".[1:0]", "^ | ( ::::type == \"string\" ? \"\\\"\\\"\" : ( ::::type == \"array\" ? \"[]\" : \"null\"))", {}},
      {".[1:3][]", "/*[2..3] | json", {}},
      {".[1:3] | length", "^ | ( ::::type == \"string\" ? ( :: | substr(2..3) | cc) : (( /*[2..3] @| count)))", {}},
      // map and collects: one array
      {"map(.name)", "^ | " + array_of("/* | (( /name | json) ?? \"null\")"), {}},
      {".[] | map(.a)", "/* | " + array_of("/* | (( /a | json) ?? \"null\")"), {}},
      {"map(.a) | length", "^ | (( /* @| count))", {}},
      {"[.[] | .a]", "^ | " + array_of("/* | (( /a | json) ?? \"null\")"), {}},
      {"[.[] | length]", "^ | " + array_of("/* | ( ::::type == \"number\" ? ( :: | abs) : ( ::::length ?? 0))"), {}},
      {"[.[]] | join(\", \")", "^ | ((( /* | ( :: ?? \"\") @| join(\", \")) ?? \"\") | json)", {}},
      // length and keys as jq reads each type
      {"length", "^ | ( ::::type == \"number\" ? ( :: | abs) : ( ::::length ?? 0))", {}},
      {".a | length", "^ | " + values, {}},
      {".a | length | length", "^ | (" + values + " | abs)", {}},
      {".a | join(\"-\") | length", "^ | ((( /a/* | ( :: ?? \"\") @| join(\"-\")) ?? \"\") | cc)", {}},
      {".a | keys", "^ | " + array_of("/a/* @| sort_by((\\*::::type == \"array\" ? :::index : ( :::name | s/^/x/))) | "
                                      "(\\*::::type == \"array\" ? :::name : (:::name | json))"), {}},
      // array functions
      {".a | first", "^ | (( /a/0 | json) ?? \"null\")", {}},
      {".a | last", "^ | (( /a/*[-1] | json) ?? \"null\")", {}},
      {".a | reverse", "^ | " + array_of("/a/* | json @| reverse"), {}},
      {".a | sort", "^ | " + array_of("/a/* @| sort_by" + order_keys("") + " | json"), {ORDER}},
      {".a | unique | length", "^ | (( /a/* @| sort_by" + order_keys("") + " @| unique_by" + order_keys("") +
                                   " @| count))", {ORDER}},
      {".a | max", "^ | (( /a/* @| sort_by" + order_keys("") + " | json @| [-1]) ?? \"null\")", {ORDER}},
      {"map(.p) | min", "^ | (( /* @| sort_by" + order_keys("/p") + " | (( /p | json) ?? \"null\") @| [1]) ?? \"null\")",
       {ORDER}},
      {".a | join(\"say \\\"hi\\\"\")", "^ | ((( /a/* | ( :: ?? \"\") @| join(\"say \\\"hi\\\"\")) ?? \"\") | json)", {}},
      // select: jq's order of types, its truth, and the root itself
      {".[] | select(.price > 3) | .name",
       "/*[/price[::::type == \"number\" && :: > 3 || ::::type == \"string\" || ::::type == \"array\" || "
       "::::type == \"object\"]] | (( /name | json) ?? \"null\")", {}},
      {".[] | select(.a == \"x\")", "/*[/a[::::type == \"string\" && :: == \"x\"]] | json", {}},
      {".[] | select(.a != 1)", "/*[!( /a[::::type == \"number\" && :: = 1])] | json", {}},
      {".[] | select(.n >= -2)", "/*[/n[::::type == \"number\" && :: > -2 || ::::type == \"string\" || ::::type == "
                                 "\"array\" || ::::type == \"object\" || ::::type == \"number\" && :: = -2]] | json", {}},
      {".[] | select(.a < \"10\")", "/*[(!( /a) || /a[::::type == \"null\" || ::::type == \"boolean\" || ::::type == "
                                    "\"number\" || ::::type == \"string\" && ( :: | s/^/x/) < \"x10\"])] | json", {}},
      {".[] | select(. == 3)", "/*[::::type == \"number\" && :: = 3] | json", {}},
      {".[] | select(007 < .)", "/*[(::::type == \"number\" && :: > 7 || ::::type == \"string\" || ::::type == "
                                "\"array\" || ::::type == \"object\")] | json", {}},
      {".[] | select(.a)", "/*[/a[::::type !== \"null\" && !(:: = false)]] | json", {}},
      {".[] | select(.)", "/*[::::type !== \"null\" && !(:: = false)] | json", {}},
      {".[] | select(has(\"id\"))", "/*[/id] | json", {}},
      {".[] | select(.a or (.b and .c))",
       "/*[/a[::::type !== \"null\" && !(:: = false)] || ( /b[::::type !== \"null\" && !(:: = false)] && "
       "/c[::::type !== \"null\" && !(:: = false)])] | json", {}},
      {".[] | select(((1)) < 2)", "/*[true] | json", {}},
      {".[] | select(1) | select(\"\")", "/*[true][true] | json", {}},
      {"select(.x > 1)", "/{0}[/x[::::type == \"number\" && :: > 1 || ::::type == \"string\" || ::::type == "
                         "\"array\" || ::::type == \"object\"]] | json", {}},
      {".a | select(has(\"b\"))", "/{0}[/a/b] | (( /a | json) ?? \"null\")", {}},
      // jq's text tests: a text of that start, end or pattern; index finds a
      // substring, or an array's member equal to the text
      {".[] | select(.name | startswith(\"a\"))", "/*[( /name[::::type == \"string\" && :: == \"a\"*])] | json", {}},
      {".[] | select(endswith(\"$\"))", "/*[(::::type == \"string\" && :: == *\"$\")] | json", {}},
      {".[] | select(.a | not)", "/*[!( /a[::::type !== \"null\" && !(:: = false)])] | json", {}},
      {".[] | select(not)", "/*[!(::::type !== \"null\" && !(:: = false))] | json", {}},
      {".[] | select(.n | test(\"^a\\\\d+$\"))", "/*[( /n[::::type == \"string\" && :: == (/^a\\d+$/)])] | json", {}},
      {"select(.tags | index(\"x\"))",
       "/{0}[( /tags[::::type == \"string\" && :: *= \"x\" || ::::type == \"array\" && /*[::::type == \"string\" && "
       ":: == \"x\"]])] | json", {}},
  };
  for (const Case& c : cases) {
    // The text and notes may only be read from a result that holds a value, so this check has to
    // stop the test. The error in the message is evaluated only when the check fails, which is
    // when there is one.
    auto got = translate(c.jq);
    ASSERT_TRUE(got.has_value()) << c.jq << ": " << got.error().to_string();
    EXPECT_EQ(got->text, c.text) << c.jq;
    // The notes on where jq raises an error have a test of their own.
    Notes kept;
    // Drops the notes by their common opening words and keeps the rest in order. Without this,
    // nearly every case with a key or an iteration would have to list such a note too.
    for (const std::string& n : got->notes)
      if (!n.starts_with("jq raises an error")) kept.push_back(n);
    EXPECT_EQ(kept, c.notes) << c.jq;
  }
}

// Each construct that jq refuses on values of some type says which, once,
// in the order met; "?" takes the error away.
TEST(JqTranslate, WhereJqRaisesAnError) {
  // The note quotes the segment as the filter writes it, here .a; the case with .["x y"] further
  // down shows the quoted form. The note also says what the translation does instead, and that
  // part differs by construct: a member or null for a key, nothing for .[], [] for keys, 0 for
  // length.
  const std::string key = "jq raises an error where a key (.a) meets an array, a number, a text or a boolean; the "
                          "translation reads the member of that name, or null there";
  const std::string each = "jq raises an error where .[] meets null, a number, a text or a boolean; the translation "
                           "yields nothing there";
  struct Case { std::string jq; Notes notes; };
  // ".a.a | .a" reads the same key three times and expects one note, while ".[] | .a" expects two,
  // the iteration first because it is met first. Cases about a later stage use .[]? as their
  // source, so that the iteration adds no note of its own and only the stage's note is left.
  const Case cases[] = {
      {".", {}},
      {".a", {key}},
      {".a?", {}},
      {".a.a | .a", {key}},
      {".[]", {each}},
      {".[]?", {}},
      {".[] | .a", {each, key}},
      {".[\"x y\"][0]",
       {"jq raises an error where a key (.[\"x y\"]) meets an array, a number, a text or a boolean; the translation "
        "reads the member of that name, or null there",
        "jq raises an error where an index (.[0]) meets an object, a number, a text or a boolean; the translation "
        "reads the member of that name, or null there"}},
      {".[1:2]", {"jq raises an error where a slice meets an object, a number or a boolean; the translation answers "
                  "null there"}},
      {".[1:2]?", {}},
      {"[.[]?] | sort", {ORDER}},
      {"keys", {"jq raises an error where keys meets null, a number, a text or a boolean; the translation answers [] "
                "there"}},
      {"length", {"jq raises an error where length meets a boolean; the translation answers 0 there"}},
      {"[.[]?] | join(\",\")",
       {"jq raises an error where join(...) meets an array that holds an array or an object; the translation writes "
        "an empty text for each of them there"}},
      {"last", {"jq raises an error where last meets an object, a number, a text or a boolean; the translation reads "
                "the member of that name, or null there"}},
      {".[]? | select(startswith(\"a\"))",
       {"jq raises an error where startswith(...) meets a value that is no text; the translation takes the condition "
        "as false there"}},
  };
  for (const Case& c : cases) {
    auto got = translate(c.jq);
    ASSERT_TRUE(got.has_value()) << c.jq << ": " << got.error().to_string();
    // Compares the whole list, so a repeated note, an extra one or a different order fails the
    // case.
    EXPECT_EQ(got->notes, c.notes) << c.jq;
  }
}

// Covers both kinds of refusal through their display text. A syntax error shows an offset, and an
// unsupported construct shows its name instead. The wording matters to users, who learn from it
// which part of a valid jq filter to rewrite, so valid jq outside the subset must not come out as
// a syntax error.
TEST(JqTranslate, Errors) {
  struct Case { std::string jq, display; };
  // Offsets count characters, not bytes: in the case with two accented letters the & is the sixth
  // character, so offset 5, though it is byte 7. Where the filter ends too early the offset is 0:
  // "[.a" reports 0, while "[.a )" reports the parenthesis at 4. An index must fit a signed 64-bit
  // integer before its minus is applied, so 9223372036854775808 is refused even as a negative.
  // 9223372036854775807 fits, but as the start of a slice it would need the position one higher,
  // which does not.
  const Case cases[] = {
      // tokens
      {"", "jq syntax error at offset 0: expected a command, found end"},
      {"   ", "jq syntax error at offset 0: expected a command, found end"},
      {".a | !.b", "jq syntax error at offset 5: lone '!'"},
      {".a | \"abc", "jq syntax error at offset 5: unterminated string"},
      {"\"abc\\", "jq syntax error at offset 0: unterminated string"},
      {"\"x\\(1)\"", "unsupported jq construct: string interpolation"},
      {"\"x\\u0041\"", "unsupported jq construct: the string escape \\u"},
      {"\"x\\r\"", "unsupported jq construct: the string escape \\r"},
      {".a = 1", "unsupported jq construct: assignment (=)"},
      {"{a: 1}", "unsupported jq construct: object construction {...}"},
      {"'a'", "jq syntax error at offset 0: unexpected '''"},
      {"\xC3\xA9\xC3\xA9 | &", "jq syntax error at offset 5: unexpected '&'"},
      {".a | if . then 1 else 2 end", "unsupported jq construct: the if construct"},
      {".a as $x | $x", "unsupported jq construct: the as construct"},
      {"reduce .[] as $x (0; . + $x)", "unsupported jq construct: the reduce construct"},
      // entry and collect
      {".a, .b", "unsupported jq construct: the comma operator (several outputs)"},
      {"[.a][0]", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"},
      {"[.a", "jq syntax error at offset 0: expected ']' to close the array collect"},
      {"[.a )", "jq syntax error at offset 4: expected ']' to close the array collect"},
      {"[.[]] | .a", "unsupported jq construct: '.' after an array collect (only array functions follow)"},
      {"[.[]] |", "unsupported jq construct: 'end' after an array collect (only array functions follow)"},
      {"[.[]] | add", "unsupported jq construct: 'add' after an array collect (only array functions follow)"},
      {"[.[]] | | sort", "unsupported jq construct: '|' after an array collect (only array functions follow)"},
      {"[.[]] | join(.a)", "unsupported jq construct: join with a non-literal argument"},
      {"[.[]] | join(\",\"", "jq syntax error at offset 0: expected ')'"},
      {"[]", "jq syntax error at offset 0: expected a command, found ]"},
      {".a | not", "unsupported jq construct: not as a filter (outside select(...))"},
      {".a | \"s\"", "unsupported jq construct: the literal \"s\" as a filter"},
      // stages
      {".[1:3] | .a", "unsupported jq construct: navigation on a sliced array (iterate the slice with [] first)"},
      {".[1:3].a", "unsupported jq construct: indexing into a slice (iterate it with [] first)"},
      {".[1:3][0]", "unsupported jq construct: indexing into a slice (iterate it with [] first)"},
      {".a | length | .b", "unsupported jq construct: navigation after a value-producing command"},
      {".a | first | .b", "unsupported jq construct: navigation after a value-producing command"},
      {"map(.a) | .b", "unsupported jq construct: navigation after a value-producing command"},
      {".a | length | keys", "unsupported jq construct: keys after a value-producing command"},
      {".a | length | map(.b)", "unsupported jq construct: map after a value-producing command"},
      {"map(select(.x))", "unsupported jq construct: map with a non-path body"},
      {"map(.[1:2])", "unsupported jq construct: a slice inside map"},
      {"map(.a", "jq syntax error at offset 0: expected ')' to close map"},
      {"map(.a .b]", "jq syntax error at offset 9: expected ')' to close map"},
      {".[1:2] | select(.a)",
       "unsupported jq construct: select on a sliced array (jq tests the whole array; iterate the slice with [] first)"},
      {".a | sort | select(.a)", "unsupported jq construct: select after a value-producing command"},
      {".a | add", "unsupported jq construct: the add function"},
      {".a | map", "unsupported jq construct: the map function"},
      {".a | length()", "unsupported jq construct: the length function"},
      {".a | to_entries", "unsupported jq construct: the to_entries function"},
      {"$x", "unsupported jq construct: the variable $x"},
      {"..", "unsupported jq construct: recursive descent .. (use Vesko's // in a hand-written query)"},
      {".[] | [.a]", "unsupported jq construct: array construction inside a pipeline (only supported at the start)"},
      {"join(.a)", "unsupported jq construct: join with a non-literal argument"},
      {"join(\"a\" x", "jq syntax error at offset 9: expected ')'"},
      {".a | sort\"x\"", "jq syntax error at offset 9: unexpected trailing '\"x\"'"},
      // indexes
      {".[1.5]", "unsupported jq construct: the non-integer index 1.5"},
      {".[-]", "jq syntax error at offset 0: expected a number after '-'"},
      {".[99999999999999999999]", "jq syntax error at offset 0: bad number 99999999999999999999"},
      {".[-9223372036854775808]", "jq syntax error at offset 0: bad number 9223372036854775808"},
      {".[9223372036854775807:]", "unsupported jq construct: the index 9223372036854775807 (out of range)"},
      {".[a]", "jq syntax error at offset 2: expected ':' or ']' in a bracket segment"},
      {".[1:2", "jq syntax error at offset 0: expected ']' to close the slice"},
      {".[\"a\"", "jq syntax error at offset 0: expected ']'"},
      // conditions
      {".[] | select(ascii_downcase(\"x\"))", "unsupported jq construct: the ascii_downcase function in a condition"},
      {".[] | select(.a | length)", "unsupported jq construct: the length function in a condition"},
      {".[] | select(test(.a))", "unsupported jq construct: test with a non-literal argument"},
      {".[] | select(.a | startswith(\"x\") and .b)",
       "unsupported jq construct: cannot translate a condition after '|' inside select without parentheses keeping "
       "its meaning: jq reads it against the value on the left of '|'"},
      {".[] | select(test(\"a/b\"))", "unsupported jq construct: cannot translate test(...) with a '/' in its "
                                      "pattern keeping its meaning: the query's pattern would end there"},
      {".[] | select(test(\"\\\\h\"))", "unsupported jq construct: cannot translate test(...) with the escape "
                                        "\\h keeping its meaning: jq's regular expressions read it otherwise"},
      {".[] | select(index(\"\"))", "unsupported jq construct: cannot translate index(\"\") keeping its meaning: jq "
                                    "gives no value for it, not even null"},
      {".[] | select(true)", "unsupported jq construct: the literal true in a condition"},
      {".[] | select(has(.a))", "unsupported jq construct: has with a non-literal key"},
      {".[] | select(has \"a\")", "unsupported jq construct: the has function in a condition"},
      {".[] | select(has(\"a\"]", "jq syntax error at offset 20: expected ')' to close has"},
      {".[] | select(.[1:2])", "unsupported jq construct: a slice inside a condition"},
      {".[] | select(.a == .b)", "unsupported jq construct: cannot translate a comparison of two paths keeping its "
                                 "meaning: jq compares values of every type, arrays and objects element by element"},
      {".[] | select((.a > 1) == (.b > 2))", "unsupported jq construct: cannot translate a comparison with a "
                                             "condition keeping its meaning: jq compares it as a boolean"},
      {".[] | select(.a[] == 1)", "unsupported jq construct: cannot translate [] inside a condition keeping its "
                                  "meaning: jq selects the input once for each value it yields"},
      {".[] | select(.a? == 1)", "unsupported jq construct: cannot translate ? inside a condition keeping its "
                                 "meaning: jq then selects nothing"},
      // jq has no sum; its add is no array function here
      {".a | sum", "unsupported jq construct: the sum function"},
      {".a | min | length", "unsupported jq construct: cannot translate length of a value that may be of any type "
                            "keeping its meaning: jq's length reads each type its own way"},
      {".a | length | sort", "unsupported jq construct: cannot translate sort after a command that makes one value "
                             "keeping its meaning: jq applies it to that value, which is no array"},
      {"[.[] | length] | sort", "unsupported jq construct: cannot translate sort over values made inside the "
                                "collect keeping its meaning: jq orders the values themselves"},
      // valid jq that no condition here translates: named, never a syntax error
      {".[] | select($v)", "unsupported jq construct: the variable $v"},
      {".[] | select($__loc__ != 1)", "unsupported jq construct: the variable $__loc__"},
      {".[] | select(.. == 1)", "unsupported jq construct: recursive descent .. (use Vesko's // in a hand-written query)"},
      {".[] | select([.[]] | length)", "unsupported jq construct: array construction inside a condition"},
      {".[] | select(.a - .b)", "unsupported jq construct: arithmetic (-)"},
      {".[] | select(-.a > 1)", "unsupported jq construct: arithmetic (-)"},
      {".[] | select(.a > -x)", "unsupported jq construct: arithmetic (-)"},
      {".[] | select(.a , .b)", "unsupported jq construct: the comma operator (several outputs)"},
      {".[] | select((.a , .b))", "unsupported jq construct: the comma operator (several outputs)"},
      {".[] | select(\"s\" | first)", "unsupported jq construct: a pipe inside select(...) after a literal or a condition"},
      {".[] | select(.a == 1 | not)", "unsupported jq construct: a pipe inside select(...) after a literal or a condition"},
      {".[] | select(.a)[]", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"},
      {".[] | select((.a).b)", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"},
      {"[.[] | select(not)[0]]", "unsupported jq construct: a suffix ([...] or .name) after a function call, a group or an array"},
      {"[.[] | .a, .b]", "unsupported jq construct: the comma operator (several outputs)"},
      {".[] | select(.a ==", "jq syntax error at offset 0: expected a condition, found end"},
      {".[] | select(.a == 1 == 2)", "jq syntax error at offset 21: expected ')' to close select"},
      {".[] | select(.a == 'x')", "jq syntax error at offset 19: unexpected '''"},
      {".[] | select((.a", "jq syntax error at offset 0: expected ')' to close the group"},
      {".[] | select((.a]", "jq syntax error at offset 16: expected ')' to close the group"},
      {".[] | select(.a > -)", "jq syntax error at offset 0: expected a number after '-'"},
      {".[] | select(.a == \"it's \\\"x\\\"\")", "unsupported jq construct: a literal containing both quote characters"},
      {".[] | select", "unsupported jq construct: the select function"},
  };
  for (const Case& c : cases) {
    auto got = translate(c.jq);
    // Stops at the first filter that is accepted against expectation and shows the text it was
    // given. Going on would read an error that is not there.
    ASSERT_FALSE(got.has_value()) << c.jq << " gave " << got->text;
    EXPECT_EQ(got.error().to_string(), c.display) << c.jq;
  }
}

// Compares whole JqError values, so the kind, the bare message and the offset are each checked,
// where the table above sees them only through to_string(). In ".a | .b]" the stray bracket is the
// eighth character, hence 7. unsupported() sets the offset to 0.
TEST(JqTranslate, ErrorKinds) {
  EXPECT_EQ(translate(".a | .b]").error(), JqError::syntax("unexpected trailing ']'", 7));
  EXPECT_EQ(translate(".a | add").error(), JqError::unsupported("the add function"));
}

// One source that mixes the kinds of token, with a two-byte letter in front: if offsets counted
// bytes, every token after it would be off by one. ".." is not in it; the Errors table reaches
// that one through its message.
TEST(JqTokenize, KindsTextsAndOffsets) {
  auto tokens = tokenize("\xC3\xA9 .a[1.5]? != \"q\\n\" $v_1 f( and or not -: , <= > == |");
  ASSERT_TRUE(tokens.has_value());
  // Only operators, numbers, strings, names and variables carry text; for the rest the kind says
  // it all. The string's text holds a real newline, but its offset and the next ones count the
  // source, where the literal takes five characters from 14 to 18. "f(" gives a Name with call set
  // and still a separate LParen.
  struct Want { TokenKind kind; std::string text; bool call; std::size_t offset; };
  const Want want[] = {
      {TokenKind::Name, "\xC3\xA9", false, 0}, {TokenKind::Dot, "", false, 2},
      {TokenKind::Name, "a", false, 3},        {TokenKind::LBracket, "", false, 4},
      {TokenKind::Number, "1.5", false, 5},    {TokenKind::RBracket, "", false, 8},
      {TokenKind::Question, "", false, 9},     {TokenKind::Op, "!=", false, 11},
      {TokenKind::Str, "q\n", false, 14},      {TokenKind::Var, "v_1", false, 20},
      {TokenKind::Name, "f", true, 25},        {TokenKind::LParen, "", false, 26},
      {TokenKind::And, "", false, 28},         {TokenKind::Or, "", false, 32},
      {TokenKind::Not, "", false, 35},         {TokenKind::Minus, "", false, 39},
      {TokenKind::Colon, "", false, 40},       {TokenKind::Comma, "", false, 42},
      {TokenKind::Op, "<=", false, 44},        {TokenKind::Op, ">", false, 47},
      {TokenKind::Op, "==", false, 49},        {TokenKind::Pipe, "", false, 52},
  };
  // Must stop the test on a mismatch, because the loop below indexes the tokens by the length of
  // the expected list.
  ASSERT_EQ(tokens->size(), std::size(want));
  for (std::size_t k = 0; k < std::size(want); ++k) {
    const JqToken& t = (*tokens)[k];
    EXPECT_EQ(t.kind, want[k].kind) << k;
    EXPECT_EQ(t.text, want[k].text) << k;
    EXPECT_EQ(t.call, want[k].call) << k;
    EXPECT_EQ(t.offset, want[k].offset) << k;
  }
}

// Numbers as jq reads them: a point may end or begin one, an exponent follows.
TEST(JqTokenize, NumbersAsJqReadsThem) {
  // "2.5.3" splits at the second point, which begins the number .3. "1e" has no digits after the
  // e, so the number ends at 1 and e becomes a name. A lone "$" is no error at this level.
  auto tokens = tokenize("1. 2.5.3 1.5e1 2E-3 4e+0 1e .a $");
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::string> shown;
  // The display form is compared, and it keeps the spelling: "1." and "2E-3" come back as written,
  // not as normalized values.
  for (const JqToken& t : *tokens) shown.push_back(t.to_string());
  EXPECT_EQ(shown, (std::vector<std::string>{"1.", "2.5", ".3", "1.5e1", "2E-3", "4e+0", "1", "e", ".", "a", "$"}));
}

TEST(JqText, BareNames) {
  // A key stays bare only if the query lexer would read it back as one name. Otherwise single
  // quotes are used, which leave ${ as it is. A key that holds a single quote goes into double
  // quotes instead, where inner double quotes and ${ need a backslash; the last case shows both.
  struct Case { std::string key, written; };
  const Case cases[] = {
      {"a-b.c_1", "a-b.c_1"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"..x", "'..x'"},
      {"", "''"},
      {"x y", "'x y'"},
      {"*x", "'*x'"},
      {"${x}", "'${x}'"},
      // read back as other tokens when bare: the parent and ancestor steps,
      // an edge step, the served node
      {"..", "'..'"},
      {"...", "'...'"},
      {"a--b", "'a--b'"},
      {"_", "'_'"},
      // no single-quoted form holds a single quote
      {"it's", "\"it's\""},
      {"it's \"q\" ${", "\"it's \\\"q\\\" \\${\""},
  };
  // bare_name has no error to return, so every key must get some written form, the empty one and
  // one with both kinds of quote included.
  for (const Case& c : cases) EXPECT_EQ(bare_name(c.key), c.written) << c.key;
}

TEST(JqText, Literals) {
  // Double quotes are the normal form, and a text that contains one is put in single quotes, where
  // ${ needs no escape. Inside double quotes only what the query would read otherwise is escaped:
  // ${ and "(," get a backslash, while "f(x) $y" stays. A backslash is doubled where it would form
  // an escape, as at the end of the text, where it would swallow the closing quote; in a\b it
  // stays single.
  struct Case { std::string text, written; };
  const Case cases[] = {
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"f(x) $y a\\b", "\"f(x) $y a\\b\""},
      // hole openers and escape-forming backslashes are escaped
      {"x${y}", "\"x\\${y}\""},
      {"a(,b)", "\"a\\(,b)\""},
      {"a\\", "\"a\\\\\""},
      {"p\\$q", "\"p\\\\$q\""},
      {"\\\\", "\"\\\\\\\\\""},
      {"say \"${x}\"", "'say \"${x}\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(literal(c.text).value(), c.written) << c.text;
  // Unlike bare_name, literal refuses a text with both kinds of quote. So a filter can use such a
  // string as a key but not as a value to compare with, as the Errors table shows.
  EXPECT_EQ(literal("a'\"").error(), JqError::unsupported("a literal containing both quote characters"));
  // The answer can be a pipeline of two commands, not just one name, so a caller must not treat it
  // as a single word. A jq name without a command gives nullopt.
  EXPECT_EQ(command_name("unique"), "unique @| sort");
  EXPECT_EQ(command_name("add"), std::nullopt);
}

// Long chains are loops, not recursion.
TEST(JqTranslate, LongConditionChains) {
  // Large enough that a parser or writer going one call deeper for each term would be likely to
  // run out of stack.
  constexpr int kTerms = 100000;
  // jq's truth of .a: anything but null and false. A missing .a reaches no node, so the test fails
  // for it just as for null.
  const std::string a = "/a[::::type !== \"null\" && !(:: = false)]";
  std::string jq = ".[] | select(.a";
  std::string want = "/*[" + a;
  for (int k = 0; k < kTerms; ++k) {
    // The operators alternate, starting with or, so neither can be handled as one long run of the
    // same kind. The expected text stays flat, with no parentheses around the and pairs.
    jq += k % 2 ? " and .a" : " or .a";
    want += (k % 2 ? " && " : " || ") + a;
  }
  jq += ")";
  want += "] | json";
  auto got = translate(jq);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, want);
  // One note, however many times the key is read.
  EXPECT_EQ(got->notes.size(), 2U);
}

TEST(JqTranslate, GroupDepthIsBounded) {
  // Builds a filter with the given number of groups around .a; the parenthesis of select itself is
  // not one of them. A depth of 1 gives ".[] | select((.a))".
  auto nested = [](int depth) {
    return ".[] | select(" + std::string(depth, '(') + ".a" + std::string(depth, ')') + ")";
  };
  // Exactly at the limit, so an off-by-one in the depth count fails either here or at the refusal
  // for 65 below.
  auto ok = translate(nested(64));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  // A group around one operand stands for the operand.
  EXPECT_EQ(ok->text, "/*[/a[::::type !== \"null\" && !(:: = false)]] | json");
  // The 65th "(" is at offset 13 + 64.
  EXPECT_EQ(translate(nested(65)).error(), JqError::syntax("groups nest deeper than 64 levels", 77));
  // Far past the limit the translator must still return an error. The bound has to stop the
  // descent on the way in; a check made only after the groups were read would come too late to
  // protect the stack.
  EXPECT_FALSE(translate(nested(100000)).has_value());
}

}  // namespace
}  // namespace vesko::jq
