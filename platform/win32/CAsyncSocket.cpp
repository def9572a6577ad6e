#include "platform/CAsyncSocket.h"

#include "platform/win32/SocketWindow.h"

#include <string>

namespace {

// The dotted address as the bytes inet_addr reads; anything but ASCII makes
// it unreadable, as it should.
std::string DottedAddress(LPCWSTR text) {
  std::string out;
  for (; *text != 0; ++text) out += (*text < 0x80) ? static_cast<char>(*text) : '?';
  return out;
}

bool OutOfResources(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

}  // namespace

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent, LPCWSTR lpszSocketAddress) {
  if (m_hSocket != INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  SOCKET handle = socket(AF_INET, nSocketType, 0);
  if (handle == INVALID_SOCKET) return FALSE;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(nSocketPort));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (lpszSocketAddress != nullptr) {
    std::string dotted = DottedAddress(lpszSocketAddress);
    address.sin_addr.s_addr = inet_addr(dotted.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE && dotted != "255.255.255.255") {
      closesocket(handle);
      WSASetLastError(WSAEINVAL);
      return FALSE;
    }
  }
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    int error = WSAGetLastError();
    closesocket(handle);
    WSASetLastError(error);
    return FALSE;
  }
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
int CAsyncSocket::shutdown(SOCKET s, int how) { return ::shutdown(s, how); }

void CAsyncSocket::Close() {
  if (m_hSocket != INVALID_SOCKET) closesocket(m_hSocket);
  m_hSocket = INVALID_SOCKET;
  // After the handle is closed no event can be posted for it any more.
  if (m_registration != nullptr) m_registration->window->Unregister(m_registration);
  m_registration = nullptr;
}

BOOL CAsyncSocket::GetSockName(CString& rSocketAddress, UINT& rSocketPort) {
  sockaddr_in address = {};
  int length = sizeof address;
  if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) return FALSE;
  CString text;
  for (const char* p = inet_ntoa(address.sin_addr); p != nullptr && *p != 0; ++p) text += static_cast<WCHAR>(*p);
  rSocketAddress = text;
  rSocketPort = ntohs(address.sin_port);
  return TRUE;
}
