// How a listener takes a port asked for by number, the site's remembered one,
// without ever sharing it. Every listener is bound with SO_EXCLUSIVEADDRUSE,
// on every Windows: no later socket of any program or user, with
// SO_REUSEADDR or without, can then bind the port beside it ("Using
// SO_REUSEADDR and SO_EXCLUSIVEADDRUSE", Microsoft Learn). SO_REUSEADDR is
// never set: with it a second socket that also sets it may bind the same
// address and port, and which of them gets a connection is undefined; XP,
// which lacks the enhanced socket security of Windows Server 2003 and later,
// lets any socket do so. The price, documented on the same page: a port
// whose earlier exclusive connections still linger cannot be bound
// exclusively until they are gone. The server's connections leave the
// first close to their clients (conn/ClosingConnections.h), so TIME_WAIT
// falls on the clients' side; one the server had to close itself, a client
// that did not close in time, still lingers on the server's side, so a
// refused bind is tried again for a short while when the system's TCP
// tables list nothing else at the port; past that, or when anything else
// holds it, the run takes a port of the system's choice.
#pragma once

#include <windows.h>

// What the TCP tables list at the port whose exclusive bind was refused.
enum class PortHolders {
  kOnlyTimeWait,   // connections in TIME_WAIT and nothing else: they end on their own
  kInUse,          // a listener or a live connection
  kNothingListed,  // a socket bound without listening, which is in neither table
  kUnknown,        // the tables cannot be read
};

enum class RefusedBind { kTryAgain, kGiveUp };

// Pause between tries, and how long after the first refusal they go on.
constexpr DWORD kBindRetryMs = 100;
constexpr DWORD kBindRetryForMs = 3000;

// The step after an exclusive bind of a port asked for by number was refused
// as in use, waitedMs after the first refusal. Pure.
RefusedBind AfterRefusedBind(PortHolders holders, DWORD waitedMs);
