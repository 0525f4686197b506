// Mutated archives of every format, for a fixed budget of tries: each opens
// or fails with a message, every member text it reads stays within the
// bounds, and nothing faults (the sanitizer builds run the same table).

#include <random>

#include "archive_fixture.hpp"

namespace vesko::archive {
namespace {

using test::TempDir;

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// A one-member ZIP whose data is already packed by `method`.
std::string zip_of_packed(const std::string& name, std::string_view text, std::uint16_t method,
                          std::string_view packed) {
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                    static_cast<uInt>(text.size())));
  const std::string sizes = le32(crc) + le32(static_cast<std::uint32_t>(packed.size())) +
                            le32(static_cast<std::uint32_t>(text.size())) + le16(static_cast<std::uint16_t>(name.size()));
  const std::string local = le32(0x04034B50) + le16(63) + le16(method == 14 ? 2 : 0) + le16(method) + le32(0) +
                            sizes + le16(0) + name;
  const std::string central = le32(0x02014B50) + le16(63) + le16(63) + le16(method == 14 ? 2 : 0) + le16(method) +
                              le32(0) + sizes + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name;
  return local + std::string(packed) + central + le32(0x06054B50) + le32(0) + le16(1) + le16(1) +
         le32(static_cast<std::uint32_t>(central.size())) +
         le32(static_cast<std::uint32_t>(local.size() + packed.size())) + le16(0);
}

// ZIP's LZMA: version, property size, the properties, then raw LZMA1 data
// with its end marker.
std::string zip_lzma(std::string_view text) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint32_t props_size = 0;
  lzma_properties_size(&props_size, filters);
  std::string props(props_size, '\0');
  lzma_properties_encode(filters, reinterpret_cast<std::uint8_t*>(props.data()));
  std::string out(text.size() + 1024, '\0');
  std::size_t pos = 0;
  lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                         reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return std::string("\x09\x04", 2) + le16(static_cast<std::uint16_t>(props_size)) + props + out;
}

struct Seed {
  std::string name;  // the file name: its extension takes part in detection
  std::string bytes;
};

std::vector<Seed> seeds(const TempDir& dir) {
  const std::string text = "member text, repeated: " + std::string(300, 'x') + " \xD0\x96 end\n";
  const std::string tar = test::tar_entry("d/", "", '5') + test::tar_entry("d/one.txt", text) +
                          test::tar_entry("two.txt", "two") + test::tar_end();
  std::vector<Seed> out = {
      {"a.tar", tar},
      {"s.tar", test::gnu_sparse("sparse.txt", text, 5000) + test::tar_end()},
      {"a.tar.gz", test::gzip(tar)},
      {"a.tar.bz2", test::bzip2(tar)},
      {"a.tar.xz", test::xz(tar)},
      {"a.tar.zst", test::zstd(tar)},
      {"a.zip", test::read_file(test::write_zip(dir, "seed.zip", {{"d/", ""}, {"d/a.txt", text}, {"b.txt", "b"}}))},
      {"x.zip", zip_of_packed("x.txt", text, 95, test::xz(text))},
      {"z.zip", zip_of_packed("z.txt", text, 93, test::zstd(text))},
      {"l.zip", zip_of_packed("l.txt", text, 14, zip_lzma(text))},
      {"s.zip", zip_of_packed("s.txt", text, 0, text)},
      {"m.mht", "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n--b\r\n"
                "Content-Location: a.html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>a=3Db</p>\r\n"
                "--b\r\nContent-Location: c.txt\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b--\r\n"},
      {"p.chm", test::read_file(test::data_dir() + "/pages.chm")},
  };
  return out;
}

std::string mutate(std::string bytes, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  static constexpr unsigned char kInteresting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x20, '/', '.', '0', '7'};
  const std::size_t edits = 1 + pick(4);
  for (std::size_t e = 0; e < edits && !bytes.empty(); ++e) {
    const std::size_t at = pick(bytes.size());
    switch (pick(6)) {
      case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << pick(8))); break;
      case 1: bytes[at] = static_cast<char>(kInteresting[pick(sizeof kInteresting)]); break;
      case 2: bytes.insert(at, 1 + pick(16), static_cast<char>(rng())); break;
      case 3: bytes.erase(at, 1 + pick(16)); break;
      case 4: bytes.resize(at); break;  // cut short
      default: {
        const std::size_t from = pick(bytes.size()), len = std::min<std::size_t>(1 + pick(64), bytes.size() - from);
        bytes.insert(at, bytes.substr(from, len));
      }
    }
  }
  return bytes;
}

TEST(ArchiveMutations, EveryMutatedArchiveOpensOrFailsWithinTheBounds) {
  TempDir dir;
  const std::vector<Seed> all = seeds(dir);
  Limits limits = test::small_limits(1 << 20);
  limits.ratio_floor = 1 << 16;
  limits.max_ratio = 100;
  limits.zip_member = 1 << 18;
  // Unmutated, every seed opens with its texts.
  for (const Seed& seed : all) {
    auto a = open(dir.file(seed.name, seed.bytes), DecodeOptions{}, limits);
    ASSERT_TRUE(a) << seed.name << ": " << a.error().display();
    EXPECT_FALSE(a->member_texts().empty()) << seed.name;
    EXPECT_TRUE(a->unreadable_members().empty()) << seed.name;
  }
  std::mt19937 rng(20260101);
  int opened = 0;
  constexpr int kTries = 6000;
  for (int i = 0; i < kTries; ++i) {
    const Seed& seed = all[static_cast<std::size_t>(i) % all.size()];
    const std::string bytes = mutate(seed.bytes, rng);
    const std::string path = dir.file(seed.name, bytes);
    auto a = open(path, DecodeOptions{}, limits);
    if (!a) {
      EXPECT_FALSE(a.error().display().empty());
      continue;
    }
    ++opened;
    std::uint64_t total = 0;
    const auto texts = a->member_texts();
    for (const auto& [member, text] : texts) {
      total += text.size();
    }
    EXPECT_LE(total, limits.bytes) << seed.name;
    // The same bytes read the same again (a decoder reads no memory it did
    // not write).
    if (seed.name.ends_with(".chm")) {
      auto again = open(path, DecodeOptions{}, limits);
      ASSERT_TRUE(again) << i;
      EXPECT_EQ(again->member_texts(), texts) << i;
      EXPECT_EQ(again->unreadable_members(), a->unreadable_members()) << i;
    }
    for (NodeId n = 0; n < a->nodes().size(); ++n) EXPECT_FALSE(a->node_path(n).empty());
  }
  // The mutations leave many archives readable: the table reaches the readers.
  EXPECT_GT(opened, kTries / 10);
}

// Every field of a CHM's LZX control data and reset table set to the values
// at and past the edges of its range: the file opens, each page read or
// named as unread, or it is refused by a message; a window out of range is
// refused by that name (libchm would divide by it).
TEST(ArchiveMutations, EveryLzxControlAndResetTableFieldAtItsEdges) {
  TempDir dir;
  const std::string chm = test::read_file(test::data_dir() + "/pages.chm");
  const std::size_t lzxc = chm.find("LZXC");
  const std::size_t table = chm.find(std::string("\x08\0\0\0\x28\0\0\0", 8));
  ASSERT_NE(lzxc, std::string::npos);
  ASSERT_NE(table, std::string::npos);
  struct Field {
    std::size_t at;
    int width;
  };
  std::vector<Field> fields;
  for (std::size_t at : {0, 8, 12, 16, 20, 24}) fields.push_back({lzxc - 4 + at, 4});
  for (std::size_t at : {0, 4, 8, 12}) fields.push_back({table - 8 + at, 4});
  for (std::size_t at : {16, 24, 32, 40, 48}) fields.push_back({table - 8 + at, 8});
  const std::uint64_t values[] = {0,          1,           2,           3,          0x40,        0x41,
                                  0x8000,     0x10000,     0x20000,     0x7FFFFFFF, 0x80000000,  0xFFFFFFFF,
                                  1ull << 32, 1ull << 63, ~0ull};
  auto whole = open(dir.file("f.chm", chm), DecodeOptions{}, kDefaultLimit);
  ASSERT_TRUE(whole);
  const std::size_t members = whole->member_texts().size();
  int refused = 0;
  for (const Field& f : fields) {
    for (const std::uint64_t v : values) {
      if (f.width == 4 && v > 0xFFFFFFFF) continue;
      std::string bytes = chm;
      for (int b = 0; b < f.width; ++b) bytes[f.at + static_cast<std::size_t>(b)] = static_cast<char>(v >> (8 * b));
      auto a = open(dir.file("f.chm", bytes), DecodeOptions{}, kDefaultLimit);
      const bool window = f.at == lzxc + 12;
      if (!a) {
        ++refused;
        EXPECT_FALSE(a.error().display().empty());
        if (window) {
          EXPECT_NE(a.error().display().find("window size of "), std::string::npos) << a.error().display();
        }
        continue;
      }
      EXPECT_FALSE(window && v != 1 && v != 2 && v != 4 && v != 8 && v != 16 && v != 32 && v != 64) << v;
      EXPECT_EQ(a->member_texts().size() + a->unreadable_members().size(), members) << f.at << " " << v;
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vesko::archive
