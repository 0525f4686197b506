/*
 * Checks the way from query text to a pipeline of commands: parse_text lexes and parses, and run()
 * turns the result into an Outcome holding either the stages as debug text or the error's message,
 * kind, hint and position. Table tests compare these exactly, so a change to an error's wording or
 * place shows up here. Other tests call the parser's checks directly on hand-built operands, or
 * parse a query and run the tree walks over it: join references, context reads, register counts,
 * parameter substitution and field names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "parser/command.hpp"
#include "reflect/analyses.hpp"

namespace {

using namespace vesko;

// One parse result flattened for comparison. The text means the stages or the message depending on
// ok, so ok has to be looked at first.
struct Outcome {
  bool ok = false;
  std::string text;  // the stages, or the error message
  // A successful run carries Parse here as well, so the kind says something only when ok is false.
  ErrorKind kind = ErrorKind::Parse;
  std::optional<std::string> hint;
  // A zero-based offset into the query text: in "/a | ," the comma is at 5. It is empty on
  // success.
  std::optional<std::uint64_t> at;
};

// The highest "$$N" and the context read, as the whole-query checks ask them.
std::uint64_t highest_join_reference(const Query& q) {
  // The walk leaves its result in the probe, so a new probe is needed for each question. A query
  // without references gives 0.
  reflect::JoinReferenceMax probe;
  probe.walk_query(q);
  return probe.highest;
}
std::uint64_t highest_join_reference(const Command& c) {
  // The same question for a single stage, which lets a test tell which part of a query holds the
  // reference.
  reflect::JoinReferenceMax probe;
  probe.walk_command(c);
  return probe.highest;
}
bool reads_join_context(const Query& q) {
  // As with the join references, the answer is left in the probe by the walk and read out
  // afterwards.
  reflect::ContextProbe probe;
  probe.walk_query(q);
  return probe.found;
}
bool reads_join_context(const Command& c) {
  reflect::ContextProbe probe;
  probe.walk_command(c);
  return probe.found;
}

Result<Query> parse_text(std::string_view query) {
  auto lexed = lexer::lex(query);
  // A lexer error is handed on unchanged, so callers see one kind of Result whichever step failed.
  if (!lexed) return fail(std::move(lexed.error()));
  // The tokens and spans belong to this function and end with it, so the returned Query must not
  // point into them.
  return parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
}

// The stages of the root pipeline, "; "-separated.
Outcome run(std::string_view query) {
  auto parsed = parse_text(query);
  if (!parsed) {
    const VeskoError& e = parsed.error();
    // The values follow the order of Outcome's fields. They are copied out because the error goes
    // away with the parsed result.
    return {false, e.message, e.kind, e.hint, e.at};
  }
  std::string text;
  // This renders the stages alone. The leading path and the joined expressions leave no trace, so
  // "/a <=> /b" gives ok with an empty text.
  for (const Command& command : parsed->pipeline) {
    // The text is empty just before the first stage, so the separator lands between stages and not
    // in front.
    if (!text.empty()) text += "; ";
    text += debug_command(command);
  }
  return {true, text, ErrorKind::Parse, std::nullopt, std::nullopt};
}

TEST(PipelineParser, StagesParseToCommands) {
  // Different spellings may give one command: "sort" and "sort()" print alike, and a backtick text
  // becomes the command "sh". A quantifier {2} is stored as {2;2}, and {1;} has no upper bound.
  // "s/x/y/" keeps an empty third literal for its missing flags. A quoted csv delimiter is
  // resolved while parsing, so "tab" is stored as a tab character. A path after upper needs a push
  // in between, as in "upper | . | /b".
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
    // On a failure out.text holds the parser's message, so the log shows why the query was
    // refused.
    EXPECT_TRUE(out.ok) << query << " -> " << out.text;
    EXPECT_EQ(out.text, expected) << query;
  }
}

// A query that must fail, with its message and place. Three tests share this shape; the tests with
// optional hints or kinds of their own declare a local Case.
struct Refusal {
  std::string query;
  std::string message;
  // Not optional, so a row cannot leave out its position.
  std::uint64_t at;
};

TEST(PipelineParser, StageRefusalsWithPositions) {
  // The position is often that of the last token read when a check runs, not of the word at fault.
  // "now" is refused at 5, but "now()" at 9, its closing parenthesis. The ranking check waits for
  // the whole pipeline: in "/a | top(1..3) @| window(..2)" the error about 'top' stands at 28, the
  // final ')'. When the input ends too early, as in "/a | ", the position falls back to the last
  // token, the '|' at 3.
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
    EXPECT_EQ(out.kind, ErrorKind::Parse) << c.query;
    EXPECT_EQ(out.text, c.message) << c.query;
    // The expected offset is wrapped in an optional, so an error that carries no position fails
    // the row too.
    EXPECT_EQ(out.at, std::optional<std::uint64_t>(c.at)) << c.query;
    // This asks whether a hint is present; these refusals say everything in the message.
    EXPECT_FALSE(out.hint) << c.query;
  }
}

TEST(PipelineParser, MisplacedCommandsAreUnsupported) {
  // A local shape with an optional hint and no position; this test does not compare where the
  // error stands.
  struct Case {
    std::string query;
    std::string message;
    std::optional<std::string> hint;
  };
  // A command that exists but stands behind the wrong pipe is Unsupported, not a Parse error. A
  // hint names the right pipe for 'window' and 'ungroup', while 'upper' after '@|' gets none.
  const std::vector<Case> cases = {
      {"/a | window", "pipeline command 'window'", " ('window' uses '@|')"},
      {"/a | ungroup", "pipeline command 'ungroup'", " ('ungroup' uses '@|')"},
      {"/a @| upper", "aggregate command 'upper'", std::nullopt},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.query);
    EXPECT_FALSE(out.ok) << c.query;
    EXPECT_EQ(out.kind, ErrorKind::Unsupported) << c.query;
    EXPECT_EQ(out.text, c.message) << c.query;
    // The hint is compared with its leading space and its parentheses, so both are part of the
    // value.
    EXPECT_EQ(out.hint, c.hint) << c.query;
  }
}

// A name the function table does not hold is a mistake in the query, shown
// where the name stands.
TEST(PipelineParser, UnknownCommandsAreParseErrorsAtTheirName) {
  struct Case {
    std::string query;
    std::string message;
    std::uint64_t at;
  };
  // The position is that of the name, even when operands or more stages follow: "frob(1)" after
  // "upper | " is reported at 13. Names are case-sensitive, so 'Count' is unknown although 'count'
  // is an aggregate. A lone '-' is read as a command name when no operand follows it. An unknown
  // name inside an expression is reported as a pipeline command, also after '$|'.
  const std::vector<Case> cases = {
      {"/a | frob", "unknown pipeline command 'frob'", 5},
      {"/a | -", "unknown pipeline command '-'", 5},
      {"/a | - | upper", "unknown pipeline command '-'", 5},
      {"/a | upper | frob(1)", "unknown pipeline command 'frob'", 13},
      {"/a | frob(1; 2) | upper", "unknown pipeline command 'frob'", 5},
      {"/a @| frob", "unknown aggregate command 'frob'", 6},
      {"/a | upper @| Count", "unknown aggregate command 'Count'", 14},
      // In operand position: a call operand, a piped operand, the map pipe.
      {"/a[frob(::x) = 1]", "unknown pipeline command 'frob'", 3},
      {"/a | %(b = frob(::x; 2))", "unknown pipeline command 'frob'", 11},
      {"/a | (::x | frob)", "unknown pipeline command 'frob'", 12},
      {"/a $| frob", "unknown pipeline command 'frob'", 6},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.query);
    EXPECT_FALSE(out.ok) << c.query;
    EXPECT_EQ(out.kind, ErrorKind::Parse) << c.query;
    EXPECT_EQ(out.text, c.message) << c.query;
    EXPECT_EQ(out.at, std::optional<std::uint64_t>(c.at)) << c.query;
    EXPECT_FALSE(out.hint) << c.query;
  }
}

// Calls the parser's check functions on operands built by hand, so each rule is tested on its own,
// without the lexer and without the order in which the parser applies its checks.
TEST(PipelineParser, DirectChecksOnLiteralOperands) {
  // The value is moved into a boxed literal argument, the form in which a command stores its
  // operands.
  auto lit = [](Value v) { return Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(v)}}); };
  auto call = [](std::string name, std::vector<Box<CommandArg>> ops) { return NamedCall{std::move(name), std::move(ops)}; };
  // Both outcomes become one string, so a row that should pass and one that should fail are
  // compared the same way. The next lambda does this for checks that return a Command.
  auto message = [](const Result<void>& r) { return r ? std::string("ok") : r.error().message; };
  auto message_of = [](const Result<Command>& r) { return r ? std::string("ok") : r.error().message; };
  auto text = [&](std::string_view t) { return lit(Value::of_text(t)); };
  auto integer = [&](std::int64_t i) { return lit(Value::of_int(i)); };
  // The boxes are moved in one by one, where a braced list would copy them. The fold over the
  // comma runs left to right, so the operands keep their order, which the checks depend on.
  auto ops = [](auto... args) {
    std::vector<Box<CommandArg>> v;
    (v.push_back(std::move(args)), ...);
    return v;
  };

  // The message for a wrong shape, shared by the rows where the words are valid but their order or
  // number is not.
  const std::string sort_message =
      "sort takes a locale identifier, the word atergo, or both with the locale first: sort, sort(ru-RU), "
      "sort(atergo), sort(ru-RU; atergo); keyed sorting is sort_by";
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("atergo"))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru-RU"))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("zh-Hant-TW"))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru-RU"), text("atergo"))))), "ok");
  // Both words are valid one by one, but the locale has to come first, and 'atergo' may not stand
  // twice.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("atergo"), text("ru-RU"))))), sort_message);
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("atergo"), text("atergo"))))), sort_message);
  // The separator must be a hyphen; an underscore, common in system locale names, is refused with
  // a message that quotes the text.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru_RU"))))),
            "sort: 'ru_RU' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
  // A number is turned into text and judged as an identifier, so it gets this message and not the
  // one about the shape.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(integer(3))))),
            "sort: '3' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
  // A language subtag needs at least two letters.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("r"))))),
            "sort: 'r' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
  // The trailing hyphen leaves an empty subtag behind it.
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort", ops(text("ru-"))))),
            "sort: 'ru-' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");

  // A negative count is accepted; the next row fails because a literal text cannot serve as a key,
  // which has to be an expression evaluated on a node or topic.
  EXPECT_EQ(message(parser::check_keyed_operands(call("top", ops(integer(-10))))), "ok");
  EXPECT_EQ(message(parser::check_keyed_operands(call("top", ops(integer(3), text("k"))))),
            "top needs value-expression keys, e.g. top(::age)");
  EXPECT_EQ(message(parser::check_keyed_operands(call("sort_by", ops(text("x"))))),
            "sort_by needs value-expression keys, e.g. sort_by(::age)");

  EXPECT_EQ(message(parser::check_decode_and_record(call("decode", ops(text("base64"))))), "ok");
  // The short name 'dec' passes through the same check as 'decode'.
  EXPECT_EQ(message(parser::check_decode_and_record(call("dec", ops(text("crockford32"))))), "ok");
  EXPECT_EQ(message(parser::check_decode_and_record(call("decode", ops(text("rot13"))))),
            "decode: 'rot13' is not a decodable format (base64, base64url, base32, crockford32, hex, json, yaml, "
            "toml, xml)");
  // Both scheme names are valid here, so it is their number that is refused.
  EXPECT_EQ(message(parser::check_decode_and_record(call("decode", ops(text("hex"), text("hex"))))),
            "decode takes one scheme name, e.g. decode(base64)");

  EXPECT_EQ(message(parser::check_operands("encoding", ops(text("windows-1251")))), "ok");
  // Labels are matched without regard to case or outer spaces.
  EXPECT_EQ(message(parser::check_operands("encoding", ops(text(" KOI8-R ")))), "ok");
  EXPECT_EQ(message(parser::check_operands("encoding", ops(text("klingon")))),
            "encoding: unknown label \"klingon\" (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, "
            "iso-8859-2, …)");
  // Unlike sort, encoding does not turn a number into text: it refuses it with the message about
  // the shape.
  EXPECT_EQ(message(parser::check_operands("encoding", ops(integer(1)))),
            "encoding takes one label: encoding(windows-1251)");
  EXPECT_EQ(message(parser::check_operands("std", ops(text("sample")))), "ok");
  // The word after std or var is checked and not ignored, so a wrong word cannot quietly give the
  // default result.
  EXPECT_EQ(message(parser::check_operands("var", ops(text("population")))),
            "var takes only the word sample: var, var(sample)");

  // Record fields: names are noted, duplicates and unnamed values refused.
  EXPECT_EQ(message(parser::check_record_fields(ops(text("a"), integer(1), text("b"), integer(2)), "record", 6)), "ok");
  // The operands form a flat list of name, value, name, value. Here 'a' stands at places 0 and 2,
  // both name places, and so counts as a duplicate.
  EXPECT_EQ(message(parser::check_record_fields(ops(text("a"), integer(1), text("a"), integer(2)), "record", 6)),
            "record names the field 'a' twice — name one explicitly: other-a = …");
  // An odd number of operands leaves the last name without a value.
  EXPECT_EQ(message(parser::check_record_fields(ops(text("a")), "record", 6)),
            "record has a trailing field name with no value");
  // A number stands where a name is due, so the list is refused before its length matters.
  EXPECT_EQ(message(parser::check_record_fields(ops(integer(1)), "record", 6)),
            "a record field needs a name: give a computed value a key, e.g. %(total = ::price * ::qty)");
  // An empty list is refused in the words of the command that is passed in: a record asks for a
  // field, a group for a key.
  EXPECT_EQ(message(parser::check_record_fields({}, "record", 6)), "record needs at least one field, e.g. record(::name)");
  EXPECT_EQ(message(parser::check_record_fields({}, "group", 5)), "group needs at least one key, e.g. group(::name)");

  // Shapes after "@|".
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("ngrams", ops(integer(2))))), "ok");
  // A size of 0 gets the same message as a missing size, so the smallest window is 1 or more.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("ngrams", ops(integer(0))))),
            "ngrams takes the size of the window: ngrams(2)");
  // The two numbers have different lower bounds: skips may be 0, but the window size in the next
  // row may not.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("skipgrams", ops(integer(2), integer(0))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("skipgrams", ops(integer(0), integer(1))))),
            "skipgrams takes the window size and the skips allowed: skipgrams(2; 1)");
  // A negative number is a valid argument while 0 is not, so the check is for zero and not for a
  // sign.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("frequencies", ops(integer(-10))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("frequencies", ops(integer(0))))),
            "frequencies takes nothing, how many to keep, or a rank range: frequencies(10), frequencies(11..20), "
            "frequencies(-10)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("window", ops(integer(3))))), "ok");
  // The count form follows the same rule as ngrams: window(3) passes and window(0) does not.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("window", ops(integer(0))))),
            "window takes an offset range or a count, then an optional partition key: window(-2..0), window(3, "
            "::group)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("shift", ops(integer(1))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("zscore", ops(text("sample"))))), "ok");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("timeline", ops(text("forward"))))), "ok");
  // The size of bigrams is fixed, so even the matching number 2 is refused, and the message leads
  // to ngrams. The same holds for pairs and combinations below.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("bigrams", ops(integer(2))))),
            "'bigrams' takes no arguments; a window of another size is ngrams(n)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("pairs", ops(integer(2))))),
            "'pairs' takes no arguments; a subset of another size is combinations(n)");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("pretty", ops(text("year"), text("title"))))), "ok");
  // Column names must be texts; a number is not taken as a column position.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("pretty", ops(integer(1))))),
            "pretty takes column names: pretty, pretty(year; title)");
  // A numbering style alone is not enough, since it comes third, after the level and the text.
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("outline", ops(text("1."))))),
            "outline takes a level and a text, then an optional numbering style: outline(:::depth; ::lemma), "
            "outline(:::depth; ::lemma; \"1.\")");
  EXPECT_EQ(message_of(parser::check_aggregate_command(call("ungroup", ops(integer(1))))),
            "'ungroup' takes no arguments");
}

TEST(PipelineParser, ScalarModeFollowsTheStages) {
  // Pushes switch it off; filters, selections and aggregate pushes keep it.
  EXPECT_TRUE(run("/a | upper | . | /b").ok);
  // A spread counts as a push, also when a quantifier repeats it, so the path after it may
  // navigate.
  EXPECT_TRUE(run("/a | .%{2} | /b").ok);
  EXPECT_TRUE(run("/a @| table | . | /b").ok);
  // The count is a live topic that no push has filed, so a step to /b would lose it.
  EXPECT_FALSE(run("/a @| count | /b").ok);
  // The mode follows the latest stage: the push switches it off, then the second upper switches it
  // on again before /b.
  EXPECT_FALSE(run("/a +| upper | . | upper | /b").ok);
  // A path that ends in an attribute, ::c, leaves a value as the topic. The next row ends in a
  // node, so navigation goes on.
  EXPECT_FALSE(run("/a | /b::c | /d").ok);
  EXPECT_TRUE(run("/a | /b/c | /d").ok);
}

TEST(PipelineParser, ClosesWithTable) {
  // The function takes the query text itself, so it has to lex and parse before it can answer.
  EXPECT_TRUE(query::closes_with_table("/a @| table"));
  EXPECT_TRUE(query::closes_with_table("/a @| pretty"));
  EXPECT_TRUE(query::closes_with_table("/a | upper @| pretty"));
  // The aggregate after a union still closes the query.
  EXPECT_TRUE(query::closes_with_table("/a || /b @| table"));
  // It is the last stage that decides: the table is followed by another command here.
  EXPECT_FALSE(query::closes_with_table("/a @| pretty | upper"));
  // On the plain pipe 'pretty' does not count; the answer depends on the pipe as well as on the
  // name.
  EXPECT_FALSE(query::closes_with_table("/a | pretty"));
  EXPECT_FALSE(query::closes_with_table("/a @| csv"));
  EXPECT_FALSE(query::closes_with_table("/a"));
  // A query that does not parse gives false and not an error, and so does the unfinished one
  // below.
  EXPECT_FALSE(query::closes_with_table("/a @| frob"));
  EXPECT_FALSE(query::closes_with_table("/a @|"));
}

TEST(PipelineParser, JoinedPipelinesAndRankingPerExpression) {
  // The stages after the last joined expression run on the joined result.
  auto parsed = parse_text("/a @| count <=> /b | upper");
  // googletest evaluates the streamed part when the check fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(parsed) << parsed.error().message;
  // ASSERT also guards the index into the pipeline below.
  ASSERT_EQ(parsed->pipeline.size(), 2u);
  // One list holds the stages of both sides, and this count splits it: index 0, the count, runs
  // before the join, and index 1, upper, after it.
  EXPECT_EQ(parsed->stages_before_join, 1u);
  EXPECT_EQ(debug_command(parsed->pipeline[1]), R"(Named"upper")");

  // A joined expression is judged by its own pipeline.
  const Outcome ranked = run("/a <=> /b | top(1..2) <=> /c");
  // The 'top' belongs to the pipeline of /b, which has no grouping or window of its own, so it is
  // refused although more joins follow.
  EXPECT_EQ(ranked.text,
            "'top' ranks a context: write '@| top(…)' (on the plain pipe it works per group, after '@| group')");
  // With '@| window' ahead of it in the same expression, 'top' is accepted on the plain pipe.
  EXPECT_TRUE(run("/a <=> /b @| window(..1) | top(1..2) <=> /c").ok);
}

TEST(PipelineParser, WalksOverCommandsWithoutOperands) {
  // These stages hold no expressions, so the walks must pass over commands that have nothing to
  // visit and report nothing.
  auto parsed = parse_text("/a | .x | /b @| window(..3) | sort_by");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(highest_join_reference(*parsed), 0u);
  EXPECT_FALSE(reads_join_context(*parsed));
  parser::RegisterCounts counts;
  // The counts are added to the map that is passed in, which starts out empty here.
  parser::register_use_counts(*parsed, counts);
  EXPECT_TRUE(counts.empty());

  // Positional selections are never join conditions and keep their order.
  std::vector<BracketPredicate> brackets;
  brackets.push_back(BracketPredicate{BracketPredicate::Index{2}});
  brackets.push_back(BracketPredicate{BracketPredicate::Range{1, 3}});
  std::vector<Box<Predicate>> taken;
  // Works in place: conditions that refer to other joined nodes move from the first list to the
  // second, and the rest stay. Nothing qualifies here, so the brackets must come out as they went
  // in.
  parser::take_join_conditions(brackets, taken);
  EXPECT_TRUE(taken.empty());
  // ASSERT keeps the indexing below within bounds.
  ASSERT_EQ(brackets.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BracketPredicate::Index>(brackets[0].form));
  EXPECT_TRUE(std::holds_alternative<BracketPredicate::Range>(brackets[1].form));
}

}  // namespace

namespace {

TEST(PipelineParser, StagesWithOperands) {
  // An operator at the start of a stage takes the topic as its left side, so "* 2 + 1" is (($_ *
  // 2) + 1), and "+ 2 * 3" still multiplies first. Adjacent conditions merge into one filter
  // joined by 'and'. A push body that is a path becomes PushBody, and another expression
  // PushValue. A bare word among the operands is a literal text, so csv(tab) keeps the word where
  // csv(\"tab\") stores the character. "(/b)" navigates, but it is an expression when an operator
  // follows or a value is already the topic.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a | * 2", "Expr(($_ * 2))"},
      {"/a | * 2 + 1", "Expr((($_ * 2) + 1))"},
      {"/a | + 2 * 3", "Expr(($_ + (2 * 3)))"},
      {"/a | div 2", "Expr(($_ div 2))"},
      {"/a | - 1", "Expr(($_ - 1))"},
      {"/a | /b::x + 1", R"(Expr((path(/"b" ::"x") + 1)))"},
      {"/a | .a(/b)", R"(PushBody"a"(/"b"))"},
      {"/a | .a(/b | upper)", R"(PushBody"a"(/"b" |[Named]))"},
      {"/a | .a($.x + 1)", R"(PushValue"a"(($."x" + 1)))"},
      {"/a | .a($.x | upper)", R"(PushValue"a"(piped($."x" | upper)))"},
      {"/a | .a(/b){1;3}", R"(Repeat{1;3}(PushBody"a"(/"b")))"},
      {"/a | sort(ru-RU; atergo)", R"(Named"sort"(lit "ru-RU", lit "atergo"))"},
      {"/a | sort(atergo)", R"(Named"sort"(lit "atergo"))"},
      {"/a | csv(tab)", R"(Named"csv"(lit "tab"))"},
      {"/a | [3]", R"(Named"[]"(lit 3))"},
      {"/a | [2..4]", R"(Named"[]"(range 2..4))"},
      {"/a | [::a > 1][::b]", R"(Filter[and(cmp(path(::"a") > 1), path(::"b"))])"},
      {"/a @| [2]", "Select[2]"},
      {"/a $| [::x > 1]", R"(Map(Filter[cmp(path(::"x") > 1)]))"},
      {"/a $| [2]", "Map(Select[2])"},
      {"/a | %(a = 1)", R"(Named"rec"(lit "a", lit 1))"},
      {"/a | %(a = 1; ::b)", R"(Named"rec"(lit "a", lit 1, expr path(::"b")))"},
      {"/a | %(@(a; b) = @(1; 2))", R"(Named"rec"(pairwise list("a"; "b") = list(1; 2)))"},
      {"/a | %%(a = 1)", R"(RegisterAdd"rec"(lit "a", lit 1))"},
      {"/a | .a%(b = 1)", R"(RecordPush"a"%"rec"(lit "b", lit 1))"},
      {"/a | .a%%(b = 1)", R"(RecordPush"a"%%"rec"(lit "b", lit 1))"},
      {"/a @| .total(sum(::x))", R"(AggregatePush"total"(piped(path(::"x") | sum)))"},
      {"/a @| .\"1x\"(::y)", R"(AggregatePush"1x"(path(::"y")))"},
      {"/a @| $.n", R"(AggregateRecall $."n")"},
      {"/a @| %(a = ::x)", R"(AggregateRecord%"rec"(lit "a", expr path(::"x")))"},
      {"/a @| %%(a = ::x)", R"(AggregateRecord%%"rec"(lit "a", expr path(::"x")))"},
      {"/a | melt(::a; --name=k --value=v)", R"(Named"melt"(expr path(::"a"), opt --name="k", opt --value="v"))"},
      {"/a | lib:fn(x; -q)", R"(Named"lib:fn"(lit "x", opt -q))"},
      {"/a | upper(::name)", R"(Named"upper"(expr path(::"name")))"},
      {"/a | std(::x; sample)", R"(Named"std"(expr path(::"x"), lit "sample"))"},
      {"/a | decode(base64)", R"(Named"decode"(lit "base64"))"},
      {"/a | first(@(1; 2))", R"(Named"first"(lit 1, 2))"},
      {"/a | first(1..5..2)", R"(Named"first"(expr range(1; 5; 2)))"},
      {"/a | [upper == \"A\"]", R"(Filter[cmp(piped(seed | upper) = pattern("A"))])"},
      {"/a | [upper(::n) == \"A\"]", R"(Filter[cmp(piped(path(::"n") | upper) = pattern("A"))])"},
      {"/a @| window(3, ::g)", R"(Aggregate"window"(lit 3, expr path(::"g")))"},
      {"/a @| outline(:::depth; ::lemma; \"1.\")",
       R"(Aggregate"outline"(expr path(:::"depth"), expr path(::"lemma"), lit "1."))"},
      {"/a @| timeline($_; $.d; forward)", R"(Aggregate"timeline"(expr $_, expr $."d", lit "forward"))"},
      {"/a @| encoding(windows-1251)", R"(Aggregate"encoding"(lit "windows-1251"))"},
      {"/a @| corr(::a; ::b)", R"(Aggregate"corr"(expr path(::"a"), expr path(::"b")))"},
      {"/a @| skipgrams(2; 0)", R"(Aggregate"skipgrams"(lit 2, lit 0))"},
      {"/a @| frequencies(-10)", R"(Aggregate"frequencies"(lit -10))"},
      {"/a @| group(::k) | top(3; ::v)", R"(Aggregate"group"(expr path(::"k")); Named"top"(lit 3, expr path(::"v")))"},
      {"/a | #(3)", R"(Named"#"(lit 3))"},
      {"/a @| #(3)", R"(Aggregate"#"(lit 3))"},
      {"/a | ``", R"(Named"sh"(expr interp()))"},
      // Value expressions by their head token.
      {"/a | #(%(1; 2))", "Expr(table(row(1; 2)))"},
      {"/a | @(1; 2)", "Expr(list(1; 2))"},
      {"/a | $.x", R"(Expr($."x"))"},
      {"/a | \"q\"", R"(Expr("q"))"},
      {"/a | :name", R"(Expr(field($_; "name")))"},
      {"/a | %+", "Expr(%+)"},
      {"/a | @-", "Expr(@-)"},
      // A parenthesised path navigates unless an operator follows or the topic is live.
      {"/a | (/b)", R"(Navigate((/"b")))"},
      {"/a | (/b) + 1", R"(Expr((path((/"b")) + 1)))"},
      {"/a | upper | (/b)", R"(Named"upper"; Expr(path((/"b"))))"},
      {"/a | -->x", R"(Navigate(-->{label:"x"}*))"},
      {"/a | $$.m/b", R"(Navigate($$."m" /"b"))"},
  };
  for (const auto& [query, expected] : cases) {
    // Each query is parsed afresh, so the rows do not affect one another.
    const Outcome out = run(query);
    EXPECT_TRUE(out.ok) << query << " -> " << out.text;
    EXPECT_EQ(out.text, expected) << query;
  }
}

TEST(PipelineParser, RefusalsWithOperands) {
  // A field without '=' takes its name from its expression, so "%(::a; a = 2)" names 'a' twice
  // just as "%(a = 1; a = 2)" does. Operand checks run once the list is closed: for "sort(atergo;
  // ru-RU)" the position is 23, the ')'. The rules on options and ranges hold for calls inside a
  // condition too, as the rows with 'upper' in brackets show.
  const std::vector<Refusal> cases = {
      {"/a | .a($.x", "expected ')' to close a subcontext", 9},
      {"/a | [::a > 1][2]", "positional selection is whole-context; write '@| [n]' / '@| [a..b]' (a plain '| [cond]' "
                            "filters per capsa)",
       16},
      {"/a @| [::a > 1]", "a condition filters per capsa; write '| [cond]' ('@| [n]' selects positionally)", 14},
      {"/a @| $.n + 1", "after '@|' a register accessor reads once ('@| $.name', '@| %.'); an expression over it "
                        "belongs to '|' or to a body",
       6},
      {"/a @| (- ::b @| sum)", "a value expression after '@|' has no result to read: it stands after '|' per result "
                               "('| (- ::q) @| sum'), or over the whole stream in a field or a push "
                               "('@| %(v = (- ::q @| sum))', '@| .v(- ::q @| sum)')",
       6},
      {"/a | %%()", "an empty %%() adds nothing — the register view is %.", 8},
      {"/a | %(a = 1; a = 2)", "record names the field 'a' twice — name one explicitly: other-a = …", 19},
      {"/a | %(::a; a = 2)", "record names the field 'a' twice — name one explicitly: other-a = …", 17},
      {"/a | %(1)", "a record field needs a name: give a computed value a key, e.g. %(total = ::price * ::qty)", 8},
      {"/a | %(::a * 2)", "a record field needs a name: give a computed value a key, e.g. %(total = ::price * ::qty)",
       14},
      {"/a | %(\"Rirevi\"; 22)", "a record field needs a name: a leading string no longer names the field after it "
                                "(retired); write the key, e.g. %(name = \"Rirevi\"; age = 22)",
       15},
      {"/a | %(@(a; b) = 1..2)", "the pairwise field takes a list of values on the right of '=': %(@(a; b) = @(1; 2))",
       21},
      {"/a @| group()", "group needs at least one key, e.g. group(::name)", 12},
      {"/a | record(a = 1)", "'record(…)' is retired: the record is '%(…)'", 11},
      {"/a | sort(atergo; ru-RU)", "sort takes a locale identifier, the word atergo, or both with the locale first: "
                                   "sort, sort(ru-RU), sort(atergo), sort(ru-RU; atergo); keyed sorting is sort_by",
       23},
      {"/a | sort(::x)", "sort takes a locale identifier, the word atergo, or both with the locale first: sort, "
                         "sort(ru-RU), sort(atergo), sort(ru-RU; atergo); keyed sorting is sort_by",
       13},
      {"/a | sort(ru_RU)", "sort: 'ru_RU' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)", 15},
      {"/a | sort(3)", "sort: '3' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)", 11},
      {"/a | decode(rot13)", "decode: 'rot13' is not a decodable format (base64, base64url, base32, crockford32, hex, "
                             "json, yaml, toml, xml)",
       17},
      {"/a @| encoding(klingon)", "encoding: unknown label \"klingon\" (labels are the Encoding Standard's: utf-8, "
                                  "windows-1251, koi8-r, iso-8859-2, …)",
       22},
      {"/a @| outline(:::depth; ::lemma; \"a.\")",
       "outline takes a level and a text, then an optional numbering style: outline(:::depth; ::lemma), "
       "outline(:::depth; ::lemma; \"1.\")",
       37},
      {"/a @| timeline($_; 1..3)", "'timeline' takes no range argument ('window(a..b)' does)", 23},
      {"/a @| skipgrams(0; 1)", "skipgrams takes the window size and the skips allowed: skipgrams(2; 1)", 20},
      {"/a @| frequencies(0)", "frequencies takes nothing, how many to keep, or a rank range: frequencies(10), "
                               "frequencies(11..20), frequencies(-10)",
       19},
      {"/a @| #(%(1; 2))", "after '@|' the table sigil takes a column count or a header list: '@| #(3)', '@| #(@(a; "
                           "b))'; a table literal is a value, written after '|'",
       15},
      {"/a | f(a -x)", "expected ')' to close the command's operands", 9},
      {"/a | [frob == \"A\"]", "'frob' is not a command; a bare word in a body names one: quote a string \"frob\"", 11},
      {"/a | [chars == \"A\"]", "'chars' is retired: write 'cc'", 12},
      {"/a | [f() == 1]", "a call operand needs a first argument to ride as the topic ('f(x)' is '(x | f)'); only "
                          "now() is nullary",
       10},
      {"/a | [upper(1..2) == 1]", "'upper' takes no range argument ('window(a..b)' does)", 18},
      {"/a | [upper(-q; x) == 1]", "the options of 'upper' stand last: write the operands before the option segment, "
                                   "'upper(operand; …; -opt --opt=value)'",
       14},
      {"/a | [::x == (::y | .n)]", "a pipe inside an expression transforms a value; pushes belong to real capsae (use "
                                   "a command)",
       22},
      {"/rows | sort_by(::x)", "'sort_by' ranks a context: write '@| sort_by(…)' (on the plain pipe it works per "
                               "group, after '@| group')",
       19},
      {"/rows | sort_by(::x) @| group(::k)", "'sort_by' ranks a context: write '@| sort_by(…)' (on the plain pipe it "
                                             "works per group, after '@| group')",
       33},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.query);
    EXPECT_FALSE(out.ok) << c.query << " -> " << out.text;
    EXPECT_EQ(out.text, c.message) << c.query;
    // Message and position are compared here, but not the kind or the hint, unlike in the refusals
    // without operands.
    EXPECT_EQ(out.at, std::optional<std::uint64_t>(c.at)) << c.query;
  }
}

TEST(WholeQueryChecks, JoinReferencesAndConditions) {
  // These checks need the whole query, so each position is that of its last token: the reference
  // in "/a[::x = $$1::x] <=> /b" is reported at 22, the final b. A joined expression may refer to
  // those joined before it. The second one may read $$1 but not $$2, which is itself, and the
  // first has the empty range '$$1'..'$$0'. A pipeline after the joins may refer as far as the
  // number of joined expressions.
  const std::vector<Refusal> refused = {
      {"/a[::x = $$1::x] <=> /b", "the first expression drives the join and cannot reference a joined node '$$k'; join "
                                  "conditions belong on the joined expression: 'A <=> B[::x = _::x]'",
       22},
      {"/a <=> /b | [::x = $$2::x]", "the pipeline references the joined node '$$2' (also written '((2))'), but only 1 "
                                     "expression(s) are joined", 25},
      {"/a | [::x = $$1::x]",
       "the pipeline references the joined node '$$1' (also written '((1))'), but only 0 expression(s) are joined; "
       "for the number 1 in parentheses write '( 1 )' or 1",
       18},
      {"/a <=> /b[::x = _::x]/c", "join conditions belong in the joined expression's final step's brackets", 22},
      {"/a <=> (/b[::x = _::x])", "join conditions belong in the joined expression's final step's brackets", 22},
      {"/a <=> /b[::x = $$1::x]", "joined expression #1 references '$$1'; it may only reference expressions joined "
                                  "before it ('$$1'..'$$0') — the driver is '_'",
       22},
      {"/a <=> /b <=> /c[::x = $$2::x]", "joined expression #2 references '$$2'; it may only reference expressions "
                                         "joined before it ('$$1'..'$$1') — the driver is '_'",
       29},
      {"/a <=> /b[::x = _::x][1]", "positional selection after a join condition is ambiguous — select before the "
                                   "join condition, or in the pipeline",
       23},
      {"/a <=> /b | [::x = $$1::x] <=> /c", "a joined expression's own pipeline shapes its context before the join "
                                            "and cannot reference a joined node '$$k'; join conditions belong in its final "
                                            "step's brackets",
       32},
  };
  for (const auto& c : refused) {
    const Outcome out = run(c.query);
    EXPECT_FALSE(out.ok) << c.query;
    EXPECT_EQ(out.text, c.message) << c.query;
    EXPECT_EQ(out.at, std::optional<std::uint64_t>(c.at)) << c.query;
  }
  // The near neighbours of the refused rows: a position before the join condition is fine where
  // one after it is not, and the second joined expression may read $$1.
  for (std::string_view accepted : {"/a[::x = _::x] <=> /b", "/a[::x = $_] <=> /b", "/a <=> /b <=> /c[::x = $$1::x]",
                                    "/a <=> /b[1][::x = _::x]", "/a <=> /b[::x = $_][::y = 1]",
                                    "/a <=> /b | [::x = $$1::x]"}) {
    // The second run is there for the log and happens when the check fails, as the streamed part
    // is not evaluated otherwise.
    EXPECT_TRUE(run(accepted).ok) << accepted << " -> " << run(accepted).text;
  }
}

TEST(WholeQueryChecks, TakeJoinConditions) {
  // Four brackets in a row: a position, a condition on '_', a plain condition, and one on $$0. The
  // second and the fourth refer to the driving node and should be taken.
  auto parsed = parse_text("/a <=> /b[1][::x = _::x][::y = 2][::z = $$0::z]");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The query is copied so that the brackets can be changed; the parsed result stays const-free
  // but untouched at this level.
  Query joined = parsed->joins.front();
  // A reference, so that the call below shrinks the step's own list. std::get throws if the last
  // element of the path is not a Step.
  auto& brackets = std::get<Step>(joined.branches.front().elements.back().element).predicates;
  std::vector<Box<Predicate>> taken;
  parser::take_join_conditions(brackets, taken);
  // Also guards the two indexes below.
  ASSERT_EQ(taken.size(), 2u);
  // Both spellings end in the same form: '_::x' here and '$$0::z' below are printed as
  // outer(path(…)), so '_' and $$0 name the same node.
  EXPECT_EQ(debug_tree(*taken[0]), R"(cmp(path(::"x") = outer(path(::"x"))))");
  EXPECT_EQ(debug_tree(*taken[1]), R"(cmp(path(::"z") = outer(path(::"z"))))");
  std::string kept;
  for (const auto& b : brackets) kept += debug_tree(b);
  // What stays keeps its order, with the gap left by the taken condition closed.
  EXPECT_EQ(kept, R"([1][where cmp(path(::"y") = 2)])");
}

TEST(TreeWalks, ReferencesContextReadsAndRecalls) {
  // References stand in three places: $$1 in the second joined expression, $$2 in the first stage,
  // and none in the last stage, which makes it possible to check the walks part by part.
  auto parsed = parse_text("/a <=> /b <=> /c[::x = $$1::x] | [($.n + $.n) > $$2::y] | .m($.k)");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The walk over the query has to enter the pipeline to find 2, since the joined expressions
  // reach no further than 1.
  EXPECT_EQ(highest_join_reference(*parsed), 2u);
  EXPECT_EQ(highest_join_reference(parsed->pipeline.front()), 2u);
  // joins holds whole queries, so this calls the overload for a Query and sees the joined
  // expression alone.
  EXPECT_EQ(highest_join_reference(parsed->joins.back()), 1u);
  EXPECT_EQ(highest_join_reference(parsed->pipeline.back()), 0u);
  parser::RegisterCounts counts;
  parser::register_use_counts(*parsed, counts);
  // Reads are counted, and not names: $.n stands twice in one condition and counts 2. The push to
  // 'm' writes and does not read, so 'm' is absent.
  EXPECT_EQ(counts, (parser::RegisterCounts{{"k", 1}, {"n", 2}}));

  // Context reads: the topic, captures, ordinals, the served node, mark-anchored paths, recalls.
  for (std::string_view text : {"/a | [$_ > 1]", "/a | [$ord > 1]", "/c <=> /a | [_::x > 1]", "/a | [$1 > 1]",
                                "/a | [$$.m::x > 1]", "/a | [$.x > 1]"}) {
    // Only the first stage is probed below, so the path in front of it cannot make the answer
    // true.
    auto q = parse_text(text);
    ASSERT_TRUE(q) << text << ": " << q.error().message;
    EXPECT_TRUE(reads_join_context(q->pipeline.front())) << text;
  }
  for (std::string_view text : {"/a | [::x > 1]", "/a | upper"}) {
    // A plain path such as ::x starts from the node in hand, and a command without operands reads
    // nothing, so neither counts as a context read.
    auto q = parse_text(text);
    ASSERT_TRUE(q) << text << ": " << q.error().message;
    EXPECT_FALSE(reads_join_context(q->pipeline.front())) << text;
  }
  // Positional selections are skipped.
  auto positional = parse_text("/a @| [2]");
  ASSERT_TRUE(positional);
  EXPECT_EQ(highest_join_reference(positional->pipeline.front()), 0u);
}

TEST(TreeWalks, DeepOperatorChainsDoNotRecurse) {
  std::string text = "/a | [$.x > 0";
  // Each '+' puts the sum so far under a new node, so the tree gets 100000 levels deep on its left
  // side. A walk that used one call per level could run out of stack.
  for (int i = 0; i < 100000; ++i) text += " + $$1";
  text += "]";
  auto parsed = parse_text(text);
  // The query is meant to fail: nothing is joined, so $$1 has no target. Getting this message
  // shows that the reference walk went through the long chain, and that a chain of operators does
  // not count against the limit on nesting.
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message,
            "the pipeline references the joined node '$$1' (also written '((1))'), but only 0 expression(s) are joined; "
            "for the number 1 in parentheses write '( 1 )' or 1");
}

TEST(TreeWalks, SubstituteParameters) {
  auto parsed = parse_text("/a[::x = $$0::x] <=> /c | [::y = $$0::y] | .n($$0::z)");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Parameters are only read inside definitions; build the tree by hand from
  // a parsed one: replace the served-node reads with parameters.
  Query query = *parsed;
  // These references point into the query itself, so what is changed through them is what the
  // substitution later sees, and they show its result afterwards.
  auto& step = std::get<Step>(query.branches.front().elements.back().element);
  auto& where = std::get<BracketPredicate::Where>(step.predicates.front().form);
  // Puts the parameter 'p' into a condition of the leading path; 'q' goes into the last stage
  // below. The two places show that the walk reaches the path as well as the pipeline.
  std::get<Predicate::Compare>(where.condition->form).right = Box<Operand>::make(Operand{Operand::Param{"p"}});
  auto& push = std::get<Command::PushValue>(query.pipeline.back().stage);
  push.value = Box<Operand>::make(Operand{Operand::Param{"q"}});

  parser::ParameterTables tables;
  // Just 'p' gets a value, which leaves 'q' as the case of a name without an entry.
  tables.primary.emplace("p", Box<Operand>::make(Operand{Operand::Literal{Value::of_int(7)}}));
  // Changes the query in place.
  parser::substitute_parameters(query, tables);
  EXPECT_EQ(debug_tree(*std::get<Predicate::Compare>(where.condition->form).right), "7");
  // A parameter missing from the table stays.
  EXPECT_EQ(debug_tree(*push.value), R"(param("q"))");
}

TEST(TreeWalks, ImplicitFieldNames) {
  // The name comes from the last part of the expression: "/b/c::price" gives 'price', and
  // "$-::weight" gives 'weight' although "$-" alone gives 'edge'. Some names are not the spelling
  // itself, as $ord gives 'ordinal'. Rows that read '_' or $$1 need a join in front for the query
  // to parse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a | %(::price)", "price"},       {"/a | %(/b/c::price)", "price"},  {"/a | %(:::dpid)", "dpid"},
      {"/a | %(::::length)", "length"},   {"/a | %($.total)", "total"},      {"/a | %($ord)", "ordinal"},
      {"/a | %($-)", "edge"},             {"/a | %($-::weight)", "weight"},  {"/z <=> /a | %(_::title)", "title"},
      {"/a | %($.x:name)", "name"},       {"/z <=> /a | %($$1::p)", "p"},
  };
  for (const auto& [text, name] : cases) {
    auto parsed = parse_text(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    // A record stage is stored as a Named command. std::get throws if it is not, which fails the
    // test.
    const auto& call = std::get<Command::Named>(parsed->pipeline.front().stage).call;
    // The field has no written name, so its first operand is the expression itself and not a
    // literal name.
    const auto& expression = std::get<CommandArg::Expression>(call.operands.front()->form);
    // The function returns an optional, as some expressions give no name: "%(::a * 2)" is refused
    // for that reason in the operand tests.
    EXPECT_EQ(parser::detail::operand_field_name(*expression.value), std::optional<std::string>(name)) << text;
  }
}

}  // namespace

namespace {

TEST(InterpolationHoles, PartsAndRefusals) {
  // A hole holds one expression, with ':-' for a fallback text or ':?' for a message. A message of
  // spaces alone is kept as an empty one. The last row has ':-' inside quotes, where it is plain
  // text and not an operator. Parentheses let a pipe and a fallback stand together, as in "${(::a
  // | upper):-y}".
  const std::vector<std::pair<std::string, std::string>> parsed = {
      {"/a | `ls ${::a}`", R"(Named"sh"(expr interp("ls " ${path(::"a")})))"},
      {"/a | `ls ${::a}${::b:-y}`", R"(Named"sh"(expr interp("ls " ${path(::"a")} ${path(::"b"):-"y"})))"},
      {"/a | [::x = \"${::a:-none}\"]", R"(Filter[cmp(path(::"x") = interp(${path(::"a"):-"none"}))])"},
      {"/a | [::x = \"${::a:?missing value}\"]", R"(Filter[cmp(path(::"x") = interp(${path(::"a"):?"missing value"}))])"},
      {"/a | [::x = \"${::a:?  }\"]", R"(Filter[cmp(path(::"x") = interp(${path(::"a"):?}))])"},
      {"/a | [::x = \"${::a | upper}\"]", R"(Filter[cmp(path(::"x") = interp(${piped(path(::"a") | upper)}))])"},
      {"/a | [::x = \"${(::a | upper):-y}\"]", R"(Filter[cmp(path(::"x") = interp(${piped(path(::"a") | upper):-"y"}))])"},
      {"/a | [::x = \"${':-'}\"]", R"(Filter[cmp(path(::"x") = interp(${":-"}))])"},
  };
  for (const auto& [query, expected] : parsed) {
    const Outcome out = run(query);
    EXPECT_TRUE(out.ok) << query << " -> " << out.text;
    EXPECT_EQ(out.text, expected) << query;
  }
  // Each message opens with the hole as it was written, so the reader can find it in a longer
  // text. A space before ':-' is refused, and so is a hole that starts with an operator. An error
  // from inside the hole, such as the push in "${::a | .n}", is passed on behind the words 'parse
  // error'.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/a | [::x = \"${::a :-none}\"]", "in '${::a :-none}': ':-' glues to its expression (`${expr:-...}`)"},
      {"/a | [::x = \"${:?y}\"]", "in '${:?y}': ':?' glues to its expression (`${expr:?...}`)"},
      {"/a | [::x = \"${::a | upper:-y}\"]", "in '${::a | upper:-y}': a bash operator and a pipe tail are one or the "
                                              "other in a hole (parenthesize the piped expression)"},
      {"/a | [::x = \"${::a | upper :- y}\"]", "in '${::a | upper :- y}': ':-' glues to its expression (`${expr:-...}`)"},
      {"/a | [::x = \"${::a ::b}\"]", "in '${::a ::b}': an interpolation hole holds one value expression (with an "
                                       "optional pipe tail or glued ':?' / ':-')"},
      {"/a | [::x = \"${::a:-1 2}\"]", "in '${::a:-1 2}': each side of ':?' / ':-' holds one value expression"},
      {"/a | [::x = \"${::a | .n}\"]", "in '${::a | .n}': parse error: a pipe inside an expression transforms a value; "
                                        "pushes belong to real capsae (use a command)"},
      {"/a | [::x = \"${::a $| upper}\"]", "in '${::a $| upper}': an interpolation hole holds one value expression "
                                            "(with an optional pipe tail or glued ':?' / ':-')"},
  };
  for (const auto& [query, message] : refused) {
    const Outcome out = run(query);
    EXPECT_FALSE(out.ok) << query << " -> " << out.text;
    // The text alone is compared here; the kind and the position of these errors are left open.
    EXPECT_EQ(out.text, message) << query;
  }
}

}  // namespace

namespace {

TEST(PipelineParser, NestedPushBodiesShareTheNestingLimit) {
  // Builds n push bodies, one inside the other: nest(2) gives "/a | .n(/b | .n(/b))".
  auto nest = [](int n) {
    std::string text = "/a";
    for (int i = 0; i < n; ++i) text += " | .n(/b";
    return text + std::string(static_cast<std::size_t>(n), ')');
  };
  // The levels add up through the bodies and do not start again in each one: 20 stay below the
  // limit of 64 and 70 go past it. The exact edge is not tested.
  EXPECT_TRUE(run(nest(20)).ok);
  const Outcome deep = run(nest(70));
  EXPECT_FALSE(deep.ok);
  // The parser answers with an ordinary error at this depth, so the limit also bounds how deep its
  // own calls go for nested bodies.
  EXPECT_EQ(deep.text, "query nested more than 64 levels deep");
}

}  // namespace
