// A process followed by a handle opened with SYNCHRONIZE, which is signalled
// when the process ends and keeps the process object, and with it its id,
// from being reused while it is held ("OpenProcess function", Microsoft
// Learn).
#include "platform/ProcessWatch.h"

#include <windows.h>

intptr_t OpenProcessWatch(uint32_t pid) {
  if (pid == GetCurrentProcessId()) return -1;
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  return process == nullptr ? -1 : reinterpret_cast<intptr_t>(process);
}

bool ProcessWatchEnded(intptr_t watch) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(watch), 0) != WAIT_TIMEOUT;
}

void CloseProcessWatch(intptr_t watch) { CloseHandle(reinterpret_cast<HANDLE>(watch)); }
