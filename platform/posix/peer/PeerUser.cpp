#include "platform/posix/peer/PeerUser.h"

#include "platform/posix/peer/ProcNetTcp.h"
#include "platform/posix/peer/SockDiag.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// A listener of the probe's own on a port of the system's choosing: when the
// probe runs the server's listener is not listening yet. A listening socket
// is named by its own address and an empty peer, in sock_diag's lookup and
// in the /proc tables alike, so no connection (and no handshake) is needed.
bool ProbeListener(const Descriptor& listener, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  return listener.get() >= 0 && bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         listen(listener.get(), 1) == 0 &&
         getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

}  // namespace

OwnerSource ProbeOwnerSource() {
  Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  if (!ProbeListener(listener, address)) return OwnerSource::SockDiag;
  sockaddr_in none{};
  none.sin_family = AF_INET;
  if (SockDiagChannel::OfThread().OwnerOf(address, none).known == OwnerKnown::Owner) return OwnerSource::SockDiag;
  if (OwnerFromProcNet(address, none).known == OwnerKnown::Owner) return OwnerSource::ProcNet;
  return OwnerSource::Nobody;
}

OwnerSource ProcessOwnerSource() {
  static const OwnerSource source = [] {
    const OwnerSource found = ProbeOwnerSource();
    // Not a start-up failure: the launcher works, only without the check, so
    // this is a line on standard error and never a box that waits.
    if (found == OwnerSource::Nobody)
      std::fputs("velmar: cannot tell which user a connection comes from; serving every local connection\n", stderr);
    return found;
  }();
  return source;
}

bool PeerIsOwnUser(const TcpEndpoint& local, const TcpEndpoint& peer) {
  static const uid_t self = getuid();
  const OwnerSource source = ProcessOwnerSource();
  if (peer.family == AF_UNSPEC || peer.family != local.family) return false;
  if (source == OwnerSource::Nobody) return true;
  // The client's socket has the peer's address as its own and ours as its peer.
  // The probe saw sock_diag name an owner, so its "no such socket" is
  // believed: a client gone at once costs no read of the /proc tables.
  OwnerAnswer answer;
  if (source == OwnerSource::SockDiag) answer = SockDiagChannel::OfThread().OwnerOf(peer, local);
  if (answer.known == OwnerKnown::CannotTell) answer = OwnerFromProcNet(peer, local);
  return answer.known == OwnerKnown::Owner && answer.uid == self;
}

void PeersAreOwnUser(const TcpEndpoint& local, std::span<const TcpEndpoint> peers, std::span<bool> own) {
  static const uid_t self = getuid();
  const OwnerSource source = ProcessOwnerSource();
  // The client's socket has the peer's address as its own and ours as its peer.
  std::vector<SocketLookup> lookups;
  std::vector<size_t> looked;
  for (size_t i = 0; i < peers.size(); ++i) {
    const bool valid = peers[i].family != AF_UNSPEC && peers[i].family == local.family;
    own[i] = valid && source == OwnerSource::Nobody;
    if (!valid || source == OwnerSource::Nobody) continue;
    // The probe saw sock_diag name an owner, so its "no such socket" is
    // believed: a client gone at once costs no read of the /proc tables.
    OwnerAnswer answer;
    if (source == OwnerSource::SockDiag) answer = SockDiagChannel::OfThread().OwnerOf(peers[i], local);
    if (answer.known == OwnerKnown::CannotTell) {
      lookups.push_back(SocketLookup{peers[i], local, OwnerAnswer{}});
      looked.push_back(i);
    }
    own[i] = answer.known == OwnerKnown::Owner && answer.uid == self;
  }
  if (lookups.empty()) return;
  OwnersFromProcNet(lookups);
  for (size_t k = 0; k < lookups.size(); ++k)
    own[looked[k]] = lookups[k].answer.known == OwnerKnown::Owner && lookups[k].answer.uid == self;
}
