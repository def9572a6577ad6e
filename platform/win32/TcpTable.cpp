#include "platform/win32/TcpTable.h"

#include <iphlpapi.h>

#include <cstring>

namespace {

// The table can grow between the size query and the read: a few tries.
constexpr int kTries = 4;

bool ReadRows(ULONG family, TCP_TABLE_CLASS table, std::vector<DWORD>& room) {
  DWORD size = 0;
  for (int i = 0; i < kTries; ++i) {
    const DWORD result =
        GetExtendedTcpTable(room.empty() ? nullptr : room.data(), &size, FALSE, family, table, 0);
    if (result == NO_ERROR) return true;
    if (result != ERROR_INSUFFICIENT_BUFFER) return false;
    room.assign(size / sizeof(DWORD) + 64, 0);
    size = static_cast<DWORD>(room.size() * sizeof(DWORD));
  }
  return false;
}

// The address and port of a sockaddr as the table holds them.
bool Endpoint(const sockaddr* address, int& family, unsigned char (&bytes)[16], u_short& port) {
  std::memset(bytes, 0, sizeof bytes);
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    family = AF_INET;
    std::memcpy(bytes, &v4->sin_addr, 4);
    port = v4->sin_port;
    return true;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    family = AF_INET6;
    std::memcpy(bytes, &v6->sin6_addr, 16);
    port = v6->sin6_port;
    return true;
  }
  return false;
}

}  // namespace

// An IPv4 row of either class: MIB_TCPROW_OWNER_PID begins with the fields
// of MIB_TCPROW.
template <typename Row>
void AddIpv4Rows(const std::vector<DWORD>& room, std::vector<TcpEntry>& entries) {
  const DWORD count = room[0];
  const auto* rows = reinterpret_cast<const Row*>(room.data() + 1);
  for (DWORD i = 0; i < count; ++i) {
    const Row& row = rows[i];
    TcpEntry entry;
    std::memcpy(entry.local, &row.dwLocalAddr, 4);
    std::memcpy(entry.remote, &row.dwRemoteAddr, 4);
    // The ports sit in the low 16 bits of their DWORDs, in network order.
    entry.localPort = static_cast<u_short>(row.dwLocalPort);
    entry.remotePort = static_cast<u_short>(row.dwRemotePort);
    entry.state = row.dwState;
    if constexpr (sizeof(Row) == sizeof(MIB_TCPROW_OWNER_PID)) entry.pid = row.dwOwningPid;
    entries.push_back(entry);
  }
}

bool ReadTcpTable(int family, TcpRows rows, std::vector<TcpEntry>& entries) {
  entries.clear();
  std::vector<DWORD> room;
  // The basic classes are documented for IPv4 alone.
  TCP_TABLE_CLASS tableClass = TCP_TABLE_OWNER_PID_CONNECTIONS;
  if (rows == TcpRows::kListeners) tableClass = TCP_TABLE_OWNER_PID_LISTENER;
  if (rows == TcpRows::kConnections && family == AF_INET) tableClass = TCP_TABLE_BASIC_CONNECTIONS;
  if (!ReadRows(static_cast<ULONG>(family), tableClass, room) || room.empty()) return false;
  if (family == AF_INET) {
    if (tableClass == TCP_TABLE_BASIC_CONNECTIONS)
      AddIpv4Rows<MIB_TCPROW>(room, entries);
    else
      AddIpv4Rows<MIB_TCPROW_OWNER_PID>(room, entries);
    return true;
  }
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(room.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    TcpEntry entry;
    entry.family = AF_INET6;
    std::memcpy(entry.local, row.ucLocalAddr, 16);
    std::memcpy(entry.remote, row.ucRemoteAddr, 16);
    entry.localPort = static_cast<u_short>(row.dwLocalPort);
    entry.remotePort = static_cast<u_short>(row.dwRemotePort);
    entry.state = row.dwState;
    entry.pid = row.dwOwningPid;
    entries.push_back(entry);
  }
  return true;
}

std::vector<DWORD> OwnersOfSocket(const sockaddr* own, const sockaddr* peer) {
  std::vector<DWORD> owners;
  int family = 0, peerFamily = 0;
  unsigned char ownBytes[16], peerBytes[16];
  u_short ownPort = 0, peerPort = 0;
  std::vector<TcpEntry> entries;
  if (!Endpoint(own, family, ownBytes, ownPort) || !Endpoint(peer, peerFamily, peerBytes, peerPort) ||
      family != peerFamily || !ReadTcpTable(family, TcpRows::kConnectionsWithOwners, entries))
    return owners;
  for (const TcpEntry& entry : entries)
    if (entry.state != MIB_TCP_STATE_TIME_WAIT && entry.pid != 0 && entry.localPort == ownPort &&
        entry.remotePort == peerPort && std::memcmp(entry.local, ownBytes, 16) == 0 &&
        std::memcmp(entry.remote, peerBytes, 16) == 0)
      owners.push_back(entry.pid);
  return owners;
}

PortHolders HoldersAt(const sockaddr* address) {
  int family = 0;
  unsigned char bytes[16];
  u_short port = 0;
  if (!Endpoint(address, family, bytes, port)) return PortHolders::kUnknown;
  // A socket on the wildcard address holds the port too.
  static const unsigned char kAny[16] = {};
  auto at = [&](const TcpEntry& entry) {
    return entry.localPort == port &&
           (std::memcmp(entry.local, bytes, 16) == 0 || std::memcmp(entry.local, kAny, 16) == 0);
  };
  // Listeners first: their table is small, and one on the port settles it.
  std::vector<TcpEntry> entries;
  if (!ReadTcpTable(family, TcpRows::kListeners, entries)) return PortHolders::kUnknown;
  for (const TcpEntry& entry : entries)
    if (at(entry)) return PortHolders::kInUse;
  if (!ReadTcpTable(family, TcpRows::kConnections, entries)) return PortHolders::kUnknown;
  bool any = false;
  for (const TcpEntry& entry : entries) {
    if (!at(entry)) continue;
    if (entry.state != MIB_TCP_STATE_TIME_WAIT) return PortHolders::kInUse;
    any = true;
  }
  return any ? PortHolders::kOnlyTimeWait : PortHolders::kNothingListed;
}
