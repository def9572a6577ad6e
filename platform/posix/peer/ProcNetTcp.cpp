#include "platform/posix/peer/ProcNetTcp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// The owner on a line split into its columns, if it lists the socket.
bool OwnerOnLine(const std::string_view (&columns)[kInodeColumn + 1], bool ipv6, const TableAddress& source,
                 const TableAddress& destination, OwnerAnswer& owner) {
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

// What one table says of the sockets still unknown (answers CannotTell) or
// known to be absent from another table; reading stops once each is found.
// lines counts down the lines left to read. FALSE when the table cannot be read
// to its end: no heading, or the bound reached.
bool ReadTable(int fd, bool ipv6, std::span<SocketLookup> sockets, std::span<OwnerAnswer> found, size_t& lines) {
  struct Wanted {
    TableAddress from, to;
    size_t index;
  };
  std::vector<Wanted> wanted;
  for (size_t i = 0; i < sockets.size(); ++i) {
    const SocketLookup& socket = sockets[i];
    if (socket.answer.known == OwnerKnown::Owner) continue;
    if (!ipv6 && socket.source.family == AF_INET6) continue;  // the IPv4 form cannot list it
    wanted.push_back(Wanted{Expected(socket.source, ipv6), Expected(socket.destination, ipv6), i});
  }
  if (wanted.empty()) return true;
  // A table of many sockets is large; it is read a piece at a time, and only
  // up to the last line that is looked for.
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
        if (line.find("local_address") == std::string_view::npos) return false;
        heading = false;
        continue;
      }
      if (lines == 0) return false;
      --lines;
      std::string_view columns[kInodeColumn + 1];
      if (Columns(line, columns) <= kInodeColumn) continue;
      for (size_t k = 0; k < wanted.size(); ++k) {
        OwnerAnswer owner;
        if (!OwnerOnLine(columns, ipv6, wanted[k].from, wanted[k].to, owner)) continue;
        found[wanted[k].index] = owner;
        wanted[k] = wanted.back();
        wanted.pop_back();
        break;
      }
      if (wanted.empty()) return true;
    }
    pending.erase(0, start);
  }
  return !heading;
}

// Reads the table at path for the sockets; a socket it lists gets its owner,
// one it does not list NoSuchSocket unless another table could tell less.
void ReadTableAt(const char* path, bool ipv6, std::span<SocketLookup> sockets, size_t& lines,
                 std::vector<bool>& toldAbsent) {
  std::vector<OwnerAnswer> found(sockets.size());
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  const bool whole = fd >= 0 && ReadTable(fd, ipv6, sockets, found, lines);
  if (fd >= 0) close(fd);
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (sockets[i].answer.known == OwnerKnown::Owner) continue;
    if (found[i].known == OwnerKnown::Owner)
      sockets[i].answer = found[i];
    else if (whole && (ipv6 || sockets[i].source.family == AF_INET))
      toldAbsent[i] = true;
  }
}

}  // namespace

OwnerAnswer OwnerInProcNetTable(int fd, bool ipv6, const TcpEndpoint& source, const TcpEndpoint& destination,
                                size_t mostLines) {
  if (!ipv6 && source.family == AF_INET6) return OwnerAnswer{OwnerKnown::NoSuchSocket, 0};
  SocketLookup socket{source, destination, OwnerAnswer{}};
  OwnerAnswer found;
  size_t lines = mostLines;
  if (!ReadTable(fd, ipv6, std::span(&socket, 1), std::span(&found, 1), lines)) return found;
  return found.known == OwnerKnown::Owner ? found : OwnerAnswer{OwnerKnown::NoSuchSocket, 0, 0};
}

void OwnersFromProcNet(std::span<SocketLookup> sockets, size_t mostLines) {
  // An IPv6 client socket connected to 127.0.0.1 is listed in tcp6 with
  // IPv4-mapped addresses, so IPv4 sockets are looked for in both tables.
  std::vector<bool> toldAbsent(sockets.size(), false);
  bool anyIpv4 = false;
  for (SocketLookup& socket : sockets) {
    socket.answer = OwnerAnswer{};
    anyIpv4 = anyIpv4 || socket.source.family == AF_INET;
  }
  size_t lines = mostLines;
  if (anyIpv4) ReadTableAt("/proc/net/tcp", false, sockets, lines, toldAbsent);
  ReadTableAt("/proc/net/tcp6", true, sockets, lines, toldAbsent);
  for (size_t i = 0; i < sockets.size(); ++i) {
    SocketLookup& socket = sockets[i];
    const bool valid = socket.source.family != AF_UNSPEC && socket.source.family == socket.destination.family;
    if (!valid)
      socket.answer = OwnerAnswer{};
    else if (socket.answer.known != OwnerKnown::Owner && toldAbsent[i])
      socket.answer = OwnerAnswer{OwnerKnown::NoSuchSocket, 0, 0};
  }
}

OwnerAnswer OwnerFromProcNet(const TcpEndpoint& source, const TcpEndpoint& destination) {
  SocketLookup socket{source, destination, OwnerAnswer{}};
  OwnersFromProcNet(std::span(&socket, 1));
  return socket.answer;
}
