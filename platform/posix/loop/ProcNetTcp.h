// Who owns an IPv4 TCP socket, as the tables /proc/net/tcp and
// /proc/net/tcp6 list it: the owner lookup where sock_diag is refused, as in
// sandboxes that forbid netlink sockets.
#pragma once

#include "platform/posix/loop/OwnerAnswer.h"

#include <netinet/in.h>

// The owner of the socket whose own address is source and whose peer is
// destination. An IPv6 client socket connected to 127.0.0.1 is listed in
// tcp6 with IPv4-mapped addresses, so both tables are read. CannotTell when
// neither can be read as a table; NoSuchSocket when neither lists it.
OwnerAnswer OwnerFromProcNet(const sockaddr_in& source, const sockaddr_in& destination);

// The same from one table open as fd, in the form of tcp6 when ipv6; read up
// to the matching line. CannotTell when fd holds no table heading.
OwnerAnswer OwnerInProcNetTable(int fd, bool ipv6, const sockaddr_in& source, const sockaddr_in& destination);
