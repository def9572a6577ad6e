#include "platform/posix/peer/ClientOwners.h"

#include "TempFolder.h"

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
  void Open(const std::string& process, const std::string& fd, const std::string& target) {
    m_root.Folder(process + "/fd");
    symlink(target.c_str(), (m_root / (process + "/fd/" + fd)).c_str());
  }
  const char* root() const { return m_root.Path().c_str(); }

 private:
  test::TempFolder m_root{"velmar-proc"};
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

}  // namespace
