// What the socket class is on every backend; the backends' files hold what
// stands on their own socket layer.
#include "platform/CAsyncSocket.h"

const CRuntimeClass CAsyncSocket::classCAsyncSocket = {"CAsyncSocket", &CObject::classCObject};
const CRuntimeClass* CAsyncSocket::GetRuntimeClass() const { return &classCAsyncSocket; }

CAsyncSocket::CAsyncSocket() : m_hSocket(INVALID_SOCKET) {}

CAsyncSocket::~CAsyncSocket() {
  if (m_hSocket != INVALID_SOCKET) Close();
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
