/*
 * Follows a source from its path and options to an opened, named document. The checks cover the
 * family name drawn from an adapter's type name, the wrapping of an adapter by finish, the box
 * that to_boxed makes of the result, and the full way through open_path, failures included. The
 * options of a path pass through a context that the caller owns and may use again for the next
 * path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vesko-lines/src/lines_adapter.hpp"
#include "vesko-open/tests/temp_dir.hpp"
#include "vesko-open/src/finish.hpp"
#include "vesko-open/src/open.hpp"

namespace vesko::open {
namespace {

TEST(RenderFamily, FollowsTheQualifiedName) {
  // The name before "::" loses its "vesko_" and trades underscores for hyphens, so other_pkg
  // becomes other-pkg. A compose adapter is named after its inner type, whereas the web adapter
  // keeps its own name; CBOR answers as json.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vesko_compose::ComposeAdapter<vesko_fs::FsAdapter>", "fs"},
      {"vesko_compose::ComposeAdapter<vesko_archive::ArchiveAdapter>", "archive"},
      {"vesko_web::WebAdapter<vesko_web::db::postgres::PostgresStore>", "web"},
      {"vesko_tree_sitter::TreeSitterAdapter", "tree-sitter"},
      {"vesko_arangodb::ArangoAdapter", "arangodb"},
      {"vesko_cbor::CborAdapter", "json"},
      {"vesko_text_pdf::PdfText", "text"},
      {"vesko_pdf::PdfAdapter", "pdf"},
      {"vesko_lines::LinesAdapter", "lines"},
      {"vesko::reflect::QueryGrove", "vesko"},
      {"vesko_xlsx::XlsxAdapter", "xlsx"},
      {"other_pkg::Thing", "other-pkg"},
      {"vesko_::X", ""},
  };
  for (const auto& [name, family] : cases) EXPECT_EQ(render_family(name), family) << name;
}

TEST(Finish, EngineKindsStayUnboxedAndOthersCarryTheirLocator) {
  auto json = json::JsonAdapter::parse(std::string_view(R"({"a": 1})"));
  ASSERT_TRUE(json);
  OpenedSource j = finish(std::move(*json));
  EXPECT_EQ(j.family, "json");
  EXPECT_TRUE(std::holds_alternative<json::JsonAdapter>(j.document));

  OpenedSource l = finish(lines::LinesAdapter::from_text("a\nb\n"));
  EXPECT_EQ(l.family, "lines");
  auto& boxed = std::get<BoxedSource>(l.document);
  EXPECT_EQ(boxed.adapter.children(0), (std::vector<NodeId>{1, 2}));
  // The locator holds the adapter on its own once the box is gone.
  const auto locator = boxed.locator;
  { OpenedSource dropped = std::move(l); }
  // By now the source has been moved into a local and destroyed, so these calls work only while
  // the locator itself keeps the adapter alive.
  EXPECT_EQ(locator(0), "/");
  EXPECT_EQ(locator(2), "/line[2]");
}

TEST(ToBoxed, ADecodedSourceAnswersItsEncodingOnTheRoot) {
  OpenedSource l = finish(lines::LinesAdapter::from_text("x\n"));
  l.decoded = DecodeReport{"windows-1251", 3};
  const BoxedAdapter box = to_boxed(std::move(l));
  EXPECT_EQ(box.metadata(0, "encoding")->text(), "windows-1251");
  EXPECT_EQ(box.metadata(0, "replaced")->int_value(), 3);
  // The adapter's own root metadata and its line values must still come through the wrapping that
  // adds the encoding.
  EXPECT_EQ(box.metadata(0, "n-lines")->int_value(), 1);
  EXPECT_EQ(box.default_value(1)->text(), "x");

  auto json = json::JsonAdapter::parse(std::string_view("[1]"));
  ASSERT_TRUE(json);
  const BoxedAdapter plain = to_boxed(finish(std::move(*json)));
  EXPECT_FALSE(plain.metadata(0, "encoding"));
  EXPECT_EQ(plain.children(0).size(), 1u);
}

class OpenPathTest : public TempDirTest {};

TEST_F(OpenPathTest, OptionsLandInTheContextAndThePathComesBackAlone) {
  const std::string path = write("d.csv", "a;b\n1,5;2\n");
  OpenContext context;
  auto split = parse_source_options(path + "?delimiter=;&decimal=comma&encoding=latin1", context);
  ASSERT_TRUE(split) << split.error().to_string();
  EXPECT_EQ(*split, path);
  EXPECT_EQ(context.csv_delimiter, std::uint8_t{';'});
  EXPECT_TRUE(context.csv_decimal_comma);
  EXPECT_EQ(context.encoding, "latin1");
  // Each open starts afresh.
  auto again = parse_source_options(path, context);
  // The same context went in with its earlier settings, so the empty fields below prove that
  // parsing clears it first.
  ASSERT_TRUE(again);
  EXPECT_FALSE(context.csv_delimiter);
  EXPECT_FALSE(context.encoding);

  auto opened = open_path(path + "?delimiter=;", OpenOptions{});
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->family, "csv");
  ASSERT_TRUE(opened->decoded);
  // The report is there even though no encoding was named, and says what the bytes were read as.
  EXPECT_EQ(opened->decoded->encoding, "UTF-8");
}

TEST_F(OpenPathTest, FailuresAreChainsOfContextLines) {
  const std::string path = write("bad.csv", "a;b\n1;2\n");
  auto opened = open_path(path, OpenOptions{});
  ASSERT_FALSE(opened);
  // The file is named above its reader's own line, as `load` names it.
  ASSERT_EQ(opened.error().chain().size(), 3u);
  // The chain runs from the outermost line inwards, and to_string joins its links with ": ". The
  // third link is the CSV reader's complaint about the semicolons.
  EXPECT_EQ(opened.error().chain()[0], "reading " + path);
  EXPECT_EQ(opened.error().chain()[1], "parsing CSV");
  EXPECT_EQ(opened.error().to_string(), "reading " + path +
                                            ": parsing CSV: the header has no ',' but ';' throughout; say the "
                                            "delimiter with ?delimiter=semicolon");
  auto missing = open_path((dir_ / "gone.json").string(), OpenOptions{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain()[0], "reading " + (dir_ / "gone.json").string());
}

}  // namespace
}  // namespace vesko::open
