// Who serves a port of this machine's loopback, as the system tells it: what
// a second launcher asks before it sends a browser on the site's profile to
// http://localhost:PORT/, where any local program may listen once the
// first launcher has ended. The app (BrowserSession) decides what follows;
// each backend answers (posix/peer/ListenerOwner.cpp,
// win32/ListenerOwner.cpp).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

enum class PortListener : uint8_t {
  kOurs,         // every listener a browser may reach there is ours (see below)
  kNobody,       // nothing listens at 127.0.0.1:PORT
  kSomeoneElse,  // a listener there is another's, or its owner cannot be told
};

// The listener that a connection to 127.0.0.1:port reaches (one bound to
// the wildcard address counts), and the one at [::1]:port when one listens
// there, since a browser may try ::1 first. kOurs when all of them belong to
//  - POSIX: this process's real user; process is not asked, since a process
//    id of another PID namespace names another process, or none, here;
//  - Windows: process, which still runs.
// Called by the app on its browser thread; nothing is kept between calls.
PortListener ListenerAtLoopbackPort(UINT port, DWORD process);
