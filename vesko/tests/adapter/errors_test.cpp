/*
 * Pins down what the adapters' error types report: display text, debug text, underlying cause, and
 * the names of kind and variant. Errors are built through named factories such as RedisError::api,
 * then read back through display(), debug(), cause(), kind_name() and variant_name(). The expected
 * strings are written out in full where possible, so a change of wording in an error shows up here
 * as a failure. No state is shared between the tests, which may run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapter/errors.hpp"

namespace vesko {
namespace {

// Both members own their text, because display() is called on a temporary error that is gone once
// the table is built.
struct DisplayCase {
  std::string display;
  std::string expected;
};

TEST(AdapterErrors, DisplayTexts) {
  // Every display() call runs while this table is built, before the first comparison. Wrapped
  // errors are covered too: the maildir case expects its own prefix and path, then the message of
  // the decoding error.
  const DisplayCase cases[] = {
      {RedisError::target("T").display(), "redis target: T (expected redis://[USER:PASS@]HOST[:PORT][/DB])"},
      {RedisError::api("refused").display(), "redis: refused"},
      {ArchiveError::too_large("a.tar", 1073741824).display(),
       "archive: a.tar: the members read so far exceed 1073741824 bytes decompressed; this reading holds a tar or "
       "7z archive in memory"},
      {ArchiveError::format().display(),
       "archive: unrecognized format (expected zip, 7z, rar, chm, mhtml, or tar plain / gzip / xz / bzip2 / zstd)"},
      {ArchiveError::name(encoding::TextDecodeError::not_utf8(7)).display(),
       "archive: entry name not valid UTF-8 at byte 7 (no byte-order mark, no declaration); say its encoding with "
       "?encoding=LABEL"},
      {ArchiveError::ratio("bomb.txt", 1000).display(),
       "archive: bomb.txt: decompresses past 1000 times the compressed bytes read; refused as a decompression bomb"},
      {MaildirError::source("box/cur/1", encoding::TextDecodeError::unknown_label("bogus")).display(),
       "maildir: box/cur/1: unknown encoding label bogus (labels are the Encoding Standard's: utf-8, windows-1251, "
       "koi8-r, iso-8859-2, …)"},
      {CosmosError::no_key().display(), "cosmos: AZURE_COSMOS_KEY is not set (the account's base64 key)"},
      {DdlError::api("429").display(), "datadog: 429"},
      {GitError::spawn(ForeignError{"not found"}).display(), "git: running git: not found"},
      {KoineError::io(ForeignError{"gone"}).display(), "gone"},
      {KoineError::unknown_format("xyz").display(),
       "unknown koine format xyz — known: md, html, rst, org, djot, tei, docbook, jats, usx, osis, pld"},
      {PeltaAdapterError::not_a_document().display(), "input is a pelta dialektos definition, not a document"},
      {PeltaAdapterError::pelta(ForeignError{"line 3: unclosed brace"}).display(), "line 3: unclosed brace"},
      {CodeError::backend(TreeSitterError::language("zz")).display(), "tree-sitter: no grammar for extension zz"},
      {TreeSitterError::parse().display(), "tree-sitter: parse produced no tree"},
      {KubernetesError::target("x").display(), "kubernetes target: x (expected k8s: or k8s:CONTEXT)"},
      {XlsxError::workbook("bad sheet").display(), "xlsx: bad sheet"},
  };
  // EXPECT rather than ASSERT lets the loop go on past a mismatch, so one run reports every wrong
  // text. The failure prints both strings, which is enough to tell the row.
  for (const DisplayCase& c : cases) EXPECT_EQ(c.display, c.expected);
  // Checked by its two ends: the text between the parentheses is left open and may change without
  // failing this test.
  std::string rar = ArchiveError::rar_unavailable().display();
  EXPECT_TRUE(rar.starts_with("archive: a RAR archive needs the `rar` feature ("));
  EXPECT_TRUE(rar.ends_with("); this build reads zip, 7z, tar, chm and mhtml"));
}

TEST(AdapterErrors, DebugTexts) {
  // The debug form is the variant's name, followed by its payload if it has one: bare for
  // no_key(), named fields in braces for too_large(), plain values in parentheses for api().
  // Quotes inside a string come out escaped.
  EXPECT_EQ(CosmosError::no_key().debug(), "NoKey");
  EXPECT_EQ(ArchiveError::too_large("a.tar", 5).debug(), "TooLarge { name: \"a.tar\", limit: 5 }");
  EXPECT_EQ(RedisError::api("say \"hi\"").debug(), "Api(\"say \\\"hi\\\"\")");
  EXPECT_EQ(ArchiveError::name(encoding::TextDecodeError::not_utf8(3)).debug(), "Name(NotUtf8 { offset: 3 })");
  EXPECT_EQ(MaildirError::source("p", encoding::TextDecodeError::unknown_label("x")).debug(),
            "Source(\"p\", UnknownLabel(\"x\"))");
  EXPECT_EQ(CodeError::backend(TreeSitterError::parse()).debug(), "Backend(Parse)");
}

TEST(AdapterErrors, Causes) {
  GitError spawn = GitError::spawn(ForeignError{"no such file"});
  // ASSERT ends the test here on a null cause, since the next line dereferences it.
  ASSERT_NE(spawn.cause(), nullptr);
  EXPECT_EQ(spawn.cause()->message, "no such file");
  EXPECT_EQ(GitError::git("fatal").cause(), nullptr);
  EXPECT_NE(PostgresError::runtime(ForeignError{"x"}).cause(), nullptr);
  EXPECT_EQ(PostgresError::plan("x").cause(), nullptr);
  EXPECT_NE(FirebaseError::http(ForeignError{"timeout"}).cause(), nullptr);
  // Being built from a ForeignError does not by itself give an error a cause: this variant takes
  // one and still answers null, while KoineError's display shows its message.
  EXPECT_EQ(KoineError::pelta(ForeignError{"x"}).cause(), nullptr);
  // A wrapped tree-sitter error exposes its own cause, and only that.
  CodeError io_backend = CodeError::backend(TreeSitterError::io(ForeignError{"denied"}));
  ASSERT_NE(io_backend.cause(), nullptr);
  EXPECT_EQ(io_backend.cause()->message, "denied");
  EXPECT_EQ(io_backend.display(), "tree-sitter: denied");
  EXPECT_EQ(CodeError::backend(TreeSitterError::encoding("x")).cause(), nullptr);
}

TEST(AdapterErrors, KindAndVariantNames) {
  ArchiveError e = ArchiveError::seven_z("crc");
  EXPECT_EQ(e.kind_name(), "ArchiveError");
  EXPECT_EQ(e.variant_name(), "SevenZ");
  // The enumerator and the name are checked apart, as callers may branch on one and print the
  // other.
  EXPECT_EQ(e.variant(), ArchiveError::SevenZ);
  EXPECT_EQ(e.display(), "archive: 7z: crc");
  EXPECT_EQ(Neo4jAdapterError::target("t").kind_name(), "Neo4jAdapterError");
}

}  // namespace
}  // namespace vesko
