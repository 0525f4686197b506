#include "platform/regular_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vesko::platform {
namespace {

struct Dir {
  std::string path;
  Dir() {
    char name[] = "/tmp/vesko-regular-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string write(const char* name, const std::string& body) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << body;
    return p;
  }
};

TEST(RegularFileTest, ReadsARegularFileWholeWithinItsLimit) {
  Dir dir;
  const std::string body(100000, 'x');
  const std::string p = dir.write("a.txt", body);
  EXPECT_EQ(read_regular(p, body.size()).value(), body);
  auto over = read_regular(p, body.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().err, EFBIG);
  auto file = RegularFile::open(p);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), body.size());
}

TEST(RegularFileTest, RefusesEveryOtherKindBeforeReading) {
  Dir dir;
  const std::string fifo = dir.path + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.path + "/zero.json";
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  for (const std::string& p : {fifo, link, std::string("/dev/null")}) {
    auto read = read_regular(p, 1 << 20);
    ASSERT_FALSE(read) << p;
    EXPECT_EQ(read.error().err, 0) << p;
    EXPECT_EQ(read.error().reason(), "not a regular file") << p;
    EXPECT_FALSE(check_regular(p)) << p;
  }
  auto folder = RegularFile::open(dir.path);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is_directory());
  // Not followed when asked: the link itself is no regular file.
  const std::string target = dir.write("t.txt", "t");
  const std::string to_regular = dir.path + "/t.link";
  ASSERT_EQ(::symlink(target.c_str(), to_regular.c_str()), 0);
  EXPECT_TRUE(RegularFile::open(to_regular));
  EXPECT_FALSE(RegularFile::open(to_regular, O_NOFOLLOW));
  auto missing = RegularFile::open(dir.path + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().err, ENOENT);
}

}  // namespace
}  // namespace vesko::platform
