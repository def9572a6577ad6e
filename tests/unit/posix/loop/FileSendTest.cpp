// Sending from a file straight to a connection: which bytes go, where the
// handle's position ends up, and what the loop owes the socket afterwards.
#include "platform/FileSend.h"
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/loop/SocketRegistration.h"
#include "platform/posix/os/FileObject.h"
#include "tests/TextConversion.h"

#include "Loopback.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Sender : CAsyncSocket {
  int sends = 0;
  void OnSend(int) override { ++sends; }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

HANDLE OpenForReading(const std::string& path) {
  return CreateFileW(test_text::Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads what is waiting on fd now, waiting briefly for the first of it.
std::string ReadWaiting(int fd, size_t expected) {
  std::string out;
  test::PumpUntil([&] {
    char buf[65536];
    while (test::BytesWaiting(fd) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out.size() >= expected;
  }, 1000);
  return out;
}

}  // namespace

TEST(SendFromFile, SendsFromTheHandlesPositionUpToTheSizeItWasOpenedWith) {
  test::TempFolder folder("velmar-filesend");
  const std::string file = Pattern(10000);
  const std::string path = folder.Write("f.bin", file);
  const struct {
    const char* name;
    int64_t position;
    int count;
    const char* change;  // after the open: "grow", "shrink" or none
    size_t first, sent;
  } cases[] = {
      {"the start, fewer bytes than the file has", 0, 100, nullptr, 0, 100},
      {"from a position to the end", 5000, 1 << 20, nullptr, 5000, 5000},
      {"at the end", 10000, 100, nullptr, 10000, 0},
      {"a file grown since the open ends where it was", 9000, 1 << 20, "grow", 9000, 1000},
      {"a file shrunk below the position has ended", 6000, 100, "shrink", 6000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
    HANDLE h = OpenForReading(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFilePointerEx(h, c.position, nullptr, FILE_BEGIN));
    const std::string change = c.change != nullptr ? c.change : "";
    if (change == "grow") std::ofstream(path, std::ios::app) << "more";
    if (change == "shrink") {
      ASSERT_EQ(truncate(path.c_str(), 5000), 0);
    }
    test::LoopbackPair pair;
    Sender s;
    ASSERT_TRUE(s.Attach(pair.server, FD_CLOSE));
    EXPECT_EQ(SendFromFile(s, h, c.count), static_cast<int>(c.sent));
    EXPECT_TRUE(ReadWaiting(pair.client, c.sent) == file.substr(c.first, c.sent));
    int64_t position = -1;
    ASSERT_TRUE(SetFilePointerEx(h, 0, &position, FILE_CURRENT));
    EXPECT_EQ(position, c.position + static_cast<int64_t>(c.sent)) << "the position moves past what was sent";
    EXPECT_EQ(lseek(HandleAs<FileObject>(h)->fd, 0, SEEK_CUR), 0) << "the descriptor's own offset is left alone";
    EXPECT_FALSE(IsSendBlocked(EventLoop::RegistrationOf(s)->write)) << "the socket had room for all there was";
    CloseHandle(h);
  }
}

TEST(SendFromFile, AFullSocketWaitsForRoomBeforeItsNextWriteNotification) {
  test::TempFolder folder("velmar-filesend");
  const std::string file = Pattern(1 << 20);
  HANDLE h = OpenForReading(folder.Write("big.bin", file));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  test::LoopbackPair pair(4096);
  int small = 4096;
  setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Sender s;
  ASSERT_TRUE(s.Attach(pair.server, FD_CLOSE));
  const int first = SendFromFile(s, h, static_cast<int>(file.size()));
  ASSERT_GT(first, 0);
  ASSERT_LT(first, static_cast<int>(file.size()));
  EXPECT_TRUE(IsSendBlocked(EventLoop::RegistrationOf(s)->write)) << "a send that took only part";
  const int second = SendFromFile(s, h, static_cast<int>(file.size()) - first);
  ASSERT_EQ(second, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_TRUE(IsSendBlocked(EventLoop::RegistrationOf(s)->write)) << "a send that would block";

  s.AsyncSelect(FD_WRITE | FD_CLOSE);
  for (int i = 0; i < 5; ++i) EventLoop::Current().RunOnce(5);
  EXPECT_EQ(s.sends, 0) << "no write notification while the socket is full";
  EXPECT_TRUE(ReadWaiting(pair.client, static_cast<size_t>(first)) == file.substr(0, static_cast<size_t>(first)));
  EXPECT_TRUE(test::PumpUntil([&] { return s.sends == 1; })) << "one once it has room";
  CloseHandle(h);
}

TEST(SendFromFile, ABulkBodyLeavesTheSystemsModelBasedCongestionControl) {
  // Loopback has no bottleneck to model; a bulk body grows its window as a
  // loss-based control does. A short one keeps the system's, unasked.
  auto congestion = [](int fd) {
    char name[16] = {};
    socklen_t length = sizeof name;
    getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length);
    return std::string(name, strnlen(name, sizeof name));
  };
  test::TempFolder folder("velmar-filesend");
  const struct {
    size_t size;
    bool bulk;
  } cases[] = {{64 * 1024, false}, {1 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    HANDLE h = OpenForReading(folder.Write("body.bin", Pattern(c.size)));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    test::LoopbackPair pair;
    const std::string systems = congestion(pair.server);
    Sender s;
    ASSERT_TRUE(s.Attach(pair.server, FD_CLOSE));
    EXPECT_GT(SendFromFile(s, h, static_cast<int>(c.size)), 0);
    EXPECT_EQ(congestion(pair.server), c.bulk ? "reno" : systems);
    CloseHandle(h);
  }
}
