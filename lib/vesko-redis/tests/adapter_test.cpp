// The adapter against a real redis-server started here (skipped when the
// program is absent): every node of a mixed key space walked, named and
// read, so that the sanitizer build sees the arena, the lent names and the
// content nodes at work.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "value/value.hpp"
#include "vesko-redis/src/connection.hpp"
#include "vesko-redis/src/redis_adapter.hpp"

// Handed to posix_spawnp so that the server inherits this process's environment; POSIX leaves the
// declaration of environ to the program.
extern char** environ;

namespace vesko::redis {
namespace {

// Splits PATH at its colons and tests one directory at a time. An unset PATH answers false, and
// empty entries are passed over, so "/usr/bin::/bin" tries two directories.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    // The last entry has no colon after it. Leaving here matters: npos + 1 wraps to 0, so
    // remove_prefix would drop nothing and the loop would not end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// A port nothing listens on now: the one the system hands a socket bound to 0.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Stays 0 when bind or getsockname fails, which the ASSERT_GT in SetUp turns into a test
  // failure.
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Gives a test its own server on loopback and one open connection to it. GoogleTest runs TearDown
// even after SetUp skipped or failed, so TearDown has to cope with members that were not set yet.
class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("redis-server")) GTEST_SKIP() << "redis-server is not installed";
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("vesko-redis-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    port_ = free_port();
    ASSERT_GT(port_, 0);
    const std::string port = std::to_string(port_);
    const std::string dir = dir_.string();
    // The array borrows the characters of port and dir, so both strings must live until the spawn;
    // posix_spawnp finds the end by the closing nullptr.
    std::vector<const char*> argv{"redis-server", "--bind", "127.0.0.1", "--port", port.c_str(), "--save", "",
                                  "--appendonly", "no", "--dir", dir.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // An rc of 0 says only that the process was created, not that it listens yet, hence the
    // retries below.
    const int rc = ::posix_spawnp(&pid_, "redis-server", &quiet, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(rc, 0);
    RedisUrl url;
    url.host = "127.0.0.1";
    url.port = static_cast<std::uint16_t>(port_);
    conn_ = std::make_unique<Connection>(url, Limits{});
    // 200 tries with a pause of 50 ms wait about 10 seconds in total. The return is the one way
    // out of SetUp with an open connection.
    for (int i = 0; i < 200; ++i) {
      if (conn_->open()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "redis-server did not start";
  }
  void TearDown() override {
    conn_.reset();
    // pid_ is still 0 after a skip, and kill with pid 0 would signal this test's whole process
    // group.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // waitpid reaps the child and holds back the removal of its working directory until the
      // server has gone.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // A failed ASSERT leaves only the function it stands in, so the calling test goes on after the
  // failure is recorded.
  void run(std::initializer_list<std::string_view> args) { ASSERT_TRUE(conn_->command(args).has_value()); }
  std::string target() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  pid_t pid_ = 0;
  int port_ = 0;
  std::filesystem::path dir_;
  std::unique_ptr<Connection> conn_;
};

// Walks every node depth first: its locator, and whatever it answers.
void walk(const RedisAdapter& a, NodeId node, std::vector<std::string>& seen) {
  // The parts are appended in a fixed order, value, traits, then container label, and a part the
  // node lacks adds nothing: "/a/h/b = 2 in h" has no trait.
  std::string line = a.locator(node);
  if (auto v = a.default_value(node)) line += " = " + value::display_text(*v);
  for (const AdapterText& t : a.traits(node)) line += " <" + std::string(t.view()) + ">";
  if (auto label = a.container_label(node)) line += " in " + std::string(label.view());
  seen.push_back(line);
  for (NodeId child : a.children(node)) {
    // Checks the link upwards for each link followed downwards, so the two directions cannot
    // disagree unnoticed.
    EXPECT_EQ(a.parent(child), node);
    walk(a, child, seen);
  }
}

TEST_F(RealServer, EveryNodeIsWalkedNamedAndRead) {
  // The value is JSON and "a:h" lies below the same name, so node "a" has both content elements
  // and a child key.
  run({"SET", "a", "[1,{\"x\":\"y\"}]"});
  run({"HSET", "a:h", "b", "2", "A", "{\"k\":[3]}"});
  run({"RPUSH", "q", "one", "two"});
  run({"SADD", "s", "m"});
  run({"ZADD", "z", "1.5", "low"});
  run({"XADD", "x", "5-1", "f", "v"});
  run({"SET", "::", "colons"});
  auto opened = RedisAdapter::open(target());
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  std::vector<std::string> seen;
  walk(*opened, 0, seen);
  // Keys and hash fields are expected in byte order, not in the order written: "::" comes before
  // "a", and field A before b. List items keep their pushed order.
  const std::vector<std::string> expected = {
      "/",
      "/",  // the key "::" splits into three empty names
      "// in ",
      "/// = colons <string> in ",
      "/a <string> <array>",  // its value is a JSON array
      "/a/h <hash> in a",
      "/a/h/A in h",
      "/a/h/A/k in A",
      "/a/h/A/k = 3 in k",
      "/a/h/b = 2 in h",
      "/a = 1 in a",
      "/a in a",
      "/a/x = y",  // an item's member: its parent has no name
      "/q <list>",
      "/q = one in q",
      "/q = two in q",
      "/s <set>",
      "/s = m in s",
      "/x <stream>",
      "/x/5-1 <entry> in x",
      "/x/5-1/f = v in 5-1",
      "/z <zset>",
      "/z/low = low in z",
  };
  EXPECT_EQ(seen, expected);
  // A second walk reads nothing new and answers the same.
  std::vector<std::string> again;
  walk(*opened, 0, again);
  EXPECT_EQ(again, seen);
  // Child 0 of the root is the branch of "::", so child 1 is "a", whose first child is "h".
  const auto a_h = opened->children(opened->children(0)[1])[0];
  EXPECT_EQ(opened->locator(a_h), "/a/h");
  EXPECT_EQ(value::display_text(*opened->property(a_h, "b")), "2");
  // Field A holds a JSON object, which is walked as a subtree, so no single value is expected for
  // it as there is for b.
  EXPECT_FALSE(opened->property(a_h, "A").has_value());
  // The locator joins names with slashes; the metadata still gives the key as Redis knows it.
  EXPECT_EQ(value::display_text(*opened->metadata(a_h, "key")), "a:h");
}

}  // namespace
}  // namespace vesko::redis
