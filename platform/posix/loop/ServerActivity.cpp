#include "platform/posix/loop/ServerActivity.h"

#include <cstdlib>

namespace {

void ReadSetting(const char* name, int64_t& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == 0) return;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (*end == 0 && parsed >= 0) value = parsed;
}

}  // namespace

ServerActivity& ProcessServerActivity() {
  static ServerActivity activity;
  return activity;
}

HandOverTimes HandOverTimes::OfProcess() {
  HandOverTimes times;
  ReadSetting("VELMAR_QUICK_EXIT_MS", times.quickExitMs);
  ReadSetting("VELMAR_IDLE_MS", times.idleMs);
  ReadSetting("VELMAR_UNUSED_MS", times.unusedMs);
  return times;
}

bool HandOverDone(int openConnections, int64_t lastCloseMs, uint64_t answered, int64_t startedMs, int64_t nowMs,
                  const HandOverTimes& times) {
  if (openConnections > 0) return false;
  if (answered > 0) return nowMs - lastCloseMs >= times.idleMs;
  return nowMs - startedMs >= times.unusedMs;
}
