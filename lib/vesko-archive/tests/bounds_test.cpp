// Every decompression bound, through `archive::open` with small limits: the
// member's actual output, the archive's total, the ratio to the compressed
// size, the declared sums and the xz index; and nothing is ever extracted.

#include "archive_fixture.hpp"
#include "vesko-archive/src/streams.hpp"

namespace vesko::archive {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string>& diagnostics() {
  static std::vector<std::string> seen;
  return seen;
}

class Bounds : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics().clear();
    value::set_diagnostic_writer([](std::string m) { diagnostics().push_back(std::move(m)); });
  }
  void TearDown() override { value::set_diagnostic_writer(nullptr); }
  TempDir dir;
};

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST_F(Bounds, AZipWhoseDeclaredSizesLieInflatesNoFurtherThanTheyClaim) {
  const std::string path = test::write_zip(dir, "lie.zip", {{"big.txt", std::string(100000, 'a')}, {"ok.txt", "fine"}});
  std::string bytes = test::read_file(path);
  // Patch the first member's uncompressed size, in the central directory and
  // in its local header, to 100 bytes.
  const std::size_t cd = bytes.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  ASSERT_EQ(le32(bytes, cd + 24), 100000u);
  put32(bytes, cd + 24, 100);
  ASSERT_EQ(le32(bytes, 22), 100000u);
  put32(bytes, 22, 100);
  const std::string patched = dir.file("patched.zip", bytes);
  auto a = open(patched, {}, kDefaultLimit);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->metadata(1, "size")->quantity().magnitude, 100.0);
  EXPECT_FALSE(a->default_value(1).has_value());
  EXPECT_FALSE(a->metadata(1, "encoding").has_value());
  // The output stopped at the claim, and the member that disagrees with its
  // header is left out with a warning naming it: the run goes on.
  EXPECT_EQ(diagnostics(), std::vector<std::string>{});
  EXPECT_EQ(a->warnings()->kept(),
            std::vector<std::string>{"archive: " + patched +
                                     ": big.txt not read, its value is null: its data give more than the 100 bytes "
                                     "its header declares"});
  EXPECT_EQ(test::text_at(*a, "/ok.txt"), std::optional<std::string>("fine"));
}

TEST_F(Bounds, AZipMemberPastTheMemberBoundHasNoTextAndIsTriedAgain) {
  const std::string path = test::write_zip(dir, "m.zip", {{"a.txt", std::string(2000, 'x')}, {"b.txt", "small"}});
  Limits limits;
  limits.zip_member = 1000;
  auto a = open(path, {}, limits);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->default_value(1).has_value());
  EXPECT_FALSE(a->default_value(1).has_value());
  ASSERT_EQ(diagnostics().size(), 2u);
  EXPECT_EQ(diagnostics()[0], "archive: " + path +
                                  ": a.txt: 2000 bytes decompressed exceeds the 1000-byte bound on a member read into "
                                  "memory");
  EXPECT_EQ(a->default_value(2)->text(), "small");
  // Exactly at the bound is read.
  limits.zip_member = 2000;
  auto b = open(path, {}, limits);
  EXPECT_EQ(b->default_value(1)->text().size(), 2000u);
}

TEST_F(Bounds, TheTextsAZipHoldsAreBoundedInTotalCacheIncluded) {
  const std::string path =
      test::write_zip(dir, "t.zip", {{"a.txt", std::string(1000, 'a')}, {"b.txt", std::string(1000, 'b')}});
  auto a = open(path, {}, 1500);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->default_value(1).has_value());
  EXPECT_FALSE(a->default_value(2).has_value());
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0],
            "archive: " + path + ": b.txt: the texts read from this archive would exceed 1500 bytes decompressed");
  // The cached text is answered again without counting twice.
  EXPECT_TRUE(a->default_value(1).has_value());
}

TEST_F(Bounds, AnArchiveWithinAnArchiveSharesItsTotal) {
  const std::string inner_path =
      test::write_zip(dir, "inner.zip", {{"c.txt", std::string(1000, 'c')}, {"d.txt", std::string(1000, 'd')}});
  const std::string inner = test::read_file(inner_path);
  const std::string path = test::write_zip(dir, "outer.zip", {{"a.txt", std::string(1000, 'a')}, {"inner.zip", inner}});
  auto outer = open(path, {}, 2500 + inner.size());
  ASSERT_TRUE(outer);
  EXPECT_TRUE(test::text_at(*outer, "/a.txt"));
  const auto member = test::node_at(*outer, "/inner.zip");
  ASSERT_TRUE(member);
  auto nested = outer->open_member_archive(*member, {});
  ASSERT_TRUE(nested) << nested.error().display();
  EXPECT_EQ(nested->source(), path + ": inner.zip");
  // The outer text, the inner archive's bytes and one inner text fit; the
  // second inner text would pass the one total of both levels.
  EXPECT_TRUE(test::text_at(*nested, "/c.txt"));
  EXPECT_FALSE(test::text_at(*nested, "/d.txt"));
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0], "archive: " + path + ": inner.zip: d.txt: the texts read from this archive would exceed " +
                                  std::to_string(2500 + inner.size()) + " bytes decompressed");
}

TEST_F(Bounds, AZipRatioBombStopsAsItPassesTheRatio) {
  const std::string path = test::write_zip(dir, "bomb.zip", {{"zeros.txt", std::string(1 << 20, '0')}});
  Limits limits;
  limits.ratio_floor = 10000;
  limits.max_ratio = 50;
  auto a = open(path, {}, limits);
  ASSERT_TRUE(a);
  const auto compressed = a->metadata(1, "compressed")->int_value();
  EXPECT_FALSE(a->default_value(1).has_value());
  ASSERT_EQ(diagnostics().size(), 1u);
  // Its declared size passes the ratio: refused before a byte is decompressed.
  EXPECT_EQ(diagnostics()[0], "archive: " + path + ": zeros.txt: 1048576 bytes declared exceed 50 times its " +
                                  std::to_string(compressed) + " compressed bytes; refused as a decompression bomb");
}

TEST_F(Bounds, ATarDeclaringSizesPastTheLimitFailsBeforeTheMemberIsRead) {
  // 600 and then 500 bytes against 1000: the second is named. Directories and
  // links do not count.
  const std::string body = test::tar_entry("d/", "", '5') + test::tar_entry("first.txt", std::string(600, 'a')) +
                           test::tar_entry("l", "", '2') + test::tar_entry("second.txt", std::string(500, 'b')) +
                           test::tar_end();
  auto a = open(dir.file("t.tar", body), {}, 1000);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().variant(), ArchiveError::TooLarge);
  EXPECT_EQ(a.error().display(),
            "archive: second.txt: the members read so far exceed 1000 bytes decompressed; this reading holds a tar "
            "or 7z archive in memory");
  // A header that claims far more than the stream holds is refused by its claim.
  const std::string lie = test::tar_entry("huge.txt", "abc", '0', std::uint64_t{1} << 40) + test::tar_end();
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"lie.tar", lie}, {"lie.tgz", test::gzip(lie)}, {"lie.tar.zst", test::zstd(lie)}, {"lie.tbz2", test::bzip2(lie)}}) {
    auto b = open(dir.file(name, data), {}, 1000);
    ASSERT_FALSE(b) << name;
    EXPECT_EQ(b.error().display(),
              "archive: huge.txt: the members read so far exceed 1000 bytes decompressed; this reading holds a tar "
              "or 7z archive in memory")
        << name;
  }
  // A claim within the limit that the stream does not hold cuts the member,
  // having reserved no more than a bounded buffer.
  const std::string short_body = test::tar_entry("short.txt", "abc", '0', std::uint64_t{500} << 20);
  const std::string short_path = dir.file("short.tar", short_body);
  auto s = open(short_path, {}, kDefaultLimit);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_FALSE(test::text_at(*s, "/short.txt").has_value());
  EXPECT_EQ(s->warnings()->kept(), std::vector<std::string>{"archive: " + short_path + ": short.txt not read, its "
                                                            "value is null: unexpected end of file; nothing after it "
                                                            "reads"});
  // The data of the other entry types is counted all the same.
  const std::string link = test::tar_entry("l", std::string(2000, 'x'), '2') + test::tar_end();
  auto c = open(dir.file("link.tar", link), {}, 1000);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().variant(), ArchiveError::TooLarge);
}

TEST_F(Bounds, AnXzIndexDeclaringTooMuchIsRefusedBeforeDecoding) {
  const std::string tar = test::tar_entry("a.txt", std::string(5000, 'a')) + test::tar_end();
  const std::string packed = test::xz(tar);
  ASSERT_EQ(xz_uncompressed_size(packed), std::optional<std::uint64_t>(tar.size()));
  auto a = open(dir.file("t.tar.xz", packed), {}, 1000);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().display(),
            "archive: (xz stream): the members read so far exceed 1000 bytes decompressed; this reading holds a tar "
            "or 7z archive in memory");
  // The compressed file itself past the limit.
  auto b = open(dir.file("t2.tar.xz", packed), {}, packed.size() - 1);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().variant(), ArchiveError::TooLarge);
  // No index at the end: the stream was cut short.
  auto c = open(dir.file("t3.tar.xz", packed.substr(0, packed.size() - 1)), {}, kDefaultLimit);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "archive: (xz stream): the stream is truncated: it ends without its index");
  // Within the limit it opens.
  auto d = open(dir.file("t4.tar.xz", packed), {}, 100000);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->default_value(1)->text().size(), 5000u);
}

TEST_F(Bounds, TheXzStreamIsHeldToItsOutputBoundWhateverItsIndexSays) {
  const std::string packed = test::xz(std::string(5000, 'a'));
  const std::string path = dir.file("raw.xz", packed);
  auto file = File::open(path);
  ASSERT_TRUE(file);
  auto stream = make_stream(std::move(*file), TarCompression::Xz, 1000);
  ASSERT_TRUE(stream);
  char buf[4096];
  bool bound = false;
  for (int i = 0; i < 10 && !bound; ++i) {
    auto r = (*stream)->read(buf, sizeof buf);
    if (!r) {
      bound = r.error().bound;
      break;
    }
    if (*r == 0) break;
  }
  EXPECT_TRUE(bound);
}

TEST(XzIndex, SumsEveryStreamAndSkipsPadding) {
  const std::string one = test::xz(std::string(300, 'a'));
  const std::string two = test::xz(std::string(700, 'b'));
  EXPECT_EQ(xz_uncompressed_size(one + two), std::optional<std::uint64_t>(1000));
  EXPECT_EQ(xz_uncompressed_size(one + std::string(8, '\0') + two + std::string(4, '\0')),
            std::optional<std::uint64_t>(1000));
  EXPECT_EQ(xz_uncompressed_size(""), std::nullopt);
  EXPECT_EQ(xz_uncompressed_size(std::string(64, '\0')), std::nullopt);
  EXPECT_EQ(xz_uncompressed_size(one.substr(1)), std::nullopt);
}

TEST_F(Bounds, ARatioBombInATarStreamStopsAsItPassesTheRatio) {
  const std::string tar = test::tar_entry("zeros.txt", std::string(1 << 20, '0')) + test::tar_end();
  Limits limits;
  limits.ratio_floor = 100000;
  limits.max_ratio = 50;
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"b.tgz", test::gzip(tar)}, {"b.tar.zst", test::zstd(tar)}, {"b.tbz2", test::bzip2(tar)}, {"b.txz", test::xz(tar)}}) {
    auto a = open(dir.file(name, data), {}, limits);
    ASSERT_FALSE(a) << name;
    EXPECT_EQ(a.error().variant(), ArchiveError::Ratio) << name;
    EXPECT_EQ(a.error().display(),
              "archive: zeros.txt: decompresses past 50 times the compressed bytes read; refused as a decompression "
              "bomb")
        << name;
  }
  // A plain tar has no ratio.
  EXPECT_TRUE(open(dir.file("plain.tar", tar), {}, limits));
}

const std::vector<std::pair<std::string, std::string>> kTwoMembers = {{"a.txt", "alpha"},
                                                                      {"d/b.txt", "beta, longer"}};

// A text bound that holds both members' texts, each once.
Limits both_texts_once() {
  Limits limits;
  limits.bytes = 5 + 12;
  return limits;
}

struct TwoMemberArchive {
  const char* form;
  std::string path;
  // The texts it keeps once its ZIP members' texts are let go.
  std::size_t kept_once_let_go;
};

// The two members as a ZIP and as a tar, named `stem` in `dir`.
std::vector<TwoMemberArchive> two_member_archives(const TempDir& dir, const std::string& stem) {
  std::string tar;
  for (const auto& [name, text] : kTwoMembers) tar += test::tar_entry(name, text);
  tar += test::tar_end();
  return {{"zip", test::write_zip(dir, stem + ".zip", kTwoMembers), 0}, {"tar", dir.file(stem + ".tar", tar), 2}};
}

// The texts listed are copies: a ZIP's are let go as they are copied (a
// tar's, made at opening, stay), and a second listing reads them again
// within the same bound.
TEST_F(Bounds, ListedZipMemberTextsAreNotKeptBesideTheirCopies) {
  for (const TwoMemberArchive& c : two_member_archives(dir, "l")) {
    auto a = open(c.path, {}, both_texts_once());
    ASSERT_TRUE(a) << c.form;
    EXPECT_TRUE(a->unreadable_members().empty()) << c.form;
    EXPECT_EQ(a->texts_kept(), 2u) << c.form;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(a->member_texts(), kTwoMembers) << c.form << round;
      EXPECT_EQ(a->texts_kept(), c.kept_once_let_go) << c.form << round;
    }
  }
  EXPECT_TRUE(diagnostics().empty()) << diagnostics().front();
}

// A ZIP member's text let go is read again, counted once against the text
// bound; a tar's texts, made at opening, are kept.
TEST_F(Bounds, AZipMemberLetGoIsReadAgainWithinTheBound) {
  for (const TwoMemberArchive& c : two_member_archives(dir, "m")) {
    auto a = open(c.path, {}, both_texts_once());
    ASSERT_TRUE(a) << c.form;
    for (int round = 0; round < 3; ++round) {
      for (const auto& [name, text] : kTwoMembers) EXPECT_EQ(test::text_at(*a, "/" + name), text) << c.form << round;
      EXPECT_EQ(a->texts_kept(), 2u) << c.form << round;
      for (NodeId n = 0; n < a->nodes().size() + 2; ++n) a->release_text(n);
      EXPECT_EQ(a->texts_kept(), c.kept_once_let_go) << c.form << round;
    }
    const auto member = a->member_encoding(1);
    ASSERT_TRUE(member) << c.form;
    EXPECT_EQ(member->encoding, "UTF-8") << c.form;
  }
  EXPECT_TRUE(diagnostics().empty()) << diagnostics().front();
}

TEST_F(Bounds, TheTextsATarHoldsAreBoundedInTotal) {
  // Declared 1000 in all, but windows-1251 text doubles in UTF-8.
  DecodeOptions options;
  options.declared = "windows-1251";
  const std::string body = test::tar_entry("a.txt", std::string(500, '\xCF')) +
                           test::tar_entry("b.txt", std::string(500, '\xCF')) + test::tar_end();
  auto a = open(dir.file("t.tar", body), options, 1000);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().display(),
            "archive: b.txt: the members read so far exceed 1000 bytes decompressed; this reading holds a tar or 7z "
            "archive in memory");
}

TEST_F(Bounds, RarMembersAreBoundedAndTheRefusalNamesTheMember) {
  const std::string data = std::getenv("VESKO_TEST_DATA") ? std::getenv("VESKO_TEST_DATA") : "tests/data";
  auto a = open(data + "/archives/rarfour.rar", {}, 20);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().display(), "archive: rar: notes/a.txt: the members read so far exceed 20 bytes decompressed");
  auto b = open(data + "/archives/rarfive.rar", {}, 20);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "archive: rar: notes/a.txt: the members read so far exceed 20 bytes decompressed");
}

TEST_F(Bounds, AnMhtmlFilePastTheLimitIsRefused) {
  const std::string body = "Content-Type: text/html\n\n" + std::string(2000, 'a');
  auto a = open(dir.file("p.mht", body), {}, 1000);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().variant(), ArchiveError::TooLarge);
}

TEST_F(Bounds, ArchivesAreListedNeverExtracted) {
  // A private folder two levels above the archives and the working folder,
  // so that "../../x" from either lands inside it.
  const fs::path outer = dir.path() / "outer";
  const fs::path holder = outer / "a" / "b";
  const fs::path work = outer / "a" / "w";
  fs::create_directories(holder);
  fs::create_directories(work);
  const fs::path here = fs::current_path();
  fs::current_path(work);
  const std::string tar = test::tar_entry("../../x", "escape") + test::tar_entry("/abs/y", "abs") +
                          test::tar_entry("C:\\z", "drive") + test::tar_end();
  const std::string tar_path = (holder / "evil.tar").string();
  std::ofstream(tar_path, std::ios::binary) << tar;
  const std::string zip_bytes =
      test::read_file(test::write_zip(dir, "evil.zip", {{"../../x", "escape"}, {"/abs/y", "abs"}}));
  const std::string zip_path = (holder / "evil.zip").string();
  std::ofstream(zip_path, std::ios::binary) << zip_bytes;
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outer)) names.push_back(e.path().lexically_relative(outer).string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  for (const std::string& p : {tar_path, zip_path}) {
    auto a = open(p, {}, kDefaultLimit);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(test::paths(*a)[0], "/x");
    EXPECT_EQ(test::text_at(*a, "/x"), std::optional<std::string>("escape"));
    EXPECT_EQ(test::text_at(*a, "/abs/y"), std::optional<std::string>("abs"));
    (void)a->member_texts();
  }
  fs::current_path(here);
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(fs::exists(outer / "x"));
  EXPECT_FALSE(fs::exists(outer / "a" / "x"));
}

}  // namespace
}  // namespace vesko::archive
