#include "platform/win32/PostBacklog.h"

#include <algorithm>
#include <utility>

namespace {
// Soon enough that a stalled connection is not noticed, rare enough that a
// queue kept full for long costs next to nothing.
constexpr UINT kRetryMs = 10;
}  // namespace

PostBacklog::PostBacklog(UINT_PTR timerId, PostFunction post) : m_timerId(timerId), m_post(std::move(post)) {}

void PostBacklog::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_kept.empty() && m_post(window, message, wParam, lParam)) return;
  m_kept.push_back({message, wParam, lParam});
  // A timer is no posted message: Windows makes WM_TIMER when the queue is
  // read and holds nothing else, so a full queue cannot refuse it, and the
  // retry comes once the queued messages are through.
  if (!m_timing) m_timing = SetTimer(window, m_timerId, kRetryMs, nullptr) != 0;
}

void PostBacklog::Retry(HWND window) {
  while (!m_kept.empty()) {
    const Kept& next = m_kept.front();
    if (!m_post(window, next.message, next.wParam, next.lParam)) return;
    m_kept.pop_front();
  }
  KillTimer(window, m_timerId);
  m_timing = false;
}

void PostBacklog::Forget(UINT message) {
  m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), [message](const Kept& k) { return k.message == message; }),
               m_kept.end());
}
