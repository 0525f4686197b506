// The readers one by one: tar in every compression, ZIP names, 7z, RAR and
// CHM fixtures, the CHM code page, MHTML parts and names, and the order in
// which a member's encoding is chosen.

#include "archive_fixture.hpp"
#include "encoding/utf8.hpp"

namespace vesko::archive {
namespace {

using test::TempDir;

using test::data_dir;

TEST(Tar, EveryCompressionListsTheSameMembers) {
  const std::string tar = test::tar_entry("d/", "", '5') + test::tar_entry("d/one.txt", "1") +
                          test::tar_entry("two.txt", "two") + test::tar_entry("e/", "", '5') + test::tar_end();
  TempDir dir;
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"t.tar", tar}, {"t.tgz", test::gzip(tar)}, {"t.tbz2", test::bzip2(tar)},
           {"t.txz", test::xz(tar)}, {"t.tzst", test::zstd(tar)}}) {
    auto a = open(dir.file(name, data), {}, kDefaultLimit);
    ASSERT_TRUE(a) << name << ": " << a.error().display();
    EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/d", "/d/one.txt", "/two.txt", "/e"})) << name;
    EXPECT_EQ(test::text_at(*a, "/two.txt"), std::optional<std::string>("two")) << name;
  }
}

TEST(Tar, OnlyTheFirstGzipMemberOrBzip2StreamIsRead) {
  const std::string first = test::tar_entry("a.txt", "a") + test::tar_end();
  const std::string second = test::tar_entry("b.txt", "b") + test::tar_end();
  TempDir dir;
  auto gz = open(dir.file("two.tgz", test::gzip(first) + test::gzip(second)), {}, kDefaultLimit);
  ASSERT_TRUE(gz);
  EXPECT_EQ(test::paths(*gz), std::vector<std::string>{"/a.txt"});
  auto bz = open(dir.file("two.tbz2", test::bzip2(first) + test::bzip2(second)), {}, kDefaultLimit);
  ASSERT_TRUE(bz);
  EXPECT_EQ(test::paths(*bz), std::vector<std::string>{"/a.txt"});
}

TEST(Tar, LongNamesPaxPathsAndDamagedStreams) {
  const std::string long_name(150, 'n');
  std::string pax_record = " path=p\xC3\xA9/x.txt\n";
  pax_record = std::to_string(pax_record.size() + 2) + pax_record;
  const std::string tar = test::tar_entry("././@LongLink", long_name + '\0', 'L') + test::tar_entry("short", "L") +
                          test::tar_entry("pax", pax_record, 'x') + test::tar_entry("ignored", "P") + test::tar_end();
  TempDir dir;
  auto a = open(dir.file("t.tar", tar), {}, kDefaultLimit);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/" + long_name, "/p\xC3\xA9", "/p\xC3\xA9/x.txt"}));
  // A damaged gzip stream and a bad header checksum are I/O errors.
  std::string gz = test::gzip(tar);
  gz.resize(gz.size() / 2);
  auto b = open(dir.file("cut.tgz", gz), {}, kDefaultLimit);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().variant(), ArchiveError::Io);
  std::string bad = tar;
  bad[0] = 'X';
  auto c = open(dir.file("bad.tar", bad), {}, kDefaultLimit);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "archive: archive header checksum mismatch");
  // A zstd file whose frame header does not read.
  auto d = open(dir.file("x.tzst", "\x28\xB5\x2F\xFD"), {}, kDefaultLimit);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().variant(), ArchiveError::Io);
}

TEST(Zip, NamesWithoutTheUtf8FlagReadAsIbm437UnlessALabelSays) {
  TempDir dir;
  // "Привет.txt" in CP866 bytes, written raw, without the UTF-8 flag.
  const std::string name = "\x8F\xE0\xA8\xA2\xA5\xE2.txt";
  const std::string path = test::write_zip(dir, "cp866.zip", {{"ok/", ""}, {name, "\x8F\xE0\xA8"}});
  auto a = open(path, {}, kDefaultLimit);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/ok", "/Åα¿óÑΓ.txt"}));
  DecodeOptions cp866;
  cp866.declared = "cp866";
  auto b = open(path, cp866, kDefaultLimit);
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(test::paths(*b), (std::vector<std::string>{"/ok", "/Привет.txt"}));
  EXPECT_EQ(test::text_at(*b, "/Привет.txt"), std::optional<std::string>("При"));
  // A backslash stays part of a name; an unknown label fails.
  const std::string back = test::write_zip(dir, "back.zip", {{"a\\b.txt", "x"}});
  auto c = open(back, {}, kDefaultLimit);
  ASSERT_TRUE(c);
  EXPECT_EQ(test::paths(*c), std::vector<std::string>{"/a\\b.txt"});
  DecodeOptions bad;
  bad.declared = "klingon";
  auto d = open(back, bad, kDefaultLimit);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().variant(), ArchiveError::Name);
}

// A member whose data do not read ends the listing: it stays without text,
// the members before it read, and the warning says why.
TEST(Tar, AMemberWhoseSparseMapDoesNotReadEndsTheListing) {
  TempDir dir;
  // Its map's first run starts past the file's whole size.
  const std::string body = test::tar_entry("a.txt", "A") + test::gnu_sparse("s.txt", "abcd", 4) +
                           test::tar_entry("c.txt", "C") + test::tar_end();
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"s.tar", body}, {"s.tgz", test::gzip(body)}, {"s.tar.zst", test::zstd(body)}}) {
    const std::string path = dir.file(name, data);
    auto a = open(path, {}, kDefaultLimit);
    ASSERT_TRUE(a) << name << ": " << a.error().display();
    EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/a.txt", "/s.txt"})) << name;
    EXPECT_EQ(test::text_at(*a, "/a.txt"), std::optional<std::string>("A")) << name;
    EXPECT_FALSE(test::text_at(*a, "/s.txt").has_value()) << name;
    EXPECT_EQ(a->warnings()->kept(), std::vector<std::string>{"archive: " + path + ": s.txt not read, its value is "
                                                              "null: invalid sparse map; nothing after it reads"});
    EXPECT_EQ(a->unread_reason(2), a->warnings()->kept().front());
    EXPECT_FALSE(a->unread_reason(1).has_value());
  }
}

TEST(Zip, AMissingLocalHeaderLeavesItsMemberWithoutTextAndTheOthersRead) {
  TempDir dir;
  std::string bytes = test::read_file(test::write_zip(dir, "z.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
  bytes[0] = 'X';
  auto a = open(dir.file("broken.zip", "PK" + bytes.substr(2)), {}, kDefaultLimit);
  ASSERT_TRUE(a);  // the signature PK is still there
  bytes[0] = 'P';
  bytes[2] = 0;
  const std::string path = dir.file("broken2.zip", bytes);
  auto b = open(path, {}, kDefaultLimit);
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_FALSE(test::text_at(*b, "/a.txt").has_value());
  EXPECT_EQ(test::text_at(*b, "/b.txt"), std::optional<std::string>("b"));
  // Named once, at the opening, however often the member is asked for.
  EXPECT_FALSE(test::text_at(*b, "/a.txt").has_value());
  EXPECT_EQ(b->warnings()->kept(), std::vector<std::string>{"archive: " + path + ": a.txt not read, its value is "
                                                            "null: Not a zip archive: entry 0 has no local header"});
  auto c = open(dir.file("empty.zip", ""), {}, kDefaultLimit);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().variant(), ArchiveError::Format);
}

TEST(Zip, AnEncryptedMemberIsListedWithoutText) {
  TempDir dir;
  const std::string path = (dir.path() / "locked.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  const std::string secret = "secret text", open_text = "open text";
  const zip_int64_t a = zip_file_add(z, "secret.txt", zip_source_buffer(z, secret.data(), secret.size(), 0), 0);
  zip_file_add(z, "open.txt", zip_source_buffer(z, open_text.data(), open_text.size(), 0), 0);
  if (zip_file_set_encryption(z, static_cast<zip_uint64_t>(a), ZIP_EM_AES_256, "pw") != 0) {
    zip_discard(z);
    GTEST_SKIP() << "this libzip writes no encrypted members";
  }
  ASSERT_EQ(zip_close(z), 0);
  auto opened = open(path, {}, kDefaultLimit);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(test::paths(*opened), (std::vector<std::string>{"/secret.txt", "/open.txt"}));
  EXPECT_FALSE(test::text_at(*opened, "/secret.txt").has_value());
  EXPECT_TRUE(opened->metadata(1, "size").has_value());
  EXPECT_FALSE(opened->metadata(1, "encoding").has_value());
  EXPECT_EQ(test::text_at(*opened, "/open.txt"), std::optional<std::string>("open text"));
  EXPECT_EQ(opened->unreadable_members(), std::vector<std::string>{"secret.txt"});
}

TEST(SevenZip, ListsDecodesAndBoundsByDeclaredSizes) {
  auto a = open(data_dir() + "/small.7z", {}, kDefaultLimit);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/first.txt", "/dir", "/dir/second.txt"}));
  EXPECT_EQ(test::text_at(*a, "/dir/second.txt"), std::optional<std::string>(std::string(500, 'b')));
  auto b = open(data_dir() + "/small.7z", {}, 1000);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(),
            "archive: dir/second.txt: the members read so far exceed 1000 bytes decompressed; this reading holds a "
            "tar or 7z archive in memory");
  auto c = open(data_dir() + "/locked.7z", {}, kDefaultLimit);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().variant(), ArchiveError::SevenZ);
  EXPECT_TRUE(c.error().display().starts_with("archive: 7z: ")) << c.error().display();
}

TEST(Rar, StoredRar4AndRar5ListTheSameTree) {
  for (const char* name : {"rarfour.rar", "rarfive.rar"}) {
    auto a = open(data_dir() + "/" + name, {}, kDefaultLimit);
    ASSERT_TRUE(a) << name << ": " << a.error().display();
    EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/docs", "/docs/readme.txt", "/notes", "/notes/a.txt",
                                                          "/cp1251.txt", "/empty.txt"}))
        << name;
    EXPECT_EQ(test::text_at(*a, "/notes/a.txt"), std::optional<std::string>("Привет, RAR.\n"));
    EXPECT_EQ(test::text_at(*a, "/empty.txt"), std::optional<std::string>(""));
    // Not UTF-8: listed with its size, without text.
    const auto cp = test::node_at(*a, "/cp1251.txt");
    ASSERT_TRUE(cp);
    EXPECT_FALSE(a->default_value(*cp).has_value());
    EXPECT_EQ(a->metadata(*cp, "size")->quantity().magnitude, 6.0);
    DecodeOptions options;
    options.declared = "windows-1251";
    auto b = open(data_dir() + "/" + name, options, kDefaultLimit);
    EXPECT_EQ(test::text_at(*b, "/cp1251.txt"), std::optional<std::string>("Привет"));
  }
}

TEST(Chm, PagesDecodeByTheCodePageOfTheLcid) {
  auto a = open(data_dir() + "/pages.chm", {}, kDefaultLimit);
  ASSERT_TRUE(a) << a.error().display();
  const auto paths = test::paths(*a);
  for (const std::string& p : paths) {
    EXPECT_FALSE(p.starts_with("/#") || p.starts_with("/$") || p.starts_with("/:")) << p;
  }
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/sub/two.html"), paths.end());
  const auto index = test::node_at(*a, "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(a->metadata(*index, "encoding")->text(), "windows-1251");
  EXPECT_NE(a->default_value(*index)->text().find("Привет"), std::string_view::npos);
  // The options' label goes first.
  DecodeOptions latin;
  latin.declared = "iso-8859-1";
  auto b = open(data_dir() + "/pages.chm", latin, kDefaultLimit);
  EXPECT_EQ(b->metadata(*test::node_at(*b, "/index.html"), "encoding")->text(), "windows-1252");
  // A bound names the member.
  auto c = open(data_dir() + "/pages.chm", {}, 10);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().display().starts_with("archive: chm: ")) << c.error().display();
  EXPECT_TRUE(c.error().display().ends_with(": the members read so far exceed 10 bytes decompressed"))
      << c.error().display();
}

std::string system_with(std::initializer_list<std::pair<std::uint16_t, std::string>> records) {
  std::string s("\x03\0\0\0", 4);
  for (const auto& [code, data] : records) {
    s += static_cast<char>(code & 0xFF);
    s += static_cast<char>(code >> 8);
    s += static_cast<char>(data.size() & 0xFF);
    s += static_cast<char>(data.size() >> 8);
    s += data;
  }
  return s;
}

std::string lcid(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                     static_cast<char>(v >> 24)};
}

TEST(Chm, CodePageOfTheLcid) {
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0x0419)}})), std::optional<std::string>("windows-1251"));
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0x0404)}})), std::optional<std::string>("big5"));
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0x0804)}})), std::optional<std::string>("gbk"));
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0x1004)}})), std::optional<std::string>("gbk"));
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0x0409)}})), std::optional<std::string>("windows-1252"));
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0x0411)}})), std::optional<std::string>("shift_jis"));
  EXPECT_EQ(chm_code_page(system_with({{4, lcid(0)}})), std::optional<std::string>("windows-1252"));
  // A short record 4 is passed over; the walk goes on.
  EXPECT_EQ(chm_code_page(system_with({{2, "xy"}, {4, "ab"}, {4, lcid(0x0408)}})), std::optional<std::string>("windows-1253"));
  EXPECT_EQ(chm_code_page(system_with({{2, "xy"}})), std::nullopt);
  EXPECT_EQ(chm_code_page("abc"), std::nullopt);
  // A record that runs past the end ends the walk.
  std::string cut = system_with({{4, lcid(0x0419)}});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(chm_code_page(cut), std::nullopt);
  const std::pair<std::uint32_t, std::string_view> table[] = {
      {1, "windows-1256"}, {32, "windows-1256"}, {41, "windows-1256"}, {2, "windows-1251"}, {80, "windows-1251"},
      {5, "windows-1250"}, {36, "windows-1250"}, {8, "windows-1253"},  {13, "windows-1255"}, {18, "euc-kr"},
      {30, "windows-874"}, {31, "windows-1254"}, {37, "windows-1257"}, {39, "windows-1257"}, {42, "windows-1258"},
      {9, "windows-1252"},
  };
  for (const auto& [primary, label] : table) EXPECT_EQ(lcid_label(0x0400 | primary), label) << primary;
}

std::string decoded(std::string_view bytes, std::optional<std::string> encoding, std::optional<std::string> declared,
                    int* calls = nullptr) {
  auto r = decode_text(bytes, encoding, [&]() -> std::optional<std::string> {
    if (calls) ++*calls;
    return declared;
  });
  if (!r) return "error: " + r.error().display();
  return r->encoding + ":" + std::to_string(static_cast<int>(r->origin)) + ":" + r->text;
}

TEST(DecodeText, LabelThenByteOrderMarkThenDeclaredThenUtf8) {
  EXPECT_EQ(decoded("", std::nullopt, std::nullopt), "UTF-8:3:");
  EXPECT_EQ(decoded("\xFF\xFE", std::nullopt, std::nullopt), "UTF-16LE:1:");
  EXPECT_EQ(decoded("\xEF\xBB", std::nullopt, std::nullopt),
            "error: not valid UTF-8 at line 1 (byte 0) (no byte-order mark, no declaration); say its encoding with ?encoding=LABEL");
  // A byte order mark outranks a declared label, and the provider is not asked.
  int calls = 0;
  EXPECT_EQ(decoded("\xEF\xBB\xBFok", std::nullopt, "windows-1251", &calls), "UTF-8:1:ok");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(decoded("\xEF\xBB\xBFok", "windows-1252", std::nullopt, &calls), "windows-1252:0:\xC3\xAF\xC2\xBB\xC2\xBFok");
  EXPECT_EQ(decoded("\xEF\xBB\xBFok", "utf-8", std::nullopt, &calls), "UTF-8:0:ok");
  EXPECT_EQ(decoded(std::string_view("\xFF\xFEo\0", 4), "utf-16le", std::nullopt, &calls), "UTF-16LE:0:o");
  EXPECT_EQ(calls, 0);
  // An unknown declared label fails even over valid UTF-8; asked once.
  EXPECT_EQ(decoded("ok", std::nullopt, "iso-2022-kr", &calls), "error: unknown encoding label iso-2022-kr (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, …)");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(decoded("ok", std::string(" UTF-8 "), std::nullopt), "UTF-8:0:ok");
  EXPECT_EQ(decoded("ok", std::string(" nope "), std::nullopt), "error: unknown encoding label  nope  (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, …)");
  EXPECT_EQ(decoded("\xE9", std::nullopt, "iso-8859-1"), "windows-1252:2:\xC3\xA9");
  EXPECT_EQ(decoded("ok\xFF", std::nullopt, std::nullopt),
            "error: not valid UTF-8 at line 1 (byte 2) (no byte-order mark, no declaration); say its encoding with ?encoding=LABEL");
}

TEST(DecodeText, TheVectorUtf8CheckAgreesWithTheScalarWalk) {
  const std::string cases[] = {
      "", "ascii only", "\xD0\x9F\xD1\x80\xD0\xB8", "ok\xFF", "\xE2\x82", "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 past U+10FFFF", "\xC0\xAF overlong", std::string(100, 'a') + "\xC3" + std::string(50, 'b'),
      std::string(64, 'x') + "\xF0\x9F\x98\x80" + std::string(63, 'y'),
  };
  for (const std::string& c : cases) EXPECT_EQ(utf8_valid_prefix(c), utf8::valid_up_to(c)) << c;
  std::string noise;
  std::uint32_t seed = 7;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245 + 12345;
    noise += static_cast<char>(i % 7 == 0 ? (seed >> 16) & 0xFF : 'a' + i % 26);
    if (i % 997 == 0) {
      EXPECT_EQ(utf8_valid_prefix(noise), utf8::valid_up_to(noise));
    }
  }
}

TEST(Mhtml, ParametersOfAHeaderValue) {
  EXPECT_EQ(mime_param("multipart/related; boundary=\"abc\"", "boundary"), std::optional<std::string>("abc"));
  EXPECT_EQ(mime_param("multipart/related; Boundary=abc", "boundary"), std::optional<std::string>("abc"));
  EXPECT_EQ(mime_param("multipart/related; type=\"text/html\"; boundary=b", "boundary"), std::optional<std::string>("b"));
  EXPECT_EQ(mime_param("text/html", "charset"), std::nullopt);
  EXPECT_EQ(mime_param("text/html; charset=utf-8; charset=koi8-r", "charset"), std::optional<std::string>("utf-8"));
  EXPECT_EQ(mime_param("a; name=\"x;y\"", "name"), std::optional<std::string>("x"));
}

TEST(Mhtml, QuotedPrintable) {
  EXPECT_EQ(decode_quoted_printable("a=3Db"), "a=b");
  EXPECT_EQ(decode_quoted_printable("join=\nme"), "joinme");
  EXPECT_EQ(decode_quoted_printable("join=\r\nme"), "joinme");
  EXPECT_EQ(decode_quoted_printable("a=20\nb"), "a \nb");
  EXPECT_EQ(decode_quoted_printable("a \t\nb"), "a\nb");
  EXPECT_EQ(decode_quoted_printable("end  "), "end  ");
  EXPECT_EQ(decode_quoted_printable("=4"), "=4");
  EXPECT_EQ(decode_quoted_printable("=zz"), "=zz");
  EXPECT_EQ(decode_quoted_printable("=c3=A9"), "\xC3\xA9");
}

MimePart part(std::optional<std::string> location, std::optional<std::string> id, std::optional<std::string> type) {
  MimePart p;
  p.content_location = std::move(location);
  p.content_id = std::move(id);
  p.media_type = std::move(type);
  return p;
}

TEST(Mhtml, EntryNames) {
  EXPECT_EQ(entry_name(part("scheme://host/a/b.css?v=2", {}, "text/css"), 0), "host/a/b.css");
  EXPECT_EQ(entry_name(part("scheme://host/", {}, "text/html"), 0), "host/index.html");
  EXPECT_EQ(entry_name(part("scheme://host.org", {}, "text/html"), 0), "host.org");
  EXPECT_EQ(entry_name(part("file:///C:/pages/x.htm", {}, "text/html"), 0), "C:/pages/x.htm");
  EXPECT_EQ(entry_name(part("cid:img1", {}, "image/png"), 0), "img1.png");
  EXPECT_EQ(entry_name(part({}, "<image001.png.01D0>", "image/png"), 0), "image001.png.01D0.png");
  EXPECT_EQ(entry_name(part({}, {}, "application/octet-stream"), 2), "part-3");
  EXPECT_EQ(entry_name(part("", "", {}), 0), "part-1");
  EXPECT_EQ(entry_name(part("http://h/p#frag", {}, "text/html"), 0), "h/p.html");
}

std::vector<MimePart> split(std::string_view message) {
  std::vector<MimePart> parts;
  split_multipart(message, parts, 0);
  return parts;
}

TEST(Mhtml, SplittingNestingAndTransferEncodings) {
  const std::string message =
      "From: <Saved>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n"
      "\tboundary=\"abc\"\r\n\r\npreamble\r\n--abc\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\nContent-Location: http://h/\r\n\r\n<p>=C3=A9</p>\r\n"
      "--abcdef ignored\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <i1>\r\n\r\n"
      "aGVs\r\nbG8=\r\n--abc--\r\nepilogue\r\n";
  const auto parts = split(message);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].body, "<p>\xC3\xA9</p>");
  EXPECT_EQ(parts[0].charset, std::optional<std::string>("utf-8"));
  EXPECT_EQ(parts[0].media_type, std::optional<std::string>("text/html"));
  EXPECT_EQ(entry_name(parts[0], 0), "h/index.html");
  EXPECT_EQ(parts[1].body, "hello");
  EXPECT_EQ(entry_name(parts[1], 1), "i1.png");
  // No boundary: one member. A base64 body with a stray character reads as
  // mail readers read it, the character skipped; padding ends the body.
  EXPECT_EQ(split("Content-Type: text/plain\n\nhi").size(), 1u);
  const auto bad = split("Content-Transfer-Encoding: base64\n\naGVs*bG8=");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].body, "hello");
  EXPECT_EQ(split("Content-Transfer-Encoding: base64\n\naGVs~bG8=\naGVs")[0].body, "hello");
  EXPECT_EQ(split("Content-Transfer-Encoding: base64\n\naG!Vsb%G8")[0].body, "hello");
  // A leading blank-started line before any header is a header itself.
  const auto lead = split(" Content-Type: text/css\n\nx");
  ASSERT_EQ(lead.size(), 1u);
  EXPECT_EQ(lead[0].media_type, std::optional<std::string>("text/css"));
  // No blank line after the headers: nothing.
  EXPECT_TRUE(split("Content-Type: text/plain\nhi").empty());
  EXPECT_TRUE(split("\r\n\r\n").empty());
}

TEST(Mhtml, NestingStopsAtDepthEight) {
  std::string inner = "Content-Type: text/plain\n\nleaf";
  for (int i = 9; i-- > 0;) {
    const std::string b = "b" + std::to_string(i);
    inner = "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n" + inner + "\n--" + b + "--\n";
  }
  const auto parts = split(inner);
  ASSERT_EQ(parts.size(), 1u);
  // At depth 8 the entity is a leaf whose body is the raw text of its multipart.
  EXPECT_TRUE(parts[0].body.starts_with("--b8\n")) << parts[0].body;
}

TEST(Mhtml, OpensWithCharsetsAndTheOptionsLabel) {
  TempDir dir;
  const std::string message =
      "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=x\n\n--x\nContent-Type: text/html; "
      "charset=windows-1251\nContent-Location: http://h/a.html\n\n\xCF\xF0\xE8\n--x\nContent-Type: image/gif\n"
      "Content-Location: http://h/i.gif\nContent-Transfer-Encoding: base64\n\nR0lGODlh/w==\n--x--\n";
  auto a = open(dir.file("p.mht", message), {}, kDefaultLimit);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(test::paths(*a), (std::vector<std::string>{"/h", "/h/a.html", "/h/i.gif"}));
  EXPECT_EQ(test::text_at(*a, "/h/a.html"), std::optional<std::string>("При"));
  EXPECT_FALSE(test::text_at(*a, "/h/i.gif").has_value());
  EXPECT_EQ(a->metadata(3, "size")->quantity().magnitude, 7.0);
  DecodeOptions latin;
  latin.declared = "windows-1252";
  auto b = open(dir.file("q.mht", message), latin, kDefaultLimit);
  EXPECT_TRUE(test::text_at(*b, "/h/i.gif").has_value());
  // A message from which no part comes is the format error.
  auto c = open(dir.file("none.mht", "Content-Type: text/plain\nno blank line"), {}, kDefaultLimit);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().variant(), ArchiveError::Format);
}

}  // namespace
}  // namespace vesko::archive
