// The connections whose request has not yet come whole, oldest first. The
// server owns the list; a connection joins it once accepted and leaves it
// when its request is complete or it ends, so the list never holds a
// connection that is gone.
#pragma once

#include "platform/WinTypes.h"

class CRequestSocket;

class CWaitingConnections {
 public:
  CWaitingConnections() = default;
  // Lets go of the connections still in the list, which may outlive it.
  ~CWaitingConnections();
  CWaitingConnections(const CWaitingConnections&) = delete;
  CWaitingConnections& operator=(const CWaitingConnections&) = delete;

  // Puts the connection at the end; it must not be in a list yet.
  void Add(CRequestSocket* connection);
  // Takes the connection out; nothing when it is in no list.
  void Remove(CRequestSocket* connection);
  // Ends the connection that has waited longest, which frees its descriptor;
  // FALSE when none waits.
  BOOL EndOldest();

 private:
  CRequestSocket* m_first = nullptr;
  CRequestSocket* m_last = nullptr;
};
