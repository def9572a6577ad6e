// A thread's message loop: socket notifications from epoll, messages posted to
// the thread's windows, and timers, delivered one at a time and never from
// inside a socket operation.
//
// The socket calls (CAsyncSocket.cpp) keep each socket's registration
// (SocketRegistration.h) current and tell the loop what changed; the loop
// decides from it what the socket is owed:
//   OnAccept   while FD_ACCEPT is selected and accepting is not paused;
//   OnReceive  while FD_READ is selected and data waits, in the read-ahead or
//              in the socket; looked for at once when FD_READ is selected;
//   OnSend     at once when FD_WRITE is selected, then after SendBlocked as
//              soon as the socket can take data again;
//   OnClose    once, after the peer's close, when no data waits; held back
//              while data waits that nobody selected to read.
// Readiness is level-triggered; what a socket is owed is decided again after
// every notification, because the notification may have changed the socket's
// selection or destroyed it. A closed socket's registration is detached at
// once (its socket pointer cleared) and freed only after the round, since the
// round's event list and queue may still name it.
#pragma once

#include "platform/WinTypes.h"
#include "platform/posix/loop/PostedMessages.h"
#include "platform/posix/loop/TimerList.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <vector>

class CAsyncSocket;
struct SocketRegistration;

class EventLoop {
 public:
  // The calling thread's loop, made on first use. It lives as long as the
  // process: sockets may be closed by objects destroyed during exit.
  static EventLoop& Current();

  // The registration is the loop's; Unregister detaches it, and the loop
  // frees it after the round.
  SocketRegistration* Register(CAsyncSocket* socket, int fd, long events, bool connected);
  // Closes nothing; the caller closes the fd at once, which is what takes it
  // out of epoll.
  void Unregister(SocketRegistration* reg);

  // What the socket calls report, for the rules above.
  void SelectionChanged(SocketRegistration* reg);  // reg->events was replaced
  void SendBlocked(SocketRegistration* reg);       // a send would block, or took only part
  // A send of asked bytes returned n (errno set when negative): SendBlocked
  // when it would block or took only part. Leaves errno as it was.
  void SendReturned(SocketRegistration* reg, ssize_t n, size_t asked);
  void ReadAheadLeft(SocketRegistration* reg);     // Receive left read-ahead bytes: owed as waiting data
  // Accepting failed for want of resources: stop listening for a moment rather
  // than wake at once for the same waiting connection.
  void PauseAccept(SocketRegistration* reg);
  // The connection asked for a shutdown of both directions; it waits for the
  // close (ShutdownState), at the latest until the end of the round.
  void ShutdownAtClose(SocketRegistration* reg);

  // Thread-safe; wakes the loop. WM_QUIT ends Run with wParam.
  void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  using TimerId = TimerList::Id;
  TimerId AddTimer(int milliseconds, std::function<void()> callback);
  void CancelTimer(TimerId id);

  // Runs until WM_QUIT arrives; returns its wParam.
  int Run();
  // One round: waits at most timeoutMs (-1: no limit) for something to do, and
  // delivers what is due. FALSE once WM_QUIT has arrived.
  BOOL RunOnce(int timeoutMs);

  // The socket's registration, for looking at its state; null when it has none.
  static const SocketRegistration* RegistrationOf(const CAsyncSocket& socket);

 private:
  EventLoop();
  // How UpdateInterest may differ from the mask of EpollMaskFor.
  enum class Interest : uint8_t {
    MayLinger,  // a connection's unselected input interest may stay
    Exact,      // it just fired: drop it now
    AddNow,     // the end of the round: pending connections go into epoll
  };
  void UpdateInterest(SocketRegistration* reg, Interest how = Interest::MayLinger);
  void Dispatch(SocketRegistration* reg, uint32_t revents);
  void Enqueue(SocketRegistration* reg);
  void DeliverQueued();
  void DeliverMessages();
  void AddPending();
  int WaitTimeout(int timeoutMs) const;

  int m_epoll;
  PostedMessages m_posted;
  TimerList m_timers;
  SocketRegistration* m_live = nullptr;  // every registration not yet detached
  // Notifications owed without a wakeup.
  std::vector<SocketRegistration*> m_queue;
  // The pass being delivered and the adds being made: kept, with their
  // storage, so that a round allocates nothing once the loop has warmed up.
  std::vector<SocketRegistration*> m_due;
  std::vector<SocketRegistration*> m_adding;
  std::vector<SocketRegistration*> m_pendingAdds;  // connections to add at the end of the round
  std::vector<SocketRegistration*> m_detached;     // to free at the end of the round
  std::vector<SocketRegistration*> m_shutdownsAtClose;
  bool m_quit = false;
  int m_quitCode = 0;
};
