// The processes a hand-over follows: each once, until it ends, and only
// while the session says so.
#include "net/ClientProcesses.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ClientProcesses, FollowsEachProcessOnceUntilItEnds) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  ClientProcesses clients;
  EXPECT_TRUE(clients.AllEnded()) << "none followed";
  clients.Add(static_cast<uint32_t>(getpid()));
  EXPECT_EQ(clients.Followed(), 0) << "the launcher's own sockets are no page's";
  clients.Add(static_cast<uint32_t>(child));
  clients.Add(static_cast<uint32_t>(child));
  EXPECT_EQ(clients.Followed(), 1);
  EXPECT_EQ(clients.LivePid(0), static_cast<uint32_t>(child));
  EXPECT_EQ(clients.LivePids(), std::vector<uint32_t>{static_cast<uint32_t>(child)});
  EXPECT_FALSE(clients.AllEnded());
  kill(child, SIGKILL);
  // Ended once it has exited, reaped or not.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(clients.AllEnded());
  EXPECT_EQ(clients.LivePid(0), 0u);
  EXPECT_TRUE(clients.LivePids().empty());
  waitpid(child, nullptr, 0);
}

TEST(ClientProcesses, FollowsOnlyUntilTheGivenTime) {
  ClientProcesses clients;
  EXPECT_FALSE(clients.Following());
  clients.FollowUntil(INT64_MAX);
  EXPECT_TRUE(clients.Following());
  clients.FollowUntil(0);
  EXPECT_FALSE(clients.Following());
}

}  // namespace
