// The loop's timers: callbacks due at a time of the steady clock, each run
// once by the first round that finds it due, unless cancelled before.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TimerList {
 public:
  using Id = uint64_t;  // never 0

  Id Add(int64_t deadlineMs, std::function<void()> callback);
  // Nothing when the timer has run or was cancelled already.
  void Cancel(Id id);
  // Runs the timers due at nowMs, in the order they are found. A timer that a
  // callback adds waits for the next call; one that a callback cancels does
  // not run, even when it was due.
  void RunDue(int64_t nowMs);
  // Milliseconds from nowMs to the next deadline, 0 when one has passed; -1
  // when there is no timer.
  int UntilNext(int64_t nowMs) const;

 private:
  struct Timer {
    int64_t deadlineMs;
    Id id;
    std::function<void()> callback;
  };
  std::vector<Timer> m_timers;
  Id m_next = 1;
};
