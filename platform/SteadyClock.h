// The one monotonic clock of the platform layer, in milliseconds: the loop's
// timers, time limits and the launcher's idle times all read it, so that
// their figures compare. Never the wall clock, which the user or the time
// service may set back or forward. Each backend supplies it: CLOCK_MONOTONIC
// on POSIX; GetTickCount through TickClock.h on Windows.
#pragma once

#include <cstdint>

int64_t SteadyMs();
