// The kernel's socket diagnostics (sock_diag over netlink), asked for the
// owner of one TCP socket, IPv4 or IPv6, at a time.
#pragma once

#include "platform/posix/peer/OwnerAnswer.h"
#include "platform/posix/peer/TcpEndpoint.h"

#include <cstdint>

class SockDiagChannel {
 public:
  // How long one lookup waits for the kernel's answer. It normally comes in
  // microseconds; the loop must not hang on a kernel that never answers.
  static constexpr int kTimeLimitMs = 100;

  // The calling thread's channel to the kernel, opened on first use and kept
  // for the thread's life: the lookup runs for every accepted connection.
  static SockDiagChannel& OfThread();

  // Takes over fd, a datagram socket connected to whoever answers; -1 for a
  // channel that never answers.
  explicit SockDiagChannel(int fd);
  ~SockDiagChannel();
  SockDiagChannel(const SockDiagChannel&) = delete;
  SockDiagChannel& operator=(const SockDiagChannel&) = delete;

  // The owner of the socket whose own address is source and whose peer is
  // destination, both of one family. Waits at most kTimeLimitMs. The kernel's ENOENT is
  // NoSuchSocket, although it gives the same where its diagnostics are
  // missing: only a channel that has named an owner before is to be believed
  // on it. Silence and every other failure are CannotTell.
  OwnerAnswer OwnerOf(const TcpEndpoint& source, const TcpEndpoint& destination);

 private:
  int m_fd;
  // Numbers this channel's requests, so that a late reply to a lookup that
  // ran out of time is not taken for the answer to a later one.
  uint32_t m_sequence = 0;
};
