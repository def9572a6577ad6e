// The listener's bind of a remembered port: what a refusal as in use leads
// to, by what the TCP tables list there and how long the tries have gone on.
// The tables' TIME_WAIT rows of an earlier exclusive listener are what
// Windows refuses an exclusive bind over and Wine does not, so the rule is
// shown here by table.
#include "platform/win32/PortTaking.h"

#include <gtest/gtest.h>

namespace {

TEST(PortTaking, OnlyTheLaunchersOwnTimeWaitIsWaitedFor) {
  const struct {
    PortHolders holders;
    DWORD waitedMs;
    RefusedBind step;
  } cases[] = {
      {PortHolders::kOnlyTimeWait, 0, RefusedBind::kTryAgain},
      {PortHolders::kOnlyTimeWait, kBindRetryForMs - 1, RefusedBind::kTryAgain},
      {PortHolders::kOnlyTimeWait, kBindRetryForMs, RefusedBind::kGiveUp},
      {PortHolders::kInUse, 0, RefusedBind::kGiveUp},
      {PortHolders::kNothingListed, 0, RefusedBind::kGiveUp},
      {PortHolders::kUnknown, 0, RefusedBind::kGiveUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.holders));
    SCOPED_TRACE(c.waitedMs);
    EXPECT_EQ(AfterRefusedBind(c.holders, c.waitedMs), c.step);
  }
}

}  // namespace
