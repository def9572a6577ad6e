#include "app/browser/HandOver.h"

#include "conn/ServerActivity.h"
#include "net/ClientProcesses.h"
#include "platform/SteadyClock.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void ReadSetting(const char* name, int64_t& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == 0) return;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (*end == 0 && parsed >= 0) value = parsed;
}

}  // namespace

HandOverTimes HandOverTimes::OfProcess() {
  HandOverTimes times;
  ReadSetting("VELMAR_QUICK_EXIT_MS", times.quickExitMs);
  ReadSetting("VELMAR_IDLE_MS", times.idleMs);
  ReadSetting("VELMAR_UNUSED_MS", times.unusedMs);
  return times;
}

bool HandOverDone(int openConnections, int64_t lastCloseMs, uint64_t answered, int followedClients,
                  bool followedEnded, int64_t startedMs, int64_t nowMs, const HandOverTimes& times) {
  if (openConnections > 0) return false;
  if (followedClients > 0) return followedEnded;
  if (answered > 0) return nowMs - lastCloseMs >= times.idleMs;
  return nowMs - startedMs >= times.unusedMs;
}

void ServeUntilHandOverDone(const CServerActivity& activity, int64_t startedMs, const HandOverTimes& times) {
  const ClientProcesses& clients = ProcessClientProcesses();
  while (!HandOverDone(activity.OpenConnections(), activity.LastCloseMs(), activity.AnsweredConnections(),
                       clients.Followed(), clients.AllEnded(), startedMs, SteadyMs(), times))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
