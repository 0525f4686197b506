/*
 * Runs library lookup, loading and schema expansion against real files in a temporary directory. A
 * test writes library files, builds a context whose registry points at them, and asks that context
 * for text, types or units; contexts keep what they have loaded, so a file changed later is seen
 * only by a new context. Lookup failures all take one plain form with no path or cause in it. The
 * last two tests need no files and cover the length arithmetic and the reading of registry
 * entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tesk/src/config.hpp"
#include "tesk/src/resolve.hpp"
#include "tesk/src/schema.hpp"

namespace vesko::tesk {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory tree and helpers to fill it and to build contexts over it.
class TeskResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests apart when several processes run at once. Removing
    // the directory first clears what an aborted run with the same id may have left.
    root_ = fs::temp_directory_path() / ("tesk-resolve-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // any lookup. Writing the same path again replaces the content, which the caching test relies
    // on.
    std::ofstream(p) << text;
  }

  // Relative registry locations are resolved against root_. Each call returns a context with
  // nothing loaded yet.
  ResolutionContext context(std::map<std::string, std::string, std::less<>> registry) {
    ProjectConfig config;
    config.base_directory = root_;
    config.registry = std::move(registry);
    return ResolutionContext(std::move(config));
  }

  static bool is_resolution_error(const TeskError& e) {
    const auto* a = std::get_if<AppErrorAt>(&e.v);
    // Comparing the printed text as well proves that the error has neither context nor line, so a
    // caller can't tell a missing file from a refused one.
    return a && a->error == AppCode::SchemaResolution && printed(e) == "SchemaResolutionError";
  }

  fs::path root_;
};

TEST_F(TeskResolution, LibraryPaths) {
  // The first segment must not begin with a digit, a later one may: "geo/2d" passes and "2d/geo"
  // does not. Dots are refused everywhere, so ".." can't be used to climb out of a location.
  for (const char* ok : {"geo/2d", "a-b/c_d", "x"}) EXPECT_TRUE(is_library_path(ok)) << ok;
  for (const char* bad : {"2d/geo", "geo//x", "geo/", "geo.x", "", "/geo", "geo/../x"})
    EXPECT_FALSE(is_library_path(bad)) << bad;
  auto ctx = context({{"default", "libs"}});
  for (const char* bad : {"2d/geo", "geo//x", "geo/", "geo.x", ""}) {
    auto r = ctx.locate(bad, "pesk", {});
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(is_resolution_error(r.error())) << bad;
  }
}

TEST_F(TeskResolution, LocatesThroughRegistries) {
  // Each file holds a word naming its registry, so the text that locate returns shows which
  // location was chosen.
  write("libs/geo/2d.pesk", "default");
  write("vendor/geo/2d.pesk", "vendor");
  write("docreg/geo/2d.pesk", "document");
  write("other/geo/2d.pesk", "other");
  write("libs/geography/x.pesk", "libs");
  auto by_default = context({{"default", "libs"}});
  EXPECT_EQ(by_default.locate("geo/2d", "pesk", {}).value(), "default");
  // The entry for "geo" replaces the default for that namespace only. The namespace stays in the
  // path, so the file read is vendor/geo/2d.pesk.
  auto by_entry = context({{"default", "libs"}, {"geo", "vendor"}});
  EXPECT_EQ(by_entry.locate("geo/2d", "pesk", {}).value(), "vendor");
  // The entry must match a whole segment: "geo" is a prefix of "geography" but does not apply to
  // it, so the default is used.
  EXPECT_EQ(by_entry.locate("geography/x", "pesk", {}).value(), "libs");
  // The first document pair of the namespace wins over the project's entry.
  const RegistryPairs pairs = {{"geography", "other"}, {"geo", "docreg"}, {"geo", "other"}};
  EXPECT_EQ(by_entry.locate("geo/2d", "pesk", pairs).value(), "document");
  // An absolute location is taken as it is.
  auto absolute = context({{"geo", (root_ / "vendor").string()}});
  EXPECT_EQ(absolute.locate("geo/2d", "pesk", {}).value(), "vendor");
  // No registry location: the namespace URL is never fetched; a URL entry neither.
  EXPECT_TRUE(is_resolution_error(context({}).locate("geo/2d", "pesk", {}).error()));
  EXPECT_TRUE(is_resolution_error(context({{"geo", "https://example.com/libs"}}).locate("geo/2d", "pesk", {}).error()));
  EXPECT_TRUE(is_resolution_error(context({{"default", "http://127.0.0.1:1/"}}).locate("geo/2d", "pesk", {}).error()));
  EXPECT_TRUE(is_resolution_error(by_default.locate("geo/missing", "pesk", {}).error()));
}

TEST_F(TeskResolution, ReadsRegularFilesInsideTheLocationOnly) {
  write("libs/x/ok.pesk", ".!pesk x/ok\n&a=\n");
  ASSERT_EQ(::mkfifo((root_ / "libs/x/fifo.pesk").c_str(), 0600), 0);
  // A name with one segment maps to a file right under the location, here libs/x.pesk, beside the
  // directory libs/x.
  ASSERT_EQ(::mkfifo((root_ / "libs/x.pesk").c_str(), 0600), 0);
  fs::create_directories(root_ / "libs/x/dir.pesk");
  write("secret/s.pesk", ".!pesk x/leak\n&a=\n");
  // The link's target lies under root_ but outside libs. It must still be refused, because the
  // limit is the registry location and not the base directory.
  fs::create_symlink(root_ / "secret/s.pesk", root_ / "libs/x/leak.pesk");
  write("libs/x/bad.pesk", "\xff\n");
  auto ctx = context({{"default", "libs"}});
  EXPECT_TRUE(ctx.locate("x/ok", "pesk", {}));
  // A FIFO gives an error at once, without blocking on a writer.
  EXPECT_TRUE(is_resolution_error(ctx.locate("x/fifo", "pesk", {}).error()));
  EXPECT_TRUE(is_resolution_error(ctx.load_types("x", {}).error()));
  EXPECT_TRUE(is_resolution_error(ctx.locate("x/dir", "pesk", {}).error()));
  EXPECT_TRUE(is_resolution_error(ctx.locate("x/leak", "pesk", {}).error()));
  EXPECT_TRUE(is_resolution_error(ctx.locate("x/bad", "pesk", {}).error()));
  // Too large a file is not read.
  {
    std::ofstream big(root_ / "libs/x/big.pesk");
    // Seeking to the limit and writing one byte makes the file exactly one byte too large, without
    // writing the content before it.
    big.seekp(static_cast<std::streamoff>(kMaxLibraryBytes));
    big << "x";
  }
  EXPECT_TRUE(is_resolution_error(ctx.locate("x/big", "pesk", {}).error()));
}

TEST_F(TeskResolution, TypeLibrariesStandardOnesFirstAndDeclaredNames) {
  // This file gives int a different pattern. The lookup below must still return the built-in one,
  // so a project can't redefine a standard library, though it can add others such as std/extra
  // under the same namespace.
  write("mystd/std/core.pesk", ".!pesk std/core\n/^z$/\n&int=\n");
  write("mystd/std/extra.pesk", ".!pesk std/extra\n/^e$/\n&e=\n");
  auto ctx = context({{"std", "mystd"}});
  auto core_int = ctx.type_definition("std/core", "int", {});
  ASSERT_TRUE(core_int);
  EXPECT_EQ(render_item(core_int->constraints[0]), "/^-?[0-9]+$/");
  EXPECT_TRUE(ctx.type_definition("std/extra", "e", {}));
  EXPECT_TRUE(is_resolution_error(ctx.type_definition("std/extra", "nope", {}).error()));

  // A file that declares another name is refused, and read again next time.
  write("libs/lib/x.pesk", ".!pesk lib/y\n&a=\n");
  auto libs = context({{"default", "libs"}});
  EXPECT_TRUE(is_resolution_error(libs.load_types("lib/x", {}).error()));
  write("libs/lib/x.pesk", ".!pesk lib/x\n&a=\n");
  // Uses the same context as the failed load above, which shows that a refused file is not
  // remembered.
  EXPECT_TRUE(libs.load_types("lib/x", {}));
  // Once loaded, the library is kept: a changed file is not read again.
  write("libs/lib/x.pesk", ".!pesk lib/x\n&b=\n");
  EXPECT_TRUE(libs.defines_type("lib/x", "a", {}).value());
  // A loader's error passes through unchanged.
  write("libs/lib/broken.pesk", ".!pesk lib/broken\nint=1\n");
  EXPECT_EQ(printed(libs.load_types("lib/broken", {}).error()), "unexpected .pesk content line: int");
}

TEST_F(TeskResolution, QualifiesBareNames) {
  write("libs/lib/a.pesk", ".!pesk lib/a\n&money=\n&only_a=\n");
  write("libs/lib/b.pesk", ".!pesk lib/b\n&money=\n");
  auto ctx = context({{"default", "libs"}});
  const std::vector<std::string> imports = {"lib/a", "lib/b"};
  // Both imports define money, and the order of the imports does not settle it: the name is
  // ambiguous and the message lists both libraries.
  EXPECT_EQ(printed(qualify_named_type("money", imports, ctx, {}).error()),
            "ambiguous named type &money: defined in lib/a and lib/b");
  EXPECT_EQ(qualify_named_type("only_a", imports, ctx, {}).value(), "lib/a/only_a");
  // Core names are settled before the imports are looked at. The name int stays bare, and the
  // missing library causes no error.
  EXPECT_EQ(qualify_named_type("int", {"lib/missing"}, ctx, {}).value(), "int");
  EXPECT_EQ(qualify_named_type("uri", {"std/net"}, ctx, {}).value(), "std/net/uri");
  EXPECT_TRUE(is_resolution_error(qualify_named_type("nothing", imports, ctx, {}).error()));
  // A missing import is an error even though lib/a, listed after it, does define money. Skipping
  // it could hide an ambiguity.
  EXPECT_TRUE(is_resolution_error(qualify_named_type("money", {"lib/missing", "lib/a"}, ctx, {}).error()));
}

TEST_F(TeskResolution, UnitLibraryViews) {
  write("libs/u/trade.jesk", ".!jesk u/trade\nm 1\n&c=\n&b=c\n&a=b\n$\n&~EUR=\n");
  auto ctx = context({{"default", "libs"}});
  EXPECT_EQ(ctx.unit_names("u/trade", {}).value(), (UnitNames{"a", "b", "c", "~EUR"}));
  const auto aliases = ctx.unit_aliases("u/trade", {}).value();
  // Chains are followed to the end here: a points to b, b to c, so both map to c. The definition
  // itself keeps only the direct target, as the next check shows.
  EXPECT_EQ(aliases, (std::map<std::string, std::string, std::less<>>{{"a", "c"}, {"b", "c"}}));
  EXPECT_EQ(ctx.unit_definitions("u/trade", {}).value().at("a").alias_of, "b");
  write("libs/u/other.jesk", ".!jesk u/wrong\n");
  EXPECT_TRUE(is_resolution_error(ctx.load_units("u/other", {}).error()));
}

TEST_F(TeskResolution, AlternativeSchemas) {
  auto ctx = context({{"default", "libs"}});
  // Turns an error into text with a prefix, so that results and failures fit in the same table.
  auto schema = [&](std::string_view name, std::string_view inline_items) {
    auto items = parse_constraints(inline_items);
    EXPECT_TRUE(items) << inline_items;
    auto r = alternative_schema(name, *items, ctx, {});
    return r ? *r : "error: " + printed(r.error());
  };
  // A type is replaced by its own items followed by the inline ones; with no items the parentheses
  // are left out. For bare b64 and for std/enc/json, inline lengths count raw bytes and are
  // converted to encoded ones: 10 becomes 14. A bound that is no number stays as written, a
  // negative one is dropped. Under the full name std/core/b64 the lengths are left alone.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"str", ""}, "str"},
      {{"map", ""}, "map"},
      {{"text", ""}, "text"},
      {{"str", "/x/"}, "str(/x/)"},
      {{"std/num/inf", ""}, "std/num/inf({inf,-inf})"},
      {{"bool", ""}, "bool({true,false})"},
      {{"null", ""}, "null(/^$/)"},
      {{"", ""}, ""},
      {{"", "/x/ [1,]"}, "(/x/ [1,])"},
      {{"foo", ""}, "error: unresolvable type in schema: !foo"},
      {{"std/num/foo", ""}, "error: SchemaResolutionError"},
      {{"b64", "#[3,3]"}, "b64(/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/ #[4,4])"},
      {{"std/enc/json", "#[0,10]"}, "std/enc/json(/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/ #[0,14])"},
      {{"std/enc/json", "#[1,]"}, "std/enc/json(/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/ #[2,])"},
      {{"std/enc/json", "#{3,x}"}, "std/enc/json(/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/ #{4,x})"},
      {{"std/enc/json", "#[+6,-1]"}, "std/enc/json(/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/ #[8,])"},
      {{"std/core/b64", "#[3,3]"}, "std/core/b64(/^([A-Za-z0-9_-]{4})*([A-Za-z0-9_-]{2,3})?$/ #[3,3])"},
      {{"int", "[0,10]"}, "int(/^-?[0-9]+$/ ..num [0,10])"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(schema(in.first, in.second), want) << in.first << " " << in.second;
  auto host = schema("std/net/hostname", "");
  EXPECT_TRUE(host.ends_with(" #[1,253])")) << host;
  // The text parses back into exactly the collected items.
  const std::string port = schema("std/net/port", "[1,]");
  // Strips the name and the outer parentheses, leaving only the items.
  const std::string inner = port.substr(port.find('(') + 1, port.size() - port.find('(') - 2);
  auto back = parse_constraints(inner);
  ASSERT_TRUE(back);
  // Three items come from the port type and one is the inline "[1,]".
  EXPECT_EQ(back->size(), 4u);
}

TEST_F(TeskResolution, SchemaDepthLimit) {
  // A type whose only item refers to itself, and chains of base types.
  write("libs/lib/self.pesk", ".!pesk lib/self\n&loop\n&loop=\n");
  // Writes c, which refers to t1, and so on down to the last type, which holds a pattern. The
  // number of nested definitions is below + 1.
  auto chain = [&](int below) {
    std::string text = ".!pesk lib/chain\n!lib/chain/t1\n&c=\n";
    for (int i = 1; i <= below; ++i)
      text += (i == below ? std::string("/^x$/") : "!lib/chain/t" + std::to_string(i + 1)) + "\n&t" +
              std::to_string(i) + "=\n";
    write("libs/lib/chain.pesk", text);
  };
  auto ctx = context({{"default", "libs"}});
  EXPECT_EQ(printed(alternative_schema("lib/self/loop", {}, ctx, {}).error()),
            "type-definition recursion too deep (cycle?)");
  // With c itself this makes 16 levels, the deepest that still resolves; chain(16) makes 17 and
  // fails.
  chain(15);
  EXPECT_EQ(alternative_schema("lib/chain/c", {}, ctx, {}).value(), "lib/chain/c(/^x$/)");
  chain(16);
  // The first context already holds the shorter chain and would not read the rewritten file.
  auto fresh = context({{"default", "libs"}});
  EXPECT_EQ(printed(alternative_schema("lib/chain/c", {}, fresh, {}).error()),
            "type-definition recursion too deep (cycle?)");
}

TEST_F(TeskResolution, SchemasThatFanOutEndAtTheItemBudget) {
  // Each type names the one below twice: 2^15 walks of the last one's items.
  std::string text = ".!pesk lib/fan\n";
  // The depth from t0 to t15 is 16 levels, just within the depth limit, so only the item budget
  // can stop this walk.
  for (int i = 0; i < 15; ++i) text += "&t" + std::to_string(i + 1) + " &t" + std::to_string(i + 1) + "\n&t" + std::to_string(i) + "=\n";
  // Three items at the bottom make 2^15 * 3 = 98304 from t0, over the budget of 65536. From t10
  // there are 2^5 * 3 = 96, which is well within it.
  text += "/a/ /b/ /c/\n&t15=\n";
  write("libs/lib/fan.pesk", text);
  auto ctx = context({{"default", "libs"}});
  EXPECT_EQ(printed(alternative_schema("lib/fan/t0", {}, ctx, {}).error()), "type definitions expand past 65536 items");
  EXPECT_TRUE(alternative_schema("lib/fan/t10", {}, ctx, {}));
}

TEST(TeskSchema, Base64Lengths) {
  // The length is 4n/3 rounded up, without padding: 10 bytes give 13.3 and so 14. Multiplying by 4
  // first would overflow 64 bits for large input, so the last rows test both sides of the largest
  // length that fits. Empty, negative and malformed text yields no value.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0", "0"},   {"1", "2"},   {"2", "3"},         {"3", "4"},   {"10", "14"},   {"300", "400"},
      {"+6", "8"},  {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-1", std::nullopt},
      {"1x", std::nullopt},         {"18446744073709551616", std::nullopt},
      {"13835058055282163711", "18446744073709551615"},   // 3 * 2^62 - 1: the largest
      {"13835058055282163712", std::nullopt},              // 3 * 2^62: no bound, never wrapped
      {"18446744073709551615", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(b64_encoded_length(text), want) << text;
}

TEST(TeskProjectConfig, RegistryEntriesFromTheDataStream) {
  // For repeated keys the last line wins, unlike the registry pairs of a document, where the first
  // does. A quoted key loses its outer quotes and its doubled quotes become single ones. An empty
  // key is kept, while other paths and lines without an apostrophe or "=" are skipped without an
  // error.
  const std::string stream =
      ".!besk\n"
      "!str'/registries::lib=vendor\n"
      "!str'/registries::lib=later\n"
      "!str'/registries::\"my \"\"ns\"\"\"=q\n"
      "!str'/registries::=empty\n"
      "!str'/other::lib=ignored\r\n"
      "no apostrophe=1\n"
      "!str'/registries::noeq\n";
  const ProjectConfig config = project_config_from_stream(stream, "/proj");
  EXPECT_EQ(config.base_directory, fs::path("/proj"));
  EXPECT_EQ(config.registry, (std::map<std::string, std::string, std::less<>>{
                                 {"", "empty"}, {"lib", "later"}, {"my \"ns\"", "q"}}));
  EXPECT_TRUE(project_config_from_stream(".!besk\n!str'/x::a=b\n", "/p").registry.empty());
}

}  // namespace
}  // namespace vesko::tesk
