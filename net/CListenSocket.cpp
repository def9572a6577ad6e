#include "net/CListenSocket.h"

#include "conn/CRequestSocket.h"
#include "net/ClientProcesses.h"
#include "net/CLocalServer.h"
#include "platform/PeerProcesses.h"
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
  // 127.0.0.1 is open to every user of the machine: a connection from
  // another user's socket is closed unread and unanswered, as if it had
  // never been taken.
  if (!PeerHasOurOwner(*connection)) {
    connection->Release();
    return;
  }
  // While a hand-over is followed, the processes that hold the client's end
  // are the launcher's to wait for; the ones followed already are looked at
  // first, as the page's connections mostly come from one of them (the
  // browser's network process).
  ClientProcesses& followed = ProcessClientProcesses();
  if (followed.Following())
    for (const uint32_t pid : PeerHolders(*connection, followed.LivePids())) followed.Add(pid);
  connection->AsyncSelect(FD_READ | FD_CLOSE);
  // Only now: a connection refused above is none of the server's.
  connection->CountIn(m_server.Activity());
  connection->WaitForRequest(m_server.Shared().WaitingConnections());
}
