// The thread's socket notification window. Windows sockets post every network
// event as a window message (WSAAsyncSelect) to this hidden, message-only
// window; its procedure, run by the thread's message loop one message at a
// time, turns the events into the notifications CAsyncSocket promises.
//
// Each registered socket gets a window message of its own, so that a message
// still queued for a closed socket can never reach a later socket that was
// given the same handle, and Close can take its queued messages out.
//
// Windows posts FD_WRITE only when a socket is first connected and after a
// send has failed with WSAEWOULDBLOCK, FD_CLOSE only once, and FD_READ and
// FD_ACCEPT again only after the call that takes the data or the connection.
// The notifications owed beyond that (selecting FD_WRITE on a socket that can
// take data, re-selecting reads while data waits, a close held back until the
// data is read) are posted here as messages of the socket's own, marked as
// owed, so that they too arrive through the loop and never inside a call.
// One the thread's queue refuses is posted again later (PostBacklog).
#pragma once

#include "platform/Winsock.h"
#include "platform/win32/PostBacklog.h"

#include <unordered_map>

class CAsyncSocket;
class SocketWindow;

struct SocketRegistration {
  SocketWindow* window;
  CAsyncSocket* socket;
  SOCKET handle;
  UINT message;          // the window message its events arrive as
  long events = 0;       // the FD_* selection of the socket object
  long selected = 0;     // what Windows has been asked to post (only grows)
  bool connected = false;
  bool writeOwed = false;    // an OnSend is owed
  bool sendBlocked = false;  // a send would have blocked and Windows has not posted FD_WRITE since
  bool closePending = false; // the peer closed or reset
  bool closeDelivered = false;
  int closeError = 0;
  bool acceptPaused = false;
};

class SocketWindow {
 public:
  // The calling thread's window, made on first use; it lives as long as the
  // process, since sockets may be closed by objects destroyed during exit.
  static SocketWindow* Current();

  // Null (with the reason in WSAGetLastError) when Windows refuses the
  // notification request; the caller keeps and closes the handle.
  SocketRegistration* Register(CAsyncSocket* socket, SOCKET handle, long events, bool connected);
  // After the handle is closed: takes its queued messages out and forgets it.
  void Unregister(SocketRegistration* reg);
  BOOL Select(SocketRegistration* reg, long events);
  // A receive took data: a close held back for that data may be due now.
  void Received(SocketRegistration* reg);
  // A send would block: the next OnSend waits for Windows' FD_WRITE.
  static void SendBlocked(SocketRegistration* reg);
  // Accepting failed for want of resources: no accept notification for a
  // moment rather than one at once for the same waiting connection.
  void PauseAccept(SocketRegistration* reg);

 private:
  SocketWindow();
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Deliver(UINT msg, WPARAM wParam, LPARAM lParam);
  void ResumeAccept(UINT message);
  void PostOwed(SocketRegistration* reg, long event);
  UINT NextMessage();

  HWND m_hwnd = nullptr;
  PostBacklog m_backlog;
  std::unordered_map<UINT, SocketRegistration*> m_sockets;
  UINT m_nextMessage;
};
