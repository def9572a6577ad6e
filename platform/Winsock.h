// The Windows sockets 1.1 names the system code uses directly: start-up, the
// last error, and listen/shutdown on a socket's handle.
#pragma once

#ifdef _WIN32
#include "platform/WinTypes.h"

#include <winsock.h>

// Version 1.1 has no names for shutdown's directions.
#ifndef SD_BOTH
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
#endif
// Only winsock2.h names it; the option is the system's (NT 4 SP4 and later).
#ifndef SO_EXCLUSIVEADDRUSE
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#endif
#else
#include "platform/posix/Winsock.h"
#endif
