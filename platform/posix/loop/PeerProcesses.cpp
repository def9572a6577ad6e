#include "platform/PeerProcesses.h"

#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/loop/SocketRegistration.h"
#include "platform/posix/peer/ClientOwners.h"
#include "platform/posix/peer/PeerUser.h"

// Both read the ends the accept kept in the connection's registration; an
// attached socket has none, which no owner check passes.
BOOL PeerHasOurOwner(const CAsyncSocket& connection) {
  const SocketRegistration* reg = EventLoop::RegistrationOf(connection);
  if (reg == nullptr || reg->peer.family == AF_UNSPEC || reg->peer.family != reg->local.family) return FALSE;
  return PeerIsOwnUser(reg->local, reg->peer) ? TRUE : FALSE;
}

std::vector<uint32_t> PeerHolders(const CAsyncSocket& connection, const std::vector<uint32_t>& likely) {
  const SocketRegistration* reg = EventLoop::RegistrationOf(connection);
  if (reg == nullptr || reg->peer.family == AF_UNSPEC) return {};
  return HoldersOfClient(reg->local, reg->peer, likely);
}
