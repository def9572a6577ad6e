// Real TCP connections on 127.0.0.1 for tests, and pumping this thread's
// message loop until something has happened.
#pragma once

#include "platform/posix/loop/EventLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace test {

// A connected pair: client (blocking) and server end (as accepted).
struct LoopbackPair {
  int client = -1;
  int server = -1;

  // clientReceiveBuffer: SO_RCVBUF of the client, set before connecting (0: default).
  explicit LoopbackPair(int clientReceiveBuffer = 0) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listener, 1);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (clientReceiveBuffer > 0) setsockopt(client, SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof clientReceiveBuffer);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackPair() {
    if (client >= 0) close(client);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  void Send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void CloseClient() {
    close(client);
    client = -1;
  }
};

inline int BytesWaiting(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Pumps the loop until done() holds or timeoutMs passes; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    EventLoop::Current().RunOnce(1);
  }
  return true;
}

// Reads from fd, pumping the loop between reads, until the peer closes;
// *reset tells whether it ended with a reset rather than an orderly close.
inline std::string ReadUntilClosed(int fd, int timeoutMs = 10000, bool* reset = nullptr) {
  std::string out;
  bool closed = false;
  if (reset) *reset = false;
  PumpUntil(
      [&] {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
          char buf[65536];
          ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) {
            if (n < 0 && reset) *reset = true;
            closed = true;
            break;
          }
          out.append(buf, static_cast<size_t>(n));
        }
        return closed;
      },
      timeoutMs);
  return out;
}

// Reads from fd as a slow reader does, at most `piece` bytes a round of the
// loop, until the peer closes or timeoutMs passes.
inline std::string ReadSlowlyUntilClosed(int fd, size_t piece, int timeoutMs = 30000) {
  std::string out;
  std::string buf(piece, '\0');
  PumpUntil(
      [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        ssize_t n = recv(fd, buf.data(), piece, 0);
        if (n <= 0) return true;
        out.append(buf.data(), static_cast<size_t>(n));
        return false;
      },
      timeoutMs);
  return out;
}

}  // namespace test
