#include "conn/ServerActivity.h"

#include "platform/SteadyClock.h"

void CServerActivity::Opened() { ++m_open; }

void CServerActivity::Answered() { ++m_answered; }

void CServerActivity::Closed() {
  // The time first, so that a reader who sees no open connection sees when
  // the last one closed.
  m_lastCloseMs = SteadyMs();
  --m_open;
}
