// The figures the hand-over rule reads, as a server's own connections keep
// them: open from the accept to the end, answered once something went out.
#include "Loopback.h"
#include "conn/ServerActivity.h"
#include "net/CLocalServer.h"
#include "platform/SteadyClock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ServerActivityTest, EachConnectionCountsOpenUntilItEndsAndAnsweredOnlyWhenItSentSomething) {
  const struct {
    const char* name;
    const char* request;  // null: the client goes away without asking
    uint64_t answered;
  } cases[] = {
      {"a request is answered", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 1},
      {"a client that never asks is not", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLocalServer server(0);
    ASSERT_NE(server.Port(), 0u);
    const CServerActivity& activity = server.Activity();

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return activity.OpenConnections() == 1; }));
    EXPECT_EQ(activity.LastCloseMs(), 0);

    const int64_t before = SteadyMs();
    if (c.request != nullptr) {
      ASSERT_GT(send(client, c.request, strlen(c.request), MSG_NOSIGNAL), 0);
      EXPECT_FALSE(test::ReadUntilClosed(client).empty());
    } else {
      shutdown(client, SHUT_WR);
    }
    EXPECT_TRUE(test::PumpUntil([&] { return activity.OpenConnections() == 0; }));
    EXPECT_GE(activity.LastCloseMs(), before);
    EXPECT_EQ(activity.AnsweredConnections(), c.answered);
    close(client);
  }
}

}  // namespace
