// A thread's message loop: socket notifications from epoll, messages posted to
// the thread's windows, and timers, delivered one at a time and never from
// inside a socket operation.
//
// Readiness is level-triggered; what a socket is owed is decided again after
// every notification, because the notification may have changed the socket's
// selection or destroyed it. A closed socket's registration is detached at
// once (its socket pointer cleared) and freed only after the round, since the
// round's event list and queue may still name it.
#pragma once

#include "platform/WinTypes.h"

#include "platform/posix/peer/TcpEndpoint.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
// mask. Two tuned paths differ from the table on purpose: a connection's input
// interest (EPOLLIN | EPOLLRDHUP) that is no longer selected lingers until it
// fires, which spares a call at every switch from receiving to sending; and a
// connection whose mask is empty is not added at all.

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
  bool sentData = false;   // counted among the answered connections
  ReadAhead ahead{};       // connections only
  InputState input = InputState::MayWait;
  ShutdownState shutdown = ShutdownState::None;
  ListenerPart listener{}; // used only when !connected
  // The loop's list of live registrations: without it a connection open at
  // exit would be reachable only through the kernel's epoll data.
  SocketRegistration* prev = nullptr;
  SocketRegistration* next = nullptr;
};

// The mask of the table above for the socket's selection and state.
uint32_t EpollMaskFor(const SocketRegistration& reg);

class EventLoop {
 public:
  // The calling thread's loop, made on first use. It lives as long as the
  // process: sockets may be closed by objects destroyed during exit.
  static EventLoop& Current();

  SocketRegistration* Register(CAsyncSocket* socket, int fd, long events, bool connected);
  // Detaches the registration and closes nothing; the caller closes the fd at
  // once, which is what takes it out of epoll.
  void Unregister(SocketRegistration* reg);
  // After the selection changed: an OnSend is owed at once when FD_WRITE is
  // selected; epoll is told what is of interest now.
  void SelectionChanged(SocketRegistration* reg);
  // A send found the socket full (would block, or took only part).
  void SendBlocked(SocketRegistration* reg);
  // A send took data: the connection counts as answered (ServerActivity).
  void Sent(SocketRegistration* reg);
  // Accepting failed for want of resources: stop listening for a moment rather
  // than wake at once for the same waiting connection.
  void PauseAccept(SocketRegistration* reg);
  // A Receive left bytes of the read-ahead: another OnReceive is owed for
  // them, as for data still waiting in the socket.
  void ReadAheadLeft(SocketRegistration* reg);
  // The connection asked for a shutdown of both directions (ShutdownState).
  void ShutdownAtClose(SocketRegistration* reg);
  // Carries out a shutdown that waits for the close: the socket is used
  // before its close, or the round ends.
  static void ShutdownNow(SocketRegistration* reg);

  // Thread-safe; wakes the loop. WM_QUIT ends Run with wParam.
  void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  using TimerId = uint64_t;
  TimerId AddTimer(int milliseconds, std::function<void()> callback);
  void CancelTimer(TimerId id);

  // The socket's registration, for looking at its state; null when it has none.
  static const SocketRegistration* RegistrationOf(const CAsyncSocket& socket);

  // Runs until WM_QUIT arrives; returns its wParam.
  int Run();
  // One round: waits at most timeoutMs (-1: no limit) for something to do, and
  // delivers what is due. FALSE once WM_QUIT has arrived.
  BOOL RunOnce(int timeoutMs);

 private:
  EventLoop();
  struct PostedMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  struct Timer {
    int64_t deadlineMs;
    TimerId id;
    std::function<void()> callback;
  };

  void Dispatch(SocketRegistration* reg, uint32_t revents);
  void DeliverQueued();
  void DeliverMessages();
  // Makes the loop's wait return: a posted message is waiting.
  void Wake();
  void RunDueTimers();
  // How UpdateInterest may differ from the table's mask.
  enum class Interest : uint8_t {
    MayLinger,  // a connection's unselected input interest may stay
    Exact,      // it just fired: drop it now
    AddNow,     // the end of the round: pending connections go into epoll
  };
  // Tells epoll what the socket is owed now. On a connection, interest in
  // input that is no longer selected may linger until it fires, which spares
  // a call at every switch from receiving to sending.
  void UpdateInterest(SocketRegistration* reg, Interest how = Interest::MayLinger);
  void Enqueue(SocketRegistration* reg);
  // Whether data waits to be read: bytes read ahead, or a receive into the
  // read-ahead that finds some.
  static bool DataWaits(SocketRegistration* reg);
  void AddPending();
  int WaitTimeout(int timeoutMs) const;

  int m_epoll;
  int m_wake;  // eventfd: posted messages are waiting
  SocketRegistration* m_live = nullptr;
  std::vector<SocketRegistration*> m_queue;
  // The pass being delivered and the adds being made: kept, with their
  // storage, so that a round allocates nothing once the loop has warmed up.
  std::vector<SocketRegistration*> m_due;
  std::vector<SocketRegistration*> m_adding;
  // Connections go into epoll only at the end of the round that selected them:
  // most are answered and closed within it, and never need to.
  std::vector<SocketRegistration*> m_pendingAdds;
  std::vector<SocketRegistration*> m_detached;
  std::vector<SocketRegistration*> m_shutdownsAtClose;
  std::vector<Timer> m_timers;
  TimerId m_nextTimer = 1;
  std::mutex m_postLock;
  std::vector<PostedMessage> m_posted;
  bool m_quit = false;
  int m_quitCode = 0;
};
