// Runs the calling thread's messages the way the launcher's loop does, for
// tests that wait for notifications.
#pragma once

#include "platform/WinTypes.h"

#include <functional>

// Dispatches messages until done() holds or timeoutMs pass; whether it held.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent < 20 ? timeoutMs - spent : 20, QS_ALLINPUT);
  }
}

// Dispatches whatever arrives for a while, for checks that nothing more does.
inline void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}
