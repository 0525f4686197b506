/*
 * Compares the built-in library of dialektoi with fixed tables of names, import lists, counts,
 * symbols, glossai and vocabulary aliases, and with the files its texts are kept in. Nearly all
 * lookups go through must_resolve, which composes a dialektos with its imports and reports a
 * failure to the running test. The counts are literals, so adding or removing a sim or a term in a
 * library text means changing the matching row here, and also the composed count of each dialektos
 * that imports it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/tests/fixtures.hpp"

namespace vesko::pelta::dialektos {
namespace {

using testing::TempDir;

Dialektos must_resolve(std::string_view name, std::string_view dir = "") {
  // Without a folder a new temporary one is used, so the definition comes from the built-in
  // library and not from local files. The temporary lives until the end of this statement, which
  // covers the call to resolve.
  auto d = dir.empty() ? resolve(TempDir().path(), name) : resolve(dir, name);
  // An ASSERT macro cannot be used in a function that returns a value, so the failure is recorded
  // and an empty Dialektos is returned. The caller carries on, and its lookups then find nothing.
  if (!d) ADD_FAILURE() << name << ": " << d.error().display();
  return d ? std::move(*d) : Dialektos{};
}

std::size_t own_sims(std::string_view text) {
  std::size_t n = 0;
  std::istringstream in{std::string(text)};
  // Counts the lines that open a sim. The closing line `===@` does not begin with `@=== `, so each
  // sim adds one.
  for (std::string line; std::getline(in, line);) n += line.starts_with("@=== ");
  return n;
}

std::vector<std::string> import_names(const Dialektos& d) {
  std::vector<std::string> names;
  // Keeps order and repeats: pe-markdown imports pe-html three times and must list it three times.
  for (const Import& i : d.imports) names.push_back(i.dialektos);
  return names;
}

struct LibraryCase {
  std::string name;
  std::vector<std::string> imports;
  std::size_t own;
  std::size_t composed;
};

TEST(PeltaLibrary, TableOrderImportsAndCounts) {
  // For most heirs the composed count is the sum of the parts. velluma has 20 of its own and
  // imports 25 + 12 + 1 + 4 + 11 + 7 + 7 = 67, which makes 87; dictora has 15 + 25 = 40.
  // pe-markdown differs: its three imports bring 12 of the 23 sims of pe-html, and 1 of its own
  // makes 13.
  const std::vector<LibraryCase> cases = {
      {"pe-djot", {}, 13, 13},
      {"koine", {}, 25, 25},
      {"pe-prosa", {}, 12, 12},
      {"pe-poesia", {}, 1, 1},
      {"pe-epistole", {}, 4, 4},
      {"pe-drama", {}, 11, 11},
      {"pe-aphanes", {}, 7, 7},
      {"pe-epimerismos", {}, 7, 7},
      {"pe-docbook", {}, 13, 13},
      {"pe-html", {}, 23, 23},
      {"pe-markdown", {"pe-html", "pe-html", "pe-html"}, 1, 13},
      {"pe-org", {}, 17, 17},
      {"pe-rst", {}, 17, 17},
      {"pe-tei", {"pe-aphanes"}, 21, 28},
      {"pe-usfm", {"pe-aphanes"}, 7, 14},
      {"velluma",
       {"koine", "pe-prosa", "pe-poesia", "pe-epistole", "pe-drama", "pe-aphanes", "pe-epimerismos"},
       20,
       87},
      {"citora", {}, 2, 2},
      {"dictora", {"koine"}, 15, 40},
  };
  const auto& defs = standard_library().definitions;
  // Has to stop the test on a mismatch, because the loop uses one index for both lists. The order
  // of the library is checked as well, through the name at each index.
  ASSERT_EQ(defs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LibraryCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defs[i].name, c.name);
    EXPECT_EQ(own_sims(defs[i].text), c.own);
    const Dialektos d = must_resolve(c.name);
    EXPECT_EQ(import_names(d), c.imports);
    EXPECT_EQ(d.sims.size(), c.composed);
    std::set<std::string> names;
    for (const auto& [symbol, sim] : d.sims) {
      // The key a sim is stored under must be its own symbol, and no two sims of one composition
      // may share a name even if their symbols differ.
      EXPECT_EQ(symbol, sim.symbol);
      EXPECT_TRUE(names.insert(sim.name).second) << "name twice: " << sim.name;
      // Every parent names a sim of the composition.
      // A pack may name a parent that only a composition supplies.
      if (sim.parent && c.name != "pe-prosa") {
        EXPECT_NE(d.sim_by_symbol(*sim.parent), nullptr) << sim.name << " -> " << *sim.parent;
      }
    }
  }
}

TEST(PeltaLibrary, NamesAreComparedAsStored) {
  TempDir dir;
  // Case, surrounding blanks, the choice of hyphen or underscore, and a file extension all count:
  // none of these spellings may find a library text.
  for (const char* name : {"Koine", " koine", "koine ", "pe_html", "velluma.dia"}) {
    auto d = resolve(dir.path(), name);
    EXPECT_FALSE(d.has_value()) << name;
  }
  // Errors inside a library text are labelled std:/name.dia.
  EXPECT_EQ(library_label("koine"), "std:/koine.dia");
}

struct SimCase {
  std::string dialektos;
  std::string symbol;
  std::string name;
  std::string episim;  // the closer, or "" for a monosim
  std::optional<std::string> parent;
};

TEST(PeltaLibrary, ClosersAndParentsOfBracketedAndTableSims) {
  // Closers are usually the opener reversed with its brackets turned: `:(` closes with `):`, `=<`
  // with `>=`, `::;` with `;::`. The figure `<` is an exception and closes with `<`. The same
  // symbol can differ between dialektoi: `=<` is a sim in dictora and absent from velluma.
  const std::vector<SimCase> cases = {
      {"velluma", "<", "figure", "<", {}},
      {"pe-tei", "<", "figure", "<", {}},
      {"velluma", "+", "table", "+", {}},
      {"velluma", "+-", "row", "-+", "+"},
      {"velluma", "+=", "header-row", "=+", "+"},
      {"velluma", "+:", "cell", ":+", "+-"},
      {"velluma", "+>", "hspan", "", "+:"},
      {"velluma", "+_", "vspan", "", "+:"},
      {"velluma", ">[", "cite", "", {}},
      {"pe-tei", ">[", "cite", "", {}},
      {"velluma", "===", "chapter", "===", {}},
      {"velluma", "####", "subsubsubsection", "####", "###"},
      {"velluma", ":(", "stage-direction", "):", {}},
      {"velluma", ":[", "stage-direction-block", "]:", {}},
      {"velluma", "=<", "etymology-absent", "", {}},
      {"dictora", "=<", "etymology", ">=", {}},
      {"dictora", "[", "usage-label", "]", {}},
      {"dictora", "[[", "abbreviations", "]]", {}},
      {"dictora", "!", "entry", "!", {}},
      {"pe-html", "+:", "cell", ":+", "+-"},
      {"pe-tei", "+-", "row", "-+", "+"},
      {"koine", "::", "definition-item", "::", "::;"},
      {"koine", "::;", "definition-list", ";::", {}},
  };
  for (const SimCase& c : cases) {
    SCOPED_TRACE(c.dialektos + " " + c.symbol);
    const Dialektos d = must_resolve(c.dialektos);
    const Sim* sim = d.sim_by_symbol(c.symbol);
    // This name is a marker inside the table, not a sim. It means that the symbol must not be
    // found, and the remaining checks are skipped because there is nothing to look at.
    if (c.name == "etymology-absent") {
      EXPECT_EQ(sim, nullptr);
      continue;
    }
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->name, c.name);
    // An empty closer in the table and a monosim must go together in both directions. The closer
    // itself is compared only for sims that have one.
    EXPECT_EQ(sim->monosim() != nullptr, c.episim.empty());
    if (!c.episim.empty()) {
      EXPECT_EQ(sim->episim(), c.episim);
    }
    EXPECT_EQ(sim->parent, c.parent);
  }
  const Dialektos dictora = must_resolve("dictora");
  // The lookup is used without a null check because the table above holds the same dictora entry,
  // and its ASSERT_NE would already have ended the test.
  const ParaForm* entry = dictora.sim_by_symbol("!")->para();
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->autonym);
  EXPECT_EQ(entry->taxis_presence, Presence::Optional);
  // The lemma is required because an entry's onym is computed from it, while the taxis is needed
  // only to tell homographs apart.
  EXPECT_EQ(entry->lemma_presence, Presence::Required);
  const Dialektos velluma = must_resolve("velluma");  // the form below points into it
  const ParaForm* header = velluma.sim_by_symbol("+=")->para();
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->header);
  EXPECT_EQ(header->content, ContentKind::Cells);
}

enum class Form { Mono, Endo, Para };

struct MapperCase {
  std::string mapper;
  std::string symbol;
  std::string name;
  Form form;
};

// Tries the forms in order, and a sim that is neither a monosim nor an endo form counts as Para.
Form form_of(const Sim& s) {
  if (s.monosim()) return Form::Mono;
  return s.is_endo() ? Form::Endo : Form::Para;
}

// Every sim an importer writes, by mapper.
TEST(PeltaLibrary, MapperSimsTheImportersWrite) {
  // One symbol often has different meanings and forms: `^` is a Para footnote in pe-djot but an
  // Endo note in pe-usfm, and `!` is strong in pe-html but a note block in pe-rst. This is why the
  // form is checked along with the name.
  const std::vector<MapperCase> cases = {
      {"pe-djot", "_", "emphasis", Form::Endo},        {"pe-djot", "*", "strong", Form::Endo},
      {"pe-djot", "######", "heading-6", Form::Endo},  {"pe-djot", ".", "ordered-item", Form::Para},
      {"pe-djot", "^", "footnote", Form::Para},        {"pe-djot", "><", "link", Form::Endo},
      {"pe-docbook", "=", "title", Form::Endo},        {"pe-docbook", "#", "section", Form::Para},
      {"pe-docbook", "\"\"", "quotation", Form::Endo}, {"pe-docbook", "!!", "warning", Form::Para},
      {"pe-docbook", "-", "list-item", Form::Para},    {"pe-html", "_", "division", Form::Para},
      {"pe-html", ",", "span", Form::Endo},            {"pe-html", "!", "strong", Form::Endo},
      {"pe-html", "~", "verse", Form::Para},           {"pe-html", "+>", "hspan", Form::Mono},
      {"pe-markdown", "*", "emphasis", Form::Endo},    {"pe-markdown", "**", "strong", Form::Endo},
      {"pe-markdown", "^", "footnote", Form::Para},    {"pe-markdown", ">", "blockquote", Form::Para},
      {"pe-org", "+", "strike", Form::Endo},           {"pe-org", "|", "table", Form::Para},
      {"pe-org", "::", "definition-item", Form::Para}, {"pe-rst", "**", "strong", Form::Endo},
      {"pe-rst", ":", "field", Form::Para},            {"pe-rst", "!", "note", Form::Para},
      {"pe-tei", "#", "division", Form::Para},         {"pe-tei", ",", "phrase", Form::Endo},
      {"pe-tei", "|", "milestone", Form::Mono},        {"pe-tei", ">", "ref", Form::Mono},
      {"pe-tei", "=", "field", Form::Para},            {"pe-tei", "?:", "prosopon", Form::Mono},
      {"pe-tei", "?~", "paradosis", Form::Mono},       {"pe-usfm", "##", "chapter", Form::Mono},
      {"pe-usfm", "|", "verse", Form::Mono},           {"pe-usfm", "#", "book", Form::Para},
      {"pe-usfm", "_", "block", Form::Endo},           {"pe-usfm", "^", "note", Form::Endo},
      {"pe-usfm", "?>", "skopos", Form::Mono},         {"pe-usfm", "~", "poetry", Form::Para},
  };
  for (const MapperCase& c : cases) {
    SCOPED_TRACE(c.mapper + " " + c.symbol);
    const Dialektos d = must_resolve(c.mapper);
    const Sim* sim = d.sim_by_symbol(c.symbol);
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->name, c.name);
    EXPECT_EQ(form_of(*sim), c.form);
  }
  const Dialektos md = must_resolve("pe-markdown");
  // pe-html defines `!` as strong, and pe-markdown, which imports from it, must not pass it on;
  // its own strong is `**`.
  EXPECT_EQ(md.sim_by_symbol("/"), nullptr);
  EXPECT_EQ(md.sim_by_symbol("!"), nullptr);
  const Dialektos org = must_resolve("pe-org");
  // Tables in pe-org hold verse-like lines instead of cells, so there is no row sim `+-` to go
  // with them.
  EXPECT_EQ(org.sim_by_symbol("|")->para()->content, ContentKind::Stichos);
  EXPECT_EQ(org.sim_by_symbol("+-"), nullptr);
  const Dialektos tei = must_resolve("pe-tei");
  // Compared as optionals, so a vocabulary that is not set gives a mismatch and is not
  // dereferenced.
  EXPECT_EQ(tei.sim_by_symbol(",")->genos_vocabulary, std::optional<std::string>("phrases"));
  EXPECT_EQ(tei.sim_by_symbol("=")->lemma_vocabulary, std::optional<std::string>("fields"));
}

TEST(PeltaLibrary, GlossaMaps) {
  struct GlossaCase {
    std::string dialektos;
    std::string symbol;
    std::string en;
    std::string ru;
    std::size_t size;
  };
  const std::vector<GlossaCase> cases = {
      {"pe-aphanes", "?:", "person", "лицо", 7},
      {"pe-aphanes", "?~", "original", "оригинал", 7},
      {"pe-epimerismos", "!=", "lexeme", "лексема", 7},
      {"pe-epimerismos", "!/", "part-of-speech", "часть-речи", 7},
      {"pe-epistole", "-/", "composition-date", "дата-написания", 4},
      {"pe-epistole", "-:", "addressee", "адресат", 4},
  };
  for (const GlossaCase& c : cases) {
    SCOPED_TRACE(c.dialektos);
    const Dialektos d = must_resolve(c.dialektos);
    ASSERT_EQ(d.glossa_table.size(), 2U);
    const GlossaMap* en = d.glossa_table.find("en");
    const GlossaMap* ru = d.glossa_table.find("ru");
    // Stops here if either language is missing, since the lines below dereference both.
    ASSERT_TRUE(en && ru);
    EXPECT_EQ(en->size(), c.size);
    EXPECT_EQ(ru->size(), c.size);
    EXPECT_EQ(*en->find(c.symbol), c.en);
    EXPECT_EQ(*ru->find(c.symbol), c.ru);
  }
  // velluma and pe-tei both import pe-aphanes, which has glossai in two languages, yet their own
  // tables are empty: glossai do not come along with an import.
  for (const char* name : {"koine", "velluma", "pe-tei", "citora"}) {
    EXPECT_TRUE(must_resolve(name).glossa_table.empty()) << name;
  }
  // A folder's glossa file replaces the embedded one of its language only.
  TempDir dir;
  // This file has one entry where the embedded English map has 7. The size of 1 below shows that
  // the local map takes its place as a whole and is not merged with it.
  dir.write("pe-aphanes.en.glossa", "@@@!pelta-glossa\n@=pe-aphanes=>en\n@?: speaker\n");
  const Dialektos d = must_resolve("pe-aphanes", dir.path());
  EXPECT_EQ(*d.glossa_table.find("en")->find("?:"), "speaker");
  EXPECT_EQ(d.glossa_table.find("en")->size(), 1U);
  EXPECT_EQ(*d.glossa_table.find("ru")->find("?:"), "лицо");
}

TEST(PeltaLibrary, LocalKoineChangesWhatHeirsCompose) {
  TempDir dir;
  dir.write("koine.lektos", "@@@!pelta\n@=== local-strong\n@* grammata *@\n===@\n");
  // The local koine has 1 sim in place of the library's 25, so velluma goes from 87 to 87 - 25 + 1
  // = 63 and dictora from 40 to 40 - 25 + 1 = 16. A sim that came from the replaced koine, such as
  // `=`, is gone from both.
  for (const auto& [name, count] : {std::pair<std::string, std::size_t>{"velluma", 63}, {"dictora", 16}}) {
    const Dialektos d = must_resolve(name, dir.path());
    EXPECT_EQ(d.sims.size(), count) << name;
    EXPECT_EQ(d.sim_by_symbol("*")->name, "local-strong") << name;
    EXPECT_EQ(d.sim_by_symbol("="), nullptr) << name;
  }
}

TEST(PeltaLibrary, VocabularyAliasesAreUniqueAndResolve) {
  for (const char* name : {"citora", "pe-tei", "pe-usfm"}) {
    const Dialektos d = must_resolve(name);
    for (const auto& [vname, vocab] : d.vocabularies) {
      // Begins empty for each vocabulary, so an alias may appear in two vocabularies but not under
      // two terms of the same one, where the lookup would be ambiguous.
      std::set<std::string> seen;
      for (const auto& [term, aliases] : vocab) {
        for (const std::string& a : aliases) {
          EXPECT_TRUE(seen.insert(a).second) << name << "/" << vname << ": " << a;
        }
      }
    }
  }
  const Dialektos citora = must_resolve("citora");
  // The references here and the pointers in the cases below point into citora and usfm, so both
  // must stay alive as named locals to the end of the test.
  const Vocabulary& genera = *citora.vocabularies.find("genera");
  const Vocabulary& campi = *citora.vocabularies.find("campi");
  EXPECT_EQ(genera.size(), 44U);
  EXPECT_EQ(campi.size(), 77U);
  EXPECT_EQ(genera.find("commentarius")->size(), 33U);
  EXPECT_EQ(campi.find("mensis")->size(), 33U);
  struct AliasCase {
    const Vocabulary* vocab;
    std::string text;
    std::string term;
  };
  const Dialektos usfm = must_resolve("pe-usfm");
  const Vocabulary& books = *usfm.vocabularies.find("books");
  EXPECT_EQ(books.size(), 87U);
  EXPECT_EQ(usfm.vocabularies.find("markers")->size(), 30U);
  // Where a word has two meanings, a suffix keeps the aliases apart: `előadás` gives relatio and
  // `előadás-perf` gives spectaculum. A text that is no alias comes back unchanged, as
  // `unknown-kind` does.
  const std::vector<AliasCase> cases = {
      {&campi, "author", "auctor"},       {&campi, "autore", "auctor"},   {&campi, "автор", "auctor"},
      {&campi, "month", "mensis"},        {&campi, "월", "mensis"},       {&campi, "аннотация", "summarium"},
      {&campi, "аннотация-note", "annotatio"},
      {&genera, "article", "commentarius"}, {&genera, "makale", "commentarius"}, {&genera, "musik", "musica"},
      {&genera, "musik-dk", "musica"},    {&genera, "musik-id", "musica"}, {&genera, "film-tr", "pellicula"},
      {&genera, "előadás", "relatio"},    {&genera, "előadás-perf", "spectaculum"},
      {&genera, "xdata", "xdata"},        {&genera, "unknown-kind", "unknown-kind"},
      {&books, "psalter", "psa"},         {&books, "ps", "psa"},          {&books, "titus", "tit"},
  };
  for (const AliasCase& c : cases) EXPECT_EQ(canonical_term(*c.vocab, c.text), c.term) << c.text;
  const Dialektos tei = must_resolve("pe-tei");
  const std::vector<std::pair<std::string, std::size_t>> tei_sizes = {
      {"divisions", 20}, {"phrases", 34}, {"blocks", 18}, {"fields", 17}, {"notes", 6}, {"milestones", 4}, {"lists", 5}};
  for (const auto& [vname, size] : tei_sizes) EXPECT_EQ(tei.vocabularies.find(vname)->size(), size) << vname;
}

// The committed header holds exactly the texts of lib/pelta/std.
TEST(PeltaLibrary, EmbeddedTextsMatchTheFiles) {
  const std::filesystem::path std_dir = std::filesystem::path(PELTA_STD_DIR);
  auto slurp = [](const std::filesystem::path& p) {
    // Binary mode keeps line ends as they are in the file, so the comparison is byte for byte on
    // each platform.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::size_t files = 0;
  // Counts each entry of the folder itself, without going into subfolders, so a stray file there
  // is enough to fail the test.
  for (const auto& entry : std::filesystem::directory_iterator(std_dir)) {
    (void)entry;
    ++files;
  }
  const Library& lib = standard_library();
  // The two loops below start from the embedded texts and would not notice a file that was never
  // embedded. This count does.
  EXPECT_EQ(files, lib.definitions.size() + lib.glossai.size());
  for (const LibraryDefinition& def : lib.definitions) {
    EXPECT_EQ(slurp(std_dir / (std::string(def.name) + ".dia")), def.text) << def.name;
  }
  for (const LibraryGlossa& g : lib.glossai) {
    // The file name is built from dialektos and language, as in `pe-aphanes.en.glossa`, the same
    // pattern that a local glossa file uses.
    EXPECT_EQ(slurp(std_dir / (std::string(g.dialektos) + "." + std::string(g.lang) + ".glossa")), g.text)
        << g.dialektos;
  }
}

}  // namespace
}  // namespace vesko::pelta::dialektos
