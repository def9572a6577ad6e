#include "platform/posix/loop/PeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One netlink socket per thread, kept for the thread's life: the lookup runs
// for every accepted connection.
int DiagSocket() {
  thread_local int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  return fd;
}

// The owner of the TCP socket whose own address is `source` and whose peer is
// `destination`; -1 when the kernel names none.
long OwnerOf(const sockaddr_in& source, const sockaddr_in& destination) {
  int nl = DiagSocket();
  if (nl < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  static unsigned sequence = 0;
  message.header.nlmsg_seq = ++sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = source.sin_port;
  message.request.id.idiag_dport = destination.sin_port;
  message.request.id.idiag_src[0] = source.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = destination.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return -1;

  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    ssize_t n = recv(nl, reply, sizeof reply, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      // Replies to an earlier lookup that timed out are not this one's.
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return -1;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      return static_cast<long>(diag->idiag_uid);
    }
  }
}

}  // namespace

bool PeerIsOwnUser(const sockaddr_in& local, const sockaddr_in& peer) {
  static const uid_t self = getuid();
  // The client's socket has the peer's address as its own and ours as its peer.
  long owner = OwnerOf(peer, local);
  return owner >= 0 && static_cast<uid_t>(owner) == self;
}
