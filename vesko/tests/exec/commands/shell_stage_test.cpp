#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "exec/commands/shell_stage.hpp"
#include "exec/run/run.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using Lines = std::vector<std::string>;

// The run's values as texts ("<null>" for Null, "#node" for a node), or its
// error's display text.
std::expected<Lines, std::string> run_text(const test::TreeAdapter& doc, std::string_view text,
                                           const run::RunOptions& options) {
  auto q = run::parse_query(text, {}, doc, options);
  if (!q) return std::unexpected(q.error().to_string());
  auto r = run::run_query(*q, doc, options);
  if (!r) return std::unexpected(r.error().to_string());
  Lines out;
  if (const auto* nodes = r->results.nodes()) {
    for (std::size_t i = 0; i < nodes->size(); ++i) out.push_back("#node");
  } else {
    for (const Value& v : *r->results.values()) {
      std::string s;
      if (v.is_null()) {
        s = "<null>";
      } else {
        value::write_text(v, s);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

run::RunOptions granted() {
  run::RunOptions o;
  o.allow_shell = true;
  return o;
}

class ShellStage : public ::testing::Test {
 protected:
  void SetUp() override {
    while (run::RunStack::depth() > 0) run::pop_frame();
    run::keep_last_frame(run::RunFrame{});
    doc.add(doc.root(), "a");
    doc.add(doc.root(), "b");
  }
  test::TreeAdapter doc;
};

TEST_F(ShellStage, TopicsThroughCommands) {
  struct Case {
    const char* query;
    Lines expected;
  };
  const Case cases[] = {
      {R"(/a | "hello" | sh("tr a-z A-Z"))", {"HELLO"}},
      {R"(/a | "abc" | `tr a-z A-Z`)", {"ABC"}},
      {R"(/a | "abc" | (;tr a-z A-Z))", {"ABC"}},
      // The line end added to the input comes back and is taken off again;
      // a topic already ending in one is sent as it is.
      {"/a | \"x\n\" | sh(\"wc -c\")", {"2"}},
      {R"(/a | "x" | sh("wc -c"))", {"2"}},
      // Null sends one line end; a node capsa sends nothing.
      {R"(/a | @(null) | ... | sh("wc -c"))", {"1"}},
      {R"(/a | sh("wc -c"))", {"0"}},
      {R"(/a | sh("printf x"))", {"x"}},
      {R"(/a | sh("printf 'a\r\n'"))", {"a\r"}},
      {R"(/a | sh("printf 'l1\nl2\n\n'"))", {"l1\nl2\n"}},
      // A failing command leaves Null even when it printed something.
      {R"(/a | sh("echo out; exit 1"))", {"<null>"}},
      {R"(/a | sh(""))", {"<null>"}},
      {R"(/a | sh())", {"<null>"}},
      {R"(/* | @("p"; "q") | ... | sh("tr a-z A-Z"))", {"P", "Q", "P", "Q"}},
      {R"(/a | sh("printf '\377ok'"))", {"\xEF\xBF\xBDok"}},
      // Every hole is one quoted word, whatever it holds.
      {R"(/a | "it's; echo pwned $(id) `id` *" | `printf %s ${$_}`)", {"it's; echo pwned $(id) `id` *"}},
      {R"(/a | "two words" | `printf '[%s]' ${$_} ${$_}`)", {"[two words][two words]"}},
      {R"(/a | @(null) | ... | `printf '[%s]' ${$_}`)", {"[]"}},
      {R"(/a | "x" | sh("printf '<%s>' ${$_}"))", {"<x>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = run_text(doc, c.query, granted());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(ShellStage, Refusals) {
  const std::string permission =
      "not yet supported: the sh(...) command runs external commands; pass --allow-shell";
  run::RunOptions shell_env;
  shell_env.environments = {{"s", "", true}};
  run::RunOptions quick = granted();
  quick.child_time_limit = std::chrono::milliseconds(300);
  struct Case {
    const char* query;
    const run::RunOptions* options;
    std::string expected;
  };
  const run::RunOptions none;
  const run::RunOptions allowed = granted();
  const Case cases[] = {
      {R"(/a | sh("ls"))", &none, permission},
      {R"(/a | sh("ls"))", &shell_env, permission},
      {R"(/a $| sh("ls"))", &none, permission},
      {R"(/a | sh(::x))", &allowed,
       "not yet supported: sh(...) takes its command as written text; data reaches it through standard input or a "
       "quoted ${\xE2\x80\xA6} hole"},
      {R"(/a | sh("sleep 5"))", &quick, "refused: sh(...): 'sleep 5' did not finish within 0.3 s"},
      {R"(/a | sh("vesko-no-such-program-x"))", &allowed,
       "refused: sh(...): cannot run 'vesko-no-such-program-x': command not found (exit status 127)"},
      {R"(/a | sh("exit 126"))", &allowed,
       "refused: sh(...): cannot run 'exit 126': command not executable (exit status 126)"},
      {R"(/a | sh("head -c 67108865 /dev/zero"))", &allowed,
       "refused: sh(...): 'head -c 67108865 /dev/zero' wrote more than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = run_text(doc, c.query, *c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
  // Exactly the cap passes.
  auto at_cap = run_text(doc, R"(/a | sh("head -c 67108864 /dev/zero | wc -c"))", allowed);
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(*at_cap, Lines{"67108864"});
}

TEST_F(ShellStage, SpawnerAsksThePermissionItself) {
  // Outside a running query nothing is granted, whatever the last run had.
  run::keep_last_frame(run::RunFrame{granted()});
  auto denied = commands::spawn_shell("echo x", std::nullopt);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), commands::kShellPermissionMessage);
  run::FrameGuard frame(granted());
  auto ran = commands::spawn_shell("echo x", std::nullopt);
  ASSERT_TRUE(ran);
  EXPECT_EQ(**ran, "x");
}

TEST(ShellWord, QuotesEveryByte) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(x) `y` \\ \"", "'$(x) `y` \\ \"'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) {
    std::string out;
    commands::append_shell_word(out, c.word);
    EXPECT_EQ(out, c.quoted) << c.word;
  }
}

TEST(ShellText, RepairsInvalidUtf8AndLimitsReadAsSeconds) {
  EXPECT_EQ(commands::repaired_utf8("ok"), "ok");
  EXPECT_EQ(commands::repaired_utf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(commands::limit_seconds(std::chrono::seconds(60)), "60");
  EXPECT_EQ(commands::limit_seconds(std::chrono::milliseconds(1500)), "1.5");
  EXPECT_EQ(commands::limit_seconds(std::chrono::milliseconds(50)), "0.05");
}

}  // namespace
}  // namespace vesko
