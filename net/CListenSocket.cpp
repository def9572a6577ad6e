#include "net/CListenSocket.h"

#include "conn/CRequestSocket.h"
#include "net/CLocalServer.h"

const CRuntimeClass CListenSocket::classCListenSocket = {"CListenSocket", &CAsyncSocket::classCAsyncSocket,
                                                         &CListenSocket::CreateObject};
namespace {
const CRuntimeClassRegistration kRegistration(&CListenSocket::classCListenSocket);
}

const CRuntimeClass* CListenSocket::GetRuntimeClass() const { return &classCListenSocket; }
CObject* CListenSocket::CreateObject() { return new CListenSocket(nullptr); }

CListenSocket::CListenSocket(CLocalServer* server) : m_server(server) {}

void CListenSocket::OnAccept(int) {
  auto* connection = new CRequestSocket(m_server);
  if (Accept(*connection))
    connection->AsyncSelect(FD_READ | FD_CLOSE);
  else
    connection->Release();
}
