// One end of a TCP connection, IPv4 or IPv6, as the owner lookups name it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

struct TcpEndpoint {
  sa_family_t family = AF_UNSPEC;  // AF_INET, AF_INET6, or AF_UNSPEC for none
  uint8_t address[16] = {};        // network order; the first 4 bytes for AF_INET
  uint16_t port = 0;               // network order

  TcpEndpoint() = default;
  TcpEndpoint(const sockaddr_in& a) : family(AF_INET), port(a.sin_port) {  // NOLINT: implicit, as an address names its end
    std::memcpy(address, &a.sin_addr, sizeof a.sin_addr);
  }
  TcpEndpoint(const sockaddr_in6& a) : family(AF_INET6), port(a.sin6_port) {  // NOLINT: implicit, the same
    std::memcpy(address, &a.sin6_addr, sizeof a.sin6_addr);
  }
  // The endpoint of an address of either family; AF_UNSPEC for any other.
  static TcpEndpoint Of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return TcpEndpoint(reinterpret_cast<const sockaddr_in&>(a));
    if (a.ss_family == AF_INET6) return TcpEndpoint(reinterpret_cast<const sockaddr_in6&>(a));
    return TcpEndpoint();
  }
  int AddressLength() const { return family == AF_INET6 ? 16 : 4; }
};
