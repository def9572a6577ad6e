#include "platform/posix/peer/ClientOwners.h"

#include "net/ClientProcesses.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A folder laid out as /proc is: PID/fd/N links naming what is open.
class FakeProc {
 public:
  FakeProc() {
    char pattern[] = "/tmp/velmar-proc-XXXXXX";
    m_root = mkdtemp(pattern);
  }
  ~FakeProc() { std::system(("rm -rf '" + m_root + "'").c_str()); }
  void Open(const std::string& process, const std::string& fd, const std::string& target) {
    mkdir((m_root + "/" + process).c_str(), 0700);
    mkdir((m_root + "/" + process + "/fd").c_str(), 0700);
    symlink(target.c_str(), (m_root + "/" + process + "/fd/" + fd).c_str());
  }
  const char* root() const { return m_root.c_str(); }

 private:
  std::string m_root;
};

TEST(ClientOwners, HoldersAreTheProcessesWithExactlyThatSocketOpen) {
  FakeProc proc;
  proc.Open("100", "3", "socket:[4711]");
  proc.Open("100", "4", "socket:[4711]");  // twice in one process: one holder
  proc.Open("101", "7", "socket:[47110]");
  proc.Open("102", "0", "/dev/null");
  proc.Open("102", "9", "socket:[4711]");
  proc.Open("self", "3", "socket:[4711]");  // not a process id
  proc.Open("103", "5", "pipe:[4711]");
  std::vector<pid_t> holders = HoldersOfSocket(proc.root(), 4711);
  std::sort(holders.begin(), holders.end());
  EXPECT_EQ(holders, (std::vector<pid_t>{100, 102}));
  EXPECT_TRUE(HoldersOfSocket("/nonexistent-proc", 4711).empty());
  EXPECT_TRUE(ProcessHoldsSocket(proc.root(), 102, 4711));
  EXPECT_FALSE(ProcessHoldsSocket(proc.root(), 101, 4711));
  EXPECT_FALSE(ProcessHoldsSocket(proc.root(), 104, 4711)) << "no such process";
}

TEST(ClientOwners, ARealSocketIsFoundInItsProcess) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  struct stat socket {};
  ASSERT_EQ(fstat(pair[0], &socket), 0);
  EXPECT_EQ(HoldersOfSocket("/proc", socket.st_ino), (std::vector<pid_t>{getpid()}));
  close(pair[0]);
  close(pair[1]);
}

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
  EXPECT_FALSE(clients.AllEnded());
  kill(child, SIGKILL);
  // Ended once it has exited, reaped or not.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(clients.AllEnded());
  EXPECT_EQ(clients.LivePid(0), 0u);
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
