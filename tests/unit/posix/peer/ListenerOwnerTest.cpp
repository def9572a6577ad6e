// Who listens at a loopback port, against real listeners of this process.
#include "platform/ListenerOwner.h"

#include "Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listener of the test's own on address, at a port of the system's choice.
struct Listener {
  int fd = -1;
  UINT port = 0;
  Listener(const char* address, bool ipv6Only = false) {
    sockaddr_storage a{};
    socklen_t length;
    if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in&>(a).sin_addr) == 1) {
      a.ss_family = AF_INET;
      length = sizeof(sockaddr_in);
    } else {
      inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6&>(a).sin6_addr);
      a.ss_family = AF_INET6;
      length = sizeof(sockaddr_in6);
    }
    fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int only = ipv6Only ? 1 : 0;
    if (a.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(fd, 1) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

TEST(ListenerOwner, OursWhereAConnectionTo127001ReachesOurListener) {
  struct Case {
    const char* address;
    bool ipv6Only;
    PortListener expected;
  } cases[] = {
      {"127.0.0.1", false, PortListener::kOurs},
      {"0.0.0.0", false, PortListener::kOurs},
      {"::", false, PortListener::kOurs},     // dual-stack: 127.0.0.1 reaches it
      {"::", true, PortListener::kNobody},    // IPv6 only: nothing at 127.0.0.1
      {"::1", false, PortListener::kNobody},  // the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.ipv6Only ? " (IPv6 only)" : ""));
    Listener listener(c.address, c.ipv6Only);
    if (listener.port == 0) {
      ADD_FAILURE() << "no listener";
      continue;
    }
    EXPECT_EQ(ListenerAtLoopbackPort(listener.port, 0), c.expected);
  }
}

TEST(ListenerOwner, NobodyOnceTheListenerClosedThoughAConnectionStaysAtThePort) {
  // The pair's server end stays at the port its listener, now closed, had.
  test::LoopbackPair pair;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(pair.server, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(ListenerAtLoopbackPort(ntohs(local.sin_port), 0), PortListener::kNobody);
  close(pair.server);

  Listener listener("127.0.0.1");
  ASSERT_NE(listener.port, 0u);
  const UINT port = listener.port;
  EXPECT_EQ(ListenerAtLoopbackPort(port, 0), PortListener::kOurs);
  listener.Close();
  EXPECT_EQ(ListenerAtLoopbackPort(port, 0), PortListener::kNobody);
  EXPECT_EQ(ListenerAtLoopbackPort(0, 0), PortListener::kNobody);
}

}  // namespace
