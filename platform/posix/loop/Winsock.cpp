#include "platform/Winsock.h"

#include <cerrno>
#include <cstring>

#define WSAVERNOTSUPPORTED 10092

int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData) {
  BYTE major = LOBYTE(wVersionRequested);
  BYTE minor = HIBYTE(wVersionRequested);
  bool supported = (major == 1 && minor >= 1) || (major == 2 && minor <= 2);
  if (lpWSAData != nullptr) {
    std::memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = supported ? wVersionRequested : MAKEWORD(2, 2);
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "POSIX sockets");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
  }
  return supported ? 0 : WSAVERNOTSUPPORTED;
}

int WSACleanup() { return 0; }

// The socket calls leave errno as the system set it; this reads it the way
// Windows sockets report the same conditions.
int WSAGetLastError() {
  switch (errno) {
    case 0: return 0;
    case EAGAIN: return WSAEWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
#endif
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case ENOTCONN: return WSAENOTCONN;
    case ENOTSOCK: return WSAENOTSOCK;
    case EBADF: return WSAENOTSOCK;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EACCES: return WSAEACCES;
    case ENFILE: return WSAENOBUFS;
    case ENOBUFS: return WSAENOBUFS;
    default: return 10000 + errno;
  }
}
