#include "platform/posix/peer/ProcNetTcp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The table's state column for TIME_WAIT: such an entry is what is left of a
// closed socket, and its uid column names no owner.
constexpr unsigned kTimeWait = 0x06;
// Columns of a table line: "sl local remote st tx:rx tr:when retrnsmt uid
// timeout inode ...".
constexpr int kLocalColumn = 1;
constexpr int kRemoteColumn = 2;
constexpr int kStateColumn = 3;
constexpr int kUidColumn = 7;
constexpr int kInodeColumn = 9;

// An address as the table prints it: each 32-bit word of the address as it
// lies in memory, in hexadecimal, then ':' and the port in host order.
struct TableAddress {
  uint32_t words[4] = {};
  uint16_t port = 0;
};

TableAddress Expected(const TcpEndpoint& address, bool ipv6) {
  TableAddress out;
  out.port = ntohs(address.port);
  if (address.family == AF_INET6) {
    std::memcpy(out.words, address.address, sizeof out.words);
    return out;
  }
  if (!ipv6) {
    std::memcpy(out.words, address.address, 4);
    return out;
  }
  // ::ffff:a.b.c.d
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], address.address, 4);
  std::memcpy(out.words, &mapped, sizeof out.words);
  return out;
}

bool ParseHex(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
    value = value << 4 | digit;
  }
  return true;
}

bool Matches(std::string_view column, bool ipv6, const TableAddress& wanted) {
  const size_t words = ipv6 ? 4 : 1;
  if (column.size() != words * 8 + 5 || column[words * 8] != ':') return false;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    if (!ParseHex(column.substr(i * 8, 8), word) || word != wanted.words[i]) return false;
  }
  uint32_t port;
  return ParseHex(column.substr(words * 8 + 1), port) && port == wanted.port;
}

// The line's columns, split at blanks; at most inode's column is needed.
int Columns(std::string_view line, std::string_view (&columns)[kInodeColumn + 1]) {
  int count = 0;
  size_t at = 0;
  while (count <= kInodeColumn) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    columns[count++] = line.substr(at, end - at);
    at = end;
  }
  return count;
}

// The owner on this line, if it lists the socket.
bool OwnerOnLine(std::string_view line, bool ipv6, const TableAddress& source, const TableAddress& destination,
                 OwnerAnswer& owner) {
  std::string_view columns[kInodeColumn + 1];
  if (Columns(line, columns) <= kInodeColumn) return false;
  if (!Matches(columns[kLocalColumn], ipv6, source) || !Matches(columns[kRemoteColumn], ipv6, destination))
    return false;
  uint32_t state;
  if (!ParseHex(columns[kStateColumn], state) || state == kTimeWait) return false;
  char* end = nullptr;
  const std::string uid(columns[kUidColumn]);
  const unsigned long value = std::strtoul(uid.c_str(), &end, 10);
  if (end == uid.c_str() || *end != 0) return false;
  const std::string inode(columns[kInodeColumn]);
  const unsigned long long number = std::strtoull(inode.c_str(), &end, 10);
  if (end == inode.c_str() || *end != 0) return false;
  owner = OwnerAnswer{OwnerKnown::Owner, static_cast<uid_t>(value), static_cast<ino_t>(number)};
  return true;
}

OwnerAnswer OwnerInTable(const char* path, bool ipv6, const TcpEndpoint& source, const TcpEndpoint& destination) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OwnerAnswer{};
  const OwnerAnswer answer = OwnerInProcNetTable(fd, ipv6, source, destination);
  close(fd);
  return answer;
}

}  // namespace

OwnerAnswer OwnerInProcNetTable(int fd, bool ipv6, const TcpEndpoint& source, const TcpEndpoint& destination) {
  if (!ipv6 && source.family == AF_INET6) return OwnerAnswer{OwnerKnown::NoSuchSocket, 0};
  const TableAddress from = Expected(source, ipv6);
  const TableAddress to = Expected(destination, ipv6);
  // A table of many sockets is large; it is read a piece at a time, and only
  // up to the line that is looked for.
  std::string pending;
  char piece[64 * 1024];
  bool heading = true;
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(piece, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
      std::string_view line(pending.data() + start, feed - start);
      if (heading) {
        if (line.find("local_address") == std::string_view::npos) return OwnerAnswer{};
        heading = false;
        continue;
      }
      OwnerAnswer owner;
      if (OwnerOnLine(line, ipv6, from, to, owner)) return owner;
    }
    pending.erase(0, start);
  }
  if (heading) return OwnerAnswer{};
  return OwnerAnswer{OwnerKnown::NoSuchSocket, 0, 0};
}

OwnerAnswer OwnerFromProcNet(const TcpEndpoint& source, const TcpEndpoint& destination) {
  if (source.family == AF_UNSPEC || source.family != destination.family) return OwnerAnswer{};
  if (source.family == AF_INET6) return OwnerInTable("/proc/net/tcp6", true, source, destination);
  const OwnerAnswer v4 = OwnerInTable("/proc/net/tcp", false, source, destination);
  if (v4.known == OwnerKnown::Owner) return v4;
  const OwnerAnswer v6 = OwnerInTable("/proc/net/tcp6", true, source, destination);
  if (v6.known == OwnerKnown::Owner) return v6;
  if (v4.known == OwnerKnown::NoSuchSocket || v6.known == OwnerKnown::NoSuchSocket)
    return OwnerAnswer{OwnerKnown::NoSuchSocket, 0, 0};
  return OwnerAnswer{};
}
