#include "platform/PeerProcesses.h"

#include "platform/win32/TcpTable.h"

#include <ws2tcpip.h>

// 127.0.0.1 here is not checked for its owner: the accept takes every
// connection, as before the check came to the POSIX backend.
BOOL PeerHasOurOwner(const CAsyncSocket&) { return TRUE; }

// The table of TCP connections names each one's owning process (TcpTable.h),
// so likely spares nothing here.
std::vector<uint32_t> PeerHolders(const CAsyncSocket& connection, const std::vector<uint32_t>&) {
  SOCKADDR_STORAGE local = {};
  SOCKADDR_STORAGE peer = {};
  int localLength = sizeof local;
  int peerLength = sizeof peer;
  if (getsockname(connection.m_hSocket, reinterpret_cast<sockaddr*>(&local), &localLength) == SOCKET_ERROR ||
      getpeername(connection.m_hSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == SOCKET_ERROR)
    return {};
  // The client's socket has the peer's address as its own and ours as its peer.
  std::vector<uint32_t> holders;
  for (const DWORD pid : OwnersOfSocket(reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<sockaddr*>(&local)))
    holders.push_back(pid);
  return holders;
}
