#include "net/CListenSocket.h"

#include "conn/CRequestSocket.h"
#include "net/CLocalServer.h"
#include "platform/Winsock.h"

const CRuntimeClass CListenSocket::classCListenSocket = {"CListenSocket", &CAsyncSocket::classCAsyncSocket,
                                                         &CListenSocket::CreateObject};
namespace {
const CRuntimeClassRegistration kRegistration(&CListenSocket::classCListenSocket);
}

const CRuntimeClass* CListenSocket::GetRuntimeClass() const { return &classCListenSocket; }
CObject* CListenSocket::CreateObject() { return new CListenSocket(nullptr); }

CListenSocket::CListenSocket(CLocalServer* server) : m_server(server) {}

void CListenSocket::OnAccept(int) {
  auto* connection = new CRequestSocket(*m_server);
  if (!Accept(*connection)) {
    const int error = WSAGetLastError();
    connection->Release();
    // Out of descriptors: the files kept open give theirs up first; else idle
    // connections (a browser's spares, or a client that never sends) would
    // keep every new request out, and the one that has waited longest gives
    // its descriptor up. The next accept can take the waiting connection.
    if (error == WSAEMFILE && m_server != nullptr && !m_server->KeptFiles().CloseAll())
      m_server->WaitingConnections().EndOldest();
    return;
  }
  connection->AsyncSelect(FD_READ | FD_CLOSE);
  if (m_server == nullptr) return;
  // Only now: a connection the accept refused (another user's) is none of
  // the server's.
  connection->CountIn(m_server->Activity());
  connection->WaitForRequest(m_server->WaitingConnections());
}
