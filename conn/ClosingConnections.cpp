#include "conn/ClosingConnections.h"

#include "conn/CRequestSocket.h"
#include "platform/SteadyClock.h"
#include "platform/WinApi.h"

CClosingConnections::~CClosingConnections() {
  if (m_timer != 0) KillTimer(m_timerWindow, reinterpret_cast<UINT_PTR>(this));
}

void CClosingConnections::Add(CRequestSocket* connection) {
  m_list.Add(connection, SteadyMs());
  // A failed SetTimer leaves the closing to the client, or to a shortage of
  // descriptors (EndOldest).
  if (m_timer == 0 && m_timerWindow != nullptr)
    m_timer = SetTimer(m_timerWindow, reinterpret_cast<UINT_PTR>(this), static_cast<UINT>(kWaitMs),
                       &CClosingConnections::OnTimer);
}

void CClosingConnections::EndOverdue(int64_t nowMs) {
  // Each joined with the time of its joining, so the oldest is the first due.
  while (CRequestSocket* oldest = m_list.Oldest()) {
    if (nowMs - CWaitingConnections::Since(*oldest) < kWaitMs) return;
    oldest->CloseWithoutClient();
  }
}

BOOL CClosingConnections::EndOldest() {
  CRequestSocket* oldest = m_list.Oldest();
  if (oldest == nullptr) return FALSE;
  oldest->CloseWithoutClient();
  return TRUE;
}

void CALLBACK CClosingConnections::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CClosingConnections& list = *reinterpret_cast<CClosingConnections*>(id);
  list.EndOverdue(SteadyMs());
  if (list.m_list.Oldest() != nullptr) return;
  KillTimer(list.m_timerWindow, id);
  list.m_timer = 0;
}
