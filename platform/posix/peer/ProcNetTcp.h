// Who owns a TCP socket, as the tables /proc/net/tcp and /proc/net/tcp6 list
// it: the owner lookup where sock_diag is refused, as in sandboxes that forbid
// netlink sockets.
#pragma once

#include "platform/posix/peer/OwnerAnswer.h"
#include "platform/posix/peer/TcpEndpoint.h"

// The owner of the socket whose own address is source and whose peer is
// destination, both of one family. An IPv6 client socket connected to
// 127.0.0.1 is listed in tcp6 with IPv4-mapped addresses, so for IPv4 both
// tables are read; IPv6 sockets are in tcp6 alone. CannotTell when no table
// that may list it can be read; NoSuchSocket when none lists it.
OwnerAnswer OwnerFromProcNet(const TcpEndpoint& source, const TcpEndpoint& destination);

// The same from one table open as fd, in the form of tcp6 when ipv6; read up
// to the matching line. CannotTell when fd holds no table heading;
// NoSuchSocket for IPv6 endpoints in the IPv4 form, which cannot list them.
OwnerAnswer OwnerInProcNetTable(int fd, bool ipv6, const TcpEndpoint& source, const TcpEndpoint& destination);
