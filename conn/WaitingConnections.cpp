#include "conn/WaitingConnections.h"

#include "conn/CRequestSocket.h"

CWaitingConnections::~CWaitingConnections() {
  while (m_first != nullptr) Remove(m_first);
}

void CWaitingConnections::Add(CRequestSocket* connection, int64_t sinceMs) {
  connection->m_waiting = {this, m_last, nullptr, sinceMs};
  if (m_last != nullptr)
    m_last->m_waiting.next = connection;
  else
    m_first = connection;
  m_last = connection;
}

void CWaitingConnections::Remove(CRequestSocket* connection) {
  CRequestSocket::WaitingLink& link = connection->m_waiting;
  if (link.list != this) return;
  (link.prev != nullptr ? link.prev->m_waiting.next : m_first) = link.next;
  (link.next != nullptr ? link.next->m_waiting.prev : m_last) = link.prev;
  link = {};
}

BOOL CWaitingConnections::EndOldest() {
  if (m_first == nullptr) return FALSE;
  // Its only reference is its own: releasing it deletes it, which takes it
  // out of the list and closes its socket.
  m_first->Release();
  return TRUE;
}

int64_t CWaitingConnections::Since(const CRequestSocket& connection) { return connection.m_waiting.sinceMs; }
