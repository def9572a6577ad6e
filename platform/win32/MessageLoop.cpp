#include "platform/MessageLoop.h"

#include "platform/WinTypes.h"

int RunMessageLoop() {
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    // -1: the loop's own arguments are wrong, which cannot change by waiting.
    if (got == -1) return -1;
    DispatchMessageW(&msg);
  }
}
