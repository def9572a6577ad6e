// Who listens at a loopback port, from the owner lookups the accept path
// uses. A listener's peer is the zero address and port, so the same lookup
// of "own address, peer" names it.
#include "platform/ListenerOwner.h"

#include "platform/posix/peer/PeerUser.h"
#include "platform/posix/peer/ProcNetTcp.h"
#include "platform/posix/peer/SockDiag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace {

TcpEndpoint Endpoint(sa_family_t family, const void* address, uint16_t port) {
  TcpEndpoint end;
  end.family = family;
  if (address != nullptr) std::memcpy(end.address, address, static_cast<size_t>(end.AddressLength()));
  end.port = htons(port);
  return end;
}

PortListener Answer(bool reached, bool foreign) {
  if (foreign) return PortListener::kSomeoneElse;
  return reached ? PortListener::kOurs : PortListener::kNobody;
}

bool Foreign(const OwnerAnswer& answer, uid_t self) {
  return answer.known == OwnerKnown::CannotTell || (answer.known == OwnerKnown::Owner && answer.uid != self);
}

// The kernel looks up a listener for a request of this kind as it does for
// an arriving connection, wildcard and dual-stack sockets included: asked
// for 127.0.0.1:PORT, it names the one such a connection reaches. FALSE when
// it did not answer for both sides.
bool FromSockDiag(UINT port, uid_t self, PortListener& result) {
  const in_addr loopback4{htonl(INADDR_LOOPBACK)};
  SockDiagChannel& channel = SockDiagChannel::OfThread();
  const OwnerAnswer v4 = channel.OwnerOf(Endpoint(AF_INET, &loopback4, static_cast<uint16_t>(port)),
                                         Endpoint(AF_INET, nullptr, 0));
  const OwnerAnswer v6 = channel.OwnerOf(Endpoint(AF_INET6, &in6addr_loopback, static_cast<uint16_t>(port)),
                                         Endpoint(AF_INET6, nullptr, 0));
  if (v4.known == OwnerKnown::CannotTell || v6.known == OwnerKnown::CannotTell) return false;
  result = Answer(v4.known == OwnerKnown::Owner, Foreign(v4, self) || Foreign(v6, self));
  return true;
}

// The tables list each listener at the address it is bound to, and cannot
// tell which one a connection would reach: every listener that may take a
// connection to either loopback address must be ours, and one bound to
// 127.0.0.1 or 0.0.0.0 must be there. A [::] listener may be IPv6-only, so
// it does not count as the one that 127.0.0.1 reaches.
PortListener FromProcNet(UINT port, uid_t self) {
  const in_addr loopback4{htonl(INADDR_LOOPBACK)};
  const uint16_t p = static_cast<uint16_t>(port);
  SocketLookup lookups[] = {
      {Endpoint(AF_INET, &loopback4, p), Endpoint(AF_INET, nullptr, 0), {}},
      {Endpoint(AF_INET, nullptr, p), Endpoint(AF_INET, nullptr, 0), {}},
      {Endpoint(AF_INET6, &in6addr_loopback, p), Endpoint(AF_INET6, nullptr, 0), {}},
      {Endpoint(AF_INET6, nullptr, p), Endpoint(AF_INET6, nullptr, 0), {}},
  };
  OwnersFromProcNet(lookups);
  bool foreign = false;
  for (const SocketLookup& lookup : lookups) foreign = foreign || Foreign(lookup.answer, self);
  return Answer(lookups[0].answer.known == OwnerKnown::Owner || lookups[1].answer.known == OwnerKnown::Owner,
                foreign);
}

}  // namespace

PortListener ListenerAtLoopbackPort(UINT port, DWORD) {
  const uid_t self = getuid();
  if (port == 0 || port > 0xFFFF) return PortListener::kNobody;
  PortListener result = PortListener::kSomeoneElse;
  switch (ProcessOwnerSource()) {
    case OwnerSource::SockDiag:
      return FromSockDiag(port, self, result) ? result : FromProcNet(port, self);
    case OwnerSource::ProcNet:
      return FromProcNet(port, self);
    case OwnerSource::Nobody:
      break;  // no owner can be told, so none is ours
  }
  return result;
}
