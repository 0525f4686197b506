#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/commands/tesk_emitter.hpp"
#include "exec/commands/unsupported.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

Command render_stage_of(const test::TreeAdapter& doc, const std::string& text) {
  auto parsed = run::parse_query("/* " + text, {}, doc, run::RunOptions{});
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().to_string();
  return std::move(parsed->query.pipeline.front());
}

// Node 1 ("a", link "http://a", a child "x" = 1), node 3 ("p", no link).
test::TreeAdapter two_nodes() {
  test::TreeAdapter doc;
  const NodeId a = doc.add(doc.root(), "a");
  doc.set_property(a, "link", T("http://a"));
  doc.set_value(doc.add(a, "x"), I(1));
  doc.add(doc.root(), "p");
  return doc;
}

std::vector<CapsaItem> mixed(const test::TreeAdapter&) {
  std::vector<CapsaItem> out(2);
  out[0].node = 1;  // a node capsa
  out[1].node = 3;  // a value capsa whose topic came from node 2
  out[1].topic = R({{"k", I(7)}});
  out[1].nodes = NodeList::from_refs({NodeRef{2, 9}}, 4);
  out[1].edit_rare().marks.push_back(identity::Mark{std::string("m"), 3});
  return out;
}

TEST(RenderStages, TopicsAndNodeListsPerRenderer) {
  const test::TreeAdapter doc = two_nodes();
  struct Case {
    const char* stage;
    const char* node_text;
    const char* value_text;
  };
  const std::vector<Case> cases = {
      {"| json", "{\"x\": 1, \"link\": \"http://a\"}", "{\"k\": 7}"},
      {"| jsonl", "{\"x\": 1, \"link\": \"http://a\"}", "{\"k\": 7}"},
      {"| xml", "<a><x>1</x><link>http://a</link></a>", "<item><k>7</k></item>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    std::vector<CapsaItem> capsae = mixed(doc);
    {
      run::FrameGuard frame(run::RunOptions{});
      run::set_part(0, 4);
      commands::run_stage(render_stage_of(doc, c.stage), capsae, doc);
    }
    EXPECT_FALSE(run::take_diagnostic());
    ASSERT_EQ(capsae.size(), 2u);
    EXPECT_EQ(capsae[0].topic->text(), c.node_text);
    EXPECT_EQ(capsae[1].topic->text(), c.value_text);
    // A node capsa hands on its node alone; a value capsa keeps its list.
    ASSERT_EQ(capsae[0].nodes.refs.size(), 1u);
    EXPECT_EQ(capsae[0].nodes.refs[0].id, 1u);
    ASSERT_EQ(capsae[1].nodes.refs.size(), 1u);
    EXPECT_EQ(capsae[1].nodes.refs[0].id, 2u);
    EXPECT_EQ(capsae[1].nodes.elided, 4u);
    EXPECT_EQ(capsae[1].marks().view().size(), 1u);
  }
}

TEST(RenderStages, LinkReadsTheCapsasNode) {
  const test::TreeAdapter doc = two_nodes();
  std::vector<CapsaItem> capsae = mixed(doc);
  {
    run::FrameGuard frame(run::RunOptions{});
    commands::run_stage(render_stage_of(doc, "| link"), capsae, doc);
  }
  EXPECT_EQ(capsae[0].topic->text(), "http://a");
  EXPECT_TRUE(capsae[1].topic->is_null());  // node 3 has no link; the topic is dropped
  ASSERT_EQ(capsae[1].nodes.refs.size(), 1u);
  EXPECT_EQ(capsae[1].nodes.refs[0].id, 3u);
  EXPECT_EQ(capsae[1].nodes.elided, 0u);
}

TEST(RenderStages, TableReadingKeepsTheFirstDiagnosticAndNullTopics) {
  const test::TreeAdapter doc = two_nodes();
  std::vector<CapsaItem> capsae(2);
  capsae[0].node = 1;
  capsae[1].node = 3;
  {
    run::FrameGuard frame(run::RunOptions{});
    commands::run_stage(render_stage_of(doc, "| #"), capsae, doc);
  }
  const std::optional<std::string> diagnostic = run::take_diagnostic();
  EXPECT_EQ(diagnostic.value_or(""),
            "#: 'a' is not a table: '//*<tabula>' finds the tables of a document, '@| #' reads a stream of rows as one");
  ASSERT_EQ(capsae.size(), 2u);
  EXPECT_TRUE(capsae[0].topic->is_null());
  EXPECT_TRUE(capsae[1].topic->is_null());
  EXPECT_EQ(capsae[1].nodes.refs[0].id, 3u);
}

// Writes what it was given: the kinds of the values, so the test sees what
// each capsa handed to the tesk writer.
std::expected<std::string, std::string> kinds_of(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) out += value::kind_phrase(v) + ";";
  if (out == "text;") return std::unexpected("emitting tesk: refused");
  return out;
}

// The tesk writer belongs to the tesk package: without it '| tesk' stays
// refused by name; installed, every capsa's value (a node turned into one)
// goes to it alone, and a refused write fails the run with its message,
// never standing as a result.
TEST(RenderStages, TeskWritesThroughTheInstalledWriter) {
  const test::TreeAdapter doc = two_nodes();
  commands::install_tesk_emitter(nullptr);
  EXPECT_EQ(commands::unsupported_stage(render_stage_of(doc, "| tesk")).value_or(""), "the stage '| tesk'");
  commands::install_tesk_emitter(&kinds_of);
  EXPECT_FALSE(commands::unsupported_stage(render_stage_of(doc, "| tesk")));
  EXPECT_FALSE(commands::unsupported_stage(render_stage_of(doc, "@| tesk")));
  std::vector<CapsaItem> capsae = mixed(doc);
  capsae.emplace_back();
  capsae.back().node = 3;
  capsae.back().topic = T("x");
  {
    run::FrameGuard frame(run::RunOptions{});
    run::set_part(0, 4);
    commands::run_stage(render_stage_of(doc, "| tesk"), capsae, doc);
  }
  EXPECT_EQ(run::take_diagnostic().value_or(""), "emitting tesk: refused");
  ASSERT_EQ(capsae.size(), 3u);
  EXPECT_EQ(capsae[0].topic->text(), "a record;");
  EXPECT_EQ(capsae[1].topic->text(), "a record;");
  EXPECT_TRUE(capsae[2].topic->is_null());
  EXPECT_EQ(capsae[0].nodes.refs.at(0).id, 1u);
  commands::install_tesk_emitter(nullptr);
}

TEST(RenderStages, MarkupRenderersRunAndTeskWaitsForItsWriter) {
  const test::TreeAdapter doc = two_nodes();
  commands::install_tesk_emitter(nullptr);
  EXPECT_EQ(commands::unsupported_stage(render_stage_of(doc, "| tesk")).value_or(""), "the stage '| tesk'");
  for (const char* name : {"json", "jsonl", "xml", "link", "#", "html", "markdown", "pelta", "conllu"}) {
    EXPECT_FALSE(commands::unsupported_stage(render_stage_of(doc, std::string("| ") + name))) << name;
  }
}

// A node capsa renders from the document, a value capsa from its text form;
// both hand on their node lists as the other renderers do.
TEST(RenderStages, MarkupOfNodesAndValues) {
  test::TreeAdapter doc = two_nodes();
  doc.set_value(1, T("a < b"));
  struct Case {
    const char* stage;
    const char* node_text;
    const char* value_text;
  };
  const std::vector<Case> cases = {
      {"| markdown", "a < b", "%(k = 7)\n"},
      {"| html", "<p>a &lt; b</p>", "<p>%(k = 7)</p>\n"},
      {"| pelta", "@@@!velluma\n\na < b", "@@@!velluma\n\n%(k = 7)\n"},
      {"| conllu", "", "%(k = 7)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    std::vector<CapsaItem> capsae = mixed(doc);
    {
      run::FrameGuard frame(run::RunOptions{});
      run::set_part(0, 4);
      commands::run_stage(render_stage_of(doc, c.stage), capsae, doc);
    }
    EXPECT_FALSE(run::take_diagnostic());
    ASSERT_EQ(capsae.size(), 2u);
    EXPECT_EQ(capsae[0].topic->text(), c.node_text);
    EXPECT_EQ(capsae[1].topic->text(), c.value_text);
    ASSERT_EQ(capsae[0].nodes.refs.size(), 1u);
    EXPECT_EQ(capsae[0].nodes.refs[0].id, 1u);
    EXPECT_EQ(capsae[1].nodes.refs[0].id, 2u);
    EXPECT_EQ(capsae[1].nodes.elided, 4u);
  }
}

}  // namespace
}  // namespace vesko
