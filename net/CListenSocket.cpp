#include "net/CListenSocket.h"

#include "conn/CRequestSocket.h"
#include "net/CLocalServer.h"
#include "platform/Winsock.h"

const CRuntimeClass CListenSocket::classCListenSocket = {"CListenSocket", &CAsyncSocket::classCAsyncSocket};

const CRuntimeClass* CListenSocket::GetRuntimeClass() const { return &classCListenSocket; }

CListenSocket::CListenSocket(CLocalServer& server) : m_server(server) {}

void CListenSocket::OnAccept(int) {
  auto* connection = new CRequestSocket(m_server.Site(), m_server.Shared());
  if (!Accept(*connection)) {
    const int error = WSAGetLastError();
    connection->Release();
    // Out of descriptors: one is freed, so that the next accept can take the
    // waiting connection.
    if (error == WSAEMFILE) m_server.Shared().FreeDescriptor();
    return;
  }
  connection->AsyncSelect(FD_READ | FD_CLOSE);
  // Only now: a connection the accept refused (another user's) is none of
  // the server's.
  connection->CountIn(m_server.Activity());
  connection->WaitForRequest(m_server.Shared().WaitingConnections());
}
