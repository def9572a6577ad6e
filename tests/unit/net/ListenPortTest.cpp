// The listener asks first for the port the site remembered: taken when free,
// on 127.0.0.1 and [::1] alike, a port of the system's when another program
// holds either side, and taken again while the last start's connections wait
// in TIME_WAIT.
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
  return probe.Port();
}

TEST(ListenPortTest, ThePreferredPortWhenItIsFree) {
  const UINT port = FreePort();
  ASSERT_NE(port, 0u);
  CLocalServer server(port);
  EXPECT_EQ(server.Port(), port);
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
  EXPECT_NE(server.Port(), 0u);
  EXPECT_NE(server.Port(), held);
  close(holder);
}

TEST(ListenPortTest, TakenAgainWithTimeWaitConnectionsOnIt) {
  UINT port = 0;
  {
    // The last start: its listener answered a connection and closed it first,
    // which leaves that connection in TIME_WAIT on the listener's port.
    CLocalServer last(0);
    port = last.Port();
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
  EXPECT_EQ(next.Port(), port);
}

// A socket of the family bound to its loopback address at the port; -1 when
// it cannot be bound.
int BoundTo(int family, UINT port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof a;
  } else {
    reinterpret_cast<sockaddr_in&>(address) = Loopback(port);
  }
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

TEST(ListenPortTest, BothLoopbackAddressesAtOnePortAndAPortWhoseIpv6SideIsHeldIsGivenUp) {
  const int probe = BoundTo(AF_INET6, 0);
  if (probe < 0) GTEST_SKIP() << "no ::1 on this machine";
  close(probe);

  CLocalServer server(0);
  ASSERT_NE(server.Port(), 0u);
  // Nobody else can bind either side while the server listens.
  for (const int family : {AF_INET, AF_INET6}) {
    const int other = BoundTo(family, server.Port());
    EXPECT_LT(other, 0) << "family " << family;
    if (other >= 0) close(other);
  }

  const UINT port = FreePort();
  const int holder = BoundTo(AF_INET6, port);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(listen(holder, 1), 0);
  CLocalServer moved(port);
  EXPECT_NE(moved.Port(), 0u);
  EXPECT_NE(moved.Port(), port);
  close(holder);
}

}  // namespace
