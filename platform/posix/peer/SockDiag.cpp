#include "platform/posix/peer/SockDiag.h"

#include "platform/SteadyClock.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int KernelChannel() {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (connect(fd, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SockDiagChannel& SockDiagChannel::OfThread() {
  thread_local SockDiagChannel channel(KernelChannel());
  return channel;
}

SockDiagChannel::SockDiagChannel(int fd) : m_fd(fd) {}

SockDiagChannel::~SockDiagChannel() {
  if (m_fd >= 0) close(m_fd);
}

OwnerAnswer SockDiagChannel::OwnerOf(const TcpEndpoint& source, const TcpEndpoint& destination) {
  const OwnerAnswer cannotTell;
  if (m_fd < 0 || source.family == AF_UNSPEC || source.family != destination.family) return cannotTell;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++m_sequence;
  message.request.sdiag_family = source.family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = source.port;
  message.request.id.idiag_dport = destination.port;
  // Both families' addresses in network order, an IPv4 one in the first word.
  std::memcpy(message.request.id.idiag_src, source.address, static_cast<size_t>(source.AddressLength()));
  std::memcpy(message.request.id.idiag_dst, destination.address, static_cast<size_t>(destination.AddressLength()));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  ssize_t sent;
  do {
    sent = send(m_fd, &message, sizeof message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) return cannotTell;

  // The kernel answers within the send as a rule, so the reply is read at
  // once; only a reply still missing is waited for, up to the time limit.
  int64_t deadline = 0;
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    ssize_t n = recv(m_fd, reply, sizeof reply, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int64_t now = SteadyMs();
      if (deadline == 0) deadline = now + kTimeLimitMs;
      if (now >= deadline) return cannotTell;
      pollfd ready{m_fd, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return cannotTell;
      continue;
    }
    if (n <= 0) return cannotTell;
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
          static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT)
        return OwnerAnswer{OwnerKnown::NoSuchSocket, 0, 0};
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return cannotTell;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return cannotTell;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return OwnerAnswer{OwnerKnown::Owner, static_cast<uid_t>(diag->idiag_uid), static_cast<ino_t>(diag->idiag_inode)};
    }
  }
}
