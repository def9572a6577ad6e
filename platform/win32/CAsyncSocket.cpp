#include "platform/CAsyncSocket.h"

#include "platform/win32/SocketWindow.h"
#include "platform/win32/TcpTable.h"

#include <ws2tcpip.h>

#include <string>

namespace {

// A socket address of either family, as bind and getsockname take it.
struct SocketAddress {
  SOCKADDR_STORAGE storage = {};
  int length = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// The address text with the port: dotted IPv4 as inet_addr reads it (any
// address when null), or IPv6 in colon notation through WSAStringToAddressW,
// which XP's ws2_32 has (inet_pton came with Vista). Anything but ASCII makes
// it unreadable, as it should.
bool MakeAddress(LPCWSTR text, UINT port, SocketAddress& out) {
  std::string ascii;
  for (LPCWSTR p = text; p != nullptr && *p != 0; ++p) ascii += (*p < 0x80) ? static_cast<char>(*p) : '?';
  if (ascii.find(':') != std::string::npos) {
    // The bracketed form WSAStringToAddressW also reads may carry a port of
    // its own, which nSocketPort would contradict.
    if (ascii.find('[') != std::string::npos) return false;
    std::wstring copy(ascii.begin(), ascii.end());
    out.length = sizeof out.storage;
    if (WSAStringToAddressW(copy.data(), AF_INET6, nullptr, out.get(), &out.length) != 0) return false;
    reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(static_cast<u_short>(port));
    return true;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<u_short>(port));
  v4->sin_addr.s_addr = htonl(INADDR_ANY);
  out.length = sizeof *v4;
  if (text == nullptr) return true;
  v4->sin_addr.s_addr = inet_addr(ascii.c_str());
  return v4->sin_addr.s_addr != INADDR_NONE || ascii == "255.255.255.255";
}

bool OutOfResources(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

// A new socket bound to the address, a stream socket exclusively
// (platform/win32/PortTaking.h); INVALID_SOCKET with the error set on
// failure.
SOCKET BoundSocket(SocketAddress& address, int type) {
  SOCKET handle = socket(address.storage.ss_family, type, 0);
  if (handle == INVALID_SOCKET) return INVALID_SOCKET;
  if (type == SOCK_STREAM) {
    const BOOL on = TRUE;
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  }
  if (bind(handle, address.get(), address.length) == SOCKET_ERROR) {
    int error = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(error);
    return INVALID_SOCKET;
  }
  return handle;
}

}  // namespace

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent, LPCWSTR lpszSocketAddress) {
  if (m_hSocket != INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  SocketAddress address;
  if (!MakeAddress(lpszSocketAddress, nSocketPort, address)) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  SOCKET handle = BoundSocket(address, nSocketType);
  // A port asked for by number (the one the site had last time) that only
  // its own earlier connections in TIME_WAIT hold is tried again for a short
  // while, so that a quick restart keeps the site's origin when they end in
  // time. Anything else on the port, a listener or a live connection, keeps
  // it refused at once.
  int error = handle == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (error == WSAEADDRINUSE && nSocketType == SOCK_STREAM && nSocketPort != 0) {
    const DWORD firstRefusal = GetTickCount();
    while (error == WSAEADDRINUSE &&
           AfterRefusedBind(HoldersAt(address.get()), GetTickCount() - firstRefusal) == RefusedBind::kTryAgain) {
      Sleep(kBindRetryMs);
      handle = BoundSocket(address, nSocketType);
      error = handle == INVALID_SOCKET ? WSAGetLastError() : 0;
    }
    // Reading the tables sets the thread's last error, which is Winsock's
    // too: the caller must still see the bind's.
    WSASetLastError(error);
  }
  if (handle == INVALID_SOCKET) return FALSE;
  // Asking for notifications also makes the socket non-blocking.
  SocketRegistration* reg = SocketWindow::Current()->Register(this, handle, lEvent, false);
  if (reg == nullptr) {
    int error = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(error);
    return FALSE;
  }
  m_hSocket = handle;
  m_registration = reg;
  return TRUE;
}

BOOL CAsyncSocket::Attach(SOCKET hSocket, long lEvent) {
  if (m_hSocket != INVALID_SOCKET || hSocket == INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  SocketRegistration* reg = SocketWindow::Current()->Register(this, hSocket, lEvent, true);
  if (reg == nullptr) return FALSE;
  m_hSocket = hSocket;
  m_registration = reg;
  return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& rConnectedSocket, void* lpSockAddr, int* lpSockAddrLen) {
  if (m_registration == nullptr || rConnectedSocket.m_hSocket != INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  SOCKET handle = accept(m_hSocket, static_cast<sockaddr*>(lpSockAddr), lpSockAddrLen);
  if (handle == INVALID_SOCKET) {
    int error = WSAGetLastError();
    if (OutOfResources(error)) m_registration->window->PauseAccept(m_registration);
    WSASetLastError(error);
    return FALSE;
  }
  SocketRegistration* reg = m_registration->window->Register(&rConnectedSocket, handle, m_registration->events, true);
  if (reg == nullptr) {
    int error = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(error);
    return FALSE;
  }
  rConnectedSocket.m_hSocket = handle;
  rConnectedSocket.m_registration = reg;
  return TRUE;
}

BOOL CAsyncSocket::AsyncSelect(long lEvent) {
  if (m_registration == nullptr) {
    WSASetLastError(WSAENOTSOCK);
    return FALSE;
  }
  return m_registration->window->Select(m_registration, lEvent);
}

int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags) {
  int n = recv(m_hSocket, static_cast<char*>(lpBuf), nBufLen, nFlags);
  if (m_registration != nullptr) m_registration->window->Received(m_registration);
  return n;
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags) {
  int n = send(m_hSocket, static_cast<const char*>(lpBuf), nBufLen, nFlags);
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && m_registration != nullptr)
    SocketWindow::SendBlocked(m_registration);
  return n;
}

// Here the shutdown stays a call of its own, before the close.
void CAsyncSocket::ShutdownBeforeClose() { ::shutdown(m_hSocket, SD_BOTH); }

void CAsyncSocket::Close() {
  if (m_hSocket != INVALID_SOCKET) closesocket(m_hSocket);
  m_hSocket = INVALID_SOCKET;
  // After the handle is closed no event can be posted for it any more.
  if (m_registration != nullptr) m_registration->window->Unregister(m_registration);
  m_registration = nullptr;
}

BOOL CAsyncSocket::GetSockName(CString& rSocketAddress, UINT& rSocketPort) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (getsockname(m_hSocket, address.get(), &address.length) == SOCKET_ERROR) return FALSE;
  CString text;
  if (address.storage.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    rSocketPort = ntohs(v6->sin6_port);
    // Without a port the text is the address alone, not "[address]:port".
    v6->sin6_port = 0;
    WCHAR buffer[64];
    DWORD size = sizeof buffer / sizeof buffer[0];
    if (WSAAddressToStringW(address.get(), address.length, nullptr, buffer, &size) == 0) text = buffer;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    rSocketPort = ntohs(v4->sin_port);
    for (const char* p = inet_ntoa(v4->sin_addr); p != nullptr && *p != 0; ++p) text += static_cast<WCHAR>(*p);
  }
  rSocketAddress = text;
  return TRUE;
}
