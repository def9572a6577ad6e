// When a browser that the launcher found itself ends so soon after its start
// that it must have handed the page to another process, the launcher serves
// on until the page is evidently done with: until every process that held the
// client end of a connection (ClientProcesses.h) has ended. The idle times
// stand in where no such process could be learnt. The figures are fixed; the
// environment variables VELMAR_QUICK_EXIT_MS, VELMAR_IDLE_MS and
// VELMAR_UNUSED_MS change them for tests only.
#pragma once

#include <cstdint>

class CServerActivity;

struct HandOverTimes {
  int64_t quickExitMs = 3000;  // an end sooner than this after the start is a hand-over (or a failure)
  int64_t idleMs = 30000;      // then, with no client process known: quit after this long without a connection
  int64_t unusedMs = 60000;    // or, when nothing was ever answered, this long after the start

  static HandOverTimes OfProcess();
};

// Whether a launcher whose browser handed over (started at startedMs) may
// quit at nowMs. Never while a connection is open. Otherwise: when client
// processes are followed, once they have all ended; when none could be
// learnt but something was answered, once the last connection closed idleMs
// ago; when nothing was answered, once unusedMs have passed since the start.
bool HandOverDone(int openConnections, int64_t lastCloseMs, uint64_t answered, int followedClients,
                  bool followedEnded, int64_t startedMs, int64_t nowMs, const HandOverTimes& times);

// Blocks the calling thread until HandOverDone holds for the server's
// activity (which the loop's thread keeps meanwhile) and the process's
// followed clients.
void ServeUntilHandOverDone(const CServerActivity& activity, int64_t startedMs, const HandOverTimes& times);
