#include "platform/posix/loop/SocketRegistration.h"

#include "platform/Winsock.h"

#include <sys/epoll.h>
#include <sys/socket.h>

void SocketRegistration::ShutdownNow() {
  if (shutdown != ShutdownState::AtClose) return;
  shutdown = ShutdownState::Done;
  ::shutdown(fd, SHUT_RDWR);
}

uint32_t EpollMaskFor(const SocketRegistration& reg) {
  uint32_t mask = 0;
  if (!reg.connected) {
    if ((reg.events & FD_ACCEPT) && !reg.listener.AcceptPaused()) mask |= EPOLLIN;
    return mask;
  }
  if (reg.events & FD_READ) mask |= EPOLLIN | EPOLLRDHUP;
  // Without FD_READ only the peer's close is of interest: waiting data would
  // otherwise wake the loop over and over.
  if ((reg.events & FD_CLOSE) && reg.peerClose == PeerClose::Open) mask |= EPOLLRDHUP;
  if (reg.write == WriteState::OwedAndSendBlocked) mask |= EPOLLOUT;
  return mask;
}
