#include "platform/win32/SocketWindow.h"

#include "platform/CAsyncSocket.h"

namespace {

constexpr LPCWSTR kClassName = L"VelmarSocketNotifications";
// The messages sockets are given, one each, from the application range.
constexpr UINT kFirstMessage = WM_APP + 0x100;
constexpr UINT kLastMessage = 0xBFFF;
// Marks an event posted by this window rather than by Windows.
constexpr WORD kOwed = 0x4000;
// How long accepting rests after running out of resources.
constexpr UINT kAcceptPauseMs = 100;

// The timer of the window's posting backlog; the accept pauses use the
// sockets' message numbers, which are far above it.
constexpr UINT_PTR kBacklogTimer = 1;

u_long BytesWaiting(SOCKET handle) {
  u_long count = 0;
  if (ioctlsocket(handle, FIONREAD, &count) != 0) return 0;
  return count;
}

// select() at once: for a listener, readable means a connection waits.
bool Readable(SOCKET handle) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  timeval now = {0, 0};
  return select(0, &set, nullptr, nullptr, &now) == 1;
}

enum class PeerInput { kNothingYet, kData, kClosed, kFailed };

// What a connection holds for reading, in one call. Only recv's 0 shows a
// graceful close: any test made of two calls (nothing waiting, then
// readable) can take a request that arrives between them for a close. Like
// any recv, a peek lets Windows post FD_READ again while data waits, which
// is one more read notification of the kind the socket's contract allows.
PeerInput Peek(SOCKET handle) {
  char byte;
  int n = recv(handle, &byte, 1, MSG_PEEK);
  if (n > 0) return PeerInput::kData;
  if (n == 0) return PeerInput::kClosed;
  return WSAGetLastError() == WSAEWOULDBLOCK ? PeerInput::kNothingYet : PeerInput::kFailed;
}

// Calls of the window's bookkeeping must not disturb the error that the
// caller's socket operation left for WSAGetLastError.
class ErrorKept {
 public:
  ErrorKept() : m_error(WSAGetLastError()) {}
  ~ErrorKept() { WSASetLastError(m_error); }
  ErrorKept(const ErrorKept&) = delete;
  ErrorKept& operator=(const ErrorKept&) = delete;

 private:
  int m_error;
};

}  // namespace

SocketWindow* SocketWindow::Current() {
  thread_local SocketWindow* window = nullptr;
  if (window == nullptr) window = new SocketWindow();
  return window;
}

SocketWindow::SocketWindow() : m_backlog(kBacklogTimer), m_nextMessage(kFirstMessage) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  // Registered once per process; the second thread finds it there.
  RegisterClassW(&windowClass);
  m_hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (m_hwnd != nullptr) SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT CALLBACK SocketWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<SocketWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    if (msg >= kFirstMessage && msg <= kLastMessage) {
      self->Deliver(msg, wParam, lParam);
      return 0;
    }
    if (msg == WM_TIMER && wParam == self->m_backlog.TimerId()) {
      self->m_backlog.Retry(hwnd);
      return 0;
    }
    if (msg == WM_TIMER) {
      self->ResumeAccept(static_cast<UINT>(wParam));
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

UINT SocketWindow::NextMessage() {
  for (UINT tried = 0; tried <= kLastMessage - kFirstMessage; ++tried) {
    UINT message = m_nextMessage;
    m_nextMessage = message == kLastMessage ? kFirstMessage : message + 1;
    if (m_sockets.find(message) == m_sockets.end()) return message;
  }
  return 0;
}

SocketRegistration* SocketWindow::Register(CAsyncSocket* socket, SOCKET handle, long events, bool connected) {
  UINT message = m_hwnd != nullptr ? NextMessage() : 0;
  if (message == 0) {
    WSASetLastError(WSAENOBUFS);
    return nullptr;
  }
  auto* reg = new SocketRegistration{this, socket, handle, message};
  reg->connected = connected;
  // A connection is asked for all of its events from the start, so that none
  // is spent before the object selects it; which of them reach the object is
  // decided here, by its own selection.
  long requested = connected ? (FD_READ | FD_WRITE | FD_OOB | FD_CLOSE) | events : events;
  if (WSAAsyncSelect(handle, m_hwnd, message, requested) == SOCKET_ERROR) {
    delete reg;
    return nullptr;
  }
  reg->selected = requested;
  m_sockets[message] = reg;
  Select(reg, events);
  return reg;
}

void SocketWindow::Unregister(SocketRegistration* reg) {
  ErrorKept kept;
  m_sockets.erase(reg->message);
  KillTimer(m_hwnd, reg->message);
  m_backlog.Forget(reg->message);
  MSG queued;
  while (PeekMessageW(&queued, m_hwnd, reg->message, reg->message, PM_REMOVE)) {
  }
  delete reg;
}

BOOL SocketWindow::Select(SocketRegistration* reg, long events) {
  ErrorKept kept;
  long previous = reg->events;
  reg->events = events;
  if ((events & ~reg->selected) != 0) {
    if (WSAAsyncSelect(reg->handle, m_hwnd, reg->message, reg->selected | events) == SOCKET_ERROR) return FALSE;
    reg->selected |= events;
  }
  if (events & FD_WRITE) {
    reg->writeOwed = true;
    if (!reg->sendBlocked) PostOwed(reg, FD_WRITE);
  }
  if ((events & FD_READ) && !(previous & FD_READ) && BytesWaiting(reg->handle) > 0) PostOwed(reg, FD_READ);
  if ((events & FD_ACCEPT) && !(previous & FD_ACCEPT) && !reg->connected && Readable(reg->handle))
    PostOwed(reg, FD_ACCEPT);
  if ((events & FD_CLOSE) && reg->connected && !reg->closeDelivered && (reg->closePending || !(previous & FD_CLOSE))) {
    // Windows' own FD_CLOSE, asked for since registration, is what marks a
    // close; this look covers one that came before the registration.
    PeerInput input = Peek(reg->handle);
    if (input == PeerInput::kClosed) reg->closePending = true;
    if (reg->closePending && input != PeerInput::kData) PostOwed(reg, FD_CLOSE);
  }
  return TRUE;
}

void SocketWindow::Received(SocketRegistration* reg) {
  if (!reg->closePending || reg->closeDelivered) return;
  ErrorKept kept;
  if (BytesWaiting(reg->handle) == 0) PostOwed(reg, FD_CLOSE);
}

void SocketWindow::SendBlocked(SocketRegistration* reg) {
  reg->sendBlocked = true;
  reg->writeOwed = true;
}

void SocketWindow::PauseAccept(SocketRegistration* reg) {
  ErrorKept kept;
  reg->acceptPaused = true;
  SetTimer(m_hwnd, reg->message, kAcceptPauseMs, nullptr);
}

void SocketWindow::ResumeAccept(UINT message) {
  KillTimer(m_hwnd, message);
  auto it = m_sockets.find(message);
  if (it == m_sockets.end()) return;
  SocketRegistration* reg = it->second;
  reg->acceptPaused = false;
  // Windows posts FD_ACCEPT again only after the next accept call.
  if ((reg->events & FD_ACCEPT) && Readable(reg->handle)) PostOwed(reg, FD_ACCEPT);
}

void SocketWindow::PostOwed(SocketRegistration* reg, long event) {
  m_backlog.Post(m_hwnd, reg->message, static_cast<WPARAM>(reg->handle),
                 WSAMAKESELECTREPLY(static_cast<WORD>(event) | kOwed, 0));
}

void SocketWindow::Deliver(UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = m_sockets.find(msg);
  if (it == m_sockets.end()) return;
  SocketRegistration* reg = it->second;
  if (reg->handle != static_cast<SOCKET>(wParam)) return;
  WORD event = WSAGETSELECTEVENT(lParam);
  int error = WSAGETSELECTERROR(lParam);
  bool owed = (event & kOwed) != 0;
  event = static_cast<WORD>(event & ~kOwed);
  CAsyncSocket* socket = reg->socket;

  // The object may destroy itself inside its notification: nothing here
  // touches it or its registration after the call.
  switch (event) {
    case FD_ACCEPT:
      if ((reg->events & FD_ACCEPT) && !reg->acceptPaused) socket->OnAccept(error);
      break;
    case FD_READ:
      // A read event whose data is gone by now is dropped.
      if ((reg->events & FD_READ) && (error != 0 || BytesWaiting(reg->handle) > 0)) socket->OnReceive(error);
      break;
    case FD_WRITE:
      if (!owed) reg->sendBlocked = false;
      if ((reg->events & FD_WRITE) && reg->writeOwed && !reg->sendBlocked) {
        reg->writeOwed = false;
        socket->OnSend(error);
      }
      break;
    case FD_CLOSE:
      if (reg->closeDelivered) break;
      if (!owed) {
        reg->closePending = true;
        reg->closeError = error;
      }
      // A graceful close waits until the data before it has been read.
      if (!(reg->events & FD_CLOSE) || (reg->closeError == 0 && BytesWaiting(reg->handle) > 0)) break;
      reg->closeDelivered = true;
      socket->OnClose(reg->closeError);
      break;
    case FD_OOB:
      if (reg->events & FD_OOB) socket->OnOutOfBandData(error);
      break;
    case FD_CONNECT:
      if (reg->events & FD_CONNECT) socket->OnConnect(error);
      break;
    default:
      break;
  }
}
