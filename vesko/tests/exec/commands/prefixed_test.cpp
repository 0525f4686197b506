/*
 * Runs commands that a query names with a prefix, such as t:up, both through the runner and its
 * helpers and through whole queries. ToolDir writes small shell scripts to a temporary directory,
 * which the specs mount as a directory, as a single file or beside a shell. FakeLibrary stands for
 * commands answered in process and reports the arguments it was given. The query tests go through
 * run_prefixed, which turns results and errors into text, so that a table row can expect either. A
 * stage after | runs once per capsa, one after @| once for the whole list, and the two treat
 * failures differently.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "exec/commands/capsa_makers.hpp"
#include "exec/commands/environment.hpp"
#include "exec/run/run.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using Lines = std::vector<std::string>;
using commands::EnvOutcome;

// Parses and runs text against doc. Errors from either step come back as one string; values become
// JSON, with a Null marked as <null>, and nodes become "#node".
std::expected<Lines, std::string> run_prefixed(const test::TreeAdapter& doc, std::string_view text,
                                           const run::RunOptions& options) {
  auto q = run::parse_query(text, {}, doc, options);
  if (!q) return std::unexpected(q.error().to_string());
  auto r = run::run_query(*q, doc, options);
  if (!r) return std::unexpected(r.error().to_string());
  Lines out;
  // nodes() gives a null pointer when the results are values, and values() is read in that case
  // alone.
  if (const auto* nodes = r->results.nodes()) {
    for (std::size_t i = 0; i < nodes->size(); ++i) out.push_back("#node");
  } else {
    for (const Value& v : *r->results.values()) out.push_back(v.is_null() ? "<null>" : value::to_json(v));
  }
  return out;
}

// Puts success and failure into one string, so that a mismatch prints both sides in readable form.
std::string show(const std::expected<Lines, std::string>& r) {
  if (!r) return "error: " + r.error();
  std::string out;
  for (const std::string& line : *r) out += line + "\n";
  return out;
}

// A directory of small programs, removed with the fixture.
class ToolDir {
 public:
  ToolDir() {
    // mkdtemp overwrites the X's with the name it chose, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/vesko-tools-XXXXXX";
    path = ::mkdtemp(tmpl);
    add("up", "tr a-z A-Z");
    add("args", "printf '[%s]' \"$@\"");
    add("fail", "echo partial; exit 3");
    add("crlf", "printf 'a\\r\\nb\\n'");
    add("lines", "cat; echo");
    add("fmt.sh", "echo formatted");
    ::mkdir((path + "/sub").c_str(), 0755);
    // Lies one level down, where the runner is expected not to find it by the name "sub/x". The
    // directory has to exist before the script can be written.
    add("sub/x", "echo nested");
  }
  ~ToolDir() {
    // rmdir removes empty directories alone, so the files go first, then sub, then the directory
    // itself. A script added in the constructor must be listed here too, or the directory stays
    // behind.
    for (const char* f : {"up", "args", "fail", "crlf", "lines", "fmt.sh", "sub/x"}) std::remove((path + "/" + f).c_str());
    ::rmdir((path + "/sub").c_str());
    ::rmdir(path.c_str());
  }
  void add(const std::string& name, const std::string& body) {
    const std::string file = path + "/" + name;
    FILE* f = std::fopen(file.c_str(), "w");
    // The body is passed as an argument, not as the format, so that a % in a script such as args
    // is written as it stands.
    std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    // Closed before anything runs it: this flushes the text, and Linux refuses to execute a file
    // that is still open for writing.
    std::fclose(f);
    ::chmod(file.c_str(), 0755);
  }
  std::string path;
};

TEST(PrefixedPieces, ArgvNamedFirst) {
  // A name that starts with two dashes is joined to its value by "=", one with a single dash is
  // followed by its value as a separate word, and a name without a value stands alone. By the same
  // rule "-" gives two words and "--" gives "--=w".
  const commands::NamedWords named = {{"--max", "3"}, {"-n", "5"}, {"--all", std::nullopt}, {"-", "v"}, {"--", "w"}};
  EXPECT_EQ(commands::build_argv(named, {"x", "a b"}),
            (std::vector<std::string>{"--max=3", "-n", "5", "--all", "-", "v", "--=w", "x", "a b"}));
  EXPECT_TRUE(commands::build_argv({}, {}).empty());
}

TEST(PrefixedPieces, OptionNamesAgainstTheCommand) {
  // The second member is another spelling of the option. Here "--max" is both the long form of max
  // and the other spelling of count, and max is expected to win.
  const run::CommandSpec spec{{{"quiet", "-q"}, {"max", std::nullopt}, {"count", "--max"}}};
  // Other spellings match with their dashes, so "-q" becomes quiet but "--q" just loses its dashes
  // and becomes q. A name made of dashes alone ends up empty.
  const struct {
    const char* given;
    const char* canonical;
  } cases[] = {
      {"-q", "quiet"}, {"--quiet", "quiet"}, {"--max", "max"}, {"--q", "q"},  {"-max", "max"},
      {"max", "max"},  {"---", ""},          {"count", "count"}, {"", ""},
  };
  for (const auto& c : cases) {
    // Each name is given once with a value and once without, to show that renaming keeps the
    // difference.
    commands::NamedValues named = {{c.given, Value::of_int(1)}, {c.given, std::nullopt}};
    named = commands::normalize_options(std::move(named), spec);
    EXPECT_EQ(named[0].first, c.canonical) << c.given;
    EXPECT_TRUE(named[0].second.has_value());
    EXPECT_FALSE(named[1].second.has_value());
  }
  commands::NamedValues bare = {{"--verbose", std::nullopt}, {"-x", std::nullopt}};
  bare = commands::normalize_options(std::move(bare), run::CommandSpec{});
  EXPECT_EQ(bare[0].first, "verbose");
  EXPECT_EQ(bare[1].first, "x");
}

TEST(PrefixedPieces, OutputLinesAndInputLines) {
  // A final newline ends the last line and doesn't open another, so "\n" is one empty line and ""
  // is none. Carriage returns before a newline are dropped, even two of them, while empty lines in
  // the middle stay.
  const struct {
    const char* output;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\n", {"a"}},
  };
  for (const auto& c : cases) {
    const auto lines = commands::output_lines(c.output);
    EXPECT_EQ(Lines(lines.begin(), lines.end()), c.lines) << c.output;
  }
  std::string line;
  commands::append_input_line(value::share_list({Value::of_int(1), Value::of_text("a")}), line);
  EXPECT_EQ(line, value::to_json(value::share_list({Value::of_int(1), Value::of_text("a")})));
  // append_input_line adds to what is there, so the string is emptied before each new check.
  line.clear();
  commands::append_input_line(Value::null(), line);
  EXPECT_EQ(line, "");
  // The text goes in raw, with its newline, so one value can take up more than one line of a
  // tool's input.
  commands::append_input_line(Value::of_text("two\nlines"), line);
  EXPECT_EQ(line, "two\nlines");
}

TEST(PrefixedPieces, StreamLinesOnePerCapsa) {
  test::TreeAdapter doc;
  const NodeId named = doc.add(doc.root(), "n");
  const NodeId nameless = doc.add(doc.root(), std::nullopt);
  doc.set_value(named, Value::of_text("own"));
  // The rows with a topic use the node whose own text is "own", so a topic that was ignored would
  // show at once. That holds for the Null topic too: it gives an empty line and doesn't fall back
  // to the node.
  const struct {
    NodeId node;
    std::optional<Value> topic;
    const char* line;
  } cases[] = {
      {named, std::nullopt, "own"},  // a node stands by its content, not its name
      {nameless, std::nullopt, ""},  // no content: the display of Null
      {named, Value::of_text("t"), "t"},  // a topic wins over the node
      {named, Value::of_int(3), "3"},
      {named, Value::null(), ""},
      {named, value::share_list({Value::of_int(1), Value::of_text("a")}), R"([1, "a"])"},
  };
  std::vector<CapsaItem> capsae;
  for (const auto& c : cases) {
    CapsaItem item;
    item.node = c.node;
    item.topic = c.topic;
    capsae.push_back(std::move(item));
  }
  const std::vector<std::string> lines = commands::stream_lines(capsae, doc);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << i;
  EXPECT_TRUE(commands::stream_lines(std::vector<CapsaItem>{}, doc).empty());
}

class Environments : public ::testing::Test {
 protected:
  // The run stack and the last frame belong to the process, not to a test. Frames left by an
  // earlier test are popped and the last frame is replaced by an empty one, so that no old options
  // apply.
  void SetUp() override {
    while (run::RunStack::depth() > 0) run::pop_frame();
    run::keep_last_frame(run::RunFrame{});
  }
  ToolDir tools;
};

TEST_F(Environments, RunnerOutcomes) {
  // The members are the prefix name, the path, and whether the environment is the shell. A path
  // may name a directory of programs or one program.
  const run::EnvironmentSpec dir{"t", tools.path, false};
  const run::EnvironmentSpec single{"f", tools.path + "/fmt.sh", false};
  const run::EnvironmentSpec shell{"s", "", true};
  using K = EnvOutcome::Kind;
  const std::string t = tools.path;
  // text is the program's output for Output and the message for the other kinds. env points at the
  // specs above, which live as long as the table.
  struct Case {
    const run::EnvironmentSpec* env;
    const char* command;
    std::vector<std::string> argv;
    const char* input;
    K kind;
    std::string text;
  };
  // Output written before a failure is dropped: fail prints "partial", yet just the message comes
  // back. In a directory the name must be that of a program directly inside it. A single file
  // answers to its name with or without the extension. Shell arguments arrive as whole words
  // without expansion, so "$HOME;x" is printed as it stands and grep looks for "a b", which two of
  // the three lines contain.
  const Case cases[] = {
      {&dir, "up", {}, "abc", K::Output, "ABC\n"},
      {&dir, "up", {}, "", K::Output, ""},
      {&dir, "args", {"-c", "a b"}, "", K::Output, "[-c][a b]"},
      {&dir, "fail", {}, "", K::Failed, "environment 't': 'fail' failed (exit code: 3)"},
      {&dir, "nope", {}, "", K::Missing,
       "not yet supported: environment 't' has no command 'nope' (exec:" + t + ")"},
      {&dir, "../up", {}, "", K::Missing,
       "not yet supported: environment 't' has no command '../up' (exec:" + t + ")"},
      {&dir, "sub/x", {}, "", K::Missing,
       "not yet supported: environment 't' has no command 'sub/x' (exec:" + t + ")"},
      {&dir, "..", {}, "", K::Missing, "not yet supported: environment 't' has no command '..' (exec:" + t + ")"},
      {&dir, "sub", {}, "", K::Missing, "not yet supported: environment 't' has no command 'sub' (exec:" + t + ")"},
      {&single, "fmt.sh", {}, "", K::Output, "formatted\n"},
      {&single, "fmt", {}, "", K::Output, "formatted\n"},
      {&single, "lint", {}, "", K::Missing,
       "not yet supported: environment 'f' has one command, 'fmt' (exec:" + t + "/fmt.sh), not 'lint'"},
      {&shell, "printf", {"[%s]", "a b", "$HOME;x"}, "", K::Output, "[a b][$HOME;x]"},
      {&shell, "grep", {"-c", "a b"}, "a b\nab\na b c", K::Output, "2\n"},
      {&shell, "vesko-no-such-tool", {}, "", K::Missing,
       "environment 's' has no command 'vesko-no-such-tool' (shell: command not found)"},
      {&shell, "false", {}, "", K::Failed, "environment 's': 'false' failed (exit code: 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const EnvOutcome got = commands::run_environment_command(*c.env, c.command, c.argv, c.input);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.text, c.text);
  }
}

TEST_F(Environments, RunnerLimits) {
  run::RunOptions quick;
  quick.child_time_limit = std::chrono::milliseconds(200);
  const run::EnvironmentSpec shell{"s", "", true};
  {
    // The runner takes no options as an argument; the time limit reaches it through this frame,
    // which ends with the block.
    run::FrameGuard limited(quick);
    const EnvOutcome slow = commands::run_environment_command(shell, "sleep", {"5"}, "");
    // Running out of time counts as Missing, the kind used for a command that can't be found, and
    // not as Failed, which reports an exit code.
    EXPECT_EQ(slow.kind, EnvOutcome::Kind::Missing);
    EXPECT_EQ(slow.text, "environment 's': 'sleep' did not finish within 0.2 s");
  }
  run::FrameGuard unlimited(run::RunOptions{});
  // The limit is 64 * 1024 * 1024 = 67108864 bytes, and head is asked for one more.
  const EnvOutcome big = commands::run_environment_command(shell, "head", {"-c", "67108865", "/dev/zero"}, "");
  EXPECT_EQ(big.kind, EnvOutcome::Kind::Missing);
  EXPECT_EQ(big.text, "environment 's': 'head' wrote more than 67108864 bytes");
}

TEST_F(Environments, Stages) {
  test::TreeAdapter doc;
  doc.set_value(doc.add(doc.root(), "a"), Value::of_text("x"));
  doc.set_value(doc.add(doc.root(), "b"), Value::of_text("y"));
  doc.add(doc.root(), std::nullopt);
  run::RunOptions o;
  o.environments = {{"t", tools.path, false}, {"s", "", true}};
  struct Case {
    const char* query;
    std::expected<Lines, std::string> expected;
  };
  const std::string t = tools.path;
  // Options come before positional words whatever their order in the query, and an argument
  // without a value becomes an empty word. The same failing tool gives Null in a stage after | and
  // refuses the query after @|. Output split into lines after @| stays one text after |, less its
  // final newline. The register .k(1) is alike in all capsae and survives the whole-list run;
  // .k(:::name) differs between them and reads as Null.
  const Case cases[] = {
      {R"(/a | "abc" | t:up)", Lines{R"("ABC")"}},
      // A node capsa sends its content, never its name; an empty node nothing.
      {R"(/* | t:up)", Lines{R"("X")", R"("Y")", R"("")"}},
      {R"(/a | t:args("x"; ::nothing; -n=5 --max=3 --all))", Lines{R"("[-n][5][--max=3][--all][x][]")"}},
      {R"(/a | t:fail)", Lines{"<null>"}},
      {R"(/a | t:crlf)", Lines{R"("a\r\nb")"}},
      {R"(/a | "x" | s:printf("<%s>"; $_))", Lines{R"("<x>")"}},
      {R"(/a | t:nope)", std::unexpected("refused: not yet supported: environment 't' has no command 'nope' (exec:" +
                                         t + ")")},
      {R"(/a | "q" | s:vesko-no-such-tool)",
       std::unexpected(std::string("refused: environment 's' has no command 'vesko-no-such-tool' (shell: command not found)"))},
      // The whole list: one run, its input one line per capsa, one capsa per output line.
      {R"(/* @| t:lines)", Lines{R"("x")", R"("y")", R"("")"}},
      {R"(/a | @(1; "a") @| t:lines)", Lines{R"("[1, \"a\"]")", R"("")"}},
      {R"(/a | "x" @| t:crlf)", Lines{R"("a")", R"("b")"}},
      {R"(/nothing @| t:args("n"))", Lines{R"("[n]")"}},
      // Each output line's capsa keeps the registers the whole input shared.
      // (the tool adds one empty line of its own)
      {R"(/* | .k(1) @| t:lines | $.k)", Lines{"1", "1", "1", "1"}},
      {R"(/* | .k(:::name) @| t:lines | $.k)", Lines{"<null>", "<null>", "<null>"}},
      {R"(/a @| t:fail)", std::unexpected(std::string("refused: environment 't': 'fail' failed (exit code: 3)"))},
      {R"(/a | zz:up)", std::unexpected(std::string("not yet supported: environment 'zz' is not mounted; mount it from the "
                                                    "command line ('zz=exec:DIR', 'zz=shell:')"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(show(run_prefixed(doc, c.query, o)), show(c.expected));
  }
}

// A library whose commands show what they were handed.
class FakeLibrary final : public run::Library {
 public:
  // The counters are mutable because resolve and call are const. They run on from query to query,
  // so a test that depends on the call number sets them back first.
  mutable int calls = 0;
  mutable int resolved = 0;
  std::string_view name() const override { return "L"; }
  // Returns a pointer into this object, so the spec is valid for as long as the library lives.
  // "missing" is the one name it refuses.
  std::expected<const run::CommandSpec*, std::string> resolve(std::string_view command) const override {
    ++resolved;
    if (command == "missing") return std::unexpected(std::string("L has no 'missing'"));
    return &spec_;
  }
  // soft fails on odd calls without being fatal, fatal fails on its second call, and spread hands
  // its input back. Other names return a text that lists the positional and named arguments, the
  // input, and whether the whole list was given.
  std::expected<Value, run::CallError> call(std::string_view command, const run::LibraryCall& a) const override {
    // Counted before the checks below, so the first call is number 1 and soft fails on it.
    ++calls;
    if (command == "soft" && calls % 2 == 1) return std::unexpected(run::CallError{"odd call", false});
    if (command == "fatal" && calls == 2) return std::unexpected(run::CallError{"second call", true});
    if (command == "spread") return a.input ? *a.input : Value::null();
    std::string out = "pos=" + value::to_json(value::share_list(a.positional)) + " named=";
    for (const auto& [n, v] : a.named) out += n + (v ? "=" + value::to_json(*v) : "") + ",";
    out += " input=" + (a.input ? value::to_json(*a.input) : std::string("none"));
    out += a.whole_list ? " whole" : "";
    return Value::of_text(out);
  }

 private:
  // count can also be written -c, so -c=2 reaches the library as count=2. An option that isn't
  // listed, such as -v, arrives as v.
  run::CommandSpec spec_{{{"count", "-c"}, {"quiet", std::nullopt}}};
};

TEST_F(Environments, LibraryStages) {
  test::TreeAdapter doc;
  doc.add(doc.root(), "a");
  doc.add(doc.root(), "b");
  // The test keeps its own pointer beside the one in the options, to reset and read the counters.
  auto lib = std::make_shared<FakeLibrary>();
  run::RunOptions o;
  o.libraries = {lib};
  // An environment is mounted under the library's name as well. Its directory has no show, so the
  // rows pass because the library is asked first.
  o.environments = {{"L", tools.path, false}};
  struct Case {
    const char* query;
    std::expected<Lines, std::string> expected;
  };
  // spread returns a list for (1; 2), which becomes two capsae. In the row with 2, $_ + 1 gives
  // the argument 3 while the input is still 2. The last row has no capsae and is refused all the
  // same, so the command is resolved before any capsa is looked at.
  const Case cases[] = {
      {R"(/a | "t" | L:show(1; "x"; -c=2 --quiet -v))",
       Lines{R"("pos=[1, \"x\"] named=count=2,quiet,v, input=\"t\"")"}},
      // '$_' as an argument: no implicit input; inside an expression it stays.
      {R"(/a | "t" | L:show($_))", Lines{R"("pos=[\"t\"] named= input=none")"}},
      {R"(/a | "t" | L:show(-c=$_))", Lines{R"("pos=[] named=count=\"t\", input=none")"}},
      {R"(/a | @(2) | ... | L:show($_ + 1))", Lines{R"("pos=[3] named= input=2")"}},
      // A node capsa hands its node's record.
      {R"(/a | L:show)", Lines{R"("pos=[] named= input={\"name\": \"a\", \"text\": null}")"}},
      {R"(/* | "t" @| L:show(7))", Lines{R"("pos=[7] named= input=[\"t\", \"t\"] whole")"}},
      {R"(/a | @(1; 2) @| L:spread)", Lines{"1", "2"}},
      {R"(/a | @(3) | ... @| L:spread)", Lines{"3"}},
      {R"(/nothing @| L:spread)", Lines{}},
      {R"(/a | L:missing)", std::unexpected(std::string("refused: L has no 'missing'"))},
      {R"(/nothing | L:missing)", std::unexpected(std::string("refused: L has no 'missing'"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    lib->calls = 0;
    EXPECT_EQ(show(run_prefixed(doc, c.query, o)), show(c.expected));
  }
}

TEST_F(Environments, LibraryFailures) {
  test::TreeAdapter doc;
  for (const char* n : {"a", "b", "c"}) doc.add(doc.root(), n);
  auto lib = std::make_shared<FakeLibrary>();
  run::RunOptions o;
  o.libraries = {lib};
  // Soft failures on the first and third capsa: Null topics, all three kept,
  // one line on standard error.
  ::testing::internal::CaptureStderr();
  auto soft = run_prefixed(doc, "/* | L:soft", o);
  // Fetched right after the run, because what is written to standard error while capturing doesn't
  // reach the terminal, and that would include messages from failed checks.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(soft) << soft.error();
  EXPECT_EQ(soft->size(), 3u);
  EXPECT_EQ((*soft)[0], "<null>");
  EXPECT_EQ((*soft)[2], "<null>");
  // Two calls failed with the same message, and it is printed once.
  EXPECT_EQ(err, "L:soft: odd call\n");
  // A fatal failure on the second capsa empties the stage.
  lib->calls = 0;
  // The first call had succeeded, but its result is not kept: the query ends in the refusal.
  EXPECT_EQ(run_prefixed(doc, "/* | L:fatal", o), std::unexpected(std::string("refused: second call")));
  // Over the whole list every failure stops the stage, with the library's name.
  lib->calls = 0;
  // The whole list takes a single call, so soft fails here because that call is number 1; with an
  // even number it would succeed. That is why the counter is set back first.
  EXPECT_EQ(run_prefixed(doc, "/* @| L:soft", o), std::unexpected(std::string("refused: L:soft: odd call")));
  // Resolved once per stage, however many capsae.
  lib->resolved = 0;
  ASSERT_TRUE(run_prefixed(doc, "/* | L:show", o));
  // show was called for three nodes, so resolving once per capsa would give 3.
  EXPECT_EQ(lib->resolved, 1);
}

}  // namespace
}  // namespace vesko
