#include "platform/CAsyncSocket.h"

#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/loop/SocketRegistration.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/peer/PeerUser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// How many waiting connections one accept takes where the owner check reads
// the /proc tables: one reading of the tables tells the owners of them all.
constexpr size_t kProcNetBatch = 32;

// Takes a batch of waiting connections into the listener's queue, which is
// empty here, each with its owner as one reading of the tables tells it.
// FALSE, with errno, when none was waiting.
bool TakeWaitingConnections(int listenFd, ListenerPart& listener, SocketRegistration* registration) {
  std::vector<AcceptedClient>& taken = listener.accepted;
  while (taken.size() < kProcNetBatch) {
    AcceptedClient& client = taken.emplace_back();
    client.peerLength = sizeof client.peer;
    client.fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&client.peer), &client.peerLength,
                        SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client.fd >= 0) continue;
    const int error = errno;
    taken.pop_back();
    if (!taken.empty()) break;  // the rest waits for the next round
    if (OutOfResources(error)) EventLoop::Current().PauseAccept(registration);
    errno = error;
    return false;
  }
  TcpEndpoint peers[kProcNetBatch];
  bool own[kProcNetBatch];
  for (size_t i = 0; i < taken.size(); ++i) peers[i] = TcpEndpoint::Of(taken[i].peer);
  PeersAreOwnUser(listener.local, std::span(peers, taken.size()), std::span(own, taken.size()));
  for (size_t i = 0; i < taken.size(); ++i) taken[i].owner = own[i] ? PeerOwner::Ours : PeerOwner::Other;
  return true;
}

// The socket address for the text (an IPv4 address, or an IPv6 one, which
// has a ':'; null for every IPv4 address) and port; 0 when the text is none.
socklen_t AddressFor(LPCWSTR text, UINT port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  const std::string address = text != nullptr ? ToUtf8(text) : std::string();
  if (address.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1 ? sizeof v6 : 0;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<uint16_t>(port));
  v4.sin_addr.s_addr = htonl(INADDR_ANY);
  if (text != nullptr && inet_pton(AF_INET, address.c_str(), &v4.sin_addr) != 1) return 0;
  return sizeof v4;
}

}  // namespace

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent, LPCWSTR lpszSocketAddress) {
  if (m_hSocket != INVALID_SOCKET) {
    errno = EINVAL;
    return FALSE;
  }
  sockaddr_storage address;
  const socklen_t addressLength = AddressFor(lpszSocketAddress, nSocketPort, address);
  if (addressLength == 0) {
    errno = EINVAL;
    return FALSE;
  }
  // A system without IPv6 refuses the family here (EAFNOSUPPORT), one
  // without ::1 the bind below (EADDRNOTAVAIL).
  int fd = socket(address.ss_family, nSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  // On Linux SO_REUSEADDR only lets a port whose connections wait in
  // TIME_WAIT be bound again; it never lets two sockets listen on one port.
  const int reuse = 1;
  if (nSocketType == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return FALSE;
  }
  // A listener-to-be: who may connect is settled now, before anyone can.
  if (lEvent & FD_ACCEPT) ProcessOwnerSource();
  m_hSocket = fd;
  m_registration = EventLoop::Current().Register(this, fd, lEvent, false);
  return TRUE;
}

BOOL CAsyncSocket::Attach(SOCKET hSocket, long lEvent) {
  if (m_hSocket != INVALID_SOCKET || hSocket == INVALID_SOCKET) {
    errno = EINVAL;
    return FALSE;
  }
  int flags = fcntl(hSocket, F_GETFL);
  if (flags < 0 || fcntl(hSocket, F_SETFL, flags | O_NONBLOCK) != 0) return FALSE;
  fcntl(hSocket, F_SETFD, FD_CLOEXEC);
  m_hSocket = hSocket;
  m_registration = EventLoop::Current().Register(this, hSocket, lEvent, true);
  return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& rConnectedSocket, void* lpSockAddr, int* lpSockAddrLen) {
  if (m_hSocket == INVALID_SOCKET || rConnectedSocket.m_hSocket != INVALID_SOCKET) {
    errno = EINVAL;
    return FALSE;
  }
  ListenerPart& listener = m_registration->listener;
  if (listener.local.family == AF_UNSPEC) {
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return FALSE;
    listener.local = TcpEndpoint::Of(local);
    // The one place that corks: responses go out in pieces of a buffer;
    // corked, the pieces leave in full segments, and the shutdown that ends
    // every response sends the rest. Accepted connections take the option
    // over from the listener. The bytes before a send from a file ask for
    // the same once more with MSG_MORE (kSendFlagBeforeFile, FileSend.cpp),
    // which still holds them should the cork ever be taken off.
    int one = 1;
    setsockopt(m_hSocket, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
  }
  // Where the owner check reads the /proc tables, connections are taken in
  // batches, one reading for all; elsewhere one at a time, as they come.
  AcceptedClient next;
  if (listener.HoldsAccepted() || ProcessOwnerSource() == OwnerSource::ProcNet) {
    if (!listener.HoldsAccepted() && !TakeWaitingConnections(m_hSocket, listener, m_registration)) return FALSE;
    next = listener.TakeAccepted();
  } else {
    next.peerLength = sizeof next.peer;
    next.fd = accept4(m_hSocket, reinterpret_cast<sockaddr*>(&next.peer), &next.peerLength,
                      SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (next.fd < 0) {
      if (OutOfResources(errno)) {
        int error = errno;
        EventLoop::Current().PauseAccept(m_registration);
        errno = error;
      }
      return FALSE;
    }
  }
  const int fd = std::exchange(next.fd, -1);
  const sockaddr_storage& peer = next.peer;
  const socklen_t peerLength = next.peerLength;
  if (lpSockAddr != nullptr && lpSockAddrLen != nullptr) {
    int room = *lpSockAddrLen < static_cast<int>(peerLength) ? *lpSockAddrLen : static_cast<int>(peerLength);
    std::memcpy(lpSockAddr, &peer, static_cast<size_t>(room > 0 ? room : 0));
    *lpSockAddrLen = static_cast<int>(peerLength);
  }
  rConnectedSocket.m_hSocket = fd;
  rConnectedSocket.m_registration =
      EventLoop::Current().Register(&rConnectedSocket, fd, m_registration->events, true);
  // Kept for PeerProcesses.cpp, which asks who holds the client's end.
  rConnectedSocket.m_registration->local = listener.local;
  rConnectedSocket.m_registration->peer = TcpEndpoint::Of(peer);
  rConnectedSocket.m_registration->peerOwner = next.owner;
  return TRUE;
}

BOOL CAsyncSocket::AsyncSelect(long lEvent) {
  if (m_registration == nullptr) {
    errno = ENOTSOCK;
    return FALSE;
  }
  m_registration->ShutdownNow();
  m_registration->events = lEvent;
  EventLoop::Current().SelectionChanged(m_registration);
  return TRUE;
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
  SocketRegistration* reg = m_registration;
  if (reg != nullptr && reg->ahead.Holds() && nBufLen > 0) {
    // What the loop received on its way to the notification comes first, as
    // it came first from the socket.
    ReadAhead& ahead = reg->ahead;
    if (ahead.bytes.empty()) {
      errno = ahead.error;
      if ((nFlags & MSG_PEEK) == 0) ahead.error = 0;
      return SOCKET_ERROR;
    }
    const size_t n = std::min(ahead.bytes.size(), static_cast<size_t>(nBufLen));
    std::memcpy(lpBuf, ahead.bytes.data(), n);
    if ((nFlags & MSG_PEEK) == 0) {
      ahead.bytes.erase(0, n);
      if (!ahead.bytes.empty()) EventLoop::Current().ReadAheadLeft(reg);
    }
    return static_cast<int>(n);
  }
  if (reg != nullptr) reg->ShutdownNow();
  ssize_t n;
  do {
    n = recv(m_hSocket, lpBuf, static_cast<size_t>(nBufLen), nFlags);
  } while (n < 0 && errno == EINTR);
  if (reg != nullptr && (nFlags & MSG_PEEK) == 0)
    reg->input = n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? InputState::Drained
                                                                                : InputState::MayWait;
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
  if (m_registration != nullptr) m_registration->ShutdownNow();
  ssize_t n;
  do {
    n = send(m_hSocket, lpBuf, static_cast<size_t>(nBufLen), nFlags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A send that would block or took only part means the socket is full: the
  // next OnSend waits until it can take data again.
  if (m_registration != nullptr) EventLoop::Current().SendReturned(m_registration, n, static_cast<size_t>(nBufLen));
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

void CAsyncSocket::ShutdownBeforeClose() {
  SocketRegistration* reg = m_registration;
  if (reg == nullptr || !reg->connected) {
    ::shutdown(m_hSocket, SHUT_RDWR);
    return;
  }
  // The close follows at once and sends the same FIN: one call does for both.
  EventLoop::Current().ShutdownAtClose(reg);
}

void CAsyncSocket::Close() {
  if (SocketRegistration* reg = m_registration) {
    // Input still unread (or unknown) at the close resets the connection:
    // the FIN the shutdown was asked for goes out before it.
    const bool unread = !reg->ahead.bytes.empty() || reg->input == InputState::MayWait;
    if (unread) reg->ShutdownNow();
    if (!reg->ahead.bytes.empty()) {
      // Bytes the loop took out of the socket count as unread, as they
      // would have in the socket: the close resets.
      linger abort{1, 0};
      setsockopt(m_hSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    reg->shutdown = ShutdownState::Done;
  }
  if (m_registration != nullptr) EventLoop::Current().Unregister(m_registration);
  m_registration = nullptr;
  if (m_hSocket != INVALID_SOCKET) close(m_hSocket);
  m_hSocket = INVALID_SOCKET;
}

BOOL CAsyncSocket::GetSockName(CString& rSocketAddress, UINT& rSocketPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FALSE;
  const TcpEndpoint own = TcpEndpoint::Of(address);
  if (own.family == AF_UNSPEC) {
    errno = EAFNOSUPPORT;
    return FALSE;
  }
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(own.family, own.address, text, sizeof text);
  WCHAR wide[INET6_ADDRSTRLEN] = {};
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, INET6_ADDRSTRLEN);
  rSocketAddress = wide;
  rSocketPort = ntohs(own.port);
  return TRUE;
}
