// Who listens at a loopback port, from the TCP table of listeners with their
// owners' ids (TcpTable.h): TCP_TABLE_OWNER_PID_LISTENER gives every
// listening endpoint with the id of the process it belongs to ("TCP_TABLE_CLASS
// enumeration (iprtrmib.h)", "MIB_TCPROW_OWNER_PID structure (tcpmib.h)").
// Process ids are the whole system's here, so the recorded launcher's id
// names it whoever asks.
#include "platform/ListenerOwner.h"

#include "platform/win32/TcpTable.h"

#include <cstring>
#include <vector>

namespace {

// The process held from before the table is read to after, so that its id
// cannot pass to a later process in between: an open handle keeps the
// process object, and with it the id; one opened with SYNCHRONIZE is
// signalled once the process has ended ("OpenProcess function
// (processthreadsapi.h)", "WaitForSingleObject function (synchapi.h)").
class HeldProcess {
 public:
  explicit HeldProcess(DWORD id) : m_handle(id == 0 ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, id)) {}
  ~HeldProcess() {
    if (m_handle != nullptr) CloseHandle(m_handle);
  }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  bool Running() const { return m_handle != nullptr && WaitForSingleObject(m_handle, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE m_handle;
};

// The listeners of the family at port that a connection to its loopback
// address may reach: those bound to it or to the wildcard address. FALSE
// when the table cannot be read.
bool ListenersAt(int family, u_short port, std::vector<TcpEntry>& found) {
  unsigned char loopback[16] = {};
  if (family == AF_INET) {
    const u_long address = htonl(INADDR_LOOPBACK);
    std::memcpy(loopback, &address, 4);
  } else {
    loopback[15] = 1;
  }
  static const unsigned char kAny[16] = {};
  std::vector<TcpEntry> entries;
  found.clear();
  if (!ReadTcpTable(family, TcpRows::kListeners, entries)) return false;
  for (const TcpEntry& entry : entries)
    if (entry.localPort == port &&
        (std::memcmp(entry.local, loopback, 16) == 0 || std::memcmp(entry.local, kAny, 16) == 0))
      found.push_back(entry);
  return true;
}

}  // namespace

PortListener ListenerAtLoopbackPort(UINT port, DWORD process) {
  if (port == 0 || port > 0xFFFF) return PortListener::kNobody;
  const HeldProcess held(process);
  const u_short networkPort = htons(static_cast<u_short>(port));
  std::vector<TcpEntry> ipv4, ipv6;
  if (!ListenersAt(AF_INET, networkPort, ipv4)) return PortListener::kSomeoneElse;
  if (ipv4.empty()) return PortListener::kNobody;
  // A system without IPv6 (XP as it comes) gives no table for it, and then
  // nothing listens at [::1] either.
  ListenersAt(AF_INET6, networkPort, ipv6);
  bool foreign = !held.Running();
  for (const std::vector<TcpEntry>* side : {&ipv4, &ipv6})
    for (const TcpEntry& entry : *side) foreign = foreign || entry.pid != process;
  return foreign ? PortListener::kSomeoneElse : PortListener::kOurs;
}
