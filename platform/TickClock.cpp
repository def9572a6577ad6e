#include "platform/TickClock.h"

int64_t TickClock::Extend(uint32_t tick) {
  int64_t latest = m_count.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t advance = tick - static_cast<uint32_t>(latest);
    if (advance >= 0x80000000u) return latest;
    const int64_t next = latest + advance;
    if (m_count.compare_exchange_weak(latest, next, std::memory_order_acq_rel)) return next;
  }
}
