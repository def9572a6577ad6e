// The framework's non-blocking TCP socket (IPv4 and IPv6)
// with notifications delivered on the thread that made it, one at a time, by
// that thread's message loop and never from inside a socket operation:
//   OnAccept   a connection is waiting (while FD_ACCEPT is selected);
//   OnReceive  data is waiting (while FD_READ is selected); dropped when the
//              data is gone by delivery time, repeated while data remains;
//   OnSend     the socket can take data: once at once when FD_WRITE is selected
//              on a socket that can, once after a Send that would block as
//              soon as it can again;
//   OnClose    the peer closed or reset (while FD_CLOSE is selected), only once
//              received data has been read; delivered once.
// AsyncSelect replaces the whole selection. After Close, or destruction, no
// notification reaches the object; an object may destroy itself inside its own
// notification.
#pragma once

#include "platform/CObject.h"
#include "platform/CString.h"
#include "platform/Winsock.h"

struct SocketRegistration;

// How much a backend's loop may read ahead on a connection's behalf on its
// way to the OnReceive (the POSIX loop does, to learn whether data waits; the
// Windows one does not). A Receive of this size takes all of it at once.
constexpr int kReadAheadBytes = 1024;

// Whether the listener's own end of an accepted connection, left in
// TIME_WAIT by closing first, keeps the port from a later bind of the
// listener: on Windows it does, as the listener's bind is exclusive ("Using
// SO_REUSEADDR and SO_EXCLUSIVEADDRUSE", Microsoft Learn; see
// win32/PortTaking.h), and TIME_WAIT falls on the side that closes first
// ("Graceful Shutdown, Linger Options, and Socket Closure"). On POSIX the
// listener's SO_REUSEADDR binds beside them. Known as the code is built, so
// that the POSIX build carries nothing for it.
#ifdef _WIN32
constexpr bool kOwnTimeWaitBlocksRebind = true;
#else
constexpr bool kOwnTimeWaitBlocksRebind = false;
#endif

class CAsyncSocket : public CObject {
 public:
  static const CRuntimeClass classCAsyncSocket;
  const CRuntimeClass* GetRuntimeClass() const override;

  CAsyncSocket();
  ~CAsyncSocket() override;

  // Makes a socket of nSocketType, selects lEvent and binds it to the address
  // and nSocketPort (0: the system picks). The address is dotted IPv4 (any
  // address when null) or IPv6 in colon notation, which makes an IPv6
  // socket; any other text fails with WSAEINVAL. A stream
  // socket takes a port whose earlier connections linger in TIME_WAIT where
  // the system allows that, and never shares its port with another
  // program's socket.
  BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM,
              long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
              LPCWSTR lpszSocketAddress = nullptr);
  // Takes over an open, connected socket handle and selects lEvent for it.
  BOOL Attach(SOCKET hSocket, long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
  // Takes one waiting connection into rConnectedSocket, which has no socket
  // yet; it starts with the listener's selection. FALSE when none was taken;
  // out of descriptors, the listener rests a moment before the next accept.
  // Whoever connected is taken: asking who it is is PeerProcesses.h's. On
  // POSIX the connection is corked (TCP_CORK, see the backend's Accept).
  virtual BOOL Accept(CAsyncSocket& rConnectedSocket, void* lpSockAddr = nullptr, int* lpSockAddrLen = nullptr);
  BOOL AsyncSelect(long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
  // Byte count, 0 once the peer has closed, or SOCKET_ERROR (-1) with the
  // reason in WSAGetLastError (WSAEWOULDBLOCK when the call would block).
  virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
  virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
  virtual void Close();
  // Shuts the connection down both ways, for a caller that closes it next:
  // the POSIX backend defers the call to that Close (or to the socket's next
  // use, or the end of the loop's round), whose FIN the peer sees the same,
  // and saves a system call; the Windows backend calls shutdown now.
  void ShutdownBeforeClose();
  // The local address as dotted text and the port in host order.
  BOOL GetSockName(CString& rSocketAddress, UINT& rSocketPort);

  virtual void OnReceive(int nErrorCode);
  virtual void OnSend(int nErrorCode);
  virtual void OnOutOfBandData(int nErrorCode);
  virtual void OnAccept(int nErrorCode);
  virtual void OnConnect(int nErrorCode);
  virtual void OnClose(int nErrorCode);

  SOCKET m_hSocket;

 private:
  friend class EventLoop;
  // A send on the socket's behalf (FileSend.h), kept in its registration's
  // books as Send is.
  friend int SendFromFile(CAsyncSocket& socket, HANDLE file, int count);
  // The backend's record of this socket in the thread's loop; null while the
  // object has no socket.
  SocketRegistration* m_registration = nullptr;
};
