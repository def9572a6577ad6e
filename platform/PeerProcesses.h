// Who is at the far end of an accepted loopback connection, as the system
// tells it. The listener (net/CListenSocket) asks once per accepted
// connection and decides what follows from the answers; each backend
// answers (posix/loop/PeerProcesses.cpp, win32/PeerProcesses.cpp).
#pragma once

#include "platform/CAsyncSocket.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

// TRUE when the socket at the far end of connection belongs to the account
// this process runs as, and for every connection where the system has no
// way to tell anyone's (POSIX: no owner source works, ProcessOwnerSource)
// or the backend does not ask (Windows). FALSE when it is another account's,
// or cannot be told for this connection.
BOOL PeerHasOurOwner(const CAsyncSocket& connection);

// The processes that hold the far end of connection: the first of likely
// that does, alone, when one does (a check of each is cheap where the
// system has a socket's holders only by a search of every process); else
// every process of this account that does. Empty when it cannot be told.
std::vector<uint32_t> PeerHolders(const CAsyncSocket& connection, const std::vector<uint32_t>& likely);
