// The loop's record of one socket: its selection and the state of each
// direction, which the socket calls (CAsyncSocket.cpp) keep current and the
// loop reads to decide what the socket is owed. The loop makes and frees it
// (EventLoop::Register, Unregister).
#pragma once

#include "platform/posix/peer/TcpEndpoint.h"

#include <cstdint>
#include <string>

class CAsyncSocket;

// Whether epoll watches the socket. A connection is added only at the end of
// the round that selected it (most are answered and closed within it).
enum class EpollMembership : uint8_t { Out, AtEndOfRound, In };

// The write side, as SocketWindow keeps it: whether an OnSend is owed (FD_WRITE
// was selected, or a send would block) and whether the last send found the
// socket full, so that the owed OnSend waits until it can take data again.
enum class WriteState : uint8_t { Idle, Owed, OwedAndSendBlocked, SendBlocked };

constexpr bool IsWriteOwed(WriteState state) {
  return state == WriteState::Owed || state == WriteState::OwedAndSendBlocked;
}
constexpr bool IsSendBlocked(WriteState state) {
  return state == WriteState::OwedAndSendBlocked || state == WriteState::SendBlocked;
}
constexpr WriteState MakeWriteState(bool owed, bool sendBlocked) {
  if (owed) return sendBlocked ? WriteState::OwedAndSendBlocked : WriteState::Owed;
  return sendBlocked ? WriteState::SendBlocked : WriteState::Idle;
}

// The peer's close. Muted: the peer closed while data waits that nobody
// selected to read, so the close is held back and no longer watched.
enum class PeerClose : uint8_t { Open, Muted, Delivered };

// What the last receive from a connection found (by the loop or by Receive):
// MayWait until one finds nothing waiting (would block) or the end of the
// input, Drained then, until one takes data again.
enum class InputState : uint8_t { MayWait, Drained };

// A shutdown of both directions that the connection asked for. A close sends
// the same FIN once the input is drained, so the shutdown waits for the close
// that follows it: AtClose. It is Done for real at once when the socket is
// used before the close, at the end of the round if no close came, and at the
// close itself when input may still wait (a close with unread input resets
// the connection, and the FIN must go out first).
enum class ShutdownState : uint8_t { None, AtClose, Done };

// Bytes the loop received for a connection on its way to notifying it: the
// receive that finds whether data waits (instead of asking for a count
// first) keeps what it got, and the connection's next Receive takes it.
struct ReadAhead {
  std::string bytes;  // received, not yet taken
  int error = 0;      // the errno the receive failed with, for the next Receive
  bool Holds() const { return !bytes.empty() || error != 0; }
};

// A listener's own fields.
struct ListenerPart {
  uint64_t acceptTimer = 0;  // the timer that ends an accept pause; 0: accepting
  TcpEndpoint local{};       // the listener's own address, learnt at its first accept
  bool AcceptPaused() const { return acceptTimer != 0; }
};

struct SocketRegistration {
  CAsyncSocket* socket;  // null once the socket is closed
  int fd;
  long events = 0;         // the FD_* selection
  bool connected = false;  // accepted, as opposed to made by Create
  WriteState write = WriteState::Idle;
  PeerClose peerClose = PeerClose::Open;
  EpollMembership epoll = EpollMembership::Out;
  uint32_t epollMask = 0;  // what epoll watches for; 0 whenever it is not In
  bool queued = false;     // in the loop's queue of notifications owed without a wakeup
  bool readCheck = false;  // FD_READ was just selected: data may already wait
  ReadAhead ahead{};       // connections only
  InputState input = InputState::MayWait;
  ShutdownState shutdown = ShutdownState::None;
  ListenerPart listener{}; // used only when !connected
  // An accepted connection's two ends, as the accept learnt them; none for
  // an attached socket.
  TcpEndpoint local{};
  TcpEndpoint peer{};
  // The loop's list of live registrations: without it a connection open at
  // exit would be reachable only through the kernel's epoll data.
  SocketRegistration* prev = nullptr;
  SocketRegistration* next = nullptr;

  // Carries out a shutdown that waits for the close (ShutdownState): the
  // socket is used before its close, or the round ends.
  void ShutdownNow();
};

// What epoll is asked to report for a socket (EpollMaskFor):
//
//   socket      selection   state                             mask
//   ----------  ----------  --------------------------------  ----------------------
//   listener    FD_ACCEPT   accepting                         EPOLLIN
//   listener    FD_ACCEPT   accept paused                     -
//   connection  FD_READ     any                               EPOLLIN | EPOLLRDHUP
//   connection  FD_CLOSE    peer close Open                   EPOLLRDHUP
//   connection  FD_CLOSE    peer close Muted or Delivered     -
//   connection  (any)       write OwedAndSendBlocked          EPOLLOUT
//
// A connection's rows add up. Epoll reports EPOLLHUP and EPOLLERR whatever the
// mask. Two tuned paths of the loop differ from the table on purpose: a
// connection's input interest (EPOLLIN | EPOLLRDHUP) that is no longer
// selected lingers until it fires, which spares a call at every switch from
// receiving to sending; and a connection whose mask is empty is not added at
// all.
uint32_t EpollMaskFor(const SocketRegistration& reg);
