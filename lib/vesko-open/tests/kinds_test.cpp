/*
 * Pins down how a path, or the first bytes of a content, is sorted into a kind. Tests that need
 * only a name or a string run as plain tests, while those that need real files use a fixture over
 * a temporary directory, whose write call puts bytes under a name and hands back the path.
 * Expected answers sit in tables or in single checks, so a new kind is covered by adding a row or
 * a line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "vesko-open/tests/temp_dir.hpp"
#include "vesko-open/src/kinds.hpp"

namespace vesko::open {
namespace {

class KindsTest : public TempDirTest {};

TEST(Kinds, ExtensionsFollowThePathRules) {
  // An absent extension and an empty one differ: "a." gives an empty string, ".bashrc" gives none.
  // A trailing slash is dropped before the name is looked at, and an extension that is not valid
  // UTF-8 counts as none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a/b.json", "json"}, {"b.tar.gz", "gz"}, {".bashrc", std::nullopt}, {"noext", std::nullopt},
      {"a.d/b", std::nullopt}, {"x.json/", "json"}, {"..", std::nullopt}, {"a.", ""},
      {"a.\xFF", std::nullopt}, {"..x", "x"},
  };
  for (const auto& [path, ext] : cases) {
    const auto got = extension(path);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, ext) << path;
  }
}

TEST(Kinds, ExtensionTestsFoldAsciiOnly) {
  // (test, text, answer)
  EXPECT_TRUE(is_pdf_file("PDF"));
  EXPECT_TRUE(is_pdf_file("Pdf"));
  EXPECT_FALSE(is_pdf_file("pdfx"));
  EXPECT_TRUE(is_cbor_file("CBOR"));
  EXPECT_TRUE(is_pelta_file("PLK"));
  EXPECT_FALSE(is_pelta_file("sfm"));
  EXPECT_TRUE(is_bib_file("bib"));
  EXPECT_TRUE(is_code_file("RS"));
  EXPECT_TRUE(is_code_file("mjs"));
  EXPECT_FALSE(is_code_file("ts"));
  // The Kelvin sign folds to k under Unicode rules, never here.
  EXPECT_FALSE(is_djvu_file("x.djv\xE2\x84\xAA"));
  // The second bytes, 89 and A9, differ by 20 hex, the same bit that parts ASCII cases, so a fold
  // that set this bit on every byte would wrongly call the two equal.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(is_djvu_file("a/B.DjVu"));
  EXPECT_TRUE(is_djvu_file("b.djv"));
  EXPECT_TRUE(is_ofd_file("x.OFD"));
  EXPECT_TRUE(is_query_file("q.Vesko"));
  EXPECT_EQ(csv_delimiter("a.CSV"), std::uint8_t{','});
  EXPECT_EQ(csv_delimiter("a.tsv"), std::uint8_t{'\t'});
  EXPECT_EQ(csv_delimiter("a.txt"), std::nullopt);
  EXPECT_TRUE(is_known_text_file("a.XHTML"));
  EXPECT_FALSE(is_known_text_file("a.bin"));
  EXPECT_TRUE(is_postgres_target("host=db user=x"));
  EXPECT_TRUE(is_postgres_target("postgresql://h/d"));
  EXPECT_FALSE(is_postgres_target("Host=db"));
  EXPECT_FALSE(is_postgres_target("postgres:/h"));
}

TEST_F(KindsTest, MagicBytesAreReadOnlyWhenTheExtensionDecidesNothing) {
  const std::string gzip = "\x1F\x8B\x08\x00";
  std::string sqlite("SQLite format 3");
  // The signature ends in a NUL, which a C string would drop, so it is pushed by itself. The
  // "short" row below leaves it out and must not count as a database.
  sqlite.push_back('\0');
  sqlite.append("rest");
  // (name, first bytes, archive?, sqlite?)
  struct Case {
    std::string name, bytes;
    bool archive, sqlite;
  };
  const std::vector<Case> cases = {
      {"plain", gzip, true, false},         {"known.txt", gzip, false, false},
      {"zipped.bin", "PK\x03\x04", true, false}, {"one.bin", "P", false, false},
      {"empty", "", false, false},          {"x.docx", "", true, false},
      {"Y.TGZ", "", true, false},           {"db", sqlite, false, true},
      {"short", std::string("SQLite format 3"), false, false}, {"x.sqlite3", "", false, true},
      {"known.json", sqlite, false, false}, {"x.DB", "", false, true},
  };
  // Both probes run on each file, so a hit for one also shows whether the other stays silent.
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    EXPECT_EQ(is_archive_file(path), c.archive) << c.name;
    EXPECT_EQ(is_sqlite_file(path), c.sqlite) << c.name;
  }
  EXPECT_FALSE(is_archive_file((dir_ / "missing").string()));
  EXPECT_FALSE(is_sqlite_file((dir_ / "missing").string()));
}

TEST_F(KindsTest, ProbesNeverOpenAFifoForReading) {
  // A FIFO with no writer would block a plain open forever.
  const std::string fifo = (dir_ / "x.bin").string();
  // The .bin name settles nothing by itself, as the "zipped.bin" row above shows, so the probes
  // have to deal with the FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(is_archive_file(fifo));
  EXPECT_FALSE(is_sqlite_file(fifo));
  EXPECT_FALSE(is_archive_file(dir_.string()));
}

TEST(Kinds, ContentTestsLookAtTheStartOnly) {
  // E2 80 83 is an em space: Unicode blanks before the declaration are skipped, while the byte
  // order mark in the next check is not.
  EXPECT_TRUE(is_xml_file(std::nullopt, " \n\xE2\x80\x83<?xml version='1.0'?><a/>"));
  EXPECT_FALSE(is_xml_file(std::nullopt, "\xEF\xBB\xBF<?xml version='1.0'?>"));
  EXPECT_FALSE(is_xml_file(std::nullopt, "<?XML version='1.0'?>"));
  EXPECT_TRUE(is_xml_file(std::string_view("a.SVG"), "{}"));
  // Without a declaration, the first element decides: XML unless HTML has it.
  EXPECT_TRUE(is_xml_file(std::nullopt, "\n<library><book/></library>"));
  EXPECT_TRUE(is_xml_file(std::nullopt, "<!-- c --><?pi x?><!DOCTYPE r><Catalog/>"));
  EXPECT_TRUE(is_xml_file(std::nullopt, "<svg xmlns='http://www.w3.org/2000/svg'/>"));
  EXPECT_FALSE(is_xml_file(std::nullopt, "<!DOCTYPE html><HTML><p>"));
  EXPECT_FALSE(is_xml_file(std::nullopt, "<p>hi"));
  EXPECT_FALSE(is_xml_file(std::nullopt, "<3 and more"));
  EXPECT_FALSE(is_xml_file(std::nullopt, "<!-- only a comment -->"));
  EXPECT_FALSE(is_xml_file(std::string_view("a.html"), "<library/>"));
  EXPECT_TRUE(is_html_file(std::nullopt, "  <p>"));
  EXPECT_FALSE(is_html_file(std::nullopt, "   "));
  EXPECT_TRUE(is_html_file(std::string_view("a.HTM"), ""));
  // (text, header?)
  const std::vector<std::pair<std::string, bool>> headers = {
      {"@@@!pelta\nx", true},          {"   \\\\\\!x", true},        {"@@@\n", false},
      {"#!/usr/bin/env x\n@@@!", true}, {"#!x\r\n  @@@!y\r\n", true}, {"first\n@@@!", false},
      {"#!only", false},               {"#!x\n", false},             {"@@@!", true},
      {"\t@@@!", true},                {"#\n@@@!", false},
  };
  // A header is a mark three times over and then "!", after optional blanks, with one "#!" line
  // allowed before it. A lone "#" is not such a line, so a header below it does not count.
  for (const auto& [text, header] : headers) EXPECT_EQ(has_pelta_header(text), header) << text;
}

}  // namespace
}  // namespace vesko::open
