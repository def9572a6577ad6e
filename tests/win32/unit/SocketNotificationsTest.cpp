// CAsyncSocket over Windows sockets: notifications arrive through the loop,
// one at a time, as the socket's contract promises.
#include "platform/CAsyncSocket.h"
#include "platform/Winsock.h"

#include "MessagePump.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records its notifications; reads or accepts in them as a test asks.
class Recorder : public CAsyncSocket {
 public:
  void OnAccept(int) override {
    ++accepts;
    if (acceptInto == nullptr) return;
    if (Accept(*acceptInto)) acceptInto->AsyncSelect(acceptedEvents);
    acceptInto = nullptr;
  }
  void OnReceive(int) override {
    ++receives;
    if (readSize == 0) return;
    std::string chunk(static_cast<size_t>(readSize), '\0');
    int n = Receive(chunk.data(), readSize);
    if (n > 0) received.append(chunk.data(), static_cast<size_t>(n));
  }
  void OnSend(int) override {
    ++sends;
    if (onSend) onSend();
  }
  void OnClose(int) override {
    ++closes;
    receivedAtClose = received.size();
  }

  int accepts = 0, receives = 0, sends = 0, closes = 0;
  int readSize = 0;
  std::string received;
  size_t receivedAtClose = 0;
  Recorder* acceptInto = nullptr;
  long acceptedEvents = FD_READ | FD_CLOSE;
  std::function<void()> onSend;
};

class SocketNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, L"127.0.0.1"));
    ASSERT_EQ(listen(listener.m_hSocket, 5), 0);
    CString address;
    ASSERT_TRUE(listener.GetSockName(address, port));
    EXPECT_EQ(address, L"127.0.0.1");
  }
  void TearDown() override {
    for (SOCKET s : clients) closesocket(s);
    connection.reset();
    listener.Close();
    WSACleanup();
  }

  // A blocking client socket connected to the listener.
  SOCKET Connect() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients.push_back(s);
    return s;
  }

  // A client and the server side of its connection, selected with events.
  SOCKET Accepted(long events) {
    SOCKET client = Connect();
    connection = std::make_unique<Recorder>();
    listener.acceptInto = connection.get();
    listener.acceptedEvents = events;
    EXPECT_TRUE(PumpUntil([&] { return listener.acceptInto == nullptr; }));
    EXPECT_NE(connection->m_hSocket, INVALID_SOCKET);
    return client;
  }

  static void SendAll(SOCKET s, const std::string& bytes) {
    ASSERT_EQ(send(s, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
  }

  Recorder listener;
  UINT port = 0;
  std::unique_ptr<Recorder> connection;
  std::vector<SOCKET> clients;
};

TEST_F(SocketNotifications, ReadsArriveUntilTheDataIsGoneAndTheCloseAfterIt) {
  SOCKET client = Accepted(FD_READ | FD_CLOSE);
  connection->readSize = 1024;
  SendAll(client, std::string(3000, 'x'));
  shutdown(client, SD_SEND);
  ASSERT_TRUE(PumpUntil([&] { return connection->closes > 0; }));
  PumpFor(200);
  EXPECT_EQ(connection->received.size(), 3000u);
  EXPECT_EQ(connection->receivedAtClose, 3000u);
  EXPECT_EQ(connection->closes, 1);
  // 1024 + 1024 + 952: every notification found data.
  EXPECT_EQ(connection->receives, 3);
}

TEST_F(SocketNotifications, ACloseWaitsForDataNobodySelectedToRead) {
  SOCKET client = Accepted(FD_CLOSE);
  SendAll(client, "GET / HTTP/1.1\r\n\r\n");
  shutdown(client, SD_SEND);
  PumpFor(300);
  EXPECT_EQ(connection->closes, 0);
  EXPECT_EQ(connection->receives, 0);

  connection->readSize = 1024;
  connection->AsyncSelect(FD_READ | FD_CLOSE);
  EXPECT_EQ(connection->receives, 0) << "never from inside AsyncSelect";
  ASSERT_TRUE(PumpUntil([&] { return connection->closes > 0; }));
  EXPECT_EQ(connection->receivedAtClose, 18u);
}

TEST_F(SocketNotifications, ACloseBeforeTheCloseIsSelectedArrivesOnceWhenItIs) {
  SOCKET client = Accepted(FD_READ);
  closesocket(client);
  clients.clear();
  PumpFor(300);
  EXPECT_EQ(connection->closes, 0);
  connection->AsyncSelect(FD_READ | FD_CLOSE);
  EXPECT_EQ(connection->closes, 0) << "never from inside AsyncSelect";
  ASSERT_TRUE(PumpUntil([&] { return connection->closes > 0; }));
  connection->AsyncSelect(FD_WRITE | FD_CLOSE);
  PumpFor(300);
  EXPECT_EQ(connection->closes, 1);
  EXPECT_EQ(connection->receives, 0);
}

TEST_F(SocketNotifications, SelectingWritesBringsOneSendAtOnceAndOneMoreAfterABlockedSend) {
  // Selected at once on accepting, while Windows' own first FD_WRITE for the
  // new connection is still to come: still one notification.
  SOCKET client = Accepted(FD_WRITE | FD_CLOSE);
  PumpFor(200);
  EXPECT_EQ(connection->sends, 1);
  connection->AsyncSelect(FD_WRITE | FD_CLOSE);
  EXPECT_EQ(connection->sends, 1) << "never from inside AsyncSelect";
  ASSERT_TRUE(PumpUntil([&] { return connection->sends > 1; }));
  PumpFor(200);
  EXPECT_EQ(connection->sends, 2);

  // Fill the connection until a send would block: nothing is owed until the
  // client makes room, then exactly one notification.
  std::string chunk(64 * 1024, 'y');
  int blockedError = 0;
  for (int i = 0; i < 10000; ++i) {
    if (connection->Send(chunk.data(), static_cast<int>(chunk.size())) == SOCKET_ERROR) {
      blockedError = WSAGetLastError();
      break;
    }
  }
  ASSERT_EQ(blockedError, WSAEWOULDBLOCK);
  connection->AsyncSelect(FD_WRITE | FD_CLOSE);
  PumpFor(300);
  EXPECT_EQ(connection->sends, 2);

  std::vector<char> sink(256 * 1024);
  ASSERT_TRUE(PumpUntil([&] {
    u_long waiting = 0;
    ioctlsocket(client, FIONREAD, &waiting);
    if (waiting > 0) recv(client, sink.data(), static_cast<int>(sink.size()), 0);
    return connection->sends > 2;
  }));
  PumpFor(200);
  EXPECT_EQ(connection->sends, 3);
}

TEST_F(SocketNotifications, ReselectingWritesInsideOnSendKeepsThePumpGoing) {
  Accepted(FD_READ | FD_CLOSE);
  int rounds = 0;
  connection->onSend = [&] {
    if (++rounds < 5) connection->AsyncSelect(FD_WRITE | FD_CLOSE);
  };
  connection->AsyncSelect(FD_WRITE | FD_CLOSE);
  ASSERT_TRUE(PumpUntil([&] { return rounds == 5; }));
  PumpFor(200);
  EXPECT_EQ(rounds, 5);
}

TEST_F(SocketNotifications, NothingReachesASocketAfterClose) {
  SOCKET client = Accepted(FD_READ | FD_CLOSE);
  SendAll(client, "data");
  shutdown(client, SD_SEND);
  // Let Windows post the read and close events without running them.
  Sleep(300);
  connection->Close();
  PumpFor(300);
  EXPECT_EQ(connection->receives, 0);
  EXPECT_EQ(connection->closes, 0);

  // A new connection, which may be given the closed one's handle, hears
  // nothing of the old one's events.
  Accepted(FD_READ | FD_CLOSE);
  PumpFor(300);
  EXPECT_EQ(connection->receives, 0);
  EXPECT_EQ(connection->closes, 0);
}

TEST_F(SocketNotifications, AcceptedSocketsStartWithTheListenersSelection) {
  Connect();
  Recorder accepted;
  ASSERT_TRUE(PumpUntil([&] { return listener.accepts > 0; }));
  ASSERT_TRUE(listener.Accept(accepted));
  // The listener's FD_ACCEPT means nothing to a connection: no notification.
  PumpFor(200);
  EXPECT_EQ(accepted.accepts + accepted.receives + accepted.sends + accepted.closes, 0);
  // No second connection waits.
  Recorder none;
  EXPECT_FALSE(listener.Accept(none));
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(none.m_hSocket, INVALID_SOCKET);
}

TEST(SocketCreate, RefusesAnAddressThatIsNotDotted) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  CAsyncSocket socket;
  EXPECT_FALSE(socket.Create(0, SOCK_STREAM, FD_ACCEPT, L"localhost"));
  EXPECT_EQ(socket.m_hSocket, INVALID_SOCKET);
  EXPECT_TRUE(socket.Create(0, SOCK_STREAM, FD_ACCEPT, L"127.0.0.1"));
  EXPECT_FALSE(socket.Create(0, SOCK_STREAM, FD_ACCEPT, L"127.0.0.1")) << "a second Create on the same object";
  socket.Close();
  WSACleanup();
}

TEST(SocketCreate, TakesAnIpv6AddressInColonNotation) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  for (LPCWSTR text : {L"::1::", L"::1x", L"[::1]"}) {
    CAsyncSocket refused;
    EXPECT_FALSE(refused.Create(0, SOCK_STREAM, FD_ACCEPT, text)) << text;
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << text;
  }
  Recorder listener;
  if (!listener.Create(0, SOCK_STREAM, FD_ACCEPT, L"::1")) {
    WSACleanup();
    GTEST_SKIP() << "no IPv6 on loopback here (error " << WSAGetLastError() << ")";
  }
  ASSERT_EQ(listen(listener.m_hSocket, 5), 0);
  CString address;
  UINT port = 0;
  ASSERT_TRUE(listener.GetSockName(address, port));
  EXPECT_EQ(address, L"::1");
  EXPECT_NE(port, 0u);

  SOCKET client = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 to = {};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<u_short>(port));
  to.sin6_addr.s6_addr[15] = 1;
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Recorder accepted;
  listener.acceptInto = &accepted;
  EXPECT_TRUE(PumpUntil([&] { return listener.acceptInto == nullptr; }));
  EXPECT_NE(accepted.m_hSocket, INVALID_SOCKET);
  closesocket(client);
  accepted.Close();
  listener.Close();
  WSACleanup();
}

}  // namespace
