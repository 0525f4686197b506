// Detection by first bytes, name and MHTML content; the extension lists
//.

#include "archive_fixture.hpp"

namespace vesko::archive {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// One file for `detect`: what it holds, what it is called, and the answer as `describe` words it.
struct Case {
  std::string bytes;
  std::string name;
  std::string expected;  // "zip", "tar:gzip", ... or the exact error display
};

// Success and failure become one string, so a single table can expect either. Only a tar goes on
// to the second switch, as the other formats are named without a compression.
std::string describe(const std::expected<Detected, ArchiveError>& d) {
  if (!d) return d.error().display();
  switch (d->format) {
    case Format::Zip: return "zip";
    case Format::SevenZ: return "7z";
    case Format::Rar: return "rar";
    case Format::Chm: return "chm";
    case Format::Mhtml: return "mhtml";
    case Format::Tar: break;
  }
  switch (d->compression) {
    case TarCompression::Plain: return "tar:plain";
    case TarCompression::Gzip: return "tar:gzip";
    case TarCompression::Xz: return "tar:xz";
    case TarCompression::Bzip2: return "tar:bzip2";
    case TarCompression::Zstd: return "tar:zstd";
  }
  return "?";
}

// Compared whole, so a change to the wording or to the list of formats in the error must be made
// here too.
const std::string kFormat =
    "archive: unrecognized format (expected zip, 7z, rar, chm, mhtml, or tar plain / gzip / xz / bzip2 / zstd)";

// The rows fix which evidence wins. A signature beats the name: PK bytes in x.tar are a zip, BZh
// in x.zip a bzip2 tar. An empty x.tar is still a tar by its name, but an empty x.zip is nothing
// known. Mail headers make an MHTML file under any name, unless a blank line or a malformed header
// comes before the one that tells.
TEST(Detect, FirstBytesThenNameThenContent) {
  // The xz row gives its length because the signature ends in a NUL, where a plain literal would
  // stop and leave the five bytes of the row after it.
  const Case cases[] = {
      {"\x1F\x8B", "x", "tar:gzip"},
      {"PK", "x", "zip"},
      {"PK\x03\x04rest", "x.tar", "zip"},
      {std::string("\xFD\x37\x7A\x58\x5A\x00", 6), "x", "tar:xz"},
      {"\xFD\x37\x7A\x58\x5A", "x", kFormat},  // five bytes: not xz
      {"BZh", "x", "tar:bzip2"},
      {"BZh91AY", "x.zip", "tar:bzip2"},
      {"\x28\xB5\x2F\xFD", "x", "tar:zstd"},
      {"\x37\x7A\xBC\xAF\x27\x1C", "x", "7z"},
      {"\x37\x7A\xBC\xAF\x27", "x", kFormat},
      {"ITSF", "x", "chm"},
      {"Rar!\x1A", "x", "rar"},
      {"Rar!", "x", kFormat},
      {"", "x.tar", "tar:plain"},
      {"", "x.zip", kFormat},
      {"a", "x", kFormat},
      {"a", "x.TAR", kFormat},
      {"ab", "x.Tar", kFormat},
      {"", "x.MHT", "mhtml"},
      {"", "x.mhtml", "mhtml"},
      {"", ".tar", kFormat},  // a name whose only dot leads it has no extension
      {"Subject: x\nA: b\nC: d\nContent-Type: multipart/related; boundary=b\n", "x", "mhtml"},
      {"\nSubject: x\nContent-Type: text/html\n", "x", kFormat},
      {"Sub ject: x\nContent-Type: text/html\n", "x", kFormat},
      {"From someone\nMIME-Version: 1.0\n", "x", "mhtml"},
      {"from someone\nMIME-Version: 1.0\n", "x", kFormat},
      {"Content-Type: text/html\r\n", "x", "mhtml"},
      {"A: 1\n2\n3\n4\n5\n6\n7\n8\nContent-Type: text/html\n", "x", kFormat},  // the ninth line is not read
  };
  TempDir dir;
  int i = 0;
  for (const Case& c : cases) {
    // Many rows share the name x, and the name is part of what is tested, so each case gets a
    // numbered folder instead of a changed file name.
    const fs::path sub = dir.path() / std::to_string(i++);
    fs::create_directories(sub);
    const std::string path = (sub / c.name).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_EQ(describe(detect(path)), c.expected) << c.name << " " << c.bytes.size();
  }
}

TEST(Detect, AMissingFileOrADirectoryIsAnIoError) {
  TempDir dir;
  // The .zip ending does not help a file that is not there: the answer is an I/O error, not a
  // format.
  auto missing = detect((dir.path() / "none.zip").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), ArchiveError::Io);
  // Only the end is compared, which is the system's own text for a missing file.
  EXPECT_TRUE(missing.error().display().ends_with("No such file or directory")) << missing.error().display();
  auto folder = detect(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().variant(), ArchiveError::Io);
}

TEST(Detect, AnEmptyTarOpensWithNoMembersAndASixByteSevenZipGoesToItsReader) {
  TempDir dir;
  auto empty = open(dir.file("x.tar", ""), {}, kDefaultLimit);
  ASSERT_TRUE(empty) << empty.error().display();
  // The one node is the root.
  EXPECT_EQ(empty->nodes().size(), 1u);
  // These six bytes are the signature and nothing more. Detection accepts them, so the failure has
  // to come from the 7z reader, with its variant, and not as an unrecognized format.
  auto seven = open(dir.file("x", "\x37\x7A\xBC\xAF\x27\x1C"), {}, kDefaultLimit);
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().variant(), ArchiveError::SevenZ);
  EXPECT_TRUE(seven.error().display().starts_with("archive: 7z: "));
  // A gzip file that holds no tar is the one file it compresses, named as
  // gunzip names it.
  auto json = open(dir.file("data.json.gz", test::gzip("{\"a\": 1}")), {}, kDefaultLimit);
  ASSERT_TRUE(json) << json.error().display();
  const auto kids = json->children(json->root());
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_TRUE(json->name(kids[0]).is("data.json"));
  EXPECT_EQ(json->default_value(kids[0])->text(), "{\"a\": 1}");
}

TEST(Detect, ASingleCompressedFileReadsEveryMemberOfItsStream) {
  TempDir dir;
  // Members past the first read step and short ones, as a rotated log appends them.
  std::string first(5u << 20, 'a');
  // A newline every 61 bytes makes the 5 MiB a text of short lines.
  for (std::size_t i = 0; i < first.size(); i += 61) first[i] = '\n';
  const std::string second = "second member\n", third = "third\n";
  using Pack = std::string (*)(std::string_view);
  // The plus turns each lambda into a plain function pointer, so that all four fit the one `Pack`
  // type.
  const std::pair<const char*, Pack> kinds[] = {
      {"gz", +[](std::string_view s) { return test::gzip(s); }},
      {"bz2", +[](std::string_view s) { return test::bzip2(s); }},
      {"xz", +[](std::string_view s) { return test::xz(s); }},
      {"zst", +[](std::string_view s) { return test::zstd(s); }},
  };
  for (const auto& [ext, pack] : kinds) {
    const std::string name = std::string("log.") + ext;
    // Each `pack` call makes a complete stream, and the three are joined byte to byte. The text
    // must come to 5242880 + 14 + 6 bytes; a reader that stopped at the end of the first stream
    // would return only the 5242880.
    auto a = open(dir.file(name, pack(first) + pack(second) + pack(third)), {}, kDefaultLimit);
    ASSERT_TRUE(a) << ext << ": " << a.error().display();
    const auto kids = a->children(a->root());
    ASSERT_EQ(kids.size(), 1u) << ext;
    EXPECT_EQ(a->default_value(kids[0])->text(), first + second + third) << ext;
    // A tar is read from the first member alone.
    auto tar = open(dir.file(std::string("t.tar.") + ext, pack(test::tar_entry("a.txt", "a") + test::tar_end()) +
                                                          pack(test::tar_entry("b.txt", "b") + test::tar_end())),
                    {}, kDefaultLimit);
    ASSERT_TRUE(tar) << ext;
    // Both streams hold a complete tar with its own end blocks. One child means a.txt was listed
    // and b.txt, in the second stream, was not.
    EXPECT_EQ(tar->children(tar->root()).size(), 1u) << ext;
  }
}

// Works on the path as text, so none of these files exist. The folder goes and the compression
// suffix is dropped in any case of letters, while the short tar forms turn into .tar. A name
// without such a suffix stays whole, and so does .gz, which would otherwise leave an empty name.
TEST(Detect, ASingleCompressedFileIsNamedAsGunzipNamesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"sys.log.gz", "sys.log"}, {"/a/b/sys.log.BZ2", "sys.log"}, {"x.xz", "x"},       {"x.zst", "x"},
      {"x.zstd", "x"},           {"x.tgz", "x.tar"},            {"x.tbz2", "x.tar"}, {"x.txz", "x.tar"},
      {"x.tzst", "x.tar"},       {"noext", "noext"},            {".gz", ".gz"},      {"a.txt", "a.txt"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(single_member_name(path), name) << path;
}

// Extensions are passed without their dot, and each one listed here belongs to exactly one of the
// two lists, so every loop also asks the other list.
TEST(Extensions, TheTwoListsMatchInAnyCase) {
  for (const char* e : {"gz", "7z", "xz", "tbz2", "tzst", "zip", "jar", "rar", "tar", "tgz", "txz", "bz2", "zst", "ZIP", "Tgz"}) {
    EXPECT_TRUE(is_archive_extension(e)) << e;
    EXPECT_FALSE(is_container_extension(e)) << e;
  }
  for (const char* e : {"odt", "sxw", "mht", "chm", "ofd", "mhtml", "docx", "epub", "hwpx", "EPUB"}) {
    EXPECT_TRUE(is_container_extension(e)) << e;
    EXPECT_FALSE(is_archive_extension(e)) << e;
  }
  // The match is on the whole string: zipx is not taken for zip, and tar.gz fails although both
  // tar and gz are listed, so a caller passes the last part alone.
  for (const char* e : {"", "tar.gz", "zipx", "txt"}) {
    EXPECT_FALSE(is_archive_extension(e)) << e;
    EXPECT_FALSE(is_container_extension(e)) << e;
  }
}

}  // namespace
}  // namespace vesko::archive
