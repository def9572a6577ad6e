// When a launcher whose browser handed the page over may quit, and the
// figures that rule it.
#include "app/browser/HandOver.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(HandOverTest, QuitsWhenTheClientsHaveEndedOrNoConnectionWasOpenForLongEnough) {
  HandOverTimes times;
  times.idleMs = 30000;
  times.unusedMs = 60000;
  const int64_t start = 1000000;
  const struct {
    const char* name;
    int open;
    int64_t lastClose;
    uint64_t answered;
    int followed;
    bool followedEnded;
    int64_t now;
    bool done;
  } cases[] = {
      {"clients followed and running, idle for long", 0, start + 5000, 3, 2, false, start + 900000, false},
      {"clients followed and ended, idle for a moment", 0, start + 5000, 3, 2, true, start + 5001, true},
      {"clients ended, a connection is open", 1, start + 5000, 3, 1, true, start + 900000, false},
      {"no client known: answered, idle long enough", 0, start + 5000, 3, 0, true, start + 35000, true},
      {"no client known: answered, idle not long enough", 0, start + 5000, 3, 0, true, start + 34999, false},
      {"no client known: answered, a connection is open", 1, start + 5000, 3, 0, true, start + 90000, false},
      {"nothing answered, not yet unused for long enough", 0, 0, 0, 0, true, start + 59999, false},
      {"nothing answered for long enough", 0, 0, 0, 0, true, start + 60000, true},
      {"nothing answered, a connection is open", 1, 0, 0, 0, true, start + 90000, false},
      {"a connection closed unanswered: the unused rule still holds", 0, start + 59000, 0, 0, true, start + 60000,
       true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HandOverDone(c.open, c.lastClose, c.answered, c.followed, c.followedEnded, start, c.now, times), c.done)
        << c.name;
}

TEST(HandOverTest, TimesAreFixedUnlessATestSetsThem) {
  const HandOverTimes defaults;
  EXPECT_EQ(defaults.quickExitMs, 3000);
  EXPECT_EQ(defaults.idleMs, 30000);
  EXPECT_EQ(defaults.unusedMs, 60000);
  setenv("VELMAR_IDLE_MS", "250", 1);
  setenv("VELMAR_UNUSED_MS", "soon", 1);
  const HandOverTimes set = HandOverTimes::OfProcess();
  unsetenv("VELMAR_IDLE_MS");
  unsetenv("VELMAR_UNUSED_MS");
  EXPECT_EQ(set.idleMs, 250);
  EXPECT_EQ(set.unusedMs, 60000);  // not a number: the fixed figure
}

}  // namespace
