#include "platform/posix/loop/EventLoop.h"

#include "platform/CAsyncSocket.h"
#include "platform/WinApi.h"
#include "platform/SteadyClock.h"
#include "platform/posix/loop/SocketRegistration.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxEvents = 64;
// How many times one round goes through the queue of owed notifications.
constexpr int kQueuePasses = 16;
// How long a listener rests after accept failed for want of descriptors.
constexpr int kAcceptPauseMs = 50;


// Whether data waits to be read: bytes read ahead, or a receive into the
// read-ahead that finds some.
bool DataWaits(SocketRegistration* reg) {
  ReadAhead& ahead = reg->ahead;
  if (!ahead.bytes.empty()) return true;
  if (ahead.error != 0) return false;
  // A receive costs what asking for the count does, and when data waits it
  // has already fetched it; would block (or the end of the input) means, as a
  // count of 0 does, that no OnReceive is owed.
  reg->ShutdownNow();
  // Received on the stack: mostly nothing comes, and the read-ahead then
  // takes no block.
  char received[kReadAheadBytes];
  ssize_t n;
  do {
    n = recv(reg->fd, received, kReadAheadBytes, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) ahead.bytes.assign(received, static_cast<size_t>(n));
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ahead.error = errno;
  reg->input = n > 0 || ahead.error != 0 ? InputState::MayWait : InputState::Drained;
  return n > 0;
}

}  // namespace

const SocketRegistration* EventLoop::RegistrationOf(const CAsyncSocket& socket) { return socket.m_registration; }

EventLoop& EventLoop::Current() {
  thread_local EventLoop* loop = new EventLoop();
  return *loop;
}

EventLoop::EventLoop() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
  if (m_epoll < 0) {
    std::perror("velmar: event loop");
    std::abort();
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the wake descriptor is the only event without a registration
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_posted.WakeDescriptor(), &ev);
}

SocketRegistration* EventLoop::Register(CAsyncSocket* socket, int fd, long events, bool connected) {
  auto* reg = new SocketRegistration{socket, fd};
  reg->connected = connected;
  reg->events = events;
  reg->next = m_live;
  if (m_live != nullptr) m_live->prev = reg;
  m_live = reg;
  SelectionChanged(reg);
  return reg;
}

void EventLoop::Unregister(SocketRegistration* reg) {
  // A registration of the pass being delivered is still marked queued but is
  // no longer in m_queue; the pass skips it once its socket is gone.
  if (reg->queued) {
    auto at = std::find(m_queue.begin(), m_queue.end(), reg);
    if (at != m_queue.end()) m_queue.erase(at);
  }
  reg->queued = false;
  if (reg->listener.AcceptPaused()) CancelTimer(reg->listener.acceptTimer);
  reg->listener.acceptTimer = 0;
  // Closing the descriptor takes it out of epoll's set.
  reg->epoll = EpollMembership::Out;
  reg->epollMask = 0;
  if (reg->prev != nullptr) reg->prev->next = reg->next;
  if (reg->next != nullptr) reg->next->prev = reg->prev;
  if (m_live == reg) m_live = reg->next;
  reg->prev = reg->next = nullptr;
  reg->socket = nullptr;
  m_detached.push_back(reg);
}

void EventLoop::SelectionChanged(SocketRegistration* reg) {
  reg->write = MakeWriteState(reg->connected && (reg->events & FD_WRITE) != 0, IsSendBlocked(reg->write));
  if (reg->write == WriteState::Owed) Enqueue(reg);
  // A client sends its request right after connecting, so by the time it is
  // accepted and selected for reading the request is often there already:
  // look at once rather than after another wait.
  bool reading = (reg->epollMask & EPOLLIN) != 0;
  if (reg->connected && (reg->events & FD_READ) && !reading) {
    reg->readCheck = true;
    Enqueue(reg);
  }
  UpdateInterest(reg);
}

void EventLoop::SendBlocked(SocketRegistration* reg) {
  reg->write = MakeWriteState(IsWriteOwed(reg->write), true);
  UpdateInterest(reg);
}

void EventLoop::SendReturned(SocketRegistration* reg, ssize_t n, size_t asked) {
  const bool full = n < 0 ? errno == EAGAIN || errno == EWOULDBLOCK : static_cast<size_t>(n) < asked;
  if (!full) return;
  const int error = errno;
  SendBlocked(reg);
  errno = error;
}

void EventLoop::PauseAccept(SocketRegistration* reg) {
  if (reg->listener.AcceptPaused()) return;
  // Unregister cancels the timer, so reg is alive whenever it fires.
  reg->listener.acceptTimer = AddTimer(kAcceptPauseMs, [this, reg] {
    reg->listener.acceptTimer = 0;
    UpdateInterest(reg);
  });
  UpdateInterest(reg);
}

void EventLoop::ReadAheadLeft(SocketRegistration* reg) {
  if (!(reg->events & FD_READ)) return;
  reg->readCheck = true;
  Enqueue(reg);
}

void EventLoop::ShutdownAtClose(SocketRegistration* reg) {
  if (reg->shutdown != ShutdownState::None) return;
  reg->shutdown = ShutdownState::AtClose;
  m_shutdownsAtClose.push_back(reg);
}

// Tells epoll what the socket is owed now (EpollMaskFor). On a connection,
// interest in input that is no longer selected may linger until it fires,
// which spares a call at every switch from receiving to sending; and a
// connection goes into epoll only at the end of the round that selected it,
// since most are answered and closed within it.
void EventLoop::UpdateInterest(SocketRegistration* reg, Interest how) {
  if (reg->socket == nullptr) return;
  const uint32_t mask = EpollMaskFor(*reg);
  const bool in = reg->epoll == EpollMembership::In;
  if (in && mask == reg->epollMask) return;
  constexpr uint32_t kInput = EPOLLIN | EPOLLRDHUP;
  bool onlyLessInput = (mask & ~reg->epollMask) == 0 && ((reg->epollMask & ~mask) & ~kInput) == 0;
  if (in && how == Interest::MayLinger && reg->connected && onlyLessInput) return;
  epoll_event ev{};
  ev.events = mask;
  ev.data.ptr = reg;
  if (!in) {
    if (mask == 0) return;
    if (reg->connected && how != Interest::AddNow) {
      if (reg->epoll == EpollMembership::Out) {
        reg->epoll = EpollMembership::AtEndOfRound;
        m_pendingAdds.push_back(reg);
      }
      return;
    }
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, reg->fd, &ev) != 0) {
      reg->epoll = EpollMembership::Out;
      return;
    }
    reg->epoll = EpollMembership::In;
  } else {
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, reg->fd, &ev);
  }
  reg->epollMask = mask;
}

void EventLoop::AddPending() {
  m_adding.swap(m_pendingAdds);
  for (SocketRegistration* reg : m_adding) {
    if (reg->epoll != EpollMembership::AtEndOfRound) continue;
    reg->epoll = EpollMembership::Out;
    UpdateInterest(reg, Interest::AddNow);
  }
  m_adding.clear();
}

void EventLoop::Enqueue(SocketRegistration* reg) {
  if (reg->queued) return;
  reg->queued = true;
  m_queue.push_back(reg);
}

void EventLoop::Dispatch(SocketRegistration* reg, uint32_t revents) {
  if (reg->socket == nullptr) return;
  if (!reg->connected) {
    if ((revents & EPOLLIN) && (reg->events & FD_ACCEPT)) reg->socket->OnAccept(0);
    if (reg->socket != nullptr) UpdateInterest(reg);
    return;
  }

  const bool hangup = (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  bool delivered = false;
  // At the peer's close EPOLLIN is set with nothing to read; only then is it
  // worth asking whether data really waits.
  if ((revents & EPOLLIN) && (reg->events & FD_READ) && (!hangup || DataWaits(reg))) {
    delivered = true;
    reg->socket->OnReceive(0);
    if (reg->socket == nullptr) return;
  }
  if ((revents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && IsWriteOwed(reg->write)) {
    reg->write = WriteState::Idle;
    delivered = true;
    reg->socket->OnSend(0);
    if (reg->socket == nullptr) return;
  }
  if (hangup && (reg->events & FD_CLOSE) && reg->peerClose != PeerClose::Delivered) {
    if (!DataWaits(reg)) {
      reg->peerClose = PeerClose::Delivered;
      delivered = true;
      reg->socket->OnClose(0);
      if (reg->socket == nullptr) return;
    } else if (!(reg->events & FD_READ)) {
      reg->peerClose = PeerClose::Muted;
    }
  }
  // Input interest that lingered past its selection has fired: drop it now.
  const bool stale = (revents & (EPOLLIN | EPOLLRDHUP)) && !(reg->events & FD_READ);
  if (!delivered && (revents & (EPOLLHUP | EPOLLERR))) {
    // A dead socket that is owed nothing: epoll reports hang-ups whatever the
    // mask, so only leaving the set keeps it from waking the loop for ever.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, reg->fd, nullptr);
    reg->epoll = EpollMembership::Out;
    reg->epollMask = 0;
    return;
  }
  UpdateInterest(reg, stale ? Interest::Exact : Interest::MayLinger);
}

void EventLoop::DeliverQueued() {
  // A response of a few pieces goes out in one round: each pass gives every
  // queued socket one notification, and what they queue waits for the next.
  for (int pass = 0; pass < kQueuePasses && !m_queue.empty(); ++pass) {
    m_due.swap(m_queue);
    for (SocketRegistration* reg : m_due) {
      reg->queued = false;
      if (reg->socket == nullptr) continue;
      if (reg->readCheck) {
        reg->readCheck = false;
        if ((reg->events & FD_READ) && DataWaits(reg)) {
          reg->socket->OnReceive(0);
          if (reg->socket == nullptr) continue;
          UpdateInterest(reg);
          if (reg->write == WriteState::Owed) Enqueue(reg);
          continue;
        }
      }
      if (reg->write != WriteState::Owed) continue;
      reg->write = WriteState::Idle;
      reg->socket->OnSend(0);
      if (reg->socket != nullptr) UpdateInterest(reg);
    }
    m_due.clear();
  }
}

void EventLoop::Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { m_posted.Post({hwnd, msg, wParam, lParam}); }

void EventLoop::DeliverMessages() {
  const std::vector<PostedMessage> messages = m_posted.TakeAll();
  for (auto m = messages.begin(); m != messages.end(); ++m) {
    if (m->msg == WM_QUIT) {
      m_quit = true;
      m_quitCode = static_cast<int>(m->wParam);
      // What was posted behind the quit stays queued for the next loop.
      m_posted.PutBack(m + 1, messages.end());
      return;
    }
    DefWindowProcW(m->hwnd, m->msg, m->wParam, m->lParam);
  }
}

EventLoop::TimerId EventLoop::AddTimer(int milliseconds, std::function<void()> callback) {
  return m_timers.Add(SteadyMs() + milliseconds, std::move(callback));
}

void EventLoop::CancelTimer(TimerId id) { m_timers.Cancel(id); }

int EventLoop::WaitTimeout(int timeoutMs) const {
  if (!m_queue.empty()) return 0;
  const int untilTimer = m_timers.UntilNext(SteadyMs());
  if (untilTimer < 0) return timeoutMs;
  return timeoutMs < 0 ? untilTimer : std::min(timeoutMs, untilTimer);
}

BOOL EventLoop::RunOnce(int timeoutMs) {
  if (m_quit) return FALSE;
  epoll_event events[kMaxEvents];
  int n = epoll_wait(m_epoll, events, kMaxEvents, WaitTimeout(timeoutMs));
  for (int i = 0; i < n && !m_quit; ++i) {
    auto* reg = static_cast<SocketRegistration*>(events[i].data.ptr);
    if (reg == nullptr)
      DeliverMessages();
    else
      Dispatch(reg, events[i].events);
  }
  // Timers made by this round's callbacks wait for the next round.
  if (!m_quit) m_timers.RunDue(SteadyMs());
  if (!m_quit) DeliverQueued();
  // A shutdown waits for a close no longer than its round.
  for (SocketRegistration* reg : m_shutdownsAtClose)
    if (reg->socket != nullptr) reg->ShutdownNow();
  m_shutdownsAtClose.clear();
  // Before the detached registrations go: pending ones may be among them.
  AddPending();
  for (SocketRegistration* reg : m_detached) delete reg;
  m_detached.clear();
  return m_quit ? FALSE : TRUE;
}

int EventLoop::Run() {
  while (RunOnce(-1)) {
  }
  // The quit ends this loop, not the thread's ability to run another.
  m_quit = false;
  return m_quitCode;
}
