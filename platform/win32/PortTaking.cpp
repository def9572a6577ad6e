#include "platform/win32/PortTaking.h"

RefusedBind AfterRefusedBind(PortHolders holders, DWORD waitedMs) {
  // Only the connections' own end frees the port; whatever else holds it
  // (a program's listener, a bound socket) may hold it for good.
  if (holders != PortHolders::kOnlyTimeWait) return RefusedBind::kGiveUp;
  return waitedMs < kBindRetryForMs ? RefusedBind::kTryAgain : RefusedBind::kGiveUp;
}
