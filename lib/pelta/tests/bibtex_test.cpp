#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

std::string bibtex_doc(std::string_view text) {
  auto r = import_bibtex(text);
  EXPECT_EQ(Nesting::depth(), 0u);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "citora");
  return show(r->blocks);
}

struct BibtexCase {
  std::string text;
  std::string want;
};

void run_bibtex(const std::vector<BibtexCase>& cases) {
  for (const BibtexCase& c : cases) EXPECT_EQ(bibtex_doc(c.text), c.want) << "input: " << c.text;
}

const std::string kBibFail = "error: missing or unreadable resource: bibtex import: ";

TEST(PeltaBibtexImport, EntriesAndFields) {
  run_bibtex({
      {"", ""},
      {" \n\t\u00A0", ""},
      {"@ARTICLE{Smith2020, Author = {A. Smith}}", "S&L{\"Smith2020\"}[S:L{\"author\"}[P{\"A. Smith\"}]].article"},
      {"@book{k, title={The {TeX}  Book}}", "S&L{\"k\"}[S:L{\"title\"}[P{\"The {TeX} Book\"}]].book"},
      {"@book{k, title=\"a\n   b {\"x\"}\n  c \"}", "S&L{\"k\"}[S:L{\"title\"}[P{\"a b {\"x\"} c\"}]].book"},
      {"@misc{k, year=2020, pages = 10}", "S&L{\"k\"}[S:L{\"year\"}[P{\"2020\"}] S:L{\"pages\"}[P{\"10\"}]].misc"},
      {"@misc{k}", "S&L{\"k\"}[].misc"},
      {"@misc{ k x ,}", "S&L{\"k x\"}[].misc"},
      {"@misc{k, note={}}", "S&L{\"k\"}[S:L{\"note\"}[P{\"\"}]].misc"},
      {"@misc{k,, a={1},,b={2},}", "S&L{\"k\"}[S:L{\"a\"}[P{\"1\"}] S:L{\"b\"}[P{\"2\"}]].misc"},
      {"@misc{k, Note={x} note={y}}", "S&L{\"k\"}[S:L{\"note\"}[P{\"x\"}] S:L{\"note\"}[P{\"y\"}]].misc"},
      {"@misc{k, My-Field_2={\\'e \\\\ $x$}}", "S&L{\"k\"}[S:L{\"my-field_2\"}[P{\"\\'e \\\\ $x$\"}]].misc"},
      {"@misc{k, a={\u00FC  \u00DF}}", "S&L{\"k\"}[S:L{\"a\"}[P{\"\u00FC \u00DF\"}]].misc"},
      {"@misc{a}\n\n@book{b}", "S&L{\"a\"}[].misc S&L{\"b\"}[].book"},
      {"@comment{x {y} @z}@misc{k}", "S&L{\"k\"}[].misc"},
      {"@Comment free text, even {\n@misc{k}", "S&L{\"k\"}[].misc"},
      {"@comment", ""},
  });
}

TEST(PeltaBibtexImport, RefusalsAndMessages) {
  run_bibtex({
      {"%c\n@misc{k}", kBibFail + "expected `@` at an entry, found `%`"},
      {"\u00E9", kBibFail + "expected `@` at an entry, found `\u00E9`"},
      {"@{k}", kBibFail + "entry without a type"},
      {"@misc(k, a={b})", kBibFail + "expected `{` after @misc"},
      {"@misc", kBibFail + "expected `{` after @misc"},
      {"@string{a = {b}} @misc{k}", kBibFail + "@string is not supported"},
      {"@PREAMBLE{x}", kBibFail + "@preamble is not supported"},
      {"@comment{ {x}", kBibFail + "unterminated @comment"},
      {"@misc{ , a={b}}", kBibFail + "@misc entry without a citation key"},
      {"@misc{}", kBibFail + "@misc entry without a citation key"},
      {"@article{smith, a={b}", kBibFail + "unterminated @article{smith}"},
      {"@article{smith", kBibFail + "unterminated @article{smith}"},
      {"@misc{k, #a}", kBibFail + "malformed field in @misc{k}"},
      {"@misc{k, a={b} # {c}}", kBibFail + "malformed field in @misc{k}"},
      {"@misc{k, \"a\"}", kBibFail + "malformed field in @misc{k}"},
      {"@misc{k, a}", kBibFail + "field `a` without `=`"},
      {"@misc{k, Ab", kBibFail + "field `ab` without `=`"},
      {"@misc{k, a=\"b}", kBibFail + "unterminated quoted value of `a`"},
      {"@misc{k, a={b", kBibFail + "unterminated braced value of `a`"},
      {"@misc{k, a={b}}}", kBibFail + "expected `@` at an entry, found `}`"},
      {"@misc{k, month=jan}", kBibFail + "unsupported value form for `month` (macros/concatenation are out of subset)"},
      {"@misc{k, a=}", kBibFail + "unsupported value form for `a` (macros/concatenation are out of subset)"},
      {"@misc{k, a=", kBibFail + "unsupported value form for `a` (macros/concatenation are out of subset)"},
  });
}

TEST(PeltaBibtexImport, BracesNestWithinTheSharedBound) {
  auto braced = [](std::size_t n) {
    return "@misc{k, a=" + std::string(n, '{') + "x" + std::string(n, '}') + "}";
  };
  const std::string deep = kBibFail + "nesting deeper than 64 levels";
  EXPECT_EQ(bibtex_doc(braced(64)),
            "S&L{\"k\"}[S:L{\"a\"}[P{\"" + std::string(63, '{') + "x" + std::string(63, '}') + "\"}]].misc");
  EXPECT_EQ(bibtex_doc(braced(65)), deep);
  EXPECT_EQ(bibtex_doc("@misc{k, a=\"" + std::string(65, '{') + "\"}"), deep);
  EXPECT_EQ(bibtex_doc("@comment" + std::string(100000, '{')), deep);
  EXPECT_EQ(Nesting::depth(), 0u);
}

// The entry sink sees what the document would hold, entry by entry, and a
// fault after some entries fails with the document's message.
TEST(PeltaBibtexImport, EntriesHandedOneAtATime) {
  const auto read = [](std::string_view text) {
    std::string seen;
    auto r = read_bibtex(text, [&](BibEntry& e) {
      seen += e.type + "{" + e.key + "}";
      for (const auto& [name, value] : e.fields) seen += " " + name + "=" + value;
      seen += ";";
    });
    EXPECT_EQ(Nesting::depth(), 0u);
    if (!r) seen += "error: " + r.error().display();
    return seen;
  };
  EXPECT_EQ(read("@ARTICLE{ k 1 , Author = {A.  B}, year=2001,}\n@misc{m}"),
            "article{k 1} author=A. B year=2001;misc{m};");
  EXPECT_EQ(read("@misc{a, x={1}} @misc{b, y={2"),
            "misc{a} x=1;error: missing or unreadable resource: bibtex import: unterminated braced value of `y`");
}

}  // namespace
}  // namespace vesko::pelta::endo
