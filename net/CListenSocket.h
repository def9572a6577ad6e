// A listening socket of the server. Each waiting connection gets a new
// CRequestSocket, which lives by itself once accepted; the listener keeps no
// pointer to it. The server (net/CLocalServer) owns its listeners and
// outlives them.
#pragma once

#include "platform/CAsyncSocket.h"

class CLocalServer;

class CListenSocket : public CAsyncSocket {
 public:
  static const CRuntimeClass classCListenSocket;
  const CRuntimeClass* GetRuntimeClass() const override;

  explicit CListenSocket(CLocalServer& server);

  void OnAccept(int nErrorCode) override;

 private:
  CLocalServer& m_server;
};
