/*
 * Covers the path from text or a file to either a parsed document or a dialect definition, then
 * the vocabulary pass that rewrites terms to canonical ones. Definition files go into a temporary
 * folder, and the block tree or error text that parse_document or parse_file gives is compared
 * with the expected one. The path counts even when text is passed directly, as it supplies a
 * definition's name, its import folder and the prefix of its errors. The vocabulary test builds
 * its definition from a string instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/parse.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta {
namespace {

using testing::kTestLibrary;
using testing::TempDir;

TEST(PeltaEntry, DefinitionSourcesAreRecognised) {
  // One leading `#!` line is skipped, ending in LF or CRLF, but an empty first line is not. The
  // name must be exactly `pelta`: `@2` or further words may follow it, while `peltas` and
  // `pelta-glossa` are other names.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"@@@!pelta", true},
      {"  @@@!pelta  \n", true},
      {"\\\\\\!pelta", true},
      {"@@@!pelta@2 and more", true},
      {"#!/bin/x\n@@@!pelta\n", true},
      {"#!/bin/x\r\n@@@!pelta\r\n", true},
      {"@@@!pelta\r\n", true},
      {"@@@!peltas", false},
      {"@@@!pelta-glossa", false},
      {"@@@!koine", false},
      {"@@@!@pelta", false},
      {"#!/bin/x", false},
      {"", false},
      {"\n@@@!pelta", false},
      {"#!x\n", false},
      {"#!x\n@@@!pelta\nmore\n", true},
      {"@@@!pelta\r", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_definition_source(text), want) << text;
}

TEST(PeltaEntry, DocumentsAndDefinitions) {
  TempDir dir;
  dir.write("base.lektos", "@@@!pelta\n@=== strong\n@* grammata *@\n===@\n");
  // A definition is named by its file's stem and imports from its own folder.
  auto def = parse_document("\xEF\xBB\xBF@@@!pelta\n@@::base\n", dir.file("mine.lektos"), kTestLibrary);
  ASSERT_TRUE(def) << def.error().display();
  const auto* d = std::get_if<dialektos::Dialektos>(&*def);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "mine");
  // The text of mine defines no mark itself, so finding `*` shows that base.lektos was read from
  // the folder of the given path.
  EXPECT_NE(d->sims.find("*"), nullptr);
  // Its errors name the path it was read under.
  auto bad = parse_document("@@@!pelta\nx\n", dir.file("mine.lektos"), kTestLibrary);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), dir.file("mine.lektos") + ":2:1: invalid dialektos definition: unexpected line: `x`");
  // A definition that imports itself is a cycle through its own name.
  auto self = parse_document("@@@!pelta\n@@::mine\n", dir.file("mine.lektos"), kTestLibrary);
  ASSERT_FALSE(self);
  // No mine.lektos is on disk here, so the cycle has to be recognised from the stem of the path.
  EXPECT_EQ(self.error().kind, ErrorKind::TransclusionCycle);

  // A document is put in Form C before parsing.
  auto doc = parse_document("@@@!t\ncafe\xCC\x81 @/e\xCC\x81/@\n", dir.file("doc.pld"), kTestLibrary);
  ASSERT_TRUE(doc) << doc.error().display();
  const auto* parsed = std::get_if<Document>(&*doc);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(testing::show(parsed->blocks), "P{\"caf\xC3\xA9 \" E/{\"\xC3\xA9\"}}");
  // A mark elsewhere is ordinary text.
  auto marked = parse_document("@@@!t\nx\xEF\xBB\xBFy\n", "doc.pld", kTestLibrary);
  ASSERT_TRUE(marked);
  EXPECT_EQ(testing::show(std::get<Document>(*marked).blocks), "P{\"x\xEF\xBB\xBFy\"}");
}

TEST(PeltaEntry, ABareDefinitionNameLooksInTheCurrentFolder) {
  TempDir dir;
  dir.write("base.lektos", "@@@!pelta\n@=== strong\n@* grammata *@\n===@\n");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto def = parse_document("@@@!pelta\n@@::base\n", "mine.lektos", kTestLibrary);
  auto doc = parse_document("@@@!base\n@*x*@\n", "doc.pld", kTestLibrary);
  // The working directory belongs to the whole process. It is put back before the fatal
  // assertions, which return at once and would leave later tests running in the temporary folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(def) << def.error().display();
  EXPECT_EQ(std::get<dialektos::Dialektos>(*def).name, "mine");
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(testing::show(std::get<Document>(*doc).blocks), "P{E*{\"x\"}}");
}

TEST(PeltaEntry, Files) {
  TempDir dir;
  dir.write("doc.pld", "@@@!t@3\n@# Title\nbody\n#@\n");
  auto doc = parse_file(dir.file("doc.pld"), kTestLibrary);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(std::get<Document>(*doc).version, "3");
  EXPECT_EQ(testing::show(std::get<Document>(*doc).blocks), "S#L{\"Title\"}[P{\"body\"}]");

  auto missing = parse_file(dir.file("absent.pld"), kTestLibrary);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "missing or unreadable resource: " + dir.file("absent.pld") + ": No such file or directory");
  // A blocking open of a FIFO waits for a writer, and none exists here, so reading without first
  // checking the file type would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("fifo.pld").c_str(), 0600), 0);
  auto fifo = parse_file(dir.file("fifo.pld"), kTestLibrary);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().display(), "missing or unreadable resource: " + dir.file("fifo.pld") + ": not a regular file");
  auto folder = parse_file(dir.path(), kTestLibrary);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::MissingResource);
  dir.write("bad.pld", "@@@!t\n\xC3\x28\n");
  EXPECT_EQ(parse_file(dir.file("bad.pld"), kTestLibrary).error().display(), "input is not valid UTF-8");
  // A definition file opened directly finds its siblings.
  dir.write("base.dia", "@@@!pelta\n@=== strong\n@* grammata *@\n===@\n");
  dir.write("mine.lektos", "@@@!pelta\n@@::base\n@@::t::/\n");
  auto def = parse_file(dir.file("mine.lektos"), kTestLibrary);
  ASSERT_TRUE(def) << def.error().display();
  // The two are `*` from base, found this time as base.dia, and `/`, picked by name from the
  // library's t.
  EXPECT_EQ(std::get<dialektos::Dialektos>(*def).sims.size(), 2u);
}

TEST(PeltaVocabulary, CanonicalTermsAndThePass) {
  // `lemma=campi` ties the lemma of `:` blocks to one vocabulary, and `@% genera` ties the classes
  // of `&` blocks and `,` marks to the other. A vocabulary line has the canonical term before the
  // colon and its synonyms after it.
  const std::string text = R"(@@@!pelta
@=== field
@: lemma=campi
grammata
:@
===@
@=== entry
@& [lemma]
grammata
&@
@% genera
===@
@=== mark
@, grammata ,@
@% genera
===@
@==% campi
auctor: author autore автор
titulus: title
%==@
@==% genera
commentarius: article makale
%==@
)";
  dialektos::MemoryLoader loader;
  dialektos::LoadContext ctx;
  auto d = dialektos::parse_definition(text, "c.lektos", "c", loader, ctx);
  ASSERT_TRUE(d) << d.error().display();
  const dialektos::Vocabulary& campi = *d->vocabularies.find("campi");
  EXPECT_EQ(dialektos::canonical_term(campi, "Author"), "auctor");
  EXPECT_EQ(dialektos::canonical_term(campi, "AUTHOR"), "auctor");
  EXPECT_EQ(dialektos::canonical_term(campi, "Автор"), "auctor");
  EXPECT_EQ(dialektos::canonical_term(campi, "auctor"), "auctor");
  // Case is ignored for synonyms but not for the canonical term: `Auctor` matches nothing and
  // comes back as given.
  EXPECT_EQ(dialektos::canonical_term(campi, "Auctor"), "Auctor");
  EXPECT_EQ(dialektos::canonical_term(campi, "unlisted"), "unlisted");

  auto lemma_block = [](std::string symbol, Inlines lemma, Genoses g) {
    return Block(ParaBlock{true, std::move(symbol), std::move(lemma), {}, {}, std::move(g), std::nullopt, Taxis::none()});
  };
  Blocks blocks;
  // The lemma is trimmed before lookup, and stays trimmed even when the term is unlisted.
  blocks.push_back(lemma_block(":", {TextInline{" Author "}}, {}));
  blocks.push_back(lemma_block(":", {TextInline{"Auctor"}}, {}));
  blocks.push_back(lemma_block(":", {TextInline{" unlisted "}}, {}));
  // Text plus a mark is no single term, so `Author` stays, yet the class of the mark inside still
  // becomes commentarius.
  blocks.push_back(lemma_block(":", {TextInline{"Author"}, EndoInline{",", {TextInline{"x"}}, {"Makale"}, std::nullopt, true}}, {}));
  blocks.push_back(lemma_block("&", {}, {"Makale", "other"}));
  Blocks inner;
  inner.push_back(lemma_block("&", {}, {"article"}));
  // The folder passed below does not exist, so nothing there defines `nowhere`; the nested
  // `article` is still rewritten by the vocabulary of d.
  blocks.push_back(Block(EnglossisBlock{"nowhere", std::move(inner), {}, std::nullopt}));
  dialektos::canonicalize_blocks(blocks, *d, "/nonexistent-folder");
  EXPECT_EQ(testing::show(blocks),
            "S:L{\"auctor\"}[] S:L{\"Auctor\"}[] S:L{\"unlisted\"}[] S:L{\"Author\" E,{\"x\"}.commentarius}[] "
            "S&[].commentarius.other G:nowhere[S&[].commentarius]");
}

}  // namespace
}  // namespace vesko::pelta
