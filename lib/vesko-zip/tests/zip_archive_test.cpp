// The shared ZIP module: its own directory reader against libzip's writer,
// archives in memory, and reads held to their limits as the bytes come.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::zip {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string data;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

std::string make_zip(const std::vector<Member>& members) {
  const fs::path path = fs::temp_directory_path() / ("vesko-zip-" + std::to_string(::getpid()) + ".zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const Member& m : members) {
    if (m.name.ends_with('/')) {
      zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
    const zip_int64_t i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), m.method, 0);
  }
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(path);
  return bytes;
}

TEST(ZipArchive, ListsTheDirectoryInOrderWithRawNamesAndSizes) {
  const std::string bytes = make_zip({{"d/", ""}, {"d/a.txt", std::string(1000, 'a')},
                                      {"\x8F\xE0.txt", "raw", ZIP_CM_STORE}, {"b.bin", "bz", ZIP_CM_BZIP2}});
  auto entries = read_central_directory(bytes);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_TRUE((*entries)[0].is_directory());
  EXPECT_EQ((*entries)[1].name, "d/a.txt");
  EXPECT_EQ((*entries)[1].size, 1000u);
  EXPECT_LT((*entries)[1].compressed, 1000u);
  EXPECT_EQ((*entries)[2].name, "\x8F\xE0.txt");
  EXPECT_EQ((*entries)[2].method, 0);
  // Kept or lent, the bytes read alike.
  for (const bool lent : {false, true}) {
    auto archive = lent ? ZipArchive::lending(bytes) : ZipArchive::from_bytes(bytes);
    ASSERT_TRUE(archive) << archive.error();
    for (std::size_t i = 0; i < archive->size(); ++i) EXPECT_TRUE(archive->check_local_header(i));
    EXPECT_EQ(archive->read(std::string_view("d/a.txt")), std::optional<std::string>(std::string(1000, 'a')));
    EXPECT_EQ(archive->read(std::string_view("b.bin")), std::optional<std::string>("bz"));
    EXPECT_FALSE(archive->read(std::string_view("none")));
    EXPECT_TRUE(archive->has("\x8F\xE0.txt"));
  }
}

// Entries asked one at a time read as the whole list does, and lookups by
// name made before the archive moves still find their entries after it.
TEST(ZipArchive, EntriesOneAtATimeMatchTheListAcrossAMove) {
  const std::string bytes = make_zip({{"a", "1"}, {"b/", ""}, {"b/c", "22", ZIP_CM_STORE}, {"d", "333"}});
  auto opened = ZipArchive::from_bytes(bytes);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->find("b/c"), std::optional<std::size_t>(2));
  ZipArchive archive = std::move(*opened);
  const std::vector<ZipEntry>& list = archive.entries();
  ASSERT_EQ(list.size(), archive.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ZipEntryView e = archive.entry(i);
    EXPECT_EQ(e.name, list[i].name) << i;
    EXPECT_EQ(e.size, list[i].size) << i;
    EXPECT_EQ(e.compressed, list[i].compressed) << i;
    EXPECT_EQ(e.local_offset, list[i].local_offset) << i;
    EXPECT_EQ(e.method, list[i].method) << i;
    EXPECT_EQ(e.crc, list[i].crc) << i;
    EXPECT_EQ(e.flags, list[i].flags) << i;
    EXPECT_EQ(e.is_directory(), list[i].is_directory()) << i;
  }
  EXPECT_EQ(archive.find("d"), std::optional<std::size_t>(3));
  EXPECT_EQ(archive.read(std::string_view("d")), std::optional<std::string>("333"));
  EXPECT_FALSE(archive.find("b"));
}

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One stored member "a" holding "x", whose directory entry gives its sizes
// in a ZIP64 extra field: `size` and `compressed`.
std::string zip64_member(std::uint64_t size, std::uint64_t compressed) {
  std::string z = "PK\x03\x04";
  put(z, 20, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, 0x8CDC1683, 4);
  put(z, 1, 4), put(z, 1, 4), put(z, 1, 2), put(z, 0, 2);
  z += "ax";
  const std::size_t cd_at = z.size();
  z += "PK\x01\x02";
  put(z, 45, 2), put(z, 45, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, 0x8CDC1683, 4);
  put(z, 0xFFFFFFFF, 4), put(z, 0xFFFFFFFF, 4), put(z, 1, 2), put(z, 20, 2), put(z, 0, 2);
  put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, 0, 4);
  z += "a";
  put(z, 1, 2), put(z, 16, 2), put(z, size, 8), put(z, compressed, 8);
  const std::size_t cd_size = z.size() - cd_at;
  z += "PK\x05\x06";
  put(z, 0, 2), put(z, 0, 2), put(z, 1, 2), put(z, 1, 2), put(z, cd_size, 4), put(z, cd_at, 4), put(z, 0, 2);
  return z;
}

// Sizes past 32 bits, from a ZIP64 extra field, read whole one entry at a
// time as in the list; sizes within them read alike.
TEST(ZipArchive, SizesPastFourGibibytesAreKeptWhole) {
  const std::uint64_t huge = std::uint64_t{5} << 30;
  for (const auto& [size, compressed] : {std::pair<std::uint64_t, std::uint64_t>{huge, 1}, {1, 1}}) {
    const std::string bytes = zip64_member(size, compressed);
    auto listed = read_central_directory(bytes);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].size, size);
    EXPECT_EQ((*listed)[0].compressed, compressed);
    auto archive = ZipArchive::from_bytes(bytes);
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->entry(0).name, "a");
    EXPECT_EQ(archive->entry(0).size, size);
    EXPECT_EQ(archive->entry(0).compressed, compressed);
    EXPECT_EQ(archive->entries().at(0).size, size);
    EXPECT_TRUE(archive->check_local_header(0));
  }
}

TEST(ZipArchive, ReadsStopAtTheirLimitOrRatio) {
  const std::string bytes = make_zip({{"zeros", std::string(1 << 20, '\0')}});
  auto archive = ZipArchive::from_bytes(bytes);
  ASSERT_TRUE(archive);
  ReadLimits small;
  small.max_bytes = 1000;
  auto a = archive->read(0, small);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, ReadFailure::Kind::TooLarge);
  EXPECT_EQ(a.error().bound, 1000u);
  EXPECT_GT(a.error().produced, 1000u);
  ReadLimits ratio;
  ratio.ratio_floor = 4096;
  ratio.max_ratio = 20;
  auto b = archive->read(0, ratio);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, ReadFailure::Kind::Ratio);
  EXPECT_TRUE(b.error().declared);  // refused by its claim, before any output
  EXPECT_EQ(archive->read(0)->size(), std::size_t{1} << 20);
  EXPECT_FALSE(archive->read(5));
}

// A deflated member read whole takes its own road: members of sizes about
// its chunks read as written, and damaged ones fail as the chunked road
// (a prefix as long as the member) says, with its message.
TEST(ZipArchive, WholeReadsAgreeWithTheChunkedRoad) {
  std::string noise;
  std::uint32_t x = 11;
  while (noise.size() < (3u << 20) + 5) {
    x = x * 1103515245u + 12345u;
    noise += "w" + std::to_string(x >> 20) + ((x & 0x300) ? " " : "\n");
  }
  std::vector<Member> members;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{1} << 20,
                        (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    members.push_back({"m" + std::to_string(n), noise.substr(0, n)});
  }
  const std::string bytes = make_zip(members);
  auto archive = ZipArchive::from_bytes(bytes);
  ASSERT_TRUE(archive);
  for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(archive->read(i, ReadLimits{}), members[i].data);
  const auto same = [](const ZipArchive& a, std::size_t i) {
    auto whole = a.read(i, ReadLimits{});
    auto chunked = a.read_prefix(i, UINT64_MAX - 1);
    ASSERT_EQ(whole.has_value(), chunked.has_value());
    if (whole) {
      EXPECT_EQ(*whole, *chunked);
    } else {
      EXPECT_EQ(whole.error().kind, chunked.error().kind);
      EXPECT_EQ(whole.error().message, chunked.error().message);
    }
  };
  // The last member's data damaged at a spread of offsets.
  const ZipEntry& last = archive->entries().back();
  const auto u16_at = [&](std::uint64_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  const std::uint64_t data_at = last.local_offset + 30 + u16_at(last.local_offset + 26) + u16_at(last.local_offset + 28);
  for (std::uint64_t at : {data_at, data_at + 3, data_at + last.compressed / 2, data_at + last.compressed - 2}) {
    std::string damaged = bytes;
    damaged[static_cast<std::size_t>(at)] = static_cast<char>(damaged[static_cast<std::size_t>(at)] ^ 0x5A);
    auto a = ZipArchive::from_bytes(damaged);
    ASSERT_TRUE(a);
    same(*a, members.size() - 1);
  }
}

TEST(ZipArchive, DamagedDirectoriesAreRefused) {
  EXPECT_FALSE(read_central_directory(""));
  EXPECT_FALSE(read_central_directory("PK\x05\x06"));
  std::string bytes = make_zip({{"a", "a"}});
  EXPECT_TRUE(read_central_directory(bytes));
  // A directory whose size cuts its last entry short.
  std::string cut = bytes;
  const std::size_t eocd = cut.rfind("PK\x05\x06");
  cut[eocd + 12] = static_cast<char>(cut[eocd + 12] - 1);
  cut[eocd + 16] = static_cast<char>(cut[eocd + 16] + 1);
  EXPECT_FALSE(read_central_directory(cut));
  EXPECT_FALSE(ZipArchive::from_bytes("not a zip at all, not at all"));
  EXPECT_FALSE(ZipArchive::lending("not a zip at all, not at all"));
  EXPECT_FALSE(ZipArchive::open("/nonexistent/x.zip"));
}

// The directory is read by its size and offset: an end record whose count
// of entries disagrees hides none of them, and the count it gave is told.
TEST(ZipArchive, AnEndRecordCountThatDisagreesHidesNoEntry) {
  const std::string bytes = make_zip({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  for (const std::uint16_t count : {0, 1, 2, 3, 4, 0x7F, 0xFFFF}) {
    std::string patched = bytes;
    const std::size_t eocd = patched.rfind("PK\x05\x06");
    for (const std::size_t at : {eocd + 8, eocd + 10}) {
      patched[at] = static_cast<char>(count & 0xFF);
      patched[at + 1] = static_cast<char>(count >> 8);
    }
    auto archive = ZipArchive::from_bytes(patched);
    ASSERT_TRUE(archive) << count << ": " << archive.error();
    ASSERT_EQ(archive->size(), 3u) << count;
    EXPECT_EQ(archive->entry(2).name, "c");
    EXPECT_EQ(archive->read(2).value_or(""), "3");
    EXPECT_EQ(archive->miscounted(), count == 3 ? std::nullopt : std::optional<std::uint64_t>(count)) << count;
  }
}

// A member read in pieces of `piece` bytes, joined.
std::expected<std::string, ReadFailure> streamed(const ZipArchive& a, std::size_t i, std::size_t piece,
                                                 const ReadLimits& limits = {}) {
  auto s = a.stream(i, limits);
  if (!s) return std::unexpected(s.error());
  std::string out;
  for (;;) {
    const std::size_t before = out.size();
    auto got = s->read(out, piece);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    if (*got > piece || out.size() - before != *got) return std::unexpected(ReadFailure{ReadFailure::Kind::Failed, "miscounted", 0, 0});
  }
}

// A member read in pieces gives the whole read's bytes, and a damaged or
// bounded one the whole read's verdict, by either road.
TEST(ZipArchive, StreamsAgreeWithWholeReads) {
  std::string noise;
  std::uint32_t x = 7;
  while (noise.size() < (2u << 20) + 9) {
    x = x * 1103515245u + 12345u;
    noise += "s" + std::to_string(x >> 20) + ((x & 0x300) ? " " : "\n");
  }
  std::vector<Member> members;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                        (std::size_t{1} << 20) + 1, std::size_t{2} << 20}) {
    members.push_back({"m" + std::to_string(n), noise.substr(0, n)});
  }
  members.push_back({"stored", noise.substr(0, 70000), ZIP_CM_STORE});
  members.push_back({"bzip2", noise.substr(0, 70000), ZIP_CM_BZIP2});
  const std::string bytes = make_zip(members);
  auto archive = ZipArchive::from_bytes(bytes);
  ASSERT_TRUE(archive);
  const auto same = [](const ZipArchive& a, std::size_t i, std::size_t piece, const ReadLimits& limits) {
    auto whole = a.read(i, limits);
    auto pieces = streamed(a, i, piece, limits);
    ASSERT_EQ(whole.has_value(), pieces.has_value()) << i << " " << piece;
    if (whole) {
      EXPECT_EQ(*whole, *pieces) << i << " " << piece;
    } else {
      EXPECT_EQ(whole.error().kind, pieces.error().kind) << i << " " << piece;
      EXPECT_EQ(whole.error().message, pieces.error().message) << i << " " << piece;
      EXPECT_EQ(whole.error().bound, pieces.error().bound) << i << " " << piece;
    }
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t piece : {std::size_t{7}, std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
      same(*archive, i, piece, ReadLimits{});
    }
    if (members[i].data.size() <= 65536) same(*archive, i, 1, ReadLimits{});
  }
  // Bounds passed on the way: past the output bound, past the ratio.
  ReadLimits small;
  small.max_bytes = 100000;
  ReadLimits ratio;
  ratio.ratio_floor = 4096;
  ratio.max_ratio = 2;
  for (std::size_t i = 0; i < members.size(); ++i) {
    same(*archive, i, 4093, small);
    same(*archive, i, 4093, ratio);
  }
  // The largest member damaged at a spread of offsets.
  const std::size_t last = 5;
  const ZipEntry& e = archive->entries()[last];
  const auto u16_at = [&](std::uint64_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  const std::uint64_t data_at = e.local_offset + 30 + u16_at(e.local_offset + 26) + u16_at(e.local_offset + 28);
  for (std::uint64_t at : {data_at, data_at + 3, data_at + e.compressed / 2, data_at + e.compressed - 2}) {
    std::string damaged = bytes;
    damaged[static_cast<std::size_t>(at)] = static_cast<char>(damaged[static_cast<std::size_t>(at)] ^ 0x5A);
    auto a = ZipArchive::from_bytes(damaged);
    ASSERT_TRUE(a);
    same(*a, last, 65536, ReadLimits{});
    same(*a, last, 4093, ReadLimits{});
  }
  EXPECT_FALSE(archive->stream(members.size()));
}

// The ratio is taken against the member's whole compressed size: a member
// whose first megabytes are one byte repeated, then text that hardly
// compresses, is no bomb, whichever road reads it.
TEST(ZipArchive, AMemberWhoseStartCompressesWellIsNoBomb) {
  std::string data(std::size_t{4} << 20, ' ');
  std::uint32_t x = 5;
  while (data.size() < (std::size_t{4} << 20) + (std::size_t{512} << 10)) {
    x = x * 1103515245u + 12345u;
    data.push_back(static_cast<char>('!' + (x >> 16) % 90));
  }
  for (const zip_int32_t method : {ZIP_CM_DEFLATE, ZIP_CM_BZIP2}) {
    auto archive = ZipArchive::from_bytes(make_zip({{"m", data, method}}));
    ASSERT_TRUE(archive);
    ReadLimits limits;
    limits.ratio_floor = 1 << 20;
    limits.max_ratio = 20;
    ASSERT_LT(data.size(), 20 * archive->entry(0).compressed);
    auto whole = archive->read(0, limits);
    ASSERT_TRUE(whole) << method << ": " << whole.error().produced;
    EXPECT_EQ(*whole, data);
    auto pieces = streamed(*archive, 0, 65536, limits);
    ASSERT_TRUE(pieces) << method;
    EXPECT_EQ(*pieces, data);
  }
}

}  // namespace
}  // namespace vesko::zip
