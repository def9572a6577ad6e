// Who is on the other end of an accepted loopback connection. 127.0.0.1 is
// open to every user of the machine, so the accept path serves only
// connections whose client socket belongs to the user running the launcher.
#pragma once

// TRUE when the peer of the connected TCP socket fd is a socket on this
// machine owned by this process's real user. Any failure to tell counts as
// someone else.
bool PeerIsOwnUser(int fd);
