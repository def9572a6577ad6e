// The Windows sockets names the system code uses directly: start-up, the
// last error, listen/shutdown on a socket's handle, and whether a loopback
// server listens on [::1] beside 127.0.0.1.
#pragma once

#ifdef _WIN32
#include "platform/WinTypes.h"

// Winsock 2 (ws2_32, on every Windows from 95 OSR2 and NT 4 on) for its IPv6
// sockets; the calls and notifications used are those of version 1.1.
#include <winsock2.h>

// On Windows "localhost" resolves to ::1 first, and a connect refused there
// costs about 2 s of SYN retries before a browser tries 127.0.0.1: a loopback
// server listens on both, on one port.
constexpr bool kListenOnIpv6Loopback = true;
#else
#include "platform/posix/Winsock.h"
#endif
