// Who owns a TCP socket, as the tables /proc/net/tcp and /proc/net/tcp6 list
// it: the owner lookup where sock_diag is refused, as in sandboxes that forbid
// netlink sockets.
#pragma once

#include "platform/posix/peer/OwnerAnswer.h"
#include "platform/posix/peer/TcpEndpoint.h"

#include <cstddef>
#include <span>

// Another user can make the tables as long as they like (each connection is
// a line), so a lookup reads this many lines at most over the tables it
// reads: past them, what was not found yet is CannotTell. The kernel writes
// 36k lines in about 100 ms; a bound in lines, not time, gives the same
// answer however busy the machine is.
constexpr size_t kMostTableLines = 100'000;

// One socket looked up: its own address and its peer's, both of one family.
struct SocketLookup {
  TcpEndpoint source;
  TcpEndpoint destination;
  OwnerAnswer answer;  // filled in by the lookup
};

// The owner of the socket whose own address is source and whose peer is
// destination, both of one family. An IPv6 client socket connected to
// 127.0.0.1 is listed in tcp6 with IPv4-mapped addresses, so for IPv4 both
// tables are read; IPv6 sockets are in tcp6 alone. CannotTell when no table
// that may list it can be read; NoSuchSocket when none lists it.
// Within kMostTableLines.
OwnerAnswer OwnerFromProcNet(const TcpEndpoint& source, const TcpEndpoint& destination);
// The same for several sockets, each table read once for all of them, and
// only up to the last line any of them needs; mostLines over the whole lookup.
void OwnersFromProcNet(std::span<SocketLookup> sockets, size_t mostLines = kMostTableLines);

// The same from one table open as fd, in the form of tcp6 when ipv6; read up
// to the matching line. CannotTell when fd holds no table heading, or when
// mostLines lines pass first; NoSuchSocket for IPv6 endpoints in the IPv4
// form, which cannot list them.
OwnerAnswer OwnerInProcNetTable(int fd, bool ipv6, const TcpEndpoint& source, const TcpEndpoint& destination,
                                size_t mostLines = kMostTableLines);
