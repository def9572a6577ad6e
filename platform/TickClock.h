// A 64-bit millisecond count made from a 32-bit tick that wraps every 49.7
// days, as Windows' GetTickCount gives it (XP has no GetTickCount64). Each
// reading adds the tick's advance since the last one, taken modulo 2^32, so
// the count goes on across the wrap; it needs a reading at least every 24.8
// days (2^31 ms), which the message loop's timers and the session's waits
// give. Safe to read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class TickClock {
 public:
  // The count starts at the first tick itself.
  explicit TickClock(uint32_t firstTick) : m_count(firstTick) {}

  // The count at the given tick. A tick that lies behind the latest reading
  // (another thread read a later one first) gives that reading: the count
  // never goes back.
  int64_t Extend(uint32_t tick);

 private:
  // The count at the latest reading; its low 32 bits are that reading's tick.
  std::atomic<int64_t> m_count;
};
