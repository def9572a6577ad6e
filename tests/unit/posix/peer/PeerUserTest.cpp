// The owner lookup: the sock_diag channel against a fake kernel, the /proc
// table reader against written tables, and both against real connections.
#include "platform/posix/peer/PeerUser.h"
#include "platform/posix/peer/ProcNetTcp.h"
#include "platform/posix/peer/SockDiag.h"

#include "Loopback.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

sockaddr_in Address(const char* dotted, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

// A kernel of the test's own on the other end of a channel.
struct FakeKernel {
  int channelEnd = -1;
  int kernelEnd = -1;
  FakeKernel() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
      channelEnd = ends[0];
      kernelEnd = ends[1];
    }
  }
  ~FakeKernel() {
    if (kernelEnd >= 0) close(kernelEnd);
  }
  // The sequence number of the next request the channel sent.
  uint32_t NextRequest() const {
    alignas(nlmsghdr) char request[512];
    if (recv(kernelEnd, request, sizeof request, 0) < static_cast<ssize_t>(sizeof(nlmsghdr))) return 0;
    return reinterpret_cast<nlmsghdr*>(request)->nlmsg_seq;
  }
  void Reply(uint32_t sequence, uint32_t uid) const {
    struct {
      nlmsghdr header;
      inet_diag_msg diag;
    } reply{};
    reply.header.nlmsg_len = sizeof reply;
    reply.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    reply.header.nlmsg_seq = sequence;
    reply.diag.idiag_uid = uid;
    send(kernelEnd, &reply, sizeof reply, 0);
  }
  void ReplyError(uint32_t sequence, int error) const {
    struct {
      nlmsghdr header;
      nlmsgerr error;
    } reply{};
    reply.header.nlmsg_len = sizeof reply;
    reply.header.nlmsg_type = NLMSG_ERROR;
    reply.header.nlmsg_seq = sequence;
    reply.error.error = -error;
    send(kernelEnd, &reply, sizeof reply, 0);
  }
};

const sockaddr_in kClient = Address("127.0.0.1", 40000);
const sockaddr_in kServer = Address("127.0.0.1", 8080);

}  // namespace

TEST(SockDiag, ALookupTheKernelNeverAnswersEndsAtItsTimeLimit) {
  FakeKernel kernel;
  SockDiagChannel channel(kernel.channelEnd);
  auto lookup = std::async(std::launch::async, [&] { return channel.OwnerOf(kClient, kServer); });
  const bool ended = lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Unblocks a lookup without a time limit, so that the test ends either way.
  if (!ended) shutdown(kernel.kernelEnd, SHUT_RDWR);
  EXPECT_TRUE(ended) << "the lookup blocked past its time limit";
  EXPECT_EQ(lookup.get().known, OwnerKnown::CannotTell);
}

TEST(SockDiag, ALateReplyToAnEarlierLookupIsNotTheAnswer) {
  FakeKernel kernel;
  SockDiagChannel channel(kernel.channelEnd);
  EXPECT_EQ(channel.OwnerOf(kClient, kServer).known, OwnerKnown::CannotTell);
  const uint32_t first = kernel.NextRequest();
  std::thread answering([&] {
    const uint32_t second = kernel.NextRequest();
    kernel.Reply(first, 111);  // the late one
    kernel.Reply(second, 222);
  });
  const OwnerAnswer answer = channel.OwnerOf(kClient, kServer);
  answering.join();
  EXPECT_EQ(answer.known, OwnerKnown::Owner);
  EXPECT_EQ(answer.uid, 222u);
}

TEST(SockDiag, TheKernelsNoSuchSocketIsTakenAndOtherErrorsCannotTell) {
  FakeKernel kernel;
  SockDiagChannel channel(kernel.channelEnd);
  for (auto [error, known] : {std::pair{ENOENT, OwnerKnown::NoSuchSocket}, std::pair{EPERM, OwnerKnown::CannotTell}}) {
    std::thread answering([&, error = error] { kernel.ReplyError(kernel.NextRequest(), error); });
    EXPECT_EQ(channel.OwnerOf(kClient, kServer).known, known) << "errno " << error;
    answering.join();
  }
}

TEST(SockDiag, EachChannelNumbersItsOwnRequests) {
  FakeKernel kernel;
  SockDiagChannel channel(kernel.channelEnd);
  channel.OwnerOf(kClient, kServer);
  const uint32_t first = kernel.NextRequest();
  // Another thread's lookups, in between, through its own channel.
  std::thread([] { SockDiagChannel::OfThread().OwnerOf(kClient, kServer); }).join();
  FakeKernel other;
  SockDiagChannel otherChannel(other.channelEnd);
  otherChannel.OwnerOf(kClient, kServer);
  channel.OwnerOf(kClient, kServer);
  EXPECT_EQ(kernel.NextRequest(), first + 1);
}

namespace {

// The text as an open file, read from its start.
int TableFile(const std::string& text) {
  int fd = memfd_create("table", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write";
  lseek(fd, 0, SEEK_SET);
  return fd;
}

const char kHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const char kHeading6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

}  // namespace

TEST(ProcNetTcp, TablesAreReadByBothAddressesAndTheUidColumn) {
  // 127.0.0.1:40000 (9C40) to 127.0.0.1:8080 (1F90); addresses as the words lie in memory.
  const std::string client = [] {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", kClient.sin_addr.s_addr);
    return std::string(text);
  }();
  const std::string mapped = [] {
    in6_addr a{};
    a.s6_addr[10] = a.s6_addr[11] = 0xff;
    std::memcpy(&a.s6_addr[12], &kClient.sin_addr.s_addr, 4);
    uint32_t w[4];
    std::memcpy(w, &a, sizeof w);
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", w[0], w[1], w[2], w[3]);
    return std::string(text);
  }();
  const std::string rest = " 00000000:00000000 00:00000000 00000000  1234        0 99 1 0 20 4 30 10 -1\n";
  struct Case {
    const char* what;
    bool ipv6;
    std::string table;
    OwnerKnown known;
    uid_t uid;
  } cases[] = {
      {"the client's line names its owner", false,
       kHeading + ("   0: " + client + ":1F90 " + client + ":9C40 01" + rest) +
           ("   1: " + client + ":9C40 " + client + ":1F90 01" + rest),
       OwnerKnown::Owner, 1234},
      {"the server's end alone is not the client's", false,
       kHeading + ("   0: " + client + ":1F90 " + client + ":9C40 01" + rest), OwnerKnown::NoSuchSocket, 0},
      {"what TIME_WAIT leaves names no owner", false,
       kHeading + ("   0: " + client + ":9C40 " + client + ":1F90 06" + rest), OwnerKnown::NoSuchSocket, 0},
      {"a table of no sockets", false, kHeading, OwnerKnown::NoSuchSocket, 0},
      {"an empty file is no table", false, "", OwnerKnown::CannotTell, 0},
      {"an IPv6 client connected to 127.0.0.1", true,
       kHeading6 + ("   0: " + mapped + ":9C40 " + mapped + ":1F90 01" + rest), OwnerKnown::Owner, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = TableFile(c.table);
    ASSERT_GE(fd, 0);
    const OwnerAnswer answer = OwnerInProcNetTable(fd, c.ipv6, kClient, kServer);
    close(fd);
    EXPECT_EQ(answer.known, c.known);
    if (c.known == OwnerKnown::Owner) {
      EXPECT_EQ(answer.uid, c.uid);
      EXPECT_EQ(answer.inode, 99u) << "the inode column";
    }
  }
}

// Another user can make a table as long as they like: past the bound the
// socket counts as one nobody can tell of.
TEST(ProcNetTcp, AReadingPastItsBoundCannotTell) {
  char client[16];
  std::snprintf(client, sizeof client, "%08X", kClient.sin_addr.s_addr);
  const std::string rest = " 00000000:00000000 00:00000000 00000000  1234        0 99 1 0 20 4 30 10 -1\n";
  std::string table = kHeading;
  for (int k = 0; k < 1000; ++k) {
    char line[64];
    std::snprintf(line, sizeof line, "%5d: %s:%04X %s:1F90 01", k, client, 20000 + k, client);
    table += line + rest;
  }
  table += std::string("1000: ") + client + ":9C40 " + client + ":1F90 01" + rest;
  const struct {
    const char* what;
    size_t mostLines;
    OwnerKnown known;
  } cases[] = {
      {"the usual bound", kMostTableLines, OwnerKnown::Owner},
      {"lines enough", 1001, OwnerKnown::Owner},
      {"a line short", 1000, OwnerKnown::CannotTell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = TableFile(table);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(OwnerInProcNetTable(fd, false, kClient, kServer, c.mostLines).known, c.known);
    close(fd);
  }
}

// Several connections accepted together are told apart in one reading: each
// gets its own answer, and one the tables do not list none.
TEST(PeerUser, ABatchOfConnectionsIsToldApart) {
  test::LoopbackPair first, second, third;
  const auto ends = [](const test::LoopbackPair& pair) {
    sockaddr_in client{}, server{};
    socklen_t length = sizeof client;
    getsockname(pair.client, reinterpret_cast<sockaddr*>(&client), &length);
    length = sizeof server;
    getsockname(pair.server, reinterpret_cast<sockaddr*>(&server), &length);
    return std::pair<TcpEndpoint, TcpEndpoint>(client, server);
  };
  std::vector<SocketLookup> lookups;
  for (const test::LoopbackPair* pair : {&first, &second, &third})
    lookups.push_back(SocketLookup{ends(*pair).first, ends(*pair).second, OwnerAnswer{}});
  SocketLookup gone = lookups[1];
  gone.source.port = htons(1);  // no client socket has that port
  lookups.push_back(gone);
  // Without the bound, which a busy machine's own tables may pass: this is
  // about telling a batch apart.
  OwnersFromProcNet(lookups, SIZE_MAX);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(lookups[k].answer.known, OwnerKnown::Owner) << k;
    EXPECT_EQ(lookups[k].answer.uid, getuid()) << k;
  }
  EXPECT_EQ(lookups[3].answer.known, OwnerKnown::NoSuchSocket);

  // The accept path's check of the same, on one listener's connections.
  const TcpEndpoint local = ends(first).second;
  std::vector<TcpEndpoint> peers = {ends(first).first, gone.source};
  bool own[2] = {false, true};
  PeersAreOwnUser(local, peers, own);
  EXPECT_TRUE(own[0]);
  EXPECT_FALSE(own[1]);
  for (const test::LoopbackPair* pair : {&first, &second, &third}) close(pair->server);
}

namespace {

// sock_diag, where this machine has it, the /proc tables and the accept
// path's check all name this user as the owner of the client's socket, and
// the lookups name that socket's inode.
// The socket fd, named by its own address and its peer's, is found as this
// user's by sock_diag (where it answers) and by the /proc tables.
void ExpectEverySourceNamesTheOwnUserOf(int fd, const TcpEndpoint& own, const TcpEndpoint& peer) {
  const OwnerAnswer diag = SockDiagChannel::OfThread().OwnerOf(own, peer);
  struct stat socketInfo {};
  ASSERT_EQ(fstat(fd, &socketInfo), 0);
  if (diag.known != OwnerKnown::CannotTell) {
    EXPECT_EQ(diag.known, OwnerKnown::Owner);
    EXPECT_EQ(diag.uid, getuid());
    EXPECT_EQ(diag.inode, socketInfo.st_ino);
  }
  const OwnerAnswer proc = OwnerFromProcNet(own, peer);
  EXPECT_EQ(proc.known, OwnerKnown::Owner);
  EXPECT_EQ(proc.uid, getuid());
  EXPECT_EQ(proc.inode, socketInfo.st_ino);
}

void ExpectEverySourceNamesTheOwnUser(int clientFd, const TcpEndpoint& client, const TcpEndpoint& server) {
  ExpectEverySourceNamesTheOwnUserOf(clientFd, client, server);
  EXPECT_TRUE(PeerIsOwnUser(server, client));
}

}  // namespace

TEST(PeerUser, EverySourceOfThisMachineNamesTheOwnUserOfARealConnection) {
  test::LoopbackPair pair;
  sockaddr_in client{};
  sockaddr_in server{};
  socklen_t length = sizeof client;
  getsockname(pair.client, reinterpret_cast<sockaddr*>(&client), &length);
  length = sizeof server;
  getsockname(pair.server, reinterpret_cast<sockaddr*>(&server), &length);
  ExpectEverySourceNamesTheOwnUser(pair.client, client, server);
  EXPECT_NE(ProbeOwnerSource(), OwnerSource::Nobody);
  close(pair.server);
}

// What the probe asks: a listener, named by its own address and an empty peer.
TEST(PeerUser, EverySourceOfThisMachineNamesTheOwnerOfAListener) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server = Address("127.0.0.1", 0);
  socklen_t length = sizeof server;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
  sockaddr_in none{};
  none.sin_family = AF_INET;
  ExpectEverySourceNamesTheOwnUserOf(listener, server, none);
  close(listener);
  // Gone, it is no longer named.
  EXPECT_NE(OwnerFromProcNet(server, none).known, OwnerKnown::Owner);
}

TEST(PeerUser, AnIpv6ClientOfTheIpv4ListenerIsFoundInTcp6) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server = Address("127.0.0.1", 0);
  socklen_t length = sizeof server;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
  int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) {
    close(listener);
    GTEST_SKIP() << "no IPv6 sockets on this machine";
  }
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = server.sin_port;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in peer{};
  length = sizeof peer;
  int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  EXPECT_TRUE(PeerIsOwnUser(server, peer));
  close(accepted);
  close(client);
  close(listener);
}

TEST(ProcNetTcp, AnIpv6SocketIsReadFromTcp6AloneInItsOwnAddresses) {
  sockaddr_in6 client{}, server{};
  client.sin6_family = server.sin6_family = AF_INET6;
  client.sin6_addr = server.sin6_addr = in6addr_loopback;
  client.sin6_port = htons(40000);
  server.sin6_port = htons(8080);
  // ::1 as the table writes it: four words as they lie in memory.
  const std::string loopback = "00000000000000000000000001000000";
  const std::string rest = " 00000000:00000000 00:00000000 00000000  4321        0 99 1 0 20 4 30 10 -1\n";
  const std::string table = kHeading6 + ("   0: " + loopback + ":9C40 " + loopback + ":1F90 01" + rest);
  int fd = TableFile(table);
  ASSERT_GE(fd, 0);
  const OwnerAnswer answer = OwnerInProcNetTable(fd, true, client, server);
  close(fd);
  EXPECT_EQ(answer.known, OwnerKnown::Owner);
  EXPECT_EQ(answer.uid, 4321u);
  fd = TableFile(kHeading + std::string("   0: 0100007F:9C40 0100007F:1F90 01") + rest);
  EXPECT_EQ(OwnerInProcNetTable(fd, false, client, server).known, OwnerKnown::NoSuchSocket);
  close(fd);
}

TEST(PeerUser, EverySourceNamesTheOwnUserOfARealIpv6Connection) {
  int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 server{};
  server.sin6_family = AF_INET6;
  server.sin6_addr = in6addr_loopback;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    if (listener >= 0) close(listener);
    GTEST_SKIP() << "no ::1 on this machine";
  }
  socklen_t length = sizeof server;
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
  int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  sockaddr_in6 peer{};
  length = sizeof peer;
  int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ExpectEverySourceNamesTheOwnUser(client, peer, server);
  close(accepted);
  close(client);
  close(listener);
}
