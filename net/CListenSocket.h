// The listening socket. Each waiting connection gets a new CRequestSocket,
// which lives by itself once accepted; the listener keeps no pointer to it.
#pragma once

#include "platform/CAsyncSocket.h"

class CLocalServer;

class CListenSocket : public CAsyncSocket {
 public:
  static const CRuntimeClass classCListenSocket;
  const CRuntimeClass* GetRuntimeClass() const override;
  // Creation by name gives a listener without a server.
  static CObject* CreateObject();

  explicit CListenSocket(CLocalServer* server = nullptr);

  void OnAccept(int nErrorCode) override;

  CLocalServer* m_server;
};
