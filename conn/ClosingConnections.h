// The connections whose response is out and that wait, oldest first, for
// their client to close before they close themselves, where the system
// makes the server's side of a connection that closes first keep the
// listener's port (kOwnTimeWaitBlocksRebind, platform/CAsyncSocket.h): the
// side that closes first is the one left in TIME_WAIT, so a client that
// closes first holds it instead. Every response says "Connection: close"
// and marks its end by its length, so a client has all it needs and closes.
//
// The server's shared state (net/ServerShared) owns the list; a connection
// joins it as its response is out and leaves it when it ends, so the list
// never holds a connection that is gone. A client that has not closed after
// kWaitMs is closed by the server, at the first tick of the list's window
// timer after that: no connection waits longer than twice kWaitMs. Without
// a window (tests) only EndOverdue and EndOldest end them. Used on the
// server's thread alone.
#pragma once

#include "conn/WaitingConnections.h"
#include "platform/WinTypes.h"

#include <cstdint>

class CClosingConnections {
 public:
  // How long a client has to close after its response is out.
  static constexpr int64_t kWaitMs = 1000;

  // timerWindow (not owned; may be null) carries the timer that closes the
  // connections whose client has not; it must outlive the list.
  explicit CClosingConnections(HWND timerWindow = nullptr) : m_timerWindow(timerWindow) {}
  // Stops the timer; the connections still in the list outlive it.
  ~CClosingConnections();
  CClosingConnections(const CClosingConnections&) = delete;
  CClosingConnections& operator=(const CClosingConnections&) = delete;

  // Puts the connection, whose response is out, at the end with the time
  // now; it must not be in a list yet. It leaves the list as it ends.
  void Add(CRequestSocket* connection);
  // Closes the connections that have waited kWaitMs or more at nowMs
  // (SteadyMs), as the server closes where it does not wait.
  void EndOverdue(int64_t nowMs);
  // Closes the connection that has waited longest, which frees its
  // descriptor; FALSE when none waits.
  BOOL EndOldest();

 private:
  // The window timer's function; the timer's id is the list's address.
  static void CALLBACK OnTimer(HWND window, UINT message, UINT_PTR id, DWORD tick);

  CWaitingConnections m_list;
  HWND m_timerWindow;
  // SetTimer's result while the timer runs, 0 while it does not.
  UINT_PTR m_timer = 0;
};
