// The listener asks first for the port the site remembered: taken when free,
// a port of the system's when another program holds it, and taken again
// while the last start's connections wait in TIME_WAIT.
#include "Loopback.h"
#include "net/CListenSocket.h"
#include "net/CLocalServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>

namespace {

sockaddr_in Loopback(UINT port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Whether a plain socket, without SO_REUSEADDR, can bind the port now.
bool PlainBindWorks(UINT port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

// A port that was free a moment ago.
UINT FreePort() {
  CLocalServer probe(0);
  return probe.m_port;
}

TEST(ListenPortTest, ThePreferredPortWhenItIsFree) {
  const UINT port = FreePort();
  ASSERT_NE(port, 0u);
  CLocalServer server(port);
  EXPECT_EQ(server.m_port, port);
  // Still one listener per port: another socket cannot listen there too.
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(other);
}

TEST(ListenPortTest, ASystemPortWhenAnotherProgramHoldsIt) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length);
  const UINT held = ntohs(a.sin_port);

  CLocalServer server(held);
  EXPECT_NE(server.m_port, 0u);
  EXPECT_NE(server.m_port, held);
  close(holder);
}

TEST(ListenPortTest, TakenAgainWithTimeWaitConnectionsOnIt) {
  UINT port = 0;
  {
    // The last start: its listener answered a connection and closed it first,
    // which leaves that connection in TIME_WAIT on the listener's port.
    CLocalServer last(0);
    port = last.m_port;
    ASSERT_NE(port, 0u);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int accepted = -1;
    ASSERT_TRUE(test::PumpUntil([&] {
      accepted = accept4(last.m_listener->m_hSocket, nullptr, nullptr, SOCK_CLOEXEC);
      return accepted >= 0;
    }));
    close(accepted);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);
  }
  ASSERT_FALSE(PlainBindWorks(port)) << "no connection waits in TIME_WAIT: the case is not made";
  CLocalServer next(port);
  EXPECT_EQ(next.m_port, port);
}

}  // namespace
