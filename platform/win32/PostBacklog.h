// Messages a window posts to itself that the thread's queue refused. A
// thread's queue holds at most 10,000 posted messages by default
// (USERPostMessageLimit), and PostMessage fails beyond that; a notification
// lost there would stall its socket for good. The backlog keeps what was
// refused, in order, and posts it again from a timer of the window's until
// the queue takes it.
//
// Owned by the window that posts; used on that window's thread only.
#pragma once

#include "platform/WinTypes.h"

#include <deque>
#include <functional>

class PostBacklog {
 public:
  // PostMessageW's shape; tests put in one that refuses.
  using PostFunction = std::function<BOOL(HWND, UINT, WPARAM, LPARAM)>;

  // timerId: the timer of the window that Retry answers.
  explicit PostBacklog(UINT_PTR timerId, PostFunction post = PostMessageW);

  // Posts to window, or keeps the message when the queue refuses it or
  // messages kept before it still wait (they keep their order). The first
  // message kept starts the window's timer.
  void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The window's timer: posts the kept messages in order until the queue
  // refuses one again; stops the timer once none is left.
  void Retry(HWND window);
  // Drops the kept messages of one message number (its socket is gone).
  void Forget(UINT message);
  size_t KeptCount() const { return m_kept.size(); }
  UINT_PTR TimerId() const { return m_timerId; }

 private:
  struct Kept {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  UINT_PTR m_timerId;
  PostFunction m_post;
  std::deque<Kept> m_kept;
  bool m_timing = false;
};
