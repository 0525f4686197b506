/*
 * Checks the pipeline part of the query language: what the stages after '|', '@|', '$|' and '+|'
 * parse to, and which are refused, with message, kind, position and hint. run sends a query
 * through parse_text and flattens either the root pipeline or the error into an Outcome, which the
 * table tests compare row by row. Other tests keep the parsed query to look at joins and register
 * use, or call the parser's check functions on hand-built literal operands, bypassing the lexer.
 * Scalar mode and the ranking rules depend on earlier stages, so their queries chain several.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer.hpp"
#include "parser.hpp"
#include "parser_command.hpp"

namespace {

using namespace vesko;

// kind means something only when ok is false; a success carries Parse as a filler, with hint and
// at empty. An empty text with ok true stands for a query that has no stages.
struct Outcome {
  bool ok = false;
  std::string text;  // the stages, or the error message
  ErrorKind kind = ErrorKind::Parse;
  std::optional<std::string> hint;
  std::optional<std::uint64_t> at;
};

Result<Query> parse_text(std::string_view query) {
  auto lexed = lexer::lex(query);
  // The lexer's error is moved into the same Result the parser uses, so callers handle both
  // failures alike and cannot tell from the type which one refused the query.
  if (!lexed) return fail(std::move(lexed.error()));
  return parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
}

// The stages of the root pipeline, "; "-separated.
Outcome run(std::string_view query) {
  auto parsed = parse_text(query);
  if (!parsed) {
    // e refers into parsed. The Outcome copies the fields it needs, so nothing points back at
    // parsed once the function returns.
    const VeskoError& e = parsed.error();
    return {false, e.message, e.kind, e.hint, e.at};
  }
  std::string text;
  // Walks only the root query's pipeline. Stages belonging to a joined expression are kept with
  // that expression and do not show up in this text.
  for (const Command& command : parsed->pipeline) {
    if (!text.empty()) text += "; ";
    text += debug_command(command);
  }
  return {true, text, ErrorKind::Parse, std::nullopt, std::nullopt};
}

// The expected text is the resolved command, not the spelling. s/x/y/ becomes s with three
// literals, the last one empty because no flags follow; backticks become a call of sh; csv("tab")
// stores the tab character itself as delimiter; .{2} becomes a Repeat with both bounds at 2. In
// f(-= -9) the '-=' only opens the option segment, so just -9 is listed.
TEST(PipelineParser, StagesParseToCommands) {
  // A path after the plain pipe becomes one Navigate stage that keeps its projection inside, as in
  // //b::t. After a scalar command such as upper, a path is accepted only once a push has filed
  // the topic, hence the '| .' between upper and /b.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a | .", "Push"},
      {"/a | .name", R"(Push"name")"},
      {"/a | .имя", R"(Push"имя")"},
      {"/a | .\"1st\"", R"(Push"1st")"},
      {"/a | .%", "SpreadRecord"},
      {"/a | ...", "Spread"},
      {"/a | ...?", "Spread?"},
      {"/a | %", R"(Named"%")"},
      {"/a | @", R"(Named"@")"},
      {"/a | #", R"(Named"#")"},
      {"/a | %.", "Recall %."},
      {"/a | @.", "Recall @."},
      {"/a | %%.", "Recall %%."},
      {"/a | upper", R"(Named"upper")"},
      {"/a | upper | trim", R"(Named"upper"; Named"trim")"},
      {"/a | sort", R"(Named"sort")"},
      {"/a | sort()", R"(Named"sort")"},
      {"/a | first(2..4)", R"(Named"first"(range 2..4))"},
      {"/a | last(..3)", R"(Named"last"(range ..3))"},
      {"/a | first(4..)", R"(Named"first"(range 4..))"},
      {"/a | s/A/b/i", R"(Named"s"(lit "A", lit "b", lit "i"))"},
      {"/a | s/x/y/", R"(Named"s"(lit "x", lit "y", lit ""))"},
      {"/a | `echo hi`", R"(Named"sh"(lit "echo hi"))"},
      {"/a | lib:fn", R"(Named"lib:fn")"},
      {"/a | lib:fn(-= -9)", R"(Named"lib:fn"(opt -9))"},
      {"/a | lib:fn(-q --all)", R"(Named"lib:fn"(opt -q, opt --all))"},
      {"/a | melt(--name --value)", R"(Named"melt"(opt --name, opt --value))"},
      {"/a | csv(\"tab\")", R"(Named"csv"(set delimiter="\t"))"},
      {"/a | csv(\"pipe\")", R"(Named"csv"(set delimiter="|"))"},
      {"/a | csv(';')", R"(Named"csv"(set delimiter=";"))"},
      {"/a | /b", R"(Navigate(/"b"))"},
      {"/a | //b::t", R"(Navigate(//"b" ::"t"))"},
      {"/a | .x | /b", R"(Push"x"; Navigate(/"b"))"},
      {"/a | upper | . | /b", R"(Named"upper"; Push; Navigate(/"b"))"},
      {"/a | .a{1;3}", R"(Repeat{1;3}(Push"a"))"},
      {"/a | .{2}", "Repeat{2;2}(Push)"},
      {"/a | .%{1;}", "Repeat{1;}(SpreadRecord)"},
      {"/a | upper +| lower", R"(Named"upper"; Append(Named"lower"))"},
      {"/a::t +|! upper", R"(Append!(Named"upper"))"},
      {"/a $| upper", R"(Map(Named"upper"))"},
      {"/a @| count", R"(Aggregate"count")"},
      {"/a @| %", R"(Aggregate"%")"},
      {"/a @| %.", "AggregateRecall %."},
      {"/a @| %%.", "AggregateRecall %%."},
      {"/a @| @.", "AggregateRecall @."},
      {"/a @| @", R"(Aggregate"@")"},
      {"/a @| #", R"(Aggregate"#")"},
      {"/a @| window(..3)", R"(Aggregate"window"(range ..3))"},
      {"/a @| window(-2..0)", R"(Aggregate"window"(range -2..0))"},
      {"/a @| frequencies(11..20)", R"(Aggregate"frequencies"(range 11..20))"},
      {"/a @| frequencies", R"(Aggregate"frequencies")"},
      {"/a @| number", R"(Aggregate"number")"},
      {"/a @| outline", R"(Aggregate"outline")"},
      {"/a @| zscore", R"(Aggregate"zscore")"},
      {"/a @| timeline", R"(Aggregate"timeline")"},
      {"/a @| table", R"(Aggregate"table")"},
      {"/a @| csv(\"tab\")", R"(Aggregate"csv"(set delimiter="\t"))"},
      {"/a @| ungroup", R"(Aggregate"ungroup")"},
      {"/a @| sort", R"(Aggregate"sort")"},
      {"/a @| lib:agg", R"(Aggregate"lib:agg")"},
      {"/a @| window(..3) | sort_by", R"(Aggregate"window"(range ..3); Named"sort_by")"},
  };
  for (const auto& [query, expected] : cases) {
    const Outcome out = run(query);
    EXPECT_TRUE(out.ok) << query << " -> " << out.text;
    EXPECT_EQ(out.text, expected) << query;
  }
}

// at is a plain number because the rows of this table all expect a position.
struct Refusal {
  std::string query;
  std::string message;
  std::uint64_t at;
};

// A position tells when a check runs. Operand shapes are judged after the operands have been read,
// so /a | f(1..2) is refused at 11, the closing parenthesis, while /a | corr, which has none, is
// refused at 5, the name. Input that ends too early points at its last token: "/a | " gives 3, the
// pipe.
TEST(PipelineParser, StageRefusalsWithPositions) {
  // Ranking is judged after later stages are read: top(1..3) @| window(..2) is refused at 28,
  // window's ')', and that window does not help because it follows top. Bad substitution patterns
  // use two scales: position 5 is the stage in the query, while the offset in the message counts
  // within the pattern. In s/[a/b/i the open bracket takes in the slashes, so offset 6 is the end
  // of '[a/b/i'.
  const std::vector<Refusal> cases = {
      {"/a | .1st", "a push name starts with a letter ('| .name'); quote any other ('| .\"1st\"'), and recall a "
                    "position with $.N or ((.N))",
       5},
      {"/a | .\"_2\"", "a mark named '_N' is reserved — ((_N)) is the join's N-th node ($$N)", 6},
      {"/a | .a%", "a record push takes its fields: `.%(…)` or `.name%(…)`; the bare `.%` (no name, no parens) "
                   "spreads the topic record",
       7},
      {"/a | .%%", "a record push takes its fields: `.%(…)` or `.name%(…)`; the bare `.%` (no name, no parens) "
                   "spreads the topic record",
       7},
      {"/a | %%", "expected '.' after '%%'", 6},
      {"/a | .a{2;1}", "a quantifier's bounds are ordered: {2;1}", 7},
      {"/a | upper{2}", "a quantifier repeats a push: write it after '.name(body)' (or '.', '.%', '.name%(…)')", 10},
      {"/a | upper | /b", "cannot navigate in scalar mode — the topic is live and a hop would drop it; file it first "
                          "with '| .' (or '| .name') and navigation resumes. (Parenthesize the path for a value "
                          "expression.)",
       13},
      {"/a::t | /b", "cannot navigate in scalar mode — the topic is live and a hop would drop it; file it first "
                     "with '| .' (or '| .name') and navigation resumes. (Parenthesize the path for a value "
                     "expression.)",
       8},
      {"/a @ x", "expected '|' after '@' for aggregation", 5},
      {"/a @| /b", "navigation is per-thread; write '| /path' ('@|' aggregates the whole context — hops don't take it)",
       6},
      {"/a @| %%", "expected '.' after '%%'", 7},
      {"/a @| .total", "the aggregate push takes a body: '@| .name(body)' files the body's value on every capsa (a "
                       "plain '| .name' files each topic)",
       6},
      {"/a @| .1x", "a push name starts with a letter ('@| .name(body)'); quote any other ('@| .\"1x\"(body)')", 6},
      {"/a $| /b", "navigation doesn't ride the map pipe; '$|' transforms the elements of a list topic — write '| "
                   "/path' as its own command",
       6},
      {"/a $| .n", "a pipe inside an expression transforms a value; pushes belong to real capsae (use a command)", 6},
      {"/a | s/a(/b/", "bad substitution pattern: missing closing parenthesis at offset 2", 5},
      {"/a | s/[a/b/i", "bad substitution pattern: missing terminating ] for character class at offset 6", 5},
      {"/a | now", "now() is a call operand (the invocation instant); it takes no topic — use it in expression "
                   "position: [::date > now() - 12h]",
       5},
      {"/a | now()", "now() is a call operand (the invocation instant); it takes no topic — use it in expression "
                     "position: [::date > now() - 12h]",
       9},
      {"/a | ", "expected a command name after '|'", 3},
      {"/a | ,", "expected a command name after '|'", 5},
      {"/a | f(-x; a)", "the options of 'f' stand last: write the operands before the option segment, "
                        "'f(operand; …; -opt --opt=value)'",
       9},
      {"/a | f(-x 1)", "in the option segment of 'f' every token is an option spelled as in the shell ('-i', "
                       "'--name=value'); an operand stands before the segment",
       10},
      {"/a | f(-x -)", "a lone '-' in the option segment of 'f' is the void option and is written '-='; a numeric flag "
                    "follows it ('-= -9')",
       11},
      {"/a | f(-=x)", "the void option '-=' of 'f' takes no value; it opens the segment for a numeric flag ('-= -9')",
       9},
      {"/a | f(1..2", "expected ')' to close the command's operands", 7},
      {"/a | upper(-x)", "'upper' takes no options; its parentheses hold operands ('-x' given)", 13},
      {"/a | upper(-= -9)", "'upper' takes no options; its parentheses hold operands ('-9' given)", 16},
      {"/a | melt(--other)", "'melt' has no option '--other' (its options: --name --value)", 17},
      {"/a | f(1..2)", "'f' takes no range argument ('window(a..b)' does)", 11},
      {"/a | csv(\"ab\")", "csv takes one delimiter first: csv(\";\"), csv(\"tab\") — not \"ab\"", 9},
      {"/a | csv(\"\")", "csv takes one delimiter first: csv(\";\"), csv(\"tab\") — not \"\"", 9},
      {"/a | chars", "'chars' is retired: write 'cc'", 5},
      {"/a | record", "'record(…)' is retired: the record is '%(…)'", 5},
      {"/a | rec", "'rec(…)' is retired: the record is '%(…)'", 5},
      {"/a | corr", "corr needs two value-expression keys: corr(:a; :b), corr(::x; ::y)", 5},
      {"/a | std(1..2)", "'std' takes no range argument ('window(a..b)' does)", 13},
      {"/a | encoding", "encoding takes one label: encoding(windows-1251)", 5},
      {"/a | decode", "decode takes one scheme name, e.g. decode(base64)", 5},
      {"/a | sort_by", "'sort_by' ranks a context: write '@| sort_by(…)' (on the plain pipe it works per group, after "
                       "'@| group')",
       5},
      {"/a | top(1..3) @| window(..2)", "'top' ranks a context: write '@| top(…)' (on the plain pipe it works per "
                                        "group, after '@| group')",
       28},
      {"/a @| window(2..1)", "window(2..1) is empty: the range needs start <= end", 17},
      {"/a @| window", "window takes an offset range or a count, then an optional partition key: window(-2..0), "
                       "window(3, ::group)",
       6},
      {"/a @| ngrams", "ngrams takes the size of the window: ngrams(2)", 6},
      {"/a @| combinations", "combinations takes the size of the subset: combinations(2)", 6},
      {"/a @| skipgrams", "skipgrams takes the window size and the skips allowed: skipgrams(2; 1)", 6},
      {"/a @| shift", "shift takes an integer distance, then an optional partition key: shift(1), shift(1, ::group)",
       6},
      {"/a @| top", "top takes a count or a rank range first: top(3; ::key), top(11..20; ::key), top(-10; ::key)", 6},
      {"/a @| group", "group needs at least one key, e.g. group(::name)", 6},
      {"/a @| ungroup(1..2)", "'ungroup' takes no range argument ('window(a..b)' does)", 18},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.query);
    EXPECT_FALSE(out.ok) << c.query << " -> " << out.text;
    // A known construct used wrongly is a Parse error. Unsupported is reserved for names the pipe
    // does not offer, covered by the next test.
    EXPECT_EQ(out.kind, ErrorKind::Parse) << c.query;
    EXPECT_EQ(out.text, c.message) << c.query;
    // c.at is wrapped in an optional so that an error without a position counts as a mismatch.
    EXPECT_EQ(out.at, std::optional<std::uint64_t>(c.at)) << c.query;
    EXPECT_FALSE(out.hint) << c.query;
  }
}

// Both pipes have their own set of commands. window and ungroup exist for '@|', so using them on
// '|' yields a hint naming the right pipe; frob exists on neither and gets none. upper on '@|'
// gets no hint either. A lone '-' is taken as a command name and refused the same way.
TEST(PipelineParser, UnknownCommandsAreUnsupported) {
  struct Case {
    std::string query;
    std::string message;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {"/a | window", "pipeline command 'window'", " ('window' uses '@|')"},
      {"/a | ungroup", "pipeline command 'ungroup'", " ('ungroup' uses '@|')"},
      {"/a | frob", "pipeline command 'frob'", std::nullopt},
      {"/a | -", "pipeline command '-'", std::nullopt},
      {"/a | - | upper", "pipeline command '-'", std::nullopt},
      {"/a @| upper", "aggregate command 'upper'", std::nullopt},
      {"/a @| frob", "aggregate command 'frob'", std::nullopt},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.query);
    EXPECT_FALSE(out.ok) << c.query;
    EXPECT_EQ(out.kind, ErrorKind::Unsupported) << c.query;
    EXPECT_EQ(out.text, c.message) << c.query;
    // Rows without a hint compare against nullopt, so an unexpected hint fails as well. The space
    // that opens the hint text is part of the expected value.
    EXPECT_EQ(out.hint, c.hint) << c.query;
  }
}

TEST(PipelineParser, DirectChecksOnLiteralOperands) {
  // The check functions take boxed arguments. lit wraps one Value as a literal operand, and text
  // and integer below build on it for the two kinds of value used here.
  auto lit = [](Value v) { return Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(v)}}); };
  auto call = [](std::string name, std::vector<Box<CommandArg>> ops) { return NamedCall{std::move(name), std::move(ops)}; };
  // Success turns into "ok", which lets accepted and refused calls share one EXPECT_EQ form and
  // puts the real message in the log when they differ. message_of does the same for checks that
  // return a Command.
  auto message = [](const Result<void>& r) { return r ? std::string("ok") : r.error().message; };
  auto message_of = [](const Result<Command>& r) { return r ? std::string("ok") : r.error().message; };
  auto text = [&](std::string_view t) { return lit(Value::of_text(t)); };
  auto integer = [&](std::int64_t i) { return lit(Value::of_int(i)); };
  // Collects a varying number of operands into a vector. The fold over the comma operator runs
  // left to right, so the operands keep the order in which they were written; several checks below
  // depend on it.
  auto ops = [](auto... args) {
    std::vector<Box<CommandArg>> v;
    (v.push_back(std::move(args)), ...);
    return v;
  };

  // Shared by the two rows where the operands are individually valid but combined wrongly.
  const std::string sort_message =
      "sort takes a locale identifier, the word atergo, or both with the locale first: sort, sort(ru-RU), "
      "sort(atergo), sort(ru-RU; atergo); keyed sorting is sort_by";
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("atergo"))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru-RU"))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("zh-Hant-TW"))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru-RU"), text("atergo"))))), "ok");
  // Order matters: the locale comes first and atergo second. Reversed, or with atergo twice, the
  // call gets the general usage message and not the one about a bad locale.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("atergo"), text("ru-RU"))))), sort_message);
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("atergo"), text("atergo"))))), sort_message);
  // A single operand other than atergo is taken as a locale, and the message quotes it. The
  // underscore in ru_RU is not accepted as a separator.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru_RU"))))),
            "sort: 'ru_RU' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
  // A number is refused as a locale too, with its value rendered as text in the message.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(integer(3))))),
            "sort: '3' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
  // One letter is too short for a language code; in the next case the hyphen is followed by an
  // empty part.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("r"))))),
            "sort: 'r' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru-"))))),
            "sort: 'ru-' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");

  // A negative count is valid for top. Its keys have to be value expressions, so the literal "k"
  // in the next check is refused although the count before it is fine.
  EXPECT_EQ(message(parser::check_keyed_operands(call("top", ops(integer(-10))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("top", ops(integer(3), text("k"))))),
            "top needs value-expression keys, e.g. top(::age)");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort_by", ops(text("x"))))),
            "sort_by needs value-expression keys, e.g. sort_by(::age)");

  EXPECT_EQ(message(parser::check_decode_and_record(call("decode", ops(text("base64"))))), "ok");
  // dec goes through the same scheme check as decode.
  EXPECT_EQ(message(parser::check_decode_and_record(call("dec", ops(text("crockford32"))))), "ok");
  EXPECT_EQ(message(parser::check_decode_and_record(call("decode", ops(text("rot13"))))),
            "decode: 'rot13' is not a decodable format (base64, base64url, base32, crockford32, hex, json, yaml, "
            "toml, xml)");
  // The number of operands is what fails here, since hex alone is a known format; the message is
  // the usage line and not the list of formats.
  EXPECT_EQ(message(parser::check_decode_and_record(call("decode", ops(text("hex"), text("hex"))))),
            "decode takes one scheme name, e.g. decode(base64)");

  EXPECT_EQ(message(parser::check_operands("encoding", ops(text("windows-1251")))), "ok");
  // Labels are matched after trimming surrounding spaces and without regard to case, as the
  // Encoding Standard prescribes, so " KOI8-R " is accepted.
  EXPECT_EQ(message(parser::check_operands("encoding", ops(text(" KOI8-R ")))), "ok");
  EXPECT_EQ(message(parser::check_operands("encoding", ops(text("klingon")))),
            "encoding: unknown label \"klingon\" (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, "
            "iso-8859-2, …)");
  EXPECT_EQ(message(parser::check_operands("encoding", ops(integer(1)))),
            "encoding takes one label: encoding(windows-1251)");
  // sample is the one word accepted here. population is refused even though it would be a
  // meaningful choice for a variance.
  EXPECT_EQ(message(parser::check_operands("std", ops(text("sample")))), "ok");
  EXPECT_EQ(message(parser::check_operands("var", ops(text("population")))),
            "var takes only the word sample: var, var(sample)");

  // Record fields: names are noted, duplicates and unnamed values refused.
  EXPECT_EQ(message(parser::check_record_fields(ops(text("a"), integer(1), text("b"), integer(2)), "record", 6)), "ok");
  // Fields arrive as a flat list that alternates name and value: a, 1, a, 2 reads as two fields,
  // both named a, and the second is refused.
  EXPECT_EQ(message(parser::check_record_fields(ops(text("a"), integer(1), text("a"), integer(2)), "record", 6)),
            "record names the field 'a' twice — name one explicitly: other-a = …");
  // An odd tail is refused: a name with nothing after it gets this message, whereas a number where
  // a name belongs, as in the next check, is a value without a key.
  EXPECT_EQ(message(parser::check_record_fields(ops(text("a")), "record", 6)),
            "record has a trailing field name with no value");
  EXPECT_EQ(message(parser::check_record_fields(ops(integer(1)), "record", 6)),
            "a record field needs a name: give a computed value a key, e.g. %(total = ::price * ::qty)");
  // An empty list is refused for both callers, but the wording depends on the command name passed
  // in: record speaks of fields, group of keys.
  EXPECT_EQ(message(parser::check_record_fields({}, "record", 6)), "record needs at least one field, e.g. record(::name)");
  EXPECT_EQ(message(parser::check_record_fields({}, "group", 5)), "group needs at least one key, e.g. group(::name)");

  // Shapes after "@|".
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("ngrams", ops(integer(2))))), "ok");
  // A window of zero items is refused. For skipgrams the two numbers differ: zero skips are fine
  // in (2; 0), but a window size of zero in (0; 1) is not.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("ngrams", ops(integer(0))))),
            "ngrams takes the size of the window: ngrams(2)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("skipgrams", ops(integer(2), integer(0))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("skipgrams", ops(integer(0), integer(1))))),
            "skipgrams takes the window size and the skips allowed: skipgrams(2; 1)");
  // The sign matters for frequencies: -10 is accepted, while 0 would keep nothing and is refused.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("frequencies", ops(integer(-10))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("frequencies", ops(integer(0))))),
            "frequencies takes nothing, how many to keep, or a rank range: frequencies(10), frequencies(11..20), "
            "frequencies(-10)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("window", ops(integer(3))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("window", ops(integer(0))))),
            "window takes an offset range or a count, then an optional partition key: window(-2..0), window(3, "
            "::group)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("shift", ops(integer(1))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("zscore", ops(text("sample"))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("timeline", ops(text("forward"))))), "ok");
  // The fixed-size commands refuse even the size they stand for; the message names the general
  // command to use for another size.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("bigrams", ops(integer(2))))),
            "'bigrams' takes no arguments; a window of another size is ngrams(n)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("pairs", ops(integer(2))))),
            "'pairs' takes no arguments; a subset of another size is combinations(n)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("pretty", ops(text("year"), text("title"))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("pretty", ops(integer(1))))),
            "pretty takes column names: pretty, pretty(year; title)");
  // The numbering style is optional but cannot stand alone: a single literal leaves the level and
  // the text missing.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("outline", ops(text("1."))))),
            "outline takes a level and a text, then an optional numbering style: outline(:::depth; ::lemma), "
            "outline(:::depth; ::lemma; \"1.\")");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("ungroup", ops(integer(1))))),
            "'ungroup' takes no arguments");
}

TEST(PipelineParser, ScalarModeFollowsTheStages) {
  // Pushes switch it off; filters, selections and aggregate pushes keep it.
  EXPECT_TRUE(run("/a | upper | . | /b").ok);
  // A repeated record spread counts as a push too, so navigation may follow it.
  EXPECT_TRUE(run("/a | .%{2} | /b").ok);
  EXPECT_TRUE(run("/a @| table | . | /b").ok);
  // count leaves a live topic and no push follows, so the hop is refused. In the line above, '| .'
  // after table is what allows it.
  EXPECT_FALSE(run("/a @| count | /b").ok);
  // The push in the middle ends scalar mode, but the second upper starts it again, so what counts
  // is the state just before /b.
  EXPECT_FALSE(run("/a +| upper | . | upper | /b").ok);
  // A navigation that ends in a projection leaves a value as the topic and blocks the next hop.
  // The following line ends on a plain hop, /b/c, and may go on.
  EXPECT_FALSE(run("/a | /b::c | /d").ok);
  EXPECT_TRUE(run("/a | /b/c | /d").ok);
}

TEST(PipelineParser, ClosesWithTable) {
  // Only the last stage counts, and it must be table or pretty after '@|'. Earlier stages and
  // several branches make no difference.
  EXPECT_TRUE(query::closes_with_table("/a @| table"));
  EXPECT_TRUE(query::closes_with_table("/a @| pretty"));
  EXPECT_TRUE(query::closes_with_table("/a | upper @| pretty"));
  EXPECT_TRUE(query::closes_with_table("/a || /b @| table"));
  // pretty is no longer last here, and in the next line it stands after the plain pipe; both give
  // false.
  EXPECT_FALSE(query::closes_with_table("/a @| pretty | upper"));
  EXPECT_FALSE(query::closes_with_table("/a | pretty"));
  EXPECT_FALSE(query::closes_with_table("/a @| csv"));
  EXPECT_FALSE(query::closes_with_table("/a"));
  // Queries that do not parse, here an unknown aggregate and a missing command name, also give
  // false.
  EXPECT_FALSE(query::closes_with_table("/a @| frob"));
  EXPECT_FALSE(query::closes_with_table("/a @|"));
}

TEST(PipelineParser, JoinedPipelinesAndRankingPerExpression) {
  // The stages after the last joined expression run on the joined result.
  auto parsed = parse_text("/a @| count <=> /b | upper");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->pipeline.size(), 2u);
  // count was read before the first '<=>' and works on the left side alone, so the split is at 1.
  // upper is written after /b yet lands in the root pipeline as the second stage.
  EXPECT_EQ(parsed->stages_before_join, 1u);
  EXPECT_EQ(debug_command(parsed->pipeline[1]), R"(Named"upper")");

  // A joined expression is judged by its own pipeline.
  const Outcome ranked = run("/a <=> /b | top(1..2) <=> /c");
  // The stage between the two joins belongs to /b. Its pipeline has nothing ahead of top that
  // would make a context to rank, so the query is refused.
  EXPECT_EQ(ranked.text,
            "'top' ranks a context: write '@| top(…)' (on the plain pipe it works per group, after '@| group')");
  // With an aggregate window ahead of it in the same pipeline, the plain-pipe top is accepted.
  EXPECT_TRUE(run("/a <=> /b @| window(..1) | top(1..2) <=> /c").ok);
}

TEST(PipelineParser, WalksOverCommandsWithoutOperands) {
  auto parsed = parse_text("/a | .x | /b @| window(..3) | sort_by");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Zero is the answer when no join node is referred to. The walk has to pass through push,
  // navigation, aggregate and plain stages, here all without join references.
  EXPECT_EQ(parser::highest_join_reference(*parsed), 0u);
  EXPECT_FALSE(parser::reads_join_context(*parsed));
  // register_use_counts adds to a map supplied by the caller, so it starts empty here and must
  // still be empty afterwards.
  parser::RegisterCounts counts;
  parser::register_use_counts(*parsed, counts);
  EXPECT_TRUE(counts.empty());

  // Positional selections are never join conditions and keep their order.
  std::vector<BracketPredicate> brackets;
  brackets.push_back(BracketPredicate{BracketPredicate::Index{2}});
  brackets.push_back(BracketPredicate{BracketPredicate::Range{1, 3}});
  // Receives the conditions that are lifted out of the brackets. It starts empty, so a later entry
  // could only come from the call below.
  std::vector<Box<Predicate>> taken;
  parser::take_join_conditions(brackets, taken);
  EXPECT_TRUE(taken.empty());
  ASSERT_EQ(brackets.size(), 2u);
  // The forms are checked by position, which shows that the brackets left behind were neither
  // swapped nor replaced.
  EXPECT_TRUE(std::holds_alternative<BracketPredicate::Index>(brackets[0].form));
  EXPECT_TRUE(std::holds_alternative<BracketPredicate::Range>(brackets[1].form));
}

}  // namespace
