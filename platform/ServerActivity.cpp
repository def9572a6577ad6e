#include "platform/ServerActivity.h"

#include <chrono>

ServerActivity& ProcessServerActivity() {
  static ServerActivity activity;
  return activity;
}

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
