// A list of connections, oldest first: the ones whose request has not yet
// come whole, and (inside CClosingConnections) the ones waiting for their
// client's close. The server owns each list; a connection is in one list at
// most, joins the first once accepted and leaves it when its request is
// complete or it ends, so a list never holds a connection that is gone.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

class CRequestSocket;

class CWaitingConnections {
 public:
  CWaitingConnections() = default;
  // Lets go of the connections still in the list, which may outlive it.
  ~CWaitingConnections();
  CWaitingConnections(const CWaitingConnections&) = delete;
  CWaitingConnections& operator=(const CWaitingConnections&) = delete;

  // Puts the connection at the end, with the time it joined (SteadyMs) for a
  // list that asks (Since); it must not be in a list yet.
  void Add(CRequestSocket* connection, int64_t sinceMs = 0);
  // Takes the connection out; nothing when it is in no list.
  void Remove(CRequestSocket* connection);
  // Ends the connection that has waited longest, which frees its descriptor;
  // FALSE when none waits.
  BOOL EndOldest();
  // The connection that has waited longest; null when none waits.
  CRequestSocket* Oldest() const { return m_first; }
  // The time a connection of a list joined it (Add).
  static int64_t Since(const CRequestSocket& connection);

 private:
  CRequestSocket* m_first = nullptr;
  CRequestSocket* m_last = nullptr;
};
