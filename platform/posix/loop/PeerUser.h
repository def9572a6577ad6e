// Who is on the other end of an accepted loopback connection. 127.0.0.1 is
// open to every user of the machine, so the accept path serves only
// connections whose client socket belongs to the user running the launcher.
#pragma once

#include <netinet/in.h>

// TRUE when the TCP socket whose own address is `peer` and whose peer is
// `local` (the client's end of a connection accepted at `local`) belongs to
// this process's real user. Any failure to tell counts as someone else.
bool PeerIsOwnUser(const sockaddr_in& local, const sockaddr_in& peer);
