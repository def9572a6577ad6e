// The one monotonic clock of the platform layer, in milliseconds: the loop's timers,
// time limits and the launcher's idle times all read it, so that their
// figures compare.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
