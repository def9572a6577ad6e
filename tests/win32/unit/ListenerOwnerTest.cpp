// Who listens at a loopback port, as the TCP table of listeners tells it:
// the launcher's own server, on 127.0.0.1 and [::1], against process ids.
#include "platform/ListenerOwner.h"

#include "net/CLocalServer.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "platform/win32/TcpTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Whether the table names this process as the owner of its listener at
// port. Windows does; Wine 8 lists every listener with owner 0.
bool TableNamesUsAt(UINT port) {
  std::vector<TcpEntry> entries;
  if (!ReadTcpTable(AF_INET, TcpRows::kListeners, entries)) return false;
  for (const TcpEntry& entry : entries)
    if (ntohs(entry.localPort) == port && entry.pid == GetCurrentProcessId()) return true;
  return false;
}

TEST(ListenerOwnerWin, OursOnlyForTheServersOwnRunningProcess) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  UINT port = 0;
  {
    CLocalServer server(0);
    port = server.Port();
    ASSERT_NE(port, 0u);
    // An owner the table cannot name is nobody's, so never the launcher's.
    EXPECT_EQ(ListenerAtLoopbackPort(port, GetCurrentProcessId()),
              TableNamesUsAt(port) ? PortListener::kOurs : PortListener::kSomeoneElse);
    // Another id, or none: the listener is not that process's.
    EXPECT_EQ(ListenerAtLoopbackPort(port, GetCurrentProcessId() + 4), PortListener::kSomeoneElse);
    EXPECT_EQ(ListenerAtLoopbackPort(port, 0), PortListener::kSomeoneElse);
  }
  EXPECT_EQ(ListenerAtLoopbackPort(port, GetCurrentProcessId()), PortListener::kNobody);
  WSACleanup();
}

}  // namespace
