// The Windows sockets names the system code uses directly: start-up, the
// last error, listen/shutdown on a socket's handle.
#pragma once

#ifdef _WIN32
#include "platform/WinTypes.h"

// Winsock 2 (ws2_32, on every Windows from 95 OSR2 and NT 4 on) for its IPv6
// sockets; the calls and notifications used are those of version 1.1.
#include <winsock2.h>
#else
#include "platform/posix/Winsock.h"
#endif
