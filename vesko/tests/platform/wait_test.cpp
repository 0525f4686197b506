#include <gtest/gtest.h>

#include "platform/wait.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(WaitFor, EndsReadyTimedOutOrFailed) {
  Pair pair;
  // Nothing to read: the deadline ends the wait; room to write: ready.
  EXPECT_EQ(wait_for(pair.fd[0], POLLIN, WaitClock::now() + 30ms), Waited::TimedOut);
  EXPECT_EQ(wait_for(pair.fd[0], POLLOUT, WaitClock::now() + 5s), Waited::Ready);
  ASSERT_EQ(::write(pair.fd[1], "x", 1), 1);
  EXPECT_EQ(wait_for(pair.fd[0], POLLIN, WaitClock::now() + 5s), Waited::Ready);
  // A deadline already past is no wait at all, even on a ready socket.
  EXPECT_EQ(wait_for(pair.fd[0], POLLIN, WaitClock::now() - 1s), Waited::TimedOut);
  EXPECT_EQ(wait_for(-1, POLLIN, WaitClock::now() + 5s), Waited::Failed);
}

TEST(WaitText, OneFormOfALimitPassed) {
  struct Case {
    std::chrono::milliseconds limit;
    std::string_view shown;
  };
  const Case cases[] = {
      {300ms, "300 ms"}, {999ms, "999 ms"}, {1000ms, "1 s"}, {1500ms, "1.5 s"}, {1999ms, "1.9 s"}, {120s, "120 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.limit), c.shown) << c.limit.count();
  EXPECT_EQ(no_within(1s), "no answer within 1 s");
  EXPECT_EQ(no_within(2500ms, "reply"), "no reply within 2.5 s");
  EXPECT_EQ(waited_text(Waited::TimedOut, "reading the reply", 1s), "reading the reply: no answer within 1 s");
  EXPECT_EQ(unfinished_within(whole_exchange_limit(2s)), "did not complete within 10 s");
  EXPECT_EQ(peer_name("db", "5432"), "db:5432");
  EXPECT_EQ(peer_name("::1", "6379"), "[::1]:6379");
  EXPECT_EQ(peer_name("[::1]", "6379"), "[::1]:6379");
  errno = ECONNRESET;
  EXPECT_EQ(waited_text(Waited::Failed, "sending", 1s), "sending: Connection reset by peer");
}

}  // namespace
}  // namespace vesko::platform
