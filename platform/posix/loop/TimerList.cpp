#include "platform/posix/loop/TimerList.h"

#include <algorithm>

TimerList::Id TimerList::Add(int64_t deadlineMs, std::function<void()> callback) {
  const Id id = m_next++;
  m_timers.push_back({deadlineMs, id, std::move(callback)});
  return id;
}

void TimerList::Cancel(Id id) {
  m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; }),
                 m_timers.end());
}

void TimerList::RunDue(int64_t nowMs) {
  // Each due timer is taken out only just before it runs, so that a callback
  // that cancels a later one of the same call finds it still in the list.
  const Id madeBefore = m_next;
  for (;;) {
    auto due = std::find_if(m_timers.begin(), m_timers.end(),
                            [&](const Timer& t) { return t.deadlineMs <= nowMs && t.id < madeBefore; });
    if (due == m_timers.end()) return;
    std::function<void()> callback = std::move(due->callback);
    m_timers.erase(due);
    callback();
  }
}

int TimerList::UntilNext(int64_t nowMs) const {
  if (m_timers.empty()) return -1;
  int64_t next = m_timers.front().deadlineMs;
  for (const Timer& t : m_timers) next = std::min(next, t.deadlineMs);
  return static_cast<int>(std::max<int64_t>(0, next - nowMs));
}
