#include "platform/SteadyClock.h"

#include "platform/TickClock.h"

#include <windows.h>

// std::chrono::steady_clock reads GetSystemTimeAsFileTime with this
// toolchain, which follows every change of the wall clock. GetTickCount
// counts milliseconds since the system started and is not adjusted with
// the time of day ("GetTickCount function", Microsoft Learn); it wraps after
// 49.7 days, which TickClock carries.
int64_t SteadyMs() {
  static TickClock clock(GetTickCount());
  return clock.Extend(GetTickCount());
}
