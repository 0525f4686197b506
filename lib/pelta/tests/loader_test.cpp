/*
 * Checks how a dialektos name becomes a parsed definition, taken from a folder on disk, from an
 * embedded library or from files held in memory. The folder tests call resolve on a temporary
 * directory together with kLibrary, and origin_of reduces the outcome to one string that shows
 * which source won or why it failed. The import tests call load with a CountingLoader and a fresh
 * LoadContext, so that the result, the reads and the unwound import stack can be checked together.
 * Order matters inside a test, because files written to a TempDir stay there and shape the later
 * resolutions. The last test skips loading and runs parse_glossa against a definition built by
 * hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/tests/fixtures.hpp"

namespace vesko::pelta::dialektos {
namespace {

using testing::TempDir;

// A definition with one endo sim `*` named after where it came from.
std::string one_sim(std::string_view name, std::string_view imports = "") {
  // The symbol stays `*` whatever the name is, so files made here compete for the same symbol and
  // differ just in the name that origin_of reads back.
  return "@@@!pelta\n" + std::string(imports) + "@=== " + std::string(name) + "\n@* grammata *@\n===@\n";
}
std::string importing(std::vector<std::string> names) {
  std::string text = "@@@!pelta\n";
  for (const std::string& n : names) text += "@@::" + n + "\n";
  return text;
}

// The `*` of koine is named `lib`, which lets origin_of tell the embedded copy from a local one.
// In pack the symbol `-` is a prefix of `-:`, and the longest-match checks depend on that pair.
constexpr LibraryDefinition kLib[] = {{"koine", "@@@!pelta\n@=== lib\n@* grammata *@\n===@\n@=== dash\n@- grammata -@\n===@\n"},
                                      {"pack", "@@@!pelta\n@=== dash\n@- grammata -@\n===@\n@=== dash-colon\n@-: grammata :-@\n===@\n"}};
// The English glossa names just one of the two sims while the Russian one names both, so a
// replaced, merged or dropped glossa shows in the table.
constexpr LibraryGlossa kLibGlossai[] = {
    {"pack", "en", "@@@!pelta-glossa\n@=pack=>en\n@- hyphen\n"},
    {"pack", "ru", "@@@!pelta-glossa\n@=pack=>ru\n@- дефис\n@-: двоеточие\n"},
};
const Library kLibrary{kLib, kLibGlossai};

// Folds three outcomes into one string, so a failed comparison prints the actual reason. The `?`
// stands for a definition that parsed but has no `*`, where find gives null.
std::string origin_of(const Result<Dialektos>& d) {
  if (!d) return "error: " + d.error().display();
  const Sim* sim = d->sims.find("*");
  return sim ? sim->name : "?";
}

// Files are added one at a time while the weaker source stays in place, so each changed answer
// shows precedence and not mere absence: the library first, then koine.dia over it, then
// koine.lektos over both.
TEST(PeltaLoader, LektosHidesDiaHidesTheLibrary) {
  TempDir dir;
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)), "lib");
  dir.write("koine.dia", one_sim("dia"));
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)), "dia");
  dir.write("koine.lektos", one_sim("lektos"));
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)), "lektos");
  // A folder that carries a definition's name is no file.
  std::filesystem::remove(dir.file("koine.lektos"));
  // The directory takes the place of the file just removed, and koine.dia is still present, so the
  // search has to go on to `dia` and not stop or drop to `lib`.
  std::filesystem::create_directory(dir.file("koine.lektos"));
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)), "dia");
  // Names are compared exactly.
  EXPECT_EQ(origin_of(resolve(dir.path(), "Koine", kLibrary)),
            "error: cannot resolve dialektos `Koine`: no local .lektos/.dia file");
  // Errors inside a file are labelled with the file name, inside the library with std:.
  dir.write("bad.dia", "@@@!pelta\nnonsense\n");
  EXPECT_EQ(origin_of(resolve(dir.path(), "bad", kLibrary)),
            "error: bad.dia:2:1: invalid dialektos definition: unexpected line: `nonsense`");
  // The folder has no file called broken, so the lookup reaches this one-entry library and the
  // label gets the `std:/` form.
  constexpr LibraryDefinition broken[] = {{"broken", "@@@!pelta\nnonsense\n"}};
  EXPECT_EQ(origin_of(resolve(dir.path(), "broken", Library{broken, {}})),
            "error: std:/broken.dia:2:1: invalid dialektos definition: unexpected line: `nonsense`");
}

// A valid koine.dia lies beside the failing file throughout. If a failure of koine.lektos were
// treated as absence, the answer would be `dia` and the definition would change silently.
TEST(PeltaLoader, AFailedReadNeverFallsBack) {
  TempDir dir;
  dir.write("koine.dia", one_sim("dia"));
  // The byte 0xFF occurs nowhere in valid UTF-8, so the file is found but its text is refused.
  dir.write("koine.lektos", "@@@!pelta\n\xFF\n");
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)), "error: input is not valid UTF-8");
  // A link that leaves the folder is refused, not read and not skipped.
  TempDir outside;
  // The target is a well-formed definition, so following the link would succeed and show up as
  // `secret`.
  outside.write("secret.lektos", one_sim("secret"));
  std::filesystem::remove(dir.file("koine.lektos"));
  std::filesystem::create_symlink(outside.file("secret.lektos"), dir.file("koine.lektos"));
  const std::string got = origin_of(resolve(dir.path(), "koine", kLibrary));
  // Two fixed pieces of the message are searched for, which leaves the text between them open.
  EXPECT_NE(got.find("missing or unreadable resource: "), std::string::npos) << got;
  EXPECT_NE(got.find("symbolic link leads outside its folder"), std::string::npos) << got;
  // A link that stays inside is followed.
  dir.write("real.txt", one_sim("linked"));
  std::filesystem::remove(dir.file("koine.lektos"));
  // A relative target is resolved against the folder that holds the link, so this lands on
  // real.txt beside it. The name of the link decides that it counts as a .lektos file; the
  // extension of the target plays no part.
  std::filesystem::create_symlink("real.txt", dir.file("koine.lektos"));
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)), "linked");
  // A FIFO is no file: never opened, and refused by name rather than passed
  // over for the next file.
  std::filesystem::remove(dir.file("koine.lektos"));
  // An ordinary open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // loader that opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("koine.lektos").c_str(), 0600), 0);
  EXPECT_EQ(origin_of(resolve(dir.path(), "koine", kLibrary)),
            "error: missing or unreadable resource: " + dir.file("koine.lektos") + ": not a regular file");
  // The listing skips what leaves the folder too.
  std::filesystem::create_symlink(outside.file("secret.lektos"), dir.file("koine.xx.glossa"));
  // The listing gives bare file names, not paths, and is not limited to definition files. Finding
  // real.txt also shows that the link is absent because it was skipped and not because the list
  // came back empty.
  const DirLoader loader(dir.path());
  const std::vector<std::string> names = loader.list();
  EXPECT_EQ(std::find(names.begin(), names.end(), "koine.xx.glossa"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "real.txt"), names.end());
}

// Counts every read, so the tests can see what a resolution touched.
class CountingLoader final : public Loader {
 public:
  explicit CountingLoader(std::map<std::string, std::string, std::less<>> files) : inner_(std::move(files)) {}
  Result<std::optional<std::string>> read(std::string_view name) const override {
    // Counted before the inner loader is asked, so a read of a name that does not exist is
    // recorded as well. The map therefore shows attempts, not hits.
    ++reads[std::string(name)];
    return inner_.read(name);
  }
  std::vector<std::string> list() const override { return inner_.list(); }
  // Mutable because read is const in the interface. Indexing with an unread name inserts a zero,
  // so tests that ask whether something was never read use count or empty instead.
  mutable std::map<std::string, int> reads;

 private:
  MemoryLoader inner_;
};

// Blocks have their own loader and context, so no cached definition or read count passes from one
// to the next. After a refusal the stack in the context must be empty again, or names left on it
// would look like open imports to a later load.
TEST(PeltaLoader, CyclesAreRefusedAndSharedImportsReadOnce) {
  {
    // The shortest cycle: a file that imports itself.
    CountingLoader loader({{"a.lektos", importing({"a"})}});
    LoadContext ctx;
    auto d = load(loader, "a", ctx);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), "a.lektos:2:1: transclusion cycle through dialektos inheritance cycle through `a`");
    EXPECT_TRUE(ctx.stack.empty());
  }
  {
    // Here the import that closes the cycle stands in b, yet the error is placed at the import
    // line of a, the file that was asked for, so the text equals that of the self-import above.
    CountingLoader loader({{"a.lektos", importing({"b"})}, {"b.lektos", importing({"a"})}});
    LoadContext ctx;
    auto d = load(loader, "a", ctx);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), "a.lektos:2:1: transclusion cycle through dialektos inheritance cycle through `a`");
  }
  {
    // A diamond: both sides import the base, which is read and parsed once.
    CountingLoader loader({{"top.lektos", importing({"left", "right"})},
                           {"left.lektos", importing({"base::*"})},
                           {"right.lektos", importing({"base::* +"})},
                           {"base.lektos", one_sim("base")}});
    // Left and right select `*` from base in different forms, and top ends up with two sims, so
    // neither side displaces the other.
    LoadContext ctx;
    auto d = load(loader, "top", ctx);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->sims.size(), 2u);
    EXPECT_EQ(loader.reads["base.lektos"], 1);
    EXPECT_EQ(loader.reads["left.lektos"], 1);
  }
  {
    // Twenty levels that each import the next twice: each read once, not 2^20 times.
    std::map<std::string, std::string, std::less<>> files;
    // Without reuse the reads would double per level: d1 twice, d2 four times, and d20 2^20 =
    // 1,048,576 times. The last importing file is d19, which names d20.
    for (int k = 0; k < 20; ++k) {
      files["d" + std::to_string(k) + ".lektos"] =
          "@@@!pelta\n@@::d" + std::to_string(k + 1) + "::[]\n@@::d" + std::to_string(k + 1) + "::[]\n";
    }
    files["d20.lektos"] = one_sim("bottom");
    CountingLoader loader(std::move(files));
    LoadContext ctx;
    ASSERT_TRUE(load(loader, "d0", ctx));
    // Goes over whatever was requested, so an unexpected repeat of any name fails too and is
    // printed.
    for (const auto& [name, count] : loader.reads) EXPECT_EQ(count, 1) << name;
  }
}

TEST(PeltaLoader, ImportChainsAreBounded) {
  // Builds n importing files, c0 to c(n-1), and a last one, c(n), that defines the sim, so loading
  // c0 nests n + 1 files deep.
  auto chain = [](int n) {
    std::map<std::string, std::string, std::less<>> files;
    for (int k = 0; k < n; ++k) files["c" + std::to_string(k) + ".lektos"] = importing({"c" + std::to_string(k + 1)});
    files["c" + std::to_string(n) + ".lektos"] = one_sim("end");
    return files;
  };
  {
    // 63 imports make 64 nested files, c0 to c63, which is exactly the depth allowed. The single
    // sim of the last file must come all the way up to c0.
    CountingLoader loader(chain(63));
    LoadContext ctx;
    auto d = load(loader, "c0", ctx);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->sims.size(), 1u);
  }
  {
    // Far past the bound, so the load has to stop at c64, the 65th level, and not after walking
    // the whole chain. The position is again that of the import in the outermost file.
    CountingLoader loader(chain(5000));
    LoadContext ctx;
    auto d = load(loader, "c0", ctx);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(),
              "c0.lektos:2:1: invalid dialektos definition: imports nest deeper than 64 levels at `c64`");
    // Only the text of c64 mentions c65, so a read of c65 would mean that loading went on past the
    // bound.
    EXPECT_EQ(loader.reads.count("c65.lektos"), 0u);
    EXPECT_TRUE(ctx.stack.empty());
  }
}

TEST(PeltaLoader, PathNamesAreRefusedBeforeAnyRead) {
  // The memory loader really holds an entry named `../x.lektos`, so `../x` would load if the name
  // were not checked first. The other names cover absolute paths, both kinds of slash, a bare
  // parent, an empty name and a space.
  for (std::string name : {"../x", "/abs/x", "a/b", "..", "", "x y", "a\\b"}) {
    CountingLoader loader({{"../x.lektos", one_sim("escaped")}});
    LoadContext ctx;
    auto d = load(loader, name, ctx);
    ASSERT_FALSE(d) << name;
    EXPECT_EQ(d.error().kind, ErrorKind::UnresolvableDialektos) << name;
    EXPECT_TRUE(loader.reads.empty()) << name;
  }
  // An import names a file the same way.
  CountingLoader loader({{"t.lektos", importing({"../x"})}, {"../x.lektos", one_sim("escaped")}});
  // Here t.lektos itself may be read, since the bad name appears in its text. The refusal is
  // therefore a definition error placed at the import line, not an unresolvable name, and the read
  // count is checked for the target alone.
  LoadContext ctx;
  auto d = load(loader, "t", ctx);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display(), "t.lektos:2:1: invalid dialektos definition: malformed import: `../x`");
  EXPECT_EQ(loader.reads.count("../x.lektos"), 0u);
  // The folder loader itself finds nothing under a path, whatever it is asked.
  TempDir dir;
  // A second directory outside the first, holding a real file, so a full path to it would succeed
  // if the loader simply opened what it was given.
  TempDir sub;
  sub.write("x.lektos", one_sim("escaped"));
  const DirLoader dl(dir.path());
  for (const std::string& file : std::vector<std::string>{"../x.lektos", sub.file("x.lektos"), "..", "."}) {
    // A read has three outcomes: an error, success with no value, and success with text. A path
    // counts as the second, a file that is not there, so the Result must be good before the empty
    // value is checked.
    auto r = dl.read(file);
    ASSERT_TRUE(r) << file;
    EXPECT_FALSE(r->has_value()) << file;
  }
}

TEST(PeltaLoader, GlossaFilesAndLookups) {
  TempDir dir;
  // The folder is still empty, so the definition and both glossai come from the library.
  auto pack = resolve(dir.path(), "pack", kLibrary);
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->glossa_table.size(), 2u);
  EXPECT_EQ(*pack->glossa_table.find("en")->find("-"), "hyphen");
  // A file of the folder replaces the embedded glossa of its language.
  dir.write("pack.en.glossa", "@@@!pelta-glossa\n@@/ local\n\n@= pack => en \n@-:  colon-dash  \n");
  // This name and the next two look almost right: an empty language, an extra dotted part, and a
  // longer dialektos name. Their content would not parse, so taking any of them for a glossa of
  // pack would fail the resolution.
  dir.write("pack..glossa", "garbage");
  dir.write("pack.de.x.glossa", "garbage");
  dir.write("packx.de.glossa", "garbage");
  pack = resolve(dir.path(), "pack", kLibrary);
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->glossa_table.size(), 2u);
  // The local file replaces the embedded one whole and is not merged with it: the entry for `-` is
  // gone and `-:` is the single one left. Russian, which has no local file, keeps its embedded
  // names.
  EXPECT_EQ(pack->glossa_table.find("en")->size(), 1u);
  EXPECT_EQ(*pack->glossa_table.find("en")->find("-:"), "colon-dash");
  EXPECT_EQ(*pack->glossa_table.find("ru")->find("-"), "дефис");
  // Lookups by name: own names, then every glossa.
  EXPECT_EQ(pack->sim_by_name("dash").sim->symbol, "-");
  EXPECT_EQ(pack->sim_by_name("дефис").sim->symbol, "-");
  // The sim itself is named `dash-colon`, so this match can come only from the local English
  // glossa.
  EXPECT_EQ(pack->sim_by_name("colon-dash").outcome, LookupOutcome::Found);
  EXPECT_EQ(pack->sim_by_name("nothing").outcome, LookupOutcome::NotFound);
  // Two glossai that give one name to two sims make it ambiguous.
  dir.write("pack.fr.glossa", "@@@!pelta-glossa\n@=pack=>fr\n@- colon-dash\n");
  // English gives the name to `-:` and French gives it to `-`. It takes two languages to get here,
  // because one glossa that shares a name between two symbols is refused by parse_glossa.
  pack = resolve(dir.path(), "pack", kLibrary);
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->sim_by_name("colon-dash").outcome, LookupOutcome::Ambiguous);
  // The longest defined symbol wins.
  EXPECT_EQ(pack->sim_by_symbol_prefix(std::string_view("-:x"))->symbol, "-:");
  EXPECT_EQ(pack->sim_by_symbol_prefix(std::string_view("-x"))->symbol, "-");
  // With no defined symbol at the very start the answer is null; the search does not move on
  // through the text.
  EXPECT_EQ(pack->sim_by_symbol_prefix(std::string_view("x")), nullptr);
  EXPECT_EQ(pack->sim_by_symbol_prefix(std::string_view("-;;")) ->symbol, "-");
  // A broken glossa file fails the whole resolution.
  dir.write("pack.de.glossa", "@@@!pelta-glossa\n@=pack=>de\n@? nope\n");
  EXPECT_EQ(resolve(dir.path(), "pack", kLibrary).error().display(),
            "invalid dialektos definition: glossa: `?` is not defined in dialektos `pack`");
  // Embedded glossai go only to library dialektoi.
  TempDir other;
  // The sim `-` is one that both embedded glossai name, so the empty table shows that they were
  // left out because the definition is local, not because their symbols were unknown.
  other.write("pack.lektos", "@@@!pelta\n@=== dash\n@- grammata -@\n===@\n");
  auto local = resolve(other.path(), "pack", kLibrary);
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->glossa_table.empty());
}

TEST(PeltaGlossa, EveryRefusal) {
  // Built by hand so that parse_glossa runs without a loader. The name must equal the left side of
  // the `@=pack=>en` pair, and two sims are the least needed to test a shared name.
  Dialektos d;
  d.name = "pack";
  d.sims.try_emplace("?:", Sim{"person", "?:", {}, {}, {}, {}, {}, MonosimForm{"who"}, true});
  d.sims.try_emplace("?.", Sim{"place", "?.", {}, {}, {}, {}, {}, MonosimForm{"where"}, true});
  // A valid start that takes the parser past the declaration and the pair. Cases without it test
  // those two lines themselves.
  const std::string H = "@@@!pelta-glossa\n@=pack=>en\n";
  struct Case {
    std::string text;
    std::string message;  // after "glossa: "; empty when accepted
  };
  // Some rows fix the order of checks: `@?! -bad` has both a bad name and an unknown symbol, and
  // the name is reported. After the pair has been read, a second `@=pack=>en` counts as a name
  // line and is malformed. Blank lines, `@@/` comments, a leading `#!` line and spaces around a
  // name are accepted, but a space inside a name is not. Letters are not limited to ASCII.
  const std::vector<Case> cases = {
      {"@@@!pelta\n", "missing `@@@!pelta-glossa` declaration"},
      {"\\\\\\!pelta-glossa\n", "missing `@@@!pelta-glossa` declaration"},
      {"@@@!pelta-glossa\n@=pack en\n", "malformed pair `@=pack en` (expected `=>`)"},
      {"@@@!pelta-glossa\n@?: person\n", "expected the `@=<dialektos>=><lang>` pair, found `@?: person`"},
      {"@@@!pelta-glossa\nx\n", "expected the `@=<dialektos>=><lang>` pair, found `x`"},
      {"@@@!pelta-glossa\n@\n", "expected the `@=<dialektos>=><lang>` pair, found `@`"},
      {"@@@!pelta-glossa\n@=pack=>ru\n", "pair `@=pack=>ru` does not match `pack.en`"},
      {"@@@!pelta-glossa\n@=pack=>en\n", ""},
      {"#!x\n@@@!pelta-glossa\n\n@@/ c\n  @=pack=>en  \n@?:  person  \n", ""},
      {H + "x\n", "unexpected line: `x`"},
      {H + "@?:person\n", "malformed name line: `@?:person`"},
      {H + "@=pack=>en\n", "malformed name line: `@=pack=>en`"},
      {H + "@?: -person\n", "name `-person` for `?:`: letters, digits, and hyphens only, beginning and ending alphanumeric"},
      {H + "@?: per son\n", "name `per son` for `?:`: letters, digits, and hyphens only, beginning and ending alphanumeric"},
      {H + "@?! -bad\n", "name `-bad` for `?!`: letters, digits, and hyphens only, beginning and ending alphanumeric"},
      {H + "@?! good\n", "`?!` is not defined in dialektos `pack`"},
      {H + "@?: a\n@?: b\n", "duplicate entry for `?:`"},
      {H + "@?: a\n@?. a\n", "name `a` is shared by `?:` and `?.`"},
      {H + "@?: часть-речи\n", ""},
      {"@@@!pelta-glossa\n\n@@/ only comments\n", "missing pair declaration"},
  };
  for (const Case& c : cases) {
    // The language passed is `en` for all rows, which is what makes the `=>ru` pair a mismatch.
    auto map = parse_glossa(c.text, d, "en");
    if (c.message.empty()) {
      EXPECT_TRUE(map) << c.text << ": " << map.error().display();
    } else {
      ASSERT_FALSE(map) << c.text;
      EXPECT_EQ(map.error().display(), "invalid dialektos definition: glossa: " + c.message) << c.text;
    }
  }
  // The table checks only that such text is accepted; this checks that the stored name has lost
  // its outer spaces.
  auto map = parse_glossa(H + "@?:  person  \n", d, "en");
  ASSERT_TRUE(map);
  EXPECT_EQ(*map->find("?:"), "person");
}

}  // namespace
}  // namespace vesko::pelta::dialektos
