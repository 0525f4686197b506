/*
 * Checks the ways into the koine reading: a source text that still carries its options, a path
 * handed over apart from them, and the text reading of a native file. Options are parsed into a
 * plain record and a context, and models are compared by their paragraphs, their plain cells and
 * their block counts. Tests write their input through the temporary directory fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesko-open/src/koine_route.hpp"
#include "vesko-open/tests/temp_dir.hpp"

namespace vesko::open {
namespace {

class KoineRoute : public TempDirTest {};

constexpr std::string_view kTei =
    "<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"><text><body><p>Only prose.</p></body></text></TEI>";

std::vector<std::string> paragraphs(const text::TextModel& m) {
  std::vector<std::string> out;
  for (const auto& b : m.blocks) {
    if (b.kind == text::BlockKind::Paragraph) out.emplace_back(b.text());
  }
  return out;
}

// A path handed on apart from its options is read as written, whatever
// its name holds.
TEST_F(KoineRoute, APathAndItsOptionsTravelApart) {
  const std::string path = write("a?format=pld&x.xml", std::string(kTei));
  OpenContext context;
  auto model = open_lit_path(path, LitOptions{}, false, context);
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(paragraphs(*model), std::vector<std::string>{"Only prose."});
  EXPECT_EQ(model->source, std::optional<std::string>(path));
  // Through the source text the same name is split at its first "?".
  OpenContext again;
  // Split this way, the name yields a format option and the piece "x.xml", which is no known
  // option, so the open fails on the latter.
  auto split = open_lit_source(path, OpenOptions{}, again);
  ASSERT_FALSE(split);
  EXPECT_NE(split.error().to_string().find("unknown lit option \"x.xml\""), std::string::npos)
      << split.error().to_string();
}

TEST_F(KoineRoute, LitOptionsAccumulateKobrAndReplaceTheRest) {
  OpenContext context;
  auto o = parse_lit_options("kobr=a&notes=omit&kobr=b&notes=keep&format=tei&format=usx&scheme=bcv", context);
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(o->format, std::optional<std::string>("usx"));
  EXPECT_EQ(o->scheme, std::optional<std::string>("bcv"));
  // A repeated notes= overwrites its value where it first stood, between the two kobr= entries, so
  // the list runs kobr a, notes keep, kobr b; appending it anew would change the order.
  const std::vector<std::pair<std::string, std::string>> want = {{"kobr", "a"}, {"notes", "keep"}, {"kobr", "b"}};
  EXPECT_EQ(o->corpus, want);
  EXPECT_FALSE(parse_lit_options("", context));
  // The trailing "&" leaves an empty piece, which is refused rather than skipped.
  EXPECT_FALSE(parse_lit_options("format=tei&", context));
}

TEST_F(KoineRoute, NativeFilesThroughTheTextReading) {
  const std::string path = write("n.pld", "@@@!velluma\nOne.\n\nTwo.\n");
  auto model = open_pelta_text(path);
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(paragraphs(*model), (std::vector<std::string>{"One.", "Two."}));
  auto missing = open_pelta_text((dir_ / "none.pld").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().front(), "reading " + (dir_ / "none.pld").string() + " as a pelta document");
}

// Only koine: without a references style keeps a table's plain cells apart:
// the readings that segment or lay a style over the model keep blocks.
TEST_F(KoineRoute, OnlyTheUnstyledKoineReadingKeepsPlainCells) {
  const std::string path = write("t.pld", "@@@!velluma\n@+\n| a | b |\n|---|---|\n| 1 | 2 |\n+@\n");
  OpenContext context;
  auto koine = open_koine(path, context);
  ASSERT_TRUE(koine) << koine.error().to_string();
  EXPECT_EQ(koine->plain_cells.size(), 2u);
  auto styled = open_koine(path + "?references=gost", context);
  ASSERT_TRUE(styled) << styled.error().to_string();
  EXPECT_TRUE(styled->plain_cells.empty());
  // A context of its own keeps the style asked for above out of this reading.
  OpenContext plain;
  auto by_path = open_koine_path(path, std::nullopt, plain);
  ASSERT_TRUE(by_path) << by_path.error().to_string();
  EXPECT_TRUE(by_path->plain_cells.empty());
  auto text = open_pelta_text(path);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_TRUE(text->plain_cells.empty());
  // The two cells held apart in the first model stand as two ordinary blocks in the second, hence
  // the difference of 2.
  EXPECT_EQ(koine->blocks.size() + 2, text->blocks.size());
}

}  // namespace
}  // namespace vesko::open
