// The Windows sockets 1.1 names for POSIX (see platform/Winsock.h), with the
// values they have on Windows.
#pragma once

#include "platform/posix/WinTypes.h"

#include <sys/socket.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

#define WSAEWOULDBLOCK 10035
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAECONNRESET 10054
#define WSAENOTCONN 10057
#define WSAENOTSOCK 10038
#define WSAEADDRINUSE 10048
#define WSAEACCES 10013

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

// Grants exactly the version asked for, from 1.1 up to 2.2; 0 on success.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);
int WSACleanup();
// The last socket error of this thread as a Windows sockets code.
int WSAGetLastError();

// listen(SOCKET, int) and shutdown(SOCKET, int) are the system's own socket
// calls here, with the same arguments and results (SD_BOTH is SHUT_RDWR).
static_assert(SD_BOTH == SHUT_RDWR, "shutdown(…, 2) must shut down both directions");
