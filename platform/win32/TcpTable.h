// The system's TCP table with the process that owns each socket, read with
// GetExtendedTcpTable (iphlpapi.dll; "Windows Vista, Windows XP with SP2").
// For PeerHolders (who holds a connection's client end) and for the
// listener's bind (whether a port holds nothing but TIME_WAIT).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/PortTaking.h"

#include <vector>

// One socket of the table; addresses and ports as sockaddr holds them
// (network order). IPv4 addresses take the first 4 bytes.
struct TcpEntry {
  int family = AF_INET;
  unsigned char local[16] = {};
  u_short localPort = 0;
  unsigned char remote[16] = {};
  u_short remotePort = 0;
  DWORD state = 0;
  DWORD pid = 0;
};

// Which sockets a read of the table lists.
enum class TcpRows {
  kConnectionsWithOwners,  // connected sockets (TIME_WAIT too), each with its owner's id
  kListeners,              // listening sockets, each with its owner's id
  kConnections,            // connected sockets; owners only for IPv6, which has no basic table
};

// The table of the family's sockets; FALSE when the system gives none (as
// XP may for AF_INET6). Owners are asked for only where they are needed:
// finding them for every socket of a busy machine is slow (under Wine it
// took seconds for a few thousand sockets).
bool ReadTcpTable(int family, TcpRows rows, std::vector<TcpEntry>& entries);

// The ids of the processes that own the socket whose own address is `own`
// and whose peer is `peer` (a connection's client end when `own` is the
// accepted socket's peer); empty when none can be told.
std::vector<DWORD> OwnersOfSocket(const sockaddr* own, const sockaddr* peer);

// What the tables list at the address and port (or the wildcard address and
// the port): kOnlyTimeWait when every socket there is in TIME_WAIT, what a
// listener's earlier connections leave.
PortHolders HoldersAt(const sockaddr* address);
