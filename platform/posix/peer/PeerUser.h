// Who is on the other end of an accepted loopback connection. 127.0.0.1 is
// open to every user of the machine, so the accept path serves only
// connections whose client socket belongs to the user running the launcher,
// wherever the system can say who that is.
#pragma once

#include "platform/posix/peer/TcpEndpoint.h"

#include <cstdint>
#include <span>

// Where the owner of a client socket is learnt: the kernel's sock_diag
// (falling back to the /proc tables for a socket it cannot tell about), the
// /proc tables alone (sandboxes that refuse netlink sockets), or nowhere.
enum class OwnerSource : uint8_t { SockDiag, ProcNet, Nobody };

// Looks up the owner of a probe listener of its own with each source in
// turn and returns the first that names it. A probe that cannot be made at
// all gives SockDiag: with no proof that nobody can tell, the check stays on.
OwnerSource ProbeOwnerSource();

// The process's source, probed the first time it is asked for; the backend
// asks when the first listening socket is created, before anyone can
// connect. When nobody can tell, one line on standard error says so.
OwnerSource ProcessOwnerSource();

// TRUE when the TCP socket whose own address is `peer` and whose peer is
// `local` (the client's end of a connection accepted at `local`, on either
// family) belongs to this process's real user, and for every connection when
// the process's source is Nobody. Otherwise any failure to tell counts as
// someone else.
bool PeerIsOwnUser(const TcpEndpoint& local, const TcpEndpoint& peer);
// The same for connections accepted together at local: own[i] for peers[i].
// Where the /proc tables are asked, they are read once for all of them,
// within kMostTableLines; a connection the reading cannot tell of counts as
// someone else's.
void PeersAreOwnUser(const TcpEndpoint& local, std::span<const TcpEndpoint> peers, std::span<bool> own);
