#include "platform/TickClock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t kNearWrap = 0xFFFFFFF0u;  // 16 ms before the tick wraps

TEST(TickClock, CountsOnAcrossTheWrap) {
  TickClock clock(kNearWrap);
  struct {
    uint32_t tick;
    int64_t count;
  } readings[] = {
      {kNearWrap, kNearWrap},
      {0xFFFFFFFFu, 0xFFFFFFFFll},
      {0u, 0x100000000ll},  // the wrap itself
      {5u, 0x100000005ll},
      {0x7FFFFFFFu, 0x17FFFFFFFll},
      {0xFFFFFFF0u, 0x1FFFFFFF0ll},
      {0x10u, 0x200000010ll},  // a second wrap
  };
  for (const auto& r : readings) EXPECT_EQ(clock.Extend(r.tick), r.count) << std::hex << r.tick;
}

TEST(TickClock, NeverGoesBackForAStaleTick) {
  TickClock clock(kNearWrap);
  ASSERT_EQ(clock.Extend(3u), 0x100000003ll);
  // Another thread's tick read before the wrap and handed in after a later
  // one: no step back by nearly 2^32, nor forward.
  EXPECT_EQ(clock.Extend(kNearWrap + 1), 0x100000003ll);
  EXPECT_EQ(clock.Extend(2u), 0x100000003ll);
  EXPECT_EQ(clock.Extend(4u), 0x100000004ll);
}

}  // namespace
