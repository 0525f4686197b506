/*
 * Checks the path and link helpers on tables of literal cases, and the package reader on input
 * that is no zip. The rebasing test prints its events with describe and compares the text, so
 * order, flags and targets are checked at once.
 */
#include "vesko-text-epub/src/text_epub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-text/tests/event_dump.hpp"

namespace vesko::text_epub {
namespace {

namespace ev = text::ev;

TEST(TextEpubPaths, CleanAndResolve) {
  // Incomplete or non-hex escapes stay as written, and so does a path whose decoded bytes are not
  // UTF-8.
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"Text/Chapter%202.xhtml#start", "Text/Chapter 2.xhtml"}, {"a%2", "a%2"}, {"a%zz+b", "a%zz+b"},
      {"bad%FF.xhtml", "bad%FF.xhtml"},                        {"%41%42", "AB"}, {"#only", ""},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(clean_href(in), out) << in;

  struct Case {
    const char* dir;
    const char* path;
    const char* out;
  };
  // A leading slash does not reach the archive's root, and surplus ".." pieces vanish instead of
  // climbing above it.
  const std::vector<Case> resolve = {
      {"OEBPS/", "Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"}, {"OEBPS/", "../cover.xhtml", "cover.xhtml"},
      {"OEBPS/", "../../cover.xhtml", "cover.xhtml"},       {"", "a/./b//c", "a/b/c"},
      {"OEBPS/", "/abs.xhtml", "OEBPS/abs.xhtml"},          {"A/B/", "", "A/B"},
      {"A/../B/", "x", "A/../B/x"},                         {"", "../../../../etc/passwd", "etc/passwd"},
  };
  for (const Case& c : resolve) EXPECT_EQ(resolve_path(c.dir, c.path), c.out) << c.dir << " " << c.path;

  EXPECT_FALSE(is_relative_target("https://x"));
  EXPECT_FALSE(is_relative_target("mailto:a@b"));
  EXPECT_FALSE(is_relative_target("/rooted"));
  EXPECT_TRUE(is_relative_target("Mailto:a"));
  EXPECT_TRUE(is_relative_target(""));
}

TEST(TextEpubRebase, NamesAndTargetsBecomeBookWide) {
  std::vector<text::BlockEvent> blocks = {
      ev::Anchor{"x"},
      ev::Id{"s2"},
      ev::Ref{1, std::nullopt, "#fn1"},
      ev::Ref{0, std::nullopt, "ch2.xhtml"},
      ev::Ref{0, std::nullopt, "../Images/p%20.png"},
      ev::Ref{0, std::nullopt, "http://e.org/a"},
      ev::Ref{0, std::nullopt, "mailto:me"},
      ev::Ref{0, std::nullopt, "/abs.xhtml"},
      ev::Ref{1, std::nullopt, "/abs.xhtml"},
      ev::NoteCall{255, 0, std::nullopt, "n1"},
  };
  rebase_blocks(blocks, "Text/ch1.xhtml", "Text/");
  // Ref# marks a reference flagged internal. /abs.xhtml occurs twice to show what the flag does:
  // unflagged it is left alone, flagged it is resolved under Text/. The image loses Text to its
  // ".." and has its escape decoded.
  EXPECT_EQ(text::test::describe(blocks),
            "A 'Text/ch1.xhtml#x'\nId 'Text/ch1.xhtml#s2'\nRef# - 'Text/ch1.xhtml#fn1'\nRef# - 'Text/ch2.xhtml'\n"
            "Ref# - 'Images/p .png'\nRef - 'http://e.org/a'\nRef - 'mailto:me'\nRef - '/abs.xhtml'\n"
            "Ref# - 'Text/abs.xhtml'\nCall255 'n1'\n");
}

TEST(TextEpubPackage, NotAZipNamesTheArchiveReader) {
  text::Assembler book;
  auto r = read_package("not a zip", {}, book);
  ASSERT_FALSE(r);
  // Only the fixed prefix is compared, as the rest of the message is the archive reader's own.
  EXPECT_TRUE(r.error().starts_with("not an epub (zip) container: ")) << r.error();
}

}  // namespace
}  // namespace vesko::text_epub
